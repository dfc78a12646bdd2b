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

void GameLinkPeer::Send(PacketClass packet_class, std::span<const uint8_t> data, int64_t now_ms) {
    Outgoing packet;
    packet.packet_class = packet_class;
    packet.data.assign(data.begin(), data.end());
    if (packet_class == PacketClass::Reliable) {
        packet.seq = next_reliable_++;
        unacked_bytes_ += data.size();
    } else {
        packet.seq = next_unreliable_++;
    }
    outgoing_.push_back(std::move(packet));
}

bool GameLinkPeer::IsRetired(uint32_t session) const {
    return std::find(retired_sessions_.begin(), retired_sessions_.end(), session) !=
           retired_sessions_.end();
}

bool GameLinkPeer::CarriesOversize(const GameFrame& frame) const {
    return std::any_of(frame.entries.begin(), frame.entries.end(), [&](const GameFrameEntry& e) {
        return e.data.size() > settings_.packet_limit &&
               (e.packet_class == PacketClass::Unreliable || e.seq >= expected_);
    });
}

std::vector<std::vector<uint8_t>> GameLinkPeer::Receive(const GameFrame& frame, int64_t now_ms) {
    std::vector<std::vector<uint8_t>> out;
    if (settings_.remote_name && frame.sender != FrameSenderText(*settings_.remote_name)) {
        return out;
    }
    if (peer_session_ && frame.session != *peer_session_ && IsRetired(frame.session)) {
        return out;
    }
    if (silent_) {
        back_ = true;
    }
    last_heard_ms_ = now_ms;
    heard_ = true;

    if (!peer_session_) {
        peer_session_ = frame.session;
    } else if (frame.session != *peer_session_) {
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
        return out;
    }
    if (frame.peer_session == session_) {
        const auto end = in_flight_.lower_bound(frame.ack);
        for (auto it = in_flight_.begin(); it != end; ++it) {
            unacked_bytes_ -= it->second.data.size();
        }
        in_flight_.erase(in_flight_.begin(), end);
    }
    if (CarriesOversize(frame)) {
        ++oversize_drops_;
        ack_due_ = true;
        return out;
    }
    for (const GameFrameEntry& entry : frame.entries) {
        if (entry.packet_class != PacketClass::Unreliable) {
            TakeReliable(entry, out);
        } else {
            TakeUnreliable(entry, out);
        }
    }
    return out;
}

void GameLinkPeer::TakeReliable(const GameFrameEntry& entry,
                                std::vector<std::vector<uint8_t>>& out) {
    ack_due_ = true;
    if (entry.seq < expected_) {
        return;
    }
    if (entry.seq > expected_) {
        if (held_.size() >= settings_.held_limit || held_.contains(entry.seq)) {
            return;
        }
        if (entry.data.size() > settings_.held_bytes_limit - std::min(held_bytes_,
                                                                      settings_.held_bytes_limit)) {
            ++held_bytes_refusals_;
            return;
        }
        held_.emplace(entry.seq, entry.data);
        held_bytes_ += entry.data.size();
        return;
    }
    out.push_back(entry.data);
    ++expected_;
    for (auto it = held_.find(expected_); it != held_.end(); it = held_.find(expected_)) {
        held_bytes_ -= it->second.size();
        out.push_back(std::move(it->second));
        held_.erase(it);
        ++expected_;
    }
}

void GameLinkPeer::TakeUnreliable(const GameFrameEntry& entry,
                                  std::vector<std::vector<uint8_t>>& out) {
    uint32_t key = 0;
    for (std::size_t i = 0; i < 4 && i < entry.data.size(); ++i) {
        key |= static_cast<uint32_t>(entry.data[i]) << (8 * i);
    }
    const auto found = latest_.find(key);
    if (found != latest_.end()) {
        if (entry.seq > found->second.seq) {
            found->second.seq = entry.seq;
            latest_ages_.erase(found->second.stamp);
            found->second.stamp = next_stamp_++;
            latest_ages_.emplace(found->second.stamp, key);
            out.push_back(entry.data);
        } else {
            ++stale_drops_;
        }
        return;
    }
    out.push_back(entry.data);
    if (settings_.latest_keys_limit == 0) {
        return;
    }
    if (latest_.size() >= settings_.latest_keys_limit) {
        const auto oldest = latest_ages_.begin();
        latest_.erase(oldest->second);
        latest_ages_.erase(oldest);
        ++forgotten_keys_;
    }
    latest_.emplace(key, Latest{entry.seq, next_stamp_});
    latest_ages_.emplace(next_stamp_++, key);
}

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
    unacked_bytes_ = 0;
    // Reliable packets of the old streams are gone. Unreliable ones still
    // queued are renumbered from 0: with their old numbers the restarted remote
    // side would take them and then drop every later packet of the same key as
    // stale until the new count caught up.
    std::erase_if(outgoing_,
                  [](const Outgoing& packet) { return packet.packet_class == PacketClass::Reliable; });
    for (Outgoing& packet : outgoing_) {
        packet.seq = next_unreliable_++;
    }
}

GameFrame GameLinkPeer::EmptyFrame() const {
    GameFrame frame;
    frame.sender = std::string(FrameSenderText(name_));
    frame.session = session_;
    frame.peer_session = peer_session_.value_or(0);
    frame.ack = expected_;
    return frame;
}

void GameLinkPeer::Pack(std::vector<GameFrameEntry>& entries,
                        std::vector<GameFrame>& frames) const {
    std::size_t size = 0;
    for (GameFrameEntry& entry : entries) {
        const std::size_t cost = kGameFrameEntryBytes + entry.data.size();
        if (frames.empty() || size + cost > settings_.frame_budget) {
            frames.push_back(EmptyFrame());
            size = kFrameBudgetHeader;
        }
        frames.back().entries.push_back(std::move(entry));
        size += cost;
    }
}

std::vector<GameFrame> GameLinkPeer::Flush(int64_t now_ms) {
    std::vector<GameFrameEntry> entries;
    entries.reserve(outgoing_.size());
    // Reliable sequences that this flush already sends, ascending.
    std::vector<uint32_t> sent_now;
    for (Outgoing& packet : outgoing_) {
        GameFrameEntry entry{packet.packet_class, packet.seq, {}};
        if (packet.packet_class == PacketClass::Reliable) {
            entry.data = packet.data;
            sent_now.push_back(packet.seq);
            packet.last_send_ms = now_ms;
            packet.interval_ms = settings_.first_resend_ms;
            in_flight_.try_emplace(packet.seq, std::move(packet));
        } else {
            entry.data = std::move(packet.data);
        }
        entries.push_back(std::move(entry));
    }
    outgoing_.clear();
    std::sort(sent_now.begin(), sent_now.end());

    if (back_) {
        back_ = false;
        for (auto& [seq, packet] : in_flight_) {
            packet.interval_ms = settings_.first_resend_ms;
            packet.last_send_ms = std::min(packet.last_send_ms, now_ms - settings_.first_resend_ms);
        }
    }
    silent_ = heard_ && now_ms - last_heard_ms_ >= settings_.silence_ms;

    if (!silent_) {
        std::size_t resent = 0;
        for (auto& [seq, packet] : in_flight_) {
            if (resent >= settings_.resends_per_flush) {
                break;
            }
            if (now_ms - packet.last_send_ms < packet.interval_ms ||
                std::binary_search(sent_now.begin(), sent_now.end(), seq)) {
                continue;
            }
            packet.last_send_ms = now_ms;
            packet.interval_ms = std::min(packet.interval_ms * 2, settings_.longest_resend_ms);
            ++resends_;
            ++resent;
            entries.push_back(GameFrameEntry{PacketClass::Reliable, seq, packet.data});
        }
    }

    std::vector<GameFrame> frames;
    Pack(entries, frames);
    if (frames.empty() && (ack_due_ || now_ms - last_frame_ms_ >= settings_.keep_alive_ms)) {
        frames.push_back(EmptyFrame());
    }
    ack_due_ = false;
    if (!frames.empty()) {
        last_frame_ms_ = now_ms;
    }
    return frames;
}

} // namespace QuillmoorCoop
