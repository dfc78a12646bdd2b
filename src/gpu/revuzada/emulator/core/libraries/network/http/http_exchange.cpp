// The exchange of one request: one HTTP client per hop, redirects followed
// here (never by the client), bodies bounded, and the client's failures turned
// into the console's codes.

#include "emulator/core/libraries/network/http/http_exchange.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_completion.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_trust.h"

namespace Libraries::Http {

namespace {

constexpr s32 kHopGet = 0;
constexpr s32 kHopPost = 1;
constexpr s32 kHopHead = 2;
constexpr s32 kHopOptions = 3;
constexpr s32 kHopPut = 4;
constexpr s32 kHopDelete = 5;
constexpr s32 kHopCustom = 8;

constexpr s32 kExchangeUnknown = static_cast<s32>(0x80431081);
constexpr s32 kExchangeConnect = static_cast<s32>(0x80436007);
constexpr s32 kExchangeReadWrite = static_cast<s32>(0x80431085);
constexpr s32 kExchangeRedirects = static_cast<s32>(0x80431063);
constexpr s32 kExchangeTls = static_cast<s32>(0x80431075);
constexpr s32 kExchangeTimeout = static_cast<s32>(0x80431068);

u64 RoundUpSeconds(u32 us, u64 when_zero) {
    return us == 0 ? when_zero : (static_cast<u64>(us) + 999'999) / 1'000'000;
}

s32 ConsoleCodeOf(httplib::Error error) {
    switch (error) {
    case httplib::Error::Success:
        return 0;
    case httplib::Error::Connection:
        return kExchangeConnect;
    case httplib::Error::Read:
    case httplib::Error::Write:
        return kExchangeReadWrite;
    case httplib::Error::ExceedRedirectCount:
        return kExchangeRedirects;
    case httplib::Error::Canceled:
        return kAborted;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
        return kExchangeTls;
    case httplib::Error::ConnectionTimeout:
        return kExchangeTimeout;
    default:
        return kExchangeUnknown;
    }
}

bool HasHeader(const HeaderList& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (HeaderNameEquals(key, name)) {
            return true;
        }
    }
    return false;
}

void RemoveHeaders(HeaderList& headers, std::initializer_list<const char*> names) {
    std::erase_if(headers, [&](const auto& header) {
        for (const char* name : names) {
            if (HeaderNameEquals(header.first, name)) {
                return true;
            }
        }
        return false;
    });
}

HttpResponse FailureResponse() {
    return HttpResponse{};
}

// Adds the certificates the game loaded to the client's one trust store,
// beside OpenSSL's default verify paths.
void AddTrust(httplib::Client& client, const SendRequestPlan& plan, const std::string& base) {
    client.enable_server_certificate_verification(true);
    SSL_CTX* context = client.ssl_context();
    if (context == nullptr) {
        return;
    }
    SSL_CTX_set_default_verify_paths(context);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const std::vector<u8>& der : plan.custom_ca_certs) {
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) {
            continue;
        }
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    TrustWindowsRoots(client, base);
}

struct HopResult {
    s32 code = 0;
    int status = 0;
    httplib::Headers headers;
    std::vector<u8> body;
};

HopResult RunHop(const SendRequestPlan& plan) {
    HopResult hop;
    const std::string base = BaseUrl(plan.scheme, plan.host, plan.port);
    httplib::Client client(base, std::string{}, std::string{});
    const ClientTimeouts timeouts = TimeoutsOf(plan.settings);
    client.set_connection_timeout(static_cast<time_t>(timeouts.connect_s), 0);
    client.set_read_timeout(static_cast<time_t>(timeouts.read_s), 0);
    client.set_write_timeout(static_cast<time_t>(timeouts.write_s), 0);
    client.set_follow_location(false);
    client.set_decompress(plan.settings.inflate_gzip);
    client.set_keep_alive(false);
    // The path was checked when the request was made; it goes out as the game wrote it.
    client.set_url_encode(false);
    if (plan.scheme == "https") {
        AddTrust(client, plan, base);
    }

    httplib::Request request;
    request.path = plan.path;
    for (const auto& [name, value] : plan.headers) {
        request.headers.emplace(name, value);
    }
    if (plan.settings.accept_encoding_gzip && !HasHeader(plan.headers, "Accept-Encoding")) {
        request.headers.emplace("Accept-Encoding", "gzip");
    }
    bool with_body = false;
    switch (plan.method) {
    case kHopGet:
    case kHopHead:
    case kHopOptions:
        request.method = MethodName(plan.method);
        break;
    case kHopPost:
    case kHopPut:
    case kHopDelete:
        request.method = MethodName(plan.method);
        with_body = true;
        break;
    case kHopCustom:
        request.method = plan.method_name.empty() ? "GET" : plan.method_name;
        with_body = !plan.body.empty();
        break;
    default:
        LOG_ERROR(kLogClass, "Unsupported method {}; using GET", plan.method);
        request.method = "GET";
        break;
    }
    if (with_body) {
        request.body.assign(plan.body.begin(), plan.body.end());
        if (!plan.content_type.empty() && !request.has_header("Content-Type")) {
            request.headers.emplace("Content-Type", plan.content_type);
        }
    }

    // The body goes through here after inflation; past the bound the client
    // stops reading and nothing of it is kept.
    bool over_bound = false;
    request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
        if (hop.body.size() + length > plan.max_body_size) {
            over_bound = true;
            return false;
        }
        hop.body.insert(hop.body.end(), data, data + length);
        return true;
    };

    const auto started = std::chrono::steady_clock::now();
    httplib::Result result = client.send(request);
    if (!result) {
        const httplib::Error error = result.error();
        hop.code = ConsoleCodeOf(error);
        if (over_bound) {
            LOG_ERROR(kLogClass, "response body of {}{} exceeds {} bytes; dropped", base,
                      plan.path, plan.max_body_size);
            hop.code = kExchangeUnknown;
        } else if (error == httplib::Error::Read &&
                   std::chrono::steady_clock::now() - started >=
                       std::chrono::seconds(timeouts.read_s)) {
            // The client reports a read that timed out as a failed read.
            hop.code = kExchangeTimeout;
        } else if (error == httplib::Error::SSLServerVerification) {
            NoteRefusedCertificate(plan.host);
        }
        LOG_ERROR(kLogClass, "cpp-httplib failed for {} {}{}: error={} ({})",
                  MethodName(plan.method), base, plan.path, static_cast<int>(error),
                  httplib::to_string(error));
        hop.body.clear();
        return hop;
    }
    hop.status = result->status;
    hop.headers = result->headers;
    return hop;
}

} // namespace

ClientTimeouts TimeoutsOf(const HttpSettings& settings) {
    return ClientTimeouts{RoundUpSeconds(settings.connect_timeout_us, 30),
                          RoundUpSeconds(settings.recv_timeout_us, 120),
                          RoundUpSeconds(settings.send_timeout_us, 120)};
}

std::string BaseUrl(const std::string& scheme, const std::string& host, u16 port) {
    if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) {
        return fmt::format("{}://{}", scheme, host);
    }
    return fmt::format("{}://{}:{}", scheme, host, port);
}

bool IsFollowableRedirect(int status, s32 method) {
    switch (status) {
    case 300:
    case 301:
    case 302:
    case 307:
        return method != kHopPost;
    case 303:
        return true;
    default:
        return false;
    }
}

s32 MethodAfterRedirect(int status, s32 method) {
    return status == 303 && method != kHopHead ? kHopGet : method;
}

std::optional<ResolvedRedirect> ResolveRedirectLocation(const std::string& scheme,
                                                        const std::string& host, u16 port,
                                                        const std::string& location) {
    if (location.empty()) {
        return std::nullopt;
    }
    const std::size_t colon = location.find("://");
    if (colon != std::string::npos) {
        ResolvedRedirect target;
        target.scheme = Common::ToLower(location.substr(0, colon));
        if (target.scheme != "http" && target.scheme != "https") {
            return std::nullopt;
        }
        const std::size_t start = colon + 3;
        const std::size_t slash = location.find('/', start);
        const std::string authority = location.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (authority.empty()) {
            return std::nullopt;
        }
        const std::size_t port_colon = authority.find(':');
        if (port_colon != std::string::npos) {
            target.host = authority.substr(0, port_colon);
            const std::string rest = authority.substr(port_colon + 1);
            char* end = nullptr;
            const unsigned long value = std::strtoul(rest.c_str(), &end, 10);
            bool digits = false;
            for (const char* p = rest.c_str(); p != end; ++p) {
                digits = digits || (*p >= '0' && *p <= '9');
            }
            if (!digits || value < 1 || value > 65535) {
                return std::nullopt;
            }
            target.port = static_cast<u16>(value);
        } else {
            target.host = authority;
            target.port = target.scheme == "https" ? 443 : 80;
        }
        target.path = slash == std::string::npos ? "/" : location.substr(slash);
        return target;
    }
    if (location.front() == '/') {
        return ResolvedRedirect{scheme, host, port, location};
    }
    return std::nullopt;
}

s32 RunRealHttpRequest(const SendRequestPlan& original, HttpResponse& response, u32& bits) {
    bits = 0;
    SendRequestPlan plan = original;
    int redirects = 0;
    for (;;) {
        HopResult hop = RunHop(plan);
        if (hop.code != 0) {
            response = FailureResponse();
            return hop.code;
        }
        std::vector<std::pair<std::string, std::string>> headers(hop.headers.begin(),
                                                                 hop.headers.end());
        response = HttpResponse{};
        response.status = hop.status;
        response.content_length = hop.body.size();
        response.length_result = 0;
        response.body = std::move(hop.body);
        response.read_offset = 0;
        response.header_text = BuildHeaderBlock(hop.status, headers);
        if (!plan.settings.auto_redirect) {
            break;
        }
        if (redirects == kMaxRedirects) {
            LOG_INFO(kLogClass, "redirect depth limit ({}) reached; returning final response status={}",
                     kMaxRedirects, hop.status);
            break;
        }
        if (!IsFollowableRedirect(hop.status, plan.method)) {
            break;
        }
        const auto location = hop.headers.find("Location");
        if (location == hop.headers.end() || location->second.empty()) {
            LOG_INFO(kLogClass, "{} response without Location header; returning as-is", hop.status);
            break;
        }
        const auto target =
            ResolveRedirectLocation(plan.scheme, plan.host, plan.port, location->second);
        // A redirect from https to plain http would put the request in clear.
        if (!target || (plan.scheme == "https" && target->scheme == "http")) {
            LOG_INFO(kLogClass,
                     "{} response Location='{}' unresolvable (relative or malformed); returning as-is",
                     hop.status, location->second);
            break;
        }
        const bool moved = target->host != plan.host || target->port != plan.port;
        const bool other_origin = moved || target->scheme != plan.scheme;
        plan.scheme = target->scheme;
        plan.host = target->host;
        plan.port = target->port;
        plan.path = target->path;
        const s32 old_method = plan.method;
        plan.method = MethodAfterRedirect(hop.status, old_method);
        if (hop.status == 303 && old_method != kHopHead) {
            plan.body.clear();
            plan.content_type.clear();
            RemoveHeaders(plan.headers, {"Content-Type", "Content-Length"});
        }
        if (moved) {
            const bool default_port = (plan.scheme == "https" && plan.port == 443) ||
                                      (plan.scheme == "http" && plan.port == 80);
            const std::string host_value =
                default_port ? plan.host : fmt::format("{}:{}", plan.host, plan.port);
            for (auto& [name, value] : plan.headers) {
                if (HeaderNameEquals(name, "Host")) {
                    value = host_value;
                }
            }
        }
        if (other_origin) {
            // Credentials are the first origin's; another origin never sees them.
            RemoveHeaders(plan.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
        }
        LOG_INFO(kLogClass, "redirect: depth={} status={} {} -> {} {}://{}:{}{}", redirects,
                 hop.status, MethodName(old_method), MethodName(plan.method), plan.scheme,
                 plan.host, plan.port, plan.path);
        ++redirects;
    }
    bits = kEventResponse;
    return 0;
}

} // namespace Libraries::Http
