#pragma once

// The temporal upscaler as the presenter and the draw flow see it. The
// upscaler itself is not built yet: it is never enabled and never takes over
// a display buffer, so the presenter always shows the texture cache's
// picture and draws carry no jitter.

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
struct ImageViewInfo;
}

namespace Vulkan {

class FrameGenerator;

class TemporalUpscaler {
public:
    /// The upscaler's finished picture of a display buffer.
    struct Display {
        vk::Image image{};
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
    };

    /// Whether the upscaler took over the display buffer at `address`, filling
    /// `display` when it did: never yet.
    bool DisplayOverride(u64 address, Display& display) { return false; }

    /// Where a redirected pass renders instead.
    struct Target {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        u32 width = 0;
        u32 height = 0;
        bool upscaler_target = false;  ///< the upscaler's own render target
    };

    bool IsActive() const { return false; }
    /// The scene is rendered at the reduced raster size of the scene targets.
    bool RasterScaling() const { return raster_scaling; }
    /// Whether colour target 0 (or the depth target) of the pass renders into
    /// `target` instead.
    bool RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target&) { return false; }
    bool RedirectDepth(Common::SlotId, Target&) { return false; }
    /// The pass classification hooks of the render-target lookup.
    void OnColorTarget(Common::SlotId) {}
    void OnSceneColor(Common::SlotId) {}
    void OnBlendedSceneDraw() {}
    void OnSceneComposite() {}

    bool enabled = false;
    /// Set by the upscaler's configuration (not built yet: only tests set it).
    bool raster_scaling = false;
    bool scene_consumed = false;
    bool ui_active = false;
    bool display_redirect = false;
    Common::SlotId ui_color{};
    Common::SlotId ui_depth{};

    void SetFrameGenerator(FrameGenerator* generator) { frame_generator = generator; }
    FrameGenerator* GetFrameGenerator() const { return frame_generator; }

private:
    FrameGenerator* frame_generator = nullptr;
};

} // namespace Vulkan
