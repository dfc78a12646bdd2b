#pragma once

// An ordered, reliable stream of whole messages over one GameLinkPeer: each
// message is cut into chunks of one flag byte (1 on the last chunk; only the
// lowest bit is read) and at most 1000 message bytes, sent as reliable
// packets and joined again on the far side.
//
// Outside input is bounded: a chunk may not exceed 1001 bytes, a message being
// joined may not pass the message limit, and the peer may not hold more than
// the held bytes limit ahead of the next expected packet. Passing any of these
// breaks the stream for good: a broken stream delivers nothing more.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/wire/envelope.h"
#include "model/wire/game_link_peer.h"

namespace QuillmoorCoop {

inline constexpr std::size_t kChunkBytes = 1000;

struct CoopStreamLimits {
    /// Most bytes a message being joined may reach; an envelope stream's
    /// messages are encoded envelopes, which the decoder refuses above this.
    std::size_t message = kMaxEnvelopeBytes;
    /// Most bytes one received packet may hold: a chunk's flag and data.
    std::size_t chunk = 1 + kChunkBytes;
    /// Most packet bytes the peer holds ahead of the next expected one: every
    /// held packet a legal chunk.
    std::size_t held_bytes = 4096 * (1 + kChunkBytes);
    /// Most unreliable keys the peer remembers. A stream's far side sends only
    /// reliable chunks, so this only bounds what a misbehaving side can add;
    /// packets of further keys are dropped as stale.
    std::size_t latest_keys = 1024;
};

class CoopStream {
public:
    CoopStream(std::string name, uint32_t session, CoopStreamLimits limits = {},
               GameLinkSettings settings = {});

    /// Cuts the message into chunks and queues each as one reliable packet.
    void Send(std::span<const uint8_t> message, int64_t now_ms);

    /// Decodes the datagram as a game frame, gives it to the peer and returns
    /// the messages it completed, in order. A datagram that is not a frame
    /// changes nothing.
    std::vector<std::vector<uint8_t>> Receive(std::span<const uint8_t> datagram, int64_t now_ms);

    /// The encoded frames to send now, each one datagram.
    std::vector<std::vector<uint8_t>> Flush(int64_t now_ms);

    /// True once since the peer last started its streams over during Receive
    /// (the far side changed its session): the partly joined message is gone.
    bool TakeRestarted();
    bool Restarted() const { return restarted_; }
    bool Broken() const { return broken_; }

    const GameLinkPeer& Peer() const { return peer_; }
    const CoopStreamLimits& Limits() const { return limits_; }

private:
    void Break();

    GameLinkPeer peer_;
    CoopStreamLimits limits_;
    std::vector<uint8_t> buffer_;
    bool restarted_ = false;
    bool broken_ = false;
};

} // namespace QuillmoorCoop
