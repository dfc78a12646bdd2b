/*
 * Turns environment variables into settings for the device layer. The exported switches keep their
 * first result in a function-local static, so changing the environment after the first call has no
 * effect, and C++ makes that first initialisation thread-safe. Number and WantedFor hold the
 * parsing rules and cache nothing.
 */
#include "video_core/renderer_vulkan/vk_switches.h"

#include "video_core/renderer_vulkan/vk_common.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EmulatorSettingsImpl {

s64 Number(const char* name, s64 default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return default_value;
    }
    s64 result = 0;
    const char* end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, result);
    // The whole text must be one number that fits: "12" gives 12, while "12x", "+12", " 12" and a
    // value too large for s64 give the default.
    if (ec != std::errc{} || ptr != end || ptr == value) {
        return default_value;
    }
    return result;
}

bool IsHdrAllowed() {
    static const bool value = Flag("QM_HDR", false);
    return value;
}

bool IsVkValidationEnabled() {
    static const bool value = Flag("QM_VK_VALIDATION", false);
    return value;
}

bool IsVkValidationSyncEnabled() {
    static const bool value = Flag("QM_VK_VALIDATION_SYNC", false);
    return value;
}

int GetGpuId() {
    static const int value = static_cast<int>(Number("QM_GPU_ID", -1));
    return value;
}

} // namespace EmulatorSettingsImpl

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
    // The match is exact and case-sensitive, so "ON" or "1" leaves low latency off.
    return text == "on" || text == "boost";
}

bool Wanted(u32 vendor_id) {
    // The vendor of the first call settles the answer for the process; later calls get it back
    // whatever vendor they pass.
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

} // namespace Vulkan::LowLatency

namespace Vulkan::Checkpoints {

bool Wanted() {
    static const bool value = [] {
        const char* text = std::getenv("QM_GPU_CHECKPOINTS");
        return text != nullptr && (text[0] == '1' || text[0] == '2');
    }();
    return value;
}

void Dump(vk::Queue) {}

} // namespace Vulkan::Checkpoints
