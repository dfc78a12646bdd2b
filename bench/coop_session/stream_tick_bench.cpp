// One stream tick that takes 512 datagrams of full chunks from the server
// link and files the envelopes they complete (enemy places of 40 places each),
// while a second thread queues reports and records the worst wait of one
// Queue; beside the plain protobuf parse of the same envelope bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/wire/coop_stream.h"
#include "model/wire/envelope.h"
#include "support/report_main.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

// A fake link feeds the stream from an in-memory queue, so no socket takes part. The traffic is
// built once and shared: the tick benchmark copies its datagrams into the queue before each tick,
// and the baseline parses its envelopes directly. The sender thread competes with the ticks for as
// long as the loop runs, and its longest call is reported as a counter beside the tick time.
constexpr int kDatagrams = 512;

std::mutex wire_mutex;
// Guarded by wire_mutex. The benchmark refills it between ticks and Receive drains it from the
// front.
std::deque<std::vector<uint8_t>> wire;

// Hands over one datagram per call and returns -1 once the queue is empty. The copy stops at len,
// but the result is the full datagram size, so a value above len tells the caller that the tail
// was cut off. The datagram leaves the queue either way.
int32_t Receive(void* buf, uint32_t len) {
    const std::lock_guard lock(wire_mutex);
    if (wire.empty()) {
        return -1;
    }
    const std::vector<uint8_t>& datagram = wire.front();
    const std::size_t n = std::min<std::size_t>(datagram.size(), len);
    std::copy_n(datagram.begin(), n, static_cast<uint8_t*>(buf));
    const int32_t size = static_cast<int32_t>(datagram.size());
    wire.pop_front();
    return size;
}

// Drops outgoing datagrams and reports success, so sending adds almost nothing to the tick.
bool Send(const void*, uint32_t) {
    return true;
}

struct Traffic {
    std::vector<std::vector<uint8_t>> envelopes;
    std::vector<std::vector<uint8_t>> datagrams;
};

/// Envelopes of about one chunk each, and the service stream's datagrams.
const Traffic& TheTraffic() {
    // A function-local static, so the traffic is built on the first call and both benchmarks see
    // the same bytes.
    static const Traffic traffic = [] {
        Traffic made;
        QuillmoorCoop::CoopStream service("larknet", 0x5E55);
        for (int i = 0; made.datagrams.size() < kDatagrams; ++i) {
            qmcoop::Envelope envelope;
            qmcoop::EnemyPlaces* places = envelope.mutable_enemy_places();
            // The map cycles through eight values: i = 0 gives 0x2000, i = 7 gives 0x2007 and i =
            // 8 is back at 0x2000.
            places->set_map(0x2000 + static_cast<uint32_t>(i % 8));
            for (int p = 0; p < 40; ++p) {
                qmcoop::EnemyPlace* place = places->add_places();
                place->set_enemy(static_cast<uint32_t>(1000 + p));
                place->mutable_position()->set_x(1.5f * p);
                place->mutable_position()->set_y(2.0f);
                place->mutable_position()->set_z(-0.5f * p);
                place->set_facing(0.25f);
            }
            std::vector<uint8_t> bytes = QuillmoorCoop::EncodeEnvelope(envelope);
            service.Send(bytes, 1000);
            // The move comes after Send, which still needs the bytes.
            made.envelopes.push_back(std::move(bytes));
            for (std::vector<uint8_t>& datagram : service.Flush(1000)) {
                // One flush may yield several datagrams, so the limit is checked again here to end
                // at exactly 512.
                if (made.datagrams.size() < kDatagrams) {
                    made.datagrams.push_back(std::move(datagram));
                }
            }
        }
        return made;
    }();
    return traffic;
}

void BM_StreamTickOf512Datagrams(benchmark::State& state) {
    const Traffic& traffic = TheTraffic();
    Coop::HoldStreamThread();
    Coop::SetStreamLink({&Receive, &Send});
    std::atomic<bool> stop{false};
    std::atomic<int64_t> worst_ns{0};
    std::thread sender([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const auto start = std::chrono::steady_clock::now();
            // The clock reads enclose this call alone, so the yield below does not count as
            // waiting.
            Coop::SendServerMap(0x2000);
            const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            int64_t seen = worst_ns.load();
            // Keeps the maximum. A failed exchange reloads seen, so the loop ends when the value
            // is stored or a larger one is already there: with 700 stored, 900 replaces it and 500
            // does not enter the loop.
            while (waited > seen && !worst_ns.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::yield();
        }
    });
    int64_t now = 1000;
    for (auto _ : state) {
        // Only the benchmark clock stops here. The sender thread keeps running, so its worst wait
        // can also come from this setup.
        state.PauseTiming();
        Coop::NewServerStream();
        {
            const std::lock_guard lock(Coop::stream_mutex);
            // Empties what has gathered in the outbox, so it does not pile up from one iteration
            // to the next.
            Coop::outbox.clear();
        }
        {
            const std::lock_guard lock(wire_mutex);
            // Copies the datagrams, because Receive pops them and the shared traffic must stay
            // whole for the next iteration.
            wire.assign(traffic.datagrams.begin(), traffic.datagrams.end());
        }
        state.ResumeTiming();
        Coop::StreamTick(now += 20);
    }
    stop.store(true);
    // The join comes before the link is cleared and before worst_ns is read, so the figure is
    // final.
    sender.join();
    Coop::SetStreamLink({});
    state.counters["worst_queue_us"] = static_cast<double>(worst_ns.load()) / 1000.0;
    state.counters["datagrams"] = kDatagrams;
}
BENCHMARK(BM_StreamTickOf512Datagrams)->Unit(benchmark::kMicrosecond);

void BM_ProtobufParseOfTheSameEnvelopes(benchmark::State& state) {
    const Traffic& traffic = TheTraffic();
    for (auto _ : state) {
        for (const std::vector<uint8_t>& bytes : traffic.envelopes) {
            qmcoop::Envelope envelope;
            benchmark::DoNotOptimize(envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        }
    }
    state.counters["envelopes"] = static_cast<double>(traffic.envelopes.size());
}
BENCHMARK(BM_ProtobufParseOfTheSameEnvelopes)->Unit(benchmark::kMicrosecond);

} // namespace

QM_BENCHMARK_MAIN();
