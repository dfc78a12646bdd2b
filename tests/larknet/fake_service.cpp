/*
 * Runs a scripted LarkNet server on a TCP port for the client tests. An accept thread gives each
 * connection its own thread, which sends a chosen first packet, then reads requests, records them
 * and answers from the rooms it keeps or from the script. Tests call in from their own thread to
 * push packets, change rooms or wait for a state. One mutex guards the sockets, counters, recorded
 * requests and rooms, and one condition variable wakes the waits. Methods ending in Locked expect
 * the caller to hold that mutex. A connection's index is its place in the socket list, so sockets
 * are not taken out when they close.
 */
#include "larknet/fake_service.h"

#include <chrono>

#include "emulator/larknet/client.h"
#include "emulator/larknet/packet.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "support/test_time.h"

namespace LarkNetTest {

// The type is a plain number, so a test can also send one that the client does not know.
Bytes Frame(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body) {
    return LarkNet::FramePacket(static_cast<LarkNet::PacketType>(type), command, packet_id, body);
}

FakeService::FakeService(FakeScript script_) : script(std::move(script_)) {
    // Port 0 lets the system pick a free port. Listening starts before the thread does, so a
    // client can connect as soon as the constructor returns.
    listener.Listen(0);
    acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. Shutting the sockets down wakes threads blocked in a read, and the notify
// wakes those held before their first packet. The acceptor is joined before the servers, so the
// list of threads no longer grows while it is walked. The mutex is free during the joins, because
// the ending threads need it.
FakeService::~FakeService() {
    {
        std::scoped_lock lock{mutex};
        stopping = true;
        for (auto& socket : sockets) {
            socket->Shutdown();
        }
    }
    cv.notify_all();
    acceptor.join();
    for (auto& server : servers) {
        server.join();
    }
}

int FakeService::Connections() const {
    std::scoped_lock lock{mutex};
    return connections;
}

void FakeService::AcceptLoop() {
    for (;;) {
        {
            std::scoped_lock lock{mutex};
            if (stopping) {
                return;
            }
        }
        // Comes back without a socket when nobody connected in time, so the loop gets to look at
        // stopping again.
        auto socket = listener.Accept(20);
        if (!socket) {
            continue;
        }
        // Looked at again under the lock: a connection accepted while the destructor ran would
        // miss its shutdown, and the join of its thread could wait for ever.
        std::scoped_lock lock{mutex};
        if (stopping) {
            return;
        }
        // The list holds pointers, so this reference stays valid after the move and when the list
        // grows.
        Platform::TcpSocket& ref = *socket;
        sockets.push_back(std::move(socket));
        // The first connection gets 0, the position its socket has just taken in the list.
        const int index = connections++;
        servers.emplace_back([this, &ref, index] { Serve(ref, index); });
        cv.notify_all();
    }
}

void FakeService::Send(Platform::TcpSocket& socket, const Bytes& bytes) {
    socket.SendAll(bytes.data(), bytes.size());
}

void FakeService::Serve(Platform::TcpSocket& socket, int index) {
    // Runs once at the end of each connection. The index is marked as ended before the rooms are
    // updated, so that no event is sent to this connection any more. When the whole service stops,
    // the rooms are left as they are.
    const auto finish = [&] {
        std::scoped_lock lock{mutex};
        ++closed_connections;
        ended_connections.insert(index);
        if (script.rooms && !stopping) {
            // The member's connection ended: it is out of every room it was
            // in, and the others hear that it left, as after its leave.
            for (auto& [room_id, room] : kept_rooms) {
                // Collected first, because LeaveLocked erases from the member list that the loop
                // above is walking.
                std::vector<std::uint16_t> gone;
                for (const auto& [member_id, member] : room.members) {
                    if (member.connection == index) {
                        gone.push_back(member_id);
                    }
                }
                for (const std::uint16_t member_id : gone) {
                    LeaveLocked(room_id, member_id, index);
                }
            }
        }
        cv.notify_all();
    };
    {
        // A connection that came while new ones are held waits before its first packet.
        std::unique_lock lock{mutex};
        // The wait also ends on stopping, or the destructor could not join this thread.
        cv.wait(lock, [&] { return !hold_new || stopping; });
    }
    // With silent_connections at 2, connections 0 and 1 stay silent and connection 2 gets the
    // script's first packet.
    const FirstPacket first = index < script.silent_connections ? FirstPacket::Silence : script.first;
    switch (first) {
    case FirstPacket::ServerInfo:
        Send(socket, Frame(3, 0, 0, script.server_info_body));
        break;
    case FirstPacket::Silence:
        break;
    case FirstPacket::WrongType:
        Send(socket, Frame(1, 0, 0, {}));
        break;
    case FirstPacket::Oversize: {
        // The size field lies at offset 3, after one byte of type and two of command. It declares
        // one byte more than is allowed and no body follows, so the client has to refuse the
        // header by itself.
        Bytes header = Frame(3, 0, 0, {});
        LarkNet::LarkNetClient::PutLE32(header, 3, LarkNet::MaxPacketSize + 1);
        Send(socket, header);
        break;
    }
    case FirstPacket::Undersize: {
        // The declared total is one byte less than the header alone takes.
        Bytes header = Frame(3, 0, 0, {1, 0, 0, 0});
        LarkNet::LarkNetClient::PutLE32(header, 3, LarkNet::HeaderSize - 1);
        Send(socket, header);
        break;
    }
    case FirstPacket::CutServerInfo: {
        // The header declares a body of 4 bytes, 2 are sent, and the connection ends inside the
        // body.
        Bytes packet = Frame(3, 0, 0, {1, 0, 0, 0});
        packet.resize(LarkNet::HeaderSize + 2);
        Send(socket, packet);
        socket.Shutdown();
        break;
    }
    }
    for (;;) {
        std::uint8_t header_bytes[LarkNet::HeaderSize];
        if (!socket.ReceiveAll(header_bytes, sizeof(header_bytes))) {
            break;
        }
        const auto header = LarkNet::ParseHeader(header_bytes);
        // Checked before the subtraction below, where a total smaller than the header would wrap
        // to a huge body size. Without a valid size the next packet cannot be found, so the
        // connection ends.
        if (!LarkNet::IsValidTotalSize(header.total_size)) {
            break;
        }
        RecordedPacket packet{header.type, header.command, header.packet_id,
                              Bytes(header.total_size - LarkNet::HeaderSize)};
        if (!socket.ReceiveAll(packet.body.data(), packet.body.size())) {
            break;
        }
        {
            std::scoped_lock lock{mutex};
            // Recorded before any answer goes out, so a test that has seen the reply also finds
            // the request.
            requests.push_back(packet);
            cv.notify_all();
        }
        // True means that the room keeper has answered; otherwise the script gets its turn.
        if (script.rooms && KeepRooms(socket, index, packet)) {
            continue;
        }
        if (script.close_mid_reply_on == header.command) {
            // The header promises 64 bytes of body, 10 are sent, and then the connection closes.
            Bytes reply = Frame(1, header.command, header.packet_id, Bytes(64, 0));
            reply.resize(LarkNet::HeaderSize + 10);
            Send(socket, reply);
            socket.Shutdown();
            break;
        }
        // A command that the script has no reply for gets no answer, and the connection stays
        // open.
        const auto reply = script.replies.find(header.command);
        if (reply != script.replies.end()) {
            Send(socket, Frame(1, header.command, header.packet_id, reply->second));
        }
    }
    finish();
}

// Gives up after a time limit and returns what has come by then, so the list can be shorter than
// count, or longer; the caller has to check its size.
std::vector<RecordedPacket> FakeService::WaitForRequests(std::size_t count) {
    std::unique_lock lock{mutex};
    cv.wait_until(lock, QmTest::GiveUpTime(), [&] { return requests.size() >= count; });
    return requests;
}

void FakeService::Push(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id,
                       const Bytes& body) {
    PushRaw(Frame(type, command, packet_id, body));
}

void FakeService::PushRaw(const Bytes& bytes) {
    std::unique_lock lock{mutex};
    // Waits for a first connection, as a test may push before the accept thread has taken the
    // client in. If none comes in time, the bytes are dropped. The newest socket is used even when
    // its connection is being held.
    cv.wait_until(lock, QmTest::GiveUpTime(), [&] { return !sockets.empty(); });
    if (!sockets.empty()) {
        Send(*sockets.back(), bytes);
    }
}

// Affects connections that have not had their first packet yet; those past that point go on as
// before.
void FakeService::HoldNewConnections(bool hold) {
    std::scoped_lock lock{mutex};
    hold_new = hold;
    cv.notify_all();
}

void FakeService::DropNewest() {
    std::scoped_lock lock{mutex};
    if (!sockets.empty()) {
        // The socket is shut down but stays in the list. Its own thread then sees the read fail
        // and does the closing work.
        sockets.back()->Shutdown();
    }
}

// True once all connections made so far have ended. The check for more than zero is needed because
// 0 >= 0 would hold before the first client came.
bool FakeService::WaitForPeerClose() {
    std::unique_lock lock{mutex};
    return cv.wait_until(lock, QmTest::GiveUpTime(),
                       [&] { return closed_connections >= connections && connections > 0; });
}

} // namespace LarkNetTest

// ---- The room keeper ---------------------------------------------------------

namespace LarkNetTest {

namespace {

constexpr std::uint32_t kOwnerFlag = 0x80000000u;

// Gives nothing both when the body holds no readable blob and when the message in it does not
// parse, so callers have one failure to handle.
template <typename Message>
std::optional<Message> ParseRequest(const Bytes& body) {
    const std::optional<std::string> blob = LarkNet::ReadBlob(body, 0);
    Message message;
    if (!blob || !message.ParseFromString(*blob)) {
        return std::nullopt;
    }
    return message;
}

// The owner flag is worked out from the room's current owner at each call and not stored with the
// member, so a change of owner needs no update of member records.
void FillMember(larknet::MatchingRoomMemberData& out, const KeptMember& member, std::uint16_t owner) {
    out.set_npid(member.npid);
    out.set_member_id(member.member_id);
    out.set_addr(member.address.ip);
    out.set_port(member.address.port);
    out.set_flag_attr(member.member_id == owner ? kOwnerFlag : 0);
}

} // namespace

// Answers the room commands from the kept state and returns true, or returns false to leave the
// command to the script. The mutex is taken for the whole call; some cases release it just before
// they send.
bool FakeService::KeepRooms(Platform::TcpSocket& socket, int index, const RecordedPacket& packet) {
    const auto command = static_cast<LarkNet::CommandType>(packet.command);
    // Repeats the command and packet id of the request, which tie the reply to it.
    const auto reply = [&](const Bytes& body) { Send(socket, Frame(1, packet.command, packet.packet_id, body)); };
    std::unique_lock lock{mutex};
    KeptConnection& connection = kept_connections[index];
    switch (command) {
    case LarkNet::CommandType::Login:
        if (const auto login = ParseRequest<larknet::LoginRequest>(packet.body)) {
            // The name from the login is what this connection's members are called in rooms later
            // on.
            connection.npid = login->npid();
        }
        return false;  // the script answers the login
    case LarkNet::CommandType::ContextStart:
        if (const auto start = ParseRequest<larknet::ContextStartRequest>(packet.body)) {
            // Kept because each room event sent to this connection has to name its context.
            connection.context_id = start->context_id();
        }
        lock.unlock();
        reply({0});
        return true;
    case LarkNet::CommandType::ContextStop:
        lock.unlock();
        reply({0});
        return true;
    case LarkNet::CommandType::CreateRoom: {
        const std::uint64_t id = next_room++;
        KeptRoom& room = kept_rooms[id];
        // Ids count up within the room and are not given out again after a leave. Without an
        // address function the member gets a default address.
        KeptMember member{room.next_member++, connection.npid,
                          script.rooms->address_of ? script.rooms->address_of(connection.npid) : MemberAddress{},
                          index};
        room.owner = member.member_id;
        room.members[member.member_id] = member;
        larknet::CreateRoomReply answer;
        answer.set_room_id(id);
        larknet::CreateJoinRoomResponse& response = *answer.mutable_response();
        response.mutable_room_data()->set_room_id(id);
        response.mutable_room_data()->set_max_slot(4);
        response.mutable_room_data()->set_server_id(1);
        response.mutable_room_data()->set_world_id(1);
        FillMember(*response.add_members(), member, room.owner);
        response.set_me_member_id(member.member_id);
        response.set_owner_member_id(room.owner);
        // Sent under the lock: a room event the test pushes comes after it.
        reply(ReplyBody(0, answer));
        cv.notify_all();
        return true;
    }
    case LarkNet::CommandType::JoinRoom: {
        const auto request = ParseRequest<larknet::JoinRoomRequest>(packet.body);
        // A request that does not parse is treated like one for an unknown room.
        const auto found = request ? kept_rooms.find(request->room_id()) : kept_rooms.end();
        if (found == kept_rooms.end()) {
            lock.unlock();
            reply({1});
            return true;
        }
        KeptRoom& room = found->second;
        KeptMember member{room.next_member++, connection.npid,
                          script.rooms->address_of ? script.rooms->address_of(connection.npid) : MemberAddress{},
                          index};
        room.members[member.member_id] = member;
        // An owner of 0 means that everyone had left. This has to come before the members are
        // written to the answer, or the new owner would lack its flag.
        if (room.owner == 0) {
            room.owner = member.member_id;
        }
        larknet::JoinRoomReply answer;
        answer.set_room_id(found->first);
        larknet::CreateJoinRoomResponse& response = *answer.mutable_response();
        response.mutable_room_data()->set_room_id(found->first);
        response.mutable_room_data()->set_max_slot(4);
        response.mutable_room_data()->set_server_id(1);
        response.mutable_room_data()->set_world_id(1);
        for (const auto& [id, other] : room.members) {
            FillMember(*response.add_members(), other, room.owner);
        }
        response.set_me_member_id(member.member_id);
        response.set_owner_member_id(room.owner);
        // The reply first, then the others hear of the new member.
        Send(socket, Frame(1, packet.command, packet.packet_id, ReplyBody(0, answer)));
        // The joiner is left out: it has learned of itself from the reply.
        PushRoomEventLocked(found->first, 0x1101, member.member_id, 0, index);
        cv.notify_all();
        return true;
    }
    case LarkNet::CommandType::LeaveRoom: {
        // The reply names the room asked for even when it is unknown or the sender is not in it;
        // an unreadable request gives room 0.
        const auto request = ParseRequest<larknet::LeaveRoomRequest>(packet.body);
        const std::uint64_t id = request ? request->room_id() : 0;
        larknet::LeaveRoomReply answer;
        answer.set_room_id(id);
        Send(socket, Frame(1, packet.command, packet.packet_id, ReplyBody(0, answer)));
        if (const auto found = kept_rooms.find(id); found != kept_rooms.end()) {
            for (const auto& [member_id, member] : found->second.members) {
                if (member.connection == index) {
                    LeaveLocked(id, member_id, index);
                    // LeaveLocked has erased the element the loop stands on, so the loop must not
                    // take another step.
                    break;
                }
            }
        }
        cv.notify_all();
        return true;
    }
    // Lists all kept rooms without looking at the request, including those that everyone has left,
    // which show 0 members and no owner name.
    case LarkNet::CommandType::SearchRoom: {
        larknet::SearchRoomReply answer;
        for (const auto& [id, room] : kept_rooms) {
            larknet::MatchingRoomDataExternal& out = *answer.add_rooms();
            out.set_room_id(id);
            out.set_max_slot(4);
            out.set_server_id(1);
            out.set_world_id(1);
            out.set_cur_member_num(static_cast<std::uint32_t>(room.members.size()));
            if (const auto owner = room.members.find(room.owner); owner != room.members.end()) {
                out.set_owner_npid(owner->second.npid);
            }
        }
        // The range counts from 1: three rooms give start 1, total 3 and size 3.
        answer.set_range_start(1);
        answer.set_range_total(static_cast<std::uint32_t>(kept_rooms.size()));
        answer.set_range_size(static_cast<std::uint32_t>(kept_rooms.size()));
        lock.unlock();
        reply(ReplyBody(0, answer));
        return true;
    }
    case LarkNet::CommandType::RequestSignalingInfos: {
        const auto request = ParseRequest<larknet::RequestSignalingInfosRequest>(packet.body);
        larknet::RequestSignalingInfosReply answer;
        if (request) {
            answer.set_target_npid(request->target_npid());
            MemberAddress where;
            // An address set by SetSignalingAddress wins. Otherwise the script's function is
            // asked, but just for names that some connection has logged in with; for others the
            // default address goes out.
            if (const auto known = signaling_addresses.find(request->target_npid());
                known != signaling_addresses.end()) {
                where = known->second;
            } else if (script.rooms->address_of) {
                for (const auto& [other, kept] : kept_connections) {
                    if (kept.npid == request->target_npid()) {
                        where = script.rooms->address_of(kept.npid);
                    }
                }
            }
            answer.set_target_ip(where.ip);
            answer.set_target_port(where.port);
        }
        lock.unlock();
        reply(ReplyBody(0, answer));
        return true;
    }
    default:
        return false;
    }
}

// Sends one event about member_id to the room's connected members, except the given connection; -1
// excludes nobody. The caller holds the mutex, so events go out in the order of the room changes.
void FakeService::PushRoomEventLocked(std::uint64_t room_id, std::uint32_t event, std::uint16_t member_id,
                                      std::uint16_t previous_owner, int except_connection) {
    const auto room = kept_rooms.find(room_id);
    if (room == kept_rooms.end()) {
        return;
    }
    KeptMember subject;
    if (const auto found = room->second.members.find(member_id); found != room->second.members.end()) {
        subject = found->second;
    } else {
        // The member is not in the room, so the event carries its id and otherwise default fields.
        subject.member_id = member_id;
    }
    for (const auto& [id, member] : room->second.members) {
        // Scripted members have connection -1 and no socket to send to.
        if (member.connection < 0 || member.connection == except_connection ||
            member.connection >= static_cast<int>(sockets.size()) || ended_connections.contains(member.connection)) {
            continue;
        }
        larknet::NotifyRoomEvent notice;
        // The context is the receiver's own, so it can differ from one copy of the event to the
        // next.
        notice.set_context_id(kept_connections[member.connection].context_id);
        notice.set_room_id(room_id);
        notice.set_event(event);
        FillMember(*notice.mutable_member(), subject, room->second.owner);
        notice.set_prev_owner_member_id(previous_owner);
        Send(*sockets[member.connection],
             Frame(2, static_cast<std::uint16_t>(LarkNet::NotificationType::RoomEvent), 0,
                   LarkNet::MakeProtoPayload(notice)));
    }
}

// Takes a member out and tells the others, with 0x1102 for the leave and, if it was the owner,
// 0x1105 for the new one. An unknown room or member changes nothing. An emptied room stays in the
// list and can be joined again.
void FakeService::LeaveLocked(std::uint64_t room_id, std::uint16_t member_id, int except_connection) {
    const auto room = kept_rooms.find(room_id);
    if (room == kept_rooms.end() || !room->second.members.contains(member_id)) {
        return;
    }
    // The others hear it while the member is still listed (its record goes with the event).
    PushRoomEventLocked(room_id, 0x1102, member_id, 0, except_connection);
    room->second.members.erase(member_id);
    if (room->second.owner == member_id && !room->second.members.empty()) {
        // The first member still listed takes over. The change is made before the event, so the
        // event shows the new owner with its flag.
        room->second.owner = room->second.members.begin()->first;
        PushRoomEventLocked(room_id, 0x1105, room->second.owner, member_id, except_connection);
    } else if (room->second.owner == member_id) {
        // Nobody is left to own it: the next member to join does.
        room->second.owner = 0;
    }
}

std::uint64_t FakeService::AddScriptedRoom(const std::string& owner_npid, const MemberAddress& owner) {
    std::scoped_lock lock{mutex};
    const std::uint64_t id = next_room++;
    KeptRoom& room = kept_rooms[id];
    // Connection -1 marks a member without a client behind it; it is sent no events.
    KeptMember member{room.next_member++, owner_npid, owner, -1};
    room.owner = member.member_id;
    room.members[member.member_id] = member;
    return id;
}

std::uint16_t FakeService::AddScriptedMember(std::uint64_t room_id, const std::string& npid,
                                             const MemberAddress& where) {
    std::scoped_lock lock{mutex};
    const auto room = kept_rooms.find(room_id);
    if (room == kept_rooms.end()) {
        // 0 tells the caller that the room does not exist; no event is sent.
        return 0;
    }
    KeptMember member{room->second.next_member++, npid, where, -1};
    room->second.members[member.member_id] = member;
    PushRoomEventLocked(room_id, 0x1101, member.member_id, 0, -1);
    cv.notify_all();
    return member.member_id;
}

void FakeService::RemoveMember(std::uint64_t room, std::uint16_t member_id) {
    std::scoped_lock lock{mutex};
    // Nobody is excluded, so a connected member that is removed hears of its own leave too.
    LeaveLocked(room, member_id, -1);
    cv.notify_all();
}

void FakeService::ChangeOwner(std::uint64_t room_id, std::uint16_t member_id) {
    std::scoped_lock lock{mutex};
    const auto room = kept_rooms.find(room_id);
    if (room == kept_rooms.end()) {
        return;
    }
    const std::uint16_t previous = room->second.owner;
    // Set before the push, which takes the owner flag from the room. The id is not checked against
    // the member list.
    room->second.owner = member_id;
    PushRoomEventLocked(room_id, 0x1105, member_id, previous, -1);
}

// Sends an event without changing the room, for events that the keeper does not produce by itself.
void FakeService::PushRoomEvent(std::uint64_t room, std::uint32_t event, std::uint16_t member_id) {
    std::scoped_lock lock{mutex};
    PushRoomEventLocked(room, event, member_id, 0, -1);
}

void FakeService::SetSignalingAddress(const std::string& npid, const MemberAddress& where) {
    std::scoped_lock lock{mutex};
    signaling_addresses[npid] = where;
}

std::vector<KeptMember> FakeService::Members(std::uint64_t room_id) const {
    std::scoped_lock lock{mutex};
    std::vector<KeptMember> out;
    if (const auto room = kept_rooms.find(room_id); room != kept_rooms.end()) {
        for (const auto& [id, member] : room->second.members) {
            out.push_back(member);
        }
    }
    return out;
}

// 0 stands both for an unknown room and for one without an owner.
std::uint16_t FakeService::Owner(std::uint64_t room_id) const {
    std::scoped_lock lock{mutex};
    const auto room = kept_rooms.find(room_id);
    return room == kept_rooms.end() ? 0 : room->second.owner;
}

bool FakeService::WaitForMembers(std::uint64_t room_id, std::size_t count) {
    std::unique_lock lock{mutex};
    return cv.wait_until(lock, QmTest::GiveUpTime(), [&] {
        // The count must match exactly, so this can wait for a room to shrink as well as to grow.
        // A room that does not exist never matches, not even a count of 0.
        const auto room = kept_rooms.find(room_id);
        return room != kept_rooms.end() && room->second.members.size() == count;
    });
}

} // namespace LarkNetTest
