#pragma once

// The console's NpCommon library (libSceNpCommon): NpId and online-id
// comparison and validation, the NP SDK version and clock, locks, conditions
// and threads over the network libraries' pthread wrappers, and callout
// contexts (one thread per context calling handlers when they fall due).
// Wrapper failures come back as 0x80020000 plus the console's errno.

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpCommon {

constexpr s32 ORBIS_NP_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x80550003);
constexpr s32 ORBIS_NP_ERROR_INVALID_PLATFORM_TYPE = static_cast<s32>(0x80550004);
constexpr s32 ORBIS_NP_UTIL_ERROR_NOT_MATCH = static_cast<s32>(0x80550609);
constexpr s32 ORBIS_NP_CALLOUT_ERROR_NOT_INITIALIZED = static_cast<s32>(0x80558001);
constexpr s32 ORBIS_NP_CALLOUT_ERROR_ALREADY_INITIALIZED = static_cast<s32>(0x80558002);
constexpr s32 ORBIS_NP_CALLOUT_ERROR_ALREADY_PENDING = static_cast<s32>(0x80558006);
constexpr s32 ORBIS_NP_ERROR_TIMEDOUT = static_cast<s32>(0x8055800B);
constexpr s32 ORBIS_NP_ERROR_BUSY = static_cast<s32>(0x8055800F);

using OrbisNpCalloutFunc = void (*)(void* arg);
using OrbisNpThreadEntry = void* (*)(void* arg);

/// The library uses the first 40 bytes; the caller owns the memory.
struct OrbisNpCalloutContext {
    void* thread;
    void* mutex;
    void* cond;
    s32 started;
    s32 stop_request;
    struct OrbisNpCalloutEntry* head;
};
static_assert(sizeof(OrbisNpCalloutContext) == 40);

struct OrbisNpCalloutEntry {
    OrbisNpCalloutEntry* next;
    OrbisNpCalloutFunc handler;
    s64 due_usec;
    void* arg;
};
static_assert(sizeof(OrbisNpCalloutEntry) == 32);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

/// The clock the callouts read (sceNpGetSystemClockUsec unless set); null
/// restores it. For tests that need exact due times.
using CalloutClock = s64 (*)();
void SetCalloutClock(CalloutClock clock);

s32 sceNpCmpNpId(const OrbisNpId* a, const OrbisNpId* b);
s32 sceNpCmpNpIdInOrder(const OrbisNpId* a, const OrbisNpId* b, u32* order);
s32 sceNpCmpOnlineId(const OrbisNpOnlineId* a, const OrbisNpOnlineId* b);
s32 sceNpGetPlatformType(const OrbisNpId* np_id);
s32 sceNpIntIsValidOnlineId(const OrbisNpOnlineId* online_id);
s32 sceNpGetSdkVersion(char* buffer);
s32 sceNpGetSystemClockUsec(s64* usec);

s32 sceNpMutexInit(void** mutex, const char* name, u64 flags);
s32 sceNpMutexDestroy(void** mutex);
s32 sceNpMutexLock(void** mutex);
s32 sceNpMutexUnlock(void** mutex);
s32 sceNpMutexTryLock(void** mutex);
s32 sceNpLwMutexInit(void** mutex, const char* name, u64 flags);
s32 sceNpLwMutexDestroy(void** mutex);
s32 sceNpLwMutexLock(void** mutex);
s32 sceNpLwMutexUnlock(void** mutex);
s32 sceNpLwMutexTryLock(void** mutex);
s32 sceNpCondInit(void** cond, const char* name, u64 flags);
s32 sceNpCondDestroy(void** cond);
s32 sceNpCondSignal(void** cond);
/// 0 microseconds waits without a limit.
s32 sceNpCondTimedwait(void** cond, void** mutex, u32 usec);
s32 sceNpCreateThread(void** thread, OrbisNpThreadEntry entry, void* arg, s32 priority, u64 stack_size,
                      u64 affinity_mask, const char* name);
s32 sceNpJoinThread(void* thread, void** result);

s32 sceNpCalloutInitCtx(OrbisNpCalloutContext* ctx, const char* name, u64 stack_size, s32 priority,
                        u64 affinity_mask);
s32 sceNpCalloutStartOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, u32 delay_usec,
                           OrbisNpCalloutFunc handler, void* arg);
s32 sceNpCalloutStartOnCtx64(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, s64 delay_usec,
                             OrbisNpCalloutFunc handler, void* arg);
s32 sceNpCalloutStopOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCalloutEntry* entry, u32* removed);
void sceNpCalloutTermCtx(OrbisNpCalloutContext* ctx);

} // namespace Libraries::Np::NpCommon
