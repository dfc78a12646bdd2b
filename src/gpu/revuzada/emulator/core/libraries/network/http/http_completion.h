#pragma once

// The completion side of a request's exchange: what the send worker does once
// its exchange has ended, and the header block it hands to the game.

#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_state.h"

namespace Libraries::Http {

/// The header block of a response: "HTTP/1.1 " status and reason, CR LF, one
/// "name: value" CR LF per header, then an empty line.
std::string BuildHeaderBlock(int status,
                             const std::vector<std::pair<std::string, std::string>>& headers);

/// Stores an exchange's outcome under the state mutex: drops it (and only
/// wakes the waiters) when the library is shutting down or the request was
/// deleted or aborted; else moves `response` in, marks the request Completed
/// with `result` as its transport result, wakes its waiters and queues an
/// event on its bound epoll (`bits` on success, the failure bits otherwise).
void StoreRequestOutcome(const std::shared_ptr<HttpRequest>& request, s32 req_id,
                         HttpResponse response, s32 result, u32 bits);

/// Moves a Created request to InFlight and hands back the shared reference
/// that the send worker keeps; null when it is no Created request.
std::shared_ptr<HttpRequest> BeginRequestExchange(s32 req_id);

} // namespace Libraries::Http
