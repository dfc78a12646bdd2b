#pragma once

// Small readers shared by the rules' text codecs: lines split at "\n" and whole
// numbers. Nothing here throws or allocates per character.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// The lines of a text split at "\n": a last line without "\n" counts, a final
/// "\n" adds no empty line; "" gives nothing.
std::vector<std::string_view> TextLines(std::string_view text);

/// The value when the whole text is one number of type T in the given base
/// (a sign only for signed T, never "+", no blanks); none on overflow.
template <typename T>
std::optional<T> WholeNumber(std::string_view text, int base = 10) {
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// A board text: a first line that is wholly a signed 64-bit number, then one
/// entry per non-empty line. `parse` gives an optional entry for a line; none
/// for an empty text, a bad first line or any bad entry line.
template <typename Entry, typename Parse>
std::optional<std::pair<s64, std::vector<Entry>>> NumberedLines(std::string_view text, Parse&& parse) {
    const std::vector<std::string_view> lines = TextLines(text);
    const auto number = WholeNumber<s64>(lines.empty() ? std::string_view{} : lines.front());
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
