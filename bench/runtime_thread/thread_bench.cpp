// A guest thread's create and join round trip beside a bare host thread's.
// Besides the wall time and the creating thread's CPU time, each reports
// `process_cpu`: the CPU time of the whole process per round trip, which
// includes what the started thread itself spent.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "runtime/thread/thread.h"
#include "support/report_main.h"

namespace {

std::uint64_t Nothing(std::uint64_t argument) {
    return argument;
}

void* HostNothing(void* argument) {
    return argument;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportProcessCpu(benchmark::State& state, double start) {
    state.counters["process_cpu"] =
        benchmark::Counter(ProcessCpuSeconds() - start, benchmark::Counter::kAvgIterations);
}

void BM_GuestCreateJoin(benchmark::State& state) {
    static const std::uint64_t tmpl[4] = {1, 2, 3, 4};
    runtime_set_main_tls(tmpl, sizeof(tmpl), 256, 64);
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        RuntimeThread* thread = nullptr;
        if (runtime_thread_spawn(&thread, Nothing, 1, 0, "bench") != 0 ||
            runtime_thread_join_spawned(thread, nullptr) != 0) {
            state.SkipWithError("guest thread failed");
            break;
        }
    }
    ReportProcessCpu(state, start);
}
BENCHMARK(BM_GuestCreateJoin);

void BM_HostCreateJoin(benchmark::State& state) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1048576 + 262144);
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, HostNothing, nullptr) != 0) {
            state.SkipWithError("host thread failed");
            break;
        }
        pthread_join(thread, nullptr);
    }
    ReportProcessCpu(state, start);
    pthread_attr_destroy(&attr);
}
BENCHMARK(BM_HostCreateJoin);

} // namespace
QM_BENCHMARK_MAIN();
