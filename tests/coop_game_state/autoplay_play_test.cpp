// Scripted play's playing verbs through their real callers: the script file
// is loaded at the first read of the runtime's pad library and its steps run
// from the co-op tick of the installed layer over the synthetic world, with
// the game's placement, kill and flag routines replaced by fakes that write
// the world's records. One verb family per table.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/autoplay_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/autoplay.h"

namespace {

using namespace AutoplayTest;
namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;

constexpr std::uint32_t kPlayR1 = 0x800;
constexpr u64 kPlayKillRoutine = 0x18BF9A0;
constexpr std::uint8_t kPlayKillEntry[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
// Takes back the two pushes of the entry bytes in reverse order, r15 and then rbp, so that the
// stack is again as the routine's caller left it.
constexpr std::uint8_t kPlayKillUndo[] = {0x41, 0x5F, 0x5D};
constexpr std::int32_t kPlayFlagBlock = 50; // flags 50000 to 50999

// The fakes are plain functions that the image calls by address and cannot reach the fixture, so
// what they see is kept in globals. SetUp empties them. The placed and heading lists grow
// together: index 2 in both is the third warp.
std::vector<u64> g_play_placed;          // characters placed, in order
std::vector<float> g_play_headings;      // their headings
std::vector<u64> g_play_killed;
std::vector<std::int32_t> g_play_lamp_warps;

// The same walk as the fixture's Physics(), from the character through +0x3B0 and then +0x68, but
// by direct reads because the fakes have no world object at hand.
u64 PlayPhysicsOf(u64 character) {
    u64 modules = 0;
    u64 physics = 0;
    std::memcpy(&modules, reinterpret_cast<const void*>(character + 0x3B0), 8);
    std::memcpy(&physics, reinterpret_cast<const void*>(modules + 0x68), 8);
    return physics;
}
// Stands in for the warp entry of the character tables. It copies x, y and z to the physics
// record, where Where() reads them back, so a verb's placement is visible at once. Of the heading
// only component 1, the turn about the vertical axis, is kept.
void QM_GAME_CALL PlayWarp(u64 character, const float* position, const float* heading, std::int32_t) {
    g_play_placed.push_back(character);
    g_play_headings.push_back(heading[1]);
    std::memcpy(reinterpret_cast<void*>(PlayPhysicsOf(character) + 0x1E0), position, 12);
}
// These two do nothing on purpose: a placement moves the character through PlayWarp alone, so one
// warp adds one entry to the lists.
void QM_GAME_CALL PlaySetPosition(u64, const float*) {}
void QM_GAME_CALL PlayFinish(u64, std::int32_t) {}
// Notes the character and then sets its HP to zero, since a verb reads the HP again after the
// call. That gives log lines such as "hp 700 -> 0".
void QM_GAME_CALL PlayKill(u64 character) {
    g_play_killed.push_back(character);
    u64 modules = 0;
    u64 stats = 0;
    std::memcpy(&modules, reinterpret_cast<const void*>(character + 0x3B0), 8);
    std::memcpy(&stats, reinterpret_cast<const void*>(modules + 0x20), 8);
    const std::int32_t zero = 0;
    std::memcpy(reinterpret_cast<void*>(stats + 0xF8), &zero, 4);
}

constexpr u64 kPlayLampWarp = 0x132E050;
constexpr std::uint8_t kPlayLampWarpEntry[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x63, 0xC6};
// Notes the lamp but moves nobody and changes no map. In the travel tests a new position therefore
// has to come from somewhere else, such as the arrival fix.
void QM_GAME_CALL PlayLampWarp(u64, std::int32_t lamp) {
    g_play_lamp_warps.push_back(lamp);
}
/// The game's lamp lookup: every lamp stands at (10, 2, -3) while found.
constexpr u64 kPlayLampLookup = 0x154AFC0;
// Cleared by a test that wants no lamp to be found; SetUp sets it again for the next one.
bool g_play_lamp_found = true;
// Fills both outputs even when the lamp counts as not found, so a caller has to go by the returned
// value. It writes four floats to each, so both buffers need 16 bytes.
bool QM_GAME_CALL PlayLampLookup(u64, float* position, float* rotation, std::int32_t) {
    const float at[4] = {10.0f, 2.0f, -3.0f, 1.0f};
    const float turn[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    std::memcpy(position, at, 16);
    std::memcpy(rotation, turn, 16);
    return g_play_lamp_found;
}

// One script and what its log must and must not contain. The expected lines are parts of log lines
// and often stop before digits that depend on timing, as "(t=101." does. Time covered is frames
// times step_ms: 40 frames of 250 ms are 10 s, and the waits of a script have to fit into that.
struct PlayVerbCase {
    const char* name;
    const char* script;
    std::int64_t step_ms;
    int frames;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    // Lets the test library name a case in its messages instead of dumping the bytes of the
    // struct.
    friend void PrintTo(const PlayVerbCase& c, std::ostream* os) { *os << c.name; }
};

/// The scripted-play fixture with the game's placement and kill routines
/// faked, a session list of two members and a gesture record of two slots.
class AutoplayPlay : public Autoplay {
protected:
    void SetUp() override {
        // The base class makes the game and the world that everything below writes to, so it has
        // to run first.
        Autoplay::SetUp();
        g_play_placed.clear();
        g_play_headings.clear();
        g_play_killed.clear();
        g_play_lamp_warps.clear();
        // A hook the install placed leaves the routine's page without the write right.
        for (const u64 offset : {kPlayLampWarp, kPlayLampLookup}) {
            // Rounds down to the page start: an address ending in E050 gives one ending in E000.
            // Two pages are opened, so a stub that begins near the end of a page can run on into
            // the next.
            const u64 page = (game->base() + offset) & ~u64{0xFFF};
            ASSERT_EQ(::mprotect(reinterpret_cast<void*>(page), 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC), 0);
        }
        g_play_lamp_found = true;
        CoopGame::WriteRoutineStub(*game, kPlayLampLookup, reinterpret_cast<const void*>(&PlayLampLookup));
        CoopGame::WriteRoutineStub(*game, kPlayLampWarp, reinterpret_cast<const void*>(&PlayLampWarp),
                                   kPlayLampWarpEntry);
        // Characters take the four tables in turn, so the fake goes into the warp slot of each
        // one. A table left out would send some characters' warps to an address the test does not
        // control.
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, reinterpret_cast<u64>(&PlayWarp));
        }
        CoopGame::WriteRoutineStub(*game, Coop::kSetPositionRoutine, reinterpret_cast<const void*>(&PlaySetPosition));
        CoopGame::WriteRoutineStub(*game, Coop::kFinishPlacementRoutine, reinterpret_cast<const void*>(&PlayFinish));
        CoopGame::WriteRoutineStub(*game, kPlayKillRoutine, reinterpret_cast<const void*>(&PlayKill), kPlayKillEntry,
                                   kPlayKillUndo);
        // Two members are the starting point of the session tests; they call SetMembers again to
        // change the count while a script waits.
        SetMembers(2);
        // This player's game data with its gesture record: gesture 3 learned,
        // gesture 4 not, the other 28 slots empty.
        const u64 data = world->Allocate(0x600);
        // The gesture record is reached in three steps: the place in the image leads to the
        // manager, its +0x8 to the game data, and a field of that to the record.
        const u64 manager = world->Allocate(0x10);
        world->Put(manager + 0x8, data);
        CoopGame::SetGlobal(*game, Coop::kGameDataManagerPlace, manager);
        // A head of 16 bytes, then 30 slots of 4 bytes each.
        gestures = world->Allocate(0x10 + 4 * 30);
        world->Put(data + Coop::kGestureRecordField, gestures);
        // A slot holds the gesture number plus one, shifted left, with the lowest bit set once it
        // is learned. Gesture 3 learned is (4 << 1) | 1 = 9, and gesture 4 not learned is 5 << 1 =
        // 10. The plus one keeps gesture 0 apart from an empty slot, which is zero.
        world->Put<std::uint32_t>(gestures + 0x10, (4u << 1) | 1u);
        world->Put<std::uint32_t>(gestures + 0x14, 5u << 1);
    }
    void TearDown() override {
        // The slots are emptied while the game is still there, since SetGlobal writes into its
        // image.
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, 0);
        }
        Autoplay::TearDown();
    }
    /// The game's session list (at the matching state) with `count` members.
    void SetMembers(u64 count) {
        // Room for eight members, so the count has to stay at or below 8. Each call lays out a new
        // list; the members are told by the distance between begin and end, 64 bytes for two.
        const u64 list = world->Allocate(32 * 8);
        world->Put(world->matching() + 0xF8, list);
        world->Put(world->matching() + 0x100, list + 32 * count);
    }
    // Reads the position that PlayWarp writes, so it shows where the last placement left a
    // character. The tests also write this field themselves to play the part of the game's
    // movement.
    std::array<float, 3> Where(u64 character) { return world->Get<std::array<float, 3>>(Physics(character) + 0x1E0); }
    // The status record, whose +0xF8 is the current HP. MakeCharacter fills that field but leaves
    // +0xFC at zero, so a test that needs a full HP value writes it itself.
    u64 Stats(u64 character) { return world->Get<u64>(world->Get<u64>(character + 0x3B0) + 0x20); }
    /// Co-op frames `step_ms` apart, inside a capture of the test's own.
    void Tick(int count, std::int64_t step_ms) {
        // The frame runs before the clock moves, so the first one sees the time at the call.
        // Tick(4, 250) runs frames at 0, 0.25, 0.5 and 0.75 s and leaves the clock at 1 s.
        for (int i = 0; i < count; ++i) {
            Frame();
            clock->Advance(step_ms);
        }
    }
    std::int32_t HpOf(u64 character) { return world->Get<std::int32_t>(Stats(character) + 0xF8); }
    // Looks for each text anywhere in the log. Order and number of occurrences are not checked, so
    // a case that needs them has to count for itself.
    void Check(const PlayVerbCase& c, const std::string& log) {
        for (const std::string& line : c.lines) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
        }
    }

    u64 gestures = 0;
};

// ---- Waits ----

class AutoplayWaits : public AutoplayPlay, public ::testing::WithParamInterface<PlayVerbCase> {};

TEST_P(AutoplayWaits, WaitsEndOnTheirStateOrTimeOut) {
    // The script has to be in place before Play, whose first pad read loads it.
    UseScript(GetParam().script);
    Check(GetParam(), Play(GetParam().frames, GetParam().step_ms));
}

// Chapter and keep-going lines count as steps, so after "keep-going on" and "chapter a" the first
// checked step is number 3. A step meant to fail is followed by a chapter line, and the steps
// after that line still run and are checked. In the first case "wait" and "wait abc" both fall
// back to one second: they end at 101 and 102 s, "wait 0" still at 102, and "wait 2" at 104.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayWaits,
    ::testing::Values(
        PlayVerbCase{"WaitDefaultsAndZero", "wait\nwait abc\nwait 0\nwait 2\n", 250, 40,
                 {"step 1/4 wait ok (t=101.", "step 2/4 wait abc ok (t=102.", "step 3/4 wait 0 ok (t=102.",
                  "step 4/4 wait 2 ok (t=104.", "done (ok)"},
                 {}},
        PlayVerbCase{"WaitSessionTimesOutWithTheElapsedSeconds", "wait-session 3 5\n", 250, 40,
                 {"step 1/1 wait-session 3 5 FAILED: timed out after 5 s"}, {"timed out after 6 s"}},
        PlayVerbCase{"SessionAndSolo",
                 "keep-going on\nchapter a\nwait-session\nwait-solo 2\nchapter b\nexpect-session 2\nexpect-session 1\n"
                 "chapter c\n",
                 250, 40,
                 {"step 3/8 wait-session ok", "step 4/8 wait-solo 2 FAILED: timed out after 2 s",
                  "step 6/8 expect-session 2 ok", "step 7/8 expect-session 1 FAILED: 2 in the session"},
                 {}},
        PlayVerbCase{"WaitMapReadsAHexId",
                 "wait-map a000000\nwait-map 0xa000000 3\nkeep-going on\nchapter a\nwait-map b000000 2\nchapter b\n"
                 "wait-map nowhere 1\nchapter c\n",
                 250, 40,
                 {"step 1/8 wait-map a000000 ok", "step 2/8 wait-map 0xa000000 3 ok",
                  "step 5/8 wait-map b000000 2 FAILED: timed out after 2 s",
                  "step 7/8 wait-map nowhere 1 FAILED: timed out after 1 s"},
                 {}},
        PlayVerbCase{"VitalsAndDeathModes",
                 "keep-going on\nchapter a\nwait-vital alive\nchapter b\nwait-member-vital down 1\n"
                 "chapter c\nwait-death-mode down\ndeath-mode sideways\nchapter d\nfree-camera maybe\nchapter e\n"
                 "wait-members 1 1\nchapter f\nlamp-use\n",
                 250, 60,
                 {"step 3/14 wait-vital alive FAILED: no such vital",
                  "step 5/14 wait-member-vital down 1 FAILED: timed out after 1 s", "step 7/14 wait-death-mode down ok",
                  "step 8/14 death-mode sideways FAILED: no such death mode",
                  "step 10/14 free-camera maybe FAILED: free-camera takes on or off",
                  "step 12/14 wait-members 1 1 FAILED: timed out after 1 s",
                  "Quillmoor autoplay: a lamp use counted (1 this run)"},
                 {}},
        PlayVerbCase{"CameraAndDeathModeRequests",
                     "keep-going on\nchapter a\nfree-camera off\ndeath-mode spectate 1\nchapter b\n", 250, 20,
                     {"step 3/5 free-camera off ok", "step 4/5 death-mode spectate 1 FAILED: timed out after 1 s"},
                     {}},
        PlayVerbCase{"Duels",
                 "keep-going on\nchapter a\nwait-duel none\nwait-duel asked 1\nchapter b\nwait-duel sideways\nchapter c\n"
                 "duel-answer yes 1\nchapter d\nduel-strike\nduel-propose-teams a=1 b\nchapter e\nduel-cancel\n",
                 250, 40,
                 {"step 3/13 wait-duel none ok", "step 4/13 wait-duel asked 1 FAILED: timed out after 1 s",
                  "step 6/13 wait-duel sideways FAILED: no such duel part",
                  "step 8/13 duel-answer yes 1 FAILED: timed out after 1 s", "duel strikes done after 0.",
                  "step 11/13 duel-propose-teams a=1 b FAILED: bad pick b", "step 13/13 duel-cancel ok"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoplayPlay, WaitVitalFollowsTheLocalMember) {
    // The limit of 20 s is far beyond the 1.5 s that the test plays, so the step can only end by
    // the change of state.
    UseScript("wait-vital spectate 20\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(4, 250);
    // The vital is changed between two ticks, as the layer's own run would leave it; the next tick
    // of the waiting step then sees it.
    Coop::party_death_run.down_state.vital = Core::Quillmoor::Vital::Spectate;
    Tick(2, 250);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("step 1/2 wait-vital spectate 20 ok"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, WaitSessionFollowsTheMemberCount) {
    // The two waits need different counts, so they cannot both end on one change. With two members
    // the first one waits 2.5 s, three members end it, and the second then waits until one is
    // left.
    UseScript("wait-session 3 20\nwait-solo 20\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(10, 250);
    SetMembers(3);
    Tick(4, 250);
    SetMembers(1);
    Tick(4, 250);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("step 1/3 wait-session 3 20 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("step 2/3 wait-solo 20 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: after"), std::string::npos) << log;
}

// ---- Fighting and movement on the fixture's records ----

TEST_F(AutoplayPlay, HurtLeavesTheHpAndBooksTheLoss) {
    // The second number is the HP to leave, not the loss: 700 becomes 50. Without a number 1 HP is
    // left, so the character stays alive. Character ids are read as hex, so 111 means the entry
    // 0x111 of the fixture's table.
    UseScript("hurt 111 50\nhurt 111\nhurt 222 2000\n");
    const std::string log = Play(10);
    EXPECT_NE(log.find("Quillmoor autoplay: hurt 0x111 hp 700 -> 50 at 2.0 m"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: hurt 0x111 hp 50 -> 1 at 2.0 m"), std::string::npos) << log;
    // More HP than the character has leaves it as it is.
    EXPECT_NE(log.find("Quillmoor autoplay: hurt 0x222 hp 900 -> 900 at 40.0 m"), std::string::npos) << log;
    EXPECT_EQ(HpOf(near), 1);
    EXPECT_EQ(HpOf(far), 900);
    EXPECT_NE(log.find("done (ok)"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, KillCallsTheGamesKillOrWritesZero) {
    // "marked" names nobody until a mark step has run, so the first "kill marked" fails and the
    // second one reaches 0x222. The list of killed characters holds just two entries, which shows
    // that the failed step did not call the kill routine.
    UseScript("kill 111\nkeep-going on\nchapter a\nkill marked\nchapter b\nmark 222\nkill marked\n");
    const std::string log = Play(20);
    EXPECT_EQ(g_play_killed, (std::vector<u64>{near, far})) << log;
    EXPECT_EQ(HpOf(near), 0);
    EXPECT_EQ(HpOf(far), 0);
    EXPECT_NE(log.find("Quillmoor autoplay: kill 0x111 hp 700 -> 0 at 2.0 m"), std::string::npos) << log;
    EXPECT_NE(log.find("step 4/7 kill marked FAILED: no such character"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: marked 0x222 hp 900 at 40.0 m"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, AReadOnlyStatusBlockIsNoSuchCharacter) {
    CoopGame::GuestPage page;
    // The HP is written before the page loses its write right; afterwards this write would fault.
    // The value 300 can still be read, so what the verbs meet is a status block that they can read
    // but not change.
    world->Put<std::int32_t>(page.address() + 0xF8, 300);
    page.MakeReadOnly();
    // Turns the character's status pointer, the one Stats() follows, to the read-only page. The
    // rest of the character stays usable, so the refusal comes from the status block alone.
    world->Put(world->Get<u64>(near + 0x3B0) + 0x20, page.address());
    UseScript("keep-going on\nchapter a\nhurt 111 5\nchapter b\nkill 111\nchapter c\nattack 111\nchapter d\n");
    const std::string log = Play(20);
    EXPECT_NE(log.find("step 3/8 hurt 111 5 FAILED: no such character"), std::string::npos) << log;
    EXPECT_NE(log.find("step 5/8 kill 111 FAILED: no such character"), std::string::npos) << log;
    EXPECT_NE(log.find("step 7/8 attack 111 FAILED: no such character"), std::string::npos) << log;
    EXPECT_TRUE(g_play_killed.empty());
}

TEST_F(AutoplayPlay, ApproachTeleportPlaceAndRiseLandOnTheNumbers) {
    const auto target = Where(near);
    // Four placements in a row: approach is entry 0, teleport 1, place 2 and rise 3. Rise adds to
    // the height where the teleport ended, so y goes from 20 to 23. The failing steps come last
    // and must leave the player at (10, 23, 30).
    UseScript(
        "approach 111\nteleport 10 20 30 1.5\nplace 222 -4 5 6 0.5\nrise 3\nkeep-going on\nchapter a\nplace self 1 2 3\n"
        "chapter b\napproach 999\nchapter c\n");
    const std::string log = Play(20);
    // Stops here when a placement is missing, since the checks below index the list.
    ASSERT_GE(g_play_placed.size(), 4u) << log;
    EXPECT_EQ(g_play_placed[0], world->local());
    EXPECT_EQ(g_play_placed[2], far);
    EXPECT_EQ(Where(far), (std::array<float, 3>{-4, 5, 6}));
    EXPECT_FLOAT_EQ(g_play_headings[1], 1.5f);
    EXPECT_FLOAT_EQ(g_play_headings[2], 0.5f);
    EXPECT_EQ(Where(world->local()), (std::array<float, 3>{10, 23, 30})) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: placed 0x222 at (-4.0, 5.0, 6.0)"), std::string::npos) << log;
    EXPECT_NE(log.find("step 7/10 place self 1 2 3 FAILED: no such character"), std::string::npos) << log;
    EXPECT_NE(log.find("step 9/10 approach 999 FAILED: no such character"), std::string::npos) << log;
    (void)target;
}

TEST_F(AutoplayPlay, ApproachStandsBesideTheTarget) {
    const auto target = Where(near);
    // The numbers are the offsets in x and z and the heading. For a target at (2, 1, 0) the player
    // lands at (3, 1.2, -2); the extra 0.2 m of height is the verb's own.
    UseScript("approach 111 1 -2 0.25\n");
    const std::string log = Play(5);
    const auto at = Where(world->local());
    EXPECT_FLOAT_EQ(at[0], target[0] + 1);
    EXPECT_FLOAT_EQ(at[1], target[1] + 0.2f);
    EXPECT_FLOAT_EQ(at[2], target[2] - 2);
    ASSERT_EQ(g_play_headings.size(), 1u) << log;
    EXPECT_FLOAT_EQ(g_play_headings[0], 0.25f);
}

TEST_F(AutoplayPlay, ExpectWalksMeasuresTheDistanceMoved) {
    // Walk at least 3 m within 10 s. The verb only holds the stick, so the loop below has to move
    // the player as the game would.
    UseScript("expect-walks 3 10\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    const auto start = Where(world->local());
    std::uint8_t left_y = 0x80;
    for (int i = 0; i < 6; ++i) {
        Frame();
        // Read after the frame, so it shows the stick as the verb has just set it. Frame 0 pushes
        // it forward and frames 0, 1 and 2 each give 1 m. Frame 3 sees 3 m and lets go, so the
        // player ends at exactly 3 m although the loop goes on.
        left_y = ReadPad().left_y;
        // The player walks 1 m each frame while the stick is forward.
        if (left_y == 0) {
            auto at = Where(world->local());
            at[2] += 1.0f;
            world->Put(Physics(world->local()) + 0x1E0, at);
        }
        clock->Advance(100);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor autoplay: walked 3.0 m in 0."), std::string::npos) << log;
    // 0x80 is the centre of the stick: a finished step must not leave the player walking.
    EXPECT_EQ(ReadPad().left_y, 0x80);
    EXPECT_EQ(Where(world->local())[2], start[2] + 3.0f);
}

TEST_F(AutoplayPlay, ExpectWalksFailsWhenThePlayerStands) {
    // Here no code moves the player, so the distance stays 0 until the limit of 1 s. The stick
    // must be back at the centre after a failure too.
    UseScript("expect-walks 2 1\n");
    const std::string log = Play(20, 250);
    EXPECT_NE(log.find("FAILED: walked 0.0 m in 1 s"), std::string::npos) << log;
    EXPECT_EQ(ReadPad().left_y, 0x80);
}

TEST_F(AutoplayPlay, GlideFollowsThePath) {
    const auto start = Where(world->local());
    // Only the end point is given; the path begins where the player stands. It runs 8 m along z,
    // so x and y stay the same and the z differences alone show the progress.
    UseScript(fmt::format("glide {} {} {}\nlog after\n", start[0], start[1], start[2] + 8));
    ::testing::internal::CaptureStderr();
    ReadPad();
    std::vector<float> z;
    for (int i = 0; i < 12; ++i) {
        Frame();
        // Taken between the frame and the clock step, so entry i belongs to i * 250 ms: entry 4 is
        // 1 s and 4 m.
        z.push_back(Where(world->local())[2] - start[2]);
        clock->Advance(250);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // 4 m/s along the path: 0, 1, 2, ... 7 m, then the end point, and done at 2 s.
    ASSERT_GE(z.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(z[i], i * 1.0f, 1e-3) << i;
    }
    EXPECT_NEAR(z[8], 8.0f, 1e-3);
    EXPECT_NE(log.find("glide"), std::string::npos);
    EXPECT_NE(log.find("Quillmoor autoplay log: after"), std::string::npos) << log;
    // A path straight along positive z has heading 0.
    EXPECT_NEAR(g_play_headings[0], 0.0f, 1e-5);
}

TEST_F(AutoplayPlay, GlideTakesWholePoints) {
    // A point takes three numbers, so none, two and four are refused. No placement may have
    // happened: the count is checked before the first move, not when the odd point is reached.
    UseScript("keep-going on\nchapter a\nglide\nchapter b\nglide 1 2\nchapter c\nglide 1 2 3 4\nchapter d\n");
    const std::string log = Play(20);
    EXPECT_NE(log.find("step 3/8 glide FAILED: glide takes x y z points"), std::string::npos) << log;
    EXPECT_NE(log.find("step 5/8 glide 1 2 FAILED: glide takes x y z points"), std::string::npos) << log;
    EXPECT_NE(log.find("step 7/8 glide 1 2 3 4 FAILED: glide takes x y z points"), std::string::npos) << log;
    EXPECT_TRUE(g_play_placed.empty());
}

TEST_F(AutoplayPlay, GlideRefusesMoreThan4096Points) {
    std::string script = "glide";
    // One point more than the limit of 4096. The step must fail before it moves the player, so the
    // list of placements stays empty.
    for (int i = 0; i < 4097; ++i) {
        script += " 1 2 3";
    }
    UseScript(script + "\n");
    const std::string log = Play(5);
    EXPECT_NE(log.find("FAILED: glide takes at most 4096 points"), std::string::npos);
    EXPECT_TRUE(g_play_placed.empty());
}

TEST_F(AutoplayPlay, PickupWithoutMapItemsFails) {
    // This fixture lays out no map items; AutoplayPickup below does.
    UseScript("pickup\n");
    const std::string log = Play(5);
    EXPECT_NE(log.find("step 1/1 pickup FAILED: no usable map item near"), std::string::npos) << log;
}

// ---- Attack cycles ----

TEST_F(AutoplayPlay, AttackHoldsR1InItsWindowsAndEndsWhenTheTargetDies) {
    const auto target = Where(near);
    UseScript("attack 111\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    // Thirty frames of 100 ms cover 0 to 2.9 s, which is two cycles of 1.5 s. The pad is read
    // after each frame, as the game would, so entry i is what the verb held at i * 0.1 s.
    std::vector<std::uint32_t> r1;
    for (int i = 0; i < 30; ++i) {
        Frame();
        r1.push_back(ReadPad().buttons & kPlayR1);
        clock->Advance(100);
    }
    // The attack lowers the target to 1 HP as it begins, so that one real hit is enough to kill.
    // In this world no hit lands, and the test writes the zero itself.
    EXPECT_EQ(HpOf(near), 1);
    world->Put<std::int32_t>(Stats(near) + 0xF8, 0);
    // This frame is at 3.0 s, where a third cycle would begin. The death is seen first, so the log
    // still names cycle 1 and there is no third stance.
    Frame();
    clock->Advance(100);
    Frame();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Elapsed 0.0, 0.1, ... per frame: R1 from 0.3 up to 0.5 s of each 1.5 s cycle.
    for (int i = 0; i < 30; ++i) {
        // The time is computed from whole milliseconds instead of adding up 0.1, because the
        // window has sharp edges at 0.3 and 0.5 s where a small rounding error would turn the
        // answer.
        const double seconds = (i * 100) / 1000.0;
        EXPECT_EQ(r1[i] != 0, Core::Quillmoor::AttackHoldsR1(seconds)) << seconds;
    }
    EXPECT_EQ(r1[3], kPlayR1);
    EXPECT_EQ(r1[5], 0u);
    EXPECT_NE(log.find("Quillmoor autoplay: attacking 0x111 (hp 700 -> 1) at 2.0 m"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: 0x111 died in attack cycle 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: after"), std::string::npos) << log;
    // One stance per cycle (elapsed 0 to 2.9 s: cycles 0 and 1), beside the target and facing it.
    ASSERT_EQ(g_play_placed.size(), 2u) << log;
    // The stance depends on the cycle number, so the side for cycle 1 is compared with where the
    // player stands at the end.
    const auto [sx, sz] = Core::Quillmoor::AttackStanceFor(target[0], target[2], 1);
    const auto at = Where(world->local());
    EXPECT_FLOAT_EQ(at[0], sx);
    EXPECT_FLOAT_EQ(at[1], target[1] + 0.2f);
    EXPECT_FLOAT_EQ(at[2], sz);
    EXPECT_FLOAT_EQ(g_play_headings[1], Core::Quillmoor::HeadingTowards(sx, sz, target[0], target[2]));
    // The target died while the step was running, so the verb has to have let go of the button.
    EXPECT_EQ(ReadPad().buttons & kPlayR1, 0u);
}

TEST_F(AutoplayPlay, AttackOnADeadTargetEndsAtOnce) {
    // The target is dead before the script starts. An attack is done when its target is dead, so
    // the step succeeds on its first tick, in cycle 0, instead of failing.
    world->Put<std::int32_t>(Stats(near) + 0xF8, 0);
    UseScript("attack 111\n");
    const std::string log = Play(3);
    EXPECT_NE(log.find("Quillmoor autoplay: 0x111 died in attack cycle 0"), std::string::npos) << log;
    EXPECT_NE(log.find("step 1/1 attack 111 ok"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, AttackGivesUpOnItsTimeLimitWithThePadCleared) {
    // The last number is the limit in seconds. The target is never hit, so it still has the 1 HP
    // that the attack left it, and the message says so.
    UseScript("attack 111 1\n");
    const std::string log = Play(20, 250);
    EXPECT_NE(log.find("step 1/1 attack 111 1 FAILED: still alive after 1 s: hp 1"), std::string::npos) << log;
    EXPECT_EQ(ReadPad().buttons & kPlayR1, 0u);
}

TEST_F(AutoplayPlay, HitEndsWhenTheHpDrops) {
    // Unlike attack, hit does not lower the HP first: its log line names 700 without an arrow. It
    // ends at the first drop, here from 700 to 650 after 0.5 s, which is still inside cycle 0.
    UseScript("hit 111 20\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(5, 100);
    world->Put<std::int32_t>(Stats(near) + 0xF8, 650);
    Tick(2, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor autoplay: hitting 0x111 (hp 700) at 2.0 m"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: hit 0x111: hp 700 -> 650 in attack cycle 0"), std::string::npos) << log;
    EXPECT_EQ(ReadPad().buttons & kPlayR1, 0u);
}

// ---- Pad holds ----

TEST_F(AutoplayPlay, PressAndStickHoldForTheirMillisecondsAtThePadRead) {
    // Both holds are in milliseconds. The stick values lie outside the range of the pad and have
    // to be brought into it: 300 becomes 255 and -5 becomes 0.
    UseScript("press r1 300\nstick 300 -5 200\nkeep-going on\nchapter a\npress jump\nchapter b\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    std::vector<std::uint32_t> r1;
    std::vector<std::pair<int, int>> left;
    for (int i = 0; i < 14; ++i) {
        Frame();
        const PadState state = ReadPad();
        r1.push_back(state.buttons & kPlayR1);
        left.emplace_back(state.left_x, state.left_y);
        clock->Advance(50);
    }
    // More ticks without recording, so that the steps after the two holds can run before the log
    // is taken.
    Tick(6, 50);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Pressed at frame 0 (t 0) until the tick at t 300 ms ends the hold.
    EXPECT_EQ(r1, (std::vector<std::uint32_t>{kPlayR1, kPlayR1, kPlayR1, kPlayR1, kPlayR1, kPlayR1, 0, 0, 0, 0, 0, 0, 0, 0})) << log;
    // The hold of 200 ms covers four frames after the press has ended. Frames 7 and 10 lie inside
    // it and frame 13 is well past it, so the checks do not depend on the exact frame where it
    // begins.
    EXPECT_EQ(left[7], (std::pair<int, int>{255, 0})) << log;
    EXPECT_EQ(left[10], (std::pair<int, int>{255, 0})) << log;
    EXPECT_EQ(left[13], (std::pair<int, int>{0x80, 0x80})) << log;
    // The line break in the expected text shows that nothing follows "ok", unlike the wait steps,
    // which add a time.
    EXPECT_NE(log.find("step 1/6 press r1 300 ok\n"), std::string::npos) << log;
    EXPECT_NE(log.find("step 2/6 stick 300 -5 200 ok\n"), std::string::npos) << log;
    EXPECT_NE(log.find("step 5/6 press jump FAILED: no such button"), std::string::npos) << log;
}

// ---- Flags and gestures ----

class AutoplayFlags : public AutoplayPlay, public ::testing::WithParamInterface<PlayVerbCase> {};

TEST_P(AutoplayFlags, FlagVerbsAgreeWithTheFlagManager) {
    // One block of flags: 1000 flags need 125 bytes and fit into the 128 given. Flag 50003 is
    // number 3 of block 50. The manager is a local object and has to exist before the script runs.
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{kPlayFlagBlock, {std::vector<std::uint8_t>(128)}}});
    // The cases count on these two flags being on: the listing of 50000 to 50020 has to show
    // exactly them.
    flags.Set(50003, true);
    flags.Set(50010, true);
    UseScript(GetParam().script);
    const std::string log = Play(GetParam().frames, GetParam().step_ms);
    Check(GetParam(), log);
    // One case changes flags, so there the manager itself is asked too; the log alone would only
    // show that the verbs agree with each other. The name is turned into a string because
    // comparing two char pointers would compare addresses.
    if (std::string(GetParam().name) == "SetFlag") {
        EXPECT_TRUE(flags.Get(50005));
        EXPECT_FALSE(flags.Get(50003));
    }
}

// The trailing value of expect-flag and wait-flag is the state wanted, on when left out, and a
// further number is the limit in seconds. A flag list whose ends are swapped is empty, not an
// error. Talking gives a gesture only while its flag is off: 50010 is on, so gesture 4 stays
// unlearned, and then 50011 gives it. Gesture 9 has no entry in the record, so talking cannot
// teach it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayFlags,
    ::testing::Values(
        PlayVerbCase{"SetFlag", "set-flag 50005\nset-flag 50003 0\nexpect-flag 50005\nexpect-flag 50003 0\n", 16, 10,
                 {"step 3/4 expect-flag 50005 ok", "step 4/4 expect-flag 50003 0 ok"}, {"FAILED"}},
        PlayVerbCase{"ExpectAndWaitFlag",
                 "keep-going on\nchapter a\nexpect-flag 50004\nchapter b\nexpect-flag 50003 0\nchapter c\n"
                 "wait-flag 50003\nwait-flag 50004 1 2\nchapter d\nwait-flag 50004 0 2\n",
                 250, 40,
                 {"step 3/10 expect-flag 50004 FAILED: flag is 0", "step 5/10 expect-flag 50003 0 FAILED: flag is 1",
                  "step 7/10 wait-flag 50003 ok", "step 8/10 wait-flag 50004 1 2 FAILED: timed out after 2 s",
                  "step 10/10 wait-flag 50004 0 2 ok"},
                 {}},
        PlayVerbCase{"FlagListAndFlags", "flag-list 50000 50020\nflag-list 50010 50000\nflags 50003 50004\n", 16, 10,
                 {"flag-list 50000-50020 (map 0xa000000): 2 on: 50003 50010",
                  "flag-list 50010-50000 (map 0xa000000): 0 on:\n", "flags (map 0xa000000): 50003=1 50004=0"},
                 {}},
        PlayVerbCase{"AltarRecord",
                 "keep-going on\nchapter a\naltar-record 7\nchapter b\naltar-record -1\nchapter c\naltar-record 2\n"
                 "chapter d\naltar-state 3\n",
                 16, 20,
                 {"step 3/9 altar-record 7 FAILED: altar-record takes an altar 0-6 or view",
                  "step 5/9 altar-record -1 FAILED: altar-record takes an altar 0-6 or view",
                  "altar-record 2 (map 0xa000000): 0000",
                  "altar-state 3 (map 0xa000000): no object"},
                 {}},
        PlayVerbCase{"Gestures",
                 "expect-gesture 3\nexpect-gesture 4 0\ntalk-gesture 4 50010\nkeep-going on\nchapter a\n"
                 "expect-gesture 4\nchapter b\ntalk-gesture 4 50011\nexpect-gesture 4\nchapter c\ntalk-gesture 9 50012\n"
                 "chapter d\nexpect-gesture 9 1 1\n",
                 250, 40,
                 {"step 1/13 expect-gesture 3 ok", "step 2/13 expect-gesture 4 0 ok",
                  "talk gives no gesture 4: its flag 50010 is on",
                  "step 6/13 expect-gesture 4 FAILED: gesture 4 not learned (2 slots; learned: 3)",
                  "talk gave gesture 4 (flag 50011); learned: 3 4", "step 9/13 expect-gesture 4 ok",
                  "step 11/13 talk-gesture 9 50012 FAILED: no slot for the gesture",
                  "step 13/13 expect-gesture 9 1 1 FAILED: gesture 9 not learned (2 slots; learned: 3 4)"},
                 {}},
        PlayVerbCase{"ReturnPointAndGodmode", "return-point 1002950\ngodmode\ngodmode off\n", 16, 10,
                 {"Quillmoor autoplay: return point 1002950", "step 3/3 godmode off ok"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoplayPlay, WaitFlagSeesTheFlagTurnOn) {
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{kPlayFlagBlock, {std::vector<std::uint8_t>(128)}}});
    // Waits for the flag to be on, for up to 30 s. The test turns it on after 1 s, so the end
    // comes from the flag and not from the limit.
    UseScript("wait-flag 50020 1 30\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(10, 100);
    flags.Set(50020, true);
    Tick(3, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("step 1/1 wait-flag 50020 1 30 ok"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, GodmodeKeepsTheHpFull) {
    const u64 stats = Stats(world->local());
    // The full HP has to be written here because the world's characters have zero in this field.
    // Godmode then lifts the current HP from 20 to 1500 within three frames.
    world->Put<std::int32_t>(stats + 0xFC, 1500);
    world->Put<std::int32_t>(stats + 0xF8, 20);
    UseScript("godmode\n");
    Play(3);
    EXPECT_EQ(world->Get<std::int32_t>(stats + 0xF8), 1500);
}

TEST_F(AutoplayPlay, DuelProposeReachesTheDuelRecord) {
    // An ok from these verbs only says that the proposal was left in the record. That it went
    // further is shown by the PROPOSE lines of the duel tick, one for each of the two frames.
    UseScript("duel-propose\nduel-propose-teams ann=1 bob=2\n");
    const std::string log = Play(2);
    EXPECT_NE(log.find("step 1/2 duel-propose ok"), std::string::npos) << log;
    EXPECT_NE(log.find("step 2/2 duel-propose-teams ann=1 bob=2 ok"), std::string::npos) << log;
    // The duel tick sends the proposal the verb left in the duel record.
    EXPECT_NE(log.find("Co-op duel: PROPOSE for duel 0\n"), std::string::npos) << log;
    // The text of the plain proposal ends in a line break, so this line with its team count cannot
    // be taken for it.
    EXPECT_NE(log.find("Co-op duel: PROPOSE for duel 0 (2 on teams)"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, DuelAnswerAnswersThePendingQuestion) {
    // The question has to be pending before the script runs, for with none the verb waits and
    // fails, as the Duels case shows. The log must have both the verb's answer and the ACCEPT of
    // the duel layer, with the same number 7.
    Coop::SetDuelQuestion(Coop::DuelQuestion{7, "Ann"}, std::nullopt);
    UseScript("duel-answer yes\n");
    const std::string log = Play(2);
    EXPECT_NE(log.find("Quillmoor autoplay: duel 7 from Ann answered yes"), std::string::npos) << log;
    EXPECT_NE(log.find("Co-op duel: ACCEPT for duel 7"), std::string::npos) << log;
}

// ---- Expectations, waits and watches ----

class AutoplayExpect : public AutoplayPlay, public ::testing::WithParamInterface<PlayVerbCase> {};

TEST_P(AutoplayExpect, ExpectationsDecideOnTheirFirstTick) {
    // An expect step judges what it finds and passes or fails at once, while the wait steps in the
    // same tables look again on later ticks until their limit.
    UseScript(GetParam().script);
    Check(GetParam(), Play(GetParam().frames, GetParam().step_ms));
}

// The HP cases use the values next to 700, so a mix-up of "<" and "<=" would show. An unknown
// operator such as "~" counts as a comparison that does not hold and gives the usual message.
// Before note-max-hp the noted value is 0 and so is the maximum here, which is why the first
// comparison with it passes. Watches run beside the script: the "wait 2" keeps it going until both
// watches of 1 s are over.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayExpect,
    ::testing::Values(
        PlayVerbCase{"HpOperators",
                 "expect-hp 111 == 700\nexpect-hp 111 != 5\nexpect-hp 111 >= 700\nexpect-hp 111 <= 700\n"
                 "expect-hp 111 > 699\nexpect-hp 111 < 701\nkeep-going on\nchapter a\nexpect-hp 111 < 700\nchapter b\n"
                 "expect-hp 111 ~ 700\nchapter c\nexpect-hp 999 == 1\nchapter d\n",
                 16, 30,
                 {"step 6/14 expect-hp 111 < 701 ok", "step 9/14 expect-hp 111 < 700 FAILED: hp is 700",
                  "step 11/14 expect-hp 111 ~ 700 FAILED: hp is 700",
                  "step 13/14 expect-hp 999 == 1 FAILED: no such character"},
                 {"step 1/14 expect-hp 111 == 700 FAILED", "step 5/14 expect-hp 111 > 699 FAILED"}},
        PlayVerbCase{"WaitHp",
                 "wait-hp 111 == 700\nkeep-going on\nchapter a\nwait-hp 111 < 700 1\nchapter b\nwait-hp 999 == 1 1\n"
                 "chapter c\nwait-hp nobody == 1 1\nchapter d\n",
                 250, 40,
                 {"step 1/9 wait-hp 111 == 700 ok", "step 4/9 wait-hp 111 < 700 1 FAILED: hp is 700 after 1 s",
                  "step 6/9 wait-hp 999 == 1 1 FAILED: no such character",
                  "step 8/9 wait-hp nobody == 1 1 FAILED: no such character"},
                 {}},
        PlayVerbCase{"MaxHpNoted",
                 "keep-going on\nchapter a\nexpect-max-hp self == noted\nnote-max-hp\nexpect-max-hp self == noted\n"
                 "expect-max-hp self > noted\nchapter b\n",
                 16, 20,
                 {"step 3/7 expect-max-hp self == noted ok", "Quillmoor autoplay: max hp 0",
                  "step 5/7 expect-max-hp self == noted ok", "step 6/7 expect-max-hp self > noted FAILED: max hp is 0"},
                 {}},
        PlayVerbCase{"SessionMapOthers",
                 "keep-going on\nchapter a\nexpect-map a000000\nexpect-map b000000\nchapter b\nexpect-others-near 1 0.5\n"
                 "chapter c\nexpect-others-shown 1\nexpect-others-shown 0\nchapter d\n",
                 16, 20,
                 {"step 3/10 expect-map a000000 ok", "step 4/10 expect-map b000000 FAILED: on map 0xa000000",
                  "step 6/10 expect-others-near 1 0.5 FAILED: 0 alive within 0.5 m: [type=",
                  "step 8/10 expect-others-shown 1 ok", "step 9/10 expect-others-shown 0 FAILED: 1 shown: [0x"},
                 {}},
        PlayVerbCase{"HiddenDisabledEffect",
                 "expect-hidden 111 0\nexpect-disabled 111 0\nexpect-effect 77 0\nkeep-going on\nchapter a\n"
                 "expect-hidden 111\nchapter b\nexpect-hidden 111 off\nchapter c\nexpect-effect 77\nchapter d\n"
                 "expect-effect 5 1 999\nchapter e\n",
                 16, 30,
                 {"step 1/13 expect-hidden 111 0 ok", "step 2/13 expect-disabled 111 0 ok",
                  "step 3/13 expect-effect 77 0 ok", "step 6/13 expect-hidden 111 FAILED: hidden is 0",
                  "step 8/13 expect-hidden 111 off FAILED: hidden is 0",
                  "step 10/13 expect-effect 77 FAILED: effect 77 is off",
                  "step 12/13 expect-effect 5 1 999 FAILED: no such character"},
                 {}},
        PlayVerbCase{"AltarRecordWithoutTheFlagManager", "altar-record view\n", 16, 5,
                     {"step 1/1 altar-record view FAILED: the event flags are not readable"}, {}},
        PlayVerbCase{"Rot", "expect-rot\nkeep-going on\nchapter a\nexpect-rot 1 1\nchapter b\n", 250, 20,
                 {"Quillmoor autoplay expect-rot: 0 (none)", "step 4/5 expect-rot 1 1 FAILED: timed out after 1 s"},
                 {}},
        PlayVerbCase{"Bullets",
                 "wait-bullets 3 0\nkeep-going on\nchapter a\nwait-bullets 3 1 1\nchapter b\n", 250, 20,
                 {"Quillmoor autoplay: 0 bullets 3 in 0.0 s", "step 4/5 wait-bullets 3 1 1 FAILED: 0 bullets 3 in 1 s"},
                 {}},
        PlayVerbCase{"Watches",
                 "watch-unseen 111 1\nwatch-effects self 1\nkeep-going on\nchapter a\nwatch-unseen nobody\nchapter b\n"
                 "watch-effects nobody\nchapter c\nwait 2\n",
                 250, 20,
                 {"watched 0x111 drawn on map 0xa000000 (0.", "Quillmoor autoplay: watch on 0x111 over, seen drawn ",
                  "Quillmoor autoplay: effects of 0xffffffff hp ", "effects watch on 0xffffffff over",
                  "step 5/9 watch-unseen nobody FAILED: no such character",
                  "step 7/9 watch-effects nobody FAILED: no such character"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoplayPlay, TheDrawWatchEndsOnItsDeadlineWithItsCount) {
    // The watch step itself ends at once and the wait keeps the run alive past its deadline.
    UseScript("watch-unseen 111 1\nwait 3\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(8, 100); // drawn on ticks at 0.1 .. 0.8 s
    world->Put<std::uint8_t>(near + 0x28, 1); // hidden from then on
    Tick(8, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Eight drawn ticks give five log lines, while the closing line still counts all 8: the lines
    // are limited, the count is not.
    EXPECT_EQ(Occurrences(log, "Quillmoor autoplay: watched 0x111 drawn"), 5) << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor autoplay: watch on 0x111 over, seen drawn 8 times"), 1) << log;
}

// ---- Lamp travel ----

TEST_F(AutoplayPlay, TravelNotesTheArrivalAfterFiveSecondsAndJudgesItTwoLater) {
    // The limit is 30 s but the test plays only 10 s: enough for the 5 s until the arrival is
    // noted and the 2 s until it is judged.
    UseScript("travel 1002950 30\nlog after\n");
    const std::string log = Play(40, 250);
    EXPECT_NE(log.find("Quillmoor autoplay: travel arrived at ("), std::string::npos) << log;
    EXPECT_NE(log.find(") planned at the lamp=false"), std::string::npos) << log;
    // The lamp is also written to the game's global state as the place to return to.
    EXPECT_EQ(world->Get<std::int32_t>(world->global() + 0x1528), 1002950);
    EXPECT_NE(log.find("step 1/2 travel 1002950 30 ok"), std::string::npos) << log;
    // The lamp has no known point: the game's own warp was asked for it.
    EXPECT_EQ(g_play_lamp_warps, (std::vector<std::int32_t>{1002950}));
    // Landed with no lamp point to judge by: the arrival fix moved the player to the lamp.
    EXPECT_NE(log.find("Quillmoor revive: moved to last lamp 1002950 at (10, 2, -3)"), std::string::npos) << log;
    // PlayLampWarp moves nobody, so this position can only have come from the point that
    // PlayLampLookup gives.
    EXPECT_EQ(Where(world->local()), (std::array<float, 3>{10, 2, -3}));
}

TEST_F(AutoplayPlay, TravelIntoTheVoidFails) {
    auto at = Where(world->local());
    // Far below any ground, so that the arrival is judged as a fall. The position is read, changed
    // in its height and written back, which leaves x and z as they were.
    at[1] = -600;
    world->Put(Physics(world->local()) + 0x1E0, at);
    g_play_lamp_found = false; // no lamp to move the player to
    UseScript("travel 1002950 30\n");
    const std::string log = Play(40, 250);
    EXPECT_NE(log.find("step 1/1 travel 1002950 30 FAILED: arrived in the void"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, TravelToAnotherMapTimesOut) {
    // The lamp belongs to another map, and the fake warp does not change the current one. The trip
    // therefore never arrives and ends on its limit of 3 s, well inside the 7.5 s played.
    UseScript("travel 2102962 3\n");
    const std::string log = Play(30, 250);
    EXPECT_NE(log.find("step 1/1 travel 2102962 3 FAILED: timed out after 3 s"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, EnsureMapOnTheMapIsDoneAtOnce) {
    // The player is already on this map, so the step must end without a trip; the missing arrival
    // line in the log shows it. A text that is no map id fails and does not wait.
    UseScript("ensure-map a000000\nkeep-going on\nchapter a\nensure-map zz\nchapter b\n");
    const std::string log = Play(10);
    EXPECT_NE(log.find("step 1/5 ensure-map a000000 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("step 4/5 ensure-map zz FAILED: no such map"), std::string::npos) << log;
    EXPECT_EQ(log.find("travel arrived"), std::string::npos) << log;
}

TEST_F(AutoplayPlay, NobodyDownFailsTheDownedVerbs) {
    // Nobody is on the vitals board. The step with r3 still fails because of its button, so the
    // button is checked before anyone is looked for.
    UseScript("keep-going on\nchapter a\napproach-downed\nchapter b\nrevive-downed 5 r3\nchapter c\nrevive-downed\n");
    const std::string log = Play(10);
    EXPECT_NE(log.find("step 3/7 approach-downed FAILED: nobody down on this map"), std::string::npos) << log;
    EXPECT_NE(log.find("step 5/7 revive-downed 5 r3 FAILED: revive-downed swings r1 or r2"), std::string::npos) << log;
    EXPECT_NE(log.find("step 7/7 revive-downed FAILED: nobody down on this map"), std::string::npos) << log;
}

} // namespace

namespace {

using namespace AutoplayTest;
namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;

constexpr u64 kPlayItemHolderPlace = 0x553D6E0;
constexpr std::uint32_t kPlayCross = 0x4000;

/// Scripted play beside the game's map items: the item holder's list at
/// +0x28, searched from the local player's own position.
class AutoplayPickup : public AutoplayPlay {
protected:
    void SetUp() override {
        AutoplayPlay::SetUp();
        // The game searches items from the player: its record's +0x58, then +0x8.
        world->Put(world->Get<u64>(world->local() + 0x58) + 0x8, world->local());
        // The block is zeroed, so the list head at +0x28 starts out as an empty list.
        holder = world->Allocate(0x40);
        world->Put(game->base() + kPlayItemHolderPlace, holder);
        // Kept from before the script, because a pickup moves the player and the items are placed
        // relative to this point.
        here = Where(world->local());
    }
    // Appends an item at an offset from the player. In these tests the flag 0x40 makes an item
    // usable, and clearing it stands for an item that was taken.
    u64 AddItem(std::uint32_t handle, std::array<float, 3> offset, std::uint16_t flags) {
        const u64 node = world->Allocate(0x58);
        world->Put(node + 0x20, handle);
        world->Put(node + 0x30, std::array<float, 3>{here[0] + offset[0], here[1] + offset[1], here[2] + offset[2]});
        world->Put(node + 0x48, flags);
        // The address of the cell that holds the next pointer: first the head in the holder, then
        // the start of each node, where its next pointer lies. The loop stops at the first empty
        // cell, so items keep the order in which they were added.
        u64 link = holder + 0x28;
        while (world->Get<u64>(link) != 0) {
            link = world->Get<u64>(link);
        }
        world->Put(link, node);
        return node;
    }

    u64 holder = 0;
    std::array<float, 3> here{};
};

TEST_F(AutoplayPickup, PickupChoosesTheNearestUsableItemAndEndsWhenItIsGone) {
    AddItem(0x501, {5, 0, 0}, 0x40);
    AddItem(0x502, {2, 0, 0}, 0x00);  // not usable
    AddItem(0x503, {1, 20, 0}, 0x40); // too far above
    // Two nearer items have to be passed over, one not usable and one 20 m above. Of the other two
    // this one is nearer: the root of 3 * 3 + 1 * 1 is about 3.2 m, against 5 m.
    const u64 chosen = AddItem(0x504, {3, 0, 1}, 0x40);
    // Search within 10 m and give up after 20 s.
    UseScript("pickup 10 20\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    std::uint32_t crossed = 0;
    for (int i = 0; i < 18; ++i) {
        Frame();
        // Gathers the button over all frames, because the press is short and a single read could
        // miss it. The 18 frames reach 1.7 s and so into the press.
        crossed |= ReadPad().buttons & kPlayCross;
        clock->Advance(100);
    }
    const auto at = Where(world->local());
    // The node stays in the list and only loses its flag, so the verb has to judge by the flag and
    // not by whether the item is still linked.
    world->Put<std::uint16_t>(chosen + 0x48, 0); // taken: no longer usable
    Tick(3, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor autoplay: picking up map item 0x504 3.2 m away"), std::string::npos) << log;
    EXPECT_FLOAT_EQ(at[0], here[0] + 3);
    EXPECT_FLOAT_EQ(at[1], here[1] + 0.2f);
    EXPECT_FLOAT_EQ(at[2], here[2] + 1);
    EXPECT_EQ(crossed, kPlayCross) << log; // the press from 1.5 to 1.8 s
    EXPECT_NE(log.find("Quillmoor autoplay: map item 0x504 picked up after 1."), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: after"), std::string::npos) << log;
    EXPECT_EQ(ReadPad().buttons & kPlayCross, 0u);
}

TEST_F(AutoplayPickup, PickupRefusesAFarItemAndTimesOut) {
    AddItem(0x501, {25, 0, 0}, 0x40);
    // The item is 25 m away: a search of 10 m finds nothing, and one of 30 m finds it. No code
    // takes the item, so the second step ends on its limit of 1 s, and the button must be free
    // afterwards.
    UseScript("keep-going on\nchapter a\npickup 10\nchapter b\npickup 30 1\nchapter c\n");
    const std::string log = Play(20, 250);
    EXPECT_NE(log.find("step 3/6 pickup 10 FAILED: no usable map item near"), std::string::npos) << log;
    EXPECT_NE(log.find("step 5/6 pickup 30 1 FAILED: map item 0x501 still there after 1 s (item button found "),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadPad().buttons & kPlayCross, 0u);
}

TEST_F(AutoplayPlay, HurtBooksTheLossAsThisPlayersHit) {
    // The first step takes 600 HP and has to be booked as this player's hit. The second asks for
    // more HP than the character has, so nothing is lost and no hit may be booked.
    UseScript("hurt 111 100\nhurt 222 2000\n");
    const std::string log = Play(5);
    // The mutex that goes with the hit records, held while they are read. It is taken after Play,
    // so no frame runs under it.
    std::lock_guard lock(Coop::own_hits_mutex);
    EXPECT_EQ(Coop::own_damage.LastHitOwn(0x111), std::optional<bool>(true)) << log;
    EXPECT_EQ(Coop::own_damage.LastHitOwn(0x222), std::nullopt) << log;
}

TEST_F(AutoplayPlay, WaitMembersCountsTheFreshBoardOnThePlayingMap) {
    UseScript("wait-members 2 20\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    Tick(4, 250);
    {
        std::lock_guard lock(Coop::map_board_mutex);
        // Two of the three members are on the map being played and the third is on another, so the
        // count wanted is 2 and not 3.
        Coop::map_board = {{"ann", Coop::PlayingMap()}, {"bob", Coop::PlayingMap()}, {"cy", 0x0B000000}};
        // The board has to carry the current time to count as fresh. The lock ends with this
        // block, before the next tick looks at the board.
        Coop::map_board_time = Coop::SteadyNanoseconds();
    }
    Tick(2, 250);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Without this check the test could pass for the wrong reason: with no map at all, rows
    // holding map 0 would agree with it as well.
    EXPECT_NE(Coop::PlayingMap(), 0u);
    EXPECT_NE(log.find("step 1/2 wait-members 2 20 ok"), std::string::npos) << log;
}

/// The party's vitals board, as the service would file it: one other member,
/// "bob", with the vital at the point on the playing map.
void PostBob(Core::Quillmoor::Vital vital, std::array<float, 3> at) {
    Core::Quillmoor::VitalsBoard board;
    Core::Quillmoor::MemberVitals row;
    row.member = "bob";
    row.vital = vital;
    row.map = kFirstMap;
    row.position = at;
    board.rows.push_back(row);
    // Hands over a whole board, not a change to one. A second call with another vital therefore
    // replaces what was known about bob.
    Coop::TakeServerVitals(std::move(board));
}

TEST_F(AutoplayPlay, ApproachDownedStandsBesideTheDownedMember) {
    const auto here = Where(world->local());
    // The body lies 6 m away along x. With no offsets given the player must end 1 m beside it in
    // x, 0.2 m above it and at the same z, so 7 m from where it stood.
    const std::array<float, 3> body{here[0] + 6, here[1], here[2]};
    PostBob(Core::Quillmoor::Vital::Down, body);
    UseScript("wait-member-vital down 5\napproach-downed\n");
    const std::string log = Play(4);
    EXPECT_NE(log.find("step 1/2 wait-member-vital down 5 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("step 2/2 approach-downed ok"), std::string::npos) << log;
    const auto at = Where(world->local());
    EXPECT_FLOAT_EQ(at[0], body[0] + 1);
    EXPECT_FLOAT_EQ(at[1], body[1] + 0.2f);
    EXPECT_FLOAT_EQ(at[2], body[2]);
}

TEST_F(AutoplayPlay, ReviveDownedSwingsInTheCycleUntilNobodyIsDown) {
    const auto here = Where(world->local());
    const std::array<float, 3> body{here[0] + 6, here[1], here[2]};
    PostBob(Core::Quillmoor::Vital::Down, body);
    // Swings with r2 for up to 20 s. The pad bit for r2 is 0x200, which the loop below picks out.
    UseScript("revive-downed 20 r2\nlog after\n");
    ::testing::internal::CaptureStderr();
    ReadPad();
    std::vector<std::uint32_t> r2;
    for (int i = 0; i < 20; ++i) {
        Frame();
        r2.push_back(ReadPad().buttons & 0x200);
        clock->Advance(100);
    }
    // Read before bob is up again, while the verb still holds the player in its last stance.
    const auto at = Where(world->local());
    // The 20 frames have brought the clock to 2.0 s, and the next tick finds nobody down. This is
    // where the "after 2.0 s" in the log comes from.
    PostBob(Core::Quillmoor::Vital::Up, body);
    Tick(3, 100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (int i = 0; i < 20; ++i) {
        // The revive swings use the same window as an attack, 0.3 to 0.5 s of each cycle, only
        // with another button.
        EXPECT_EQ(r2[i] != 0, Core::Quillmoor::AttackHoldsR1((i * 100) / 1000.0)) << i;
    }
    // Cycle 1 (from 1.5 s) stands on its side of the body, facing it.
    const auto [sx, sz] = Core::Quillmoor::AttackStanceFor(body[0], body[2], 1);
    EXPECT_FLOAT_EQ(at[0], sx);
    EXPECT_FLOAT_EQ(at[1], body[1] + 0.2f);
    EXPECT_FLOAT_EQ(at[2], sz);
    EXPECT_NE(log.find("Quillmoor autoplay: nobody down after 2.0 s of revive hits"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: after"), std::string::npos) << log;
    EXPECT_EQ(ReadPad().buttons & 0x200, 0u);
}

} // namespace

namespace {

using namespace AutoplayTest;

constexpr std::uint32_t kPlayDream = 0x15000000;

/// A trip to a Dream lamp whose point is known (-9.2, -6.77, -19.4): the
/// player lands `off` metres beside it.
class AutoplayDreamTrip : public AutoplayPlay, public ::testing::WithParamInterface<float> {};

TEST_P(AutoplayDreamTrip, TheArrivalIsFixedOnlyOffTheLampsMargin) {
    // The lamp belongs to this map, so the player has to be on it for the trip to count as
    // arrived.
    world->SetMaps({kPlayDream}, 0);
    CoopGame::FakeJoinGame join(*game, *world); // the game's warp routines
    // Only x is moved away from the lamp: an offset of 1 gives x = -8.2 and one of 5 gives x =
    // -4.2. The distance to the lamp is therefore the parameter itself.
    world->Put(Physics(world->local()) + 0x1E0, std::array<float, 3>{-9.2f + GetParam(), -6.77f, -19.4f});
    UseScript("travel 2102950 30\n");
    const std::string log = Play(40, 250);
    EXPECT_NE(log.find("step 1/1 travel 2102950 30 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: travel arrived at ("), std::string::npos) << log;
    // True for both offsets: it says that the lamp's point was known when the trip was planned,
    // not how near the player landed.
    EXPECT_NE(log.find(") planned at the lamp=true"), std::string::npos) << log;
    const bool moved = log.find("Quillmoor revive: moved to last lamp 2102950") != std::string::npos;
    // Within 3 m the landing is left as it is; beyond that the player is moved to the lamp. The
    // trip itself succeeds either way.
    EXPECT_EQ(moved, GetParam() > 3.0f) << log;
}

// One landing on each side of the 3 m margin.
INSTANTIATE_TEST_SUITE_P(Offsets, AutoplayDreamTrip, ::testing::Values(1.0f, 5.0f));

} // namespace
