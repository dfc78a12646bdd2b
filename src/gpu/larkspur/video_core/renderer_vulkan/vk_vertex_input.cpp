// The vertex-input state of a draw on a device with dynamic vertex input: the
// pipeline leaves its vertex input to the command buffer, so every draw sets
// it, also a draw that reads no vertex buffer (its positions made from the
// vertex index alone), which sets an empty one.

#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {
constexpr u32 kVgtInstanceStepRate0 = 0xA2A8;
constexpr u32 kVgtInstanceStepRate1 = 0xA2A9;
} // namespace

void Rasterizer::EmitVertexInput(const GraphicsPipeline* pipeline) {
    if (!instance.Flags().vertex_input_dynamic_state) {
        return;
    }
    const AmdGpu::Regs& regs = Regs();
    struct Input {
        GraphicsPipeline::List32<vk::VertexInputAttributeDescription2EXT> attributes;
        GraphicsPipeline::List32<vk::VertexInputBindingDescription2EXT> bindings;
    };
    Input input;
    GraphicsPipeline::List32<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    GraphicsPipeline::List32<AmdGpu::Buffer> guest_buffers;
    pipeline->GetVertexInputs(input.attributes, input.bindings, divisors, guest_buffers,
                              regs[kVgtInstanceStepRate0], regs[kVgtInstanceStepRate1]);
    scheduler.Record([input](vk::CommandBuffer cmdbuf) {
        cmdbuf.setVertexInputEXT(static_cast<u32>(input.bindings.size()), input.bindings.data(),
                                 static_cast<u32>(input.attributes.size()),
                                 input.attributes.data());
    });
}

} // namespace Vulkan
