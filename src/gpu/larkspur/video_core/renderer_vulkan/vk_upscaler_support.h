#pragma once

// Which upscaler and frame-generation back ends can run on the chosen GPU:
// the probes' records, their support codes, and the Vulkan provider's device
// requirements.

#include <array>
#include <optional>
#include <string>

#include <vulkan/vulkan_core.h>

#include "common/types.h"

/// The result of a support probe: where the check stopped and why.
struct Fsr411Support {
    bool ok = false;
    const char* stage = "check";
    std::string detail;
};

/// Support codes kept by the instance, as the settings window shows them.
enum FsrSupport : u32 {
    FSR_SUPPORTED = 0,
    FSR_GPU_NOT_SUPPORTED = 1,
    FSR_FEATURE_MISSING = 2,
    FSR_DRIVER_MISSING = 3,
    FSR_FILES_MISSING = 4,
    FSR_CHECK_FAILED = 5,
    FSR_DISABLED = 6,
    FSR_SHARED_RESOURCES_UNAVAILABLE = 7,
    FSR_CHECKING = 8,
};

u32 FsrSupportCode(const Fsr411Support& record);

/// The first device requirement of the Vulkan FSR 4 provider that the device
/// does not meet, or nullopt when all are met. Takes instance-level entry
/// points so that it needs no logical device.
std::optional<std::string> Fsr411VulkanRequirement(
    VkPhysicalDevice physical_device, PFN_vkGetPhysicalDeviceProperties get_properties,
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions,
    PFN_vkGetPhysicalDeviceFeatures2 get_features2);

// Probes of the back ends. Direct3D 12 does not exist on Linux, so these find
// nothing and say why with the codes above.
Fsr411Support ProbeFsrDx12Interop(u32 vendor_id);
Fsr411Support ProbeFsr411Dx12(const std::array<u8, 8>& adapter_luid);
bool Fg401WindowsSupported();

namespace NativeFg401 {
/// "amd_fidelityfx_framegeneration_dx12.dll" is a regular file in the program's folder.
bool Available();
} // namespace NativeFg401

namespace Vulkan::Fsr4Vk {
/// "neuralsr-provider.dll" in the provider folder ("fsr4vk" beside the
/// program, or QM_FSR4VK_DIR).
std::string LibraryPathUtf8();
/// False when QM_FSR4VK starts with '0'; the provider is a Windows library
/// that this build cannot load, so the package never counts as present.
bool FilesPresent();
/// QM_FSR4VK set with a first character of '0'.
bool DisabledByUser();
} // namespace Vulkan::Fsr4Vk
