#pragma once

// Peer frames between the players of one matching room: the senders that put
// one "LARK" frame into a datagram per room peer over the peer transport's
// co-op channel, the receive loop that keeps only room peers' frames, the peer
// hello with its build check, the board name each peer key is bound to by its
// first hello, the direct inboxes and the reset that forgets members who left.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"
#include "model/rules/direct_inbox.h"
#include "model/rules/peer_hello.h"

namespace Core::Quillmoor::Coop {

/// Most datagrams one receive call takes, and the size of its buffer.
inline constexpr int kPeerFramesPerCall = 64;
inline constexpr u32 kPeerFrameBytes = 1400;
inline constexpr s64 kPeerHelloCheckMs = 500;
/// Hellos go again kPeerHelloCheckMs after a peer joined, then after twice the
/// last gap each time, up to kPeerHelloEveryMs: a peer that lost the first
/// hello binds this game's name within a second or two.
inline constexpr s64 kPeerHelloEveryMs = 10000;
inline constexpr s64 kDirectSendEveryMs = 500;
/// A changed direct kill or damage report goes again this soon, then after
/// twice the last gap, up to kDirectSendEveryMs: a lost report of a change
/// costs about a hundred ms.
inline constexpr s64 kDirectAgainFirstMs = 125;

/// A room peer, as the matching library lists it (IPv4 and port as the peer
/// transport takes them); the room's peers are
/// `Libraries::Np::NpMatching2::GetActiveRoomPeers` (empty outside a room).
using RoomPeerAddress = Libraries::Np::NpMatching2::RoomPeerAddress;

/// This game's board name (`vitals_member`): the name its peer hello gives and
/// its direct frames and world-log proposals speak in; empty until chosen.
std::string ThisGamesBoardName();

/// This user's online id text: the initial user's, when it is signed in,
/// up to its first NUL and at most 16 characters; empty otherwise.
std::string LocalOnlineId();

/// The peer key: address shifted left by 16, OR port.
inline u64 PeerKey(u32 address, u16 port) {
    return (u64{address} << 16) | port;
}

/// The peer transport's co-op channel unless a test names another.
struct PeerLink {
    s32 (*receive)(void* buf, u32 len, u32* addr, u16* port) = nullptr;
    s32 (*send)(const void* data, u32 len, u32 addr, u16 port) = nullptr;
};
void SetPeerLink(PeerLink link);

void SendToRoomPeers(std::span<const u8> frame);
void SendToPeer(std::span<const u8> frame, u32 address, u16 port);
void SendDirectKills(std::span<const u32> handles, bool force);
void SendDirectDamage(const MemberMapState& state, bool force);
/// The hello upkeep: joins and leaves traced, hellos to new peers and every 10 s.
void SendRoomHello();
/// This game's hello, under its board name, to one peer now (none before
/// the hello is known).
void SendPeerHelloTo(u32 address, u16 port);
/// Takes up to 64 datagrams: frames of room peers are returned; every
/// datagram is traced.
std::vector<PeerFrame> ReceiveRoomFrames();

/// This game's hello; none until the co-op install sets it.
void SetOwnHello(PeerHello hello);

/// Binds the peer key to the name of its first hello: true when the name is
/// (now) the key's, false when the key is bound to another name or the name
/// to another key.
bool BindPeerName(u64 key, const std::string& name);
/// The name bound to the key, empty when none.
std::string BoundPeerName(u64 key);
/// The peer hello of a room peer: the bound name check, then the build check.
void TakePeerHello(const PeerFrame& frame);

/// The direct inboxes: direct damage (game thread only) and direct kills
/// (direct_boards_mutex).
extern DirectDamageInbox direct_damage_inbox;
extern DirectInbox<DirectKills> direct_kills_inbox;

/// Keeps the inboxes and bindings of the current room peers only.
void ForgetFramesOfMembersGone();

/// Puts the peer-frame state back to its start (tests).
void ResetPeerFramesForTest();

} // namespace Core::Quillmoor::Coop
