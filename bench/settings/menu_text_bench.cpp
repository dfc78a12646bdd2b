// MenuText over every English text of the co-op translation table, in a
// translated menu language, beside a bare unordered_map<string_view> lookup of
// the same keys: the drawing code calls MenuText many times per frame, so its
// cost should stay that of one hash and one bucket walk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gpu/shim/settings/qm_coop_settings.h"

namespace {

std::vector<const char*> EnglishKeys() {
    std::vector<const char*> keys;
    for (const auto& row : QmCoopSettings::Table()) {
        keys.push_back(row[0]);
    }
    return keys;
}

void BM_MenuText(benchmark::State& state) {
    const auto keys = EnglishKeys();
    (void)QmCoopSettings::MenuText(keys[0], "");
    for (auto _ : state) {
        for (const char* key : keys) {
            benchmark::DoNotOptimize(QmCoopSettings::MenuText(key, ""));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
    state.SetLabel(QmCoopSettings::LanguageCode(QmCoopSettings::Get().language.load()));
}
BENCHMARK(BM_MenuText);

void BM_UnorderedMapLookup(benchmark::State& state) {
    const auto keys = EnglishKeys();
    std::unordered_map<std::string_view, const char*> map;
    map.max_load_factor(1.0f);
    for (const auto& row : QmCoopSettings::Table()) {
        map.emplace(row[0], row[QmCoopSettings::Italian - 1]);
    }
    for (auto _ : state) {
        for (const char* key : keys) {
            const auto found = map.find(std::string_view(key));
            benchmark::DoNotOptimize(found != map.end() ? found->second : key);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_UnorderedMapLookup);

} // namespace

int main(int argc, char** argv) {
    // A translated language, so that every call looks its text up; fixed
    // before the first use of the co-op settings.
    ::setenv("QM_LANGUAGE", "5", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
