#pragma once

// The world around the command processor in its fuzz target: one guest
// memory arena at a fixed address in place of the runtime's memory map, and
// every stop of the command processor turned into an exception: the stops its
// rules prescribe end the input's run, any other stop is a finding that is
// reported and kept while the fuzzing goes on.

#include <cstddef>
#include <cstdint>
#include <string>

namespace LiverpoolFuzz {

/// Guest memory: [kArenaBase, kArenaBase + kArenaSize), reachable by every
/// address field (even the 40-bit ones) of the packets.
inline constexpr std::uint64_t kArenaBase = 0x40000000;
inline constexpr std::uint64_t kArenaSize = 1 << 20;

/// Thrown where the process would stop with exit code 23 by a prescribed stop.
struct Stop {};

/// Thrown where the process would stop by a stop no rule prescribes: where
/// it is ("file:line function") and its critical message.
struct Finding {
    std::string where;
    std::string message;
};

/// Reads the options of the run that the findings need (-artifact_prefix=).
void ReadOptions(int argc, char** argv);

/// Reports a finding of the input: one line on stderr and the input kept as
/// `<artifact prefix>stop-<file>-<line>`, both the first time its place is
/// met. Once the run ends (any finding met), the process exits with code 1.
void ReportFinding(const Finding& finding, const std::uint8_t* data, std::size_t size);

/// Zeroes the arena and copies the bytes to its start.
void FillArena(const std::uint8_t* bytes, std::size_t size);

} // namespace LiverpoolFuzz
