/*
 * Answers questions about the session from rows and names the caller passes in; only
 * SessionArrival keeps state between calls, and its Tick has to run outside the session too, since
 * that is what resets it.
 */
#include "model/rules/session_members.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {

constexpr s64 kArrivalWaitMs = 30000;

bool OtherStands(std::span<const MemberVitals> rows, std::string_view own_name, auto&& on_map) {
    return std::any_of(rows.begin(), rows.end(), [&](const MemberVitals& row) {
        return row.member != own_name && row.vital == Vital::Up && on_map(row.map);
    });
}

} // namespace

bool SomeoneElseStands(std::span<const MemberVitals> rows, std::string_view own_name, u32 map) {
    // Map 0 is refused here because rows can carry it too, and two zeros would otherwise count as
    // the same map.
    return map != 0 && OtherStands(rows, own_name, [&](u32 row_map) { return row_map == map; });
}

bool SomeoneElseStandsAnywhere(std::span<const MemberVitals> rows, std::string_view own_name) {
    return OtherStands(rows, own_name, [](u32 row_map) { return row_map != 0; });
}

std::vector<MemberVitals> OnlySessionMembers(std::span<const MemberVitals> rows, std::string_view own_name,
                                             const std::optional<std::vector<std::string>>& names) {
    std::vector<MemberVitals> out;
    for (const MemberVitals& row : rows) {
        // A present but empty list is not the same as no list: it leaves only this game's own row.
        if (!names || row.member == own_name ||
            std::find(names->begin(), names->end(), row.member) != names->end()) {
            out.push_back(row);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> SessionBoardNames(const std::vector<std::optional<std::string>>& members) {
    std::vector<std::string> names;
    names.reserve(members.size());
    for (const std::optional<std::string>& name : members) {
        // One unknown name voids the whole list, so a partial list never passes for the full
        // session. No members at all give an empty list, not none.
        if (!name) {
            return std::nullopt;
        }
        names.push_back(*name);
    }
    return names;
}

bool SessionArrival::Tick(bool in_session, bool held, u64 visit_now, bool visit_counts, s64 now_ms) {
    if (!in_session) {
        watching = false;
        arrived = false;
        return false;
    }
    if (!watching) {
        visit = visit_now;
        since_ms = now_ms;
        watching = true;
        // The hold is read only on the first tick in the session; a later change of `held` has no
        // effect.
        arrived = !held;
        return arrived;
    }
    if (!arrived) {
        // A watch begun at 5000 ms arrives at 35000 at the latest. The visit is compared with the
        // one at the start, so a change made while visits did not count is still noticed once they
        // do. Once set, arrival lasts until the session ends.
        arrived = now_ms - since_ms >= kArrivalWaitMs || (visit_counts && visit_now != visit);
    }
    return arrived;
}

bool SkipsEnemyBarDamage(u32 character, std::span<const u32> downed_bodies) {
    return std::find(downed_bodies.begin(), downed_bodies.end(), character) != downed_bodies.end();
}

bool AreaMissesDownedPlayer(s32 event_kind, bool rule_on, bool excluded) {
    return event_kind == 10000 && rule_on && !excluded;
}

} // namespace Core::Quillmoor
