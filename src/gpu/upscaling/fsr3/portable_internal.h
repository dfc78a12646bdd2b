#pragma once

// What the units of the portable FSR 3.1 API share: result mapping, the
// device entry points of the caller's device, owned images, back-end scratch
// blocks, the tracking of back-end creation and the registry of live
// contexts.

#include <cstddef>
#include <cstdint>

#include "gpu/upscaling/fsr3/ffx_vk_portable.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"

namespace Fsr3Portable {

inline constexpr std::uint32_t DEVICE_INFO_MIN = 104;
inline constexpr std::uint32_t IMAGE_MIN = 48;
inline constexpr std::uint32_t UPSCALE_CREATE_MIN = 24;
inline constexpr std::uint32_t UPSCALE_DISPATCH_MIN = 432;
inline constexpr std::uint32_t MEMORY_USAGE_MIN = 24;
inline constexpr std::uint32_t CAPABILITIES_MIN = 96;
inline constexpr std::uint32_t FRAME_GEN_CREATE_MIN = 32;
inline constexpr std::uint32_t FRAME_GEN_PREPARE_MIN = 232;
inline constexpr std::uint32_t FRAME_GEN_DISPATCH_MIN = 280;

/// The API's code for an SDK result.
std::int32_t MapSdkError(Fsr3Sdk::ErrorCode code);
/// The API's code for a failed Vulkan call.
std::int32_t MapVkResult(VkResult result);

/// Whether an image record passes as a valid interpolation source for the
/// frame generation (format, at least the display size, mips, one layer,
/// transfer-source and sampled usage).
bool IsValidSource(const FfxVkPortableImage& image, VkFormat format,
                   const FfxVkPortableExtent2D& display);

/// The SDK's description and state of a caller's image; an absent image
/// becomes the SDK's empty resource.
Fsr3Sdk::Resource ToSdkResource(const FfxVkPortableImage& image, const char16_t* name);

/// The device-level entry points the contexts use, from the caller's
/// `vkGetDeviceProcAddr`.
struct DeviceFunctions {
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkGetImageMemoryRequirements memory_requirements = nullptr;
    PFN_vkAllocateMemory allocate_memory = nullptr;
    PFN_vkFreeMemory free_memory = nullptr;
    PFN_vkBindImageMemory bind_image_memory = nullptr;

    bool Load(const FfxVkPortableDeviceInfo& info);
};

/// An image made from an SDK shared-resource description, with memory of its own.
struct OwnedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    Fsr3Sdk::ResourceDescription description;
    const char16_t* name = u"";

    /// The SDK resource of this image in the unordered-access state.
    Fsr3Sdk::Resource Resource(bool undefined_contents) const;
};

std::int32_t CreateOwnedImage(const FfxVkPortableDeviceInfo& info, const DeviceFunctions& vk,
                              const Fsr3Sdk::ResourceDescription& description,
                              const char16_t* name, OwnedImage& out);
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& info, const DeviceFunctions& vk,
                       OwnedImage& image);

/// One effect's back end: its scratch block and the SDK's interface over it.
struct BackendState {
    void* block = nullptr;  ///< as allocated; the SDK uses it from its first 32-byte boundary
    std::size_t size = 0;
    Fsr3Sdk::BackendInterface interface;
};

/// Makes the scratch block for one effect and the SDK's back-end interface
/// over the caller's device; frees what it made on failure.
std::int32_t MakeBackend(const Fsr3Sdk::Api& sdk, const FfxVkPortableDeviceInfo& info,
                         BackendState& out);
void FreeBackend(BackendState& state);

/// Creation of an effect context whose back-end creation is tracked: while
/// `run` calls the SDK, the interface's back-end creation entry is a wrapper
/// that records whether the replaced entry succeeded.
struct TrackedCreation {
    Fsr3Sdk::CreateBackendContextFn replaced = nullptr;
    bool created = false;
};
/// Swaps the wrapper into `interface` and points this thread's slot at
/// `tracking` for the scope of the object.
class TrackingScope {
public:
    TrackingScope(Fsr3Sdk::BackendInterface& interface, TrackedCreation& tracking);
    ~TrackingScope();
    TrackingScope(const TrackingScope&) = delete;
    TrackingScope& operator=(const TrackingScope&) = delete;

private:
    TrackedCreation* previous;
};

/// The live contexts: a destroyed context's pointer is refused without its
/// memory being read.
/// False when the registry could not grow.
bool RegisterContext(const void* context);
void UnregisterContext(const void* context);
bool IsLiveContext(const void* context);

/// Prints an SDK message with debug checking to standard error.
void PrintSdkMessage(std::uint32_t type, const char16_t* message);

} // namespace Fsr3Portable
