/*
 * Gives the renderer its view of the frame-generation settings and works out which mode is in
 * effect once an ML mode has failed.
 */
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"

#include "gpu/shim/settings/qm_settings.h"

namespace QmFrameGen {

namespace {
bool IsMl(std::int32_t mode) {
    return mode == Fsr401 || mode == Fsr402;
}
} // namespace

Values& Get() {
    static Values values{QmSettings::Get().frame_gen, QmSettings::Get().fg_fallback,
                         QmSettings::Get().fg_failed_kind};
    return values;
}

void SelectFrameGen(std::int32_t mode) {
    QmSettings::SelectFrameGen(mode);
}

void FrameGenFailure(std::int32_t mode, const char* text) {
    QmSettings::FrameGenFailure(mode, text);
}

// A fallback counts only while the mode that failed is still the chosen one: (3, 1, 3) gives 1,
// but (4, 1, 3) gives 4.
std::int32_t EffectiveMode(std::int32_t frame_gen, std::int32_t fallback,
                           std::int32_t failed_mode) {
    if (IsMl(frame_gen) && fallback >= 0 && failed_mode == frame_gen) {
        return fallback;
    }
    return frame_gen;
}

std::int32_t EffectiveMode(const Values& values) {
    return EffectiveMode(values.frame_gen.load(), values.fallback.load(),
                         values.failed_mode.load());
}

} // namespace QmFrameGen
