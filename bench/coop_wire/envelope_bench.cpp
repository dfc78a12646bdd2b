// Encode and decode of a typical world-log batch: an Entries envelope of 64
// kill and flag entries, as the server world sends them after a busy tick.

#include <benchmark/benchmark.h>

#include "model/wire/envelope.h"

namespace {

qmcoop::Envelope WorldLogBatch() {
    qmcoop::Envelope envelope;
    auto* entries = envelope.mutable_entries();
    entries->set_epoch(0x1300000001ull);
    entries->set_last_seq(10064);
    for (uint32_t i = 0; i < 64; ++i) {
        auto* entry = entries->add_entries();
        entry->set_seq(10001 + i);
        entry->set_map(0x15000000u + (i % 4) * 0x10000u);
        entry->set_kind(i % 3 == 0 ? 5 : 1);
        entry->set_a(i % 3 == 0 ? 10000000 + i : 0x4000 + i * 7);
        entry->set_b(i % 2);
    }
    return envelope;
}

void BM_EncodeWorldLogBatch(benchmark::State& state) {
    const qmcoop::Envelope envelope = WorldLogBatch();
    for (auto _ : state) {
        auto bytes = QuillmoorCoop::EncodeEnvelope(envelope);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(envelope.ByteSizeLong()));
}
BENCHMARK(BM_EncodeWorldLogBatch);

void BM_DecodeWorldLogBatch(benchmark::State& state) {
    const auto bytes = QuillmoorCoop::EncodeEnvelope(WorldLogBatch());
    for (auto _ : state) {
        auto envelope = QuillmoorCoop::DecodeEnvelope(bytes);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeWorldLogBatch);

} // namespace

BENCHMARK_MAIN();
