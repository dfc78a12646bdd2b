/*
 * Connects a context to the other members of its current room and reports the outcome as signaling
 * events. A peer's state goes from 0 (idle or dead) through 1 (waiting) to 2 (connected): a
 * started peer connects at once if its address is known and the transport needs no handshake, and
 * the connect thread carries on with those left waiting. Contexts and peers are under the room
 * lock, while the published address list and the thread handle have a mutex each. Service look-ups
 * run between two holds of the room lock, so their answers are checked against the room again
 * before use.
 */
#include "emulator/core/libraries/np_matching2/np_matching2_signaling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"

namespace Libraries::Np::NpMatching2 {

namespace {

constexpr const char* kPeersLog = "Lib.NpMatching2";
constexpr std::size_t kPingRecordSize = 40;

// Kept apart from the room lock, so a reader of the list does not wait for a connect round to
// finish.
std::mutex g_active_peers_mutex;
std::vector<RoomPeerAddress> g_active_peers; // g_active_peers_mutex

// Guards the handle only. The loop itself reads `g_matching2_stop` without this mutex, which is
// why the flag is atomic.
std::mutex g_matching2_thread_mutex;
std::thread g_matching2_thread;      // g_matching2_thread_mutex
std::atomic<bool> g_matching2_stop{false};

// The pointer leads into the room's member map: use it only under the room lock and before the
// member list changes. Null stands for an unknown room as well as an unknown member.
const MemberCache* FindMember(const ContextObject& ctx, u64 room_id, u16 member_id) {
    const auto room = ctx.rooms.find(room_id);
    if (room == ctx.rooms.end()) {
        return nullptr;
    }
    const auto member = room->second.members.find(member_id);
    return member == room->second.members.end() ? nullptr : &member->second;
}


/// Sets the peer connected and queues "established" the first time.
void MarkMatching2PeerActive(ContextObject& ctx, u64 room_id, PeerInfo& peer, u32 addr, u16 port) {
    // Zero means "not known" for either part, so a zero never wipes out a value the record already
    // has.
    if (addr != 0) {
        peer.addr = addr;
    }
    if (port != 0) {
        peer.port = port;
    }
    // The old state is read before it is overwritten, since the event belongs to the change into
    // 2. `established_reported` outlasts the state: a record that falls back to 0 and connects
    // again queues no second event while the flag stays set.
    const int old_state = peer.connection_state;
    peer.connection_state = 2;
    peer.connect_requested = true;
    if (old_state != 2 && !peer.established_reported) {
        peer.established_reported = true;
        QueueMatching2SignalingEvent(ctx, room_id, peer.member_id, kSignalingEventEstablished, 0);
        LOG_INFO(kPeersLog, "Matching2 signaling established: ctx={} room={} member={} addr={:#x}:{}", ctx.id,
                 room_id, peer.member_id, peer.addr, Libraries::Net::sceNetNtohs(peer.port));
    }
}


/// A peer the connect thread asks the service about, outside the lock.
struct Lookup {
    // Ids and a copied name instead of pointers: the room lock is released while the service is
    // asked, and the context, room or peer may be gone when the answer comes.
    u16 ctx_id = 0;
    u64 room_id = 0;
    u16 member_id = 0;
    std::string online_id;
};

/// One round under the lock: the connected peers, the dead, the retries from
/// what is known; the peers whose address must be asked for go to `lookups`.
void ConnectRoundLocked(s64 now, std::vector<RoomPeerAddress>& active, std::vector<Lookup>& lookups) {
    ContextManager& manager = ContextManager::Instance();
    // Context ids start at 1 and `kMaxContexts` is itself a valid id. Contexts without a cached
    // current room are passed over, so their peers neither time out nor show up in the active
    // list.
    for (u16 id = 1; id <= kMaxContexts; ++id) {
        ContextObject* ctx = manager.Get(id);
        if (ctx == nullptr || ctx->current_room_id == 0 || !ctx->rooms.contains(ctx->current_room_id)) {
            continue;
        }
        const u64 room_id = ctx->current_room_id;
        // Collected before this round's attempts, so a peer that connects further down is first
        // published one round later.
        for (const auto& [member_id, peer] : ctx->peers) {
            if (peer.connection_state == 2 && peer.addr != 0 && peer.port != 0) {
                active.push_back({peer.addr, peer.port});
            }
        }
        // Only ids are gathered in the walk over `ctx->peers`; the attempts follow in a loop of
        // their own because `ConnectMatching2Peer` indexes that same map.
        std::vector<u16> retries;
        for (auto& [member_id, peer] : ctx->peers) {
            if (peer.connection_state != 1 || !peer.connect_requested) {
                continue;
            }
            // Strictly greater: a peer started at 0 s still waits at exactly 10 s and is dead in
            // the first round after that. State 0 takes it out of this loop, so the dead event is
            // queued once and no retry follows.
            if (now - peer.connect_started_ns > kPeerConnectTimeoutNs) {
                peer.connection_state = 0;
                QueueMatching2SignalingEvent(*ctx, room_id, member_id, kSignalingEventDead, kErrPeerTimedOut);
                continue;
            }
            if (now - peer.last_attempt_ns >= kPeerRetryNs) {
                // Stamped before the outcome is known, so a failed attempt and an unanswered
                // look-up both wait the full pause before the next one.
                peer.last_attempt_ns = now;
                retries.push_back(member_id);
            }
        }
        for (const u16 member_id : retries) {
            const PeerInfo& peer = ctx->peers[member_id];
            const MemberCache* member = FindMember(*ctx, room_id, member_id);
            // Address and port count only as a pair from one source. An address in the peer record
            // and a port in the member cache do not make a known peer.
            const bool known = (peer.addr != 0 && peer.port != 0) ||
                               (member != nullptr && member->addr != 0 && member->port != 0);
            // The service is asked by name, so a member whose name is still empty falls through to
            // the plain attempt. That attempt fails and the peer stays in state 1 until a later
            // retry or the timeout.
            if (!known && member != nullptr && member->np_id.handle.data[0] != 0 &&
                Libraries::Net::ConnectsPeersWithoutHandshake()) {
                lookups.push_back({id, room_id, member_id, NpIdText(member->np_id)});
                continue;
            }
            ConnectMatching2Peer(*ctx, room_id, member_id);
        }
    }
}

/// The service's answers taken in, under the lock, for peers still waiting.
void ApplyLookupsLocked(const std::vector<std::pair<Lookup, RoomPeerAddress>>& answers) {
    for (const auto& [lookup, where] : answers) {
        ContextObject* ctx = ContextManager::Instance().Get(lookup.ctx_id);
        // The lock was free during the request: the player may have changed rooms, and the peer
        // may have connected, died or left. Such an answer is dropped, or it would revive a
        // connection already settled.
        if (ctx == nullptr || ctx->current_room_id != lookup.room_id) {
            continue;
        }
        const auto peer = ctx->peers.find(lookup.member_id);
        if (peer == ctx->peers.end() || peer->second.connection_state != 1) {
            continue;
        }
        // A failed look-up arrives as zeros and leaves the record alone. The attempt below still
        // runs, because the member cache may have gained an address in the meantime.
        if (where.address != 0 && where.port != 0) {
            peer->second.addr = where.address;
            peer->second.port = where.port;
        }
        ConnectMatching2Peer(*ctx, lookup.room_id, lookup.member_id);
    }
}

void Matching2ConnectThreadMain() {
    while (!g_matching2_stop.load()) {
        // Taken before waiting for the lock, so a peer started during the wait can have a later
        // start time. The signed difference is then negative, which counts as neither timed out
        // nor due.
        const s64 now = NowNs();
        std::vector<RoomPeerAddress> active;
        std::vector<Lookup> lookups;
        {
            // The scope ends here on purpose: the lock must be free again before the look-ups
            // below.
            std::scoped_lock lock(RoomStateMutex());
            ConnectRoundLocked(now, active, lookups);
        }
        if (!lookups.empty()) {
            // The answer comes on the client's reader thread, which must not
            // wait for the room lock meanwhile.
            std::vector<std::pair<Lookup, RoomPeerAddress>> answers;
            for (const Lookup& lookup : lookups) {
                RoomPeerAddress where;
                if (!RequestSignalingInfos(lookup.online_id, &where.address, &where.port)) {
                    where = {};
                }
                answers.emplace_back(lookup, where);
            }
            std::scoped_lock lock(RoomStateMutex());
            ApplyLookupsLocked(answers);
        }
        {
            // The swap replaces the whole list in one step, so a reader sees either the last
            // round's peers or this round's, and the lock is held only briefly.
            std::scoped_lock lock(g_active_peers_mutex);
            g_active_peers.swap(active);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRoundMs));
    }
}

} // namespace

std::string NpIdText(const OrbisNpId& id) {
    // A name that fills the whole array has no terminator, so the length is bounded by the array
    // and not left to `strlen`.
    return std::string(id.handle.data, strnlen(id.handle.data, sizeof(id.handle.data)));
}

// Id 0 stands for no member, so it is never "another" one.
bool IsOtherMember(const ContextObject& ctx, u16 member_id) {
    return member_id != 0 && member_id != ctx.my_member_id;
}

std::vector<RoomPeerAddress> GetActiveRoomPeers() {
    // Returns a copy, so the caller can send to the peers without holding any lock.
    std::scoped_lock lock(g_active_peers_mutex);
    return g_active_peers;
}

void QueueMatching2SignalingEvent(ContextObject& ctx, u64 room_id, u16 member_id, u16 event, s32 error_code) {
    PendingEvent ev;
    ev.kind = static_cast<s32>(EventKind::Signaling);
    ev.ctx_id = ctx.id;
    // Due immediately, but still handed to the event queue: the game's callback is not called from
    // here, where the caller holds the room lock.
    ev.due_ns = NowNs();
    ev.error_code = error_code;
    ev.room_id = room_id;
    ev.member_id = member_id;
    ev.signaling_event = event;
    ScheduleEvent(std::move(ev));
}

void StartMatching2PeerConnect(ContextObject& ctx, u64 room_id, u16 member_id) {
    const auto room = ctx.rooms.find(room_id);
    // The cached room must be valid and list the member. Checking this before the indexing below
    // keeps peer records from being created for strangers or for this game itself.
    if (room == ctx.rooms.end() || !room->second.valid || !IsOtherMember(ctx, member_id) ||
        !room->second.members.contains(member_id)) {
        return;
    }
    Libraries::Net::EnsureP2PTransport();
    PeerInfo& peer = ctx.peers[member_id];
    peer.member_id = member_id;
    // A repeated start leaves a connected peer alone. For a peer still waiting it goes on and sets
    // `connect_started_ns` anew, so the 10 s timeout counts from the latest start.
    if (peer.connection_state == 2) {
        return;
    }
    if (!ConnectMatching2Peer(ctx, room_id, member_id)) {
        const s64 now = NowNs();
        peer.connection_state = 1;
        peer.connect_requested = true;
        peer.connect_started_ns = now;
        const MemberCache& member = room->second.members.at(member_id);
        const bool known = (peer.addr != 0 && peer.port != 0) || (member.addr != 0 && member.port != 0);
        // A member without address waits for the connect thread's look-up at
        // its next round, not for the pause after an attempt.
        peer.last_attempt_ns = known ? now : now - kPeerRetryNs;
    }
}

bool ConnectMatching2Peer(ContextObject& ctx, u64 room_id, u16 member_id) {
    const MemberCache* member = FindMember(ctx, room_id, member_id);
    if (member == nullptr) {
        return false;
    }
    PeerInfo& peer = ctx.peers[member_id];
    peer.member_id = member_id;
    // With a transport that needs a handshake, a known address alone does not make a connection:
    // the peer stays waiting and no established event comes from here.
    if (!Libraries::Net::ConnectsPeersWithoutHandshake()) {
        return false;
    }
    // An incomplete pair is replaced as a whole from the member cache. A peer with an address but
    // port 0 takes both values from the member, never the port alone.
    if (peer.addr == 0 || peer.port == 0) {
        if (member->addr != 0 && member->port != 0) {
            peer.addr = member->addr;
            peer.port = member->port;
        }
        if (peer.online_id.empty()) {
            peer.online_id = NpIdText(member->np_id);
        }
        if (peer.addr == 0 || peer.port == 0) {
            return false;
        }
    }
    // This game's own member also gets true once its address is known, but it is not marked
    // connected and queues no event.
    if (IsOtherMember(ctx, member_id)) {
        MarkMatching2PeerActive(ctx, room_id, peer, peer.addr, peer.port);
    }
    return true;
}

void StartMatching2SignalingForRoomPeers(ContextObject& ctx, u64 room_id) {
    const auto room = ctx.rooms.find(room_id);
    if (room == ctx.rooms.end()) {
        return;
    }
    std::vector<u16> ids;
    for (const auto& [member_id, member] : room->second.members) {
        ids.push_back(member_id);
    }
    // The list includes this game's own id; `StartMatching2PeerConnect` turns it away.
    for (const u16 member_id : ids) {
        StartMatching2PeerConnect(ctx, room_id, member_id);
    }
}

void QueueMatching2DeadForRoomPeers(ContextObject& ctx, u64 room_id, s32 reason) {
    const auto room = ctx.rooms.find(room_id);
    if (room == ctx.rooms.end()) {
        return;
    }
    for (const auto& [member_id, member] : room->second.members) {
        if (!IsOtherMember(ctx, member_id)) {
            continue;
        }
        // Clearing `connect_requested` along with the state stops the connect thread from
        // retrying. The dead event below does not depend on a peer record: a member never
        // connected to is reported as well.
        if (const auto peer = ctx.peers.find(member_id); peer != ctx.peers.end()) {
            peer->second.connection_state = 0;
            peer->second.connect_requested = false;
        }
        QueueMatching2SignalingEvent(ctx, room_id, member_id, kSignalingEventDead, reason);
        LOG_INFO(kPeersLog, "Matching2 signaling dead: ctx={} room={} member={} reason={:#x}", ctx.id, room_id,
                 member_id, static_cast<u32>(reason));
    }
}

void StartMatching2ConnectThread() {
    std::scoped_lock lock(g_matching2_thread_mutex);
    // Joinable means started and not yet taken over by `StopMatching2ConnectThread`, so a second
    // start does nothing.
    if (g_matching2_thread.joinable()) {
        return;
    }
    // Cleared before the thread exists; a flag left over from an earlier stop would end the new
    // loop before its first round.
    g_matching2_stop = false;
    g_matching2_thread = std::thread(&Matching2ConnectThreadMain);
}

// Must not be called with the room lock held: the loop takes that lock every round, and the join
// would then wait forever. For the same reason it cannot be called from the connect thread.
void StopMatching2ConnectThread() {
    std::thread running;
    {
        std::scoped_lock lock(g_matching2_thread_mutex);
        g_matching2_stop = true;
        // The handle is moved out and joined outside the mutex, so `Matching2ConnectThreadRunning`
        // answers false at once and does not wait for the last round. With no thread started, the
        // moved handle is not joinable and nothing happens.
        running = std::move(g_matching2_thread);
    }
    if (running.joinable()) {
        running.join();
    }
}

bool Matching2ConnectThreadRunning() {
    std::scoped_lock lock(g_matching2_thread_mutex);
    return g_matching2_thread.joinable();
}

// Mean round trip over the other members that have a measurement. A value of 0 means none yet and
// is left out: 20000, 0 and 40000 give 30000, not 20000. With no measurement at all the answer is
// 0, which also avoids dividing by zero.
u32 GetRoomPingUs(const ContextObject& ctx, u64 room_id) {
    const auto room = ctx.rooms.find(room_id);
    if (room == ctx.rooms.end()) {
        return 0;
    }
    u64 sum = 0;
    u64 count = 0;
    for (const auto& [member_id, member] : room->second.members) {
        if (member_id == ctx.my_member_id) {
            continue;
        }
        const auto peer = ctx.peers.find(member_id);
        if (peer != ctx.peers.end() && peer->second.rtt_us != 0) {
            sum += peer->second.rtt_us;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<u32>(sum / count);
}

void* BuildSignalingGetPingInfoPayload(ContextObject& ctx, u64 room_id) {
    CallbackPayload& payload = ctx.CurrentPayload();
    // Reset first, so the record starts a fresh payload; anything built earlier in this context's
    // current payload must no longer be in use.
    payload.Reset();
    u8* record = payload.Alloc(kPingRecordSize);
    if (record == nullptr) {
        return nullptr;
    }
    // The context's defaults answer for a room that is not cached; a cached room replaces all
    // three values together.
    u16 server_id = ctx.default_server_id;
    u32 world_id = ctx.default_world_id;
    u64 room = room_id;
    if (const auto cached = ctx.rooms.find(room_id); cached != ctx.rooms.end()) {
        server_id = cached->second.server_id;
        world_id = cached->second.world_id;
        room = cached->second.room_id;
    }
    const u32 rtt = GetRoomPingUs(ctx, room_id);
    // Fixed layout the game reads: server id at 0, world id at 4 (two bytes of padding after the
    // 16-bit id), room id at 8, round trip in microseconds at 16.
    std::memcpy(record + 0, &server_id, sizeof(server_id));
    std::memcpy(record + 4, &world_id, sizeof(world_id));
    std::memcpy(record + 8, &room, sizeof(room));
    std::memcpy(record + 16, &rtt, sizeof(rtt));
    payload.data = record;
    return record;
}

s32 FillMatching2ConnectionInfo(const ContextObject& ctx, u64 room_id, u16 member_id, u32 type, void* out,
                                bool a_form) {
    if (out == nullptr) {
        LOG_ERROR(kPeersLog, "connInfo null");
        return kErrNullOutput;
    }
    u8* bytes = static_cast<u8*>(out);
    const std::size_t cleared = a_form ? 4 : 36;
    const auto room = ctx.rooms.find(room_id);
    // An uncached room is no error: the game gets zeros and success, whatever the type.
    if (room == ctx.rooms.end()) {
        LOG_INFO(kPeersLog, "room={} not cached for connection info", room_id);
        std::memset(bytes, 0, cleared);
        return 0;
    }
    const MemberCache* member = FindMember(ctx, room_id, member_id);
    const auto peer_it = ctx.peers.find(member_id);
    const PeerInfo* peer = peer_it == ctx.peers.end() ? nullptr : &peer_it->second;
    // Cleared before the type is checked, so a refused type also leaves zeros and not the caller's
    // old bytes.
    std::memset(bytes, 0, cleared);
    if (!a_form && (type < 1 || type > 7)) {
        LOG_WARNING(kPeersLog, "unsupported connection info type={}", type);
        return kErrUnsupportedInfo;
    }
    // The A form refuses type 3 on top of the common range of 1 to 7.
    if (a_form && (type < 1 || type > 7 || type == 3)) {
        LOG_WARNING(kPeersLog, "unsupported connection info A type={}", type);
        return kErrUnsupportedInfo;
    }
    const u32 rtt = peer != nullptr ? peer->rtt_us : 0;
    switch (type) {
    case 1:
        std::memcpy(bytes, &rtt, sizeof(rtt));
        break;
    // Both types succeed with nothing but the cleared bytes.
    case 2:
    case 6:
        break;
    case 4:
    case 5: {
        u32 addr = 0;
        u16 port = 0;
        // An existing peer record answers alone; the member cache is used only when there is none.
        // The port is copied as stored, in network byte order, unlike in the log line of
        // `MarkMatching2PeerActive`.
        if (peer != nullptr) {
            addr = peer->addr;
            port = peer->port;
        } else if (member != nullptr) {
            addr = member->addr;
            port = member->port;
        }
        std::memcpy(bytes, &addr, sizeof(addr));
        std::memcpy(bytes + 4, &port, sizeof(port));
        break;
    }
    case 3:
        if (member != nullptr) {
            std::memcpy(bytes, &member->np_id, sizeof(OrbisNpId));
        }
        break;
    case 7:
        if (member != nullptr) {
            // The A form identifies the member by account id at 0 and platform at 8, the plain
            // form by the whole NpId.
            if (a_form) {
                std::memcpy(bytes, &member->account_id, sizeof(member->account_id));
                std::memcpy(bytes + 8, &member->platform, sizeof(member->platform));
            } else {
                std::memcpy(bytes, &member->np_id, sizeof(OrbisNpId));
            }
        }
        break;
    default:
        break;
    }
    LOG_INFO(kPeersLog, "connection info{}: ctx={} room={} member={} type={} rtt={}", a_form ? "A" : "", ctx.id,
             room_id, member_id, type, rtt);
    return 0;
}

// --- The co-op layer's questions -----------------------------------------------

bool OwnsItsRoom() {
    // This question and the two after it take the room lock themselves, unlike the functions above
    // that are given a context.
    std::scoped_lock lock(RoomStateMutex());
    ContextManager& manager = ContextManager::Instance();
    for (u16 id = 1; id <= kMaxContexts; ++id) {
        const ContextObject* ctx = manager.Get(id);
        if (ctx != nullptr && ctx->current_room_id != 0 && ctx->i_own_room) {
            return true;
        }
    }
    return false;
}

bool OwnedRoomHasOthers() {
    std::scoped_lock lock(RoomStateMutex());
    ContextManager& manager = ContextManager::Instance();
    for (u16 id = 1; id <= kMaxContexts; ++id) {
        const ContextObject* ctx = manager.Get(id);
        if (ctx == nullptr || ctx->current_room_id == 0 || !ctx->i_own_room) {
            continue;
        }
        const auto room = ctx->rooms.find(ctx->current_room_id);
        if (room == ctx->rooms.end()) {
            continue;
        }
        for (const auto& [member_id, member] : room->second.members) {
            // The previous owner does not count as company. With own id 2 and last owner 1,
            // members {1, 2} give false and {1, 2, 3} give true.
            if (member_id != ctx->my_member_id && member_id != ctx->last_owner_member_id) {
                return true;
            }
        }
    }
    return false;
}

std::optional<RoomPeerAddress> RoomOwnerPeer() {
    std::scoped_lock lock(RoomStateMutex());
    ContextManager& manager = ContextManager::Instance();
    for (u16 id = 1; id <= kMaxContexts; ++id) {
        const ContextObject* ctx = manager.Get(id);
        if (ctx == nullptr || ctx->current_room_id == 0) {
            continue;
        }
        const auto room = ctx->rooms.find(ctx->current_room_id);
        if (room == ctx->rooms.end()) {
            continue;
        }
        // The first context with a cached current room decides. If this game owns that room, or
        // its owner is unknown, later contexts are not looked at.
        if (ctx->i_own_room) {
            return std::nullopt;
        }
        const u16 owner = room->second.owner_member_id;
        if (!IsOtherMember(*ctx, owner)) {
            return std::nullopt;
        }
        RoomPeerAddress where;
        if (const auto peer = ctx->peers.find(owner); peer != ctx->peers.end()) {
            where = {peer->second.addr, peer->second.port};
        }
        // The peer record goes first, being what the connection uses. If either half is missing,
        // the pair is taken from the member cache as a whole, and a pair still incomplete gives no
        // answer.
        if (where.address == 0 || where.port == 0) {
            if (const MemberCache* member = FindMember(*ctx, ctx->current_room_id, owner)) {
                where = {member->addr, member->port};
            }
        }
        if (where.address == 0 || where.port == 0) {
            return std::nullopt;
        }
        return where;
    }
    return std::nullopt;
}

} // namespace Libraries::Np::NpMatching2
