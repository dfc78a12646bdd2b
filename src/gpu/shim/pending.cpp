#include "gpu/shim/pending.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <memory>
#include <mutex>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "runtime/memory/memory_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "video_core/page_tracking/page_manager.h"
#include "core/libraries/videoout/presenter.h"
#include "emulator/core/libraries/network/http/http_entries.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/netctl.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/pending_net.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_switches.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Libraries::AvPlayer {
void RegisterLib(Core::Loader::SymbolsResolver*) {}
} // namespace Libraries::AvPlayer

namespace {

// Until the presenter lands, the device lives here.
std::unique_ptr<Vulkan::Instance> g_instance;

// Until the presenter lands: every flip is taken and counted, nothing is shown.
class PendingPresenter final : public Libraries::VideoOut::VideoOutPresenter {
public:
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup&,
                                 VAddr) override {}
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                VAddr) override {
        return Token();
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override { return Token(); }
    Vulkan::Frame* PrepareLastFrame() override { return nullptr; }
    void SetLatencyMarker(Vulkan::Frame*, u64) override {}
    void Present(Vulkan::Frame*, bool, bool) override {}
    bool IsHdrAvailable() const override { return false; }
    void SetHdr(bool) override {}
    void SetGamma(float) override {}

private:
    // A frame that is never looked into.
    Vulkan::Frame* Token() { return reinterpret_cast<Vulkan::Frame*>(&token); }
    u64 token = 0;
};

// The presenter's three schedulers on the graphics queue, made with the
// device; only the first replays its commands on the recorder thread.
// Declared after the instance, so that they go first.
std::array<std::unique_ptr<Vulkan::Scheduler>, 3> g_schedulers;

// The transfer layer on the first scheduler (the one the rasterizer will
// record into). Declared after the schedulers, so that it goes first, once
// the GPU is idle: its staging buffers may still be read by the last batch.
// The GPU profiler of that scheduler goes with it.
struct RuntimeDeleter {
    void operator()(Vulkan::Runtime* runtime) const {
        if (g_instance != nullptr && g_instance->HasDevice()) {
            (void)g_instance->GetDevice().waitIdle();
        }
        delete runtime;
        Vulkan::GpuProfiler::Shutdown();
    }
};
std::unique_ptr<Vulkan::Runtime, RuntimeDeleter> g_runtime;

// The pipeline cache on the first scheduler, over the command processor's
// register file; the rasterizer takes it over when it lands. Declared after
// the runtime, so that it goes first, once the GPU is idle.
struct PipelineCacheDeleter {
    void operator()(Vulkan::PipelineCache* cache) const {
        if (g_instance != nullptr && g_instance->HasDevice()) {
            (void)g_instance->GetDevice().waitIdle();
        }
        delete cache;
    }
};
std::unique_ptr<Vulkan::PipelineCache, PipelineCacheDeleter> g_pipeline_cache;
// log2 of the device-address page size the shaders' page table uses (the
// buffer cache's 4 KiB pages).
constexpr u32 kDevicePageBits = 12;

// Until the rasterizer lands: it owns the page manager (answering its
// questions from the runtime's memory map), the buffer cache with its page
// states, stream buffer and fault manager, and the texture cache with its
// tile manager, made with the device. CPU writes and unmaps reach both caches. Attached to
// the memory manager, it sees every guest mapping. A fault counts as the
// caches' only on a page they watch; any other goes on to the fault report.
// Its pre-submit hook sends the cache's game-memory binds ahead of every
// submission of the first scheduler.
class PendingRasterizer final : public Vulkan::Rasterizer {
public:
    PendingRasterizer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                      Vulkan::Runtime& runtime)
        : scheduler{scheduler_}, pages{this},
          cache{instance, scheduler_, runtime, ::liverpool.get(), nullptr, pages},
          textures{instance, scheduler_, runtime, ::liverpool.get(), cache, pages} {
        cache.SetTextureCache(&textures.BufferCacheCalls());
        scheduler.SetSubmitHook([this, &runtime](Vulkan::SubmitInfo& info) {
            runtime.FlushBarriers();
            cache.SubmitPendingArenaBinds(info);
        });
        Core::MemoryManager::Instance().SetRasterizer(this);
        LOG_INFO("Render", "GPU caches: page watching on, {} MiB stream buffer ({})",
                 VideoCore::BufferCache::kStreamBufferSize >> 20,
                 cache.GetStreamBuffer().MappedData().empty() ? "device only" : "host-mapped");
    }
    ~PendingRasterizer() override {
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
        scheduler.SetSubmitHook({});
        cache.SetTextureCache(nullptr);
    }

    bool InvalidateMemory(VAddr address, u64 length, bool) override {
        if (!IsMapped(address, length)) {
            return false;
        }
        cache.InvalidateMemory(address, length, IsGpuSideThread());
        textures.InvalidateMemory(address, length);
        return true;
    }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr address, u64 length) override { pages.OnGpuMap(address, length); }
    void UnmapMemory(VAddr address, u64 length) override {
        cache.InvalidateMemory(address, length, false);
        textures.UnmapMemory(address, length);
        pages.OnGpuUnmap(address, length);
    }
    bool IsMapped(VAddr address, u64 length) override {
        return length != 0 && runtime_memory_is_mapped(address, length);
    }
    bool IsGpuSideThread() override { return false; }
    bool OnWriteFault(VAddr address, bool on_gpu_thread) override {
        if ((pages.PageStateOf(address) & 0x7F) == 0 || !IsMapped(address, 1)) {
            return false;
        }
        const u64 page_left = VideoCore::PageManager::kPageSize - address % VideoCore::PageManager::kPageSize;
        cache.InvalidateMemory(address, std::min<u64>(8, page_left), on_gpu_thread);
        textures.InvalidateMemory(address, std::min<u64>(8, page_left));
        cache.ExtendWriteFault(address);
        return true;
    }
    bool ReadMemory(VAddr address, u64 length, bool on_gpu_thread) override {
        if ((pages.PageStateOf(address) & 0x80) == 0 || !IsMapped(address, 1)) {
            return false;
        }
        cache.ReadMemory(address, std::max<u64>(length, 1), false, on_gpu_thread);
        return true;
    }

    Vulkan::Scheduler& scheduler;
    VideoCore::PageManager pages;
    VideoCore::BufferCache cache;
    // Made after the buffer cache, which calls back into it, and gone before it.
    VideoCore::TextureCache textures;
};

// Declared after the runtime, so that it goes first.
std::unique_ptr<PendingRasterizer> g_rasterizer;
} // namespace

namespace QmGpu {

// Brings up the Vulkan device on the published window, checks that it can
// present there, and keeps it; hands VideoOut its presenter.
void StartPresenterStandIn() {
    Frontend::WindowSDL* window = g_window.load();
    ASSERT_MSG(window != nullptr, "The graphics libraries need the window");
    g_instance = std::make_unique<Vulkan::Instance>(
        window->GetWindowInfo(), EmulatorSettingsImpl::GetGpuId(),
        EmulatorSettingsImpl::IsVkValidationEnabled(), false,
        Vulkan::FormatLists::Renderer());
    ASSERT_MSG(g_instance->HasDevice(), "The Vulkan device could not be created");
    for (size_t i = 0; i < g_schedulers.size(); ++i) {
        g_schedulers[i] = std::make_unique<Vulkan::Scheduler>(*g_instance, i == 0);
    }
    Vulkan::GpuProfiler::Init(*g_instance, *g_schedulers[0]);
    g_runtime.reset(new Vulkan::Runtime(*g_instance, *g_schedulers[0]));
    g_pipeline_cache.reset(new Vulkan::PipelineCache(*g_instance, *g_schedulers[0],
                                                     ::liverpool.get(), kDevicePageBits));
    VideoCore::CheckFormatTable(Vulkan::FormatLists::Renderer());
    g_rasterizer = std::make_unique<PendingRasterizer>(*g_instance, *g_schedulers[0], *g_runtime);
    if (window->GetWindowInfo().type == Frontend::WindowSystemType::X11) {
        const vk::SurfaceKHR surface = Vulkan::CreateSurface(g_instance->GetInstance(), *window);
        const auto [result, supported] = g_instance->GetPhysicalDevice().getSurfaceSupportKHR(
            g_instance->GetQueueFamilyIndex(), surface);
        LOG_INFO("Render.Vulkan", "Window surface: presentation {}",
                 result == vk::Result::eSuccess && supported ? "supported" : "not supported");
        g_instance->GetInstance().destroySurfaceKHR(surface);
    }
    static PendingPresenter presenter;
    Libraries::VideoOut::SetPresenter(&presenter);
}

} // namespace QmGpu

namespace Libraries::VideoOut {
void OnFrameStatsFlip() {}
} // namespace Libraries::VideoOut

namespace Vulkan::LowLatency {
void FrameSubmitted() {}
std::uint64_t RenderSubmitEnd() {
    return 0;
}
bool PacesFrames() {
    return false;
}
} // namespace Vulkan::LowLatency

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


namespace QmGpu {
bool DeviceReady() {
    return g_instance != nullptr && g_instance->HasDevice();
}

VideoCore::MemoryTracker* CacheTracker() {
    return g_rasterizer != nullptr ? &g_rasterizer->cache.Tracker() : nullptr;
}

VideoCore::BufferCache* BufferCache() {
    return g_rasterizer != nullptr ? &g_rasterizer->cache : nullptr;
}

VideoCore::TextureCache* TextureCache() {
    return g_rasterizer != nullptr ? &g_rasterizer->textures : nullptr;
}
} // namespace QmGpu
