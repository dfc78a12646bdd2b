// A 64 MiB sparse copy out of guest memory on the copy pool, beside a plain
// one-thread memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory/memory_manager.h"
#include "runtime/memory/memory_map.h"

namespace {

// Times two ways of copying the same 64 MiB out of guest memory into a host vector:
// CopySparseMemory of the memory manager, and std::memcpy on the benchmark's own thread. Both take
// their source from GuestRange, which maps and fills the range once per process, so whichever
// benchmark runs first does that set-up, before its timed loop. If the mapping fails, both are
// skipped with an error.
constexpr std::uint64_t kBytes = 64ull << 20;

std::uint8_t* GuestRange() {
    // The initialiser runs on the first call only, so a failure is remembered as null too and
    // later calls do not try again.
    static std::uint8_t* range = [] {
        namespace M = Runtime::Memory;
        std::int64_t offset = 0;
        void* address = nullptr;
        if (M::direct_allocate(0, static_cast<std::int64_t>(M::direct_size()), kBytes, 0, 0,
                               &offset) != 0 ||
            M::direct_map(&address, kBytes, 0x03, 0, offset, 0) != 0) {
            return static_cast<std::uint8_t*>(nullptr);
        }
        // Writing the whole range touches its pages before timing starts, which keeps first-access
        // faults on the source out of the loop.
        std::memset(address, 0x5A, kBytes);
        return static_cast<std::uint8_t*>(address);
    }();
    return range;
}

void BM_CopySparseMemory(benchmark::State& state) {
    std::uint8_t* guest = GuestRange();
    if (guest == nullptr) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    std::vector<std::uint8_t> out(kBytes);
    for (auto _ : state) {
        Core::MemoryManager::Instance().CopySparseMemory(reinterpret_cast<VAddr>(guest), out.data(),
                                                         kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// Wall-clock time is needed because the default CPU time covers only the calling thread and would
// leave out the pool's work.
BENCHMARK(BM_CopySparseMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOneThread(benchmark::State& state) {
    std::uint8_t* guest = GuestRange();
    if (guest == nullptr) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    std::vector<std::uint8_t> out(kBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), guest, kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
