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
#include "common/logging/log.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/presenter.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "runtime/memory/memory_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/page_tracking/region_manager.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/renderer_vulkan/presenter/vk_swapchain.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_render_targets.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"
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

void BeginDeviceChecks() {
    Vulkan::Fsr4Vk::StartCheck();
}

// Makes the presenter on the published window (which brings up the device
// and checks that it can present there) and hands it to VideoOut.
void StartPresenter() {
    // The instance and the device need no window, only its window system:
    // when the environment tells it, they are made while the window thread
    // opens the window (the Vulkan loader loads its drivers once, for
    // whichever comes first). A window on another system gets its own.
    std::unique_ptr<Vulkan::Instance> made;
    if (g_window.load() == nullptr) {
        const Frontend::WindowSystemType expected = Frontend::WindowSDL::ExpectedSystem();
        if (expected != Frontend::WindowSystemType::Headless) {
            Frontend::WindowSystemInfo info;
            info.type = expected;
            made = Vulkan::MakeInstance(info);
        }
    }
    WaitForWindow();
    Frontend::WindowSDL* window = g_window.load();
    ASSERT_MSG(window != nullptr, "The graphics libraries need the window");
    g_presenter.reset();
    // The presenter's rasterizer (with its pipeline cache) attaches itself to
    // the command processor, so the game's draws reach it from here on.
    g_presenter = std::make_unique<Vulkan::Presenter>(*window, ::liverpool.get(), std::move(made));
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
