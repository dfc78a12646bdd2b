#pragma once

// Small values that several co-op rules share.

#include <array>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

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
