#pragma once

// The least versions of what the presenter calls of the port overlay and of
// low-latency pacing, which are built later: the overlay is never visible
// and draws nothing; the low-latency marks around a present do nothing.

#include <cstdint>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace QmOverlay {
/// The overlay's resources for swapchain images of `format`, `max_frames`
/// frames in flight.
void Init(const Vulkan::Instance& instance, vk::Format format, std::uint32_t max_frames);
/// A frame is being presented.
void NotePresent();
/// Whether the overlay draws over the frame: never yet.
bool Visible();
/// Draws the overlay into the target (colour-attachment-optimal).
void Render(vk::CommandBuffer cmd, vk::ImageView target, vk::Extent2D extent);
/// How many presents the overlay was told of.
std::uint64_t PresentsNoted();
} // namespace QmOverlay

namespace Vulkan::LowLatency {
/// Watches the GPU reach the frame's ready point for the latency readout.
void WatchGpu(std::uint64_t mark, vk::Semaphore semaphore, std::uint64_t tick);
void PresentStart(std::uint64_t mark);
void PresentEnd(std::uint64_t mark);
} // namespace Vulkan::LowLatency
