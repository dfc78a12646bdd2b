// sceHttpSendRequest: the plan frozen from the request, its dispatch and the
// worker thread that runs the exchange and stores its outcome.

#include "emulator/core/libraries/network/http/http_send.h"

#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_completion.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_exchange.h"

namespace Libraries::Http {

namespace {

constexpr s32 kSendMethodCustom = 8;

const char* SendBool(bool value) {
    return value ? "true" : "false";
}

std::string SendAddress(const void* pointer) {
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer));
}

// The path the request's URL names: from the first '/' after "://".
std::string PlanPath(const std::string& url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        return "/";
    }
    const std::size_t slash = url.find('/', scheme_end + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

void LogHeaders(const char* level, const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        LOG_INFO(kLogClass, "  header[{}] {}: {}", level, name, LoggedHeaderValue(name, value));
    }
}

// The Info dump of everything the send takes from the request. State mutex held.
void DumpSend(s32 reqId, const HttpRequest& request, u64 size) {
    const HttpSettings& s = request.settings;
    const char* method = !request.method_name.empty() ? request.method_name.c_str()
                         : request.method >= 0 && request.method <= kSendMethodCustom
                             ? MethodName(request.method)
                             : "(unset)";
    LOG_INFO(kLogClass, "--- SendRequest dump reqId={} ---", reqId);
    LOG_INFO(kLogClass, "  method={} url={} body_size={}", method,
             request.url.empty() ? "(unset)" : request.url, size);
    const auto connection = g_state.connections.find(request.conn_id);
    const HttpTemplate* tmpl = nullptr;
    if (connection != g_state.connections.end()) {
        const HttpConnection& c = connection->second;
        LOG_INFO(kLogClass, "  connection: {}://{}:{} keep_alive={} secure={}", c.scheme, c.host,
                 c.port, SendBool(c.keep_alive), SendBool(c.secure));
        const auto t = g_state.templates.find(c.tmpl_id);
        if (t != g_state.templates.end()) {
            tmpl = &t->second;
            LOG_INFO(kLogClass, "  template: ua=\"{}\" http_ver={} auto_proxy_conf={}",
                     tmpl->user_agent, tmpl->http_ver, tmpl->auto_proxy_conf);
        }
    }
    LOG_INFO(kLogClass, "  timeouts: connect={}us send={}us recv={}us resolve={}us resolve_retry={}",
             s.connect_timeout_us, s.send_timeout_us, s.recv_timeout_us, s.resolve_timeout_us,
             s.resolve_retry);
    LOG_INFO(kLogClass, "  flags: auto_redirect={} inflate_gzip={} accept_encoding_gzip={} nonblock={}",
             SendBool(s.auto_redirect), SendBool(s.inflate_gzip),
             SendBool(s.accept_encoding_gzip), SendBool(s.nonblock));
    LOG_INFO(kLogClass, "  buffers: recv_block_size={} response_header_max={}", s.recv_block_size,
             s.response_header_max);
    LOG_INFO(kLogClass, "  ssl_flags={:#x}", s.ssl_flags);
    if (!s.proxy_host.empty() || s.http_conf != 0 || s.wlan_conf != 0) {
        LOG_INFO(kLogClass, "  proxy: {}:{} http_conf={} wlan_conf={}",
                 s.proxy_host.empty() ? "(empty)" : s.proxy_host, s.proxy_port, s.http_conf,
                 s.wlan_conf);
    }
    if (request.epoll_id != 0) {
        LOG_INFO(kLogClass, "  epoll: bound to epoll_id={} user_arg={}", request.epoll_id,
                 SendAddress(request.epoll_user_arg));
    }
    if (tmpl != nullptr) {
        LogHeaders("template", tmpl->headers);
    }
    if (connection != g_state.connections.end()) {
        LogHeaders("connection", connection->second.headers);
    }
    LogHeaders("request", request.headers);
    LOG_INFO(kLogClass, "--- end dump reqId={} ---", reqId);
}

struct WorkerCapture {
    std::shared_ptr<HttpRequest> request;
    s32 req_id = 0;
    SendRequestPlan plan;
    bool online = false;
};

void RunSendWorker(WorkerCapture capture) {
    HttpResponse response;
    u32 bits = 0;
    s32 result = kOffline;
    if (capture.online) {
        result = RunRealHttpRequest(capture.plan, response, bits);
        if (result != 0) {
            response = HttpResponse{};
        }
    }
    StoreRequestOutcome(capture.request, capture.req_id, std::move(response), result, bits);
}

} // namespace

u64 MaxBodySize() {
    static const u64 value = [] {
        const s64 number = EmulatorSettingsImpl::Number("QM_HTTP_MAX_BODY", 0);
        return number > 0 ? static_cast<u64>(number) : kDefaultMaxBodySize;
    }();
    return value;
}

bool ApplyQuillmoorRevuzadaRoute(SendRequestPlan& plan) {
    static_cast<void>(plan);
    return false;
}

int sceHttpSendRequest(int reqId, const void* postData, u64 size) {
    LOG_INFO(kLogClass, "called reqId={}, postData={}, size={}", reqId, SendAddress(postData),
             size);
    WorkerCapture capture;
    capture.req_id = reqId;
    SendRequestPlan& plan = capture.plan;
    {
        std::scoped_lock lock{g_state.mutex};
        if (!g_state.initialized) {
            LOG_ERROR(kLogClass, "Not initialized");
            return kLibraryNotInitialized;
        }
        std::shared_ptr<HttpRequest> request = FindRequest(reqId);
        if (request == nullptr) {
            LOG_ERROR(kLogClass, "Invalid reqId={}", reqId);
            return kInvalidId;
        }
        if (request->state == InFlight || request->state == Completed) {
            LOG_ERROR(kLogClass, "Request already sent (reqId={})", reqId);
            return kSendTwice;
        }
        if (request->state == Aborted) {
            LOG_ERROR(kLogClass, "Request was aborted (reqId={})", reqId);
            return kAborted;
        }
        request->state = InFlight;
        if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
            DumpSend(reqId, *request, size);
        }
        plan.method = request->method;
        plan.method_name = request->method_name;
        if (plan.method == kSendMethodCustom && plan.method_name.empty()) {
            plan.method_name = "PATCH";
        }
        plan.path = PlanPath(request->url);
        plan.settings = request->settings;
        const auto connection = g_state.connections.find(request->conn_id);
        if (connection != g_state.connections.end()) {
            const HttpConnection& c = connection->second;
            plan.scheme = c.scheme;
            plan.host = c.host;
            plan.port = c.port;
            const auto tmpl = g_state.templates.find(c.tmpl_id);
            if (tmpl != g_state.templates.end()) {
                plan.headers = tmpl->second.headers;
                const auto certs = g_state.custom_ca_certs.find(tmpl->second.ctx_id);
                if (certs != g_state.custom_ca_certs.end()) {
                    plan.custom_ca_certs = certs->second;
                }
            }
            plan.headers.insert(plan.headers.end(), c.headers.begin(), c.headers.end());
        }
        plan.headers.insert(plan.headers.end(), request->headers.begin(), request->headers.end());
        for (const auto& [name, value] : plan.headers) {
            if (HeaderNameEquals(name, "Content-Type")) {
                plan.content_type = value;
                break;
            }
        }
        if (postData != nullptr && size != 0) {
            const auto* bytes = static_cast<const u8*>(postData);
            plan.body.assign(bytes, bytes + size);
        }
        plan.max_body_size = MaxBodySize();
        capture.request = std::move(request);
    }
    ApplyQuillmoorRevuzadaRoute(plan);
    capture.online = EmulatorSettingsImpl::IsConnectedToNetwork();
    LOG_INFO(kLogClass, "reqId={} dispatched to async worker [{} {} {}://{}:{}{}]", reqId,
             capture.online ? "ONLINE" : "OFFLINE", MethodName(plan.method), plan.scheme,
             plan.host, plan.port, plan.path);
    std::shared_ptr<HttpRequest> request = capture.request;
    try {
        std::thread(RunSendWorker, std::move(capture)).detach();
    } catch (const std::system_error& error) {
        // The request is in flight already; it ends as a failure, not stuck.
        LOG_ERROR(kLogClass, "reqId={}: no worker thread could be started ({})", reqId,
                  error.what());
        StoreRequestOutcome(request, reqId, HttpResponse{}, kOutOfMemory, 0);
    }
    return 0;
}

} // namespace Libraries::Http
