/*
 * Defines the fixed-layout records and callback types a game exchanges with the library, the
 * objects kept behind its ids, and the internal calls that work on them. Ownership runs downwards:
 * a library context holds its user contexts, handles, timers and filters by shared pointer, a user
 * context holds its requests, and the pointers back up are raw. Push callbacks sit in a user
 * context but name their filter in the library context by number, so the link is resolved at
 * delivery and may find nothing. A push operation looks the context up, locks it, and releases it
 * again when done.
 */
#pragma once

// The web API library's objects: library contexts, user contexts, handles
// with their time-outs, requests over the Http library, and push filters and
// callbacks. The game sees only integer ids. Every object is shared: a call
// holds its own owning reference besides the counted reference, so a deletion
// on another thread never frees what a caller still reaches.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"
#include "emulator/core/libraries/np/np_web_api_push.h"

namespace Libraries::Np::NpWebApi {

inline constexpr const char* kLog = "Lib.NpWebApi";

// Result codes.
inline constexpr s32 kErrInvalidArgument = static_cast<s32>(0x80552902);
// The codes have the top bit set, so as s32 they are negative: 0x80552903 reads as -2141902589.
// Push filter and callback creation returns either an id or one of these in the same s32, and
// getHandle's caller tests for failure with `< 0`, so a new code has to stay negative.
inline constexpr s32 kErrInvalidLibContextId = static_cast<s32>(0x80552903);
inline constexpr s32 kErrLibContextNotFound = static_cast<s32>(0x80552904);
inline constexpr s32 kErrUserContextNotFound = static_cast<s32>(0x80552905);
inline constexpr s32 kErrRequestNotFound = static_cast<s32>(0x80552906);
inline constexpr s32 kErrNotSignedIn = static_cast<s32>(0x80552907);
inline constexpr s32 kErrInvalidContentParameter = static_cast<s32>(0x80552908);
inline constexpr s32 kErrAborted = static_cast<s32>(0x80552909);
inline constexpr s32 kErrUserContextAlreadyExist = static_cast<s32>(0x8055290A);
inline constexpr s32 kErrPushEventFilterNotFound = static_cast<s32>(0x8055290B);
inline constexpr s32 kErrPushEventCallbackNotFound = static_cast<s32>(0x8055290C);
inline constexpr s32 kErrHandleNotFound = static_cast<s32>(0x8055290D);
inline constexpr s32 kErrServiceFilterNotFound = static_cast<s32>(0x8055290E);
inline constexpr s32 kErrServiceCallbackNotFound = static_cast<s32>(0x8055290F);
// Also the answer when a service or extended filter names a service while the online service is
// off.
inline constexpr s32 kErrSignedInUserNotFound = static_cast<s32>(0x80552910);
inline constexpr s32 kErrLibContextBusy = static_cast<s32>(0x80552911);
inline constexpr s32 kErrUserContextBusy = static_cast<s32>(0x80552912);
inline constexpr s32 kErrRequestBusy = static_cast<s32>(0x80552913);
// The values are not contiguous: 0x80552919 follows 0x80552913 here, so a code cannot be derived
// by counting on from its neighbour.
inline constexpr s32 kErrHandleBusy = static_cast<s32>(0x80552919);
inline constexpr s32 kErrLibContextMax = static_cast<s32>(0x8055291A);
inline constexpr s32 kErrUserContextMax = static_cast<s32>(0x8055291B);
inline constexpr s32 kErrExtdFilterNotFound = static_cast<s32>(0x8055291C);
inline constexpr s32 kErrExtdCallbackNotFound = static_cast<s32>(0x8055291D);
inline constexpr s32 kErrTimeout = static_cast<s32>(0x8055291F);
inline constexpr s32 kErrNpIdNull = static_cast<s32>(0x80550003);

// Game-visible records.
struct OrbisNpWebApiPushEventDataType {
    // Room for 64 characters and a terminator. The game may fill all 65 bytes, so readers bound
    // the length with strnlen, while delivery copies at most 64 into a zeroed record and so hands
    // out a terminated string.
    char val[65];
};
// The layout is shared with the game's code, which passes arrays of these records; another size
// would shift each element after the first.
static_assert(sizeof(OrbisNpWebApiPushEventDataType) == 65);
struct OrbisNpWebApiPushEventFilterParameter {
    OrbisNpWebApiPushEventDataType dataType;
};
using OrbisNpWebApiServicePushEventFilterParameter = OrbisNpWebApiPushEventFilterParameter;
struct OrbisNpWebApiExtdPushEventExtdDataKey {
    // Holds 32 characters and a terminator; delivery cuts longer keys to 32.
    char val[33];
};
struct OrbisNpWebApiExtdPushEventFilterParameter {
    OrbisNpWebApiPushEventDataType dataType;
    // Spells out the gap before the pointer: 65 bytes of type plus 7 make 72, a multiple of 8, and
    // the two 8-byte fields bring the record to the 88 asserted below.
    u8 padding[7];
    // Points into memory the game owns. Filter creation copies the record with this pointer and
    // not the keys behind it, so a stored copy neither owns them nor keeps them alive.
    OrbisNpWebApiExtdPushEventExtdDataKey* pDataKey;
    u64 dataKeyNum;
};
static_assert(sizeof(OrbisNpWebApiExtdPushEventFilterParameter) == 88);
struct OrbisNpWebApiExtdPushEventExtdData {
    OrbisNpWebApiExtdPushEventExtdDataKey extdDataKey;
    u8 padding[7];
    // In a delivery this points into the queued event's own string and lasts no longer than the
    // drain, so a callback that wants the text later has to copy it. dataLen leaves out the
    // terminator.
    const char* pData;
    u64 dataLen;
};
static_assert(sizeof(OrbisNpWebApiExtdPushEventExtdData) == 56);
// The assert leaves 20 bytes for the online id beside the 4 reserved ones. Basic and service
// callbacks get this record filled in, while extended ones get the bare online id and null for the
// address.
struct OrbisNpPeerAddressA {
    OrbisNpOnlineId onlineId;
    u8 reserved[4];
};
static_assert(sizeof(OrbisNpPeerAddressA) == 24);

struct OrbisNpWebApiContentParameter {
    u64 contentLength;
    const char* pContentType;
};
struct OrbisNpWebApiHttpHeader {
    const char* pName;
    const char* pValue;
};
struct OrbisNpWebApiMultipartPartParameter {
    const OrbisNpWebApiHttpHeader* pHeaders;
    u64 headerNum;
    u64 contentLength;
};
struct OrbisNpWebApiIntCreateRequestExtraArgs {
    void* unk_0;
    u64 unk_1;
    u64 unk_2;
};
struct OrbisNpWebApiResponseInformationOption {
    s32 httpStatus;
    // Fills the 4 bytes after httpStatus so that the pointer starts at offset 8; with its three
    // 8-byte fields the record then comes to 32.
    u8 padding[4];
    char* pErrorObject;
    u64 errorObjectSize;
    u64 responseDataSize;
};
static_assert(sizeof(OrbisNpWebApiResponseInformationOption) == 32);
struct OrbisNpWebApiIntInitializeArgs {
    s32 libHttpCtxId;
    u8 padding[4];
    u64 poolSize;
    const char* name;
    u64 structSize;
};
static_assert(sizeof(OrbisNpWebApiIntInitializeArgs) == 32);

using OrbisNpWebApiPushEventCallback = void (*)(s32 userCtxId, s32 callbackId,
                                                const OrbisNpPeerAddressA* to,
                                                const OrbisNpPeerAddressA* from,
                                                const OrbisNpWebApiPushEventDataType* dataType,
                                                const char* data, u64 dataLen, void* arg);
using OrbisNpWebApiServicePushEventCallback =
    void (*)(s32 userCtxId, s32 callbackId, const char* serviceName, u32 serviceLabel,
             const OrbisNpPeerAddressA* to, const OrbisNpPeerAddressA* from,
             const OrbisNpWebApiPushEventDataType* dataType, const char* data, u64 dataLen,
             void* arg);
using OrbisNpWebApiInternalServicePushEventCallback = void (*)();
using OrbisNpWebApiInternalServicePushEventCallbackA = void (*)();
using OrbisNpWebApiExtdPushEventCallback =
    void (*)(s32 userCtxId, s32 callbackId, const char* serviceName, u32 serviceLabel,
             const OrbisNpPeerAddressA* toAddr, const OrbisNpOnlineId* to,
             const OrbisNpPeerAddressA* fromAddr, const OrbisNpOnlineId* from,
             const OrbisNpWebApiPushEventDataType* dataType, const char* data, u64 dataLen,
             const OrbisNpWebApiExtdPushEventExtdData* extdData, u64 extdDataNum, void* arg);
using OrbisNpWebApiExtdPushEventCallbackA = OrbisNpWebApiExtdPushEventCallback;
using OrbisNpWebApiNotificationCallback = void (*)(s32 userCtxId, s32 event, void* arg);

// Library objects.
struct OrbisNpWebApiContext;

struct OrbisNpWebApiRequest {
    struct MultipartPart {
        std::string headers;
        u64 declaredLength = 0;
        std::vector<u8> body;
        u64 received = 0;
    };
    // A plain back pointer: the context reaches the request through its user context, so a shared
    // pointer here would close a cycle and none of them would be freed.
    OrbisNpWebApiContext* context = nullptr;
    s32 references = 0;
    s64 requestId = 0;
    std::string apiGroup;
    std::string path;
    s32 method = 0;
    u64 contentLength = 0;
    std::string contentType;
    // A list of pairs keeps the order of insertion and repeated names, both of which a map would
    // lose.
    std::vector<std::pair<std::string, std::string>> headers;
    bool multipart = false;
    std::string multipartType;
    std::string multipartBoundary;
    std::vector<MultipartPart> parts;
    bool aborted = false;
    u32 timeout = 0;
    u64 deadline = 0;
    bool timedOut = false;
    s32 httpConnectionId = 0;
    s32 httpRequestId = 0;
    s32 httpTemplateId = 0;
};

// Registration fills this record by position, as {id, filterId, cb, arg}. Swapping the two s32
// fields would still compile and would mix up the ids.
struct OrbisNpWebApiRegisteredPushEventCallback {
    s32 callbackId = 0;
    // A number and not a pointer: deleting the filter leaves this entry in place, and delivery
    // then finds no filter and passes on. Each filter kind has its own id counter, so the number
    // has a meaning only among the basic filters.
    s32 filterId = 0;
    OrbisNpWebApiPushEventCallback function = nullptr;
    void* arg = nullptr;
};
// Registration demands at least one of the three functions. Delivery calls `function` and passes
// over an entry where it is null.
struct OrbisNpWebApiRegisteredServicePushEventCallback {
    s32 callbackId = 0;
    s32 filterId = 0;
    OrbisNpWebApiServicePushEventCallback function = nullptr;
    OrbisNpWebApiInternalServicePushEventCallback internalFunction = nullptr;
    OrbisNpWebApiInternalServicePushEventCallbackA internalFunctionA = nullptr;
    void* arg = nullptr;
};
// Both functions have the same type. Delivery takes functionA when it is set and function
// otherwise; registration refuses an entry with neither.
struct OrbisNpWebApiRegisteredExtendedPushEventCallback {
    s32 callbackId = 0;
    s32 filterId = 0;
    OrbisNpWebApiExtdPushEventCallback function = nullptr;
    OrbisNpWebApiExtdPushEventCallbackA functionA = nullptr;
    void* arg = nullptr;
};

// Holds what one user id has open in one library context. Delivery compares userId with the
// event's user and then walks the callback maps, extended first, then service, then basic; being
// ordered maps, they give the callbacks in ascending id order.
struct OrbisNpWebApiUserContext {
    OrbisNpWebApiContext* owner = nullptr;
    s32 references = 0;
    // The upper 16 bits are the library context's id, which is how a call given this number alone
    // finds the context: 0x00030005 >> 16 is 3.
    s32 userCtxId = 0;
    s32 userId = 0;
    std::map<s64, std::shared_ptr<OrbisNpWebApiRequest>> requests;
    // The three kinds draw their callback ids from one counter but live in separate maps, so an id
    // has to go back to the unregister call of its own kind.
    std::map<s32, OrbisNpWebApiRegisteredPushEventCallback> pushEventCallbacks;
    std::map<s32, OrbisNpWebApiRegisteredServicePushEventCallback> servicePushEventCallbacks;
    std::map<s32, OrbisNpWebApiRegisteredExtendedPushEventCallback> extendedPushEventCallbacks;
    bool deleted = false;
    // A single slot, so a user context holds one notification callback at a time, unlike the push
    // maps.
    OrbisNpWebApiNotificationCallback notificationCallback = nullptr;
    void* notificationArg = nullptr;
};

// Carries the abort and delete state of a handle with its counted references; the time-out is kept
// apart, in OrbisNpWebApiTimerHandle.
struct OrbisNpWebApiHandle {
    s32 handleId = 0;
    bool aborted = false;
    bool deleting = false;
    s32 references = 0;
};
struct OrbisNpWebApiTimerHandle {
    s32 handleId = 0;
    u32 timeout = 0;
    u64 deadline = 0;
    bool timedOut = false;
};

struct OrbisNpWebApiPushEventFilter {
    s32 filterId = 0;
    // An empty list matches no event, so a filter made from null parameters or a count of 0 exists
    // but stays silent.
    std::vector<OrbisNpWebApiPushEventFilterParameter> filterParams;
    OrbisNpWebApiContext* owner = nullptr;
};
struct OrbisNpWebApiServicePushEventFilter {
    s32 filterId = 0;
    std::vector<OrbisNpWebApiServicePushEventFilterParameter> filterParams;
    std::string serviceName;
    // Passed on to the callback. Matching looks at it only to recognise a filter without a
    // service, so for a non-empty service name the label makes no difference to which events
    // match.
    u32 serviceLabel = 0;
    OrbisNpWebApiContext* owner = nullptr;
};
struct OrbisNpWebApiExtendedPushEventFilter {
    s32 filterId = 0;
    std::vector<OrbisNpWebApiExtdPushEventFilterParameter> filterParams;
    std::string serviceName;
    u32 serviceLabel = 0;
    OrbisNpWebApiContext* owner = nullptr;
};

struct OrbisNpWebApiContext {
    s32 kind = 0;
    s32 references = 0;
    s32 libCtxId = 0;
    s32 libHttpCtxId = 0;
    // Has to be recursive: delivery holds it while the game's callback runs, and that callback may
    // register or unregister on the same thread, which takes the lock again. A plain mutex would
    // deadlock there. In the push code it guards the filter maps below and the callback maps
    // inside the user contexts.
    std::recursive_mutex lock;
    std::map<s32, std::shared_ptr<OrbisNpWebApiUserContext>> userContexts;
    std::map<s32, std::shared_ptr<OrbisNpWebApiHandle>> handles;
    std::map<s32, std::shared_ptr<OrbisNpWebApiTimerHandle>> timerHandles;
    std::map<s32, std::shared_ptr<OrbisNpWebApiPushEventFilter>> pushEventFilters;
    std::map<s32, std::shared_ptr<OrbisNpWebApiServicePushEventFilter>> servicePushEventFilters;
    std::map<s32, std::shared_ptr<OrbisNpWebApiExtendedPushEventFilter>> extendedPushEventFilters;
    std::string name;
    bool terminated = false;
};

using ContextPtr = std::shared_ptr<OrbisNpWebApiContext>;
using UserContextPtr = std::shared_ptr<OrbisNpWebApiUserContext>;
using RequestPtr = std::shared_ptr<OrbisNpWebApiRequest>;

// Library state.
bool IsInitialized();
/// The initialisation sequence of the entries: the SDK version on the first
/// one, then a library context; the id or an error.
s32 InitializeAndCreateContext(s32 libHttpCtxId, u64 poolSize, const char* name, s32 kind);
/// sceNpWebApiTerminate's work.
s32 TerminateAndCount(s32 libCtxId);

s32 initializeLibrary();
s32 getCompiledSdkVersion();
s32 createLibraryContext(s32 libHttpCtxId, u64 poolSize, const char* name, s32 kind);
// Null means there is no such context. Any other result has to be paired with releaseContext,
// since dropping the shared pointer does not give back the counted reference.
ContextPtr findAndValidateContext(s32 libCtxId);
void releaseContext(const ContextPtr& context);
bool isContextBusy(const ContextPtr& context);
bool areContextHandlesBusy(const ContextPtr& context);
s32 terminateContext(s32 libCtxId);
s32 deleteContext(s32 libCtxId);

s32 createUserContext(s32 libCtxId, s32 userId);
s32 createUserContextWithOnlineId(s32 libCtxId, const OrbisNpOnlineId* onlineId);
// Null means not found. The result is given back with releaseUserContext, and before the context
// itself is released.
UserContextPtr findUserContext(const ContextPtr& context, s32 userCtxId);
UserContextPtr findUserContextByUserId(const ContextPtr& context, s32 userId);
void releaseUserContext(const UserContextPtr& userContext);
bool isUserContextBusy(const UserContextPtr& userContext);
bool areUserContextRequestsBusy(const UserContextPtr& userContext);
s32 deleteUserContext(s32 userCtxId);
s32 registerNotificationCallback(s32 userCtxId, OrbisNpWebApiNotificationCallback cb, void* arg);
s32 unregisterNotificationCallback(s32 userCtxId);

s32 createHandle(s32 libCtxId);
s32 createHandleInternal(const ContextPtr& context);
// A negative result is the error to pass on, and then there is nothing to release; otherwise `out`
// holds the handle until releaseHandle.
s32 getHandle(const ContextPtr& context, s32 handleId, std::shared_ptr<OrbisNpWebApiHandle>& out);
void releaseHandle(const ContextPtr& context, const std::shared_ptr<OrbisNpWebApiHandle>& handle);
s32 setHandleTimeout(s32 libCtxId, s32 handleId, u32 timeout);
s32 setHandleTimeoutInternal(const ContextPtr& context, s32 handleId, u32 timeout);
void startHandleTimer(const ContextPtr& context, s32 handleId);
s32 abortHandle(s32 libCtxId, s32 handleId);
s32 deleteHandle(s32 libCtxId, s32 handleId);
s32 deleteHandleInternal(const ContextPtr& context, s32 handleId);
void checkTimeout();
void checkContextTimeout(const ContextPtr& context);
void checkUserContextTimeout(const UserContextPtr& userContext);

// Requests.
s32 createRequest(s32 userCtxId, const char* apiGroup, const char* path, s32 method,
                  const OrbisNpWebApiContentParameter* contentParameter,
                  const OrbisNpWebApiIntCreateRequestExtraArgs* internalArgs, s64* requestId,
                  bool multipart);
s32 deleteRequest(s64 requestId);
s32 abortRequest(s64 requestId);
s32 setRequestTimeout(s64 requestId, u32 timeout);
s32 addHttpRequestHeaderInternal(s64 requestId, const char* name, const char* value);
s32 setMultipartContentType(s64 requestId, const char* type, const char* boundary);
s32 addMultipartPart(s64 requestId, const OrbisNpWebApiMultipartPartParameter* param,
                     s32* index);
s32 sendRequest(s64 requestId, s32 partIndex, const void* data, u64 dataSize, bool checkStatus,
                OrbisNpWebApiResponseInformationOption* respInfo);
s32 readDataInternal(s64 requestId, void* data, u64 size);
s32 getHttpStatusCodeInternal(s64 requestId, s32* status);
s32 getHttpResponseHeaderValueInternal(s64 requestId, const char* name, char* buffer,
                                       u64 bufferSize, u64* valueLength);
s32 getLastWebApiError();
/// The numeric "code" of a JSON error body, read only within `length`.
bool parseErrorCode(const char* text, u64 length, s32* code);
s32 captureWebApiError(const char* text, u64 length);
/// The value of the header named `name` in a header block, or false.
bool findHeaderValue(const std::string& block, const std::string& name, std::string* value);
s32 utilityParseNpId(const char* text, OrbisNpId* out);
/// The method's name for the logs ("" above 4).
const char* MethodName(s32 method);

/// QM_LARKNET_WEBAPI, read anew, or the loopback default.
std::string GetLarkNetWebApiServer();
/// True when the joined URL names the base's scheme, host and port and no
/// user info; both web API libraries refuse any other before a request
/// leaves with the bearer token.
bool SameWebApiOrigin(const std::string& base, const std::string& joined);
/// One Warning per process when the base is plain http to a host that is not
/// this machine: the bearer token would travel in the clear.
void WarnIfTokenInClear(const std::string& base, const char* log_class);

// Push events.
s32 createPushEventFilter(s32 libCtxId, const OrbisNpWebApiPushEventFilterParameter* params,
                          u64 count);
// A null service name is accepted even with the online service off; a real one is refused then.
// The parameters are copied, so the game's array need not outlive the call.
s32 createServicePushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                 const OrbisNpWebApiServicePushEventFilterParameter* params,
                                 u64 count);
s32 createExtendedPushEventFilter(s32 libCtxId, s32 handleId, const char* serviceName, u32 label,
                                  const OrbisNpWebApiExtdPushEventFilterParameter* params,
                                  u64 count, bool contextIndependent);
s32 deletePushEventFilter(s32 libCtxId, s32 filterId);
s32 deleteServicePushEventFilter(s32 libCtxId, s32 filterId);
s32 deleteExtendedPushEventFilter(s32 libCtxId, s32 filterId);
s32 registerPushEventCallback(s32 userCtxId, s32 filterId, OrbisNpWebApiPushEventCallback cb,
                              void* arg);
s32 registerServicePushEventCallback(s32 userCtxId, s32 filterId,
                                     OrbisNpWebApiServicePushEventCallback cb,
                                     OrbisNpWebApiInternalServicePushEventCallback internalCb,
                                     OrbisNpWebApiInternalServicePushEventCallbackA internalCbA,
                                     void* arg);
s32 registerExtdPushEventCallback(s32 userCtxId, s32 filterId, OrbisNpWebApiExtdPushEventCallback cb,
                                  OrbisNpWebApiExtdPushEventCallbackA cbA, void* arg);
s32 registerExtdPushEventCallbackA(s32 userCtxId, s32 filterId,
                                   OrbisNpWebApiExtdPushEventCallbackA cbA, void* arg);
s32 unregisterPushEventCallback(s32 userCtxId, s32 callbackId);
s32 unregisterServicePushEventCallback(s32 userCtxId, s32 callbackId);
s32 unregisterExtdPushEventCallback(s32 userCtxId, s32 callbackId);
// Both overloads run the same test: the service part first, then an exact match of the data type.
bool filterMatches(const OrbisNpWebApiServicePushEventFilter& filter, const std::string& serviceName,
                   bool hasServiceName, const std::string& dataType);
bool filterMatches(const OrbisNpWebApiExtendedPushEventFilter& filter, const std::string& serviceName,
                   bool hasServiceName, const std::string& dataType);
/// Delivers and discards everything queued (sceNpCheckCallback's drain).
void DrainPushEvents();

// For tests: the counters a case sets to reach a wrap.
struct Counters {
    // Covers these four only; the filter and callback counters of the library state have no field
    // here.
    s32 libraryContext;
    s32 userContext;
    s32 handle;
    u64 request;
};
Counters GetCounters();
void SetCounters(const Counters& counters);

} // namespace Libraries::Np::NpWebApi
