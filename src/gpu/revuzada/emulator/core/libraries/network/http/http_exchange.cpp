// The exchange of one request: one libcurl transfer per hop, redirects
// followed here (never by the client), the head and body read under the
// bounds of http_bounds.h, the receive time-out held over the whole answer,
// and the client's failures turned into the console's codes.

#include "emulator/core/libraries/network/http/http_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_bounds.h"
#include "emulator/core/libraries/network/http/http_completion.h"
#include "emulator/core/libraries/network/http/http_curl.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_trust.h"

namespace Libraries::Http {

namespace {

using Clock = std::chrono::steady_clock;
using Curl::Api;

/// curl_easy_setopt through the loaded table.
template <typename T>
CURLcode SetOption(CURL* easy, CURLoption option, T value) {
    return (Api().curl_easy_setopt)(easy, option, value);
}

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
constexpr s32 kExchangeProxy = static_cast<s32>(0x80431084);

u64 RoundUpSeconds(u32 us, u64 when_zero) {
    return us == 0 ? when_zero : (static_cast<u64>(us) + 999'999) / 1'000'000;
}

s32 ConsoleCodeOf(CURLcode error) {
    switch (error) {
    case CURLE_OK:
        return 0;
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return kExchangeConnect;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kExchangeProxy;
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer that is no HTTP/1.x
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return kExchangeReadWrite;
    case CURLE_TOO_MANY_REDIRECTS:
        return kExchangeRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
        return kAborted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return kExchangeTls;
    case CURLE_OPERATION_TIMEDOUT:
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

/// A host as a URL or a Host header writes it: an IPv6 literal in brackets.
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct CurlOnce {
    // libcurl loads with the first exchange; without it no hop is made.
    CurlOnce() {
        if (Curl::Load()) {
            Api().curl_global_init(CURL_GLOBAL_DEFAULT);
        }
    }
};

/// One list of request header lines for the client, freed with it.
class HeaderLines {
public:
    HeaderLines() = default;
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;
    ~HeaderLines() {
        if (list_ != nullptr) {
            Api().curl_slist_free_all(list_);
        }
    }
    void Add(const std::string& line) {
        if (curl_slist* more = Api().curl_slist_append(list_, line.c_str())) {
            list_ = more;
        }
    }
    curl_slist* get() const {
        return list_;
    }

private:
    curl_slist* list_ = nullptr;
};

/// What one hop's transfer sees: its head and body under their bounds and the
/// moments that start its time-outs.
struct Transfer {
    const SendRequestPlan* plan = nullptr;
    std::string base;
    ResponseHead head;
    std::optional<ResponseBody> body;
    std::optional<Clock::time_point> request_starts;  ///< the request begins to go out
    std::optional<Clock::time_point> answer_starts;   ///< the request is out: the wait begins
    bool head_request = false;                        ///< a HEAD: its answer has no body
    std::optional<Refusal> framing_refusal;           ///< the answer's framing cannot be read
    explicit Transfer(u64 head_bound) : head(head_bound) {}
};

/// The body of the final answer, framed as its head says, or the refusal of
/// a framing that cannot be read one way only. The client reads the same
/// framing: it takes chunked from any "chunked" coding and reads to the close
/// behind any other Transfer-Encoding, and the codings where the two would
/// part are refused here, before a body byte is taken.
std::optional<Refusal> StartBody(Transfer& transfer) {
    const SendRequestPlan& plan = *transfer.plan;
    ResponseBody::Framing f;
    if (auto refusal = DecideFraming(transfer.head.status(), transfer.head_request,
                                     transfer.head.headers(), f)) {
        return refusal;
    }
    const std::string* coding = FirstHeader(transfer.head.headers(), "Content-Encoding");
    f.inflate = plan.settings.inflate_gzip && coding != nullptr &&
                (HeaderNameEquals(*coding, "gzip") || HeaderNameEquals(*coding, "x-gzip") ||
                 HeaderNameEquals(*coding, "deflate"));
    f.trailer_bound = std::min(ResponseHeaderBound(plan.settings), kMaxTrailerBytes);
    f.body_bound = plan.max_body_size;
    transfer.body.emplace(f);
    return std::nullopt;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.answer_starts) {
        transfer.answer_starts = Clock::now();
    }
    if (!transfer.head.Line(std::string_view(data, length))) {
        return 0;
    }
    if (transfer.head.done() && !transfer.body && !transfer.framing_refusal) {
        transfer.framing_refusal = StartBody(transfer);
        if (transfer.framing_refusal) {
            return 0;
        }
    }
    return length;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Body bytes come after the head's end, where the framing was decided.
    if (!transfer.body) {
        return 0;
    }
    return transfer.body->Feed(data, length) ? length : 0;
}

int OnRequestStarts(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->request_starts = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// The trust of an https hop: OpenSSL's default verify paths and the
// certificates the game loaded, in the client's one trust store.
CURLcode OnTlsContext(CURL*, void* ssl_context, void* user) {
    const auto& transfer = *static_cast<const Transfer*>(user);
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    SSL_CTX_set_default_verify_paths(context);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const std::vector<u8>& der : transfer.plan->custom_ca_certs) {
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (cert == nullptr) {
            continue;
        }
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    // The host must be named by a subjectAltName entry; the subject's common
    // name is never matched (RFC 9525 section 6, which drops the fallback of
    // RFC 6125 that the client alone would take for a certificate without
    // subjectAltName).
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const std::string& host = transfer.plan->host;
    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        // A fully qualified name's final dot is no part of the name matched.
        const std::size_t size = host.size() > 1 && host.back() == '.' ? host.size() - 1 : host.size();
        X509_VERIFY_PARAM_set1_host(param, host.data(), size);
    }
    TrustWindowsRoots(context, transfer.base);
    return CURLE_OK;
}

struct HopResult {
    s32 code = 0;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<u8> body;
};

/// The header lines that go out: the plan's in order, the gzip offer, the
/// body's type, and blanks that keep the client from adding its own
/// Content-Type and Expect.
void AddRequestHeaders(HeaderLines& lines, const SendRequestPlan& plan, bool with_body) {
    for (const auto& [name, value] : plan.headers) {
        // "Name:" alone would tell the client to leave the header out.
        lines.Add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (plan.settings.accept_encoding_gzip && !HasHeader(plan.headers, "Accept-Encoding")) {
        lines.Add("Accept-Encoding: gzip");
    }
    if (with_body && !HasHeader(plan.headers, "Content-Type")) {
        lines.Add(plan.content_type.empty() ? std::string("Content-Type:")
                                            : "Content-Type: " + plan.content_type);
    }
    if (!HasHeader(plan.headers, "Expect")) {
        lines.Add("Expect:");
    }
}

/// The method text of a hop and whether the plan's body goes with it.
struct RequestShape {
    std::string method;
    bool with_body = false;
};

RequestShape ShapeOf(const SendRequestPlan& plan) {
    switch (plan.method) {
    case kHopGet:
    case kHopHead:
    case kHopOptions:
        return {MethodName(plan.method), false};
    case kHopPost:
    case kHopPut:
    case kHopDelete:
        return {MethodName(plan.method), true};
    case kHopCustom:
        return {plan.method_name.empty() ? "GET" : plan.method_name, !plan.body.empty()};
    default:
        LOG_ERROR(kLogClass, "Unsupported method {}; using GET", plan.method);
        return {"GET", false};
    }
}

/// The easy and multi handles of one hop, freed together.
class CurlHop {
public:
    CurlHop()
        : easy_(Curl::Loaded() ? Api().curl_easy_init() : nullptr),
          multi_(Curl::Loaded() ? Api().curl_multi_init() : nullptr) {}
    CurlHop(const CurlHop&) = delete;
    CurlHop& operator=(const CurlHop&) = delete;
    ~CurlHop() {
        if (added_) {
            Api().curl_multi_remove_handle(multi_, easy_);
        }
        if (Curl::Loaded()) {
            Api().curl_easy_cleanup(easy_);
            Api().curl_multi_cleanup(multi_);
        }
    }
    bool ok() const {
        return easy_ != nullptr && multi_ != nullptr;
    }
    CURL* easy() const {
        return easy_;
    }
    CURLM* multi() const {
        return multi_;
    }
    void Start() {
        added_ = Api().curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }

private:
    CURL* easy_;
    CURLM* multi_;
    bool added_ = false;
};

void SetTransferOptions(CURL* easy, Transfer& transfer, const std::string& url,
                        const ClientTimeouts& timeouts, char* error_text) {
    SetOption(easy, CURLOPT_ERRORBUFFER, error_text);
    SetOption(easy, CURLOPT_URL, url.c_str());
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes out as the game wrote it; no proxy of the environment;
    // nothing kept between hops.
    SetOption(easy, CURLOPT_PATH_AS_IS, 1L);
    SetOption(easy, CURLOPT_PROXY, "");
    SetOption(easy, CURLOPT_FORBID_REUSE, 1L);
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The body arrives as it is on the wire: http_bounds.h de-chunks and
    // inflates it under its bounds.
    SetOption(easy, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    SetOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    SetOption(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    SetOption(easy, CURLOPT_HEADERDATA, &transfer);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
    SetOption(easy, CURLOPT_WRITEDATA, &transfer);
    SetOption(easy, CURLOPT_PREREQFUNCTION, &OnRequestStarts);
    SetOption(easy, CURLOPT_PREREQDATA, &transfer);
    SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect_s * 1000));
    // A last stop for the whole hop; Drive holds the finer ones.
    const u64 all_s = timeouts.connect_s + timeouts.write_s + timeouts.read_s + 1;
    SetOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(all_s * 1000));
    if (transfer.plan->scheme == "https") {
        // Server and host-name verification always; the trust is set up by
        // OnTlsContext, not by the client's own bundle.
        SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        SetOption(easy, CURLOPT_CAINFO, nullptr);
        SetOption(easy, CURLOPT_CAPATH, nullptr);
        SetOption(easy, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
        SetOption(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    }
}

/// Runs the transfer to its end, or to the end of its send or receive
/// time-out: the refusal of the time-out that ran out, else nothing;
/// `result` is the client's.
///
/// The send time-out holds from the first byte of the request to its last;
/// the receive time-out from there to the last byte of the answer, head and
/// body together, however the server spreads its bytes.
std::optional<Refusal> Drive(CurlHop& curl, Transfer& transfer, u64 body_size,
                             const ClientTimeouts& timeouts, CURLcode& result) {
    const auto read_limit = std::chrono::seconds(timeouts.read_s);
    const auto write_limit = std::chrono::seconds(timeouts.write_s);
    std::optional<Refusal> expired;
    curl.Start();
    int running = 1;
    while (running != 0) {
        if (Api().curl_multi_perform(curl.multi(), &running) != CURLM_OK || running == 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (transfer.request_starts && !transfer.answer_starts) {
            curl_off_t sent = 0;
            (Api().curl_easy_getinfo)(curl.easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
            if (static_cast<u64>(sent) >= body_size) {
                transfer.answer_starts = now;
            }
        }
        // The receive time-out once the request is out, the send time-out
        // while it goes out, none while connecting (the client's own).
        std::optional<Clock::time_point> deadline;
        if (transfer.answer_starts) {
            deadline = *transfer.answer_starts + read_limit;
        } else if (transfer.request_starts) {
            deadline = *transfer.request_starts + write_limit;
        }
        if (deadline && now >= *deadline) {
            expired = transfer.answer_starts
                          ? Refusal{kExchangeTimeout,
                                    fmt::format("no whole answer within the receive time-out of {} s",
                                                timeouts.read_s)}
                          : Refusal{kExchangeTimeout,
                                    fmt::format("request not sent within the send time-out of {} s",
                                                timeouts.write_s)};
            break;
        }
        // The client wakes sooner for its own sockets and timers.
        auto wait = std::chrono::milliseconds(1000);
        if (deadline) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        Api().curl_multi_poll(curl.multi(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    result = expired ? CURLE_OPERATION_TIMEDOUT : CURLE_OK;
    int left = 0;
    while (CURLMsg* message = Api().curl_multi_info_read(curl.multi(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl.easy() && !expired) {
            result = message->data.result;
        }
    }
    return expired;
}

HopResult RunHop(const SendRequestPlan& plan) {
    static CurlOnce curl_once;
    HopResult hop;
    Transfer transfer(ResponseHeaderBound(plan.settings));
    transfer.plan = &plan;
    transfer.base = BaseUrl(plan.scheme, plan.host, plan.port);
    const std::string url = transfer.base + plan.path;
    const ClientTimeouts timeouts = TimeoutsOf(plan.settings);
    const RequestShape shape = ShapeOf(plan);

    CurlHop curl;
    if (!curl.ok()) {
        LOG_ERROR(kLogClass, "libcurl failed for {} {}: no transfer could be made",
                  MethodName(plan.method), Common::LogText(url));
        hop.code = kExchangeUnknown;
        return hop;
    }
    CURL* easy = curl.easy();
    char error_text[CURL_ERROR_SIZE] = {};
    SetTransferOptions(easy, transfer, url, timeouts, error_text);
    static const char kNoBody[] = "";
    if (shape.with_body) {
        SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
        SetOption(easy, CURLOPT_POSTFIELDS,
                         plan.body.empty() ? kNoBody : reinterpret_cast<const char*>(plan.body.data()));
    }
    if (shape.method == "HEAD") {
        SetOption(easy, CURLOPT_NOBODY, 1L);
        transfer.head_request = true;
    } else if (shape.method != (shape.with_body ? "POST" : "GET")) {
        SetOption(easy, CURLOPT_CUSTOMREQUEST, shape.method.c_str());
    }
    HeaderLines lines;
    AddRequestHeaders(lines, plan, shape.with_body);
    const bool means_content =
        shape.method == "POST" || shape.method == "PUT" || shape.method == "PATCH";
    if (!shape.with_body && means_content && !HasHeader(plan.headers, "Content-Length")) {
        // A method whose content has a meaning says it has none (RFC 9110
        // section 8.6); servers refuse such a request without a length.
        lines.Add("Content-Length: 0");
    }
    SetOption(easy, CURLOPT_HTTPHEADER, lines.get());

    CURLcode result = CURLE_OK;
    std::optional<Refusal> refusal =
        Drive(curl, transfer, shape.with_body ? plan.body.size() : 0, timeouts, result);
    // Our own bounds first: the client only reports that it was stopped.
    if (!refusal && transfer.head.refusal()) {
        refusal = transfer.head.refusal();
    }
    if (!refusal && transfer.framing_refusal) {
        refusal = transfer.framing_refusal;
    }
    if (!refusal && transfer.body && transfer.body->refusal()) {
        refusal = transfer.body->refusal();
    }
    if (!refusal && result == CURLE_RECV_ERROR && transfer.body) {
        refusal = transfer.body->ClientStoppedInTrailers();
    }
    if (!refusal && result == CURLE_OUT_OF_MEMORY && !transfer.head.done()) {
        // The client refuses a line past 100 KiB before handing it over.
        refusal = transfer.head.TooLongLine();
    }
    if (!refusal && result == CURLE_OK && !transfer.head.done()) {
        result = CURLE_PARTIAL_FILE;
        refusal = Refusal{kExchangeReadWrite, "the answer ended inside its head"};
    }
    // A body the client took as whole, or found cut, is whole only when its
    // framing and its compressed stream both reached their ends.
    if (!refusal && (result == CURLE_OK || result == CURLE_PARTIAL_FILE) && transfer.body) {
        refusal = transfer.body->Finish();
        if (refusal && result == CURLE_OK) {
            result = CURLE_PARTIAL_FILE;
        }
    }
    if (refusal || result != CURLE_OK) {
        hop.code = refusal ? refusal->code : ConsoleCodeOf(result);
        if (result == CURLE_PEER_FAILED_VERIFICATION) {
            NoteRefusedCertificate(plan.host);
        }
        // One line, naming the host and the bound or the client's reason.
        // The path may be a server's (a redirect's Location): escaped, as
        // is the client's text, which may quote it.
        LOG_ERROR(kLogClass, "libcurl failed for {} {}: error={} ({})", MethodName(plan.method),
                  Common::LogText(url), static_cast<int>(result),
                  refusal ? refusal->what
                          : Common::LogText(error_text[0] != '\0'
                                                ? error_text
                                                : Api().curl_easy_strerror(result)));
        return hop;
    }
    hop.status = transfer.head.status();
    hop.headers = transfer.head.headers();
    if (transfer.body) {
        hop.body = transfer.body->Take();
    }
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
        return fmt::format("{}://{}", scheme, UrlHost(host));
    }
    return fmt::format("{}://{}:{}", scheme, UrlHost(host), port);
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
        // The authority runs to the next '/', '?' or '#' (RFC 3986 section 3.2).
        const std::size_t start = colon + 3;
        const std::size_t end = location.find_first_of("/?#", start);
        const std::string_view authority =
            std::string_view(location).substr(start, end == std::string::npos ? std::string::npos
                                                                               : end - start);
        // User information in a URL from the network is taken as an error
        // (RFC 9110 section 4.2.4): it serves to hide the host behind it.
        if (authority.empty() || authority.find('@') != std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view port_text;
        bool has_port = false;
        if (authority.front() == '[') {
            // An IPv6 literal in brackets; the host is the address without them.
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            target.host = std::string(authority.substr(1, close - 1));
            in6_addr address{};
            if (inet_pton(AF_INET6, target.host.c_str(), &address) != 1) {
                return std::nullopt;
            }
            const std::string_view rest = authority.substr(close + 1);
            if (!rest.empty() && rest.front() != ':') {
                return std::nullopt;
            }
            has_port = !rest.empty();
            port_text = has_port ? rest.substr(1) : rest;
        } else {
            const std::size_t port_colon = authority.find(':');
            target.host = std::string(authority.substr(0, port_colon));
            has_port = port_colon != std::string_view::npos;
            if (has_port) {
                port_text = authority.substr(port_colon + 1);
            }
            // An http or https URL names a host (RFC 9110 section 4.2.1);
            // brackets belong to IPv6 literals only.
            if (target.host.empty() || target.host.find_first_of("[]") != std::string::npos) {
                return std::nullopt;
            }
        }
        if (has_port) {
            // port = *DIGIT; here 1 to 65535.
            u32 value = 0;
            for (const char c : port_text) {
                if (c < '0' || c > '9') {
                    return std::nullopt;
                }
                value = value * 10 + static_cast<u32>(c - '0');
                if (value > 65535) {
                    return std::nullopt;
                }
            }
            if (value == 0) {
                return std::nullopt;
            }
            target.port = static_cast<u16>(value);
        } else {
            target.port = target.scheme == "https" ? 443 : 80;
        }
        if (end == std::string::npos) {
            target.path = "/";
        } else if (location[end] == '/') {
            target.path = location.substr(end);
        } else {
            target.path = "/" + location.substr(end);  // a query or fragment after the authority
        }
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
        response = HttpResponse{};
        response.status = hop.status;
        response.content_length = hop.body.size();
        response.length_result = 0;
        response.body = std::move(hop.body);
        response.read_offset = 0;
        response.header_text = BuildHeaderBlock(hop.status, hop.headers);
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
        const std::string* location = FirstHeader(hop.headers, "Location");
        if (location == nullptr || location->empty()) {
            LOG_INFO(kLogClass, "{} response without Location header; returning as-is", hop.status);
            break;
        }
        const auto target =
            ResolveRedirectLocation(plan.scheme, plan.host, plan.port, *location);
        // A redirect from https to plain http would put the request in clear.
        if (!target || (plan.scheme == "https" && target->scheme == "http")) {
            LOG_INFO(kLogClass,
                     "{} response Location='{}' unresolvable (relative or malformed); returning as-is",
                     hop.status, Common::LogText(*location));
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
            const std::string host_value = default_port
                                               ? UrlHost(plan.host)
                                               : fmt::format("{}:{}", UrlHost(plan.host), plan.port);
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
                 Common::LogText(plan.host), plan.port, Common::LogText(plan.path));
        ++redirects;
    }
    bits = kEventResponse;
    return 0;
}

} // namespace Libraries::Http
