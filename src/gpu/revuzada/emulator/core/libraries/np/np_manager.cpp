#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_registration.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_user.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpManager {

namespace {

constexpr const char* Log = "Lib.NpManager";
constexpr s32 kInvalidUser = -1;
constexpr s32 kLocalUser = 1;
constexpr s32 kSdk400 = 0x04000000;
constexpr s32 kSdk900 = 0x09000000;

bool g_larknet_enabled = false;
s32 g_firmware_version = 0;

struct NpRequest {
    enum State : u32 { Free = 0, Created = 1, Aborted = 2, Completed = 3 };
    u32 state = Free;
    bool async = false;
    s32 result = 0;
};

std::mutex g_request_mutex;
std::vector<NpRequest> g_requests;
int g_active_requests = 0;

struct PendingNpStateEvent {
    s32 user_id = 0;
    OrbisNpState state = OrbisNpState::Unknown;
    OrbisNpId np_id{};
    bool has_np_id = false;
};
std::mutex g_np_state_events_mutex;
std::deque<PendingNpStateEvent> g_np_state_events;

struct LegacyNpStateCb {
    OrbisNpStateCallback func = nullptr;
    void* userdata = nullptr;
};
struct NpStateCallbackSlot {
    OrbisNpStateCallbackA func = nullptr;
    void* userdata = nullptr;
    bool in_use = false;
};
struct NpStateCbForNp {
    OrbisNpStateCallbackA func = nullptr;
    void* userdata = nullptr;
    bool registered = false;
};
struct NpReachabilityCb {
    OrbisNpReachabilityStateCallback func = nullptr;
    void* userdata = nullptr;
};
std::mutex g_np_state_callbacks_mutex;
LegacyNpStateCb g_legacy_state_cb;
std::array<NpStateCallbackSlot, kStateCallbackSlots> g_np_state_callbacks;
NpStateCbForNp g_toolkit_state_cb;
NpReachabilityCb g_reachability_cb;
std::map<s32, OrbisNpReachabilityState> g_np_reachability_last;

std::mutex g_np_callbacks_mutex;
std::map<std::string, std::function<void()>> g_np_callbacks;

struct GamePresenceSlot {
    s32 handle = 0;
    OrbisNpGamePresenceCallback func = nullptr;
    void* userdata = nullptr;
    bool in_use = false;
};
std::mutex g_presence_plus_mutex;
OrbisNpGamePresenceCallback g_game_presence_cb = nullptr;
void* g_game_presence_cb_userdata = nullptr;
std::array<GamePresenceSlot, 8> g_game_presence_cbs_a;
s32 g_game_presence_next_handle = 0;
OrbisNpPlusEventCallback g_plus_event_cb = nullptr;
void* g_plus_event_cb_userdata = nullptr;

const User& LocalUser() {
    return UserSettingsImpl::GetInstance().LocalUser();
}

bool SignedIn(s32 user_id) {
    return g_larknet_enabled && NpHandler::GetInstance().IsPsnSignedIn(user_id);
}

// The user of an online id, or -1.
s32 UserOf(const OrbisNpOnlineId& online_id) {
    return NpHandler::GetInstance().GetUserIdByOnlineId(online_id);
}

s32 CreateNpRequest(bool async) {
    std::scoped_lock lock{g_request_mutex};
    if (g_active_requests >= kMaxRequests) {
        return ORBIS_NP_ERROR_REQUEST_MAX;
    }
    std::size_t index = 0;
    while (index < g_requests.size() && g_requests[index].state != NpRequest::Free) {
        ++index;
    }
    if (index == g_requests.size()) {
        g_requests.emplace_back();
    }
    g_requests[index] = {NpRequest::Created, async, 0};
    ++g_active_requests;
    return static_cast<s32>(index) + kFirstRequestId;
}

// The record of an id, or null (caller holds g_request_mutex).
NpRequest* FindRequest(s32 req_id) {
    if (req_id < kFirstRequestId || g_active_requests == 0) {
        return nullptr;
    }
    const std::size_t index = static_cast<std::size_t>(req_id - kFirstRequestId);
    if (index >= g_requests.size() || g_requests[index].state == NpRequest::Free) {
        return nullptr;
    }
    return &g_requests[index];
}

// The common steps of a request-based check; work fills the outputs when the
// user is signed in.
template <typename Work>
s32 RunRequest(s32 req_id, bool tests_zero_id, s32 user_id, Work work) {
    std::scoped_lock lock{g_request_mutex};
    if (tests_zero_id && req_id == 0) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    NpRequest* request = FindRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state == NpRequest::Completed) {
        request->result = ORBIS_NP_ERROR_INVALID_ARGUMENT;
        return request->result;
    }
    if (request->state == NpRequest::Aborted) {
        request->result = ORBIS_NP_ERROR_ABORTED;
        return request->result;
    }
    request->state = NpRequest::Completed;
    if (SignedIn(user_id)) {
        work();
        request->result = 0;
        return 0;
    }
    request->result = ORBIS_NP_ERROR_SIGNED_OUT;
    return request->async ? 0 : ORBIS_NP_ERROR_SIGNED_OUT;
}

s32 TakeResult(s32 req_id, s32* result) {
    if (result == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_request_mutex};
    NpRequest* request = FindRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state == NpRequest::Created || !request->async) {
        return ORBIS_NP_ERROR_INVALID_STATE;
    }
    *result = request->result;
    LOG_WARNING(Log, "called req_id = {:#x}, returning result = {:#x}", req_id, static_cast<u32>(*result));
    return 0;
}

void LanguageAnswer(s32 user_id, OrbisNpLanguageCode* language) {
    std::memset(language, 0, sizeof(*language));
    const std::string code = AccountCode(user_id == kLocalUser ? LocalUser().language : "", "en");
    std::memcpy(language->code, code.data(), 2);
}

void CountryAnswer(s32 user_id, OrbisNpCountryCode* country) {
    std::memset(country, 0, sizeof(*country));
    const std::string code = AccountCode(user_id == kLocalUser ? LocalUser().country : "", "us");
    std::memcpy(country->data, code.data(), 2);
}

void BirthDateAnswer(s32 user_id, OrbisNpDate* date) {
    *date = BirthDateOf(user_id == kLocalUser ? LocalUser().birth_date : "");
}

void ParentalAnswer(s32 user_id, s8* age, OrbisNpParentalControlInfo* info) {
    const int years = user_id == kLocalUser ? LocalUser().age : 0;
    *age = static_cast<s8>(years >= 1 && years <= 127 ? years : 13);
    *info = {false, false, false};
}

// The answer of the country and birth-date forms: 0 when the user is 1 and
// signed in.
s32 AccountAnswerCheck(s32 user_id) {
    if (user_id != kLocalUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    if (!SignedIn(user_id)) {
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    return 0;
}

s32 InvalidUserCode() {
    return g_firmware_version < kSdk900 ? ORBIS_NP_ERROR_USER_NOT_FOUND : ORBIS_NP_ERROR_INVALID_ARGUMENT;
}

constexpr GeneratedRow kRegistration[] = {
#include "np/np_manager_symbols.inc"
};

const NamedFunction kFunctions[] = {
    {"sceNpCreateRequest", HleAddress(&sceNpCreateRequest)},
    {"sceNpCreateAsyncRequest", HleAddress(&sceNpCreateAsyncRequest)},
    {"sceNpCheckNpAvailability", HleAddress(&sceNpCheckNpAvailability)},
    {"sceNpCheckNpAvailabilityA", HleAddress(&sceNpCheckNpAvailabilityA)},
    {"sceNpCheckNpReachability", HleAddress(&sceNpCheckNpReachability)},
    {"sceNpCheckPlus", HleAddress(&sceNpCheckPlus)},
    {"sceNpGetAccountLanguage", HleAddress(&sceNpGetAccountLanguage)},
    {"sceNpGetAccountLanguageA", HleAddress(&sceNpGetAccountLanguageA)},
    {"sceNpGetParentalControlInfo", HleAddress(&sceNpGetParentalControlInfo)},
    {"sceNpGetParentalControlInfoA", HleAddress(&sceNpGetParentalControlInfoA)},
    {"sceNpAbortRequest", HleAddress(&sceNpAbortRequest)},
    {"sceNpSetTimeout", HleAddress(&sceNpSetTimeout)},
    {"sceNpWaitAsync", HleAddress(&sceNpWaitAsync)},
    {"sceNpPollAsync", HleAddress(&sceNpPollAsync)},
    {"sceNpDeleteRequest", HleAddress(&sceNpDeleteRequest)},
    {"sceNpGetAccountCountry", HleAddress(&sceNpGetAccountCountry)},
    {"sceNpGetAccountCountryA", HleAddress(&sceNpGetAccountCountryA)},
    {"sceNpGetAccountDateOfBirth", HleAddress(&sceNpGetAccountDateOfBirth)},
    {"sceNpGetAccountDateOfBirthA", HleAddress(&sceNpGetAccountDateOfBirthA)},
    {"sceNpGetGamePresenceStatus", HleAddress(&sceNpGetGamePresenceStatus)},
    {"sceNpGetGamePresenceStatusA", HleAddress(&sceNpGetGamePresenceStatusA)},
    {"sceNpSetGamePresenceOnline", HleAddress(&sceNpSetGamePresenceOnline)},
    {"sceNpSetGamePresenceOnlineA", HleAddress(&sceNpSetGamePresenceOnlineA)},
    {"sceNpRegisterGamePresenceCallback", HleAddress(&sceNpRegisterGamePresenceCallback)},
    {"sceNpRegisterGamePresenceCallbackA", HleAddress(&sceNpRegisterGamePresenceCallbackA)},
    {"sceNpUnregisterGamePresenceCallbackA", HleAddress(&sceNpUnregisterGamePresenceCallbackA)},
    {"sceNpIsPlusMember", HleAddress(&sceNpIsPlusMember)},
    {"sceNpRegisterPlusEventCallback", HleAddress(&sceNpRegisterPlusEventCallback)},
    {"sceNpUnregisterPlusEventCallback", HleAddress(&sceNpUnregisterPlusEventCallback)},
    {"sceNpGetNpReachabilityState", HleAddress(&sceNpGetNpReachabilityState)},
    {"sceNpGetAccountId", HleAddress(&sceNpGetAccountId)},
    {"sceNpGetAccountIdA", HleAddress(&sceNpGetAccountIdA)},
    {"sceNpGetNpId", HleAddress(&sceNpGetNpId)},
    {"sceNpGetOnlineId", HleAddress(&sceNpGetOnlineId)},
    {"sceNpGetState", HleAddress(&sceNpGetState)},
    {"sceNpGetUserIdByAccountId", HleAddress(&sceNpGetUserIdByAccountId)},
    {"sceNpGetUserIdByOnlineId", HleAddress(&sceNpGetUserIdByOnlineId)},
    {"sceNpSetContentRestriction", HleAddress(&sceNpSetContentRestriction)},
    {"sceNpSetNpTitleId", HleAddress(&sceNpSetNpTitleId)},
    {"sceNpHasSignedUp", HleAddress(&sceNpHasSignedUp)},
    {"sceNpCheckCallback", HleAddress(&sceNpCheckCallback)},
    {"sceNpCheckCallbackForLib", HleAddress(&sceNpCheckCallbackForLib)},
    {"sceNpRegisterStateCallback", HleAddress(&sceNpRegisterStateCallback)},
    {"sceNpUnregisterStateCallback", HleAddress(&sceNpUnregisterStateCallback)},
    {"sceNpRegisterStateCallbackA", HleAddress(&sceNpRegisterStateCallbackA)},
    {"sceNpUnregisterStateCallbackA", HleAddress(&sceNpUnregisterStateCallbackA)},
    {"sceNpRegisterNpReachabilityStateCallback", HleAddress(&sceNpRegisterNpReachabilityStateCallback)},
    {"sceNpUnregisterNpReachabilityStateCallback", HleAddress(&sceNpUnregisterNpReachabilityStateCallback)},
    {"sceNpRegisterStateCallbackForToolkit", HleAddress(&sceNpRegisterStateCallbackForToolkit)},
    {"sceNpUnregisterStateCallbackForToolkit", HleAddress(&sceNpUnregisterStateCallbackForToolkit)},
};

} // namespace

std::string AccountCode(const std::string& text, const char* fallback) {
    const bool letters = text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                         std::isalpha(static_cast<unsigned char>(text[1]));
    return letters ? text : std::string(fallback, 2);
}

OrbisNpDate BirthDateOf(const std::string& text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    int year = -1, month = -1, day = -1;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        year = digits(0, 4);
        month = digits(5, 2);
        day = digits(8, 2);
    }
    if (year >= 1900 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        return {static_cast<u16>(year), static_cast<u8>(month), static_cast<u8>(day)};
    }
    return {2000, 1, 1};
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    s32 version = 0;
    if (Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) != 0) {
        ASSERT_MSG(false, "Failed to get compiled SDK version.");
    }
    g_firmware_version = version;
    g_larknet_enabled = EmulatorSettingsImpl::IsConnectedToNetwork() &&
                        !EmulatorSettingsImpl::GetInstance().online_disabled.load();
    NpHandler::GetInstance().RegisterStateCallback(
        [](s32 user_id, OrbisNpState state) { QueueNpStateEvent(user_id, state); }, nullptr);
    NpHandler::GetInstance().Initialize();
    AddGeneratedSymbols(sym, kRegistration, kFunctions, "libSceNpManager");
}

void RegisterNpCallback(const std::string& name, std::function<void()> function) {
    std::scoped_lock lock{g_np_callbacks_mutex};
    LOG_DEBUG(Log, "registering callback processing for {}", name);
    g_np_callbacks.emplace(name, std::move(function));
}

void DeregisterNpCallback(const std::string& name) {
    std::scoped_lock lock{g_np_callbacks_mutex};
    LOG_DEBUG(Log, "deregistering callback processing for {}", name);
    g_np_callbacks.erase(name);
}

void QueueNpStateEvent(s32 user_id, OrbisNpState state) {
    PendingNpStateEvent event{user_id, state, {}, state == OrbisNpState::SignedIn};
    if (event.has_np_id) {
        event.np_id = NpHandler::GetInstance().GetNpId(user_id);
    }
    std::scoped_lock lock{g_np_state_events_mutex};
    g_np_state_events.push_back(event);
}

void NotifyNpStateFromUserServiceEvent(s32 event_type, s32 user_id) {
    if (event_type != 0 && event_type != 1) {
        return;
    }
    if (!g_larknet_enabled) {
        QueueNpStateEvent(user_id, OrbisNpState::SignedOut);
    } else if (event_type == 0) {
        NpHandler::GetInstance().OnUserLoggedIn(user_id);
    } else {
        NpHandler::GetInstance().OnUserLoggedOut(user_id);
    }
}

void DispatchPendingNpStateCallbacks() {
    std::deque<PendingNpStateEvent> events;
    LegacyNpStateCb legacy;
    std::array<NpStateCallbackSlot, kStateCallbackSlots> slots;
    NpStateCbForNp toolkit;
    NpReachabilityCb reachability;
    std::vector<std::pair<s32, OrbisNpReachabilityState>> changes;
    {
        std::scoped_lock lock{g_np_state_events_mutex, g_np_state_callbacks_mutex};
        if (g_np_state_events.empty()) {
            return;
        }
        events.swap(g_np_state_events);
        legacy = g_legacy_state_cb;
        slots = g_np_state_callbacks;
        toolkit = g_toolkit_state_cb;
        reachability = g_reachability_cb;
        if (reachability.func != nullptr) {
            for (const PendingNpStateEvent& event : events) {
                const OrbisNpReachabilityState value = event.state == OrbisNpState::SignedIn
                                                           ? OrbisNpReachabilityState::Reachable
                                                           : OrbisNpReachabilityState::Unavailable;
                const auto last = g_np_reachability_last.find(event.user_id);
                if (last != g_np_reachability_last.end() && last->second == value) {
                    continue;
                }
                g_np_reachability_last[event.user_id] = value;
                changes.emplace_back(event.user_id, value);
            }
        }
    }
    for (PendingNpStateEvent& event : events) {
        if (legacy.func != nullptr) {
            legacy.func(event.user_id, event.state, event.has_np_id ? &event.np_id : nullptr, legacy.userdata);
        }
        for (const NpStateCallbackSlot& slot : slots) {
            if (slot.in_use && slot.func != nullptr) {
                slot.func(event.user_id, event.state, slot.userdata);
            }
        }
        if (toolkit.func != nullptr) {
            toolkit.func(event.user_id, event.state, toolkit.userdata);
        }
    }
    for (const auto& [user_id, value] : changes) {
        reachability.func(user_id, value, reachability.userdata);
    }
}

s32 sceNpCreateRequest() {
    LOG_DEBUG(Log, "called");
    return CreateNpRequest(false);
}

s32 sceNpCreateAsyncRequest(const OrbisNpCreateAsyncRequestParameter* param) {
    LOG_DEBUG(Log, "called");
    if (param == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpCreateAsyncRequestParameter)) {
        return ORBIS_NP_ERROR_INVALID_SIZE;
    }
    return CreateNpRequest(true);
}

s32 sceNpAbortRequest(s32 req_id) {
    LOG_DEBUG(Log, "called req_id = {:#x}", req_id);
    std::scoped_lock lock{g_request_mutex};
    NpRequest* request = FindRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state != NpRequest::Completed) {
        request->state = NpRequest::Aborted;
    }
    return 0;
}

s32 sceNpSetTimeout(s32 req_id, s32 resolve_retry, u32 resolve_timeout, u32 conn_timeout, u32 send_timeout,
                    u32 recv_timeout) {
    LOG_DEBUG(Log, "called req_id = {:#x}", req_id);
    const auto short_of = [](u32 value, u32 minimum) { return value >= 1 && value < minimum; };
    if (req_id <= 0 || short_of(conn_timeout, 10'000'000) || short_of(resolve_timeout, 1'000'000) ||
        resolve_retry < 0 ||
        (resolve_retry == 0 && resolve_timeout == 0 && conn_timeout == 0 && send_timeout == 0 &&
         recv_timeout == 0) ||
        short_of(send_timeout, 10'000'000) || short_of(recv_timeout, 10'000'000)) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_request_mutex};
    return FindRequest(req_id) != nullptr ? 0 : ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
}

s32 sceNpWaitAsync(s32 req_id, s32* result) {
    return TakeResult(req_id, result);
}

s32 sceNpPollAsync(s32 req_id, s32* result) {
    return TakeResult(req_id, result);
}

s32 sceNpDeleteRequest(s32 req_id) {
    LOG_DEBUG(Log, "called req_id = {:#x}", req_id);
    std::scoped_lock lock{g_request_mutex};
    NpRequest* request = FindRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
    }
    *request = {};
    --g_active_requests;
    return 0;
}

s32 sceNpCheckNpAvailabilityA(s32 req_id, s32 user_id) {
    if (user_id == kInvalidUser) {
        LOG_ERROR(Log, "invalid user_id {}", user_id);
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return RunRequest(req_id, true, user_id,
                      [&] { LOG_DEBUG(Log, "req_id = {:#x}, user_id = {}", req_id, user_id); });
}

s32 sceNpCheckNpAvailability(s32 req_id, const OrbisNpOnlineId* online_id) {
    if (online_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpCheckNpAvailabilityA(req_id, user_id);
}

s32 sceNpCheckNpReachability(s32 req_id, s32 user_id) {
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return RunRequest(req_id, true, user_id,
                      [&] { LOG_DEBUG(Log, "req_id = {:#x}, user_id = {}", req_id, user_id); });
}

s32 sceNpCheckPlus(s32 req_id, const OrbisNpCheckPlusParameter* param, OrbisNpCheckPlusResult* result) {
    if (req_id == 0 || param == nullptr || result == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpCheckPlusParameter)) {
        return ORBIS_NP_ERROR_INVALID_SIZE;
    }
    const bool reserved_zero =
        std::all_of(std::begin(param->reserved), std::end(param->reserved), [](u8 b) { return b == 0; });
    if (param->user_id == kInvalidUser || param->features < 1 || param->features > 3 || !reserved_zero) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return RunRequest(req_id, true, param->user_id, [&] {
        LOG_DEBUG(Log, "req_id = {:#x}, features = {:#x}", req_id, param->features);
        result->authorized = true;
    });
}

s32 sceNpGetAccountLanguageA(s32 req_id, s32 user_id, OrbisNpLanguageCode* language) {
    if (user_id == kInvalidUser || language == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return RunRequest(req_id, true, user_id, [&] {
        LOG_DEBUG(Log, "req_id = {:#x}, user_id = {}", req_id, user_id);
        LanguageAnswer(user_id, language);
    });
}

s32 sceNpGetAccountLanguage(s32 req_id, const OrbisNpOnlineId* online_id, OrbisNpLanguageCode* language) {
    if (online_id == nullptr || language == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpGetAccountLanguageA(req_id, user_id, language);
}

s32 sceNpGetParentalControlInfoA(s32 req_id, s32 user_id, s8* age, OrbisNpParentalControlInfo* info) {
    if (user_id == kInvalidUser || age == nullptr || info == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return RunRequest(req_id, true, user_id, [&] {
        LOG_DEBUG(Log, "req_id = {:#x}, user_id = {}", req_id, user_id);
        ParentalAnswer(user_id, age, info);
    });
}

s32 sceNpGetParentalControlInfo(s32 req_id, const OrbisNpOnlineId* online_id, s8* age,
                                OrbisNpParentalControlInfo* info) {
    if (online_id == nullptr || age == nullptr || info == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpGetParentalControlInfoA(req_id, user_id, age, info);
}

s32 sceNpGetState(s32 user_id, OrbisNpState* state) {
    if (state == nullptr || (user_id == kInvalidUser && g_firmware_version >= kSdk900)) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (!g_larknet_enabled) {
        *state = OrbisNpState::SignedOut;
        LOG_DEBUG(Log, "larkNet disabled,SignedOut");
        return 0;
    }
    const bool signed_in = NpHandler::GetInstance().IsPsnSignedIn(user_id);
    *state = signed_in ? OrbisNpState::SignedIn : OrbisNpState::SignedOut;
    LOG_DEBUG(Log, "user_id={} state={}", user_id, signed_in ? "SignedIn" : "SignedOut");
    return 0;
}

s32 sceNpGetNpReachabilityState(s32 user_id, OrbisNpReachabilityState* state) {
    if (state == nullptr || (user_id == kInvalidUser && g_firmware_version >= kSdk400)) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    *state = SignedIn(user_id) ? OrbisNpReachabilityState::Reachable : OrbisNpReachabilityState::Unavailable;
    return 0;
}

s32 sceNpGetNpId(s32 user_id, OrbisNpId* np_id) {
    LOG_DEBUG(Log, "user_id {}", user_id);
    if (user_id == kInvalidUser) {
        return InvalidUserCode();
    }
    if (np_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const bool signed_in = g_larknet_enabled && NpHandler::GetInstance().IsPsnSignedIn(user_id);
    if (!signed_in) {
        LOG_WARNING(Log, "sceNpGetNpId: SIGNED_OUT (user_id={} larknet_enabled={} signed_in={})", user_id,
                    g_larknet_enabled, signed_in);
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    *np_id = NpHandler::GetInstance().GetNpId(user_id);
    LOG_INFO(Log, "sceNpGetNpId: user_id={} handle.data='{}' (strnlen={})", user_id,
             std::string_view(np_id->handle.data, strnlen(np_id->handle.data, 16)),
             strnlen(np_id->handle.data, 16));
    return 0;
}

s32 sceNpGetOnlineId(s32 user_id, OrbisNpOnlineId* online_id) {
    LOG_DEBUG(Log, "user_id {}", user_id);
    if (user_id == kInvalidUser) {
        return InvalidUserCode();
    }
    if (online_id == nullptr) {
        LOG_ERROR(Log, "invalid argument: online_id is null");
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const bool signed_in = g_larknet_enabled && NpHandler::GetInstance().IsPsnSignedIn(user_id);
    if (!signed_in) {
        LOG_INFO(Log, "sceNpGetOnlineId: SIGNED_OUT (user_id={} larknet_enabled={} signed_in={})", user_id,
                 g_larknet_enabled, signed_in);
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    *online_id = NpHandler::GetInstance().GetOnlineId(user_id);
    return 0;
}

s32 sceNpGetAccountIdA(s32 user_id, u64* account_id) {
    LOG_DEBUG(Log, "user_id {}", user_id);
    if (user_id == kInvalidUser || account_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (!SignedIn(user_id)) {
        *account_id = 0;
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    *account_id = NpHandler::GetInstance().GetAccountId(user_id);
    return 0;
}

s32 sceNpGetAccountId(const OrbisNpOnlineId* online_id, u64* account_id) {
    LOG_DEBUG(Log, "called");
    if (online_id == nullptr || account_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        *account_id = 0;
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpGetAccountIdA(user_id, account_id);
}

s32 sceNpGetUserIdByAccountId(u64 account_id, s32* user_id) {
    if (account_id == 0 || user_id == nullptr) {
        LOG_ERROR(Log, "invalid argument: account_id={}", account_id);
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 found = g_larknet_enabled ? NpHandler::GetInstance().GetUserIdByAccountId(account_id) : -1;
    if (found == kInvalidUser) {
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    if (found != kLocalUser || !LocalUser().logged_in) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    *user_id = kLocalUser;
    LOG_DEBUG(Log, "account_id={} returns user_id={}", account_id, *user_id);
    return 0;
}

s32 sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, s32* user_id) {
    if (online_id == nullptr || user_id == nullptr) {
        LOG_ERROR(Log, "invalid argument");
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 found = g_larknet_enabled ? UserOf(*online_id) : -1;
    if (found == kInvalidUser) {
        return ORBIS_NP_ERROR_SIGNED_OUT;
    }
    if (found != kLocalUser || !LocalUser().logged_in) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    *user_id = kLocalUser;
    LOG_DEBUG(Log, "returns user_id={}", *user_id);
    return 0;
}

s32 sceNpHasSignedUp(s32 user_id, bool* has_signed_up) {
    LOG_DEBUG(Log, "called");
    if (has_signed_up == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    *has_signed_up = false;
    if (user_id == kInvalidUser && g_firmware_version >= kSdk900) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (user_id != kLocalUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    *has_signed_up = !LocalUser().npid.empty();
    return 0;
}

s32 sceNpGetAccountCountryA(s32 user_id, OrbisNpCountryCode* country) {
    if (user_id == kInvalidUser || country == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (const s32 code = AccountAnswerCheck(user_id); code != 0) {
        return code;
    }
    CountryAnswer(user_id, country);
    return 0;
}

s32 sceNpGetAccountCountry(const OrbisNpOnlineId* online_id, OrbisNpCountryCode* country) {
    if (online_id == nullptr || country == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpGetAccountCountryA(user_id, country);
}

s32 sceNpGetAccountDateOfBirthA(s32 user_id, OrbisNpDate* date) {
    if (user_id == kInvalidUser || date == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (const s32 code = AccountAnswerCheck(user_id); code != 0) {
        return code;
    }
    BirthDateAnswer(user_id, date);
    return 0;
}

s32 sceNpGetAccountDateOfBirth(const OrbisNpOnlineId* online_id, OrbisNpDate* date) {
    if (online_id == nullptr || date == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    return sceNpGetAccountDateOfBirthA(user_id, date);
}

s32 sceNpGetGamePresenceStatusA(s32 user_id, OrbisNpGamePresenseStatus* status) {
    if (user_id == kInvalidUser || status == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    *status = SignedIn(user_id) ? OrbisNpGamePresenseStatus::Online : OrbisNpGamePresenseStatus::Offline;
    return 0;
}

s32 sceNpGetGamePresenceStatus(const OrbisNpOnlineId* online_id, OrbisNpGamePresenseStatus* status) {
    if (online_id == nullptr || status == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const s32 user_id = UserOf(*online_id);
    *status = user_id != kInvalidUser && SignedIn(user_id) ? OrbisNpGamePresenseStatus::Online
                                                           : OrbisNpGamePresenseStatus::Offline;
    return 0;
}

s32 sceNpIsPlusMember(s32 user_id, bool* is_member) {
    if (is_member == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    *is_member = false;
    LOG_DEBUG(Log, "user_id {} not a Plus member", user_id);
    return 0;
}

s32 sceNpRegisterStateCallback(OrbisNpStateCallback callback, void* userdata) {
    if (callback == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    if (g_legacy_state_cb.func != nullptr) {
        return ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED;
    }
    g_legacy_state_cb = {callback, userdata};
    LOG_INFO(Log, "called, userdata = {}", userdata);
    return 0;
}

s32 sceNpUnregisterStateCallback() {
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    if (g_legacy_state_cb.func == nullptr) {
        return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
    }
    g_legacy_state_cb = {};
    return 0;
}

s32 sceNpRegisterStateCallbackA(OrbisNpStateCallbackA callback, void* userdata) {
    LOG_INFO(Log, "called, userdata = {}", userdata);
    if (callback == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    int free_slot = -1;
    for (int i = 0; i < kStateCallbackSlots; ++i) {
        const NpStateCallbackSlot& slot = g_np_state_callbacks[i];
        if (slot.in_use && slot.func == callback) {
            return ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED;
        }
        if (!slot.in_use && free_slot < 0) {
            free_slot = i;
        }
    }
    if (free_slot < 0) {
        return ORBIS_NP_ERROR_CALLBACK_MAX;
    }
    g_np_state_callbacks[free_slot] = {callback, userdata, true};
    return free_slot + 1;
}

s32 sceNpUnregisterStateCallbackA(s32 callback_id) {
    LOG_INFO(Log, "called, callback_id = {}", callback_id);
    if (callback_id < 1 || callback_id > kStateCallbackSlots) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    NpStateCallbackSlot& slot = g_np_state_callbacks[callback_id - 1];
    if (!slot.in_use) {
        return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
    }
    slot = {};
    return 0;
}

s32 sceNpRegisterNpReachabilityStateCallback(OrbisNpReachabilityStateCallback callback, void* userdata) {
    if (callback == nullptr) {
        LOG_ERROR(Log, "callback is nullptr");
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    if (g_reachability_cb.func != nullptr) {
        LOG_ERROR(Log, "callback already registered, cannot register multiple");
        return ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED;
    }
    g_reachability_cb = {callback, userdata};
    g_np_reachability_last.clear();
    LOG_INFO(Log, "called");
    return 0;
}

s32 sceNpUnregisterNpReachabilityStateCallback() {
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    if (g_reachability_cb.func == nullptr) {
        LOG_ERROR(Log, "callback not registered");
        return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
    }
    g_reachability_cb = {};
    g_np_reachability_last.clear();
    return 0;
}

s32 sceNpRegisterStateCallbackForToolkit(OrbisNpStateCallbackA callback, void* userdata) {
    LOG_ERROR(Log, "(STUBBED) called");
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    g_toolkit_state_cb = {callback, userdata, true};
    return 0;
}

s32 sceNpUnregisterStateCallbackForToolkit() {
    std::scoped_lock lock{g_np_state_callbacks_mutex};
    if (!g_toolkit_state_cb.registered) {
        return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
    }
    g_toolkit_state_cb = {};
    return 0;
}

s32 sceNpRegisterGamePresenceCallback(OrbisNpGamePresenceCallback callback, void* userdata) {
    std::scoped_lock lock{g_presence_plus_mutex};
    g_game_presence_cb = callback;
    g_game_presence_cb_userdata = userdata;
    return 0;
}

s32 sceNpRegisterGamePresenceCallbackA(OrbisNpGamePresenceCallback callback, void* userdata) {
    if (callback == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_presence_plus_mutex};
    for (GamePresenceSlot& slot : g_game_presence_cbs_a) {
        if (!slot.in_use) {
            slot = {++g_game_presence_next_handle, callback, userdata, true};
            return slot.handle;
        }
    }
    return ORBIS_NP_ERROR_CALLBACK_MAX;
}

s32 sceNpUnregisterGamePresenceCallbackA(s32 handle) {
    std::scoped_lock lock{g_presence_plus_mutex};
    for (GamePresenceSlot& slot : g_game_presence_cbs_a) {
        if (slot.in_use && slot.handle == handle) {
            slot = {};
            return 0;
        }
    }
    return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
}

s32 sceNpRegisterPlusEventCallback(OrbisNpPlusEventCallback callback, void* userdata) {
    if (callback == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_presence_plus_mutex};
    if (g_plus_event_cb != nullptr) {
        return ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED;
    }
    g_plus_event_cb = callback;
    g_plus_event_cb_userdata = userdata;
    return 0;
}

s32 sceNpUnregisterPlusEventCallback() {
    std::scoped_lock lock{g_presence_plus_mutex};
    if (g_plus_event_cb == nullptr) {
        return ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED;
    }
    g_plus_event_cb = nullptr;
    return 0;
}

s32 sceNpSetContentRestriction(const OrbisNpContentRestriction* restriction) {
    LOG_ERROR(Log, "(STUBBED) called");
    if (restriction == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    if (restriction->size != sizeof(OrbisNpContentRestriction)) {
        return ORBIS_NP_ERROR_INVALID_SIZE;
    }
    if (restriction->defaultAgeRestriction < 0 || restriction->ageRestrictionCount > 256 ||
        (restriction->ageRestrictionCount > 0 && restriction->ageRestriction == nullptr)) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

s32 sceNpSetNpTitleId(const OrbisNpTitleId* title_id, const OrbisNpTitleSecret* title_secret) {
    if (title_id == nullptr || title_secret == nullptr) {
        LOG_ERROR(Log, "called with invalid arguments");
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    LOG_ERROR(Log, "(STUBBED) called, title_id = {}",
              std::string_view(title_id->id, strnlen(title_id->id, sizeof(title_id->id))));
    return 0;
}

s32 sceNpSetGamePresenceOnline(s32 req_id, const OrbisNpOnlineId* online_id, u32 timeout) {
    if (req_id == 0 || online_id == nullptr) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock{g_request_mutex};
    if (FindRequest(req_id) == nullptr) {
        return ORBIS_NP_ERROR_REQUEST_NOT_FOUND;
    }
    LOG_DEBUG(Log, "(STUBBED) called req_id = {:#x}", req_id);
    return 0;
}

s32 sceNpSetGamePresenceOnlineA(s32 req_id, s32 user_id, u32 timeout) {
    if (user_id == kInvalidUser) {
        return ORBIS_NP_ERROR_INVALID_ARGUMENT;
    }
    const OrbisNpOnlineId online_id = NpHandler::GetInstance().GetOnlineId(user_id);
    return sceNpSetGamePresenceOnline(req_id, &online_id, timeout);
}

s32 sceNpCheckCallback() {
    LOG_DEBUG(Log, "called");
    DispatchPendingNpStateCallbacks();
    std::scoped_lock lock{g_np_callbacks_mutex};
    for (const auto& [name, function] : g_np_callbacks) {
        function();
    }
    return 0;
}

s32 sceNpCheckCallbackForLib() {
    LOG_DEBUG(Log, "(STUBBED) called");
    DispatchPendingNpStateCallbacks();
    return 0;
}

} // namespace Libraries::Np::NpManager
