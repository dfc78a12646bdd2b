#pragma once

// Small values that several co-op rules share.

#include <array>
#include <chrono>
#include <vector>

#include "common/types.h"

/// The calling convention of the game's routines (System V), which the
/// records of routine pointers and the fakes that stand in for them keep.
#define QM_GAME_CALL __attribute__((sysv_abi))

namespace Core::Quillmoor {

/// A time point of the steady clock (nanoseconds), for the rules that take one.
using SteadyTime = std::chrono::steady_clock::time_point;

/// This game's role in the party. Only Guest counts as a guest; any other value
/// (including ones the enum does not name) counts as not a guest.
enum class PartyRole : u32 {
    Host = 0,
    Guest = 1,
};

/// A member's packed map id and its enemy HP payload, as
/// `QuillmoorCoop::EncodeEnemyHp` writes it. Owns its bytes.
struct MemberMapState {
    u32 map = 0;
    std::vector<u8> payload;

    bool operator==(const MemberMapState&) const = default;
};

/// The squared distance of two points of a map, in the game's world units.
inline float SquaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace Core::Quillmoor
