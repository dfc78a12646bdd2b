/*
 * Declares the interface through which a game opens signaling contexts, connects to peers and asks
 * about those connections, with the plain structs its queries fill in. Either create call yields a
 * context id through its last parameter, and nearly all later calls take that id first. The
 * activate and look-up calls likewise yield a connection id. Results travel through pointers
 * because the return value is taken by the code. The static assertions pin each struct's size, so
 * an added or widened field stops the build.
 */
#pragma once

// The console's peer-signaling library (libSceNpSignaling): 24 entry points
// bound by NID over the signaling state (np_signaling_state.h) and its
// threads (np_signaling_helpers.h). Each returns a console code, 0 on
// success.

#include "common/types.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpSignaling {

// One u64 and four u32 make 8 + 16 = 24 bytes. Without the last field the u64 alignment would
// still pad the struct to 24, but with unnamed bytes.
struct OrbisNpSignalingNetInfo {
    u64 size;
    u32 local_addr;
    u32 mapped_addr;
    u32 nat_status;
    u32 reserved;
};
static_assert(sizeof(OrbisNpSignalingNetInfo) == 24);

// SnapshotConnectionStatisticsLocked computes figures with these names: current is pending plus
// active, so 2 pending and 3 active give 5.
struct OrbisNpSignalingConnectionStatistics {
    u32 peak;
    u32 current;
    u32 pending;
    u32 active;
};
static_assert(sizeof(OrbisNpSignalingConnectionStatistics) == 16);

struct OrbisNpSignalingMemoryInfo {
    u64 total;
    u64 current;
    u64 max;
};
static_assert(sizeof(OrbisNpSignalingMemoryInfo) == 24);

struct OrbisNpSignalingAccountPlatformPair {
    u64 account_id;
    u32 platform;
    u32 reserved;
};
static_assert(sizeof(OrbisNpSignalingAccountPlatformPair) == 16);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceNpSignalingInitialize(long long pool_size, int thread_priority, int cpu_affinity_mask,
                             long long thread_stack_size);
s32 sceNpSignalingTerminate();
s32 sceNpSignalingCreateContext(const void* np_id, SignalingHandler handler, void* arg, s32* ctx_id);
s32 sceNpSignalingCreateContextA(s32 user_id, SignalingHandler handler, void* arg, s32* ctx_id);
s32 sceNpSignalingDeleteContext(s32 ctx_id);
s32 sceNpSignalingSetContextOption(s32 ctx_id, s32 opt_name, s32 opt_value);
s32 sceNpSignalingGetContextOption(s32 ctx_id, s32 opt_name, s32* opt_value);
s32 sceNpSignalingActivateConnection(s32 ctx_id, const void* peer_np_id, s32* conn_id);
s32 sceNpSignalingActivateConnectionA(s32 ctx_id, const OrbisNpSignalingAccountPlatformPair* pair, s32* conn_id);
s32 sceNpSignalingDeactivateConnection(s32 ctx_id, s32 conn_id);
s32 sceNpSignalingTerminateConnection(s32 ctx_id, s32 conn_id);
s32 sceNpSignalingGetConnectionStatus(s32 ctx_id, s32 conn_id, s32* conn_status, u32* peer_addr, u16* peer_port);
s32 sceNpSignalingGetConnectionInfo(s32 ctx_id, s32 conn_id, s32 code, void* info);
s32 sceNpSignalingGetConnectionInfoA(s32 ctx_id, s32 conn_id, s32 code, void* info);
s32 sceNpSignalingGetConnectionFromNpId(s32 ctx_id, const void* np_id, s32* conn_id);
s32 sceNpSignalingGetConnectionFromPeerAddress(s32 ctx_id, u32 peer_addr, u16 peer_port, s32* conn_id);
// Despite its name this takes an account and platform pair, not an address and port as the call
// above does.
s32 sceNpSignalingGetConnectionFromPeerAddressA(s32 ctx_id, const OrbisNpSignalingAccountPlatformPair* pair,
                                                s32* conn_id);
s32 sceNpSignalingGetLocalNetInfo(s32 ctx_id, OrbisNpSignalingNetInfo* info);
s32 sceNpSignalingGetPeerNetInfo(s32 ctx_id, const void* peer_np_id, u32* req_id);
s32 sceNpSignalingGetPeerNetInfoA(s32 ctx_id, const void* pair, u32* req_id);
// The request id is signed here but unsigned where it is handed out; ids made by
// StagePeerNetInfoResultLocked start at 0x21000001, which is positive in both types.
s32 sceNpSignalingCancelPeerNetInfo(s32 ctx_id, s32 req_id);
s32 sceNpSignalingGetPeerNetInfoResult(s32 ctx_id, s32 req_id, OrbisNpSignalingNetInfo* info);
s32 sceNpSignalingGetConnectionStatistics(OrbisNpSignalingConnectionStatistics* stats);
s32 sceNpSignalingGetMemoryInfo(OrbisNpSignalingMemoryInfo* info);

} // namespace Libraries::Np::NpSignaling
