#pragma once

// The signaling state that NpSignaling's entry points and threads share: the
// contexts (ids 1 to 8), the connections with their state machine, the
// queue of local activations, the handling of every received control packet
// and handshake, the keep-alive and echo probes, the time-outs on the
// signaling callout context, the events queued for the game, the staged
// peer-net-info results and the statistics. A name ending in "Locked"
// expects the signaling mutex held; the others take it themselves.
//
// A receiver finds a connection by the sender's online id, but once the
// connection has an endpoint, control packets and handshakes change it only
// when their datagram comes from that endpoint. An ActivationRequest's
// external address is taken only when it is the datagram's own source.
//
// Times are steady-clock microseconds (NowUs, which a test may replace);
// addresses and ports are in network byte order.

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_packets.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Libraries::Np::NpSignaling {

// Error codes.
inline constexpr s32 kErrNotInitialized = static_cast<s32>(0x80552701);
inline constexpr s32 kErrAlreadyInitialized = static_cast<s32>(0x80552702);
inline constexpr s32 kErrOutOfConnectionIds = static_cast<s32>(0x80552703);
inline constexpr s32 kErrOutOfContextIds = static_cast<s32>(0x80552704);
inline constexpr s32 kErrContextNotFound = static_cast<s32>(0x80552705);
inline constexpr s32 kErrRequestNotFound = static_cast<s32>(0x80552707);
inline constexpr s32 kErrConnectionNotFound = static_cast<s32>(0x8055270e);
inline constexpr s32 kErrDeadClosedByPeer = static_cast<s32>(0x80552710);
inline constexpr s32 kErrDeadTimeout = static_cast<s32>(0x80552711);
inline constexpr s32 kErrResultNotFound = static_cast<s32>(0x80552713);
inline constexpr s32 kErrNotActive = static_cast<s32>(0x80552714);
inline constexpr s32 kErrInvalidArgument = static_cast<s32>(0x80552715);
inline constexpr s32 kErrOwnNpId = static_cast<s32>(0x80552716);
inline constexpr s32 kErrDeadClosedHere = static_cast<s32>(0x80552718);
inline constexpr s32 kErrBudgetExhausted = static_cast<s32>(0x8055271a);
inline constexpr s32 kErrOwnAccount = static_cast<s32>(0x8055271b);
inline constexpr s32 kErrHeap = static_cast<s32>(0x80559608);
inline constexpr s32 kErrNoRuntimeHooks = static_cast<s32>(0x8055960b);

// Events.
inline constexpr s32 kEventDead = 0;
inline constexpr s32 kEventEstablished = 1;
inline constexpr s32 kEventNetInfoError = 2;
inline constexpr s32 kEventNetInfoResult = 3;
inline constexpr s32 kEventPeerActivated = 10;
inline constexpr s32 kEventPeerDeactivated = 11;
inline constexpr s32 kEventMutualActivated = 12;

// Times, in microseconds.
inline constexpr s64 kConnectTimeoutUs = 30'000'000;
inline constexpr s64 kLingerUs = 60'000'000;
inline constexpr s64 kKeepaliveStepUs = 45'000'000;
inline constexpr s64 kPeerSilenceUs = 60'000'000;
inline constexpr s64 kActivationRetryUs = 500'000;
inline constexpr s64 kEchoSpacingUs = 1'000'000;
inline constexpr s64 kBudgetFullUs = 600'000'000;
inline constexpr s64 kBudgetCostUs = 6'000'000;
inline constexpr u32 kBudgetSdkVersion = 0x01700000;

/// The log class of the library.
inline constexpr const char* kLogClass = "Lib.NpSignaling";

inline constexpr int kMaxContexts = 8;
inline constexpr int kMaxConnectionId = 32767;
inline constexpr u32 kContextOptionBit = 2;
inline constexpr u32 kContextAFormBit = 4;

/// The game's event callback (System V).
using SignalingHandler = void (*)(s32 ctx_id, s32 conn_id, s32 event, s32 error_code, u64 arg);

struct NpSignalingContext {
    SignalingHandler handler = nullptr;
    u64 arg = 0;
    bool valid = false;
    u32 flags = 0;
    u32 sdk_version = 0;
    u64 account_id = 0;
    u32 platform = 0;
    OrbisNpId owner_np_id{};
    OrbisNpOnlineId owner_online_id{};
    u16 port = 0;
    s64 budget_us = 0;
    s64 budget_time_us = 0;
};

struct ConnectionInfo {
    s32 conn_id = 0;
    s32 ctx_id = 0;
    u32 peer_addr = 0;
    u16 peer_port = 0;
    u32 status = 0;
    OrbisNpId peer_np_id{};
    OrbisNpOnlineId peer_online_id{};
    std::array<s32, 6> rtt_samples{-1, -1, -1, -1, -1, -1};
    u32 rtt_sample_count = 0;
    s64 last_echo_us = 0;
    s64 last_heard_us = 0;
    u32 state = 0;
    bool established = false;
    bool established_event_sent = false;
    bool locally_activated = false;
    bool peer_activated_event_sent = false;
    bool peer_established = false;
    bool mutual_event_sent = false;
    bool closed = false;
    NpCommon::OrbisNpCalloutEntry timeout_entry{};
    bool timeout_armed = false;
    NpCommon::OrbisNpCalloutEntry keepalive_entry{};
    bool keepalive_armed = false;
    bool lingering = false;

    bool EndpointKnown() const {
        return peer_addr != 0 && peer_port != 0;
    }
};

inline constexpr u32 kStateNotEstablished = 0;
inline constexpr u32 kStateActivating = 5;
inline constexpr u32 kStateEstablished = 10;

struct CtxNpIdKey {
    s32 ctx_id = 0;
    std::array<u8, 36> np_id{};
    auto operator<=>(const CtxNpIdKey&) const = default;
};

struct PendingActivation {
    s32 conn_id = 0;
    std::string peer;
    bool new_connection = false;
    s64 not_before_us = 0;
};

struct PeerNetInfoResult {
    u32 ctx_id = 0;
    u32 req_id = 0;
    u32 local_addr = 0;
    u32 mapped_addr = 0;
    u32 nat_status = 0;
};

struct QueuedEvent {
    s64 due = 0;
    s64 enqueued = 0;
    u32 delay_ms = 0;
    s32 ctx_id = 0;
    s32 conn_id = 0;
    s32 event = 0;
    s32 error_code = 0;
    SignalingHandler handler = nullptr;
    u64 arg = 0;
};

// The state (process-wide; the maps are emptied at termination).
extern bool g_initialized;
extern std::map<s32, NpSignalingContext> g_contexts;
extern std::map<s32, ConnectionInfo> g_connections;
extern std::map<CtxNpIdKey, s32> g_npid_to_conn;
extern std::vector<PendingActivation> g_pending_activations;
extern std::map<u32, PeerNetInfoResult> g_peer_netinfo_results;
extern u32 g_peer_netinfo_next_id;
extern int g_last_assigned_context_id;
extern int g_connection_id_seed;
extern u32 g_peak_connection_count;
extern NpCommon::OrbisNpCalloutContext g_callout_ctx;
extern bool g_callout_ctx_active;
extern std::deque<QueuedEvent> g_dispatch_queue;
extern std::mutex g_dispatch_mutex;
extern std::condition_variable g_dispatch_cv;
extern bool g_dispatch_stop;

// Small helpers.
s64 NowMs();
s64 NowUs();
/// Replaces the steady clock of NowUs and NowMs (microseconds); null restores it.
using SignalingClock = s64 (*)();
void SetSignalingClock(SignalingClock clock);
/// Replaces the seed source of the connection ids (one 32-bit value from
/// getrandom); null restores it. The seed is taken again at the next allocation.
using SeedSource = u32 (*)();
void SetSeedSource(SeedSource source);

std::string OnlineIdToString(const OrbisNpOnlineId& id);
std::string OnlineIdFromNpId(const OrbisNpId& id);
OrbisNpId NpIdFromOnlineId(const OrbisNpOnlineId& id);
bool OnlineIdEqualsString(const OrbisNpOnlineId& id, std::string_view text);
bool IsValidNpId(const OrbisNpId& id);
s32 NormalizeNpId(const void* source, OrbisNpId* np_id, OrbisNpOnlineId* online_id);
CtxNpIdKey MakeCtxNpIdKey(s32 ctx_id, const OrbisNpId& np_id);
u32 ParseIpv4Nbo(std::string_view text);
u32 ConnectionStateFromStatus(u32 status);
u32 CaptureCompiledSdkVersion();
const char* SignalingEventName(s32 event);

// The signaling mutex (a recursive NP light mutex).
void InitSignalingMutex();
void DestroySignalingMutex();
class SignalingMutexGuard {
public:
    SignalingMutexGuard();
    ~SignalingMutexGuard();
    SignalingMutexGuard(const SignalingMutexGuard&) = delete;
    SignalingMutexGuard& operator=(const SignalingMutexGuard&) = delete;
    void Unlock();
    void Lock();

private:
    bool held = false;
};

// Registry and connections.
bool IsContextValidLocked(s32 ctx_id);
int AllocateContextIdLocked();
int AllocateConnectionIdLocked();
void RemoveConnectionLocked(s32 conn_id);
void RemoveContextConnectionsLocked(s32 ctx_id);
void ArmConnectTimeoutLocked(s32 conn_id);
void ClearLingerAndTimeoutLocked(s32 conn_id);
bool ConsumeActivationBudgetLocked(NpSignalingContext& ctx);
bool ConsumeActivationBudgetGatedLocked(NpSignalingContext& ctx);
void QueueActivationLocked(s32 conn_id, const std::string& peer, bool new_connection);
/// The local activation after the entry point's checks: 0 with the id, or an error.
s32 ActivateConnectionLocal(s32 ctx_id, const OrbisNpId& peer, const std::string& peer_text, s32* conn_id);
void ProcessPendingActivations();
void EstablishConnection(s32 conn_id, bool from_peer);
void DeactivateConnectionFaithful(s32 conn_id);
void TerminateConnectionFaithful(s32 conn_id);
void CloseConnectionAndDispatchDead(s32 conn_id, s32 error_code);
void DispatchConnectionEvent(s32 conn_id, s32 event, s32 error_code);
void DispatchPeerActivatedEvent(s32 conn_id);
void StageBasicCallbackLocked(const NpSignalingContext& ctx, s32 ctx_id, s32 conn_id, s32 event, s32 error_code);

// Packets.
SignalingControl MakeControlLocked(const ConnectionInfo& conn, ControlKind kind);
SignalingHandshake MakeHandshakeLocked(const ConnectionInfo& conn, HandshakeKind kind);
void SendActivationRequestLocked(const ConnectionInfo& conn);
void SendControlCloseLocked(const ConnectionInfo& conn, ControlReason reason);
void SendHandshakeLocked(ConnectionInfo& conn, const SignalingHandshake& handshake);
void HandleControlPacket(u32 src_addr, u16 src_port, const SignalingControl& packet);
void HandleHandshakePacket(u32 src_addr, u16 src_port, const SignalingHandshake& packet);
/// One datagram of the control queue, as the receive thread handles it.
void ReceiveControlDatagram(u32 src_addr, u16 src_port, const u8* data, std::size_t size);
/// One datagram of the signaling queue, as the receive thread handles it.
void ReceiveSignalingDatagram(u32 src_addr, u16 src_port, const u8* data, std::size_t size);

// Probes and statistics.
void RecordRttSampleLocked(s32 conn_id, s64 rtt_us);
void SendEchoPings();
s32 AverageProbeRtt(const ConnectionInfo& conn);
s32 ProbeLossPercent(const ConnectionInfo& conn);
void SnapshotConnectionStatisticsLocked(u32* peak, u32* current, u32* pending, u32* active);

// Peer-net-info results.
u32 StagePeerNetInfoResultLocked(s32 ctx_id);
bool TakePeerNetInfoResultLocked(s32 ctx_id, u32 req_id, PeerNetInfoResult* result);
bool DropPeerNetInfoResultLocked(s32 ctx_id, u32 req_id);

// Callout handlers (the callout thread "SceNpSignalingCallout").
void TimeoutCalloutHandler(void* conn_id);
void StepCalloutHandler(void* conn_id);

// Lookups for other subsystems (each takes the signaling mutex).
bool GetPeerAddress(std::string_view peer, u32* addr, u16* port);
int GetActiveConnectionIdForPeer(std::string_view peer);
int GetConnectionStatusForPeer(std::string_view peer, int* conn_id);
void ClearActiveDeadlines();
void SetRoomLeft();
void ClearConnectionDeadlineForPeer(std::string_view peer);

} // namespace Libraries::Np::NpSignaling
