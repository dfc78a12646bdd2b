#pragma once

// Small decisions about the other members of the session, from the vitals
// board: whether another member still stands, which rows belong to the
// session, the session members' board names, when this game has arrived in
// the session's world, and two hooks' tests about downed players.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// Another member is up on this map (never on map 0).
bool SomeoneElseStands(std::span<const MemberVitals> rows, std::string_view own_name, u32 map);
/// Another member is up on some map.
bool SomeoneElseStandsAnywhere(std::span<const MemberVitals> rows, std::string_view own_name);
/// Without names every row; with names this game's own row and the rows of those names, in order.
std::vector<MemberVitals> OnlySessionMembers(std::span<const MemberVitals> rows, std::string_view own_name,
                                             const std::optional<std::vector<std::string>>& names);
/// The members' board names in order; none while any member has none.
std::optional<std::vector<std::string>> SessionBoardNames(const std::vector<std::optional<std::string>>& members);

/// Whether this game is in the session's world: at once unless the game holds
/// it back, then after 30000 ms or once the visit changes while it counts.
struct SessionArrival {
    u64 visit = 0;
    s64 since_ms = 0;
    bool watching = false;
    bool arrived = false;

    bool Tick(bool in_session, bool held, u64 visit_now, bool visit_counts, s64 now_ms);
};

/// No damage number is drawn on a downed member's body.
bool SkipsEnemyBarDamage(u32 character, std::span<const u32> downed_bodies);
/// An area event of kind 10000 passes a downed player by while the rule is on.
bool AreaMissesDownedPlayer(s32 event_kind, bool rule_on, bool excluded);

} // namespace Core::Quillmoor
