// The web API 2 library's requests: each becomes one Http2 request on its
// user context's template, sent to the online service's web API with the
// user's bearer token.

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/http/http_uri.h"
#include "emulator/core/libraries/network/http2/http2.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"
#include "emulator/core/libraries/np/np_web_api2/np_web_api2_state.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Entries must be lower case, because addHttpRequestHeader lowers the game's name before
// comparing. Two of them, Content-Type and Authorization, are set by CreateHttpRequest itself.
constexpr const char* kReservedHeaders[] = {
    "content-type", "user-agent", "authorization", "x-psn-np-title-id", "x-psn-np-title-token",
    "x-psn-request-id", "x-psn-sdk-ver", "x-psn-debug-settings", "npdebug",
    "x-psn-trc-check-notification-enabled", "x-psn-webtrace-enabled", "x-psn-npwebapi2-context",
    "x-psn-fake-rate-limit-enabled", "x-psn-fake-rate-limit-targets"};

// Changes only the ASCII letters A to Z, so the result does not depend on the locale. Other bytes
// stay as they are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

/// The three holds of an operation by request id, given back in order.
struct Held {
    // Lookup fills these from the top down, and a failure can leave only the first one or two set.
    // Pass a Held by reference: a copy would give the same holds back twice.
    LibPtr context;
    UserPtr user;
    RequestPtr request;
    s32 error = 0;

    // Goes from the innermost hold outwards, since the request's count is guarded by the context's
    // lock and the user context is released through the library context. Each pointer is cleared
    // once given back, so a second call, such as the one from the destructor, does nothing.
    void Release() {
        if (request != nullptr) {
            std::scoped_lock lock{context->lock};
            --request->users;
            request = nullptr;
        }
        if (user != nullptr) {
            releaseUserContext(context, user);
            user = nullptr;
        }
        if (context != nullptr) {
            releaseLibraryContext(context);
            context = nullptr;
        }
    }
    ~Held() { Release(); }
};

// Finds the owners from the id alone. Request id 0x0001000200000005 gives library context 1 (>>
// 48) and user context 0x00010002 (>> 32). On failure it sets held.error and returns; the holds
// taken so far are given back by Held's destructor.
void Lookup(s64 requestId, Held& held) {
    held.context = getLibraryContext(static_cast<s32>(requestId >> 48));
    if (held.context == nullptr) {
        LOG_ERROR(kLog, "No library context for request id {:#x}", requestId);
        held.error = kErrLibContextNotFound;
        return;
    }
    held.user = getUserContext(held.context, static_cast<s32>(requestId >> 32));
    if (held.user == nullptr) {
        LOG_ERROR(kLog, "No user context for request id {:#x}", requestId);
        held.error = kErrUserContextNotFound;
        return;
    }
    // The search and the count increase share one lock, so deleteRequest cannot erase the request
    // between them. From then on the count keeps a deletion waiting.
    std::scoped_lock lock{held.context->lock};
    const auto found = held.user->requests.find(requestId);
    if (found == held.user->requests.end()) {
        LOG_ERROR(kLog, "No request with id {:#x}", requestId);
        held.error = kErrRequestNotFound;
        return;
    }
    ++found->second->users;
    held.request = found->second;
}

/// Under the context lock: timed out wins over aborted.
s32 CheckStatus(const Request& request) {
    if (request.timed_out) {
        LOG_ERROR(kLog, "Request timed out");
        return kErrTimeout;
    }
    if (request.aborted) {
        LOG_ERROR(kLog, "Request aborted");
        return kErrAborted;
    }
    return 0;
}

// Setting the state and checking the marks happen under one lock. An abort therefore either comes
// first and is seen here, or comes later and finds state 3, in which case AbortRequestLocked also
// aborts the Http2 request. Callers must stop on a nonzero result.
s32 SetState(Held& held, s32 state) {
    std::scoped_lock lock{held.context->lock};
    held.request->state = state;
    return CheckStatus(*held.request);
}

void StartDeadline(Held& held) {
    std::scoped_lock lock{held.context->lock};
    // A timeout of 0 means no limit, and a deadline of 0 means none is running. A running deadline
    // is kept, so it is not pushed back. With a timeout of 5000000 at process time 2000000, the
    // deadline is 7000000.
    if (held.request->timeout != 0 && held.request->deadline == 0) {
        held.request->deadline = Libraries::Kernel::sceKernelGetProcessTime() + held.request->timeout;
    }
}

s32 CreateHttpRequest(Held& held, const std::string& url) {
    Request& request = *held.request;
    const s32 id = Libraries::Http2::sceHttp2CreateRequestWithURL(
        held.user->template_id, request.method.empty() ? "UNKNOWN" : request.method.c_str(), url.c_str(),
        request.content_length);
    if (id < 0) {
        LOG_ERROR(kLog, "Failed to create Http2 request, error = {:#x}", static_cast<u32>(id));
        return id;
    }
    // Stored before any header is added, so that deleteRequest can free the Http2 request even if
    // a later step here fails.
    request.http2_request_id = id;
    const s32 type = Libraries::Http2::sceHttp2AddRequestHeader(id, "Content-Type", request.content_type.c_str(), 0);
    if (type < 0) {
        LOG_ERROR(kLog, "Failed to add Content-Type request header, error = {:#x}", static_cast<u32>(type));
        return type;
    }
    s32 result = type;
    const std::string token = NpHandler::GetInstance().GetBearerToken(held.user->user_id);
    // -1 only means that no attempt was made; it is never returned, because result takes auth's
    // value only after a real attempt.
    s32 auth = -1;
    if (!token.empty()) {
        auth = Libraries::Http2::sceHttp2AddRequestHeader(id, "Authorization", ("Bearer " + token).c_str(), 0);
        result = auth;
    }
    // Without a token the request goes on with no Authorization header. If a token exists but
    // adding it fails, result keeps that error for the caller.
    if (token.empty() || auth < 0) {
        LOG_WARNING(kLog, "Failed to add Authorization request header");
    }
    for (const auto& header : request.headers) {
        const s32 added = Libraries::Http2::sceHttp2AddRequestHeader(id, header.name.c_str(), header.value.c_str(), 0);
        if (added < 0) {
            LOG_ERROR(kLog, "Failed to add request header, name = {}, value = {}, error = {:#x}", header.name,
                      Libraries::Http::LogText(header.value.c_str()), static_cast<u32>(added));
            return added;
        }
    }
    return result;
}

s32 SendBody(Request& request, const void* data, u64 size) {
    s32 result = 0;
    // The length is announced once, before the first body bytes, while bytes_sent is still 0.
    if (request.content_length != 0 && request.bytes_sent == 0) {
        result = Libraries::Http2::sceHttp2SetRequestContentLength(request.http2_request_id, request.content_length);
        if (result < 0) {
            LOG_ERROR(kLog, "Failed to set content length, error = {:#x}", static_cast<u32>(result));
            return result;
        }
    }
    // Covers a request with no body to pass on: it still needs one send call to go out.
    if (data == nullptr || size == 0 || request.content_length == 0) {
        result = Libraries::Http2::sceHttp2SendRequest(request.http2_request_id, nullptr, 0);
        if (result < 0) {
            LOG_ERROR(kLog, "Failed to send request, error = {:#x}", static_cast<u32>(result));
            return result;
        }
    }
    // Caps the data at what is left of the announced length. With content_length 10, a first call
    // of 4 bytes sends 4; a second of 8 bytes sends min(6, 8) = 6, and bytes_sent reaches 10.
    if (data != nullptr && request.content_length > static_cast<u64>(request.bytes_sent)) {
        const u64 n = std::min<u64>(request.content_length - static_cast<u64>(request.bytes_sent), size);
        result = Libraries::Http2::sceHttp2SendRequest(request.http2_request_id, data, n);
        if (result < 0) {
            LOG_ERROR(kLog, "Failed to send request, error = {:#x}", static_cast<u32>(result));
            return result;
        }
        request.bytes_sent += static_cast<s32>(n);
    }
    return result;
}

} // namespace

// The caller must hold the library context's lock, which guards aborted and state. No function
// here clears the mark, so later sends and reads on this request return kErrAborted, or
// kErrTimeout if it has also timed out.
s32 AbortRequestLocked(Request& request) {
    if (request.aborted) {
        return 0;
    }
    request.aborted = true;
    // State 3 means a thread is inside the Http2 calls of a send or read. In any other state the
    // mark is enough, as SetState sees it before the next transfer starts.
    if (request.state == 3) {
        const s32 result = Libraries::Http2::sceHttp2AbortRequest(request.http2_request_id);
        if (result < 0) {
            LOG_ERROR(kLog, "Failed to abort http request, error = {:#x}", static_cast<u32>(result));
            return result;
        }
    }
    return 0;
}

s32 createRequest(s32 userCtxId, const char* apiGroup, const char* path, const char* method,
                  const OrbisNpWebApi2ContentParameter* content, bool multipart, s64* requestId) {
    const LibPtr context = getLibraryContext(userCtxId >> 16);
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context for user context id {:#x}", userCtxId);
        return kErrLibContextNotFound;
    }
    const UserPtr user = getUserContext(context, userCtxId);
    if (user == nullptr) {
        LOG_ERROR(kLog, "No user context with id {:#x}", userCtxId);
        releaseLibraryContext(context);
        return kErrUserContextNotFound;
    }
    s32 result = 0;
    // The longest accepted group has 62 characters. This path does not return early, so the two
    // holds are still released at the bottom.
    if (std::strlen(apiGroup) >= 63) {
        LOG_ERROR(kLog, "API group is too long");
        result = kErrApiGroupTooLong;
    } else {
        std::scoped_lock lock{context->lock};
        State2& state = GetState2();
        s64 id;
        // Number 0 is never given out: after 0xFFFFFFFF the sum reaches 2^32 and starts again at
        // 1. The loop then moves past ids this user context still has in use.
        do {
            u64 number = state.current_request_id.load() + 1;
            if (number >= (u64{1} << 32)) {
                number = 1;
            }
            state.current_request_id = number;
            // The user context id fills the upper half, which is what lets Lookup work from the id
            // alone. The u32 cast keeps the sign from spreading into the other bits.
            id = static_cast<s64>((u64{static_cast<u32>(userCtxId)} << 32) | number);
        } while (user->requests.contains(id));
        auto request = std::make_shared<Request>();
        request->id = id;
        request->owner = context.get();
        request->api_group = apiGroup;
        request->path = path;
        request->method = method;
        request->multipart = multipart;
        if (content != nullptr) {
            request->content_length = content->content_length;
            // A null type is stored as an empty string, since a std::string cannot be assigned
            // from null.
            request->content_type = content->content_type != nullptr ? content->content_type : "";
        }
        user->requests.emplace(id, std::move(request));
        if (requestId != nullptr) {
            *requestId = id;
        }
    }
    releaseUserContext(context, user);
    releaseLibraryContext(context);
    return result;
}

s32 addHttpRequestHeader(s64 requestId, const char* name, const char* value) {
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    std::scoped_lock lock{held.context->lock};
    // The stored headers are copied to the Http2 request when it is created, so one added after a
    // send would have no effect.
    if (held.request->sent) {
        LOG_ERROR(kLog, "Request is already sent");
        return kErrAfterSend;
    }
    // For contexts of a kind other than 2, a reserved name is skipped but reported as success.
    // "User-Agent", for example, becomes "user-agent", matches the list, and the call returns 0
    // with nothing stored.
    if (held.context->kind != 2) {
        const std::string lower = Lower(name);
        for (const char* reserved : kReservedHeaders) {
            if (lower == reserved) {
                LOG_WARNING(kLog, "This is not an internal context, skipping field name {}", name);
                return 0;
            }
        }
    }
    held.request->headers.push_back({name, value});
    return 0;
}

s32 setRequestTimeout(s64 requestId, u32 timeout) {
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    std::scoped_lock lock{held.context->lock};
    held.request->timeout = timeout;
    return 0;
}

s32 sendRequest(s64 requestId, s32 partIndex, const void* data, u64 size,
                OrbisNpWebApi2ResponseInformationOption* info) {
    // Declared before any lock in this function, so it is destroyed after them and its Release can
    // take the context lock itself. The other operations by request id keep the same order.
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    Request& request = *held.request;
    StartDeadline(held);
    if (partIndex == 0 && request.multipart) {
        LOG_ERROR(kLog, "part_index 0 is prohibited for multipart requests");
        return kErrInvalidPartIndex;
    }
    {
        std::scoped_lock lock{held.context->lock};
        // Set before the steps that can still fail, so headers are refused from here on even if
        // this send returns an error.
        request.sent = true;
    }
    if (const s32 status = SetState(held, 0); status != 0) {
        return status;
    }
    // Checked before a URL is built or a token fetched, so with online services off nothing
    // reaches Http2.
    if (OnlineOff()) {
        LOG_INFO(kLog, "Cannot send request, you are not signed in to LarkNet");
        return kErrNotSignedIn;
    }
    // 0 means not created yet. Later calls that send more of the body reuse the same Http2
    // request.
    if (request.http2_request_id == 0) {
        const std::string base = NpWebApi::GetLarkNetWebApiServer();
        const std::string url = base + request.path;
        // The path is joined to the base as plain text, so one that begins with '@', for instance,
        // could turn the base's host into user info and name another host. This has to come before
        // CreateHttpRequest, which attaches the user's bearer token.
        if (!NpWebApi::SameWebApiOrigin(base, url)) {
            LOG_ERROR(kLog, "path '{}' would leave the web API at QM_LARKNET_WEBAPI; refused", request.path);
            return kErrInvalidArgument;
        }
        NpWebApi::WarnIfTokenInClear(base, kLog);
        if (const s32 made = CreateHttpRequest(held, url); made < 0) {
            return made;
        }
    }
    if (const s32 status = SetState(held, 3); status != 0) {
        return status;
    }
    s32 result = 0;
    if (!request.multipart) {
        result = SendBody(request, data, size);
    }
    // The response is only asked for once all announced bytes are out. After 4 of 10 bytes this is
    // skipped, and the call returns SendBody's result.
    if (result >= 0 && static_cast<u64>(request.bytes_sent) == request.content_length) {
        char* header = nullptr;
        u64 header_size = 0;
        result = Libraries::Http2::sceHttp2GetAllResponseHeaders(request.http2_request_id, &header, &header_size);
        if (result < 0) {
            LOG_ERROR(kLog, "Failed to get response headers, error = {:#x}", static_cast<u32>(result));
        } else {
            {
                std::scoped_lock lock{held.context->lock};
                // The block is built from its pointer and size, with null giving an empty string.
                // The lock is needed because getHttpResponseHeaderData may copy it from another
                // thread.
                request.response_headers = header != nullptr ? std::string(header, header_size) : std::string{};
                request.has_response_headers = true;
            }
            s32 status = 0;
            result = Libraries::Http2::sceHttp2GetStatusCode(request.http2_request_id, &status);
            if (result < 0) {
                LOG_ERROR(kLog, "Failed to get http status code, error = {:#x}", static_cast<u32>(result));
            } else {
                if (info != nullptr) {
                    info->http_status = status;
                }
                if (status >= 400) {
                    // HTTP errors become negative results with the status in the low bits: 404 is
                    // 0x194, so the game gets 0x82F00194. info->http_status still holds the plain
                    // 404.
                    result = static_cast<s32>(0x82F00000u | static_cast<u32>(status));
                }
            }
        }
    }
    // An abort or timeout during the transfer outranks whatever Http2 returned.
    if (const s32 status = SetState(held, 0); status != 0) {
        return status;
    }
    std::scoped_lock lock{held.context->lock};
    // Cleared so that the next send or read on this request starts a fresh deadline.
    request.deadline = 0;
    return result;
}

s32 readData(s64 requestId, void* data, u64 size) {
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    StartDeadline(held);
    if (const s32 status = SetState(held, 3); status != 0) {
        return status;
    }
    const s32 result = Libraries::Http2::sceHttp2ReadData(held.request->http2_request_id, data, size);
    // Leaves state 3 before returning, so a later abort does not reach into Http2. The read's own
    // result counts only if the request was neither aborted nor timed out meanwhile.
    if (const s32 status = SetState(held, 0); status != 0) {
        return status;
    }
    std::scoped_lock lock{held.context->lock};
    held.request->deadline = 0;
    return result;
}

s32 getHttpResponseHeaderData(s64 requestId, const char* name, char* value, u64 valueSize,
                              u64* valueLength) {
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    std::string block;
    {
        std::scoped_lock lock{held.context->lock};
        // Works on a copy, because the parser returns a pointer into the text and another send
        // could replace the stored block once the lock is gone.
        block = held.request->response_headers;
    }
    const char* field = nullptr;
    u64 length = 0;
    // The flag tells "no response yet" from an empty header block: the parser gets null for the
    // first and an empty string for the second. Its errors go back unchanged.
    const s32 parsed = Libraries::Http::sceHttpParseResponseHeader(
        held.request->has_response_headers ? block.c_str() : nullptr, block.size(), name, &field, &length);
    if (parsed < 0) {
        return parsed;
    }
    if (value != nullptr) {
        // Zeroing first ends a short value: 5 characters in an 8-byte buffer leave three zero
        // bytes. A longer value is cut to valueSize bytes.
        std::memset(value, 0, valueSize);
        std::memcpy(value, field, std::min<u64>(length, valueSize));
    }
    if (valueLength != nullptr) {
        *valueLength = length;
    }
    return 0;
}

s32 abortRequest(s64 requestId) {
    Held held;
    Lookup(requestId, held);
    if (held.error != 0) {
        return held.error;
    }
    std::scoped_lock lock{held.context->lock};
    // Gives the request hold back here, under the lock already taken, and clears the pointer so
    // that Held does not count it down again. The local pointer keeps the request alive for the
    // abort.
    --held.request->users;
    const RequestPtr request = held.request;
    held.request = nullptr;
    return AbortRequestLocked(*request);
}

s32 deleteRequest(s64 requestId) {
    const LibPtr context = getLibraryContext(static_cast<s32>(requestId >> 48));
    if (context == nullptr) {
        LOG_ERROR(kLog, "No library context for request id {:#x}", requestId);
        return kErrLibContextNotFound;
    }
    s32 http2_id = 0;
    {
        // One lock covers the search, the check and the being_deleted mark, so of two threads
        // deleting the same id only one gets past; the other receives kErrRequestNotFound.
        std::unique_lock lock{context->lock};
        const UserPtr user = getUserContext(context, static_cast<s32>(requestId >> 32));
        if (user == nullptr) {
            LOG_ERROR(kLog, "No user context for request id {:#x}", requestId);
            lock.unlock();
            releaseLibraryContext(context);
            return kErrUserContextNotFound;
        }
        const auto found = user->requests.find(requestId);
        if (found == user->requests.end() || found->second->being_deleted) {
            if (found == user->requests.end()) {
                LOG_ERROR(kLog, "No request with id {:#x}", requestId);
            } else {
                LOG_ERROR(kLog, "Request with id {:#x} is already being deleted", requestId);
            }
            // Gives back the hold from getUserContext directly, as the lock is already held here.
            --user->users;
            lock.unlock();
            releaseLibraryContext(context);
            return kErrRequestNotFound;
        }
        const RequestPtr request = found->second;
        // Counts this thread as a user too, which is why the wait below ends at 1. If one sender
        // holds the request, the count goes from 1 to 2 and drops back to 1 when the sender
        // leaves.
        ++request->users;
        request->being_deleted = true;
        // Wakes a thread inside a send or read so that the wait is short. The result is ignored,
        // because the deletion goes on either way.
        AbortRequestLocked(*request);
        while (request->users >= 2) {
            // The lock must be open during the sleep: the other users need it to lower their
            // count, and the loop would never end otherwise.
            lock.unlock();
            Libraries::Kernel::sceKernelUsleep(kWaitStepUs);
            lock.lock();
        }
        user->requests.erase(requestId);
        --request->users;
        request->headers.clear();
        // Copied out so that the Http2 request can be deleted after the lock and the library
        // context have been given back.
        http2_id = request->http2_request_id;
        --user->users;
    }
    releaseLibraryContext(context);
    // 0 means the request never got as far as Http2, so there is nothing to delete there.
    if (http2_id != 0) {
        Libraries::Http2::sceHttp2DeleteRequest(http2_id);
    }
    return 0;
}

} // namespace Libraries::Np::NpWebApi2
