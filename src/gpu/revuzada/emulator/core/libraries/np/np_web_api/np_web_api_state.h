#pragma once

// The web API library's process-wide state, shared by its units.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "common/settings.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"

namespace Libraries::Np::NpWebApi {

struct State {
    bool initialized = false;
    s32 activeLibraryContexts = 0;
    s32 sdkVersion = 0;
    std::recursive_mutex globalMutex;
    std::map<s32, ContextPtr> contexts;
    s32 libraryContextCount = 0;
    std::atomic<s32> userContextCount{0};
    std::atomic<s32> handleCount{0};
    std::atomic<u64> requestCount{0};
    std::atomic<s32> pushEventFilterCount{0};
    std::atomic<s32> servicePushEventFilterCount{0};
    std::atomic<s32> extendedPushEventFilterCount{0};
    std::atomic<s32> registeredCallbackCount{0};
    std::atomic<u64> lastTimeoutCheck{0};
    std::mutex pushMutex;
    std::deque<PushEventInput> pushQueue;
};

State& GetState();

inline constexpr s32 kSdk100 = 0x01000000;
inline constexpr s32 kSdk100_1 = 0x01000001;
inline constexpr s32 kSdk200 = 0x02000000;
inline constexpr s32 kSdk250 = 0x02500000;
inline constexpr s32 kSdk300 = 0x03000000;
inline constexpr s32 kSdk400 = 0x04000000;
/// One step of a deletion's wait for other callers, in microseconds.
inline constexpr u32 kWaitStepUs = 50000;

/// QM_ONLINE is off, or the online service is off for this run.
inline bool OnlineOff() {
    return !EmulatorSettingsImpl::IsConnectedToNetwork() ||
           EmulatorSettingsImpl::GetInstance().online_disabled.load();
}

/// Counter + 1 while below 0xF0000000 (as unsigned), else 1.
s32 NextObjectId(std::atomic<s32>& counter);

/// Above 0 while this thread delivers push events: a deletion that would
/// wait for other callers gives up instead, since they may wait on it.
extern thread_local int t_delivery_depth;

} // namespace Libraries::Np::NpWebApi
