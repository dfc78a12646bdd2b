#pragma once

// The console's NpManager library (libSceNpManager): the local user's sign-in
// state, ids and account attributes, request objects, and the sign-in state
// callbacks that NpHandler's changes reach through sceNpCheckCallback on the
// game's thread. Entry points return the console's codes and log under
// "Lib.NpManager".

#include <functional>
#include <string>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpManager {

constexpr s32 ORBIS_NP_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x80550003);
constexpr s32 ORBIS_NP_ERROR_SIGNED_OUT = static_cast<s32>(0x80550006);
constexpr s32 ORBIS_NP_ERROR_USER_NOT_FOUND = static_cast<s32>(0x80550007);
constexpr s32 ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED = static_cast<s32>(0x80550008);
constexpr s32 ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED = static_cast<s32>(0x80550009);
constexpr s32 ORBIS_NP_ERROR_INVALID_SIZE = static_cast<s32>(0x80550011);
constexpr s32 ORBIS_NP_ERROR_ABORTED = static_cast<s32>(0x80550012);
constexpr s32 ORBIS_NP_ERROR_REQUEST_MAX = static_cast<s32>(0x80550013);
constexpr s32 ORBIS_NP_ERROR_REQUEST_NOT_FOUND = static_cast<s32>(0x80550014);
constexpr s32 ORBIS_NP_ERROR_INVALID_STATE = static_cast<s32>(0x80550015);
constexpr s32 ORBIS_NP_ERROR_CALLBACK_MAX = static_cast<s32>(0x8055001D);

constexpr s32 kFirstRequestId = 0x20000001;
constexpr int kMaxRequests = 32;
constexpr int kStateCallbackSlots = 8;

enum class OrbisNpReachabilityState : u32 {
    Unavailable = 0,
    Available = 1,
    Reachable = 2,
};

struct OrbisNpCreateAsyncRequestParameter {
    u64 size;
    u64 cpu_affinity_mask;
    s32 thread_priority;
    u8 padding[4];
};
static_assert(sizeof(OrbisNpCreateAsyncRequestParameter) == 24);

struct OrbisNpCheckPlusParameter {
    u64 size;
    s32 user_id;
    u8 padding[4];
    u64 features;
    u8 reserved[32];
};
static_assert(sizeof(OrbisNpCheckPlusParameter) == 56);

struct OrbisNpCheckPlusResult {
    bool authorized;
    u8 reserved[32];
};

struct OrbisNpLanguageCode {
    char code[16];
};
struct OrbisNpCountryCode {
    char data[2];
    char term;
    char padding[1];
};
static_assert(sizeof(OrbisNpCountryCode) == 4);
struct OrbisNpDate {
    u16 year;
    u8 month;
    u8 day;
};
static_assert(sizeof(OrbisNpDate) == 4);
struct OrbisNpParentalControlInfo {
    bool contentRestriction;
    bool chatRestriction;
    bool ugcRestriction;
};
static_assert(sizeof(OrbisNpParentalControlInfo) == 3);
enum class OrbisNpGamePresenseStatus : u32 {
    Offline = 0,
    Online = 1,
};
struct OrbisNpContentRestriction {
    u64 size;
    s8 defaultAgeRestriction;
    u8 padding[3];
    s32 ageRestrictionCount;
    const void* ageRestriction;
};
static_assert(sizeof(OrbisNpContentRestriction) == 24);
struct OrbisNpTitleId {
    char id[13];
    u8 padding[3];
};
struct OrbisNpTitleSecret {
    u8 data[128];
};

using OrbisNpStateCallback = void (*)(s32 user_id, OrbisNpState state, OrbisNpId* np_id, void* userdata);
using OrbisNpStateCallbackA = void (*)(s32 user_id, OrbisNpState state, void* userdata);
using OrbisNpReachabilityStateCallback = void (*)(s32 user_id, OrbisNpReachabilityState state,
                                                  void* userdata);
using OrbisNpGamePresenceCallback = void (*)(const OrbisNpOnlineId* online_id, void* userdata);
using OrbisNpPlusEventCallback = void (*)(s32 user_id, s32 event, void* userdata);

/// The two letters of an account's language or country: the text when it is
/// exactly two letters (case kept), else the fallback.
std::string AccountCode(const std::string& text, const char* fallback);
/// A "YYYY-MM-DD" birth date in range, else 2000-01-01.
OrbisNpDate BirthDateOf(const std::string& text);

/// Start-up: reads the SDK version, fixes the online flag, gives NpHandler
/// the state function, signs the local user in and adds the 58 records.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

/// Named work run at every sceNpCheckCallback, in name order; a name already
/// present keeps its first function.
void RegisterNpCallback(const std::string& name, std::function<void()> function);
void DeregisterNpCallback(const std::string& name);

/// NpHandler's state function: queues the event (with the NpId when signed in).
void QueueNpStateEvent(s32 user_id, OrbisNpState state);
void NotifyNpStateFromUserServiceEvent(s32 event_type, s32 user_id);
/// Delivers the queued events to the game's callbacks on the calling thread.
void DispatchPendingNpStateCallbacks();

// Requests.
s32 sceNpCreateRequest();
s32 sceNpCreateAsyncRequest(const OrbisNpCreateAsyncRequestParameter* param);
s32 sceNpAbortRequest(s32 req_id);
s32 sceNpSetTimeout(s32 req_id, s32 resolve_retry, u32 resolve_timeout, u32 conn_timeout, u32 send_timeout,
                    u32 recv_timeout);
s32 sceNpWaitAsync(s32 req_id, s32* result);
s32 sceNpPollAsync(s32 req_id, s32* result);
s32 sceNpDeleteRequest(s32 req_id);

// Request-based checks.
s32 sceNpCheckNpAvailabilityA(s32 req_id, s32 user_id);
s32 sceNpCheckNpAvailability(s32 req_id, const OrbisNpOnlineId* online_id);
s32 sceNpCheckNpReachability(s32 req_id, s32 user_id);
s32 sceNpCheckPlus(s32 req_id, const OrbisNpCheckPlusParameter* param, OrbisNpCheckPlusResult* result);
s32 sceNpGetAccountLanguageA(s32 req_id, s32 user_id, OrbisNpLanguageCode* language);
s32 sceNpGetAccountLanguage(s32 req_id, const OrbisNpOnlineId* online_id, OrbisNpLanguageCode* language);
s32 sceNpGetParentalControlInfoA(s32 req_id, s32 user_id, s8* age, OrbisNpParentalControlInfo* info);
s32 sceNpGetParentalControlInfo(s32 req_id, const OrbisNpOnlineId* online_id, s8* age,
                                OrbisNpParentalControlInfo* info);

// Immediate answers.
s32 sceNpGetState(s32 user_id, OrbisNpState* state);
s32 sceNpGetNpReachabilityState(s32 user_id, OrbisNpReachabilityState* state);
s32 sceNpGetNpId(s32 user_id, OrbisNpId* np_id);
s32 sceNpGetOnlineId(s32 user_id, OrbisNpOnlineId* online_id);
s32 sceNpGetAccountIdA(s32 user_id, u64* account_id);
s32 sceNpGetAccountId(const OrbisNpOnlineId* online_id, u64* account_id);
s32 sceNpGetUserIdByAccountId(u64 account_id, s32* user_id);
s32 sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, s32* user_id);
s32 sceNpHasSignedUp(s32 user_id, bool* has_signed_up);
s32 sceNpGetAccountCountryA(s32 user_id, OrbisNpCountryCode* country);
s32 sceNpGetAccountCountry(const OrbisNpOnlineId* online_id, OrbisNpCountryCode* country);
s32 sceNpGetAccountDateOfBirthA(s32 user_id, OrbisNpDate* date);
s32 sceNpGetAccountDateOfBirth(const OrbisNpOnlineId* online_id, OrbisNpDate* date);
s32 sceNpGetGamePresenceStatusA(s32 user_id, OrbisNpGamePresenseStatus* status);
s32 sceNpGetGamePresenceStatus(const OrbisNpOnlineId* online_id, OrbisNpGamePresenseStatus* status);
s32 sceNpIsPlusMember(s32 user_id, bool* is_member);

// Callback registrations.
s32 sceNpRegisterStateCallback(OrbisNpStateCallback callback, void* userdata);
s32 sceNpUnregisterStateCallback();
s32 sceNpRegisterStateCallbackA(OrbisNpStateCallbackA callback, void* userdata);
s32 sceNpUnregisterStateCallbackA(s32 callback_id);
s32 sceNpRegisterNpReachabilityStateCallback(OrbisNpReachabilityStateCallback callback, void* userdata);
s32 sceNpUnregisterNpReachabilityStateCallback();
s32 sceNpRegisterStateCallbackForToolkit(OrbisNpStateCallbackA callback, void* userdata);
s32 sceNpUnregisterStateCallbackForToolkit();
s32 sceNpRegisterGamePresenceCallback(OrbisNpGamePresenceCallback callback, void* userdata);
s32 sceNpRegisterGamePresenceCallbackA(OrbisNpGamePresenceCallback callback, void* userdata);
s32 sceNpUnregisterGamePresenceCallbackA(s32 handle);
s32 sceNpRegisterPlusEventCallback(OrbisNpPlusEventCallback callback, void* userdata);
s32 sceNpUnregisterPlusEventCallback();

// Entry points that store nothing.
s32 sceNpSetContentRestriction(const OrbisNpContentRestriction* restriction);
s32 sceNpSetNpTitleId(const OrbisNpTitleId* title_id, const OrbisNpTitleSecret* title_secret);
s32 sceNpSetGamePresenceOnline(s32 req_id, const OrbisNpOnlineId* online_id, u32 timeout);
s32 sceNpSetGamePresenceOnlineA(s32 req_id, s32 user_id, u32 timeout);

// Callback pump.
s32 sceNpCheckCallback();
s32 sceNpCheckCallbackForLib();

} // namespace Libraries::Np::NpManager
