#pragma once

// The co-op trace's record and its one-line text form: the decimal time, the
// kind, then "key=value" fields whose values are escaped so that a line never
// holds a raw blank or line end. Beside it the small codecs that reporting
// code uses inside values: hex bytes, handle lists and whole numbers. Readers
// return empty for malformed text and never throw.

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

using TraceFields = std::vector<std::pair<std::string, std::string>>;

struct TraceRecord {
    s64 time = 0; ///< milliseconds since 1970 UTC (system clock)
    std::string kind;
    TraceFields fields; ///< in order; keys may repeat

    /// A copy of the value of the first field named `key`.
    std::optional<std::string> Field(std::string_view key) const;

    bool operator==(const TraceRecord&) const = default;
};

/// "{time} {kind}" and " key=escaped value" per field; no line end.
std::string EncodeTraceRecord(const TraceRecord& record);
/// Line ends at the end are dropped and runs of blanks split; the time must be
/// a whole signed decimal, every field "key=value" with a key, and every value
/// must unescape.
std::optional<TraceRecord> ParseTraceRecord(std::string_view line);

/// Tab, line feed, carriage return, blank and backslash as \t \n \r \s \\; other
/// bytes outside 0x21..0x7E as \x and two lower-case hex digits.
std::string TraceEscape(std::string_view value);
void AppendTraceEscaped(std::string& out, std::string_view value);
/// The inverse; raw bytes the writer would have escaped are taken as they are.
std::optional<std::string> TraceUnescape(std::string_view text);

/// Appends ("size", whole length) and ("body", the first `limit` bytes).
void AddTraceBody(TraceRecord& record, std::string_view body, u64 limit);

std::string TraceHex(std::span<const u8> bytes);
/// Pairs of hex digits of either case; the empty text is no bytes.
std::optional<std::vector<u8>> ParseTraceHex(std::string_view text);

/// Lower-case hex handles without leading zeros, separated by ",".
std::string TraceHandles(std::span<const u32> handles);
/// The empty text is no handles; an empty piece, a bad digit or a handle past
/// 32 bits fails the whole list.
std::optional<std::vector<u32>> ParseTraceHandles(std::string_view text);

/// The whole text as one number of the type in `base`: digits only (letters of
/// either case for 16), a leading "-" only for signed types, no "+", prefix or
/// blank; empty for the empty text and on overflow.
template <typename T>
std::optional<T> ParseTraceNumber(std::string_view text, int base = 10) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace Core::Quillmoor
