#pragma once

// Where a member resumes in the team's world: the record, its one-line text
// form (the slot's "resume" file) and the step that brings the player there.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor {

struct ResumePoint {
    u32 map = 0; ///< packed map id; 0 for none
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    s32 flags = 0; ///< set event flags of the character when saved; 0 when not known

    bool operator==(const ResumePoint&) const = default;
};

/// "{map} {x} {y} {z} {flags}", the map in decimal and the floats as
/// `ShortestFloat` writes them; no line end.
std::string EncodeResumePoint(const ResumePoint& point);
/// The map (1 to 10 decimal digits within 32 bits), three floats and a signed
/// flag count, one blank apart; only blanks, "\r" and "\n" may follow.
std::optional<ResumePoint> ParseResumePoint(std::string_view text);

enum class ResumeStepKind : u32 {
    Nothing = 0,        ///< no point, the wrong map, moved since, or already there
    MoveOnMap = 1,      ///< move to the point on this map
    TravelFirst = 2,    ///< travel to the point's map first, through `warp`
    OtherCharacter = 3, ///< the point belongs to another character
};

struct ResumeStep {
    ResumeStepKind kind = ResumeStepKind::Nothing;
    u32 warp = 0; ///< the warp point of the point's map; 0 but for `TravelFirst`

    bool operator==(const ResumeStep&) const = default;
};

/// `expected_map`: the map the player should be on (0 for any); `start`: where
/// the player stood when the resume began.
ResumeStep ChooseResumeStep(const ResumePoint& point, u32 map_now, const std::array<float, 3>& position,
                            s32 flags_now, u32 expected_map, const std::optional<std::array<float, 3>>& start);

} // namespace Core::Quillmoor
