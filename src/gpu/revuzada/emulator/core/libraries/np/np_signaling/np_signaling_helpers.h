#pragma once

// NpSignaling's runtime layer: the transport stubs through which every packet
// reaches the peer transport (one immutable table published whole, so no
// thread calls a half-written entry), the peer resolver and matching server
// endpoint that the matching library installs, the signaling heap, and the
// runtime hooks that start and stop the dispatch, receive and ping threads.

#include <string_view>

#include "common/types.h"

namespace Libraries::Np::NpSignaling {

namespace Stubs {

struct TransportHooks {
    s32 (*signaling_send_to)(const void* data, u32 length, u32 address, u16 port) = nullptr;
    s32 (*signaling_recv_from)(void* buffer, u32 capacity, u32* address, u16* port) = nullptr;
    s32 (*control_send_to)(const void* data, u32 length, u32 address, u16 port) = nullptr;
    s32 (*control_recv_from)(void* buffer, u32 capacity, u32* address, u16* port) = nullptr;
    bool (*transport_is_ready)() = nullptr;
    u16 (*configured_port)() = nullptr;
    u32 (*advertised_addr)() = nullptr;
    bool (*ensure_transport)() = nullptr;
};

/// Online id text to the peer's address and port (network byte order).
using PeerResolver = bool (*)(std::string_view peer, u32* address, u16* port);

/// The hooks of the process's peer transport (Libraries::Net's P2P calls).
TransportHooks PeerTransportHooks();

void SetTransportHooks(const TransportHooks& hooks);
s32 SignalingSendTo(const void* data, u32 length, u32 address, u16 port);
s32 SignalingRecvFrom(void* buffer, u32 capacity, u32* address, u16* port);
s32 ControlSendTo(const void* data, u32 length, u32 address, u16 port);
s32 ControlRecvFrom(void* buffer, u32 capacity, u32* address, u16* port);
bool TransportIsReady();
u16 ConfiguredPort();
u32 AdvertisedAddr();
/// Hook 8 when set; else hook 5 when set; else false.
bool EnsureTransport();

void SetPeerResolver(PeerResolver resolver);
bool ResolvePeer(std::string_view peer, u32* address, u16* port);
void SetMatching2Enabled(bool enabled);
bool Matching2Enabled();
void SetMmServerEndpoint(u32 address, u16 port);
u32 MmServerAddr();
u16 MmServerUdpPort();

} // namespace Stubs

namespace Helpers {

struct SignalingRuntimeHooks {
    void (*start_dispatch)(int priority, u64 affinity, u64 stack_size) = nullptr;
    void (*start_receive)(int priority, u64 affinity, u64 stack_size) = nullptr;
    void (*start_ping)(int priority, u64 affinity, u64 stack_size) = nullptr;
    void (*stop_ping)() = nullptr;
    void (*stop_receive)() = nullptr;
    void (*stop_dispatch)() = nullptr;
};

void SetRuntimeHooks(const SignalingRuntimeHooks& hooks);
/// Forgets the hooks (as at load).
void ClearRuntimeHooks();
s32 CheckInitializeAppType(u32* app_type);
/// Maps the pool, rounded up to 16 KiB, in guest memory.
s32 InitSignalingHeap(long long pool_size);
void ShutdownSignalingHeap();
/// The heap's base and size (null and 0 when none).
void* SignalingHeapBase();
u64 SignalingHeapSize();
s32 CheckAppType();
s32 StartMainRuntime(int priority, int cpu_affinity_mask, long long stack_size);
s32 StartEchoRuntime(int priority, int cpu_affinity_mask);
void ShutdownRuntime();

} // namespace Helpers

/// Fills the runtime hooks with the signaling threads' start and stop functions.
void RegisterRuntimeHooks();

void StartDispatchThread(int priority, u64 affinity, u64 stack_size);
void StartReceiveThread(int priority, u64 affinity, u64 stack_size);
void StartPingThread(int priority, u64 affinity, u64 stack_size);
void StopPingThread();
void StopReceiveThread();
void StopDispatchThread();

} // namespace Libraries::Np::NpSignaling
