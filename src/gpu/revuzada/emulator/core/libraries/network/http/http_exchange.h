#pragma once

// One request on the wire: the hops of an exchange over the HTTP client, the
// redirects it follows itself, and the console codes of transport failures.

#include <optional>
#include <string>

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/http_state.h"

namespace Libraries::Http {

inline constexpr int kMaxRedirects = 5;

struct ResolvedRedirect {
    std::string scheme;  ///< lower case
    std::string host;
    u16 port = 0;
    std::string path;
};

/// Whole seconds of the client's time-outs for a hop: microseconds rounded up,
/// 0 meaning 30 s to connect and 120 s to read and to write.
struct ClientTimeouts {
    u64 connect_s = 0;
    u64 read_s = 0;
    u64 write_s = 0;
};
ClientTimeouts TimeoutsOf(const HttpSettings& settings);

/// scheme "://" host, with ":" port unless it is the scheme's own (80, 443);
/// a host holding ':' (an IPv6 address) in brackets.
std::string BaseUrl(const std::string& scheme, const std::string& host, u16 port);

/// 300, 301, 302, 303 and 307; for a POST only 303.
bool IsFollowableRedirect(int status, s32 method);
/// GET after a 303 unless the method was HEAD; else the method itself.
s32 MethodAfterRedirect(int status, s32 method);
/// The target of a Location value seen from scheme://host:port: an absolute
/// http or https URL, or a path that begins with '/'; nothing for the rest.
/// The authority of a URL is read as RFC 3986 section 3.2 writes it: it ends
/// at '/', '?' or '#'; user information in it gives nothing; the port is
/// digits only (1 to 65535); an IPv6 literal stands in brackets and its host
/// is the address without them.
std::optional<ResolvedRedirect> ResolveRedirectLocation(const std::string& scheme,
                                                        const std::string& host, u16 port,
                                                        const std::string& location);

/// Runs the exchange of `plan`. 0 when a final response (of any status) was
/// obtained: `response` holds it and `bits` is 0x10003. Else a console code,
/// `response` is the empty failure response and `bits` is 0.
s32 RunRealHttpRequest(const SendRequestPlan& plan, HttpResponse& response, u32& bits);

} // namespace Libraries::Http
