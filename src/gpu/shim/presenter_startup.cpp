#include "gpu/shim/presenter_startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <mutex>

#include "common/assert.h"
#include "common/qm_stats.h"
#include "common/settings.h"
#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "runtime/memory/memory_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/page_tracking/region_manager.h"
#include "video_core/renderer_vulkan/vk_frame_stats.h"
#include "video_core/renderer_vulkan/vk_render_targets.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/presenter.h"
#include "emulator/core/libraries/network/http/http_entries.h"
#include "emulator/core/libraries/network/http2/http2.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/netctl.h"
#include "emulator/core/libraries/network/ssl/ssl.h"
#include "emulator/core/libraries/np/np_auth.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_party.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_tus.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "gpu/shim/game_info.h"
#include "emulator/core/libraries/np/np_score/np_score.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_switches.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

// The presenter: the device, its schedulers, the runtime, the rasterizer with
// the GPU caches, the swapchain and the frame pool. Made on the published
// window; gone with the other statics at exit.
std::unique_ptr<Vulkan::Presenter> g_presenter;

} // namespace

extern "C" void qmgpu_stop_presenting(void);

// Stops the video-out driver that presents, drains the device and takes the
// presenter down (its teardown still submits work). The guest's exit calls it
// before any exit handler runs, since the driver's libraries make some of
// their statics late and those go first; the handler below calls it again
// for other ways out, where a second call finds nothing left to stop.
extern "C" void qmgpu_stop_presenting(void) {
    Libraries::VideoOut::StopDriver();
    if (g_presenter == nullptr) {
        return;
    }
    if (g_presenter->GetInstance().HasDevice()) {
        (void)Vulkan::Instance::WaitIdle(g_presenter->GetInstance().GetDevice());
    }
    Libraries::VideoOut::SetPresenter(nullptr);
    g_presenter.reset();
}

namespace QmGpu {

// Makes the presenter on the published window (which brings up the device
// and checks that it can present there) and hands it to VideoOut.
void StartPresenter() {
    Frontend::WindowSDL* window = g_window.load();
    ASSERT_MSG(window != nullptr, "The graphics libraries need the window");
    g_presenter.reset();
    // The presenter's rasterizer (with its pipeline cache) attaches itself to
    // the command processor, so the game's draws reach it from here on.
    g_presenter = std::make_unique<Vulkan::Presenter>(*window, ::liverpool.get());
    VideoCore::CheckFormatTable(Vulkan::FormatLists::Renderer());
    const Vulkan::Swapchain& swapchain = g_presenter->GetSwapchain();
    LOG_INFO("Render.Vulkan", "Presenter: {} frames of {}x{} on a {}x{} swapchain",
             g_presenter->PoolSize(), g_presenter->GameWidth(), g_presenter->GameHeight(),
             swapchain.Width(), swapchain.Height());
    Libraries::VideoOut::SetPresenter(g_presenter.get());
    // At exit nothing may still run on the device when the statics of the
    // driver's own libraries go (lavapipe compiles shaders on its threads
    // with LLVM, whose statics were made with the device): the handler,
    // registered after them, runs before them, stops the video-out driver
    // that presents and drains the device.
    static const bool drained_at_exit = [] {
        std::atexit(qmgpu_stop_presenting);
        return true;
    }();
    (void)drained_at_exit;
}

bool DeviceReady() {
    return g_presenter != nullptr && g_presenter->GetInstance().HasDevice();
}

bool PresenterReady() {
    return g_presenter != nullptr && Libraries::VideoOut::GetPresenter() == g_presenter.get();
}

VideoCore::MemoryTracker* CacheTracker() {
    return g_presenter != nullptr ? &g_presenter->GetRasterizer().GetBufferCache().Tracker()
                                  : nullptr;
}

VideoCore::BufferCache* BufferCache() {
    return g_presenter != nullptr ? &g_presenter->GetRasterizer().GetBufferCache() : nullptr;
}

VideoCore::TextureCache* TextureCache() {
    return g_presenter != nullptr ? &g_presenter->GetTextureCache() : nullptr;
}

} // namespace QmGpu

namespace Libraries::VideoOut {

namespace {
template <typename T>
T Take(std::atomic<T>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}
} // namespace

// The present thread's shown flip feeds the frame statistics report.
void OnFrameStatsFlip() {
    static const bool on = EmulatorSettingsImpl::Flag("QM_FRAME_STATS", false);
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

void qmnet_register(Core::Loader::SymbolsResolver* resolver) {
    // Always all of them, in this order; whether an import binds to them is
    // decided per import by the runtime's services library.
    Libraries::Net::RegisterLib(resolver);
    Libraries::NetCtl::RegisterLib(resolver);
    Libraries::Http::RegisterLib(resolver);
    Libraries::Http2::RegisterLib(resolver);
    Libraries::Ssl::RegisterLib(resolver);
    Libraries::Ssl2::RegisterLib(resolver);
    Libraries::Np::NpAuth::RegisterLib(resolver);
    Libraries::Np::NpCommon::RegisterLib(resolver);
    Libraries::Np::NpManager::RegisterLib(resolver);
    Libraries::Np::NpMatching2::RegisterLib(resolver);
    Libraries::Np::NpPartner::RegisterLib(resolver);
    Libraries::Np::NpParty::RegisterLib(resolver);
    Libraries::Np::NpScore::RegisterLib(resolver);
    Libraries::Np::NpSignaling::RegisterLib(resolver);
    Libraries::Np::NpTus::RegisterLib(resolver);
    Libraries::Np::NpWebApi::RegisterLib(resolver);
    Libraries::Np::NpWebApi2::RegisterLib(resolver);
}

