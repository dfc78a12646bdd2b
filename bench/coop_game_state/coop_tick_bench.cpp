// The per-frame co-op tick over a synthetic world of four players, reported
// as a share of a 60 Hz frame (16.7 ms), and the guarded memory check when its
// per-thread window answers (hit) and when it asks the memory manager (miss),
// beside a plain load.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/thread/thread.h"
#include "support/report_main.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::MemoryProt;

constexpr double kFrameSeconds = 1.0 / 60.0;

struct World {
    std::unique_ptr<CoopGame::MappedGame> game = std::make_unique<CoopGame::MappedGame>();
    std::unique_ptr<CoopGame::SyntheticWorld> world = std::make_unique<CoopGame::SyntheticWorld>(*game, 4);

    World() {
        runtime_fault_install();
        runtime_thread_attach_host("game");
        for (const std::uint64_t c : world->characters()) {
            for (std::uint32_t id = 0; id < 16; ++id) {
                world->AddEffect(c, 100 + id);
            }
        }
        world->SetMaps({0x0A000000, 0x0B010000}, 1);
        world->SetSessionMembers(4);
        Coop::party_controller.emplace();
    }
};

World& Shared() {
    static World world;
    return world;
}

void BM_TickPartyController(benchmark::State& state) {
    World& w = Shared();
    for (auto _ : state) {
        Coop::TickPartyController();
        // What the tick's features read each frame, at the least.
        benchmark::DoNotOptimize(Coop::OtherPlayers());
        benchmark::DoNotOptimize(Coop::LocalEffects());
        benchmark::DoNotOptimize(Coop::GetCurrentPackedMap());
    }
    (void)w;
    // seconds / (v * iterations) with v = frame / 100: the time per tick in
    // percent of the frame.
    state.counters["frame_share_percent"] = benchmark::Counter(
        kFrameSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickPartyController);

void BM_HasMemoryAccessHit(benchmark::State& state) {
    const std::uint64_t address = Shared().world->local();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Coop::HasMemoryAccess(address, 8, MemoryProt::Read));
    }
}
BENCHMARK(BM_HasMemoryAccessHit);

void BM_HasMemoryAccessMiss(benchmark::State& state) {
    // Nine runs with different protections take turns: eight windows never hold them all.
    World& w = Shared();
    static std::uint64_t runs[9] = {};
    if (runs[0] == 0) {
        for (std::uint64_t& run : runs) {
            run = w.world->Allocate(0x8000);
            run = (run + 0x3FFF) & ~std::uint64_t{0x3FFF};
        }
        for (int i = 0; i < 9; i += 2) {
            Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(runs[i]), 0x4000, 0x01);
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Coop::HasMemoryAccess(runs[i] + 8, 8, MemoryProt::Read));
        i = (i + 1) % 9;
    }
}
BENCHMARK(BM_HasMemoryAccessMiss);

void BM_PlainLoad(benchmark::State& state) {
    const auto* word = reinterpret_cast<const volatile std::uint64_t*>(Shared().world->local());
    for (auto _ : state) {
        benchmark::DoNotOptimize(*word);
    }
}
BENCHMARK(BM_PlainLoad);

} // namespace

QM_BENCHMARK_MAIN();
