#pragma once

// The FSR 1 upscaling pass of the presenter. Its compute shaders are not
// built yet: the pass hands back its input, and asking for it (QM_FSR1) says
// so once.

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class MemoryAllocator;
}

namespace Vulkan::HostPasses {

class FsrPass {
public:
    struct Settings {
        bool enable = true;
        bool use_rcas = true;
        /// Sharpness attenuation in stops; 0 is the sharpest.
        float rcas_attenuation = 0.25f;
    };

    void Create(vk::Device device, MemoryAllocator* allocator, u32 image_count);
    /// The view to sample next: for now always `input`.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);

    /// How often an enabled pass was asked for and could not run.
    u64 SkippedUpscales() const { return skipped; }

private:
    vk::Device device{};
    u32 image_count = 0;
    u64 skipped = 0;
};

} // namespace Vulkan::HostPasses
