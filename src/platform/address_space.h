#pragma once

// Fixed-address reservations, shared memory sections and their views.
//
// A reservation is an inaccessible, unbacked mapping that keeps the rest of
// the process (the loader, the heap, drivers) out of an address range. A
// section is a file of anonymous shared memory; every view of it shows the
// same bytes, so one byte written through one view is read back through all
// others.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

/// Access bits of a host mapping.
inline constexpr unsigned kAccessNone = 0;
inline constexpr unsigned kAccessRead = 1;
inline constexpr unsigned kAccessWrite = 2;
inline constexpr unsigned kAccessExecute = 4;

/// Reserves [start, start + size) without replacing anything that is already
/// mapped there. False (errno set) when any part is taken.
bool ReserveAddressRange(std::uintptr_t start, std::size_t size);

/// Turns [start, start + size) back into reservation, dropping whatever views
/// were there. The range must lie inside a reservation of this process.
bool ReturnToReserved(std::uintptr_t start, std::size_t size);

/// Private anonymous memory at exactly the address, never replacing existing
/// mappings. Null (errno set) when the address is taken.
void* MapAnonymousAt(std::uintptr_t start, std::size_t size, unsigned access);

/// A section of `size` bytes of zeroed shared memory, as a descriptor; -1 with
/// errno set on failure. Pages take memory only once touched.
int CreateMemorySection(std::uint64_t size);

/// Maps [offset, offset + size) of the section. With `at` 0 the system picks
/// the address; otherwise the view replaces whatever lies at `at`. Null (errno
/// set) on failure.
void* MapSectionView(int section, std::uint64_t offset, std::size_t size, std::uintptr_t at,
                     unsigned access);

/// Changes the access of mapped pages. False (errno set) on failure.
bool ProtectRange(std::uintptr_t start, std::size_t size, unsigned access);

/// Returns the section's bytes in [offset, offset + size) to zeros and frees
/// their memory. False when the system refuses.
bool ZeroSection(int section, std::uint64_t offset, std::uint64_t size);

/// One line of the process's mapping list.
struct HostMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    unsigned access = kAccessNone;
    bool shared = false;
    std::uint64_t inode = 0;  ///< 0 for memory that no file backs
    std::string path;         ///< file path, or a kernel label such as "[heap]"; may be empty
};

/// The process's current mappings in address order; empty when unreadable.
std::vector<HostMapping> ReadHostMappings();

/// The mapping holding the address, if any.
std::optional<HostMapping> FindHostMapping(std::uintptr_t address);

} // namespace Platform
