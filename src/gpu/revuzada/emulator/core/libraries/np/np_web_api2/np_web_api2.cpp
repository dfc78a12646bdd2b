// libSceNpWebApi2's entry points: pointer checks, the "called" lines, and the
// registration.

#include "emulator/core/libraries/np/np_web_api2/np_web_api2.h"

#include <cstring>
#include <string_view>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "emulator/core/libraries/np/np_registration.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Stands in for optional names so the log formatter is not handed a null C string. The args->name
// and serviceName fields may be null on calls that are otherwise valid.
const char* NameText(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Logs and yields kErrInvalidArgument in one expression, so a failed check can be a single return.
// Use it only where that code is the right answer; a bad content parameter has its own code and
// does not go through here.
s32 Invalid(const char* text = "Invalid parameters") {
    LOG_ERROR(kLog, "{}", text);
    return kErrInvalidArgument;
}

// Passes the result through unchanged and logs only real ids. Ids and error codes share one s32:
// zero and up is an id, below zero is an error from createLibraryContext.
s32 Created(s32 id) {
    if (id >= 0) {
        LOG_INFO(kLog, "created lib_ctx_id = {:#x}", id);
    }
    return id;
}

} // namespace

// The three public and internal kinds of library context differ in the second argument of
// createLibraryContext: 1 here, 3 for presence, 2 for the two Int entries. Only the Int entries
// pass on a name; here it is null.
s32 sceNpWebApi2Initialize(s32 libHttpCtxId, u64 poolSize) {
    LOG_DEBUG(kLog, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}", libHttpCtxId, poolSize);
    return Created(createLibraryContext(libHttpCtxId, 1, poolSize, nullptr));
}

// Same path as sceNpWebApi2Initialize but with kind 3. Like kind 1, it is not kind 2, so
// addHttpRequestHeader drops reserved header names for it.
s32 sceNpWebApi2InitializeForPresence(s32 libHttpCtxId, u64 poolSize) {
    LOG_DEBUG(kLog, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}", libHttpCtxId, poolSize);
    return Created(createLibraryContext(libHttpCtxId, 3, poolSize, nullptr));
}

s32 sceNpWebApi2IntInitialize(const OrbisNpWebApi2IntInitializeArgs* args) {
    // The null test must come first, since the size test reads through the pointer. The size has
    // to match exactly, not just be large enough, and nothing else in the struct is read, not even
    // for the log, until it does.
    if (args == nullptr || args->struct_size != sizeof(OrbisNpWebApi2IntInitializeArgs)) {
        return Invalid("Invalid arguments");
    }
    LOG_DEBUG(kLog, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}, name = {}", args->lib_http_ctx_id,
              args->pool_size, NameText(args->name));
    // Kind 2 marks an internal context. Its requests may set the header names that
    // addHttpRequestHeader skips for the other kinds.
    return Created(createLibraryContext(args->lib_http_ctx_id, 2, args->pool_size, args->name));
}

s32 sceNpWebApi2IntInitialize2(const OrbisNpWebApi2IntInitialize2Args* args) {
    // Compared with this variant's own struct, so the caller must fill struct_size for the args
    // type that belongs to the entry it calls.
    if (args == nullptr || args->struct_size != sizeof(OrbisNpWebApi2IntInitialize2Args)) {
        return Invalid("Invalid arguments");
    }
    LOG_DEBUG(kLog, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}, name = {}, push_config_group = {:#x}",
              args->lib_http_ctx_id, args->pool_size, NameText(args->name), args->push_config_group);
    // Also kind 2, so a context made here has the same header rights as one made by
    // sceNpWebApi2IntInitialize.
    return Created(createLibraryContext(args->lib_http_ctx_id, 2, args->pool_size, args->name));
}

s32 sceNpWebApi2Terminate(s32 libCtxId) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}", libCtxId);
    return terminateLibraryContext(libCtxId);
}

s32 sceNpWebApi2CreateUserContext(s32 libCtxId, s32 userId) {
    // A library context id becomes the upper 16 bits of its user context ids (createRequest gets
    // it back with userCtxId >> 16). 0x7FFF is the largest that keeps such an id positive; 0x8000
    // << 16 would set the sign bit, and a negative id reads as an error.
    if (libCtxId >= 0x8000) {
        LOG_ERROR(kLog, "Invalid library context id {:#x}", libCtxId);
        return kErrInvalidLibContextId;
    }
    // -1 is refused as no user. Other values go on to createUserContext, and the user id kept
    // there later selects the bearer token for the requests.
    if (userId == -1) {
        return Invalid("Invalid user id");
    }
    LOG_DEBUG(kLog, "called, lib_ctx_id = {:#x}, user_id = {}", libCtxId, userId);
    const s32 id = createUserContext(libCtxId, userId);
    // A negative value is an error code, so it is returned without the "created" line.
    if (id >= 0) {
        LOG_INFO(kLog, "created user_ctx_id = {:#x}", id);
    }
    return id;
}

s32 sceNpWebApi2DeleteUserContext(s32 userCtxId) {
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}", userCtxId);
    return deleteUserContext(userCtxId);
}

// The stats pointer is passed on as it came; this entry makes no null check of its own.
s32 sceNpWebApi2GetMemoryPoolStats(s32 libCtxId, OrbisNpWebApi2MemoryPoolStats* stats) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}", libCtxId);
    return getMemoryPoolStats(libCtxId, stats);
}

// The game gets 0 whatever checkTimeout does. A request marked as timed out reports it through its
// own send or read call, where CheckStatus turns the mark into kErrTimeout.
s32 sceNpWebApi2CheckTimeout() {
    LOG_TRACE(kLog, "called");
    checkTimeout();
    return 0;
}

namespace {

/// Both create entries: their own id variable, written only on success. A
/// null requestId makes nothing: the game could never name or delete it.
s32 CreateEntry(s32 userCtxId, const char* apiGroup, const char* path, const char* method,
                const OrbisNpWebApi2ContentParameter* content, bool multipart, s64* requestId) {
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}, api_group = {}, path = {}, method = {}", userCtxId, apiGroup,
             path, method);
    // Success is reported without calling createRequest, so no context is held and no request
    // number is used up.
    if (requestId == nullptr) {
        return 0;
    }
    s64 id = 0;
    const s32 result = createRequest(userCtxId, apiGroup, path, method, content, multipart, &id);
    if (result != 0) {
        return result;
    }
    LOG_INFO(kLog, "created request_id = {:#x}", id);
    *requestId = id;
    return 0;
}

} // namespace

s32 sceNpWebApi2CreateRequest(s32 userCtxId, const char* apiGroup, const char* path, const char* method,
                              const OrbisNpWebApi2ContentParameter* content, s64* requestId) {
    // These three are required: createRequest measures apiGroup with strlen and copies all of them
    // into strings, neither of which can take null.
    if (apiGroup == nullptr || path == nullptr || method == nullptr) {
        return Invalid();
    }
    // A body needs a type, but no body needs none. With content_length 20 and a null content_type
    // the call fails; with content_length 0 the null type passes and createRequest stores an empty
    // string. A null content pointer is fine too.
    if (content != nullptr && content->content_length != 0 && content->content_type == nullptr) {
        LOG_ERROR(kLog, "Invalid content parameter");
        return kErrInvalidContentParameter;
    }
    return CreateEntry(userCtxId, apiGroup, path, method, content, false, requestId);
}

s32 sceNpWebApi2CreateMultipartRequest(s32 userCtxId, const char* apiGroup, const char* path,
                                       const char* method, s64* requestId) {
    if (apiGroup == nullptr || path == nullptr || method == nullptr) {
        return Invalid();
    }
    // There is no content parameter here, so createRequest leaves the length and type at their
    // defaults. The true flag makes sendRequest refuse part index 0 for this request.
    return CreateEntry(userCtxId, apiGroup, path, method, nullptr, true, requestId);
}

s32 sceNpWebApi2AddHttpRequestHeader(s64 requestId, const char* fieldName, const char* value) {
    if (fieldName == nullptr || value == nullptr) {
        return Invalid();
    }
    // The first letter is left out of the search so that both "Authorization" and "authorization"
    // match, as does a longer name such as "Proxy-Authorization". Only the log line is affected;
    // the real value is what goes on to addHttpRequestHeader.
    const bool secret = std::string_view(fieldName).find("uthorization") != std::string_view::npos;
    LOG_INFO(kLog, "called, request_id = {:#x}, field_name = {}, field_value = {}", requestId, fieldName,
             secret ? "<redacted>" : value);
    return addHttpRequestHeader(requestId, fieldName, value);
}

s32 sceNpWebApi2AddWebTraceTag(s64 requestId, const char* tag) {
    if (tag == nullptr) {
        return Invalid();
    }
    LOG_INFO(kLog, "called, request_id = {:#x}, value = {}", requestId, tag);
    // Stored like any other header, so it too is refused once the request has been sent. The name
    // is not in the reserved list, so contexts of every kind may set it.
    return addHttpRequestHeader(requestId, "X-Psn-WebTrace-Tag", tag);
}

// The value only takes effect when a send or read starts a deadline; one already running keeps its
// old end. A timeout of 0 means no deadline is started.
s32 sceNpWebApi2SetRequestTimeout(s64 requestId, u32 timeout) {
    LOG_INFO(kLog, "called, request_id = {:#x}, timeout = {}", requestId, timeout);
    return setRequestTimeout(requestId, timeout);
}

s32 sceNpWebApi2SendRequest(s64 requestId, const void* data, u64 dataSize,
                            OrbisNpWebApi2ResponseInformationOption* info) {
    LOG_INFO(kLog, "called, request_id = {:#x}, data_size = {:#x}", requestId, dataSize);
    // Part index 0 means an ordinary request; sendRequest rejects it for one created as multipart.
    // Null data or a size of 0 is allowed here, as a request without a body needs neither.
    return sendRequest(requestId, 0, data, dataSize, info);
}

s32 sceNpWebApi2SendMultipartRequest(s64 requestId, s32 partIndex, const void* data, u64 dataSize,
                                     OrbisNpWebApi2ResponseInformationOption* info) {
    // Parts count from 1, because 0 is what sceNpWebApi2SendRequest passes for a request without
    // parts. Unlike there, a part must bring data.
    if (partIndex <= 0 || data == nullptr || dataSize == 0) {
        return Invalid();
    }
    LOG_WARNING(kLog, "called, request_id = {:#x}, part_index = {}, data_size = {:#x}", requestId, partIndex,
                dataSize);
    return sendRequest(requestId, partIndex, data, dataSize, info);
}

s32 sceNpWebApi2ReadData(s64 requestId, void* data, u64 size) {
    // An empty read is refused here, before the request is looked up or its deadline started.
    if (data == nullptr || size == 0) {
        return Invalid();
    }
    LOG_INFO(kLog, "called, request_id = {:#x}, size = {:#x}", requestId, size);
    return readData(requestId, data, size);
}

s32 sceNpWebApi2GetHttpResponseHeaderValue(s64 requestId, const char* fieldName, char* value,
                                           u64 valueSize) {
    if (fieldName == nullptr || value == nullptr || valueSize == 0) {
        return Invalid();
    }
    LOG_INFO(kLog, "called, request_id = {:#x}, field_name = {}", requestId, fieldName);
    // The value form of the shared lookup: a null length pointer tells it not to report the
    // length. The length entry below passes the opposite pair, a null buffer and a real length
    // pointer.
    return getHttpResponseHeaderData(requestId, fieldName, value, valueSize, nullptr);
}

s32 sceNpWebApi2GetHttpResponseHeaderValueLength(s64 requestId, const char* fieldName, u64* valueLength) {
    if (fieldName == nullptr || valueLength == nullptr) {
        return Invalid();
    }
    const s32 result = getHttpResponseHeaderData(requestId, fieldName, nullptr, 0, valueLength);
    // getHttpResponseHeaderData writes the length only on success, so *valueLength must not be
    // read for the log on any other result.
    if (result == 0) {
        LOG_INFO(kLog, "on request_id = {:#x}, field_name = {} returned field_value_length = {:#x}", requestId,
                 fieldName, *valueLength);
    }
    return result;
}

// Marks the request and wakes a transfer that is under way, but leaves it in its user context. The
// game still has to call sceNpWebApi2DeleteRequest to free it.
s32 sceNpWebApi2AbortRequest(s64 requestId) {
    LOG_INFO(kLog, "called, request_id = {:#x}", requestId);
    return abortRequest(requestId);
}

// This can block: deleteRequest aborts the request, then waits until other threads have left their
// calls on it.
s32 sceNpWebApi2DeleteRequest(s64 requestId) {
    LOG_INFO(kLog, "called, request_id = {:#x}", requestId);
    return deleteRequest(requestId);
}

s32 sceNpWebApi2PushEventCreateHandle(s32 libCtxId) {
    LOG_DEBUG(kLog, "called, lib_ctx_id = {:#x}", libCtxId);
    // As with contexts, zero and up is the new handle id and below zero an error.
    const s32 id = createPushEventHandle(libCtxId);
    if (id >= 0) {
        LOG_INFO(kLog, "created handle_id = {:#x}", id);
    }
    return id;
}

s32 sceNpWebApi2PushEventSetHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}, handle_id = {:#x}, timeout = {}", libCtxId, handleId, timeout);
    return setHandleTimeout(libCtxId, handleId, timeout);
}

s32 sceNpWebApi2PushEventAbortHandle(s32 libCtxId, s32 handleId) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}, handle_id = {:#x}", libCtxId, handleId);
    return abortPushEventHandle(libCtxId, handleId);
}

s32 sceNpWebApi2PushEventDeleteHandle(s32 libCtxId, s32 handleId) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}, handle_id = {:#x}", libCtxId, handleId);
    return deletePushEventHandle(libCtxId, handleId);
}

s32 sceNpWebApi2PushEventCreateFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                      const OrbisNpWebApi2PushEventFilterParameter* params, u64 count) {
    // A filter needs at least one parameter. A service name must come with a real label, so label
    // 0xFFFFFFFF is refused next to a name but accepted when serviceName is null.
    if (count == 0 || params == nullptr || (serviceName != nullptr && label == 0xFFFFFFFFu)) {
        return Invalid();
    }
    LOG_DEBUG(kLog,
              "called, lib_ctx_id = {:#x}, handle_id = {:#x}, np_service_name = {}, np_service_label = {:#x}, "
              "filter_param_num = {:#x}",
              libCtxId, handleId, NameText(serviceName), label, count);
    // This loop only feeds the debug log; createPushEventFilter gets the untouched array. It reads
    // the elements, so it has to stay below the check for a null params.
    for (u64 i = 0; i < count; ++i) {
        // strnlen stops at 72 bytes, so a value that fills its array without a terminating zero is
        // not read past that bound. The key names below are limited to 33 in the same way.
        LOG_DEBUG(kLog, "filter_param[{}].data_type.val = {}", i,
                  std::string_view(params[i].data_type.val, strnlen(params[i].data_type.val, 72)));
        LOG_DEBUG(kLog, "filter_param[{}].extd_data_key_num = {}", i, params[i].extd_data_key_num);
        // A null key array is skipped even when its count is not zero, which keeps the log from
        // reading through it.
        for (u64 j = 0; params[i].extd_data_key != nullptr && j < params[i].extd_data_key_num; ++j) {
            LOG_DEBUG(kLog, "filter_param[{}].extd_data_key[{}].val = {}", i, j,
                      std::string_view(params[i].extd_data_key[j].val, strnlen(params[i].extd_data_key[j].val, 33)));
        }
    }
    const s32 id = createPushEventFilter(libCtxId, handleId, serviceName, label, params, count);
    if (id >= 0) {
        LOG_INFO(kLog, "created filter_id = {:#x}", id);
    }
    return id;
}

s32 sceNpWebApi2PushEventDeleteFilter(s32 libCtxId, s32 filterId) {
    LOG_INFO(kLog, "called, lib_ctx_id = {:#x}, filter_id = {:#x}", libCtxId, filterId);
    return deletePushEventFilter(libCtxId, filterId);
}

s32 sceNpWebApi2PushEventRegisterCallback(s32 userCtxId, s32 filterId, const void* function, void* arg) {
    LOG_DEBUG(kLog, "called, user_ctx_id = {:#x}, filter_id = {:#x}", userCtxId, filterId);
    // Callbacks need a function, while arg may be null and is passed on as it is.
    if (function == nullptr) {
        return Invalid();
    }
    // The id returned here belongs to sceNpWebApi2PushEventUnregisterCallback. Push context
    // callbacks have their own register and unregister pair, with separate functions behind it.
    const s32 id = registerPushEventCallback(userCtxId, filterId, function, arg);
    if (id >= 0) {
        LOG_INFO(kLog, "created callback_id = {:#x}", id);
    }
    return id;
}

s32 sceNpWebApi2PushEventUnregisterCallback(s32 userCtxId, s32 callbackId) {
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}, callback_id = {:#x}", userCtxId, callbackId);
    return unregisterPushEventCallback(userCtxId, callbackId);
}

s32 sceNpWebApi2PushEventRegisterPushContextCallback(s32 userCtxId, s32 filterId, const void* function,
                                                     void* arg) {
    LOG_DEBUG(kLog, "called, user_ctx_id = {:#x}, filter_id = {:#x}", userCtxId, filterId);
    if (function == nullptr) {
        return Invalid();
    }
    // Goes to registerPushContextCallback rather than the plain variant, so the id must be given
    // back through sceNpWebApi2PushEventUnregisterPushContextCallback.
    const s32 id = registerPushContextCallback(userCtxId, filterId, function, arg);
    if (id >= 0) {
        LOG_INFO(kLog, "created callback_id = {:#x}", id);
    }
    return id;
}

s32 sceNpWebApi2PushEventUnregisterPushContextCallback(s32 userCtxId, s32 callbackId) {
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}, callback_id = {:#x}", userCtxId, callbackId);
    return unregisterPushContextCallback(userCtxId, callbackId);
}

s32 sceNpWebApi2PushEventCreatePushContext(s32 userCtxId, OrbisNpWebApi2PushEventPushContextId* id) {
    // The new context's id comes back through this pointer, not through the return value, so there
    // is no use in going on without it.
    if (id == nullptr) {
        return Invalid();
    }
    LOG_DEBUG(kLog, "called, user_ctx_id = {:#x}", userCtxId);
    return createPushContext(userCtxId, id);
}

s32 sceNpWebApi2PushEventStartPushContextCallback(s32 userCtxId,
                                                  const OrbisNpWebApi2PushEventPushContextId* id) {
    if (id == nullptr) {
        return Invalid();
    }
    // Only for the log: the first eight bytes of the uuid shown as a number. memcpy avoids reading
    // a byte array through an s64 pointer, which could break alignment and aliasing rules. On a
    // little-endian host the bytes 05 00 00 00 00 00 00 00 print as 0x5. startPushContextCallback
    // gets the whole id.
    s64 number = 0;
    std::memcpy(&number, id->uuid, sizeof(number));
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}, push_ctx_id = {:#x}", userCtxId, number);
    return startPushContextCallback(userCtxId, id);
}

s32 sceNpWebApi2PushEventDeletePushContext(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id) {
    if (id == nullptr) {
        return Invalid();
    }
    // Shortened for the log as in the start call above, so the two lines for one push context show
    // the same number.
    s64 number = 0;
    std::memcpy(&number, id->uuid, sizeof(number));
    LOG_INFO(kLog, "called, user_ctx_id = {:#x}, push_ctx_id = {:#x}", userCtxId, number);
    return deletePushContext(userCtxId, id);
}

// Declares the function before defining it, since these names have no prototype in the header. The
// function takes no parameters; whatever the game passes is ignored, and it gets 0 back with an
// error line in the log.
#define QM_NP_WEBAPI2_STUB(name)               \
    s32 name();                                \
    s32 name() {                               \
        LOG_ERROR(kLog, "(STUBBED) called");   \
        return 0;                              \
    }
// One list used twice: it is expanded with whatever QM_NP_WEBAPI2_STUB means at that point, first
// to define the functions and later to fill table rows. A name added here gets both, so the two
// cannot drift apart.
#define QM_NP_WEBAPI2_STUBS                                                                   \
    QM_NP_WEBAPI2_STUB(sceNpWebApi2AddMultipartPart)                                          \
    QM_NP_WEBAPI2_STUB(sceNpWebApi2IntCreateRequest)                                          \
    QM_NP_WEBAPI2_STUB(sceNpWebApi2SetMultipartContentType)                                   \
    QM_NP_WEBAPI2_STUB(sceNpWebApi2IntPushEventCreateCtxIndFilter)                            \
    QM_NP_WEBAPI2_STUB(Func_A9A31C5F6FBA6620)                                                 \
    QM_NP_WEBAPI2_STUB(Func_03D22863300D2B73)                                                 \
    QM_NP_WEBAPI2_STUB(Func_97296F7578AAD541)                                                 \
    QM_NP_WEBAPI2_STUB(Func_E0DF39A36F087DB9)
// First use of the list. It stands outside the unnamed namespaces, so the stubs have external
// linkage like the real entry points.
QM_NP_WEBAPI2_STUBS
#undef QM_NP_WEBAPI2_STUB

namespace {

// Generated rows, handed to AddGeneratedSymbols together with the table of host functions below.
constexpr GeneratedRow kWebApi2Rows[] = {
#include "np/np_web_api2_symbols.inc"
};

// Second meaning of the stub macro: a table row instead of a function. It carries its own comma
// because the list has no separators, while QM_NP_WEBAPI2_ENTRY leaves the comma to the table.
#define QM_NP_WEBAPI2_STUB(name) {#name, HleAddress(&name)},
#define QM_NP_WEBAPI2_ENTRY(name) {#name, HleAddress(&name)}
// The 8 stubs and 34 entry points make 42 rows. #name takes the string from the identifier itself,
// so a row's text and address always belong together. A new entry point must be added here by
// hand, or it has no host function in this table.
const NamedFunction kWebApi2Functions[] = {
    QM_NP_WEBAPI2_STUBS
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2AbortRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2AddHttpRequestHeader),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2AddWebTraceTag),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2CheckTimeout),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2CreateMultipartRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2CreateRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2CreateUserContext),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2DeleteRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2DeleteUserContext),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2GetHttpResponseHeaderValue),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2GetHttpResponseHeaderValueLength),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2GetMemoryPoolStats),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2Initialize),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2InitializeForPresence),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2IntInitialize),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2IntInitialize2),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventAbortHandle),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventCreateFilter),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventCreateHandle),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventCreatePushContext),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventDeleteFilter),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventDeleteHandle),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventDeletePushContext),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventRegisterCallback),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventRegisterPushContextCallback),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventSetHandleTimeout),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventStartPushContextCallback),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventUnregisterCallback),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2PushEventUnregisterPushContextCallback),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2ReadData),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2SendMultipartRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2SendRequest),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2SetRequestTimeout),
    QM_NP_WEBAPI2_ENTRY(sceNpWebApi2Terminate),
};
#undef QM_NP_WEBAPI2_ENTRY
#undef QM_NP_WEBAPI2_STUB

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // The lambda captures nothing and just calls processPushEvents, which is how push events get
    // their turn to be delivered.
    NpManager::RegisterNpCallback("npwebapi2_push", [] { processPushEvents(); });
    AddGeneratedSymbols(sym, kWebApi2Rows, kWebApi2Functions, "libSceNpWebApi2");
}

} // namespace Libraries::Np::NpWebApi2
