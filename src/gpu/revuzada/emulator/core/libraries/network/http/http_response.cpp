// The result side: reads, status, headers and content length of a finished
// request, request aborts, and the epoll objects that report finished
// requests.

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

namespace {

using Lock = std::unique_lock<std::mutex>;

int NotInitialized() {
    LOG_ERROR(kLogClass, "Not initialized");
    return kLibraryNotInitialized;
}

// The handle is no address: it carries the epoll id in its pointer bits and is never dereferenced
// here. The narrowing keeps the low 32 bits, so the handle 0x7 gives id 7, and a null handle gives
// 0.
s32 EpollIdOfHandle(const void* eh) {
    return static_cast<s32>(static_cast<u32>(reinterpret_cast<uptr>(eh)));
}

// Inverse of EpollIdOfHandle: the id is widened to pointer size first, so the round trip returns
// the same id. An id of 0 comes out as a null handle.
void* HandleOfEpollId(s32 id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

// Call it with the state mutex held, since it reads the shared table. The result is a counted
// reference, so the object outlives its removal from the table for as long as the caller keeps it;
// an unknown id gives null.
std::shared_ptr<Epoll> FindEpoll(s32 id) {
    const auto it = g_state.epolls.find(id);
    return it != g_state.epolls.end() ? it->second : nullptr;
}

// Waits, with the state mutex released, until the request leaves InFlight.
// The caller's own reference keeps the request alive while it waits, so a
// deletion or the last Term on another thread never frees it under the wait.
// Returns 0 when the request is Completed, else the code to return.
int WaitForResult(Lock& lock, const std::shared_ptr<HttpRequest>& request, s32 reqId,
                  int not_ready_code, const char* not_ready_text) {
    auto failed = [&](int code) {
        LOG_ERROR(kLogClass, "Wait failed for reqId={}: {:#x}", reqId, static_cast<u32>(code));
        return code;
    };
    // Only a request in flight goes past this switch. One that was never sent gets its code at
    // once, even in blocking mode, because waiting for it could last for ever.
    switch (request->state) {
    case Aborted:
        return failed(kAborted);
    case Completed:
        return 0;
    case Created:
        return failed(kBeforeSend);
    default:
        break;
    }
    // A non-blocking request never sleeps here. The caller picks the code: three of the result
    // calls pass kAgain, the content length call passes kBeforeSend.
    if (request->settings.nonblock) {
        // The text arrives as a parameter, so fmt cannot check it at compile time; it must hold
        // exactly the one placeholder that reqId fills.
        LOG_DEBUG(kLogClass, fmt::runtime(not_ready_text), reqId);
        return not_ready_code;
    }
    // The predicate is tested with the mutex held, before sleeping and after each wake-up, so
    // neither a spurious wake-up nor a notification sent before the wait began is a problem.
    // Whoever changes the state must do so under the same mutex.
    request->wakeup.wait(lock, [&] {
        return g_state.shutting_down.load() || request->state != InFlight;
    });
    // Shutdown is tested first and wins even if the request completed in the meantime: the waiter
    // then gets kAborted and not the response.
    if (g_state.shutting_down.load() || request->state == Aborted) {
        return failed(kAborted);
    }
    return 0;
}

// The common frame of the four result calls: initialisation check, argument
// check, lookup, wait rule; then `work` runs on the completed request.
template <typename Work>
int WithResult(s32 reqId, bool arguments_ok, const char* null_text, int not_ready_code,
               const char* not_ready_text, Work&& work) {
    // Held until `work` has returned, except while WaitForResult sleeps, so the lambdas may read
    // and change the response without a lock of their own. They must not take this mutex again:
    // std::mutex is not recursive.
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    // The caller evaluates the pointer test, but it is judged only after the initialisation check.
    // A null pointer passed before initialisation therefore reports kLibraryNotInitialized, and a
    // null pointer with an unknown id reports kInvalidValue.
    if (!arguments_ok) {
        LOG_ERROR(kLogClass, fmt::runtime(null_text));
        return kInvalidValue;
    }
    // A counted copy and not a plain reference, because the wait below releases the mutex and the
    // request may leave the table meanwhile.
    const std::shared_ptr<HttpRequest> request = FindRequest(reqId);
    if (request == nullptr) {
        LOG_DEBUG(kLogClass, "Invalid reqId={}", reqId);
        return kInvalidId;
    }
    if (const int rc = WaitForResult(lock, request, reqId, not_ready_code, not_ready_text);
        rc != 0) {
        return rc;
    }
    // The value of `work` becomes the result of the API call, be it a byte count, 0 or an error
    // code.
    return work(*request);
}

constexpr const char* kEagainText = "reqId={}: EAGAIN (response not yet ready)";

// Moves events out oldest first and leaves the rest queued: with 5 waiting and maxevents 3 it
// returns 3 and keeps 2. maxevents must not be negative, as the cast to size_t would turn it into
// a huge limit; sceHttpWaitRequest rejects values below 1 beforehand.
size_t DrainEvents(Epoll& epoll, OrbisHttpNBEvent* nbev, int maxevents) {
    size_t written = 0;
    while (written < static_cast<size_t>(maxevents) && !epoll.events.empty()) {
        nbev[written++] = epoll.events.front();
        epoll.events.pop_front();
    }
    return written;
}

} // namespace

// Text for log lines only; a status outside the list comes out as its bare number, so 418 gives
// "418".
std::string HttpStatusLabel(int status) {
    switch (status) {
    case 0:
        return "0 (no status)";
    case 200:
        return "200 OK";
    case 204:
        return "204 No Content";
    case 301:
        return "301 Moved Permanently";
    case 302:
        return "302 Found";
    case 304:
        return "304 Not Modified";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 500:
        return "500 Internal Server Error";
    case 502:
        return "502 Bad Gateway";
    case 503:
        return "503 Service Unavailable";
    default:
        return std::to_string(status);
    }
}

// Copies the next part of the stored body and advances a cursor kept in the response, so repeated
// calls walk through it. A body of 10 bytes read with size 4 returns 4, 4, 2 and then 0, which
// marks the end.
int sceHttpReadData(int reqId, void* data, u64 size) {
    LOG_INFO(kLogClass, "called reqId={}, data={}, size={}", reqId, fmt::ptr(data), size);
    return WithResult(reqId, data != nullptr, "data output pointer is null", kAgain, kEagainText,
                      [&](HttpRequest& request) {
                          HttpResponse& r = request.response;
                          const u64 total = r.body.size();
                          // The comparison comes before the subtraction because both values are
                          // unsigned: a cursor past the end would otherwise wrap round to a huge
                          // remainder.
                          const u64 left = r.read_offset < total ? total - r.read_offset : 0;
                          const u64 n = std::min(size, left);
                          // With size 0, an empty body or a cursor at the end there is nothing to
                          // copy, and the call returns 0.
                          if (n != 0) {
                              std::memcpy(data, r.body.data() + r.read_offset,
                                          static_cast<size_t>(n));
                          }
                          r.read_offset += n;
                          LOG_INFO(kLogClass, "reqId={} copied {} bytes (cursor {}/{}) ", reqId,
                                   n, r.read_offset, total);
                          return static_cast<int>(n);
                      });
}

// Hands out a pointer into the stored header text and makes no copy. The caller does not own it,
// and it stays valid only while the request lives and its header text is unchanged. The size
// excludes the terminating zero.
int sceHttpGetAllResponseHeaders(int reqId, char** header, u64* headerSize) {
    LOG_INFO(kLogClass, "called reqId={}, header={}, headerSize={}", reqId, fmt::ptr(header),
             fmt::ptr(headerSize));
    return WithResult(reqId, header != nullptr && headerSize != nullptr,
                      "header or headerSize output pointer is null", kAgain, kEagainText,
                      [&](HttpRequest& request) {
                          // This has to be a reference: the pointer to a local copy's text would
                          // dangle as soon as the lambda returned.
                          std::string& text = request.response.header_text;
                          if (text.empty()) {
                              *header = nullptr;
                              *headerSize = 0;
                              LOG_INFO(kLogClass, "reqId={} returning empty headers blob", reqId);
                              return 0;
                          }
                          *header = text.data();
                          *headerSize = text.size();
                          LOG_INFO(kLogClass, "reqId={} returning {} bytes of headers", reqId,
                                   text.size());
                          return 0;
                      });
}

// Two results are kept apart: the return value tells whether the call worked, while *result
// receives the length_result stored with the response. Unlike its siblings, the call answers
// kBeforeSend for a non-blocking request still in flight.
int sceHttpGetResponseContentLength(int reqId, int* result, u64* contentLength) {
    LOG_INFO(kLogClass, "called reqId={}, result={}, contentLength={}", reqId, fmt::ptr(result),
             fmt::ptr(contentLength));
    return WithResult(reqId, result != nullptr && contentLength != nullptr,
                      "result or contentLength output pointer is null", kBeforeSend,
                      "reqId={}: response not yet ready, returning BEFORE_SEND",
                      [&](HttpRequest& request) {
                          *result = request.response.length_result;
                          *contentLength = request.response.content_length;
                          LOG_INFO(kLogClass, "reqId={} result={:#x} contentLength={}", reqId,
                                   static_cast<u32>(*result), *contentLength);
                          return 0;
                      });
}

int sceHttpGetStatusCode(int reqId, int* statusCode) {
    LOG_DEBUG(kLogClass, "called reqId={}", reqId);
    return WithResult(reqId, statusCode != nullptr, "statusCode output pointer is null", kAgain,
                      "reqId={}: response not yet ready, returning EAGAIN",
                      [&](HttpRequest& request) {
                          // A request can be Completed without a response. Status 0 together with
                          // a transport error means that no status ever arrived, so the call fails
                          // and leaves *statusCode untouched.
                          if (request.response.status == 0 && request.transport_result != 0) {
                              LOG_INFO(kLogClass,
                                       "reqId={} transport failure, errno={:#x}, returning "
                                       "BEFORE_SEND",
                                       reqId, static_cast<u32>(request.transport_result));
                              return kBeforeSend;
                          }
                          *statusCode = request.response.status;
                          LOG_INFO(kLogClass, "reqId={} status={}", reqId,
                                   HttpStatusLabel(request.response.status));
                          return 0;
                      });
}

// Marks the request and wakes its waiters. Threads blocked in WaitForResult then return kAborted,
// as do later result calls, including those for a request that was not yet sent.
int sceHttpAbortRequest(int reqId) {
    LOG_INFO(kLogClass, "called reqId={}", reqId);
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const std::shared_ptr<HttpRequest> request = FindRequest(reqId);
    if (request == nullptr) {
        LOG_ERROR(kLogClass, "Invalid reqId={}", reqId);
        return kInvalidId;
    }
    // A completed request keeps its state, so its response stays readable after a late abort; a
    // second abort also succeeds with 0.
    if (request->state == Completed || request->state == Aborted) {
        LOG_INFO(kLogClass, "reqId={} already Sent/Aborted, no-op", reqId);
        return 0;
    }
    // The state is set before the notification and under the mutex, so a woken waiter finds its
    // predicate true and does not go back to sleep.
    request->state = Aborted;
    request->wakeup.notify_all();
    LOG_INFO(kLogClass, "reqId={} marked Aborted", reqId);
    return 0;
}

int sceHttpCreateEpoll(int libhttpCtxId, void** eh) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, eh={}", libhttpCtxId, fmt::ptr(eh));
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (!g_state.contexts.contains(libhttpCtxId)) {
        LOG_ERROR(kLogClass, "Invalid libhttpCtxId={}", libhttpCtxId);
        return kInvalidId;
    }
    if (eh == nullptr) {
        LOG_ERROR(kLogClass, "eh output pointer is null");
        return kInvalidValue;
    }
    const s32 id = NextObjectId();
    // Shared ownership lets a thread in sceHttpWaitRequest keep the object after
    // sceHttpDestroyEpoll has dropped the table's reference.
    auto epoll = std::make_shared<Epoll>();
    // Remembered so that sceHttpDestroyEpoll can compare it with the context it is given.
    epoll->ctx_id = libhttpCtxId;
    g_state.epolls.emplace(id, std::move(epoll));
    *eh = HandleOfEpollId(id);
    LOG_INFO(kLogClass, "created epoll id={} (handle={})", id, reinterpret_cast<uptr>(*eh));
    return 0;
}

// Removes the epoll from the table and ends the waits on it. Waiting threads hold their own
// references, so the object is freed when the last of them returns.
int sceHttpDestroyEpoll(int libhttpCtxId, void* eh) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, eh={}", libhttpCtxId, fmt::ptr(eh));
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (!g_state.contexts.contains(libhttpCtxId)) {
        LOG_ERROR(kLogClass, "Invalid libhttpCtxId={}", libhttpCtxId);
        return kInvalidId;
    }
    if (eh == nullptr) {
        LOG_ERROR(kLogClass, "eh is null");
        return kInvalidValue;
    }
    const s32 id = EpollIdOfHandle(eh);
    const auto it = g_state.epolls.find(id);
    if (it == g_state.epolls.end()) {
        LOG_ERROR(kLogClass, "Invalid epoll handle (id={})", id);
        return kInvalidId;
    }
    Epoll& epoll = *it->second;
    // A differing context is only logged; the call continues and destroys the epoll.
    if (epoll.ctx_id != libhttpCtxId) {
        LOG_ERROR(kLogClass, "ctxId mismatch: epoll ctx_id={} but caller passed {}", epoll.ctx_id,
                  libhttpCtxId);
    }
    // The flag and the wake-up must precede the erase, since `epoll` refers to an object that the
    // table may be the last to own. After the erase neither `epoll` nor `it` may be used, which is
    // why the log line takes `id`.
    epoll.destroyed = true;
    epoll.wakeup.notify_all();
    g_state.epolls.erase(it);
    LOG_INFO(kLogClass, "destroyed epoll id={}", id);
    return 0;
}

// Binds an epoll and a user argument to a template, a connection or a request, replacing the pair
// stored there.
int sceHttpSetEpoll(int id, void* eh, void* userArg) {
    LOG_INFO(kLogClass, "called id={}, eh={}, userArg={}", id, fmt::ptr(eh), fmt::ptr(userArg));
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const s32 epoll_id = EpollIdOfHandle(eh);
    // The id was computed from a null handle harmlessly, as no pointer is followed. Here null
    // counts as an unknown epoll and yields kInvalidId, whereas the create, destroy and wait calls
    // report kInvalidValue for it.
    if (eh == nullptr || !g_state.epolls.contains(epoll_id)) {
        LOG_ERROR(kLogClass, "Invalid epoll handle (id={})", epoll_id);
        return kInvalidId;
    }
    // ResolveEpollBinding points these at the id and argument slots of the object found, and the
    // binding is made by writing through them. Use them only while the mutex is held and after a
    // true result.
    s32* bound_id = nullptr;
    void** bound_arg = nullptr;
    const char* kind = "";
    if (!ResolveEpollBinding(id, bound_id, bound_arg, kind)) {
        LOG_ERROR(kLogClass, "Invalid id={} (not a template, connection, or request)", id);
        return kInvalidId;
    }
    *bound_id = epoll_id;
    *bound_arg = userArg;
    LOG_INFO(kLogClass, "set epoll={} userArg={} at {} level (id={})", epoll_id,
             fmt::ptr(userArg), kind, id);
    return 0;
}

// Reads the binding through the same lookup that sceHttpSetEpoll writes with. A stored id of 0 is
// reported as a null handle, with success.
int sceHttpGetEpoll(int id, void** eh, void** userArg) {
    LOG_INFO(kLogClass, "called id={}, eh={}, userArg={}", id, fmt::ptr(eh), fmt::ptr(userArg));
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (eh == nullptr) {
        LOG_ERROR(kLogClass, "eh output pointer is null");
        return kInvalidValue;
    }
    s32* bound_id = nullptr;
    void** bound_arg = nullptr;
    const char* kind = "";
    if (!ResolveEpollBinding(id, bound_id, bound_arg, kind)) {
        LOG_ERROR(kLogClass, "Invalid id={} (not a template, connection, or request)", id);
        return kInvalidId;
    }
    *eh = HandleOfEpollId(*bound_id);
    // The user argument is optional, unlike `eh`; a caller interested only in the handle may pass
    // null.
    if (userArg != nullptr) {
        *userArg = *bound_arg;
    }
    LOG_INFO(kLogClass, "got epoll id={} userArg={} from {} id={}", *bound_id,
             fmt::ptr(*bound_arg), kind, id);
    return 0;
}

// Accepts request ids only, whereas sceHttpSetEpoll also takes templates and connections; their
// ids give kInvalidId here. Clearing a request that has no binding succeeds too.
int sceHttpUnsetEpoll(int id) {
    LOG_INFO(kLogClass, "called id={}", id);
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const std::shared_ptr<HttpRequest> request = FindRequest(id);
    if (request == nullptr) {
        LOG_ERROR(kLogClass, "Invalid reqId={}", id);
        return kInvalidId;
    }
    request->epoll_id = 0;
    request->epoll_user_arg = nullptr;
    LOG_INFO(kLogClass, "cleared epoll binding from reqId={}", id);
    return 0;
}

int sceHttpAbortWaitRequest(void* eh) {
    LOG_INFO(kLogClass, "called eh={}", fmt::ptr(eh));
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (eh == nullptr) {
        LOG_ERROR(kLogClass, "eh is null");
        return kInvalidValue;
    }
    const s32 id = EpollIdOfHandle(eh);
    const std::shared_ptr<Epoll> epoll = FindEpoll(id);
    if (epoll == nullptr) {
        LOG_ERROR(kLogClass, "Invalid epoll handle (id={})", id);
        return kInvalidId;
    }
    // Set under the mutex before the notification, so a thread already waiting sees it on waking,
    // and one that arrives later sees it before it would sleep.
    epoll->aborted = true;
    epoll->wakeup.notify_all();
    LOG_INFO(kLogClass, "epoll id={} abort requested", id);
    return 0;
}

// Returns the number of events written to `nbev`, 0 when none came, or an error code. A timeout of
// 0 polls, a positive one is a limit in microseconds (500000 is half a second), and a negative one
// waits without limit.
int sceHttpWaitRequest(void* eh, OrbisHttpNBEvent* nbev, int maxevents, int timeout) {
    LOG_DEBUG(kLogClass, "called eh={}, nbev={}, maxevents={}, timeout={}", fmt::ptr(eh),
              fmt::ptr(nbev), maxevents, timeout);
    // Taken before the lock, so time spent queueing for the mutex counts towards the timeout.
    const auto start = std::chrono::steady_clock::now();
    Lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (eh == nullptr || maxevents < 1 || nbev == nullptr) {
        LOG_ERROR(kLogClass, "InvalidValue (maxevents={}, eh={}, nbev={})", maxevents,
                  fmt::ptr(eh), fmt::ptr(nbev));
        return kInvalidValue;
    }
    const s32 id = EpollIdOfHandle(eh);
    // Our own reference: a destroy or the last Term on another thread removes
    // the epoll from the table but cannot free it while this call waits.
    const std::shared_ptr<Epoll> epoll = FindEpoll(id);
    if (epoll == nullptr) {
        LOG_ERROR(kLogClass, "Invalid epoll handle (id={})", id);
        return kInvalidId;
    }
    // Tested before the queue: on an aborted epoll the call returns kAborted and leaves queued
    // events where they are.
    if (epoll->aborted) {
        LOG_INFO(kLogClass, "epoll id={} already aborted, returning ABORTED", id);
        return kAborted;
    }
    // Events already queued are delivered at once, even if there are fewer than maxevents; the
    // call never waits to fill the array.
    size_t written = DrainEvents(*epoll, nbev, maxevents);
    if (written != 0) {
        LOG_INFO(kLogClass, "epoll id={} returned {} events (no wait)", id, written);
        return static_cast<int>(written);
    }
    // Nothing is queued at this point, so polling, a destroyed epoll and a shutdown all end with 0
    // and not with an error.
    if (timeout == 0 || epoll->destroyed || g_state.shutting_down.load()) {
        return 0;
    }
    // One condition for both kinds of wait. Each reason to stop waiting has to appear here,
    // because a thread woken for any other reason goes back to sleep.
    const auto ready = [&] {
        return !epoll->events.empty() || epoll->destroyed || epoll->aborted ||
               g_state.shutting_down.load();
    };
    if (timeout > 0) {
        // The result is not needed: after a time-out the queue is empty, so the drain below yields
        // 0 by itself.
        epoll->wakeup.wait_until(lock, start + std::chrono::microseconds{timeout}, ready);
    } else {
        epoll->wakeup.wait(lock, ready);
    }
    // Abort takes precedence over events that arrived during the wait; they stay in the queue.
    if (epoll->aborted) {
        LOG_INFO(kLogClass, "epoll id={} woken by abort, returning ABORTED", id);
        return kAborted;
    }
    // Also runs for a destroyed epoll, so events queued before the destruction still reach this
    // waiter.
    written = DrainEvents(*epoll, nbev, maxevents);
    if (epoll->destroyed) {
        LOG_INFO(kLogClass, "epoll id={} woken because destroyed; returning {} events", id,
                 written);
    } else {
        LOG_INFO(kLogClass, "epoll id={} returned {} events after wait", id, written);
    }
    return static_cast<int>(written);
}

} // namespace Libraries::Http
