/*
 * Builds one real buffer cache per test and closes the two loops it depends on. A guest access to
 * a watched page goes from the fault handler through the page manager and CacheRasterizer into the
 * cache; a scheduler submission goes through the hook set in MakeCache, which lets the cache add
 * its pending binds. CacheFixture::SetUp creates the parts in dependency order, and TearDown
 * switches faults off before it takes them down in reverse. The clock and the GPU-side flag are
 * globals outside the fixture, so a value given to them outlasts the test that set it.
 */
#pragma once

// What the buffer-cache tests share: the device (lavapipe here, with the
// window backend), a scheduler with the cache's pre-submit hook, the
// transfer layer, guest memory mapped through the runtime's memory services
// inside the game-memory window, a page manager whose fault handler reaches
// the cache the way the rasterizer's does, a fake texture cache, and a clock
// the test moves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime_memory/test_support.h"
#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "renderer_vulkan/device_test_support.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace BufferCacheTest {

using VideoCore::BufferCache;
using VideoCore::TextureCacheCalls;

// Thread-local, so a thread that a test starts counts as a guest thread until it sets this itself.
inline thread_local bool t_gpu_side = false;

/// The clock of the cache's ticks, in nanoseconds the test sets.
inline std::atomic<u64> g_now_ns{1'000'000'000'000ull};
// Handed to the cache by address. Nothing in the fixture sets the time back between tests, so
// tests work with differences, not with absolute times.
inline u64 TestClock() {
    return g_now_ns.load();
}

/// Routes the page manager's faults to the cache as the rasterizer does.
class CacheRasterizer final : public Vulkan::RasterizerHooks {
public:
    // Not owned. While it is null, during SetUp, TearDown and a swap of caches, the handlers that
    // need it answer false.
    BufferCache* cache = nullptr;
    /// Also told of every CPU write the cache is told of (the texture cache's tests).
    std::function<void(VAddr, u64)> also_invalidate;
    // Atomic because a fault is counted on the thread that caused it and read by the test thread.
    std::atomic<u32> write_faults{0};
    std::atomic<u32> read_faults{0};

    bool InvalidateMemory(VAddr address, u64 length, bool) override {
        if (cache == nullptr || !IsMapped(address, length)) {
            return false;
        }
        cache->InvalidateMemory(address, length, t_gpu_side);
        if (also_invalidate) {
            also_invalidate(address, length);
        }
        return true;
    }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr, u64) override {}
    void UnmapMemory(VAddr, u64) override {}
    bool IsMapped(VAddr address, u64 length) override {
        // A zero length counts as unmapped, so the handlers refuse empty ranges before the cache
        // sees them.
        return length != 0 && runtime_memory_is_mapped(address, length);
    }
    bool IsGpuSideThread() override { return t_gpu_side; }
    bool OnWriteFault(VAddr address, bool on_gpu_thread) override {
        if (cache == nullptr || !IsMapped(address, 8)) {
            return false;
        }
        write_faults.fetch_add(1);
        // The faulting address is settled first, which brings GPU-written bytes back to guest
        // memory; only then are the clean pages around it opened.
        cache->InvalidateMemory(address, 8, on_gpu_thread);
        if (also_invalidate) {
            also_invalidate(address, 8);
        }
        cache->ExtendWriteFault(address);
        return true;
    }
    bool ReadMemory(VAddr address, u64 length, bool on_gpu_thread) override {
        if (cache == nullptr || !IsMapped(address, length)) {
            return false;
        }
        read_faults.fetch_add(1);
        cache->ReadMemory(address, length, false, on_gpu_thread);
        return true;
    }
};

/// A texture cache without images: counts searches; metadata at chosen
/// addresses.
class FakeTextureCache final : public TextureCacheCalls {
public:
    u64 MemoEpoch() const override { return epoch; }
    MetaKind MetaAt(VAddr address) const override {
        return address == htile_address ? MetaKind::HTile : MetaKind::None;
    }
    VideoCore::Image* FindImageFromRange(VAddr, u64, bool gpu_modified_only) override {
        EXPECT_TRUE(gpu_modified_only);
        ++searches;
        return nullptr;
    }
    void TouchImage(VideoCore::Image&) override {}
    VideoCore::TileManager& GetTileManager() override { std::abort(); }

    u64 epoch = 0;
    // The highest address matches no range these tests look up, so nothing is metadata until a
    // test sets this.
    VAddr htile_address = ~VAddr{0};
    u32 searches = 0;
};

class CacheFixture : public Vulkan::DeviceTest::DeviceFixture {
protected:
    static constexpr u64 kGuestSize = 16ull << 20;

    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the device is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        block = std::make_unique<MemoryTest::DirectBlock>(kGuestSize, 4ull << 20);
        void* at = nullptr;
        ASSERT_EQ(Runtime::Memory::direct_map(&at, kGuestSize, MemoryTest::kReadWrite, 0,
                                              block->offset(), 4ull << 20),
                  0);
        base = reinterpret_cast<VAddr>(at);
        // The window backend serves only addresses in its window, so the whole 16 MiB mapping has
        // to lie inside it, its end included.
        ASSERT_GE(base, VideoCore::GuestWindow::kDefaultBase) << "mappings land in the window";
        ASSERT_LE(base + kGuestSize,
                  VideoCore::GuestWindow::kDefaultBase + VideoCore::GuestWindow::kDefaultSize);
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, use_recorder);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        pages = std::make_unique<VideoCore::PageManager>(&rasterizer);
        MakeCache(nullptr);
        Core::MemoryManager::Instance().SetRasterizer(&rasterizer);
        runtime_fault_set_gpu_enabled(1);
    }

    void MakeCache(std::unique_ptr<VideoCore::ResidencyBackend> backend,
                   AmdGpu::Liverpool* liverpool = nullptr) {
        // The rasterizer's pointer and the hook both lead to the old cache, so both are cut before
        // it is destroyed.
        rasterizer.cache = nullptr;
        scheduler->SetSubmitHook({});
        cache.reset();
        cache = std::make_unique<BufferCache>(*instance, *scheduler, *runtime, liverpool,
                                              &textures, *pages, std::move(backend), &TestClock);
        rasterizer.cache = cache.get();
        // The wait count is noted last, because the cache may add a wait for its binds to info.
        scheduler->SetSubmitHook([this](Vulkan::SubmitInfo& info) {
            runtime->FlushBarriers();
            cache->SubmitPendingArenaBinds(info);
            submissions.push_back(info.num_wait_semas);
        });
    }

    void TearDown() override {
        runtime_fault_set_gpu_enabled(0);
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
        rasterizer.cache = nullptr;
        if (scheduler) {
            // The hook is still in place here, so binds left pending go out with this last
            // submission; it is removed before the cache it calls is destroyed.
            scheduler->Finish();
            scheduler->SetSubmitHook({});
        }
        QmCopy::WaitAsync();
        cache.reset();
        pages.reset();
        runtime.reset();
        scheduler.reset();
        // base stays 0 when SetUp ended before the mapping was made.
        if (base != 0) {
            runtime_memory_gpu_protect(base, kGuestSize, true, true);
            Runtime::Memory::direct_unmap(reinterpret_cast<void*>(base), kGuestSize);
        }
        block.reset();
        DeviceFixture::TearDown();
    }

    /// Submits, waits and lets the host copies finish.
    void Complete() {
        QmCopy::WaitAsync();
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }

    /// The bytes of a buffer range as the GPU holds them after the work so far.
    std::vector<u8> ReadBuffer(const VideoCore::Buffer& buffer, u64 offset, u64 size) {
        VideoCore::Buffer copy{*instance, 0, size, VideoCore::MemoryType::HostCached, "read copy"};
        const vk::BufferCopy region{offset, 0, size};
        runtime->CopyBuffer(buffer, copy, std::span{&region, 1});
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        // Waiting for the submission does not by itself make the copied bytes visible to the host;
        // this barrier does, and Invalidate below covers memory that is not coherent.
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        Complete();
        copy.Invalidate(0, size);
        const u8* data = copy.MappedData().data();
        return {data, data + size};
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }

    void AdvanceSeconds(u64 seconds) { g_now_ns.fetch_add(seconds * 1'000'000'000ull); }

    // Read when SetUp creates the scheduler, so a test that changes it has to run TearDown and
    // SetUp again.
    bool use_recorder = false;
    CacheRasterizer rasterizer;
    FakeTextureCache textures;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<BufferCache> cache;
    /// The waits of every submission, as the hook left them.
    std::vector<u32> submissions;
};

} // namespace BufferCacheTest
