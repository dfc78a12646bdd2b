/*
 * Performs one off-screen draw from a DrawInfo and leaves the result in the caller's colour
 * targets. The bindings become a push-descriptor set layout, the shader code becomes modules, and
 * both go into a graphics pipeline built for this one call. The runner then records a barrier, a
 * dynamic-rendering pass with the draw, and a second barrier. The pipeline, modules and layouts
 * are destroyed at the end, which depends on the submission having finished by then.
 */
#include "render_runner.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan::ComputeTest {

void Draw(Instance& instance, ComputeRunner& runner, const DrawInfo& draw) {
    const vk::Device device = instance.GetDevice();
    constexpr vk::ShaderStageFlags kStages = vk::ShaderStageFlagBits::eAllGraphics;

    // The two references below point into this object, and the writes are read while the commands
    // are recorded, so it has to live until Submit returns.
    const PushedSet set = DescribeSet(draw.bindings, kStages);
    const auto& layout_bindings = set.layout_bindings;
    const auto& writes = set.writes;
    const vk::DescriptorSetLayout set_layout =
        device
            .createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{
                vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings})
            .value;
    const vk::PushConstantRange range{kStages, 0, sizeof(Shader::PushData)};
    const vk::PipelineLayout layout =
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, set_layout, range}).value;

    std::vector<vk::ShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stages;
    // Appends to two lists: the stage description used by the pipeline and the module handle that
    // is destroyed at the end.
    const auto stage = [&](std::span<const u32> code, vk::ShaderStageFlagBits bit) {
        // An empty span leaves the stage out of the pipeline, which is how a draw goes without a
        // geometry shader.
        if (code.empty()) {
            return;
        }
        modules.push_back(CompileSPV(code, device));
        stages.emplace_back(vk::PipelineShaderStageCreateFlags{}, bit, modules.back(), "main");
    };
    stage(draw.vertex, vk::ShaderStageFlagBits::eVertex);
    stage(draw.geometry, vk::ShaderStageFlagBits::eGeometry);
    stage(draw.fragment, vk::ShaderStageFlagBits::eFragment);

    // The lists are indexed by output location, so they need the highest location plus one.
    // Targets at locations 0 and 2 give three slots, and slot 1 keeps an undefined format and a
    // null view.
    u32 slots = 0;
    for (const DrawTarget& t : draw.targets) {
        slots = std::max(slots, t.location + 1);
    }
    std::vector<vk::Format> formats(slots, vk::Format::eUndefined);
    std::vector<vk::RenderingAttachmentInfo> attachments(slots);
    vk::PipelineColorBlendAttachmentState blend_state{};
    blend_state.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                 vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    // Slots without a target write nothing.
    std::vector<vk::PipelineColorBlendAttachmentState> blends(slots);
    for (const DrawTarget& t : draw.targets) {
        blends[t.location] = blend_state;
        formats[t.location] = t.format;
        // Load keeps what the target already holds where the draw does not cover it, so the image
        // must be in the General layout before the call.
        attachments[t.location] = vk::RenderingAttachmentInfo{
            t.view, vk::ImageLayout::eGeneral, vk::ResolveModeFlagBits::eNone, {},
            vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
    }

    // This and the following state structures hold pointers to their arrays and to each other, so
    // they must stay in scope until the pipeline is created.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, draw.vertex_bindings,
                                                              draw.vertex_attributes};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, draw.topology};
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(draw.extent.width),
                                static_cast<float>(draw.extent.height), 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, draw.extent};
    // No dynamic state is passed to the pipeline, so this viewport and scissor are fixed in it and
    // cover the whole extent.
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.cullMode = vk::CullModeFlagBits::eNone;
    raster.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    const vk::PipelineColorBlendStateCreateInfo blend{{}, VK_FALSE, {}, blends};
    const vk::PipelineRenderingCreateInfo rendering{0, formats};
    // The render pass is null; the chained rendering structure supplies the colour formats
    // instead, and they must match the attachments given to beginRendering.
    const vk::GraphicsPipelineCreateInfo info{
        {},       stages,         &vertex_input, &assembly, nullptr, &viewport_state, &raster,
        &multisample, &depth_stencil, &blend, nullptr, layout, {}, 0, {}, 0, &rendering};
    const auto created = device.createGraphicsPipeline({}, info);
    EXPECT_EQ(created.result, vk::Result::eSuccess);
    const vk::Pipeline pipeline = created.value;

    runner.Submit([&](vk::CommandBuffer cmdbuf) {
        // Earlier writes, such as a clear of the targets, must be visible before the pass loads
        // them or the shaders read their bindings.
        const vk::MemoryBarrier before{vk::AccessFlagBits::eMemoryWrite,
                                       vk::AccessFlagBits::eMemoryRead |
                                           vk::AccessFlagBits::eMemoryWrite};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                               vk::PipelineStageFlagBits::eAllCommands, {}, before, {}, {});
        cmdbuf.beginRendering(vk::RenderingInfo{{}, scissor, 1, 0, attachments});
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        // A push with no writes is not valid in Vulkan, so a draw without bindings skips it. The
        // vertex buffers below are guarded for the same reason.
        if (!writes.empty()) {
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, writes);
        }
        cmdbuf.pushConstants(layout, kStages, 0, sizeof(draw.push), &draw.push);
        if (!draw.vertex_buffers.empty()) {
            const std::vector<vk::DeviceSize> offsets(draw.vertex_buffers.size(), 0);
            cmdbuf.bindVertexBuffers(0, draw.vertex_buffers, offsets);
        }
        cmdbuf.draw(draw.vertex_count, draw.instance_count, draw.first_vertex, draw.first_instance);
        cmdbuf.endRendering();
        // Makes the results visible to later commands and to host reads of mapped memory.
        const vk::MemoryBarrier after{vk::AccessFlagBits::eMemoryWrite,
                                      vk::AccessFlagBits::eMemoryRead |
                                          vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                               vk::PipelineStageFlagBits::eAllCommands | vk::PipelineStageFlagBits::eHost,
                               {}, after, {}, {});
    });

    device.destroyPipeline(pipeline);
    for (const vk::ShaderModule module : modules) {
        device.destroyShaderModule(module);
    }
    device.destroyPipelineLayout(layout);
    device.destroyDescriptorSetLayout(set_layout);
}

} // namespace Vulkan::ComputeTest
