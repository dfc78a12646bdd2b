/*
 * Turns game frames into little-endian bytes and back, in an owning form and in a form that points
 * into memory held elsewhere. Both writers, the one for a whole frame and the one for a lone head,
 * share the helpers that lay out the fields and the entry head, so a head followed by its data
 * equals the full one-entry frame. Reading moves a bounds-checked cursor through the input and
 * fills a view whose text and data still lie in the caller's bytes; the owning decoder copies out
 * of that view. No state is kept between calls.
 */
#include "model/wire/game_frame.h"

#include <algorithm>
#include <cstring>

namespace QuillmoorCoop {

namespace {

// A reading position over borrowed bytes. `at` must not pass the size, or Left would wrap around
// to a huge number. A number read that finds too few bytes returns false and changes neither the
// position nor the value.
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
        // Widened before the shifts: a top byte of 0x80 or more moved up by 24 bits would not fit
        // a signed int.
        value = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                (static_cast<uint32_t>(bytes[at + 2]) << 16) |
                (static_cast<uint32_t>(bytes[at + 3]) << 24);
        at += 4;
        return true;
    }

    // Does no length check of its own, so the caller compares the count with Left first. The
    // result points into the input and is not a copy.
    std::span<const uint8_t> Take(std::size_t count) {
        const auto taken = bytes.subspan(at, count);
        at += count;
        return taken;
    }
};

// Written byte by byte, so neither the machine's byte order nor the alignment of `at` matters:
// 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

/// Writes the fields ahead of the entries of a frame, the sender already cut;
/// returns how many bytes that took (16 and the sender's).
std::size_t PutFields(uint8_t* at, std::string_view sender, uint32_t session,
                      uint32_t peer_session, uint32_t ack, uint16_t count) {
    // With a 3-byte sender the text ends at 5, the session lies at 5, the peer session at 9, the
    // acknowledgement at 13 and the count at 17, which gives 19 bytes.
    std::size_t n = 0;
    at[n++] = kGameFrameVersion;
    at[n++] = static_cast<uint8_t>(sender.size());
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!sender.empty()) {
        std::memcpy(at + n, sender.data(), sender.size());
        n += sender.size();
    }
    PutU32(at + n, session);
    PutU32(at + n + 4, peer_session);
    PutU32(at + n + 8, ack);
    at[n + 12] = static_cast<uint8_t>(count);
    at[n + 13] = static_cast<uint8_t>(count >> 8);
    return n + 14;
}

void PutEntryHead(uint8_t* at, PacketClass packet_class, uint32_t seq, std::size_t data_size) {
    at[0] = static_cast<uint8_t>(packet_class);
    PutU32(at + 1, seq);
    PutU32(at + 5, static_cast<uint32_t>(data_size));
}

} // namespace

// Cuts by bytes, not characters, so that the length fits the one-byte field. The result borrows
// the name's memory, and cutting it again changes nothing.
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
    // The sum is exact, so the appends below cause no further allocation. A 3-byte sender with
    // entries of 10 and 20 data bytes takes 19 + 19 + 29 = 67.
    out.reserve(out.size() + size);
    // Fields and entry heads gather in a small buffer that is appended ahead of
    // each entry's data, so the frame's bytes are written once (a resize would
    // clear them first).
    uint8_t pending[kGameFrameFixedBytes + kGameFrameSenderMax + kGameFrameEntryBytes];
    std::size_t n = PutFields(pending, sender, session, peer_session, ack,
                              static_cast<uint16_t>(entries.size()));
    for (const GameFrameEntryView& entry : entries) {
        PutEntryHead(pending + n, entry.packet_class, entry.seq, entry.data.size());
        n += kGameFrameEntryBytes;
        out.insert(out.end(), pending, pending + n);
        out.insert(out.end(), entry.data.begin(), entry.data.end());
        // The fields leave together with the first entry's head; from here on the buffer holds one
        // 9-byte entry head at a time.
        n = 0;
    }
    // True just for a frame without entries, since a pass of the loop leaves n at 0. The fields
    // still have to go out then.
    if (n != 0) {
        out.insert(out.end(), pending, pending + n);
    }
}

std::size_t GameFrameHeadBytes(std::string_view sender) {
    return kGameFrameFixedBytes + FrameSenderText(sender).size() + kGameFrameEntryBytes;
}

// `head` needs room for GameFrameHeadBytes(sender) bytes, which is 28 for a 3-byte sender. The
// entry count is fixed at 1.
void WriteGameFrameHead(std::span<uint8_t> head, std::string_view sender, uint32_t session,
                        uint32_t peer_session, uint32_t ack, PacketClass packet_class,
                        uint32_t seq, std::size_t data_size) {
    sender = FrameSenderText(sender);
    uint8_t* at = head.data();
    at += PutFields(at, sender, session, peer_session, ack, 1);
    PutEntryHead(at, packet_class, seq, data_size);
}

void SetGameFrameHeadAcks(std::span<uint8_t> head, uint32_t peer_session, uint32_t ack) {
    // After the version, the sender's length and text, and the session.
    uint8_t* const at = head.data() + 2 + head[1] + 4;
    // The sender's length is read back from the head itself, so the name is not needed here. With
    // 3 bytes of text these two fields start at 9 and 13.
    PutU32(at, peer_session);
    PutU32(at + 4, ack);
}

GameFrameView ViewOf(const GameFrame& frame, std::vector<GameFrameEntryView>& entries) {
    entries.clear();
    for (const GameFrameEntry& entry : frame.entries) {
        entries.push_back(GameFrameEntryView{entry.packet_class, entry.seq, entry.data});
    }
    // Built after the loop because push_back may move the table. The view borrows from both the
    // frame and the table, so neither may change while it is in use.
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
    // Every entry of the table is written below, so the entries it already
    // holds are not cleared first (a table of the same size is left as it is).
    entries.resize(count);
    for (GameFrameEntryView& entry : entries) {
        uint8_t packet_class = 0;
        uint32_t length = 0;
        // The length is compared with what is left instead of being added to the position, so a
        // huge value cannot overflow. The class is tested before the cast below, which therefore
        // yields one of the two named values.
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
    // Set once the table has its final size; resizing the table later would leave this span
    // dangling.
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
    // The table and view are local and the input belongs to the caller, so the text and data are
    // copied into the frame.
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
