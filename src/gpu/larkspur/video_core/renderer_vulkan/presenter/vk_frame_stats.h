#pragma once

// The frame statistics report (QM_FRAME_STATS): every shown flip feeds a
// five-second window of frame intervals; at its end a summary line (frame
// rate, compiles, faults, GPU-thread blocking) and a frame-pacing line
// (median, spread, percentiles) are printed. The shader and pipeline compile
// counters it reads are kept here.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"

namespace Vulkan {

/// Shader and pipeline compiles and the nanoseconds spent in them.
extern std::atomic<u32> g_qm_compiles;
extern std::atomic<u64> g_qm_compile_ns;

/// Counts one compile and its time, from construction to destruction.
class CompileTimer {
public:
    CompileTimer() : start{std::chrono::steady_clock::now()} {}
    ~CompileTimer();
    CompileTimer(const CompileTimer&) = delete;
    CompileTimer& operator=(const CompileTimer&) = delete;

private:
    std::chrono::steady_clock::time_point start;
};

/// What one report reads. "Taken" counters were read and reset at once.
struct FrameStatsCounters {
    u32 compiles = 0;     ///< taken
    u64 compile_ns = 0;   ///< taken
    u64 recorder_syncs = 0;  ///< taken
    u64 tracker_faults = 0;  ///< taken
    s64 hot_pages = 0;
    u64 draws = 0;
    u64 gpu_us = 0;       ///< GPU thread CPU time, user and system
    u64 idle_ns = 0;      ///< taken
    u64 recorder_wait_ns = 0;  ///< taken
    u64 host_copies_wait_ns = 0;  ///< taken
    u64 host_copy_waits = 0;  ///< taken
    u64 copy_threads_wait_ns = 0;  ///< taken
    u64 tick_wait_ns = 0;  ///< taken
    u64 reduced_draws = 0;  ///< taken
    u64 scene_draws = 0;    ///< taken
};

class FrameStats {
public:
    /// One shown flip at steady-clock time `now_ns`. At the end of a window
    /// `take` gives the counters and the report's lines come back; otherwise
    /// nothing does.
    std::string Flip(s64 now_ns, u32 vblank_hz, const std::function<FrameStatsCounters()>& take);

private:
    bool started = false;
    s64 window_start = 0;
    s64 last = 0;
    u32 frames = 0;
    double worst_ms = 0;
    std::vector<double> intervals;
    u64 window_draws = 0;
    u64 window_gpu_us = 0;
};

/// The pacing line of a window's intervals (3 or more), without its newline.
std::string PacingLine(std::vector<double> intervals);

/// "Flip N: T s, CPU C s": the Nth flip shown, at T seconds of the monotonic
/// clock, after C seconds of the process's CPU time (all its threads).
std::string FlipTimesLine(u64 n, double monotonic_s, double cpu_s);

/// With QM_FLIP_TIMES=1 (read once), prints the FlipTimesLine of a flip whose
/// picture was just presented; the frame benchmark (bench/frames) reads them.
/// Called from the present side only.
void NoteFlipPresented();

} // namespace Vulkan
