/*
 * Copies run as draws. Each of the two copies makes temporary views, fills a render state whose
 * single attachment is the destination, and passes both to Draw, which opens the rendering, finds
 * or builds the pipeline for the key and records one triangle. Shader modules and layouts are made
 * once in the constructor and shared by the pipelines, so the copies differ only in fragment
 * shader, attachment and key. No barrier is recorded here, so the caller must already have put
 * both images in the layouts that the draw names.
 */
#include "video_core/texture_cache/blit_helper.h"

#include <array>
#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace VideoCore {

namespace {
namespace Shaders {
#include "host_shaders/color_to_ms_depth_frag.h"
#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/ms_image_blit_frag.h"
#include "host_shaders/ms_image_blit_msaa_frag.h"
} // namespace Shaders
} // namespace

vk::SampleCountFlagBits ToSampleCount(u32 samples) {
    // The flag of each count is the count itself.
    if (samples == 0 || samples > 16 || !std::has_single_bit(samples)) {
        // Reached for 0, 3 or 32, for example: 3 has two bits set, and 32 is a single bit but
        // above the limit. A count of 8 passes and becomes the flag whose value is 8.
        UNREACHABLE_MSG("Unknown samples count = {}", samples);
    }
    return static_cast<vk::SampleCountFlagBits>(samples);
}

// Only the sample count enters the name, so pipelines that differ in format or in the kind of
// source share a label. Find compares whole keys and does not depend on it.
std::string BlitHelper::PipelineName(const MsPipelineKey& key, bool to_depth) {
    if (to_depth) {
        return fmt::format("Color to MS Depth {}", key.samples);
    }
    return fmt::format("Non MS Image to MS Image {}", key.samples);
}

// Pipelines are not made here: both lists start empty and Draw fills them. The device is a plain
// handle that the helper uses but does not own.
BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, device{instance_.GetDevice()} {
    CreateShaders();
    CreatePipelineLayouts();
}

// Nothing here waits for the GPU. Vulkan requires that no pending command buffer still uses the
// pipelines, so the owner must let the work finish first.
BlitHelper::~BlitHelper() {
    for (const vk::ShaderModule module :
         {fs_tri_vertex, color_to_ms_depth_frag, ms_image_blit_msaa_frag, ms_image_blit_frag}) {
        device.destroyShaderModule(module);
    }
    for (const auto& [key, pipeline] : copy_pipelines) {
        device.destroyPipeline(pipeline);
    }
    for (const auto& [key, pipeline] : color_to_depth_pipelines) {
        device.destroyPipeline(pipeline);
    }
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
}

// The modules stay alive as long as the helper, because a key seen for the first time can need
// them at any later draw. The vertex module serves both kinds of copy.
void BlitHelper::CreateShaders() {
    fs_tri_vertex = Vulkan::CompileSPV(Shaders::FS_TRI_VERT, device);
    color_to_ms_depth_frag = Vulkan::CompileSPV(Shaders::COLOR_TO_MS_DEPTH_FRAG, device);
    ms_image_blit_msaa_frag = Vulkan::CompileSPV(Shaders::MS_IMAGE_BLIT_MSAA_FRAG, device);
    ms_image_blit_frag = Vulkan::CompileSPV(Shaders::MS_IMAGE_BLIT_FRAG, device);
}

void BlitHelper::CreatePipelineLayouts() {
    // The only resource is one sampled image without a sampler, so the fragment shaders have to
    // fetch texels by integer coordinates and no filtering takes place.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // With the push-descriptor flag the image is written straight into the command buffer in Draw,
    // so there is no pool to size and no set to keep alive until the GPU is done.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    auto [set_result, set] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(set_result));
    set_layout = set;
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", Vulkan::ResultName(layout_result));
    pipeline_layout = layout;
    Vulkan::SetObjectName(device, pipeline_layout,
                          std::string_view{"Single texture pipeline layout"});
}

// A linear search on the whole key. A null handle means not found, which Draw takes as the order
// to build the pipeline.
vk::Pipeline BlitHelper::Find(const PipelineList& list, const MsPipelineKey& key) {
    for (const auto& [entry, pipeline] : list) {
        if (entry == key) {
            return pipeline;
        }
    }
    return {};
}

std::pair<vk::ImageView, vk::ImageView> BlitHelper::CreateViews(
    vk::Image source, vk::Format source_format, vk::Image dest, vk::Format dest_format,
    vk::ImageAspectFlags dest_aspect, vk::ImageUsageFlags dest_usage) {
    const auto create = [this](vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                               vk::ImageUsageFlags usage) {
        // A view otherwise inherits all usages of its image. Narrowing it to the single use here
        // means that a view format differing from the image's own has to support only that use.
        const vk::ImageViewUsageCreateInfo usage_info{usage};
        const vk::ImageViewCreateInfo info{
            {}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}, &usage_info};
        auto [result, view] = device.createImageView(info);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
                   Vulkan::ResultName(result));
        return view;
    };
    // The source is read through its colour aspect in both copies; just the destination's aspect
    // and usage vary.
    const vk::ImageView source_view = create(source, source_format,
                                             vk::ImageAspectFlagBits::eColor,
                                             vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView dest_view = create(dest, dest_format, dest_aspect, dest_usage);
    // Both go once the GPU has finished the batch that draws with them.
    scheduler.DeferOperation([device = device, source_view, dest_view] {
        // The device and both views are captured by value, so this can still run after the helper
        // itself is gone.
        device.destroyImageView(source_view);
        device.destroyImageView(dest_view);
    });
    return {source_view, dest_view};
}

// Begins and ends its own rendering, so the views must be ready beforehand and the caller adds no
// scope around it. Building a missing pipeline happens on the recording thread, which makes the
// first draw with a key slower than later ones.
void BlitHelper::Draw(Vulkan::RenderState& state, const MsPipelineKey& key, bool to_depth,
                      vk::ImageView source_view, u32 width, u32 height) {
    // The render state holds 16-bit sizes, so both dimensions must be at most 65535 to survive the
    // cast. The viewport and scissor below take the uncast values.
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = 1;
    scheduler.BeginRendering(state);
    // The key does not say which kind of copy it belongs to, so the flag picks the list.
    PipelineList& list = to_depth ? color_to_depth_pipelines : copy_pipelines;
    vk::Pipeline pipeline = Find(list, key);
    if (!pipeline) {
        if (to_depth) {
            CreateColorToMSDepthPipeline(key);
        } else {
            CreateMsCopyPipeline(key);
        }
        // Both create methods append to the list chosen above, so the new pipeline is its last
        // entry.
        pipeline = list.back().second;
    }
    // Straight into the current command buffer, inside the rendering begun
    // above.
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // The sampler is left empty to match the sampled-image binding. The layout is a promise to
    // Vulkan about the source's current state, not a transition.
    const vk::DescriptorImageInfo image_info{{}, source_view,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage,
                                       &image_info};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0, write);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
    // The viewport and scissor cover exactly width by height from the origin, so the draw touches
    // nothing outside the copied area.
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    // Three vertices with no vertex buffer bound: the vertex shader has to derive the triangle
    // from the vertex index.
    cmdbuf.draw(3, 1, 0, 0);
    scheduler.EndRendering();
    // The viewport and scissor were set directly on the command buffer, past the scheduler's
    // tracked state. Marking it all dirty makes later draws set their own values again and not
    // rely on what was there before.
    scheduler.GetDynamicState().MarkAllDirty();
}

// The key holds the depth format and not the colour format, since only the attachment shapes the
// pipeline. With 4 samples and eD32Sfloat the first call builds a pipeline for {4, eD32Sfloat,
// false}; a second call reuses it even from another colour format.
void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 samples,
                                           vk::Format color_format, vk::Format depth_format,
                                           vk::Image source, vk::Image dest) {
    const auto [source_view, dest_view] =
        CreateViews(source, color_format, dest, depth_format, vk::ImageAspectFlagBits::eDepth,
                    vk::ImageUsageFlagBits::eDepthStencilAttachment);
    Vulkan::RenderState state{};
    state.has_depth = true;
    state.depth_image_view = dest_view;
    state.depth_image_layout = vk::ImageLayout::eDepthStencilAttachmentOptimal;
    // The old depths are cleared rather than loaded, as the draw replaces them over the whole
    // area.
    state.depth_clear = true;
    state.depth_clear_value = 0.0f;
    Draw(state, ColorToDepthKey(samples, depth_format), true, source_view, width, height);
}

// One format serves both views, so no value is reinterpreted. A copy to 4 samples from a
// single-sampled source and one from a multisampled source get separate pipelines, because the
// flag is part of the key.
void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 samples, vk::Format format,
                                     bool source_multisampled, vk::Image source,
                                     vk::Image dest) {
    const auto [source_view, dest_view] =
        CreateViews(source, format, dest, format, vk::ImageAspectFlagBits::eColor,
                    vk::ImageUsageFlagBits::eColorAttachment);
    Vulkan::RenderState state{};
    state.num_color_attachments = 1;
    state.color_attachments[0].image_view = dest_view;
    state.color_attachments[0].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    state.color_attachments[0].clear = 1;
    state.color_attachments[0].clear_value =
        vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}};
    Draw(state, CopyKey(samples, format, source_multisampled), false, source_view, width, height);
}

// Does not look for an existing entry, so call it only after Find has failed; otherwise the list
// gets a duplicate. The append must stay, since Draw reads the result from the end of the list.
void BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    const vk::Pipeline pipeline = CreatePipeline(key, color_to_ms_depth_frag, true);
    Vulkan::SetObjectName(device, pipeline, std::string_view{PipelineName(key, true)});
    color_to_depth_pipelines.emplace_back(key, pipeline);
}

void BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    // A multisampled image has its own type in SPIR-V, so one module cannot read both kinds of
    // source and the key decides between two.
    const vk::Pipeline pipeline = CreatePipeline(
        key, key.source_multisampled ? ms_image_blit_msaa_frag : ms_image_blit_frag, false);
    Vulkan::SetObjectName(device, pipeline, std::string_view{PipelineName(key, false)});
    copy_pipelines.emplace_back(key, pipeline);
}

vk::Pipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                        bool depth) {
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vertex,
                                          "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    // Empty, since no vertex attributes are read.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // Both counts stay zero: Vulkan demands this when the viewport and scissor are dynamic
    // together with their counts.
    const vk::PipelineViewportStateCreateInfo viewport{};
    // Culling is off, so the winding of the triangle does not matter.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 VK_FALSE,
                                                                 VK_FALSE,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eNone,
                                                                 vk::FrontFace::eCounterClockwise,
                                                                 VK_FALSE,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    // The count must match the destination's samples. Sample shading is off, so a fragment shader
    // runs once per sample only if it asks for that itself, as by reading the sample index.
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, ToSampleCount(key.samples),
                                                             VK_FALSE};
    vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    if (depth) {
        // Vulkan writes no depth while the depth test is disabled, so the test is on and the
        // compare operation lets every fragment pass.
        depth_stencil.depthTestEnable = VK_TRUE;
        depth_stencil.depthWriteEnable = VK_TRUE;
        depth_stencil.depthCompareOp = vk::CompareOp::eAlways;
    }
    // Blending is off, so the factors are ignored, but the write mask still applies: without its
    // four bits channels would be dropped.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    vk::PipelineColorBlendStateCreateInfo blend{};
    // The number of blend attachments must equal the number of colour attachments, which is zero
    // for a depth destination.
    if (!depth) {
        blend.setAttachments(blend_attachment);
    }
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Takes the place of a render pass: the format given here must be that of the attachment in
    // the scope that Draw opens.
    vk::PipelineRenderingCreateInfo rendering{};
    if (depth) {
        rendering.depthAttachmentFormat = key.attachment_format;
    } else {
        rendering.setColorAttachmentFormats(key.attachment_format);
    }
    // The create info only points at the structures above, so they must all live until the create
    // call returns. The null pointer is the unused tessellation state.
    const vk::GraphicsPipelineCreateInfo info{{},
                                              stages,
                                              &vertex_input,
                                              &input_assembly,
                                              nullptr,
                                              &viewport,
                                              &rasterization,
                                              &multisample,
                                              &depth_stencil,
                                              &blend,
                                              &dynamic,
                                              pipeline_layout,
                                              {},
                                              0,
                                              {},
                                              0,
                                              &rendering};
    auto [result, pipeline] = device.createGraphicsPipeline({}, info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               Vulkan::ResultName(result));
    return pipeline;
}

} // namespace VideoCore
