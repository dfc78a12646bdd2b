/*
 * Lets a game open a library context, add user contexts and handles to it, and run web requests or
 * receive push events through them, each object named by an integer id. A library context id leads
 * to user context ids, and those lead to requests and callbacks. The user context ids made in
 * np_web_api_context.cpp hold the library context id in their upper 16 bits, which is why calls
 * that take titleUserCtxId need no libCtxId beside it. Handles and filters live in tables of the
 * library context, so their calls pass libCtxId as well.
 */
#pragma once

// libSceNpWebApi's entry points as plain functions (the game's calling
// convention is the host's), and the registration that binds them by NID.

#include "common/types.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"
#include "emulator/core/libraries/np/np_web_api_push.h"

namespace Core::Loader {
// A forward declaration is enough because RegisterLib takes a pointer; including this header does
// not pull in the loader.
class SymbolsResolver;
}

namespace Libraries::Np::NpWebApi {

// Initialisation and termination.
s32 sceNpWebApiInitialize(s32 libHttpCtxId, u64 poolSize);
s32 sceNpWebApiInitializeForPresence(s32 libHttpCtxId, u64 poolSize);
s32 sceNpWebApiVshInitialize(s32 libHttpCtxId, u64 poolSize);
s32 sceNpWebApiIntInitialize(const OrbisNpWebApiIntInitializeArgs* args);
s32 sceNpWebApiTerminate(s32 libCtxId);
s32 sceNpWebApiCheckTimeout();

// User contexts and notification callbacks.
s32 sceNpWebApiCreateContext(s32 libCtxId, const OrbisNpOnlineId* onlineId);
// Names the user by id instead of online id. createUserContext refuses a second context for the
// same user id within one library context, except for id -1, which may repeat.
s32 sceNpWebApiCreateContextA(s32 libCtxId, s32 userId);
s32 sceNpWebApiDeleteContext(s32 titleUserCtxId);
s32 sceNpWebApiRegisterNotificationCallback(s32 titleUserCtxId, OrbisNpWebApiNotificationCallback cb,
                                            void* arg);
// Needs no callback id, unlike the push event calls below: a user context has a single
// notification slot, and a later registration overwrites the earlier one.
s32 sceNpWebApiUnregisterNotificationCallback(s32 titleUserCtxId);

// Handles.
s32 sceNpWebApiCreateHandle(s32 libCtxId);
// Handle ids come from one counter shared by the library contexts, but each handle is stored in
// its own context's table, so an id is found only together with the libCtxId it was created under.
s32 sceNpWebApiDeleteHandle(s32 libCtxId, s32 handleId);
s32 sceNpWebApiAbortHandle(s32 libCtxId, s32 handleId);
// A timeout of 0 means no time limit: startHandleTimer sets no deadline for it and the sweep
// passes over it.
s32 sceNpWebApiSetHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout);

// Push event filters and callbacks.
s32 sceNpWebApiCreatePushEventFilter(s32 libCtxId, const OrbisNpWebApiPushEventFilterParameter* params,
                                     u64 count);
s32 sceNpWebApiDeletePushEventFilter(s32 libCtxId, s32 filterId);
s32 sceNpWebApiCreateServicePushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName,
                                            u32 label,
                                            const OrbisNpWebApiServicePushEventFilterParameter* params,
                                            u64 count);
// Has the same parameters as sceNpWebApiCreateServicePushEventFilter, so the two are told apart by
// name alone.
s32 sceNpWebApiIntCreateServicePushEventFilter(
    s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
    const OrbisNpWebApiServicePushEventFilterParameter* params, u64 count);
s32 sceNpWebApiDeleteServicePushEventFilter(s32 libCtxId, s32 filterId);
s32 sceNpWebApiCreateExtdPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName,
                                         u32 label,
                                         const OrbisNpWebApiExtdPushEventFilterParameter* params,
                                         u64 count);
// Takes neither service name nor label, unlike the extended filter call above.
s32 sceNpWebApiIntCreateCtxIndExtdPushEventFilter(
    s32 libCtxId, s32 handleId, const OrbisNpWebApiExtdPushEventFilterParameter* params, u64 count);
s32 sceNpWebApiDeleteExtdPushEventFilter(s32 libCtxId, s32 filterId);
s32 sceNpWebApiRegisterPushEventCallback(s32 titleUserCtxId, s32 filterId,
                                         OrbisNpWebApiPushEventCallback cb, void* arg);
// Takes the id of the callback, not of the filter it was registered on.
s32 sceNpWebApiUnregisterPushEventCallback(s32 titleUserCtxId, s32 callbackId);
s32 sceNpWebApiRegisterServicePushEventCallback(s32 titleUserCtxId, s32 filterId,
                                                OrbisNpWebApiServicePushEventCallback cb, void* arg);
s32 sceNpWebApiIntRegisterServicePushEventCallback(
    s32 titleUserCtxId, s32 filterId, OrbisNpWebApiInternalServicePushEventCallback cb, void* arg);
s32 sceNpWebApiIntRegisterServicePushEventCallbackA(
    s32 titleUserCtxId, s32 filterId, OrbisNpWebApiInternalServicePushEventCallbackA cb, void* arg);
s32 sceNpWebApiUnregisterServicePushEventCallback(s32 titleUserCtxId, s32 callbackId);
s32 sceNpWebApiRegisterExtdPushEventCallback(s32 titleUserCtxId, s32 filterId,
                                             OrbisNpWebApiExtdPushEventCallback cb, void* arg);
s32 sceNpWebApiRegisterExtdPushEventCallbackA(s32 titleUserCtxId, s32 filterId,
                                              OrbisNpWebApiExtdPushEventCallbackA cb, void* arg);
s32 sceNpWebApiUnregisterExtdPushEventCallback(s32 titleUserCtxId, s32 callbackId);

// Requests.
s32 sceNpWebApiCreateRequest(s32 titleUserCtxId, const char* apiGroup, const char* path, s32 method,
                             const OrbisNpWebApiContentParameter* contentParameter, s64* requestId);
// The request id comes back through requestId as 64 bits, apart from the s32 result, so a caller
// must check the result before it uses the id.
s32 sceNpWebApiCreateMultipartRequest(s32 titleUserCtxId, const char* apiGroup, const char* path,
                                      s32 method, s64* requestId);
s32 sceNpWebApiIntCreateRequest(s32 titleUserCtxId, const char* apiGroup, const char* path,
                                s32 method, const OrbisNpWebApiContentParameter* contentParameter,
                                const OrbisNpWebApiIntCreateRequestExtraArgs* internalArgs,
                                s64* requestId);
// From here on a request is named by its 64-bit id alone, with no context id beside it.
s32 sceNpWebApiDeleteRequest(s64 requestId);
s32 sceNpWebApiAbortRequest(s64 requestId);
s32 sceNpWebApiSetRequestTimeout(s64 requestId, u32 timeout);
s32 sceNpWebApiAddHttpRequestHeader(s64 requestId, const char* name, const char* value);
s32 sceNpWebApiSetMultipartContentType(s64 requestId, const char* type, const char* boundary);
s32 sceNpWebApiAddMultipartPart(s64 requestId, const OrbisNpWebApiMultipartPartParameter* param,
                                s32* index);
s32 sceNpWebApiSendRequest(s64 requestId, const void* data, u64 size);
// Differs from sceNpWebApiSendRequest by the respInfo parameter.
s32 sceNpWebApiSendRequest2(s64 requestId, const void* data, u64 size,
                            OrbisNpWebApiResponseInformationOption* respInfo);
// partIndex picks the part the data belongs to, numbered as sceNpWebApiAddMultipartPart reports
// through index.
s32 sceNpWebApiSendMultipartRequest(s64 requestId, s32 partIndex, const void* data, u64 size);
s32 sceNpWebApiSendMultipartRequest2(s64 requestId, s32 partIndex, const void* data, u64 size,
                                     OrbisNpWebApiResponseInformationOption* respInfo);
s32 sceNpWebApiReadData(s64 requestId, void* data, u64 size);
s32 sceNpWebApiGetHttpStatusCode(s64 requestId, s32* status);
s32 sceNpWebApiGetHttpResponseHeaderValue(s64 requestId, const char* name, char* value, u64 size);
// Reports the length of a header value, so that a caller can size the buffer for
// sceNpWebApiGetHttpResponseHeaderValue.
s32 sceNpWebApiGetHttpResponseHeaderValueLength(s64 requestId, const char* name, u64* length);
s32 sceNpWebApiGetErrorCode();
s32 sceNpWebApiUtilityParseNpId(const char* text, OrbisNpId* npId);

// Logged stubs.
s32 sceNpWebApiClearAllUnusedConnection(s32 userCtxId, bool remainKeepAlive);
s32 sceNpWebApiClearUnusedConnection(s32 userCtxId, const char* apiGroup, bool remainKeepAlive);
// stats is untyped, so this declaration gives the caller neither a layout nor a size for the
// buffer.
s32 sceNpWebApiGetConnectionStats(s32 userCtxId, const char* apiGroup, void* stats);
s32 sceNpWebApiGetMemoryPoolStats(s32 libCtxId, void* stats);
s32 sceNpWebApiSetMaxConnection(s32 libCtxId, s32 maxConnection);

/// Registers the push drain ("npwebapi_push") with the NP core's check
/// callbacks, then the 112 records of libSceNpWebApi and its Compat name.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpWebApi
