#pragma once

// The guest memory map: the console kernel's direct (physical) memory,
// flexible memory, reserved ranges, protections and queries, inside the
// console range, plus the low mapping area below it for the game image and
// generated code.
//
// All guest memory is one shared section: the direct memory pool, then 1 GiB
// for flexible memory. Guest mappings are views of it placed into the
// reservation, so the same bytes can appear at several guest addresses and be
// reached by the host through one whole view (memory_services.h).
//
// The guest-facing functions use the console's calling convention and error
// codes (0x80020000 | console errno, negative) and never throw.

#include <cstddef>
#include <cstdint>

#include "runtime/library_table.h"

namespace Runtime::Memory {

inline constexpr uint64_t kPageSize = 0x4000;

/// Console protection bits.
inline constexpr uint32_t kProtCpuRead = 0x01;
inline constexpr uint32_t kProtCpuWrite = 0x02;
inline constexpr uint32_t kProtCpuExec = 0x04;
inline constexpr uint32_t kProtGpuRead = 0x10;
inline constexpr uint32_t kProtGpuWrite = 0x20;
inline constexpr uint32_t kProtAll = 0x37;

/// Flags of the mapping calls.
inline constexpr int32_t kMapFixed = 0x10;
inline constexpr int32_t kMapNoOverwrite = 0x80;

/// The record of virtual_query.
struct VirtualQueryInfo {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint32_t protection;
    int32_t memory_type;
    uint32_t flags;  ///< bit 0 flexible, bit 1 direct, bit 4 committed
    char name[32];
};
static_assert(sizeof(VirtualQueryInfo) == 72);

/// One entry of batch_map.
struct BatchMapEntry {
    uint64_t address;  ///< in/out
    uint64_t offset;
    uint64_t length;
    uint8_t protection;
    int8_t memory_type;
    uint8_t reserved[2];
    uint32_t operation;  ///< 0 map direct, 1 unmap, 2 protect, 3 map flexible, 4 protect and type
};
static_assert(sizeof(BatchMapEntry) == 32);

uint64_t direct_size() noexcept;
int32_t direct_allocate(int64_t search_start, int64_t search_end, uint64_t length,
                        uint64_t alignment, int32_t memory_type, int64_t* out_offset) noexcept;
int32_t direct_map(void** address, uint64_t length, int32_t protection, int32_t flags,
                   int64_t offset, uint64_t alignment) noexcept;
int32_t direct_map_named(void** address, uint64_t length, int32_t protection, int32_t flags,
                         int64_t offset, uint64_t alignment, const char* name) noexcept;
int32_t direct_release(int64_t offset, uint64_t length) noexcept;
int32_t direct_unmap(void* address, uint64_t length) noexcept;
int32_t map_flexible(void** address, uint64_t length, int32_t protection, int32_t flags) noexcept;
int32_t map_flexible_named(void** address, uint64_t length, int32_t protection, int32_t flags,
                           const char* name) noexcept;
int32_t release_flexible(void* address, uint64_t length) noexcept;
int32_t reserve_range(void** address, uint64_t length, int32_t flags, uint64_t alignment) noexcept;
int32_t kernel_mprotect(const void* address, uint64_t length, int32_t protection) noexcept;
int32_t query_protection(void* address, void** out_start, void** out_end,
                         uint32_t* out_protection) noexcept;
int32_t virtual_query(const void* address, int32_t flags, void* out_info,
                      uint64_t info_size) noexcept;
int32_t direct_memory_type(int64_t offset, int32_t* out_type, int64_t* out_start,
                           int64_t* out_end) noexcept;
int32_t batch_map(BatchMapEntry* entries, int32_t count, int32_t* out_processed) noexcept;
int32_t batch_map2(BatchMapEntry* entries, int32_t count, int32_t* out_processed,
                   int32_t flags) noexcept;

/// The five imports bound by their whole import name.
extern const runtime_export kMemoryImports[5];
/// The memory library by console symbol name (17 entries).
extern const runtime_export kMemoryLibrary[17];

/// Direct memory pool size for a QM_DMEM_MB value (null when unset): that many
/// MiB for a decimal number from 5056 to 16384, else 5056 MiB (said when set
/// to something else).
uint64_t PoolSizeFromSetting(const char* megabytes);

/// Counters of the memory report.
struct Counters {
    uint64_t allocations;
    uint64_t maps;
    uint64_t live_bytes;
    uint64_t flexible_maps;
    uint64_t flexible_bytes;
    uint64_t protects;
    uint64_t queries;
    uint64_t mappings;
};
Counters ReadCounters();

} // namespace Runtime::Memory

extern "C" {

/// Memory of `size` bytes (rounded up to 16 KiB) in the low mapping area
/// [32 GiB, 64 GiB), with access bits 1 read, 2 write, 4 execute; null when the
/// place is taken or the area is used up.
void* runtime_low_map(size_t size, unsigned access);

/// Private zeroed memory at exactly `address` (page aligned), `size` rounded
/// up to the host page, with the same access bits; never replaces a mapping:
/// null when any part of the place is taken.
void* runtime_fixed_map(uint64_t address, size_t size, unsigned access);

}
