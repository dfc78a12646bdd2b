#pragma once

// The start-up values the shim keeps for the class-based libraries: the
// description of the running game (common/elf_info.h, filled by qmgpu_init
// and the network glue), the window size and the input-timing report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/elf_info.h"

namespace Common {
/// Describes the game from qmgpu_init's record.
void FillElfInfoFrom(const QmGpuConfig& config);
} // namespace Common

namespace QmGpu {

/// The window size: the settings' output preset when it is 0 to 9, else the
/// configured size.
std::pair<std::int32_t, std::int32_t> WindowSize(std::int32_t preset, std::int32_t width,
                                                 std::int32_t height);

/// The input-timing report's line for the counters, or empty before 5 s or
/// without a counted read. Resets what it reported.
struct InputTiming {
    std::int64_t window_start = 0;
    std::int64_t age_sum = 0;
    std::int64_t age_max = 0;
    std::uint32_t reads = 0;
};
std::string NoteInputRead(InputTiming& timing, std::int64_t now_ns);

} // namespace QmGpu
