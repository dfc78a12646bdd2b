#pragma once

// Process-wide frame-statistics counters. Producers add to them whether or
// not frame statistics are on; the frame-statistics line reads them.

#include <atomic>

#include "common/types.h"

namespace QmStats {

/// QM_FRAME_STATS beginning with '1', read once (during static initialisation).
bool Enabled();

/// Time the recording thread spent waiting for the recorder to drain.
extern std::atomic<u64> sync_recording_ns;
/// Time spent waiting for timeline ticks (finish, waits for a tick or the last submission).
extern std::atomic<u64> tick_wait_ns;
/// Waits that found recorded host copies not yet run.
extern std::atomic<u64> host_copy_waits;
/// Time waiting for the recorder to reach host copies or host-copy signals.
extern std::atomic<u64> host_copies_wait_ns;
/// Time waiting for the copy pool to go idle.
extern std::atomic<u64> copy_threads_wait_ns;
/// Time spent constructing images while frame statistics are on ("image create").
extern std::atomic<u64> image_create_ns;
/// Frames begun by the rasterizer; the frame number of the buffer statistics.
extern std::atomic<u64> gpu_frames;
/// Draws and direct dispatches the command processor handed to the rasterizer.
extern std::atomic<u64> draws;
extern std::atomic<u64> dispatches;

} // namespace QmStats
