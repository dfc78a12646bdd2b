// The per-frame NP callback check with nothing pending and the two named
// callbacks the web-API libraries register, beside the NP mutex pairs it is
// compared with.

#include <benchmark/benchmark.h>

#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "support/report_main.h"

namespace {

namespace NpManager = Libraries::Np::NpManager;
namespace NpCommon = Libraries::Np::NpCommon;

void CheckCallbackIdle(benchmark::State& state) {
    int runs = 0;
    NpManager::RegisterNpCallback("npwebapi2_push", [&runs] { ++runs; });
    NpManager::RegisterNpCallback("npwebapi_push", [&runs] { ++runs; });
    for (auto _ : state) {
        benchmark::DoNotOptimize(NpManager::sceNpCheckCallback());
    }
    benchmark::DoNotOptimize(runs);
    NpManager::DeregisterNpCallback("npwebapi2_push");
    NpManager::DeregisterNpCallback("npwebapi_push");
}
BENCHMARK(CheckCallbackIdle);

void TwoMutexPairsUncontended(benchmark::State& state) {
    void* first = nullptr;
    void* second = nullptr;
    NpCommon::sceNpMutexInit(&first, "first", 0);
    NpCommon::sceNpLwMutexInit(&second, "second", 0);
    for (auto _ : state) {
        NpCommon::sceNpMutexLock(&first);
        NpCommon::sceNpMutexUnlock(&first);
        NpCommon::sceNpLwMutexLock(&second);
        NpCommon::sceNpLwMutexUnlock(&second);
    }
    NpCommon::sceNpMutexDestroy(&first);
    NpCommon::sceNpLwMutexDestroy(&second);
}
BENCHMARK(TwoMutexPairsUncontended);

} // namespace

QM_BENCHMARK_MAIN();
