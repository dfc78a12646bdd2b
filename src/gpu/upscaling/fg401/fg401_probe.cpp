/*
 * Reports ML frame generation support as a short reason word and turns that word into the text
 * shown to the user.
 */
#include "gpu/upscaling/fg401/fg401_probe.h"

#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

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

// The reason words are matched literally by `Fg401SupportMessage`, so a new or renamed word needs
// a branch there too.
Fg401Support ProbeFg401(const std::array<u8, 8>& adapter_luid, u32 provider_version) {
    if (!Fg401WindowsSupported()) {
        return {false, "windows11", ""};
    }
    // The next check creates a DXGI factory; a system without DXGI fails it.
    return {false, "check", "DXGI"};
}

// The first matching word decides, and `detail` appears only in the branches that append it.
// "check" has no branch, so it ends in the general text and its detail "DXGI" is not shown.
std::string Fg401SupportMessage(const Fg401Support& support) {
    const std::string& r = support.reason;
    if (r == "windows11") {
        return "ML-FG requires Windows 11.";
    }
    if (r == "rx9000") {
        return "ML-FG requires a Radeon RX 9000.";
    }
    if (r == "vulkan") {
        return "ML-FG requires Vulkan 1.3.";
    }
    if (r == "adapter") {
        return "ML-FG GPU matching failed.";
    }
    if (r == "interop") {
        return "ML-FG sharing/queue support missing.";
    }
    if (r == "files") {
        return "ML-FG file missing: " + support.detail;
    }
    if (r == "runtime") {
        return "ML-FG runtime load failed: " + support.detail;
    }
    if (r == "dx12") {
        return "ML-FG driver support missing: " + support.detail;
    }
    if (r == "provider") {
        // An empty detail names 4.0.1; "4.0.2" gives "ML-FG 4.0.2 provider unavailable."
        return "ML-FG " + (support.detail.empty() ? std::string{"4.0.1"} : support.detail) +
               " provider unavailable.";
    }
    return "ML-FG support check failed.";
}
