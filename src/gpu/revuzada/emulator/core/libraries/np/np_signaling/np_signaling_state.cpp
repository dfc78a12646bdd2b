/*
 * Keeps the signaling contexts and connections and takes each connection from activation through
 * keep-alive to its end. ActivateConnectionLocal records a connection and queues a request,
 * ProcessPendingActivations resolves the peer and sends it, packet handlers lead to
 * EstablishConnection, and callouts end silent connections. Events are queued by
 * StageBasicCallbackLocked for the dispatch thread. The signaling mutex guards the registry and
 * must be held by callers of functions ending in Locked; g_dispatch_mutex may be taken inside it,
 * not the reverse. A connection pointer must be looked up again once the mutex has been released.
 */
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"

namespace Libraries::Np::NpSignaling {

namespace {


// Null selects the built-in source: the steady clock for time, RandomSeedValue for seeds.
std::atomic<SignalingClock> g_signaling_clock{nullptr};
std::atomic<SeedSource> g_seed_source{nullptr};

// The light mutex is made once and kept for the process: the game link's
// lookups may run while the library terminates, and must never meet a freed
// lock.
void* g_mutex_storage = nullptr;
std::once_flag g_mutex_once;

// Whoever needs the lock first creates it, so no guard depends on InitSignalingMutex having run.
void** SignalingLock() {
    std::call_once(g_mutex_once, [] { NpCommon::sceNpLwMutexInit(&g_mutex_storage, "SceNpSignalingLock", 1); });
    return &g_mutex_storage;
}

// When getrandom fails or returns too few bytes, the low 32 bits of the steady clock's count stand
// in, so a value always comes back.
u32 RandomSeedValue() {
    u32 value = 0;
    if (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
        value = static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return value;
}

NetUtil::NetUtilInternal& HostInfo() {
    return *Common::Singleton<NetUtil::NetUtilInternal>::Instance();
}

std::string PeerText(const ConnectionInfo& conn) {
    return OnlineIdToString(conn.peer_online_id);
}

// Swaps the two bytes for log output: 0x901F becomes 0x1F90, port 8080. Ports kept in connections
// stay in network order.
u16 HostPort(u16 net_port) {
    return static_cast<u16>((net_port >> 8) | (net_port << 8));
}

// Callouts carry the connection's id, not its address. One that fires after the connection was
// removed then finds nothing and returns, where a pointer would dangle.
void* ConnArg(s32 conn_id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<u32>(conn_id)));
}

// The flag says whether the entry is on the callout context, so stopping an unarmed entry does
// nothing. It is cleared even when the context is no longer active.
void StopCalloutLocked(NpCommon::OrbisNpCalloutEntry& entry, bool& armed) {
    if (armed) {
        if (g_callout_ctx_active) {
            NpCommon::sceNpCalloutStopOnCtx(&g_callout_ctx, &entry, nullptr);
        }
        armed = false;
    }
}

void StartCalloutLocked(NpCommon::OrbisNpCalloutEntry& entry, bool& armed, s64 delay_us,
                        NpCommon::OrbisNpCalloutFunc handler, s32 conn_id) {
    // The entry lies inside the connection's map node. A std::map keeps that address fixed until
    // the erase, and RemoveConnectionLocked stops both callouts before it erases. Callers must not
    // start an entry that is still armed.
    NpCommon::sceNpCalloutStartOnCtx64(&g_callout_ctx, &entry, delay_us, handler, ConnArg(conn_id));
    armed = true;
}

// The pointer holds until the connection is erased, which another thread can do as soon as the
// mutex is free.
ConnectionInfo* FindConnectionLocked(s32 conn_id) {
    const auto it = g_connections.find(conn_id);
    return it == g_connections.end() ? nullptr : &it->second;
}

/// The first live connection (state not 0, not closed) to the peer.
ConnectionInfo* FindLivePeerLocked(const std::string& peer) {
    // Matches by the peer's id alone, whatever the context, and walks the ids upwards, so the
    // lowest live one is returned.
    for (auto& [id, conn] : g_connections) {
        if (conn.state != kStateNotEstablished && !conn.closed && PeerText(conn) == peer) {
            return &conn;
        }
    }
    return nullptr;
}

/// A packet may touch the connection when the connection has no endpoint yet
/// or the datagram comes from it.
bool FromConnectionEndpoint(const ConnectionInfo& conn, u32 src_addr, u16 src_port) {
    return !conn.EndpointKnown() || (conn.peer_addr == src_addr && conn.peer_port == src_port);
}

void LogNoMatch(u8 kind, const std::string& from, u32 src_addr, u16 src_port) {
    LOG_INFO(kLogClass, "Control RECV ignored: kind={} from='{}' src={:#x}:{} no matching connection", kind, from,
             src_addr, HostPort(src_port));
}

} // namespace

bool g_initialized = false;
std::map<s32, NpSignalingContext> g_contexts;
std::map<s32, ConnectionInfo> g_connections;
// Index from context and peer id to connection id. It can point at a newer connection while an
// older one to the same peer is still being closed.
std::map<CtxNpIdKey, s32> g_npid_to_conn;
std::vector<PendingActivation> g_pending_activations;
std::map<u32, PeerNetInfoResult> g_peer_netinfo_results;
u32 g_peer_netinfo_next_id = 1;
int g_last_assigned_context_id = 0;
// Zero means that no seed has been drawn; otherwise it is the id the next search starts from.
int g_connection_id_seed = 0;
u32 g_peak_connection_count = 0;
NpCommon::OrbisNpCalloutContext g_callout_ctx{};
bool g_callout_ctx_active = false;
// Sorted by due time, earliest first; the dispatch thread looks only at the front. This queue and
// g_dispatch_stop are guarded by g_dispatch_mutex, not by the signaling mutex.
std::deque<QueuedEvent> g_dispatch_queue;
std::mutex g_dispatch_mutex;
std::condition_variable g_dispatch_cv;
bool g_dispatch_stop = false;

// --- Small helpers ------------------------------------------------------

s64 NowUs() {
    // The steady clock does not jump when the wall time is set, so deadlines and round trips keep
    // their length. A replacement clock must also count microseconds.
    if (const SignalingClock clock = g_signaling_clock.load(); clock != nullptr) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

s64 NowMs() {
    return NowUs() / 1000;
}

void SetSignalingClock(SignalingClock clock) {
    g_signaling_clock.store(clock);
}

// The new source is stored before the seed is reset, so the allocation that finds the seed at zero
// draws from it.
void SetSeedSource(SeedSource source) {
    g_seed_source.store(source);
    SignalingMutexGuard lock;
    g_connection_id_seed = 0;
}

std::string OnlineIdToString(const OrbisNpOnlineId& id) {
    const auto* begin = id.data;
    const auto* end = std::find(begin, begin + sizeof(id.data), '\0');
    return std::string(begin, end);
}

std::string OnlineIdFromNpId(const OrbisNpId& id) {
    return OnlineIdToString(id.handle);
}

// The bytes outside the handle are zero. This matters because ids are compared over their whole
// length, both in CtxNpIdKey and against a context's owner.
OrbisNpId NpIdFromOnlineId(const OrbisNpOnlineId& id) {
    OrbisNpId np_id{};
    np_id.handle = id;
    return np_id;
}

bool OnlineIdEqualsString(const OrbisNpOnlineId& id, std::string_view text) {
    return OnlineIdToString(id) == text;
}

bool IsValidNpId(const OrbisNpId& id) {
    return NpCommon::sceNpIntIsValidOnlineId(&id.handle) != 0;
}

// Validates its own copy, so np_id is overwritten even when the id is refused, while online_id is
// written only on success.
s32 NormalizeNpId(const void* source, OrbisNpId* np_id, OrbisNpOnlineId* online_id) {
    if (source == nullptr || np_id == nullptr) {
        return kErrInvalidArgument;
    }
    std::memcpy(np_id, source, sizeof(OrbisNpId));
    if (!IsValidNpId(*np_id)) {
        return kErrInvalidArgument;
    }
    if (online_id != nullptr) {
        // Copies from the start of the id, which relies on the handle being the first member of
        // OrbisNpId.
        std::memcpy(online_id, np_id, sizeof(OrbisNpOnlineId));
    }
    return 0;
}

CtxNpIdKey MakeCtxNpIdKey(s32 ctx_id, const OrbisNpId& np_id) {
    CtxNpIdKey key;
    key.ctx_id = ctx_id;
    std::memcpy(key.np_id.data(), &np_id, sizeof(OrbisNpId));
    return key;
}

u32 ParseIpv4Nbo(std::string_view text) {
    u32 result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return 0;
        }
        u32 value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<u32>(text[i] - '0');
            // Tested after each digit, so the value cannot overflow: "256" fails by value and
            // "0001" by length, while "001" passes as 1.
            if (++digits > 3 || value > 255) {
                return 0;
            }
            ++i;
        }
        result |= value << (8 * parts);
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return 0;
            }
            ++i;
        }
    }
    return i == text.size() ? result : 0;
}

u32 ConnectionStateFromStatus(u32 status) {
    switch (status) {
    case 2:
        return kStateEstablished;
    case 1:
        return 1;
    default:
        return 0;
    }
}

u32 CaptureCompiledSdkVersion() {
    s32 version = 0;
    if (Kernel::sceKernelGetCompiledSdkVersion(&version) != 0) {
        return 0;
    }
    return static_cast<u32>(version);
}

const char* SignalingEventName(s32 event) {
    switch (event) {
    case kEventDead:
        return "DEAD";
    case kEventEstablished:
        return "ESTABLISHED";
    case kEventNetInfoError:
        return "NETINFO_ERROR";
    case kEventNetInfoResult:
        return "NETINFO_RESULT";
    case kEventPeerActivated:
        return "PEER_ACTIVATED";
    case kEventPeerDeactivated:
        return "PEER_DEACTIVATED";
    case kEventMutualActivated:
        return "MUTUAL_ACTIVATED";
    default:
        return "UNKNOWN";
    }
}

// --- The signaling mutex ---------------------------------------------------

void InitSignalingMutex() {
    SignalingLock();
}

void DestroySignalingMutex() {
    // Kept for the process (see SignalingLock).
}

// The guard tracks its own hold, so code may unlock early, lock again or simply return. Functions
// that take a guard themselves, such as CloseConnectionAndDispatchDead, are called after the
// caller's guard has been released.
SignalingMutexGuard::SignalingMutexGuard() {
    Lock();
}

SignalingMutexGuard::~SignalingMutexGuard() {
    Unlock();
}

void SignalingMutexGuard::Lock() {
    if (!held) {
        NpCommon::sceNpLwMutexLock(SignalingLock());
        held = true;
    }
}

void SignalingMutexGuard::Unlock() {
    if (held) {
        NpCommon::sceNpLwMutexUnlock(SignalingLock());
        held = false;
    }
}

// --- Registry ----------------------------------------------------------------

bool IsContextValidLocked(s32 ctx_id) {
    const auto it = g_contexts.find(ctx_id);
    return it != g_contexts.end() && it->second.valid;
}

// Ids run from 1 to kMaxContexts and the search starts after the last one given, so a freed id is
// not reused at once. When the last id was kMaxContexts the remainder is 0 and the search starts
// at 1. With every id taken the result is -1.
int AllocateContextIdLocked() {
    int candidate = g_last_assigned_context_id % kMaxContexts + 1;
    for (int tried = 0; tried < kMaxContexts; ++tried) {
        if (g_contexts.empty() || !g_contexts.contains(candidate)) {
            g_last_assigned_context_id = candidate;
            return candidate;
        }
        candidate = candidate % kMaxContexts + 1;
    }
    return -1;
}

// Hands out ids in rising order from a random start and skips those in use, so a new connection
// does not at once get the id of one just closed. Returns -1 when no candidate was free.
int AllocateConnectionIdLocked() {
    if (g_connection_id_seed == 0) {
        const SeedSource source = g_seed_source.load();
        const u32 r = source != nullptr ? source() : RandomSeedValue();
        // A drawn value of 1000000 gives 1000000 / 16385 = 61 and the first id 61. Values below
        // 16385 give 0, which is turned into 1 because 0 means that no seed was drawn.
        g_connection_id_seed = static_cast<int>((r / 16385) % 32768);
        if (g_connection_id_seed == 0) {
            g_connection_id_seed = 1;
        }
    }
    // Wraps from kMaxConnectionId to 1 and so skips 0, which the look-ups return for no
    // connection.
    const auto successor = [](int candidate) { return candidate < kMaxConnectionId ? candidate + 1 : 1; };
    int candidate = g_connection_id_seed;
    for (int tried = 0; tried < 65536; ++tried) {
        if (candidate != 0 && (g_connections.empty() || !g_connections.contains(candidate))) {
            g_connection_id_seed = successor(candidate);
            return candidate;
        }
        const int next = successor(candidate);
        if (tried == 65535) {
            g_connection_id_seed = next;
        }
        candidate = next;
    }
    return -1;
}

// Raises no event; a caller that owes the game a DEAD event must queue it first, while the
// connection can still be found.
void RemoveConnectionLocked(s32 conn_id) {
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
    StopCalloutLocked(conn->keepalive_entry, conn->keepalive_armed);
    const auto key = g_npid_to_conn.find(MakeCtxNpIdKey(conn->ctx_id, conn->peer_np_id));
    // The entry may already belong to a newer connection, since HandleControlPacket registers the
    // replacement before it closes the old one. Erasing without this test would hide the
    // replacement from ActivateConnectionLocal.
    if (key != g_npid_to_conn.end() && key->second == conn_id) {
        g_npid_to_conn.erase(key);
    }
    g_connections.erase(conn_id);
}

void RemoveContextConnectionsLocked(s32 ctx_id) {
    // The ids are gathered first because RemoveConnectionLocked erases from the map this loop
    // walks, which would invalidate its iterator.
    std::vector<s32> ids;
    for (const auto& [id, conn] : g_connections) {
        if (conn.ctx_id == ctx_id) {
            ids.push_back(id);
        }
    }
    for (const s32 id : ids) {
        RemoveConnectionLocked(id);
    }
}

// Restarts the full connect time if it was already running. Without an active callout context no
// timeout is set.
void ArmConnectTimeoutLocked(s32 conn_id) {
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr || !g_callout_ctx_active) {
        return;
    }
    StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
    StartCalloutLocked(conn->timeout_entry, conn->timeout_armed, kConnectTimeoutUs, &TimeoutCalloutHandler,
                       conn_id);
}

void ClearLingerAndTimeoutLocked(s32 conn_id) {
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    // The connect timeout and the linger deadline share one callout entry, so stopping it ends
    // whichever was running.
    conn->lingering = false;
    StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
}

// Credit is counted in microseconds: it grows by the time that passes, up to kBudgetFullUs, and
// each activation takes kBudgetCostUs. With half the cost in hand, waiting for the other half lets
// one activation through and leaves 0. A refused call costs nothing and keeps the credit gained so
// far.
bool ConsumeActivationBudgetLocked(NpSignalingContext& ctx) {
    const s64 now = NowUs();
    // A clock that went back counts as no time passed, so it cannot take credit away.
    const s64 elapsed = std::max<s64>(0, now - ctx.budget_time_us);
    // A zero time marks a context that has not spent anything yet; it starts with full credit.
    if (ctx.budget_time_us == 0 || ctx.budget_us + elapsed >= kBudgetFullUs) {
        ctx.budget_us = kBudgetFullUs;
    } else {
        ctx.budget_us += elapsed;
    }
    ctx.budget_time_us = now;
    if (ctx.budget_us >= kBudgetCostUs) {
        ctx.budget_us -= kBudgetCostUs;
        return true;
    }
    return false;
}

// Contexts with an SDK version below kBudgetSdkVersion are not limited, and their credit is left
// untouched.
bool ConsumeActivationBudgetGatedLocked(NpSignalingContext& ctx) {
    if (ctx.sdk_version < kBudgetSdkVersion) {
        return true;
    }
    return ConsumeActivationBudgetLocked(ctx);
}

void QueueActivationLocked(s32 conn_id, const std::string& peer, bool new_connection) {
    // The last value is the earliest send time; 0 makes the activation due in the next round.
    g_pending_activations.push_back({conn_id, peer, new_connection, 0});
}

// --- Local activation ------------------------------------------------------

s32 ActivateConnectionLocal(s32 ctx_id, const OrbisNpId& peer, const std::string& peer_text, s32* conn_id) {
    // Creates a connection to the peer or takes up the one that exists, and leaves the sending to
    // the dispatch thread. Success therefore means only that the request was accepted; the outcome
    // arrives later as an event. conn_id is written on success alone and must not be null.
    const CtxNpIdKey key = MakeCtxNpIdKey(ctx_id, peer);
    SignalingMutexGuard lock;
    {
        const auto it = g_npid_to_conn.find(key);
        const ConnectionInfo* old = it == g_npid_to_conn.end() ? nullptr : FindConnectionLocked(it->second);
        // A connection deactivated here is only waiting out its linger time. It is ended with its
        // own DEAD event, so the game does not get the old id back for a new activation.
        if (old != nullptr && old->established && old->lingering && !old->closed) {
            const s32 old_id = old->conn_id;
            lock.Unlock();
            LOG_INFO(kLogClass, "ctxId={} peer='{}': connection {} was closed here; starting a new one", ctx_id,
                     peer_text, old_id);
            CloseConnectionAndDispatchDead(old_id, kErrDeadClosedHere);
        }
    }
    // Takes the mutex again if the block above released it and otherwise does nothing. The checks
    // and the second look-up come after it because other threads may have changed the registry in
    // between.
    lock.Lock();
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    const auto ctx_it = g_contexts.find(ctx_id);
    if (ctx_it == g_contexts.end() || !ctx_it->second.valid) {
        return kErrContextNotFound;
    }
    NpSignalingContext& ctx = ctx_it->second;
    if (std::memcmp(&ctx.owner_np_id, &peer, sizeof(OrbisNpId)) == 0) {
        return kErrOwnNpId;
    }
    // Comes after the argument checks, so a bad context or the caller's own id uses up no credit.
    // Reusing a connection does use it.
    if (!ConsumeActivationBudgetGatedLocked(ctx)) {
        return kErrBudgetExhausted;
    }

    s32 id = 0;
    bool queued = false;
    bool reused = false;
    bool reused_established = false;
    const auto it = g_npid_to_conn.find(key);
    ConnectionInfo* existing = it == g_npid_to_conn.end() ? nullptr : FindConnectionLocked(it->second);
    if (existing != nullptr && existing->state != kStateNotEstablished) {
        reused = true;
        id = existing->conn_id;
        const bool was_local = existing->locally_activated;
        existing->locally_activated = true;
        ClearLingerAndTimeoutLocked(id);
        // The peer opened this connection, so it has had no request from this side yet. A repeated
        // local activation finds the flag set and queues nothing.
        if (!was_local) {
            QueueActivationLocked(id, peer_text, existing->state != kStateEstablished);
            queued = true;
        }
        reused_established = existing->state == kStateEstablished;
    } else {
        if (existing != nullptr) {
            // A record whose state is no longer live is removed before the new one takes over its
            // index entry.
            RemoveConnectionLocked(existing->conn_id);
        }
        const int allocated = AllocateConnectionIdLocked();
        if (allocated < 0) {
            return kErrOutOfConnectionIds;
        }
        id = allocated;
        ConnectionInfo conn;
        conn.conn_id = id;
        conn.ctx_id = ctx_id;
        conn.status = 1;
        conn.peer_np_id = peer;
        conn.peer_online_id = peer.handle;
        conn.state = kStateActivating;
        conn.locally_activated = true;
        g_connections.emplace(id, conn);
        g_npid_to_conn[key] = id;
        // Runs after the emplace because it arms the callout entry inside the stored connection,
        // not the one in the local copy.
        ArmConnectTimeoutLocked(id);
        QueueActivationLocked(id, peer_text, true);
        queued = true;
    }
    const char* status = !reused              ? "queued, async"
                         : reused_established ? "queued local activation on established connection"
                         : queued             ? "queued local activation on existing connection"
                                              : "reused transient";
    LOG_INFO(kLogClass, "ctxId={} peer='{}' connId={} Status: {}", ctx_id, peer_text, id, status);
    lock.Unlock();
    *conn_id = id;
    if (queued) {
        g_dispatch_cv.notify_all();
    } else if (reused_established) {
        // Nothing has to be sent here; the call only raises events that are still owed on the
        // established connection.
        EstablishConnection(id, false);
    }
    return 0;
}

// Takes the whole list at once, so that resolving a peer runs without the mutex and activations
// queued meanwhile land in the emptied list. Each entry is then dropped, put back for later, or
// sent.
void ProcessPendingActivations() {
    std::vector<PendingActivation> taken;
    {
        SignalingMutexGuard lock;
        taken.swap(g_pending_activations);
    }
    const s64 now = NowUs();
    const s64 retry = now + kActivationRetryUs;
    for (PendingActivation& activation : taken) {
        if (activation.not_before_us > now) {
            SignalingMutexGuard lock;
            g_pending_activations.push_back(std::move(activation));
            continue;
        }
        {
            SignalingMutexGuard lock;
            const ConnectionInfo* conn = FindConnectionLocked(activation.conn_id);
            // The connection ended while its activation waited, so the entry is not put back and
            // the resending stops.
            if (conn == nullptr || conn->state == kStateNotEstablished) {
                continue;
            }
        }
        u32 addr = 0;
        u16 port = 0;
        // An unresolved peer is not tried again. If the connect timeout is armed,
        // TimeoutCalloutHandler later ends the connection with a DEAD event.
        if (!Stubs::ResolvePeer(activation.peer, &addr, &port) || addr == 0 || port == 0) {
            LOG_WARNING(kLogClass, "peer '{}' endpoint unresolved; connection {} 30s timeout", activation.peer,
                        activation.conn_id);
            continue;
        }
        u32 state = 0;
        {
            SignalingMutexGuard lock;
            ConnectionInfo* conn = FindConnectionLocked(activation.conn_id);
            // Checked a second time because the mutex was free during the resolve and the
            // connection may have been closed then.
            if (conn == nullptr || conn->state == kStateNotEstablished) {
                continue;
            }
            conn->peer_addr = addr;
            conn->peer_port = port;
            SendActivationRequestLocked(*conn);
            state = conn->state;
            LOG_INFO(kLogClass, "connection {} sent local activation to '{}' at {:#x}:{}{}", activation.conn_id,
                     activation.peer, addr, HostPort(port),
                     activation.new_connection ? "" : " (existing connection)");
        }
        // A transport that needs no handshake counts as connected once the request is out. An
        // already established connection comes here too, to raise the events its new local owner
        // is owed.
        if (Libraries::Net::ConnectsPeersWithoutHandshake() || state == kStateEstablished) {
            EstablishConnection(activation.conn_id, false);
            continue;
        }
        // Sent again after kActivationRetryUs, in each later round, until the connection is
        // established or gone. A connection established in the meantime gets one more request
        // before its entry is dropped.
        activation.not_before_us = retry;
        SignalingMutexGuard lock;
        g_pending_activations.push_back(std::move(activation));
    }
}

// --- Establishment, closing and events -------------------------------------

void EstablishConnection(s32 conn_id, bool) {
    // May be called repeatedly: the first call changes the state and starts the keep-alive, later
    // ones raise only events that have become due. What to send is decided under the mutex and
    // noted in local variables; the sending and queueing follow after the release, because the
    // dispatch functions take the mutex themselves.
    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    bool first = false;
    bool peer_activated = false;
    bool established_event = false;
    bool mutual_event = false;
    std::optional<std::array<u8, kControlSize>> notice;
    u32 notice_addr = 0;
    u16 notice_port = 0;
    // Raises each owner event once. If the peer's notice came before the connection was
    // established, ESTABLISHED and MUTUAL_ACTIVATED go out together; if it comes later, a second
    // call adds only MUTUAL_ACTIVATED.
    const auto owner_step = [&] {
        if (conn->state != kStateEstablished) {
            return;
        }
        if (!conn->established_event_sent) {
            conn->established_event_sent = true;
            established_event = true;
        }
        if (conn->peer_established && !conn->mutual_event_sent) {
            conn->mutual_event_sent = true;
            mutual_event = true;
        }
    };
    if (!conn->established) {
        first = true;
        conn->state = kStateEstablished;
        conn->status = 2;
        conn->established = true;
        // The connect timeout must end here, since the same entry later serves the linger
        // deadline.
        StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
        if (g_callout_ctx_active) {
            StopCalloutLocked(conn->keepalive_entry, conn->keepalive_armed);
            StartCalloutLocked(conn->keepalive_entry, conn->keepalive_armed, kKeepaliveStepUs,
                               &StepCalloutHandler, conn_id);
        }
        // Starts the silence period now, so the peer has the full kPeerSilenceUs to send its first
        // keep-alive.
        conn->last_heard_us = NowUs();
        if (conn->EndpointKnown()) {
            // Built while the connection may be read and sent after the release. A connection
            // without an endpoint gets no notice.
            notice = EncodeControl(MakeControlLocked(*conn, ControlKind::EstablishedNotice));
            notice_addr = conn->peer_addr;
            notice_port = conn->peer_port;
        }
        if (conn->locally_activated) {
            owner_step();
        } else if (!conn->peer_activated_event_sent) {
            conn->peer_activated_event_sent = true;
            peer_activated = true;
        }
    } else if (conn->locally_activated) {
        owner_step();
    }
    // Copied because conn must not be used once the mutex is free.
    const bool owner = conn->locally_activated;
    lock.Unlock();
    if (notice) {
        Stubs::ControlSendTo(notice->data(), static_cast<u32>(notice->size()), notice_addr, notice_port);
    }
    if (first) {
        LOG_DEBUG(kLogClass, "Connection {} -> ESTABLISHED ({})", conn_id, owner ? "owner" : "answerer/non-owner");
    }
    if (peer_activated) {
        DispatchPeerActivatedEvent(conn_id);
    }
    // Queued ahead of the mutual event, and equal due times keep their order, so the game sees
    // ESTABLISHED first.
    if (established_event) {
        DispatchConnectionEvent(conn_id, kEventEstablished, 0);
    }
    if (mutual_event) {
        DispatchConnectionEvent(conn_id, kEventMutualActivated, 0);
    }
}

// What happens depends on the state. A connection not yet established is closed at once with a
// DEAD event; one already closed or lingering is left alone. An established one tells the peer,
// stops its keep-alive and stays in the registry for kLingerUs, after which TimeoutCalloutHandler
// closes it.
void DeactivateConnectionFaithful(s32 conn_id) {
    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    if (!conn->established || conn->closed) {
        const bool close = !conn->established && !conn->closed;
        lock.Unlock();
        if (close) {
            CloseConnectionAndDispatchDead(conn_id, kErrDeadClosedHere);
        }
        return;
    }
    if (conn->lingering) {
        return;
    }
    SendControlCloseLocked(*conn, ControlReason::Deactivate);
    // No longer owned here, so a notice from the peer during the linger raises no owner events.
    conn->locally_activated = false;
    conn->lingering = true;
    StopCalloutLocked(conn->keepalive_entry, conn->keepalive_armed);
    if (g_callout_ctx_active) {
        StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
        StartCalloutLocked(conn->timeout_entry, conn->timeout_armed, kLingerUs, &TimeoutCalloutHandler, conn_id);
    }
    LOG_DEBUG(kLogClass, "Connection {} deactivated (established) -> 60s keepalive linger before DEAD", conn_id);
}

// The packet goes out before the close, which removes the connection and with it the peer's
// endpoint.
void TerminateConnectionFaithful(s32 conn_id) {
    {
        SignalingMutexGuard lock;
        if (const ConnectionInfo* conn = FindConnectionLocked(conn_id); conn != nullptr) {
            SendControlCloseLocked(*conn, ControlReason::Terminate);
        }
    }
    CloseConnectionAndDispatchDead(conn_id, kErrDeadClosedHere);
}

// Works in three steps: mark the connection closed, queue DEAD, remove it. The mark makes a second
// call from another thread return early, so the game gets one DEAD event for each connection.
void CloseConnectionAndDispatchDead(s32 conn_id, s32 error_code) {
    {
        SignalingMutexGuard lock;
        ConnectionInfo* conn = FindConnectionLocked(conn_id);
        if (conn == nullptr || conn->state == kStateNotEstablished || conn->closed) {
            return;
        }
        conn->state = kStateNotEstablished;
        conn->status = 0;
        conn->closed = true;
        StopCalloutLocked(conn->timeout_entry, conn->timeout_armed);
        StopCalloutLocked(conn->keepalive_entry, conn->keepalive_armed);
    }
    LOG_DEBUG(kLogClass, "Connection {} -> DEAD (errorCode={:#x})", conn_id, static_cast<u32>(error_code));
    // Must come before the removal, because the event finds its context through the connection.
    DispatchConnectionEvent(conn_id, kEventDead, error_code);
    SignalingMutexGuard lock;
    RemoveConnectionLocked(conn_id);
}

// Goes to the context that owns the connection; if that context is gone or no longer valid, the
// event is dropped.
void DispatchConnectionEvent(s32 conn_id, s32 event, s32 error_code) {
    SignalingMutexGuard lock;
    const ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    const auto ctx = g_contexts.find(conn->ctx_id);
    if (ctx == g_contexts.end() || !ctx->second.valid) {
        return;
    }
    StageBasicCallbackLocked(ctx->second, conn->ctx_id, conn_id, event, error_code);
}

// Tells the other valid contexts with the same owner id, not the one that holds the connection.
// With a single context no event is queued.
void DispatchPeerActivatedEvent(s32 conn_id) {
    SignalingMutexGuard lock;
    const ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    OrbisNpId owner{};
    if (const auto own = g_contexts.find(conn->ctx_id); own != g_contexts.end()) {
        owner = own->second.owner_np_id;
    }
    for (const auto& [id, ctx] : g_contexts) {
        if (id != conn->ctx_id && ctx.valid && std::memcmp(&ctx.owner_np_id, &owner, sizeof(owner)) == 0) {
            StageBasicCallbackLocked(ctx, id, conn_id, kEventPeerActivated, 0);
        }
    }
}

// Copies the handler and argument into the event, so delivery does not depend on the context any
// more. It takes g_dispatch_mutex while the signaling mutex is held, which fixes the order of the
// two locks.
void StageBasicCallbackLocked(const NpSignalingContext& ctx, s32 ctx_id, s32 conn_id, s32 event,
                              s32 error_code) {
    if (ctx.handler == nullptr) {
        return;
    }
    {
        std::scoped_lock dispatch(g_dispatch_mutex);
        // Once the dispatch thread has been told to stop, new events are dropped, so none wait for
        // the next start.
        if (g_dispatch_stop) {
            return;
        }
        const s64 now = NowUs();
        QueuedEvent queued{now, now, 0, ctx_id, conn_id, event, error_code, ctx.handler, ctx.arg};
        // Inserts behind events with the same due time, so they are delivered in the order they
        // were raised: with dues 5, 7, 7 and a new 7, the new event goes last.
        const auto at = std::upper_bound(g_dispatch_queue.begin(), g_dispatch_queue.end(), now,
                                         [](s64 due, const QueuedEvent& e) { return due < e.due; });
        g_dispatch_queue.insert(at, queued);
    }
    g_dispatch_cv.notify_all();
}

// --- Packets ---------------------------------------------------------------

SignalingControl MakeControlLocked(const ConnectionInfo& conn, ControlKind kind) {
    // The connection id in the packet is this host's own number for the connection;
    // HandleControlPacket on the other side matches by sender id. The reason stays 0 unless the
    // caller sets it.
    SignalingControl packet;
    packet.kind = static_cast<u8>(kind);
    if (const auto ctx = g_contexts.find(conn.ctx_id); ctx != g_contexts.end()) {
        std::memcpy(packet.sender.data(), ctx->second.owner_online_id.data, 16);
    }
    std::memcpy(packet.receiver.data(), conn.peer_online_id.data, 16);
    packet.conn_id = static_cast<u32>(conn.conn_id);
    packet.external_addr = HostInfo().GetExternalIp();
    return packet;
}

SignalingHandshake MakeHandshakeLocked(const ConnectionInfo& conn, HandshakeKind kind) {
    // The timestamp is left at 0 for the caller: a request carries the current time, a reply the
    // time it was sent.
    SignalingHandshake packet;
    packet.kind = static_cast<u8>(kind);
    if (const auto ctx = g_contexts.find(conn.ctx_id); ctx != g_contexts.end()) {
        std::memcpy(packet.sender.data(), ctx->second.owner_online_id.data, 16);
    }
    std::memcpy(packet.receiver.data(), conn.peer_online_id.data, 16);
    packet.conn_id = static_cast<u32>(conn.conn_id);
    packet.external_addr = HostInfo().GetExternalIp();
    return packet;
}

void SendActivationRequestLocked(const ConnectionInfo& conn) {
    if (!conn.EndpointKnown()) {
        return;
    }
    const auto bytes = EncodeControl(MakeControlLocked(conn, ControlKind::ActivationRequest));
    Stubs::ControlSendTo(bytes.data(), static_cast<u32>(bytes.size()), conn.peer_addr, conn.peer_port);
}

// Sends once and waits for no answer. Without a known endpoint the peer is not told, and the
// caller closes its side all the same.
void SendControlCloseLocked(const ConnectionInfo& conn, ControlReason reason) {
    if (!conn.EndpointKnown()) {
        LOG_WARNING(kLogClass, "Control Close SEND skipped: connId={} reason={} unresolved endpoint", conn.conn_id,
                    static_cast<u16>(reason));
        return;
    }
    SignalingControl packet = MakeControlLocked(conn, ControlKind::Close);
    packet.reason = static_cast<u16>(reason);
    const auto bytes = EncodeControl(packet);
    const s32 rc = Stubs::ControlSendTo(bytes.data(), static_cast<u32>(bytes.size()), conn.peer_addr, conn.peer_port);
    LOG_INFO(kLogClass, "Control Close SEND: connId={} reason={} dst={:#x}:{} rc={}", conn.conn_id,
             static_cast<u16>(reason), conn.peer_addr, HostPort(conn.peer_port), rc);
}

void SendHandshakeLocked(ConnectionInfo& conn, const SignalingHandshake& handshake) {
    if (!conn.EndpointKnown()) {
        return;
    }
    const auto bytes = EncodeHandshake(handshake);
    const s32 rc = Stubs::SignalingSendTo(bytes.data(), static_cast<u32>(bytes.size()), conn.peer_addr, conn.peer_port);
    LOG_DEBUG(kLogClass, "Handshake[{}] SEND kind={} -> {:#x}:{} ({} bytes, rc={})", conn.conn_id, handshake.kind,
              conn.peer_addr, HostPort(conn.peer_port), kHandshakeSize, rc);
}

// Finds the connection by the sender's id and ignores a packet whose source differs from the known
// endpoint. Only an ActivationRequest can create a connection; the other kinds need a live one.
void HandleControlPacket(u32 src_addr, u16 src_port, const SignalingControl& packet) {
    const std::string sender = IdText(packet.sender);
    const std::string receiver = IdText(packet.receiver);
    const u32 external = packet.external_addr;
    const u8 kind = packet.kind;

    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindLivePeerLocked(sender);
    if (conn != nullptr && !FromConnectionEndpoint(*conn, src_addr, src_port)) {
        lock.Unlock();
        LogNoMatch(kind, sender, src_addr, src_port);
        return;
    }

    if (kind == static_cast<u8>(ControlKind::ActivationRequest)) {
        std::optional<s32> old;
        // This side has closed the connection and is lingering, so the peer is starting afresh.
        // The old id is kept and closed at the end, once the new connection exists and has been
        // answered.
        if (conn != nullptr && conn->established && conn->lingering && !conn->closed) {
            LOG_INFO(kLogClass, "Control: ActivationRequest from '{}' after this game closed connection {}; starting a new one",
                     sender, conn->conn_id);
            old = conn->conn_id;
            conn = nullptr;
        }
        if (conn == nullptr) {
            s32 ctx_id = 0;
            for (const auto& [id, ctx] : g_contexts) {
                // The request must name the owner of a valid context here. When none matches it is
                // dropped without an answer.
                if (ctx.valid && OnlineIdToString(ctx.owner_online_id) == receiver) {
                    ctx_id = id;
                    break;
                }
            }
            if (ctx_id == 0) {
                return;
            }
            const int id = AllocateConnectionIdLocked();
            if (id < 0) {
                return;
            }
            ConnectionInfo fresh;
            fresh.conn_id = id;
            fresh.ctx_id = ctx_id;
            std::memcpy(fresh.peer_np_id.handle.data, packet.sender.data(), 16);
            std::memcpy(fresh.peer_online_id.data, packet.sender.data(), 16);
            // Points conn at the copy stored in the map; the lines below change that one, and its
            // callout entries are the ones that get armed.
            conn = &g_connections.insert_or_assign(id, fresh).first->second;
            g_npid_to_conn[MakeCtxNpIdKey(ctx_id, conn->peer_np_id)] = id;
            LOG_INFO(kLogClass, "Control: ActivationRequest from '{}' -> created answerer connection {}", sender, id);
        }
        // A differing address in the packet is only logged. Replies go to the address the datagram
        // really came from.
        if (external != 0 && external != src_addr) {
            LOG_WARNING(kLogClass, "Control: ActivationRequest from '{}' names {:#x} but came from {:#x}:{}; using the source",
                        sender, external, src_addr, HostPort(src_port));
        }
        conn->peer_addr = src_addr;
        conn->peer_port = src_port;
        bool establish = false;
        if (conn->state == kStateNotEstablished) {
            if (!conn->timeout_armed && g_callout_ctx_active) {
                StartCalloutLocked(conn->timeout_entry, conn->timeout_armed, kConnectTimeoutUs,
                                   &TimeoutCalloutHandler, conn->conn_id);
            }
            establish = true;
        }
        // The id, reply and endpoint are copied out because the connection may vanish once the
        // mutex is free.
        const s32 id = conn->conn_id;
        const auto reply = EncodeControl(MakeControlLocked(*conn, ControlKind::ActivationReply));
        const bool known = conn->EndpointKnown();
        const u32 addr = conn->peer_addr;
        const u16 port = conn->peer_port;
        lock.Unlock();
        if (known) {
            Stubs::ControlSendTo(reply.data(), static_cast<u32>(reply.size()), addr, port);
        }
        if (establish && Libraries::Net::ConnectsPeersWithoutHandshake()) {
            EstablishConnection(id, true);
        }
        // The index already points at the new connection, so removing the old one leaves that
        // entry in place.
        if (old) {
            CloseConnectionAndDispatchDead(*old, kErrDeadClosedByPeer);
        }
        return;
    }

    if (conn == nullptr) {
        lock.Unlock();
        LogNoMatch(kind, sender, src_addr, src_port);
        return;
    }
    const s32 id = conn->conn_id;
    switch (static_cast<ControlKind>(kind)) {
    case ControlKind::ActivationReply:
        // The reply does not establish the connection; it sets the address only when the one it
        // names agrees with the datagram's source.
        if (external != 0 && external == src_addr) {
            conn->peer_addr = external;
        }
        return;
    case ControlKind::Close: {
        LOG_INFO(kLogClass, "Control Close RECV: connId={} from='{}' reason={} src={:#x}:{} state={}", id, sender,
                 packet.reason, src_addr, HostPort(src_port), conn->state);
        // Reason 1 on an established connection only tells the game that the peer deactivated, and
        // the connection stays. Reason 1 before establishment, or reason 0 at any time, ends it
        // with DEAD.
        const bool keep = packet.reason == static_cast<u16>(ControlReason::Deactivate) && conn->established;
        lock.Unlock();
        if (keep) {
            DispatchConnectionEvent(id, kEventPeerDeactivated, 0);
        } else {
            CloseConnectionAndDispatchDead(id, kErrDeadClosedByPeer);
        }
        return;
    }
    case ControlKind::EstablishedNotice: {
        // Remembered even when this side is not established yet; EstablishConnection then raises
        // the mutual event later.
        conn->peer_established = true;
        const bool established = conn->state == kStateEstablished;
        lock.Unlock();
        if (established) {
            EstablishConnection(id, false);
        }
        return;
    }
    default:
        return;
    }
}

// Handles both directions of the keep-alive. A request is answered, and a reply gives a round-trip
// sample and can itself establish the connection.
void HandleHandshakePacket(u32 src_addr, u16 src_port, const SignalingHandshake& packet) {
    const std::string sender = IdText(packet.sender);
    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindLivePeerLocked(sender);
    if (conn == nullptr) {
        return;
    }
    if (!FromConnectionEndpoint(*conn, src_addr, src_port)) {
        lock.Unlock();
        LogNoMatch(packet.kind, sender, src_addr, src_port);
        return;
    }
    const s64 now = NowUs();
    // Either kind proves that the peer is alive and puts off the silence timeout. Echo packets do
    // not touch this value.
    conn->last_heard_us = now;
    const s32 id = conn->conn_id;
    if (packet.kind == static_cast<u8>(HandshakeKind::KeepaliveRequest)) {
        SignalingHandshake reply = MakeHandshakeLocked(*conn, HandshakeKind::KeepaliveReply);
        // The peer's own timestamp goes back unchanged, so the peer measures with its clock alone
        // and the two clocks need not agree.
        reply.timestamp = packet.timestamp;
        lock.Unlock();
        lock.Lock();
        // Looked up again because the mutex was free for a moment and the connection may have been
        // removed.
        if (ConnectionInfo* again = FindConnectionLocked(id); again != nullptr) {
            SendHandshakeLocked(*again, reply);
        }
        return;
    }
    if (packet.kind == static_cast<u8>(HandshakeKind::KeepaliveReply)) {
        // A timestamp from the future (or past the clock's range) gives no
        // sample; unsigned, so a hostile value cannot overflow the difference.
        if (packet.timestamp <= static_cast<u64>(now)) {
            // With now at 5000000 and a timestamp of 4980000 the sample is 20000 microseconds.
            RecordRttSampleLocked(id, static_cast<s64>(static_cast<u64>(now) - packet.timestamp));
        }
        const bool establish = conn->state != kStateEstablished;
        lock.Unlock();
        if (establish) {
            EstablishConnection(id, true);
        }
    }
}

// --- Receiving ----------------------------------------------------------------

void ReceiveControlDatagram(u32 src_addr, u16 src_port, const u8* data, std::size_t size) {
    const auto packet = DecodeControl(std::span<const u8>(data, size));
    if (!packet) {
        LOG_WARNING(kLogClass, "ReceiveThread: bad control packet (size={})", size);
        return;
    }
    HandleControlPacket(src_addr, src_port, *packet);
}

void ReceiveSignalingDatagram(u32 src_addr, u16 src_port, const u8* data, std::size_t size) {
    // Sorts a datagram by trying the echo decoder and then the handshake decoder; whatever fits
    // neither is logged and dropped.
    const std::span<const u8> bytes(data, size);
    // Lets the log show five bytes of a datagram shorter than that, with 0 for the absent ones.
    const auto byte = [&](std::size_t i) { return i < size ? data[i] : u8{0}; };
    LOG_DEBUG(kLogClass, "ReceiveThread DATA from {:#x}:{} size={} b0-4={:02x},{:02x},{:02x},{:02x},{:02x}", src_addr,
              HostPort(src_port), size, byte(0), byte(1), byte(2), byte(3), byte(4));
    // The length test comes first because the comparison reads four bytes and the last log line
    // reads the fifth.
    if (size < 5 || !std::equal(kMagic.begin(), kMagic.end(), data)) {
        LOG_WARNING(kLogClass, "ReceiveThread: dropping non-LARK packet (size={})", size);
        return;
    }
    if (const auto echo = DecodeEcho(bytes)) {
        if (!echo->reply) {
            // Echo requests are answered to their source with the same id and timestamp. No
            // connection is looked up, so this works without the mutex.
            auto answer = EncodeEcho({true, echo->conn_id, echo->timestamp});
            Stubs::SignalingSendTo(answer.data(), static_cast<u32>(answer.size()), src_addr, src_port);
            return;
        }
        // Subtracts in 32 bits so that a wrap does no harm: 0x00000010 minus 0xFFFFFFF0 is 0x20,
        // 32 microseconds. A negative difference is stored as 0, which AverageProbeRtt leaves out.
        const s32 diff = static_cast<s32>(static_cast<u32>(NowUs()) - static_cast<u32>(echo->timestamp));
        SignalingMutexGuard lock;
        RecordRttSampleLocked(static_cast<s32>(echo->conn_id), diff > 0 ? diff : 0);
        return;
    }
    if (const auto handshake = DecodeHandshake(bytes)) {
        HandleHandshakePacket(src_addr, src_port, *handshake);
        return;
    }
    LOG_WARNING(kLogClass, "ReceiveThread: unexpected LARK packet type={} size={}", data[4], size);
}

// --- Callouts ----------------------------------------------------------------

void StepCalloutHandler(void* arg) {
    // Sends one keep-alive and arms itself again for the next. Returning early ends the chain, as
    // happens when the connection lingers, is not established or has no endpoint.
    const auto conn_id = static_cast<s32>(reinterpret_cast<uintptr_t>(arg));
    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    // The callout has fired, so the entry is no longer armed; the start further down relies on
    // that.
    conn->keepalive_armed = false;
    if (conn->state != kStateEstablished || conn->lingering || !conn->EndpointKnown()) {
        return;
    }
    const s64 now = NowUs();
    // Nothing was heard for kPeerSilenceUs, so the peer is taken as gone. The mutex is released
    // first because the close takes it itself.
    if (conn->last_heard_us != 0 && now - conn->last_heard_us >= kPeerSilenceUs) {
        lock.Unlock();
        CloseConnectionAndDispatchDead(conn_id, kErrDeadTimeout);
        return;
    }
    SignalingHandshake request = MakeHandshakeLocked(*conn, HandshakeKind::KeepaliveRequest);
    request.timestamp = static_cast<u64>(now);
    SendHandshakeLocked(*conn, request);
    if (g_callout_ctx_active) {
        StartCalloutLocked(conn->keepalive_entry, conn->keepalive_armed, kKeepaliveStepUs, &StepCalloutHandler,
                           conn_id);
    }
}

// Serves both the connect timeout and the end of a linger, which share the entry. Either way the
// connection ends with DEAD and the timeout code.
void TimeoutCalloutHandler(void* arg) {
    const auto conn_id = static_cast<s32>(reinterpret_cast<uintptr_t>(arg));
    SignalingMutexGuard lock;
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    conn->timeout_armed = false;
    // The connection was established just as the callout fired, so this connect timeout no longer
    // applies.
    if (conn->state == kStateEstablished && !conn->lingering) {
        return;
    }
    lock.Unlock();
    CloseConnectionAndDispatchDead(conn_id, kErrDeadTimeout);
}

// --- Probes and statistics ----------------------------------------------------

void RecordRttSampleLocked(s32 conn_id, s64 rtt_us) {
    // Keeps the samples in a ring: once every slot is used, the count's remainder points at the
    // oldest one, which is overwritten.
    ConnectionInfo* conn = FindConnectionLocked(conn_id);
    if (conn == nullptr) {
        return;
    }
    conn->rtt_samples[conn->rtt_sample_count % conn->rtt_samples.size()] = static_cast<s32>(rtt_us);
    ++conn->rtt_sample_count;
}

// Picks the targets and copies their endpoints under the mutex, then sends without it, so the
// transport does not hold up other threads.
void SendEchoPings() {
    struct Target {
        s32 conn_id;
        u32 addr;
        u16 port;
        s64 now;
    };
    std::vector<Target> targets;
    {
        SignalingMutexGuard lock;
        const s64 now = NowUs();
        for (auto& [id, conn] : g_connections) {
            // Only established connections with an endpoint are probed, each at most once per
            // kEchoSpacingUs; a zero time means not probed yet. The time is marked before sending,
            // so a failed send also counts.
            if (conn.status == 2 && conn.EndpointKnown() &&
                (conn.last_echo_us == 0 || conn.last_echo_us <= now - kEchoSpacingUs)) {
                conn.last_echo_us = now;
                targets.push_back({id, conn.peer_addr, conn.peer_port, now});
            }
        }
    }
    for (const Target& target : targets) {
        const auto bytes = EncodeEcho({false, static_cast<u32>(target.conn_id), static_cast<u64>(target.now)});
        Stubs::SignalingSendTo(bytes.data(), static_cast<u32>(bytes.size()), target.addr, target.port);
    }
}

// Counts only positive samples: 20000, 0, 30000 and -1 average to 25000. With none the result is
// 0, not a division by zero.
s32 AverageProbeRtt(const ConnectionInfo& conn) {
    s64 sum = 0;
    s64 count = 0;
    for (const s32 sample : conn.rtt_samples) {
        if (sample > 0) {
            sum += sample;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<s32>(sum / count);
}

// A slot holding -1 is left out and a 0 counts as lost: 20000, 0, 0, 30000 and -1 give 2 lost of
// 4, so 50.
s32 ProbeLossPercent(const ConnectionInfo& conn) {
    s32 n = 0;
    s32 lost = 0;
    for (const s32 sample : conn.rtt_samples) {
        if (sample != -1) {
            ++n;
            lost += sample == 0 ? 1 : 0;
        }
    }
    return n == 0 ? 0 : lost * 100 / n;
}

// The peak is brought up to date here, from the total of the moment, so it is the highest total
// met by a snapshot. Each output pointer may be null.
void SnapshotConnectionStatisticsLocked(u32* peak, u32* current, u32* pending, u32* active) {
    u32 pending_count = 0;
    u32 active_count = 0;
    for (const auto& [id, conn] : g_connections) {
        pending_count += conn.status == 1 ? 1 : 0;
        active_count += conn.status == 2 ? 1 : 0;
    }
    const u32 current_count = pending_count + active_count;
    g_peak_connection_count = std::max(g_peak_connection_count, current_count);
    if (peak != nullptr) *peak = g_peak_connection_count;
    if (current != nullptr) *current = current_count;
    if (pending != nullptr) *pending = pending_count;
    if (active != nullptr) *active = active_count;
}

// --- Peer-net-info results ----------------------------------------------------

u32 StagePeerNetInfoResultLocked(s32 ctx_id) {
    // The OR puts the counter into a fixed id range: counter 1 gives 0x21000001. The result is
    // complete at once, built from this host's own external address and NAT type, and waits in the
    // map until it is taken or dropped.
    const u32 id = (g_peer_netinfo_next_id++) | 0x21000000u;
    g_peer_netinfo_results[id] = {static_cast<u32>(ctx_id), id, 0, HostInfo().GetExternalIp(),
                                  HostInfo().GetNatType()};
    return id;
}

// A result can be taken once. A request id that belongs to another context is refused and its
// result stays in place.
bool TakePeerNetInfoResultLocked(s32 ctx_id, u32 req_id, PeerNetInfoResult* result) {
    const auto it = g_peer_netinfo_results.find(req_id);
    if (it == g_peer_netinfo_results.end() || it->second.ctx_id != static_cast<u32>(ctx_id)) {
        return false;
    }
    if (result != nullptr) {
        *result = it->second;
    }
    g_peer_netinfo_results.erase(it);
    return true;
}

bool DropPeerNetInfoResultLocked(s32 ctx_id, u32 req_id) {
    return TakePeerNetInfoResultLocked(ctx_id, req_id, nullptr);
}

// --- Lookups -----------------------------------------------------------------

bool GetPeerAddress(std::string_view peer, u32* addr, u16* port) {
    // Considers connections in any state, so the address and port may still be 0 although the
    // result is true.
    SignalingMutexGuard lock;
    for (const auto& [id, conn] : g_connections) {
        if (OnlineIdEqualsString(conn.peer_online_id, peer)) {
            if (addr != nullptr) *addr = conn.peer_addr;
            if (port != nullptr) *port = conn.peer_port;
            return true;
        }
    }
    return false;
}

// Ids start at 1, so 0 means that no established connection to the peer exists.
int GetActiveConnectionIdForPeer(std::string_view peer) {
    SignalingMutexGuard lock;
    for (const auto& [id, conn] : g_connections) {
        if (conn.status == 2 && OnlineIdEqualsString(conn.peer_online_id, peer)) {
            return conn.conn_id;
        }
    }
    return 0;
}

// Status 0 can mean no connection or one that is not active; the id tells them apart, as it is 0
// only when none was found.
int GetConnectionStatusForPeer(std::string_view peer, int* conn_id) {
    SignalingMutexGuard lock;
    for (const auto& [id, conn] : g_connections) {
        if (OnlineIdEqualsString(conn.peer_online_id, peer)) {
            if (conn_id != nullptr) *conn_id = conn.conn_id;
            return static_cast<int>(conn.status);
        }
    }
    if (conn_id != nullptr) *conn_id = 0;
    return 0;
}

void ClearActiveDeadlines() {}
void SetRoomLeft() {}
void ClearConnectionDeadlineForPeer(std::string_view) {}

} // namespace Libraries::Np::NpSignaling
