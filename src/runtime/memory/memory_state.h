#pragma once

// Internal state of the guest memory map, shared by its source files.
// Everything here is guarded by the map lock unless stated otherwise.

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "runtime/immortal.h"
#include "runtime/memory/address_range.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"

namespace Runtime::Memory {

enum Kind : uint32_t { kReserved = 1, kDirect = 2, kFlexible = 3 };

inline constexpr uint64_t kFlexibleArea = 1ull << 30;
inline constexpr uint64_t kFlexiblePages = kFlexibleArea / kPageSize;
inline constexpr uint64_t kFlexibleBudget = 469762048;
inline constexpr size_t kBlockSlots = 4096;
inline constexpr int32_t kMaxMemoryType = 10;

struct Vma {
    uint64_t start;
    uint64_t end;
    uint32_t kind;
    uint32_t protection;
    int32_t memory_type;
    uint64_t backing;
};

/// A piece of the console range: a reservation placeholder, or a view of the
/// section at `backing`.
struct HostRegion {
    uint64_t start;
    uint64_t end;
    uint64_t backing;
    uint32_t mapped;
};

struct Block {
    uint64_t start;
    uint64_t size;
    int32_t memory_type;
    uint32_t used;
};

enum HookOp : uint64_t { kHookMap = 0, kHookUnmap = 1, kHookProtect = 2 };

struct HookEntry {
    uint64_t op;
    uint64_t address;
    uint64_t length;
};

/// What the queries read without the lock. It lies outside MapState, in
/// storage initialised at compile time, so that a query reaches it at a fixed
/// address, with neither the first-use check nor the pointer of State(); it
/// has a cache line of its own.
struct alignas(64) PublishedTable {
    /// Moved by each outermost exclusive section as it starts and as it ends:
    /// odd while a writer is inside.
    uint64_t table_generation = 0;
    // The table as the lock-free queries read it: set as each outermost
    // exclusive section ends, the records before the count. The table's
    // storage only grows, and what it outgrew is kept in MapState's
    // retired_vmas and never freed, so a reader holding an older pointer still
    // reads live memory.
    std::atomic<const Vma*> vmas{nullptr};
    std::atomic<size_t> count{0};
};

inline constinit PublishedTable published;

struct MapState {
    std::shared_mutex lock;

    bool pool_ready = false;
    int section = -1;
    uint8_t* backing_base = nullptr;
    uint64_t pool_size = 0;

    Block blocks[kBlockSlots] = {};
    std::vector<uint64_t> flex_bitmap = std::vector<uint64_t>(kFlexiblePages / 64);
    uint64_t flexible_bytes = 0;

    std::vector<Vma> vmas;
    std::vector<HostRegion> regions;

    // The storages the table outgrew (see PublishedTable).
    std::vector<std::vector<Vma>> retired_vmas;

    bool hooks_registered = false;
    uint64_t low_next = 0x800000000ull;

    uint64_t allocations = 0;
    uint64_t maps = 0;
    uint64_t live_bytes = 0;
    uint64_t flexible_maps = 0;
    uint64_t protects = 0;
    std::atomic<uint64_t> queries{0};
};

/// The one map; inline, since every query and cache probe reaches it.
inline MapState& State() {
    static MapState& state = Runtime::Immortal<MapState>();
    return state;
}

/// The write side of the map lock. Re-entrant per thread: only the outermost
/// section takes the lock and moves the generation (odd while inside).
class ExclusiveSection {
public:
    ExclusiveSection();
    ~ExclusiveSection();
    ExclusiveSection(const ExclusiveSection&) = delete;
    ExclusiveSection& operator=(const ExclusiveSection&) = delete;
};

/// The read side; a thread inside its own exclusive section, or already
/// inside a read section, takes nothing.
class SharedSection {
public:
    SharedSection();
    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

private:
    bool owns_;
};

bool InsideExclusiveSection();

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}
constexpr uint64_t AlignDown(uint64_t value, uint64_t alignment) {
    return value & ~(alignment - 1);
}
/// True when [address, address + length) rounded up to a page stays below 2^64.
constexpr bool PageRangeFits(uint64_t address, uint64_t length) {
    constexpr uint64_t kLimit = UINT64_MAX - (kPageSize - 1);
    return address <= kLimit && length <= kLimit - address;
}
constexpr bool IsPowerOfTwo(uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

/// Host access bits for console protection bits.
unsigned HostAccess(uint32_t protection);

/// Pool size, read from QM_DMEM_MB on first need.
uint64_t PoolSize();
/// Creates the section once; false when it cannot be created.
bool EnsurePool();

/// Index of the first mapping ending above the address (vmas.size() if none).
size_t FirstEndingAbove(uint64_t address);
/// The mapping holding the address, or null.
const Vma* FindVma(uint64_t address);

/// Makes room for `extra` more mappings; false when the table cannot grow.
bool ReserveVmas(size_t extra);

int32_t Place(uint64_t* address, uint64_t length, uint32_t protection, int32_t flags,
              uint64_t alignment, uint32_t kind, int32_t memory_type, uint64_t backing);
void CarveHost(uint64_t start, uint64_t end);
void SplitAt(uint64_t address);
void DropRange(uint64_t start, uint64_t end);
void FlexFree(uint64_t backing, uint64_t length);
int32_t UnmapLocked(uint64_t address, uint64_t length, bool queue_hooks);
int32_t MapDirectLocked(void** address, uint64_t length, int32_t protection, int32_t flags,
                        int64_t offset, uint64_t alignment);
int32_t MapFlexibleLocked(void** address, uint64_t length, int32_t protection, int32_t flags);
int32_t ProtectLocked(uint64_t address, uint64_t length, int32_t protection, int32_t memory_type);
/// Applies host access to the mapped host regions in [start, end).
bool HostProtect(uint64_t start, uint64_t end, unsigned access);

/// Queues a hook call when the GPU side registered its hooks.
void QueueHook(uint64_t op, uint64_t address, uint64_t length);
/// Calls the unmap hook at once, when one is registered.
void NotifyUnmapNow(uint64_t address, uint64_t length);

/// True once the reservation is held by the map.
bool RangeAdopted();
/// Hands the freshly reserved range to the map as one placeholder.
void AdoptRange();

/// The run of touching mappings that are not reservations and share the
/// protection of the one holding the address. False for gaps and reservations.
bool ProtectionRun(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                   uint32_t* out_protection);
/// True when [offset, offset + length) of the pool lies wholly in used blocks.
bool CoveredByBlocks(uint64_t offset, uint64_t length);

} // namespace Runtime::Memory
