// The enemy unit's start-up state and lifecycle resets, and whether the host
// is away from this player's map.

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "support/process.h"

namespace EnemyTest {
namespace {

using Core::Quillmoor::Lifecycle;

// Run as a child: prints this process's HP source tag.
TEST(EnemyHpSource, PrintedForTheParent) {
    // The variable is absent in an ordinary run, so this test skips itself there; it goes on in a
    // child whose environment the parent test set.
    if (std::getenv("QM_PRINT_HP_SOURCE") == nullptr) {
        GTEST_SKIP() << "only as a child of OddAndDifferentPerProcess";
    }
    std::cout << "source=" << Coop::enemy_hp_source << "\n";
}

// The tag has one value within a process, so two child processes are run and their printed tags
// compared. Oddness is checked for this process and for both children.
TEST(EnemyHpSource, OddAndDifferentPerProcess) {
    EXPECT_EQ(Coop::enemy_hp_source & 1u, 1u);
    // Following this link gives the path of the running test program, so the children run the same
    // build with a filter that selects the printing test alone.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto draw = [&] {
        const auto result = QmTest::RunProcess({self, "--gtest_filter=EnemyHpSource.PrintedForTheParent"},
                                               {.set_env = {{"QM_PRINT_HP_SOURCE", "1"}}});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const auto at = result.out.find("source=");
        EXPECT_NE(at, std::string::npos) << result.out;
        // The 7 is the length of "source=". Output "source=123" gives 123, as stoul stops at the
        // line end. A missing tag gives 0 without touching substr, and 0 then fails the oddness
        // checks below.
        return at == std::string::npos ? 0ul : std::stoul(result.out.substr(at + 7));
    };
    const unsigned long first = draw();
    const unsigned long second = draw();
    EXPECT_EQ(first & 1u, 1u);
    EXPECT_EQ(second & 1u, 1u);
    EXPECT_NE(first, second);
}

class EnemyUnit : public EnemyTestBase {};

TEST_F(EnemyUnit, AllSixResetsAreRegistered) {
    EXPECT_TRUE(Coop::enemy_places_reset_registered);
    EXPECT_TRUE(Coop::party_hp_reset_registered);
    EXPECT_TRUE(Coop::shown_wipe_registered);
    EXPECT_TRUE(Coop::wipe_hp_hold_registered);
    EXPECT_TRUE(Coop::party_kills_reset_registered);
    EXPECT_TRUE(Coop::story_removals_registered);
}

TEST_F(EnemyUnit, AWipeRaisesTheHpAndKillResetsAndStampsTimeAndHold) {
    // A nonzero trip count shows that the hold copied it, and a stamp of 1 shows whether the event
    // wrote the time.
    Coop::party_trips_started = 3;
    Coop::world_changed_ms = 1;
    Coop::OnLifecycle(Lifecycle::Wipe);
    EXPECT_TRUE(Coop::party_hp_reset.load());
    EXPECT_TRUE(Coop::party_kills_reset.load());
    EXPECT_FALSE(Coop::story_removals_reset.load());
    EXPECT_EQ(Coop::world_changed_ms.load(), Coop::SteadyMilliseconds());
    EXPECT_EQ(server.places_forgotten, 1);
    // The hold's fields belong together, so they are read under its mutex, while each reset flag
    // above is loaded by itself.
    const std::lock_guard lock(Coop::wipe_hp_hold_mutex);
    EXPECT_TRUE(Coop::wipe_hp_hold.active);
    EXPECT_EQ(Coop::wipe_hp_hold.trips, 3u);
    EXPECT_EQ(Coop::wipe_hp_hold.at, Coop::SteadyMilliseconds());
}

TEST_F(EnemyUnit, ANewCharacterRaisesOnlyTheStoryReset) {
    Coop::world_changed_ms = 1;
    Coop::OnLifecycle(Lifecycle::NewCharacter);
    EXPECT_TRUE(Coop::story_removals_reset.load());
    EXPECT_FALSE(Coop::party_hp_reset.load());
    EXPECT_FALSE(Coop::party_kills_reset.load());
    // The stamp keeps the 1 set above: this event does not count as a change of the world.
    EXPECT_EQ(Coop::world_changed_ms.load(), 1);
    EXPECT_EQ(server.places_forgotten, 0);
    const std::lock_guard lock(Coop::wipe_hp_hold_mutex);
    EXPECT_FALSE(Coop::wipe_hp_hold.active);
}

TEST_F(EnemyUnit, JoinLeaveAndNewCharacterMakeTheMemberLogForgotten) {
    for (const Lifecycle event : {Lifecycle::Join, Lifecycle::Leave, Lifecycle::NewCharacter}) {
        // The flag is cleared before each event, or the first one to raise it would make the later
        // checks pass too.
        Coop::member_reset = false;
        Coop::OnLifecycle(event);
        EXPECT_TRUE(Coop::member_reset.load()) << Core::Quillmoor::LifecycleName(event);
    }
    Coop::member_reset = false;
    Coop::OnLifecycle(Lifecycle::Trip);
    EXPECT_FALSE(Coop::member_reset.load());
}

class HostAway : public EnemyTestBase {};

TEST_F(HostAway, TrueForAHostOnAnotherMapWithAFreshBoard) {
    InSession(true);
    server.host_map = kOtherMap;
    SetBoard({{"guest", kMap}, {"host", kOtherMap}});
    EXPECT_TRUE(Coop::HostAwayFromThisMap());
    // The host's post and the board both put it here.
    server.host_map = kMap;
    SetBoard({{"guest", kMap}, {"host", kMap}});
    EXPECT_FALSE(Coop::HostAwayFromThisMap());
    // The board names the other map again, so that once the host's post is gone the answer rests
    // on the board alone.
    SetBoard({{"guest", kMap}, {"host", kOtherMap}});
    // Without the host's post, the board says whether anyone else is here.
    server.host_map.reset();
    EXPECT_TRUE(Coop::HostAwayFromThisMap());
    SetBoard({{"guest", kMap}, {"host", kMap}});
    EXPECT_FALSE(Coop::HostAwayFromThisMap());
}

TEST_F(HostAway, FalseForAStaleBoardOutsideASessionAndOnUnusableMaps) {
    InSession(true);
    server.host_map = kOtherMap;
    // The maps are those of the true case above; the third argument is what makes this board
    // stale, so the result turns on the board's age.
    SetBoard({{"guest", kMap}, {"host", kOtherMap}}, 3100);
    EXPECT_FALSE(Coop::HostAwayFromThisMap());

    // A fresh board is given again, which leaves the missing session as the reason for false.
    SetBoard({{"guest", kMap}, {"host", kOtherMap}});
    OutOfSession();
    EXPECT_FALSE(Coop::HostAwayFromThisMap());

    InSession(true);
    // Zero and all ones are the two map values taken as unusable, although the board and the
    // host's post still name another map.
    for (const u32 map : {0u, 0xFFFFFFFFu}) {
        Play(map);
        EXPECT_FALSE(Coop::HostAwayFromThisMap()) << map;
    }
}

} // namespace
} // namespace EnemyTest
