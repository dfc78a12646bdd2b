// Throughput of the game link for 1200-byte packets, from Send through frame
// encoding and decoding to delivery and the acknowledgement back, with the heap
// allocations per packet; beside a plain memcpy of the same bytes.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/wire/coop_stream.h"
#include "model/wire/game_link_peer.h"
#include "support/counting_new.h"
#include "support/report_main.h"

namespace {

// Each benchmark moves batches of 64 packets between two in-process endpoints on a simulated
// clock, so neither a network nor real waiting is part of the time. A batch is queued, flushed to
// the receiver in one go, and answered by a flush in the other direction before the clock advances
// by one. Allocation figures are the difference of a global counter around the loop, divided by
// the packets sent. The three link variants differ in how data is handed over, and the memcpy
// gives the bare cost of moving the bytes.
constexpr std::size_t kPacketBytes = 1200;
constexpr int kBatch = 64;

// Flushes one peer into the other through the same encode and decode as the data frames, and
// ignores whatever Receive returns. The decode result is dereferenced unchecked, which relies on a
// frame that was just encoded being decodable.
void AckBack(QuillmoorCoop::GameLinkPeer& from, QuillmoorCoop::GameLinkPeer& to, int64_t now) {
    for (const auto& frame : from.Flush(now)) {
        const auto bytes = QuillmoorCoop::EncodeGameFrame(frame);
        to.Receive(*QuillmoorCoop::DecodeGameFrame(bytes), now);
    }
}

void BM_PeerReliable1200(benchmark::State& state) {
    QuillmoorCoop::GameLinkPeer sender("sender", 0x11);
    QuillmoorCoop::GameLinkPeer receiver("receiver", 0x23);
    const std::vector<uint8_t> packet(kPacketBytes, 0x5a);
    int64_t now = 0;
    // Carries over what the receiver has to send before any data flows, outside the timed loop and
    // the allocation count.
    AckBack(receiver, sender, now);
    uint64_t delivered = 0;
    // Read after the peers and the packet exist, so their own allocations stay out of the
    // difference.
    const uint64_t allocations_before = QmBench::allocations.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            sender.Send(QuillmoorCoop::PacketClass::Reliable, packet, now);
        }
        for (const auto& frame : sender.Flush(now)) {
            const auto bytes = QuillmoorCoop::EncodeGameFrame(frame);
            // Receive returns the packets this frame released, so delivered counts packets here.
            delivered += receiver.Receive(*QuillmoorCoop::DecodeGameFrame(bytes), now).size();
        }
        AckBack(receiver, sender, now);
        ++now;
    }
    // For example, 1000 iterations make 64,000 packets and 76,800,000 payload bytes.
    const double packets = static_cast<double>(state.iterations()) * kBatch;
    state.counters["allocs_per_packet"] =
        static_cast<double>(QmBench::allocations.load() - allocations_before) / packets;
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(static_cast<int64_t>(packets * kPacketBytes));
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_PeerReliable1200);

// The stream as its callers drive it: messages and datagrams handed to sinks,
// nothing copied out.
void BM_StreamMessages1200(benchmark::State& state) {
    QuillmoorCoop::CoopStream sender("sender", 0x11);
    QuillmoorCoop::CoopStream receiver("receiver", 0x23);
    const std::vector<uint8_t> message(kPacketBytes, 0x5a);
    int64_t now = 0;
    // Captures now by reference, so later advances of the clock are seen here without building the
    // lambda again.
    const auto to_sender = [&sender, &now](std::span<const uint8_t> datagram) {
        sender.Receive(datagram, now, [](std::span<const uint8_t>) {});
    };
    receiver.Flush(now, to_sender);
    uint64_t delivered = 0;
    // Adds up bytes, while the vector variant below counts messages.
    const auto count = [&delivered](std::span<const uint8_t> bytes) { delivered += bytes.size(); };
    const auto to_receiver = [&receiver, &now, &count](std::span<const uint8_t> datagram) {
        receiver.Receive(datagram, now, count);
    };
    // Grows the buffers to the traffic before counting.
    for (int warm = 0; warm < 4; ++warm) {
        for (int i = 0; i < kBatch; ++i) {
            sender.Send(message, now);
        }
        // The sink runs inside Flush, so each datagram reaches the receiver before Flush returns.
        sender.Flush(now, to_receiver);
        receiver.Flush(now, to_sender);
        ++now;
    }
    // Taken after the warm-up, so the figure shows the steady state and not the first growth of
    // the buffers.
    const uint64_t allocations_before = QmBench::allocations.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            sender.Send(message, now);
        }
        sender.Flush(now, to_receiver);
        receiver.Flush(now, to_sender);
        ++now;
    }
    const double messages = static_cast<double>(state.iterations()) * kBatch;
    state.counters["allocs_per_message"] =
        static_cast<double>(QmBench::allocations.load() - allocations_before) / messages;
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.SetBytesProcessed(static_cast<int64_t>(messages * kPacketBytes));
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_StreamMessages1200);

// The forms that hand back vectors of messages and datagrams.
void BM_StreamMessages1200Vectors(benchmark::State& state) {
    // There is no warm-up in this variant, so early buffer growth is part of its allocation figure
    // and weighs less as iterations increase.
    QuillmoorCoop::CoopStream sender("sender", 0x11);
    QuillmoorCoop::CoopStream receiver("receiver", 0x23);
    const std::vector<uint8_t> message(kPacketBytes, 0x5a);
    int64_t now = 0;
    // The opening flush from receiver to sender, made before the count starts.
    for (const auto& datagram : receiver.Flush(now)) {
        sender.Receive(datagram, now);
    }
    uint64_t delivered = 0;
    const uint64_t allocations_before = QmBench::allocations.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            sender.Send(message, now);
        }
        for (const auto& datagram : sender.Flush(now)) {
            // Adds the number of messages that this datagram completed.
            delivered += receiver.Receive(datagram, now).size();
        }
        for (const auto& datagram : receiver.Flush(now)) {
            sender.Receive(datagram, now);
        }
        ++now;
    }
    const double messages = static_cast<double>(state.iterations()) * kBatch;
    state.counters["allocs_per_message"] =
        static_cast<double>(QmBench::allocations.load() - allocations_before) / messages;
    state.SetItemsProcessed(static_cast<int64_t>(messages));
    state.SetBytesProcessed(static_cast<int64_t>(messages * kPacketBytes));
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_StreamMessages1200Vectors);

// Copies between the same two buffers, which stay warm in the cache, so this is a best case.
void BM_Memcpy1200(benchmark::State& state) {
    std::vector<uint8_t> from(kPacketBytes, 0x5a);
    std::vector<uint8_t> to(kPacketBytes);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(to.data(), from.data(), kPacketBytes);
            // Makes the compiler treat the copied bytes as observed. Without it, the repeated
            // identical copies could be merged or dropped.
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(kPacketBytes));
}
BENCHMARK(BM_Memcpy1200);

} // namespace

QM_BENCHMARK_MAIN();
