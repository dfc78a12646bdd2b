#pragma once

// For every 4 KiB page of guest memory the buffer cache touched: whether the
// guest copy or the GPU copy is newer, kept true by page protection. Guest
// memory is split into 4 MiB regions, each a RegionManager made on first
// use and kept for the tracker's life.

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/page_tracking/region_manager.h"

namespace VideoCore {

class MemoryTracker {
public:
    static constexpr u64 kRegionBits = RegionManager::kRegionBits;
    static constexpr u64 kRegionSize = RegionManager::kRegionSize;
    static constexpr u64 kNumRegions = u64{1} << (PageManager::kAddressBits - kRegionBits);
    static constexpr u64 kManagersPerArray = 32;

    /// `readbacks_mode` 2 read-protects GPU-modified pages; any other value
    /// leaves reads alone.
    explicit MemoryTracker(PageManager& tracker,
                           int readbacks_mode = EmulatorReadbacksMode());
    ~MemoryTracker();
    MemoryTracker(const MemoryTracker&) = delete;
    MemoryTracker& operator=(const MemoryTracker&) = delete;

    /// QM_READBACKS as the settings read it.
    static int EmulatorReadbacksMode();

    void MarkRegionAsCpuModified(VAddr address, u64 size);
    /// Marks the range GPU-modified (the GPU is about to write it).
    void MarkRegionAsGpuModified(VAddr address, u64 size);
    void UnmarkRegionAsGpuModified(VAddr address, u64 size);
    /// Creates missing regions (all CPU-modified); takes no lock.
    bool IsRegionCpuModified(VAddr address, u64 size);
    /// Reads the gpu bits without locks; a missing region is not modified.
    bool IsRegionGpuModified(VAddr address, u64 size) const;
    void ExtendWriteFault(VAddr address, u64 size);

    /// The upload scan: func(staging offset, guest address, size) for every
    /// run of CPU-modified pages, which become write-protected (hot pages
    /// stay modified). With is_written every part's region stays locked, even
    /// with nothing to upload, until MarkWrittenAndUnlock.
    template <typename Func>
    void ForEachUploadRange(VAddr address, u64 size, bool is_written, Func&& func) {
        const bool scan_all = (Common::DisabledOptimizations::Load() & 0x40) != 0;
        if (!is_written && !scan_all && !MayHoldCpuModified(address, size)) {
            return;
        }
        IteratePages<true>(address, size, [&](RegionManager* region, u64 offset, u64 part) {
            if (!is_written && !scan_all && !region->IsRegionModified<Type::Cpu>(offset, part)) {
                return false;
            }
            region->ForEachUploadRange(offset, part, is_written, func);
            return false;
        });
    }
    /// After a scan with is_written: marks each part GPU-modified and
    /// releases its region lock.
    void MarkWrittenAndUnlock(VAddr address, u64 size);

    /// False when the upload scan of a read of the range would call nothing,
    /// by the tests it makes without the lock: not every part is to be
    /// scanned (bit 6 of the mask), and each part's region is there and holds
    /// no CPU-modified page in the part (one load per part, its region's
    /// summary of modified words, where the region holds any).
    bool MayNeedUpload(VAddr address, u64 size) const {
        if ((Common::DisabledOptimizations::Load() & 0x40) != 0) {
            return true;
        }
        if (!MayHoldCpuModified(address, size)) {
            return false;
        }
        const VAddr end = address + size;
        for (VAddr at = address; at < end;) {
            const u64 index = at >> kRegionBits;
            if (index >= kNumRegions) {
                break;
            }
            const VAddr region_end = (index + 1) << kRegionBits;
            const u64 part = std::min(end, region_end) - at;
            const RegionManager* const region = Load(index);
            if (region == nullptr ||
                region->IsRegionModified<Type::Cpu>(at - (index << kRegionBits), part)) {
                return true;
            }
            at += part;
        }
        return false;
    }

    /// False when no region the range touches holds a CPU-modified page, by
    /// one load per 4 MiB part; true when one does (maybe outside the range)
    /// or is missing (a missing region is made all modified). No lock.
    bool MayHoldCpuModified(VAddr address, u64 size) const {
        if (size == 0) {
            return false;
        }
        const u64 first = address >> kRegionBits;
        const u64 last = std::min((address + size - 1) >> kRegionBits, kNumRegions - 1);
        for (u64 index = first; index <= last; ++index) {
            const RegionManager* const region = Load(index);
            if (region == nullptr || region->AnyCpuModified()) {
                return true;
            }
        }
        return false;
    }

    /// The region holding the address, or null.
    RegionManager* Region(VAddr address) const {
        const u64 index = address >> kRegionBits;
        return index < kNumRegions ? Load(index) : nullptr;
    }

    /// Calls func(region, offset within it, part size) for each 4 MiB part in
    /// ascending order; missing regions are made when create, else skipped.
    /// Stops at the first part for which func returns true (and returns true).
    template <bool create, typename Func>
    bool IteratePages(VAddr address, u64 size, Func&& func) {
        const VAddr end = address + size;
        VAddr at = address;
        while (at < end) {
            const u64 index = at >> kRegionBits;
            if (index >= kNumRegions) {
                break;
            }
            const VAddr region_end = (index + 1) << kRegionBits;
            const u64 part = std::min(end, region_end) - at;
            RegionManager* region = Load(index);
            if (region == nullptr && create) {
                region = CreateRegion(index);
            }
            if (region != nullptr && func(region, at - (index << kRegionBits), part)) {
                return true;
            }
            at += part;
        }
        return false;
    }

private:
    RegionManager* CreateRegion(u64 index);
    /// Guest threads read the table while a GPU-side thread adds to it.
    RegionManager* Load(u64 index) const {
        return std::atomic_ref<RegionManager*>(top_tier[index]).load(std::memory_order_acquire);
    }

    PageManager* tracker;
    int readbacks_mode;
    std::deque<std::array<RegionManager, kManagersPerArray>> manager_pool;
    std::vector<RegionManager*> free_managers;
    std::unique_ptr<RegionManager*[]> top_tier;
};

} // namespace VideoCore
