#pragma once

// The 9 bytes that begin every server-link datagram: FF FF FF FF, "LRLK", kind.

#include <array>
#include <optional>
#include <span>

#include "common/types.h"

namespace Libraries::Net::Link {

enum class Kind : u8 {
    Hello = 1,         ///< to server: head in clear, rest sealed by the handshake
    Welcome = 2,       ///< from server: handshake answer
    Data = 3,          ///< both: session-sealed
    Ping = 4,          ///< to server: session-sealed
    Pong = 5,          ///< from server: session-sealed
    MemberNotice = 6,  ///< from server: session-sealed
    CoopViaServer = 7, ///< both: session-sealed
    RpcViaServer = 8,  ///< both: session-sealed
    Cookie = 9,        ///< from server: clear, never sealed
    WorkRequest = 10,  ///< from server: handshake answer
    Redirect = 11,     ///< from server: handshake answer, else session-sealed
};

inline constexpr std::array<u8, 8> kMagic{0xFF, 0xFF, 0xFF, 0xFF, 'L', 'R', 'L', 'K'};
inline constexpr std::size_t kHeaderSize = 9;

/// The kind of a server-link datagram; empty for anything else (fewer than 9
/// bytes, other magic, kind 0 or above 11).
std::optional<Kind> KindOf(std::span<const u8> datagram);

/// The 9-byte header of a kind.
std::array<u8, kHeaderSize> HeaderOf(Kind kind);

} // namespace Libraries::Net::Link
