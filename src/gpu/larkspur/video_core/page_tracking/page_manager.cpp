#include "video_core/page_tracking/page_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/qm_stats.h"
#include "common/range_lock.h"
#include "common/spin_lock.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "core/signal_dispatch/signal_context.h"
#include "core/signal_dispatch/signal_dispatch.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"

namespace QmStats {
std::atomic<u64> gpu_signal_faults{0};
std::atomic<u64> read_faults{0};
std::atomic<u64> t_write_faults{0};
std::atomic<u64> t_read_faults{0};
} // namespace QmStats

namespace VideoCore {

namespace {

using Core::MemoryPermission;

constexpr u8 kReadFlag = 0x80;
constexpr u8 kWriteCountMask = 0x7F;
constexpr u64 kStateBytes = PageManager::kNumPages;
constexpr u64 kLockBytes = PageManager::kNumLocks * sizeof(Common::SpinLock);
constexpr u64 kSequenceBytes = PageManager::kNumLocks * sizeof(u32);

/// What the fault handler last let a thread retry on an unwatched page: the
/// page, whether the access was a write, and the settled update sequence of
/// the page's granule it saw then.
struct StaleRetry {
    u64 page = ~u64{0};
    u32 sequence = 0;
    bool write = false;
};
thread_local StaleRetry t_stale_retry;

/// Set while the calling thread holds granule locks inside a watcher update:
/// a fault it takes then cannot wait for that update to settle.
thread_local bool t_in_update = false;

MemoryPermission PermissionOf(u8 state) {
    const u32 read = (state & kReadFlag) == 0 ? 1 : 0;
    const u32 write = (state & kWriteCountMask) == 0 ? 2 : 0;
    return static_cast<MemoryPermission>(read | write);
}

u64 NowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

/// vm.max_map_count as the kernel states it; 0 when it cannot be read.
unsigned long long MaxMapCount() {
    const int fd = ::open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    return got > 0 ? std::strtoull(text, nullptr, 10) : 0;
}

std::atomic<bool> protect_failure_reported{false};

} // namespace

class PageManager::Impl {
public:
    explicit Impl(Vulkan::RasterizerHooks* rasterizer_) {
        // Page states and locks are one reservation the kernel fills with
        // zeros on first touch: only the pages in use take memory.
        void* const area =
            ::mmap(nullptr, kAreaBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_MSG(area != MAP_FAILED, "Cannot reserve the page states: {}", std::strerror(errno));
        states = static_cast<u8*>(area);
        locks = reinterpret_cast<Common::SpinLock*>(states + kStateBytes);
        sequences = reinterpret_cast<u32*>(states + kStateBytes + kLockBytes);
        own_rasterizer = rasterizer_;
        rasterizer = rasterizer_;
        live.store(this, std::memory_order_release);
    }
    virtual ~Impl() {
        // The handler outlives this page manager: it must not reach a
        // rasterizer that is going away.
        Vulkan::RasterizerHooks* expected = own_rasterizer;
        rasterizer.compare_exchange_strong(expected, nullptr);
        Impl* self = this;
        live.compare_exchange_strong(self, nullptr);
        ::munmap(states, kAreaBytes);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual void OnMap(VAddr, u64) {}
    virtual void OnUnmap(VAddr, u64) {}
    virtual void Protect(VAddr address, u64 size, MemoryPermission perms) = 0;

    template <bool add, bool read>
    void UpdateRange(VAddr address, u64 size);
    template <bool add, bool read>
    void UpdateRegion(VAddr base, const RegionBits& mask);

    u8 StateOf(u64 page) const {
        return std::atomic_ref<u8>{states[page]}.load(std::memory_order_relaxed);
    }

    /// A fault on a page whose state does not show a watcher of its kind of
    /// access: true when the thread should retry the access.
    bool RetryUnwatched(Vulkan::RasterizerHooks& r, VAddr address, bool write) const;

    static constexpr u64 kAreaBytes = kStateBytes + kLockBytes + kSequenceBytes;

    static inline std::atomic<Vulkan::RasterizerHooks*> rasterizer{nullptr};
    /// The page manager whose states the fault handler reads.
    static inline std::atomic<Impl*> live{nullptr};
    Vulkan::RasterizerHooks* own_rasterizer = nullptr;

    u8* states = nullptr;
    Common::SpinLock* locks = nullptr;
    /// One update sequence per granule: odd while a watcher update holds the
    /// granule, moved by two per update. It lets the fault handler see the
    /// page states and the protections as one step, without a lock.
    u32* sequences = nullptr;
    std::atomic<u64> protect_calls{0};

private:
    /// Marks the granules [first, last) as being updated; their locks are held.
    void BeginUpdate(u64 first, u64 last) {
        t_in_update = true;
        for (u64 g = first; g < last; ++g) {
            std::atomic_ref<u32> sequence{sequences[g]};
            sequence.store(sequence.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        }
        // The odd sequences are seen before any state this update changes.
        std::atomic_thread_fence(std::memory_order_release);
    }
    /// The update of [first, last) is done: its states and protections agree.
    void EndUpdate(u64 first, u64 last) {
        for (u64 g = first; g < last; ++g) {
            std::atomic_ref<u32> sequence{sequences[g]};
            sequence.store(sequence.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
        }
        t_in_update = false;
    }

    /// One page's change; returns the page's new state byte.
    template <bool add, bool read>
    static u8 Change(u8& byte) {
        // Written under the granule lock, read by the fault handler without it.
        std::atomic_ref<u8> state_ref{byte};
        u8 state = state_ref.load(std::memory_order_relaxed);
        if constexpr (read) {
            if constexpr (add) {
                state |= kReadFlag;
            } else {
                ASSERT_MSG((state & kReadFlag) != 0, "Not enough watchers");
                state &= static_cast<u8>(~kReadFlag);
            }
        } else {
            if constexpr (add) {
                ++state;
            } else {
                ASSERT_MSG((state & kWriteCountMask) != 0, "Not enough watchers");
                --state;
            }
        }
        state_ref.store(state, std::memory_order_relaxed);
        return state;
    }

    /// The count a change of that kind moves: write watchers or the read flag.
    template <bool read>
    static u8 CountOf(u8 state) {
        if constexpr (read) {
            return (state & kReadFlag) != 0 ? 1 : 0;
        } else {
            return state & kWriteCountMask;
        }
    }

    /// Changes the pages of [first, end) for which `changed(page)` holds and
    /// protects each run of pages whose count crossed between 0 and 1, with
    /// the pages of the same resulting permission between them, in one call.
    /// The run is kept in locals: the state bytes are atomics, which would
    /// make the compiler keep a run in memory between them.
    template <bool add, bool read, typename Changed>
    void Walk(u64 first, u64 end, Changed&& changed) {
        u8* const bytes_of = states;
        u64 run_start = 0;
        u64 run_bytes = 0;
        u64 tentative = 0;
        MemoryPermission current = PermissionOf(StateOf(first));
        for (u64 page = first; page < end; ++page) {
            const bool change = changed(page);
            const u8 state = change ? Change<add, read>(bytes_of[page])
                                    : std::atomic_ref<u8>{bytes_of[page]}.load(
                                          std::memory_order_relaxed);
            const MemoryPermission perms = PermissionOf(state);
            if (perms != current) {
                if (run_bytes > 0) {
                    Protect(run_start * kPageSize, run_bytes, current);
                    run_bytes = 0;
                    tentative = 0;
                }
                current = perms;
            } else if (run_bytes > 0) {
                tentative += kPageSize;
            }
            const u8 count = CountOf<read>(state);
            if (change && (add ? count == 1 : count == 0)) {
                if (run_bytes == 0) {
                    run_start = page;
                    tentative = kPageSize;
                }
                run_bytes = tentative;
            }
        }
        if (run_bytes > 0) {
            Protect(run_start * kPageSize, run_bytes, current);
        }
    }
};

class SignalImpl final : public PageManager::Impl {
public:
    using Impl::Impl;

    void Protect(VAddr address, u64 size, MemoryPermission perms) override {
        ASSERT_MSG(perms != MemoryPermission::Write,
                   "Attempted to protect region as write-only which is not a valid permission");
        const u64 run = protect_calls.fetch_add(1, std::memory_order_relaxed) + 1;
        const int error = Core::AddressSpace::Protect(address, size, perms);
        if (error != 0) [[unlikely]] {
            ReportProtectFailure(error, address, size, run);
        }
    }

private:
    /// A protection the host refused leaves the caches' picture of guest
    /// memory wrong; going on would lose CPU writes. Reported once, then the
    /// process stops.
    [[noreturn]] static void ReportProtectFailure(int error, VAddr address, u64 size, u64 run) {
        if (!protect_failure_reported.exchange(true)) {
            const unsigned long long limit = MaxMapCount();
            if (error == ENOMEM) {
                std::fprintf(stderr,
                             "Page manager: protecting %#llx-%#llx failed with ENOMEM at "
                             "protection run %llu: the process reached the kernel's limit of "
                             "%llu mappings (vm.max_map_count); raise it, for example with "
                             "sysctl -w vm.max_map_count=%llu\n",
                             static_cast<unsigned long long>(address),
                             static_cast<unsigned long long>(address + size),
                             static_cast<unsigned long long>(run), limit,
                             limit < 1048576 ? 1048576ull : limit * 2);
            } else {
                std::fprintf(stderr,
                             "Page manager: protecting %#llx-%#llx failed at protection run "
                             "%llu: %s (vm.max_map_count is %llu)\n",
                             static_cast<unsigned long long>(address),
                             static_cast<unsigned long long>(address + size),
                             static_cast<unsigned long long>(run), std::strerror(error), limit);
            }
            std::fflush(stderr);
            LOG_CRITICAL("Render", "Host protection change failed: {}", std::strerror(error));
            assert_fail_impl();
        }
        for (;;) {
            ::pause();  // the first reporter ends the process
        }
    }
};

template <bool add, bool read>
void PageManager::Impl::UpdateRange(VAddr address, u64 size) {
    // Only guest addresses below 2^40 are covered.
    const u64 page = address >> kPageBits;
    const u64 page_end = std::min(kNumPages, (address + size + kPageSize - 1) >> kPageBits);
    if (size == 0 || page >= page_end) {
        return;
    }
    const u64 lock_first = page / kPagesPerGranule;
    const u64 lock_last = (page_end + kPagesPerGranule - 1) / kPagesPerGranule;
    Common::LockRange(locks, lock_first, lock_last);
    BeginUpdate(lock_first, lock_last);
    Vulkan::RasterizerHooks* const r = rasterizer.load(std::memory_order_acquire);
    const u64 aligned = page * kPageSize;
    const u64 aligned_end = page_end * kPageSize;
    if (r == nullptr || !r->IsMapped(aligned, aligned_end - aligned)) {
        LOG_WARNING("Render", "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    aligned, aligned_end);
    }
    Walk<add, read>(page, page_end, [](u64) { return true; });
    EndUpdate(lock_first, lock_last);
    Common::UnlockRange(locks, lock_first, lock_last);
}

template <bool add, bool read>
void PageManager::Impl::UpdateRegion(VAddr base, const RegionBits& mask) {
    const auto first = mask.FirstRange();
    const auto last = mask.LastRange();
    if (first.start >= 1024) {
        return;
    }
    if (first.end == last.end) {
        UpdateRange<add, read>(base + first.start * kPageSize,
                               (first.end - first.start) * kPageSize);
        return;
    }
    ASSERT(base % (kPagesPerGranule * kPageSize) == 0);
    const u64 base_page = base >> kPageBits;
    if (base_page >= kNumPages) {
        return;
    }
    const u64 granule = base_page / kPagesPerGranule;
    Common::SpinLock& lock = locks[granule];
    lock.lock();
    BeginUpdate(granule, granule + 1);
    Walk<add, read>(base_page + first.start, base_page + last.end,
                    [&](u64 page) { return mask.Get(page - base_page); });
    EndUpdate(granule, granule + 1);
    lock.unlock();
}

bool PageManager::Impl::RetryUnwatched(Vulkan::RasterizerHooks& r, VAddr address,
                                       bool write) const {
    // A watcher update lowers a page's count before it lifts the page's
    // protection, and a fault taken before the lift may be handled after it:
    // either way the service finds no watcher on a page that faulted for
    // one. Once no update of the granule is in flight, the page has the
    // guest's own protection: an access that protection allows is retried.
    // An access that faults again without any update in between faults for
    // another reason and goes on.
    const u64 page = address >> kPageBits;
    if (t_in_update) {
        return false;  // the update in flight is this thread's own
    }
    if (!r.IsMapped(address & ~(kPageSize - 1), kPageSize)) {
        return false;
    }
    const std::atomic_ref<u32> sequence{sequences[page / kPagesPerGranule]};
    // The service read the page's state before this: with the fence, an
    // update whose change it saw is seen here in flight or done, never as
    // not yet begun.
    std::atomic_thread_fence(std::memory_order_acquire);
    u32 settled = 0;
    for (u32 spins = 0;; ++spins) {
        settled = sequence.load(std::memory_order_acquire);
        if ((settled & 1) == 0) {
            break;
        }
        if (spins < 256) {
            __builtin_ia32_pause();
        } else {
            ::sched_yield();
        }
    }
    StaleRetry& last = t_stale_retry;
    const bool again = last.page == page && last.write == write && last.sequence == settled;
    if (again || !runtime_memory_guest_allows(address, write)) {
        last = {};
        return false;
    }
    last = {page, settled, write};
    return true;
}

PageManager::PageManager(Vulkan::RasterizerHooks* rasterizer)
    : impl{std::make_unique<SignalImpl>(rasterizer)} {
    Core::SignalDispatch::Instance().RegisterAccessViolationHandler(
        &PageManager::GuestFaultSignalHandler, Core::kPageTrackerFaultPriority);
}

PageManager::~PageManager() = default;

void PageManager::OnGpuMap(VAddr address, u64 size) {
    impl->OnMap(address, size);
}

void PageManager::OnGpuUnmap(VAddr address, u64 size) {
    impl->OnUnmap(address, size);
}

template <bool add>
void PageManager::UpdatePageWatchers(VAddr address, u64 size) {
    impl->UpdateRange<add, false>(address, size);
}

template <bool add, bool read>
void PageManager::UpdatePageWatchersForRegion(VAddr base, const RegionBits& mask) {
    impl->UpdateRegion<add, read>(base, mask);
}

template void PageManager::UpdatePageWatchers<true>(VAddr, u64);
template void PageManager::UpdatePageWatchers<false>(VAddr, u64);
template void PageManager::UpdatePageWatchersForRegion<true, false>(VAddr, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<false, false>(VAddr, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<true, true>(VAddr, const RegionBits&);
template void PageManager::UpdatePageWatchersForRegion<false, true>(VAddr, const RegionBits&);

u8 PageManager::PageStateOf(VAddr address) const {
    // Pages past the table are never watched.
    const u64 page = address >> kPageBits;
    return page < kNumPages ? impl->StateOf(page) : 0;
}

u64 PageManager::ProtectCalls() const {
    return impl->protect_calls.load();
}

bool PageManager::GuestFaultSignalHandler(void* context, void* fault_address) {
    Vulkan::RasterizerHooks* const r = Impl::rasterizer.load(std::memory_order_acquire);
    if (r == nullptr) {
        return false;
    }
    const bool gpu_thread = r->IsGpuSideThread();
    if (gpu_thread) {
        QmStats::gpu_signal_faults.fetch_add(1, std::memory_order_relaxed);
    } else if (runtime_fault_recover != nullptr) {
        return false;  // the armed recovery point deals with it
    }
    const VAddr address = reinterpret_cast<VAddr>(fault_address);
    if ((address >> kPageBits) >= kNumPages) {
        return false;  // past the page table: no page there is watched
    }
    const bool timed = QmStats::Enabled();
    const u64 start = timed ? NowNs() : 0;
    const bool write = Common::IsWriteError(context);
    bool handled;
    if (write) {
        handled = r->OnWriteFault(address, gpu_thread);
        if (timed) {
            QmStats::t_write_faults.fetch_add(NowNs() - start, std::memory_order_relaxed);
        }
    } else {
        QmStats::read_faults.fetch_add(1, std::memory_order_relaxed);
        handled = r->ReadMemory(address, 8, gpu_thread);
        if (timed) {
            QmStats::t_read_faults.fetch_add(NowNs() - start, std::memory_order_relaxed);
        }
    }
    if (handled) {
        t_stale_retry = {};
        return true;
    }
    // Declined, most often because the page shows no watcher: it may have
    // faulted for one an update was taking away.
    const Impl* const pages = Impl::live.load(std::memory_order_acquire);
    return pages != nullptr && pages->RetryUnwatched(*r, address, write);
}

} // namespace VideoCore
