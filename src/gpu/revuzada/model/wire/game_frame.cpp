#include "model/wire/game_frame.h"

#include <algorithm>
#include <cstring>

namespace QuillmoorCoop {

namespace {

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

void AppendGameFrame(std::vector<uint8_t>& out, std::string_view sender, uint32_t session,
                     uint32_t peer_session, uint32_t ack,
                     std::span<const GameFrameEntryView> entries) {
    sender = FrameSenderText(sender);
    std::size_t size = kGameFrameFixedBytes + sender.size();
    for (const GameFrameEntryView& entry : entries) {
        size += kGameFrameEntryBytes + entry.data.size();
    }
    out.reserve(out.size() + size);
    // Fields go through a small buffer and are appended with their data, so
    // the frame's bytes are written once (a resize would clear them first).
    uint8_t fields[2 + kGameFrameSenderMax + 14];
    const auto put_u32 = [](uint8_t* at, uint32_t value) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        at[2] = static_cast<uint8_t>(value >> 16);
        at[3] = static_cast<uint8_t>(value >> 24);
    };
    std::size_t n = 0;
    fields[n++] = kGameFrameVersion;
    fields[n++] = static_cast<uint8_t>(sender.size());
    if (!sender.empty()) {
        std::memcpy(fields + n, sender.data(), sender.size());
        n += sender.size();
    }
    put_u32(fields + n, session);
    put_u32(fields + n + 4, peer_session);
    put_u32(fields + n + 8, ack);
    const auto count = static_cast<uint16_t>(entries.size());
    fields[n + 12] = static_cast<uint8_t>(count);
    fields[n + 13] = static_cast<uint8_t>(count >> 8);
    n += 14;
    out.insert(out.end(), fields, fields + n);
    for (const GameFrameEntryView& entry : entries) {
        uint8_t head[kGameFrameEntryBytes];
        head[0] = static_cast<uint8_t>(entry.packet_class);
        put_u32(head + 1, entry.seq);
        put_u32(head + 5, static_cast<uint32_t>(entry.data.size()));
        out.insert(out.end(), head, head + kGameFrameEntryBytes);
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
}

GameFrameView ViewOf(const GameFrame& frame, std::vector<GameFrameEntryView>& entries) {
    entries.clear();
    for (const GameFrameEntry& entry : frame.entries) {
        entries.push_back(GameFrameEntryView{entry.packet_class, entry.seq, entry.data});
    }
    return GameFrameView{frame.sender, frame.session, frame.peer_session, frame.ack, entries};
}

std::vector<uint8_t> EncodeGameFrame(const GameFrame& frame) {
    std::vector<GameFrameEntryView> entries;
    entries.reserve(frame.entries.size());
    const GameFrameView view = ViewOf(frame, entries);
    std::vector<uint8_t> out;
    AppendGameFrame(out, view.sender, view.session, view.peer_session, view.ack, view.entries);
    return out;
}

bool DecodeGameFrameView(std::span<const uint8_t> bytes, std::vector<GameFrameEntryView>& entries,
                         GameFrameView& view) {
    entries.clear();
    Cursor cursor{bytes};
    uint8_t version = 0;
    uint8_t sender_length = 0;
    if (!cursor.U8(version) || version != kGameFrameVersion || !cursor.U8(sender_length) ||
        cursor.Left() < sender_length) {
        return false;
    }
    const auto sender = cursor.Take(sender_length);
    view.sender = std::string_view(reinterpret_cast<const char*>(sender.data()), sender.size());
    uint16_t count = 0;
    if (!cursor.U32(view.session) || !cursor.U32(view.peer_session) || !cursor.U32(view.ack) ||
        !cursor.U16(count)) {
        return false;
    }
    // Every entry takes at least 9 bytes, so the count is checked against what
    // is left before anything is reserved for it.
    if (static_cast<std::size_t>(count) * kGameFrameEntryBytes > cursor.Left()) {
        return false;
    }
    entries.resize(count);
    for (GameFrameEntryView& entry : entries) {
        uint8_t packet_class = 0;
        uint32_t length = 0;
        if (!cursor.U8(packet_class) || packet_class > 1 || !cursor.U32(entry.seq) ||
            !cursor.U32(length) || cursor.Left() < length) {
            return false;
        }
        entry.packet_class = static_cast<PacketClass>(packet_class);
        entry.data = cursor.Take(length);
    }
    if (cursor.Left() != 0) {
        return false;
    }
    view.entries = entries;
    return true;
}

std::optional<GameFrame> DecodeGameFrame(std::span<const uint8_t> bytes) {
    std::vector<GameFrameEntryView> entries;
    GameFrameView view;
    if (!DecodeGameFrameView(bytes, entries, view)) {
        return std::nullopt;
    }
    GameFrame frame;
    frame.sender.assign(view.sender);
    frame.session = view.session;
    frame.peer_session = view.peer_session;
    frame.ack = view.ack;
    frame.entries.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        frame.entries[i].packet_class = entries[i].packet_class;
        frame.entries[i].seq = entries[i].seq;
        frame.entries[i].data.assign(entries[i].data.begin(), entries[i].data.end());
    }
    return frame;
}

} // namespace QuillmoorCoop
