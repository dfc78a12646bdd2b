#pragma once

// Page mappings with a chosen access, at a chosen address or anywhere.

#include <cstddef>
#include <cstdint>

namespace Platform {

enum class PageAccess : std::uint8_t {
    None,
    Read,
    ReadWrite,
    Execute,  ///< execute and read
    ExecuteReadWrite,
};

/// Maps zero-filled pages. With an address the mapping is placed exactly
/// there or not at all (an existing mapping is never replaced); without one
/// the system chooses. Null on failure.
void* MapPages(void* address, std::size_t size, PageAccess access);
/// Changes the access of mapped pages. False on failure.
bool ProtectPages(void* address, std::size_t size, PageAccess access);
/// Unmaps pages; a null address does nothing.
void UnmapPages(void* address, std::size_t size);
/// Makes code written into [address, address + size) visible to execution.
void FlushInstructionCache(void* address, std::size_t size);

} // namespace Platform
