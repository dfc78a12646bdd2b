#pragma once

// The camera-motion tracker as the draw road sees it. The tracker itself
// (recognising the game's camera constants and making motion vectors) is not
// built yet: both of its switches stay off, so no pass is a G-buffer pass and
// there is no scene depth.

#include <utility>

#include "common/slot_vector.h"
#include "common/types.h"

namespace Vulkan {

class CameraMotion {
public:
    /// Either switch on: the draw road reports G-buffer passes.
    bool Enabled() const { return enabled || auto_enabled; }
    /// A G-buffer pass with this depth image.
    void OnGBufferPass(Common::SlotId depth) { scene_depth = depth; }
    /// The depth image of the frame's G-buffer pass (null before one).
    Common::SlotId SceneDepth() const { return scene_depth; }
    /// The size of the game's camera constant block.
    static constexpr u64 kCameraBlockSize = 864;
    /// A constant buffer of the camera block's size that a G-buffer draw
    /// binds, at its address (guest memory is mapped at the same address).
    /// Recognising the block is not built yet: the offer is only kept.
    void OnConstants(const float* block) { offered = block; }
    /// The block offered since the last call (null when none), for tests.
    const float* TakeOffered() { return std::exchange(offered, nullptr); }

private:
    bool enabled = false;
    bool auto_enabled = false;
    Common::SlotId scene_depth{};
    const float* offered = nullptr;
};

} // namespace Vulkan
