#pragma once

// Draws with modules of the back end on the test device, off screen: a
// vertex module, an optional geometry module and a fragment module in one
// graphics pipeline, set 0 pushed and the push data given to every stage,
// dynamic rendering into colour targets the test owns (in the General
// layout, loaded, so a test clears them first). The vertex program builds
// its positions from the vertex index; vertex buffers, when given, feed its
// input attributes.

#include <span>
#include <vector>

#include "renderer_vulkan/compute_runner.h"

namespace Vulkan::ComputeTest {

/// One colour target at a fragment-output location.
struct DrawTarget {
    u32 location = 0;
    vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    vk::ImageView view;
};

struct DrawInfo {
    std::span<const u32> vertex;
    std::span<const u32> geometry;  ///< empty: no geometry stage
    std::span<const u32> fragment;
    vk::PrimitiveTopology topology = vk::PrimitiveTopology::eTriangleList;
    u32 vertex_count = 3;
    u32 instance_count = 1;
    u32 first_vertex = 0;
    u32 first_instance = 0;
    vk::Extent2D extent{8, 8};
    std::vector<DrawTarget> targets;
    std::span<const Binding> bindings;
    Shader::PushData push{};
    /// The vertex input: buffer i is bound at binding i.
    std::vector<vk::VertexInputBindingDescription> vertex_bindings;
    std::vector<vk::VertexInputAttributeDescription> vertex_attributes;
    std::vector<vk::Buffer> vertex_buffers;
};

/// Builds the pipeline, records the draw, submits it through `runner` and
/// waits; the targets hold the result afterwards.
void Draw(Instance& instance, ComputeRunner& runner, const DrawInfo& draw);

} // namespace Vulkan::ComputeTest
