// The team verbs of scripted play. The lobby state and the party flag are
// copied under team_mutex at the start of every call; requests go out
// through the lobby queue and the co-op entry points, never with the lock
// held.

#include "emulator/core/session/quillmoor_team_verbs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/invasion.h"
#include "model/party/team_lobby.h"
#include "model/rules/map_boards.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor::Coop {

namespace {

/// A repeated request waits this long after the step's first call.
constexpr double kRepeatAfter = 5.0;
constexpr double kLobbyLimit = 180.0;
constexpr double kScreenLimit = 180.0;
constexpr double kMenuLimit = 180.0;
constexpr double kMenuSpacing = 5.0;
/// A join by the rig's code is tried again after this long.
constexpr double kCodeRetry = 15.0;
// Far enough back that the first spacing test of a step passes: at elapsed 0, 0 - (-100) is 100,
// above both the 5 s and the 15 s spacing.
constexpr double kNever = -100.0;

// These three times are on the running step's own clock, so they mean nothing once another step
// begins; the run functions put them back to kNever when `continuing` is false.
double invited_at = kNever;
double tried_at = kNever;
double asked_at = kNever;

// One call's copy of the shared state, so a verb decides on values that belong together even if
// the lobby changes meanwhile.
struct Seen {
    std::optional<qmcoop::LobbyState> lobby;
    std::string own;
    bool party = false; ///< this save plays in a team party
    // Idle and visiting are not opposites: both are false in any other stage of the trip, and
    // menu-invade then neither asks nor finishes.
    bool trip_idle = true;
    bool visiting = false;
};

// Returns copies, and the lock ends with the function, so callers are free to send requests
// afterwards.
Seen Look() {
    Seen seen;
    const std::lock_guard lock(team_mutex);
    seen.lobby = team_gate;
    seen.own = lobby_member;
    // Both parts are needed: a party name without the playing flag, or the flag without a name,
    // does not count as a party.
    seen.party = lobby_playing && !team_party.empty();
    seen.trip_idle = invader_trip.stage == InvaderTrip::Idle;
    seen.visiting = invader_trip.stage == InvaderTrip::Visiting;
    return seen;
}

// False also while the lobby has not answered, so a caller that must tell "no team" from "no
// answer" has to test `lobby` itself.
bool InTeam(const Seen& seen) {
    return seen.lobby && seen.lobby->has_team();
}

// False means not listed, no team or no lobby answer alike; menu-kick therefore checks the lobby
// separately before it takes false as "gone".
bool TeamLists(const Seen& seen, const std::string& member) {
    if (!InTeam(seen)) {
        return false;
    }
    const auto& members = seen.lobby->team().members();
    return std::any_of(members.begin(), members.end(),
                       [&](const qmcoop::TeamMember& row) { return row.member() == member; });
}

/// A team request of the action with its member and team (empty when not given).
qmcoop::TeamRequest Request(qmcoop::TeamRequest_Action action, std::string_view member = {},
                            std::string_view team = {}) {
    qmcoop::TeamRequest request;
    request.set_action(action);
    request.set_member(std::string(member));
    request.set_team(std::string(team));
    return request;
}

void Queue(const qmcoop::TeamRequest& request) {
    QueueLobby(EnvelopeOf(request));
}

/// A whole decimal integer, none otherwise.
std::optional<s64> WholeNumber(std::string_view text) {
    s64 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops before the end and gives none, as do empty text and a number too large for s64;
    // "-3" is accepted.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

/// How many arguments each title verb takes: {least, most}.
struct TitleForm {
    std::string_view verb;
    std::size_t least;
    std::size_t most;
};
// The argument counts here are what makes the later reads of args[0] valid: team-open and
// team-wait, which are parsed as numbers, and team-invite must keep a least of 1.
constexpr std::array<TitleForm, 17> kTitleForms{{
    {"team-create", 0, 0},     {"team-quick", 0, 0},     {"team-accept", 0, 0},  {"team-back", 0, 1},
    {"team-invite", 1, 1},     {"team-open", 1, 1},      {"team-join-open", 0, 0}, {"team-code-share", 0, 0},
    {"team-join-code", 0, 0},  {"team-wait-open", 0, 0}, {"team-leave", 0, 0},   {"team-wait", 1, 1},
    {"team-ready", 0, 0},      {"team-start", 0, 0},     {"team-alone", 0, 0},   {"team-screen", 0, 0},
    {"team-worlds", 0, 0},
}};

// Runs the screen verbs once the team menu or the title hold is up; until then it only reports
// "not yet". The limit counts from the step's start, so a screen that appears at 200 s with the
// member not ready fails in that same call.
bool ScreenVerb(const AutoplayCommand& command, double elapsed, std::string& failure) {
    const std::string_view verb = command.word;
    if (!TeamMenuOpen() && !TitleHoldScreenUp()) {
        return false;
    }
    if (verb == "team-screen") {
        return true;
    }
    if (verb == "team-alone") {
        TeamChoose(2);
        return true;
    }
    if (verb == "team-worlds") {
        SetTeamWorldListAsked(true);
        return true;
    }
    const Seen seen = Look();
    if (verb == "team-ready") {
        // Sends nothing: the step only waits until the lobby shows this member as ready.
        if (seen.lobby && TeamMemberReady(*seen.lobby, seen.own)) {
            return true;
        }
        if (elapsed > kScreenLimit) {
            failure = "the team screen never said ready";
        }
        return false;
    }
    // team-start
    if (seen.lobby && TeamCanBegin(*seen.lobby, seen.own)) {
        // Chosen in the same call that saw TeamCanBegin hold, so the choice is made once and the
        // step ends with it.
        TeamChoose(1);
        return true;
    }
    if (elapsed > kScreenLimit) {
        failure = "not every member got ready";
    }
    return false;
}

} // namespace

// Tests the prefix only; a word such as "team-foo" passes here and is turned down by the table
// lookup in RunTeamTitleVerb.
bool IsTeamTitleVerb(std::string_view word) {
    return word.size() >= 5 && word.starts_with("team-");
}

// Keep in step with ScreenVerb, whose last branch takes whatever it did not name: a verb added
// here alone would act as team-start.
bool IsTeamScreenVerb(std::string_view word) {
    return word == "team-ready" || word == "team-start" || word == "team-alone" || word == "team-screen" ||
           word == "team-worlds";
}

// Called again and again for one step. True means done; false with `failure` untouched means keep
// calling, false with it set means the step has failed.
bool RunTeamTitleVerb(const AutoplayCommand& command, bool continuing, double elapsed, std::string& failure) {
    const std::string_view verb = command.word;
    const auto form = std::find_if(kTitleForms.begin(), kTitleForms.end(),
                                   [&](const TitleForm& f) { return f.verb == verb; });
    if (form == kTitleForms.end() || command.args.size() < form->least || command.args.size() > form->most) {
        failure = "unknown team verb";
        return false;
    }
    std::optional<s64> number;
    if (verb == "team-open" || verb == "team-wait") {
        number = WholeNumber(command.args[0]);
        if (!number) {
            failure = "unknown team verb";
            return false;
        }
    }
    // Without this reset, an invite sent at 170 s in an earlier step would hold back a repeat in
    // the new one until 175 s.
    if (!continuing) {
        invited_at = kNever;
        tried_at = kNever;
    }
    // Leaves before the lobby is looked at, because team-alone, team-screen and team-worlds work
    // without a lobby answer.
    if (IsTeamScreenVerb(verb)) {
        return ScreenVerb(command, elapsed, failure);
    }
    const Seen seen = Look();
    // True in the first call and then in every call past 5 s, not once per 5 s. If the lobby is
    // still silent in the first call, the first request goes out only after those 5 s.
    const bool repeat_now = !continuing || elapsed > kRepeatAfter;
    // Always returns false, so `x || waiting()` reads as "done, or still waiting" and sets the
    // failure only when x is false.
    auto waiting = [&] {
        if (elapsed > kLobbyLimit) {
            failure = "timed out in the lobby";
        }
        return false;
    };
    if (verb == "team-back" && !(seen.lobby && seen.lobby->has_team())) {
        // Gives up on a team (done, not failed) after its seconds, also while
        // the lobby has not answered at all.
        const double give_up = command.args.empty() ? 20.0 : std::atof(command.args[0].c_str());
        // A give-up time above kLobbyLimit is never reached: with 300, waiting() fails the step
        // just past 180 s.
        if (elapsed > give_up) {
            LOG_INFO("Debug", "Co-op team lobby: team-back: no team and no invite back, on");
            return true;
        }
    }
    if (!seen.lobby) {
        return waiting();
    }
    const qmcoop::LobbyState& lobby = *seen.lobby;
    const bool in_team = lobby.has_team();

    if (verb == "team-create" || verb == "team-quick") {
        // Any team counts, including one the member was already in when the step began.
        if (in_team) {
            return true;
        }
        if (repeat_now) {
            if (verb == "team-create") {
                Queue(Request(qmcoop::TeamRequest::CREATE));
            } else {
                TeamLobbyRequest(qmcoop::TeamRequest::QUICK_MATCH, "");
            }
        }
        return waiting();
    }
    if (verb == "team-accept" || verb == "team-back") {
        if (in_team) {
            return true;
        }
        if (lobby.invites_size() > 0) {
            // Takes the first invite and sends the accept in each call until the lobby shows a
            // team; repeat_now plays no part.
            Queue(Request(qmcoop::TeamRequest::ACCEPT, {}, lobby.invites(0).team()));
        }
        return waiting();
    }
    if (verb == "team-invite") {
        if (!in_team) {
            return waiting();
        }
        const std::string member = BoardMemberOfOnlineId(command.args[0]);
        const auto& online = lobby.online();
        const bool listed = std::any_of(online.begin(), online.end(),
                                        [&](const qmcoop::LobbyPlayer& p) { return p.member() == member; });
        // A listed player is invited at once and the step ends, whatever the spacing; an unlisted
        // one is invited again every 5 s. Done therefore means invited while online, not joined;
        // team-wait covers the joining.
        if (listed || elapsed - invited_at >= kRepeatAfter) {
            Queue(Request(qmcoop::TeamRequest::INVITE, member));
            invited_at = elapsed;
        }
        return listed || waiting();
    }
    if (verb == "team-open") {
        // `number` is set here, since a team-open without a whole number was refused above.
        if (in_team && static_cast<s64>(lobby.team().join()) == *number) {
            return true;
        }
        if (in_team && repeat_now) {
            qmcoop::TeamRequest request = Request(qmcoop::TeamRequest::OPEN);
            request.set_join(static_cast<qmcoop::Team_Join>(*number));
            Queue(request);
        }
        return waiting();
    }
    if (verb == "team-join-open") {
        if (in_team) {
            return true;
        }
        if (lobby.open_teams_size() > 0 && repeat_now) {
            Queue(Request(qmcoop::TeamRequest::ASK_JOIN, {}, lobby.open_teams(0).team()));
        }
        return waiting();
    }
    if (verb == "team-code-share") {
        if (in_team && !lobby.team().code().empty()) {
            // Without a rig code file the step still succeeds; the code is just not written
            // anywhere.
            if (const auto path = RigTeamCodeFile()) {
                WriteWholeFile(*path, lobby.team().code());
            }
            return true;
        }
        return waiting();
    }
    if (verb == "team-join-code") {
        if (in_team) {
            return true;
        }
        if (RigTeamCodeFile() && elapsed - tried_at >= kCodeRetry) {
            // The code file's first line, as much of it as a code can be.
            std::istringstream words(ReadRigTeamCode());
            std::string code;
            words >> code;
            // An empty code leaves tried_at alone, so the file is read again in the next call; the
            // 15 s spacing starts only once a code has been sent.
            if (!code.empty()) {
                tried_at = elapsed;
                qmcoop::TeamRequest request = Request(qmcoop::TeamRequest::JOIN_CODE);
                request.set_code(code);
                Queue(request);
            }
        }
        return waiting();
    }
    if (verb == "team-wait-open") {
        return lobby.open_teams_size() > 0 || waiting();
    }
    if (verb == "team-leave") {
        if (!in_team) {
            return true;
        }
        if (repeat_now) {
            Queue(Request(qmcoop::TeamRequest::LEAVE));
        }
        return waiting();
    }
    // team-wait
    if (in_team && lobby.team().members_size() >= *number) {
        // At least that many: three members satisfy "team-wait 2". A team is required even for 0.
        return true;
    }
    return waiting();
}

// Same contract as RunTeamTitleVerb, but each verb sets `done` and the time limit is tested once
// at the end.
bool RunTeamMenuVerb(const AutoplayCommand& command, bool continuing, double elapsed, std::string& failure) {
    const std::string_view verb = command.word;
    const bool has_operand =
        verb == "menu-kick" || verb == "menu-invite" || verb == "wait-invader" || verb == "menu-allow-invaders";
    const bool known = has_operand || verb == "menu-join" || verb == "menu-leave" || verb == "menu-invade" ||
                       verb == "menu-invade-leave";
    const std::size_t least = has_operand ? 1 : 0;
    if (!known || command.args.size() < least || command.args.size() > least + 1) {
        failure = "unknown team menu verb";
        return false;
    }
    // The optional limit follows the operand if there is one: in "menu-kick NAME 30" it is
    // args[1], in "menu-leave 30" args[0]. Text that is no number reads as 0 and leaves almost no
    // time.
    const std::size_t limit_at = has_operand ? 1 : 0;
    const double limit = command.args.size() > limit_at ? std::atof(command.args[limit_at].c_str()) : kMenuLimit;
    if (!continuing) {
        asked_at = kNever;
    }
    // Saying yes also stamps the time, so call it last in a condition; asked earlier, it would use
    // up the 5 s slot without a request being sent.
    auto allowed = [&] {
        if (elapsed - asked_at < kMenuSpacing) {
            return false;
        }
        asked_at = elapsed;
        return true;
    };
    const Seen seen = Look();
    const bool in_team = InTeam(seen);
    const std::string operand = has_operand ? command.args[0] : std::string();
    bool done = false;
    if (verb == "menu-kick") {
        const std::string member = BoardMemberOfOnlineId(operand);
        // Needs a lobby answer, or silence would pass for a successful kick. Having no team at all
        // also counts as done.
        done = seen.lobby && !TeamLists(seen, member);
        if (!done && allowed()) {
            TeamLobbyRequest(qmcoop::TeamRequest::REMOVE, member);
        }
    } else if (verb == "menu-invite") {
        const std::string member = BoardMemberOfOnlineId(operand);
        // Unlike team-invite, this waits until the player is actually in the team.
        done = TeamLists(seen, member);
        if (!done && in_team && allowed()) {
            TeamLobbyRequest(qmcoop::TeamRequest::INVITE, member);
        }
    } else if (verb == "menu-join") {
        // Being in a lobby team is not enough; the save must already play in the party.
        done = seen.party;
        if (!done && seen.lobby) {
            if (in_team) {
                // Kept as an inner test: joined to `in_team` above, a call refused by the spacing
                // would fall through to the invite branch.
                if (allowed()) {
                    TeamJoinHunt("");
                }
            } else if (seen.lobby->invites_size() > 0 && allowed()) {
                TeamJoinHunt(seen.lobby->invites(0).team());
            }
        }
    } else if (verb == "menu-leave") {
        // Lobby team and party must both have ended; with only the party left, it waits without
        // asking again.
        done = seen.lobby && !in_team && !seen.party;
        if (!done && in_team && allowed()) {
            TeamLobbyRequest(qmcoop::TeamRequest::LEAVE, "");
        }
    } else if (verb == "menu-invade") {
        done = seen.visiting;
        // Asks only from idle, so a trip already under way is not requested a second time.
        if (!done && seen.trip_idle && allowed()) {
            InvasionRequest(false);
        }
    } else if (verb == "menu-invade-leave") {
        done = seen.trip_idle;
        if (!done && allowed()) {
            InvasionRequest(true);
        }
    } else if (verb == "wait-invader") {
        // Sends nothing: "0" waits for the world to have no invader, any other operand for one to
        // be there.
        const bool present = !InvaderInWorld().empty();
        done = operand == "0" ? !present : present;
    } else { // menu-allow-invaders
        // Only the exact text "0" means no; "00" or "false" counts as yes.
        const bool wish = operand != "0";
        done = TeamAllowsInvaders() == wish;
        if (!done && in_team && allowed()) {
            TeamAllowInvaders(wish);
        }
    }
    // Tested after `done`, so a goal reached in the very call that passes the limit still
    // succeeds.
    if (!done && elapsed > limit) {
        failure = "timed out in the team menu";
    }
    return done;
}

} // namespace Core::Quillmoor::Coop
