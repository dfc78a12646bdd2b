// The team join in play over the synthetic image with the co-op install in
// place: the lobby's team state against the running game (adopt a team that
// started while playing, leave, lead once out of the session) and a guest's
// join of an announced session whose join data the game's record cannot hold.

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/session/quillmoor_member_data.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/rules/coop_types.h"

namespace {
namespace team_join_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::Occurrences;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;

// SetUp makes this id the lobby's own member, so a team whose leader or start host is kMe is one
// this game leads; kOther stands for everyone else.
constexpr const char* kMe = "6d65";
constexpr const char* kOther = "6f74";

// Builds a team of two in which the other member is always ready, so this member's own readiness,
// the party and the leader are all that vary between cases. The id is the same "team-1" that Start
// puts in its message.
qmcoop::LobbyState LobbyOf(const std::string& party, const std::string& leader, bool me_ready) {
    qmcoop::LobbyState state;
    qmcoop::Team* team = state.mutable_team();
    team->set_id("team-1");
    team->set_party(party);
    team->set_leader(leader);
    qmcoop::TeamMember* me = team->add_members();
    me->set_member(kMe);
    me->set_ready(me_ready);
    qmcoop::TeamMember* other = team->add_members();
    other->set_member(kOther);
    other->set_ready(true);
    return state;
}

/// A lobby whose team names this member twice: first not ready, then ready.
qmcoop::LobbyState LobbyNamingMeTwice(const std::string& party) {
    // The entries end up as me not ready, other ready, me ready. A lookup that took the last
    // entry, or accepted any ready one, would adopt the team and fail the case that uses this.
    qmcoop::LobbyState state = LobbyOf(party, kOther, false);
    qmcoop::TeamMember* again = state.mutable_team()->add_members();
    again->set_member(kMe);
    again->set_ready(true);
    return state;
}

// Drives the team step from outside: Team and Start put lobby, own party and kept starts in place,
// SetSessionType sets the session word, Ticks runs the step on the fake clock, and Party and
// Hosting read back what it decided.
class TeamJoinInPlay : public CoopInstallTest::InstalledGame {
protected:
    // The lobby's member and playing state are set after the stream state is reset, the same order
    // the table tests repeat for each row.
    void SetUp() override {
        InstalledGame::SetUp();
        Coop::ResetStreamStateForTest();
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = kMe;
        Coop::lobby_playing = true;
    }

    // Puts lobby, party and host flag in place under one lock, so no tick sees a mix of old and
    // new. A nullopt lobby means none has been received, which is not the same as a lobby with
    // another party. The helper takes team_mutex itself, so call it outside a scope that holds the
    // lock.
    static void Team(std::optional<qmcoop::LobbyState> lobby, const std::string& party, bool host) {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_gate = std::move(lobby);
        Coop::team_party = party;
        Coop::team_host = host;
    }
    // Only queues the start among the messages kept for later; nothing is adopted until a tick
    // picks it up. This uses kept_mutex, not the team_mutex that guards the state the tick
    // changes.
    static void Start(const std::string& party, const std::string& host) {
        qmcoop::Envelope envelope;
        envelope.mutable_team_start()->set_team("team-1");
        envelope.mutable_team_start()->set_party(party);
        envelope.mutable_team_start()->set_host(host);
        const std::lock_guard lock(Coop::kept_mutex);
        Coop::kept_for_later.team_starts.push_back(envelope);
    }
    // Runs the step count times and returns what it logged to stderr. The clock moves after each
    // tick, so 100 ticks of 50 ms see times 0 to 4950 ms and leave the clock at 5000 for the next
    // call. Captures cannot nest, so never call this inside another one.
    std::string Ticks(int count, bool want = false, std::int64_t step_ms = 16) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(Coop::TickTeamJoin(want));
            clock->Advance(step_ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }
    // The copy is made while the lock is still held, so the result stays valid after the return.
    static std::string Party() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_party;
    }
    static bool Hosting() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_host;
    }
};

// One tick per row decides between adopting, leaving, leading and doing nothing. Log line, party
// and host flag are all checked, so a row that logs correctly but keeps the wrong state still
// fails.
TEST_F(TeamJoinInPlay, TheTeamStepAgainstTheLobby) {
    struct Case {
        const char* name;
        std::optional<qmcoop::LobbyState> lobby;
        const char* party;      ///< the party this save plays in
        bool host;
        // The start is for "p1" even where the lobby names "p2"; that mismatch is what the row
        // with another party tests.
        const char* start_host; ///< a team start of "p1" with this host, none when null
        s32 session_word;
        const char* logged;
        const char* party_after;
        bool host_after;
    };
    // Leaving and lacking a lobby are told apart here: a save in "p1" whose lobby says "p2" drops
    // its party, while one with no lobby at all keeps both party and host flag, even with the
    // session word at 3.
    const Case cases[] = {
        {"adopt as guest", LobbyOf("p1", kOther, true), "", false, kOther, 0,
         "this save joins team team-1 where it stands, as its guest", "p1", false},
        {"adopt as host", LobbyOf("p1", kMe, true), "", false, kMe, 0,
         "this save joins team team-1 where it stands, as its host", "p1", true},
        {"not ready: nothing", LobbyOf("p1", kOther, false), "", false, kOther, 0, nullptr, "", false},
        {"named twice: the first entry counts", LobbyNamingMeTwice("p1"), "", false, kOther, 0, nullptr, "", false},
        {"a start of another party: nothing", LobbyOf("p2", kOther, true), "", false, kOther, 0, nullptr, "", false},
        {"out of the team without a session", LobbyOf("p2", kOther, true), "p1", false, nullptr, 0,
         "out of the team (p1): no session to leave; the save plays on alone", "", false},
        {"no lobby: nothing", std::nullopt, "p1", true, nullptr, 3, nullptr, "p1", true},
        {"made leader, out of the session", LobbyOf("p1", kMe, true), "p1", false, nullptr, 0,
         "this guest leads the team now: it hosts the team's session where it stands", "p1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows must not inherit kept starts or team state from the row before, so each resets
        // first and then sets the lobby identity again.
        Coop::ResetStreamStateForTest();
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_member = kMe;
            Coop::lobby_playing = true;
        }
        Team(c.lobby, c.party, c.host);
        if (c.start_host != nullptr) {
            Start("p1", c.start_host);
        }
        SetSessionType(c.session_word);
        const std::string logged = Ticks(1);
        if (c.logged != nullptr) {
            EXPECT_EQ(Occurrences(logged, c.logged), 1) << logged;
        } else {
            // A row without an expected line must be silent under both log prefixes, not merely
            // lack one particular message.
            EXPECT_EQ(logged.find("Co-op team menu:"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("Co-op team play:"), std::string::npos) << logged;
        }
        EXPECT_EQ(Party(), c.party_after);
        EXPECT_EQ(Hosting(), c.host_after);
    }
}

TEST_F(TeamJoinInPlay, AGuestMadeLeaderWaitsOnceUntilItsSessionEnds) {
    Team(LobbyOf("p1", kMe, true), "p1", false);
    SetSessionType(6);
    // Thirty ticks in the same waiting state may log the line only once, and the guest must not
    // turn host while its session word is still 6.
    const std::string waiting = Ticks(30);
    EXPECT_EQ(Occurrences(waiting, "this guest leads the team now; it hosts once out of its session"), 1) << waiting;
    EXPECT_FALSE(Hosting());
    // Once the word is 0 the takeover follows without a new lobby or start message; the two
    // further ticks would show a repeated line.
    SetSessionType(0);
    const std::string leading = Ticks(3);
    EXPECT_EQ(Occurrences(leading, "it hosts the team's session where it stands"), 1) << leading;
    EXPECT_TRUE(Hosting());
}

TEST_F(TeamJoinInPlay, NothingHappensAtTheTitle) {
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Lobby and start below are the ones that lead to an adoption in the table test, so the
        // playing flag alone makes the difference.
        Coop::lobby_playing = false;
    }
    Team(LobbyOf("p1", kOther, true), "", false);
    Start("p1", kOther);
    const std::string logged = Ticks(5);
    EXPECT_EQ(Party(), "");
    EXPECT_EQ(logged.find("Co-op team"), std::string::npos) << logged;
}

TEST_F(TeamJoinInPlay, JoinDataLargerThanTheGamesRecordIsRefused) {
    // The save already plays in the lobby's party, so the tick neither adopts nor leaves and goes
    // on to the announced session.
    Team(LobbyOf("p1", kOther, true), "p1", false);
    Coop::party_controller->mode = 1;
    Coop::character_slot.store(0);
    {
        qmcoop::TeamSession session;
        // The size shows up in the expected log line, so change both together.
        session.set_join_data(std::string(513, 'j'));
        session.set_host(kOther);
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_session = session;
    }
    SetSessionType(0);
    // The second argument asks for the join; without it the announced session would not be tried.
    const std::string logged = Ticks(1, true);
    EXPECT_EQ(Occurrences(logged, "join data of 513 bytes is larger than the game's join record; not joined"), 1)
        << logged;
    // The refusal has to come before the join starts, so the line that names a player slot must
    // not appear either.
    EXPECT_EQ(logged.find("joining with player slot"), std::string::npos) << logged;
}

TEST_F(TeamJoinInPlay, ALeaveAsSessionHostCallsTheGamesLeave) {
    // Same mismatch as in the table test, party "p1" against a lobby of "p2", but now with a
    // hosted session running, so the leave has to end that session as well.
    Team(LobbyOf("p2", kOther, true), "p1", true);
    SetSessionType(3);
    const std::string logged = Ticks(1);
    EXPECT_EQ(Occurrences(logged, "out of the team (p1): left its session"), 1) << logged;
    // This line would mean the leave routine's code was not recognized and the call was skipped.
    EXPECT_EQ(logged.find("the session leave routine is not the game's"), std::string::npos) << logged;
    EXPECT_EQ(Party(), "");
    EXPECT_FALSE(Hosting());
    const std::lock_guard lock(Coop::stream_mutex);
    // Leaving also empties the party kept for the stream's hello, which has its own mutex.
    EXPECT_TRUE(Coop::hello_party.empty());
}

/// The member slots' records on the synthetic image: the game-data manager's
/// +0x10 array of four, through the driver's trace-only step.
TEST_F(TeamJoinInPlay, AMemberSlotsChangedStatsAreLoggedAfterItsFirstFingerprint) {
    const u64 manager = world->Allocate(0x40);
    // The four records lie back to back, so slot n starts at n times kMemberGameDataBytes; the
    // manager's field points at the first.
    const u64 records = world->Allocate(Coop::kMemberGameDataBytes * 4);
    world->Put(manager + 0x8, u64{0});
    world->Put(manager + Coop::kMemberGameDataField, records);
    world->Put(game->base() + Coop::kGameDataManagerPlace, manager);
    const Coop::MapStep* step = nullptr;
    // The step is looked up by name and run alone, so no other step of the map tick adds to the
    // log.
    for (const Coop::MapStep& each : Coop::PlayersOnThisMapSteps()) {
        if (each.name == "LogMemberDataChanges") {
            step = &each;
        }
    }
    ASSERT_NE(step, nullptr);
    ASSERT_NE(step->run, nullptr);
    // The step keeps its fingerprints from one call to the next, so the rows below form a sequence
    // and cannot be reordered.
    const auto run = [&](bool in_session) {
        ::testing::internal::CaptureStderr();
        step->run(Coop::MapTickFacts{in_session});
        return ::testing::internal::GetCapturedStderr();
    };
    struct Change {
        const char* name;
        u64 slot;
        u64 field;
        u32 value;
        bool in_session;
        const char* logged; ///< null: nothing logged
    };
    // Slot 2 shows the restart: its stat goes from 0 to 4 out of the session, and the first run
    // back in is silent because fingerprints start afresh. Had the old one been kept, that run
    // would log a change. Slot 3 logs "first 0" because only its face changed and its stat at
    // +0x40 is still zero.
    const Change changes[] = {
        {"first fingerprints are silent", 0, 0x40, 0, true, nullptr},
        {"a stat of slot 1", 1, 0x40, 77, true, "member slot 1 stats or face changed (first 77)"},
        {"the face of slot 3", 3, 0x4AC + 100, 5, true, "member slot 3 stats or face changed (first 0)"},
        {"a byte outside the fingerprint", 2, 0x300, 9, true, nullptr},
        {"out of the session", 2, 0x40, 4, false, nullptr},
        {"back in: the first again", 2, 0x40, 4, true, nullptr},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        world->Put(records + Coop::kMemberGameDataBytes * c.slot + c.field, c.value);
        const std::string logged = run(c.in_session);
        if (c.logged != nullptr) {
            EXPECT_EQ(Occurrences(logged, c.logged), 1) << logged;
            // Counting the common part as well proves that no other slot reported a change in the
            // same run.
            EXPECT_EQ(Occurrences(logged, "stats or face changed"), 1) << logged;
        } else {
            EXPECT_EQ(logged.find("stats or face changed"), std::string::npos) << logged;
        }
    }
}

/// Flag 4047 and the local character's type while this save plays in its
/// team without a session: each is put right once it has lasted 5000 ms
/// without a break, never while a party session runs.
TEST_F(TeamJoinInPlay, ALastingWayOutFlagAndALoneWhitePhantomArePutRightAfterFiveSeconds) {
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{4, {std::vector<std::uint8_t>(128)}}});
    // Lobby and save agree on "p1" with another leader, so the ticks neither leave nor take over
    // and only the two corrections can act.
    Team(LobbyOf("p1", kOther, true), "p1", false);
    const u64 type = world->local() + 0x78;
    struct Case {
        const char* name;
        bool flag;        ///< flag 4047 on at the start
        u32 character;    ///< the local character's type
        s32 session_word;
        bool party_controller;
        // With 90, the flag is on for ticks at 0 to 4450 ms, off for the one at 4500 and on again
        // from 4550. The wait must start over there; a timer that ignored the break would clear
        // the flag during the next 100 ticks.
        int break_at;     ///< the tick (50 ms apart) at which the condition breaks once; -1 none
        bool flag_after;
        u32 character_after;
    };
    // The two corrections have different conditions. With session word 3 and no party controller
    // the flag is still cleared, but the character keeps type 1, since the word says it is in a
    // session.
    const Case cases[] = {
        {"both last: both put right", true, 1, 0, true, -1, false, 0},
        {"the flag goes off before 5000 ms: not written", true, 0, 0, true, 90, false, 0},
        {"a party session runs: neither", true, 1, 6, true, -1, true, 1},
        {"a session word without the party controller: the flag only", true, 1, 3, false, -1, false, 1},
        {"a live player stays", false, 0, 0, true, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.party_controller) {
            // Set on each row, because an earlier row may have removed the controller.
            Coop::party_controller.emplace();
        } else {
            Coop::party_controller.reset();
        }
        flags.Set(4047, c.flag);
        world->Put(type, c.character);
        SetSessionType(c.session_word);
        // Taken before the ticks, so the check below shows that the step wrote no flag too early.
        // The test's own Set calls during the break must not count as writes for it to hold.
        const std::uint64_t writes = flags.writes();
        std::string logged;
        if (c.break_at >= 0) {
            logged += Ticks(c.break_at, false, 50);
            flags.Set(4047, false);
            logged += Ticks(1, false, 50);
            flags.Set(4047, true);
        }
        // 4950 ms after the condition began (or came back): nothing yet.
        logged += Ticks(100, false, 50);
        EXPECT_EQ(flags.writes(), writes);
        EXPECT_EQ(logged.find("stands alone in its world"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("a white phantom"), std::string::npos) << logged;
        // The first of these ticks falls exactly 5000 ms after the condition began and does the
        // correction; the other two would expose a second log line.
        logged = Ticks(3, false, 50);
        EXPECT_EQ(flags.Get(4047), c.flag_after);
        EXPECT_EQ(Occurrences(logged, "flag 4047 (a player on the way out) cleared: this game stands alone in its "
                                      "world"),
                  c.flag && !c.flag_after ? 1 : 0)
            << logged;
        // In the row where the flag breaks off and in the live player's row the type is 0 before
        // and after, so no phantom line is expected there.
        EXPECT_EQ(world->Get<u32>(type), c.character_after);
        EXPECT_EQ(Occurrences(logged, "a white phantom out of a session in its own world: a player again"),
                  c.character != c.character_after ? 1 : 0)
            << logged;
    }
}

TEST_F(TeamJoinInPlay, AHostByTakeOverWhoseNetSyncStandsAtZeroGetsFour) {
    const u64 session = world->Allocate(0x100);
    // The game reaches its session through a pointer at a fixed place in the image, so the object
    // must be linked there before the first tick.
    world->Put(game->base() + Coop::kSessionObjectOffset, session);
    world->Put(session + Coop::kSyncWordOffset, u32{0});
    Team(LobbyOf("p1", kMe, true), "p1", false);
    // The word is 3 as for a host, but Hosting is still false, so a zero sync word has to stay.
    SetSessionType(3);
    // Not taken over yet: a host's session at 3 keeps its word.
    const std::string before = Ticks(2);
    EXPECT_EQ(world->Get<u32>(session + Coop::kSyncWordOffset), 0u) << before;
    // A guest takes over only out of a session, so the word drops to 0 for one tick and then
    // returns to 3 for the session it now hosts.
    SetSessionType(0);
    const std::string leading = Ticks(1);
    ASSERT_EQ(Occurrences(leading, "it hosts the team's session where it stands"), 1) << leading;
    SetSessionType(3);
    const std::string logged = Ticks(3);
    EXPECT_EQ(world->Get<u32>(session + Coop::kSyncWordOffset), 4u);
    EXPECT_EQ(Occurrences(logged, "this game took the team over and hosts, but NetSync stood at 0: 4, as on any host"),
              1)
        << logged;
}

/// A save that leaves its team while in a session goes home where it stood
/// once out of every session for a second; a host records no place, a load
/// of the game's own takes the place of it, and 30 s still in a session end it.
TEST_F(TeamJoinInPlay, OutOfTheTeamInAGuestsSessionTheSaveLoadsItsOwnWorldWhereItStood) {
    CoopGame::FakeJoinGame join(*game, *world);
    // The first three values are the position expected in the log line of the load home.
    join.SetTransform(1.0f, 2.0f, 3.0f, 0.5f);
    struct Case {
        const char* name;
        bool host;
        s32 word_after;     ///< the session word after the leave
        bool own_load;      ///< a load of the game's own is under way
        // 301 ticks run past the 30 s limit counted from the leave. The host's 12 ticks span 1100
        // ms, longer than the settling second, so a place recorded by mistake would have loaded by
        // then.
        int ticks;          ///< 100 ms apart after the leave
        const char* logged; ///< null: no line of the load home
        bool warps;
    };
    const Case cases[] = {
        {"a guest out of its session", false, 0, false, 12,
         "its own world loads where it stood (map 0xa000000 at 1.0 2.0 3.0, ", true},
        {"the host records no place", true, 0, false, 12, nullptr, false},
        {"still in a session after 30 s", false, 6, false, 301,
         "out of the team, but still in a session after 30 s: no load home", false},
        {"a load of the game's own", false, 0, true, 3, "out of the team: a load of the game's own takes it home",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leave empties the party each time, so every row puts the save back into "p1" while
        // the lobby names "p2".
        Team(LobbyOf("p2", kOther, true), "p1", c.host);
        SetSessionType(c.host ? 3 : 6);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        const std::string left = Ticks(1);
        ASSERT_EQ(Occurrences(left, "out of the team (p1): left its session"), 1) << left;
        // In the session nothing loads.
        const std::string waiting = Ticks(5, false, 100);
        EXPECT_EQ(waiting.find("where it stood"), std::string::npos) << waiting;
        SetSessionType(c.word_after);
        world->Put<std::uint8_t>(world->global() + 0x8, c.own_load ? 1 : 0);
        // The fake counts transitions over the whole test, so each row compares against its own
        // starting count.
        const std::size_t transitions = join.Count("transition");
        std::string logged;
        if (c.warps) {
            // Out of the session, it settles for a second first.
            logged = Ticks(10, false, 100);
            EXPECT_EQ(logged.find("where it stood"), std::string::npos) << logged;
            EXPECT_EQ(join.Count("transition"), transitions);
        }
        logged = Ticks(c.ticks, false, 100);
        if (c.logged != nullptr) {
            EXPECT_EQ(Occurrences(logged, c.logged), 1) << logged;
        }
        // Catches any line about the way home, whatever its wording, by its colon or comma. The
        // leave's own line has "(p1)" after "team" and is not counted.
        EXPECT_EQ(Occurrences(logged, "Co-op team menu: out of the team:") +
                      Occurrences(logged, "Co-op team menu: out of the team,"),
                  c.logged != nullptr ? 1 : 0)
            << logged;
        EXPECT_EQ(join.Count("transition") - transitions, c.warps ? 1u : 0u);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
    }
}

/// The install's lobby start hands the guest resume the service's place and
/// the map items' refusal of it.
TEST_F(TeamJoinInPlay, TheInstalledResumeTakesTheServicesPlaceOnceAndALoadRefusesIt) {
    // Both hooks are empty unless the install's lobby start filled them, and calling an empty one
    // would crash, so the test stops here.
    ASSERT_NE(Coop::team_resume_seams.take_server_resume_point, nullptr);
    ASSERT_NE(Coop::map_item_seams.refuse_server_resume_point, nullptr);
    const Core::Quillmoor::ResumePoint place{CoopInstallTest::kFirstMap, 1.0f, 2.0f, 3.0f, 0};
    Coop::KeepServerResumePoint(place);
    EXPECT_EQ(Coop::team_resume_seams.take_server_resume_point(), place);
    // Taking a place uses it up, so a second resume cannot land on the same one.
    EXPECT_EQ(Coop::team_resume_seams.take_server_resume_point(), std::nullopt);
    Coop::KeepServerResumePoint(place);
    Coop::map_item_seams.refuse_server_resume_point();
    // The service may send the same place again after a load refused it; the refusal must still
    // hold, so nothing is handed out.
    Coop::KeepServerResumePoint(place);
    EXPECT_EQ(Coop::team_resume_seams.take_server_resume_point(), std::nullopt);
}

/// What the fake of the game's live-player routine saw.
struct LivePlayerCalls {
    int calls = 0;
    std::array<u32, 3> arguments{};
    // Address of the local character. The fake writes through it, so it must be set before a tick
    // can reach the routine.
    u64 character = 0;
};
// Shared at namespace scope because the stub jumps to a plain function, which has no way to carry
// a pointer to the test's own state.
LivePlayerCalls live_player_calls;

// Takes the game's calling convention, as it is entered from the stub in place of the game's
// routine. It stores the first argument as the type at +0x78 and always 1 as the team at +0x88,
// which gives the "type 0 team 1" in the expected lines.
void QM_GAME_CALL FakeLivePlayer(u32 a, u32 b, u32 c) {
    ++live_player_calls.calls;
    live_player_calls.arguments = {a, b, c};
    std::memcpy(reinterpret_cast<void*>(live_player_calls.character + 0x78), &live_player_calls.arguments[0], 4);
    const u32 team = 1;
    std::memcpy(reinterpret_cast<void*>(live_player_calls.character + 0x88), &team, 4);
}

/// A guest made leader hosts where it stands: a phantom's or summoned
/// character becomes a live player's through the game's routine, a live
/// player's is left alone.
TEST_F(TeamJoinInPlay, ALeaderThatHostsNowIsALivePlayer) {
    // mprotect needs a page-aligned address, so the routine's address is rounded down to 4 KiB.
    // Two pages are opened so that a stub near the end of the first can run into the second; this
    // must come before the stub is written.
    const u64 page = (game->base() + Coop::kCharacterTypeSetter) & ~u64{0xFFF};
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(page), 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
    CoopGame::WriteRoutineStub(*game, Coop::kCharacterTypeSetter, reinterpret_cast<const void*>(&FakeLivePlayer),
                               CoopGame::kFunctionEntry, CoopGame::kFunctionEntryUndo);
    live_player_calls.character = world->local();
    struct Case {
        const char* name;
        u32 type;
        u32 team;
        const char* logged; ///< null: not called
    };
    // Either field alone is enough for the call: type 1 with team 0, or type 0 with team 20. Only
    // with both at 0 is the character left alone.
    const Case cases[] = {
        {"a white phantom", 1, 0, "this host's character is a live player's now (type 1 team 0 -> type 0 team 1)"},
        {"a summoned character", 0, 20, "this host's character is a live player's now (type 0 team 20 -> type 0 team 1)"},
        {"a live player", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The takeover in a row leaves this game as host, so each row starts over as a guest just
        // made leader.
        Coop::ResetStreamStateForTest();
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_member = kMe;
            Coop::lobby_playing = true;
        }
        Team(LobbyOf("p1", kMe, true), "p1", false);
        SetSessionType(0);
        world->Put(world->local() + 0x78, c.type);
        world->Put(world->local() + 0x88, c.team);
        // Only the count is cleared; the arguments of an earlier row remain, which is why they are
        // compared only where a call is expected.
        live_player_calls.calls = 0;
        const std::string logged = Ticks(1);
        EXPECT_EQ(Occurrences(logged, "it hosts the team's session where it stands"), 1) << logged;
        EXPECT_EQ(live_player_calls.calls, c.logged != nullptr ? 1 : 0);
        if (c.logged != nullptr) {
            EXPECT_EQ(live_player_calls.arguments, (std::array<u32, 3>{0, 10000, 0}));
            EXPECT_EQ(Occurrences(logged, c.logged), 1) << logged;
        }
    }
}

} // namespace team_join_test
} // namespace
