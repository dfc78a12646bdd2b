/*
 * Matches player copies to party members and works out what should happen to each copy. Body
 * picking and vouching both list the possible pairs, sort them by distance and hand them out from
 * the nearest, so a body, copy or member is used at most once per call. Picks, teams, death marks
 * and packet takers carry state from one call to the next, while vouching, showing and duplicate
 * checks depend on their arguments alone. Team changes and cleared marks are returned as lists,
 * and the character data itself is not written here.
 */
#include "model/rules/downed_bodies.h"

#include <algorithm>
#include <cmath>

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

constexpr s64 kDeathMarkMs = 3000;
// Compared with a squared distance, so no root is needed; a copy exactly 25 away still counts.
constexpr float kVouchSquared = 625.0f; // 25
constexpr s64 kTakerGoneMs = 2000;

/// Three-dimensional distance without overflow in the squares.
float Distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

bool Holds(std::span<const u32> handles, u32 handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

const CopyTeam* FindCopy(const std::vector<CopyTeam>& copies, u32 handle) {
    const auto it = std::find_if(copies.begin(), copies.end(), [&](const CopyTeam& c) { return c.handle == handle; });
    return it == copies.end() ? nullptr : &*it;
}

} // namespace

std::vector<DownedBodyPick> DownedBodyPicker::Pick(std::span<const MemberVitals> rows, std::string_view self,
                                                   u32 map, std::span<const BodyPosition> bodies) {
    std::vector<const MemberVitals*> downed;
    std::vector<const MemberVitals*> standing;
    // With map 0 both lists stay empty, so nothing is picked and the remembered picks are dropped.
    // Otherwise each vital except Off and Down counts as standing here, including Dead and
    // Spectate.
    if (map != 0) {
        for (const MemberVitals& row : rows) {
            if (row.member == self || row.map != map || row.vital == Vital::Off) {
                continue;
            }
            (row.vital == Vital::Down ? downed : standing).push_back(&row);
        }
    }

    std::vector<DownedBodyPick> result;
    std::vector<bool> body_taken(bodies.size(), false);
    const auto body_index = [&](u32 handle) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (bodies[i].handle == handle) {
                return i;
            }
        }
        return std::nullopt;
    };

    std::vector<const MemberVitals*> open;
    for (const MemberVitals* row : downed) {
        // The down number must match too: once a member goes down again, the old pick no longer
        // applies and a body is chosen afresh.
        const auto previous = std::find_if(picks.begin(), picks.end(), [&](const DownedBodyPick& pick) {
            return pick.member == row->member && pick.down_number == row->down_number;
        });
        if (previous != picks.end()) {
            const auto body = body_index(previous->body);
            // The distance is measured again on each call, so a kept body that is now 4.5 from its
            // member's row loses the pick, and the member competes with the others below.
            if (body && !body_taken[*body] && Distance(bodies[*body].position, row->position) <= kDownedBodyReach) {
                result.push_back(*previous);
                body_taken[*body] = true;
                continue;
            }
        }
        open.push_back(row);
    }

    struct Candidate {
        bool downed = false;
        std::size_t row = 0; ///< in `open` or in `standing`
        float distance = 0.0f;
        std::size_t body = 0;
    };
    std::vector<Candidate> candidates;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        if (body_taken[b]) {
            continue;
        }
        for (std::size_t r = 0; r < open.size(); ++r) {
            const float distance = Distance(bodies[b].position, open[r]->position);
            if (distance <= kDownedBodyReach) {
                candidates.push_back({true, r, distance, b});
            }
        }
        // Standing members compete without a distance limit. If a body is 1.0 from a standing
        // member and 3.0 from a downed one, and both are still free, the standing member uses it
        // up and the downed one must find another.
        for (std::size_t r = 0; r < standing.size(); ++r) {
            candidates.push_back({false, r, Distance(bodies[b].position, standing[r]->position), b});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });

    std::vector<bool> open_given(open.size(), false);
    std::vector<bool> standing_given(standing.size(), false);
    for (const Candidate& candidate : candidates) {
        std::vector<bool>& given = candidate.downed ? open_given : standing_given;
        if (given[candidate.row] || body_taken[candidate.body]) {
            continue;
        }
        given[candidate.row] = true;
        body_taken[candidate.body] = true;
        // A standing member's claim only uses up the body. It is not remembered in picks, so it is
        // worked out again on the next call.
        if (candidate.downed) {
            const MemberVitals& row = *open[candidate.row];
            result.push_back({row.member, row.down_number, bodies[candidate.body].handle});
        }
    }
    picks = result;
    return result;
}

std::vector<CopyTeam> DownedTeams::Tick(const std::vector<CopyTeam>& downed, const std::vector<CopyTeam>& copies,
                                        std::span<const u32> elsewhere, bool force_elsewhere) {
    // Forgotten before anything else, so the restoring loop below has no earlier team to write for
    // these handles.
    std::erase_if(saved, [&](const CopyTeam& entry) { return Holds(elsewhere, entry.handle); });
    std::vector<CopyTeam> changes;
    if (force_elsewhere) {
        for (const CopyTeam& copy : copies) {
            if (Holds(elsewhere, copy.handle) && copy.team != kUntouchedTeam && copy.team != kDownedTeam) {
                changes.push_back({copy.handle, kDownedTeam});
            }
        }
    }
    for (const CopyTeam& body : downed) {
        if (body.team == kUntouchedTeam || Holds(elsewhere, body.handle)) {
            continue;
        }
        // Only the first team seen is saved. A body of team 5 is saved as 5 and moved to 21; on
        // the next call it arrives as 21, and replacing the entry then would lose the 5.
        if (FindCopy(saved, body.handle) == nullptr) {
            saved.push_back(body);
        }
        if (body.team != kDownedTeam) {
            changes.push_back({body.handle, kDownedTeam});
        }
    }
    std::vector<CopyTeam> still_downed;
    for (const CopyTeam& entry : saved) {
        if (FindCopy(downed, entry.handle) != nullptr) {
            still_downed.push_back(entry);
            continue;
        }
        // A copy that has gone, or that something else has moved off team 21, gets no write. Its
        // entry is dropped either way.
        const CopyTeam* copy = FindCopy(copies, entry.handle);
        if (copy != nullptr && copy->team == kDownedTeam) {
            changes.push_back(entry); // back to its earlier team
        }
    }
    saved = std::move(still_downed);
    return changes;
}

std::vector<u32> StaleDeathMarks::Tick(std::span<const Body> bodies, s64 now_ms) {
    std::vector<u32> cleared;
    std::vector<std::pair<u32, s64>> kept;
    for (const Body& body : bodies) {
        // A body that fails one of these tests, or is missing from the call, is not carried into
        // kept, so its 3000 ms start over when it next qualifies.
        if (!body.death_mark || body.dying || body.downed_team || body.listed) {
            continue;
        }
        const auto mark = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == body.handle; });
        const s64 since = mark == marks.end() ? now_ms : mark->second;
        // A mark first seen at 1000 is kept at 3999 and cleared at 4000. Clearing also drops the
        // timer, so a mark that is still there on the next call waits the full time again.
        if (now_ms - since >= kDeathMarkMs) {
            cleared.push_back(body.handle);
        } else {
            kept.emplace_back(body.handle, since);
        }
    }
    marks = std::move(kept);
    return cleared;
}

std::vector<std::optional<std::size_t>> VouchingMembers(std::span<const std::optional<std::array<float, 3>>> copies,
                                                        std::span<const MemberVitals> rows, std::string_view self,
                                                        u32 map) {
    struct Candidate {
        std::size_t copy = 0;
        std::size_t row = 0;
        float squared = 0.0f;
    };
    std::vector<Candidate> candidates;
    if (map != 0) {
        for (std::size_t c = 0; c < copies.size(); ++c) {
            if (!copies[c]) {
                continue;
            }
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // The vital is not looked at, so a member who is down can vouch for a copy as
                // well.
                if (rows[r].member == self || rows[r].map != map) {
                    continue;
                }
                const float squared = SquaredDistance(rows[r].position, *copies[c]);
                if (squared <= kVouchSquared) {
                    candidates.push_back({c, r, squared});
                }
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.squared < b.squared; });
    std::vector<std::optional<std::size_t>> vouchers(copies.size());
    std::vector<bool> row_vouches(rows.size(), false);
    // Nearest pairs win. If member 1 is 3 from copy A and 5 from copy B, A takes member 1 (9
    // before 25), and B needs another member within 25.
    for (const Candidate& candidate : candidates) {
        if (vouchers[candidate.copy] || row_vouches[candidate.row]) {
            continue;
        }
        vouchers[candidate.copy] = candidate.row;
        row_vouches[candidate.row] = true;
    }
    return vouchers;
}

std::vector<bool> ShownOtherPlayers(std::span<const std::optional<std::array<float, 3>>> copies,
                                    std::span<const MemberVitals> rows, std::string_view self, u32 map) {
    const auto vouchers = VouchingMembers(copies, rows, self, map);
    std::vector<bool> shown(copies.size());
    for (std::size_t c = 0; c < copies.size(); ++c) {
        // A copy without a position cannot be matched, so it stays shown. With map 0 nobody
        // vouches, and each copy that has a position is hidden.
        shown[c] = !copies[c] || vouchers[c].has_value();
    }
    return shown;
}

std::vector<bool> StaleDuplicatePlayers(std::span<const u64> members, std::span<const s64> times) {
    // Copies beyond the shorter list have no time to compare and stay marked as not stale.
    const std::size_t n = std::min(members.size(), times.size());
    std::vector<bool> stale(members.size(), false);
    for (std::size_t i = 0; i < n; ++i) {
        if (members[i] == 0) {
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            // On equal times the lower index is stale, so exactly one copy survives: times 5, 5
            // for one member keep the second.
            if (j != i && members[j] == members[i] && (times[i] < times[j] || (times[i] == times[j] && i < j))) {
                stale[i] = true;
                break;
            }
        }
    }
    return stale;
}

bool MemberPacketTakers::Takes(u64 taker, u64 member, s64 now_ms) {
    // The calling object's own entry is spared even when it is old, because the code below
    // restarts it in place.
    std::erase_if(takers, [&](const Taker& t) { return t.taker != taker && now_ms - t.last_seen > kTakerGoneMs; });
    auto own = std::find_if(takers.begin(), takers.end(), [&](const Taker& t) { return t.taker == taker; });
    // An object that is new, has changed member or was silent for over 2000 ms gets a fresh
    // first_seen, which makes it count as the newest again.
    if (own == takers.end()) {
        takers.push_back({taker, member, now_ms, now_ms});
        own = takers.end() - 1;
    } else if (own->member != member || now_ms - own->last_seen > kTakerGoneMs) {
        *own = {taker, member, now_ms, now_ms};
    }
    own->last_seen = now_ms;
    // Without a member there is no rival to compare with, but the object has already been recorded
    // as seen.
    if (member == 0) {
        return true;
    }
    const Taker mine = *own;
    // The latest first_seen wins, and the higher address on a tie. With A first seen at 1000 and B
    // at 1500, A is refused until B has been unseen for over 2000 ms.
    return std::none_of(takers.begin(), takers.end(), [&](const Taker& t) {
        return t.taker != taker && t.member == member &&
               (t.first_seen > mine.first_seen || (t.first_seen == mine.first_seen && t.taker > taker));
    });
}

} // namespace Core::Quillmoor
