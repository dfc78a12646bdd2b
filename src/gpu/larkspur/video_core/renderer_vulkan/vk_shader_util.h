#pragma once

// Shader modules from SPIR-V words.

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// A shader module of the words on the device; a failure is fatal ("Failed
/// to compile SPIR-V shader: " and the result's name).
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
