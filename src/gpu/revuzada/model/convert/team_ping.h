#pragma once

// A ping placed by a team member, as the ping board keeps it.

#include <array>
#include <string>

#include "common/types.h"

namespace QuillmoorCoop {

struct TeamPing {
    std::string member; ///< who placed it; filled in by the server world
    u32 map = 0;        ///< packed map id
    std::array<float, 3> position{};
    u32 enemy = 0;    ///< character handle, 0 for a place
    u32 sequence = 0; ///< counted per placing member, the first is 1
    bool from_map = false; ///< placed on the map screen

    bool operator==(const TeamPing&) const = default;
};

} // namespace QuillmoorCoop
