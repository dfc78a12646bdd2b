/*
 * Cuts text into pieces and converts floats and number-and-bit lines, reporting bad input by an
 * empty result instead of an exception. The pieces are views into the caller's text, which must
 * outlive them.
 */
#include "model/rules/text_fields.h"

#include <array>
#include <charconv>
#include <cmath>

namespace Core::Quillmoor {

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    // "a,,b," cut at ',' gives "a", "" and "b": after the last separator the rest is empty and the
    // loop ends without another piece.
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        if (end == std::string_view::npos) {
            pieces.push_back(text);
            break;
        }
        pieces.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return pieces;
}

void AppendShortestFloat(std::string& out, float value) {
    // `to_chars` would write "inf" or "nan" here, which `ParseFloatField` refuses to read back.
    if (!std::isfinite(value)) {
        out += '0';
        return;
    }
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        out += '0';
        return;
    }
    out.append(buffer.data(), end);
}

std::string ShortestFloat(float value) {
    std::string out;
    AppendShortestFloat(out, value);
    return out;
}

std::optional<float> ParseFloatField(std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // `from_chars` stops at the first character it can't use and accepts "inf" and "nan", so the
    // end pointer and finiteness are checked too: "1.5x" gives none.
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::pair<s32, bool>> NumberAndBit(std::string_view line) {
    // Three characters are the least, as in "7 1"; the size test comes first so that the index
    // can't wrap on a shorter line.
    if (line.size() < 3 || line[line.size() - 2] != ' ') {
        return std::nullopt;
    }
    const char bit = line.back();
    if (bit != '0' && bit != '1') {
        return std::nullopt;
    }
    const auto number = ParseTraceNumber<s32>(line.substr(0, line.size() - 2));
    if (!number) {
        return std::nullopt;
    }
    return std::pair<s32, bool>{*number, bit == '1'};
}

} // namespace Core::Quillmoor
