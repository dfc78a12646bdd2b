#pragma once

// The rasterizer as the page manager's fault handler meets it, over watches
// the test changes: a write fault on a page that shows no write watcher is
// declined, as the real one declines it; one on a watched page stops the
// watch it lies in: a byte range (an image's, the texture cache's way) or a
// region's mask (the region manager's way). Which memory counts as mapped is
// the test's own.

#include <atomic>
#include <mutex>

#include "core/memory/rasterizer_hooks.h"
#include "video_core/page_tracking/page_manager.h"

namespace PageTrackingTest {

class WatchStandIn : public Vulkan::RasterizerHooks {
public:
    /// Set on the threads that count as GPU-side.
    static inline thread_local bool gpu_side = false;

    VideoCore::PageManager* pages = nullptr;
    VAddr range_start = 0;
    u64 range_size = 0;
    VAddr region_base = 0;  ///< 4 MiB aligned
    VideoCore::RegionBits region_mask;
    std::atomic<u32> services{0};

    void WatchRange(bool on) {
        std::scoped_lock lock{mutex};
        if (on == range_watched) {
            return;
        }
        if (on) {
            pages->UpdatePageWatchers<true>(range_start, range_size);
        } else {
            pages->UpdatePageWatchers<false>(range_start, range_size);
        }
        range_watched = on;
    }
    void WatchRegion(bool on) {
        std::scoped_lock lock{mutex};
        if (on == region_watched) {
            return;
        }
        if (on) {
            pages->UpdatePageWatchersForRegion<true, false>(region_base, region_mask);
        } else {
            pages->UpdatePageWatchersForRegion<false, false>(region_base, region_mask);
        }
        region_watched = on;
    }

    bool InvalidateMemory(VAddr, u64, bool) override { return false; }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr, u64) override {}
    void UnmapMemory(VAddr, u64) override {}
    bool IsGpuSideThread() override { return gpu_side; }
    bool OnWriteFault(VAddr address, bool) override {
        if ((pages->PageStateOf(address) & 0x7F) == 0) {
            return false;
        }
        services.fetch_add(1, std::memory_order_relaxed);
        if (address >= range_start && address < range_start + range_size) {
            WatchRange(false);
        } else {
            WatchRegion(false);
        }
        return true;
    }
    bool ReadMemory(VAddr, u64, bool) override { return false; }

private:
    std::mutex mutex;
    bool range_watched = false;
    bool region_watched = false;
};

} // namespace PageTrackingTest
