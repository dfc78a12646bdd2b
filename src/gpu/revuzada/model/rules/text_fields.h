#pragma once

// Small readers and writers shared by the rules' text codecs: lines split at
// "\n", fields split at blanks, the numbered board texts and the float fields.
// Nothing here throws.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/trace_record.h" // ParseTraceNumber: the one whole-number reader

namespace Core::Quillmoor {

/// A character an online id may hold: ASCII letters, digits, '-' and '_'.
constexpr bool IsOnlineIdCharacter(u8 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
}

/// The pieces of a text cut at every `separator`: two separators in a row give
/// an empty piece, a separator at the very end adds none; "" gives nothing.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

/// The lines of a text split at "\n": a last line without "\n" counts, a final
/// "\n" adds no empty line; "" gives nothing.
inline std::vector<std::string_view> TextLines(std::string_view text) {
    return SplitAt(text, '\n');
}

/// The fields of a line cut at every single blank, as `SplitAt` cuts.
inline std::vector<std::string_view> SplitFields(std::string_view text) {
    return SplitAt(text, ' ');
}

/// The shortest decimal text that reads back to the same float, plain or with
/// an exponent whichever is shorter ("1.5", "-2", "1e-07"); "0" for a value
/// that has none (infinities and NaN).
std::string ShortestFloat(float value);
void AppendShortestFloat(std::string& out, float value);
/// A finite float written in plain or exponent form over the whole text (a
/// leading "-" allowed, no "+", blank, "inf" or "nan"); none out of the float range.
std::optional<float> ParseFloatField(std::string_view text);

/// A board text: a first line that is wholly a signed 64-bit number, then one
/// entry per non-empty line. `parse` gives an optional entry for a line; none
/// for an empty text, a bad first line or any bad entry line.
template <typename Entry, typename Parse>
std::optional<std::pair<s64, std::vector<Entry>>> NumberedLines(std::string_view text, Parse&& parse) {
    const std::vector<std::string_view> lines = TextLines(text);
    const auto number = ParseTraceNumber<s64>(lines.empty() ? std::string_view{} : lines.front());
    if (!number) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            continue;
        }
        std::optional<Entry> entry = parse(lines[i]);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    return std::pair<s64, std::vector<Entry>>{*number, std::move(entries)};
}

/// A line "<number> 0" or "<number> 1": the number and the bit.
std::optional<std::pair<s32, bool>> NumberAndBit(std::string_view line);

} // namespace Core::Quillmoor
