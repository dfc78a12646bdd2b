// The co-op trace's enemy logs as start-up installs them: the per-frame
// routine's tick over the enemy tests' character table writes the nearby
// control log and the target log only while the trace is on, and the enemy
// tracer's switch (read at start-up) arms the write watch on the nearest
// enemy. The watch's probe fails here through its seam, so every arming
// answers at once with its reason.

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_enemies/enemy_world.h"
#include "coop_enemies/targets_fixture.h"
#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "platform/write_watch.h"
#include "support/test_time.h"

namespace {
namespace enemy_trace_logs_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using EnemyTest::s32;
using EnemyTest::u32;
using EnemyTest::u64;
using EnemyTest::u8;

// Both heads stop before the map number, so they match whatever map the line names. Each log line
// carries its head once, which makes counting heads the same as counting lines.
constexpr const char* kControlLine = "Quillmoor nearby enemies (map ";
constexpr const char* kTargetsLine = "Quillmoor enemy targets (map ";

// Waits until as many armings have ended as were started, looking once a millisecond, and gives up
// with false instead of hanging the test. It is true at once when none was started, so a test that
// expects no arming has to check armings_started as well.
bool ArmingsEnded() {
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        if (Coop::write_watch.armings_ended.load() == Coop::write_watch.armings_started.load()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string Lines(const std::string& log, const std::string& head) {
    std::string lines;
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        // Starts at the head, so whatever the logger writes in front of it is dropped, and keeps
        // the newline so that the collected lines stay apart.
        lines += log.substr(at, log.find('\n', at) - at + 1);
    }
    return lines;
}

// Builds on the installed game with a table of enemies, a fake server world and the trace switched
// on. Subclasses choose the tracer's switch by overriding EnemySwitch, which works because SetUp
// calls it and not a constructor.
class EnemyTraceLogs : public InstalledGame {
protected:
    /// The enemy tracer's switch for start-up; none leaves it unset.
    virtual const char* EnemySwitch() const { return nullptr; }

    void SetUp() override {
        // The variable is read at start-up, so it has to be set or cleared before
        // InstalledGame::SetUp. Clearing it also keeps a value from the surrounding shell out of
        // the tests.
        if (EnemySwitch() != nullptr) {
            ::setenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP", EnemySwitch(), 1);
        } else {
            ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP");
        }
        // Also placed before the install, so that no arming can meet the real probe.
        Platform::FailWriteWatchProbe("probe failed by the test");
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        enemies = std::make_unique<EnemyTest::EnemyWorld>(*game, *world);
        Coop::SetServerWorld(&server);
        SetSessionType(3);
        // The handle is at +0x08, where Handle reads it. The two players get different ones, far
        // from the small handles of the enemies, so that each can be picked out of a log line.
        world->Put<u32>(world->local() + 0x08, 0x10000100);
        world->Put<u32>(world->characters().at(1) + 0x08, 0x10000200);
        // With this player at the origin, an enemy's x coordinate is its distance from the player.
        enemies->MoveTo(world->local(), {0, 0, 0});
        // The other player stays out of every range.
        enemies->MoveTo(world->characters().at(1), {500, 0, 0});
        // Turned on only after the install, so the logs start with the first frame a test runs.
        Coop::SetCoopTraceOn(true);
    }
    void TearDown() override {
        // The armings have to end first: a late one would meet the real probe once the seam is
        // lifted below, and its byte may belong to the world that is about to go.
        EXPECT_TRUE(ArmingsEnded());
        // The server is a member of this fixture, so the global pointer to it is cleared while it
        // still exists.
        Coop::SetServerWorld(nullptr);
        // The enemies were built from the game and the world, so they go before the base class
        // takes those down.
        enemies.reset();
        ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP");
        Platform::FailWriteWatchProbe(nullptr);
        InstalledGame::TearDown();
    }
    /// An enemy `distance` m along x with a targeting record.
    u64 Enemy(u32 handle, float distance, s32 hp = 500) {
        // The second number follows from the handle, so it is different for each enemy: handle
        // 0x31 gets 0x131.
        const u64 c = enemies->AddCharacter(handle, 0x100 + handle, hp, {distance, 0, 0});
        // Kept by character address, so that a test can add or clear targets later with only the
        // enemy in hand.
        targeting[c] = EnemyTest::GiveTargeting(*world, c, Coop::kTargetingTables[0]);
        return c;
    }
    /// One frame with the clock `ms` on afterwards; what it logged.
    std::string Step(s64 ms) { return Frames(1, ms); }
    /// The same without capturing what it logs.
    void QuietStep(s64 ms) {
        // For tests that capture stderr themselves over several frames: GoogleTest allows only one
        // stderr capture at a time, and Step makes its own.
        Frame();
        clock->Advance(ms);
    }
    u32 Handle(u64 character) const { return world->Get<u32>(character + 0x08); }

    std::unique_ptr<EnemyTest::EnemyWorld> enemies;
    EnemyTest::FakeServerWorld server;
    std::map<u64, u64> targeting;
};

// ---- The nearby control log --------------------------------------------------

TEST_F(EnemyTraceLogs, TheControlLogListsTheFourNearestLiveCharactersWithinFortyMetres) {
    // The dead enemy is the nearest of all, so it would head the list if the HP were not looked
    // at.
    Enemy(0x30, 0.5f, 0); // dead
    const u64 a = Enemy(0x31, 1.0f);
    Enemy(0x32, 2.0f);
    Enemy(0x33, 3.0f);
    Enemy(0x34, 39.9f);
    Enemy(0x35, 39.95f); // the fifth nearest
    Enemy(0x36, 40.0f);
    // These two values show up in the line as "b28 7" and "auth 0xab", which ties those labels to
    // +0x28 and +0x1EC.
    world->Put<u8>(a + 0x28, 7);
    world->Put<u32>(a + 0x1EC, 0xAB);

    // Runs 2 s apart; the clock then stands 1 ms before the next run.
    std::string log = Step(2000);
    log += Step(1999);
    const std::string lines = Lines(log, kControlLine);
    ASSERT_EQ(Occurrences(lines, kControlLine), 1) << "two unchanged runs 2 s apart:\n" << log;
    for (const char* listed : {" [0x31 type", " [0x32 type", " [0x33 type", " [0x34 type"}) {
        EXPECT_EQ(Occurrences(lines, listed), 1) << listed << "\n" << lines;
    }
    for (const char* left_out : {"[0x30 ", "[0x35 ", "[0x36 "}) {
        EXPECT_EQ(Occurrences(lines, left_out), 0) << left_out << "\n" << lines;
    }
    EXPECT_EQ(Occurrences(lines, " [0x31 type 0 b28 7 b29 0 b359 0x0 auth 0xab "), 1) << lines;
    // The listed order is nearest first.
    EXPECT_LT(lines.find("[0x31 "), lines.find("[0x32 "));
    EXPECT_LT(lines.find("[0x33 "), lines.find("[0x34 "));

    // A change within 2 s waits for the next run.
    enemies->MoveTo(a, {50, 0, 0});
    // Counted from the first frame, the log ran at 0 and 2000 ms. This frame falls at 3999 ms and
    // is too early; its 1 ms puts the next one at 4000, where the move is noticed.
    EXPECT_EQ(Occurrences(Step(1), kControlLine), 0);
    const std::string moved = Lines(Step(16), kControlLine);
    EXPECT_EQ(Occurrences(moved, kControlLine), 1);
    EXPECT_EQ(Occurrences(moved, "[0x31 "), 0) << moved;
    // With 0x31 gone to 50 m, the enemy at 39.95 m moves up from fifth to fourth. So it was
    // missing before because of the limit of four, not because of its distance.
    EXPECT_EQ(Occurrences(moved, "[0x35 "), 1) << moved;
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 0u) << "no tracer switch, no watch";
}

TEST_F(EnemyTraceLogs, WithTheTraceOffNeitherLogRuns) {
    Coop::SetCoopTraceOn(false);
    const u64 a = Enemy(0x31, 1.0f);
    // The enemy is near and has this player as a live target, so both logs would have something to
    // write if the trace were on.
    EnemyTest::AddTargetNode(*world, targeting[a], 1, 1, Handle(world->local()));
    // Frames 2 s apart are enough for both logs to be due, the control log every 2 s and the
    // target log every second.
    const std::string log = Frames(3, 2000);
    EXPECT_EQ(Occurrences(log, kControlLine), 0) << log;
    EXPECT_EQ(Occurrences(log, kTargetsLine), 0) << log;
}

TEST_F(EnemyTraceLogs, ParkingWithoutTheTracerSwitchStartsNoArming) {
    EXPECT_EQ(Coop::party_trip_seams.park_enemy_watch, &Coop::ParkEnemyWatch);
    EXPECT_FALSE(Coop::TraceEnemyHpSwitch().has_value());
    // A byte counts as watched here, so parking has something to move away from; only the missing
    // switch can be the reason that nothing is armed.
    Coop::write_watch.watched_flag_byte = world->Allocate(8);
    Coop::ParkEnemyWatch();
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 0u);
}

class SleepTracer : public EnemyTraceLogs {
protected:
    // Reaches the environment through the base SetUp, before the install reads it. With this value
    // the tracer watches the byte at +0x28 of an enemy.
    const char* EnemySwitch() const override { return "sleep"; }
};

TEST_F(SleepTracer, TheNearestEnemyWithinSixMetresIsWatchedOnlyWhileItsSleepByteIsZero) {
    const u64 a = Enemy(0x31, 5.0f);
    // Beyond six metres, so it must not be taken in place of the nearer enemy whose byte is 1.
    Enemy(0x32, 6.5f);
    world->Put<u8>(a + 0x28, 1);
    // The step moves the clock on by 2 s, so the next frame is not held back by the interval since
    // this one.
    Step(2000);
    ASSERT_TRUE(ArmingsEnded());
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 0u) << "byte +0x28 is 1";

    world->Put<u8>(a + 0x28, 0);
    ::testing::internal::CaptureStderr();
    QuietStep(2000);
    QuietStep(2000); // the same address again: no second arming
    ASSERT_TRUE(ArmingsEnded());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // In this mode the general watch fields describe the enemy: the address is its byte at +0x28,
    // the mask covers the whole byte and the flag number holds its handle.
    EXPECT_EQ(Coop::write_watch.watched_flag_byte.load(), a + 0x28);
    EXPECT_EQ(Coop::write_watch.watched_flag_mask.load(), 0xFF);
    EXPECT_EQ(Coop::write_watch.watched_flag.load(), 0x31);
    // The line says HP in this mode too, although the address is that of the byte at +0x28.
    // "armed=false" and the reason below come from the failing probe.
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor enemy HP tracer: watching 0x31 HP at {:#x} (armed=false)",
                                           a + 0x28)),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, "write watch unavailable: probe failed by the test"), 1) << log;

    // A party trip's start parks the watch on this program's own byte, once.
    // (The frames above also re-armed the watched byte, which logs nothing.)
    const u32 before = Coop::write_watch.armings_started.load();
    ASSERT_NE(Coop::party_trip_seams.park_enemy_watch, nullptr);
    Coop::party_trip_seams.park_enemy_watch();
    Coop::party_trip_seams.park_enemy_watch();
    ASSERT_TRUE(ArmingsEnded());
    EXPECT_EQ(Coop::write_watch.watched_flag_byte.load(), reinterpret_cast<u64>(&Coop::parked_watch_byte));
    // The second call finds the watch already on the parked byte and starts nothing, so two calls
    // add one arming.
    EXPECT_EQ(Coop::write_watch.armings_started.load(), before + 1);
}

// ---- The flag tracer's switch -----------------------------------------------

class FlagTracer : public EnemyTraceLogs {
protected:
    void SetUp() override {
        ::setenv("LARKSPUR_QUILLMOOR_TRACE_FLAG", "12000003", 1);
        // The base SetUp runs the install, which reads the variable set just above.
        EnemyTraceLogs::SetUp();
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_FLAG");
        EnemyTraceLogs::TearDown();
    }
};

TEST_F(FlagTracer, StartUpTakesTheTracedFlagOnlyFromAWholePositiveNumber) {
    // Checks the value taken by the install itself; the cases below then repeat only the step that
    // reads it.
    EXPECT_EQ(Coop::traced_flag, std::optional<s32>(12000003));
    struct Case {
        const char* value;
        std::optional<s32> traced;
    };
    // The whole text has to be a number above zero: "12a" is refused and not cut down to 12. The
    // null entry stands for an unset variable, which is a different case from an empty one.
    const Case cases[] = {
        {"12000010", 12000010}, {"12a", std::nullopt}, {"0", std::nullopt},
        {"-5", std::nullopt},   {"", std::nullopt},    {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            ::setenv("LARKSPUR_QUILLMOOR_TRACE_FLAG", c.value, 1);
        } else {
            ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_FLAG");
        }
        // Reads the variable again over the earlier result. The first case leaves 12000010 behind,
        // so the empty result for "12a" also shows that a refused value clears the old one.
        Coop::InstallWriteWatches();
        EXPECT_EQ(Coop::traced_flag, c.traced) << (c.value != nullptr ? c.value : "unset");
    }
}

// ---- The target log ----------------------------------------------------------

TEST_F(EnemyTraceLogs, TheTargetLogRunsOnceASecondAndOnlyWhenThePictureChanged) {
    const u32 me = Handle(world->local());
    const u64 a = Enemy(0x31, 29.9f);
    // Exactly on the limit: 29.9 is listed and 30.0 is not, although both enemies target the same
    // player.
    const u64 b = Enemy(0x32, 30.0f);
    EnemyTest::AddTargetNode(*world, targeting[a], 1, 1, me);
    EnemyTest::AddTargetNode(*world, targeting[a], 1, 1, 0x7);
    EnemyTest::AddTargetNode(*world, targeting[a], 1, 0, 0x9); // not live
    // Kind 7 goes into a separate "memory" entry and not among the enemy's current targets.
    EnemyTest::AddTargetNode(*world, targeting[a], 7, 1, 0x5);
    EnemyTest::AddTargetNode(*world, targeting[b], 1, 1, me);

    const std::string first = Lines(Step(999), kTargetsLine);
    ASSERT_EQ(Occurrences(first, kTargetsLine), 1) << first;
    // 0x7 was added after this player's handle but is written before it, and 0x9 is missing
    // because its node is not live.
    EXPECT_EQ(Occurrences(first, fmt::format(" [enemy 0x31: {:#x} {:#x}]", 0x7, me)), 1) << first;
    EXPECT_EQ(Occurrences(first, " [enemy 0x31 memory: 0x5]"), 1) << first;
    EXPECT_EQ(Occurrences(first, "[enemy 0x32"), 0) << "30 units is out\n" << first;
    // The player has no state object yet, so the line gives -1 and the state it would need.
    // APlayerThatBecomesTargetable supplies a state of 6.
    EXPECT_EQ(Occurrences(first, fmt::format(" [player {:#x} type 0 team 0 info18 0x0: state -1 (not 6)]", me)), 1)
        << first;
    EXPECT_EQ(Occurrences(first, ", 0 in the AI list):"), 1) << first;

    // 999 ms later nothing runs, a second after the first run it does.
    EnemyTest::ClearTargets(*world, targeting[a]);
    // The first run was at 0 ms and this frame falls at 999. The targets are already cleared, so
    // only the interval keeps the change out of the log.
    EXPECT_EQ(Occurrences(Step(1), kTargetsLine), 0);
    const std::string changed = Lines(Step(1000), kTargetsLine);
    EXPECT_EQ(Occurrences(changed, kTargetsLine), 1);
    // The line is still written, because losing the enemy's entry is itself a change.
    EXPECT_EQ(Occurrences(changed, "[enemy "), 0) << changed;
    EXPECT_EQ(Occurrences(Frames(3, 1000), kTargetsLine), 0) << "an unchanged picture";
}

TEST_F(EnemyTraceLogs, TheTargetLogShowsTheSixNearestEntriesWithTiesInTextOrder) {
    const u32 me = Handle(world->local());
    const float distances[] = {10, 10, 11, 12, 13, 14, 15};
    // Gives handles 0x47 down to 0x41 while the distance grows, so the farthest enemy is 0x41 at
    // 15 units, the seventh and last.
    for (u32 i = 0; i < 7; ++i) {
        // 0x47 and 0x46 share the nearest distance.
        const u64 c = Enemy(0x47 - i, distances[i]);
        EnemyTest::AddTargetNode(*world, targeting[c], 1, 1, me);
    }
    const std::string line = Lines(Step(1000), kTargetsLine);
    ASSERT_EQ(Occurrences(line, kTargetsLine), 1) << line;
    EXPECT_EQ(Occurrences(line, "[enemy "), 6) << line;
    EXPECT_EQ(Occurrences(line, "[enemy 0x41"), 0) << "the seventh is left out\n" << line;
    // 0x47 was added first, so finding 0x46 in front shows that the text decides between equal
    // distances and not the order of adding.
    EXPECT_LT(line.find("[enemy 0x46"), line.find("[enemy 0x47")) << line;
    EXPECT_LT(line.find("[enemy 0x47"), line.find("[enemy 0x45")) << line;
}

TEST_F(EnemyTraceLogs, APlayerThatBecomesTargetableIsATargetInTheNextLine) {
    const u64 other = world->characters().at(1);
    const u64 state = world->Allocate(0x20);
    // Everything but one byte is set up beforehand: the state of 6, the control values and the
    // info record. The line therefore names that byte's reason alone.
    world->Put<u32>(state + 0x18, 6);
    world->Put(other + 0x30, state);
    const u64 control = world->Get<u64>(other + 0x18);
    world->Put<u32>(control + 0x10, 4);
    world->Put<u8>(control + 0x20, 0);
    const u64 info = world->Allocate(0x20);
    world->Put(control + 0x30, info);
    // The AI list holds the other player.
    const u64 list = world->Allocate(0x10);
    world->Put(list, other);
    const u64 holder = world->Allocate(0x18);
    world->Put(holder + 0x08, list);
    // The holder keeps the start and the end of the list. The end lies 8 bytes on, the size of one
    // pointer, so the log counts one entry.
    world->Put(holder + 0x10, list + 8);
    world->Put(game->base() + 0x553B098, holder);

    const std::string player = fmt::format(" [player {:#x} type 0 team 0 info18 0x0: ", Handle(other));
    const std::string before = Lines(Step(1000), kTargetsLine);
    EXPECT_EQ(Occurrences(before, player + "not built]"), 1) << before;
    EXPECT_EQ(Occurrences(before, ", 1 in the AI list):"), 1) << before;
    // The last thing missing: this byte alone turns "not built" into "a target".
    world->Put<u8>(other + 0x4B5, 1);
    // One second after the first run, so the log is due again, and the changed player entry makes
    // it write.
    const std::string after = Lines(Step(1000), kTargetsLine);
    EXPECT_EQ(Occurrences(after, player + "a target]"), 1) << after;
}

TEST(EnemyTargetsLogText, AnEmptyLineIsLoggedAsNoneOnceAndAnUnchangedOneNotAtAll) {
    // The last line is remembered between calls in shared state, so what earlier tests logged has
    // to be forgotten first.
    Coop::ResetEnemyTraceLogs();
    struct Step {
        std::string line;
        std::optional<std::string> logged;
    };
    // The first empty line is written as "none" because nothing was remembered yet, which is not
    // the same as a remembered empty line. The last step writes "none" again, since an entry came
    // in between. The leading space of an entry is what separates it from the colon.
    const Step steps[] = {
        {"", "Quillmoor enemy targets (map 0xa000000, 0 in the AI list): none"},
        {"", std::nullopt},
        {" [enemy 0x31: 0x1]", "Quillmoor enemy targets (map 0xa000000, 0 in the AI list): [enemy 0x31: 0x1]"},
        {" [enemy 0x31: 0x1]", std::nullopt},
        {"", "Quillmoor enemy targets (map 0xa000000, 0 in the AI list): none"},
    };
    for (const Step& step : steps) {
        // The map 0x0A000000 appears as 0xa000000, without its leading zero. An empty optional
        // means that nothing is to be logged.
        EXPECT_EQ(Coop::EnemyTargetsLogText(0x0A000000, 0, step.line), step.logged) << step.line;
    }
}

} // namespace enemy_trace_logs_test
} // namespace
