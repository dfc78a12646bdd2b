#include "emulator/core/libraries/np/np_auth.h"
#include "emulator/core/libraries/np/np_registration.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "gpu/shim/net_glue.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpAuth {

namespace {

constexpr const char* AuthLog = "Lib.NpAuth";

enum class AuthState : u32 { Free = 0, Created = 1, Aborted = 2, Completed = 3 };

struct NpAuthRequest {
    AuthState state = AuthState::Free;
    bool async = false;
    s32 result = 0;
};

bool g_larknet_enabled = false;
std::mutex g_auth_request_mutex;
std::vector<NpAuthRequest> g_auth_requests;
int g_active_auth_requests = 0;

/// The record of an id in use, or null; the mutex is held.
NpAuthRequest* FindAuthRequest(s32 req_id) {
    if (g_active_auth_requests == 0) return nullptr;
    const s64 index = static_cast<s64>(req_id) - kFirstRequestId;
    if (index < 0 || index >= static_cast<s64>(g_auth_requests.size())) return nullptr;
    NpAuthRequest& request = g_auth_requests[static_cast<std::size_t>(index)];
    return request.state == AuthState::Free ? nullptr : &request;
}

s32 CreateNpAuthRequest(bool async) {
    std::scoped_lock lock(g_auth_request_mutex);
    if (g_active_auth_requests >= kMaxRequests) {
        return ORBIS_NP_AUTH_ERROR_REQUEST_MAX;
    }
    std::size_t index = 0;
    while (index < g_auth_requests.size() && g_auth_requests[index].state != AuthState::Free) ++index;
    if (index == g_auth_requests.size()) g_auth_requests.emplace_back();
    g_auth_requests[index] = {AuthState::Created, async, 0};
    ++g_active_auth_requests;
    LOG_DEBUG(AuthLog, "called, async = {}", async);
    return static_cast<s32>(index) + kFirstRequestId;
}

/// Steps 2 to 7 of a query, shared by codes and tokens: the answer is written
/// by `answer` while the mutex is held.
template <typename Answer>
s32 RunQuery(s32 req_id, Answer answer) {
    std::scoped_lock lock(g_auth_request_mutex);
    NpAuthRequest* request = FindAuthRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_AUTH_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state == AuthState::Aborted) {
        request->result = ORBIS_NP_AUTH_ERROR_ABORTED;
        return request->result;
    }
    if (request->state == AuthState::Completed) {
        request->result = ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
        return request->result;
    }
    request->state = AuthState::Completed;
    if (g_larknet_enabled) {
        LOG_ERROR(AuthLog, "(STUBBED) called, req_id = {:#x}, async = {}", req_id, request->async);
        answer();
        return 0;
    }
    request->result = ORBIS_NP_ERROR_SIGNED_OUT;
    return request->async ? 0 : ORBIS_NP_ERROR_SIGNED_OUT;
}

s32 GetAuthorizationCode(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                         OrbisNpAuthorizationCode* auth_code, s32* issuer_id) {
    if (param == nullptr || auth_code == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpAuthGetAuthorizationCodeParameterA)) {
        return ORBIS_NP_AUTH_ERROR_INVALID_SIZE;
    }
    if (param->user_id == -1 || param->client_id == nullptr || param->scope == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    return RunQuery(req_id, [&] {
        std::memset(auth_code, 0, sizeof(*auth_code));
        std::memcpy(auth_code->code, kPlaceholderCode, sizeof(kPlaceholderCode) - 1);
        if (issuer_id != nullptr) *issuer_id = kPlaceholderIssuerId;
    });
}

s32 GetIdToken(s32 req_id, const OrbisNpAuthGetIdTokenParameterA* param, OrbisNpIdToken* token) {
    if (param == nullptr || token == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpAuthGetIdTokenParameterA)) {
        return ORBIS_NP_AUTH_ERROR_INVALID_SIZE;
    }
    if (param->user_id == -1 || param->client_id == nullptr || param->client_secret == nullptr ||
        param->scope == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    return RunQuery(req_id, [&] {
        std::memset(token, 0, sizeof(*token));
        std::memcpy(token->token, kPlaceholderToken, sizeof(kPlaceholderToken) - 1);
    });
}

s32 InitialUser() {
    s32 user = -1;
    const s32 result = Libraries::UserService::sceUserServiceGetInitialUser(&user);
    ASSERT_MSG(result == 0, "sceUserServiceGetInitialUser failed: {:#x}", static_cast<u32>(result));
    return user;
}

s32 ReadAsyncResult(s32 req_id, s32* result) {
    if (result == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    std::scoped_lock lock(g_auth_request_mutex);
    const NpAuthRequest* request = FindAuthRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_AUTH_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state == AuthState::Created || !request->async) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ID;
    }
    *result = request->result;
    LOG_WARNING(AuthLog, "called req_id = {:#x}, returning result = {:#x}", req_id, static_cast<u32>(*result));
    return 0;
}

constexpr GeneratedRow kAuthRows[] = {
#include "np/np_auth_symbols.inc"
};

#define QM_NP_AUTH_ENTRY(name) {#name, HleAddress(&name)}
const NamedFunction kAuthFunctions[] = {
    QM_NP_AUTH_ENTRY(sceNpAuthCreateRequest),
    QM_NP_AUTH_ENTRY(sceNpAuthCreateAsyncRequest),
    QM_NP_AUTH_ENTRY(sceNpAuthGetAuthorizationCode),
    QM_NP_AUTH_ENTRY(sceNpAuthGetAuthorizationCodeA),
    QM_NP_AUTH_ENTRY(sceNpAuthGetAuthorizationCodeV3),
    QM_NP_AUTH_ENTRY(sceNpAuthGetIdToken),
    QM_NP_AUTH_ENTRY(sceNpAuthGetIdTokenA),
    QM_NP_AUTH_ENTRY(sceNpAuthGetIdTokenV3),
    QM_NP_AUTH_ENTRY(sceNpAuthSetTimeout),
    QM_NP_AUTH_ENTRY(sceNpAuthAbortRequest),
    QM_NP_AUTH_ENTRY(sceNpAuthWaitAsync),
    QM_NP_AUTH_ENTRY(sceNpAuthPollAsync),
    QM_NP_AUTH_ENTRY(sceNpAuthDeleteRequest),
};
#undef QM_NP_AUTH_ENTRY

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    g_larknet_enabled = EmulatorSettingsImpl::IsConnectedToNetwork() &&
                        !EmulatorSettingsImpl::GetInstance().online_disabled.load();
    AddGeneratedSymbols(sym, kAuthRows, kAuthFunctions, "libSceNpAuth");
}

s32 sceNpAuthCreateRequest() {
    return CreateNpAuthRequest(false);
}

s32 sceNpAuthCreateAsyncRequest(const OrbisNpAuthCreateAsyncRequestParameter* param) {
    if (param == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpAuthCreateAsyncRequestParameter)) {
        return ORBIS_NP_AUTH_ERROR_INVALID_SIZE;
    }
    return CreateNpAuthRequest(true);
}

s32 sceNpAuthGetAuthorizationCodeA(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                   OrbisNpAuthorizationCode* auth_code, s32* issuer_id) {
    return GetAuthorizationCode(req_id, param, auth_code, issuer_id);
}

s32 sceNpAuthGetAuthorizationCodeV3(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                    OrbisNpAuthorizationCode* auth_code, s32* issuer_id) {
    return GetAuthorizationCode(req_id, param, auth_code, issuer_id);
}

s32 sceNpAuthGetAuthorizationCode(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameter* param,
                                  OrbisNpAuthorizationCode* auth_code, s32* issuer_id) {
    if (param == nullptr || auth_code == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpAuthGetAuthorizationCodeParameter)) {
        return ORBIS_NP_AUTH_ERROR_INVALID_SIZE;
    }
    if (param->online_id == nullptr || param->client_id == nullptr || param->scope == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (!g_larknet_enabled) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    OrbisNpAuthGetAuthorizationCodeParameterA a{};
    a.size = sizeof(a);
    a.user_id = InitialUser();
    a.client_id = param->client_id;
    a.scope = param->scope;
    return GetAuthorizationCode(req_id, &a, auth_code, issuer_id);
}

s32 sceNpAuthGetIdTokenA(s32 req_id, const OrbisNpAuthGetIdTokenParameterA* param, OrbisNpIdToken* token) {
    return GetIdToken(req_id, param, token);
}

s32 sceNpAuthGetIdTokenV3(s32 req_id, const OrbisNpAuthGetIdTokenParameterA* param, OrbisNpIdToken* token) {
    return GetIdToken(req_id, param, token);
}

s32 sceNpAuthGetIdToken(s32 req_id, const OrbisNpAuthGetIdTokenParameter* param, OrbisNpIdToken* token) {
    if (param == nullptr || token == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (param->size != sizeof(OrbisNpAuthGetIdTokenParameter)) {
        return ORBIS_NP_AUTH_ERROR_INVALID_SIZE;
    }
    if (param->online_id == nullptr || param->client_id == nullptr || param->client_secret == nullptr ||
        param->scope == nullptr) {
        return ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT;
    }
    if (!g_larknet_enabled) {
        return ORBIS_NP_ERROR_USER_NOT_FOUND;
    }
    OrbisNpAuthGetIdTokenParameterA a{};
    a.size = sizeof(a);
    a.user_id = InitialUser();
    a.client_id = param->client_id;
    a.client_secret = param->client_secret;
    a.scope = param->scope;
    return GetIdToken(req_id, &a, token);
}

s32 sceNpAuthSetTimeout(s32 /*req_id*/, s32 /*resolve_retry*/, u32 /*resolve_timeout*/, u32 /*connect_timeout*/,
                        u32 /*send_timeout*/, u32 /*recv_timeout*/) {
    LOG_ERROR(AuthLog, "(STUBBED) called");
    return 0;
}

s32 sceNpAuthAbortRequest(s32 req_id) {
    LOG_DEBUG(AuthLog, "called req_id = {:#x}", req_id);
    std::scoped_lock lock(g_auth_request_mutex);
    NpAuthRequest* request = FindAuthRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_AUTH_ERROR_REQUEST_NOT_FOUND;
    }
    if (request->state != AuthState::Completed) {
        request->state = AuthState::Aborted;
    }
    return 0;
}

s32 sceNpAuthWaitAsync(s32 req_id, s32* result) {
    return ReadAsyncResult(req_id, result);
}

s32 sceNpAuthPollAsync(s32 req_id, s32* result) {
    return ReadAsyncResult(req_id, result);
}

s32 sceNpAuthDeleteRequest(s32 req_id) {
    LOG_DEBUG(AuthLog, "called req_id = {:#x}", req_id);
    std::scoped_lock lock(g_auth_request_mutex);
    NpAuthRequest* request = FindAuthRequest(req_id);
    if (request == nullptr) {
        return ORBIS_NP_AUTH_ERROR_REQUEST_NOT_FOUND;
    }
    *request = {};
    --g_active_auth_requests;
    return 0;
}

} // namespace Libraries::Np::NpAuth
