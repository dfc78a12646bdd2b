#pragma once

// The last step of frame preparation: the display picture drawn into the
// presentation frame with one full-screen triangle, encoded for output (the
// game's gamma on the sRGB curve, sRGB input decoded first, the correction
// for standard content on an HDR display, HDR passing through).

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

class PostProcessingPass {
public:
    /// The fragment shader's push-constant block, 16 bytes.
    struct Settings {
        float gamma = 1.0f;
        u32 hdr = 0;
        u32 srgb_input = 0;
        u32 sdr_on_hdr = 0;
    };
    static_assert(sizeof(Settings) == 16);

    PostProcessingPass() = default;
    ~PostProcessingPass();
    PostProcessingPass(const PostProcessingPass&) = delete;
    PostProcessingPass& operator=(const PostProcessingPass&) = delete;

    /// Makes the pipeline for colour attachments of `format`; failures are fatal.
    void Create(vk::Device device, vk::Format format);

    /// Records the draw of `input` (shader-read-only-optimal) over the whole
    /// target (colour-attachment-optimal), which is left in the general layout.
    void Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                Frame& target, Settings settings);

private:
    vk::Device device{};
    vk::Pipeline pipeline{};
    vk::PipelineLayout pipeline_layout{};
    vk::DescriptorSetLayout descriptor_set_layout{};
    vk::Sampler sampler{};
};

/// QM_VK_MARKERS: host passes open debug labels. Read once.
bool HostMarkersEnabled();

} // namespace Vulkan::HostPasses
