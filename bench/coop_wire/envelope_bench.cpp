// Encode and decode of a typical world-log batch: an Entries envelope of 64
// kill and flag entries, as the server world sends them after a busy tick;
// beside the protobuf-lite runtime parsing the same bytes.

#include <benchmark/benchmark.h>

#include <optional>

#include "model/wire/envelope.h"
#include "model/wire/schema/shapes.h"
#include "model/wire/wire_shape_check.h"
#include "support/report_main.h"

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

/// The baseline: the protobuf-lite runtime's own parse of the same bytes,
/// with no checks of ours.
void BM_ProtobufLiteParseWorldLogBatch(benchmark::State& state) {
    const auto bytes = QuillmoorCoop::EncodeEnvelope(WorldLogBatch());
    for (auto _ : state) {
        std::optional<qmcoop::Envelope> envelope;
        envelope.emplace();
        benchmark::DoNotOptimize(envelope->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        benchmark::DoNotOptimize(envelope);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ProtobufLiteParseWorldLogBatch);

/// The wire-shape walk that the decode makes before the parse, alone.
void BM_WireShapeCheckWorldLogBatch(benchmark::State& state) {
    const auto bytes = QuillmoorCoop::EncodeEnvelope(WorldLogBatch());
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuillmoorCoop::WireTypesMatch(bytes, QuillmoorCoop::Shapes::kEnvelope,
                                                               QuillmoorCoop::kMaxEnvelopeRecords));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WireShapeCheckWorldLogBatch);

} // namespace

QM_BENCHMARK_MAIN();
