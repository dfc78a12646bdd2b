#pragma once

// The CPU/GPU state of the 1024 pages of one 4 MiB guest region: which pages
// the guest changed since the last upload (cpu), which the GPU wrote (gpu),
// and the watchers this region holds on them (writeable, readable), kept in
// line with the bits through the page manager. Write faults are counted per
// page; a page faulting again and again becomes "hot" and stays writable
// (uploaded at every use) for a while instead of faulting each time.
//
// The memory tracker takes the region's lock around every operation.

#include <algorithm>
#include <atomic>

#include "common/disabled_optimizations.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "video_core/page_tracking/page_manager.h"

namespace QmStats {
/// Write faults (and invalidations) of write-protected tracked pages.
extern std::atomic<u64> tracker_faults;
/// Pages hot now, over all regions.
extern std::atomic<u64> hot_pages;
} // namespace QmStats

namespace VideoCore {

enum class Type : u32 {
    Cpu = 0,  ///< CPU-modified pages
    Gpu = 1,  ///< GPU-modified pages
};

/// Steady-clock nanoseconds; replaceable so that tests can move time.
using ClockFn = u64 (*)();
u64 SteadyNowNs();

class RegionManager {
public:
    static constexpr u64 kPages = 1024;
    static constexpr u64 kPageBits = PageManager::kPageBits;
    static constexpr u64 kPageSize = PageManager::kPageSize;
    static constexpr u64 kRegionBits = 22;
    static constexpr u64 kRegionSize = u64{1} << kRegionBits;
    /// How long a hot page stays writable.
    static constexpr u64 kHotPeriodNs = 20'000'000'000ull;

    /// QM_HOT_PAGES beginning with '1' (read once), and bit 15 of the
    /// optimisation mask clear.
    static bool HotPagesEnabled();
    /// The clock of the hot period (the steady clock unless replaced).
    static void SetClock(ClockFn clock);

    RegionManager() = default;
    void Init(PageManager* tracker_, VAddr cpu_addr_, int readbacks_mode_) {
        tracker = tracker_;
        cpu_addr = cpu_addr_;
        readbacks_mode = readbacks_mode_;
        cpu.Fill(true);
        NoteCpuWords();
        gpu.Fill(false);
        writeable.Fill(true);
        readable.Fill(true);
    }

    VAddr CpuAddr() const { return cpu_addr; }
    void SetCpuAddress(VAddr address) { cpu_addr = address; }
    Common::SpinLock& Lock() { return lock; }

    /// Sets or clears the bits of the kind for the pages of [offset, offset +
    /// size) (offsets within the region), then brings the watchers in line.
    template <Type type, bool enable>
    void ChangeRegionState(u64 offset, u64 size);

    /// Brings the write (read = false) or read watchers in line with the bits.
    template <bool add, bool read>
    void UpdateProtection();

    /// The clean, write-protected pages of the range that the GPU did not
    /// write become CPU-modified and writable at once.
    void ExtendWriteFault(u64 offset, u64 size);

    /// Whether any page of the range is CPU- (or GPU-) modified; no lock.
    template <Type type>
    bool IsRegionModified(u64 offset, u64 size) const;
    /// Whether any page of the region is CPU-modified; no lock.
    bool AnyCpuModified() const { return cpu_words.load(std::memory_order_acquire) != 0; }

    /// The upload scan of [offset, offset + size): takes the CPU-modified
    /// pages (hot pages stay modified), write-protects them and calls
    /// func(staging offset, guest address, size) per run. With is_written the
    /// lock stays held for the caller. See MemoryTracker::ForEachUploadRange.
    template <typename Func>
    void ForEachUploadRange(u64 offset, u64 size, bool is_written, Func&& func);

    void CountWriteFaults(u64 first_page, u64 end_page);
    void KeepHotPagesModified(u64 first_page, u64 end_page);

    const RegionBits& Bits(Type type) const { return type == Type::Cpu ? cpu : gpu; }
    const RegionBits& Writeable() const { return writeable; }
    const RegionBits& Readable() const { return readable; }
    const RegionBits& HotBits() const { return hot; }
    u32 HotCount() const { return hot_count; }
    u8 FaultCount(u64 page) const { return fault_counts[page]; }

private:
    /// Pages [first, end) of a range, clamped to the region; empty when the
    /// range starts past the region or holds no whole or part page.
    static bool PagesOf(u64 offset, u64 size, u64& first, u64& end) {
        if (offset >= kRegionSize || size == 0) {
            return false;
        }
        first = offset >> kPageBits;
        end = std::min<u64>(kPages, (offset + size + kPageSize - 1) >> kPageBits);
        return first < end;
    }

    /// After every change of the cpu bits: which of their words hold a set
    /// bit, so that a scan without the lock passes over a clean range with
    /// one load (the bits change after the word that names them is read: the
    /// scan sees them as a scan of the bits themselves would have).
    void NoteCpuWords() { cpu_words.store(cpu.NonZeroWords(), std::memory_order_release); }

    Common::SpinLock lock;
    std::atomic<u64> cpu_words{0};
    u8 fault_counts[kPages] = {};
    RegionBits hot;
    u32 hot_count = 0;
    u64 hot_since = 0;
    PageManager* tracker = nullptr;
    VAddr cpu_addr = 0;
    RegionBits cpu;
    RegionBits gpu;
    RegionBits writeable;
    RegionBits readable;
    int readbacks_mode = 1;
};

template <Type type, bool enable>
void RegionManager::ChangeRegionState(u64 offset, u64 size) {
    u64 first = 0;
    u64 end = 0;
    if (!PagesOf(offset, size, first, end)) {
        return;
    }
    if constexpr (type == Type::Cpu) {
        static_assert(enable, "cpu bits are cleared by the upload scan only");
        CountWriteFaults(first, end);
        cpu.SetRange(first, end);
        NoteCpuWords();
        UpdateProtection<false, false>();
    } else {
        gpu.SetRange(first, end, enable);
        if (readbacks_mode == 2) {
            UpdateProtection<enable, true>();
        }
    }
}

template <bool add, bool read>
void RegionManager::UpdateProtection() {
    if constexpr (!read) {
        const RegionBits mask = cpu ^ writeable;
        if (mask.None()) {
            return;
        }
        writeable = cpu;
        tracker->UpdatePageWatchersForRegion<add, false>(cpu_addr, mask);
    } else {
        const RegionBits not_gpu = ~gpu;
        const RegionBits mask = readable ^ not_gpu;
        if (mask.None()) {
            return;
        }
        readable = not_gpu;
        tracker->UpdatePageWatchersForRegion<add, true>(cpu_addr, mask);
    }
}

template <Type type>
bool RegionManager::IsRegionModified(u64 offset, u64 size) const {
    u64 first = 0;
    u64 end = 0;
    if (!PagesOf(offset, size, first, end)) {
        return false;
    }
    if constexpr (type == Type::Cpu) {
        if ((cpu_words.load(std::memory_order_acquire) & RegionBits::WordsOf(first, end)) == 0) {
            return false;
        }
    }
    return (type == Type::Cpu ? cpu : gpu).AnyInRange(first, end);
}

template <typename Func>
void RegionManager::ForEachUploadRange(u64 offset, u64 size, bool is_written, Func&& func) {
    u64 first = 0;
    u64 end = 0;
    if (!PagesOf(offset, size, first, end)) {
        if (is_written) {
            lock.lock();
        }
        return;
    }
    lock.lock();
    RegionBits mask;
    mask.SetRange(first, end);
    mask &= cpu;
    const bool any = !mask.None();
    if (any || (Common::DisabledOptimizations::Load() & 0x4) != 0) {
        RegionBits keep = ~mask;
        cpu &= keep;
        KeepHotPagesModified(first, end);
        NoteCpuWords();
        UpdateProtection<true, false>();
        u64 total = 0;
        for (const auto& run : mask) {
            const u64 bytes = (run.end - run.start) * kPageSize;
            func(total, cpu_addr + run.start * kPageSize, bytes);
            total += bytes;
        }
    }
    if (!is_written) {
        lock.unlock();
    }
}

} // namespace VideoCore
