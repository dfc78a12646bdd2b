// The team's world as the program takes it in: the co-op install over the
// synthetic image (complete site table, QM_ONLINE on) puts the guest's
// map-item hooks in and connects the team world to them; the fake online
// service sends the team's world through the session's stream; the game's
// map load (the map item create check) takes it into the game's flag
// manager, keeping the save's own state aside in the slot's personal world
// file; the session's tick then follows the team's time of day.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/world_flags.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace team_world_install_test {

namespace Coop = Core::Quillmoor::Coop;

constexpr std::uint32_t kPerBlock = 1000;
constexpr std::int32_t kTeamFlag = 11005;
constexpr std::int32_t kOwnFlag = 11007;

class TeamWorldInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        std::filesystem::remove(Coop::CharacterNameFile(-1));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        flags = std::make_unique<CoopGame::FakeFlagManager>(
            *game, *world, kPerBlock, 125, std::map<std::uint32_t, CoopGame::FakeBlock>{{9, {}}, {11, {}}});
        Coop::character_slot.store(0);
        std::filesystem::remove(Coop::PersonalWorldFile(0));
    }
    void TearDown() override {
        flags.reset();
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    static std::int64_t Now() { return CoopGame::FakeClock::now_ns.load() / 1'000'000; }

    bool RunUntil(const std::function<bool()>& predicate) {
        for (int round = 0; round < 400; ++round) {
            if (predicate()) {
                return true;
            }
            clock->Advance(50);
            Coop::TickServerWorld({}, false, Now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            service.Step(Now());
        }
        return predicate();
    }

    /// The game's map load: the map item create check, with the game's
    /// matching state in rax as the game's code has it there.
    std::string LoadMap() {
        const Core::Quillmoor::CoopSite* site = Core::Quillmoor::FindCoopSite("map item create state check");
        EXPECT_NE(site, nullptr);
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(game->base() + site->offset, {.rax = world->matching()});
        return ::testing::internal::GetCapturedStderr();
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::string installed_log;
    FakeService service;
};

TEST_F(TeamWorldInstall, AMapLoadTakesTheTeamsWorldFromTheService) {
    ASSERT_NE(installed_log.find("Quillmoor party guests see and pick up their own map items"), std::string::npos)
        << installed_log;
    flags->Set(kOwnFlag, true);
    flags->Set(9800, true);
    {
        // This save joined the team as a guest (the team start's adoption).
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_host = false;
        Coop::team_world_due = true;
        Coop::team_world_taken = false;
    }
    // A map that loads before the team's world came takes nothing.
    const std::string early = LoadMap();
    EXPECT_NE(early.find("Co-op team world: the map loads before the server's world came"), std::string::npos)
        << early;
    EXPECT_FALSE(flags->Get(kTeamFlag));

    qmcoop::Envelope envelope;
    qmcoop::TeamWorld* team = envelope.mutable_team_world();
    team->set_has_world(true);
    team->add_flags(kTeamFlag);
    team->add_flags(9801);
    team->add_blocks(9);
    team->add_blocks(11);
    team->set_version(12);
    service.Push(envelope, Now());
    ASSERT_TRUE(RunUntil([] {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_world.has_value();
    }));

    const std::string loaded = LoadMap();
    EXPECT_NE(loaded.find("Co-op team world: the team's world is in this save: 2 blocks, 4 flags changed (version 12)"),
              std::string::npos)
        << loaded;
    EXPECT_TRUE(flags->Get(kTeamFlag));
    EXPECT_FALSE(flags->Get(kOwnFlag));
    EXPECT_TRUE(flags->Get(9801));
    EXPECT_FALSE(flags->Get(9800));
    EXPECT_EQ(Core::Quillmoor::ParseWorldFlags(Coop::ReadWholeFile(Coop::PersonalWorldFile(0))),
              (Core::Quillmoor::WorldFlags{{9800, kOwnFlag}, {9, 11}}));

    // In the party's session as a guest, the session's tick takes the team's
    // later time of day as the service sends it.
    Coop::party_controller->mode = 1;
    world->Put<std::int32_t>(world->matching() + 0x124, 6);
    team->add_flags(9802);
    team->set_version(13);
    service.Push(envelope, Now());
    ASSERT_TRUE(RunUntil([&] { return flags->Get(9802); }));
    EXPECT_FALSE(flags->Get(9800));
}

TEST_F(TeamWorldInstall, TheSessionsTickReportsTheHostsWorldToTheService) {
    flags->Set(kTeamFlag, true);
    {
        // This save leads the team as its host; the service has no world yet.
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_host = true;
        Coop::team_world_due = true;
        Coop::lobby_name = "Ada";
    }
    qmcoop::Envelope envelope;
    envelope.mutable_team_world()->set_has_world(false);
    service.Push(envelope, Now());
    ASSERT_TRUE(RunUntil([&] { return !service.Got(qmcoop::Envelope::kTeamWorld).empty(); }));
    const qmcoop::TeamWorld sent = service.Got(qmcoop::Envelope::kTeamWorld).at(0).team_world();
    EXPECT_EQ(std::vector<std::int32_t>(sent.flags().begin(), sent.flags().end()), std::vector<std::int32_t>{kTeamFlag});
    EXPECT_EQ(std::vector<std::uint32_t>(sent.blocks().begin(), sent.blocks().end()),
              (std::vector<std::uint32_t>{9, 11}));
    EXPECT_EQ(sent.character(), "Ada");

    // Unchanged flags: nothing more for as long as the test's clock runs on.
    clock->Advance(30000);
    RunUntil([] { return false; });
    EXPECT_EQ(service.Got(qmcoop::Envelope::kTeamWorld).size(), 1u);
    // A changed one goes at the next look.
    flags->Set(kOwnFlag, true);
    ASSERT_TRUE(RunUntil([&] { return service.Got(qmcoop::Envelope::kTeamWorld).size() == 2; }));
}

} // namespace team_world_install_test
} // namespace
} // namespace SessionTest
