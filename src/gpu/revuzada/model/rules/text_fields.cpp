#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::pair<s32, bool>> NumberAndBit(std::string_view line) {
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
