#pragma once

// What the presenter calls of the port overlay (gpu/ui/overlay) and of the
// low-latency service (its marks around a present).

#include <cstdint>

#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_vulkan.h"
#include "video_core/renderer_vulkan/vk_common.h"

#include "video_core/renderer_vulkan/vk_low_latency.h"
