#pragma once

// The FSR 4 provider library on the FidelityFX API: the checked package
// loaded from its opened file, its five exports, and one upscale context
// created with the descriptor chain the provider expects.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <vulkan/vulkan_core.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_package.h"

namespace Vulkan {

/// What the provider's context is created on: the host's device and the facts
/// of its creation.
struct Fsr4VkDeviceFacts {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    bool robust_buffer_access = false;
    u32 queue_family_index = 0;
};

/// The provider's version id for FSR 4.1.1 on Vulkan with INT8 ("4.1.1 VK INT8").
inline constexpr u64 FSR4VK_VERSION_ID = 0xF5A5CA1E01001001ull;
/// The host's Vulkan version as the private descriptors carry it (1.3.0).
inline constexpr u32 FSR4VK_HOST_API = 0x00403000u;

/// The printable name of a FidelityFX return code ("no provider" for 4).
const char* FfxResultName(u32 code);

/// One loaded provider and at most one context. Every failure leaves its text
/// in `Problem` and sets the failed flag, which stays set.
class Fsr4VkProvider {
public:
    Fsr4VkProvider();
    ~Fsr4VkProvider();
    Fsr4VkProvider(const Fsr4VkProvider&) = delete;
    Fsr4VkProvider& operator=(const Fsr4VkProvider&) = delete;

    /// Checks the package in `folder` against `table`, then loads its library
    /// from the file that was checked (RTLD_NOW | RTLD_LOCAL through the open
    /// descriptor) and binds the five exports. True at once when loaded.
    bool Load(const std::filesystem::path& folder, std::span<const Fsr4VkPackage::Row> table);
    bool Loaded() const;

    /// The provider's answer to the versions query of the upscaler, asked
    /// without a context (the count first, then the ids and names); `name`
    /// receives the name of FSR 4.1.1 when the provider offers it, else
    /// stays empty.
    u32 QueryVersion(std::string* name) const;

    /// The provider's device preparation for the host's planned device:
    /// `create_info` is the provider's copy with its extensions and feature
    /// bits added, valid until `ReleaseDevice` (or the next preparation).
    struct Preparation {
        u32 code = 4;
        const VkDeviceCreateInfo* create_info = nullptr;
        std::string message;  ///< the provider's refusal when code is not 0
    };
    Preparation PrepareDevice(VkPhysicalDevice physical_device, const VkDeviceCreateInfo& plan,
                              u32 api_version, PFN_vkGetPhysicalDeviceFeatures2 get_features2,
                              PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions);
    /// Releases what the last successful preparation returned.
    void ReleaseDevice();

    /// Creates the context for an output of `width` x `height`; refuses sizes
    /// outside 64x64 to 3840x2160. The caller destroys any previous one first.
    bool CreateContext(u32 width, u32 height, bool hdr, const Fsr4VkDeviceFacts& facts);
    /// Forces the model of preset index 0..4 when the provider can.
    bool SelectPreset(s32 index);
    /// Destroys the context; the caller has waited for the GPU.
    void DestroyContext();
    /// The provider's dispatch on the context; a non-zero answer fails.
    bool Dispatch(const void* description);

    bool HasContext() const;
    u32 Width() const;
    u32 Height() const;
    bool Hdr() const;
    u32 CapabilityMask() const;
    s32 Preset() const;
    /// "FSR " and the provider's version name, or "fsr4vk".
    const std::string& ProviderName() const;
    const std::string& Description() const;

    const std::string& Problem() const;
    bool Failed() const;
    void ClearProblem();
    /// Sets the problem text and the failed flag; returns false.
    bool Fail(std::string text);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Vulkan
