#pragma once

// The image that the patch-file fuzz target patches, shared with its seed
// writer: its segments and relocation slots as a boot file would declare them.

#include <array>
#include <cstdint>

#include "runtime/loader/boot_file.h"

namespace PatchFuzz {

inline constexpr std::uint64_t kLinkBase = 0x400000;
/// Code ends inside its last page: patches may also use the rest of it.
inline constexpr std::uint64_t kImageSize = 3 * 4096 + 2000;
inline constexpr std::uint64_t kMappedSize = 4 * 4096;

inline constexpr std::array<BootSegment, 4> kSegments = {{
    {0, 4096, kSegmentExecute | kSegmentRead},
    {4096, 4096, kSegmentWrite | kSegmentRead},
    {8192, 100, kSegmentRead},
    {12288, 2000, kSegmentExecute},
}};

inline constexpr std::array<BootRelocation, 4> kRelocations = {{
    {4096, 0, 0x100, 0},
    {4096 + 64, 1, 0, 0},
    {4096 + 72, 2, 0, 8},
    {8192 + 8, 0, 0x2000, 0},
}};

} // namespace PatchFuzz
