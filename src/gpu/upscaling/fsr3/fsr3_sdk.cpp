/*
 * Holds the process-wide choice of SDK function table and translates Vulkan formats into the SDK's
 * numbering. Install swaps one atomic pointer and Current reads it on each call, falling back to
 * an empty table, so callers get a valid reference even before anything is installed. The format
 * translation uses no shared state.
 */
#include "gpu/upscaling/fsr3/fsr3_sdk.h"

#include <atomic>

namespace Fsr3Sdk {
namespace {

// The FidelityFX SDK is not packaged for Linux: this build carries no SDK,
// and every creation through the API answers "unsupported".
const Api ABSENT{};

// Null stands for the absent SDK.
std::atomic<const Api*> installed{nullptr};

} // namespace

SurfaceFormat FromVkFormat(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        return SurfaceFormat::R32G32B32A32_FLOAT;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return SurfaceFormat::R16G16B16A16_FLOAT;
    case VK_FORMAT_R32G32_SFLOAT:
        return SurfaceFormat::R32G32_FLOAT;
    case VK_FORMAT_R8_UINT:
        return SurfaceFormat::R8_UINT;
    case VK_FORMAT_R32_UINT:
        return SurfaceFormat::R32_UINT;
    case VK_FORMAT_R8G8B8A8_UNORM:
        return SurfaceFormat::R8G8B8A8_UNORM;
    case VK_FORMAT_R8G8B8A8_SRGB:
        return SurfaceFormat::R8G8B8A8_SRGB;
    case VK_FORMAT_B8G8R8A8_UNORM:
        return SurfaceFormat::B8G8R8A8_UNORM;
    case VK_FORMAT_B8G8R8A8_SRGB:
        return SurfaceFormat::B8G8R8A8_SRGB;
    // Vulkan names packed components from the highest bits down and the SDK from the lowest up, so
    // the reversed names describe the same layout.
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
        return SurfaceFormat::R11G11B10_FLOAT;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        return SurfaceFormat::R10G10B10A2_UNORM;
    case VK_FORMAT_R16G16_SFLOAT:
        return SurfaceFormat::R16G16_FLOAT;
    case VK_FORMAT_R16G16_UINT:
        return SurfaceFormat::R16G16_UINT;
    case VK_FORMAT_R16G16_SINT:
        return SurfaceFormat::R16G16_SINT;
    case VK_FORMAT_R16_SFLOAT:
        return SurfaceFormat::R16_FLOAT;
    case VK_FORMAT_R16_UINT:
        return SurfaceFormat::R16_UINT;
    case VK_FORMAT_R16_UNORM:
        return SurfaceFormat::R16_UNORM;
    case VK_FORMAT_R16_SNORM:
        return SurfaceFormat::R16_SNORM;
    case VK_FORMAT_R8_UNORM:
        return SurfaceFormat::R8_UNORM;
    case VK_FORMAT_R8G8_UNORM:
        return SurfaceFormat::R8G8_UNORM;
    case VK_FORMAT_R32_SFLOAT:
        return SurfaceFormat::R32_FLOAT;
    case VK_FORMAT_D32_SFLOAT:
        return SurfaceFormat::D32_FLOAT;
    default:
        return SurfaceFormat::Unknown;
    }
}

// The acquire load pairs with the release store in Install: a thread that sees the new pointer
// also sees the table filled in before it.
const Api& Current() {
    const Api* const api = installed.load(std::memory_order_acquire);
    return api != nullptr ? *api : ABSENT;
}

// The table must outlive its use, including references already returned by Current.
void Install(const Api* api) {
    installed.store(api, std::memory_order_release);
}

} // namespace Fsr3Sdk
