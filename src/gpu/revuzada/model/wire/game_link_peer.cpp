/*
 * Keeps both directions of one link: it numbers and queues packets, plans frames with new packets
 * and due resends, and sorts arriving entries into deliver, hold or drop. A flush moves queued
 * reliable packets to the in-flight list, where they stay until a received acknowledgement passes
 * their number. Receiving in turn advances the next expected number, which outgoing frames carry
 * back, and may ask for a frame even when no packet waits. A new remote session resets the
 * numbering of both directions. Packet buffers circulate through a spare list, so spans handed out
 * stay good just until the next receive or the end of the flush.
 */
#include "model/wire/game_link_peer.h"

#include <algorithm>

namespace QuillmoorCoop {

GameLinkSettings GamePacketLinkSettings(std::string remote_name) {
    GameLinkSettings settings;
    settings.first_resend_ms = 150;
    settings.held_bytes_limit = 8u * 1024u * 1024u;
    settings.latest_keys_limit = kGamePacketLatestKeys;
    settings.remote_name = std::move(remote_name);
    return settings;
}

GameLinkPeer::GameLinkPeer(std::string name, uint32_t session, GameLinkSettings settings)
    : name_(std::move(name)), session_(session), settings_(std::move(settings)) {}

// Copies the data, into a spare buffer's existing storage when there is one; assign replaces
// whatever the buffer held before.
std::vector<uint8_t> GameLinkPeer::TakeBuffer(std::span<const uint8_t> data) {
    if (spare_.empty()) {
        return std::vector<uint8_t>(data.begin(), data.end());
    }
    std::vector<uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.assign(data.begin(), data.end());
    return buffer;
}

// Turns away buffers without storage, those above 64 KiB and those beyond 512, so the spare list
// holds at most 32 MiB of storage. A refused buffer is not moved from and stays with the caller.
void GameLinkPeer::Recycle(std::vector<uint8_t>&& buffer) {
    if (buffer.capacity() == 0 || buffer.capacity() > kSpareBufferBytes ||
        spare_.size() >= kSpareBuffers) {
        return;
    }
    if (spare_.capacity() == 0) {
        spare_.reserve(kSpareBuffers);
    }
    spare_.push_back(std::move(buffer));
}

// Relies on in_flight_ being sorted by sequence. With 3, 5 and 8 in flight, 5 finds 5, 6 finds 8
// and 9 gives end().
std::vector<GameLinkPeer::Outgoing>::iterator GameLinkPeer::InFlightLowerBound(uint32_t seq) {
    return std::lower_bound(in_flight_.begin(), in_flight_.end(), seq,
                            [](const Outgoing& packet, uint32_t value) { return packet.seq < value; });
}

// Spans given out by the last receive may point into these buffers, so this must wait until their
// reader is done: at the start of the next receive, or after a wrapper has copied them.
void GameLinkPeer::ReleaseDelivered() {
    for (std::vector<uint8_t>& buffer : released_) {
        Recycle(std::move(buffer));
    }
    released_.clear();
}

// The two classes count separately from 0. Reliable bytes count as unacknowledged from the moment
// they are queued, not from the first flush.
void GameLinkPeer::Send(PacketClass packet_class, std::span<const uint8_t> data, int64_t now_ms) {
    Outgoing packet;
    packet.packet_class = packet_class;
    packet.data = TakeBuffer(data);
    if (packet_class == PacketClass::Reliable) {
        packet.seq = next_reliable_++;
        unacked_bytes_ += data.size();
    } else {
        packet.seq = next_unreliable_++;
    }
    outgoing_.push_back(std::move(packet));
}

void GameLinkPeer::SendReliable(uint8_t first, std::span<const uint8_t> data) {
    Outgoing packet;
    packet.packet_class = PacketClass::Reliable;
    if (!spare_.empty()) {
        packet.data = std::move(spare_.back());
        spare_.pop_back();
    }
    packet.seq = next_reliable_;
    const std::size_t size = 1 + data.size();
    std::vector<uint8_t>& bytes = packet.data;
    bytes.clear();
    // One reservation covers the head, the leading byte and the data. With a 28-byte head and 10
    // data bytes the buffer holds 39 bytes, and Bytes() gives the last 11.
    bytes.reserve(frame_head_bytes_ + size);
    if (frame_head_bytes_ != 0) {
        // What a frame of this packet alone starts with, but for the fields
        // that each send sets (see Outgoing::data).
        uint8_t head[kGameFrameHeadMax];
        WriteGameFrameHead(std::span<uint8_t>(head, frame_head_bytes_), FrameSender(), session_,
                           0, 0, PacketClass::Reliable, packet.seq, size);
        bytes.insert(bytes.end(), head, head + frame_head_bytes_);
        packet.head_bytes = frame_head_bytes_;
    }
    bytes.push_back(first);
    bytes.insert(bytes.end(), data.begin(), data.end());
    ++next_reliable_;
    // Leaves the head out, as Bytes() does, so the acknowledgement later subtracts exactly what
    // was added.
    unacked_bytes_ += size;
    outgoing_.push_back(std::move(packet));
}

bool GameLinkPeer::IsRetired(uint32_t session) const {
    return std::find(retired_sessions_.begin(), retired_sessions_.end(), session) !=
           retired_sessions_.end();
}

// A reliable packet below expected_ is a duplicate that would be dropped anyway, so its size does
// not count. With a limit of 1000 and expected_ at 5, 1001 bytes under sequence 4 pass, while
// under sequence 5 they refuse the frame.
bool GameLinkPeer::CarriesOversize(const GameFrameView& frame) const {
    return std::any_of(frame.entries.begin(), frame.entries.end(),
                       [&](const GameFrameEntryView& e) {
                           return e.data.size() > settings_.packet_limit &&
                                  (e.packet_class == PacketClass::Unreliable || e.seq >= expected_);
                       });
}

std::vector<std::vector<uint8_t>> GameLinkPeer::Receive(const GameFrame& frame, int64_t now_ms) {
    std::vector<GameFrameEntryView> entries;
    entries.reserve(frame.entries.size());
    std::vector<std::span<const uint8_t>> ready;
    ReceiveView(ViewOf(frame, entries), now_ms, ready);
    std::vector<std::vector<uint8_t>> out;
    out.reserve(ready.size());
    for (const std::span<const uint8_t> packet : ready) {
        out.emplace_back(packet.begin(), packet.end());
    }
    // Must follow the copies, because packets that had been held are still read out of released_.
    ReleaseDelivered();
    return out;
}

void GameLinkPeer::ReceiveView(const GameFrameView& frame, int64_t now_ms,
                               std::vector<std::span<const uint8_t>>& out) {
    out.clear();
    ReleaseDelivered();
    // The configured name is cut like the sender text, so a name longer than 255 bytes can still
    // match. A frame refused here or just below does not count as hearing from the remote side.
    if (settings_.remote_name && frame.sender != FrameSenderText(*settings_.remote_name)) {
        return;
    }
    if (peer_session_ && frame.session != *peer_session_ && IsRetired(frame.session)) {
        return;
    }
    // silent_ itself changes in the next flush; back_ tells that flush to make the waiting packets
    // due at once.
    if (silent_) {
        back_ = true;
    }
    last_heard_ms_ = now_ms;
    heard_ = true;

    if (!peer_session_) {
        peer_session_ = frame.session;
    } else if (frame.session != *peer_session_) {
        // Runs before this frame's entries are looked at, so they are judged against the fresh
        // numbering of the new session.
        RestartStreams();
        retired_sessions_.push_back(*peer_session_);
        if (retired_sessions_.size() > kRetiredSessions) {
            retired_sessions_.pop_front();
        }
        peer_session_ = frame.session;
    }

    if (frame.peer_session != 0 && frame.peer_session != session_) {
        // Addressed to an earlier life of this side: answer, so that the remote
        // side learns the current session, but take nothing from it.
        ack_due_ = true;
        return;
    }
    // A frame with peer session 0 comes from a side that does not know this session yet: its
    // entries are taken but its acknowledgement is ignored. The acknowledgement names the next
    // number wanted, so with 3, 4 and 5 in flight a value of 5 releases 3 and 4.
    if (frame.peer_session == session_) {
        const auto end = InFlightLowerBound(frame.ack);
        for (auto it = in_flight_.begin(); it != end; ++it) {
            // The size has to be read before Recycle may move the buffer away.
            unacked_bytes_ -= it->Bytes().size();
            Recycle(std::move(it->data));
        }
        in_flight_.erase(in_flight_.begin(), end);
    }
    // Checked before the first entry is taken, so a refused frame delivers nothing, while the
    // acknowledgement above has already had its effect.
    if (CarriesOversize(frame)) {
        ++oversize_drops_;
        ack_due_ = true;
        return;
    }
    for (const GameFrameEntryView& entry : frame.entries) {
        if (entry.packet_class != PacketClass::Unreliable) {
            TakeReliableView(entry, out);
        } else {
            TakeUnreliableView(entry, out);
        }
    }
}

// Handles one entry without the sender, session and size checks of ReceiveView. It may append
// several packets, since a filled gap also frees the held ones behind it.
void GameLinkPeer::TakeReliable(const GameFrameEntry& entry,
                                std::vector<std::vector<uint8_t>>& out) {
    std::vector<std::span<const uint8_t>> ready;
    TakeReliableView(GameFrameEntryView{entry.packet_class, entry.seq, entry.data}, ready);
    for (const std::span<const uint8_t> packet : ready) {
        out.emplace_back(packet.begin(), packet.end());
    }
    ReleaseDelivered();
}

void GameLinkPeer::TakeUnreliable(const GameFrameEntry& entry,
                                  std::vector<std::vector<uint8_t>>& out) {
    std::vector<std::span<const uint8_t>> ready;
    TakeUnreliableView(GameFrameEntryView{entry.packet_class, entry.seq, entry.data}, ready);
    for (const std::span<const uint8_t> packet : ready) {
        out.emplace_back(packet.begin(), packet.end());
    }
    ReleaseDelivered();
}

void GameLinkPeer::TakeReliableView(const GameFrameEntryView& entry,
                                    std::vector<std::span<const uint8_t>>& out) {
    // Set for duplicates too: the earlier acknowledgement may have been lost, and the remote side
    // resends until one arrives.
    ack_due_ = true;
    if (entry.seq < expected_) {
        return;
    }
    if (entry.seq > expected_) {
        // A packet dropped here leaves expected_ where it is, so it stays unacknowledged unless a
        // copy is already held.
        if (held_.size() >= settings_.held_limit || held_.contains(entry.seq)) {
            return;
        }
        // Subtracting from the limit avoids an overflowing sum, and the min keeps the difference
        // from wrapping. With a limit of 100 and 90 held, 10 bytes fit and 11 are refused.
        if (entry.data.size() > settings_.held_bytes_limit - std::min(held_bytes_,
                                                                      settings_.held_bytes_limit)) {
            ++held_bytes_refusals_;
            return;
        }
        // Copied because the entry's bytes belong to the received frame, which may be gone before
        // the gap is filled.
        held_.emplace(entry.seq, TakeBuffer(entry.data));
        held_bytes_ += entry.data.size();
        return;
    }
    out.push_back(entry.data);
    ++expected_;
    // Delivers the unbroken run that follows. If 5 arrives while 6, 7 and 9 are held, 5, 6 and 7
    // go out, expected_ becomes 8 and 9 stays held.
    for (auto it = held_.find(expected_); it != held_.end(); it = held_.find(expected_)) {
        held_bytes_ -= it->second.size();
        // The buffer's bytes stay where they are when it moves, so the span
        // stays good while the buffer waits in released_.
        out.push_back(it->second);
        released_.push_back(std::move(it->second));
        held_.erase(it);
        ++expected_;
    }
}

void GameLinkPeer::TakeUnreliableView(const GameFrameEntryView& entry,
                                      std::vector<std::span<const uint8_t>>& out) {
    // The key is the first four data bytes, little-endian, with absent ones read as zero: the
    // bytes 01 02 give 0x0201, and empty data gives 0.
    uint32_t key = 0;
    for (std::size_t i = 0; i < 4 && i < entry.data.size(); ++i) {
        key |= static_cast<uint32_t>(entry.data[i]) << (8 * i);
    }
    const auto found = latest_.find(key);
    if (found != latest_.end()) {
        // An equal number counts as stale, so a repeated datagram is not delivered twice.
        if (entry.seq > found->second.seq) {
            found->second.seq = entry.seq;
            // latest_ and latest_ages_ hold the same keys, one stamp per key. The old stamp is
            // erased while it can still be read, before the new one replaces it.
            latest_ages_.erase(found->second.stamp);
            found->second.stamp = next_stamp_++;
            latest_ages_.emplace(found->second.stamp, key);
            out.push_back(entry.data);
        } else {
            ++stale_drops_;
        }
        return;
    }
    // The first packet of an unknown key is delivered whatever its number, and so is the next one
    // of a key that was forgotten.
    out.push_back(entry.data);
    // With a limit of 0 nothing is remembered. Leaving here also means the eviction below finds at
    // least one entry in latest_ages_.
    if (settings_.latest_keys_limit == 0) {
        return;
    }
    if (latest_.size() >= settings_.latest_keys_limit) {
        const auto oldest = latest_ages_.begin();
        // The key is read through `oldest`, so the entry that iterator points to has to be erased
        // second.
        latest_.erase(oldest->second);
        latest_ages_.erase(oldest);
        ++forgotten_keys_;
    }
    latest_.emplace(key, Latest{entry.seq, next_stamp_});
    latest_ages_.emplace(next_stamp_++, key);
}

// Resets the numbering and what depends on it. The session words, the times and the silence flags
// are left to the caller.
void GameLinkPeer::RestartStreams() {
    ++restarts_;
    expected_ = 0;
    held_.clear();
    held_bytes_ = 0;
    latest_.clear();
    latest_ages_.clear();
    next_reliable_ = 0;
    next_unreliable_ = 0;
    in_flight_.clear();
    // Queued reliable packets are counted here as well and are erased below, so zero matches what
    // remains.
    unacked_bytes_ = 0;
    // Reliable packets of the old streams are gone. Unreliable ones still
    // queued are renumbered from 0: with their old numbers the restarted remote
    // side would take them and then drop every later packet of the same key as
    // stale until the new count caught up.
    std::erase_if(outgoing_,
                  [](const Outgoing& packet) { return packet.packet_class == PacketClass::Reliable; });
    // Queued packets numbered 17 and 18 become 0 and 1, and the next Send continues with 2.
    for (Outgoing& packet : outgoing_) {
        packet.seq = next_unreliable_++;
    }
}

// Carries 0 as the peer session until a first frame was taken. The acknowledgement covers the
// reliable packets below expected_.
GameFrame GameLinkPeer::EmptyFrame() const {
    GameFrame frame;
    frame.sender = std::string(FrameSenderText(name_));
    frame.session = session_;
    frame.peer_session = peer_session_.value_or(0);
    frame.ack = expected_;
    return frame;
}

// Collects new packets first, then due resends, and last cuts the list into frames by end index.
// The entries point into packet buffers, so they may be read until FinishFlush runs.
std::vector<GameFrameEntryView>& GameLinkPeer::PlanFlush(int64_t now_ms) {
    FinishFlush();
    std::vector<GameFrameEntryView>& entries = flush_entries_;
    entries.clear();
    flush_heads_.clear();
    flush_frame_ends_.clear();
    // Reliable sequences that this flush already sends, ascending.
    std::vector<uint32_t>& sent_now = sent_now_;
    sent_now.clear();
    // Reliable packets go into in_flight_ and unreliable ones into
    // flush_unreliable_; either way a buffer's bytes stay where they are, so
    // the entries may point at them.
    const auto head_of = [this](Outgoing& packet) -> uint8_t* {
        const bool has_head = packet.head_bytes != 0 && packet.head_bytes == frame_head_bytes_;
        return has_head ? packet.data.data() : nullptr;
    };
    // Sized up front so that the two write pointers stay valid through the loop, which adds
    // nothing to either table.
    entries.resize(outgoing_.size());
    flush_heads_.resize(outgoing_.size());
    GameFrameEntryView* entry = entries.data();
    uint8_t** head = flush_heads_.data();
    for (Outgoing& packet : outgoing_) {
        *entry++ = GameFrameEntryView{packet.packet_class, packet.seq, packet.Bytes()};
        *head++ = head_of(packet);
        if (packet.packet_class == PacketClass::Reliable) {
            sent_now.push_back(packet.seq);
            packet.last_send_ms = now_ms;
            packet.interval_ms = settings_.first_resend_ms;
            // The usual case: new numbers lie above those in flight, so appending keeps the list
            // sorted without a search.
            if (in_flight_.empty() || in_flight_.back().seq < packet.seq) {
                in_flight_.push_back(std::move(packet));
                continue;
            }
            const auto at = InFlightLowerBound(packet.seq);
            if (at == in_flight_.end() || at->seq != packet.seq) {
                in_flight_.insert(at, std::move(packet));
            } else {
                // This number is already in flight and that copy stays. The second buffer is kept
                // until the flush ends because its entry points into it.
                flush_unreliable_.push_back(std::move(packet.data));
            }
        } else {
            flush_unreliable_.push_back(std::move(packet.data));
        }
    }
    outgoing_.clear();
    // The resend step searches this list by halves, which needs ascending order.
    if (!std::is_sorted(sent_now.begin(), sent_now.end())) {
        std::sort(sent_now.begin(), sent_now.end());
    }

    // Makes the waiting packets due now and starts their intervals over. With a first resend of
    // 200 ms and a time of 10000, the last send becomes 9800 or earlier.
    if (back_) {
        back_ = false;
        for (Outgoing& packet : in_flight_) {
            packet.interval_ms = settings_.first_resend_ms;
            packet.last_send_ms = std::min(packet.last_send_ms, now_ms - settings_.first_resend_ms);
        }
    }
    // A remote side that was never heard does not count as silent, so resends to it go on. Silence
    // stops resends, while new packets and keep-alive frames still go out.
    silent_ = heard_ && now_ms - last_heard_ms_ >= settings_.silence_ms;

    if (!silent_) {
        std::size_t resent = 0;
        for (Outgoing& packet : in_flight_) {
            if (resent >= settings_.resends_per_flush) {
                break;
            }
            // After back_ moved the send times into the past, packets first sent by this flush
            // look due as well; the search keeps them from going out twice.
            if (now_ms - packet.last_send_ms < packet.interval_ms ||
                std::binary_search(sent_now.begin(), sent_now.end(), packet.seq)) {
                continue;
            }
            packet.last_send_ms = now_ms;
            // With the default settings the waits run 200, 400, 800, 1600 and then 2000 ms.
            packet.interval_ms = std::min(packet.interval_ms * 2, settings_.longest_resend_ms);
            ++resends_;
            ++resent;
            entries.push_back(
                GameFrameEntryView{PacketClass::Reliable, packet.seq, packet.Bytes()});
            flush_heads_.push_back(head_of(packet));
        }
    }

    // Frames are filled in order up to the budget: the header counts 32
    // bytes and each entry 9 plus its data; an entry above the budget goes in
    // a frame of its own.
    std::size_t size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t cost = kGameFrameEntryBytes + entries[i].data.size();
        // With a budget of 1200 and three entries of 500 bytes, the size runs 541, 1050 and would
        // reach 1559, so the third opens a new frame and the ends are 2 and 3. A sum of exactly
        // 1200 still fits.
        if (i == 0 || size + cost > settings_.frame_budget) {
            if (i != 0) {
                flush_frame_ends_.push_back(i);
            }
            size = kFrameBudgetHeader;
        }
        size += cost;
    }
    if (!entries.empty()) {
        flush_frame_ends_.push_back(entries.size());
    } else if (ack_due_ || now_ms - last_frame_ms_ >= settings_.keep_alive_ms) {
        // An end of 0 makes FlushView emit one frame without entries, which still carries the
        // session and the acknowledgement.
        flush_frame_ends_.push_back(0);
    }
    // A due acknowledgement is covered by now: either the planned frames carry it or the empty
    // frame does.
    ack_due_ = false;
    if (!flush_frame_ends_.empty()) {
        last_frame_ms_ = now_ms;
    }
    return entries;
}

// Call it once the frames have been read or sent, since recycled buffers may be overwritten by the
// next Send. Reliable buffers are not touched; they wait in in_flight_ for their acknowledgement.
void GameLinkPeer::FinishFlush() {
    for (std::vector<uint8_t>& buffer : flush_unreliable_) {
        Recycle(std::move(buffer));
    }
    flush_unreliable_.clear();
}

std::vector<GameFrame> GameLinkPeer::Flush(int64_t now_ms) {
    std::vector<GameFrame> frames;
    FlushView(now_ms, [&](std::span<const GameFrameEntryView> entries,
                          std::span<uint8_t* const> /*heads*/) {
        GameFrame frame = EmptyFrame();
        frame.entries.reserve(entries.size());
        for (const GameFrameEntryView& entry : entries) {
            // The data is copied inside the callback because FlushView recycles the unreliable
            // buffers before it returns.
            frame.entries.push_back(GameFrameEntry{
                entry.packet_class, entry.seq,
                std::vector<uint8_t>(entry.data.begin(), entry.data.end())});
        }
        frames.push_back(std::move(frame));
    });
    return frames;
}

} // namespace QuillmoorCoop
