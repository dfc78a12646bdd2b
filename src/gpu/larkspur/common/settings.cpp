/*
 * Turns environment variables into typed settings through the platform's readers. The named
 * switches keep their result in function-local statics, so the first call reads the variable,
 * concurrent first calls wait for that one read, and a later change to the environment is not
 * seen. Flag and Number keep nothing.
 */
#include "common/settings.h"

#include <cstdint>

#include "platform/environment.h"

namespace EmulatorSettingsImpl {

bool Flag(const char* name, bool default_value) {
    return Platform::Environment::Flag(name, default_value);
}

s64 Number(const char* name, s64 default_value) {
    // The bounds span all of s64, so range alone never rejects a number that fits the type.
    return Platform::Environment::Integer(name, default_value, INT64_MIN, INT64_MAX);
}

namespace {
// A whole number of seconds from 0 to 86,400, else the default.
s64 SecondsSetting(const char* name, s64 default_value) {
    return Platform::Environment::Integer(name, default_value, 0, 24 * 3600, "seconds");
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
    // Shares its variable with the guest markers, so one setting governs both, though each
    // function keeps its own copy.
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
