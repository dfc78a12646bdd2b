/*
 * Carries matching requests to the online service and turns the answers into scheduled events for
 * the game. MmSubmitRequest files what it sends under the packet id, and OnMatchingReply takes
 * that entry out, builds the payload and schedules the event. Peer address look-ups share the
 * reply entry point but use their own table, where the caller sleeps until an answer or a
 * deadline. SetMmLarkNetClient comes first: it installs the client, hands NpSignaling its hooks
 * and endpoint, and rejoins held rooms when the client changed. Client, pending and look-up state
 * have separate mutexes; RoomStateMutex guards the room caches.
 */
#include "emulator/core/libraries/np_matching2/np_matching2.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/core/libraries/np_matching2/np_matching2_mm.h"
#include "emulator/core/libraries/np_matching2/np_matching2_payloads.h"
#include "emulator/core/libraries/np_matching2/np_matching2_room_events.h"
#include "emulator/core/libraries/np_matching2/np_matching2_signaling.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/notifications.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* Log = "Lib.NpMatching2";

// An answer to an address look-up, kept unparsed: the thread that delivers it only stores it, and
// the waiting thread in RequestSignalingInfos does the decoding.
struct SignalingReply {
    LarkNet::ErrorType error = 0;
    std::vector<u8> payload;
};

// What must be remembered between a submission and its reply. Entries are filled from brace lists
// by position, so the order of the fields matters: the short form in MmSubmitRequest stops at the
// callback and leaves resume false and room_id 0.
struct PendingRequest {
    u16 ctx_id = 0;
    u32 req_id = 0;
    u16 event = 0;
    // Selects the A variant of the payload builder when the reply comes. The event code alone is
    // not enough, because kEventGetUserInfoList has one code for both forms.
    bool a_form = false;
    CallbackSlot callback;
    /// The library's own request after a reconnection (`ResumeRooms`): no
    /// request of the game's is behind it. With the room it joins again.
    bool resume = false;
    u64 room_id = 0;
};

struct MmState {
    // Guards the client pointer, the endpoint, the configured port and the flag below, so that
    // they change together. Calls into NpSignaling are made from copies after it is released.
    std::mutex client_mutex;
    std::shared_ptr<LarkNet::LarkNetClient> client;
    // Address and UDP port are both held in network byte order. The port is 0 while matching is
    // off.
    u32 server_addr = 0;
    u16 server_udp_port = 0;
    // The service's port in host byte order, kept so that CurrentClient can work out the UDP port
    // when matching is turned on after the client was installed.
    u16 configured_port = 0;
    // The client's flag as last seen here. CurrentClient compares it with the client's present
    // answer to notice a change.
    bool matching2_enabled = false;

    std::mutex pending_mutex;
    // Keyed by the packet id SubmitRequest returned. An entry leaves when its reply arrives, when
    // its context goes, or when the client is replaced or cleared.
    std::map<u64, PendingRequest> pending;

    std::mutex infos_mutex;
    std::condition_variable infos_cv;
    /// Look-ups still waiting; a reply for another packet id is dropped, so
    /// the table holds only answers someone takes.
    std::set<u64> infos_waiting;
    std::map<u64, SignalingReply> infos;
};

MmState& Mm() {
    // Allocated once and never deleted, so no destructor runs at process exit while another thread
    // could still be using the mutexes or tables.
    static MmState* state = new MmState();
    return *state;
}

// Installed as the context manager's on_context_gone hook. A reply that arrives later finds no
// entry and OnMatchingReply drops it, so it cannot reach a later context that was given the same
// id. Rejoin entries of the context go as well.
void DropPendingOfContext(u16 ctx_id) {
    MmState& mm = Mm();
    std::scoped_lock lock(mm.pending_mutex);
    std::erase_if(mm.pending, [ctx_id](const auto& entry) { return entry.second.ctx_id == ctx_id; });
}

// Packet ids belong to the client that issued them, so entries from an earlier client could be
// matched with a new client's replies. The two mutexes are taken one after the other, never
// together, and no event is scheduled for the requests dropped.
void DropAllPending() {
    MmState& mm = Mm();
    {
        std::scoped_lock lock(mm.pending_mutex);
        mm.pending.clear();
    }
    {
        std::scoped_lock lock(mm.infos_mutex);
        mm.infos.clear();
    }
    mm.infos_cv.notify_all();
}

// Undoes GiveSignalingTheClient. The connect thread is stopped first, then the hooks, resolver,
// flag and endpoint are withdrawn.
void GiveSignalingNothing() {
    StopMatching2ConnectThread();
    NpSignaling::Stubs::SetTransportHooks({});
    NpSignaling::Stubs::SetPeerResolver(nullptr);
    NpSignaling::Stubs::SetMatching2Enabled(false);
    NpSignaling::Stubs::SetMmServerEndpoint(0, 0);
}

bool ResolvePeerThroughService(std::string_view online_id, u32* addr, u16* port) {
    return RequestSignalingInfos(online_id, addr, port);
}

/// The resolver is installed with every client: it refuses by itself while
/// the service does not offer matching, and it works as soon as the service's
/// features reply (which may come after the sign-in) turns matching on.
void GiveSignalingTheClient(bool enabled, u32 addr, u16 udp_port) {
    NpSignaling::Stubs::SetTransportHooks(NpSignaling::Stubs::PeerTransportHooks());
    NpSignaling::Stubs::SetPeerResolver(&ResolvePeerThroughService);
    NpSignaling::Stubs::SetMatching2Enabled(enabled);
    NpSignaling::Stubs::SetMmServerEndpoint(addr, udp_port);
}

/// The client's room notifications come here (replacing any before).
void InstallRoomListeners(LarkNet::LarkNetClient& client) {
    client.SetRoomListeners([](const LarkNet::NotifyRoomEvent& event) { HandleRoomEvent(event); },
                            [](const LarkNet::NotifyRoomMessage& message) { HandleRoomMessage(message); });
}

/// The client and its matching flag. The service's features reply can come
/// after the client was installed, so the flag is read from the client each
/// time; when it changed, NpSignaling's resolver and endpoint follow it.
std::shared_ptr<LarkNet::LarkNetClient> CurrentClient(bool* matching2 = nullptr) {
    MmState& mm = Mm();
    std::shared_ptr<LarkNet::LarkNetClient> client;
    bool enabled = false;
    bool changed = false;
    u32 addr = 0;
    u16 udp_port = 0;
    {
        // The flag is compared and stored under one lock, so when several threads call at once
        // only one of them sees the change and passes it on. The values for NpSignaling are copied
        // here and used after the lock is released.
        std::scoped_lock lock(mm.client_mutex);
        client = mm.client;
        enabled = client != nullptr && client->IsMatching2Enabled();
        if (client != nullptr && enabled != mm.matching2_enabled) {
            changed = true;
            mm.matching2_enabled = enabled;
            // The UDP port is the configured port plus one: 5000 gives 5001, bytes 13 89 in
            // hexadecimal once in network order.
            mm.server_udp_port = enabled ? htons(static_cast<u16>(mm.configured_port + 1)) : 0;
        }
        addr = mm.server_addr;
        udp_port = mm.server_udp_port;
    }
    if (changed) {
        LOG_INFO(Log, "LarkNet features: matching2_enabled={}", enabled);
        GiveSignalingTheClient(enabled, addr, udp_port);
        // Only started here: the connect thread itself may be the caller.
        if (enabled) {
            StartMatching2ConnectThread();
        }
    }
    if (matching2 != nullptr) {
        *matching2 = enabled;
    }
    return client;
}

/// The reply body's message: a u32 length and that many bytes; a body too
/// short for either is an empty message.
std::string Unframe(const std::vector<u8>& body) {
    return LarkNet::ReadBlob(body, 0).value_or(std::string{});
}

// Unwraps the length-prefixed body, parses it as Reply and passes it to build, which may be a
// builder function or a lambda. Bytes that do not parse give null and build is not called.
template <typename Reply, typename Build>
void* ParseAndBuild(ContextObject& ctx, const std::vector<u8>& body, Build build) {
    Reply reply;
    if (!reply.ParseFromString(Unframe(body))) {
        return nullptr;
    }
    return build(ctx, reply);
}

// Picks the message type and builder for the event the request was filed under, since the reply
// itself names only a command. The caller must hold RoomStateMutex and have set
// ctx.payload_target. Null means there is no data: an unknown event, unreadable bytes or a room
// reply without its response.
void* BuildReply(ContextObject& ctx, u16 event, bool a_form, const std::vector<u8>& body) {
    switch (event) {
    case kEventGetWorldInfoList:
        return ParseAndBuild<larknet::GetWorldInfoListReply>(ctx, body, &BuildGetWorldInfoListPayload);
    case kEventGetRoomMemberDataExternalList:
    case kEventGetRoomMemberDataExternalListA:
        return ParseAndBuild<larknet::GetRoomMemberDataExternalListReply>(
            ctx, body, a_form ? &BuildGetRoomMemberDataExternalListPayloadA : &BuildGetRoomMemberDataExternalListPayload);
    case kEventGetRoomDataExternalList:
    case kEventGetRoomDataExternalListA:
        return ParseAndBuild<larknet::GetRoomDataExternalListReply>(
            ctx, body, a_form ? &BuildGetRoomDataExternalListPayloadA : &BuildGetRoomDataExternalListPayload);
    case kEventGetUserInfoList:
        return ParseAndBuild<larknet::GetUserInfoListReply>(
            ctx, body, a_form ? &BuildGetUserInfoListPayloadA : &BuildGetUserInfoListPayload);
    case kEventCreateJoinRoom:
    case kEventCreateJoinRoomA:
        return ParseAndBuild<larknet::CreateRoomReply>(ctx, body, [a_form](ContextObject& c, const auto& reply) {
            // An unset protobuf submessage reads as a default one, so without this check a reply
            // lacking its response would be built as a room with id 0. The cast gives both returns
            // the same type, which the lambda's deduced return type requires.
            if (!reply.has_response()) {
                return static_cast<void*>(nullptr);
            }
            return a_form ? BuildCreateJoinRoomPayloadA(c, reply.response())
                          : BuildCreateJoinRoomPayload(c, reply.response());
        });
    case kEventJoinRoom:
    case kEventJoinRoomA:
        return ParseAndBuild<larknet::JoinRoomReply>(ctx, body, [a_form](ContextObject& c, const auto& reply) {
            if (!reply.has_response()) {
                return static_cast<void*>(nullptr);
            }
            return a_form ? BuildCreateJoinRoomPayloadA(c, reply.response())
                          : BuildCreateJoinRoomPayload(c, reply.response());
        });
    case kEventLeaveRoom:
        return ParseAndBuild<larknet::LeaveRoomReply>(ctx, body, [](ContextObject& c, const auto& reply) {
            // The room's peers are queued as dead before the leave payload is built, with
            // kErrRoomLeft as the reason. This happens only for a reply that parsed, since the
            // lambda does not run otherwise.
            QueueMatching2DeadForRoomPeers(c, reply.room_id(), kErrRoomLeft);
            return BuildLeaveRoomPayload(c, reply);
        });
    case kEventSearchRoom:
    case kEventSearchRoomA:
        return ParseAndBuild<larknet::SearchRoomReply>(ctx, body,
                                                       a_form ? &BuildSearchRoomPayloadA : &BuildSearchRoomPayload);
    default:
        return nullptr;
    }
}

// --- Rooms after a reconnection -----------------------------------------------
//
// The service takes a member whose connection ended out of every room it was
// in, and its contexts with it. A client that comes after the one that was
// lost (NpHandler's reconnection) starts each context with a room at the
// service again and joins that room again; the answer brings the room's
// caches in step with the room as it stands: the members that left meanwhile
// reach the game as left (their signaling dead, the notice), the ones that
// joined meanwhile as joined, a new owner as an owner change. A room that is
// gone leaves every member gone for this game.

/// A room event for the context's room about one member, as the service
/// would have sent it.
LarkNet::NotifyRoomEvent ResumeEvent(u16 ctx_id, u64 room_id, u16 event, LarkNet::NotifyRoomEvent::Member member) {
    LarkNet::NotifyRoomEvent notice;
    notice.context_id = ctx_id;
    notice.room_id = room_id;
    notice.event = event;
    notice.member = std::move(member);
    return notice;
}

// Sends a context start and a join for each context that holds a room. Nothing is waited for here:
// the answers come through OnMatchingReply, which passes the join's answer to ResumeRoom.
void ResumeRooms(LarkNet::LarkNetClient& client) {
    struct Held {
        u16 ctx_id;
        u64 room_id;
        bool a_form;
    };
    std::vector<Held> held;
    {
        // The rooms are copied out under the room mutex, which is released before anything is
        // sent, so it is not held together with pending_mutex here. Context ids run from 1 to
        // kMaxContexts inclusive.
        std::scoped_lock lock(RoomStateMutex());
        for (u16 id = 1; id <= kMaxContexts; ++id) {
            const ContextObject* ctx = ContextManager::Instance().Get(id);
            if (ctx != nullptr && ctx->current_room_id != 0 && ctx->rooms.contains(ctx->current_room_id)) {
                held.push_back({id, ctx->current_room_id, ctx->a_variant});
            }
        }
    }
    MmState& mm = Mm();
    for (const Held& room : held) {
        LOG_INFO(Log, "Room {} of context {}: joined again on the new connection (the service let this game go from "
                      "its rooms with the old one)",
                 room.room_id, room.ctx_id);
        larknet::ContextStartRequest start;
        start.set_context_id(room.ctx_id);
        larknet::JoinRoomRequest join;
        join.set_room_id(room.room_id);
        join.set_user_id_kind(room.a_form ? larknet::MATCHING_USER_ID_ACCOUNT_ID : larknet::MATCHING_USER_ID_ONLINE_ID);
        // Held across both submissions: a reply that arrives at once has to wait in
        // OnMatchingReply until its entry is stored. Without it the answer could be dropped as
        // unknown.
        std::scoped_lock lock(mm.pending_mutex);
        // The start goes out before the join, because the service no longer knows the context.
        // Request id 0 and the empty callback mark that no game request waits; a reply to the
        // start is ignored, and the join's outcome decides.
        const u64 started = client.SubmitRequest(MmCommand::ContextStart, LarkNet::MakeProtoPayload(start));
        mm.pending[started] = {room.ctx_id, 0, kEventContextStarted, false, {}, true, room.room_id};
        const u64 joined = client.SubmitRequest(MmCommand::JoinRoom, LarkNet::MakeProtoPayload(join));
        mm.pending[joined] = {room.ctx_id, 0, room.a_form ? kEventJoinRoomA : kEventJoinRoom, room.a_form, {}, true,
                              room.room_id};
    }
}

/// The context, while it is still in the room its join after a reconnection
/// was for; null once it left or went. Under RoomStateMutex.
ContextObject* ContextStillIn(u16 ctx_id, u64 room_id) {
    ContextObject* ctx = ContextManager::Instance().Get(ctx_id);
    return ctx != nullptr && ctx->current_room_id == room_id && ctx->rooms.contains(room_id) ? ctx : nullptr;
}

/// The answer to a room's join after a reconnection.
void ResumeRoom(const PendingRequest& entry, LarkNet::ErrorType error, const std::vector<u8>& body) {
    larknet::JoinRoomReply reply;
    // A success code is not enough: the body must parse, carry a response and name the room that
    // was asked for. Anything else counts as not joined and leaves the set below empty, so every
    // other cached member is reported as gone.
    const bool joined = error == 0 && reply.ParseFromString(Unframe(body)) && reply.has_response() &&
                        reply.response().room_data().room_id() == entry.room_id;
    std::set<u16> there;
    if (joined) {
        for (const larknet::MatchingRoomMemberData& member : reply.response().members()) {
            there.insert(static_cast<u16>(member.member_id()));
        }
    }
    std::vector<LarkNet::NotifyRoomEvent> left;
    {
        // The differences are collected under the mutex and handed to HandleRoomEvent after it is
        // released. If the context left the room while the answer was under way, there is nothing
        // to bring in step.
        std::scoped_lock lock(RoomStateMutex());
        const ContextObject* ctx = ContextStillIn(entry.ctx_id, entry.room_id);
        if (ctx == nullptr) {
            return;
        }
        for (const auto& [member_id, member] : ctx->rooms.at(entry.room_id).members) {
            // Say the cache holds this game as 1 with members 2 and 3, and the answer lists 2, 4
            // and this game as 5. Only 3 is reported as left; id 1 is skipped as this game's own,
            // although the answer lacks it.
            if (IsOtherMember(*ctx, member_id) && !there.contains(member_id)) {
                LarkNet::NotifyRoomEvent::Member gone;
                gone.member_id = member_id;
                gone.npid = NpIdText(member.np_id);
                left.push_back(ResumeEvent(entry.ctx_id, entry.room_id, kRoomEventMemberLeft, std::move(gone)));
            }
        }
    }
    // Each as the service would have told it: the game's member-left, the
    // member's signaling dead, the notice.
    for (const LarkNet::NotifyRoomEvent& event : left) {
        HandleRoomEvent(event);
    }
    if (!joined) {
        LOG_WARNING(Log, "Room {}: not joined again (error {}): its {} other members are gone for this game",
                    entry.room_id, error, left.size());
        return;
    }
    std::vector<LarkNet::NotifyRoomEvent> after;
    {
        // The mutex was free while the departures were handled, so the context is looked up again
        // instead of reusing the earlier pointer.
        std::scoped_lock lock(RoomStateMutex());
        ContextObject* ctx = ContextStillIn(entry.ctx_id, entry.room_id);
        if (ctx == nullptr) {
            return;
        }
        // Member ids and owner are read before the builder below puts the answer into the caches;
        // afterwards nothing would look new. In the example above, 4 is then announced as joined,
        // while 5 is this game itself and is not.
        std::set<u16> known;
        for (const auto& [member_id, member] : ctx->rooms.at(entry.room_id).members) {
            known.insert(member_id);
        }
        const u16 owner_before = ctx->rooms.at(entry.room_id).owner_member_id;
        // The room's caches as the answer has it, this game under its new member id.
        CallbackPayload scratch;
        // The builder is run for its effect on the caches alone. The game made no request, so the
        // payload goes into a local buffer and is discarded, and the target is reset before that
        // buffer ends.
        ctx->payload_target = &scratch;
        if (entry.a_form) {
            BuildCreateJoinRoomPayloadA(*ctx, reply.response());
        } else {
            BuildCreateJoinRoomPayload(*ctx, reply.response());
        }
        ctx->payload_target = nullptr;
        for (const larknet::MatchingRoomMemberData& member : reply.response().members()) {
            const u16 member_id = static_cast<u16>(member.member_id());
            if (IsOtherMember(*ctx, member_id) && !known.contains(member_id)) {
                after.push_back(ResumeEvent(entry.ctx_id, entry.room_id, kRoomEventMemberJoined,
                                            LarkNet::RoomEventMemberOf(member)));
            }
        }
        const u16 owner = static_cast<u16>(reply.response().owner_member_id());
        // Sent after the joins, so a new owner who also joined meanwhile is already announced when
        // the owner change arrives. The event carries both ids.
        if (owner != owner_before) {
            LarkNet::NotifyRoomEvent::Member new_owner;
            new_owner.member_id = owner;
            after.push_back(ResumeEvent(entry.ctx_id, entry.room_id, kRoomEventOwnerChanged, std::move(new_owner)));
            after.back().prev_owner_member_id = owner_before;
        }
    }
    for (const LarkNet::NotifyRoomEvent& event : after) {
        HandleRoomEvent(event);
    }
    // Taken anew after the handlers ran, and the room is checked once more, so signaling starts
    // only if the context is still in it.
    std::scoped_lock lock(RoomStateMutex());
    if (ContextObject* ctx = ContextManager::Instance().Get(entry.ctx_id);
        ctx != nullptr && ctx->current_room_id == entry.room_id) {
        StartMatching2SignalingForRoomPeers(*ctx, entry.room_id);
    }
    LOG_INFO(Log, "Room {}: in it again with {} others ({} left meanwhile)", entry.room_id,
             reply.response().members_size() - 1, left.size());
}

} // namespace

// --- Client and endpoint -----------------------------------------------------

void SetMmLarkNetClient(std::shared_ptr<LarkNet::LarkNetClient> client, std::string_view host, u16 port) {
    MmState& mm = Mm();
    // A context that goes takes its waiting requests with it.
    ContextManager::Instance().on_context_gone = &DropPendingOfContext;
    bool changed = false;
    bool enabled = false;
    u32 addr = 0;
    u16 udp_port = 0;
    {
        std::scoped_lock lock(mm.client_mutex);
        // Compared before the assignment. Installing the same client again refreshes the address,
        // port and flag but keeps its waiting requests and does not rejoin rooms.
        changed = mm.client != client;
        mm.client = client;
        enabled = client != nullptr && client->IsMatching2Enabled();
        addr = client != nullptr ? client->GetAddrServer() : 0;
        // The client's own server address is preferred; the host text is converted only when the
        // client is null or reports 0.
        if (addr == 0) {
            addr = IpStringToAddr(host);
        }
        udp_port = enabled ? htons(static_cast<u16>(port + 1)) : 0;
        mm.configured_port = port;
        mm.matching2_enabled = enabled;
        mm.server_addr = addr;
        mm.server_udp_port = udp_port;
    }
    LOG_INFO(Log, "LarkNet features: matching2_enabled={}", enabled);
    // Requests sent through another client never get their replies here.
    if (changed) {
        DropAllPending();
    }
    if (client == nullptr) {
        GiveSignalingNothing();
        return;
    }
    GiveSignalingTheClient(enabled, addr, udp_port);
    InstallRoomListeners(*client);
    if (enabled) {
        StartMatching2ConnectThread();
    } else {
        // Matching is off for this client, so a connect thread left from an earlier one is
        // stopped. CurrentClient starts it again if the flag turns on later.
        StopMatching2ConnectThread();
    }
    if (changed && enabled) {
        // Nothing to do at the first sign-in: no context holds a room yet.
        ResumeRooms(*client);
    }
}

void ClearMmLarkNetClient() {
    MmState& mm = Mm();
    std::shared_ptr<LarkNet::LarkNetClient> gone;
    {
        std::scoped_lock lock(mm.client_mutex);
        // Moved into a local so that the client stays alive while its listeners are removed below,
        // outside client_mutex.
        gone = std::move(mm.client);
        mm.client.reset();
        mm.server_addr = 0;
        mm.server_udp_port = 0;
        mm.matching2_enabled = false;
    }
    if (gone != nullptr) {
        gone->SetRoomListeners({}, {});
    }
    GiveSignalingNothing();
    DropAllPending();
}

// Clears only if the given client is still the installed one, so a late call for an old client
// does not remove its successor. The pointer is compared and never dereferenced; null does
// nothing.
void ForgetMmLarkNetClient(const LarkNet::LarkNetClient* client) {
    {
        // This scope ends before ClearMmLarkNetClient, which locks the same non-recursive mutex
        // and would otherwise deadlock.
        std::scoped_lock lock(Mm().client_mutex);
        if (Mm().client.get() != client || client == nullptr) {
            return;
        }
    }
    ClearMmLarkNetClient();
}

// The port is stored as given, so it must already be in network byte order. While matching is off
// it becomes 0, and a later change of the flag in CurrentClient replaces it with the configured
// port plus one.
void SetMmServerEndpoint(u32 addr, u16 port) {
    MmState& mm = Mm();
    u32 stored_addr = 0;
    u16 stored_port = 0;
    {
        std::scoped_lock lock(mm.client_mutex);
        mm.server_addr = addr;
        mm.server_udp_port = mm.matching2_enabled ? port : 0;
        stored_addr = mm.server_addr;
        stored_port = mm.server_udp_port;
    }
    NpSignaling::Stubs::SetMmServerEndpoint(stored_addr, stored_port);
}

u32 GetMmServerAddr() {
    std::scoped_lock lock(Mm().client_mutex);
    return Mm().server_addr;
}

u16 GetMmServerUdpPort() {
    std::scoped_lock lock(Mm().client_mutex);
    return Mm().server_udp_port;
}

// True only for an installed client that has also signed in; an installed client alone is not
// enough to send requests.
bool IsMmClientRunning() {
    std::scoped_lock lock(Mm().client_mutex);
    return Mm().client != nullptr && Mm().client->IsAuthenticated();
}

// --- Requests ----------------------------------------------------------------

std::size_t PendingRequestCount() {
    std::scoped_lock lock(Mm().pending_mutex);
    return Mm().pending.size();
}

// Returns 0 once an outcome is on its way, through either the service's reply or an event
// scheduled here, so errors of the request itself reach the game by event. Only a missing
// connection or an unknown context is refused directly.
s32 MmSubmitRequest(u16 ctx_id, u32 req_id, u16 event, MmCommand command, const std::vector<u8>& payload,
                    bool a_form) {
    MmState& mm = Mm();
    bool enabled = false;
    const std::shared_ptr<LarkNet::LarkNetClient> client = CurrentClient(&enabled);
    const u16 cmd = static_cast<u16>(command);
    if (client == nullptr || !client->IsAuthenticated()) {
        LOG_ERROR(Log, "MmSubmitRequest({}): not connected", cmd);
        return kErrContextNotFound;
    }
    ContextObject* ctx = ContextManager::Instance().Get(ctx_id);
    if (ctx == nullptr) {
        LOG_ERROR(Log, "MmSubmitRequest({}): invalid ctx={}", cmd, ctx_id);
        return kErrContextNotFound;
    }
    // Taken after both refusals, so a refused call does not use up the callback. Both paths below
    // need it.
    const CallbackSlot callback = ConsumeRequestCallback(ctx);
    // Starting and stopping a context goes to the service even while matching is off. Other
    // requests are then answered locally.
    if (event == kEventContextStarted || event == kEventContextStopped || enabled) {
        LOG_INFO(Log, "MmSubmitRequest: ctx={} reqId={} event={:#x} cmd={} aVariant={} callback={:#x} arg={}", ctx_id,
                 req_id, event, cmd, a_form, reinterpret_cast<std::uintptr_t>(callback.function), callback.arg);
        u64 packet_id = 0;
        {
            // Submitting and storing are one step under the lock, so a reply on the reader thread
            // cannot look for the packet id before its entry exists.
            std::scoped_lock lock(mm.pending_mutex);
            packet_id = client->SubmitRequest(command, payload);
            mm.pending[packet_id] = {ctx_id, req_id, event, a_form, callback};
        }
        LOG_DEBUG(Log, "submit cmd={} pkt_id={} ctx={} reqId={}", cmd, packet_id, ctx_id, req_id);
        return 0;
    }
    LOG_INFO(Log, "MmSubmitRequest: matching2 backend disabled; failing ctx={} reqId={} event={:#x} cmd={}", ctx_id,
             req_id, event, cmd);
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::Request);
    ev.ctx_id = ctx_id;
    ev.due_ns = NowNs();
    ev.request_id = req_id;
    ev.request_event = event;
    ev.request_callback = callback;
    if (event == kEventGetWorldInfoList) {
        LOG_INFO(Log, "MmSubmitRequest: matching2 backend disabled; returning empty world");
        larknet::GetWorldInfoListReply reply;
        // With matching off, the world list still succeeds with a single world, id 1. Every other
        // request ends with kErrMatchingDisabled.
        reply.add_worlds()->set_world_id(1);
        ev.payload = std::make_shared<CallbackPayload>();
        // The builder works on the payload the event owns, so the data lives as long as the event
        // does. The target is reset at once because it is valid for this build only.
        ctx->payload_target = ev.payload.get();
        ev.request_data = BuildGetWorldInfoListPayload(*ctx, reply);
        ctx->payload_target = nullptr;
    } else {
        ev.error_code = kErrMatchingDisabled;
    }
    ScheduleEvent(std::move(ev));
    return 0;
}

// --- Replies -----------------------------------------------------------------

bool OnMatchingReply(LarkNet::CommandType command, u64 packet_id, LarkNet::ErrorType error,
                     const std::vector<u8>& payload) {
    const u16 cmd = static_cast<u16>(command);
    // The return value says whether the command belongs to matching, not whether it succeeded: 99
    // and 201 give false, while 100 to 200 give true even when the reply is dropped.
    if (cmd < 100 || cmd > 200) {
        return false;
    }
    MmState& mm = Mm();
    if (command == LarkNet::CommandType::RequestSignalingInfos) {
        {
            std::scoped_lock lock(mm.infos_mutex);
            if (!mm.infos_waiting.contains(packet_id)) {
                LOG_WARNING(Log, "reply pkt_id={} cmd={} has no pending entry (have {})", packet_id, cmd,
                            mm.infos_waiting.size());
                return true;
            }
            mm.infos[packet_id] = {error, payload};
        }
        // Several look-ups can sleep on the one condition variable, so all are woken and each
        // checks for its own packet id.
        mm.infos_cv.notify_all();
        return true;
    }
    PendingRequest entry;
    {
        std::scoped_lock lock(mm.pending_mutex);
        const auto found = mm.pending.find(packet_id);
        if (found == mm.pending.end()) {
            LOG_WARNING(Log, "reply pkt_id={} cmd={} has no pending entry (have {})", packet_id, cmd,
                        mm.pending.size());
            return true;
        }
        // Copied and erased in one step, so a second reply with the same packet id finds nothing
        // and cannot produce a second event. The lock ends here, before any payload is built.
        entry = found->second;
        mm.pending.erase(found);
    }
    LOG_DEBUG(Log, "reply pkt_id={} cmd={} -> ctx={} reqId={} event={:#x}", packet_id, cmd, entry.ctx_id, entry.req_id,
              entry.event);
    if (entry.resume) {
        if (entry.event != kEventContextStarted) {
            ResumeRoom(entry, error, payload);
        }
        return true;
    }
    ContextObject* ctx = ContextManager::Instance().Get(entry.ctx_id);
    if (ctx == nullptr) {
        return true;
    }
    if (entry.event == kEventContextStarted || entry.event == kEventContextStopped) {
        // Context replies carry no payload for the game; the service's error code is passed on as
        // it came.
        PendingEvent ev;
        ev.kind = static_cast<s32>(EventKind::Context);
        ev.ctx_id = entry.ctx_id;
        ev.due_ns = NowNs();
        ev.context_event = entry.event;
        ev.cause = kCauseContextAction;
        ev.error_code = error;
        ScheduleEvent(std::move(ev));
        return true;
    }
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::Request);
    ev.ctx_id = entry.ctx_id;
    ev.request_id = entry.req_id;
    ev.request_event = entry.event;
    ev.request_callback = entry.callback;
    ev.error_code = error;
    // Held through building, scheduling and the start of signaling, so the room caches that
    // BuildReply works on do not change between these steps.
    std::scoped_lock lock(RoomStateMutex());
    if (error == 0) {
        ev.payload = std::make_shared<CallbackPayload>();
        ctx->payload_target = ev.payload.get();
        ev.request_data = BuildReply(*ctx, entry.event, entry.a_form, payload);
        ctx->payload_target = nullptr;
    }
    ev.due_ns = NowNs();
    ScheduleEvent(std::move(ev));
    // The members' "established" events follow the request event. This runs
    // on the reader thread: members without a known address are left to the
    // connect thread, which can wait for the service's answer.
    if (error == 0 && (entry.event == kEventCreateJoinRoom || entry.event == kEventJoinRoom ||
                       entry.event == kEventCreateJoinRoomA || entry.event == kEventJoinRoomA)) {
        // Runs after ScheduleEvent so that the game's join result is queued first. The room id is
        // read from the context rather than from the reply.
        StartMatching2SignalingForRoomPeers(*ctx, ctx->current_room_id);
    }
    return true;
}

// --- Peer resolution ---------------------------------------------------------

bool RequestSignalingInfos(std::string_view online_id, u32* addr, u16* port) {
    if (addr == nullptr || port == nullptr) {
        return false;
    }
    bool enabled = false;
    const std::shared_ptr<LarkNet::LarkNetClient> client = CurrentClient(&enabled);
    if (!enabled || client == nullptr || !client->IsAuthenticated()) {
        return false;
    }
    larknet::RequestSignalingInfosRequest request;
    request.set_target_npid(std::string(online_id));
    MmState& mm = Mm();
    SignalingReply reply;
    {
        // Held from the submission until the wait releases it, so the answer cannot be handled
        // before its packet id is in infos_waiting and be dropped as unknown.
        std::unique_lock lock(mm.infos_mutex);
        const u64 packet_id =
            client->SubmitRequest(LarkNet::CommandType::RequestSignalingInfos, LarkNet::MakeProtoPayload(request));
        mm.infos_waiting.insert(packet_id);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignalingInfoWaitMs);
        // The predicate ignores wake-ups meant for other look-ups and also catches an answer that
        // is already stored.
        mm.infos_cv.wait_until(lock, deadline, [&] { return mm.infos.contains(packet_id); });
        // Removed whether or not an answer came. After a timeout a late reply is then dropped
        // instead of staying in infos with nobody to take it.
        mm.infos_waiting.erase(packet_id);
        const auto it = mm.infos.find(packet_id);
        if (it == mm.infos.end()) {
            lock.unlock();
            LOG_WARNING(Log, "timed out for '{}'", online_id);
            return false;
        }
        reply = std::move(it->second);
        mm.infos.erase(it);
    }
    if (reply.error != 0 || reply.payload.empty()) {
        return false;
    }
    const std::optional<std::string> blob = LarkNet::ReadBlob(reply.payload, 0);
    larknet::RequestSignalingInfosReply answer;
    if (!blob || !answer.ParseFromString(*blob)) {
        return false;
    }
    // Only the low 16 bits count, and 0 is refused: 65536 becomes 0 and fails, while 65537 would
    // become 1.
    const u16 answered_port = static_cast<u16>(answer.target_port() & 0xFFFF);
    // inet_pton accepts dotted IPv4 text only here and returns 1 on success, so a name or an IPv6
    // address fails. It writes network byte order, which is why the port is swapped below and the
    // address is not.
    in_addr address{};
    if (answer.target_ip().empty() || answered_port == 0 ||
        ::inet_pton(AF_INET, answer.target_ip().c_str(), &address) <= 0) {
        return false;
    }
    *addr = address.s_addr;
    *port = htons(answered_port);
    LOG_DEBUG(Log, "'{}' -> {}:{}", online_id, answer.target_ip(), answered_port);
    return true;
}

} // namespace Libraries::Np::NpMatching2
