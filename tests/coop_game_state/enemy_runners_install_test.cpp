// Who runs each enemy as start-up installs it: the co-op install over the
// synthetic image with the complete site table reports the whole-map
// features, the per-frame routine's tick puts a take-over's enemies back
// where the last owner had them and gives their fights on (the game's
// placement and targeting routines are recording stubs), and the installed
// activation-pass hooks widen a block record only for the length of a pass.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coop_enemies/enemy_world.h"
#include "coop_enemies/targets_fixture.h"
#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"

namespace {
namespace enemy_runners_install_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using EnemyTest::u32;
using EnemyTest::u64;

std::string Entry(std::string_view feature) {
    for (const auto& result : Coop::coop_features.Results()) {
        if (result.name == feature) {
            return result.skipped.value_or("on");
        }
    }
    return "-";
}

class EnemyRunnersInstalled : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        enemies = std::make_unique<EnemyTest::EnemyWorld>(*game, *world);
        Coop::SetServerWorld(&server);
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = "guest";
        }
        SetSessionType(3);
        EnemyTest::TargetRoutine::Write(*game, *world);
        EnemyTest::PlacementRoutines::Write(*game);
    }
    void TearDown() override {
        Coop::SetServerWorld(nullptr);
        enemies.reset();
        InstalledGame::TearDown();
    }
    u64 Site(const char* row) const { return game->base() + Core::Quillmoor::FindCoopSite(row)->offset; }

    std::unique_ptr<EnemyTest::EnemyWorld> enemies;
    EnemyTest::FakeServerWorld server;
};

TEST_F(EnemyRunnersInstalled, TheTickPutsATakeOversEnemiesBackAndThePassHooksPutTheirRecordsBack) {
    EXPECT_EQ(Entry("whole-map owner"), "on");
    EXPECT_EQ(Entry("whole-map runs"), "on");

    const u64 enemy = enemies->AddCharacter(0x30, 0x130, 500, {10, 0, 0});
    EnemyTest::GiveTargeting(*world, enemy, Coop::kTargetingTables[0]);
    server.owners = {{CoopInstallTest::kFirstMap, "guest", 2}};
    server.heard_places[CoopInstallTest::kFirstMap] = {{0x30, {20, 0, 0}, 1.0f, true}};
    const std::string log = Frames(120, 100);
    ASSERT_EQ(EnemyTest::PlacementRoutines::placed.size(), 1u) << log;
    EXPECT_EQ(EnemyTest::PlacementRoutines::placed[0].character, enemy);
    EXPECT_EQ(EnemyTest::PlacementRoutines::placed[0].position, (std::array<float, 4>{20, 0, 0, 1}));
    EXPECT_EQ(EnemyTest::TargetRoutine::calls.size(), 1u);
    EXPECT_NE(log.find("took the map over with 1 of the last owner's 1 moved enemies put back where it had them; 1 "
                       "of its 1 fights go on here"),
              std::string::npos)
        << log;
    ASSERT_FALSE(server.posted_places.empty()) << "the owner sends its places";

    // The other player's groups widen a record that shares one with this player's.
    const u64 other = world->characters().at(1);
    world->Put<u32>(world->local() + 0x218, 0x1);
    world->Put<u32>(world->local() + 0x258, 0x1);
    world->Put<u32>(other + 0x218, 0x2);
    world->Put<u32>(other + 0x258, 0x2);
    const u64 record = world->Allocate(0xA0);
    world->Put<u32>(record + 0x38, 0x1);
    world->Put<u64>(enemies->manager() + 0x288 + 8, record);
    world->Put<EnemyTest::s32>(enemies->manager() + 0x278, 1);
    CoopGame::CallSite(Site("activation pass"), {.rdi = enemies->manager()});
    EXPECT_EQ(world->Get<u32>(record + 0x38), 0x3u);
    EXPECT_EQ(world->Get<u32>(record + 0x78), 0x2u);
    CoopGame::CallSite(Site("activation pass end"), {.r14 = enemies->manager()});
    EXPECT_EQ(world->Get<u32>(record + 0x38), 0x1u);
    EXPECT_EQ(world->Get<u32>(record + 0x78), 0x0u);
}

} // namespace enemy_runners_install_test
} // namespace
