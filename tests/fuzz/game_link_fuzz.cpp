// Game frames from outside, through the frame reader and into the peer of a
// game-packet link. The input is a mode byte and then datagrams (see
// datagram_input.h); each datagram arrives 20 ms after the one before.
//
// Every frame read must write back to exactly its bytes, and the same frame cut
// short (each copy in a buffer of its exact size) or with a byte more must be
// refused, since a frame is exactly its fields. The peer must stay
// within its bounds. A frame that speaks for another sender than the link's
// member must leave the peer as it was: a copy of the peer taken before it and
// the peer after it send the same frames. Mode bit 0 also flushes the peer
// after each datagram, so that acknowledgements and resends run too.
//
// Mode bit 1 instead plays a link between two peers over a bad network
// (FuzzInput::ScheduledNetwork): the first datagram is the schedule, each
// further one a packet that the far peer sends one round after the other
// (reliable when bit 0 of its first byte is set). The near peer must deliver
// every reliable packet once and in order, and unreliable packets at most
// once each and, per key, only newer than the last one delivered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/wire/game_link_peer.h"

namespace {

using QuillmoorCoop::GameFrame;
using QuillmoorCoop::GameLinkPeer;

constexpr const char* kMember = "far-member";

std::vector<std::vector<std::uint8_t>> Sent(GameLinkPeer& peer, std::int64_t now_ms) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const GameFrame& frame : peer.Flush(now_ms)) {
        out.push_back(QuillmoorCoop::EncodeGameFrame(frame));
    }
    return out;
}

/// The peer as far as anything outside it can tell.
bool SameState(const GameLinkPeer& a, const GameLinkPeer& b, std::int64_t now_ms) {
    if (a.PeerSession() != b.PeerSession() || a.Silent() != b.Silent() ||
        a.Restarts() != b.Restarts() || a.StaleDrops() != b.StaleDrops() ||
        a.OversizeDrops() != b.OversizeDrops() || a.HeldBytesRefusals() != b.HeldBytesRefusals() ||
        a.LatestKeys() != b.LatestKeys() || a.InFlight() != b.InFlight() ||
        a.HeldCount() != b.HeldCount() || a.HeldBytes() != b.HeldBytes() ||
        a.UnackedBytes() != b.UnackedBytes()) {
        return false;
    }
    GameLinkPeer left = a;
    GameLinkPeer right = b;
    return Sent(left, now_ms) == Sent(right, now_ms);
}

void CheckBounds(const GameLinkPeer& peer) {
    const auto& settings = peer.Settings();
    if (peer.HeldBytes() > settings.held_bytes_limit || peer.HeldCount() > settings.held_limit ||
        peer.LatestKeys() > settings.latest_keys_limit) {
        __builtin_trap();
    }
}

/// A packet of the round trip: key (4 bytes, bit 0 of the first telling a
/// reliable packet), its index (4 bytes), then the rest of the input's bytes.
std::vector<std::uint8_t> Packet(const std::vector<std::uint8_t>& input, std::uint32_t index) {
    std::vector<std::uint8_t> packet(8, 0);
    std::copy_n(input.begin(), std::min<std::size_t>(input.size(), 4), packet.begin());
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(index >> (8 * i));
    }
    if (input.size() > 4) {
        packet.insert(packet.end(), input.begin() + 4, input.end());
    }
    return packet;
}

std::uint32_t Word(const std::vector<std::uint8_t>& packet, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(packet[at + i]) << (8 * i);
    }
    return value;
}

void RoundTrip(const std::vector<std::vector<std::uint8_t>>& inputs) {
    if (inputs.empty()) {
        return;
    }
    GameLinkPeer far(kMember, 0xFA000001u, QuillmoorCoop::GamePacketLinkSettings("near"));
    GameLinkPeer near("near", 0x51A7E001u, QuillmoorCoop::GamePacketLinkSettings(kMember));
    FuzzInput::ScheduledNetwork forth(inputs[0]);
    FuzzInput::ScheduledNetwork back(std::span(inputs[0]).subspan(inputs[0].empty() ? 0 : 1));
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<std::uint32_t> reliable_sent;
    std::vector<std::uint32_t> reliable_got;
    std::vector<bool> delivered(inputs.size(), false);
    std::unordered_map<std::uint32_t, std::uint32_t> newest; // key: index + 1
    std::int64_t now = 0;
    const auto to_near = [&](const std::vector<std::uint8_t>& datagram) {
        const auto frame = QuillmoorCoop::DecodeGameFrame(datagram);
        if (!frame) {
            __builtin_trap();
        }
        for (const auto& packet : near.Receive(*frame, now)) {
            if (packet.size() < 8 || Word(packet, 4) >= sent.size() || sent[Word(packet, 4)] != packet) {
                __builtin_trap(); // not a packet the far side sent
            }
            const std::uint32_t index = Word(packet, 4);
            if ((packet[0] & 1) != 0) {
                reliable_got.push_back(index);
                continue;
            }
            std::uint32_t& last = newest[Word(packet, 0)];
            if (delivered[index] || index + 1 <= last) {
                __builtin_trap(); // twice, or older than one already delivered
            }
            delivered[index] = true;
            last = index + 1;
        }
    };
    const auto to_far = [&](const std::vector<std::uint8_t>& datagram) {
        const auto frame = QuillmoorCoop::DecodeGameFrame(datagram);
        if (!frame) {
            __builtin_trap();
        }
        (void)far.Receive(*frame, now);
    };
    for (int round = 0; round < 2000; ++round) {
        now += 50;
        if (sent.size() + 1 < inputs.size()) {
            sent.push_back(Packet(inputs[sent.size() + 1], static_cast<std::uint32_t>(sent.size())));
            const bool reliable = (sent.back()[0] & 1) != 0;
            if (reliable) {
                reliable_sent.push_back(static_cast<std::uint32_t>(sent.size() - 1));
            }
            far.Send(reliable ? QuillmoorCoop::PacketClass::Reliable : QuillmoorCoop::PacketClass::Unreliable,
                     sent.back(), now);
        } else if (reliable_got.size() == reliable_sent.size() && far.InFlight() == 0) {
            break;
        }
        forth.Carry(round, Sent(far, now), to_near);
        back.Carry(round, Sent(near, now), to_far);
        if (round % 16 == 15) {
            forth.Release(to_near);
            back.Release(to_far);
        }
        CheckBounds(near);
    }
    if (reliable_got != reliable_sent) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 2) != 0) {
        RoundTrip(FuzzInput::SplitDatagrams(std::span(data + 1, size - 1)));
        return 0;
    }
    const bool flush = (data[0] & 1) != 0;
    GameLinkPeer peer("near", 0x51A7E001u, QuillmoorCoop::GamePacketLinkSettings(kMember));
    // A packet of our own in flight, so that acknowledgements have something to take.
    const std::vector<std::uint8_t> own{1, 2, 3};
    peer.Send(QuillmoorCoop::PacketClass::Reliable, own, 0);
    (void)peer.Flush(0);
    std::int64_t now = 0;
    for (const std::vector<std::uint8_t>& datagram :
         FuzzInput::SplitDatagrams(std::span(data + 1, size - 1))) {
        now += 20;
        const auto frame = QuillmoorCoop::DecodeGameFrame(datagram);
        if (!frame) {
            continue;
        }
        const std::vector<std::uint8_t> again = QuillmoorCoop::EncodeGameFrame(*frame);
        if (again != datagram) {
            __builtin_trap();
        }
        for (std::size_t n = 0; n < datagram.size(); ++n) {
            if (n >= 32 && n + 32 < datagram.size()) {
                continue;
            }
            const std::vector<std::uint8_t> cut(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(n));
            if (QuillmoorCoop::DecodeGameFrame(cut)) {
                __builtin_trap();
            }
        }
        std::vector<std::uint8_t> longer = datagram;
        longer.push_back(0);
        if (QuillmoorCoop::DecodeGameFrame(longer)) {
            __builtin_trap();
        }
        const bool foreign = frame->sender != kMember;
        const GameLinkPeer before = foreign ? peer : GameLinkPeer("unused", 1);
        const auto delivered = peer.Receive(*frame, now);
        if (foreign && (!delivered.empty() || !SameState(before, peer, now))) {
            __builtin_trap();
        }
        for (const auto& packet : delivered) {
            if (packet.size() > datagram.size()) {
                __builtin_trap();
            }
        }
        CheckBounds(peer);
        if (flush) {
            for (const auto& out : Sent(peer, now)) {
                const auto read = QuillmoorCoop::DecodeGameFrame(out);
                if (!read || QuillmoorCoop::EncodeGameFrame(*read) != out) {
                    __builtin_trap();
                }
            }
            CheckBounds(peer);
        }
    }
    return 0;
}
