/*
 * Converts a resume point to and from one line of text, and picks one step towards it from the
 * player's present state. The step is not remembered, so after a journey the caller has to ask
 * again to get the move on the new map.
 */
#include "model/rules/resume_point.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/rules/coop_types.h"
#include "model/rules/lamps.h"
#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

namespace {

constexpr std::size_t kMostMapDigits = 10;

bool IsTrailer(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string EncodeResumePoint(const ResumePoint& point) {
    std::string out = fmt::format("{} ", point.map);
    for (const float axis : {point.x, point.y, point.z}) {
        AppendShortestFloat(out, axis);
        out += ' ';
    }
    out += fmt::format("{}", point.flags);
    return out;
}

std::optional<ResumePoint> ParseResumePoint(std::string_view text) {
    while (!text.empty() && IsTrailer(text.back())) {
        text.remove_suffix(1);
    }
    const std::vector<std::string_view> fields = SplitFields(text);
    // Ten digits are enough for the largest u32, 4294967295, so a longer map field is refused
    // before it is parsed.
    if (fields.size() != 5 || fields[0].size() > kMostMapDigits) {
        return std::nullopt;
    }
    const auto map = ParseTraceNumber<u32>(fields[0]);
    const auto x = ParseFloatField(fields[1]);
    const auto y = ParseFloatField(fields[2]);
    const auto z = ParseFloatField(fields[3]);
    const auto flags = ParseTraceNumber<s32>(fields[4]);
    if (!map || !x || !y || !z || !flags) {
        return std::nullopt;
    }
    return ResumePoint{*map, *x, *y, *z, *flags};
}

ResumeStep ChooseResumeStep(const ResumePoint& point, u32 map_now, const std::array<float, 3>& position,
                            s32 flags_now, u32 expected_map, const std::optional<std::array<float, 3>>& start) {
    if (point.map == 0 || (expected_map != 0 && map_now != expected_map)) {
        return {};
    }
    if (start && SquaredDistance(position, *start) > 1.0f) {
        return {};
    }
    // Tested before the map, so a point judged to be another character's never causes a journey. A
    // saved count of 400 allows a drop of 100: 300 flags now still match, 299 do not. For small
    // counts the allowance is 20. The sum is made in 64 bits so it cannot overflow.
    if (point.flags > 0 && flags_now > 0 &&
        s64{flags_now} + std::max<s64>(point.flags / 4, 20) < s64{point.flags}) {
        return {ResumeStepKind::OtherCharacter, 0};
    }
    if (map_now != point.map) {
        return {ResumeStepKind::TravelFirst, static_cast<u32>(MapWarpPoint(point.map))};
    }
    // The limit is squared, so within 5 units counts as already there.
    if (SquaredDistance(position, {point.x, point.y, point.z}) <= 25.0f) {
        return {};
    }
    return {ResumeStepKind::MoveOnMap, 0};
}

} // namespace Core::Quillmoor
