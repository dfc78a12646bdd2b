// The Http library's objects: library contexts, templates, connections and
// requests, their ids and their life.

#include "emulator/core/libraries/network/http/http.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

// The state that all calls share. Its mutex guards the object maps and the id counters. The
// sceHttp functions here take it themselves, while NextObjectId, FindRequest and the Resolve
// functions take no lock and rely on the caller to hold it.
HttpState g_state;

namespace {

// Indexed by method code, so the order is fixed: entry 8 has to stay the one for kMethodCustom.
constexpr const char* kMethodNames[] = {"GET",   "POST",  "HEAD",    "OPTIONS", "PUT",
                                        "DELETE", "TRACE", "CONNECT", "CUSTOM"};
// Codes 0, 1, 2, 4, 5, 6 and 8 are accepted; 3 (OPTIONS) and 7 (CONNECT) are not.
constexpr u32 kAcceptedMethods = 0x177;
// Also the highest valid code, used as the upper bound wherever a method is checked or named.
constexpr s32 kMethodCustom = 8;

int NotInitialized() {
    LOG_ERROR(kLogClass, "Not initialized");
    return kLibraryNotInitialized;
}

// `text` must not be null, so BuildRequestUrl tests the path for null before it calls this.
bool HasLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// A request target may hold no blank and no control byte: CR or LF would end
// the request line early and let a URL write headers of its own.
bool IsCleanUrl(const char* url) {
    for (const char* p = url; *p != '\0'; ++p) {
        // The cast keeps bytes from 0x80 up acceptable; as a signed char they would be negative
        // and fail the test below.
        const auto c = static_cast<u8>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Writes the outputs only on success. "HTTPS" is stored as "https" with secure set; the lower case
// matters because host override keys are compared exactly.
bool ParseScheme(const char* text, std::string& scheme, bool& secure) {
    const std::string lower = Common::ToLower(text);
    if (lower != "http" && lower != "https") {
        return false;
    }
    secure = lower == "https";
    scheme = std::move(lower);
    return true;
}

std::string ConnectionBase(const HttpConnection& c) {
    return fmt::format("{}://{}:{}", c.scheme, c.host, c.port);
}

// The URL of a request made from a connection and a path.
int BuildRequestUrl(s32 connId, const char* path, std::string& url) {
    // The lock ends with this function, before the caller goes on to sceHttpCreateRequestWithURL,
    // which locks again. The connection may be deleted in between, so that function looks the id
    // up anew.
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const auto it = g_state.connections.find(connId);
    if (it == g_state.connections.end()) {
        LOG_ERROR(kLogClass, "Invalid connId={}", connId);
        return kInvalidId;
    }
    if (path == nullptr) {
        LOG_ERROR(kLogClass, "path is null");
        return kInvalidValue;
    }
    if (HasLineBreak(path)) {
        LOG_ERROR(kLogClass, "path contains CR/LF (CRLF-injection rejected): {}", path);
        return kInvalidValue;
    }
    url = ConnectionBase(it->second);
    if (path[0] != '\0') {
        if (path[0] != '/') {
            url += '/';
        }
        url += path;
    }
    return 0;
}

// Checks of the text-method creators before the request is made.
int CheckMethodText(s32 connId, const char* method, bool url_form, const char* text) {
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (!g_state.connections.contains(connId)) {
        LOG_ERROR(kLogClass, "Invalid connId={}", connId);
        return kInvalidId;
    }
    // Only the URL form tests the text here, as BuildRequestUrl has already refused a null path.
    // The test stands before the one for the method, so a call with both null reports the URL.
    if (url_form && text == nullptr) {
        LOG_ERROR(kLogClass, "url is null");
        return kInvalidUrl;
    }
    if (method == nullptr) {
        LOG_ERROR(kLogClass, "method is null");
        return kInvalidValue;
    }
    return 0;
}

// The comparison is case-sensitive, so "get" takes the custom slot. So do "OPTIONS" and "CONNECT":
// their own codes 3 and 7 would be refused, whereas 8 is accepted.
s32 MethodCodeOfText(const char* method) {
    static constexpr std::pair<const char*, s32> kTable[] = {
        {"GET", 0}, {"POST", 1}, {"HEAD", 2}, {"PUT", 4}, {"DELETE", 5}, {"TRACE", 6}};
    for (const auto& [name, code] : kTable) {
        if (std::strcmp(method, name) == 0) {
            return code;
        }
    }
    LOG_INFO(kLogClass, "method '{}' not in standard table; routing via CUSTOM slot", method);
    return kMethodCustom;
}

int CreateWithMethodText(s32 connId, const char* method, const std::string& url,
                         u64 contentLength) {
    // Called without the lock, because the callee takes g_state.mutex itself.
    const int id = sceHttpCreateRequestWithURL(connId, MethodCodeOfText(method), url.c_str(),
                                               contentLength);
    if (id < 0) {
        return id;
    }
    std::scoped_lock lock{g_state.mutex};
    // The request is looked up again since another thread may have deleted it, or ended the
    // library, after the callee released the lock. In that case the name is dropped and the id is
    // still returned.
    const auto it = g_state.requests.find(id);
    if (it != g_state.requests.end()) {
        // Keeps the caller's own text: "PATCH" has only the code 8, from which the word could not
        // be recovered.
        it->second->method_name = method;
    }
    return id;
}

} // namespace

// Templates, connections and requests draw from this one counter, so an id belongs to one kind
// only and the Resolve functions can tell the kind from the id. sceHttpTerm does not reset it,
// which keeps old ids from naming new objects.
s32 NextObjectId() {
    return ++g_state.last_object_id;
}

// Names codes 3 and 7 too, although requests with them are refused. The result is a static text,
// "?" for a code out of range.
const char* MethodName(s32 method) {
    return method >= 0 && method <= kMethodCustom ? kMethodNames[method] : "?";
}

// HTTP header names ignore case, so "Content-Type" and "content-type" are the same header.
bool HeaderNameEquals(const std::string& a, const std::string& b) {
    return Common::EqualsIgnoringCase(a, b);
}

// The pointer leads into the object itself, so use it only under the lock and while the object
// exists. Each connection and request got its own copy of the settings at creation; a change to a
// template reaches only connections made afterwards.
HttpSettings* ResolveSettings(s32 id, const char*& kind) {
    if (auto it = g_state.templates.find(id); it != g_state.templates.end()) {
        kind = "template";
        return &it->second.settings;
    }
    if (auto it = g_state.connections.find(id); it != g_state.connections.end()) {
        kind = "connection";
        return &it->second.settings;
    }
    if (auto it = g_state.requests.find(id); it != g_state.requests.end()) {
        kind = "request";
        return &it->second->settings;
    }
    kind = "";
    return nullptr;
}

// Unlike the settings, headers are not copied when a connection or request is created, so this
// gives only those stored on that one object. For an unknown id `kind` is left unwritten.
HeaderList* ResolveHeaders(s32 id, const char*& kind) {
    if (auto it = g_state.templates.find(id); it != g_state.templates.end()) {
        kind = "template";
        return &it->second.headers;
    }
    if (auto it = g_state.connections.find(id); it != g_state.connections.end()) {
        kind = "connection";
        return &it->second.headers;
    }
    if (auto it = g_state.requests.find(id); it != g_state.requests.end()) {
        kind = "request";
        return &it->second->headers;
    }
    return nullptr;
}

// Hands out the addresses of the object's two epoll fields, so the caller can read or change the
// binding in place. When it returns false the three outputs are untouched. A changed binding does
// not reach connections or requests that already copied the old one.
bool ResolveEpollBinding(s32 id, s32*& epoll_id, void**& user_arg, const char*& kind) {
    if (auto it = g_state.templates.find(id); it != g_state.templates.end()) {
        epoll_id = &it->second.epoll_id;
        user_arg = &it->second.epoll_user_arg;
        kind = "template";
        return true;
    }
    if (auto it = g_state.connections.find(id); it != g_state.connections.end()) {
        epoll_id = &it->second.epoll_id;
        user_arg = &it->second.epoll_user_arg;
        kind = "connection";
        return true;
    }
    if (auto it = g_state.requests.find(id); it != g_state.requests.end()) {
        epoll_id = &it->second->epoll_id;
        user_arg = &it->second->epoll_user_arg;
        kind = "request";
        return true;
    }
    return false;
}

// The shared pointer keeps the request alive after the lock is released, even if it is deleted
// meanwhile. Whoever holds it that long learns of the deletion from `deleted` and `state`.
std::shared_ptr<HttpRequest> FindRequest(s32 id) {
    const auto it = g_state.requests.find(id);
    return it != g_state.requests.end() ? it->second : nullptr;
}

int sceHttpInit(int libnetMemId, int libsslCtxId, u64 poolSize) {
    LOG_INFO(kLogClass, "called libnetMemId={}, libsslCtxId={}, poolSize={}", libnetMemId,
             libsslCtxId, poolSize);
    std::scoped_lock lock{g_state.mutex};
    if (poolSize == 0) {
        LOG_ERROR(kLogClass, "poolSize is zero");
        return kKernelInvalidArgument;
    }
    // Every successful call opens another context with an id of its own, counted apart from the
    // object ids. The library stays up until each of them has been terminated.
    const s32 id = ++g_state.last_ctx_id;
    g_state.contexts.insert(id);
    g_state.initialized = true;
    // Undoes the mark left by an earlier sceHttpTerm, so the library can be started again.
    g_state.shutting_down = false;
    LOG_INFO(kLogClass, "initialized -> ctxId={} (active contexts: {})", id,
             g_state.contexts.size());
    return id;
}

int sceHttpTerm(int libhttpCtxId) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}", libhttpCtxId);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (!g_state.contexts.contains(libhttpCtxId)) {
        LOG_ERROR(kLogClass, "Invalid or already-terminated ctxId={}", libhttpCtxId);
        return kInvalidId;
    }
    g_state.contexts.erase(libhttpCtxId);
    g_state.custom_ca_certs.erase(libhttpCtxId);
    // While other contexts remain, only this context and its certificates go. Templates made under
    // it, with their connections and requests, stay until the last context ends.
    if (!g_state.contexts.empty()) {
        LOG_INFO(kLogClass, "ctxId={} terminated, {} contexts still active", libhttpCtxId,
                 g_state.contexts.size());
        return 0;
    }
    LOG_INFO(kLogClass, "last context terminated, clearing state");
    g_state.shutting_down = true;
    std::size_t in_flight = 0;
    // Counted before the next loop, which overwrites every state with Aborted.
    for (const auto& [id, request] : g_state.requests) {
        in_flight += request->state == InFlight ? 1 : 0;
    }
    if (in_flight != 0) {
        LOG_INFO(kLogClass, "Term: {} request(s) still in flight,results will be abandoned",
                 in_flight);
    }
    // The flags are set before the wake-up so that a woken waiter finds the request ended.
    // Clearing the map later drops only the map's own reference; a thread that still holds the
    // request can finish with it.
    for (auto& [id, request] : g_state.requests) {
        request->deleted = true;
        request->state = Aborted;
        request->wakeup.notify_all();
    }
    // The epolls follow the same order, marked first and woken second, before their map is
    // cleared.
    for (auto& [id, epoll] : g_state.epolls) {
        epoll->destroyed = true;
        epoll->wakeup.notify_all();
    }
    g_state.requests.clear();
    g_state.connections.clear();
    g_state.templates.clear();
    g_state.epolls.clear();
    g_state.custom_ca_certs.clear();
    g_state.initialized = false;
    return 0;
}

int sceHttpCreateTemplate(int libhttpCtxId, const char* userAgent, int httpVer,
                          int isAutoProxyConf) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, userAgent={}, httpVer={}, isAutoProxyConf={}",
             libhttpCtxId, LogText(userAgent), httpVer, isAutoProxyConf);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    if (!g_state.contexts.contains(libhttpCtxId)) {
        LOG_ERROR(kLogClass, "Invalid libhttpCtxId={}", libhttpCtxId);
        return kInvalidId;
    }
    const s32 id = NextObjectId();
    // The id is new, so this creates a fresh entry; the reference is used only under the lock.
    HttpTemplate& t = g_state.templates[id];
    t.ctx_id = libhttpCtxId;
    // A std::string must not be built from a null pointer, so a missing user agent becomes an
    // empty one.
    t.user_agent = userAgent != nullptr ? userAgent : "";
    t.http_ver = httpVer;
    t.auto_proxy_conf = isAutoProxyConf;
    // The default is taken at this moment and passes on with the settings to connections and
    // requests. Changing it later leaves existing templates as they are.
    t.settings.accept_encoding_gzip = g_state.default_accept_gzip;
    LOG_INFO(kLogClass, "created template tmplId={}", id);
    return id;
}

int sceHttpDeleteTemplate(int tmplId) {
    LOG_INFO(kLogClass, "called tmplId={}", tmplId);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    // Connections already made from the template live on: they have their own settings and epoll
    // binding and refer to it only by number.
    if (g_state.templates.erase(tmplId) == 0) {
        LOG_ERROR(kLogClass, "Invalid tmplId={}", tmplId);
        return kInvalidId;
    }
    return 0;
}

int sceHttpCreateConnection(int tmplId, const char* serverName, const char* scheme, u16 port,
                            int isEnableKeepalive) {
    LOG_INFO(kLogClass, "called tmplId={}, serverName={}, scheme={}, port={}, isEnableKeepalive={}",
             tmplId, LogText(serverName), LogText(scheme), port, isEnableKeepalive);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const auto tmpl = g_state.templates.find(tmplId);
    if (tmpl == g_state.templates.end()) {
        LOG_ERROR(kLogClass, "Invalid tmplId={}", tmplId);
        return kInvalidId;
    }
    if (serverName == nullptr) {
        LOG_ERROR(kLogClass, "serverName is null");
        return kInvalidValue;
    }
    HttpConnection c;
    // The null test comes first because ParseScheme reads the text. Null and an unknown scheme end
    // with different error codes.
    if (scheme == nullptr || !ParseScheme(scheme, c.scheme, c.secure)) {
        const int code = scheme == nullptr ? kInvalidValue : kUnknownScheme;
        LOG_ERROR(kLogClass, "scheme rejected: '{}' -> {:#x}", LogText(scheme),
                  static_cast<u32>(code));
        return code;
    }
    c.host = serverName;
    c.port = port;
    // With the empty path only whole-host keys and "*" can match, no path-prefixed ones. This runs
    // under g_state.mutex, and the first call in the process also reads the overrides file.
    ApplyHostOverride(c.scheme, c.host, c.port, c.secure, {});
    // Taken after the last check that can fail, so a refused call uses up no id.
    const s32 id = NextObjectId();
    c.tmpl_id = tmplId;
    // Built after the override, so the stored URL shows the redirected host.
    c.url = ConnectionBase(c);
    c.keep_alive = isEnableKeepalive != 0;
    c.settings = tmpl->second.settings;
    c.epoll_id = tmpl->second.epoll_id;
    c.epoll_user_arg = tmpl->second.epoll_user_arg;
    LOG_INFO(kLogClass, "created connection connId={} url={}", id, c.url);
    g_state.connections.emplace(id, std::move(c));
    return id;
}

int sceHttpCreateConnectionWithURL(int tmplId, const char* url, bool enableKeepalive) {
    LOG_INFO(kLogClass, "called tmplId={}, url={}, enableKeepalive={}", tmplId, LogText(url),
             enableKeepalive);
    {
        // An early check that reports a bad template before any fault of the URL. The lock is
        // released for the parsing and the override, so its result has to be confirmed below.
        std::scoped_lock lock{g_state.mutex};
        if (!g_state.initialized) {
            return NotInitialized();
        }
        if (!g_state.templates.contains(tmplId)) {
            LOG_ERROR(kLogClass, "Invalid tmplId={}", tmplId);
            return kInvalidId;
        }
    }
    if (url == nullptr) {
        LOG_ERROR(kLogClass, "url is null");
        return kInvalidUrl;
    }
    url = GameUrl(url);
    if (!IsCleanUrl(url)) {
        LOG_ERROR(kLogClass, "url holds a blank or a control byte (rejected)");
        return kInvalidValue;
    }
    // The URL is parsed twice: the first pass only asks how many bytes are needed, the second
    // fills `element` using a pool of that size. The pool must outlive the reads of `element`.
    u64 need = 0;
    int rc = sceHttpUriParse(nullptr, url, nullptr, &need, 0);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "URI pre-parse failed: {:#x}", static_cast<u32>(rc));
        return rc;
    }
    std::vector<char> pool(static_cast<std::size_t>(need), '\0');
    OrbisHttpUriElement element{};
    rc = sceHttpUriParse(&element, url, pool.data(), nullptr, need);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "URI parse failed: {:#x}", static_cast<u32>(rc));
        return rc;
    }
    HttpConnection c;
    if (element.scheme[0] == '\0' || !ParseScheme(element.scheme, c.scheme, c.secure)) {
        const int code = element.scheme[0] == '\0' ? kInvalidValue : kUnknownScheme;
        LOG_ERROR(kLogClass, "URL scheme rejected: '{}' -> {:#x}", element.scheme,
                  static_cast<u32>(code));
        return code;
    }
    if (element.hostname[0] == '\0') {
        LOG_ERROR(kLogClass, "URL has no hostname");
        return kInvalidUrl;
    }
    c.host = element.hostname;
    c.port = element.port;
    // A URL without a path counts as "/", so path-prefixed keys are searched too and one such as
    // "a.example/" can match.
    const std::string path = element.path[0] != '\0' ? element.path : "/";
    ApplyHostOverride(c.scheme, c.host, c.port, c.secure, path);

    // The library may have been ended or the template deleted while the lock was free, so both are
    // checked again and the template is looked up only now.
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized (raced with Term?)");
        return kLibraryNotInitialized;
    }
    const auto tmpl = g_state.templates.find(tmplId);
    if (tmpl == g_state.templates.end()) {
        LOG_ERROR(kLogClass, "Invalid tmplId={} (raced with DeleteTemplate?)", tmplId);
        return kInvalidId;
    }
    const s32 id = NextObjectId();
    c.tmpl_id = tmplId;
    // Keeps the URL from before the override, while host, port and scheme hold the redirected
    // values. sceHttpCreateRequest builds on those and not on this text.
    c.url = url;
    c.keep_alive = enableKeepalive;
    c.settings = tmpl->second.settings;
    c.epoll_id = tmpl->second.epoll_id;
    c.epoll_user_arg = tmpl->second.epoll_user_arg;
    LOG_INFO(kLogClass, "created connection connId={} host={} port={} scheme={}", id, c.host,
             c.port, c.scheme);
    g_state.connections.emplace(id, std::move(c));
    return id;
}

int sceHttpDeleteConnection(int connId) {
    LOG_INFO(kLogClass, "called connId={}", connId);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    // Requests made from the connection stay in their map with their own copies of its settings
    // and epoll binding.
    if (g_state.connections.erase(connId) == 0) {
        LOG_ERROR(kLogClass, "Invalid connId={}", connId);
        return kInvalidId;
    }
    return 0;
}

// The other three request creators end here, so its checks hold for them too. A CreateRequest call
// has its finished URL checked once more, which also refuses blanks that the line-break test let
// through.
int sceHttpCreateRequestWithURL(int connId, int method, const char* url, u64 contentLength) {
    LOG_INFO(kLogClass, "called connId={}, method={}, url={}, contentLength={}", connId, method,
             LogText(url), contentLength);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const auto conn = g_state.connections.find(connId);
    if (conn == g_state.connections.end()) {
        LOG_ERROR(kLogClass, "Invalid connId={}", connId);
        return kInvalidId;
    }
    if (url == nullptr) {
        LOG_ERROR(kLogClass, "url is null");
        return kInvalidUrl;
    }
    url = GameUrl(url);
    if (!IsCleanUrl(url)) {
        LOG_ERROR(kLogClass, "url holds a blank or a control byte (rejected)");
        return kInvalidValue;
    }
    // The range is tested before the shift, since shifting by a negative or too large count is
    // undefined. Method 3 gives 0x177 >> 3 = 0x2E with its lowest bit clear and is refused; method
    // 8 gives 1 and passes.
    if (method < 0 || method > kMethodCustom || ((kAcceptedMethods >> method) & 1) == 0) {
        LOG_ERROR(kLogClass, "method {} not accepted", method);
        return kMethodRefused;
    }
    const s32 id = NextObjectId();
    auto request = std::make_shared<HttpRequest>();
    request->conn_id = connId;
    request->method = method;
    request->url = url;
    request->content_length = contentLength;
    // Copied from the connection, not from the template, so changes made on the connection so far
    // are included.
    request->settings = conn->second.settings;
    request->epoll_id = conn->second.epoll_id;
    request->epoll_user_arg = conn->second.epoll_user_arg;
    g_state.requests.emplace(id, std::move(request));
    LOG_INFO(kLogClass, "created request reqId={}", id);
    return id;
}

int sceHttpCreateRequest(int connId, int method, const char* path, u64 contentLength) {
    LOG_INFO(kLogClass, "called connId={}, method={}, path={}, contentLength={}", connId, method,
             LogText(path), contentLength);
    std::string url;
    if (const int rc = BuildRequestUrl(connId, path, url); rc < 0) {
        return rc;
    }
    return sceHttpCreateRequestWithURL(connId, method, url.c_str(), contentLength);
}

int sceHttpCreateRequest2(int connId, const char* method, const char* path, u64 contentLength) {
    LOG_INFO(kLogClass, "called connId={}, method={}, path={}, contentLength={}", connId,
             LogText(method), LogText(path), contentLength);
    std::string url;
    // Runs before the method check, so a call with both path and method null reports the path.
    if (const int rc = BuildRequestUrl(connId, path, url); rc < 0) {
        return rc;
    }
    if (const int rc = CheckMethodText(connId, method, false, path); rc < 0) {
        return rc;
    }
    return CreateWithMethodText(connId, method, url, contentLength);
}

int sceHttpCreateRequestWithURL2(int connId, const char* method, const char* url,
                                 u64 contentLength) {
    LOG_INFO(kLogClass, "called connId={}, method={}, url={}, contentLength={}", connId,
             LogText(method), LogText(url), contentLength);
    if (const int rc = CheckMethodText(connId, method, true, url); rc < 0) {
        return rc;
    }
    // CheckMethodText has ruled out null, and GameUrl turns an empty URL into the regional one
    // before the string is built.
    return CreateWithMethodText(connId, method, GameUrl(url), contentLength);
}

int sceHttpDeleteRequest(int reqId) {
    LOG_INFO(kLogClass, "called reqId={}", reqId);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        return NotInitialized();
    }
    const auto it = g_state.requests.find(reqId);
    if (it == g_state.requests.end()) {
        LOG_ERROR(kLogClass, "Invalid reqId={}", reqId);
        return kInvalidId;
    }
    HttpRequest& request = *it->second;
    // Only a log line; a request that was never sent is deleted in the same way as the others.
    if (request.state == Created) {
        LOG_INFO(kLogClass,
                 "reqId={} abandoned before sceHttpSendRequest (state=Created); {} headers, "
                 "content_length={} were prepared but never transmitted",
                 reqId, request.headers.size(), request.content_length);
    }
    request.deleted = true;
    request.state = Aborted;
    request.wakeup.notify_all();
    // Comes last because `request` refers into this entry: if no one else holds the request,
    // erasing it frees the object.
    g_state.requests.erase(it);
    return 0;
}

} // namespace Libraries::Http
