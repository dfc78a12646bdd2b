/*
 * Answers each switch from a function-local static, so the environment is read at the first call,
 * concurrent first calls are serialised by the language, and a later change of the variable has no
 * effect.
 */
#include "video_core/renderer_vulkan/device/vk_switches.h"

#include "video_core/renderer_vulkan/device/vk_common.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/environment.h"

namespace EmulatorSettingsImpl {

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
    // The bounds keep the number within int, so the cast loses nothing. No value gives -1, which
    // falls under the "below 0" choice in the text.
    static const int value = static_cast<int>(
        Platform::Environment::Whole("QM_GPU_ID", INT_MIN, INT_MAX,
                                     "a device index (a whole number; below 0: the program's "
                                     "choice)",
                                     "the program's choice")
            .value_or(-1));
    return value;
}

bool IsNullGPU() {
    static const bool value = Flag("QM_NULL_GPU", false);
    return value;
}

} // namespace EmulatorSettingsImpl
