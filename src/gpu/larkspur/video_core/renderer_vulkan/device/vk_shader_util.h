#pragma once

// Vulkan shader modules from SPIR-V words. Every shader module of the
// renderer is made here.

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

/// A shader module of `code` on `device`; the caller owns and destroys it. Any
/// failure stops the process with the result's name. The words are read only
/// during the call.
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
