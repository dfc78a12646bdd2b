// libSceHttp2's entry points and registration.

#include "emulator/core/libraries/network/http2/http2.h"

#include <map>
#include <mutex>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Http2 {

namespace {

constexpr const char* kLog = "Lib.Http2";

std::mutex g_map_mutex;
/// The connection made for each request.
std::map<s32, s32> requests_to_connections;

s32 Checked(s32 result, const char* text) {
    if (result < 0) {
        LOG_ERROR(kLog, "{}, error = {:#x}", text, static_cast<u32>(result));
    }
    return result;
}

} // namespace

s32 sceHttp2Init(s32 libnetMemId, s32 libsslCtxId, u64 poolSize, s32 maxConcurrentRequest) {
    LOG_ERROR(kLog, "(DUMMY) called");
    return Checked(Libraries::Http::sceHttpInit(libnetMemId, libsslCtxId, poolSize),
                   "Failed to init HTTP context");
}

s32 sceHttp2CreateTemplate(s32 libhttp2CtxId, const char* userAgent, s32 httpVer, s32 autoProxyConf) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpCreateTemplate(libhttp2CtxId, userAgent, httpVer, autoProxyConf),
                   "Failed to create HTTP template");
}

s32 sceHttp2DeleteTemplate(s32 templateId) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpDeleteTemplate(templateId), "Failed to delete HTTP template");
}

s32 sceHttp2CreateRequestWithURL(s32 templateId, const char* method, const char* url, u64 contentLength) {
    LOG_ERROR(kLog, "(STUBBED) called");
    const s32 connection = Checked(Libraries::Http::sceHttpCreateConnectionWithURL(templateId, url, true),
                                   "Failed to create HTTP connection");
    if (connection < 0) {
        return connection;
    }
    const s32 request =
        Checked(Libraries::Http::sceHttpCreateRequestWithURL2(connection, method, url, contentLength),
                "Failed to create HTTP request");
    if (request < 0) {
        return request;
    }
    std::scoped_lock lock{g_map_mutex};
    requests_to_connections[request] = connection;
    return request;
}

s32 sceHttp2DeleteRequest(s32 reqId) {
    LOG_ERROR(kLog, "(STUBBED) called");
    // The entry goes with the request whatever the Http library answers, so
    // a later request can never reach a connection that was not made for it.
    s32 connection = 0;
    {
        std::scoped_lock lock{g_map_mutex};
        if (const auto found = requests_to_connections.find(reqId); found != requests_to_connections.end()) {
            connection = found->second;
            requests_to_connections.erase(found);
        }
    }
    const s32 deleted = Checked(Libraries::Http::sceHttpDeleteRequest(reqId), "Failed to delete HTTP request");
    if (deleted < 0) {
        return deleted;
    }
    return Checked(Libraries::Http::sceHttpDeleteConnection(connection), "Failed to delete HTTP connection");
}

s32 sceHttp2AddRequestHeader(s32 id, const char* name, const char* value, u32 mode) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpAddRequestHeader(id, name, value, static_cast<s32>(mode)),
                   "Failed to add HTTP request header");
}

s32 sceHttp2SetRequestContentLength(s32 id, u64 contentLength) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpSetRequestContentLength(id, contentLength),
                   "Failed to set HTTP request content length");
}

s32 sceHttp2SendRequest(s32 reqId, const void* postData, u64 size) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpSendRequest(reqId, postData, size), "Failed to send HTTP request");
}

s32 sceHttp2AbortRequest(s32 reqId) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpAbortRequest(reqId), "Failed to get abort HTTP request");
}

s32 sceHttp2GetStatusCode(s32 reqId, s32* statusCode) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpGetStatusCode(reqId, statusCode), "Failed to get HTTP status code");
}

s32 sceHttp2GetAllResponseHeaders(s32 reqId, char** header, u64* headerSize) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpGetAllResponseHeaders(reqId, header, headerSize),
                   "Failed to get HTTP response headers");
}

s32 sceHttp2ReadData(s32 reqId, void* data, u64 size) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return Checked(Libraries::Http::sceHttpReadData(reqId, data, size), "Failed to read HTTP data");
}

s32 sceHttp2Term(s32) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

s32 sceHttp2SetPreSendCallback(s32, void*, void*) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

s32 sceHttp2GetResponseContentLength(s32, s32*, u64*) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

s32 ConnectionOfRequest(s32 reqId) {
    std::scoped_lock lock{g_map_mutex};
    const auto found = requests_to_connections.find(reqId);
    return found != requests_to_connections.end() ? found->second : 0;
}

// The other logged entry points: they look at nothing they are given.
#define QM_HTTP2_STUB(name)                    \
    s32 name();                                \
    s32 name() {                               \
        LOG_ERROR(kLog, "(STUBBED) called");   \
        return 0;                              \
    }
#include "emulator/core/libraries/network/http2/http2_stub_names.inc"
#undef QM_HTTP2_STUB

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
#define QM_HTTP2_RECORD(nid, name)                                                               \
    sym->AddSymbol(nid, "libSceHttp2", "libSceHttp2", Core::Loader::SymbolType::Function,     \
                   reinterpret_cast<u64>(HleAddress(&name)));
#include "emulator/core/libraries/network/http2/http2_records.inc"
#undef QM_HTTP2_RECORD
}

} // namespace Libraries::Http2
