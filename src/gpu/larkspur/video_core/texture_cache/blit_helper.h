#pragma once

// Copies between images that Vulkan's transfer commands cannot do, because
// the two differ in aspect or in sample count, each as one full-screen draw
// with dynamic rendering on the scheduler: a single-sampled colour image read
// as the depths of a multisampled depth image, and a colour image copied into
// one with another sample count. Pipelines are made on first use, one per
// key, and kept. One thread at a time (the one that records through the
// runtime).

#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
struct RenderState;
} // namespace Vulkan

namespace VideoCore {

/// The flag of 1, 2, 4, 8 or 16 samples; any other count is fatal.
vk::SampleCountFlagBits ToSampleCount(u32 samples);

class BlitHelper {
public:
    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~BlitHelper();
    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    /// Draws the colour image (in SHADER_READ_ONLY_OPTIMAL) into the depth
    /// image (in DEPTH_STENCIL_ATTACHMENT_OPTIMAL) of `samples` samples and
    /// the destination's size: sample i takes channel i of the texel.
    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 samples, vk::Format color_format,
                                   vk::Format depth_format, vk::Image source, vk::Image dest);
    /// Draws the source (in SHADER_READ_ONLY_OPTIMAL) into the destination
    /// of `samples` samples (in COLOR_ATTACHMENT_OPTIMAL), both of `format`:
    /// sample by sample from a multisampled source, else the texel into
    /// every sample.
    void CopyBetweenMsImages(u32 width, u32 height, u32 samples, vk::Format format,
                             bool source_multisampled, vk::Image source, vk::Image dest);

    /// What selects a pipeline: the destination's samples, the attachment
    /// format (depth for colour-to-depth, colour for copies) and whether the
    /// source is multisampled (never for colour-to-depth).
    struct MsPipelineKey {
        u32 samples = 1;
        vk::Format attachment_format = vk::Format::eUndefined;
        bool source_multisampled = false;
        bool operator==(const MsPipelineKey&) const = default;
    };
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::Pipeline>>;

    static MsPipelineKey ColorToDepthKey(u32 samples, vk::Format depth_format) {
        return {samples, depth_format, false};
    }
    static MsPipelineKey CopyKey(u32 samples, vk::Format format, bool source_multisampled) {
        return {samples, format, source_multisampled};
    }
    /// "Color to MS Depth <samples>" or "Non MS Image to MS Image <samples>".
    static std::string PipelineName(const MsPipelineKey& key, bool to_depth);

    /// The pipelines made so far, in the order they were made.
    const PipelineList& ColorToDepthPipelines() const { return color_to_depth_pipelines; }
    const PipelineList& CopyPipelines() const { return copy_pipelines; }
    size_t PipelineCount() const { return color_to_depth_pipelines.size() + copy_pipelines.size(); }

private:

    void CreateShaders();
    void CreatePipelineLayouts();
    void CreateColorToMSDepthPipeline(const MsPipelineKey& key);
    void CreateMsCopyPipeline(const MsPipelineKey& key);
    vk::Pipeline CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment, bool depth);
    static vk::Pipeline Find(const PipelineList& list, const MsPipelineKey& key);
    /// A sampled colour view of the source and a view of the destination,
    /// both of level 0 and layer 0, destroyed after the current tick.
    std::pair<vk::ImageView, vk::ImageView> CreateViews(vk::Image source, vk::Format source_format,
                                                        vk::Image dest, vk::Format dest_format,
                                                        vk::ImageAspectFlags dest_aspect,
                                                        vk::ImageUsageFlags dest_usage);
    /// Both copies: the rendering scope of `state` over width x height, the
    /// key's pipeline (made on first use) and one full-screen draw.
    void Draw(Vulkan::RenderState& state, const MsPipelineKey& key, bool to_depth,
              vk::ImageView source_view, u32 width, u32 height);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::ShaderModule fs_tri_vertex;
    vk::ShaderModule color_to_ms_depth_frag;
    vk::ShaderModule ms_image_blit_msaa_frag;
    vk::ShaderModule ms_image_blit_frag;
    PipelineList color_to_depth_pipelines;
    PipelineList copy_pipelines;
};

} // namespace VideoCore
