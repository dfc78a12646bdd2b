#include "video_core/texture_cache/cache_calls.h"

namespace QmOverlay {
namespace {
std::mutex g_mutex;
WarnRecord g_warning;
VramRecord g_vram;
} // namespace

void Warn(const std::string& title, const std::string& text, float fraction) {
    std::scoped_lock lock{g_mutex};
    g_warning.title = title;
    g_warning.text = text;
    g_warning.fraction = fraction;
    ++g_warning.count;
}

void SetVramUsage(u64 used, u64 budget, u64 pressure, u64 critical, u64 card_free) {
    std::scoped_lock lock{g_mutex};
    g_vram = VramRecord{used, budget, pressure, critical, card_free, g_vram.count + 1};
}

WarnRecord LastWarning() {
    std::scoped_lock lock{g_mutex};
    return g_warning;
}

VramRecord LastVramUsage() {
    std::scoped_lock lock{g_mutex};
    return g_vram;
}
} // namespace QmOverlay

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
