#pragma once

// Object motion (motion vectors of moving geometry from stored vertex
// positions) as the pass setup sees it. Not built yet: a pass of a pipeline
// that writes motion gets no motion attachment.

#include "common/types.h"

namespace Vulkan {

struct RenderState;

namespace ObjectMotion {

/// Adds the motion attachment to a pass of this render size: nothing yet.
inline void Attach(RenderState&, u32, u32) {}

} // namespace ObjectMotion
} // namespace Vulkan
