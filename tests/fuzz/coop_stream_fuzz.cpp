// The co-op stream and the RPC tunnel over it, fed datagrams from outside.
// The input is a mode byte and then datagrams (datagram_input.h).
//
// Mode bits 0-1:
//   0  every datagram goes to an envelope stream with its real limits and to
//      an RPC tunnel;
//   1  the same with a stream of small limits, so that inputs of fuzzer size
//      reach the message, held-bytes and key limits;
//   2  the datagrams are messages: a far stream sends them, its frames reach
//      the near stream (and the near stream's acknowledgements the far one)
//      until everything was delivered, and the near stream must give back the
//      same messages in the same order;
//   3  the same over a bad network: the first datagram is a schedule, one
//      byte for each datagram sent either way (low two bits: 0 lost, 1
//      delivered, 2 delivered twice, 3 held back and delivered after the
//      next) for the first 200 rounds of 50 ms; after them, or once the
//      schedule is used up, every datagram is delivered.
// Always: no message passes the limit, the tunnel is open exactly when its
// last open or close event says so, the peer stays within its bounds, and a
// datagram that is no frame leaves the stream as it was (a copy taken before
// it sends the same frames and holds the same state).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/wire/rpc_tunnel.h"

namespace {

using QuillmoorCoop::CoopStream;
using QuillmoorCoop::CoopStreamLimits;
using QuillmoorCoop::GameLinkPeer;
using QuillmoorCoop::RpcTunnel;

bool SameState(const CoopStream& a, const CoopStream& b, std::int64_t now_ms) {
    const GameLinkPeer& p = a.Peer();
    const GameLinkPeer& q = b.Peer();
    if (p.PeerSession() != q.PeerSession() || p.Silent() != q.Silent() ||
        p.Restarts() != q.Restarts() || p.HeldCount() != q.HeldCount() ||
        p.HeldBytes() != q.HeldBytes() || p.LatestKeys() != q.LatestKeys() ||
        p.InFlight() != q.InFlight() || a.DroppedMessages() != b.DroppedMessages() ||
        a.Restarted() != b.Restarted()) {
        return false;
    }
    CoopStream left = a;
    CoopStream right = b;
    return left.Flush(now_ms) == right.Flush(now_ms);
}

void CheckBounds(const CoopStream& stream) {
    const CoopStreamLimits& limits = stream.Limits();
    if (stream.Peer().HeldBytes() > limits.held_bytes ||
        stream.Peer().LatestKeys() > limits.latest_keys) {
        __builtin_trap();
    }
}

void CheckMessages(const CoopStream& stream, const std::vector<std::vector<std::uint8_t>>& messages) {
    for (const auto& message : messages) {
        if (message.size() > stream.Limits().message) {
            __builtin_trap();
        }
    }
}

void FromOutside(const std::vector<std::vector<std::uint8_t>>& datagrams, bool small) {
    CoopStreamLimits limits;
    if (small) {
        limits.message = 2500;
        limits.held_bytes = 4 * (1 + QuillmoorCoop::kChunkBytes);
        limits.latest_keys = 4;
    }
    CoopStream stream("near", 0x5EA10001u, limits);
    RpcTunnel tunnel(0x5EA10002u);
    tunnel.SetOpen(true);
    std::int64_t now = 0;
    for (const auto& datagram : datagrams) {
        now += 20;
        if (!QuillmoorCoop::DecodeGameFrame(datagram)) {
            const CoopStream before = stream;
            if (!stream.Receive(datagram, now).empty() || !SameState(before, stream, now)) {
                __builtin_trap();
            }
        } else {
            CheckMessages(stream, stream.Receive(datagram, now));
        }
        CheckBounds(stream);
        // The tunnel is open exactly when its last open or close event says so.
        std::optional<bool> open;
        for (const RpcTunnel::Event& event : tunnel.Receive(datagram, now)) {
            if (event.bytes.size() >= tunnel.Stream().Limits().message ||
                (event.kind != RpcTunnel::Event::Kind::Received && !event.bytes.empty())) {
                __builtin_trap();
            }
            if (event.kind != RpcTunnel::Event::Kind::Received) {
                open = event.kind == RpcTunnel::Event::Kind::Opened;
            }
        }
        if (open && *open != tunnel.IsOpen()) {
            __builtin_trap();
        }
        CheckBounds(tunnel.Stream());
        (void)stream.Flush(now);
        (void)tunnel.Stream().Flush(now);
    }
}

void RoundTrip(std::span<const std::vector<std::uint8_t>> messages,
               std::span<const std::uint8_t> schedule) {
    CoopStream far("far", 0xFA000001u);
    CoopStream near("near", 0x5EA10001u);
    FuzzInput::ScheduledNetwork forth(schedule);
    FuzzInput::ScheduledNetwork back(schedule.size() > 1 ? schedule.subspan(1) : schedule.subspan(0, 0));
    std::int64_t now = 0;
    for (const auto& message : messages) {
        far.Send(message, now);
    }
    std::vector<std::vector<std::uint8_t>> got;
    const auto to_near = [&](const std::vector<std::uint8_t>& datagram) {
        for (auto& message : near.Receive(datagram, now)) {
            got.push_back(std::move(message));
        }
    };
    const auto to_far = [&](const std::vector<std::uint8_t>& datagram) { (void)far.Receive(datagram, now); };
    for (int round = 0; round < 2000 && got.size() < messages.size(); ++round) {
        now += 50;
        forth.Carry(round, far.Flush(now), to_near);
        back.Carry(round, near.Flush(now), to_far);
        if (round % 16 == 15) {
            forth.Release(to_near);
            back.Release(to_far);
        }
    }
    if (got.size() != messages.size()) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != messages[i]) {
            __builtin_trap();
        }
    }
}

} // namespace

// The stream logs the first drop of each kind of every stream, which would be
// a line for most inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QM_GPU_LOG", "critical", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto datagrams = FuzzInput::SplitDatagrams(std::span(data + 1, size - 1));
    switch (data[0] & 3) {
    case 2:
        RoundTrip(datagrams, {});
        break;
    case 3:
        if (!datagrams.empty()) {
            RoundTrip(std::span(datagrams).subspan(1), datagrams[0]);
        }
        break;
    default:
        FromOutside(datagrams, (data[0] & 3) == 1);
        break;
    }
    return 0;
}
