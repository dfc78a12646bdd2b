// One call through a guest code hook beside a direct call of its handler: the
// trampoline's cost is the difference (the snapshot of every register, vector
// registers included, and the way back). The unhooked function is the floor.

#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>

#include "qmcoop/guest_hooks.h"
#include "runtime/memory/memory_map.h"
#include "support/report_main.h"

namespace {

// push rbp; mov rbp, rsp; push r15; lea rax, [rdi + rsi]; pop r15; pop rbp; ret
constexpr std::uint8_t kSum[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x48, 0x8D,
                                 0x04, 0x37, 0x41, 0x5F, 0x5D, 0xC3};
constexpr std::size_t kEntryBytes = 6;
constexpr std::uint64_t kImageBytes = 0x4000;
constexpr std::uint64_t kCodeAreaBytes = 0x10000;

using Sum = std::uint64_t (*)(std::uint64_t, std::uint64_t);

std::uint64_t hits = 0;

void CountHit(std::uint64_t, const Core::GuestRegisterSnapshot* snapshot) {
    hits += snapshot->rdi != 0;
}

/// Two copies of the function, the first hooked.
struct Functions {
    Sum hooked = nullptr;
    Sum plain = nullptr;

    Functions() {
        auto* image = static_cast<std::uint8_t*>(runtime_low_map(kImageBytes, 7));
        void* area = runtime_low_map(kCodeAreaBytes, 7);
        if (image == nullptr || area == nullptr) {
            return;
        }
        std::memcpy(image, kSum, sizeof(kSum));
        std::memcpy(image + 0x100, kSum, sizeof(kSum));
        const auto base = reinterpret_cast<std::uint64_t>(image);
        if (!Core::RegisterPatchModule(base, kImageBytes, area, kCodeAreaBytes) ||
            !Core::InstallGuestCodeHook(base, {kSum, kEntryBytes}, 0, CountHit)) {
            return;
        }
        hooked = reinterpret_cast<Sum>(image);
        plain = reinterpret_cast<Sum>(image + 0x100);
    }
};

const Functions& Setup() {
    static const Functions functions;
    return functions;
}

void BM_Call(benchmark::State& state, Sum Functions::*which) {
    const Sum sum = Setup().*which;
    if (sum == nullptr) {
        state.SkipWithError("the function could not be placed");
        return;
    }
    std::uint64_t i = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sum(i++, 2));
    }
}
BENCHMARK_CAPTURE(BM_Call, hooked, &Functions::hooked);
BENCHMARK_CAPTURE(BM_Call, unhooked, &Functions::plain);

void BM_HandlerCalledDirectly(benchmark::State& state) {
    Core::GuestRegisterSnapshot snapshot{};
    void (*volatile handler)(std::uint64_t, const Core::GuestRegisterSnapshot*) = CountHit;
    std::uint64_t i = 1;
    for (auto _ : state) {
        snapshot.rdi = i++;
        handler(0, &snapshot);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HandlerCalledDirectly);

} // namespace

QM_BENCHMARK_MAIN();
