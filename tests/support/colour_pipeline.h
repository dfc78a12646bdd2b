/*
 * Assembles the whole pipeline from create-info locals that point at one another, so they have to
 * stay in scope until the create call at the end returns. Both shader modules must have an entry
 * point called "main". The result is a plain handle, which the caller destroys.
 */
#pragma once

// The graphics pipeline the device tests draw a full-screen triangle with:
// no vertex input, one colour attachment through dynamic rendering,
// viewport and scissor set with their counts when drawing, no blending.

#include <array>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace QmTest {

inline vk::Pipeline ColourPipeline(vk::Device device, vk::PipelineLayout layout,
                                   vk::ShaderModule vertex, vk::ShaderModule fragment,
                                   vk::Format format,
                                   const vk::SpecializationInfo* specialization = nullptr) {
    // Only the fragment stage gets the specialization; with null its constants keep the defaults
    // from the module.
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main",
                                          specialization}};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, vk::PrimitiveTopology::eTriangleList};
    // The counts stay zero because both WithCount states are dynamic; a draw needs
    // setViewportWithCount and setScissorWithCount before it.
    const vk::PipelineViewportStateCreateInfo viewport{};
    // The defaults fill polygons and cull nothing, so the triangle's winding does not matter.
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    vk::PipelineColorBlendAttachmentState attachment{};
    // The default mask is empty, and with it no channel would reach the attachment.
    attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo blend{{}, VK_FALSE, {}, attachment};
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Chained as pNext in place of a render pass; the attachment rendered to must have this
    // format.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    const vk::GraphicsPipelineCreateInfo info{
        {},       stages, &vertex_input, &assembly, nullptr, &viewport, &raster, &multisample,
        &depth_stencil, &blend, &dynamic, layout, {}, 0, {}, 0, &rendering};
    return device.createGraphicsPipeline({}, info).value;
}

} // namespace QmTest
