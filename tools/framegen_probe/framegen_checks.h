#pragma once

// The checks of qm-framegen-probe: can AMD's ML frame generation (4.0.1 or
// 4.0.2) run on this machine with the chosen GPU? The Vulkan side is checked
// here (instance, GPU choice, GPU class, version, adapter id, queues and the
// interop extensions), the Direct3D 12 side by ProbeFg401.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/types.h"
#include "gpu/upscaling/fg401/fg401_probe.h"

namespace FramegenProbe {

/// The provider version a command line asks for: no argument (4.0.1), or
/// exactly "--provider" followed by "4.0.1" or "4.0.2". Nullopt for any other
/// form. `args` leaves out the program's own name.
std::optional<u32> ParseArguments(std::span<const std::string_view> args);

/// Why ParseArguments refused `args`, naming the word at fault.
std::string RefusalText(std::span<const std::string_view> args);

/// The answer as one JSON line, line feed included:
/// {"supported":...,"reason":"...","detail":"...","provider":"4.0.1"}.
std::string ResultLine(const Fg401Support& result, u32 provider_version);

/// What the automatic GPU choice compares of a device.
struct DeviceRank {
    u32 api_version = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    VkDeviceSize largest_local_heap = 0;  ///< largest device-local heap, 0 without one
};

/// True when device a is preferred to device b: Vulkan 1.3 over older, then a
/// discrete GPU over any other type, then anything over a CPU, then the
/// strictly larger device-local heap.
bool Better(const DeviceRank& a, const DeviceRank& b);

/// The position of the best device; the earlier of equal ones. Not empty.
std::size_t BestDevice(std::span<const DeviceRank> devices);

/// The device QM_GPU_ID selects (`gpu_id` null when it is unset): a signed
/// decimal index below the device count, or the best device when it is
/// negative or unset. Nullopt for text that is no number, has characters after
/// it or is out of range, and for an index past the last device.
std::optional<std::size_t> ChooseDevice(const char* gpu_id, std::span<const DeviceRank> devices);

/// An AMD (0x1002) device whose name, at its first "RX 9", has three more
/// digits followed by the end or a blank.
bool IsRx9000(u32 vendor_id, std::string_view name);

/// What the checks read of the chosen device.
struct DeviceFacts {
    u32 vendor_id = 0;
    std::string name;
    u32 api_version = 0;
    bool luid_valid = false;
    std::array<u8, 8> luid{};
    std::vector<VkQueueFamilyProperties> queue_families;
    bool extensions_read = false;  ///< false when enumerating them failed
    std::vector<std::string> extensions;
    /// A timeline semaphore can import a Direct3D 12 fence (asked only when
    /// both Win32 interop extensions are listed).
    bool d3d12_fence_importable = false;
};

/// The reason of the first device check that fails, in order: "rx9000",
/// "vulkan" (below 1.3), "adapter" (no LUID), "interop" (the last graphics
/// family has fewer than 2 queues, or none has graphics), "check" (extensions
/// unreadable), "interop" (a Win32 interop extension or the fence import is
/// missing). Nullptr when every check passes.
const char* DeviceShortfall(const DeviceFacts& device);

/// The Vulkan side on this machine's devices, then ProbeFg401 with the chosen
/// device's LUID. Every Vulkan object is released before it returns.
Fg401Support ProbeVulkanSide(u32 provider_version, const char* gpu_id);

/// The whole probe after the command line: the Windows 11 check first, then
/// the Vulkan side.
Fg401Support Probe(u32 provider_version, const char* gpu_id);

} // namespace FramegenProbe
