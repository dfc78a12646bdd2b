#pragma once

// One side's state for one remote side of a game link: numbers outgoing
// packets, packs them into frames, resends reliable ones until acknowledged,
// delivers reliable packets once and in order, and drops unreliable packets
// that are older than the last one delivered with the same key.
//
// The peer does no input or output and reads no clock: its owner hands it
// received frames and the current time and sends what Flush returns. It is not
// synchronised; one thread at a time calls it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/wire/game_frame.h"

namespace QuillmoorCoop {

class CoopStream;

struct GameLinkSettings {
    int64_t first_resend_ms = 200;   ///< a reliable packet's first resend after sending
    int64_t keep_alive_ms = 1000;    ///< an empty frame goes out this long after the last
    std::size_t frame_budget = 1200; ///< 32 for the header plus 9 + D per entry
    std::size_t held_limit = 4096;   ///< most reliable packets kept ahead of the next expected
    int64_t longest_resend_ms = 2000;
    std::size_t resends_per_flush = 64;
    int64_t silence_ms = 10000;      ///< a peer not heard from this long is silent
    std::size_t held_bytes_limit = std::numeric_limits<std::size_t>::max();
    /// Most unreliable keys remembered. A new key beyond it makes the peer
    /// forget the key delivered longest ago, so the table stays bounded while
    /// every key in use keeps working.
    std::size_t latest_keys_limit = std::numeric_limits<std::size_t>::max();
    /// Most data bytes of one received packet. A frame that would have a
    /// larger packet taken (unreliable, or reliable and not a duplicate) is
    /// dropped whole after its session and acknowledgement were looked at; the
    /// remote side resends what was reliable in it.
    std::size_t packet_limit = std::numeric_limits<std::size_t>::max();
    /// The remote side's name as the transport knows it. When set, a frame
    /// whose sender text is another is dropped whole: a frame's own claim never
    /// picks the peer it speaks for.
    std::optional<std::string> remote_name;
};

/// Unreliable keys a game-packet link's peer remembers.
inline constexpr std::size_t kGamePacketLatestKeys = 4096;

/// The settings of a game-packet link's peer for one remote member, named as
/// the peer transport knows it: a first resend of 150 ms, frames accepted only
/// when they declare that name, at most 8 MiB of packets held ahead (a packet
/// past that is dropped, and the remote side resends it) and at most 4096
/// unreliable keys remembered.
GameLinkSettings GamePacketLinkSettings(std::string remote_name);

/// Header bytes a frame is counted with against the frame budget.
inline constexpr std::size_t kFrameBudgetHeader = 32;

class GameLinkPeer {
public:
    struct Outgoing {
        PacketClass packet_class = PacketClass::Unreliable;
        uint32_t seq = 0;
        /// The packet's bytes, after `head_bytes` bytes that hold the head of
        /// a frame carrying the packet alone (of SendReliable under
        /// KeepFrameHeads): everything in it but the receiver's session and
        /// the acknowledgement, which each send writes.
        std::vector<uint8_t> data;
        std::size_t head_bytes = 0;
        int64_t last_send_ms = 0;
        int64_t interval_ms = 0;

        std::span<const uint8_t> Bytes() const {
            return std::span<const uint8_t>(data).subspan(head_bytes);
        }
    };

    GameLinkPeer(std::string name, uint32_t session, GameLinkSettings settings = {});

    /// Queues a copy of the data under the class's next sequence number; it goes
    /// out with the next Flush.
    void Send(PacketClass packet_class, std::span<const uint8_t> data, int64_t now_ms);

    /// Takes one frame from the remote side; returns the packets now ready, in
    /// order.
    std::vector<std::vector<uint8_t>> Receive(const GameFrame& frame, int64_t now_ms);

    /// The frames to send now, possibly none.
    std::vector<GameFrame> Flush(int64_t now_ms);

    /// The per-entry halves of Receive.
    void TakeReliable(const GameFrameEntry& entry, std::vector<std::vector<uint8_t>>& out);
    void TakeUnreliable(const GameFrameEntry& entry, std::vector<std::vector<uint8_t>>& out);

    /// Forgets both directions' sequence state, as when the remote side started
    /// over.
    void RestartStreams();

    const std::string& Name() const { return name_; }
    uint32_t Session() const { return session_; }
    const GameLinkSettings& Settings() const { return settings_; }
    std::optional<uint32_t> PeerSession() const { return peer_session_; }
    bool Silent() const { return silent_; }
    /// Whether a frame of the remote side was taken at all, and when the last was.
    bool Heard() const { return heard_; }
    int64_t LastHeardMs() const { return last_heard_ms_; }

    uint64_t Restarts() const { return restarts_; }
    uint64_t Resends() const { return resends_; }
    uint64_t StaleDrops() const { return stale_drops_; }
    /// Reliable packets dropped because holding them would pass the held bytes
    /// limit.
    uint64_t HeldBytesRefusals() const { return held_bytes_refusals_; }
    /// Frames dropped because a packet they carried passed the packet limit.
    uint64_t OversizeDrops() const { return oversize_drops_; }
    /// Unreliable keys forgotten to make room for new ones.
    uint64_t ForgottenKeys() const { return forgotten_keys_; }
    std::size_t LatestKeys() const { return latest_.size(); }
    std::size_t InFlight() const { return in_flight_.size(); }
    std::size_t UnackedBytes() const { return unacked_bytes_; }
    std::size_t HeldCount() const { return held_.size(); }
    std::size_t HeldBytes() const { return held_bytes_; }

private:
    friend class CoopStream;

    /// Most spare packet buffers kept, and the largest one kept.
    static constexpr std::size_t kSpareBuffers = 512;
    static constexpr std::size_t kSpareBufferBytes = 64 * 1024;

    /// Receive without copies: the packets now ready go into `out` in order,
    /// valid until the next call into the peer.
    void ReceiveView(const GameFrameView& frame, int64_t now_ms,
                     std::vector<std::span<const uint8_t>>& out);
    void TakeReliableView(const GameFrameEntryView& entry,
                          std::vector<std::span<const uint8_t>>& out);
    void TakeUnreliableView(const GameFrameEntryView& entry,
                            std::vector<std::span<const uint8_t>>& out);
    /// Flush without copies: hands `emit` the entries of each frame to send
    /// now, in order, with the frame's fields (FrameSender() and the like),
    /// and beside each entry the start of the frame head kept ahead of its
    /// data (null when it has none); `emit` must not call into the peer.
    template <typename Emit>
    void FlushView(int64_t now_ms, Emit&& emit);
    std::vector<GameFrameEntryView>& PlanFlush(int64_t now_ms);
    void FinishFlush();
    std::string_view FrameSender() const { return FrameSenderText(name_); }
    uint32_t FramePeerSession() const { return peer_session_.value_or(0); }
    uint32_t FrameAck() const { return expected_; }

    /// Send of a reliable packet made of the byte followed by the data.
    void SendReliable(uint8_t first, std::span<const uint8_t> data);
    /// Makes SendReliable put ahead of each packet the head of a frame that
    /// carries that packet alone, so such a frame is sent from where the
    /// packet lies. Called before any packet is sent.
    void KeepFrameHeads() { frame_head_bytes_ = GameFrameHeadBytes(FrameSender()); }
    std::size_t FrameHeadBytes() const { return frame_head_bytes_; }
    std::vector<uint8_t> TakeBuffer(std::span<const uint8_t> data);
    void Recycle(std::vector<uint8_t>&& buffer);
    void ReleaseDelivered();
    /// The in-flight packet at or after the sequence, as std::map::lower_bound.
    std::vector<Outgoing>::iterator InFlightLowerBound(uint32_t seq);

    // How many earlier session words of the remote side are remembered: frames
    // from a life of the remote side that already ended are stale datagrams
    // still in the network, not a new restart.
    static constexpr std::size_t kRetiredSessions = 8;

    bool IsRetired(uint32_t session) const;
    /// True when the frame carries a packet above the packet limit that would
    /// be taken.
    bool CarriesOversize(const GameFrameView& frame) const;
    GameFrame EmptyFrame() const;

    std::string name_;
    uint32_t session_;
    GameLinkSettings settings_;

    std::optional<uint32_t> peer_session_;
    std::deque<uint32_t> retired_sessions_;
    int64_t last_heard_ms_ = 0;
    bool heard_ = false;

    uint32_t next_reliable_ = 0;
    uint32_t next_unreliable_ = 0;
    std::vector<Outgoing> outgoing_;
    /// Sent reliable packets not yet acknowledged, by ascending sequence.
    std::vector<Outgoing> in_flight_;
    std::size_t unacked_bytes_ = 0;
    /// Bytes of the frame head SendReliable puts ahead of each packet.
    std::size_t frame_head_bytes_ = 0;

    uint32_t expected_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> held_;
    std::size_t held_bytes_ = 0;
    /// The last sequence delivered per unreliable key with the stamp of that
    /// delivery, and the keys by stamp: the first is the one delivered longest ago.
    struct Latest {
        uint32_t seq = 0;
        uint64_t stamp = 0;
    };
    std::unordered_map<uint32_t, Latest> latest_;
    std::map<uint64_t, uint32_t> latest_ages_;
    uint64_t next_stamp_ = 0;

    bool ack_due_ = false;
    int64_t last_frame_ms_ = 0;
    bool silent_ = false;
    bool back_ = false;

    uint64_t restarts_ = 0;
    uint64_t resends_ = 0;
    uint64_t stale_drops_ = 0;
    uint64_t held_bytes_refusals_ = 0;
    uint64_t oversize_drops_ = 0;
    uint64_t forgotten_keys_ = 0;

    // Reused between calls so that the steady state allocates nothing.
    std::vector<std::vector<uint8_t>> spare_;
    /// Held packets delivered by the last receive, kept until the next call.
    std::vector<std::vector<uint8_t>> released_;
    std::vector<GameFrameEntryView> flush_entries_;
    /// Beside each of flush_entries_: the start of its packet's buffer when a
    /// frame head lies there ahead of the data, else null.
    std::vector<uint8_t*> flush_heads_;
    /// One past the last entry of each frame of the flush being sent.
    std::vector<std::size_t> flush_frame_ends_;
    std::vector<uint32_t> sent_now_;
    /// Unreliable packets of the flush being sent, recycled once it is.
    std::vector<std::vector<uint8_t>> flush_unreliable_;
};

template <typename Emit>
void GameLinkPeer::FlushView(int64_t now_ms, Emit&& emit) {
    const std::vector<GameFrameEntryView>& entries = PlanFlush(now_ms);
    std::size_t begin = 0;
    for (const std::size_t end : flush_frame_ends_) {
        emit(std::span<const GameFrameEntryView>(entries).subspan(begin, end - begin),
             std::span<uint8_t* const>(flush_heads_).subspan(begin, end - begin));
        begin = end;
    }
    FinishFlush();
}

} // namespace QuillmoorCoop
