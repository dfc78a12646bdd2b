/*
 * Turns network packets into trace records and back, and decides how much of a payload a record
 * keeps. TracedPayloadBytes combines the mode from ParsePacketTraceMode with the packet type to
 * give a byte count. NativePacketFields writes a record as text, with type and map in hex, and
 * ParseNativePacketRecord reads the same keys in the same bases, so the two have to change
 * together. The functions keep no state between calls.
 */
#include "model/rules/packet_trace.h"

#include "model/rules/text_fields.h"

#include <algorithm>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr std::size_t kOnlineIdWindow = 17;
constexpr std::size_t kOnlineIdShortest = 3;

u32 ReadU32(std::span<const u8> bytes, std::size_t at) {
    return u32{bytes[at]} | u32{bytes[at + 1]} << 8 | u32{bytes[at + 2]} << 16 | u32{bytes[at + 3]} << 24;
}

} // namespace

PacketTraceMode ParsePacketTraceMode(const char* text) {
    // A null pointer must not reach the string_view constructor, which would read through it.
    const std::string_view word = text != nullptr ? text : "";
    if (word == "1" || word == "on") {
        return PacketTraceMode::UnknownPayloads;
    }
    if (word == "full") {
        return PacketTraceMode::EveryPayload;
    }
    return PacketTraceMode::Off;
}

bool NativePayloadUnknown(u32 type) {
    return type == 41 || type == 52 || type == 61 || type == 65 || type == 67;
}

u64 TracedPayloadBytes(PacketTraceMode mode, u32 type, u64 length) {
    switch (mode) {
    case PacketTraceMode::EveryPayload:
        // A payload of 2000 bytes is cut to 512, while one of 100 bytes is kept whole.
        return std::min(length, kTracedPayloadMostBytes);
    case PacketTraceMode::UnknownPayloads:
        return NativePayloadUnknown(type) ? std::min(length, kTracedPayloadMostBytes) : 0;
    case PacketTraceMode::Off:
        break;
    }
    return 0;
}

std::optional<std::pair<u32, std::span<const u8>>> DecodeNativePacket(std::span<const u8> bytes) {
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    const u32 type = ReadU32(bytes, 0);
    const u32 length = ReadU32(bytes, 4);
    // The subtraction cannot wrap, since shorter input returned above. With 20 bytes in hand a
    // length of 12 passes and 13 is refused.
    if (type >= kNativePacketTypes || length > kNativePacketMostPayload || bytes.size() - 8 < length) {
        return std::nullopt;
    }
    return std::pair{type, bytes.subspan(8, length)};
}

std::optional<std::string> NpOnlineIdAt(std::span<const u8> bytes) {
    // The NUL counts towards the 17 bytes, so an id has at most 16 characters. Input that runs out
    // or fills the window without a NUL leaves the loop and gives none.
    const std::size_t window = std::min(bytes.size(), kOnlineIdWindow);
    std::string id;
    for (std::size_t i = 0; i < window; ++i) {
        if (bytes[i] == 0) {
            if (id.size() < kOnlineIdShortest) {
                return std::nullopt;
            }
            return id;
        }
        if (!IsOnlineIdCharacter(bytes[i])) {
            return std::nullopt;
        }
        id += static_cast<char>(bytes[i]);
    }
    return std::nullopt;
}

std::string_view NativePacketTraceKind(bool sent) {
    return sent ? "net-out" : "net-in";
}

TraceFields NativePacketFields(const NativePacketRecord& record) {
    TraceFields fields{{"ch", fmt::format("{:02x}", record.type)},
                       {"size", std::to_string(record.size)},
                       {"peer", record.peer},
                       {"map", fmt::format("{:x}", record.map)},
                       {"sync", std::to_string(record.sync)},
                       {"match", std::to_string(record.match)}};
    // Without kept bytes the key is left out, and the parser then leaves its payload empty, so
    // this case reads back the same.
    if (!record.payload.empty()) {
        fields.emplace_back("payload", TraceHex(record.payload));
    }
    return fields;
}

std::optional<NativePacketRecord> ParseNativePacketRecord(const TraceRecord& record) {
    NativePacketRecord out;
    if (record.kind == "net-out") {
        out.sent = true;
    } else if (record.kind != "net-in") {
        return std::nullopt;
    }
    const auto field = [&](std::string_view key) { return record.Field(key).value_or(std::string{}); };
    const auto type = ParseTraceNumber<u32>(field("ch"), 16);
    const auto size = ParseTraceNumber<u32>(field("size"));
    const auto map = ParseTraceNumber<u32>(field("map"), 16);
    const auto sync = ParseTraceNumber<s32>(field("sync"));
    const auto match = ParseTraceNumber<s32>(field("match"));
    if (!type || *type >= kNativePacketTypes || !size || !map || !sync || !match) {
        return std::nullopt;
    }
    out.type = *type;
    out.size = *size;
    out.map = *map;
    out.sync = *sync;
    out.match = *match;
    if (const auto payload = record.Field("payload")) {
        auto bytes = ParseTraceHex(*payload);
        if (!bytes) {
            return std::nullopt;
        }
        out.payload = std::move(*bytes);
    }
    // Unlike a payload that is present but malformed, a missing peer does not refuse the record:
    // it reads as an empty string.
    out.peer = field("peer");
    return out;
}

} // namespace Core::Quillmoor
