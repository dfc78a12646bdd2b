#pragma once

// NpMatching2's room peers: a peer record per other member of a context's
// current room, the connect steps that create/join replies, member-joined
// events and the connect thread run, the signaling events they queue for the
// game, the list of connected room peers the co-op layer sends to, and the
// ping and connection-information answers. Functions taking a context expect
// `RoomStateMutex` held by the caller.

#include <string>

#include "common/types.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"

namespace Libraries::Np::NpMatching2 {

inline constexpr u16 kSignalingEventEstablished = 0x5102;
inline constexpr s32 kErrMemberLeft = static_cast<s32>(0x80550E10);
inline constexpr s32 kErrPeerTimedOut = static_cast<s32>(0x80550E11);
inline constexpr s32 kErrUnsupportedInfo = static_cast<s32>(0x80550E15);
/// A connection not up after this long is dead.
inline constexpr s64 kPeerConnectTimeoutNs = 10'000'000'000;
/// Pause between two attempts of one peer.
inline constexpr s64 kPeerRetryNs = 350'000'000;
inline constexpr int kConnectRoundMs = 5;

void QueueMatching2SignalingEvent(ContextObject& ctx, u64 room_id, u16 member_id, u16 event, s32 error_code);
/// The online id an NpId holds (up to its 16 characters).
std::string NpIdText(const OrbisNpId& id);
/// Whether the member id names another member of the context's room than this game.
bool IsOtherMember(const ContextObject& ctx, u16 member_id);
/// Starts connecting to one member. It runs on the service client's reader
/// thread, so it never asks the service: a member whose address and port are
/// not known yet is only recorded, and the connect thread resolves it at its
/// next round.
void StartMatching2PeerConnect(ContextObject& ctx, u64 room_id, u16 member_id);
/// One attempt from what is known (peer record, then member cache); true
/// when the member is (now) connected.
bool ConnectMatching2Peer(ContextObject& ctx, u64 room_id, u16 member_id);
void StartMatching2SignalingForRoomPeers(ContextObject& ctx, u64 room_id);
void QueueMatching2DeadForRoomPeers(ContextObject& ctx, u64 room_id, s32 reason);

/// The connect thread: retries pending connections every 350 ms (resolving
/// unknown addresses through the service, without the room lock), declares
/// them dead after 10 s and publishes the connected peers every 5 ms.
void StartMatching2ConnectThread();
void StopMatching2ConnectThread();
bool Matching2ConnectThreadRunning();

u32 GetRoomPingUs(const ContextObject& ctx, u64 room_id);
void* BuildSignalingGetPingInfoPayload(ContextObject& ctx, u64 room_id);
s32 FillMatching2ConnectionInfo(const ContextObject& ctx, u64 room_id, u16 member_id, u32 type, void* out,
                                bool a_form);

} // namespace Libraries::Np::NpMatching2
