#pragma once

// Four small state machines that carry a team from the title into one shared
// session: `TeamJoin` (when this game opens, publishes, closes, joins, takes
// over or leaves the team's session), `TeamLoad` (every member's load after a
// team start, the load view and the progress to send), `CutsceneSkip` (the
// skip button for a cutscene under the load screen) and `CutsceneVote` (the
// members' votes to skip turned into timed presses).
//
// The owner keeps one of each, fills the frames from the game once per party
// tick and carries out the results. Nothing here reads a clock or locks:
// times are steady milliseconds passed in.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/party/team_lobby.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

class TeamJoin {
public:
    struct Frame {
        bool host_role = false;   ///< this game holds the team host's role
        s32 net_sync = 0;         ///< 0 no session, 3 hosting an open one, 6 in one as a member
        bool ringing = false;     ///< the party bell asks for a session this tick
        bool session_known = false; ///< the host's session join data is known
        bool owns_room = false;   ///< this game owns the matching room it is in
        bool room_has_others = false;
        u64 members = 0;          ///< players in this game's session
        bool may_leave = false;   ///< leaving the session alone is allowed now
        s64 now = 0;
    };

    enum class Action : u8 {
        None = 0,
        OpenSession = 1,    ///< host: open the team's session
        PublishSession = 2, ///< host: the session is open; send its join data
        SessionClosed = 3,  ///< host: the published session is gone; send empty join data
        JoinSession = 4,    ///< guest: join the team's session (slot of TeamGuestSign)
        BecomeHost = 5,     ///< guest: this game owns the session's room now
        LeaveAlone = 6,     ///< guest: alone in the session for 5000 ms; leave it
    };

    static constexpr s64 kAloneMs = 5000;

    Action Tick(const Frame& frame);

    bool published = false;
    bool alone_timer = false;
    s64 alone_since = 0;
};

class TeamLoad {
public:
    using Stage = qmcoop::LoadProgress_Stage;

    struct Row {
        std::string member;
        std::string name;
        Stage stage = qmcoop::LoadProgress::WAITING;
        u32 percent = 0;
        bool self = false;

        bool operator==(const Row&) const = default;
    };

    struct View {
        bool covers = false;
        std::vector<Row> rows;
    };

    struct Heard {
        std::string member;
        qmcoop::LoadProgress progress;
        s64 heard_at = 0;
    };

    /// How long the load view covers the game at most.
    static constexpr s64 kLongestLoadMs = 90000;

    /// A team start begins the load; the heard rows stay.
    void Start(s64 now);
    static Stage OwnStage(bool loading, bool in_world, u64 seen, u64 expected);
    /// The members other than `self` present on this map: without a row in
    /// `placed`, placed on map 0, or placed on `map`.
    static u64 OthersHere(std::span<const TeamLoadMember> members, std::string_view self,
                          std::span<const std::pair<std::string, u32>> placed, u32 map);
    /// READY is final until the next Start.
    void SetStage(Stage new_stage, s64 now);
    void Take(const qmcoop::LoadProgress& progress, s64 now);
    u32 OwnPercent(s64 now) const;
    View Tick(std::span<const TeamLoadMember> members, std::string_view self, s64 now);
    /// A progress at each stage change and at every 10 points within a stage.
    std::optional<qmcoop::LoadProgress> ToSend(s64 now);

    /// The percent of a stage held for t ms.
    static u32 PercentOf(Stage stage, s64 t);

    s64 started_at = 0;
    bool started = false;
    Stage stage = qmcoop::LoadProgress::WAITING;
    s64 stage_since = 0;
    bool done = false;
    u32 sent_stage = 0;
    u32 sent_percent = 0;
    bool sent = false;
    std::vector<Heard> heard;
};

class CutsceneSkip {
public:
    /// Whether the skip button is held down this tick. `down`: the load screen
    /// wants the cutscene skipped; `cutscene`: the game's cutscene state (3 or 4
    /// play one); `since`: the cutscene's start.
    bool Press(bool down, int cutscene, s64 since, s64 now);

    s64 last_press = 0;
    bool pressing = false;
    s32 presses = 0;
};

class CutsceneVote {
public:
    struct Frame {
        bool active = false;   ///< a cutscene vote is running
        bool own_vote = false; ///< this game votes to skip
        u32 others = 0;        ///< the other members
        u32 votes = 0;         ///< the others' votes to skip
        s64 now = 0;
    };

    enum class Result : u8 {
        Idle = 0,
        Voting = 1,
        Press = 2,
    };

    Result Tick(const Frame& frame);

    bool active = false;
    bool voted = false;
    u32 count = 0;
    u32 needed = 0;
    s64 last_press = 0;
    bool pressing = false;
};

/// How long a skip press holds the button and how often it comes.
inline constexpr s64 kSkipHoldMs = 120;
inline constexpr s64 kSkipEveryMs = 700;

} // namespace Core::Quillmoor
