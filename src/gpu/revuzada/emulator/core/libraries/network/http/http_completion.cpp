/*
 * Marks the start and the end of a request's exchange in the shared state, and formats a
 * response's headers as text. BeginRequestExchange claims a Created request; StoreRequestOutcome
 * later publishes the result, wakes the waiters and queues an epoll event. Each takes
 * g_state.mutex for its own duration only, so a request can be aborted or deleted in between, and
 * the second checks for that before storing.
 */
#include "emulator/core/libraries/network/http/http_completion.h"

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

// With the label "404 Not Found" the first line ends in "404 Not Found"; a status whose label is
// only digits, say 799, gives "HTTP/1.1 799 799".
std::string BuildHeaderBlock(int status,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
    const std::string label = HttpStatusLabel(status);
    const std::size_t blank = label.find(' ');
    const std::string reason = blank == std::string::npos ? label : label.substr(blank + 1);
    std::string block = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    for (const auto& [name, value] : headers) {
        block += name;
        block += ": ";
        block += value;
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

void StoreRequestOutcome(const std::shared_ptr<HttpRequest>& request, s32 req_id,
                         HttpResponse response, s32 result, u32 bits) {
    std::scoped_lock lock{g_state.mutex};
    const char* dropped = g_state.shutting_down.load() ? "shutdown"
                          : request->deleted           ? "deleted"
                          : request->state == Aborted  ? "aborted"
                                                       : nullptr;
    // A dropped result leaves the request's state and response untouched and queues no event, but
    // waiters are still woken so they can see the change.
    if (dropped != nullptr) {
        LOG_INFO(kLogClass,
                 "reqId={} worker finished but request was {} before completion; dropping result "
                 "(would have been status={}, errno={:#x})",
                 req_id, dropped, response.status, static_cast<u32>(result));
        request->wakeup.notify_all();
        return;
    }
    response.read_offset = 0;
    request->response = std::move(response);
    request->state = Completed;
    request->transport_result = result;
    if (result == 0) {
        LOG_INFO(kLogClass, "(SUCCESS) reqId={} status={} body={} bytes", req_id,
                 request->response.status, request->response.body.size());
    } else {
        LOG_INFO(kLogClass, "(TRANSPORT FAIL) reqId={} -> {} (body {} bytes, errno={:#x})", req_id,
                 request->response.status, request->response.body.size(),
                 static_cast<u32>(result));
    }
    request->wakeup.notify_all();
    if (request->epoll_id == 0) {
        return;
    }
    // Looked up by id, since the epoll object may have been destroyed while the exchange ran.
    const auto it = g_state.epolls.find(request->epoll_id);
    if (it == g_state.epolls.end() || it->second->destroyed) {
        return;
    }
    // On failure the caller's `bits` are ignored and the event carries kEventFailure alone.
    const u32 event_bits = result == 0 ? bits : kEventFailure;
    it->second->events.push_back(
        OrbisHttpNBEvent{event_bits, event_bits, req_id, 0, request->epoll_user_arg});
    it->second->wakeup.notify_all();
    LOG_DEBUG(kLogClass, "pushed epoll event for reqId={} on epoll={} bits={:#x}", req_id,
              request->epoll_id, event_bits);
}

std::shared_ptr<HttpRequest> BeginRequestExchange(s32 req_id) {
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return nullptr;
    }
    std::shared_ptr<HttpRequest> request = FindRequest(req_id);
    // Only a Created request passes, and the state changes under the same lock, so a second call
    // for the same id gets null and no exchange starts twice.
    if (request == nullptr || request->state != Created) {
        return nullptr;
    }
    request->state = InFlight;
    return request;
}

} // namespace Libraries::Http
