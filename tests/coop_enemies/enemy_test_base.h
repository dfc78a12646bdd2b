#pragma once

// The common set-up of the enemy tests: a mapped synthetic image, its world
// with the character table of the enemy units, the hand-driven clock and the
// fake session, a place being played, and helpers to be the party's host or
// guest. Each test runs in its own process.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "coop_enemies/enemy_world.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace EnemyTest {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::EnemyRole;

inline constexpr u32 kMap = 0x0A0B0000;
inline constexpr u32 kOtherMap = 0x0C0D0000;

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// A synthetic game with the enemy units' character table and the
/// hand-driven clock, in a session, as a named member, on a map being played.
struct EnemyGame {
    /// Makes the game over the session, as the member.
    void Make(Coop::ServerWorld& server, const std::string& member) {
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        clock = std::make_unique<CoopGame::FakeClock>();
        enemies = std::make_unique<EnemyWorld>(*game, *world);
        Coop::SetServerWorld(&server);
        {
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = member;
        }
        Play(kMap);
        // Loaded: the global state's loading byte is clear.
        world->Put<u8>(world->global() + 0x8, 0);
    }
    void Unmake() {
        Coop::SetServerWorld(nullptr);
        Coop::enemy_seams = {};
        enemies.reset();
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    void Play(u32 map) {
        const std::lock_guard lock(Coop::place_mutex);
        Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, map, true, Core::Quillmoor::PlaceCause::Load,
                                 Coop::SteadyMilliseconds());
    }
    /// The party controller with a party session (type 3) in the matching state.
    void InSession(bool guest) {
        Core::Quillmoor::PartyController controller;
        controller.mode = guest ? 1 : 0;
        Coop::party_controller = controller;
        Coop::character_slot = 0;
        world->Put<s32>(world->matching() + 0x124, 3);
    }
    void OutOfSession() { world->Put<s32>(world->matching() + 0x124, 0); }
    /// An enemy of this HP and maximum.
    u64 Enemy(u32 handle, s32 hp, s32 max_hp = 1000) {
        const u64 c = enemies->AddCharacter(handle, 0x100 + handle, hp);
        world->Put<s32>(Data(c) + 0xFC, max_hp);
        return c;
    }
    /// The character's data block, and the HP it holds.
    u64 Data(u64 character) const { return world->Get<u64>(world->Get<u64>(character + 0x3B0) + 0x20); }
    s32 Hp(u64 character) const { return world->Get<s32>(Data(character) + 0xF8); }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<EnemyWorld> enemies;
};

class EnemyTestBase : public ::testing::Test, protected EnemyGame {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override { Make(server, "guest"); }
    void TearDown() override { Unmake(); }

    void SetBoard(std::vector<Core::Quillmoor::MemberMap> rows, s64 age_ms = 0) {
        const std::lock_guard lock(Coop::map_board_mutex);
        Coop::map_board = std::move(rows);
        Coop::map_board_member = "guest";
        Coop::map_board_time = Coop::SteadyNanoseconds() - age_ms * 1'000'000;
    }

    FakeServerWorld server;
};

} // namespace EnemyTest
