/*
 * Declares the error codes, the argument layouts shared with the game, and the objects behind each
 * id. A LibraryContext owns its user contexts, push event handles and filters, and a UserContext
 * owns its requests, callbacks and push contexts. The library context's recursive lock guards that
 * whole tree, including the `users` counts and `deleted` marks inside it. Callers get the library
 * context first and the user context second, and release both when done, because deletion waits
 * for those counts to fall.
 */
#pragma once

// The web API 2 library's objects: library contexts, user contexts (each with
// its HTTP/2 template), requests over the Http2 library, and the push event
// handles, filters, callbacks and push contexts that the game subscribes
// with (kept, never fed). Objects are shared: a holder keeps its own owning
// reference, so a deletion never frees what another caller still reaches.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

namespace Libraries::Np::NpWebApi2 {

inline constexpr const char* kLog = "Lib.NpWebApi2";

// The cast is needed because these values do not fit a positive s32. 0x80553402 becomes
// -2141899774, so one s32 return can carry either an id or an error, told apart by a test for
// below zero.
inline constexpr s32 kErrInvalidArgument = static_cast<s32>(0x80553402);
inline constexpr s32 kErrInvalidLibContextId = static_cast<s32>(0x80553403);
inline constexpr s32 kErrLibContextNotFound = static_cast<s32>(0x80553404);
inline constexpr s32 kErrUserContextNotFound = static_cast<s32>(0x80553405);
inline constexpr s32 kErrRequestNotFound = static_cast<s32>(0x80553406);
inline constexpr s32 kErrNotSignedIn = static_cast<s32>(0x80553407);
inline constexpr s32 kErrInvalidContentParameter = static_cast<s32>(0x80553408);
inline constexpr s32 kErrAborted = static_cast<s32>(0x80553409);
inline constexpr s32 kErrUserContextAlreadyExist = static_cast<s32>(0x8055340A);
inline constexpr s32 kErrPushEventFilterNotFound = static_cast<s32>(0x8055340B);
inline constexpr s32 kErrPushEventCallbackNotFound = static_cast<s32>(0x8055340C);
inline constexpr s32 kErrHandleNotFound = static_cast<s32>(0x8055340D);
inline constexpr s32 kErrInvalidPartIndex = static_cast<s32>(0x80553414);
inline constexpr s32 kErrApiGroupTooLong = static_cast<s32>(0x80553416);
inline constexpr s32 kErrLibContextMax = static_cast<s32>(0x80553418);
inline constexpr s32 kErrUserContextMax = static_cast<s32>(0x80553419);
inline constexpr s32 kErrAfterSend = static_cast<s32>(0x8055341A);
inline constexpr s32 kErrTimeout = static_cast<s32>(0x8055341B);
inline constexpr s32 kErrPushContextNotFound = static_cast<s32>(0x8055341C);

// Field order and padding are fixed, because the game fills this in by its own layout: 4 + 4 + 8 +
// 8 + 8 gives the 32 bytes asserted below.
struct OrbisNpWebApi2IntInitializeArgs {
    s32 lib_http_ctx_id;
    u8 padding[4];
    u64 pool_size;
    const char* name;
    u64 struct_size;
};
static_assert(sizeof(OrbisNpWebApi2IntInitializeArgs) == 32);
struct OrbisNpWebApi2IntInitialize2Args {
    s32 lib_http_ctx_id;
    u8 padding[4];
    u64 pool_size;
    const char* name;
    s32 push_config_group;
    // Fills the gap after the 4-byte group so that `struct_size` starts at offset 32, on an 8-byte
    // boundary.
    u8 padding2[4];
    u64 struct_size;
};
static_assert(sizeof(OrbisNpWebApi2IntInitialize2Args) == 40);
struct OrbisNpWebApi2MemoryPoolStats {
    u64 pool_size;
    u64 max_inuse_size;
    u64 current_inuse_size;
    u64 reserved;
};
static_assert(sizeof(OrbisNpWebApi2MemoryPoolStats) == 32);
struct OrbisNpWebApi2ContentParameter {
    u64 content_length;
    const char* content_type;
};
struct OrbisNpWebApi2ResponseInformationOption {
    s32 http_status;
};
struct OrbisNpWebApi2PushEventDataType {
    char val[72];
};
struct OrbisNpWebApi2PushEventExtdDataKey {
    char val[33];
};
// The 72-byte type ends on an 8-byte boundary, so the pointer follows without a gap: 72 + 8 + 8 =
// 88.
struct OrbisNpWebApi2PushEventFilterParameter {
    OrbisNpWebApi2PushEventDataType data_type;
    // Points to an array of `extd_data_key_num` keys in the caller's memory; createPushEventFilter
    // copies them and does not keep the pointer.
    const OrbisNpWebApi2PushEventExtdDataKey* extd_data_key;
    u64 extd_data_key_num;
};
static_assert(sizeof(OrbisNpWebApi2PushEventFilterParameter) == 88);
struct OrbisNpWebApi2PushEventPushContextId {
    // createPushContext writes a 64-bit number into the first 8 bytes and leaves the rest zero.
    // The array has no alignment, so the number has to be read with memcpy.
    u8 uuid[37];
};

// Declared ahead because Request and UserContext point back to a type that is defined only after
// them.
struct LibraryContext;

struct Request {
    s64 id = 0;
    u64 content_length = 0;
    std::string response_headers;
    bool has_response_headers = false;
    // Calls now using the request. DeleteUserLocked waits until this is zero for each request of
    // the user context.
    s32 users = 0;
    // Zero when no HTTP/2 request exists; DeleteUserLocked deletes only a nonzero one.
    s32 http2_request_id = 0;
    u32 timeout = 0;
    s32 bytes_sent = 0;
    s32 state = 0;
    bool multipart = false;
    bool sent = false;
    bool aborted = false;
    bool timed_out = false;
    bool being_deleted = false;
    // A moment on the process clock, not a length of time; zero means checkTimeout leaves the
    // request alone.
    u64 deadline = 0;
    // A plain pointer that keeps nothing alive; an owning one would form a cycle with the maps
    // that lead to this request.
    LibraryContext* owner = nullptr;
    std::string api_group;
    std::string path;
    std::string method;
    std::string content_type;
    struct HttpRequestHeader {
        std::string name;
        std::string value;
    };
    std::vector<HttpRequestHeader> headers;
};

struct PushEventHandle {
    s32 id = 0;
    // A length of time, with zero for none. It has no effect until createPushEventFilter turns it
    // into `end_time`.
    u32 timeout = 0;
    s32 users = 0;
    bool aborted = false;
    bool deleted = false;
    bool timed_out = false;
    // With a timeout of 5000 and a filter created at 20000 this becomes 25000, and the first sweep
    // that reads a later time marks the handle timed out.
    u64 end_time = 0;
};
struct PushEventFilter {
    s32 id = 0;
    u32 service_label = 0;
    std::vector<OrbisNpWebApi2PushEventDataType> params;
    std::vector<std::vector<OrbisNpWebApi2PushEventExtdDataKey>> extd_data_keys;
    std::string service_name;
};
struct PushEventCallback {
    s32 id = 0;
    // Checked when the callback is registered and not afterwards; deleting the filter leaves this
    // callback in its map.
    s32 filter_id = 0;
    const void* function = nullptr;
    void* user_arg = nullptr;
};
struct PushEventPushContext {
    OrbisNpWebApi2PushEventPushContextId id{};
    bool started = false;
};

struct UserContext {
    s32 id = 0;
    // Unique among the user contexts of one library context; createUserContext turns down a second
    // one.
    s32 user_id = 0;
    // Changed under the owner's lock, since a user context has no lock of its own.
    s32 users = 0;
    // Above zero for a live template; a failed creation leaves its negative error here.
    s32 template_id = 0;
    bool deleted = false;
    // Does not own the library context. Code that works on a user context keeps the library
    // context alive through its own LibPtr.
    LibraryContext* owner = nullptr;
    std::string user_agent;
    std::map<s64, std::shared_ptr<Request>> requests;
    std::map<s32, PushEventCallback> push_event_callbacks;
    // Keyed by the number held in the first 8 bytes of the push context's id.
    std::map<s64, PushEventPushContext> push_contexts;
    // Numbered by a different counter from `push_event_callbacks`, so the same id may appear in
    // both maps.
    std::map<s32, PushEventCallback> push_context_callbacks;
};

struct LibraryContext {
    s32 id = 0;
    s32 http_ctx_id = 0;
    // Calls now working with this context; termination waits until only its own hold is left.
    s32 users = 0;
    s32 kind = 0;
    u64 pool_size = 0;
    // Set once by terminateLibraryContext, before its wait, so that no new holder can join.
    bool deleted = false;
    // Recursive because functions that already have it call others that take it again:
    // terminateLibraryContext goes through DeleteUserLocked to getUserContext. Code that sleeps
    // must first undo each level it has taken.
    std::recursive_mutex lock;
    std::string name;
    std::map<s32, std::shared_ptr<UserContext>> user_contexts;
    std::map<s32, std::shared_ptr<PushEventHandle>> push_event_handles;
    std::map<s32, std::shared_ptr<PushEventFilter>> push_event_filters;
};

using LibPtr = std::shared_ptr<LibraryContext>;
using UserPtr = std::shared_ptr<UserContext>;
using RequestPtr = std::shared_ptr<Request>;

// Library and user contexts.
s32 createLibraryContext(s32 httpCtxId, s32 kind, u64 poolSize, const char* name);
// A result that is not null carries a hold and needs one matching releaseLibraryContext, on error
// paths too.
LibPtr getLibraryContext(s32 libCtxId);
void releaseLibraryContext(const LibPtr& context);
// Needs a library context that is held and not null, and a result that is not null must go back
// through releaseUserContext.
UserPtr getUserContext(const LibPtr& context, s32 userCtxId);
void releaseUserContext(const LibPtr& context, const UserPtr& user);
s32 terminateLibraryContext(s32 libCtxId);
s32 createUserContext(s32 libCtxId, s32 userId);
s32 deleteUserContext(s32 userCtxId);
s32 getMemoryPoolStats(s32 libCtxId, OrbisNpWebApi2MemoryPoolStats* stats);
void checkTimeout();
/// Sets an aborted request's flag and, while an exchange runs, aborts it.
s32 AbortRequestLocked(Request& request);

// Requests.
s32 createRequest(s32 userCtxId, const char* apiGroup, const char* path, const char* method,
                  const OrbisNpWebApi2ContentParameter* content, bool multipart, s64* requestId);
s32 addHttpRequestHeader(s64 requestId, const char* name, const char* value);
s32 setRequestTimeout(s64 requestId, u32 timeout);
s32 sendRequest(s64 requestId, s32 partIndex, const void* data, u64 size,
                OrbisNpWebApi2ResponseInformationOption* info);
s32 readData(s64 requestId, void* data, u64 size);
s32 getHttpResponseHeaderData(s64 requestId, const char* name, char* value, u64 valueSize,
                              u64* valueLength);
s32 abortRequest(s64 requestId);
s32 deleteRequest(s64 requestId);

// Push events.
s32 createPushEventHandle(s32 libCtxId);
s32 setHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout);
s32 abortPushEventHandle(s32 libCtxId, s32 handleId);
s32 deletePushEventHandle(s32 libCtxId, s32 handleId);
s32 createPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                          const OrbisNpWebApi2PushEventFilterParameter* params, u64 count);
s32 deletePushEventFilter(s32 libCtxId, s32 filterId);
s32 registerPushEventCallback(s32 userCtxId, s32 filterId, const void* function, void* arg);
s32 unregisterPushEventCallback(s32 userCtxId, s32 callbackId);
s32 registerPushContextCallback(s32 userCtxId, s32 filterId, const void* function, void* arg);
s32 unregisterPushContextCallback(s32 userCtxId, s32 callbackId);
s32 createPushContext(s32 userCtxId, OrbisNpWebApi2PushEventPushContextId* id);
s32 startPushContextCallback(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id);
s32 deletePushContext(s32 userCtxId, const OrbisNpWebApi2PushEventPushContextId* id);
/// The push drain: events go to the first web API library only.
void processPushEvents();

/// Process-wide counters, for tests that reach a wrap.
struct Counters {
    // The last number used, not the next one; a create call steps past it before use.
    s32 lib_context;
    s32 user_context;
    u64 request;
};
Counters GetCounters();
void SetCounters(const Counters& counters);
std::size_t LibraryContextCount();

} // namespace Libraries::Np::NpWebApi2
