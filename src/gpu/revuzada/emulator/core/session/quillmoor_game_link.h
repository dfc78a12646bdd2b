#pragma once

// The game packet link: the game's own peer-to-peer packets travel in the
// system's game frames instead of the game's transport. The game's transport
// send is taken over and each packet is queued on a per-member game link peer
// (numbered, acknowledged, resent); a link thread looks up member addresses,
// sends and receives the frames ("LARK", 0x40, one frame) and keeps
// statistics; received packets wait in one queue until they are handed to the
// game's receive function at its net-sync update, or from the link thread
// when that update has not run for 300 ms. The game's higher-level send is
// filtered per channel, and a follower's enemy hits go to the enemies' owner.
//
// A frame is taken only from a member whose known address and port are the
// datagram's source; everything else is dropped before any lookup, and no
// peer or silence entry is made for it. The tables are capped.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/rules/packet_trace.h"
#include "model/wire/game_link_peer.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// Where the game keeps its link objects (offsets from the image base or
/// from the object named).
inline constexpr u64 kSessionObjectOffset = 0x553D6D0;
inline constexpr u64 kGameReceiveOffset = 0x1790C20;
inline constexpr u64 kConnectionListOffset = 0x28; ///< in the session object
inline constexpr u64 kSyncWordOffset = 0x84;       ///< in the session object
inline constexpr u64 kMatchWordOffset = 0x124;     ///< in the matching state
inline constexpr u64 kMemberIdOffset = 0x36;       ///< in a member record, 17 bytes

/// Most members the link keeps peers, addresses and wanted lookups for, and
/// most packets waiting for the game.
inline constexpr std::size_t kGameLinkMembers = 32;
inline constexpr std::size_t kGameLinkInbound = 8192;

struct InboundGamePacket {
    std::string peer;
    bool high_channel = false;
    std::vector<u8> payload;
    s64 received_at = 0;
};

/// A member's IPv4 address and UDP port, both in network byte order.
struct MemberAddress {
    u32 address = 0;
    u16 port = 0;
    bool operator==(const MemberAddress&) const = default;
};

struct GameLink {
    std::mutex lock;
    std::string own_id;
    u32 instance = 1;
    std::map<std::string, QuillmoorCoop::GameLinkPeer> peers;
    std::deque<InboundGamePacket> inbound;
    std::map<std::string, bool> silence_noted;
    std::map<std::string, MemberAddress> addresses;
    std::set<std::string> address_wanted;
    u64 taken = 0;
    u64 no_member_id = 0;
    u64 bad_payloads = 0;
    u64 handed = 0;
    u64 expired = 0;
};

/// The process's link; touched only under its lock. It is never destroyed:
/// the game's threads may still call the hooks while the process exits.
extern GameLink& game_link;
/// Whoever holds it runs DeliverGamePackets. Taken before the link lock.
extern std::mutex deliver_mutex;
/// Steady milliseconds of the game's last net-sync update; 0 until the first.
extern std::atomic<s64> net_sync_updated_ms;
/// Set by the feature installation.
extern PacketTraceMode packet_trace_mode;

/// The peer of a member, made with own_id and instance when missing. The
/// caller holds the link lock.
QuillmoorCoop::GameLinkPeer& GameLinkPeerOf(const std::string& online_id);

// Hook handlers (site id and register snapshot as the hooks give them).
/// "packet send": true skips the game's send.
bool DecidePacketSend(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// "reliable channel check" (site 0) and "unreliable channel check" (site 1).
void DecidePacketReceived(u64 site_id, GuestRegisterSnapshot* snapshot);
/// "net sync update".
void DeliverAtNetSyncUpdate(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// "transport send": true returns from the game's send with rax = 1.
bool TakeGamePacket(u64 site_id, GuestRegisterSnapshot* snapshot);

/// "packet sent": traces the game packet sent to a member.
void TracePacketSent(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// "reliable packet queued" (site 0) and "unreliable packet queued" (site 1).
void TracePacketReceived(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// One native packet into the co-op trace: the member as its online id (or
/// its record's address), the map, the sync and match words, and as many
/// payload bytes as the trace mode keeps.
void TraceNativePacket(bool sent, u32 channel, u64 member_pointer_address, u64 payload_address, u32 length);

/// Sends a follower's enemy packet to the enemies' owner; true when it went.
bool SendHitToOwner(u32 channel, u64 bytes, u32 length);

/// Hands waiting packets to the game; the caller holds deliver_mutex.
void DeliverGamePackets();

/// How the link reaches the network and the members' addresses. Addresses
/// and ports in network byte order.
struct GameLinkIo {
    s32 (*receive)(void* buffer, u32 length, u32* address, u16* port) = nullptr;
    s32 (*send)(const void* data, u32 length, u32 address, u16 port) = nullptr;
    bool (*peer_address)(const std::string& online_id, u32* address, u16* port) = nullptr;
    bool (*signaling_infos)(const std::string& online_id, u32* address, u16* port) = nullptr;
};
/// The peer transport's game-packet channel and its sends; lookups in the
/// signaling library's connections (the address of the member's connection),
/// then through the online service's signaling address of the member.
GameLinkIo PeerTransportGameLinkIo();
/// Replaces the link's I/O (before the link starts).
void SetGameLinkIo(const GameLinkIo& io);

/// The address and port of the signaling connection to the member (false
/// without one; zeros while its endpoint is unknown).
bool SignalingPeerAddress(const std::string& online_id, u32* address, u16* port);

/// What the link thread keeps between its passes.
struct GameLinkPassState {
    std::vector<u8> buffer = std::vector<u8>(70000);
    s64 last_statistics = 0;
    s64 last_full_refresh = 0;
    s64 last_wanted_lookup = 0;
    bool attached = false;
};
/// One pass of the link thread at the co-op clock's now.
void GamePacketLinkPass(GameLinkPassState& state);
/// The link thread's body: passes 4 ms apart until the link is stopped.
void RunGamePacketLink();

/// The link thread's name as the kernel shows it.
inline constexpr const char* kGameLinkThreadName = "qm:game_link";

/// Sets the instance number and starts the link thread (once per process;
/// later calls do nothing). The feature installation calls it after the
/// link's hooks are in. The process's exit stops it (StopGamePacketLink)
/// before anything its passes use is destroyed.
void StartGamePacketLink(u32 instance);
/// Stops the link thread and waits for its pass to end (from the thread
/// itself it only lets it go), then drops the waiting packets, the peers and
/// the addresses. The link does not start again.
void StopGamePacketLink();

} // namespace Core::Quillmoor::Coop
