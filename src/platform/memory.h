#pragma once

// Address-space reservation and page commitment.

#include <cstddef>

namespace Platform {

std::size_t PageSize();

/// Reserves address space with no access and no backing. Null on failure.
void* ReservePages(std::size_t size);
/// Makes reserved pages readable and writable. False on failure.
bool CommitPages(void* address, std::size_t size);
/// Returns a reservation to the system. A null address does nothing.
void ReleasePages(void* address, std::size_t size);

/// Has the C library's heap keep what the program frees and takes again:
/// blocks up to 32 MiB come from the heap rather than from mappings of their
/// own, and a heap keeps up to 32 MiB free at its top rather than giving it
/// back to the system. A frame's transient storage (the Vulkan driver's
/// per-submission memory among it) is then reused rather than faulted in anew
/// every frame. Nothing is changed where the user tunes those two thresholds
/// (GLIBC_TUNABLES) or where the C library has no such settings. Call it
/// before the program's threads start.
void HoldFreedHeapMemory();

} // namespace Platform
