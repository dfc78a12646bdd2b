#pragma once

// An ordered, reliable stream of whole messages over one GameLinkPeer: each
// message is cut into chunks of one flag byte (1 on the last chunk; only the
// lowest bit is read) and at most 1000 message bytes, sent as reliable
// packets and joined again on the far side.
//
// Outside input is bounded, and a limit passed never ends the stream: a frame
// carrying a chunk above 1001 bytes is dropped once its session and sequence
// were looked at (so a stale or foreign frame changes nothing), a message that
// passes the message limit is dropped while the messages after it arrive, and
// a packet that would pass the held bytes limit is dropped until resent. Each
// kind of drop is counted and logged once per stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/wire/byte_sink.h"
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
    /// reliable chunks, so this only bounds what a misbehaving side can add; a
    /// further key makes the peer forget the oldest.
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

    /// Receive and Flush without a heap allocation once the stream's buffers
    /// have grown to its traffic: each completed message (each datagram) goes
    /// to the sink in order, its bytes valid only during that call, and the
    /// sink must not call into the stream.
    void Receive(std::span<const uint8_t> datagram, int64_t now_ms, ByteSink on_message);
    void Flush(int64_t now_ms, ByteSink on_datagram);

    /// True once since the peer last started its streams over during Receive
    /// (the far side changed its session): the partly joined message is gone.
    bool TakeRestarted();
    bool Restarted() const { return restarted_; }

    /// Messages dropped because they passed the message limit.
    uint64_t DroppedMessages() const { return dropped_messages_; }

    const GameLinkPeer& Peer() const { return peer_; }
    const CoopStreamLimits& Limits() const { return limits_; }

private:
    /// Logs the first drop of each kind that the peer counted during Receive.
    void NoteDrops(uint64_t oversize_before, uint64_t refusals_before);

    GameLinkPeer peer_;
    CoopStreamLimits limits_;
    std::vector<uint8_t> buffer_;
    /// The chunks of a message that passed the limit are passed over up to its
    /// last chunk.
    bool skipping_ = false;
    bool restarted_ = false;
    uint64_t dropped_messages_ = 0;
    bool oversize_logged_ = false;
    bool held_logged_ = false;
    bool message_logged_ = false;

    // Reused between calls.
    std::vector<uint8_t> datagram_;
    std::vector<GameFrameEntryView> frame_entries_;
    std::vector<std::span<const uint8_t>> packets_;
};

} // namespace QuillmoorCoop
