#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include <atomic>
#include <cstdio>

namespace Vulkan::HostPasses {

void FsrPass::Create(vk::Device device_, MemoryAllocator*, u32 image_count_) {
    device = device_;
    image_count = image_count_;
}

vk::ImageView FsrPass::Render(vk::CommandBuffer, vk::ImageView input, vk::Extent2D,
                              vk::Extent2D, Settings settings, bool) {
    if (settings.enable) {
        static std::atomic_flag said = ATOMIC_FLAG_INIT;
        if (!said.test_and_set()) {
            std::printf("Display: FSR 1 (QM_FSR1) is not built yet; frames are shown without it\n");
            std::fflush(stdout);
        }
        ++skipped;
    }
    return input;
}

} // namespace Vulkan::HostPasses
