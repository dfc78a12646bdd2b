#include "common/qm_stats.h"
#include "platform/environment.h"

#include <cstdlib>

namespace QmStats {

bool Enabled() {
    static const bool enabled = Platform::Environment::Bit("QM_FRAME_STATS", false);
    return enabled;
}

namespace {
// Read while the process starts, before any thread can ask.
[[maybe_unused]] const bool read_at_start = Enabled();
} // namespace

std::atomic<u64> sync_recording_ns{0};
std::atomic<u64> tick_wait_ns{0};
std::atomic<u64> host_copy_waits{0};
std::atomic<u64> host_copies_wait_ns{0};
std::atomic<u64> copy_threads_wait_ns{0};
std::atomic<u64> image_create_ns{0};
std::atomic<u64> gpu_frames{0};
std::atomic<u64> draws{0};
std::atomic<u64> dispatches{0};

} // namespace QmStats
