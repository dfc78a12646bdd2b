#include "model/wire/game_frame.h"

#include <algorithm>

namespace QuillmoorCoop {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

struct Cursor {
    std::span<const uint8_t> bytes;
    std::size_t at = 0;

    std::size_t Left() const { return bytes.size() - at; }

    bool U8(uint8_t& value) {
        if (Left() < 1) {
            return false;
        }
        value = bytes[at++];
        return true;
    }

    bool U16(uint16_t& value) {
        if (Left() < 2) {
            return false;
        }
        value = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        at += 2;
        return true;
    }

    bool U32(uint32_t& value) {
        if (Left() < 4) {
            return false;
        }
        value = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                (static_cast<uint32_t>(bytes[at + 2]) << 16) |
                (static_cast<uint32_t>(bytes[at + 3]) << 24);
        at += 4;
        return true;
    }

    std::span<const uint8_t> Take(std::size_t count) {
        const auto taken = bytes.subspan(at, count);
        at += count;
        return taken;
    }
};

} // namespace

std::string_view FrameSenderText(std::string_view name) {
    return name.substr(0, std::min(name.size(), kGameFrameSenderMax));
}

std::vector<uint8_t> EncodeGameFrame(const GameFrame& frame) {
    const std::string_view sender = FrameSenderText(frame.sender);
    std::size_t size = kGameFrameFixedBytes + sender.size();
    for (const GameFrameEntry& entry : frame.entries) {
        size += kGameFrameEntryBytes + entry.data.size();
    }
    std::vector<uint8_t> out;
    out.reserve(size);
    out.push_back(kGameFrameVersion);
    out.push_back(static_cast<uint8_t>(sender.size()));
    out.insert(out.end(), sender.begin(), sender.end());
    PutU32(out, frame.session);
    PutU32(out, frame.peer_session);
    PutU32(out, frame.ack);
    PutU16(out, static_cast<uint16_t>(frame.entries.size()));
    for (const GameFrameEntry& entry : frame.entries) {
        out.push_back(static_cast<uint8_t>(entry.packet_class));
        PutU32(out, entry.seq);
        PutU32(out, static_cast<uint32_t>(entry.data.size()));
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

std::optional<GameFrame> DecodeGameFrame(std::span<const uint8_t> bytes) {
    Cursor cursor{bytes};
    uint8_t version = 0;
    uint8_t sender_length = 0;
    if (!cursor.U8(version) || version != kGameFrameVersion || !cursor.U8(sender_length) ||
        cursor.Left() < sender_length) {
        return std::nullopt;
    }
    GameFrame frame;
    const auto sender = cursor.Take(sender_length);
    frame.sender.assign(sender.begin(), sender.end());
    uint16_t count = 0;
    if (!cursor.U32(frame.session) || !cursor.U32(frame.peer_session) || !cursor.U32(frame.ack) ||
        !cursor.U16(count)) {
        return std::nullopt;
    }
    // Every entry takes at least 9 bytes, so the count is checked against what
    // is left before anything is reserved for it.
    if (static_cast<std::size_t>(count) * kGameFrameEntryBytes > cursor.Left()) {
        return std::nullopt;
    }
    frame.entries.resize(count);
    for (GameFrameEntry& entry : frame.entries) {
        uint8_t packet_class = 0;
        uint32_t length = 0;
        if (!cursor.U8(packet_class) || packet_class > 1 || !cursor.U32(entry.seq) ||
            !cursor.U32(length) || cursor.Left() < length) {
            return std::nullopt;
        }
        entry.packet_class = static_cast<PacketClass>(packet_class);
        const auto data = cursor.Take(length);
        entry.data.assign(data.begin(), data.end());
    }
    if (cursor.Left() != 0) {
        return std::nullopt;
    }
    return frame;
}

} // namespace QuillmoorCoop
