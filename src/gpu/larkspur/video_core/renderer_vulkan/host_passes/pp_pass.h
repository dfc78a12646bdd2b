#pragma once

// The last step of frame preparation: the display picture drawn with one
// full-screen triangle, encoded for output (the game's gamma on the sRGB
// curve, sRGB input decoded first, the correction for standard content on an
// HDR display, HDR passing through), into the presentation frame or, folded
// into the present, straight into the swapchain image.

#include <mutex>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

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

    /// Where a draw goes: a colour attachment of `format` in the
    /// colour-attachment-optimal layout, `extent` texels; the picture fills
    /// `area` and the rest is cleared to black.
    struct Target {
        vk::ImageView view{};
        vk::Format format = vk::Format::eUndefined;
        vk::Extent2D extent{};
        vk::Rect2D area{};
    };

    PostProcessingPass() = default;
    ~PostProcessingPass();
    PostProcessingPass(const PostProcessingPass&) = delete;
    PostProcessingPass& operator=(const PostProcessingPass&) = delete;

    /// Makes the layouts and the sampler; presentation frames are of
    /// `format` and their sRGB views of `srgb_format`. Each pipeline is made
    /// on its first draw. Failures are fatal.
    void Create(vk::Device device, vk::Format format,
                vk::Format srgb_format = vk::Format::eUndefined);

    /// Records the draw of `input` (shader-read-only-optimal) over the whole
    /// presentation frame (colour-attachment-optimal), which is left in the
    /// general layout. With `identity` (the settings leave an sRGB picture as
    /// it is) and an sRGB view of the frame, the texels pass through that
    /// view, which encodes them.
    void Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                Frame& target, Settings settings, bool identity = false);

    /// Records the draw of `input` (shader-read-only-optimal) into `target`,
    /// which stays colour-attachment-optimal. With `pass_through` the
    /// sampled texel is written as it is (`settings` then only gives the
    /// push constants); otherwise it is encoded as `settings` says.
    void Draw(vk::CommandBuffer cmd, vk::ImageView input, const Target& target, Settings settings,
              bool pass_through);

    /// How many pipelines were made so far.
    size_t PipelineCount();

private:
    struct Variant {
        vk::Format format = vk::Format::eUndefined;
        bool pass_through = false;
        vk::Pipeline pipeline{};
    };

    /// The pipeline of the attachment format and variant, made on first use
    /// (draws come from the frame-preparing and the present threads).
    vk::Pipeline PipelineFor(vk::Format format, bool pass_through);
    vk::Pipeline MakePipeline(vk::Format format, bool pass_through) const;

    vk::Device device{};
    vk::Format frame_format = vk::Format::eUndefined;
    vk::Format frame_srgb_format = vk::Format::eUndefined;
    vk::PipelineLayout pipeline_layout{};
    vk::DescriptorSetLayout descriptor_set_layout{};
    vk::Sampler sampler{};
    std::mutex pipeline_mutex;
    std::vector<Variant> pipelines;
};

/// QM_VK_MARKERS: host passes open debug labels. Read once.
bool HostMarkersEnabled();

} // namespace Vulkan::HostPasses
