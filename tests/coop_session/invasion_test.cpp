// The invader's trip on the synthetic game: the menu's ask and leave reach the
// lobby queue as the service expects them, the service's notices, starts and
// ends move the trip, the tick keeps the save's own world aside in the slot's
// invasion home file, joins the target's session (through a join, leave and
// placement the fixture records), goes home and puts the own world back in
// the game's flag manager; an unreadable kept world is set aside and never
// removed.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/invasion.h"
#include "model/party/world_flags.h"
#include "model/rules/vitals.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace invasion_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::InvaderTrip;
using Core::Quillmoor::InvadedTeam;
using s32 = std::int32_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s64 = std::int64_t;

// Flags per block: flag 11007 lies in block 11007 / 1000 = 11 and flag 12003 in block 12.
constexpr u32 kPerBlock = 1000;
/// The Dream (area 21) and Cathedral Ward (area 24).
constexpr u32 kHereMap = 0x15000000;
// The top byte of a map id is its area: 0x18 is 24.
constexpr u32 kOtherMap = 0x18000000;
// The own world has this flag and `kStoryFlag` on and `kTargetFlag` off; the target's world has
// them the other way round. `kOwnFlag` and `kTargetFlag` share block 11, so a restore has to set
// one flag and clear another in the same block.
constexpr s32 kOwnFlag = 11007;
constexpr s32 kTargetFlag = 11005;
constexpr s32 kStoryFlag = 12003;
// The own world's respawn. It is kept aside with the flags and is the lamp the way home leads to.
constexpr s32 kRespawn = 2102952;
// Not 0, because an end with the id 0 counts for whichever invasion is running.
constexpr u64 kInvasion = 7;
// Where SetUp stores the pointer from which the character's level is reached.
constexpr u64 kGameDataPlace = 0x553B130;

/// What the fixture's game calls saw.
struct Calls {
    // What the fake `in_session` answers. Turning it true while the trip is joining is how a test
    // lets a join succeed.
    bool in_session = false;
    int join_answer = 0;
    // The fake clock's time in ms at each join call, so tests can check the waits between
    // attempts.
    std::vector<s64> joins;
    std::vector<std::vector<std::uint8_t>> join_data;
    int leaves = 0;
    std::vector<std::array<float, 3>> places;
};
// A global because the fake game calls are lambdas without captures; SetUp clears it for each
// test.
Calls calls;

// The fake clock in whole milliseconds. It moves only when a test advances it, so waits can be
// checked to the millisecond.
s64 NowMs() {
    return CoopGame::FakeClock::now_ns.load() / 1'000'000;
}

// Searches again one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The countdown is in milliseconds, while the invasion view shows seconds: 5000 is seen as 5.
qmcoop::Envelope Notice(u64 id, u32 countdown) {
    qmcoop::Envelope envelope;
    qmcoop::InvasionNotice* notice = envelope.mutable_invasion_notice();
    notice->set_invasion(id);
    notice->set_arrive_ms(countdown);
    notice->set_invader("Qm-1");
    notice->set_target("Ada");
    return envelope;
}

// `data` is the length of the join data, filled with 0x5A bytes. 0 gives an empty one, which the
// trip does not take.
qmcoop::Envelope Start(u64 id, u32 map, std::size_t data, std::array<float, 3> at = {10.0f, 20.0f, 30.0f}) {
    qmcoop::Envelope envelope;
    qmcoop::InvasionStart* start = envelope.mutable_invasion_start();
    start->set_invasion(id);
    start->mutable_session()->set_join_data(std::string(data, '\x5A'));
    start->mutable_session()->set_kind(0x21);
    start->mutable_session()->set_sign(3);
    start->mutable_session()->set_host("ada-host");
    start->set_target("Ada");
    start->set_map(map);
    start->mutable_position()->set_x(at[0]);
    start->mutable_position()->set_y(at[1]);
    start->mutable_position()->set_z(at[2]);
    return envelope;
}

// The id is written even when it is 0, the case of an end that names no invasion.
qmcoop::Envelope End(u64 id, qmcoop::InvasionEnd_Reason reason) {
    qmcoop::Envelope envelope;
    envelope.mutable_invasion_end()->set_invasion(id);
    envelope.mutable_invasion_end()->set_reason(reason);
    return envelope;
}

// Runs the invasion tick on a synthetic game with a fake clock. Messages are filed directly and
// requests are read from the lobby queue, so no service or stream takes part; the game's join,
// leave and placement calls are replaced by recorders.
class Invasion : public ::testing::Test {
protected:
    // Installed once for all tests of the class.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        CoopGame::ClearCoopState();
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        clock = std::make_unique<CoopGame::FakeClock>();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        // With the stream thread held, the queues change only through what the test itself calls.
        Coop::HoldStreamThread();
        Coop::ResetServerWorldForTest();
        Coop::character_slot = 0;
        flags = std::make_unique<CoopGame::FakeFlagManager>(
            *game, *world, kPerBlock, 125, std::map<u32, CoopGame::FakeBlock>{{11, {}}, {12, {}}});
        // The player stands on this map from the start, so a start for `kHereMap` needs no lamp
        // trip.
        world->SetMaps({kHereMap}, 0);
        // With 0 here the place can settle; the test of a way home that never settles writes 1.
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        world->Put<s32>(world->global() + 0x1528, kRespawn);
        // The game-data record with the character's level.
        const u64 manager = world->Allocate(0x20);
        // The level is reached through pointers: the global leads to the manager, its field at 0x8
        // to this record, and the level is at 0x90 in it. The record must exist before Level
        // writes to it.
        game_data = world->Allocate(0x100);
        world->Put<u64>(manager + 0x8, game_data);
        CoopGame::SetGlobal(*game, kGameDataPlace, manager);
        Level(50);
        calls = {};
        // Stand in for the game's own calls. Tests that reset the invasion state between cases and
        // then file a start set them again after the reset.
        Coop::SetInvasionGameCallsForTest({
            .in_session = [] { return calls.in_session; },
            .join =
                [](std::span<const std::uint8_t> data, u32, u32) {
                    calls.joins.push_back(NowMs());
                    calls.join_data.emplace_back(data.begin(), data.end());
                    return calls.join_answer;
                },
            .leave = [] { ++calls.leaves; },
            .place = [](const std::array<float, 3>& at, float) { calls.places.push_back(at); },
        });
        // The lamp trip and the down state are kept outside the invasion state, so they are
        // cleared separately, here and in TearDown.
        Coop::guest_lamp_trip_at.reset();
        Coop::party_death_run.down_state.vital = Core::Quillmoor::Vital::Up;
    }
    void TearDown() override {
        // The trip is dropped while the synthetic game is still mapped. After that the flag
        // manager and the world go before the game they were built on.
        Coop::ResetInvasionForTest();
        Coop::guest_lamp_trip_at.reset();
        Coop::party_death_run.down_state.vital = Core::Quillmoor::Vital::Up;
        flags.reset();
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    void Level(u32 level) { world->Put<u32>(game_data + 0x90, level); }

    /// The invade requests queued to the lobby since the last call.
    static std::vector<qmcoop::InvadeRequest> Sent() {
        // Empties the whole lobby queue, other kinds of envelope included. Tests also call it just
        // to throw away what their preparation sent, so that the next call shows only what came
        // after.
        const std::lock_guard lock(Coop::team_mutex);
        std::vector<qmcoop::InvadeRequest> sent;
        for (const qmcoop::Envelope& envelope : Coop::lobby_outbox) {
            if (envelope.has_invade_request()) {
                sent.push_back(envelope.invade_request());
            }
        }
        Coop::lobby_outbox.clear();
        return sent;
    }
    static u32 Stage() {
        // Takes the lock itself; code here that already holds team_mutex reads `invader_trip`
        // directly.
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::invader_trip.stage;
    }
    // Hands a message to the trip as if it had just arrived. The result tells whether it was
    // taken: a start without join data gives false.
    static bool File(const qmcoop::Envelope& envelope) { return Coop::FileInvasionMessage(envelope, NowMs()); }

    /// Ticks every `step` ms for `ms`, the log they wrote.
    std::string Run(s64 ms, s64 step = 100) {
        ::testing::internal::CaptureStderr();
        // The clock moves before each tick, so the first tick is one step in and the last falls at
        // `ms`: Run(3100) makes 31 ticks and Run(100) makes one.
        for (s64 done = 0; done < ms; done += step) {
            clock->Advance(step);
            Coop::TickInvasion();
        }
        return ::testing::internal::GetCapturedStderr();
    }
    std::string TickOnce() {
        ::testing::internal::CaptureStderr();
        // Leaves the clock alone, so a test that advances it by hand decides the exact millisecond
        // of the tick.
        Coop::TickInvasion();
        return ::testing::internal::GetCapturedStderr();
    }
    // For calls other than the ticks. Run and TickOnce capture stderr themselves, and GoogleTest
    // does not allow one capture inside another.
    static std::string Logged(const std::function<void()>& call) {
        ::testing::internal::CaptureStderr();
        call();
        return ::testing::internal::GetCapturedStderr();
    }

    /// Asked, started on this map, settled and joined: visiting.
    void Visit() {
        // Needs an idle trip, an empty lobby queue and `in_session` false. A failed ASSERT only
        // leaves this helper, not the test that called it.
        Coop::AskOrLeaveInvasion(false);
        ASSERT_EQ(Sent().size(), 1u);
        ASSERT_TRUE(File(Start(kInvasion, kHereMap, 16)));
        // The join comes after 3000 ms of settling. The first tick of Run is 100 ms in, so 3100 ms
        // is enough even when the wait is counted from that tick.
        Run(3100);
        ASSERT_EQ(Stage(), InvaderTrip::Joining);
        // Set only after the join was asked for; the next tick finds the session and the trip
        // becomes a visit.
        calls.in_session = true;
        Run(100);
        ASSERT_EQ(Stage(), InvaderTrip::Visiting);
    }

    /// The target's world in the flag manager: its flags instead of ours.
    void TargetsWorld() {
        // Changes flags in both blocks, so a restore that misses one block is noticed.
        flags->Set(kOwnFlag, false);
        flags->Set(kStoryFlag, false);
        flags->Set(kTargetFlag, true);
    }
    void OwnWorld() {
        flags->Set(kOwnFlag, true);
        flags->Set(kStoryFlag, true);
        flags->Set(kTargetFlag, false);
    }
    // Checks all three flags, so a world that is only partly back does not pass.
    bool IsOwnWorld() const { return flags->Get(kOwnFlag) && flags->Get(kStoryFlag) && !flags->Get(kTargetFlag); }

    QmTest::TempDir user;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    u64 game_data = 0;
};

TEST_F(Invasion, AskingAndLeavingSendWhatTheTripAllows) {
    // The order matters: the preparation below compares with >= and runs every step up to the
    // wanted one. A new value has to go where its step belongs.
    enum class Before { Idle, Asked, Noticed, Started, Joining, Visiting };
    struct Case {
        const char* name;
        bool in_team;
        Before before;
        bool leave;
        std::vector<bool> sent_at_once; ///< the leave field of each request
        u32 stage_after;
        // The leave field of each request that only the next tick queues.
        std::vector<bool> sent_by_tick;
        const char* logged;
    };
    // Before the join a leave is sent at once and the trip is idle. From the join on the player
    // first has to go home, so the call itself queues nothing and the next tick tells the service.
    const Case cases[] = {
        {"asking in a team", true, Before::Idle, false, {}, InvaderTrip::Idle, {},
         "Co-op invasion: a player in a team does not invade"},
        {"asking alone", false, Before::Idle, false, {false}, InvaderTrip::Asked, {},
         "Co-op invasion: the menu asks to invade (to the server)"},
        {"asking twice", false, Before::Asked, false, {}, InvaderTrip::Asked, {},
         "Co-op invasion: the menu asks to invade (nothing to send)"},
        {"leaving while asked", false, Before::Asked, true, {true}, InvaderTrip::Idle, {},
         "Co-op invasion: the menu leaves (to the server)"},
        {"leaving while noticed", false, Before::Noticed, true, {true}, InvaderTrip::Idle, {},
         "Co-op invasion: the menu leaves (to the server)"},
        {"leaving while started", false, Before::Started, true, {true}, InvaderTrip::Idle, {},
         "Co-op invasion: the menu leaves (to the server)"},
        {"leaving while joining", false, Before::Joining, true, {}, InvaderTrip::GoingHome, {true},
         "Co-op invasion: the menu leaves (nothing to send)"},
        {"leaving while visiting", false, Before::Visiting, true, {}, InvaderTrip::GoingHome, {true},
         "Co-op invasion: the menu leaves (nothing to send)"},
        {"leaving with no trip", false, Before::Idle, true, {}, InvaderTrip::Idle, {},
         "Co-op invasion: the menu leaves (nothing to send)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::ResetInvasionForTest();
        Coop::SetInvasionGameCallsForTest({.in_session = [] { return calls.in_session; },
                                           .join = [](std::span<const std::uint8_t>, u32, u32) { return 0; },
                                           .leave = [] { ++calls.leaves; },
                                           .place = [](const std::array<float, 3>&, float) {}});
        // True from the beginning for the visiting case alone: Run(3100) ends on the tick that
        // asks for the join, and the Run(100) after it finds the session.
        calls.in_session = c.before == Before::Visiting;
        Coop::guest_lamp_trip_at.reset();
        // Cases that get as far as a started trip leave a kept world behind, and the next case
        // must not find it.
        std::filesystem::remove(Coop::InvasionHomeFile(0));
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_gate.reset();
            if (c.in_team) {
                // `team_gate` is the last lobby state; a team with an id in it is what puts the
                // player in a team.
                Coop::team_gate.emplace();
                Coop::team_gate->mutable_team()->set_id("team-1");
            }
        }
        if (c.before != Before::Idle) {
            Coop::AskOrLeaveInvasion(false);
        }
        if (c.before >= Before::Noticed) {
            File(Notice(kInvasion, 4000));
        }
        if (c.before >= Before::Started) {
            ASSERT_TRUE(File(Start(kInvasion, kHereMap, 16)));
        }
        if (c.before >= Before::Joining) {
            Run(3100);
            ASSERT_EQ(Stage(), InvaderTrip::Joining);
        }
        if (c.before == Before::Visiting) {
            Run(100);
            ASSERT_EQ(Stage(), InvaderTrip::Visiting);
        }
        // Throws away the requests of the preparation, such as the first ask, so the lists below
        // hold only what the tested call causes.
        Sent();
        const std::string log = Logged([&] { Coop::AskOrLeaveInvasion(c.leave); });
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        std::vector<bool> at_once;
        // The queue is read twice: here for what the call queued itself, and after one tick for
        // what the tick queued.
        for (const qmcoop::InvadeRequest& request : Sent()) {
            at_once.push_back(request.leave());
        }
        EXPECT_EQ(at_once, c.sent_at_once);
        EXPECT_EQ(Stage(), c.stage_after);
        Run(100);
        std::vector<bool> by_tick;
        for (const qmcoop::InvadeRequest& request : Sent()) {
            by_tick.push_back(request.leave());
        }
        EXPECT_EQ(by_tick, c.sent_by_tick);
    }
}

TEST_F(Invasion, TheLevelGoesOnlyFrom1To999) {
    struct Case {
        u32 level;
        u32 sent;
    };
    // The values around both ends of the range. Outside it the request still goes out, with level
    // 0.
    const Case cases[] = {{0, 0}, {1, 1}, {999, 999}, {1000, 0}, {70000, 0}};
    for (const Case& c : cases) {
        // Back to idle for each case, because asking again while a trip is asked sends nothing.
        Coop::ResetInvasionForTest();
        Level(c.level);
        Coop::AskOrLeaveInvasion(false);
        const std::vector<qmcoop::InvadeRequest> sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << c.level;
        EXPECT_EQ(sent[0].level(), c.sent) << c.level;
        EXPECT_FALSE(sent[0].leave()) << c.level;
    }
    // A leave carries no level.
    Coop::AskOrLeaveInvasion(true);
    const std::vector<qmcoop::InvadeRequest> leave = Sent();
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0].level(), 0u);
    EXPECT_TRUE(leave[0].leave());
}

TEST_F(Invasion, AStartTheGameCannotUseIsRefusedAndTheTripGoesHome) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A start can fail at two points. Without join data it isn't taken at all and the trip stays
    // asked; the other unusable ones are taken and then refused by the first tick.
    struct Case {
        const char* name;
        std::size_t data;
        u32 map;
        std::array<float, 3> at;
        bool taken;   ///< the trip took the start
        bool refused; ///< the tick refused it
        const char* why;
    };
    // 512 bytes of join data are the most that fit, so 513 is the first size refused.
    const Case cases[] = {
        {"empty join data", 0, kHereMap, {1, 2, 3}, false, false, ""},
        {"join data larger than the game's join record", 513, kHereMap, {1, 2, 3}, true, true,
         "join data of 513 bytes, larger than the game's join record"},
        {"a map the game does not know", 16, 0x7F000000, {1, 2, 3}, true, true,
         "map 0x7f000000, which the game does not know"},
        {"the unusable map id", 16, 0xFFFFFFFF, {1, 2, 3}, true, true, "map 0xffffffff, which the game does not know"},
        {"a position that is not a number", 16, kHereMap, {1, nan, 3}, true, true, "a position that is not a number"},
        {"an infinite position", 16, kOtherMap, {inf, 2, 3}, true, true, "a position that is not a number"},
        {"the most join data", 512, kHereMap, {1, 2, 3}, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::ResetInvasionForTest();
        Coop::SetInvasionGameCallsForTest({.in_session = [] { return false; },
                                           .join = [](std::span<const std::uint8_t>, u32, u32) { return 0; },
                                           .leave = [] {},
                                           .place = [](const std::array<float, 3>&, float) {}});
        std::filesystem::remove(Coop::InvasionHomeFile(0));
        // The flags are set before the tick, because the first tick of a usable start keeps aside
        // whatever world the flag manager holds.
        OwnWorld();
        Coop::AskOrLeaveInvasion(false);
        Sent();
        EXPECT_EQ(File(Start(kInvasion, c.map, c.data, c.at)), c.taken);
        const std::string log = TickOnce();
        // One tick logs one warning, and none for a start that is fine or was not taken.
        EXPECT_EQ(Count(log, "Warning"), c.refused ? 1 : 0) << log;
        EXPECT_EQ(Count(log, "Co-op invasion: the server's start is refused"), c.refused ? 1 : 0) << log;
        // For the cases that are not refused `why` is empty, and an empty text is found in any
        // log, so this line tests only the refusals.
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        const std::vector<qmcoop::InvadeRequest> sent = Sent();
        if (c.refused) {
            ASSERT_EQ(sent.size(), 1u);
            // The service is told by a leave, since it still believes the invasion is on.
            EXPECT_TRUE(sent[0].leave());
            EXPECT_EQ(Stage(), InvaderTrip::Idle);
            // The refusal comes before the world is kept aside, so there is nothing to restore and
            // the trip is idle within the same tick.
            EXPECT_FALSE(std::filesystem::exists(Coop::InvasionHomeFile(0)));
            EXPECT_EQ(Coop::InvasionViewNow().value, static_cast<s32>(qmcoop::InvasionEnd::REFUSED));
            EXPECT_FALSE(Coop::invader_away.load());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(Stage(), c.taken ? InvaderTrip::Started : InvaderTrip::Asked);
            // A start that was taken and not refused has its home file after one tick, well before
            // any join.
            EXPECT_EQ(std::filesystem::exists(Coop::InvasionHomeFile(0)), c.taken);
        }
        EXPECT_TRUE(IsOwnWorld());
    }
}

TEST_F(Invasion, EndsOfAnotherInvasionChangeNothing) {
    struct Case {
        const char* name;
        u64 end_id;
        u32 stage_after;
    };
    // With invasion 7 running, an end for 8 is ignored, while 7 and 0 both end it.
    const Case cases[] = {
        {"another invasion", kInvasion + 1, InvaderTrip::Visiting},
        {"this invasion", kInvasion, InvaderTrip::GoingHome},
        {"an end without an id", 0, InvaderTrip::GoingHome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::ResetInvasionForTest();
        Coop::SetInvasionGameCallsForTest({.in_session = [] { return calls.in_session; },
                                           .join = [](std::span<const std::uint8_t>, u32, u32) { return 0; },
                                           .leave = [] {},
                                           .place = [](const std::array<float, 3>&, float) {}});
        // The previous case left this true; Visit needs it false until the join was asked for.
        calls.in_session = false;
        std::filesystem::remove(Coop::InvasionHomeFile(0));
        // Visit expects exactly one request in the queue, so what earlier cases left has to go
        // first.
        Sent();
        Visit();
        File(End(c.end_id, qmcoop::InvasionEnd::TIMEOUT));
        EXPECT_EQ(Stage(), c.stage_after);
        {
            // The invaded team's side likewise.
            const std::lock_guard lock(Coop::team_mutex);
            // Set by hand, because this player is the invader in this test. The same end, filed
            // again, must follow the same id rule for an invaded team.
            Coop::invaded_team = {};
            Coop::invaded_team.state = InvadedTeam::Joined;
            Coop::invaded_team.invasion = kInvasion;
        }
        File(End(c.end_id, qmcoop::InvasionEnd::TIMEOUT));
        const std::lock_guard lock(Coop::team_mutex);
        // The two sides are tied together: where the trip goes on visiting the team stays joined,
        // otherwise it is ended.
        EXPECT_EQ(Coop::invaded_team.state,
                  c.stage_after == InvaderTrip::Visiting ? u32{InvadedTeam::Joined} : u32{InvadedTeam::Ended});
    }
}

TEST_F(Invasion, AFullTripPutsTheOwnWorldBackAndRemovesTheHomeFile) {
    // Must come before the start, whose first tick saves the flags as they are.
    OwnWorld();
    Coop::AskOrLeaveInvasion(false);
    ASSERT_EQ(Sent().size(), 1u);
    File(Notice(kInvasion, 5000));
    TickOnce();
    EXPECT_EQ(Coop::InvasionViewNow().kind, 2);
    EXPECT_EQ(Coop::InvasionViewNow().first, 2u);
    // The notice's 5000 ms, shown as 5 seconds.
    EXPECT_EQ(Coop::InvasionViewNow().second, 5u);

    // A start on the map the player stands on: kept aside, then joined at the
    // first settled tick without a lamp trip.
    ASSERT_TRUE(File(Start(kInvasion, kHereMap, 16)));
    const std::string kept = TickOnce();
    // The two flags on are 11007 and 12003, one in each of the blocks 11 and 12; 11005 is off and
    // is not counted.
    EXPECT_NE(kept.find("Co-op invasion: slot 0's own world kept aside for the visit (respawn 2102952, 2 flags on in "
                        "2 blocks)"),
              std::string::npos)
        << kept;
    ASSERT_TRUE(std::filesystem::exists(Coop::InvasionHomeFile(0)));
    // The clock has not moved since the tick that kept the world aside, so the 3000 ms below are
    // counted from that tick.
    const s64 started = NowMs();
    const std::string joining = Run(3100);
    ASSERT_EQ(calls.joins.size(), 1u) << joining;
    EXPECT_EQ(calls.joins[0] - started, 3000);
    EXPECT_EQ(calls.join_data[0], std::vector<std::uint8_t>(16, 0x5A));
    // The player already stands on the target's map, so there is no lamp trip before the join.
    EXPECT_EQ(joining.find("travelling to the target's map"), std::string::npos) << joining;
    EXPECT_FALSE(Coop::guest_lamp_trip_at.has_value());
    EXPECT_TRUE(Coop::invader_away.load());

    calls.in_session = true;
    const std::string in = Run(100);
    EXPECT_EQ(Stage(), InvaderTrip::Visiting);
    // The player is placed once, at the position the start carried.
    EXPECT_EQ(calls.places, (std::vector<std::array<float, 3>>{{10.0f, 20.0f, 30.0f}}));
    EXPECT_NE(in.find("Co-op invasion: in ada-host's world, hunting Ada"), std::string::npos) << in;
    EXPECT_EQ(Coop::InvasionViewNow().first, 3u);
    EXPECT_EQ(Coop::InvasionViewNow().member, "Ada");

    // The visit plays in the target's world; the service ends it.
    TargetsWorld();
    Run(2000);
    File(End(kInvasion, qmcoop::InvasionEnd::TARGET_KILLED));
    const std::string going = TickOnce();
    EXPECT_NE(going.find("Co-op invasion: going home (ended), to lamp 2102952"), std::string::npos) << going;
    EXPECT_EQ(calls.leaves, 1);
    // The way home is a lamp trip to the respawn that was kept aside.
    EXPECT_EQ(Coop::guest_trip_point.load(), kRespawn);
    EXPECT_TRUE(Sent().empty()) << "the service ended it: it is not told again";

    // The lamp trip took the player home, out of any session.
    calls.in_session = false;
    Coop::guest_lamp_trip_at.reset();
    // 20 seconds are enough to settle at home and are also longer than the 10001 ms after which a
    // missing end is reported, so that line would show if it were wrongly due.
    const std::string home = Run(20000);
    EXPECT_EQ(Count(home, "Co-op invasion: home"), 1) << home;
    EXPECT_EQ(home.find("no end from the server after the death"), std::string::npos) << home;
    EXPECT_TRUE(IsOwnWorld());
    EXPECT_FALSE(std::filesystem::exists(Coop::InvasionHomeFile(0)));
    EXPECT_EQ(Stage(), InvaderTrip::Idle);
    EXPECT_FALSE(Coop::invader_away.load());
    EXPECT_FALSE(Coop::invader_link.load());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Invasion, JoinAttemptsAreAtMostThreeFiveSecondsApartThenTheTripGoesHome) {
    Coop::AskOrLeaveInvasion(false);
    Sent();
    ASSERT_TRUE(File(Start(kInvasion, kHereMap, 16)));
    TickOnce();
    const s64 started = NowMs();
    // `in_session` stays false, so no attempt succeeds. 30000 ms reach 17000 ms past the third
    // join, so a fourth one at 18000 would be seen.
    const std::string log = Run(30000);
    std::vector<s64> at;
    for (const s64 join : calls.joins) {
        at.push_back(join - started);
    }
    EXPECT_EQ(at, (std::vector<s64>{3000, 8000, 13000}));
    EXPECT_EQ(Count(log, "not joined"), 3) << log;
    EXPECT_EQ(Count(log, "Co-op invasion: going home (ended, the server told), to lamp 2102952"), 1) << log;
    const std::vector<qmcoop::InvadeRequest> sent = Sent();
    // The trip gave up by itself, so the service has to be told, and is told once.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].leave());
}

TEST_F(Invasion, ADeathWithoutAnEndTellsTheServiceAfter10001Ms) {
    Visit();
    Sent();
    // The tick reads the death from the party's down state; nothing else announces it.
    Coop::party_death_run.down_state.vital = Core::Quillmoor::Vital::Dead;
    // The death: the revive is due 8000 ms later, then the way home begins.
    const std::string died = TickOnce();
    EXPECT_EQ(Stage(), InvaderTrip::GoingHome);
    EXPECT_EQ(died.find("going home"), std::string::npos) << died;
    // 7999 ms after the death nothing happens yet; one more makes the 8000.
    clock->Advance(7999);
    EXPECT_EQ(TickOnce().find("going home"), std::string::npos);
    clock->Advance(1);
    const std::string revived = TickOnce();
    EXPECT_NE(revived.find("Co-op invasion: going home (died), to lamp 2102952"), std::string::npos) << revived;
    // The service is expected to end the invasion after a death, so nothing is sent on going home.
    EXPECT_TRUE(Sent().empty());
    struct Step {
        s64 advance;
        std::size_t sent;
    };
    // Counted from the way home's beginning: nothing at 10000 ms, the leave at 10001, and no
    // second one 30 seconds later.
    const Step steps[] = {{10000, 0}, {1, 1}, {30000, 0}};
    for (const Step& step : steps) {
        clock->Advance(step.advance);
        const std::string log = TickOnce();
        const std::vector<qmcoop::InvadeRequest> sent = Sent();
        EXPECT_EQ(sent.size(), step.sent) << step.advance << log;
        EXPECT_EQ(Count(log, "Co-op invasion: no end from the server after the death; told it"),
                  static_cast<int>(step.sent))
            << log;
    }
}

TEST_F(Invasion, AWayHomeThatNeverSettlesRestoresAfter120001Ms) {
    // The visit keeps aside the world that is set at its start, so the own one has to be in place
    // first.
    OwnWorld();
    Visit();
    TargetsWorld();
    File(End(kInvasion, qmcoop::InvasionEnd::BOSS));
    // Already out of the session, so the unsettled place is the only thing that holds the restore
    // back.
    calls.in_session = false;
    TickOnce();
    ASSERT_EQ(Stage(), InvaderTrip::GoingHome);
    // The lamp trip never ends: the place is never stable.
    world->Put<std::uint8_t>(world->global() + 0x8, 1);
    struct Step {
        s64 advance;
        bool home;
    };
    // 60000 + 60000 = 120000 ms is still waiting; the one millisecond after that forces the
    // restore.
    const Step steps[] = {{60000, false}, {60000, false}, {1, true}};
    for (const Step& step : steps) {
        clock->Advance(step.advance);
        TickOnce();
        EXPECT_EQ(Stage() == InvaderTrip::Idle, step.home) << step.advance;
        EXPECT_EQ(IsOwnWorld(), step.home) << step.advance;
        // The home file stays as long as the own world is not back, and goes in the tick that
        // restores it.
        EXPECT_EQ(std::filesystem::exists(Coop::InvasionHomeFile(0)), !step.home) << step.advance;
    }
    // The service sent the end itself, so it isn't told of one.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Invasion, ACrashDuringAVisitPutsTheOwnWorldBackAtTheNextLoad) {
    OwnWorld();
    Visit();
    TargetsWorld();
    // A respawn other than the kept one, so the check below shows that the lamp is restored along
    // with the flags.
    world->Put<s32>(world->global() + 0x1528, 2112950);
    // The process ends mid-visit; a new run loads the slot.
    Coop::ResetInvasionForTest();
    const std::string log = Logged([] { Coop::RestoreInvasionHomeOnLoad(); });
    EXPECT_TRUE(IsOwnWorld());
    EXPECT_EQ(world->Get<s32>(world->global() + 0x1528), kRespawn);
    EXPECT_FALSE(std::filesystem::exists(Coop::InvasionHomeFile(0)));
    EXPECT_NE(log.find("Co-op invasion: slot 0 loaded with its world still kept aside (the game stopped mid-visit): "
                       "put back"),
              std::string::npos)
        << log;
}

TEST_F(Invasion, AnUnreadableKeptWorldIsSetAsideAndNeverRemoved) {
    struct Case {
        const char* name;
        const char* text;
        bool aside_taken; ///< a ".unreadable" file is there already
        bool on_load;     ///< at the slot's load, else at the end of a trip
    };
    // The first text goes wrong in its first line but lists a block and a flag properly further
    // down, and even those must not be applied. The third stops after its block list, without the
    // `on` and `end` lines of a whole file.
    const Case cases[] = {
        {"a respawn that is no number", "respawn x\nblocks\n11\non\n11005\nend\n", false, false},
        {"an empty file", "", false, true},
        {"cut short", "respawn 5\nblocks\n11\n", true, false},
        {"not a kept world at all", "\x01\x02garbage", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = Coop::InvasionHomeFile(0);
        std::filesystem::path aside = file;
        aside += ".unreadable";
        std::filesystem::path second = file;
        // The name used when ".unreadable" is already taken.
        second += ".unreadable.1";
        // Both names are cleared first, since earlier cases leave their set-aside files and would
        // change which name is free.
        std::filesystem::remove(aside);
        std::filesystem::remove(second);
        if (c.aside_taken) {
            QmTest::WriteFile(aside, "an earlier one");
        }
        QmTest::WriteFile(file, c.text);
        TargetsWorld();
        world->Put<s32>(world->global() + 0x1528, 2112950);
        bool done = false;
        const std::string log = Logged([&] {
            if (c.on_load) {
                Coop::RestoreInvasionHomeOnLoad();
                // The restore at load has no result that is used here, so the flag is set by hand
                // for the shared check.
                done = true;
            } else {
                // True although nothing was put back: the unreadable file is out of the way and no
                // restore is left to try.
                done = Coop::RestoreInvasionHome(true);
            }
        });
        EXPECT_TRUE(done);
        EXPECT_FALSE(std::filesystem::exists(file));
        const std::filesystem::path taken = c.aside_taken ? second : aside;
        EXPECT_TRUE(std::filesystem::exists(taken));
        // The set-aside file keeps its text unchanged, so the player's data can still be looked
        // at.
        EXPECT_EQ(Coop::ReadWholeFile(taken), c.text);
        if (c.aside_taken) {
            // The file set aside earlier is not overwritten.
            EXPECT_EQ(Coop::ReadWholeFile(aside), "an earlier one");
        }
        EXPECT_EQ(Count(log, "Error"), 1) << log;
        EXPECT_NE(log.find(fmt::format("Co-op invasion: slot 0's kept world {} does not read: set aside as {}",
                                       file.string(), taken.string())),
                  std::string::npos)
            << log;
        // The log must not claim a restore.
        EXPECT_EQ(log.find("put back"), std::string::npos) << log;
        // Nothing restored from it.
        EXPECT_TRUE(flags->Get(kTargetFlag));
        EXPECT_EQ(world->Get<s32>(world->global() + 0x1528), 2112950);
        // A later restore finds nothing and leaves the set-aside file.
        EXPECT_TRUE(Coop::RestoreInvasionHome(true));
        // A restore without a home file counts as done and does not touch the set-aside one.
        EXPECT_TRUE(std::filesystem::exists(taken));
        EXPECT_EQ(Coop::ReadWholeFile(taken), c.text);
    }
}

TEST_F(Invasion, AKeptWorldGoesOnlyOnceEveryBlockIsBack) {
    struct Case {
        const char* name;
        const char* text;
        s32 refused; ///< a flag the game's setter does not change (0: none)
        bool back;
    };
    // The flag manager of SetUp has the blocks 11 and 12 only, so block 13 cannot be written. In
    // the last case the block is there, but the game's setter leaves flag 12003 as it is.
    const Case cases[] = {
        {"every block written", "respawn 5\nblocks\n11\n12\non\n11007\n12003\nend\n", 0, true},
        {"a block the flag store lacks", "respawn 5\nblocks\n11\n13\non\n11007\n13001\nend\n", 0, false},
        {"a flag the game did not take", "respawn 5\nblocks\n11\n12\non\n11007\n12003\nend\n", kStoryFlag, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused != 0) {
            // Nothing here takes the refusal back, so this case has to stay behind those that need
            // the flag to change.
            flags->Refuse(c.refused);
        }
        TargetsWorld();
        QmTest::WriteFile(Coop::InvasionHomeFile(0), c.text);
        clock->Advance(10000);
        bool restored = false;
        const std::string logged = Logged([&] { restored = Coop::RestoreInvasionHome(false); });
        EXPECT_EQ(restored, c.back) << logged;
        // A partly restored world keeps its file, so a later call can try again.
        EXPECT_EQ(std::filesystem::exists(Coop::InvasionHomeFile(0)), !c.back);
        EXPECT_EQ(logged.find("Co-op invasion: slot 0's own world is back") != std::string::npos, c.back) << logged;
        EXPECT_EQ(logged.find("is not all back yet") != std::string::npos, !c.back) << logged;
        // Block 11 is written in every case; a failure in another block does not hold it back.
        EXPECT_TRUE(flags->Get(kOwnFlag));
        // The cases that are not all back leave the file on purpose, so the test removes it.
        std::filesystem::remove(Coop::InvasionHomeFile(0));
    }
}

TEST_F(Invasion, AStartOnAnotherMapTravelsByLampOnceThenJoinsThere) {
    Coop::AskOrLeaveInvasion(false);
    ASSERT_TRUE(File(Start(kInvasion, kOtherMap, 16)));
    // The player has to be settled on the old map before the lamp trip is asked for.
    const std::string settled = Run(3100);
    // The warp lamp of Cathedral Ward (area 24).
    EXPECT_EQ(Count(settled, "Co-op invasion: travelling to the target's map 0x18000000 (lamp 2402950)"), 1)
        << settled;
    EXPECT_EQ(Coop::guest_trip_point.load(), 2402950);
    ASSERT_TRUE(Coop::guest_lamp_trip_at.has_value());
    // The lamp trip takes the place of the join at this point; joining waits for the target's map.
    EXPECT_TRUE(calls.joins.empty());
    // Still on the old map after the lamp trip ran: no second trip.
    Coop::guest_lamp_trip_at.reset();
    // 4000 ms is longer than the settling time, so a second trip would have been logged by now.
    EXPECT_EQ(Run(4000).find("travelling"), std::string::npos);
    // Arrived on the target's map: joined once settled there.
    world->SetMaps({kOtherMap}, 0);
    // The wait starts over on the new map: again 3000 ms of settling plus the first 100 ms step.
    Run(3100);
    EXPECT_EQ(calls.joins.size(), 1u);
    EXPECT_EQ(Stage(), InvaderTrip::Joining);
}

TEST_F(Invasion, NoticesGoToTheAskingTripElseToTheTeam) {
    struct Case {
        const char* name;
        bool asked;
        u32 trip_after;
        u32 team_after;
        s32 view_kind;
    };
    // The same notice goes to one side only: with an ask open it moves the trip and leaves the
    // team at `None`, without one it is the team's and the trip stays idle.
    const Case cases[] = {
        {"this player asked", true, InvaderTrip::Noticed, InvadedTeam::None, 2},
        {"this player's team is the target", false, InvaderTrip::Idle, InvadedTeam::Approaching, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::ResetInvasionForTest();
        if (c.asked) {
            Coop::AskOrLeaveInvasion(false);
        }
        File(Notice(kInvasion, 9000));
        TickOnce();
        {
            // Reads both sides under one lock and lets it go before the view is asked for.
            const std::lock_guard lock(Coop::team_mutex);
            EXPECT_EQ(Coop::invader_trip.stage, c.trip_after);
            EXPECT_EQ(Coop::invaded_team.state, c.team_after);
        }
        EXPECT_EQ(Coop::InvasionViewNow().kind, c.view_kind);
        EXPECT_EQ(Coop::InvasionViewNow().first, 2u);
        // 9000 ms of countdown, seen as 9 seconds by either side.
        EXPECT_EQ(Coop::InvasionViewNow().second, 9u);
    }
}

TEST_F(Invasion, TheLeadersInvadersSettingGoesToTheServiceThroughTheEntry) {
    // `TeamAllowInvaders` reaches the lobby queue through the handlers set here; they are taken
    // out again at the end of the test.
    Coop::InstallInvasionSeams();
    for (const bool allow : {true, false}) {
        Coop::TeamAllowInvaders(allow);
        const std::lock_guard lock(Coop::team_mutex);
        // One request for each call; the queue is cleared below so that the second round counts
        // from zero.
        ASSERT_EQ(Coop::lobby_outbox.size(), 1u);
        const qmcoop::TeamRequest& request = Coop::lobby_outbox.front().team_request();
        EXPECT_EQ(request.action(), qmcoop::TeamRequest::INVADERS);
        EXPECT_EQ(request.invaders(), allow);
        Coop::lobby_outbox.clear();
    }
    struct Case {
        const char* name;
        bool lobby;
        bool team;
        bool invaders;
        bool allows;
    };
    // In the case without a team the invaders value is true but is not written anywhere, so the
    // answer has to come from the missing team.
    const Case cases[] = {
        {"no lobby state", false, false, false, false},
        {"no team", true, false, true, false},
        {"a team without invaders", true, true, false, false},
        {"a team with invaders", true, true, true, true},
    };
    for (const Case& c : cases) {
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_gate.reset();
            if (c.lobby) {
                Coop::team_gate.emplace();
                // `mutable_team` creates the team as soon as it is called, so the case without one
                // must not touch it.
                if (c.team) {
                    Coop::team_gate->mutable_team()->set_invaders(c.invaders);
                }
            }
        }
        EXPECT_EQ(Coop::TeamAllowsInvaders(), c.allows) << c.name;
    }
    Coop::SetInvasionHandlers(nullptr, nullptr);
}

} // namespace invasion_test
} // namespace
} // namespace SessionTest
