#pragma once

// The reviver's side of party death: which downed member is in reach, the
// running revive totals that travel with this member's vitals, and the swing
// fallback that counts a swing at a downed member as a press when the game
// reports no landed hit for it within 400 ms (a hit that lands later is then
// not counted twice).

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

struct DownedMember {
    std::string member; ///< board name
    u32 down_number = 0;

    bool operator==(const DownedMember&) const = default;
};

/// Revive presses count at most once per this many ms.
inline constexpr s64 kRevivePressGapMs = 400;

/// The nearest other member down on this map within 2.5 m; of equally near
/// rows the last in board order.
std::optional<DownedMember> ReviveTarget(std::span<const MemberVitals> rows, std::string_view self, u32 map,
                                         const std::array<float, 3>& position);
/// The positions of the other members down on this map, in board order; none for map 0.
std::vector<std::array<float, 3>> OthersDownOnMap(std::span<const MemberVitals> rows, std::string_view self,
                                                  u32 map);

struct ReviveHits {
    std::vector<ReviveHitTotal> totals; ///< one per target, in order of first count
    std::optional<s64> last_press;

    /// Books a press unless one was counted less than 400 ms ago.
    bool Press(std::string_view target, u32 down_number, u32 amount, s64 now_ms);
    /// Adds to the target's count for that down; another down starts a new count.
    void Hit(std::string_view target, u32 down_number, u32 amount);
    /// The totals to send; with `prune`, first without the targets no row shows
    /// down for that down any more.
    std::vector<ReviveHitTotal> Totals(std::span<const MemberVitals> rows, bool prune);

private:
    void Book(std::string_view target, u32 down_number, u32 amount);
};

struct RevivePressFallback {
    struct Swing {
        std::string target; ///< board name
        u32 down_number = 0;
        u32 value = 0; ///< `ReviveHitDamage` of the swing
        s64 at = 0;    ///< when swung, or for a counted swing when it was counted

        bool operator==(const Swing&) const = default;
    };

    std::vector<Swing> pending; ///< not matched yet
    std::vector<Swing> counted; ///< counted as presses

    void Swung(const DownedMember& target, u32 value, s64 now_ms);
    /// A hit really landed on that down's body: true when its swing was already
    /// counted as a press (within the last 2000 ms), so the hit is not booked.
    bool Landed(std::string_view target, u32 down_number, s64 now_ms);
    /// The swings 400 ms old or more, moved from pending to counted.
    std::vector<Swing> Due(s64 now_ms);
};

/// Reads `size` bytes (8 or 1) of game memory at an address, little-endian; 0
/// where it cannot be read.
using GameRead = std::function<u64(u64 address, u64 size)>;

/// Whether the player's action record takes an animation request: a chain of
/// game pointers from the player (each 0x10000 or more), then a flag byte. All
/// reads go through `read`, which must be set.
bool TakesAnimationRequest(u64 player, const GameRead& read);

} // namespace Core::Quillmoor
