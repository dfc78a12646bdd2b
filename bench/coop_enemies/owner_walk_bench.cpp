// The owner tick's walk of the character table: 200 characters, and the most
// it walks (64 blocks of 1024 slots), through the guarded reads, beside the
// same walk with plain loads.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "coop_enemies/enemy_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/report_main.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using std::uint32_t;
using std::uint64_t;

// The world is built on the game, and the enemies on both. Members are destroyed in reverse order,
// so keep them declared in this order: enemies go first and the mapped game last.
struct Table {
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<EnemyTest::EnemyWorld> enemies;

    Table(uint32_t blocks, uint32_t slots, uint32_t characters) {
        runtime_fault_install();
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        enemies = std::make_unique<EnemyTest::EnemyWorld>(*game, *world, blocks, slots);
        for (uint32_t i = 0; i < characters; ++i) {
            enemies->AddCharacter(0x1000 + i, 0x100 + i);
        }
    }
};

template <typename T>
T Load(uint64_t address) {
    // Copying through memcpy avoids alignment and aliasing trouble with a raw address. Nothing is
    // checked, so the address must be readable.
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

/// The same walk with plain loads and no checks.
uint64_t PlainWalk(uint64_t manager) {
    uint64_t found = 0;
    // The count is signed: zero or a negative value ends the walk before any block is read.
    const int32_t block_count = Load<int32_t>(manager + 0x20);
    const uint64_t blocks = Load<uint64_t>(manager + 0x28);
    for (int32_t i = 0; i < block_count && i < 64; ++i) {
        // Blocks lie 0x160 bytes apart, so block 2 starts at blocks + 0x2C0. The cap of 64 bounds
        // the walk whatever count was read.
        const uint64_t block = blocks + uint64_t(i) * 0x160;
        const int32_t slot_count = Load<int32_t>(block + 0xB8);
        const uint64_t slots = Load<uint64_t>(block + 0xC0);
        for (int32_t j = 0; j < slot_count && j < 1024; ++j) {
            // Each slot takes 0x38 bytes and begins with the character's address; slot 3 is at
            // slots + 0xA8.
            const uint64_t character = Load<uint64_t>(slots + uint64_t(j) * 0x38);
            // Values under 0x10000, null among them, are not followed as addresses.
            if (character >= 0x10000) {
                found += Load<uint32_t>(character + 0x90) != 0 ? 1 : 0;
            }
        }
    }
    return found;
}

void BM_GuardedWalk(benchmark::State& state, uint32_t blocks, uint32_t slots, uint32_t characters) {
    static std::unique_ptr<Table> table;
    table = std::make_unique<Table>(blocks, slots, characters);
    const uint64_t manager = table->enemies->manager();
    for (auto _ : state) {
        uint64_t found = 0;
        // The records are collected anew in every pass, so the timing covers the table walk as
        // well as the lookup for each character.
        for (const uint64_t c : Coop::CharacterRecords(manager)) {
            found += Coop::OwnershipWordAddress(manager, c) != 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    // The static outlives the call, so it is emptied here; otherwise this mapped game would still
    // exist while the other benchmark builds its own.
    table.reset();
}

void BM_PlainWalk(benchmark::State& state, uint32_t blocks, uint32_t slots, uint32_t characters) {
    static std::unique_ptr<Table> table;
    table = std::make_unique<Table>(blocks, slots, characters);
    const uint64_t manager = table->enemies->manager();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainWalk(manager));
    }
    table.reset();
}

// 4 blocks of 64 slots give 256 slots for 200 characters.
BENCHMARK_CAPTURE(BM_GuardedWalk, characters_200, 4, 64, 200);
BENCHMARK_CAPTURE(BM_PlainWalk, characters_200, 4, 64, 200);
// 65,536 slots for the same 200 characters, exactly at the caps in PlainWalk, so the extra time
// over the smaller run comes from slots rather than characters.
BENCHMARK_CAPTURE(BM_GuardedWalk, slots_64x1024, 64, 1024, 200);
BENCHMARK_CAPTURE(BM_PlainWalk, slots_64x1024, 64, 1024, 200);

} // namespace

QM_BENCHMARK_MAIN();
