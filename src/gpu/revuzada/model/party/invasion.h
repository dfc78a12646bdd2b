#pragma once

// Invasions as plain values: a player outside any team asks the server to
// invade another team's world as a hostile phantom; the server answers with
// an `InvasionNotice` (a world was found), an `InvasionStart` (where to go),
// `InvaderJoined` (told to the invaded team) and `InvasionEnd`. `InvaderTrip`
// follows the invader's side and `InvadedTeam` the invaded team's;
// `InvasionViewOf` is what the overlay shows. Hostile members are sorted out
// of the vitals board, invader bodies are told from the others, and an
// invader's own world is kept aside as text while it visits.
//
// Times are steady milliseconds passed in; a message of another invasion (a
// different non-zero id) or one that arrives in a stage that does not expect
// it is ignored.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/world_flags.h"
#include "model/rules/vitals.h"
#include "model/wire/schema/qmcoop.pb.h"
#include "model/rules/party_death_rules.h"

namespace Core::Quillmoor {

/// What the caller passes to the game to join the target's session.
struct InvasionJoin {
    u32 kind = 0;
    u32 sign = 0;
    bool fallback = false;

    bool operator==(const InvasionJoin&) const = default;
};

class InvaderTrip {
public:
    enum Stage : u32 {
        Idle = 0,
        Asked = 1,    ///< looking for a world
        Noticed = 2,  ///< a world was found; waiting for the start
        Started = 3,  ///< travelling to the target's map
        Joining = 4,  ///< asked the game to join the target's session
        Visiting = 5, ///< in the target's world
        GoingHome = 6,
    };

    /// The action codes of Tick.
    enum Action : u32 {
        Nothing = 0,
        OtherMap = 1, ///< on another map than the target's (once): travel there
        JoinNow = 2,  ///< join the target's session (first attempt or a retry)
        Arrived = 3,  ///< in the target's world
        GoHomeNow = 4, ///< go home (once)
    };

    struct Frame {
        s64 now_ms = 0;
        u32 map = 0;            ///< the current game map, 0 while it is not settled
        bool settled = false;   ///< the map has been usable for at least 3000 ms
        bool in_session = false; ///< the player is in the target's party session
        bool dead = false;      ///< the invader died, or the game is in its death state
        bool leave_flag = false; ///< the game's event flag 4000 is on
    };

    static constexpr s64 kLookingMs = 360000;
    static constexpr s64 kSettingOutMs = 120000;
    static constexpr s64 kJoiningMs = 20000;
    static constexpr s64 kJoinRetryMs = 5000;
    static constexpr s64 kVisitMs = 660000;
    static constexpr s64 kAwayMs = 10000;

    /// Only from Idle: a fresh trip in Asked.
    bool Ask(s64 now);
    /// Stages 1 to 3 end (reason 6); stages 4 and 5 go home telling the server.
    bool Cancel(s64 now);
    void GoHome(bool tell, bool died_now);
    void TakeNotice(const qmcoop::InvasionNotice& notice, s64 now);
    /// False (nothing changes) outside stages 1 and 2, for another invasion,
    /// or for a start whose session has no host.
    bool TakeStart(const qmcoop::InvasionStart& taken, s64 now);
    void TakeEnd(const qmcoop::InvasionEnd& end, s64 now);
    Action Tick(const Frame& frame);
    /// The caller finished going home.
    void Home();
    /// The join of the kept start's session; all zero without a start.
    InvasionJoin Join(bool fallback, u32 kind) const;

    u32 stage = Idle;
    std::optional<qmcoop::InvasionStart> start;
    u64 invasion = 0;
    s64 since_ms = 0;
    s64 notice_due_ms = 0;
    bool warned_map = false;
    s32 join_tries = 0;
    s64 last_join_ms = 0;
    s64 away_since_ms = -1;
    bool home_given = false;
    bool tell_server = false; ///< going home must tell the server the invader leaves
    bool died = false;
    u32 end_reason = 0;

private:
    Action SetOffHome(bool tell, bool died_now);
};

class InvadedTeam {
public:
    enum State : u32 {
        None = 0,
        Approaching = 1,
        Joined = 2,
        Ended = 3,
    };

    static constexpr s64 kEndShownMs = 6000;

    void TakeNotice(const qmcoop::InvasionNotice& notice, s64 now);
    void TakeJoined(const qmcoop::InvaderJoined& joined, s64 now);
    void TakeEnd(const qmcoop::InvasionEnd& end, s64 now);
    /// Forgets an ended invasion 6000 ms after its end.
    void Tick(s64 now);

    u32 state = None;
    u64 invasion = 0;
    std::string invader;
    std::string shown_name;
    std::string target;
    s64 arrives_ms = 0;
    s64 ended_ms = 0;
    u32 end_reason = 0;
};

struct InvasionView {
    u32 side = 0;     ///< 0 nothing, 1 the local team is invaded, 2 the local player invades
    u32 state = 0;    ///< 1 looking, 2 waiting, 3 under way, 4 going home, 5 ended
    u64 seconds = 0;  ///< countdown, rounded up
    std::string name; ///< the target's name (invader) or the invader's shown name (team)
    u32 reason = 0;

    bool operator==(const InvasionView&) const = default;
};

InvasionView InvasionViewOf(const InvaderTrip& trip, const InvadedTeam& team, s64 now);

/// The invader's own world, kept aside while it visits.
struct InvasionHome {
    s32 respawn = 0;
    WorldFlags flags;

    bool operator==(const InvasionHome&) const = default;
};

/// "respawn <n>\n" and the world-flags text.
std::string FormatInvasionHome(const InvasionHome& home);
std::optional<InvasionHome> ParseInvasionHome(std::string_view text);

bool IsHostileMember(const MemberVitals& vitals);
/// Moves every hostile row out of the board (order kept on both sides) and
/// takes their names out of every wipe's member list.
std::vector<MemberVitals> TakeHostileLines(VitalsBoard& board);

/// One entry per body position: true where the nearest unused candidate
/// within 25 units on `map` (the members' rows, then the hostile rows; never
/// `own_name`) is hostile.
std::vector<bool> InvaderBodies(std::span<const std::optional<std::array<float, 3>>> bodies,
                                std::span<const MemberVitals> members,
                                std::span<const MemberVitals> hostiles, std::string_view own_name,
                                u32 map);

/// The session's members without a present invader: one less when it is there and
/// the session holds more than one.
u64 TeamSessionMembers(u64 count, bool invader_present);
bool InvaderInSession(std::span<const std::optional<std::string>> members, std::string_view invader);
InvasionJoin InvasionJoinOf(const qmcoop::TeamSession& session, bool fallback, u32 kind);
/// The log name of an end reason; "ended" for any value outside 1 to 10.
std::string_view InvasionEndReasonName(u32 reason);

/// An invader's blow goes through the party-death catch: a keeps-alive check,
/// a hit by the invader less than 1000 ms ago, and a player that is not down.
bool InvaderKillGoesThrough(NoDeadCheck no_dead_check, bool invader_hit_recent, bool down);

} // namespace Core::Quillmoor
