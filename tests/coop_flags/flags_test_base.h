#pragma once

// The common set-up of the event-flag tests: a mapped synthetic image, its
// world, the hand-driven clock and, when a test makes one, the game's flag
// manager. Each test runs in its own process.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "common/fs/path_util.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "runtime/fault/fault.h"
#include "support/temp_dir.h"
#include "runtime/thread/thread.h"

namespace FlagsTest {

namespace Coop = Core::Quillmoor::Coop;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;

inline int CountLines(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class FlagsTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        clock = std::make_unique<CoopGame::FakeClock>();
        // A user folder of the test's own: the tests of one program run side by side.
        user = std::make_unique<QmTest::TempDir>();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user->path());
    }
    static std::filesystem::path UserFolder() {
        return Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    }
    void TearDown() override {
        flags.reset();
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
        user.reset();
    }

    void MakeFlags(u32 flags_per_block, u32 bytes_per_block, const std::map<u32, CoopGame::FakeBlock>& blocks,
                   CoopGame::FakeFlagManager::Shape shape = CoopGame::FakeFlagManager::Shape::Balanced) {
        flags.reset();
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, flags_per_block, bytes_per_block, blocks,
                                                            shape);
    }
    /// A party guest whose game has opened save slot 0.
    void BeGuest(int slot = 0) {
        Core::Quillmoor::PartyController controller;
        controller.mode = 1;
        Coop::party_controller = controller;
        Coop::character_slot = slot;
    }
    void BeHost() {
        Coop::party_controller = Core::Quillmoor::PartyController{};
        Coop::character_slot = 0;
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<QmTest::TempDir> user;
};

} // namespace FlagsTest
