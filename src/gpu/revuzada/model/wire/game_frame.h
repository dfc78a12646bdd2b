#pragma once

// The game frame: one datagram of the game-packet link and of the co-op
// stream, carrying packets of two classes with sequence numbers and a
// cumulative acknowledgement. Little-endian, no padding:
//   u8 version (1), u8 L, L bytes sender, u32 session, u32 peer_session,
//   u32 ack, u16 N, then N entries of u8 class, u32 seq, u32 D, D bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QuillmoorCoop {

enum class PacketClass : uint8_t {
    Unreliable = 0,
    Reliable = 1,
};

struct GameFrameEntry {
    PacketClass packet_class = PacketClass::Unreliable;
    uint32_t seq = 0;
    std::vector<uint8_t> data;
};

struct GameFrame {
    std::string sender;         ///< written as its first 255 bytes
    uint32_t session = 0;       ///< the sender's session word; never 0
    uint32_t peer_session = 0;  ///< the receiver's session as the sender saw it; 0 unknown
    uint32_t ack = 0;           ///< the next reliable sequence the sender expects
    std::vector<GameFrameEntry> entries;
};

inline constexpr uint8_t kGameFrameVersion = 1;
inline constexpr std::size_t kGameFrameSenderMax = 255;
/// Bytes of a frame around its sender text and entries.
inline constexpr std::size_t kGameFrameFixedBytes = 16;
/// Bytes of an entry around its data.
inline constexpr std::size_t kGameFrameEntryBytes = 9;

/// The frame's bytes. N must stay below 65536 (frames of GameLinkPeer::Flush
/// hold far fewer); the sender is cut to 255 bytes.
std::vector<uint8_t> EncodeGameFrame(const GameFrame& frame);

/// The frame, or empty when the bytes are not exactly one well-formed frame:
/// too short for any field, a version other than 1, an entry class above 1, a
/// data length past the end, or bytes left after the last entry.
std::optional<GameFrame> DecodeGameFrame(std::span<const uint8_t> bytes);

/// The sender text as a frame carries it (the first 255 bytes).
std::string_view FrameSenderText(std::string_view name);

/// An entry of a frame read in place: the data points into the frame's bytes.
struct GameFrameEntryView {
    PacketClass packet_class = PacketClass::Unreliable;
    uint32_t seq = 0;
    std::span<const uint8_t> data;
};

/// A frame read in place; valid while the bytes and the entry table it was
/// read with live.
struct GameFrameView {
    std::string_view sender;
    uint32_t session = 0;
    uint32_t peer_session = 0;
    uint32_t ack = 0;
    std::span<const GameFrameEntryView> entries;
};

/// Reads the bytes as DecodeGameFrame does, without copying: the entries go
/// into `entries`, which then holds just them (its capacity is kept for the
/// next frame). False, with `view` and `entries` unspecified, when
/// DecodeGameFrame would give no frame.
bool DecodeGameFrameView(std::span<const uint8_t> bytes, std::vector<GameFrameEntryView>& entries,
                         GameFrameView& view);

/// The view of a decoded frame; its entries go into `entries`.
GameFrameView ViewOf(const GameFrame& frame, std::vector<GameFrameEntryView>& entries);

/// Appends the bytes EncodeGameFrame gives for a frame with these fields and
/// entries.
void AppendGameFrame(std::vector<uint8_t>& out, std::string_view sender, uint32_t session,
                     uint32_t peer_session, uint32_t ack,
                     std::span<const GameFrameEntryView> entries);

/// Bytes ahead of the data in a frame of one entry with this sender text, and
/// the most they come to.
std::size_t GameFrameHeadBytes(std::string_view sender);
inline constexpr std::size_t kGameFrameHeadMax =
    kGameFrameFixedBytes + kGameFrameSenderMax + kGameFrameEntryBytes;

/// Writes the GameFrameHeadBytes(sender) bytes that come ahead of the entry's
/// data in a frame of that one entry: `head` followed by the data is then what
/// AppendGameFrame gives for it.
void WriteGameFrameHead(std::span<uint8_t> head, std::string_view sender, uint32_t session,
                        uint32_t peer_session, uint32_t ack, PacketClass packet_class,
                        uint32_t seq, std::size_t data_size);

/// Writes the receiver's session and the acknowledgement into a head that
/// WriteGameFrameHead wrote, leaving its other bytes as they are.
void SetGameFrameHeadAcks(std::span<uint8_t> head, uint32_t peer_session, uint32_t ack);

} // namespace QuillmoorCoop
