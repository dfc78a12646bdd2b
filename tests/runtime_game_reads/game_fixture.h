#pragma once

// One mapped synthetic game image per test program, with guest memory for
// the records that the rebirth and the Discord status follow from it.

#include <cstdint>
#include <cstring>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"

namespace GameReads {

/// The process's synthetic game and world (made on first use).
CoopGame::SyntheticWorld& World();

/// Zeroed guest memory.
std::uint64_t Allocate(std::uint64_t size);

template <typename T>
void Put(std::uint64_t address, const T& value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}
template <typename T>
T Get(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

} // namespace GameReads
