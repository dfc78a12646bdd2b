// libSceNpWebApi's entry points: argument checks by the game's SDK version,
// the "called" lines, and the registration.

#include "emulator/core/libraries/np/np_web_api/np_web_api.h"

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_state.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpWebApi {

namespace {


// For log lines only: fmt does not accept a null C string, and several calls log before they check
// their arguments. The pointer passed on to the implementation is the untouched one.
const char* Text(const char* text) {
    return text != nullptr ? text : "null";
}

// fmt prints untyped pointers only, so typed ones such as the response option pass through this
// implicit conversion first.
const void* Ptr(const void* p) {
    return p;
}

// A function pointer does not convert to an untyped pointer by itself, so the callbacks need this
// cast before fmt can print their address.
template <typename F>
const void* FnPtr(F* f) {
    return reinterpret_cast<const void*>(f);
}

} // namespace

// The four initialisers share InitializeAndCreateContext and differ in its last argument: 0 here,
// 2 for the internal form, 3 for presence and 4 for the Vsh form. Only the internal form hands
// over a name; the others pass null.
s32 sceNpWebApiInitialize(s32 libHttpCtxId, u64 poolSize) {
    LOG_INFO(kLog, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId, poolSize);
    return InitializeAndCreateContext(libHttpCtxId, poolSize, nullptr, 0);
}

s32 sceNpWebApiInitializeForPresence(s32 libHttpCtxId, u64 poolSize) {
    LOG_INFO(kLog, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId, poolSize);
    return InitializeAndCreateContext(libHttpCtxId, poolSize, nullptr, 3);
}

s32 sceNpWebApiVshInitialize(s32 libHttpCtxId, u64 poolSize) {
    LOG_INFO(kLog, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId, poolSize);
    return InitializeAndCreateContext(libHttpCtxId, poolSize, nullptr, 4);
}

// The first log line carries no values because args may still be null at that point. The size must
// match exactly, so a caller built with a larger or smaller record is refused before any other
// field is read.
s32 sceNpWebApiIntInitialize(const OrbisNpWebApiIntInitializeArgs* args) {
    LOG_INFO(kLog, "called");
    if (args == nullptr || args->structSize != sizeof(OrbisNpWebApiIntInitializeArgs)) {
        return kErrInvalidArgument;
    }
    return InitializeAndCreateContext(args->libHttpCtxId, args->poolSize, args->name, 2);
}

s32 sceNpWebApiTerminate(s32 libCtxId) {
    LOG_INFO(kLog, "called, libCtxId = {:#x}", libCtxId);
    return TerminateAndCount(libCtxId);
}

// Reports success in either case; before initialisation the timeout pass is simply skipped, so a
// game may poll this at any time.
s32 sceNpWebApiCheckTimeout() {
    LOG_TRACE(kLog, "called");
    if (IsInitialized()) {
        checkTimeout();
    }
    return 0;
}

// The context id is checked first, so an id of 0x8000 together with a null online id gives the
// library context error, not the argument error. Whether the context really exists is left to
// createUserContextWithOnlineId.
s32 sceNpWebApiCreateContext(s32 libCtxId, const OrbisNpOnlineId* onlineId) {
    if (libCtxId > 0x7FFF) {
        return kErrInvalidLibContextId;
    }
    if (onlineId == nullptr) {
        return kErrInvalidArgument;
    }
    return createUserContextWithOnlineId(libCtxId, onlineId);
}

// The same order of checks as sceNpWebApiCreateContext, but the user is given by number. Only -1
// is refused here; other user ids are passed on to createUserContext.
s32 sceNpWebApiCreateContextA(s32 libCtxId, s32 userId) {
    if (libCtxId > 0x7FFF) {
        return kErrInvalidLibContextId;
    }
    if (userId == -1) {
        return kErrInvalidArgument;
    }
    return createUserContext(libCtxId, userId);
}

s32 sceNpWebApiDeleteContext(s32 titleUserCtxId) {
    LOG_INFO(kLog, "called titleUserCtxId = {:#x}", titleUserCtxId);
    return deleteUserContext(titleUserCtxId);
}

// The null check comes before the log line, so a refused call leaves no "called" entry. Calls
// further down that log first do leave one, which matters when reading a log for a missing call.
s32 sceNpWebApiRegisterNotificationCallback(s32 titleUserCtxId, OrbisNpWebApiNotificationCallback cb,
                                            void* arg) {
    if (cb == nullptr) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId, FnPtr(cb));
    return registerNotificationCallback(titleUserCtxId, cb, arg);
}

s32 sceNpWebApiUnregisterNotificationCallback(s32 titleUserCtxId) {
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}", titleUserCtxId);
    return unregisterNotificationCallback(titleUserCtxId);
}

// Writes no log line of its own, unlike the delete, abort and timeout calls for handles.
s32 sceNpWebApiCreateHandle(s32 libCtxId) {
    return createHandle(libCtxId);
}

s32 sceNpWebApiDeleteHandle(s32 libCtxId, s32 handleId) {
    LOG_INFO(kLog, "called libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    return deleteHandle(libCtxId, handleId);
}

s32 sceNpWebApiAbortHandle(s32 libCtxId, s32 handleId) {
    LOG_INFO(kLog, "called, libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    return abortHandle(libCtxId, handleId);
}

// The timeout is passed on unchanged and logged as milliseconds; no range is enforced at this
// level.
s32 sceNpWebApiSetHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout) {
    LOG_INFO(kLog, "called, libCtxId = {:#x}, handleId = {:#x}, timeout = {} ms", libCtxId, handleId,
             timeout);
    return setHandleTimeout(libCtxId, handleId, timeout);
}

// A filter needs at least one parameter entry, so a null array and a zero count are refused alike.
// The line is logged as a warning although the call goes on to do its work.
s32 sceNpWebApiCreatePushEventFilter(s32 libCtxId, const OrbisNpWebApiPushEventFilterParameter* params,
                                     u64 count) {
    if (params == nullptr || count == 0) {
        return kErrInvalidArgument;
    }
    LOG_WARNING(kLog, "called, libCtxId = {:#x}", libCtxId);
    return createPushEventFilter(libCtxId, params, count);
}

s32 sceNpWebApiDeletePushEventFilter(s32 libCtxId, s32 filterId) {
    LOG_INFO(kLog, "called, libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deletePushEventFilter(libCtxId, filterId);
}

// The label 0xFFFFFFFF is refused only for games built with kSdk200 or later; an older game's call
// with that label goes through. The version is read only when the label has that value, because
// the test comes second in the condition.
s32 sceNpWebApiCreateServicePushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName,
                                            u32 label,
                                            const OrbisNpWebApiServicePushEventFilterParameter* params,
                                            u64 count) {
    if (serviceName == nullptr || params == nullptr || count == 0 ||
        (label == 0xFFFFFFFFu && getCompiledSdkVersion() >= kSdk200)) {
        return kErrInvalidArgument;
    }
    LOG_WARNING(kLog,
                "called, libCtxId = {:#x}, handleId = {:#x}, pNpServiceName = '{}', npServiceLabel = {:#x}",
                libCtxId, handleId, Text(serviceName), label);
    return createServicePushEventFilter(libCtxId, handleId, serviceName, label, params, count);
}

// Looser than the public form: a null service name and the label 0xFFFFFFFF are both let through,
// for any SDK version. Text therefore matters here, since the name in the log line may be null.
// Both forms end in the same createServicePushEventFilter.
s32 sceNpWebApiIntCreateServicePushEventFilter(
    s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
    const OrbisNpWebApiServicePushEventFilterParameter* params, u64 count) {
    if (params == nullptr || count == 0) {
        return kErrInvalidArgument;
    }
    LOG_WARNING(kLog,
                "called, libCtxId = {:#x}, handleId = {:#x}, pNpServiceName = '{}', npServiceLabel = {:#x}",
                libCtxId, handleId, Text(serviceName), label);
    return createServicePushEventFilter(libCtxId, handleId, serviceName, label, params, count);
}

s32 sceNpWebApiDeleteServicePushEventFilter(s32 libCtxId, s32 filterId) {
    LOG_INFO(kLog, "called, libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deleteServicePushEventFilter(libCtxId, filterId);
}

// A service name must come with a real label, so a name with 0xFFFFFFFF is refused whatever the
// SDK version. Without a name any label passes, and the log then shows "null" for it.
s32 sceNpWebApiCreateExtdPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName,
                                         u32 label,
                                         const OrbisNpWebApiExtdPushEventFilterParameter* params,
                                         u64 count) {
    if ((serviceName != nullptr && label == 0xFFFFFFFFu) || params == nullptr || count == 0) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog,
             "called, libCtxId = {:#x}, handleId = {:#x}, pNpServiceName = '{}', npServiceLabel = {:#x}",
             libCtxId, handleId, Text(serviceName), label);
    // The trailing false is what tells this filter from the one made by
    // sceNpWebApiIntCreateCtxIndExtdPushEventFilter.
    return createExtendedPushEventFilter(libCtxId, handleId, serviceName, label, params, count, false);
}

// Takes neither name nor label from the caller and fills in null and 0xFFFFFFFF. A caller of the
// public form can pass that same pair, so the trailing true is what marks the filter as this kind.
s32 sceNpWebApiIntCreateCtxIndExtdPushEventFilter(
    s32 libCtxId, s32 handleId, const OrbisNpWebApiExtdPushEventFilterParameter* params, u64 count) {
    if (params == nullptr || count == 0) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    return createExtendedPushEventFilter(libCtxId, handleId, nullptr, 0xFFFFFFFFu, params, count, true);
}

s32 sceNpWebApiDeleteExtdPushEventFilter(s32 libCtxId, s32 filterId) {
    LOG_INFO(kLog, "called libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deleteExtendedPushEventFilter(libCtxId, filterId);
}

// Games built before kSdk100 may register a null callback, and it is passed on as null; later ones
// get an argument error. Code behind registerPushEventCallback must therefore be ready for a null
// cb.
s32 sceNpWebApiRegisterPushEventCallback(s32 titleUserCtxId, s32 filterId,
                                         OrbisNpWebApiPushEventCallback cb, void* arg) {
    if (cb == nullptr && getCompiledSdkVersion() >= kSdk100) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}", titleUserCtxId,
             filterId, FnPtr(cb));
    return registerPushEventCallback(titleUserCtxId, filterId, cb, arg);
}

s32 sceNpWebApiUnregisterPushEventCallback(s32 titleUserCtxId, s32 callbackId) {
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId, callbackId);
    return unregisterPushEventCallback(titleUserCtxId, callbackId);
}

// The three service callback forms share registerServicePushEventCallback, which has one slot per
// callback type: this one fills the first, the internal form the second and the internal "A" form
// the third. For a game older than kSdk100 cb may be null, and then all three slots are null.
s32 sceNpWebApiRegisterServicePushEventCallback(s32 titleUserCtxId, s32 filterId,
                                                OrbisNpWebApiServicePushEventCallback cb, void* arg) {
    if (cb == nullptr && getCompiledSdkVersion() >= kSdk100) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}", titleUserCtxId,
             filterId, FnPtr(cb));
    return registerServicePushEventCallback(titleUserCtxId, filterId, cb, nullptr, nullptr, arg);
}

// Refuses a null callback for any SDK version, unlike the public form, so the second slot is
// always filled when the call is forwarded.
s32 sceNpWebApiIntRegisterServicePushEventCallback(
    s32 titleUserCtxId, s32 filterId, OrbisNpWebApiInternalServicePushEventCallback cb, void* arg) {
    if (cb == nullptr) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId, FnPtr(cb));
    return registerServicePushEventCallback(titleUserCtxId, filterId, nullptr, cb, nullptr, arg);
}

// Same checks as the form above, but the callback has another signature and goes in the third
// slot. Swapping slots would not compile quietly into a wrong call as long as the callback types
// stay distinct.
s32 sceNpWebApiIntRegisterServicePushEventCallbackA(
    s32 titleUserCtxId, s32 filterId, OrbisNpWebApiInternalServicePushEventCallbackA cb, void* arg) {
    if (cb == nullptr) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId, FnPtr(cb));
    return registerServicePushEventCallback(titleUserCtxId, filterId, nullptr, nullptr, cb, arg);
}

s32 sceNpWebApiUnregisterServicePushEventCallback(s32 titleUserCtxId, s32 callbackId) {
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId, callbackId);
    return unregisterServicePushEventCallback(titleUserCtxId, callbackId);
}

// Passes null for the argument after cb. The "A" form below does not use that argument but goes
// through a function of its own, registerExtdPushEventCallbackA. Neither form has an exception for
// old SDK versions.
s32 sceNpWebApiRegisterExtdPushEventCallback(s32 titleUserCtxId, s32 filterId,
                                             OrbisNpWebApiExtdPushEventCallback cb, void* arg) {
    if (cb == nullptr) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}", titleUserCtxId,
             filterId, FnPtr(cb));
    return registerExtdPushEventCallback(titleUserCtxId, filterId, cb, nullptr, arg);
}

s32 sceNpWebApiRegisterExtdPushEventCallbackA(s32 titleUserCtxId, s32 filterId,
                                              OrbisNpWebApiExtdPushEventCallbackA cb, void* arg) {
    if (cb == nullptr) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId, FnPtr(cb));
    return registerExtdPushEventCallbackA(titleUserCtxId, filterId, cb, arg);
}

s32 sceNpWebApiUnregisterExtdPushEventCallback(s32 titleUserCtxId, s32 callbackId) {
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId, callbackId);
    return unregisterExtdPushEventCallback(titleUserCtxId, callbackId);
}

// Checks run in a fixed order: null strings, then the content record, then the method. A bad
// content record thus hides a bad method. A content length of 0 needs no content type, but a
// length of 10 with a null type gives kErrInvalidContentParameter. requestId is not looked at here
// and goes to createRequest as it came.
s32 sceNpWebApiCreateRequest(s32 titleUserCtxId, const char* apiGroup, const char* path, s32 method,
                             const OrbisNpWebApiContentParameter* contentParameter, s64* requestId) {
    if (apiGroup == nullptr || path == nullptr) {
        return kErrInvalidArgument;
    }
    if (contentParameter != nullptr && contentParameter->contentLength != 0 &&
        contentParameter->pContentType == nullptr) {
        return kErrInvalidContentParameter;
    }
    // Methods from 4 upwards are refused only from kSdk250 on; for older games the number is
    // passed on and MethodName has to cope with it.
    if (getCompiledSdkVersion() >= kSdk250 && method >= 4) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, pApiGroup = '{}', pPath = '{}', method = {}",
             titleUserCtxId, apiGroup, path, MethodName(method));
    return createRequest(titleUserCtxId, apiGroup, path, method, contentParameter, nullptr, requestId,
                         false);
}

// Has no content record to check and passes null for it; the trailing true marks the request as
// multipart. Its parts are described afterwards with sceNpWebApiAddMultipartPart and sent by
// index.
s32 sceNpWebApiCreateMultipartRequest(s32 titleUserCtxId, const char* apiGroup, const char* path,
                                      s32 method, s64* requestId) {
    if (apiGroup == nullptr || path == nullptr) {
        return kErrInvalidArgument;
    }
    if (getCompiledSdkVersion() >= kSdk250 && method >= 4) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, pApiGroup = '{}', pPath = '{}', method = {}",
             titleUserCtxId, apiGroup, path, MethodName(method));
    return createRequest(titleUserCtxId, apiGroup, path, method, nullptr, nullptr, requestId, true);
}

// The method limit is 5 here and does not depend on the SDK version: method 4 is accepted, while
// the public form refuses it for games from kSdk250 on. The bare log line comes first so that a
// refused call still leaves a trace; an accepted call logs twice.
s32 sceNpWebApiIntCreateRequest(s32 titleUserCtxId, const char* apiGroup, const char* path,
                                s32 method, const OrbisNpWebApiContentParameter* contentParameter,
                                const OrbisNpWebApiIntCreateRequestExtraArgs* internalArgs,
                                s64* requestId) {
    LOG_INFO(kLog, "called");
    if (apiGroup == nullptr || path == nullptr || method >= 5) {
        return kErrInvalidArgument;
    }
    if (contentParameter != nullptr && contentParameter->contentLength != 0 &&
        contentParameter->pContentType == nullptr) {
        return kErrInvalidContentParameter;
    }
    LOG_INFO(kLog, "called, titleUserCtxId = {:#x}, pApiGroup = '{}', pPath = '{}', method = {}",
             titleUserCtxId, apiGroup, path, MethodName(method));
    return createRequest(titleUserCtxId, apiGroup, path, method, contentParameter, internalArgs,
                         requestId, false);
}

s32 sceNpWebApiDeleteRequest(s64 requestId) {
    LOG_INFO(kLog, "called requestId = {:#x}", requestId);
    return deleteRequest(requestId);
}

s32 sceNpWebApiAbortRequest(s64 requestId) {
    LOG_INFO(kLog, "called, requestId = {:#x}", requestId);
    return abortRequest(requestId);
}

s32 sceNpWebApiSetRequestTimeout(s64 requestId, u32 timeout) {
    LOG_INFO(kLog, "called, requestId = {:#x}, timeout = {} ms", requestId, timeout);
    return setRequestTimeout(requestId, timeout);
}

// Logged before the null check, so both strings may be null in the log line. The name is tested
// for null before it becomes a string_view, which cannot be built from a null pointer. Leaving the
// first letter out of the search lets "Authorization", "authorization" and "Proxy-Authorization"
// all match, and their values are replaced in the log; the request itself still gets the real
// value.
s32 sceNpWebApiAddHttpRequestHeader(s64 requestId, const char* name, const char* value) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pFieldName = '{}', pValue = '{}'", requestId, Text(name),
             name != nullptr && std::string_view(name).find("uthorization") != std::string_view::npos
                 ? "<redacted>"
                 : Text(value));
    if (name == nullptr || value == nullptr) {
        return kErrInvalidArgument;
    }
    return addHttpRequestHeaderInternal(requestId, name, value);
}

// Nothing is checked at this level: null strings are only made printable for the log and reach
// setMultipartContentType as null.
s32 sceNpWebApiSetMultipartContentType(s64 requestId, const char* type, const char* boundary) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pTypeName = '{}', pBoundary = '{}'", requestId,
             Text(type), Text(boundary));
    return setMultipartContentType(requestId, type, boundary);
}

// The null tests protect the log line alone. A null param is logged as zero headers and zero
// length and is then passed on as null, so addMultipartPart has to deal with it.
s32 sceNpWebApiAddMultipartPart(s64 requestId, const OrbisNpWebApiMultipartPartParameter* param,
                                s32* index) {
    LOG_INFO(kLog, "called, requestId = {:#x}, headerNum = {}, contentLength = {}", requestId,
             param != nullptr ? param->headerNum : 0, param != nullptr ? param->contentLength : 0);
    return addMultipartPart(requestId, param, index);
}

// All four send calls end in sendRequest. Part index 0 stands for a request without parts, and the
// false flag says that the caller gave no place for response information. An empty body is
// allowed, since data and size are not checked here.
s32 sceNpWebApiSendRequest(s64 requestId, const void* data, u64 size) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pData = {}, dataSize = {:#x}", requestId, Ptr(data),
             size);
    return sendRequest(requestId, 0, data, size, false, nullptr);
}

// The flag is true even when respInfo is null, so sendRequest can tell this call from
// sceNpWebApiSendRequest by the flag and not by the pointer.
s32 sceNpWebApiSendRequest2(s64 requestId, const void* data, u64 size,
                            OrbisNpWebApiResponseInformationOption* respInfo) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pData = {}, dataSize = {:#x}, pRespInfoOption = {}",
             requestId, Ptr(data), size, Ptr(respInfo));
    return sendRequest(requestId, 0, data, size, true, respInfo);
}

// Part indexes start at 1, because 0 is what the plain send calls pass for a request without
// parts. Unlike those, this call refuses an empty body.
s32 sceNpWebApiSendMultipartRequest(s64 requestId, s32 partIndex, const void* data, u64 size) {
    if (partIndex <= 0 || data == nullptr || size == 0) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog, "called, requestId = {:#x}, partIndex = {:#x}, pData = {}, dataSize = {:#x}",
             requestId, partIndex, Ptr(data), size);
    return sendRequest(requestId, partIndex, data, size, false, nullptr);
}

// The checks of sceNpWebApiSendMultipartRequest joined with the response option of
// sceNpWebApiSendRequest2; respInfo may be null and is passed on unchecked.
s32 sceNpWebApiSendMultipartRequest2(s64 requestId, s32 partIndex, const void* data, u64 size,
                                     OrbisNpWebApiResponseInformationOption* respInfo) {
    if (partIndex <= 0 || data == nullptr || size == 0) {
        return kErrInvalidArgument;
    }
    LOG_INFO(kLog,
             "called, requestId = {:#x}, partIndex = {:#x}, pData = {}, dataSize = {:#x}, "
             "pRespInfoOption = {}",
             requestId, partIndex, Ptr(data), size, Ptr(respInfo));
    return sendRequest(requestId, partIndex, data, size, true, respInfo);
}

// A zero size is an argument error here and never reaches readDataInternal, so a caller cannot use
// an empty read to probe the request.
s32 sceNpWebApiReadData(s64 requestId, void* data, u64 size) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pData = {}, size = {:#x}", requestId, Ptr(data), size);
    if (data == nullptr || size == 0) {
        return kErrInvalidArgument;
    }
    return readDataInternal(requestId, data, size);
}

// From kSdk100_1 on a null status is refused. For older games it is passed on, so
// getHttpStatusCodeInternal can receive a null pointer.
s32 sceNpWebApiGetHttpStatusCode(s64 requestId, s32* status) {
    LOG_INFO(kLog, "called, requestId = {:#x}", requestId);
    if (getCompiledSdkVersion() >= kSdk100_1 && status == nullptr) {
        return kErrInvalidArgument;
    }
    return getHttpStatusCodeInternal(requestId, status);
}

// Shares getHttpResponseHeaderValueInternal with the length call below: this one gives a buffer
// and its size and passes null for the length, the other does the reverse. The checks here
// guarantee that the two modes cannot be mixed up.
s32 sceNpWebApiGetHttpResponseHeaderValue(s64 requestId, const char* name, char* value, u64 size) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pFieldName = '{}', valueSize = {}", requestId, Text(name),
             size);
    if (name == nullptr || value == nullptr || size == 0) {
        return kErrInvalidArgument;
    }
    return getHttpResponseHeaderValueInternal(requestId, name, value, size, nullptr);
}

// Null and 0 in place of the buffer ask for the length alone. length must not be null, since it is
// the only output left.
s32 sceNpWebApiGetHttpResponseHeaderValueLength(s64 requestId, const char* name, u64* length) {
    LOG_INFO(kLog, "called, requestId = {:#x}, pFieldName = '{}'", requestId, Text(name));
    if (name == nullptr || length == nullptr) {
        return kErrInvalidArgument;
    }
    return getHttpResponseHeaderValueInternal(requestId, name, nullptr, 0, length);
}

// The code is read once, so the logged value and the returned one are the same. The cast to
// unsigned is for the log: fmt would print a negative number such as 0x80550704 as -0x7faaf8fc.
s32 sceNpWebApiGetErrorCode() {
    const s32 code = getLastWebApiError();
    LOG_INFO(kLog, "called, lastErrorCode = {:#x}", static_cast<u32>(code));
    return code;
}

// No checks and no log line; null pointers go straight to utilityParseNpId.
s32 sceNpWebApiUtilityParseNpId(const char* text, OrbisNpId* npId) {
    return utilityParseNpId(text, npId);
}

// This and the four calls after it log an error line and return 0, so the game sees success
// although no connection or setting has changed.
s32 sceNpWebApiClearAllUnusedConnection(s32 userCtxId, bool remainKeepAlive) {
    LOG_ERROR(kLog, "called (STUBBED), userCtxId = {:#x}, bRemainKeepAliveConnection = {}", userCtxId,
              remainKeepAlive);
    return 0;
}

s32 sceNpWebApiClearUnusedConnection(s32 userCtxId, const char* apiGroup, bool remainKeepAlive) {
    LOG_ERROR(kLog,
              "called (STUBBED), userCtxId = {:#x}, pApiGroup = '{}', bRemainKeepAliveConnection = {}",
              userCtxId, Text(apiGroup), remainKeepAlive);
    return 0;
}

// The game's stats buffer is not written: after a return of 0 it still holds whatever the game had
// put there.
s32 sceNpWebApiGetConnectionStats(s32 userCtxId, const char* apiGroup, void* stats) {
    LOG_ERROR(kLog, "called (STUBBED), userCtxId = {:#x}, pApiGroup = '{}', pStats = {}", userCtxId,
              Text(apiGroup), Ptr(stats));
    return 0;
}

// Leaves its output record untouched in the same way as sceNpWebApiGetConnectionStats.
s32 sceNpWebApiGetMemoryPoolStats(s32 libCtxId, void* stats) {
    LOG_ERROR(kLog, "called (STUBBED), libCtxId = {:#x}, pCurrentStat = {}", libCtxId, Ptr(stats));
    return 0;
}

// The limit is logged and then forgotten; later requests are not bound by it.
s32 sceNpWebApiSetMaxConnection(s32 libCtxId, s32 maxConnection) {
    LOG_ERROR(kLog, "called (STUBBED), libCtxId = {:#x}, maxConnection = {}", libCtxId, maxConnection);
    return 0;
}

// The unnamed entry points: one Error line under their own name.
#define QM_NP_WEBAPI_STUB(name)                 \
    s32 name();                                 \
    s32 name() {                                \
        LOG_ERROR(kLog, "(STUBBED) called");    \
        return 0;                               \
    }
#include "emulator/core/libraries/np/np_web_api/np_web_api_stub_names.inc"
#undef QM_NP_WEBAPI_STUB

namespace {

// Filled from a generated include and used only by RegisterLib, which hands it over together with
// kWebApiFunctions.
constexpr GeneratedRow kWebApiRows[] = {
#include "np/np_web_api_symbols.inc"
};

// The stub name list is included a second time. Above, this macro turned each name into a
// function; now it turns the same name into a table row, so the functions and their rows cannot
// drift apart. The comma belongs to the macro because the rows of the list follow one another
// directly.
#define QM_NP_WEBAPI_STUB(name) {#name, HleAddress(&name)},
// Without a trailing comma, since the rows written out below carry their own.
#define QM_NP_WEBAPI_ENTRY(name) {#name, HleAddress(&name)}
// Pairs each function's name with its host address. The text comes from the identifier itself, so
// renaming a function also changes the name it is listed under. A new entry point has to be added
// here by hand, while a new stub only needs its line in the included list.
const NamedFunction kWebApiFunctions[] = {
#include "emulator/core/libraries/np/np_web_api/np_web_api_stub_names.inc"
    QM_NP_WEBAPI_ENTRY(sceNpWebApiAbortHandle),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiAbortRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiAddHttpRequestHeader),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiAddMultipartPart),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCheckTimeout),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiClearAllUnusedConnection),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiClearUnusedConnection),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateContext),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateContextA),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateExtdPushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateHandle),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateMultipartRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreatePushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiCreateServicePushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeleteContext),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeleteExtdPushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeleteHandle),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeletePushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeleteRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiDeleteServicePushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetConnectionStats),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetErrorCode),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetHttpResponseHeaderValue),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetHttpResponseHeaderValueLength),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetHttpStatusCode),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiGetMemoryPoolStats),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiInitialize),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiInitializeForPresence),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntCreateCtxIndExtdPushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntCreateRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntCreateServicePushEventFilter),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntInitialize),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntRegisterServicePushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiIntRegisterServicePushEventCallbackA),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiReadData),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiRegisterExtdPushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiRegisterExtdPushEventCallbackA),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiRegisterNotificationCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiRegisterPushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiRegisterServicePushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSendMultipartRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSendMultipartRequest2),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSendRequest),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSendRequest2),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSetHandleTimeout),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSetMaxConnection),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSetMultipartContentType),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiSetRequestTimeout),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiTerminate),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiUnregisterExtdPushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiUnregisterNotificationCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiUnregisterPushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiUnregisterServicePushEventCallback),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiUtilityParseNpId),
    QM_NP_WEBAPI_ENTRY(sceNpWebApiVshInitialize),
};
#undef QM_NP_WEBAPI_ENTRY
#undef QM_NP_WEBAPI_STUB

} // namespace

// Hands NpManager a callback under the name "npwebapi_push" that runs DrainPushEvents, then gives
// the resolver both tables under the library name. The lambda captures nothing, so it depends on
// no object that could be gone by the time it is called.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    NpManager::RegisterNpCallback("npwebapi_push", [] { DrainPushEvents(); });
    AddGeneratedSymbols(sym, kWebApiRows, kWebApiFunctions, "libSceNpWebApi");
}

} // namespace Libraries::Np::NpWebApi
