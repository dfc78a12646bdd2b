#pragma once

// The kill rule of one map visit: of the characters this game sees on its map,
// which this player killed (or saw come back to life). Kills of a left map are
// held while another member is still there and withdrawn once nobody is. The
// enemy step calls `Observe` every round with its visit key and reports each
// returned change to the party's world log as a kill or an un-kill.

#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/seen_character.h"

namespace Core::Quillmoor {

/// (handle, killed): true is a new kill of this player, false withdraws one.
using VisitKillChange = std::pair<s32, bool>;

/// Equal, or the game's two ids of one place (0x18000000 and 0x18010000); 0 matches nothing.
bool SameKillMap(u32 a, u32 b);

class VisitKills {
public:
    struct Seen {
        s32 hp = 0;
        u64 object = 0;
        bool not_counted = false;
    };

    /// `other_maps`: the other members' packed maps (zeros ignored); `packed_map`:
    /// this game's map, 0 for the map the visit began on.
    std::vector<VisitKillChange> Observe(u64 visit, std::span<const SeenCharacter> seen,
                                         std::span<const u32> other_maps, u32 packed_map);
    /// The handles held for exactly this map.
    std::vector<u32> Held(u32 packed_map) const;
    /// Every held kill and every kill of this visit, by map.
    std::map<u32, std::set<u32>> Standing() const;
    /// Withdraws every kill, then every held kill that is not also a kill of this visit.
    std::vector<VisitKillChange> Forget();
    /// Withdraws the kills made on or held for these maps (exact ids).
    std::vector<VisitKillChange> ForgetOn(std::span<const u32> maps);

    const std::vector<u32>& Kills() const { return kills_; }

private:
    u64 visit_ = 0;
    std::map<u32, Seen> seen_;
    std::vector<u32> kills_;
    std::map<u32, u32> killed_on_;
    std::map<u32, std::vector<u32>> held_;
};

} // namespace Core::Quillmoor
