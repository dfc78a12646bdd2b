#pragma once

// Sending a request: the plan that sceHttpSendRequest freezes for the
// exchange, the co-op route's hook on it, and the send worker.

#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_state.h"

namespace Libraries::Http {

/// The bound on a response body (after inflation) unless QM_HTTP_MAX_BODY
/// names another number of bytes.
inline constexpr u64 kDefaultMaxBodySize = 256ull << 20;

/// Everything one exchange needs, copied out of the library's objects when the
/// request is sent; it points into no game memory.
struct SendRequestPlan {
    std::string scheme;  ///< "http" or "https" (empty when the connection was gone)
    std::string host;
    u16 port = 0;
    std::string path;  ///< from the request URL's first '/' after "://"; "/" without one
    s32 method = 0;
    std::string method_name;
    std::string content_type;  ///< the first Content-Type header's value
    std::vector<u8> body;
    HeaderList headers;  ///< the template's, then the connection's, then the request's
    HttpSettings settings;
    /// DER certificates loaded for the library context of the request's template.
    std::vector<std::vector<u8>> custom_ca_certs;
    /// Bytes of body (after inflation) past which the exchange fails.
    u64 max_body_size = kDefaultMaxBodySize;
};

/// QM_HTTP_MAX_BODY (a number of bytes), read once; kDefaultMaxBodySize when
/// unset or not a positive number.
u64 MaxBodySize();

/// The co-op route's chance to rewrite a plan's target and add headers before
/// it is dispatched. The route is not part of this library yet: it leaves every
/// plan as it is and reports false.
bool ApplyQuillmoorRevuzadaRoute(SendRequestPlan& plan);

/// Hands the request to a worker thread of its own and returns 0, or refuses it
/// (0x80431001 not initialised, 0x80431100 no such request, 0x80431066 sent
/// already, 0x80431080 aborted). The post data is copied before it returns.
int sceHttpSendRequest(int reqId, const void* postData, u64 size);

} // namespace Libraries::Http
