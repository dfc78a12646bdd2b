#pragma once

// The service's room notifications as the game receives them: room events
// keep the context's room and member caches and peer records current, start
// signaling to a member who joined and declare a member who left dead, and
// queue the game's room-event callback; room messages queue its room-message
// callback. Both run on the service client's reader thread.

#include "common/types.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"

namespace LarkNet {
struct NotifyRoomEvent;
struct NotifyRoomMessage;
} // namespace LarkNet

namespace Libraries::Np::NpMatching2 {

inline constexpr u16 kRoomEventMemberJoined = 0x1101;
inline constexpr u16 kRoomEventMemberLeft = 0x1102;
inline constexpr u16 kRoomEventUpdated = 0x1103;
inline constexpr u16 kRoomEventOwnerChanged = 0x1105;
inline constexpr u16 kRoomEventDataInternalChanged = 0x1106;
inline constexpr u16 kRoomEventMemberJoinedA = 0x8101;
inline constexpr u16 kRoomEventMemberLeftA = 0x8102;
inline constexpr u16 kRoomMessageEvent = 0x2102;
inline constexpr u16 kRoomMessageEventA = 0x9102;

/// The 40-byte member update record (member data record, cause) in the
/// payload, which becomes its data.
void* BuildMemberUpdate(CallbackPayload& payload, const RoomCache& room, const MemberCache& member, u8 cause,
                        bool a_form);

void HandleRoomEvent(const LarkNet::NotifyRoomEvent& event);
void HandleRoomMessage(const LarkNet::NotifyRoomMessage& message);

} // namespace Libraries::Np::NpMatching2
