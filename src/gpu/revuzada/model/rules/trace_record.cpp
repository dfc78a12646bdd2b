/*
 * Converts trace records to single text lines and back, along with the hex forms used for bytes
 * and handles. A line is the time, the kind and then key=value fields, separated by spaces;
 * escaping keeps spaces and line ends out of the values, which lets the parser split first and
 * unescape afterwards. Parsing is all or nothing: one malformed field, byte or handle gives no
 * result instead of a partial one. The functions keep no state between calls.
 */
#include "model/rules/trace_record.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

/// Two hex digits of either case at `at`, when there are two.
std::optional<u8> HexByte(std::string_view text, std::size_t at) {
    return at + 2 <= text.size() ? ParseTraceNumber<u8>(text.substr(at, 2), 16) : std::nullopt;
}

/// Calls `piece` for every piece of `text` between `separator`s, empty ones
/// included; stops and returns false when `piece` does.
template <typename Piece>
bool ForEachPiece(std::string_view text, char separator, Piece piece) {
    while (true) {
        const auto at = text.find(separator);
        if (!piece(text.substr(0, at))) {
            return false;
        }
        // Tested before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
        // loop forever. An empty text still yields one empty piece, and "a,,b" yields "a", an
        // empty piece and "b".
        if (at == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::optional<std::string> TraceRecord::Field(std::string_view key) const {
    for (const auto& [name, value] : fields) {
        // With duplicate keys the first field wins.
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

void AppendTraceEscaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        // Plain char may be signed, and a negative value would break both the range test and the
        // index into the digits. Byte 0xC3 comes out as \xc3.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += "\\s";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // The equals sign passes unescaped, which is fine because the parser splits a field at
            // its first one.
            if (byte >= 0x21 && byte <= 0x7E) {
                out += c;
            } else {
                out += "\\x";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
            }
        }
    }
}

std::string TraceEscape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    AppendTraceEscaped(out, value);
    return out;
}

std::optional<std::string> TraceUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash with nothing after it is a cut-off escape and fails the whole text.
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        switch (text[++i]) {
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // Here i stands on the x, so the digits are at i + 1 and i + 2. Adding 2 leaves i on
            // the last digit, and the loop's own step moves past it.
            const auto byte = HexByte(text, i + 1);
            if (!byte) {
                return std::nullopt;
            }
            out += static_cast<char>(*byte);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string EncodeTraceRecord(const TraceRecord& record) {
    // The kind and the keys are written as they are, so they must not contain spaces or line ends,
    // nor a key an equals sign; only values are escaped. An empty value is written as "role=" and
    // reads back as empty.
    std::string line = fmt::format("{} {}", record.time, record.kind);
    for (const auto& [key, value] : record.fields) {
        line += ' ';
        line += key;
        line += '=';
        AppendTraceEscaped(line, value);
    }
    return line;
}

std::optional<TraceRecord> ParseTraceRecord(std::string_view line) {
    // Encoded values contain no raw line ends, so this removes only the line's terminator, in
    // either the LF or the CR LF form.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::vector<std::string_view> pieces;
    ForEachPiece(line, ' ', [&](std::string_view piece) {
        // Skipping empty pieces lets repeated, leading or trailing spaces pass.
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        return true;
    });
    // Time and kind are required; this also keeps the subtraction in the reserve below from
    // wrapping.
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    const auto time = ParseTraceNumber<s64>(pieces[0]);
    if (!time) {
        return std::nullopt;
    }
    TraceRecord record{*time, std::string(pieces[1]), {}};
    record.fields.reserve(pieces.size() - 2);
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        const auto equals = pieces[i].find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        auto value = TraceUnescape(pieces[i].substr(equals + 1));
        if (!value) {
            return std::nullopt;
        }
        record.fields.emplace_back(std::string(pieces[i].substr(0, equals)), std::move(*value));
    }
    return record;
}

void AddTraceBody(TraceRecord& record, std::string_view body, u64 limit) {
    // The size is that of the full body, so a reader can tell that it was cut: 5 bytes with a
    // limit of 3 give size 5 and a body of 3. The limit counts raw bytes, each of which can take
    // up to four characters once escaped.
    record.fields.emplace_back("size", std::to_string(body.size()));
    record.fields.emplace_back("body", std::string(body.substr(0, static_cast<std::size_t>(
                                                                      std::min<u64>(body.size(), limit)))));
}

std::string TraceHex(std::span<const u8> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const u8 byte : bytes) {
        // Both digits are written even for small values, so 0x0a, 0xff becomes "0aff" and each
        // byte keeps a fixed place for ParseTraceHex.
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
    return out;
}

std::optional<std::vector<u8>> ParseTraceHex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<u8> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = HexByte(text, i);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(*byte);
    }
    return bytes;
}

std::string TraceHandles(std::span<const u32> handles) {
    std::string out;
    for (const u32 handle : handles) {
        // An empty output marks the first handle, since each one writes at least one digit.
        // Handles have no prefix or padding: 0x1f and 0 give "1f,0".
        fmt::format_to(std::back_inserter(out), "{}{:x}", out.empty() ? "" : ",", handle);
    }
    return out;
}

std::optional<std::vector<u32>> ParseTraceHandles(std::string_view text) {
    std::vector<u32> handles;
    // An empty list is written as empty text and has to be answered here, because ForEachPiece
    // would pass on one empty piece instead of none.
    if (text.empty()) {
        return handles;
    }
    const bool whole = ForEachPiece(text, ',', [&](std::string_view piece) {
        const auto handle = ParseTraceNumber<u32>(piece, 16);
        if (handle) {
            handles.push_back(*handle);
        }
        return handle.has_value();
    });
    if (!whole) {
        return std::nullopt;
    }
    return handles;
}

} // namespace Core::Quillmoor
