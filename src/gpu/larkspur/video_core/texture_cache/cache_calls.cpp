#include "video_core/texture_cache/cache_calls.h"

namespace QmPrompts {
void OnUpload(u64, u64, u32, u32, u32, u32) {}
} // namespace QmPrompts

// Weak: the co-op layer's entries replace these two wherever it is linked.
extern "C" __attribute__((weak)) int32_t qmcoop_portrait_version(int32_t) {
    return 0;
}

extern "C" __attribute__((weak)) int32_t qmcoop_portrait_offscreen_wanted(void) {
    return 0;
}

namespace VideoCore {
bool RefreshPortraitSlot(Image&) {
    return false;
}

void CaptureStatusModel(Image&, bool) {}
} // namespace VideoCore
