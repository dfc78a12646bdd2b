/*
 * Folds shown flips into a running window, and the flip that ends the window turns it into report
 * text for the caller. FrameStats asks for the counters only at that moment, so those that reset
 * on reading cover the time since the previous report. Compile timers add to two global atomics,
 * while the flip-time lines go straight to standard output. FrameStats has no lock, so its calls
 * must not overlap.
 */
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"
#include "platform/environment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace Vulkan {

std::atomic<u32> g_qm_compiles{0};
std::atomic<u64> g_qm_compile_ns{0};

// Relaxed order is enough because the two totals are plain tallies that publish no other data; a
// reader may see the count before its time.
CompileTimer::~CompileTimer() {
    const auto spent = std::chrono::steady_clock::now() - start;
    g_qm_compiles.fetch_add(1, std::memory_order_relaxed);
    g_qm_compile_ns.fetch_add(
        static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
        std::memory_order_relaxed);
}

// Sorting a copy leaves the caller's list in order. Ranks are plain indexes without interpolation:
// with 300 intervals the median is entry 150, p1 entry 3 and p99 entry 297.
std::string PacingLine(std::vector<double> intervals) {
    std::sort(intervals.begin(), intervals.end());
    const size_t n = intervals.size();
    const double median = intervals[n / 2];
    double sum = 0;
    double squares = 0;
    for (const double v : intervals) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / static_cast<double>(n);
    // Rounding can push the variance of nearly equal intervals just below zero, and the square
    // root would then be NaN.
    const double stddev = std::sqrt(std::max(squares / static_cast<double>(n) - mean * mean, 0.0));
    const double p1 = intervals[n / 100];
    const double p99 = intervals[std::min(n * 99 / 100, n - 1)];
    const auto over = std::count_if(intervals.begin(), intervals.end(),
                                    [median](double v) { return v > 1.5 * median; });
    return fmt::format("Frame pacing: median {:.2f} ms, stddev {:.2f} ms, min {:.2f} ms, p1 {:.2f} "
                       "ms, p99 {:.2f} ms, {} frames over 1.5x median",
                       median, stddev, intervals.front(), p1, p99, over);
}

std::string FlipTimesLine(u64 n, double monotonic_s, double cpu_s) {
    return fmt::format("Flip {}: {:.6f} s, CPU {:.6f} s\n", n, monotonic_s, cpu_s);
}

namespace {
double ClockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
} // namespace

void NoteFlipPresented() {
    static const bool on = Platform::Environment::Bit("QM_FLIP_TIMES", false);
    if (!on) {
        return;
    }
    static u64 shown = 0;
    const std::string line = FlipTimesLine(++shown, ClockSeconds(CLOCK_MONOTONIC),
                                           ClockSeconds(CLOCK_PROCESS_CPUTIME_ID));
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string FrameStats::Flip(s64 now, u32 vblank_hz,
                             const std::function<FrameStatsCounters()>& take) {
    if (!started) {
        started = true;
        window_start = now;
        last = now;
    }
    // A clock that stepped back counts as no time passing.
    const double interval = static_cast<double>(std::max<s64>(now - last, 0)) / 1'000'000.0;
    worst_ms = std::max(worst_ms, interval);
    intervals.push_back(interval);
    // Keeping the later time means that after a step back from 100 to 90, a flip at 105 counts 5
    // and not 15.
    last = std::max(now, last);
    ++frames;
    const double window = static_cast<double>(std::max<s64>(now - window_start, 0)) / 1e9;
    if (window < 5.0) {
        return {};
    }
    const FrameStatsCounters c = take();
    const double f = frames;
    // Draws and GPU time are running totals, so the window's share is the difference from the last
    // report. A total that went back, say from 150 to 100, gives 0 instead of wrapping round.
    const u64 draws = c.draws - std::min(c.draws, window_draws);
    const u64 gpu_us = c.gpu_us - std::min(c.gpu_us, window_gpu_us);
    const double us_per_draw = draws != 0 ? static_cast<double>(gpu_us) / static_cast<double>(draws) : 0.0;
    window_draws = c.draws;
    window_gpu_us = c.gpu_us;
    // The factor turns nanoseconds over seconds into percent: 500,000,000 ns blocked in a 5 s
    // window is 500,000,000 / 50,000,000 = 10%.
    const auto percent = [window](u64 ns) { return static_cast<double>(ns) / (window * 10'000'000.0); };
    std::string lines = fmt::format(
        "Frame stats: {:.1f} FPS, worst frame {:.1f} ms (vblank {} Hz); {} shader/pipeline "
        "compiles, {:.1f} ms; {} recorder syncs; {:.0f} write faults/s, {} hot pages; GPU thread "
        "{:.2f} us/draw, {:.0f} draws/frame, idle {:.1f}%; blocked: recorder {:.1f}%, host copies "
        "{:.1f}% ({:.0f}/frame), copy threads {:.1f}%, GPU ticks {:.1f}%; reduced-size draws "
        "{:.0f}/frame of {:.0f} in the scene\n",
        f / window, worst_ms, vblank_hz, c.compiles, static_cast<double>(c.compile_ns) / 1e6,
        c.recorder_syncs, static_cast<double>(c.tracker_faults) / window, c.hot_pages, us_per_draw,
        static_cast<double>(draws) / f, percent(c.idle_ns), percent(c.recorder_wait_ns),
        percent(c.host_copies_wait_ns), static_cast<double>(c.host_copy_waits) / f,
        percent(c.copy_threads_wait_ns), percent(c.tick_wait_ns),
        static_cast<double>(c.reduced_draws) / f, static_cast<double>(c.scene_draws) / f);
    if (intervals.size() >= 3) {
        lines += PacingLine(intervals) + "\n";
    }
    intervals.clear();
    // The closing flip's time opens the next window, so no time falls between two reports.
    window_start = now;
    frames = 0;
    worst_ms = 0;
    return lines;
}

} // namespace Vulkan
