// The console kernel's memory functions as the game calls them.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/address_space.h"
#include "runtime/console_errno.h"
#include "runtime/memory/memory_state.h"

namespace Runtime::Memory {

using ConsoleErrno::KernelError;

namespace {

// The error numbers are wrapped once here in the form the calls hand back, so a function can
// return one as it stands. Success is 0 in each call that reports a status.
const int32_t kEINVAL = KernelError(ConsoleErrno::kEINVAL);
const int32_t kENOMEM = KernelError(ConsoleErrno::kENOMEM);
const int32_t kEACCES = KernelError(ConsoleErrno::kEACCES);
const int32_t kEAGAIN = KernelError(ConsoleErrno::kEAGAIN);

// Finds an unused entry of the block table, or returns null when all are taken. The entry is not
// marked as taken, so the caller has to fill it inside the same exclusive section; a second call
// before that would return the same one.
Block* FreeSlot() {
    for (Block& b : State().blocks) {
        if (!b.used) {
            return &b;
        }
    }
    return nullptr;
}

// Zeroes released section bytes so that the next owner sees fresh memory.
void ZeroBacking(uint64_t offset, uint64_t length) {
    auto& s = State();
    // When the section cannot zero the range itself, the bytes are cleared through the view of the
    // whole section that EnsurePool made. That view exists whether or not the game has the range
    // mapped.
    if (!Platform::ZeroSection(s.section, offset, length)) {
        std::memset(s.backing_base + offset, 0, length);
    }
}

} // namespace

// The size comes from the setting and not from the section, so it can be asked before the pool has
// been created.
uint64_t direct_size() noexcept {
    return PoolSize();
}

// Hands out a range of pool offsets and records it as a block. The result is an offset into the
// pool, not an address: the game can reach the memory only after direct_map has placed that offset
// somewhere.
int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length,
                        uint64_t alignment, int32_t memory_type, int64_t* out_offset) noexcept {
    if (alignment == 0) {
        alignment = kPageSize;
    }
    const uint64_t pool = PoolSize();
    // Negative bounds are refused before the casts below, where -1 would turn into a huge unsigned
    // offset.
    if (alignment < kPageSize || length == 0 || length % kPageSize != 0 || search_start < 0 ||
        search_end < 0 || out_offset == nullptr || alignment > pool ||
        !IsPowerOfTwo(alignment) || memory_type > kMaxMemoryType) {
        return kEINVAL;
    }
    const uint64_t window_start = static_cast<uint64_t>(search_start);
    // A search end past the pool is cut back, not refused: a window of 0 to 16 GiB on a pool of
    // 5056 MiB is searched up to 5056 MiB.
    const uint64_t window_end = std::min(static_cast<uint64_t>(search_end), pool);
    // The emptiness test has to come first, since the unsigned difference would wrap for a window
    // whose end lies below its start.
    if (window_start >= window_end || window_end - window_start < length) {
        return kEAGAIN;
    }
    uint64_t candidate = 0;
    {
        ExclusiveSection section;
        auto& s = State();
        // The first allocation creates the pool. Failing to get host memory is reported as
        // kENOMEM, while a full block table or a window without a fitting gap gives kEAGAIN.
        if (!EnsurePool()) {
            return kENOMEM;
        }
        Block* slot = FreeSlot();
        if (slot == nullptr) {
            return kEAGAIN;
        }
        // First fit. Walking the used blocks in address order reaches the same
        // candidate as rescanning all blocks after every move: a move past a
        // block never jumps over the lowest aligned place that fits.
        std::vector<const Block*> used;
        // The function is noexcept, so an exception that left it would end the program. Taking the
        // room here keeps the allocation inside the try.
        try {
            used.reserve(kBlockSlots);
        } catch (const std::bad_alloc&) {
            return kENOMEM;
        }
        for (const Block& b : s.blocks) {
            if (b.used) {
                used.push_back(&b);
            }
        }
        std::sort(used.begin(), used.end(),
                  [](const Block* x, const Block* y) { return x->start < y->start; });
        // With length 0x8000, alignment 0x10000, a window from 0 and blocks at [0, 0x4000) and
        // [0x14000, 0x18000), the candidate goes from 0 to 0x10000, still meets the second block,
        // and ends at 0x20000.
        candidate = AlignUp(window_start, alignment);
        for (const Block* b : used) {
            // A candidate below the window start means that AlignUp wrapped. Comparing with the
            // window end before subtracting keeps the difference from wrapping too.
            if (candidate < window_start || candidate > window_end ||
                length > window_end - candidate) {
                break;
            }
            if (b->start + b->size <= candidate) {
                continue;
            }
            if (b->start >= candidate + length) {
                break;
            }
            candidate = AlignUp(b->start + b->size, alignment);
        }
        // The same test again, because the last move in the loop may have pushed the candidate out
        // of the window with no further block left to check it.
        if (candidate < window_start || candidate > window_end ||
            length > window_end - candidate) {
            return kEAGAIN;
        }
        *slot = Block{candidate, length, memory_type, 1};
        ++s.allocations;
        s.live_bytes += length;
    }
    *out_offset = static_cast<int64_t>(candidate);
    std::printf("Runtime: direct allocation offset=0x%llx, size=%llu bytes, type=%d\n",
                static_cast<unsigned long long>(candidate),
                static_cast<unsigned long long>(length), memory_type);
    return 0;
}

// Does the mapping in MapDirectLocked under the exclusive lock. The hooks that step queues are
// flushed after the section has closed, so they do not run under the lock taken here; the other
// changing calls follow the same pattern.
int32_t direct_map(void** address, uint64_t length, int32_t protection, int32_t flags,
                   int64_t offset, uint64_t alignment) noexcept {
    int32_t rc;
    {
        ExclusiveSection section;
        rc = MapDirectLocked(address, length, protection, flags, offset, alignment);
    }
    flush_hooks();
    return rc;
}

// The name is not kept, so virtual_query later reports the kind of the mapping instead of it.
int32_t direct_map_named(void** address, uint64_t length, int32_t protection, int32_t flags,
                         int64_t offset, uint64_t alignment, const char* /*name*/) noexcept {
    return direct_map(address, length, protection, flags, offset, alignment);
}

// Gives pool offsets back: first every direct mapping of them is dropped, then the blocks are cut,
// then the bytes are zeroed. The range may span several blocks, but a single page in it that is
// not allocated makes the call fail with nothing changed.
int32_t direct_release(int64_t offset, uint64_t length) noexcept {
    if (offset < 0 || static_cast<uint64_t>(offset) % kPageSize != 0 ||
        length % kPageSize != 0) {
        return kEINVAL;
    }
    if (length == 0) {
        return 0;
    }
    const uint64_t start = static_cast<uint64_t>(offset);
    // The sum can wrap for a huge length, but CoveredByBlocks refuses such a range before the end
    // is used.
    const uint64_t end = start + length;
    int32_t rc = 0;
    {
        ExclusiveSection section;
        auto& s = State();
        if (!CoveredByBlocks(start, length)) {
            rc = kEINVAL;
        } else {
            // A block that holds the released range strictly inside keeps its
            // head and needs a second slot for its tail. Without one nothing
            // is released, so no allocated range can drop out of the table.
            Block* split = nullptr;
            // Blocks never overlap, so at most one can reach past the range on both sides.
            for (Block& b : s.blocks) {
                if (b.used && b.start < start && b.start + b.size > end) {
                    split = &b;
                }
            }
            Block* tail_slot = split != nullptr ? FreeSlot() : nullptr;
            if (split != nullptr && tail_slot == nullptr) {
                rc = kENOMEM;
            } else {
                struct Range {
                    uint64_t address;
                    uint64_t length;
                };
                // The affected views are gathered before the first is unmapped, because
                // UnmapLocked splits and erases records of the very table this loop walks.
                std::vector<Range> views;
                try {
                    for (const Vma& v : s.vmas) {
                        if (v.kind != kDirect) {
                            continue;
                        }
                        // Turns the overlap in pool offsets back into an address. A view at
                        // 0x900000000 of 0x10000 bytes with backing 0x20000, met by a release of
                        // [0x24000, 0x28000), gives address 0x900004000 and length 0x4000.
                        const uint64_t a = std::max(start, v.backing);
                        const uint64_t b = std::min(end, v.backing + (v.end - v.start));
                        if (a < b) {
                            views.push_back({v.start + (a - v.backing), b - a});
                        }
                    }
                } catch (const std::bad_alloc&) {
                    // Nothing has been unmapped or queued at this point, so leaving without the
                    // flush below loses no hook.
                    return kENOMEM;
                }
                for (const Range& r : views) {
                    UnmapLocked(r.address, r.length, true);
                }
                // Releasing [0x8000, 0x10000) from a block [0, 0x20000) leaves a head of 0x8000
                // bytes and puts [0x10000, 0x20000) into the tail slot. If the loop reaches that
                // slot later, its start equals the end of the range and it is skipped.
                for (Block& b : s.blocks) {
                    const uint64_t b_end = b.start + b.size;
                    if (!b.used || b_end <= start || end <= b.start) {
                        continue;
                    }
                    const bool head = b.start < start;
                    const bool tail = b_end > end;
                    if (head && tail) {
                        *tail_slot = Block{end, b_end - end, b.memory_type, 1};
                        b.size = start - b.start;
                    } else if (head) {
                        b.size = start - b.start;
                    } else if (tail) {
                        b.size = b_end - end;
                        b.start = end;
                    } else {
                        b = Block{};
                    }
                }
                s.live_bytes -= length;
                // Zeroing comes after the unmapping, since the game could write to the bytes again
                // through a view that was still mapped.
                ZeroBacking(start, length);
            }
        }
    }
    flush_hooks();
    return rc;
}

// Works for direct and flexible mappings alike. Direct memory stays allocated and keeps its bytes,
// so it can be mapped again; flexible pages are freed and zeroed on the way through DropRange.
int32_t direct_unmap(void* address, uint64_t length) noexcept {
    const uint64_t where = reinterpret_cast<uint64_t>(address);
    // The GPU side hears of the unmap before the pages go, while it can still
    // read them; the queued unmap entries are then not needed.
    if (where % kPageSize == 0 && length != 0 && PageRangeFits(where, length)) {
        // Notice is given only for a range that passes the argument checks UnmapLocked makes, and
        // with the length rounded up to whole pages as it does.
        NotifyUnmapNow(where, AlignUp(length, kPageSize));
    }
    int32_t rc;
    {
        ExclusiveSection section;
        rc = UnmapLocked(where, length, false);
    }
    flush_hooks();
    return rc;
}

// Takes no offset, because the pages are picked from the flexible area behind the pool and involve
// no block.
int32_t map_flexible(void** address, uint64_t length, int32_t protection, int32_t flags) noexcept {
    int32_t rc;
    {
        ExclusiveSection section;
        rc = MapFlexibleLocked(address, length, protection, flags);
    }
    flush_hooks();
    return rc;
}

int32_t map_flexible_named(void** address, uint64_t length, int32_t protection, int32_t flags,
                           const char* /*name*/) noexcept {
    return map_flexible(address, length, protection, flags);
}

// Unmapping is enough here, as flexible pages belong to their mapping and go back to the area when
// its record is dropped.
int32_t release_flexible(void* address, uint64_t length) noexcept {
    return direct_unmap(address, length);
}

// Records address space with nothing behind it. Placements without a fixed address then keep out
// of the range, while a fixed mapping may later be put over it.
int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment) noexcept {
    if (alignment == 0) {
        alignment = kPageSize;
    }
    if (address == nullptr || length == 0 || length % kPageSize != 0 || alignment < kPageSize ||
        alignment > PoolSize() || !IsPowerOfTwo(alignment)) {
        return kEINVAL;
    }
    int32_t rc;
    uint64_t where = reinterpret_cast<uint64_t>(*address);
    {
        ExclusiveSection section;
        auto& s = State();
        rc = 0;
        // Only the address range is needed, not the pool, since a reservation has no backing.
        if (!RangeAdopted()) {
            runtime_memory_reserve();
        }
        // A fixed reservation may not cover any record, not even another reservation, whereas
        // Place on its own would replace what it finds. A range that does not fit is left for
        // Place to refuse.
        if ((flags & kMapFixed) && PageRangeFits(where, length)) {
            const size_t i = FirstEndingAbove(where);
            if (i < s.vmas.size() && s.vmas[i].start < where + length) {
                rc = kENOMEM;
            }
        }
        if (rc == 0) {
            rc = Place(&where, length, 0, flags, alignment, kReserved, 0, 0);
        }
    }
    if (rc == 0) {
        *address = reinterpret_cast<void*>(where);
        std::printf("Runtime: reserved virtual range %p, size=%llu\n", *address,
                    static_cast<unsigned long long>(length));
    }
    flush_hooks();
    return rc;
}

int32_t kernel_mprotect(const void* address, uint64_t length, int32_t protection) noexcept {
    int32_t rc;
    {
        ExclusiveSection section;
        // The -1 leaves the memory type of the mappings as it is.
        rc = ProtectLocked(reinterpret_cast<uint64_t>(address), length, protection, -1);
    }
    flush_hooks();
    return rc;
}

// Reports the whole stretch of touching mappings that share one protection, which can be longer
// than a single mapping. Unmapped and merely reserved addresses give kEACCES, and each output may
// be null.
int32_t query_protection(void* address, void** out_start, void** out_end,
                         uint32_t* out_protection) noexcept {
    SharedSection section;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t protection = 0;
    if (!ProtectionRun(reinterpret_cast<uint64_t>(address), &start, &end, &protection)) {
        return kEACCES;
    }
    if (out_start != nullptr) {
        *out_start = reinterpret_cast<void*>(start);
    }
    if (out_end != nullptr) {
        *out_end = reinterpret_cast<void*>(end);
    }
    if (out_protection != nullptr) {
        *out_protection = protection;
    }
    // Several threads can hold the shared lock at once, so the counter has to be atomic; nothing
    // else is ordered by it.
    State().queries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t virtual_query(const void* address, int32_t flags, void* out_info,
                      uint64_t info_size) noexcept {
    if (out_info == nullptr || info_size != sizeof(VirtualQueryInfo)) {
        return kEINVAL;
    }
    SharedSection section;
    const auto& vmas = State().vmas;
    const uint64_t where = reinterpret_cast<uint64_t>(address);
    const size_t i = FirstEndingAbove(where);
    // Bit 0 of the flags asks for the next mapping when the address lies in a gap. With records at
    // 0x900000000 (0x4000 bytes) and 0x900010000, a query for 0x900008000 fails without the bit
    // and describes the second record with it.
    if (i >= vmas.size() || (vmas[i].start > where && (flags & 1) == 0)) {
        return kEACCES;
    }
    const Vma& v = vmas[i];
    VirtualQueryInfo info{};
    info.start = v.start;
    info.end = v.end;
    // A flexible mapping reports 0, because its backing is an offset the game never received.
    info.offset = v.kind == kDirect ? v.backing : 0;
    info.protection = v.protection;
    info.memory_type = v.memory_type;
    // Direct mappings give 0x12, flexible ones 0x11 and reservations 0.
    info.flags = (v.kind == kFlexible ? 1u : 0u) | (v.kind == kDirect ? 2u : 0u) |
                 (v.kind != kReserved ? 0x10u : 0u);
    const char* name = v.kind == kDirect ? "direct" : v.kind == kFlexible ? "flexible" : "reserved";
    // The structure starts zeroed and its last name byte is never written, so the name is
    // terminated.
    std::strncpy(info.name, name, sizeof(info.name) - 1);
    std::memcpy(out_info, &info, sizeof(info));
    State().queries.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Searches by pool offset, so it answers for allocated memory whether it is mapped or not.
int32_t direct_memory_type(int64_t offset, int32_t* out_type, int64_t* out_start,
                           int64_t* out_end) noexcept {
    SharedSection section;
    // A negative offset becomes a value far beyond the pool, which no block holds, and ends in
    // kEACCES.
    const uint64_t where = static_cast<uint64_t>(offset);
    for (const Block& b : State().blocks) {
        if (b.used && b.start <= where && where - b.start < b.size) {
            if (out_type != nullptr) {
                *out_type = b.memory_type;
            }
            if (out_start != nullptr) {
                *out_start = static_cast<int64_t>(b.start);
            }
            if (out_end != nullptr) {
                *out_end = static_cast<int64_t>(b.start + b.size);
            }
            return 0;
        }
    }
    return kEACCES;
}

int32_t batch_map(BatchMapEntry* entries, int32_t count, int32_t* out_processed) noexcept {
    return batch_map2(entries, count, out_processed, kMapFixed);
}

// Runs the entries in order under one lock and stops at the first that fails. Entries done by then
// stay done, and the processed count tells the game how far it got.
int32_t batch_map2(BatchMapEntry* entries, int32_t count, int32_t* out_processed,
                   int32_t flags) noexcept {
    if (entries == nullptr || count < 0) {
        return kEINVAL;
    }
    std::vector<BatchMapEntry> work;
    try {
        // The list lies in the game's memory and an entry may unmap or protect the page it is on,
        // so the loop works from a copy.
        work.assign(entries, entries + count);
    } catch (const std::bad_alloc&) {
        return kENOMEM;
    }
    int32_t rc = 0;
    int32_t processed = 0;
    {
        ExclusiveSection section;
        for (BatchMapEntry& e : work) {
            void* where = reinterpret_cast<void*>(e.address);
            switch (e.operation) {
            case 0:
                rc = MapDirectLocked(&where, e.length, e.protection, flags,
                                     static_cast<int64_t>(e.offset), 0);
                break;
            case 1:
                // No notice has gone out for this range, unlike in direct_unmap, so the unmap
                // hooks must be queued.
                rc = UnmapLocked(e.address, e.length, true);
                break;
            case 2:
                rc = ProtectLocked(e.address, e.length, e.protection, -1);
                break;
            case 3:
                rc = MapFlexibleLocked(&where, e.length, e.protection, flags);
                break;
            case 4:
                rc = ProtectLocked(e.address, e.length, e.protection, e.memory_type);
                break;
            default:
                rc = kEINVAL;
                break;
            }
            if (rc != 0) {
                break;
            }
            // Only the two mapping operations can change the address; for the others this stores
            // the same value again.
            e.address = reinterpret_cast<uint64_t>(where);
            ++processed;
        }
    }
    flush_hooks();
    for (int32_t i = 0; i < processed; ++i) {
        entries[i].address = work[static_cast<size_t>(i)].address;
    }
    if (out_processed != nullptr) {
        *out_processed = processed;
    }
    return rc;
}

// The count in the brackets has to follow the list: an entry too many does not compile, and one
// too few leaves an empty entry at the end.
const runtime_export kMemoryImports[5] = {
    RUNTIME_EXPORT("pO96TwzOm5E#p#J", direct_size),
    RUNTIME_EXPORT("rTXw65xmLIA#p#J", direct_allocate),
    RUNTIME_EXPORT("L-Q3LEjIbgA#p#J", direct_map),
    RUNTIME_EXPORT("MBuItvba6z8#p#J", direct_release),
    RUNTIME_EXPORT("cQke9UuBQOk#p#J", direct_unmap),
};

const runtime_export kMemoryLibrary[17] = {
    RUNTIME_EXPORT("sceKernelGetDirectMemorySize", direct_size),
    RUNTIME_EXPORT("sceKernelAllocateDirectMemory", direct_allocate),
    RUNTIME_EXPORT("sceKernelMapDirectMemory", direct_map),
    RUNTIME_EXPORT("sceKernelMapNamedDirectMemory", direct_map_named),
    RUNTIME_EXPORT("sceKernelReleaseDirectMemory", direct_release),
    RUNTIME_EXPORT("sceKernelMunmap", direct_unmap),
    RUNTIME_EXPORT("munmap", direct_unmap),
    RUNTIME_EXPORT("sceKernelMapFlexibleMemory", map_flexible),
    RUNTIME_EXPORT("sceKernelMapNamedFlexibleMemory", map_flexible_named),
    RUNTIME_EXPORT("sceKernelReleaseFlexibleMemory", release_flexible),
    RUNTIME_EXPORT("sceKernelReserveVirtualRange", reserve_range),
    RUNTIME_EXPORT("sceKernelMprotect", kernel_mprotect),
    RUNTIME_EXPORT("sceKernelQueryMemoryProtection", query_protection),
    RUNTIME_EXPORT("sceKernelVirtualQuery", virtual_query),
    RUNTIME_EXPORT("sceKernelGetDirectMemoryType", direct_memory_type),
    RUNTIME_EXPORT("sceKernelBatchMap", batch_map),
    RUNTIME_EXPORT("sceKernelBatchMap2", batch_map2),
};

} // namespace Runtime::Memory

// Tries the short import table first and the library names only when that finds nothing.
extern "C" void* runtime_memory_resolve(const char* import_name) {
    using namespace Runtime::Memory;
    if (void* bound = runtime_lookup(kMemoryImports, import_name)) {
        return bound;
    }
    return runtime_lookup(kMemoryLibrary, import_name);
}
