#pragma once

// What the enemy runners' tests add to the enemy world: an enemy's targeting
// record behind its three links (of one of the game's two targeting classes,
// or a foreign one) with its target list, a stub of the game's targeting
// routine that records its calls and, when told, leaves the player it was
// given in the list, and the game's placement routines, recording whom they
// placed where.

#include <array>
#include <cstring>
#include <vector>

#include "coop_enemies/enemy_world.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_types.h"

namespace EnemyTest {

/// A class of targeting record the game does not use for enemy targets.
inline constexpr u64 kForeignTargetingTable = 0x531BA00;

/// Gives the enemy a targeting record of the class at the table offset; returns it.
inline u64 GiveTargeting(CoopGame::SyntheticWorld& world, u64 character, u64 table_offset) {
    const u64 a = world.Allocate(0xC0);
    const u64 b = world.Allocate(0x570);
    const u64 t = world.Allocate(0x40);
    world.Put(character + 0x3B8, a);
    world.Put(a + 0xB0, b);
    world.Put(b + 0x560, t);
    world.Put(t, world.base() + table_offset);
    world.Put<u64>(t + 0x08, 0x7A6);
    return t;
}

/// Appends a node to the targeting record's list.
inline u64 AddTargetNode(CoopGame::SyntheticWorld& world, u64 targeting, u8 kind, s32 state, u32 handle) {
    const u64 node = world.Allocate(0x60);
    world.Put(node + 0x02, kind);
    world.Put(node + 0x28, state);
    world.Put(node + 0x50, handle);
    u64 link = targeting + 0x18;
    while (world.Get<u64>(link) != 0) {
        link = world.Get<u64>(link) + 0x08;
    }
    world.Put(link, node);
    return node;
}

/// Empties the targeting record's list.
inline void ClearTargets(CoopGame::SyntheticWorld& world, u64 targeting) {
    world.Put<u64>(targeting + 0x18, 0);
}

/// One call of the game's targeting routine.
struct TargetCall {
    u64 targets = 0;
    u64 player = 0;
    u64 tag = 0;
    u64 zeros = 0; ///< the second and fourth arguments OR-ed
};

/// The targeting routine's stub: records each call; with `answers` the
/// player is then the record's live target (kind 1, state 1).
struct TargetRoutine {
    static inline std::vector<TargetCall> calls;
    static inline bool answers = true;
    static inline CoopGame::SyntheticWorld* world = nullptr;

    static void QM_GAME_CALL Give(u64 targets, u64 zero, u64 player, u64 zero2, u64 tag) {
        calls.push_back({targets, player, tag, zero | zero2});
        if (answers && world != nullptr) {
            AddTargetNode(*world, targets - 0x10, 1, 1, world->Get<u32>(player + 0x08));
        }
    }
    static void Write(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& in) {
        calls.clear();
        answers = true;
        world = &in;
        CoopGame::WriteRoutineStub(game, Core::Quillmoor::Coop::kGiveTargetRoutine, reinterpret_cast<const void*>(&Give));
    }
};

/// The game's placement routines (the warp virtual of the four character
/// classes and the two routines after it), recording whom they placed where.
struct PlacementRoutines {
    struct Placed {
        u64 character = 0;
        std::array<float, 4> position{};
        std::array<float, 4> rotation{};
    };
    static inline std::vector<Placed> placed;

    static void QM_GAME_CALL Warp(u64 character, const float* position, const float* rotation, s32) {
        Placed p;
        p.character = character;
        std::memcpy(p.position.data(), position, 16);
        std::memcpy(p.rotation.data(), rotation, 16);
        placed.push_back(p);
    }
    static void QM_GAME_CALL SetPosition(u64, const float*) {}
    static void QM_GAME_CALL Finish(u64, s32) {}
    static void Write(CoopGame::MappedGame& game) {
        placed.clear();
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(game, vtable + Core::Quillmoor::Coop::kWarpSlot, reinterpret_cast<u64>(&Warp));
        }
        CoopGame::WriteRoutineStub(game, Core::Quillmoor::Coop::kSetPositionRoutine,
                                   reinterpret_cast<const void*>(&SetPosition));
        CoopGame::WriteRoutineStub(game, Core::Quillmoor::Coop::kFinishPlacementRoutine,
                                   reinterpret_cast<const void*>(&Finish));
    }
};

} // namespace EnemyTest
