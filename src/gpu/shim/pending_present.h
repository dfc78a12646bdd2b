#pragma once

// What the presenter calls of the port overlay (gpu/ui/overlay) and the
// least version of low-latency pacing, which is built later: the
// low-latency marks around a present do nothing.

#include <cstdint>

#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_vulkan.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LowLatency {
/// Watches the GPU reach the frame's ready point for the latency readout.
void WatchGpu(std::uint64_t mark, vk::Semaphore semaphore, std::uint64_t tick);
void PresentStart(std::uint64_t mark);
void PresentEnd(std::uint64_t mark);
} // namespace Vulkan::LowLatency
