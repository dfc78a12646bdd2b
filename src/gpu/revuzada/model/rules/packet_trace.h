#pragma once

// The native packet trace: the game's own network packets, one co-op trace
// record each ("net-out" sent, "net-in" received), with the setting that turns
// it on, how many payload bytes a record keeps, the game's packet framing, the
// console online id inside packet or peer bytes, and the record's reader.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

enum class PacketTraceMode : u8 {
    Off = 0,
    UnknownPayloads = 1, ///< payload bytes only of the types the co-op layer does not decode
    EveryPayload = 2,
};

inline constexpr u32 kNativePacketTypes = 68;          ///< types 0..67
inline constexpr u32 kNativePacketMostPayload = 25592;
inline constexpr u64 kTracedPayloadMostBytes = 512;

/// LARKSPUR_QUILLMOOR_PACKET_TRACE: "1" or "on" UnknownPayloads, "full"
/// EveryPayload, anything else (null included) Off.
PacketTraceMode ParsePacketTraceMode(const char* text);
/// The types 41, 52, 61, 65 and 67.
bool NativePayloadUnknown(u32 type);
u64 TracedPayloadBytes(PacketTraceMode mode, u32 type, u64 length);

/// u32 type (0..67), u32 length (0..25592), then the payload; bytes after it
/// are ignored. The payload view points into `bytes`.
std::optional<std::pair<u32, std::span<const u8>>> DecodeNativePacket(std::span<const u8> bytes);

/// 3 to 16 of A-Z, a-z, 0-9, "-" and "_" ended by a NUL within the first 17 bytes.
std::optional<std::string> NpOnlineIdAt(std::span<const u8> bytes);

struct NativePacketRecord {
    bool sent = false;
    u32 type = 0;
    u32 size = 0;      ///< the whole payload length
    std::string peer;  ///< online id, or the peer record's address in hex
    u32 map = 0;
    s32 sync = 0;      ///< -1 when the game state object is missing, 0 when unreadable
    s32 match = 0;     ///< -1 without a matching state, 0 when unreadable
    std::vector<u8> payload; ///< the kept bytes

    bool operator==(const NativePacketRecord&) const = default;
};

std::string_view NativePacketTraceKind(bool sent);
/// ch, size, peer, map, sync, match, and payload when there are kept bytes.
TraceFields NativePacketFields(const NativePacketRecord& record);
std::optional<NativePacketRecord> ParseNativePacketRecord(const TraceRecord& record);

} // namespace Core::Quillmoor
