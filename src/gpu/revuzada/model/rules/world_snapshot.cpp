/*
 * Packs world-log frames into one versioned byte string and unpacks them, handles the text forms
 * that carry such bytes as hex, and words single log entries for reading. Encoder and decoder must
 * agree on the header and on the order of kind, length and bytes, so a layout change touches both
 * and the version. Both parsers return nullopt for malformed input rather than what was read so
 * far. The entry wording is separate and shares no data with the packing.
 */
#include "model/rules/world_snapshot.h"

#include <fmt/format.h>

#include "model/coop/payload.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

namespace {
constexpr u8 kWorldSnapshotVersion = 1;
// One kind byte plus a two-byte length.
constexpr std::size_t kEntryHeader = 3;
} // namespace

// Sizes are checked before they are narrowed to u16, where a larger value would wrap to a wrong
// length. An oversized entry found midway discards everything written. One entry with 4 bytes
// gives 1 + 2 + 3 + 4 = 10 bytes.
std::optional<std::vector<u8>> EncodeWorldSnapshot(const WorldSnapshotEntries& entries) {
    if (entries.size() > kWorldSnapshotMostEntries) {
        return std::nullopt;
    }
    QuillmoorCoop::PayloadWriter writer;
    writer.U8(kWorldSnapshotVersion);
    writer.U16(static_cast<u16>(entries.size()));
    for (const auto& [kind, bytes] : entries) {
        if (bytes.size() > kWorldSnapshotMostEntryBytes) {
            return std::nullopt;
        }
        writer.U8(kind);
        writer.U16(static_cast<u16>(bytes.size()));
        writer.Bytes(bytes);
    }
    return writer.Take();
}

std::optional<WorldSnapshotEntries> DecodeWorldSnapshot(std::span<const u8> bytes) {
    QuillmoorCoop::PayloadReader reader(bytes);
    const u8 version = reader.U8();
    const u16 count = reader.U16();
    if (reader.Failed() || version != kWorldSnapshotVersion) {
        return std::nullopt;
    }
    WorldSnapshotEntries entries;
    // The bytes left drive the loop, not the announced count, which is compared only afterwards. A
    // large count therefore reserves no memory, and a bare header with count 0 decodes to an empty
    // list.
    while (reader.Left() > 0) {
        if (reader.Left() < kEntryHeader) {
            return std::nullopt;
        }
        const u8 kind = reader.U8();
        const std::span<const u8> payload = reader.Bytes(reader.U16());
        // Checked before the copy, so a length reaching past the input adds no entry.
        if (reader.Failed()) {
            return std::nullopt;
        }
        entries.emplace_back(kind, std::vector<u8>(payload.begin(), payload.end()));
    }
    if (entries.size() != count) {
        return std::nullopt;
    }
    return entries;
}

std::string EncodeWorldSnapshotUpdate(std::string_view label, std::span<const u8> bytes) {
    std::string text(label);
    if (!bytes.empty()) {
        text += ' ';
        text += TraceHex(bytes);
    }
    return text;
}

// "12 0aff" with a line end gives 12 and the bytes 0a ff. A number with no blank after it is
// refused; only text that is empty once line ends are gone counts as no snapshot.
std::optional<std::pair<s64, std::vector<u8>>> ParseWorldSnapshotAnswer(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::pair<s64, std::vector<u8>>{0, {}};
    }
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = ParseTraceNumber<s64>(text.substr(0, blank));
    auto bytes = ParseTraceHex(text.substr(blank + 1));
    if (!number || !bytes) {
        return std::nullopt;
    }
    return std::pair<s64, std::vector<u8>>{*number, std::move(*bytes)};
}

std::string FormatWorldLogEntry(const QuillmoorCoop::WorldLogEntry& entry) {
    const u64 seq = entry.sequence;
    const u32 map = entry.map;
    const u32 a = entry.a;
    const u32 b = entry.b;
    const auto kind = static_cast<u8>(entry.kind);
    // The kind decides what map, a and b mean, so the same field is printed as an id, a flag or a
    // value. Kind 11, for instance, prints map as the number after the slash.
    switch (kind) {
    case 0:
        // Map 0 stands for all maps; only then is a looked at, where 1 marks a wipe.
        if (map != 0) {
            return fmt::format("seq {} reset {:#x}", seq, map);
        }
        return fmt::format("seq {} reset every map{}", seq, a == 1 ? " (a wipe)" : "");
    case 1:
        return fmt::format("seq {} kill {:#x} on {:#x}", seq, a, map);
    case 2:
        return fmt::format("seq {} unkill {:#x} on {:#x}", seq, a, map);
    case 3:
        return fmt::format("seq {} shown map {:#x}", seq, map);
    case 4:
        return fmt::format("seq {} unshown {:#x} on {:#x}", seq, a, map);
    case 5:
        return fmt::format("seq {} flag {} on", seq, static_cast<s32>(a));
    case 6:
        return fmt::format("seq {} flag {} off", seq, static_cast<s32>(a));
    case 7:
        return fmt::format("seq {} map state of {:#x}", seq, map);
    case 8:
    case 9: {
        // Builds a decimal flag id from the top two bytes of the map: 0x0C010000 gives 10 * 12 + 1
        // = 121, and with a = 5 the id is 10000000 + 1210000 + 5 = 11210005. The 64-bit arithmetic
        // keeps the sum from wrapping for large values of a.
        const u64 map_code = 10 * u64{map >> 24} + ((map >> 16) & 0xFF);
        return fmt::format("seq {} map flag {} {}", seq, 10000000 + map_code * 10000 + a, kind == 8 ? "on" : "off");
    }
    case 10:
        // Prints a and b as one 64-bit hexadecimal number with a as the upper half. The padding of
        // b keeps its leading zeros: a = 1, b = 0x2a prints 10000002a.
        return fmt::format("seq {} hp of {:x}{:08x} on {:#x}", seq, a, b, map);
    case 11:
        return fmt::format("seq {} hp {:#x} {}/{}", seq, a, static_cast<s32>(b), static_cast<s32>(map));
    case 12:
        return fmt::format("seq {} hp {:#x} gone", seq, a);
    case 13:
        return fmt::format("seq {} hp of {:x}{:08x} gone", seq, a, b);
    case 14:
        return fmt::format("seq {} return point {} on {:#x}", seq, static_cast<s32>(a), map);
    case 16:
        return fmt::format("seq {} shown {:#x} on {:#x} bits {:x}", seq, a, map, b);
    default:
        // Kinds without wording of their own, 15 among them, still give a line with their number.
        return fmt::format("seq {} kind {} on {:#x}", seq, kind, map);
    }
}

} // namespace Core::Quillmoor
