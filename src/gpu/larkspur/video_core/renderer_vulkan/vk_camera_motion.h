#pragma once

// The camera-motion tracker as the draw road sees it. The tracker itself
// (recognising the game's camera constants and making motion vectors) is not
// built yet: both of its switches stay off, so no pass is a G-buffer pass and
// there is no scene depth.

#include <array>
#include <utility>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// One frame's camera as the block gave it.
struct CameraFrame {
    std::array<float, 4> proj{};  ///< P00, P11, P22, P23
    bool valid = false;
};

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

    // What the temporal upscaler asks: with no camera recognised there is
    // no camera frame, no object motion and no motion pass.
    const CameraFrame& Current() const { return current; }
    const CameraFrame& Previous() const { return previous; }
    float Near() const { return 0.1f; }
    float VerticalFov() const { return 0.75f; }
    std::array<float, 12> TaaDepthParameters() const { return {}; }
    vk::ImageView ObjectMotionView() const { return {}; }
    vk::Image ObjectMotionImage(u32, u32) const { return {}; }
    void RecordMotion(vk::CommandBuffer, vk::ImageView, vk::ImageView, u32, u32) {}

private:
    CameraFrame current;
    CameraFrame previous;
    bool enabled = false;
    bool auto_enabled = false;
    Common::SlotId scene_depth{};
    const float* offered = nullptr;
};

} // namespace Vulkan
