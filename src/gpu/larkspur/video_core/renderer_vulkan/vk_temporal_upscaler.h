#pragma once

// The temporal upscaler as the presenter and the draw flow see it. The
// upscaler itself is not built yet: it is never enabled and never takes over
// a display buffer, so the presenter always shows the texture cache's
// picture and draws carry no jitter.

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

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

    /// Whether the upscaler runs this frame (its draw, dispatch and frame hooks).
    bool enabled = false;

    void SetFrameGenerator(FrameGenerator* generator) { frame_generator = generator; }
    FrameGenerator* GetFrameGenerator() const { return frame_generator; }

private:
    FrameGenerator* frame_generator = nullptr;
};

} // namespace Vulkan
