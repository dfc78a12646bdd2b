// How evenly the present thread ticks: the spacing of vblank ticks as a
// waiting thread sees them, against the ideal period, at 60 and 480 Hz, beside
// bare absolute clock_nanosleep waits on the same periods in the same run.
// Counters: p50 and p99 of |interval - period| in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/libraries/videoout/driver.h"
#include "support/report_main.h"

namespace {

using Libraries::VideoOut::VideoOutDriver;
using Libraries::VideoOut::VideoOutPort;

s64 NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<s64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Report(benchmark::State& state, std::vector<s64> wakes, s64 period) {
    std::vector<double> errors;
    for (std::size_t i = 1; i < wakes.size(); ++i) {
        errors.push_back(std::abs(static_cast<double>(wakes[i] - wakes[i - 1] - period)) / 1e3);
    }
    std::sort(errors.begin(), errors.end());
    if (errors.empty()) {
        return;
    }
    state.counters["p50_us"] = errors[errors.size() / 2];
    state.counters["p99_us"] = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
    state.counters["ticks"] = static_cast<double>(errors.size());
}

// One second of vblank ticks of the driver's present thread on the host clock.
void BM_PresentThreadVblank(benchmark::State& state) {
    const u32 hz = static_cast<u32>(state.range(0));
    VideoOutDriver::Config config;
    config.use_swap_thread = false;
    config.vblank_hz = hz;
    VideoOutDriver driver(1920, 1080, config);
    VideoOutPort* port = driver.GetPort(1);
    std::vector<s64> wakes;
    for (auto _ : state) {
        wakes.clear();
        std::unique_lock lock(port->signal_mutex);
        // Two ticks to settle after the thread starts.
        port->vblank_cv.wait(lock, [&] { return port->vblank_status.count >= 2; });
        u64 seen = port->vblank_status.count;
        for (u32 i = 0; i <= hz; ++i) {
            port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != seen; });
            seen = port->vblank_status.count;
            wakes.push_back(NowNs());
        }
    }
    Report(state, std::move(wakes), 1'000'000'000 / hz);
}

// The same second with bare absolute waits on CLOCK_MONOTONIC.
void BM_BareAbsoluteSleep(benchmark::State& state) {
    const u32 hz = static_cast<u32>(state.range(0));
    const s64 period = 1'000'000'000 / hz;
    std::vector<s64> wakes;
    for (auto _ : state) {
        wakes.clear();
        s64 target = NowNs();
        for (u32 i = 0; i <= hz; ++i) {
            target += period;
            const timespec ts{static_cast<time_t>(target / 1'000'000'000),
                              static_cast<long>(target % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            }
            wakes.push_back(NowNs());
        }
    }
    Report(state, std::move(wakes), period);
}

BENCHMARK(BM_PresentThreadVblank)->Arg(60)->Arg(480)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAbsoluteSleep)->Arg(60)->Arg(480)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

QM_BENCHMARK_MAIN();
