#pragma once

// The signaling packets two hosts exchange on the peer transport's internal
// channel: the control packet (activation, its reply, the established notice
// and Close), the keep-alive handshake and the echo probe. Each begins with
// "LARK" and a class byte; integers are little-endian, addresses are in
// network byte order as the transport reports them, and the sizes are exact.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "common/types.h"

namespace Libraries::Np::NpSignaling {

inline constexpr std::array<u8, 4> kMagic{'L', 'A', 'R', 'K'};

inline constexpr u8 kClassEchoRequest = 5;
inline constexpr u8 kClassEchoReply = 6;
inline constexpr u8 kClassHandshake = 7;
inline constexpr u8 kClassControl = 16;

inline constexpr std::size_t kControlSize = 50;
inline constexpr std::size_t kHandshakeSize = 62;
inline constexpr std::size_t kEchoSize = 17;
/// The receive buffers; longer datagrams are cut to it and fail the size tests.
inline constexpr std::size_t kReceiveBuffer = 256;

enum class ControlKind : u8 {
    ActivationRequest = 1,
    ActivationReply = 2,
    Close = 3,
    EstablishedNotice = 4,
};

enum class ControlReason : u16 {
    Terminate = 0,
    Deactivate = 1,
};

enum class HandshakeKind : u8 {
    KeepaliveRequest = 3,
    KeepaliveReply = 4,
};

/// A control packet's fields. The online ids are the 16 data bytes.
struct SignalingControl {
    u8 kind = 0;
    std::array<u8, 16> sender{};
    std::array<u8, 16> receiver{};
    u32 conn_id = 0;
    u32 external_addr = 0;
    u16 reason = 0;
};

struct SignalingHandshake {
    u8 kind = 0;
    std::array<u8, 16> sender{};
    std::array<u8, 16> receiver{};
    u32 conn_id = 0;
    u32 external_addr = 0;
    u64 timestamp = 0;
};

struct SignalingEcho {
    bool reply = false;
    u32 conn_id = 0;
    u64 timestamp = 0;
};

std::array<u8, kControlSize> EncodeControl(const SignalingControl& packet);
std::array<u8, kHandshakeSize> EncodeHandshake(const SignalingHandshake& packet);
std::array<u8, kEchoSize> EncodeEcho(const SignalingEcho& packet);

/// Exactly 50 bytes with the magic and class 16; anything else is empty.
std::optional<SignalingControl> DecodeControl(std::span<const u8> bytes);
/// Exactly 62 bytes with the magic and class 7.
std::optional<SignalingHandshake> DecodeHandshake(std::span<const u8> bytes);
/// Exactly 17 bytes with the magic and class 5 or 6.
std::optional<SignalingEcho> DecodeEcho(std::span<const u8> bytes);

/// The 16 bytes up to the first NUL, as text.
std::string IdText(const std::array<u8, 16>& bytes);
/// The text's first 16 bytes, the rest zero.
std::array<u8, 16> IdBytes(std::string_view text);

} // namespace Libraries::Np::NpSignaling
