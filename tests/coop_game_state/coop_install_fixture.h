#pragma once

// The co-op layer installed over a fresh synthetic image, as start-up
// installs it, with a synthetic world of two players on one map and the
// co-op clock driven by hand. `Frame` runs the per-frame routine that the
// install hooked, as the game calls it once a frame.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "model/rules/coop_types.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace CoopInstallTest {

inline constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
inline constexpr std::uint32_t kFirstMap = 0x0A000000;

class InstalledGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    /// The sites the image is made of (the linked table's by default).
    virtual std::vector<CoopGame::Site> ImageSites() { return CoopGame::GameSites(); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        CoopGame::ClearCoopState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        game = std::make_unique<CoopGame::MappedGame>(ImageSites());
        clock = std::make_unique<CoopGame::FakeClock>();
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        install_log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(Core::Quillmoor::Coop::deferred_summon_reload_hook_installed) << install_log;
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        world->SetMaps({kFirstMap}, 0);
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        Core::Quillmoor::Coop::SetCoopTraceOn(false);
    }

    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }
    /// Frames `count` times, `step_ms` apart; returns what they logged.
    std::string Frames(int count, std::int64_t step_ms = 16) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            Frame();
            clock->Advance(step_ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }
    void SetSessionType(std::int32_t type) { world->Put(world->matching() + 0x124, type); }
    /// The install's party controller, done waiting, in this role.
    void TakePartyRole(Core::Quillmoor::PartyRole role) {
        ASSERT_TRUE(Core::Quillmoor::Coop::party_controller);
        Core::Quillmoor::Coop::party_controller->waiting = false;
        Core::Quillmoor::Coop::party_controller->mode = static_cast<std::uint32_t>(role);
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::string install_log;
};

inline int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace CoopInstallTest
