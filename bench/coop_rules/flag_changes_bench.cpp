// `ChangedFlags` runs every tick over whole flag blocks. Beside it, memcmp of
// the same bytes, line by line: the floor of any comparison that reads them all. 1 MiB of identical blocks, and
// the same with 10,000 scattered changed bits.

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/rules/flag_changes.h"

namespace {

using namespace Core::Quillmoor;

constexpr std::size_t kBytes = 1 << 20;
constexpr std::size_t kChanges = 10000;

struct Blocks {
    std::vector<u8> before;
    std::vector<u8> after;
};

Blocks Make(std::size_t changes) {
    std::mt19937 rng(69);
    Blocks b;
    b.before.resize(kBytes);
    for (u8& byte : b.before) {
        byte = static_cast<u8>(rng());
    }
    b.after = b.before;
    for (std::size_t i = 0; i < changes; ++i) {
        b.after[rng() % kBytes] ^= static_cast<u8>(1u << (rng() % 8));
    }
    return b;
}

void ChangedFlagsOver(benchmark::State& state, std::size_t changes) {
    const Blocks b = Make(changes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChangedFlags(1, 1000, b.before, b.after));
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kBytes));
}

/// memcmp stops at the first difference, so it runs over every 64-byte line:
/// the floor of a comparison that reads all the bytes.
void MemcmpOver(benchmark::State& state, std::size_t changes) {
    const Blocks b = Make(changes);
    for (auto _ : state) {
        std::size_t differing = 0;
        for (std::size_t at = 0; at < kBytes; at += 64) {
            differing += std::memcmp(b.before.data() + at, b.after.data() + at, 64) != 0;
        }
        benchmark::DoNotOptimize(differing);
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * kBytes));
}

void ChangedFlagsIdentical(benchmark::State& state) {
    ChangedFlagsOver(state, 0);
}
void MemcmpIdentical(benchmark::State& state) {
    MemcmpOver(state, 0);
}
void ChangedFlagsScattered(benchmark::State& state) {
    ChangedFlagsOver(state, kChanges);
}
void MemcmpScattered(benchmark::State& state) {
    MemcmpOver(state, kChanges);
}

BENCHMARK(ChangedFlagsIdentical);
BENCHMARK(MemcmpIdentical);
BENCHMARK(ChangedFlagsScattered);
BENCHMARK(MemcmpScattered);

} // namespace
