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

} // namespace Platform
