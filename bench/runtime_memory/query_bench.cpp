// Throughput of the guest memory queries from several threads: answered by
// the per-thread region cache, answered under the map's read lock (more
// mappings in turn than the cache holds), and, for scale, a lookup in a
// std::map guarded by one mutex.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"
#include "support/report_main.h"

namespace {

namespace M = Runtime::Memory;

constexpr int kMappings = 16;  // twice the cache's entries
constexpr uint64_t kBase = 0x9000000000;

struct Fixture {
    uint64_t addresses[kMappings] = {};

    Fixture() {
        int64_t offset = 0;
        if (M::direct_allocate(0, static_cast<int64_t>(M::direct_size()), M::kPageSize, 0, 0,
                               &offset) != 0) {
            std::abort();
        }
        for (int i = 0; i < kMappings; ++i) {
            // Gaps between the mappings keep them from merging into one run.
            void* where = reinterpret_cast<void*>(kBase + static_cast<uint64_t>(i) * 4 *
                                                              M::kPageSize);
            if (M::direct_map(&where, M::kPageSize, 0x03, M::kMapFixed, offset, 0) != 0) {
                std::abort();
            }
            addresses[i] = reinterpret_cast<uint64_t>(where);
        }
    }
};

const Fixture& Mappings() {
    static const Fixture fixture;
    return fixture;
}

void BM_ClampCacheHit(benchmark::State& state) {
    const uint64_t address = Mappings().addresses[state.thread_index() % kMappings];
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime_memory_clamp(address + 64, 256));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClampCacheHit)->Threads(1)->Threads(4)->UseRealTime();

void BM_ClampCacheMiss(benchmark::State& state) {
    const Fixture& f = Mappings();
    int i = 0;
    for (auto _ : state) {
        // Sixteen mappings in turn through eight entries filled in turn: every
        // call misses and takes the read lock.
        benchmark::DoNotOptimize(runtime_memory_clamp(f.addresses[i] + 64, 256));
        i = (i + 1) % kMappings;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClampCacheMiss)->Threads(1)->Threads(4)->UseRealTime();

void BM_RegionCacheHit(benchmark::State& state) {
    const uint64_t address = Mappings().addresses[state.thread_index() % kMappings];
    uint64_t start = 0;
    uint64_t end = 0;
    bool mapped = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime_memory_region(address, &start, &end, &mapped));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegionCacheHit)->Threads(1)->Threads(4)->UseRealTime();

struct LockedMap {
    std::mutex mutex;
    std::map<uint64_t, uint64_t> ranges;  // start -> end

    LockedMap() {
        for (int i = 0; i < kMappings; ++i) {
            const uint64_t start = kBase + static_cast<uint64_t>(i) * 4 * M::kPageSize;
            ranges[start] = start + M::kPageSize;
        }
    }

    uint64_t Clamp(uint64_t address, uint64_t length) {
        std::lock_guard guard(mutex);
        auto it = ranges.upper_bound(address);
        if (it == ranges.begin()) {
            return 0;
        }
        --it;
        if (address >= it->second) {
            return 0;
        }
        return std::min(length, it->second - address);
    }
};

void BM_MutexMapLookup(benchmark::State& state) {
    static LockedMap map;
    const Fixture& f = Mappings();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Clamp(f.addresses[i] + 64, 256));
        i = (i + 1) % kMappings;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexMapLookup)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

QM_BENCHMARK_MAIN();
