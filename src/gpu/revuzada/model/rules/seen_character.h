#pragma once

// One character the enemy step saw on this game's map in one round.

#include "common/types.h"

namespace Core::Quillmoor {

struct SeenCharacter {
    u32 handle = 0;
    s32 hp = 0;      ///< 0 when seen dead, else its HP but at least 1
    u64 object = 0;  ///< identity of the character's current life (its game object)
    bool settling = false;    ///< settling, its death hidden
    bool not_counted = false; ///< a drop to 0 right after this is not a kill
    bool by_another = false;  ///< judged killed by another member

    bool operator==(const SeenCharacter&) const = default;
};

} // namespace Core::Quillmoor
