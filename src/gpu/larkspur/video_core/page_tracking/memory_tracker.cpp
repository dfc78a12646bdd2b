/*
 * Splits a guest address range into per-region parts and applies one state change or query to each
 * part's RegionManager. Marking calls take the region's lock around each part, while the two
 * queries read without it. Managers come from a pool and are published in a table that other
 * threads read without a lock. MarkWrittenAndUnlock is the second half of an upload scan made with
 * is_written and relies on the locks that scan left held.
 */
#include "video_core/page_tracking/memory_tracker.h"

#include <mutex>

#include "core/memory/memory_manager.h"

namespace VideoCore {

int MemoryTracker::EmulatorReadbacksMode() {
    return EmulatorSettingsImpl::GetReadbacksMode();
}

MemoryTracker::MemoryTracker(PageManager& tracker_, int readbacks_mode_)
    : tracker{&tracker_}, readbacks_mode{readbacks_mode_},
      top_tier{new RegionManager*[kNumRegions]()} {}

MemoryTracker::~MemoryTracker() = default;

// The pool and free list change without a lock here, so two threads must not create regions at
// once. Growing the deque at its end leaves earlier managers in place, which keeps published
// pointers valid.
RegionManager* MemoryTracker::CreateRegion(u64 index) {
    if (free_managers.empty()) {
        auto& array = manager_pool.emplace_back();
        for (RegionManager& manager : array) {
            manager.Init(tracker, 0, readbacks_mode);
            free_managers.push_back(&manager);
        }
    }
    RegionManager* const manager = free_managers.back();
    free_managers.pop_back();
    // Index 3 gives 3 << 22, guest address 0xC00000. This comes before the release store, so a
    // reader that finds the pointer also sees the address.
    manager->SetCpuAddress(index << kRegionBits);
    std::atomic_ref<RegionManager*>(top_tier[index]).store(manager, std::memory_order_release);
    return manager;
}

// Skipping a missing region loses nothing, as a new one starts all CPU-modified.
void MemoryTracker::MarkRegionAsCpuModified(VAddr address, u64 size) {
    IteratePages<false>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        std::scoped_lock lock{region->Lock()};
        region->ChangeRegionState<Type::Cpu, true>(offset, part);
        return false;
    });
}

// A part without a region is skipped and stays unmarked.
void MemoryTracker::MarkRegionAsGpuModified(VAddr address, u64 size) {
    IteratePages<false>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        std::scoped_lock lock{region->Lock()};
        region->ChangeRegionState<Type::Gpu, true>(offset, part);
        return false;
    });
}

void MemoryTracker::UnmarkRegionAsGpuModified(VAddr address, u64 size) {
    IteratePages<false>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        std::scoped_lock lock{region->Lock()};
        region->ChangeRegionState<Type::Gpu, false>(offset, part);
        return false;
    });
}

bool MemoryTracker::IsRegionCpuModified(VAddr address, u64 size) {
    return IteratePages<true>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        return region->IsRegionModified<Type::Cpu>(offset, part);
    });
}

bool MemoryTracker::IsRegionGpuModified(VAddr address, u64 size) const {
    // The cast is harmless because IteratePages<false> never creates a region.
    return const_cast<MemoryTracker*>(this)->IteratePages<false>(
        address, size, [](RegionManager* region, u64 offset, u64 part) {
            return region->IsRegionModified<Type::Gpu>(offset, part);
        });
}

void MemoryTracker::ExtendWriteFault(VAddr address, u64 size) {
    IteratePages<false>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        std::scoped_lock lock{region->Lock()};
        region->ExtendWriteFault(offset, part);
        return false;
    });
}

// Needs the same range as the scan, which created every region visited here.
void MemoryTracker::MarkWrittenAndUnlock(VAddr address, u64 size) {
    IteratePages<false>(address, size, [](RegionManager* region, u64 offset, u64 part) {
        region->ChangeRegionState<Type::Gpu, true>(offset, part);
        region->Lock().unlock();
        return false;
    });
}

} // namespace VideoCore
