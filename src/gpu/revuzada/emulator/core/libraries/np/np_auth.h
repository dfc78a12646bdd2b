#pragma once

// The console's NpAuth library (libSceNpAuth): authorization codes and ID
// tokens for the game's own servers. No query reaches the online service:
// with QM_ONLINE on (fixed at registration) every query completes at once
// with a fixed placeholder, which is no secret of the user's; with it off the
// query fails as signed out. Requests follow the console's model: create
// (synchronous or asynchronous), run one query, abort, wait or poll, delete.

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpAuth {

constexpr s32 ORBIS_NP_ERROR_SIGNED_OUT = static_cast<s32>(0x80550006);
constexpr s32 ORBIS_NP_ERROR_USER_NOT_FOUND = static_cast<s32>(0x80550007);
constexpr s32 ORBIS_NP_AUTH_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x80550301);
constexpr s32 ORBIS_NP_AUTH_ERROR_INVALID_SIZE = static_cast<s32>(0x80550302);
constexpr s32 ORBIS_NP_AUTH_ERROR_ABORTED = static_cast<s32>(0x80550304);
constexpr s32 ORBIS_NP_AUTH_ERROR_REQUEST_MAX = static_cast<s32>(0x80550305);
constexpr s32 ORBIS_NP_AUTH_ERROR_REQUEST_NOT_FOUND = static_cast<s32>(0x80550306);
constexpr s32 ORBIS_NP_AUTH_ERROR_INVALID_ID = static_cast<s32>(0x80550307);

constexpr s32 kFirstRequestId = 0x10000001;
constexpr int kMaxRequests = 16;
constexpr s32 kPlaceholderIssuerId = 100;

struct OrbisNpAuthCreateAsyncRequestParameter {
    u64 size;
    u64 cpu_affinity_mask;
    s32 thread_priority;
    u8 padding[4];
};
static_assert(sizeof(OrbisNpAuthCreateAsyncRequestParameter) == 24);

struct OrbisNpAuthGetAuthorizationCodeParameterA {
    u64 size;
    s32 user_id;
    u8 padding[4];
    const void* client_id;
    const char* scope;
};
static_assert(sizeof(OrbisNpAuthGetAuthorizationCodeParameterA) == 32);

struct OrbisNpAuthGetAuthorizationCodeParameter {
    u64 size;
    const void* online_id;
    const void* client_id;
    const char* scope;
};
static_assert(sizeof(OrbisNpAuthGetAuthorizationCodeParameter) == 32);

struct OrbisNpAuthGetIdTokenParameterA {
    u64 size;
    s32 user_id;
    u8 padding[4];
    const void* client_id;
    const void* client_secret;
    const char* scope;
};
static_assert(sizeof(OrbisNpAuthGetIdTokenParameterA) == 40);

struct OrbisNpAuthGetIdTokenParameter {
    u64 size;
    const void* online_id;
    const void* client_id;
    const void* client_secret;
    const char* scope;
};
static_assert(sizeof(OrbisNpAuthGetIdTokenParameter) == 40);

struct OrbisNpAuthorizationCode {
    char code[136];
};
static_assert(sizeof(OrbisNpAuthorizationCode) == 136);

struct OrbisNpIdToken {
    char token[4104];
};
static_assert(sizeof(OrbisNpIdToken) == 4104);

/// The fixed placeholder answers: eight and five upper-case letters.
constexpr char kPlaceholderCode[] = "QMAUTHCD";
constexpr char kPlaceholderToken[] = "QMTOK";

/// Reads the online switch and adds the 15 records.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceNpAuthCreateRequest();
s32 sceNpAuthCreateAsyncRequest(const OrbisNpAuthCreateAsyncRequestParameter* param);
s32 sceNpAuthGetAuthorizationCode(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameter* param,
                                  OrbisNpAuthorizationCode* auth_code, s32* issuer_id);
s32 sceNpAuthGetAuthorizationCodeA(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                   OrbisNpAuthorizationCode* auth_code, s32* issuer_id);
s32 sceNpAuthGetAuthorizationCodeV3(s32 req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                    OrbisNpAuthorizationCode* auth_code, s32* issuer_id);
s32 sceNpAuthGetIdToken(s32 req_id, const OrbisNpAuthGetIdTokenParameter* param, OrbisNpIdToken* token);
s32 sceNpAuthGetIdTokenA(s32 req_id, const OrbisNpAuthGetIdTokenParameterA* param, OrbisNpIdToken* token);
s32 sceNpAuthGetIdTokenV3(s32 req_id, const OrbisNpAuthGetIdTokenParameterA* param, OrbisNpIdToken* token);
s32 sceNpAuthSetTimeout(s32 req_id, s32 resolve_retry, u32 resolve_timeout, u32 connect_timeout,
                        u32 send_timeout, u32 recv_timeout);
s32 sceNpAuthAbortRequest(s32 req_id);
s32 sceNpAuthWaitAsync(s32 req_id, s32* result);
s32 sceNpAuthPollAsync(s32 req_id, s32* result);
s32 sceNpAuthDeleteRequest(s32 req_id);

} // namespace Libraries::Np::NpAuth
