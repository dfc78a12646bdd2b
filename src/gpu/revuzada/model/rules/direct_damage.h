#pragma once

// Each member also sends its enemy HP payload straight to the room's peers as a
// peer frame of type 0x30 ("LARK", '0', the u32 packed map id, the payload),
// so the others see it without the server's delay. The inbox keeps the latest
// state of each sender for a short time. No lock: the game side guards it.

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

inline constexpr u8 kDirectDamageFrameType = 0x30;

/// The frame bytes; the payload is not checked.
std::vector<u8> EncodeDirectDamage(u32 packed_map, std::span<const u8> payload);
/// None unless the frame is longer than 8 bytes, begins "LARK0" and its payload
/// decodes as an enemy HP payload.
std::optional<MemberMapState> DecodeDirectDamage(std::span<const u8> bytes);

class DirectDamageInbox {
public:
    struct Received {
        MemberMapState state;
        s64 received_ms = 0;
    };

    /// The sender key is the peer's address shifted left by 16, OR its port.
    static u64 SenderKey(u32 address, u16 port) { return (u64{address} << 16) | port; }

    /// Replaces what the sender had.
    void Take(u64 sender, MemberMapState state, s64 now_ms);
    /// Drops states 2001 ms old or older, then returns the rest newest first
    /// (ties in ascending sender order).
    std::vector<MemberMapState> Fresh(s64 now_ms);

    std::size_t Size() const { return received_.size(); }
    bool Holds(u64 sender) const { return received_.contains(sender); }
    /// Erases the states of every sender not in `senders`.
    void KeepOnly(std::span<const u64> senders);

private:
    std::map<u64, Received> received_;
};

} // namespace Core::Quillmoor
