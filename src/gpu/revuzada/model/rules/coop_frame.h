#pragma once

// Peer frames: every co-op message sent straight between the members of a room
// is one datagram of the four bytes "LARK", a type byte 0x30..0x3F and a payload.

#include <optional>
#include <span>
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

} // namespace Core::Quillmoor
