#pragma once

// A scriptable stand-in for the online service, on 127.0.0.1 only. Each
// accepted connection gets the scripted first packet, then every request is
// recorded and answered from the script; notifications and further packets
// are pushed by the test. Misbehaviour switches cover silence, a wrong first
// packet, oversize, undersize and cut headers and a close in the middle of a
// reply.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace LarkNetTest {

using Bytes = std::vector<std::uint8_t>;

struct RecordedPacket {
    std::uint8_t type = 0;
    std::uint16_t command = 0;
    std::uint64_t packet_id = 0;
    Bytes body;
};

enum class FirstPacket {
    ServerInfo,   ///< type 3 with server_info_body
    Silence,      ///< nothing at all
    WrongType,    ///< a reply packet instead
    Oversize,     ///< a ServerInfo header whose total_size is above the limit
    Undersize,    ///< a ServerInfo header whose total_size is below the header's 15
    CutServerInfo,  ///< a ServerInfo whose body breaks off, then the connection closes
};

/// Where the room keeper says a member is reached: dotted IPv4 text and port
/// (host byte order); an empty text for none.
struct MemberAddress {
    std::string ip;
    std::uint16_t port = 0;
};

/// The room keeper: rooms by id, members with the address their account is
/// reached at, create, join, search, leave, context start/stop and
/// signaling-info replies, and room events pushed to the other members'
/// connections (members of other connections, or scripted by the test). A
/// member whose connection ends leaves its rooms as a leave would (the
/// others hear member-left, then an owner change when it owned the room; a
/// room its owner left empty is owned by the next member who joins it).
struct RoomKeeping {
    /// The address of a signed-in account's member; unset or empty: none.
    std::function<MemberAddress(const std::string& npid)> address_of;
};

struct FakeScript {
    FirstPacket first = FirstPacket::ServerInfo;
    /// Connections accepted before this count get silence whatever `first` says.
    int silent_connections = 0;
    Bytes server_info_body = {1, 0, 0, 0};
    /// Reply bodies by command; a command without an entry gets no reply.
    std::map<std::uint16_t, Bytes> replies;
    /// On a request with this command, half of a reply is sent and the
    /// connection closed.
    std::optional<std::uint16_t> close_mid_reply_on;
    /// Keeps rooms (commands 100 to 106 answered by the keeper).
    std::optional<RoomKeeping> rooms;
};

/// A member of a kept room.
struct KeptMember {
    std::uint16_t member_id = 0;
    std::string npid;
    MemberAddress address;
    int connection = -1;  ///< -1: scripted by the test
};

/// An error byte followed by a blob of the serialised message.
template <typename Message>
Bytes ReplyBody(std::uint8_t error, const Message& message) {
    const std::string bytes = message.SerializeAsString();
    Bytes body{error, 0, 0, 0, 0};
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        body[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
    return body;
}

class FakeService {
public:
    explicit FakeService(FakeScript script);
    ~FakeService();

    std::uint16_t Port() const { return listener.Port(); }
    int Connections() const;

    /// Waits until at least count requests arrived (or the test gives up);
    /// returns them all.
    std::vector<RecordedPacket> WaitForRequests(std::size_t count);
    /// Sends a packet on the newest connection.
    void Push(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body);
    /// Raw bytes on the newest connection.
    void PushRaw(const Bytes& bytes);
    /// Cuts the newest connection, as a network drop would.
    void DropNewest();
    /// While held, a new connection gets nothing (its server info first of
    /// all) until the hold ends: a client that comes back waits there.
    void HoldNewConnections(bool hold);
    /// True once the newest connection's peer has closed (false when the
    /// test gives up).
    bool WaitForPeerClose();

    // The room keeper (FakeScript::rooms).
    /// A room owned by a scripted member; its id.
    std::uint64_t AddScriptedRoom(const std::string& owner_npid, const MemberAddress& owner);
    /// A scripted member joins (member-joined pushed to the connected members); its id.
    std::uint16_t AddScriptedMember(std::uint64_t room, const std::string& npid, const MemberAddress& where);
    /// The member leaves (member-left, then an owner change when it owned the room).
    void RemoveMember(std::uint64_t room, std::uint16_t member_id);
    /// The owner becomes this member (owner-changed pushed).
    void ChangeOwner(std::uint64_t room, std::uint16_t member_id);
    /// A raw room event (notification 10) to every connected member of the room.
    void PushRoomEvent(std::uint64_t room, std::uint32_t event, std::uint16_t member_id);
    /// The signaling address the keeper answers for an account not in a room.
    void SetSignalingAddress(const std::string& npid, const MemberAddress& where);
    std::vector<KeptMember> Members(std::uint64_t room) const;
    std::uint16_t Owner(std::uint64_t room) const;
    /// Waits until the room has this many members (false when the test gives
    /// up).
    bool WaitForMembers(std::uint64_t room, std::size_t count);

private:
    struct KeptRoom {
        std::uint16_t owner = 0;
        std::uint16_t next_member = 1;
        std::map<std::uint16_t, KeptMember> members;
    };
    struct KeptConnection {
        std::string npid;
        std::uint32_t context_id = 0;
    };

    void AcceptLoop();
    /// True when the keeper answered the request.
    bool KeepRooms(Platform::TcpSocket& socket, int index, const RecordedPacket& packet);
    void PushRoomEventLocked(std::uint64_t room, std::uint32_t event, std::uint16_t member_id,
                             std::uint16_t previous_owner, int except_connection);
    void LeaveLocked(std::uint64_t room, std::uint16_t member_id, int except_connection);
    void Serve(Platform::TcpSocket& socket, int index);
    void Send(Platform::TcpSocket& socket, const Bytes& bytes);

    FakeScript script;
    Platform::LoopbackListener listener;
    std::thread acceptor;
    std::vector<std::thread> servers;
    std::vector<std::unique_ptr<Platform::TcpSocket>> sockets;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<RecordedPacket> requests;
    int connections = 0;
    int closed_connections = 0;
    std::set<int> ended_connections; ///< by index: nothing more is sent on them
    bool stopping = false;
    bool hold_new = false;
    std::map<int, KeptConnection> kept_connections;
    std::map<std::uint64_t, KeptRoom> kept_rooms;
    std::map<std::string, MemberAddress> signaling_addresses;
    std::uint64_t next_room = 0x5000;
};

Bytes Frame(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body);

} // namespace LarkNetTest
