/*
 * Declares the calls a game makes into the library and the function that registers them with the
 * symbol resolver. A game first initializes a library context, then creates a user context in it,
 * and uses that for requests; push handles and filters hang on the library context, callbacks and
 * push contexts on the user context. Ids tie the levels together: a user context id carries its
 * library context id in the upper 16 bits, and a request id carries the user context id in the
 * upper 32. Calls that return an id use negative values for errors.
 */
#pragma once

// libSceNpWebApi2's entry points as plain functions (the game's calling
// convention is the host's), and the registration that binds them by NID.

#include "common/types.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2_internal.h"

namespace Core::Loader {
// Declared only, since RegisterLib needs just a pointer to it.
class SymbolsResolver;
}

namespace Libraries::Np::NpWebApi2 {

s32 sceNpWebApi2Initialize(s32 libHttpCtxId, u64 poolSize);
s32 sceNpWebApi2InitializeForPresence(s32 libHttpCtxId, u64 poolSize);
s32 sceNpWebApi2IntInitialize(const OrbisNpWebApi2IntInitializeArgs* args);
s32 sceNpWebApi2IntInitialize2(const OrbisNpWebApi2IntInitialize2Args* args);
s32 sceNpWebApi2Terminate(s32 libCtxId);
s32 sceNpWebApi2CreateUserContext(s32 libCtxId, s32 userId);
s32 sceNpWebApi2DeleteUserContext(s32 userCtxId);
s32 sceNpWebApi2GetMemoryPoolStats(s32 libCtxId, OrbisNpWebApi2MemoryPoolStats* stats);
s32 sceNpWebApi2CheckTimeout();

// The new id arrives through requestId, and the return value is 0 or an error.
s32 sceNpWebApi2CreateRequest(s32 userCtxId, const char* apiGroup, const char* path, const char* method,
                              const OrbisNpWebApi2ContentParameter* content, s64* requestId);
s32 sceNpWebApi2CreateMultipartRequest(s32 userCtxId, const char* apiGroup, const char* path,
                                       const char* method, s64* requestId);
// Headers have to be added before the first send; afterwards they are refused.
s32 sceNpWebApi2AddHttpRequestHeader(s64 requestId, const char* fieldName, const char* value);
s32 sceNpWebApi2AddWebTraceTag(s64 requestId, const char* tag);
s32 sceNpWebApi2SetRequestTimeout(s64 requestId, u32 timeout);
// A body may be sent in several calls, up to the content length given at creation. The response is
// fetched by the call that completes it.
s32 sceNpWebApi2SendRequest(s64 requestId, const void* data, u64 dataSize,
                            OrbisNpWebApi2ResponseInformationOption* info);
s32 sceNpWebApi2SendMultipartRequest(s64 requestId, s32 partIndex, const void* data, u64 dataSize,
                                     OrbisNpWebApi2ResponseInformationOption* info);
s32 sceNpWebApi2ReadData(s64 requestId, void* data, u64 size);
s32 sceNpWebApi2GetHttpResponseHeaderValue(s64 requestId, const char* fieldName, char* value,
                                           u64 valueSize);
s32 sceNpWebApi2GetHttpResponseHeaderValueLength(s64 requestId, const char* fieldName, u64* valueLength);
s32 sceNpWebApi2AbortRequest(s64 requestId);
s32 sceNpWebApi2DeleteRequest(s64 requestId);

// Handles come before filters, and filters before the callbacks that name them by filterId.
s32 sceNpWebApi2PushEventCreateHandle(s32 libCtxId);
s32 sceNpWebApi2PushEventSetHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout);
s32 sceNpWebApi2PushEventAbortHandle(s32 libCtxId, s32 handleId);
s32 sceNpWebApi2PushEventDeleteHandle(s32 libCtxId, s32 handleId);
s32 sceNpWebApi2PushEventCreateFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                      const OrbisNpWebApi2PushEventFilterParameter* params, u64 count);
s32 sceNpWebApi2PushEventDeleteFilter(s32 libCtxId, s32 filterId);
// The function is an untyped pointer; arg is the caller's own value, passed along with it.
s32 sceNpWebApi2PushEventRegisterCallback(s32 userCtxId, s32 filterId, const void* function, void* arg);
s32 sceNpWebApi2PushEventUnregisterCallback(s32 userCtxId, s32 callbackId);
s32 sceNpWebApi2PushEventRegisterPushContextCallback(s32 userCtxId, s32 filterId, const void* function,
                                                     void* arg);
s32 sceNpWebApi2PushEventUnregisterPushContextCallback(s32 userCtxId, s32 callbackId);
s32 sceNpWebApi2PushEventCreatePushContext(s32 userCtxId, OrbisNpWebApi2PushEventPushContextId* id);
s32 sceNpWebApi2PushEventStartPushContextCallback(s32 userCtxId,
                                                  const OrbisNpWebApi2PushEventPushContextId* id);
s32 sceNpWebApi2PushEventDeletePushContext(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id);

/// Registers the (empty) push drain "npwebapi2_push", then the 42 records.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpWebApi2
