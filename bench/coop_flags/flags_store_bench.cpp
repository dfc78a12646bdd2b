// The flag store of a full game (2000 blocks of 1000 bytes): its copy out of
// game memory and the comparison of two copies, beside a plain memcpy and
// memcmp of the same bytes; and one event-flag read through the game's
// routine beside a plain load of the flag's byte.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/report_main.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

constexpr std::uint32_t kBlocks = 2000;
constexpr std::uint32_t kBytes = 1000;

// The flag manager is built from the game and the world, so it is declared last and destroyed
// first.
struct Store {
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;

    Store() {
        runtime_fault_install();
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        std::map<std::uint32_t, CoopGame::FakeBlock> blocks;
        for (std::uint32_t id = 0; id < kBlocks; ++id) {
            std::vector<std::uint8_t> bytes(kBytes);
            // Sets 28 bytes in each block, at offsets 0, 37, 74 up to 999, and leaves the others
            // zero. The value is the low byte of id + i: block 300 has 300 - 256 = 44 at offset 0.
            for (std::uint32_t i = 0; i < kBytes; i += 37) {
                bytes[i] = static_cast<std::uint8_t>(id + i);
            }
            blocks[id] = {std::move(bytes), id % 2 == 0 ? 1u : 2u};
        }
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kBytes * 8, kBytes, blocks);
    }
};

// Built on the first call and shared by the benchmarks here, so a flag changed by one of them
// stays changed for the next. Call it before the timed loop to keep the construction out of the
// figures.
Store& TheStore() {
    static Store store;
    return store;
}

void BM_ReadAndCompareFlagStore(benchmark::State& state) {
    Store& s = TheStore();
    Coop::FlagStore before = Coop::ReadFlagStore();
    // Flipped after the first copy is taken. That copy is never renewed, so every pass has this
    // same difference to find.
    s.flags->Set(12345, !s.flags->Get(12345));
    for (auto _ : state) {
        Coop::FlagStore after = Coop::ReadFlagStore();
        auto changes = Coop::ChangedFlagsBetween(before.blocks, after.blocks, after.flags_per_block);
        benchmark::DoNotOptimize(changes);
    }
    // Counts the store once per pass, 2,000,000 bytes, although the comparison goes over two
    // copies.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * kBytes);
}
BENCHMARK(BM_ReadAndCompareFlagStore)->Unit(benchmark::kMicrosecond);

void BM_MemcpyAndMemcmpOfTheSameBytes(benchmark::State& state) {
    Store& s = TheStore();
    std::vector<std::uint8_t> copy(std::size_t{kBlocks} * kBytes);
    std::vector<std::uint8_t> before(copy.size());
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::uint32_t id = 0; id < kBlocks; ++id) {
            // Each block is looked up by its own address and packed directly behind the previous
            // one: block 3 lands at offset 3,000.
            std::memcpy(copy.data() + at, reinterpret_cast<const void*>(s.flags->block_address(id)), kBytes);
            at += kBytes;
        }
        benchmark::DoNotOptimize(std::memcmp(copy.data(), before.data(), copy.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * kBytes);
}
BENCHMARK(BM_MemcpyAndMemcmpOfTheSameBytes)->Unit(benchmark::kMicrosecond);

void BM_EventFlagOn(benchmark::State& state) {
    // Called only to make sure the store exists, since EventFlagOn takes no reference to it.
    TheStore();
    std::int32_t flag = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Coop::EventFlagOn(flag));
        // Steps through every eighth flag: 1000, 1008 and on to 99992, then 0, so consecutive
        // passes ask for different flags.
        flag = (flag + 8) % 100000;
    }
}
BENCHMARK(BM_EventFlagOn);

void BM_RawFlagByteLoad(benchmark::State& state) {
    Store& s = TheStore();
    // Volatile forces a real load in every pass. Only block 0 is read, its 1,000 bytes in turn,
    // and the top bit of each is tested.
    const auto* byte = reinterpret_cast<const volatile std::uint8_t*>(s.flags->block_address(0));
    std::uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize((byte[i % kBytes] & 0x80) != 0);
        ++i;
    }
}
BENCHMARK(BM_RawFlagByteLoad);

} // namespace

QM_BENCHMARK_MAIN();
