/*
 * Supplies do-nothing portrait entries that give way to strong definitions at link time, and turns
 * the output-resolution setting into a height.
 */
#include "video_core/texture_cache/cache_calls.h"

#include <algorithm>

#include "gpu/shim/settings/qm_settings.h"

// Weak: the co-op layer's entries replace these wherever it is linked.
extern "C" __attribute__((weak)) int32_t qmcoop_portrait_version(int32_t) {
    return 0;
}

extern "C" __attribute__((weak)) int32_t qmcoop_portrait_offscreen_wanted(void) {
    return 0;
}

extern "C" __attribute__((weak)) int32_t qmcoop_portrait_slot(int32_t, uint8_t*, uint64_t,
                                                              uint32_t* version) {
    // The version is cleared too, so the caller does not read a stale number.
    if (version != nullptr) {
        *version = 0;
    }
    return 0;
}

extern "C" __attribute__((weak)) void qmcoop_portrait_model(const uint8_t*, int32_t, int32_t) {}

namespace VideoCore {
u32 PortraitOutputHeight() {
    // An index of -1 reads the first entry, and kOutputCount reads the last.
    const int index = std::clamp(QmSettings::Get().output_res.load(std::memory_order_relaxed), 0,
                                 QmSettings::kOutputCount - 1);
    return static_cast<u32>(QmSettings::OutputHeights[index]);
}
} // namespace VideoCore
