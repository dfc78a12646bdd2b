#pragma once

// NpMatching2's requests over the online service: each request record of the
// game (console ABI, read at its offsets) becomes a `larknet` message, framed
// as a u32 little-endian length and the message, and is submitted through the
// signed-in client under its service command; the reply becomes the request
// event the game's callback receives (np_matching2.cpp).

#include <vector>

#include "common/types.h"
#include "emulator/larknet/packet.h"

namespace Libraries::Np::NpMatching2 {

using MmCommand = LarkNet::CommandType;

/// Request events.
inline constexpr u16 kEventGetWorldInfoList = 0x0002;
inline constexpr u16 kEventGetRoomMemberDataExternalList = 0x0003;
inline constexpr u16 kEventSetRoomDataExternal = 0x0004;
inline constexpr u16 kEventGetRoomDataExternalList = 0x0005;
inline constexpr u16 kEventSetUserInfo = 0x0007;
inline constexpr u16 kEventGetUserInfoList = 0x0008;
inline constexpr u16 kEventCreateJoinRoom = 0x0101;
inline constexpr u16 kEventJoinRoom = 0x0102;
inline constexpr u16 kEventLeaveRoom = 0x0103;
inline constexpr u16 kEventKickoutRoomMember = 0x0104;
inline constexpr u16 kEventSearchRoom = 0x0106;
inline constexpr u16 kEventSendRoomMessage = 0x0108;
inline constexpr u16 kEventSetRoomDataInternal = 0x0109;
inline constexpr u16 kEventGetRoomMemberDataExternalListA = 0x7003;
inline constexpr u16 kEventGetRoomDataExternalListA = 0x7005;
inline constexpr u16 kEventCreateJoinRoomA = 0x7101;
inline constexpr u16 kEventJoinRoomA = 0x7102;
inline constexpr u16 kEventSearchRoomA = 0x7106;
inline constexpr u16 kSignalingEventDead = 0x5101;
inline constexpr s32 kErrRoomLeft = static_cast<s32>(0x80550E18);

/// The one submission path: 0 when sent (or answered at once because the
/// service disabled matching), 0x80550C0B without a signed-in client or for
/// an unknown context.
s32 MmSubmitRequest(u16 ctx_id, u32 req_id, u16 event, MmCommand command, const std::vector<u8>& payload,
                    bool a_form);

void MmContextStart(u16 ctx_id);
s32 MmContextStop(u16 ctx_id);
// Each takes the game's request record (console ABI).
s32 MmCreateJoinRoom(u16 ctx_id, u32 req_id, const void* request);
s32 MmCreateJoinRoomA(u16 ctx_id, u32 req_id, const void* request);
s32 MmJoinRoom(u16 ctx_id, u32 req_id, const void* request);
s32 MmJoinRoomA(u16 ctx_id, u32 req_id, const void* request);
s32 MmLeaveRoom(u16 ctx_id, u32 req_id, const void* request);
s32 MmKickoutRoomMember(u16 ctx_id, u32 req_id, const void* request);
s32 MmGetWorldInfoList(u16 ctx_id, u32 req_id, const void* request);
s32 MmSetUserInfo(u16 ctx_id, u32 req_id, const void* request);
s32 MmSendRoomMessage(u16 ctx_id, u32 req_id, const void* request);
s32 MmSetRoomDataInternal(u16 ctx_id, u32 req_id, const void* request);
s32 MmSetRoomDataExternal(u16 ctx_id, u32 req_id, const void* request);
s32 MmSearchRoom(u16 ctx_id, u32 req_id, const void* request, bool a_form);
s32 MmGetRoomDataExternalList(u16 ctx_id, u32 req_id, const void* request, bool a_form);
s32 MmGetRoomMemberDataExternalList(u16 ctx_id, u32 req_id, const void* request, bool a_form);
s32 MmGetUserInfoList(u16 ctx_id, u32 req_id, const void* request, bool a_form);

/// Requests still waiting for their reply (all contexts).
std::size_t PendingRequestCount();

} // namespace Libraries::Np::NpMatching2
