// Start-up binding: 100,000 imports named by 1,000,000 relocations, bound
// through the whole chain with remembered answers.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/binding/binding.h"
#include "runtime/libc/libc_runtime.h"
#include "support/report_main.h"

namespace {

// Builds a list of import names and a repeatable pseudo-random sequence of indexes into it, then
// times runtime_resolve over the whole sequence. Setup stays outside the timed loop, and each
// iteration first drops the remembered answers, so it pays for first lookups as well as repeats.
constexpr std::size_t kImports = 100000;
constexpr std::size_t kRelocations = 1000000;

void BindRelocations(benchmark::State& state) {
    runtime_start(1);
    // Every table pair once (bound or not), the rest names no library knows.
    std::vector<std::string> names;
    names.reserve(kImports);
    for (const auto& pair : Runtime::Binding::ImportNames()) {
        names.emplace_back(pair.import_name);
    }
    char text[32];
    // The growing size makes each filler distinct: with 500 names present, the next is
    // U0000000500#q#q.
    while (names.size() < kImports) {
        std::snprintf(text, sizeof(text), "U%010zu#q#q", names.size());
        names.emplace_back(text);
    }
    std::vector<std::uint32_t> relocations(kRelocations);
    std::uint64_t mix = 0x9E3779B97F4A7C15ull;
    for (auto& r : relocations) {
        // The fixed seed repeats the same order every run; it must be non-zero, since xorshift
        // never leaves zero.
        mix ^= mix << 13, mix ^= mix >> 7, mix ^= mix << 17;
        r = static_cast<std::uint32_t>(mix % kImports);
    }
    for (auto _ : state) {
        Runtime::Binding::ForgetResults();
        std::size_t bound = 0;
        for (const std::uint32_t r : relocations) {
            bound += runtime_resolve(names[r].c_str(), 0) != nullptr;
        }
        benchmark::DoNotOptimize(bound);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRelocations));
}
BENCHMARK(BindRelocations)->Unit(benchmark::kMillisecond);

} // namespace
QM_BENCHMARK_MAIN();
