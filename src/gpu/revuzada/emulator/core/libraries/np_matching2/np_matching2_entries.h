/*
 * Declares the C-style functions through which a game drives matchmaking. The library is
 * initialized first, a context is then created, and the 16-bit id it yields is the first argument
 * of nearly all later calls. Room and user requests share one shape: an input record, an option
 * record and an output for a request number. That number matters because results arrive later
 * through callbacks, and the number is what ties a callback to its call. The calls near the end
 * take only a context id or nothing.
 */
#pragma once

// The game's entry points of libSceNpMatching2 (registered by `RegisterLib`,
// np_matching2.h). Records are the console's, read at their offsets.

#include "common/types.h"

namespace Libraries::Np::NpMatching2 {

/// The co-op layer's record of the game's leave-room calls (return address,
/// room id) and its call-chain log; each may be null (nothing is called).
using LeaveRoomTracer = void (*)(u64 return_address, u64 room_id);
using CallChainLogger = void (*)(const char* label);
void SetLeaveRoomTracer(LeaveRoomTracer tracer);
void SetCallChainLogger(CallChainLogger logger);

// The parameter record is an untyped pointer, here and in the calls below, so the compiler cannot
// catch a wrong record or offset. A change to how one is read has to be checked against the
// console's layout by hand.
s32 sceNpMatching2Initialize(const void* param);
s32 sceNpMatching2Terminate();
// Context ids handed out by `ContextManager::CreateContext` run from 1 to 10, so 0 is never a live
// context.
s32 sceNpMatching2CreateContext(const void* param, u16* ctx_id);
s32 sceNpMatching2CreateContextA(const void* param, u16* ctx_id);
s32 sceNpMatching2DestroyContext(u16 ctx_id);
s32 sceNpMatching2ContextStart(u16 ctx_id, u64 timeout);
s32 sceNpMatching2ContextStop(u16 ctx_id);
// This registration has no context id, unlike the ones below. It matches
// `ContextManager::ApplyContextCallback`, which sets the callback on the contexts in use and keeps
// it as the default for later ones.
s32 sceNpMatching2RegisterContextCallback(void* callback, void* userdata);
// The callback is passed as a plain pointer. Its real signature is the matching type in
// np_matching2_internal.h, and the dispatcher casts to that type, so a mismatch shows only when an
// event is delivered.
s32 sceNpMatching2RegisterLobbyEventCallback(u16 ctx_id, void* callback, void* userdata);
s32 sceNpMatching2RegisterRoomEventCallback(u16 ctx_id, void* callback, void* userdata);
s32 sceNpMatching2RegisterSignalingCallback(u16 ctx_id, void* callback, void* userdata);
s32 sceNpMatching2RegisterLobbyMessageCallback(u16 ctx_id, void* callback, void* userdata);
s32 sceNpMatching2RegisterRoomMessageCallback(u16 ctx_id, void* callback, void* userdata);
s32 sceNpMatching2SetDefaultRequestOptParam(u16 ctx_id, const void* opt);
s32 sceNpMatching2GetServerId(u16 ctx_id, u16* server_id);
// The request functions from here on keep one parameter order, so swapping the request and option
// pointers still compiles.
s32 sceNpMatching2CreateJoinRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2CreateJoinRoomA(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2JoinRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2JoinRoomA(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2LeaveRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SearchRoom(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SetUserInfo(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SendRoomMessage(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SetRoomDataExternal(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SetRoomDataInternal(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetWorldInfoList(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetRoomDataExternalList(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetRoomMemberDataExternalList(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetUserInfoList(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetUserInfoListA(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2KickoutRoomMember(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2GetRoomDataInternal(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SignalingGetPingInfo(u16 ctx_id, const void* request, const void* opt, u32* request_id);
s32 sceNpMatching2SignalingGetConnectionStatus(u16 ctx_id, u64 room_id, u16 member_id, s32* status, void* peer_address, u16* peer_port);
s32 sceNpMatching2SignalingGetConnectionInfo(u16 ctx_id, u64 room_id, u16 member_id, u32 code, void* info);
s32 sceNpMatching2SignalingGetConnectionInfoA(u16 ctx_id, u64 room_id, u16 member_id, u32 code, void* info);
// Only the context id is declared here, so a definition with this signature cannot read further
// arguments that a caller may pass.
s32 sceNpMatching2AbortContextStart(u16 ctx_id);
s32 sceNpMatching2GrantRoomOwner(u16 ctx_id);
s32 sceNpMatching2JoinLobby(u16 ctx_id);
s32 sceNpMatching2SendRoomChatMessage(u16 ctx_id);
s32 sceNpMatching2SignalingGetLocalNetInfo(u16 ctx_id);
s32 sceNpMatching2GetMemoryInfo();
s32 sceNpMatching2GetSslMemoryInfo();
s32 sceNpMatching2GetRoomMemberIdListLocal();
s32 sceNpMatching2GetRoomPasswordLocal();
s32 sceNpMatching2GetSignalingOptParamLocal();
s32 sceNpMatching2GetLobbyInfoList();
s32 sceNpMatching2GetLobbyMemberDataInternal();
s32 sceNpMatching2GetLobbyMemberDataInternalList();
s32 sceNpMatching2GetRoomMemberDataInternal();
s32 sceNpMatching2LeaveLobby();
s32 sceNpMatching2SendLobbyChatMessage();
s32 sceNpMatching2SetLobbyMemberDataInternal();
s32 sceNpMatching2SetRoomMemberDataInternal();
s32 sceNpMatching2SetSignalingOptParam();
s32 sceNpMatching2SignalingGetPeerNetInfo();
s32 sceNpMatching2SignalingCancelPeerNetInfo();
s32 sceNpMatching2SignalingGetPeerNetInfoResult();

} // namespace Libraries::Np::NpMatching2
