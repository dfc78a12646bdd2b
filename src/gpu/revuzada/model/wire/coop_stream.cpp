/*
 * Cuts messages into flagged chunks for the link peer and joins received chunks back into
 * messages. Sending only queues packets; datagrams leave when Flush asks the peer for frames. On
 * the way in, a datagram is decoded as a frame, the peer turns it into a run of packets, and these
 * are joined in one buffer that persists between calls, so a message may span many datagrams. The
 * vector forms of Receive and Flush wrap the sink forms and copy each run of bytes.
 */
#include "model/wire/coop_stream.h"

#include <algorithm>

#include "common/logging/log.h"

namespace QuillmoorCoop {

namespace {

// Takes the smaller value of each pair, so caller settings can tighten the stream's limits but not
// loosen them.
GameLinkSettings Bounded(GameLinkSettings settings, const CoopStreamLimits& limits) {
    settings.held_bytes_limit = std::min(settings.held_bytes_limit, limits.held_bytes);
    settings.latest_keys_limit = std::min(settings.latest_keys_limit, limits.latest_keys);
    settings.packet_limit = std::min(settings.packet_limit, limits.chunk);
    return settings;
}

} // namespace

CoopStream::CoopStream(std::string name, uint32_t session, CoopStreamLimits limits,
                       GameLinkSettings settings)
    : peer_(std::move(name), session, Bounded(std::move(settings), limits)),
      limits_(limits) {
    // Makes the peer keep room for a frame head ahead of each packet, which the single-packet path
    // in Flush relies on.
    peer_.KeepFrameHeads();
}

void CoopStream::Send(std::span<const uint8_t> message, int64_t /*now_ms*/) {
    std::size_t offset = 0;
    // The body runs at least once, so an empty message still sends one chunk holding just the
    // flag. 2500 bytes go as 1000, 1000 and 500 with flags 0, 0, 1; 2000 bytes go as two chunks,
    // the second already marked last.
    do {
        const std::size_t count = std::min(kChunkBytes, message.size() - offset);
        const bool last = offset + count == message.size();
        peer_.SendReliable(last ? 1 : 0, message.subspan(offset, count));
        offset += count;
    } while (offset < message.size());
}

// Compares the peer's counters with values taken before the datagram was handled. The flags are
// never reset, so each kind of drop logs at most one line per stream, even across restarts.
void CoopStream::NoteDrops(uint64_t oversize_before, uint64_t refusals_before) {
    if (peer_.OversizeDrops() != oversize_before && !oversize_logged_) {
        oversize_logged_ = true;
        LOG_ERROR("Coop.Stream", "{}: a frame with a packet above the chunk limit of {} bytes: "
                  "dropped (further ones are dropped without a line)", peer_.Name(), limits_.chunk);
    }
    if (peer_.HeldBytesRefusals() != refusals_before && !held_logged_) {
        held_logged_ = true;
        LOG_ERROR("Coop.Stream", "{}: packets held ahead would pass {} bytes: the packet is "
                  "dropped until resent (further ones without a line)", peer_.Name(),
                  limits_.held_bytes);
    }
}

std::vector<std::vector<uint8_t>> CoopStream::Receive(std::span<const uint8_t> datagram,
                                                      int64_t now_ms) {
    std::vector<std::vector<uint8_t>> messages;
    Receive(datagram, now_ms, [&messages](std::span<const uint8_t> message) {
        // The bytes are valid only during the sink call, so they must be copied here.
        messages.emplace_back(message.begin(), message.end());
    });
    return messages;
}

void CoopStream::Receive(std::span<const uint8_t> datagram, int64_t now_ms, ByteSink on_message) {
    GameFrameView frame;
    if (!DecodeGameFrameView(datagram, frame_entries_, frame)) {
        return;
    }
    // Read before the peer handles the frame, since that call is what moves these counters.
    const uint64_t restarts = peer_.Restarts();
    const uint64_t oversize = peer_.OversizeDrops();
    const uint64_t refusals = peer_.HeldBytesRefusals();
    peer_.ReceiveView(frame, now_ms, packets_);
    NoteDrops(oversize, refusals);
    // Must come before the packets are joined; otherwise chunks from the new session would be
    // added to half a message from the old one, or passed over because an old message was being
    // skipped.
    if (peer_.Restarts() != restarts) {
        buffer_.clear();
        skipping_ = false;
        restarted_ = true;
    }
    for (const std::span<const uint8_t> packet : packets_) {
        // A packet without a flag byte has no packet[0] to read.
        if (packet.empty()) {
            continue;
        }
        const bool last = (packet[0] & 1) != 0;
        if (skipping_) {
            skipping_ = !last;
            continue;
        }
        // Compares the chunk's data with the room left instead of adding sizes, so nothing can
        // overflow. With a limit of 2500 and 2000 bytes buffered, 500 more are accepted and 501
        // drop the message.
        if (packet.size() - 1 > limits_.message - std::min(buffer_.size(), limits_.message)) {
            ++dropped_messages_;
            if (!message_logged_) {
                message_logged_ = true;
                LOG_ERROR("Coop.Stream", "{}: a message passes the limit of {} bytes: dropped "
                          "(further ones without a line)", peer_.Name(), limits_.message);
            }
            buffer_.clear();
            // Asks for the memory of the oversized message back; after a normal message the
            // capacity is kept for the next one.
            buffer_.shrink_to_fit();
            // If the chunk over the limit was also the last, there is nothing left to skip and the
            // next packet starts a new message.
            skipping_ = !last;
            continue;
        }
        if (last && buffer_.empty()) {
            // A message of one chunk goes out from where it lies.
            on_message(packet.subspan(1));
            continue;
        }
        buffer_.insert(buffer_.end(), packet.begin() + 1, packet.end());
        if (last) {
            on_message(buffer_);
            buffer_.clear();
        }
    }
}

std::vector<std::vector<uint8_t>> CoopStream::Flush(int64_t now_ms) {
    std::vector<std::vector<uint8_t>> datagrams;
    Flush(now_ms, [&datagrams](std::span<const uint8_t> datagram) {
        datagrams.emplace_back(datagram.begin(), datagram.end());
    });
    return datagrams;
}

void CoopStream::Flush(int64_t now_ms, ByteSink on_datagram) {
    peer_.FlushView(now_ms, [&](std::span<const GameFrameEntryView> entries,
                                std::span<uint8_t* const> heads) {
        // A null head, or several packets in one frame, leads to the copying path below.
        if (entries.size() == 1 && heads[0] != nullptr) {
            // A frame of one packet goes out from where the packet lies, after
            // the head kept ahead of it; only the acknowledgement fields change
            // from send to send.
            const std::span<uint8_t> head(heads[0], peer_.FrameHeadBytes());
            SetGameFrameHeadAcks(head, peer_.FramePeerSession(), peer_.FrameAck());
            on_datagram(
                std::span<const uint8_t>(head.data(), head.size() + entries[0].data.size()));
            return;
        }
        // AppendGameFrame adds to the end, so the previous frame must be cleared first; the
        // capacity stays for reuse.
        datagram_.clear();
        AppendGameFrame(datagram_, peer_.FrameSender(), peer_.Session(), peer_.FramePeerSession(),
                        peer_.FrameAck(), entries);
        on_datagram(datagram_);
    });
}

// Reading clears the flag, so several restarts between two calls are reported as one.
bool CoopStream::TakeRestarted() {
    const bool restarted = restarted_;
    restarted_ = false;
    return restarted;
}

} // namespace QuillmoorCoop
