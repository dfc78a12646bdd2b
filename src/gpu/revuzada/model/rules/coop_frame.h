#pragma once

// Peer frames: every co-op message sent straight between the members of a room
// is one datagram of the four bytes "LARK", a type byte 0x30..0x3F and a payload.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

struct CoopFrame {
    u8 type = 0;
    std::vector<u8> payload;
};

/// True for the peer frame types 0x30 to 0x3F (high nibble 3).
bool IsCoopFrameType(u8 type);

/// "LARK", the type byte, then the payload unchanged. The type is not checked.
std::vector<u8> EncodeCoopFrame(u8 type, std::span<const u8> payload);

/// The type and a copy of the payload (possibly empty); none for a frame shorter
/// than 5 bytes, another magic, or a type outside 0x30..0x3F.
std::optional<CoopFrame> DecodeCoopFrame(std::span<const u8> frame);

/// Peer frame types and what they carry.
inline constexpr u8 kCoopFrameDirectDamage = 0x30; ///< packed map id and enemy HP payload
inline constexpr u8 kCoopFrameVitals = 0x31;       ///< vitals update text
inline constexpr u8 kCoopFrameDirectKills = 0x32;  ///< direct kills (below)
inline constexpr u8 kCoopFrameHello = 0x33;        ///< peer hello
inline constexpr u8 kCoopFramePortrait = 0x3E;     ///< portrait part or "no portrait"
// 0x34..0x3D carry the world-log frames 52..61; 0x3F is never sent.

/// The kills a member has seen, sent straight to the room's peers.
struct DirectKills {
    std::string sender; ///< the sender's online id text
    std::vector<u32> handles;

    bool operator==(const DirectKills&) const = default;
};

/// Most handles one direct-kills payload carries.
inline constexpr std::size_t kDirectKillsMostHandles = 300;

/// n (the sender's length, at most 255), its first n bytes, a u16 count (at
/// most 300), then that many u32 handles.
std::vector<u8> EncodeDirectKills(std::string_view sender, std::span<const u32> handles);
/// None unless the length is exactly that of the name and the count it holds.
/// The decoder applies no cap on the count.
std::optional<DirectKills> DecodeDirectKills(std::span<const u8> payload);
/// The record of a direct-kills payload received from a transport peer, only
/// when the sender it names is that peer's online id: a peer cannot speak for
/// another member. None for a malformed payload, an empty peer id or another sender.
std::optional<DirectKills> DirectKillsFromPeer(std::span<const u8> payload, std::string_view peer_online_id);
/// Every handle of every record, once.
std::unordered_set<u32> DirectKillHandles(std::span<const DirectKills> list);

} // namespace Core::Quillmoor
