#pragma once

// The one place where the GPU caches change the host protection of guest
// memory. Caches put watchers on guest pages: a write watcher asks that CPU
// writes fault, a read watcher that reads fault too. The page manager counts
// them per page, turns the counts into protections, applies changes in as few
// calls as it can, and owns the fault handler that hands a fault on a watched
// page to the rasterizer.

#include <atomic>
#include <memory>

#include "common/bit_array.h"
#include "common/types.h"

namespace Vulkan {
class RasterizerHooks;
}

namespace Core {
enum class MemoryPermission : u32;
}

namespace VideoCore {

/// One bit per page of a 4 MiB region.
using RegionBits = Common::BitArray<1024>;

class PageManager {
public:
    static constexpr u32 kPageBits = 12;
    static constexpr u64 kPageSize = u64{1} << kPageBits;
    static constexpr u32 kAddressBits = 40;
    static constexpr u64 kNumPages = u64{1} << (kAddressBits - kPageBits);
    static constexpr u32 kGranuleBits = 22;  ///< one lock per 4 MiB
    static constexpr u64 kPagesPerGranule = u64{1} << (kGranuleBits - kPageBits);
    static constexpr u64 kNumLocks = u64{1} << (kAddressBits - kGranuleBits);

    /// Registers the fault handler at priority 0 (an earlier registration at
    /// that priority stays) and remembers the rasterizer for it.
    explicit PageManager(Vulkan::RasterizerHooks* rasterizer);
    ~PageManager();
    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    void OnGpuMap(VAddr address, u64 size);
    void OnGpuUnmap(VAddr address, u64 size);

    /// Adds or removes one write watcher on every page [address, address +
    /// size) touches.
    template <bool add>
    void UpdatePageWatchers(VAddr address, u64 size);

    /// Adds or removes one watcher (a read watcher when `read`) on the pages
    /// of the 4 MiB region at base whose bit is set in mask.
    template <bool add, bool read>
    void UpdatePageWatchersForRegion(VAddr base, const RegionBits& mask);

    /// The watcher byte of a page: bits 0-6 write watchers, bit 7 a read
    /// watcher.
    u8 PageStateOf(VAddr address) const;
    /// Protection calls made by this page manager.
    u64 ProtectCalls() const;

    /// The access-fault handler: true when the fault was serviced and the
    /// access may be retried, and also when the service found no watcher on
    /// the page because an update was taking it away as the access faulted
    /// and the guest's own protection allows the access. A fault that the
    /// page's settled protection still refuses goes on to the next handler.
    static bool GuestFaultSignalHandler(void* context, void* fault_address);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace VideoCore

namespace QmStats {
/// Faults taken on GPU-side threads.
extern std::atomic<u64> gpu_signal_faults;
/// Read faults on watched pages.
extern std::atomic<u64> read_faults;
/// Nanoseconds servicing write and read faults (while frame statistics are on).
extern std::atomic<u64> t_write_faults;
extern std::atomic<u64> t_read_faults;
} // namespace QmStats
