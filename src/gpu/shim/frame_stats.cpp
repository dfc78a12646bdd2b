// The frame statistics report (QM_FRAME_STATS): the video-out driver's hook
// for every shown flip takes the counters of the shader builds, the
// scheduler, the page tracker, the copies and the draws.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/qm_stats.h"
#include "common/settings.h"
#include "core/libraries/videoout/driver.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/page_tracking/region_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"
#include "video_core/renderer_vulkan/rasterizer/vk_render_targets.h"

namespace Libraries::VideoOut {

namespace {
template <typename T>
T Take(std::atomic<T>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}
} // namespace

// The present thread's shown flip feeds the frame statistics report.
void OnFrameStatsFlip() {
    static const bool on = QmStats::Enabled();
    if (!on) {
        return;
    }
    static Vulkan::FrameStats stats;
    const s64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::string lines = stats.Flip(now, Settings::GetVblankFrequency(), [] {
        Vulkan::FrameStatsCounters c;
        c.compiles = Take(Vulkan::g_qm_compiles);
        c.compile_ns = Take(Vulkan::g_qm_compile_ns);
        c.recorder_syncs = Take(Vulkan::Scheduler::direct_recordings);
        c.tracker_faults = Take(QmStats::tracker_faults);
        c.hot_pages = static_cast<s64>(QmStats::hot_pages.load(std::memory_order_relaxed));
        c.draws = QmStats::draws.load(std::memory_order_relaxed);
        c.idle_ns = Take(QmStats::gpu_idle_ns);
        c.recorder_wait_ns = Take(QmStats::sync_recording_ns);
        c.host_copies_wait_ns = Take(QmStats::host_copies_wait_ns);
        c.host_copy_waits = Take(QmStats::host_copy_waits);
        c.copy_threads_wait_ns = Take(QmStats::copy_threads_wait_ns);
        c.tick_wait_ns = Take(QmStats::tick_wait_ns);
        c.reduced_draws = Take(QmStats::reduced_draws);
        c.scene_draws = Take(QmStats::scene_draws);
        return c;
    });
    if (!lines.empty()) {
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
    }
}

} // namespace Libraries::VideoOut
