/*
 * Holds the chosen mode beside the record of a failed ML mode and works out the mode in effect
 * from both, leaving the choice itself unchanged.
 */
#include "video_core/renderer_vulkan/frame_gen_settings.h"

namespace QmFrameGen {

namespace {
bool IsMl(std::int32_t mode) {
    return mode == Fsr401 || mode == Fsr402;
}
} // namespace

Values& Get() {
    static Values values;
    return values;
}

void SelectFrameGen(std::int32_t mode) {
    Values& v = Get();
    v.frame_gen.store(mode);
    v.fallback.store(-1);
    v.failed_mode.store(-1);
}

void FrameGenFailure(std::int32_t mode) {
    Values& v = Get();
    if (IsMl(mode)) {
        v.failed_mode.store(mode);
        v.fallback.store(1);
        return;
    }
    const std::int32_t current = v.frame_gen.load();
    // A failure reported as mode 1 while 3 is chosen records 3 as failed with fallback 0. With a
    // non-ML choice nothing is recorded.
    if (IsMl(current)) {
        v.failed_mode.store(current);
        v.fallback.store(0);
    }
}

std::int32_t EffectiveMode(std::int32_t frame_gen, std::int32_t fallback,
                           std::int32_t failed_mode) {
    // The record counts only for the mode that failed: choice 4, failed 4, fallback 1 gives 1, but
    // choice 3 stays 3.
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
