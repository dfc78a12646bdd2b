#pragma once

// The FSR 4 providers' input preparation: one compute pass at render size
// that writes an RGBA16F colour copy and an inverted R32F depth copy, and the
// barriers around the provider's dispatch. Each back end owns one.

#include <memory>

#include <vulkan/vulkan_core.h>

#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"

namespace Vulkan {

class Instance;
class Scheduler;

class Fsr4InputPass {
public:
    Fsr4InputPass(const Instance& instance, Scheduler& scheduler);
    ~Fsr4InputPass();
    Fsr4InputPass(const Fsr4InputPass&) = delete;
    Fsr4InputPass& operator=(const Fsr4InputPass&) = delete;

    /// Records the pass into the frame's command buffer (the frame's colour
    /// and depth views are read in the general layout) and returns the frame
    /// with colour and depth replaced by the copies (render size, format 0,
    /// aspect 1). The copies are remade, after the GPU has finished the
    /// submitted work, whenever the render size changes.
    Fsr4Frame Prepare(const Fsr4Frame& frame);

    /// The render size the copies were made for (0 when none).
    u32 Width() const;
    u32 Height() const;

    /// One barrier for the prepared copies and the motion image: before the
    /// provider's dispatch (general to shader-read-only) or after it (back).
    static void Transition(VkCommandBuffer command_buffer, const Fsr4Frame& prepared, bool before);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Vulkan
