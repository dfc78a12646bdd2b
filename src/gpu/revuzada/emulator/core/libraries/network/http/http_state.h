#pragma once

// The Http library's state: one process-wide record, guarded by one mutex,
// holding the library contexts and the templates, connections, requests and
// epoll objects by id. Objects are copied down at creation (settings and
// epoll binding); header lists are joined only when a request is sent.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Libraries::Http {

struct HttpSettings {
    u32 connect_timeout_us = 0;
    u32 send_timeout_us = 0;
    u32 recv_timeout_us = 0;
    u32 resolve_timeout_us = 0;
    s32 resolve_retry = 0;
    u64 recv_block_size = 0;
    u64 response_header_max = 0;
    bool auto_redirect = true;
    bool inflate_gzip = true;
    bool accept_encoding_gzip = true;
    u32 ssl_flags = 0xA5;
    bool nonblock = false;
    std::string proxy_host;
    u16 proxy_port = 0;
    s32 http_conf = 0;
    s32 wlan_conf = 0;
};

/// An ordered list of (name, value); names compare without regard to case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpTemplate {
    s32 ctx_id = 0;
    std::string user_agent;
    s32 http_ver = 0;
    s32 auto_proxy_conf = 0;
    HttpSettings settings;
    s32 epoll_id = 0;
    void* epoll_user_arg = nullptr;
    HeaderList headers;
};

struct HttpConnection {
    s32 tmpl_id = 0;
    std::string url;
    std::string scheme;
    std::string host;
    u16 port = 0;
    bool keep_alive = false;
    bool secure = false;
    HttpSettings settings;
    s32 epoll_id = 0;
    void* epoll_user_arg = nullptr;
    HeaderList headers;
};

enum RequestState : s32 {
    Created = 0,
    InFlight = 1,
    Completed = 2,
    Aborted = 3,
};

struct HttpResponse {
    s32 status = 0;
    u64 content_length = 0;
    s32 length_result = static_cast<s32>(0x80431071);
    std::vector<u8> body;
    u64 read_offset = 0;
    std::string header_text;
};

struct HttpRequest {
    s32 conn_id = 0;
    s32 method = 0;
    std::string method_name;
    std::string url;
    u64 content_length = 0;
    s32 state = Created;
    bool deleted = false;
    s32 transport_result = 0;
    HttpSettings settings;
    HttpResponse response;
    std::condition_variable wakeup;
    s32 epoll_id = 0;
    void* epoll_user_arg = nullptr;
    HeaderList headers;
};

/// One finished request as the game's epoll wait reports it (24 bytes).
struct OrbisHttpNBEvent {
    u32 events;
    u32 eventDetail;
    s32 id;
    u32 padding;
    void* userArg;
};
static_assert(sizeof(OrbisHttpNBEvent) == 24);

inline constexpr u32 kEventResponse = 0x10003;
inline constexpr u32 kEventFailure = 0x20010;

struct Epoll {
    s32 ctx_id = 0;
    std::deque<OrbisHttpNBEvent> events;
    std::condition_variable wakeup;
    bool destroyed = false;
    bool aborted = false;
};

struct HttpState {
    std::mutex mutex;
    bool initialized = false;
    s32 last_ctx_id = 0;
    s32 last_object_id = 0;
    bool default_accept_gzip = true;
    std::set<s32> contexts;
    /// CA certificates (PEM or DER bytes) that the game loaded, per context.
    std::map<s32, std::vector<std::vector<u8>>> custom_ca_certs;
    std::unordered_map<s32, HttpTemplate> templates;
    std::unordered_map<s32, HttpConnection> connections;
    std::unordered_map<s32, std::shared_ptr<HttpRequest>> requests;
    std::unordered_map<s32, std::shared_ptr<Epoll>> epolls;
    std::atomic<bool> shutting_down{false};
};

extern HttpState g_state;

// The lookups below expect g_state.mutex to be held.

/// The settings of the template, connection or request with that id (searched
/// in that order) and its level name; null and "" when none has it.
HttpSettings* ResolveSettings(s32 id, const char*& kind);
/// The header list of the object with that id; null (kind untouched) when none.
HeaderList* ResolveHeaders(s32 id, const char*& kind);
/// The epoll binding fields of the object with that id; false when none.
bool ResolveEpollBinding(s32 id, s32*& epoll_id, void**& user_arg, const char*& kind);

/// The request with that id, or null.
std::shared_ptr<HttpRequest> FindRequest(s32 id);

/// The next id of the shared object counter.
s32 NextObjectId();

/// The name under which a method code is logged; "?" above 8.
const char* MethodName(s32 method);

/// Whether two header names match: equal length, bytes equal after tolower.
bool HeaderNameEquals(const std::string& a, const std::string& b);

/// The text that a header's value is logged as: the value itself, or for
/// credentials (Authorization, Proxy-Authorization, Cookie, Set-Cookie, the
/// party header and any "-Token" header) "<redacted, N bytes>".
std::string LoggedHeaderValue(const std::string& name, const std::string& value);

} // namespace Libraries::Http
