// The tables of the guest memory map and the steps shared by its calls:
// placing mappings, keeping the host views of the reservation in step with
// them, splitting and dropping records.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/resource.h>

#include "platform/address_space.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "runtime/console_errno.h"
#include "runtime/memory/guest_granules.h"
#include "runtime/memory/memory_state.h"
#include "runtime/immortal.h"

namespace Runtime::Memory {

using ConsoleErrno::KernelError;

namespace {

// Counts the exclusive sections this thread has open, so that a nested one neither locks again nor
// publishes the table early.
thread_local int exclusive_depth = 0;
// Read sections the thread is inside: only the outermost takes the lock, so
// a query made inside runtime_memory_read_locked does not lock again.
thread_local int shared_depth = 0;

// The generation goes up once when an exclusive section opens and once when it closes, so its
// parity tells a lock-free reader whether a change is under way. The field itself is plain and is
// reached through an atomic reference.
std::atomic_ref<uint64_t> Generation() {
    return std::atomic_ref<uint64_t>(published.table_generation);
}

// Tables start with room for 256 records and double; false when they cannot.
template <typename T>
bool MakeRoom(std::vector<T>& table, size_t extra) {
    // After success the caller can insert that many records without a reallocation, so the
    // insertion cannot fail for lack of memory. A full table of 256 records asked for 4 more grows
    // to 512.
    if (table.size() + extra <= table.capacity()) {
        return true;
    }
    try {
        table.reserve(std::max({table.capacity() * 2, table.size() + extra, size_t{256}}));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Index of the first record of a sorted, non-overlapping table ending above
// the address.
template <typename T>
size_t FirstRecordEndingAbove(const std::vector<T>& table, uint64_t address) {
    // The record found may still start above the address: with records [0, 4) and [8, 12), both 4
    // and 9 give index 1. Callers that need the record holding the address must compare its start
    // as well.
    return static_cast<size_t>(
        std::partition_point(table.begin(), table.end(),
                             [address](const T& r) { return r.end <= address; }) -
        table.begin());
}

// The region list must never lose a record: a failed growth ends the program.
void EnsureRegionRoom(size_t extra) {
    if (!MakeRoom(State().regions, extra)) {
        std::fputs("Out of memory (host regions)\n", stderr);
        // _Exit does not flush the streams, so it is done by hand before it.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// The regions tile the reservation without gaps, so for an address inside it this is the region
// that holds the address.
size_t RegionIndex(uint64_t address) {
    return FirstRecordEndingAbove(State().regions, address);
}

// Splits the host region that strictly contains the address; a mapped view
// stays mapped, so its two parts keep their host protection.
void SplitRegion(uint64_t address) {
    auto& regions = State().regions;
    const size_t i = RegionIndex(address);
    // An address that already begins a region needs no split, so repeating a split does nothing.
    if (i >= regions.size() || regions[i].start >= address) {
        return;
    }
    EnsureRegionRoom(1);
    HostRegion tail = regions[i];
    tail.start = address;
    // The tail must point at its own part of the section: a view at 0x900000000 with backing
    // 0x20000, split at 0x900004000, gives a tail with backing 0x24000. A placeholder has no
    // backing to move.
    if (tail.mapped) {
        tail.backing += address - regions[i].start;
    }
    regions[i].end = address;
    regions.insert(regions.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
}

// Maps the section part of a region exactly at the region's address. No error goes back to the
// caller, as the range has already been carved out of whatever was there before.
void ViewMap(const HostRegion& region, uint32_t protection) {
    const auto& s = State();
    if (Platform::MapSectionView(s.section, region.backing, region.end - region.start,
                                 region.start, HostAccess(protection)) == nullptr) {
        win_fail("mapping a guest view", reinterpret_cast<const void*>(region.start),
                 region.end - region.start);
    }
}

// Joins the empty placeholders around [start, end) so that unmapping does not
// leave the region list ever more fragmented.
void CoalescePlaceholders(uint64_t start, uint64_t end) {
    auto& regions = State().regions;
    // Starting one region early lets a placeholder that ends exactly at the start join in. At the
    // bottom of the range there is no earlier one.
    size_t i = RegionIndex(start > kRangeStart ? start - 1 : start);
    while (i + 1 < regions.size() && regions[i].start < end) {
        // After a join the index stays put, so a run of several placeholders shrinks to one. The
        // last one inside the range also joins with a placeholder directly behind it.
        if (!regions[i].mapped && !regions[i + 1].mapped) {
            regions[i].end = regions[i + 1].end;
            regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

size_t InsertPosition(uint64_t start) {
    const auto& vmas = State().vmas;
    return static_cast<size_t>(
        std::partition_point(vmas.begin(), vmas.end(),
                             [start](const Vma& v) { return v.start < start; }) -
        vmas.begin());
}

// Ends are exclusive, so ranges that only touch do not overlap.
bool Overlaps(const Vma& v, uint64_t start, uint64_t end) {
    return v.start < end && start < v.end;
}

} // namespace

// Opens a change of the tables. Sections nest on one thread and only the outermost locks. It must
// not be opened while the thread holds only a SharedSection, because it would then wait for its
// own shared lock.
ExclusiveSection::ExclusiveSection() {
    if (exclusive_depth++ == 0) {
        State().lock.lock();
        Generation().fetch_add(1, std::memory_order_acq_rel);
    }
}

ExclusiveSection::~ExclusiveSection() {
    if (--exclusive_depth == 0) {
        // The pointer before the count: a reader takes the count first, so any
        // pointer it then sees belongs to storage at least that large.
        const auto& vmas = State().vmas;
        published.vmas.store(vmas.data(), std::memory_order_relaxed);
        published.count.store(vmas.size(), std::memory_order_release);
        // Raised last and with release order, so a reader that sees this generation also sees the
        // pointer and count stored before it.
        Generation().fetch_add(1, std::memory_order_release);
        State().lock.unlock();
    }
}

// Inside an exclusive or another shared section of the same thread the lock is already held, and
// taking it again could block forever. The choice is kept in owns_, so the destructor unlocks only
// what this object locked.
SharedSection::SharedSection() : owns_(exclusive_depth == 0 && shared_depth == 0) {
    if (owns_) {
        State().lock.lock_shared();
    }
    ++shared_depth;
}

SharedSection::~SharedSection() {
    --shared_depth;
    if (owns_) {
        State().lock.unlock_shared();
    }
}

bool InsideExclusiveSection() {
    return exclusive_depth > 0;
}

// Translates guest rights to host page rights. GPU rights count like CPU rights, because both work
// on the same host pages, and write always brings read: a mapping with only kProtGpuWrite becomes
// readable and writable on the host.
unsigned HostAccess(uint32_t protection) {
    if (protection & (kProtCpuWrite | kProtGpuWrite)) {
        return Platform::kAccessRead | Platform::kAccessWrite |
               ((protection & kProtCpuExec) ? Platform::kAccessExecute : 0);
    }
    if (protection & kProtCpuExec) {
        return Platform::kAccessRead | Platform::kAccessExecute;
    }
    if (protection & (kProtCpuRead | kProtGpuRead)) {
        return Platform::kAccessRead;
    }
    return Platform::kAccessNone;
}

uint64_t PoolSizeFromSetting(const char* megabytes) {
    constexpr std::int64_t kDefaultMb = 5056;
    const std::optional<std::int64_t> mib = Platform::Environment::Whole(
        "QM_DMEM_MB", megabytes, kDefaultMb, 16384, "a whole number of MiB from 5056 to 16384",
        "5056");
    // The shift turns MiB into bytes, so the default of 5056 gives 0x13C000000.
    return static_cast<uint64_t>(mib.value_or(kDefaultMb)) << 20;
}

uint64_t PoolSize() {
    // The setting is read once, on the first call. Later changes to the environment have no
    // effect, so all offset checks use the same size.
    static const uint64_t size = PoolSizeFromSetting(std::getenv("QM_DMEM_MB"));
    return size;
}

// Creates the section behind all guest memory, on first need and inside an exclusive section,
// since it fills the shared state. A false result leaves pool_ready unset, so the next call tries
// again.
bool EnsurePool() {
    auto& s = State();
    if (s.pool_ready) {
        return true;
    }
    if (!RangeAdopted()) {
        runtime_memory_reserve();
    }
    // Section pages take memory only when first touched, so the whole section
    // is created at once; there is no commit limit to fall back from.
    const uint64_t pool = PoolSize();
    // The flexible area follows the pool in the same section, so flexible backings begin at offset
    // pool_size and cannot meet a direct one.
    const uint64_t size = pool + kFlexibleArea;
    const int section = Platform::CreateMemorySection(size);
    if (section < 0 && errno == EFBIG) {
        // The section is a file in memory: the file-size limit holds for it too.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        std::fprintf(stderr,
                     "Runtime: cannot create %llu MiB of guest memory: %s (the file-size limit, "
                     "ulimit -f, is %llu bytes, and the guest memory is a file in memory); raise "
                     "it with ulimit -f unlimited\n",
                     static_cast<unsigned long long>(size >> 20), std::strerror(EFBIG),
                     static_cast<unsigned long long>(limit.rlim_cur));
        return false;
    }
    if (section < 0) {
        std::fprintf(stderr,
                     "Runtime: cannot create %llu MiB of guest memory (error %lu); is the page "
                     "file large enough?\n",
                     static_cast<unsigned long long>(size >> 20),
                     static_cast<unsigned long>(errno));
        return false;
    }
    // This second view of the whole section is readable and writable whatever the protection of
    // the guest views. The zeroing of released memory falls back on it.
    void* backing = Platform::MapSectionView(section, 0, size, 0,
                                             Platform::kAccessRead | Platform::kAccessWrite);
    if (backing == nullptr) {
        win_fail("mapping the guest memory backing", nullptr, size);
    }
    s.section = section;
    s.backing_base = static_cast<uint8_t*>(backing);
    s.pool_size = pool;
    s.pool_ready = true;
    return true;
}

// The region list is empty only until the range has been adopted; carving and joining always leave
// at least one region.
bool RangeAdopted() {
    return !State().regions.empty();
}

// Enters the whole reservation as one empty placeholder, from which all later regions are split.
// It belongs to an empty list only, or the tiling would be broken.
void AdoptRange() {
    auto& regions = State().regions;
    EnsureRegionRoom(1);
    regions.insert(regions.begin(), HostRegion{kRangeStart, kRangeEnd, 0, 0});
}

size_t FirstEndingAbove(uint64_t address) {
    return FirstRecordEndingAbove(State().vmas, address);
}

// Also returns reserved records, so callers that need backed memory must look at the kind. The
// pointer holds only until the table next changes.
const Vma* FindVma(uint64_t address) {
    const auto& vmas = State().vmas;
    const size_t i = FirstEndingAbove(address);
    if (i < vmas.size() && vmas[i].start <= address) {
        return &vmas[i];
    }
    return nullptr;
}

// Makes room for the given number of further records. Callers do this before their first change,
// so that the splits and inserts that follow neither fail nor move the table.
bool ReserveVmas(size_t extra) {
    auto& s = State();
    auto& vmas = s.vmas;
    if (vmas.size() + extra <= vmas.capacity()) {
        return true;
    }
    // Lock-free queries may still read the storage being outgrown: it is
    // retired, not freed (the storages double, so all of them together stay
    // below twice the last).
    try {
        // The place in the retired list is taken first, so that the push_back after the swap
        // cannot throw and free the old storage.
        s.retired_vmas.reserve(s.retired_vmas.size() + 1);
        std::vector<Vma> bigger;
        bigger.reserve(std::max({vmas.capacity() * 2, vmas.size() + extra, size_t{256}}));
        bigger.assign(vmas.begin(), vmas.end());
        vmas.swap(bigger);
        // The very first growth has no old storage to retire.
        if (bigger.capacity() != 0) {
            s.retired_vmas.push_back(std::move(bigger));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Tells whether allocated blocks hold every byte of the range, even across several blocks. With
// blocks [0, 0x8000) and [0x8000, 0x10000), offset 0x4000 and length 0x8000 step from 0x4000 to
// 0x8000 to 0x10000 and succeed. An empty range counts as covered.
bool CoveredByBlocks(uint64_t offset, uint64_t length) {
    const auto& blocks = State().blocks;
    if (length > UINT64_MAX - offset) {
        return false;
    }
    uint64_t pos = offset;
    const uint64_t end = offset + length;
    while (pos < end) {
        const Block* holder = nullptr;
        for (const Block& b : blocks) {
            if (b.used && b.start <= pos && pos - b.start < b.size) {
                holder = &b;
                break;
            }
        }
        if (holder == nullptr) {
            return false;
        }
        pos = holder->start + holder->size;
    }
    return true;
}

// Turns the host side of [start, end) into one empty placeholder, whatever mix of views and
// placeholders was there. It leaves the guest records alone: callers bring those in line through
// DropRange.
void CarveHost(uint64_t start, uint64_t end) {
    auto& regions = State().regions;
    if (regions.empty() || start >= end || start < kRangeStart || end > kRangeEnd) {
        win_fail("guest range outside the reservation", reinterpret_cast<const void*>(start),
                 end - start);
    }
    {
        const size_t i = RegionIndex(start);
        if (i < regions.size() && regions[i].start == start && regions[i].end == end &&
            !regions[i].mapped) {
            return;
        }
    }
    // Both splits are done before the indices are taken, since each may insert a region and shift
    // the ones behind it.
    SplitRegion(start);
    SplitRegion(end);
    const size_t first = RegionIndex(start);
    const size_t last = RegionIndex(end);  // first region at or after `end`
    bool any_mapped = false;
    for (size_t i = first; i < last; ++i) {
        any_mapped = any_mapped || regions[i].mapped;
    }
    // One replacing mapping drops every view in the range at once and leaves
    // the parts outside it, with their protections, as they were.
    if (any_mapped && !Platform::ReturnToReserved(start, end - start)) {
        win_fail("coalescing placeholders", reinterpret_cast<const void*>(start), end - start);
    }
    // The first region is overwritten with the joined placeholder and the others are erased, so
    // the list still covers the reservation without gaps.
    regions[first] = HostRegion{start, end, 0, 0};
    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                  regions.begin() + static_cast<std::ptrdiff_t>(last));
}

// Cuts the record that strictly contains the address in two. In a gap or at the start of a record
// it does nothing.
void SplitAt(uint64_t address) {
    auto& vmas = State().vmas;
    const size_t i = FirstEndingAbove(address);
    if (i >= vmas.size() || vmas[i].start >= address) {
        return;
    }
    Vma tail = vmas[i];
    tail.start = address;
    // Both direct and flexible tails advance into the section, so that every
    // byte of the tail keeps its own backing (a flexible tail that kept the
    // head's offset would free and address the head's pages).
    if (tail.kind != kReserved) {
        tail.backing += address - vmas[i].start;
    }
    vmas[i].end = address;
    // Callers make room first; growing here would free storage that lock-free
    // queries may be reading.
    if (!ReserveVmas(1)) {
        std::fputs("Out of memory (guest mappings)\n", stderr);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    vmas.insert(vmas.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
}

void FlexFree(uint64_t backing, uint64_t length) {
    auto& s = State();
    // Backings count from the start of the section, so the pool size is taken off first. With a
    // pool of 0x13C000000, backing 0x13C008000 and length 0x8000 free pages 2 and 3.
    const uint64_t first = (backing - s.pool_size) / kPageSize;
    const uint64_t count = length / kPageSize;
    for (uint64_t p = first; p < first + count && p < kFlexiblePages; ++p) {
        s.flex_bitmap[p / 64] &= ~(uint64_t{1} << (p % 64));
    }
    // Pages are zeroed when they are freed, so MapFlexibleLocked can hand them out again without
    // clearing them.
    if (!Platform::ZeroSection(s.section, backing, length)) {
        std::memset(s.backing_base + backing, 0, length);
    }
}

// Removes the guest records of a range and frees the flexible pages among them; direct memory
// stays with its block. Host views are not touched here, so CarveHost has to deal with them. The
// caller must have made room for two splits.
void DropRange(uint64_t start, uint64_t end) {
    auto& s = State();
    // After the two cuts each record lies wholly inside or wholly outside the range, so the loop
    // can drop whole records.
    SplitAt(start);
    SplitAt(end);
    auto& vmas = s.vmas;
    const size_t first = FirstEndingAbove(start);
    size_t last = first;
    while (last < vmas.size() && vmas[last].start < end) {
        if (vmas[last].kind == kFlexible) {
            const uint64_t length = vmas[last].end - vmas[last].start;
            FlexFree(vmas[last].backing, length);
            s.flexible_bytes -= length;
        }
        ++last;
    }
    vmas.erase(vmas.begin() + static_cast<std::ptrdiff_t>(first),
               vmas.begin() + static_cast<std::ptrdiff_t>(last));
    MarkGuestRange(start, end, false);
}

bool HostProtect(uint64_t start, uint64_t end, unsigned access) {
    const auto& regions = State().regions;
    for (size_t i = RegionIndex(start); i < regions.size() && regions[i].start < end; ++i) {
        if (!regions[i].mapped) {
            continue;
        }
        // Host regions do not have to match the range asked for, so each one is clipped to it;
        // placeholders were skipped because they have no pages to protect.
        const uint64_t a = std::max(start, regions[i].start);
        const uint64_t b = std::min(end, regions[i].end);
        if (!Platform::ProtectRange(a, b - a, access)) {
            return false;
        }
    }
    return true;
}

// Puts one new record into the map. With kMapFixed it goes exactly to the given address and
// replaces what is there; otherwise the address is a lower bound for a first-fit search. The
// checks come before any change, so an error return leaves the tables as they were.
int32_t Place(uint64_t* address, uint64_t length, uint32_t protection, int32_t flags,
              uint64_t alignment, uint32_t kind, int32_t memory_type, uint64_t backing) {
    auto& s = State();
    uint64_t start = *address;
    if (flags & kMapFixed) {
        if (start == 0 || start % kPageSize != 0) {
            return KernelError(ConsoleErrno::kEINVAL);
        }
        // A fixed range outside the console range is the guest's mistake, not
        // a host failure: refuse it instead of stopping.
        if (start < kRangeStart || start > kRangeEnd || length > kRangeEnd - start) {
            return KernelError(ConsoleErrno::kEINVAL);
        }
        if (flags & kMapNoOverwrite) {
            for (size_t i = FirstEndingAbove(start);
                 i < s.vmas.size() && s.vmas[i].start < start + length; ++i) {
                // Reservations may be covered even with this flag, since they hold no memory that
                // could be lost.
                if (s.vmas[i].kind != kReserved) {
                    return KernelError(ConsoleErrno::kENOMEM);
                }
            }
        }
    } else {
        // An address of 0 starts the search at the bottom of the range. Reserved records count as
        // taken here, so a reservation keeps other mappings out.
        uint64_t candidate = AlignUp(std::max(start, kRangeStart), alignment);
        for (size_t i = FirstEndingAbove(candidate); i < s.vmas.size(); ++i) {
            if (candidate == 0 || candidate >= kRangeEnd) {
                break;
            }
            if (s.vmas[i].start >= candidate + length) {
                break;
            }
            if (Overlaps(s.vmas[i], candidate, candidate + length)) {
                // With R as the range start, a length of 0x8000, 0x4000 alignment and records at
                // [R, R+0x4000) and [R+0x8000, R+0xC000), the candidate moves to R+0x4000, which
                // is too small a gap, and then to R+0xC000.
                candidate = AlignUp(s.vmas[i].end, alignment);
            }
        }
        if (candidate == 0 || candidate > kRangeEnd || length > kRangeEnd - candidate) {
            return KernelError(ConsoleErrno::kENOMEM);
        }
        start = candidate;
    }
    // Dropping the old records needs at most two splits and the new record one insert, so this
    // room is enough for the steps below.
    if (!ReserveVmas(4)) {
        return KernelError(ConsoleErrno::kENOMEM);
    }
    const uint64_t end = start + length;
    CarveHost(start, end);
    if (kind != kReserved) {
        // After the carving a single placeholder spans exactly this range, so it can become the
        // view as a whole.
        HostRegion& region = s.regions[RegionIndex(start)];
        region.backing = backing;
        region.mapped = 1;
        ViewMap(region, protection);
    }
    DropRange(start, end);
    // The position is looked up only now, because DropRange may have added and removed records
    // before it.
    s.vmas.insert(s.vmas.begin() + static_cast<std::ptrdiff_t>(InsertPosition(start)),
                  Vma{start, end, kind, protection, memory_type, backing});
    if (kind != kReserved) {
        if (kind == kFlexible) {
            s.flexible_bytes += length;
        }
        MarkGuestRange(start, end, true);
        // The hook is only queued here, as the lock is still held; the outer call flushes it. A
        // reservation queues none, having no memory to report.
        QueueHook(kHookMap, start, length);
    }
    *address = start;
    return 0;
}

// Drops all mappings in a range, reservations included. A range with nothing in it succeeds
// without a change. Pass false for queue_hooks only when the unmap has already been announced.
int32_t UnmapLocked(uint64_t address, uint64_t length, bool queue_hooks) {
    auto& s = State();
    if (address % kPageSize != 0 || length == 0 || !PageRangeFits(address, length)) {
        return KernelError(ConsoleErrno::kEINVAL);
    }
    const uint64_t end = AlignUp(address + length, kPageSize);
    if (!ReserveVmas(3)) {
        return KernelError(ConsoleErrno::kENOMEM);
    }
    bool any = false;
    // CarveHost changes the host regions and not the records, so the index and the reference stay
    // valid through the loop; the records go afterwards in one step.
    for (size_t i = FirstEndingAbove(address); i < s.vmas.size() && s.vmas[i].start < end; ++i) {
        const Vma& v = s.vmas[i];
        any = true;
        // A reservation is a placeholder on the host already and was never announced as a mapping.
        if (v.kind == kReserved) {
            continue;
        }
        const uint64_t a = std::max(address, v.start);
        const uint64_t b = std::min(end, v.end);
        if (queue_hooks) {
            QueueHook(kHookUnmap, a, b - a);
        }
        CarveHost(a, b);
    }
    if (any) {
        DropRange(address, end);
        // Done after the whole range is empty, so that the placeholders left by each mapping can
        // join each other and their neighbours.
        CoalescePlaceholders(std::max(address, kRangeStart), std::min(end, kRangeEnd));
    }
    return 0;
}

int32_t MapDirectLocked(void** address, uint64_t length, int32_t protection, int32_t flags,
                        int64_t offset, uint64_t alignment) {
    auto& s = State();
    if (alignment == 0) {
        alignment = kPageSize;
    }
    // The pool needs no check of its own: blocks come from direct_allocate, which creates the pool
    // first, so a covered range implies that it exists.
    if (address == nullptr || offset < 0 || static_cast<uint64_t>(offset) % kPageSize != 0 ||
        length % kPageSize != 0 || length == 0 || alignment < kPageSize ||
        alignment > PoolSize() || !IsPowerOfTwo(alignment) ||
        (static_cast<uint32_t>(protection) & ~kProtAll) != 0 ||
        !CoveredByBlocks(static_cast<uint64_t>(offset), length)) {
        return KernelError(ConsoleErrno::kEINVAL);
    }
    // A range across several blocks takes the type of the block that holds its first byte.
    int32_t memory_type = -1;
    for (const Block& b : s.blocks) {
        if (b.used && b.start <= static_cast<uint64_t>(offset) &&
            static_cast<uint64_t>(offset) - b.start < b.size) {
            memory_type = b.memory_type;
            break;
        }
    }
    uint64_t where = reinterpret_cast<uint64_t>(*address);
    const int32_t rc = Place(&where, length, static_cast<uint32_t>(protection), flags, alignment,
                             kDirect, memory_type, static_cast<uint64_t>(offset));
    if (rc != 0) {
        return rc;
    }
    *address = reinterpret_cast<void*>(where);
    ++s.maps;
    std::printf("Runtime: mapped direct memory %p, size=%llu, prot=0x%x\n", *address,
                static_cast<unsigned long long>(length), static_cast<unsigned>(protection));
    return 0;
}

// Finds free pages in the flexible area, marks them and places a mapping on them. The pages must
// be contiguous in the section because one record has one backing offset.
int32_t MapFlexibleLocked(void** address, uint64_t length, int32_t protection, int32_t flags) {
    auto& s = State();
    int32_t rc = 0;
    uint64_t first = 0;
    const uint64_t pages = length / kPageSize;
    if (address == nullptr || (static_cast<uint32_t>(protection) & ~kProtAll) != 0 ||
        length == 0 || length % kPageSize != 0) {
        rc = KernelError(ConsoleErrno::kEINVAL);
    } else if (length > kFlexibleBudget - s.flexible_bytes || !EnsurePool()) {
        // The length is compared with what is left of the budget, not added to the bytes in use,
        // so a huge length cannot wrap. An over-budget request also fails before the pool is
        // created.
        rc = KernelError(ConsoleErrno::kENOMEM);
    } else {
        // First fit from page 0.
        uint64_t run = 0;
        uint64_t p = 0;
        // For 2 pages with pages 0 and 2 in use, the run reaches 2 at page 4, the loop leaves p at
        // 5, and the first page is 5 - 2 = 3.
        for (; p < kFlexiblePages && run < pages; ++p) {
            const bool used = (s.flex_bitmap[p / 64] >> (p % 64)) & 1;
            run = used ? 0 : run + 1;
        }
        if (run < pages) {
            rc = KernelError(ConsoleErrno::kENOMEM);
        } else {
            first = p - pages;
        }
    }
    if (rc == 0) {
        auto mark = [&](bool used) {
            for (uint64_t q = first; q < first + pages; ++q) {
                if (used) {
                    s.flex_bitmap[q / 64] |= uint64_t{1} << (q % 64);
                } else {
                    s.flex_bitmap[q / 64] &= ~(uint64_t{1} << (q % 64));
                }
            }
        };
        mark(true);
        uint64_t where = reinterpret_cast<uint64_t>(*address);
        rc = Place(&where, length, static_cast<uint32_t>(protection), flags, kPageSize,
                   kFlexible, 0, s.pool_size + first * kPageSize);
        if (rc != 0) {
            // Place failed before changing anything, so clearing the marks puts the bitmap back as
            // it was.
            mark(false);
        } else {
            *address = reinterpret_cast<void*>(where);
            ++s.flexible_maps;
            std::printf("Runtime: mapped flexible memory %p, size=%llu, prot=0x%x\n", *address,
                        static_cast<unsigned long long>(length),
                        static_cast<unsigned>(protection));
            return 0;
        }
    }
    std::fprintf(stderr, "Runtime: flexible map of %llu bytes failed (0x%x), in use=%llu\n",
                 static_cast<unsigned long long>(length), static_cast<unsigned>(rc),
                 static_cast<unsigned long long>(s.flexible_bytes));
    return rc;
}

// Changes the protection, and with a memory type of 0 or more the type too, of a range that must
// be backed throughout.
int32_t ProtectLocked(uint64_t address, uint64_t length, int32_t protection, int32_t memory_type) {
    auto& s = State();
    if ((static_cast<uint32_t>(protection) & ~kProtAll) != 0 || !PageRangeFits(address, length)) {
        return KernelError(ConsoleErrno::kEINVAL);
    }
    // Partly covered pages are changed whole: address 0x900005000 with length 0x1000 becomes
    // [0x900004000, 0x900008000).
    const uint64_t start = AlignDown(address, kPageSize);
    const uint64_t end = AlignUp(address + length, kPageSize);
    if (start == end) {
        return 0;
    }
    // Walks the records end to end before anything is changed; a gap or a reservation anywhere in
    // the range refuses the whole call.
    uint64_t pos = start;
    for (size_t i = FirstEndingAbove(start); pos < end; ++i) {
        if (i >= s.vmas.size() || s.vmas[i].start > pos || s.vmas[i].kind == kReserved) {
            return KernelError(ConsoleErrno::kEINVAL);
        }
        pos = s.vmas[i].end;
    }
    if (!ReserveVmas(2)) {
        return KernelError(ConsoleErrno::kENOMEM);
    }
    // The host pages come first, so the records take the new protection only after the host has
    // accepted it.
    if (!HostProtect(start, end, HostAccess(static_cast<uint32_t>(protection)))) {
        return KernelError(ConsoleErrno::kEINVAL);
    }
    // Cutting at both edges keeps the parts of the outer mappings outside the range at their old
    // protection.
    SplitAt(start);
    SplitAt(end);
    for (size_t i = FirstEndingAbove(start); i < s.vmas.size() && s.vmas[i].start < end; ++i) {
        s.vmas[i].protection = static_cast<uint32_t>(protection);
        if (memory_type >= 0) {
            s.vmas[i].memory_type = memory_type;
        }
    }
    QueueHook(kHookProtect, start, end - start);
    ++s.protects;
    return 0;
}

// Protecting a part of a mapping leaves split records that are not joined again, even when their
// protections match later. This finds the full stretch by walking both ways from the record that
// holds the address.
bool ProtectionRun(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                   uint32_t* out_protection) {
    const auto& vmas = State().vmas;
    const size_t i = FirstEndingAbove(address);
    if (i >= vmas.size() || vmas[i].start > address || vmas[i].kind == kReserved) {
        return false;
    }
    const uint32_t protection = vmas[i].protection;
    // The backing and type play no part: a direct and a flexible mapping form one run when they
    // touch and share a protection.
    auto joins = [protection](const Vma& outer, const Vma& inner_edge_owner, bool before) {
        return outer.kind != kReserved && outer.protection == protection &&
               (before ? outer.end == inner_edge_owner.start : outer.start == inner_edge_owner.end);
    };
    size_t first = i;
    while (first > 0 && joins(vmas[first - 1], vmas[first], true)) {
        --first;
    }
    size_t last = i;
    while (last + 1 < vmas.size() && joins(vmas[last + 1], vmas[last], false)) {
        ++last;
    }
    if (out_start != nullptr) {
        *out_start = vmas[first].start;
    }
    if (out_end != nullptr) {
        *out_end = vmas[last].end;
    }
    if (out_protection != nullptr) {
        *out_protection = protection;
    }
    return true;
}

// All values are read under one shared section, so the table counters belong to the same moment.
Counters ReadCounters() {
    SharedSection section;
    const auto& s = State();
    return Counters{s.allocations, s.maps,     s.live_bytes,
                    s.flexible_maps, s.flexible_bytes, s.protects,
                    s.queries.load(std::memory_order_relaxed), s.vmas.size()};
}

} // namespace Runtime::Memory

// Hands out addresses in the low area by moving low_next upwards; a range is never handed out
// twice. These mappings get no record in the guest tables, only marked granules.
extern "C" void* runtime_low_map(size_t size, unsigned access) {
    using namespace Runtime::Memory;
    constexpr uint64_t kLowEnd = 0x1000000000ull;
    const uint64_t length = AlignUp(size, kPageSize);
    // The unrounded size is checked too, as rounding a huge one up could wrap to a small length.
    if (length == 0 || size > kLowEnd) {
        return nullptr;
    }
    ExclusiveSection section;
    auto& s = State();
    if (s.low_next > kLowEnd || length > kLowEnd - s.low_next) {
        return nullptr;
    }
    void* p = Platform::MapAnonymousAt(s.low_next, length, access & 7u);
    if (p != nullptr) {
        // The marks let the fault handler recognise addresses in this mapping as the guest's.
        MarkGuestRange(reinterpret_cast<uint64_t>(p), reinterpret_cast<uint64_t>(p) + length, true);
    }
    // Each mapping is followed by a gap of 64 KiB, so a size of 0x5000 moves the next address up
    // by 0x18000. It also moves after a failure, so the next call tries another place.
    s.low_next += length + 0x10000;
    return p;
}

// Maps at exactly the given address, in host pages instead of the guest's 16 KiB ones. Like the
// low mappings it enters no record in the guest tables.
extern "C" void* runtime_fixed_map(uint64_t address, size_t size, unsigned access) {
    using namespace Runtime::Memory;
    const uint64_t page = Platform::PageSize();
    const uint64_t length = AlignUp(size, page);
    // The mask test relies on the host page size being a power of two, and the last test keeps
    // address + length from wrapping.
    if (length == 0 || address == 0 || (address & (page - 1)) != 0 || address > ~uint64_t{0} - length) {
        return nullptr;
    }
    ExclusiveSection section;
    void* p = Platform::MapAnonymousAt(address, length, access & 7u);
    if (p != nullptr) {
        MarkGuestRange(address, address + length, true);
    }
    return p;
}
