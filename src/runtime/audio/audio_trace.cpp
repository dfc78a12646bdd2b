/*
 * Hands out a shared, limited budget of trace lines.
 */
#include "runtime/audio/audio_trace.h"

#include <atomic>

#include "runtime/fs/fs_state.h"

namespace Runtime::Audio {

namespace {
constexpr int kTraceLines = 400;
std::atomic<int> lines_left{kTraceLines};
} // namespace

bool TakeTraceLine() {
    if (!Runtime::Fs::AudioTrace()) {
        return false;
    }
    // The old value is tested: 1 grants the 400th line, 0 refuses.
    return lines_left.fetch_sub(1, std::memory_order_relaxed) > 0;
}

} // namespace Runtime::Audio
