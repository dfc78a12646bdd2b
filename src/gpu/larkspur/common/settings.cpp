#include "common/settings.h"

#include <charconv>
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

namespace {
// A whole number of seconds from 0 to 86,400, else the default.
s64 SecondsSetting(const char* name, s64 default_value) {
    const char* text = std::getenv(name);
    s64 seconds = default_value;
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        const long long parsed = std::strtoll(text, &end, 10);
        if (end != text && parsed >= 0 && parsed <= 24 * 3600) {
            seconds = parsed;
        }
    }
    return seconds;
}
} // namespace

s64 GpuStallSeconds() {
    static const s64 value = SecondsSetting("QM_GPU_STALL_SECONDS", kDefaultGpuStallSeconds);
    return value;
}

s64 GpuDeviceSeconds() {
    static const s64 value = SecondsSetting("QM_GPU_DEVICE_SECONDS", kDefaultGpuDeviceSeconds);
    return value;
}

bool IsPipelineCacheEnabled() {
    static const bool value = Flag("QM_PIPELINE_CACHE", true);
    return value;
}

bool IsHostDetilingEnabled() {
    static const bool value = Flag("QM_HOST_DETILE", true);
    return value;
}

bool IsDumpShaders() {
    static const bool value = Flag("QM_DUMP_SHADERS", false);
    return value;
}

bool IsDirectMemoryAccessEnabled() {
    static const bool value = Flag("QM_DIRECT_MEMORY_ACCESS", false);
    return value;
}

bool IsVkGuestMarkersEnabled() {
    static const bool value = Flag("QM_VK_MARKERS", false);
    return value;
}

bool IsVkHostMarkersEnabled() {
    static const bool value = Flag("QM_VK_MARKERS", false);
    return value;
}

bool IsConnectedToNetwork() {
    static const bool value = Flag("QM_ONLINE", false);
    return value;
}

RunState& GetInstance() {
    static RunState state;
    return state;
}

} // namespace EmulatorSettingsImpl
