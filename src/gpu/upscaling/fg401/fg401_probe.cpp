#include "gpu/upscaling/fg401/fg401_probe.h"

#include "video_core/renderer_vulkan/vk_upscaler_support.h"

const char* Fg401ProviderName(u32 provider_version) {
    switch (provider_version) {
    case kFg401ProviderVersion:
        return "4.0.1";
    case kFg402ProviderVersion:
        return "4.0.2";
    default:
        return nullptr;
    }
}

Fg401Support ProbeFg401(const std::array<u8, 8>& adapter_luid, u32 provider_version) {
    if (!Fg401WindowsSupported()) {
        return {false, "windows11", ""};
    }
    // The next check creates a DXGI factory; a system without DXGI fails it.
    return {false, "check", "DXGI"};
}
