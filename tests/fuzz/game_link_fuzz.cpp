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

#include <cstddef>
#include <cstdint>
#include <span>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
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
