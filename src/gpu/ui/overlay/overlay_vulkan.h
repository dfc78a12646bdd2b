#pragma once

// The presenter's entries of the port overlay: its start on the device, its
// drawing into the presented image, and its end before the device goes.

#include <cstdint>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace QmOverlay {
/// Creates the GUI context, its fonts and its Vulkan back end for swapchain
/// images of `format`; `image_count` sizes the back end's frames in flight.
/// Once: later calls return at once. A back end that fails to start leaves
/// the overlay off for the run.
void Init(const Vulkan::Instance& instance, vk::Format format, std::uint32_t image_count);
/// Records the overlay into `cmd` over `view` (colour-attachment-optimal), or
/// nothing when it is not visible. `done` is the fence that the submission
/// of `cmd` signals (null when there is none): textures retired later are
/// destroyed only once it has signalled.
void Render(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent, vk::Fence done = {});
/// Releases the back end's device objects (the device is about to go, after
/// the GPU went idle); a later Init starts again on the new device.
void Shutdown();
} // namespace QmOverlay
