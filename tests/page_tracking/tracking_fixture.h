#pragma once

// What the page-watching tests share: guest pages mapped through the
// runtime's memory services, the runtime's fault handler with the GPU side
// enabled, and a rasterizer stand-in that services faults the way the real
// one does (the write marks the page CPU-modified and opens the write window
// around it; a read-back clears the GPU mark) and records what it was asked.

#include <atomic>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/page_tracking/memory_tracker.h"
#include "video_core/page_tracking/page_manager.h"
#include "../runtime_memory/test_support.h"

namespace PageTrackingTest {

using VideoCore::MemoryTracker;
using VideoCore::PageManager;

inline constexpr u64 kHostPage = 4096;
inline constexpr u64 kWindow = 256 * 1024;
inline constexpr u64 kHotPagesOff = 0x8000;

inline thread_local bool t_gpu_side = false;

class TrackingRasterizer final : public Vulkan::RasterizerHooks {
public:
    MemoryTracker* tracker = nullptr;
    std::atomic<u32> write_faults{0};
    std::atomic<u32> read_backs{0};
    std::atomic<u32> mapped_checks{0};
    u64 window = kWindow;  ///< 0: no write window

    bool InvalidateMemory(VAddr address, u64 length, bool) override {
        if (!IsMapped(address, length)) {
            return false;
        }
        tracker->MarkRegionAsCpuModified(address, length);
        return true;
    }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr, u64) override {}
    void UnmapMemory(VAddr, u64) override {}
    bool IsMapped(VAddr address, u64 length) override {
        mapped_checks.fetch_add(1);
        return length != 0 && runtime_memory_is_mapped(address, length);
    }
    bool IsGpuSideThread() override { return t_gpu_side; }
    bool OnWriteFault(VAddr address, bool) override {
        if (tracker == nullptr || !runtime_memory_is_mapped(address, 8)) {
            return false;
        }
        write_faults.fetch_add(1);
        tracker->MarkRegionAsCpuModified(address, 8);
        if (window != 0) {
            tracker->ExtendWriteFault(address - address % window, window);
        }
        return true;
    }
    bool ReadMemory(VAddr address, u64 length, bool) override {
        if (tracker == nullptr || !runtime_memory_is_mapped(address, length)) {
            return false;
        }
        read_backs.fetch_add(1);
        tracker->UnmarkRegionAsGpuModified(address & ~(kHostPage - 1), kHostPage);
        return true;
    }
};

/// Guest memory with a page manager and a tracker over it. Hot pages are
/// off unless a test switches them on.
class TrackingFixture : public testing::Test {
protected:
    static constexpr u64 kBlock = 8ull << 20;  // two regions

    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override { Start(1); }

    void Start(int readbacks_mode) {
        saved_mask = Common::DisabledOptimizations::Load();
        Common::DisabledOptimizations::Store(saved_mask | kHotPagesOff);
        block = std::make_unique<MemoryTest::DirectBlock>(kBlock, 4ull << 20);
        void* at = nullptr;
        ASSERT_EQ(Runtime::Memory::direct_map(&at, kBlock, MemoryTest::kReadWrite, 0,
                                              block->offset(), 4ull << 20),
                  0);
        base = reinterpret_cast<VAddr>(at);
        ASSERT_EQ(base % (4ull << 20), 0u) << "the block is region-aligned";
        ASSERT_LT(base + kBlock, 1ull << 40);
        pages = std::make_unique<PageManager>(&rasterizer);
        tracker = std::make_unique<MemoryTracker>(*pages, readbacks_mode);
        rasterizer.tracker = tracker.get();
        Core::MemoryManager::Instance().SetRasterizer(&rasterizer);
        runtime_fault_set_gpu_enabled(1);
    }

    void TearDown() override {
        runtime_fault_set_gpu_enabled(0);
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
        rasterizer.tracker = nullptr;
        if (base != 0) {
            runtime_memory_gpu_protect(base, kBlock, true, true);
            Runtime::Memory::direct_unmap(reinterpret_cast<void*>(base), kBlock);
        }
        tracker.reset();
        pages.reset();
        block.reset();
        Common::DisabledOptimizations::Store(saved_mask);
        VideoCore::RegionManager::SetClock(nullptr);
    }

    /// Scans [offset, offset + size) for upload; returns the uploaded ranges
    /// as {offset from base, size}.
    std::vector<std::pair<u64, u64>> Scan(u64 offset, u64 size, bool is_written = false) {
        std::vector<std::pair<u64, u64>> ranges;
        tracker->ForEachUploadRange(base + offset, size, is_written,
                                    [&](u64, VAddr address, u64 bytes) {
                                        ranges.emplace_back(address - base, bytes);
                                    });
        return ranges;
    }

    u8 State(u64 offset) const { return pages->PageStateOf(base + offset); }
    volatile u32* Word(u64 offset) const { return reinterpret_cast<volatile u32*>(base + offset); }

    TrackingRasterizer rasterizer;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    std::unique_ptr<PageManager> pages;
    std::unique_ptr<MemoryTracker> tracker;
    u64 saved_mask = 0;
};

} // namespace PageTrackingTest
