#pragma once

// Where a member resumes in the team's world.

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

} // namespace Core::Quillmoor
