/*
 * Draws a picture into a colour attachment with one triangle, using dynamic rendering and push
 * descriptors, so it needs no framebuffer, render pass or descriptor pool. Create has to run
 * first: it makes the layouts and the sampler that Draw and MakePipeline use. Render picks the
 * view and shader variant for a presentation frame, calls Draw and then moves the image to the
 * general layout; a direct call to Draw leaves its target's layout alone. Pipelines are looked up
 * by attachment format and variant under a mutex, the one piece of state that draws on several
 * threads change.
 */
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

#include <array>
#include <cstdint>

#include "common/settings.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter_frame.h"

#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/post_process_frag.h"

namespace Vulkan::HostPasses {

bool HostMarkersEnabled() {
    // The function-local static is initialised once, even when threads race to the first call, so
    // a later change of the setting has no effect in this run.
    static const bool value = EmulatorSettingsImpl::Flag("QM_VK_MARKERS", false);
    return value;
}

PostProcessingPass::~PostProcessingPass() {
    // A pass on which Create never ran holds no device and therefore has nothing to destroy.
    if (!device) {
        return;
    }
    // Nothing here waits for the GPU or takes the pipeline mutex. Command buffers that use these
    // objects must have finished, and no thread may still be drawing.
    device.destroySampler(sampler);
    device.destroyDescriptorSetLayout(descriptor_set_layout);
    device.destroyPipelineLayout(pipeline_layout);
    for (const Variant& variant : pipelines) {
        device.destroyPipeline(variant.pipeline);
    }
}

void PostProcessingPass::Create(vk::Device device_, vk::Format format, vk::Format srgb_format) {
    device = device_;
    frame_format = format;
    frame_srgb_format = srgb_format;

    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // With a push-descriptor layout the image is written straight into the command buffer by Draw.
    // No descriptor sets are allocated, and no set has to be kept alive until the GPU is done with
    // it.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    auto [set_result, set_layout] = device.createDescriptorSetLayout(set_info);
    Check<"create pp descriptor set layout">(set_result);
    descriptor_set_layout = set_layout;

    // The range covers the whole Settings block from offset 0, 16 bytes, and has to match both the
    // shader's block and the pushConstants call in Draw.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0,
                                           sizeof(Settings)};
    const vk::PipelineLayoutCreateInfo layout_info{{}, descriptor_set_layout, push_range};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    Check<"create pp pipeline layout">(layout_result);
    pipeline_layout = layout;

    // Clamping U and V to the edge keeps linear filtering at the border from blending in texels of
    // the opposite side. Both LOD limits are 0, so the base level of the view is sampled.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eRepeat,
                                             0.0f,
                                             VK_FALSE,
                                             0.0f,
                                             VK_FALSE,
                                             vk::CompareOp::eNever,
                                             0.0f,
                                             0.0f,
                                             vk::BorderColor::eFloatTransparentBlack,
                                             VK_FALSE};
    auto [sampler_result, made_sampler] = device.createSampler(sampler_info);
    Check<"create pp sampler">(sampler_result);
    sampler = made_sampler;
}

// Compiles both shaders anew for each variant and destroys the modules before returning. It reads
// pipeline_layout, so Create must have run, and PipelineFor calls it with the mutex held.
vk::Pipeline PostProcessingPass::MakePipeline(vk::Format format, bool pass_through) const {
    const vk::ShaderModule vertex = CompileSPV(FS_TRI_VERT, device);
    SetObjectName(device, vertex, std::string_view{"fs_tri.vert"});
    const vk::ShaderModule fragment = CompileSPV(POST_PROCESS_FRAG, device);
    SetObjectName(device, fragment, std::string_view{"post_process.frag"});

    // Specialization constant 0 selects the variant when the pipeline is compiled. It is a 32-bit
    // vk::Bool32 because that is how SPIR-V booleans are specialized; a one-byte C++ bool would
    // not match the entry's size. The value is passed by pointer and must live until the pipeline
    // is created.
    const vk::Bool32 pass_through_value = pass_through ? VK_TRUE : VK_FALSE;
    const vk::SpecializationMapEntry entry{0, 0, sizeof(vk::Bool32)};
    const vk::SpecializationInfo specialization{1, &entry, sizeof(pass_through_value),
                                                &pass_through_value};
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main", &specialization},
    };
    // No vertex buffers are bound: the vertex shader has to derive the three corners by itself.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // Viewport and scissor are dynamic states below, so these 1x1 values just supply the count of
    // one each. Draw sets the real ones.
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    // Back faces are culled and clockwise is the front, so the triangle from the vertex shader
    // must be wound clockwise on screen. With the opposite winding nothing would be drawn but the
    // clear.
    const vk::PipelineRasterizationStateCreateInfo rasterization{{},
                                                                 VK_FALSE,
                                                                 VK_FALSE,
                                                                 vk::PolygonMode::eFill,
                                                                 vk::CullModeFlagBits::eBack,
                                                                 vk::FrontFace::eClockwise,
                                                                 VK_FALSE,
                                                                 0.0f,
                                                                 0.0f,
                                                                 0.0f,
                                                                 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1,
                                                             VK_FALSE};
    // Blending is off and all four channels are written, so the shader's result replaces what the
    // attachment held.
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
    const vk::PipelineColorBlendStateCreateInfo blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend_attachment, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    vk::PipelineRenderingCreateInfo rendering{};
    // This stores a pointer to `format`, which as a parameter outlives the create call. With
    // dynamic rendering the format takes the place of a render pass, and it must equal that of the
    // view drawn to.
    rendering.setColorAttachmentFormats(format);
    const vk::GraphicsPipelineCreateInfo info{{},
                                              stages,
                                              &vertex_input,
                                              &input_assembly,
                                              nullptr,
                                              &viewport_state,
                                              &rasterization,
                                              &multisample,
                                              nullptr,
                                              &blend,
                                              &dynamic,
                                              pipeline_layout,
                                              {},
                                              0,
                                              {},
                                              0,
                                              &rendering};
    auto [pipeline_result, made] = device.createGraphicsPipeline({}, info);
    Check<"create post process pipeline">(pipeline_result);
    // Vulkan lets shader modules go as soon as the pipeline has been created from them.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);
    return made;
}

vk::Pipeline PostProcessingPass::PipelineFor(vk::Format format, bool pass_through) {
    // The lock is held while a missing pipeline is compiled. Two threads asking for the same
    // variant therefore get one pipeline, at the price that the second waits for the first.
    std::scoped_lock lock{pipeline_mutex};
    for (const Variant& variant : pipelines) {
        if (variant.format == format && variant.pass_through == pass_through) {
            return variant.pipeline;
        }
    }
    const vk::Pipeline made = MakePipeline(format, pass_through);
    // Entries stay until the destructor, so a returned handle remains valid for the life of the
    // pass. Handles are returned by value, and growth of the vector doesn't disturb them.
    pipelines.push_back({format, pass_through, made});
    return made;
}

size_t PostProcessingPass::PipelineCount() {
    // Another thread may be adding an entry at this moment, so even the size is read under the
    // lock.
    std::scoped_lock lock{pipeline_mutex};
    return pipelines.size();
}

void PostProcessingPass::Draw(vk::CommandBuffer cmd, vk::ImageView input, const Target& target,
                              Settings settings, bool pass_through) {
    // Decided once, so that the label opened here is closed at the end.
    const bool markers = HostMarkersEnabled() && DebugUtilsEnabled();
    if (markers) {
        cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Host/Post processing"});
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, PipelineFor(target.format, pass_through));
    // The viewport places the picture. With an extent of 1920x1080 and an area of 1440x1080 at x =
    // 240, it fills columns 240 to 1679, and the clear below blackens the 240 columns on either
    // side.
    cmd.setViewport(0, vk::Viewport{static_cast<float>(target.area.offset.x),
                                    static_cast<float>(target.area.offset.y),
                                    static_cast<float>(target.area.extent.width),
                                    static_cast<float>(target.area.extent.height), 0.0f, 1.0f});
    cmd.setScissor(0, target.area);

    const vk::DescriptorImageInfo image_info{sampler, input,
                                             vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, vk::DescriptorType::eCombinedImageSampler,
                                       image_info};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0, write);
    cmd.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(settings),
                      &settings);

    vk::RenderingAttachmentInfo attachment{target.view, vk::ImageLayout::eColorAttachmentOptimal};
    // The clear covers the render area, which is the full extent, and is not cut by the scissor.
    // That is what fills the bars around a smaller area and removes the previous contents.
    attachment.loadOp = vk::AttachmentLoadOp::eClear;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    attachment.clearValue = vk::ClearValue{vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}}};
    vk::RenderingInfo rendering{};
    rendering.renderArea = vk::Rect2D{{0, 0}, target.extent};
    rendering.layerCount = 1;
    rendering.setColorAttachments(attachment);
    // Rendering instances can't be nested, so the caller must not have one open on this command
    // buffer.
    cmd.beginRendering(rendering);
    cmd.draw(3, 1, 0, 0);
    cmd.endRendering();
    if (markers) {
        cmd.endDebugUtilsLabelEXT();
    }
}

void PostProcessingPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D,
                                Frame& target, Settings settings, bool identity) {
    const vk::Extent2D extent{target.width, target.height};
    const vk::Rect2D whole{{0, 0}, extent};
    // Both the sRGB view and its format are needed for the pass-through; if either is absent, an
    // identity picture goes through the encoding shader to the plain view instead.
    if (identity && target.srgb_view && frame_srgb_format != vk::Format::eUndefined) {
        Draw(cmd, input, {target.srgb_view, frame_srgb_format, extent, whole}, settings, true);
    } else {
        Draw(cmd, input, {target.image_view, frame_format, extent, whole}, settings, false);
    }
    // Makes the colour writes visible to a fragment shader that samples the frame next. The old
    // layout is the one Draw leaves behind, and the equal queue family indices mean that no
    // ownership is transferred. A reader in another stage would need its own dependency.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                          vk::AccessFlagBits2::eColorAttachmentWrite,
                                          vk::PipelineStageFlagBits2::eFragmentShader,
                                          vk::AccessFlagBits2::eShaderRead,
                                          vk::ImageLayout::eColorAttachmentOptimal,
                                          vk::ImageLayout::eGeneral,
                                          0,
                                          0,
                                          target.image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

} // namespace Vulkan::HostPasses
