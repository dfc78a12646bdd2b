// The Discord presence as the program starts it: the co-op install over the
// synthetic game image starts the worker, which finds the fake Discord client
// in the test's XDG_RUNTIME_DIR and shows the party's map from the published
// party panel.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_session/fake_discord.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "qmcoop/ziri_discord.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace discord_install_test {

// Runs the co-op install over a synthetic game image and checks what its Discord worker sends to a
// fake client. The party panel and the client's socket are set up before the install, so the
// worker's first pass finds both; from then on it runs on its own thread and the test only waits
// for frames. TearDown stops the worker first, while the environment and the temporary folders it
// uses still exist.
class DiscordInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
        ::unsetenv("ZIRI_DISCORD_STATUS");
    }
    void TearDown() override {
        ZiriIntegration::StopDiscordStatus();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    QmTest::TempDir app0;
    QmTest::TempDir runtime_dir;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
};

TEST_F(DiscordInstall, TheInstallStartsTheWorkerAndDiscordShowsThePartysMap) {
    FakeDiscord fake(runtime_dir.path());
    Core::Quillmoor::PartyPanelView panel;
    // The top byte is 24 and the next is 1, the map shown as Central Hollowmere.
    panel.map = (24u << 24) | (1u << 16);
    // The panel lists the others, not this player: one entry here gives the party of 2 checked
    // below.
    panel.members.resize(1);
    Core::Quillmoor::SetPartyPanel(panel);

    const std::string logged = InstallCoopCapturingLog(*game, app0.path());
    EXPECT_NE(logged.find("ZIRI Discord status: enabled"), std::string::npos) << logged;
    EXPECT_TRUE(ZiriIntegration::DiscordStatusRunning());

    ASSERT_TRUE(fake.WaitFor([](const auto& frames) {
        for (const auto& f : frames) {
            if (f.payload.find("SET_ACTIVITY") != std::string::npos) return true;
        }
        return false;
    })) << "the worker's first pass comes 2 seconds after the install";
    std::string activity;
    // A later activity replaces an earlier one, so the last one recorded is checked.
    for (const auto& f : fake.Frames()) {
        if (f.payload.find("SET_ACTIVITY") != std::string::npos) activity = f.payload;
    }
    // With exceptions off, bad text yields a discarded value, which the next line reports along
    // with the payload.
    const nlohmann::json set = nlohmann::json::parse(activity, nullptr, false);
    ASSERT_FALSE(set.is_discarded()) << activity;
    EXPECT_EQ(set["args"]["activity"]["details"], "Hunting in Central Hollowmere");
    EXPECT_EQ(set["args"]["activity"]["state"], "Party of 2 hunters");
    EXPECT_EQ(fake.Frames().front().op, 0u) << "the handshake comes first";
}

} // namespace discord_install_test
} // namespace
} // namespace SessionTest
