#pragma once

// Guest memory services for the host side: change notifications for the GPU
// side, mapped-range queries answered mostly from a per-thread cache, reads
// and writes past the guest's page protections, the GPU side's write
// protection, and the memory report.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A notification about the guest range [address, address + length).
typedef void (*runtime_memory_hook)(uint64_t address, uint64_t length);

/// Mask of switched-off optimisations (bit 0: the region cache), written by
/// the toggle-file watcher. Readers test bits at each use without a lock. It
/// is defined in the GPU common layer (common/disabled_optimizations.h), so
/// that the GPU libraries read it without linking the runtime host.
extern uint64_t runtime_disabled_optimizations;

/// Installs the map, unmap and invalidate hooks and replays every existing
/// mapping to the map hook at once. Hooks run on the thread that changed the
/// map, outside the memory-map lock, in the order the changes happened. The
/// first call starts the QM_TOGGLE_FILE watcher when that variable is set.
void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate);

/// Delivers the queued hook calls. Every mutating memory call does this after
/// releasing the lock; inside an exclusive section it does nothing.
void flush_hooks(void);

/// Copies into guest memory regardless of page protection. False at the first
/// byte outside a mapping or inside a reservation (earlier bytes are written).
bool runtime_memory_write_backing(uint64_t address, const void* bytes, size_t length);

/// Copies guest memory out regardless of page protection; gaps and
/// reservations read as zeros.
void runtime_memory_read_backing(uint64_t address, void* buffer, size_t length);

/// Runs fn(context) under the memory map's read lock: no mapping changes
/// until it returns, so a range found mapped inside stays mapped while fn
/// reads and writes it. The queries, reads and writes of this header called
/// from fn do not lock again; fn must not change the map.
void runtime_memory_read_locked(void (*fn)(void* context), void* context);

/// Bytes from the address, at most `length`, lying in touching mappings that
/// are not reservations.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length);

/// The mapping holding the address (mapped = not a reservation), or the gap
/// holding it (end of the previous mapping or 0, start of the next, not
/// mapped). False, outputs untouched, when no mapping lies at or after it.
/// This is the cheap "is this guest memory" lookup for fault handling.
bool runtime_memory_region(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                           bool* out_mapped);

/// True when every byte lies in touching mappings that are not reservations
/// (true for length 0).
bool runtime_memory_is_mapped(uint64_t address, uint64_t length);

/// Restricts the host access of the mapped pages in the range to the guest's
/// own protection intersected with what the GPU side allows: everything when
/// writable; otherwise execute, plus read when readable. 0, or the host's
/// error number of the first change it refused (ENOMEM past
/// vm.max_map_count); the pages before it are changed.
int runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool readable, bool writable);

/// Tells the GPU side at once, on the calling thread, that the host is about
/// to write the range: its watched pages become writable. Reads by the kernel
/// into guest memory (read(2), recv(2)) call it first, because the kernel
/// answers a write-protected destination with EFAULT instead of a fault.
/// Nothing before the hooks are installed.
void runtime_memory_invalidate(uint64_t address, uint64_t length);

/// The run of touching mappings with the protection of the one holding the
/// address; false for gaps and reservations.
bool runtime_memory_protection(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                               uint32_t* out_protection);

/// Whether the guest's own protection of the mapping holding the address lets
/// the host write it (write) or read it; false for gaps and reservations.
/// Safe inside the fault handler: it takes the memory map's read lock only
/// where the thread holds neither lock of the map.
bool runtime_memory_guest_allows(uint64_t address, bool write);

/// The map's generation: odd while a writer changes the map, moved by two per
/// change.
const uint64_t* runtime_memory_generation(void);

/// Binds the memory library: five whole import names, then the console names.
void* runtime_memory_resolve(const char* import_name);

/// The memory lines of the runtime report (stdout).
void runtime_memory_report(void);

#ifdef __cplusplus
}

namespace Core {

/// Remembers a game image segment; flags are the boot file's (1 execute,
/// 2 write, 4 read).
void NoteImageSegment(uint64_t start, uint64_t size, uint32_t flags);

} // namespace Core

namespace Runtime::Memory {

/// True when the range lies below 2^40 and the address is not 0.
bool IsValidMapping(uint64_t address, uint64_t size);
/// The current map generation.
uint64_t MappingGeneration();
/// Protection of the range holding the address, in console bits: from the
/// memory map, else from the noted image segments (`known` set for these two),
/// else from the host's own mapping. 0, or -1 when nothing answers.
int QueryProtection(uint64_t address, uint64_t* out_start, uint64_t* out_end,
                    uint32_t* out_protection, bool* out_known);

/// Calls of the calling thread answered by its region cache.
uint64_t ThisThreadCacheHits();

} // namespace Runtime::Memory
#endif
