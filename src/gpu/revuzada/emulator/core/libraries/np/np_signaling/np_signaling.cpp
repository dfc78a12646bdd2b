/*
 * Implements the libSceNpSignaling entry points a game calls to open contexts, connect to peers
 * and query those connections, and registers them with the symbol resolver. State lives in shared
 * maps of contexts, connections, an id index and staged net-info results, guarded by one signaling
 * mutex; helpers with a Locked suffix expect the caller to hold it. Initialize must come first:
 * until it sets g_initialized, the other calls return kErrNotInitialized. A connection belongs to
 * one context and is looked up by both ids, and its status 1 (pending) or 2 (active) decides what
 * the queries reveal. Calls that close connections release the mutex before doing so, and
 * Terminate stops the threads and timers before it clears the maps.
 */
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"

#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/netctl.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpSignaling {

namespace {

// These stand in for zero arguments to sceNpSignalingInitialize: a call with all zeros gets a pool
// of 0x20000 (131072) bytes, priority 700 and a stack of 0x4000 (16384) bytes. The affinity mask
// has no default and passes through as given.
constexpr long long kDefaultPool = 0x20000;
constexpr int kDefaultPriority = 700;
constexpr long long kDefaultStack = 0x4000;

// Address and NAT queries in this code go through this one shared instance, so they all read the
// same host state.
NetUtil::NetUtilInternal& HostFacts() {
    return *Common::Singleton<NetUtil::NetUtilInternal>::Instance();
}

// Swaps the two bytes so that a port kept in network order logs as its usual number on a
// little-endian host. Port 3658 (0x0E4A) is held as 0x4A0E; the shifts give 0x4A and 0x4A0E00,
// their OR is 0x4A0E4A, and the cast keeps the low half, 0x0E4A. Lookups compare the unswapped
// value.
u16 PortHostOrder(u16 net_port) {
    return static_cast<u16>((net_port >> 8) | (net_port << 8));
}

// A connection owned by another context is reported as missing, so one context cannot read or
// close another's connections by guessing ids. The pointer refers into g_connections: use it only
// while the lock is held and before the entry is erased.
const ConnectionInfo* ConnectionOfContextLocked(s32 ctx_id, s32 conn_id) {
    const auto it = g_connections.find(conn_id);
    if (it == g_connections.end() || it->second.ctx_id != ctx_id) {
        return nullptr;
    }
    return &it->second;
}

// Shared tail of both create calls, which have checked the arguments and resolved the owner id. It
// fills a local context and stores it only when complete, so other threads never find a half-built
// entry; *ctx_id is written only on success.
s32 CreateContextCommon(const OrbisNpId& np_id, SignalingHandler handler, void* arg, s32* ctx_id, bool a_form,
                        s32 user_id) {
    Stubs::EnsureTransport();
    SignalingMutexGuard lock;
    // The callers tested this flag without the lock, so Terminate could have run since; this test
    // under the lock is the one that counts.
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    const int id = AllocateContextIdLocked();
    if (id < 0) {
        return kErrOutOfContextIds;
    }
    NpSignalingContext ctx;
    ctx.handler = handler;
    ctx.arg = reinterpret_cast<u64>(arg);
    ctx.valid = true;
    // The option bit starts set, so sceNpSignalingGetContextOption reports 1 for a new context
    // until the game changes it. The A-form bit is set here for A contexts and is later read by
    // IsAContextLocked.
    ctx.flags = kContextOptionBit | (a_form ? kContextAFormBit : 0);
    ctx.sdk_version = CaptureCompiledSdkVersion();
    ctx.owner_np_id = np_id;
    ctx.owner_online_id = np_id.handle;
    ctx.port = Stubs::ConfiguredPort();
    // A context starts with a full activation budget stamped with the current time.
    // sceNpSignalingActivateConnectionA draws on it through ConsumeActivationBudgetGatedLocked.
    ctx.budget_us = kBudgetFullUs;
    ctx.budget_time_us = NowUs();
    g_contexts[id] = ctx;
    *ctx_id = id;
    if (a_form) {
        LOG_INFO(kLogClass, "ctxId={} userId={} owner='{}' accountId={:#x}", id, user_id, OnlineIdFromNpId(np_id), 0);
    } else {
        LOG_INFO(kLogClass, "ctxId={} owner='{}' callback={} arg={} sdk={:#x} p2p_port={}", id, OnlineIdFromNpId(np_id),
                 reinterpret_cast<void*>(handler), arg, ctx.sdk_version, ctx.port);
    }
    return 0;
}

// Answers both info calls and needs the lock held, although its name lacks the suffix. The plain
// call passes only plain_out and the A call only a_out, so which pointer is set also tells the
// form. The checks run in order: context, connection, code range, then status for the codes that
// need it; nothing is written on an error.
s32 GetConnectionInfoInternal(s32 ctx_id, s32 conn_id, s32 code, void* plain_out, void* a_out) {
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    const ConnectionInfo* conn = ConnectionOfContextLocked(ctx_id, conn_id);
    if (conn == nullptr) {
        return kErrConnectionNotFound;
    }
    if (code < 1 || code > 7) {
        return kErrInvalidArgument;
    }
    // The game's buffer arrives as void*, so memcpy is used to avoid assuming any alignment.
    // Exactly 4 bytes are written.
    const auto write_u32 = [&](u32 value) {
        for (void* out : {plain_out, a_out}) {
            if (out != nullptr) std::memcpy(out, &value, 4);
        }
    };
    // Writes 6 bytes: the address at offset 0 and the port at offset 4, both in the byte order in
    // which they were passed in.
    const auto write_endpoint = [&](u32 addr, u16 port) {
        for (void* out : {plain_out, a_out}) {
            if (out != nullptr) {
                std::memcpy(out, &addr, 4);
                std::memcpy(static_cast<u8*>(out) + 4, &port, 2);
            }
        }
    };
    // Codes 3 and 7 are answered before the status test below, so they also work on a connection
    // that is still pending.
    switch (code) {
    case 3:
        // Code 3 belongs to the plain form only. Through sceNpSignalingGetConnectionInfoA
        // plain_out is null, so the call ends in kErrInvalidArgument.
        if (plain_out == nullptr) {
            return kErrInvalidArgument;
        }
        std::memcpy(plain_out, &conn->peer_np_id, sizeof(OrbisNpId));
        return 0;
    case 7: {
        // Code 7 is the reverse of code 3: only the A call reaches the copy. The refusal happens
        // before any context data is looked at.
        if (plain_out != nullptr || a_out == nullptr) {
            return kErrInvalidArgument;
        }
        const auto ctx = g_contexts.find(ctx_id);
        if (ctx == g_contexts.end() || (ctx->second.account_id == 0 && ctx->second.platform == 0)) {
            return kErrNotActive;
        }
        // The game receives 16 bytes: the account id at 0, the platform at 8, and zeros at 12 to
        // 15. Zeroing the record first keeps stray stack bytes out of that tail.
        u8 record[16]{};
        std::memcpy(record, &ctx->second.account_id, 8);
        std::memcpy(record + 8, &ctx->second.platform, 4);
        std::memcpy(a_out, record, sizeof(record));
        return 0;
    }
    default:
        break;
    }
    // The remaining codes, 1, 2, 4, 5 and 6, describe a live link. While the status is 1, for
    // example, code 4 returns kErrNotActive and leaves the buffer as it was.
    if (conn->status != 2) {
        return kErrNotActive;
    }
    switch (code) {
    case 1:
        write_u32(static_cast<u32>(AverageProbeRtt(*conn)));
        break;
    case 2:
        write_u32(0);
        break;
    case 4:
        write_endpoint(conn->peer_addr, conn->peer_port);
        break;
    case 5:
        write_endpoint(0, 0);
        break;
    case 6:
        write_u32(static_cast<u32>(ProbeLossPercent(*conn)));
        break;
    default:
        break;
    }
    return 0;
}

// An unknown context also gives false. Callers test IsContextValidLocked first, so for them false
// means the context was made by the plain create call.
bool IsAContextLocked(s32 ctx_id) {
    const auto it = g_contexts.find(ctx_id);
    return it != g_contexts.end() && (it->second.flags & kContextAFormBit) != 0;
}

} // namespace

// Brings the library up in order: mutex, heap, hooks, main runtime, echo runtime, callout context.
// A later step that fails shuts down the heap and any runtime started before it, and returns that
// step's own error code.
s32 sceNpSignalingInitialize(long long pool_size, int thread_priority, int cpu_affinity_mask,
                             long long thread_stack_size) {
    if (g_initialized) {
        return kErrAlreadyInitialized;
    }
    // The guard on the next line locks this mutex, so it has to be set up first. That is also why
    // the already-initialized test above runs without a lock.
    InitSignalingMutex();
    SignalingMutexGuard lock;
    u32 app_type = 0;
    Helpers::CheckInitializeAppType(&app_type);
    pool_size = pool_size == 0 ? kDefaultPool : pool_size;
    thread_priority = thread_priority == 0 ? kDefaultPriority : thread_priority;
    thread_stack_size = thread_stack_size == 0 ? kDefaultStack : thread_stack_size;
    LOG_INFO(kLogClass, "memorySize={} threadPriority={} cpuAffinityMask={} threadStackSize={}", pool_size, thread_priority,
             cpu_affinity_mask, thread_stack_size);
    if (const s32 rc = Helpers::InitSignalingHeap(pool_size); rc < 0) {
        return rc;
    }
    RegisterRuntimeHooks();
    if (const s32 rc = Helpers::CheckAppType(); rc < 0) {
        Helpers::ShutdownSignalingHeap();
        return rc;
    }
    // The flag goes up before the threads start, so code they run already sees the library as
    // initialized. Each failure path below has to take it down again.
    g_initialized = true;
    if (const s32 rc = Helpers::StartMainRuntime(thread_priority, cpu_affinity_mask, thread_stack_size); rc < 0) {
        g_initialized = false;
        Helpers::ShutdownSignalingHeap();
        return rc;
    }
    // The threads take the lock themselves; none waits for it here.
    s32 rc = Helpers::StartEchoRuntime(thread_priority, cpu_affinity_mask);
    // The callout context is created only if the echo runtime started. Either failure leaves a
    // negative rc and shares the one cleanup below.
    if (rc >= 0) {
        rc = NpCommon::sceNpCalloutInitCtx(&g_callout_ctx, "SceNpSignalingCallout", static_cast<u64>(thread_stack_size),
                                           thread_priority, static_cast<u32>(cpu_affinity_mask));
    }
    if (rc < 0) {
        g_initialized = false;
        // The runtime threads take this lock themselves, so shutting them down while holding it
        // could leave both sides waiting. The flag is already false, so entry points refuse work
        // during the gap.
        lock.Unlock();
        Helpers::ShutdownRuntime();
        lock.Lock();
        Helpers::ShutdownSignalingHeap();
        return rc;
    }
    // Tells Terminate that there is a callout context to stop. It is set only after every step has
    // succeeded.
    g_callout_ctx_active = true;
    return 0;
}

// Tears down in three stages: lower the flag, stop the threads and timers, then free the heap and
// clear the maps. The lock is dropped between stages because the threads and callout handlers need
// it to finish. A second call finds the flag false and returns kErrNotInitialized.
s32 sceNpSignalingTerminate() {
    {
        SignalingMutexGuard lock;
        if (!g_initialized) {
            return kErrNotInitialized;
        }
        g_initialized = false;
    }
    // Runs without the lock for the same reason as in Initialize: a thread that is being stopped
    // may be waiting for it.
    Helpers::ShutdownRuntime();
    {
        SignalingMutexGuard lock;
        if (g_callout_ctx_active) {
            // No entry of a connection stays in the callout list: the
            // connections go below, and a handler that runs meanwhile arms
            // nothing new once the context is marked inactive.
            for (auto& [id, conn] : g_connections) {
                // Only armed entries are stopped. The entries are members of the connection
                // itself, so they must leave the callout list before g_connections.clear()
                // destroys them.
                if (conn.timeout_armed) {
                    NpCommon::sceNpCalloutStopOnCtx(&g_callout_ctx, &conn.timeout_entry, nullptr);
                    conn.timeout_armed = false;
                }
                if (conn.keepalive_armed) {
                    NpCommon::sceNpCalloutStopOnCtx(&g_callout_ctx, &conn.keepalive_entry, nullptr);
                    conn.keepalive_armed = false;
                }
            }
            g_callout_ctx_active = false;
            lock.Unlock();
            // The callout thread may be inside a handler that waits for the lock.
            NpCommon::sceNpCalloutTermCtx(&g_callout_ctx);
        }
    }
    SignalingMutexGuard lock;
    Helpers::ShutdownSignalingHeap();
    g_contexts.clear();
    g_connections.clear();
    g_npid_to_conn.clear();
    g_peer_netinfo_results.clear();
    // The guard must let go before the mutex is destroyed on the next line.
    lock.Unlock();
    DestroySignalingMutex();
    LOG_INFO(kLogClass, "cleared all state");
    return 0;
}

// Plain form: the owner is the id the game passes, and it must pass NormalizeNpId. A null handler
// is not refused here; it is stored as given.
s32 sceNpSignalingCreateContext(const void* np_id, SignalingHandler handler, void* arg, s32* ctx_id) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (np_id == nullptr || ctx_id == nullptr) {
        return kErrInvalidArgument;
    }
    OrbisNpId owner{};
    if (NormalizeNpId(np_id, &owner, nullptr) != 0) {
        return kErrInvalidArgument;
    }
    return CreateContextCommon(owner, handler, arg, ctx_id, false, 0);
}

// A form: the game names a local user, and the owner id is fetched from the NP manager, whose
// error is handed back unchanged. User -1 is refused before that lookup.
s32 sceNpSignalingCreateContextA(s32 user_id, SignalingHandler handler, void* arg, s32* ctx_id) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (user_id == -1 || ctx_id == nullptr) {
        return kErrInvalidArgument;
    }
    OrbisNpId owner{};
    if (const s32 rc = NpManager::sceNpGetNpId(user_id, &owner); rc < 0) {
        return rc;
    }
    return CreateContextCommon(owner, handler, arg, ctx_id, true, user_id);
}

// Closes the context's connections, then removes everything filed under it. An unknown ctx_id is
// not an error: nothing matches and the call returns 0.
s32 sceNpSignalingDeleteContext(s32 ctx_id) {
    std::vector<s32> live;
    {
        SignalingMutexGuard lock;
        if (!g_initialized) {
            return kErrNotInitialized;
        }
        LOG_INFO(kLogClass, "ctxId={}", ctx_id);
        for (const auto& [id, conn] : g_connections) {
            if (conn.ctx_id == ctx_id && conn.status != 0) {
                live.push_back(id);
            }
        }
    }
    // The ids were copied under the lock because closing happens without it and may change
    // g_connections, which would break a loop over the map itself.
    for (const s32 id : live) {
        CloseConnectionAndDispatchDead(id, kErrDeadClosedByPeer);
    }
    SignalingMutexGuard lock;
    // This second pass also removes connections with status 0, which were left out of the list
    // above and so were not closed through the dispatch.
    RemoveContextConnectionsLocked(ctx_id);
    std::erase_if(g_peer_netinfo_results,
                  [&](const auto& entry) { return entry.second.ctx_id == static_cast<u32>(ctx_id); });
    g_contexts.erase(ctx_id);
    return 0;
}

// Only option 1 exists, with value 0 or 1. Just that one bit of flags changes, so the A-form bit
// set at creation survives.
s32 sceNpSignalingSetContextOption(s32 ctx_id, s32 opt_name, s32 opt_value) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    if (opt_name != 1 || (opt_value != 0 && opt_value != 1)) {
        return kErrInvalidArgument;
    }
    // operator[] would create an entry for an unknown id, so the validity test above must stay
    // ahead of it.
    NpSignalingContext& ctx = g_contexts[ctx_id];
    ctx.flags = opt_value == 1 ? (ctx.flags | kContextOptionBit) : (ctx.flags & ~kContextOptionBit);
    return 0;
}

// A null opt_value is reported before an unknown context, and *opt_value is left untouched on
// every error.
s32 sceNpSignalingGetContextOption(s32 ctx_id, s32 opt_name, s32* opt_value) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (opt_value == nullptr) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    if (opt_name != 1) {
        return kErrInvalidArgument;
    }
    *opt_value = (g_contexts[ctx_id].flags & kContextOptionBit) != 0 ? 1 : 0;
    return 0;
}

// Checks and normalizes the peer id, then leaves the rest to ActivateConnectionLocal. It takes no
// lock and does not test ctx_id itself.
s32 sceNpSignalingActivateConnection(s32 ctx_id, const void* peer_np_id, s32* conn_id) {
    LOG_INFO(kLogClass, "t={} ctxId={} peerNpId={} connId={}", NowMs(), ctx_id, peer_np_id, static_cast<void*>(conn_id));
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (peer_np_id == nullptr || conn_id == nullptr) {
        return kErrInvalidArgument;
    }
    OrbisNpId peer{};
    if (NormalizeNpId(peer_np_id, &peer, nullptr) != 0) {
        return kErrInvalidArgument;
    }
    return ActivateConnectionLocal(ctx_id, peer, OnlineIdFromNpId(peer), conn_id);
}

// Identifies the peer by account and platform, both of which must be non-zero. The whole call runs
// under one lock, so the checks, the budget and the new entry cannot be split by another thread.
s32 sceNpSignalingActivateConnectionA(s32 ctx_id, const OrbisNpSignalingAccountPlatformPair* pair, s32* conn_id) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (pair == nullptr || pair->account_id == 0 || conn_id == nullptr || pair->platform == 0) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    NpSignalingContext& ctx = g_contexts[ctx_id];
    // The context must be A form and match both values to count as the caller's own account. A
    // context whose account_id is 0 never matches, because a zero account was refused above. This
    // comes before the budget, so a refused call costs nothing.
    if ((ctx.flags & kContextAFormBit) != 0 && ctx.account_id == pair->account_id &&
        ctx.platform == pair->platform) {
        return kErrOwnAccount;
    }
    if (!ConsumeActivationBudgetGatedLocked(ctx)) {
        return kErrBudgetExhausted;
    }
    const int id = AllocateConnectionIdLocked();
    if (id < 0) {
        return kErrOutOfConnectionIds;
    }
    ConnectionInfo conn;
    conn.conn_id = id;
    conn.ctx_id = ctx_id;
    // Status 1 means pending: sceNpSignalingGetConnectionStatus reports 1 for this id, and info
    // codes that need status 2 return kErrNotActive.
    conn.status = 1;
    g_connections.emplace(id, conn);
    *conn_id = id;
    LOG_INFO(kLogClass, "ctxId={} accountId={:#x} platform={} connId={}", ctx_id, pair->account_id, pair->platform, id);
    return 0;
}

// Validates under the lock, then deactivates after releasing it. Unlike
// sceNpSignalingTerminateConnection, this function does not itself remove the connection's entry.
s32 sceNpSignalingDeactivateConnection(s32 ctx_id, s32 conn_id) {
    {
        SignalingMutexGuard lock;
        if (!g_initialized) {
            return kErrNotInitialized;
        }
        if (!IsContextValidLocked(ctx_id)) {
            return kErrContextNotFound;
        }
        const ConnectionInfo* conn = ConnectionOfContextLocked(ctx_id, conn_id);
        if (conn == nullptr) {
            return kErrConnectionNotFound;
        }
        LOG_INFO(kLogClass, "t={} ctxId={} connId={} peer='{}' status={} caller={}", NowMs(), ctx_id, conn_id,
                 OnlineIdToString(conn->peer_online_id), conn->status, __builtin_return_address(0));
    }
    DeactivateConnectionFaithful(conn_id);
    return 0;
}

s32 sceNpSignalingTerminateConnection(s32 ctx_id, s32 conn_id) {
    {
        SignalingMutexGuard lock;
        if (!g_initialized) {
            return kErrNotInitialized;
        }
        if (!IsContextValidLocked(ctx_id)) {
            return kErrContextNotFound;
        }
        if (ConnectionOfContextLocked(ctx_id, conn_id) == nullptr) {
            return kErrConnectionNotFound;
        }
        LOG_INFO(kLogClass, "ctxId={} connId={}", ctx_id, conn_id);
    }
    // Runs with the lock released; the entry is removed only afterwards, under a fresh lock, so
    // the connection is still on record when termination begins.
    TerminateConnectionFaithful(conn_id);
    SignalingMutexGuard lock;
    RemoveConnectionLocked(conn_id);
    return 0;
}

// A connection that is missing or belongs to another context is not an error here: the status is 0
// and the call succeeds. An unknown context still fails.
s32 sceNpSignalingGetConnectionStatus(s32 ctx_id, s32 conn_id, s32* conn_status, u32* peer_addr, u16* peer_port) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (conn_status == nullptr) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    const ConnectionInfo* conn = ConnectionOfContextLocked(ctx_id, conn_id);
    if (conn == nullptr) {
        *conn_status = 0;
        return 0;
    }
    // The address and port are optional outputs, written only for status 2; otherwise the caller's
    // variables keep their old values. An internal status other than 1 or 2 is shown to the game
    // as 0.
    if (conn->status == 2) {
        *conn_status = 2;
        if (peer_addr != nullptr) *peer_addr = conn->peer_addr;
        if (peer_port != nullptr) *peer_port = conn->peer_port;
    } else {
        *conn_status = conn->status == 1 ? 1 : 0;
    }
    LOG_INFO(kLogClass, "t={} ctxId={} connId={} peer='{}' status={}", NowMs(), ctx_id, conn_id,
             OnlineIdToString(conn->peer_online_id), *conn_status);
    return 0;
}

s32 sceNpSignalingGetConnectionInfo(s32 ctx_id, s32 conn_id, s32 code, void* info) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (info == nullptr) {
        return kErrInvalidArgument;
    }
    // Passing only the plain slot is what makes code 7 fail here; sceNpSignalingGetConnectionInfoA
    // passes only the other slot, so there code 3 fails.
    const s32 rc = GetConnectionInfoInternal(ctx_id, conn_id, code, info, nullptr);
    LOG_INFO(kLogClass, "ctxId={} connId={} infoCode={} rc={:#x}", ctx_id, conn_id, code, static_cast<u32>(rc));
    return rc;
}

s32 sceNpSignalingGetConnectionInfoA(s32 ctx_id, s32 conn_id, s32 code, void* info) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (info == nullptr) {
        return kErrInvalidArgument;
    }
    const s32 rc = GetConnectionInfoInternal(ctx_id, conn_id, code, nullptr, info);
    LOG_INFO(kLogClass, "ctxId={} connId={} infoCode={} rc={:#x}", ctx_id, conn_id, code, static_cast<u32>(rc));
    return rc;
}

s32 sceNpSignalingGetConnectionFromNpId(s32 ctx_id, const void* np_id, s32* conn_id) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (np_id == nullptr || conn_id == nullptr) {
        return kErrInvalidArgument;
    }
    OrbisNpId peer{};
    if (NormalizeNpId(np_id, &peer, nullptr) != 0) {
        return kErrInvalidArgument;
    }
    SignalingMutexGuard lock;
    // Repeated because the first test ran without the lock and Terminate may have finished in
    // between.
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    // The key joins context and peer id, so the same peer can have a separate connection in each
    // context. The index may name a connection that is already gone, so the id is also checked
    // against g_connections.
    const auto it = g_npid_to_conn.find(MakeCtxNpIdKey(ctx_id, peer));
    if (it == g_npid_to_conn.end() || !g_connections.contains(it->second)) {
        return kErrConnectionNotFound;
    }
    *conn_id = it->second;
    LOG_INFO(kLogClass, "ctxId={} npid='{}' connId={}", ctx_id, OnlineIdFromNpId(peer), it->second);
    return 0;
}

// Scans the context's connections for an exact address and port match with status 2; a pending
// connection with the same endpoint is not returned. The arguments must be in the same byte order
// as the stored endpoint, since nothing is swapped before comparing.
s32 sceNpSignalingGetConnectionFromPeerAddress(s32 ctx_id, u32 peer_addr, u16 peer_port, s32* conn_id) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (conn_id == nullptr) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    for (const auto& [id, conn] : g_connections) {
        if (conn.ctx_id == ctx_id && conn.peer_addr == peer_addr && conn.peer_port == peer_port &&
            conn.status == 2) {
            *conn_id = id;
            LOG_INFO(kLogClass, "ctxId={} addr={:#x} port={} connId={}", ctx_id, peer_addr, PortHostOrder(peer_port), id);
            return 0;
        }
    }
    return kErrConnectionNotFound;
}

s32 sceNpSignalingGetConnectionFromPeerAddressA(s32 ctx_id, const OrbisNpSignalingAccountPlatformPair* pair,
                                                s32* conn_id) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (pair == nullptr || conn_id == nullptr) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    // A plain context is valid but of the wrong form, so it gives kErrInvalidArgument and not
    // kErrContextNotFound.
    if (!IsAContextLocked(ctx_id)) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLogClass, "ctxId={} accountId={:#x}", ctx_id, pair->account_id);
    return kErrConnectionNotFound;
}

// The game must set info->size before the call; a different size is refused before anything is
// written. The context id is ignored.
s32 sceNpSignalingGetLocalNetInfo(s32, OrbisNpSignalingNetInfo* info) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (info == nullptr || info->size != sizeof(OrbisNpSignalingNetInfo)) {
        return kErrInvalidArgument;
    }
    const u32 local = ParseIpv4Nbo(HostFacts().GetIp());
    u32 mapped = 0;
    u32 nat = 0;
    NetCtl::OrbisNetCtlNatInfo nat_info{};
    nat_info.size = sizeof(nat_info);
    if (NetCtl::sceNetCtlGetNatInfo(&nat_info) == 0) {
        mapped = nat_info.mappedAddr;
        nat = nat_info.natType;
    }
    if (mapped == 0) {
        mapped = HostFacts().GetExternalIp() != 0 ? HostFacts().GetExternalIp() : local;
    }
    info->local_addr = local;
    info->mapped_addr = mapped;
    info->nat_status = nat;
    info->reserved = 0;
    LOG_INFO(kLogClass, "localAddr={:#x} mappedAddr={:#x} natStatus={}", local, mapped, nat);
    return 0;
}

// Stages a result for the context and returns a request id, which the game later passes to
// sceNpSignalingGetPeerNetInfoResult or sceNpSignalingCancelPeerNetInfo. The peer id is only
// checked for validity.
s32 sceNpSignalingGetPeerNetInfo(s32 ctx_id, const void* peer_np_id, u32* req_id) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (peer_np_id == nullptr || req_id == nullptr) {
        return kErrInvalidArgument;
    }
    OrbisNpId peer{};
    if (NormalizeNpId(peer_np_id, &peer, nullptr) != 0) {
        return kErrInvalidArgument;
    }
    u32 id = 0;
    {
        SignalingMutexGuard lock;
        if (!IsContextValidLocked(ctx_id)) {
            return kErrContextNotFound;
        }
        id = StagePeerNetInfoResultLocked(ctx_id);
    }
    *req_id = id;
    LOG_INFO(kLogClass, "ctxId={} reqId={:#x}", ctx_id, id);
    return 0;
}

// Same staging as the plain call, but the context must be A form and the pair is only tested for
// null.
s32 sceNpSignalingGetPeerNetInfoA(s32 ctx_id, const void* pair, u32* req_id) {
    u32 id = 0;
    {
        SignalingMutexGuard lock;
        if (!g_initialized) {
            return kErrNotInitialized;
        }
        if (pair == nullptr || req_id == nullptr) {
            return kErrInvalidArgument;
        }
        if (!IsContextValidLocked(ctx_id)) {
            return kErrContextNotFound;
        }
        if (!IsAContextLocked(ctx_id)) {
            return kErrInvalidArgument;
        }
        id = StagePeerNetInfoResultLocked(ctx_id);
    }
    *req_id = id;
    LOG_INFO(kLogClass, "ctxId={} reqId={:#x}", ctx_id, id);
    return 0;
}

s32 sceNpSignalingCancelPeerNetInfo(s32 ctx_id, s32 req_id) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    // The drop takes both the context and the request id. A failed drop gives kErrRequestNotFound,
    // whereas fetching a result that is not there gives kErrResultNotFound.
    if (!DropPeerNetInfoResultLocked(ctx_id, static_cast<u32>(req_id))) {
        return kErrRequestNotFound;
    }
    LOG_INFO(kLogClass, "ctxId={} reqOrConnId={:#x}", ctx_id, static_cast<u32>(req_id));
    return 0;
}

s32 sceNpSignalingGetPeerNetInfoResult(s32 ctx_id, s32 req_id, OrbisNpSignalingNetInfo* info) {
    SignalingMutexGuard lock;
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (info == nullptr) {
        return kErrInvalidArgument;
    }
    if (!IsContextValidLocked(ctx_id)) {
        return kErrContextNotFound;
    }
    // The size is checked before the result is taken, so a call with a wrong size leaves the
    // staged result in place and can be repeated.
    if (info->size != sizeof(OrbisNpSignalingNetInfo)) {
        return kErrInvalidArgument;
    }
    if (!TakePeerNetInfoResultLocked(ctx_id, static_cast<u32>(req_id), nullptr)) {
        return kErrResultNotFound;
    }
    const u32 external = HostFacts().GetExternalIp();
    info->local_addr = 0;
    info->mapped_addr = external;
    info->nat_status = HostFacts().GetNatType();
    info->reserved = 0;
    LOG_INFO(kLogClass, "ctxId={} connId={:#x} ext={:#x}", ctx_id, static_cast<u32>(req_id), external);
    return 0;
}

s32 sceNpSignalingGetConnectionStatistics(OrbisNpSignalingConnectionStatistics* stats) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (stats == nullptr) {
        return kErrInvalidArgument;
    }
    // All four counters are read under one lock, so they describe the same moment.
    SignalingMutexGuard lock;
    SnapshotConnectionStatisticsLocked(&stats->peak, &stats->current, &stats->pending, &stats->active);
    return 0;
}

s32 sceNpSignalingGetMemoryInfo(OrbisNpSignalingMemoryInfo* info) {
    if (!g_initialized) {
        return kErrNotInitialized;
    }
    if (info == nullptr) {
        return kErrInvalidArgument;
    }
    // The figures are constants, so no lock is needed; max has the same value as kDefaultPool.
    info->total = 0;
    info->current = 0;
    info->max = 0x20000;
    return 0;
}

namespace {

constexpr GeneratedRow kRows[] = {
#include "np/np_signaling_symbols.inc"
};

// Pairs each export name with the address of its function for RegisterLib. A new entry point needs
// a row here as well as its definition above.
const NamedFunction kFunctions[] = {
    {"sceNpSignalingActivateConnection", HleAddress(&sceNpSignalingActivateConnection)},
    {"sceNpSignalingActivateConnectionA", HleAddress(&sceNpSignalingActivateConnectionA)},
    {"sceNpSignalingCancelPeerNetInfo", HleAddress(&sceNpSignalingCancelPeerNetInfo)},
    {"sceNpSignalingCreateContext", HleAddress(&sceNpSignalingCreateContext)},
    {"sceNpSignalingCreateContextA", HleAddress(&sceNpSignalingCreateContextA)},
    {"sceNpSignalingDeactivateConnection", HleAddress(&sceNpSignalingDeactivateConnection)},
    {"sceNpSignalingDeleteContext", HleAddress(&sceNpSignalingDeleteContext)},
    {"sceNpSignalingGetConnectionFromNpId", HleAddress(&sceNpSignalingGetConnectionFromNpId)},
    {"sceNpSignalingGetConnectionFromPeerAddress", HleAddress(&sceNpSignalingGetConnectionFromPeerAddress)},
    {"sceNpSignalingGetConnectionFromPeerAddressA", HleAddress(&sceNpSignalingGetConnectionFromPeerAddressA)},
    {"sceNpSignalingGetConnectionInfo", HleAddress(&sceNpSignalingGetConnectionInfo)},
    {"sceNpSignalingGetConnectionInfoA", HleAddress(&sceNpSignalingGetConnectionInfoA)},
    {"sceNpSignalingGetConnectionStatistics", HleAddress(&sceNpSignalingGetConnectionStatistics)},
    {"sceNpSignalingGetConnectionStatus", HleAddress(&sceNpSignalingGetConnectionStatus)},
    {"sceNpSignalingGetContextOption", HleAddress(&sceNpSignalingGetContextOption)},
    {"sceNpSignalingGetLocalNetInfo", HleAddress(&sceNpSignalingGetLocalNetInfo)},
    {"sceNpSignalingGetMemoryInfo", HleAddress(&sceNpSignalingGetMemoryInfo)},
    {"sceNpSignalingGetPeerNetInfo", HleAddress(&sceNpSignalingGetPeerNetInfo)},
    {"sceNpSignalingGetPeerNetInfoA", HleAddress(&sceNpSignalingGetPeerNetInfoA)},
    {"sceNpSignalingGetPeerNetInfoResult", HleAddress(&sceNpSignalingGetPeerNetInfoResult)},
    {"sceNpSignalingInitialize", HleAddress(&sceNpSignalingInitialize)},
    {"sceNpSignalingSetContextOption", HleAddress(&sceNpSignalingSetContextOption)},
    {"sceNpSignalingTerminate", HleAddress(&sceNpSignalingTerminate)},
    {"sceNpSignalingTerminateConnection", HleAddress(&sceNpSignalingTerminateConnection)},
};

} // namespace

// Hands the resolver the generated rows together with the function table, under the library name
// games import from.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddGeneratedSymbols(sym, kRows, kFunctions, "libSceNpSignaling");
}

} // namespace Libraries::Np::NpSignaling
