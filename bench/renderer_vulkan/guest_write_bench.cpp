// What a write of the command processor into guest memory costs (a WRITE_DATA,
// a fence value, a constant-RAM dump), on the command processor's own thread
// through a real rasterizer, the draw pipe off. Each round is a frame's worth
// of 256 four-byte writes, every one to another address, beside a small
// constant read that a draw would make, recorded as a host copy in the command
// stream:
// - OrderedWrite/*: the rasterizer's WriteGuestMemory, which waits for the
//   host copies only when one that has not run reads the written range, and
//   tells both caches;
// - SettleAlways/*: WRITE_DATA's rule before it, a wait for every recorded
//   host copy before each write and nothing told;
// - BackingOnly/*: what the constant-RAM dumps, semaphores and z-pass dumps
//   did before it, the bytes written and nothing waited for or told;
// over memory no read touches (labels), and over the bytes each write's read
// took (the wait is due then).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "core/memory/memory_manager.h"
#include "rasterizer_bench_setup.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "support/report_main.h"

namespace {

constexpr u64 kGuestSize = 4ull << 20;
constexpr u32 kWrites = 256;

using Setup = Vulkan::Bench::RasterizerSetup;

Setup* Ready() {
    static Setup* setup = [] {
        auto* s = new Setup;  // lives for the process
        setenv("QM_DRAW_PIPE", "0", 0);
        return s->Make(kGuestSize, true) ? s : nullptr;
    }();
    return setup;
}

enum class Rule { Ordered, SettleAlways, BackingOnly };

/// A round on the command processor's thread: for each write, a 16-byte read
/// (at `reads` + 256 i), then the write of 4 bytes (at `writes` + 256 i).
template <Rule kRule>
void Round(Setup& s, u64 reads, u64 writes) {
    VideoCore::BufferCache& cache = s.rasterizer->GetBufferCache();
    for (u32 i = 0; i < kWrites; ++i) {
        cache.ObtainBuffer(s.base + reads + 256 * i, 16, false, false);
        const u32 value = i;
        const VAddr address = s.base + writes + 256 * i;
        if constexpr (kRule == Rule::Ordered) {
            s.rasterizer->WriteGuestMemory(address, &value, 4);
        } else {
            if constexpr (kRule == Rule::SettleAlways) {
                s.scheduler->WaitHostCopies();
                s.scheduler->WaitDeferredSignals();
            }
            Core::MemoryManager::Instance().TryWriteBacking(address, &value, 4);
        }
    }
    s.rasterizer->Flush();
}

template <Rule kRule>
void BM_Writes(benchmark::State& state) {
    Setup* s = Ready();
    if (s == nullptr) {
        state.SkipWithError("no Vulkan device or guest memory");
        return;
    }
    // Over the bytes the reads took, or 1 MiB away from them.
    const u64 writes = state.range(0) != 0 ? 0 : 1ull << 20;
    for (auto _ : state) {
        s->liverpool->SendCommand<true>([&] { Round<kRule>(*s, 0, writes); });
    }
    s->liverpool->SendCommand<true>([&] { s->rasterizer->Finish(); });
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(kWrites),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Writes<Rule::Ordered>)->Name("OrderedWrite/apart")->Arg(0)->UseRealTime();
BENCHMARK(BM_Writes<Rule::SettleAlways>)->Name("SettleAlways/apart")->Arg(0)->UseRealTime();
BENCHMARK(BM_Writes<Rule::BackingOnly>)->Name("BackingOnly/apart")->Arg(0)->UseRealTime();
BENCHMARK(BM_Writes<Rule::Ordered>)->Name("OrderedWrite/over")->Arg(1)->UseRealTime();
BENCHMARK(BM_Writes<Rule::SettleAlways>)->Name("SettleAlways/over")->Arg(1)->UseRealTime();
BENCHMARK(BM_Writes<Rule::BackingOnly>)->Name("BackingOnly/over")->Arg(1)->UseRealTime();

} // namespace

QM_BENCHMARK_MAIN();
