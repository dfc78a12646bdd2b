#pragma once

// The online service's packet framing: a 15-byte little-endian header (type,
// command, total size, packet id) followed by the body. Protobuf messages and
// texts ride in blobs: a 32-bit length, then that many bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LarkNet {

enum class PacketType : std::uint8_t {
    Request = 0,
    Reply = 1,
    Notification = 2,
    ServerInfo = 3,
};

enum class CommandType : std::uint16_t {
    Login = 0,
    AddFriend = 8,
    RemoveFriend = 9,
    AddBlock = 10,
    RemoveBlock = 11,
    GetServerFeatures = 12,
    GetBoardInfo = 30,
    RecordScore = 31,
    RecordScoreGameData = 32,
    GetScoreGameData = 33,
    GetScoreRange = 34,
    GetScoreFriends = 35,
    GetScoreNpId = 36,
    GetScoreAccountId = 37,
    GetScoreGameDataByAccountId = 38,
    GetToken = 39,
    SetAppearOffline = 40,
    ContextStart = 100,
    CreateRoom = 101,
    JoinRoom = 102,
    LeaveRoom = 103,
    SearchRoom = 104,
    RequestSignalingInfos = 105,
    ContextStop = 106,
    SetUserInfo = 107,
    SetRoomDataInternal = 108,
    SetRoomDataExternal = 109,
    KickoutRoomMember = 110,
    GetWorldInfoList = 111,
    GetRoomDataExternalList = 112,
    GetUserInfoList = 113,
    GetRoomMemberDataExternalList = 114,
    SendRoomMessage = 115,
};

enum class NotificationType : std::uint16_t {
    FriendQuery = 5,
    FriendNew = 6,
    FriendLost = 7,
    FriendStatus = 8,
    RoomEvent = 10,
    RoomMessage = 11,
    WebApiPushEvent = 17,
};

/// The error byte at the start of every reply body; 0 is success.
using ErrorType = std::uint8_t;

constexpr std::size_t HeaderSize = 15;
/// Largest total_size (header included) that a reader accepts.
constexpr std::uint32_t MaxPacketSize = 0x800000;
/// The only protocol version the client speaks.
constexpr std::uint32_t ProtocolVersion = 1;

struct PacketHeader {
    std::uint8_t type = 0;
    std::uint16_t command = 0;
    std::uint32_t total_size = 0;
    std::uint64_t packet_id = 0;
};

// The little-endian readers and writers and the blob reader are static members
// of LarkNetClient (client.h); they are defined with the framing in packet.cpp.

PacketHeader ParseHeader(const std::uint8_t* bytes);
/// True when total_size lies within HeaderSize..MaxPacketSize.
bool IsValidTotalSize(std::uint32_t total_size);

/// A whole packet: header with total_size = body size + 15, then the body.
std::vector<std::uint8_t> FramePacket(PacketType type, std::uint16_t command,
                                      std::uint64_t packet_id,
                                      const std::vector<std::uint8_t>& body);

/// The bytes of the blob at offset; nothing when fewer than 4 bytes remain
/// there or its length runs past the end of the body.
std::optional<std::string> ReadBlob(const std::vector<std::uint8_t>& body, std::size_t offset);

/// Bytes as a blob: 32-bit length, then the bytes.
std::vector<std::uint8_t> MakeBlob(const std::string& bytes);

/// Serialises a message into a blob.
template <typename Message>
std::vector<std::uint8_t> MakeProtoPayload(const Message& message) {
    return MakeBlob(message.SerializeAsString());
}

} // namespace LarkNet
