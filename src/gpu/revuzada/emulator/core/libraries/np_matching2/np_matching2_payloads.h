#pragma once

// The console records the game's matching callbacks read, built from the
// online service's replies into the context's current payload (its payload
// target when set, else its working payload). The create and join builders
// also set the context's current room, its room cache and its peers.

#include <string_view>
#include <vector>

#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"

namespace larknet {
class CreateJoinRoomResponse;
class LeaveRoomReply;
class GetWorldInfoListReply;
class SearchRoomReply;
class GetRoomDataExternalListReply;
class GetRoomMemberDataExternalListReply;
class GetUserInfoListReply;
} // namespace larknet

namespace Libraries::Np::NpMatching2 {

/// Record sizes (console ABI).
inline constexpr std::size_t kRoomDataInternalSize = 88;
inline constexpr std::size_t kMemberDataInternalSize = 88;
inline constexpr std::size_t kCreateJoinResponseSize = 40;
inline constexpr std::size_t kRoomGroupSize = 20;
inline constexpr std::size_t kRoomBinAttrInternalSize = 40;
inline constexpr std::size_t kMemberBinAttrInternalSize = 32;
inline constexpr std::size_t kWorldSize = 40;
inline constexpr std::size_t kRoomDataExternalSize = 136;
inline constexpr std::size_t kRoomDataExternalASize = 168;
inline constexpr std::size_t kMemberDataExternalSize = 64;
inline constexpr std::size_t kUserInfoSize = 104;

/// "%u.%u.%u.%u" packed with the first number in the lowest byte (the
/// address in network byte order in memory); 0 unless all four parse.
u32 IpStringToAddr(std::string_view text);

void* BuildCreateJoinRoomPayload(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response);
void* BuildCreateJoinRoomPayloadA(ContextObject& ctx, const larknet::CreateJoinRoomResponse& response);
void* BuildLeaveRoomPayload(ContextObject& ctx, const larknet::LeaveRoomReply& reply);
void* BuildGetWorldInfoListPayload(ContextObject& ctx, const larknet::GetWorldInfoListReply& reply);
void* BuildSearchRoomPayload(ContextObject& ctx, const larknet::SearchRoomReply& reply);
void* BuildSearchRoomPayloadA(ContextObject& ctx, const larknet::SearchRoomReply& reply);
void* BuildGetRoomDataExternalListPayload(ContextObject& ctx, const larknet::GetRoomDataExternalListReply& reply);
void* BuildGetRoomDataExternalListPayloadA(ContextObject& ctx, const larknet::GetRoomDataExternalListReply& reply);
void* BuildGetRoomMemberDataExternalListPayload(ContextObject& ctx,
                                                const larknet::GetRoomMemberDataExternalListReply& reply);
void* BuildGetRoomMemberDataExternalListPayloadA(ContextObject& ctx,
                                                 const larknet::GetRoomMemberDataExternalListReply& reply);
void* BuildGetUserInfoListPayload(ContextObject& ctx, const larknet::GetUserInfoListReply& reply);
void* BuildGetUserInfoListPayloadA(ContextObject& ctx, const larknet::GetUserInfoListReply& reply);
/// From the context's room cache; null (payload untouched) when not cached.
void* BuildGetRoomDataInternalPayload(ContextObject& ctx, u64 room_id);
void* BuildRoomMessagePayload(CallbackPayload& payload, bool is_a, u8 cast_type,
                              const std::vector<u16>& destinations, const MemberCache* sender,
                              const std::vector<u8>& body);

} // namespace Libraries::Np::NpMatching2
