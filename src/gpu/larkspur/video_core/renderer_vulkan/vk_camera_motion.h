#pragma once

// The camera-motion tracker as the draw road sees it. The tracker itself
// (recognising the game's camera constants and making motion vectors) is not
// built yet: both of its switches stay off, so no pass is a G-buffer pass and
// there is no scene depth.

#include "common/slot_vector.h"

namespace Vulkan {

class CameraMotion {
public:
    /// Either switch on: the draw road reports G-buffer passes.
    bool Enabled() const { return enabled || auto_enabled; }
    /// A G-buffer pass with this depth image.
    void OnGBufferPass(Common::SlotId depth) { scene_depth = depth; }
    /// The depth image of the frame's G-buffer pass (null before one).
    Common::SlotId SceneDepth() const { return scene_depth; }

private:
    bool enabled = false;
    bool auto_enabled = false;
    Common::SlotId scene_depth{};
};

} // namespace Vulkan
