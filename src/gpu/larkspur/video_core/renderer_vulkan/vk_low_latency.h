#pragma once

// Low-latency pacing as the device and the swapchain see it, and the frame
// limit. Only the request (QM_LOW_LATENCY) and the frame limit are worked
// out here yet: no low-latency mode is chosen, so the swapchain hooks chain
// nothing and do nothing. The presenter's pacing brings the modes.

#include <cstdint>

#include "common/types.h"

namespace vk {
class SwapchainKHR;
}

namespace Vulkan {
class Instance;
}

namespace Vulkan::LowLatency {

/// Whether QM_LOW_LATENCY asks for low latency on this vendor ("auto" resolves
/// to boost on NVIDIA and off elsewhere, printed once).
bool Wanted(u32 vendor_id);
/// The answer for a given QM_LOW_LATENCY text (null when unset), without printing.
bool WantedFor(const char* value, u32 vendor_id);
/// Called once the device and its dispatcher exist; no mode to set up yet.
void Init(const Instance& instance);
/// The record to chain into the swapchain's create info while the NVIDIA
/// mode is in use; null (always, until the modes exist).
const void* SwapchainCreateNext();
/// The swapchain that now exists, or null just before it is destroyed.
/// Nothing to do while no low-latency mode is in use.
void OnSwapchain(vk::SwapchainKHR swapchain);

} // namespace Vulkan::LowLatency

namespace EmulatorSettingsImpl {

/// The frame limit in FPS, 0 for none, computed once from QM_FPS_LIMIT,
/// QM_VBLANK_HZ, QM_VRR and the display refresh rate.
std::uint32_t GetFrameLimit();
/// The limit for the two texts (null: unset), the VRR switch and the display
/// refresh rate.
std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz);

} // namespace EmulatorSettingsImpl
