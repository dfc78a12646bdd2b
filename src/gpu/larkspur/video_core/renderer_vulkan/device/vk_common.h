#pragma once

// Vulkan-Hpp on the process-wide dynamic dispatcher. Only the renderer's own
// units include this; it is precompiled for them.

// Results are checked by the callers, which name the failing result.
#define VULKAN_HPP_ASSERT_ON_RESULT(expr) ((void)0)
#include <vulkan/vulkan.hpp>

#include "video_core/renderer_vulkan/device/vk_compat.h"
