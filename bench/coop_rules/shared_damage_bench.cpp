// The per-frame cost of shared enemy HP: `SharedDamage::Update` over 300 copies
// with 4 members' reports of 300 entries each, beside the floor of any such
// rule, one pass that sums the same entries by handle into a hash map.

#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/rules/shared_damage.h"
#include "support/report_main.h"

namespace {

using namespace Core::Quillmoor;
using QuillmoorCoop::EnemyHp;
using QuillmoorCoop::EnemyHpReport;

constexpr u32 kCopies = 300;
constexpr u64 kReports = 4;
constexpr u64 kVisit = 0x1800000000000001;

struct Fixture {
    std::vector<EnemyCopy> copies;
    std::vector<EnemyHpReport> reports;
};

/// Damage grows with `round`, so every update has new damage to apply.
Fixture Make(u32 round) {
    Fixture f;
    for (u32 h = 0; h < kCopies; ++h) {
        f.copies.push_back({0x1000 + h, 5000, 5000, u64{round} * (h % 3)});
    }
    for (u64 r = 0; r < kReports; ++r) {
        EnemyHpReport report{(0x10000001ull + 2 * r) << 32 | 1, {}};
        for (u32 h = 0; h < kCopies; ++h) {
            // Each report lists the handles in another order.
            const u32 handle = 0x1000 + (h * (2 * r + 1) + r * 7) % kCopies;
            report.enemies.push_back({handle, static_cast<s32>(round * (r + 1)), 4000});
        }
        f.reports.push_back(std::move(report));
    }
    return f;
}

void SharedDamageUpdate(benchmark::State& state) {
    std::vector<Fixture> rounds;
    for (u32 i = 1; i <= 64; ++i) {
        rounds.push_back(Make(i));
    }
    SharedDamage shared;
    std::size_t i = 0;
    s64 now = 1000;
    for (auto _ : state) {
        const Fixture& f = rounds[i++ % rounds.size()];
        if (i % rounds.size() == 0) {
            state.PauseTiming();
            shared = SharedDamage{};
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(shared.Update(kVisit, true, f.copies, f.reports, now += 16, PartyRole::Guest));
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kReports);
}
BENCHMARK(SharedDamageUpdate);

void SumIntoHashMap(benchmark::State& state) {
    const Fixture f = Make(10);
    for (auto _ : state) {
        std::unordered_map<u32, s64> damage;
        damage.reserve(kCopies);
        for (const EnemyHpReport& report : f.reports) {
            for (const EnemyHp& entry : report.enemies) {
                damage[entry.handle] += entry.hp;
            }
        }
        s64 total = 0;
        for (const EnemyCopy& copy : f.copies) {
            total += damage[copy.handle];
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kReports);
}
BENCHMARK(SumIntoHashMap);

} // namespace

QM_BENCHMARK_MAIN();
