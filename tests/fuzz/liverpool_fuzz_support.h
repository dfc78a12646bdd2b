#pragma once

// The world around the command processor in its fuzz target: one guest
// memory arena at a fixed address in place of the runtime's memory map, and
// the stops that the command processor's rules prescribe turned into an
// exception (any other stop aborts: a finding).

#include <cstddef>
#include <cstdint>

namespace LiverpoolFuzz {

/// Guest memory: [kArenaBase, kArenaBase + kArenaSize), reachable by every
/// address field (even the 40-bit ones) of the packets.
inline constexpr std::uint64_t kArenaBase = 0x40000000;
inline constexpr std::uint64_t kArenaSize = 1 << 20;

/// Thrown where the process would stop with exit code 23 by a prescribed stop.
struct Stop {};

/// Zeroes the arena and copies the bytes to its start.
void FillArena(const std::uint8_t* bytes, std::size_t size);

} // namespace LiverpoolFuzz
