#pragma once

// Rows of the small party boards that the server world exchanges with every
// member: which map each member is on, where members rest at lamps, and the
// echoes paid for one kill.

#include <array>
#include <string>

#include "common/types.h"

namespace Core::Quillmoor {

/// A map board row.
struct MemberMap {
    std::string name; ///< board member name
    u32 map = 0;      ///< packed map id

    bool operator==(const MemberMap&) const = default;
};

/// One entry of the lamp rest board.
struct LampRest {
    std::string member;
    s32 lamp = 0; ///< the lamp's id; 0 for none
    std::array<float, 3> position{};
    bool has_position = false; ///< a position is given, (0, 0, 0) included

    bool operator==(const LampRest&) const = default;
};

/// The echoes the game paid for one kill.
struct KillEchoes {
    s32 amount = 0;
    u32 map = 0; ///< packed map id of the kill; 0: unknown, matches any map

    bool operator==(const KillEchoes&) const = default;
};

} // namespace Core::Quillmoor
