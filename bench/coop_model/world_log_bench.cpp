// Costs of the world log's hot paths on the game thread: a full batch frame
// each way, a map-state diff, a kill proposal and a whole snapshot.

#include <benchmark/benchmark.h>

#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_host.h"
#include "model/coop/world_log_member.h"
#include "support/report_main.h"

namespace {

using namespace QuillmoorCoop;

WorldLogBatch FullBatch() {
    WorldLogBatch batch{"host-online-id", WorldLogEpoch(7, 1), 100, {}};
    // Entries are numbered from 1 up to the batch limit, and each carries the batch's own epoch.
    // The number also serves as the killed id, so no two entries are alike.
    for (u64 s = 1; s <= kBatchEntries; ++s) {
        batch.entries.push_back({s, batch.epoch, 0x0A000000, WorldLogKind::Kill, static_cast<u32>(s), 0});
    }
    return batch;
}

void EncodeBatch(benchmark::State& state) {
    const auto batch = FullBatch();
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeWorldLogBatch(batch));
    }
}
BENCHMARK(EncodeBatch);

void DecodeAndTakeBatch(benchmark::State& state) {
    const auto bytes = EncodeWorldLogBatch(FullBatch());
    for (auto _ : state) {
        // A new member for each pass, so the batch always meets the same empty state; its
        // construction is included in the time.
        WorldLogMember member;
        benchmark::DoNotOptimize(member.Take(*DecodeWorldLogBatch(bytes), 0));
    }
}
BENCHMARK(DecodeAndTakeBatch);

/// The baseline of the one above: the parse of the same frame alone.
void DecodeBatch(benchmark::State& state) {
    const auto bytes = EncodeWorldLogBatch(FullBatch());
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeWorldLogBatch(bytes));
    }
}
BENCHMARK(DecodeBatch);

void MapStateDiff(benchmark::State& state) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(7, 1), false);
    std::vector<u8> bytes(kMapStateBytes);
    // Gives the host a first state for map 5, so that each timed call differs from the one before
    // by a single bit.
    host.MapState(5, bytes);
    u32 bit = 0;
    for (auto _ : state) {
        // Bits count from the top of each byte: bit 10 is byte 1, mask 0x20. The buffer must
        // therefore hold at least kMapStateBits bits.
        bytes[bit / 8] ^= static_cast<u8>(0x80 >> (bit % 8));
        bit = (bit + 7919) % kMapStateBits;
        benchmark::DoNotOptimize(host.MapState(5, bytes));
    }
}
BENCHMARK(MapStateDiff);

void ProposeKills(benchmark::State& state) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(7, 1), false);
    WorldLogProposal proposal{"m1", 0, 3, 0, {}};
    for (u32 h = 0; h < 200; ++h) {
        // Spreads 200 kills over four keys, 50 under each.
        proposal.kills[0x0A000000 + (h % 4)].insert(h);
    }
    u32 h = 200;
    for (auto _ : state) {
        // Every pass sends a higher number and one kill not proposed before, so the host never
        // sees the same proposal twice.
        ++proposal.number;
        proposal.kills[0x0A000000].insert(++h);
        benchmark::DoNotOptimize(host.Propose(proposal, proposal.member));
        // h already holds the value just inserted, so this removes exactly that kill and the
        // proposal stays at 200 kills between passes.
        proposal.kills[0x0A000000].erase(h);
    }
}
BENCHMARK(ProposeKills);

void WholeSnapshot(benchmark::State& state) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(7, 1), false);
    WorldLogProposal proposal{"m1", 0, 3, 1, {}};
    for (u32 h = 0; h < 561; ++h) {
        proposal.kills[1].insert(h);
    }
    // One proposal with 561 kills under a single key fills the host before timing; the loop itself
    // only takes snapshots.
    host.Propose(proposal, proposal.member);
    for (auto _ : state) {
        // The reported time is the sum of all five snapshots, not of one.
        benchmark::DoNotOptimize(host.Snapshot("host"));
        benchmark::DoNotOptimize(host.ShownSnapshot("host"));
        benchmark::DoNotOptimize(host.HpSnapshot("host"));
        benchmark::DoNotOptimize(host.MapStateSnapshot("host"));
        benchmark::DoNotOptimize(host.FlagsSnapshot("host"));
    }
}
BENCHMARK(WholeSnapshot);

} // namespace

QM_BENCHMARK_MAIN();
