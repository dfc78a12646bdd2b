#pragma once

// Who runs each map's enemies, and where a map owner's enemies stand.

#include <array>
#include <string>

#include "common/types.h"

namespace Core::Quillmoor {

/// This game's part in a map's enemies.
enum class EnemyRole : u8 {
    None = 0,     ///< no owner: the game's own way
    Owner = 1,    ///< this game runs the map's enemies
    Follower = 2, ///< another member runs them
};

/// One entry of the party's enemy owner list.
struct EnemyOwnerEntry {
    u32 map = 0;
    std::string owner; ///< board member name; empty for none
    u64 epoch = 0;     ///< 2 or more: the map changed owner at least once

    bool operator==(const EnemyOwnerEntry&) const = default;
};

struct EnemyPlace {
    u32 enemy = 0; ///< character handle
    std::array<float, 3> position{};
    float facing = 0.0f; ///< turn about the vertical axis, as the game keeps it
    bool fighting = false;

    bool operator==(const EnemyPlace&) const = default;
};

} // namespace Core::Quillmoor
