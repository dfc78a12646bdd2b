/*
 * Runs two small state machines, one for the invading player and one for the invaded team, and
 * merges them into a single view for the overlay. Server messages move a stage through the Take
 * methods, while Tick applies the timeouts and hands the caller one action at a time. A visit that
 * has begun ends by way of GoingHome, where the trip stays until the caller reports Home. The
 * remaining functions keep no state: they store the home world as text, split hostile rows from
 * the vitals board and match bodies to players.
 */
#include "model/party/invasion.h"

#include <algorithm>

#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

namespace {

constexpr float kBodyReach = 25.0f;
constexpr std::string_view kRespawnWord = "respawn ";

// An id of 0 on either side matches whatever is there, so an end message without an id still ends
// the current invasion.
bool OtherInvasion(u64 ours, u64 theirs) {
    return ours != 0 && theirs != 0 && ours != theirs;
}

// Rounds up, so the countdown shows 0 only once it is due: 1 ms left gives 1000 / 1000 = 1, and
// 1001 ms gives 2000 / 1000 = 2.
u64 CountdownSeconds(s64 due, s64 now) {
    return now < due ? static_cast<u64>((due - now + 999) / 1000) : 0;
}

} // namespace

bool InvaderTrip::Ask(s64 now) {
    if (stage != Idle) {
        return false;
    }
    *this = InvaderTrip{};
    stage = Asked;
    since_ms = now;
    return true;
}

// Before the join there is no session to leave, so the trip ends on the spot with a reason to
// show. From Joining on, clearing home_given makes the next Tick return GoHomeNow. Idle and
// GoingHome return false and keep since_ms as it was.
bool InvaderTrip::Cancel(s64 now) {
    switch (stage) {
    case Asked:
    case Noticed:
    case Started:
        stage = Idle;
        end_reason = qmcoop::InvasionEnd::INVADER_LEFT;
        break;
    case Joining:
    case Visiting:
        stage = GoingHome;
        home_given = false;
        tell_server = true;
        died = false;
        break;
    default:
        return false;
    }
    since_ms = now;
    return true;
}

void InvaderTrip::GoHome(bool tell, bool died_now) {
    if (stage == GoingHome) {
        return;
    }
    stage = GoingHome;
    home_given = false;
    tell_server = tell;
    died = died_now;
}

// Tick's own way home: the order is its return value, so home_given is set at once and the next
// Tick does not repeat it.
InvaderTrip::Action InvaderTrip::SetOffHome(bool tell, bool died_now) {
    stage = GoingHome;
    tell_server = tell;
    died = died_now;
    home_given = true;
    return GoHomeNow;
}

void InvaderTrip::TakeNotice(const qmcoop::InvasionNotice& notice, s64 now) {
    if (stage != Asked && stage != Noticed) {
        return;
    }
    stage = Noticed;
    invasion = notice.invasion();
    notice_due_ms = now + static_cast<s64>(notice.arrive_ms());
    since_ms = now;
}

bool InvaderTrip::TakeStart(const qmcoop::InvasionStart& taken, s64 now) {
    if (stage != Asked && stage != Noticed) {
        return false;
    }
    // A start may come straight from Asked, with no notice before it. After a notice with a
    // non-zero id the two ids have to be equal, so here a start with id 0 is turned down too.
    if (stage == Noticed && invasion != 0 && taken.invasion() != invasion) {
        return false;
    }
    if (taken.session().host().empty()) {
        return false;
    }
    start = taken;
    invasion = taken.invasion();
    stage = Started;
    since_ms = now;
    warned_map = false;
    return true;
}

void InvaderTrip::TakeEnd(const qmcoop::InvasionEnd& end, s64 now) {
    if (stage == Idle || OtherInvasion(invasion, end.invasion())) {
        return;
    }
    end_reason = static_cast<u32>(end.reason());
    // Relies on the numeric order Asked, Noticed, Started. When already GoingHome, the stage and
    // an order already given stay, and only the reason and the time change.
    if (stage >= Asked && stage <= Started) {
        stage = Idle;
    } else if (stage == Joining || stage == Visiting) {
        stage = GoingHome;
        home_given = false;
        tell_server = false;
    }
    since_ms = now;
}

InvaderTrip::Action InvaderTrip::Tick(const Frame& frame) {
    const s64 now = frame.now_ms;
    const s64 age = now - since_ms;
    switch (stage) {
    case Asked:
    case Noticed:
        if (age > kLookingMs) {
            // The trip ends now: the view shows why for its 6 s from here.
            stage = Idle;
            end_reason = qmcoop::InvasionEnd::NOT_FOUND;
            since_ms = now;
        }
        return Nothing;
    case Started: {
        if (frame.dead || age > kSettingOutMs) {
            tell_server = true;
            died = frame.dead;
            end_reason = 0;
            stage = Idle;
            since_ms = now;
            return Nothing;
        }
        if (!frame.settled) {
            return Nothing;
        }
        const u32 target_map = start ? start->map() : 0;
        // A start without a map counts as being in the right place, so the join goes out wherever
        // the player stands.
        if (frame.map == target_map || target_map == 0) {
            stage = Joining;
            since_ms = now;
            join_tries = 1;
            last_join_ms = now;
            return JoinNow;
        }
        if (!warned_map) {
            warned_map = true;
            return OtherMap;
        }
        return Nothing;
    }
    case Joining:
        // Tested before death and the timeout, so a join that succeeds on the last frame still
        // counts as arrived; a player still dead is sent home by the next Tick in Visiting.
        if (frame.in_session) {
            stage = Visiting;
            since_ms = now;
            away_since_ms = -1;
            return Arrived;
        }
        if (frame.dead || age > kJoiningMs) {
            return SetOffHome(true, frame.dead);
        }
        // join_tries starts at 1, so at most three requests go out, at about 0, 5 and 10 s.
        // since_ms is left alone, so the 20 s limit runs from the first.
        if (join_tries <= 2 && frame.settled && now - last_join_ms >= kJoinRetryMs) {
            ++join_tries;
            last_join_ms = now;
            return JoinNow;
        }
        return Nothing;
    case Visiting:
        if (age > kVisitMs || frame.leave_flag || frame.dead) {
            return SetOffHome(!frame.dead, frame.dead);
        }
        if (frame.in_session) {
            away_since_ms = -1;
            return Nothing;
        }
        // -1 marks a player who is in the session. The first missed frame only starts the clock,
        // and being back resets it, so it takes an unbroken absence of more than 10 s to end the
        // visit.
        if (away_since_ms == -1) {
            away_since_ms = now;
            return Nothing;
        }
        if (now - away_since_ms > kAwayMs) {
            return SetOffHome(true, false);
        }
        return Nothing;
    case GoingHome:
        // Gives the order left open by Cancel, GoHome or TakeEnd, once; the stage then waits for
        // Home.
        if (!home_given) {
            home_given = true;
            return GoHomeNow;
        }
        return Nothing;
    default:
        return Nothing;
    }
}

void InvaderTrip::Home() {
    if (stage == GoingHome) {
        stage = Idle;
    }
}

InvasionJoin InvaderTrip::Join(bool fallback, u32 kind) const {
    return start ? InvasionJoinOf(start->session(), fallback, kind) : InvasionJoin{};
}

void InvadedTeam::TakeNotice(const qmcoop::InvasionNotice& notice, s64 now) {
    if (state == Joined) {
        return;
    }
    state = Approaching;
    invasion = notice.invasion();
    invader = notice.invader();
    target = notice.target();
    shown_name.clear();
    arrives_ms = now + static_cast<s64>(notice.arrive_ms());
    end_reason = 0;
}

// Accepted in every state and without comparing ids, so it works even when the notice was missed.
// An empty name falls back to the member string.
void InvadedTeam::TakeJoined(const qmcoop::InvaderJoined& joined, s64) {
    state = Joined;
    invasion = joined.invasion();
    invader = joined.member();
    target = joined.target();
    shown_name = joined.name().empty() ? joined.member() : joined.name();
    end_reason = 0;
}

void InvadedTeam::TakeEnd(const qmcoop::InvasionEnd& end, s64 now) {
    if (state == None || OtherInvasion(invasion, end.invasion())) {
        return;
    }
    state = Ended;
    end_reason = static_cast<u32>(end.reason());
    ended_ms = now;
}

void InvadedTeam::Tick(s64 now) {
    if (state == Ended && now - ended_ms >= kEndShownMs) {
        *this = InvadedTeam{};
    }
}

// The local player's own trip hides whatever the team state holds. A finished trip shows its
// reason only while the team state is None and less than 6 s have passed since since_ms; an
// end_reason of 0 shows nothing.
InvasionView InvasionViewOf(const InvaderTrip& trip, const InvadedTeam& team, s64 now) {
    InvasionView view;
    if (trip.stage != InvaderTrip::Idle) {
        view.side = 2;
        view.name = trip.start ? trip.start->target() : std::string{};
        switch (trip.stage) {
        case InvaderTrip::Asked:
            view.state = 1;
            break;
        case InvaderTrip::Noticed:
            view.state = 2;
            view.seconds = CountdownSeconds(trip.notice_due_ms, now);
            break;
        case InvaderTrip::GoingHome:
            view.state = 4;
            view.reason = trip.end_reason;
            break;
        default:
            view.state = 3;
            break;
        }
        return view;
    }
    switch (team.state) {
    case InvadedTeam::None:
        if (trip.end_reason != 0 && now - trip.since_ms < InvadedTeam::kEndShownMs) {
            view.side = 2;
            view.state = 5;
            view.reason = trip.end_reason;
        }
        return view;
    case InvadedTeam::Approaching:
        view.state = 2;
        view.seconds = CountdownSeconds(team.arrives_ms, now);
        break;
    case InvadedTeam::Joined:
        view.state = 3;
        break;
    case InvadedTeam::Ended:
        view.state = 5;
        view.reason = team.end_reason;
        break;
    default:
        return view;
    }
    view.side = 1;
    view.name = team.shown_name;
    return view;
}

std::string FormatInvasionHome(const InvasionHome& home) {
    std::string text(kRespawnWord);
    text += std::to_string(home.respawn);
    text += '\n';
    text += FormatWorldFlags(home.flags);
    return text;
}

// A missing or unreadable part rejects the whole text. For "respawn 42" and a newline, the newline
// sits at 10 and the word takes 8, so 2 characters are parsed; the prefix holds no newline, so
// that length cannot wrap below zero.
std::optional<InvasionHome> ParseInvasionHome(std::string_view text) {
    if (!text.starts_with(kRespawnWord)) {
        return std::nullopt;
    }
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<s32> respawn =
        ParseTraceNumber<s32>(text.substr(kRespawnWord.size(), line_end - kRespawnWord.size()));
    if (!respawn) {
        return std::nullopt;
    }
    std::optional<WorldFlags> flags = ParseWorldFlags(text.substr(line_end + 1));
    if (!flags) {
        return std::nullopt;
    }
    return InvasionHome{*respawn, std::move(*flags)};
}

bool IsHostileMember(const MemberVitals& vitals) {
    return vitals.hostile;
}

std::vector<MemberVitals> TakeHostileLines(VitalsBoard& board) {
    std::vector<MemberVitals> hostiles;
    std::vector<MemberVitals> kept;
    for (MemberVitals& row : board.rows) {
        (IsHostileMember(row) ? hostiles : kept).push_back(std::move(row));
    }
    board.rows = std::move(kept);
    // Looks names up in hostiles, so the rows have to be sorted out first. An empty name in a wipe
    // is kept, even if a hostile row has no name.
    const auto is_hostile_name = [&](const std::string& name) {
        return !name.empty() &&
               std::any_of(hostiles.begin(), hostiles.end(),
                           [&](const MemberVitals& hostile) { return hostile.member == name; });
    };
    for (PartyWipe& wipe : board.wipes) {
        std::erase_if(wipe.members, is_hostile_name);
    }
    return hostiles;
}

// Pairs bodies with players greedily, closest pair first, each used once. Say body 0 is 3 units
// from a member and 4 from the invader, and body 1 is 5 from the invader: the squares 9, 16, 25
// give body 0 to the member, skip 16, and mark only body 1.
std::vector<bool> InvaderBodies(std::span<const std::optional<std::array<float, 3>>> bodies,
                                std::span<const MemberVitals> members,
                                std::span<const MemberVitals> hostiles, std::string_view own_name,
                                u32 map) {
    std::vector<bool> marks(bodies.size(), false);
    if (map == 0 || hostiles.empty()) {
        return marks;
    }
    std::vector<const MemberVitals*> candidates;
    for (const MemberVitals& row : members) {
        candidates.push_back(&row);
    }
    for (const MemberVitals& row : hostiles) {
        candidates.push_back(&row);
    }
    struct Pair {
        double distance_sq;
        std::size_t body;
        std::size_t candidate;
    };
    constexpr double kReachSq = static_cast<double>(kBodyReach) * kBodyReach;
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (!bodies[i]) {
            continue;
        }
        for (std::size_t j = 0; j < candidates.size(); ++j) {
            const MemberVitals& candidate = *candidates[j];
            if (candidate.member == own_name || candidate.map != map) {
                continue;
            }
            double distance_sq = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double d = static_cast<double>((*bodies[i])[axis]) - candidate.position[axis];
                distance_sq += d * d;
            }
            if (distance_sq <= kReachSq) {
                pairs.push_back(Pair{distance_sq, i, j});
            }
        }
    }
    // Pairs were built by body, then members before hostiles; the stable sort keeps that order on
    // equal distances, so a tie for one body goes to the members' row.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.distance_sq < b.distance_sq; });
    std::vector<bool> body_used(bodies.size(), false);
    std::vector<bool> candidate_used(candidates.size(), false);
    for (const Pair& pair : pairs) {
        if (body_used[pair.body] || candidate_used[pair.candidate]) {
            continue;
        }
        body_used[pair.body] = true;
        candidate_used[pair.candidate] = true;
        marks[pair.body] = candidates[pair.candidate]->hostile;
    }
    return marks;
}

u64 TeamSessionMembers(u64 count, bool invader_present) {
    return invader_present && count > 1 ? count - 1 : count;
}

// The empty check keeps an unknown invader from matching a member whose name is empty; entries
// without a value are skipped.
bool InvaderInSession(std::span<const std::optional<std::string>> members, std::string_view invader) {
    return !invader.empty() &&
           std::any_of(members.begin(), members.end(),
                       [&](const std::optional<std::string>& member) { return member && *member == invader; });
}

InvasionJoin InvasionJoinOf(const qmcoop::TeamSession& session, bool fallback, u32 kind) {
    return InvasionJoin{fallback ? kind : session.kind(), session.sign(), fallback};
}

std::string_view InvasionEndReasonName(u32 reason) {
    switch (reason) {
    case 1:
        return "the invader died";
    case 2:
        return "the target was killed";
    case 3:
        return "the party wiped";
    case 4:
        return "a boss fight";
    case 5:
        return "the time ran out";
    case 6:
        return "the invader left";
    case 7:
        return "the host left";
    case 8:
        return "invaders turned off";
    case 9:
        return "no world found";
    case 10:
        return "refused";
    default:
        return "ended";
    }
}

bool InvaderKillGoesThrough(NoDeadCheck no_dead_check, bool invader_hit_recent, bool down) {
    return no_dead_check == NoDeadCheck::KeepsAlive && invader_hit_recent && !down;
}

} // namespace Core::Quillmoor
