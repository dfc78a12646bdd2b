/*
 * Holds the write-fault counting and hot-page policy behind the upload scan. ChangeRegionState
 * counts a CPU write before it makes the pages writable, so a page counts once per round of
 * protection and fault. The third count makes the page hot, and KeepHotPagesModified then puts its
 * cpu bit back at upload scans until the region's period runs out. The counts and hot bits are
 * plain fields, so the region's lock must be held.
 */
#include "video_core/page_tracking/region_manager.h"
#include "platform/environment.h"

#include <chrono>
#include <cstdlib>

namespace QmStats {
std::atomic<u64> tracker_faults{0};
std::atomic<u64> hot_pages{0};
} // namespace QmStats

namespace VideoCore {

namespace {
std::atomic<ClockFn> clock{&SteadyNowNs};
} // namespace

u64 SteadyNowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

void RegionManager::SetClock(ClockFn fn) {
    clock.store(fn != nullptr ? fn : &SteadyNowNs);
}

bool RegionManager::HotPagesEnabled() {
    static const bool on = Platform::Environment::Bit("QM_HOT_PAGES", false);
    return on && (Common::DisabledOptimizations::Load() & 0x8000) == 0;
}

void RegionManager::ExtendWriteFault(u64 offset, u64 size) {
    u64 first = 0;
    u64 end = 0;
    if (!PagesOf(offset, size, first, end)) {
        return;
    }
    RegionBits mask;
    mask.SetRange(first, end);
    // Pages the GPU wrote and pages already writable drop out here, so a GPU-written page keeps
    // its watcher.
    mask &= ~(gpu | writeable);
    if (mask.None()) {
        return;
    }
    cpu |= mask;
    NoteCpuWords();
    UpdateProtection<false, false>();
}

void RegionManager::CountWriteFaults(u64 first_page, u64 end_page) {
    const bool hot_on = HotPagesEnabled();
    for (u64 page = first_page; page < end_page; ++page) {
        if (writeable.Get(page)) {
            continue;
        }
        QmStats::tracker_faults.fetch_add(1, std::memory_order_relaxed);
        if (!hot_on) {
            continue;
        }
        if (fault_counts[page] < 2) {
            ++fault_counts[page];
        } else if (!hot.Get(page)) {
            // The period starts with the region's first hot page; pages that turn hot later share
            // its end.
            if (hot_count == 0) {
                hot_since = clock.load()();
            }
            hot.Set(page);
            ++hot_count;
            QmStats::hot_pages.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void RegionManager::KeepHotPagesModified(u64 first_page, u64 end_page) {
    if (hot_count == 0) {
        return;
    }
    if (HotPagesEnabled() && clock.load()() - hot_since <= kHotPeriodNs) {
        RegionBits range;
        range.SetRange(first_page, end_page);
        cpu |= hot & range;
        NoteCpuWords();
        return;
    }
    // Expiry forgets the whole region at once, so a page needs three new faults to turn hot again.
    QmStats::hot_pages.fetch_sub(hot_count, std::memory_order_relaxed);
    std::fill(std::begin(fault_counts), std::end(fault_counts), u8{0});
    hot.Fill(false);
    hot_count = 0;
}

} // namespace VideoCore
