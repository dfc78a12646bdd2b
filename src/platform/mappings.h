#pragma once

// What is mapped where in the process: the mapping that holds an address and
// the loaded ELF objects.

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

/// A mapping of the address space as /proc/self/maps lists it.
struct MappingInfo {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    /// Start of the first mapping of the same file (the module's base).
    std::uint64_t module_base = 0;
    bool file_backed = false;
    /// The mapping's pages may be read ("r" in its permissions).
    bool readable = false;
    char path[256] = {};
};

/// Finds the mapping that holds the address; false when none does. Reads
/// /proc/self/maps with plain system calls and is safe inside a handler.
bool FindMapping(std::uint64_t address, MappingInfo& out);

/// A loaded ELF object and the address range of its loadable segments.
struct LoadedModule {
    std::string path;  ///< empty for the main program
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

/// The objects loaded now, the main program first. Not for use inside a
/// handler (it takes the loader's lock).
std::vector<LoadedModule> LoadedModules();

} // namespace Platform
