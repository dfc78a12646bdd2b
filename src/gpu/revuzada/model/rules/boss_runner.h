#pragma once

// Boss fights in a party: one member's game runs each boss fight (its
// runner), whatever the map's enemy owner is. The runner is picked from the
// vitals board the same way in every game: claims first (they travel in each
// member's row for 2000 ms), then this game when it stands near, then the
// nearest member up. Beside it the reads of the game's boss HP gauges and the
// tally of the bullets created during boss fights.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// Whether a character counts as a boss: its NPC type is 1 when known, else
/// whether it is boss-sized.
bool HandsOutBoss(std::optional<u8> npc_type, bool boss_sized);

/// A boss's runner, kept per boss handle for the run.
struct BossRunnerPick {
    std::string runner; ///< a member's board name; empty when this game runs the fight or nobody does

    /// Picks and stores the runner of the boss on `map` from the board's rows.
    const std::string& Tick(u32 map, u32 boss, const std::array<float, 3>& boss_position,
                            std::span<const MemberVitals> rows, std::string_view own_name);
};

/// Whether this game claims the boss: a named runner only when that is this
/// game; without one, only the map's owner, when it is within 45 m or claims
/// the boss already.
bool ClaimsBoss(std::string_view runner, std::string_view own_name, bool owner_role, bool claims_it, float distance);

/// The bosses whose fights this game ran, with when it last did.
struct BossClaims {
    std::map<u32, s64> last_ran;

    void Ran(u32 boss, s64 now_ms);
    /// The bosses run within the last 2000 ms, ascending; older claims are dropped.
    std::vector<u32> Current(s64 now_ms);
};

/// The game's boss HP gauge record: three slots of 20 bytes (an int32, the
/// boss's handle or -1, then cleared bytes).
inline constexpr std::size_t kBossGaugeSlotBytes = 20;
inline constexpr std::size_t kBossGaugeSlots = 3;

/// The bosses the (at most three) whole slots showed; each slot is cleared:
/// bytes 0-7 to 0xFF, 8-15 and 16 to 0.
std::vector<u32> ClearBossGauges(std::span<u8> record);
/// The bosses every whole slot of the record shows.
std::vector<u32> BossGaugesUp(std::span<const u8> record);

/// Bullets created during boss fights, by (creator's handle, bullet id).
struct BulletTally {
    std::map<std::pair<u32, s32>, u32> counts;

    void Add(u32 owner, s32 bullet);
    /// "none", or the `limit` most counted as "<bullet> x<count> from 0x<owner>"
    /// with ", and N more" after them; empties the tally.
    std::string TakeSummary(u64 limit);
};

} // namespace Core::Quillmoor
