#include "video_core/renderer_vulkan/vk_low_latency.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_switches.h"

namespace Vulkan::LowLatency {

namespace {
constexpr u32 VENDOR_NVIDIA = 0x10DE;
}

bool WantedFor(const char* value, u32 vendor_id) {
    if (value == nullptr) {
        return false;
    }
    std::string_view text{value};
    if (text == "auto") {
        text = vendor_id == VENDOR_NVIDIA ? "boost" : "off";
    }
    return text == "on" || text == "boost";
}

bool Wanted(u32 vendor_id) {
    static const bool answer = [vendor_id] {
        const char* value = std::getenv("QM_LOW_LATENCY");
        if (value != nullptr && std::string_view{value} == "auto") {
            std::printf("Low latency: auto, %s\n",
                        vendor_id == VENDOR_NVIDIA ? "NVIDIA: Reflex + Boost" : "off on this GPU");
            std::fflush(stdout);
        }
        return WantedFor(value, vendor_id);
    }();
    return answer;
}

void Init(const Instance&) {}

const void* SwapchainCreateNext() {
    return nullptr;
}

void OnSwapchain(vk::SwapchainKHR) {}

} // namespace Vulkan::LowLatency

namespace EmulatorSettingsImpl {

namespace {
// The leading decimal number of a text; false when it has none.
bool LeadingNumber(const char* text, long long& value) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE;
}
} // namespace

std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz) {
    long long value = 0;
    const bool vblank_free = LeadingNumber(vblank_hz, value) && value <= 0;
    std::uint32_t limit = 0;
    if (LeadingNumber(fps_limit, value) && value >= 0) {
        limit = static_cast<std::uint32_t>(std::min<long long>(value, 0xFFFFFFFFll));
    } else if (vblank_free) {
        limit = std::min<std::uint32_t>(refresh_hz, 120);
    }
    if (vrr && vblank_free) {
        const std::uint32_t margin = refresh_hz / 40 >= 4 ? refresh_hz / 40 : 3;
        const std::uint32_t cap =
            std::min<std::uint32_t>(refresh_hz > margin ? refresh_hz - margin : 0, 120);
        if (limit == 0 || limit > cap) {
            limit = cap;
        }
    }
    return limit;
}

std::uint32_t GetFrameLimit() {
    static const std::uint32_t limit = [] {
        const char* vblank = std::getenv("QM_VBLANK_HZ");
        long long value = 0;
        // The display is asked only when the limit follows it.
        const bool needs_refresh = LeadingNumber(vblank, value) && value <= 0;
        return FrameLimitFor(std::getenv("QM_FPS_LIMIT"), vblank, IsVrr(),
                             needs_refresh ? QmDisplayRefreshHz() : 60);
    }();
    return limit;
}

} // namespace EmulatorSettingsImpl
