/*
 * Turns SPIR-V words into a shader module and stops the process if that fails.
 */
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

#include "common/assert.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device) {
    // Vulkan wants the size in bytes: 10 words give 40.
    const vk::ShaderModuleCreateInfo info{{}, code.size_bytes(), code.data()};
    const auto [result, module] = device.createShaderModule(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}",
               vk::to_string(result));
    return module;
}

} // namespace Vulkan
