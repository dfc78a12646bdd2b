#include "video_core/renderer_vulkan/vk_switches.h"

#include "video_core/renderer_vulkan/vk_common.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EmulatorSettingsImpl {

bool Flag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return default_value;
    }
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

s64 Number(const char* name, s64 default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return default_value;
    }
    s64 result = 0;
    const char* end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, result);
    if (ec != std::errc{} || ptr != end || ptr == value) {
        return default_value;
    }
    return result;
}

bool IsHdrAllowed() {
    static const bool value = Flag("QM_HDR", false);
    return value;
}

bool IsHdrGammaEnabled() {
    static const bool value = Flag("QM_HDR_GAMMA", true);
    return value;
}

bool IsVrr() {
    static const bool value = Flag("QM_VRR", false);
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
