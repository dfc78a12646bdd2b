// The web API library's requests: made in a user context, sent through the
// Http library to the online service's web API with the user's bearer token,
// read back, and deleted with their Http objects.

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/quillmoor_route.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_internal.h"
#include "emulator/core/libraries/np/np_web_api/np_web_api_state.h"

namespace Libraries::Np::NpWebApi {

namespace {

thread_local s32 t_last_webapi_error = 0;


bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

/// The three lookups of a request operation, each with a reference taken.
struct Found {
    ContextPtr context;
    UserContextPtr user;
    RequestPtr request;
    s32 error = 0;

    ~Found() {
        if (request != nullptr) {
            std::scoped_lock lock{context->lock};
            --request->references;
        }
        releaseUserContext(user);
        releaseContext(context);
    }
};

/// Finds the library context, the user context and (when `mark`) the request
/// with references; without `mark` the request is found without one.
void FindAll(s64 requestId, bool mark, Found& out) {
    out.context = findAndValidateContext(static_cast<s32>(requestId >> 48));
    if (out.context == nullptr) {
        out.error = kErrLibContextNotFound;
        return;
    }
    out.user = findUserContext(out.context, static_cast<s32>(requestId >> 32));
    if (out.user == nullptr) {
        out.error = kErrUserContextNotFound;
        return;
    }
    std::scoped_lock lock{out.context->lock};
    const auto found = out.user->requests.find(requestId);
    if (found == out.user->requests.end()) {
        out.error = kErrRequestNotFound;
        return;
    }
    if (mark) {
        ++found->second->references;
        out.request = found->second;
    }
}

void StartTimer(OrbisNpWebApiContext& context, OrbisNpWebApiRequest& request) {
    std::scoped_lock lock{context.lock};
    if (request.timeout != 0 && request.deadline == 0) {
        request.deadline = Libraries::Kernel::sceKernelGetProcessTime() + request.timeout;
    }
}


s32 HttpMethodOf(s32 method) {
    static constexpr s32 kCodes[] = {0, 1, 4, 5, 8};
    return kCodes[method];
}

std::string HexId(s64 id) {
    return fmt::format("{:016x}", static_cast<u64>(id));
}

void DeleteHttpObjects(OrbisNpWebApiRequest& request) {
    if (request.httpRequestId != 0) {
        Libraries::Http::sceHttpDeleteRequest(request.httpRequestId);
        request.httpRequestId = 0;
    }
    if (request.httpConnectionId != 0) {
        Libraries::Http::sceHttpDeleteConnection(request.httpConnectionId);
        request.httpConnectionId = 0;
    }
    if (request.httpTemplateId != 0) {
        Libraries::Http::sceHttpDeleteTemplate(request.httpTemplateId);
        request.httpTemplateId = 0;
    }
}

/// Makes the request's template, connection and Http request with their
/// headers; 0 or the failing call's result.
s32 MakeHttpObjects(OrbisNpWebApiContext& context, OrbisNpWebApiUserContext& user,
                    OrbisNpWebApiRequest& request) {
    const std::string base = GetLarkNetWebApiServer();
    const std::string url = base + request.path;
    if (!SameWebApiOrigin(base, url)) {
        LOG_ERROR(kLog, "path '{}' would leave the web API at QM_LARKNET_WEBAPI; refused",
                  request.path);
        return kErrInvalidArgument;
    }
    const s32 tmpl =
        Libraries::Http::sceHttpCreateTemplate(context.libHttpCtxId, "libhttp", 2, 0);
    if (tmpl < 0) {
        LOG_ERROR(kLog, "sceHttpCreateTemplate failed: {:#x}", static_cast<u32>(tmpl));
        return tmpl;
    }
    request.httpTemplateId = tmpl;
    const s32 conn = Libraries::Http::sceHttpCreateConnectionWithURL(tmpl, base.c_str(), true);
    if (conn < 0) {
        LOG_ERROR(kLog, "sceHttpCreateConnectionWithURL failed: {:#x}", static_cast<u32>(conn));
        DeleteHttpObjects(request);
        return conn;
    }
    request.httpConnectionId = conn;
    if (static_cast<u32>(request.method) > 4) {
        LOG_ERROR(kLog, "unknown method enum value {}", request.method);
        DeleteHttpObjects(request);
        return kErrInvalidArgument;
    }
    const s32 req = Libraries::Http::sceHttpCreateRequestWithURL(
        conn, HttpMethodOf(request.method), url.c_str(), request.contentLength);
    if (req < 0) {
        LOG_ERROR(kLog, "sceHttpCreateRequestWithURL failed: {:#x}", static_cast<u32>(req));
        DeleteHttpObjects(request);
        return req;
    }
    request.httpRequestId = req;
    WarnIfTokenInClear(base, kLog);
    using Libraries::Http::sceHttpAddRequestHeader;
    if (!request.contentType.empty()) {
        sceHttpAddRequestHeader(req, "Content-Type", request.contentType.c_str(), 0);
    }
    const std::string token = NpHandler::GetInstance().GetBearerToken(user.userId);
    if (!token.empty()) {
        sceHttpAddRequestHeader(req, "Authorization", ("Bearer " + token).c_str(), 0);
    } else {
        LOG_WARNING(kLog,
                    "no bearer token for user_id={}; request to '{}' will be unauthenticated "
                    "(expect 401 from server)",
                    user.userId, request.path);
    }
    for (const auto& [name, value] : request.headers) {
        if (!request.contentType.empty() && EqualsIgnoreCase(name, "content-type")) {
            continue;
        }
        sceHttpAddRequestHeader(req, name.c_str(), value.c_str(), 0);
    }
    return 0;
}

} // namespace

const char* MethodName(s32 method) {
    static constexpr const char* kNames[] = {
        "ORBIS_NP_WEBAPI_HTTP_METHOD_GET", "ORBIS_NP_WEBAPI_HTTP_METHOD_POST",
        "ORBIS_NP_WEBAPI_HTTP_METHOD_PUT", "ORBIS_NP_WEBAPI_HTTP_METHOD_DELETE",
        "ORBIS_NP_WEBAPI_HTTP_METHOD_PATCH"};
    return method >= 0 && method <= 4 ? kNames[method] : "";
}

std::string GetLarkNetWebApiServer() {
    const char* base = std::getenv("QM_LARKNET_WEBAPI");
    return base != nullptr && base[0] != '\0' ? base : Libraries::Http::kDefaultLarkNetWebApi;
}

s32 createRequest(s32 userCtxId, const char* apiGroup, const char* path, s32 method,
                  const OrbisNpWebApiContentParameter* contentParameter,
                  const OrbisNpWebApiIntCreateRequestExtraArgs* internalArgs, s64* requestId,
                  bool multipart) {
    const ContextPtr context = findAndValidateContext(userCtxId >> 16);
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    const UserContextPtr user = findUserContext(context, userCtxId);
    if (user == nullptr) {
        releaseContext(context);
        return kErrUserContextNotFound;
    }
    s32 result = 0;
    s64 id = 0;
    {
        std::scoped_lock lock{context->lock};
        if (internalArgs != nullptr &&
            (internalArgs->unk_0 != nullptr || internalArgs->unk_1 != 0 || internalArgs->unk_2 != 0)) {
            LOG_CRITICAL("Debug", "Assertion Failed!\nInternal arguments for requests not supported");
            result = kErrInvalidArgument;
        } else {
            State& state = GetState();
            u64 current = state.requestCount.load();
            u64 number;
            do {
                number = current + 1 >= (u64{1} << 32) ? 1 : current + 1;
            } while (!state.requestCount.compare_exchange_weak(current, number));
            const s64 floor = static_cast<s64>(u64{static_cast<u32>(userCtxId)} << 32);
            id = floor | static_cast<s64>(number);
            while (user->requests.contains(id)) {
                --id;
            }
            if (id == floor) {
                LOG_CRITICAL("Debug", "Assertion Failed!\nToo many requests!");
                ASSERT_MSG(false, "Too many requests!");
            }
            auto request = std::make_shared<OrbisNpWebApiRequest>();
            request->context = context.get();
            request->requestId = id;
            request->method = method;
            request->multipart = multipart;
            request->apiGroup = apiGroup;
            request->path = path;
            if (contentParameter != nullptr) {
                request->contentLength = contentParameter->contentLength;
                if (contentParameter->pContentType != nullptr) {
                    request->contentType = contentParameter->pContentType;
                }
            }
            user->requests.emplace(id, std::move(request));
        }
    }
    if (result == 0 && requestId != nullptr) {
        *requestId = id;
    }
    releaseUserContext(user);
    releaseContext(context);
    return result;
}

s32 addHttpRequestHeaderInternal(s64 requestId, const char* name, const char* value) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    std::scoped_lock lock{f.context->lock};
    f.request->headers.emplace_back(name, value);
    return 0;
}

s32 setMultipartContentType(s64 requestId, const char* type, const char* boundary) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    std::scoped_lock lock{f.context->lock};
    f.request->multipartType = type != nullptr ? type : "";
    f.request->multipartBoundary = boundary != nullptr ? boundary : "";
    return 0;
}

s32 addMultipartPart(s64 requestId, const OrbisNpWebApiMultipartPartParameter* param, s32* index) {
    if (param == nullptr) {
        return kErrInvalidArgument;
    }
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    OrbisNpWebApiRequest::MultipartPart part;
    for (u64 i = 0; i < param->headerNum && param->pHeaders != nullptr; ++i) {
        const OrbisNpWebApiHttpHeader& header = param->pHeaders[i];
        if (header.pName == nullptr || header.pValue == nullptr ||
            EqualsIgnoreCase(header.pName, "content-length")) {
            continue;
        }
        part.headers += fmt::format("{}: {}\r\n", header.pName, header.pValue);
    }
    part.headers += fmt::format("Content-Length: {}\r\n\r\n", param->contentLength);
    part.declaredLength = param->contentLength;
    std::scoped_lock lock{f.context->lock};
    f.request->parts.push_back(std::move(part));
    if (index != nullptr) {
        *index = static_cast<s32>(f.request->parts.size());
    }
    return 0;
}

s32 setRequestTimeout(s64 requestId, u32 timeout) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    std::scoped_lock lock{f.context->lock};
    f.request->timeout = timeout;
    return 0;
}

s32 abortRequest(s64 requestId) {
    Found f;
    FindAll(requestId, false, f);
    if (f.error != 0) {
        return f.error;
    }
    std::scoped_lock lock{f.context->lock};
    const auto found = f.user->requests.find(requestId);
    if (found != f.user->requests.end()) {
        found->second->aborted = true;
    }
    return 0;
}

s32 sendRequest(s64 requestId, s32 partIndex, const void* data, u64 dataSize, bool checkStatus,
                OrbisNpWebApiResponseInformationOption* respInfo) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    OrbisNpWebApiRequest& request = *f.request;
    StartTimer(*f.context, request);
    std::vector<u8> body;
    const void* send_data = data;
    u64 send_size = dataSize;
    {
        std::scoped_lock lock{f.context->lock};
        if (request.multipart) {
            if (partIndex < 1 || static_cast<std::size_t>(partIndex) > request.parts.size()) {
                return kErrInvalidArgument;
            }
            auto& part = request.parts[partIndex - 1];
            if (data != nullptr && dataSize != 0) {
                const u8* bytes = static_cast<const u8*>(data);
                part.body.insert(part.body.end(), bytes, bytes + dataSize);
            }
            part.received += dataSize;
            for (const auto& p : request.parts) {
                if (p.received < p.declaredLength) {
                    return 0;
                }
            }
            const std::string boundary = !request.multipartBoundary.empty()
                                             ? request.multipartBoundary
                                             : "----LarkspurBoundary" + HexId(request.requestId);
            const std::string type =
                !request.multipartType.empty() ? request.multipartType : "multipart/mixed";
            auto append = [&body](std::string_view text) {
                body.insert(body.end(), text.begin(), text.end());
            };
            for (const auto& p : request.parts) {
                append("--" + boundary + "\r\n");
                append(p.headers);
                body.insert(body.end(), p.body.begin(), p.body.end());
                append("\r\n");
            }
            append("--" + boundary + "--\r\n");
            request.contentType = type + "; boundary=" + boundary;
            request.contentLength = body.size();
            send_data = body.data();
            send_size = body.size();
        }
        if (request.aborted && !request.timedOut) {
            return kErrAborted;
        }
    }
    if (OnlineOff()) {
        return kErrNotSignedIn;
    }
    if (request.httpRequestId == 0) {
        if (const s32 made = MakeHttpObjects(*f.context, *f.user, request); made < 0) {
            return made;
        }
    }
    const s32 sent = Libraries::Http::sceHttpSendRequest(request.httpRequestId, send_data, send_size);
    if (sent < 0) {
        LOG_ERROR(kLog, "sceHttpSendRequest failed: {:#x}", static_cast<u32>(sent));
        return sent;
    }
    LOG_INFO(kLog, "requestId={:#x} apiGroup='{}' path='{}' method={} httpReqId={}", requestId,
             request.apiGroup, request.path, MethodName(request.method), request.httpRequestId);
    if (!checkStatus) {
        return 0;
    }
    int status = 0;
    if (Libraries::Http::sceHttpGetStatusCode(request.httpRequestId, &status) < 0) {
        return 0;
    }
    if (respInfo != nullptr) {
        respInfo->httpStatus = status;
    }
    if (status < 400) {
        return 0;
    }
    std::string error_body;
    std::array<char, 256> chunk{};
    while (error_body.size() <= 65536) {
        const int n = Libraries::Http::sceHttpReadData(request.httpRequestId, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        error_body.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (respInfo != nullptr) {
        respInfo->responseDataSize = error_body.size();
        if (respInfo->pErrorObject != nullptr && respInfo->errorObjectSize != 0) {
            const u64 n = std::min<u64>(respInfo->errorObjectSize - 1, error_body.size());
            std::memcpy(respInfo->pErrorObject, error_body.data(), n);
            respInfo->pErrorObject[n] = '\0';
        }
    }
    const s32 code = captureWebApiError(error_body.data(), error_body.size());
    if (code >= 1 && code <= 0xBFFFFF) {
        return static_cast<s32>(0x82000000u | static_cast<u32>(code));
    }
    if (status >= 100 && status <= 599) {
        return static_cast<s32>(0x82F00000u | static_cast<u32>(status));
    }
    return static_cast<s32>(0x82FFFFFFu);
}

s32 readDataInternal(s64 requestId, void* data, u64 size) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    OrbisNpWebApiRequest& request = *f.request;
    StartTimer(*f.context, request);
    bool refused;
    {
        std::scoped_lock lock{f.context->lock};
        refused = request.aborted && !request.timedOut;
    }
    s32 count = 0;
    if (!refused) {
        count = Libraries::Http::sceHttpReadData(request.httpRequestId, data, size);
        if (count < 0) {
            count = 0;
        }
    }
    std::scoped_lock lock{f.context->lock};
    s32 result;
    if (request.timedOut) {
        result = kErrTimeout;
    } else if (request.aborted) {
        result = kErrAborted;
    } else if (count == 0) {
        result = 0;
    } else {
        int status = 0;
        if (Libraries::Http::sceHttpGetStatusCode(request.httpRequestId, &status) == 0 &&
            status >= 400) {
            captureWebApiError(static_cast<const char*>(data), static_cast<u64>(count));
        }
        const std::string_view shown(static_cast<const char*>(data),
                                     std::min<std::size_t>(static_cast<std::size_t>(count), 256));
        LOG_INFO(kLog, "reqId={:#x} -> {} bytes: {:.256s}", requestId, count, shown);
        result = count;
    }
    request.deadline = 0;
    return result;
}

s32 getHttpStatusCodeInternal(s64 requestId, s32* status) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    int value = 0;
    const s32 result = Libraries::Http::sceHttpGetStatusCode(f.request->httpRequestId, &value);
    if (result >= 0 && status != nullptr) {
        *status = value;
    }
    return result;
}

bool findHeaderValue(const std::string& block, const std::string& name, std::string* value) {
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string_view line(block.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoreCase(line.substr(0, colon), name)) {
            std::string_view rest = line.substr(colon + 1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.remove_prefix(1);
            }
            *value = std::string(rest);
            return true;
        }
        start = end + 1;
    }
    return false;
}

s32 getHttpResponseHeaderValueInternal(s64 requestId, const char* name, char* buffer,
                                       u64 bufferSize, u64* valueLength) {
    Found f;
    FindAll(requestId, true, f);
    if (f.error != 0) {
        return f.error;
    }
    char* header = nullptr;
    u64 header_size = 0;
    const s32 got =
        Libraries::Http::sceHttpGetAllResponseHeaders(f.request->httpRequestId, &header, &header_size);
    if (got < 0) {
        return got;
    }
    const std::string block = header != nullptr ? std::string(header, header_size) : std::string{};
    std::string value;
    findHeaderValue(block, name, &value);
    if (valueLength != nullptr) {
        *valueLength = value.size();
    }
    if (buffer != nullptr && bufferSize != 0) {
        const u64 n = std::min<u64>(bufferSize - 1, value.size());
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
    }
    return 0;
}

s32 deleteRequest(s64 requestId) {
    const ContextPtr context = findAndValidateContext(static_cast<s32>(requestId >> 48));
    if (context == nullptr) {
        return kErrLibContextNotFound;
    }
    std::unique_lock lock{context->lock};
    const UserContextPtr user = findUserContext(context, static_cast<s32>(requestId >> 32));
    auto leave = [&](s32 result) {
        if (user != nullptr) {
            --user->references;
        }
        lock.unlock();
        releaseContext(context);
        return result;
    };
    if (user == nullptr) {
        return leave(kErrUserContextNotFound);
    }
    const auto found = user->requests.find(requestId);
    if (found == user->requests.end()) {
        return leave(kErrRequestNotFound);
    }
    const RequestPtr request = found->second;
    ++request->references;
    if (GetState().sdkVersion < kSdk400 && request->references >= 2) {
        --request->references;
        return leave(kErrRequestBusy);
    }
    request->aborted = true;
    while (request->references > 1) {
        if (t_delivery_depth > 0) {
            --request->references;
            return leave(kErrRequestBusy);
        }
        lock.unlock();
        Libraries::Kernel::sceKernelUsleep(kWaitStepUs);
        lock.lock();
    }
    --request->references;
    DeleteHttpObjects(*request);
    user->requests.erase(requestId);
    return leave(0);
}

bool parseErrorCode(const char* text, u64 length, s32* code) {
    if (text == nullptr || length < 6) {
        return false;
    }
    static constexpr std::string_view kToken = "\"code\"";
    const std::string_view all(text, static_cast<std::size_t>(length));
    std::size_t at = 0;
    while (true) {
        at = all.find('"', at);
        if (at == std::string_view::npos) {
            return false;
        }
        if (all.substr(at, kToken.size()) == kToken) {
            break;
        }
        ++at;
    }
    std::size_t i = at + kToken.size();
    while (i < all.size() && (all[i] == ' ' || all[i] == '"' || all[i] == ':')) {
        ++i;
    }
    if (i >= all.size()) {
        return false;
    }
    bool negative = false;
    if (all[i] == '+' || all[i] == '-') {
        negative = all[i] == '-';
        ++i;
    }
    if (i >= all.size() || all[i] < '0' || all[i] > '9') {
        return false;
    }
    u32 value = 0;
    while (i < all.size() && all[i] >= '0' && all[i] <= '9') {
        value = value * 10 + static_cast<u32>(all[i] - '0');
        ++i;
    }
    *code = static_cast<s32>(negative ? 0u - value : value);
    return true;
}

s32 captureWebApiError(const char* text, u64 length) {
    s32 code = 0;
    if (text == nullptr || length == 0 || !parseErrorCode(text, length, &code)) {
        return 0;
    }
    t_last_webapi_error = code;
    return code;
}

s32 getLastWebApiError() {
    return t_last_webapi_error;
}

s32 utilityParseNpId(const char* text, OrbisNpId* out) {
    if (text == nullptr) {
        return kErrNpIdNull;
    }
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    u32 bits = 0;
    int have = 0;
    for (const char* p = text; *p != '\0' && *p != '='; ++p) {
        const std::size_t v = kAlphabet.find(*p);
        if (v == std::string_view::npos) {
            continue;
        }
        bits = (bits << 6) | static_cast<u32>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            bytes.push_back(static_cast<char>((bits >> have) & 0xFF));
        }
    }
    std::string handle = bytes;
    std::string opt;
    if (const std::size_t at = bytes.find('@'); at != std::string::npos) {
        handle = bytes.substr(0, at);
        for (const char c : bytes.substr(at + 1)) {
            if (c != '.' && c != '/') {
                opt.push_back(c);
            }
        }
    }
    if (out != nullptr) {
        std::memset(out, 0, sizeof(*out));
        std::memcpy(out->handle.data, handle.data(), std::min<std::size_t>(16, handle.size()));
        std::memcpy(out->opt, opt.data(), std::min<std::size_t>(8, opt.size()));
        reinterpret_cast<u8*>(out)[28] = 1;
    }
    LOG_INFO(kLog, "parsed npId -> handle='{}' opt='{}'", handle, opt);
    return 0;
}

namespace {

struct UrlOrigin {
    bool ok = false;
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    u16 port = 0;
};

std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

UrlOrigin OriginOf(const std::string& url) {
    UrlOrigin origin;
    u64 need = 0;
    if (Libraries::Http::sceHttpUriParse(nullptr, url.c_str(), nullptr, &need, 0) != 0 || need == 0) {
        return origin;
    }
    std::vector<char> pool(need);
    Libraries::Http::OrbisHttpUriElement element{};
    if (Libraries::Http::sceHttpUriParse(&element, url.c_str(), pool.data(), &need, pool.size()) != 0 ||
        element.opaque != 0) {
        return origin;
    }
    origin.ok = true;
    origin.scheme = Lower(element.scheme);
    origin.user = element.username != nullptr ? element.username : "";
    origin.password = element.password != nullptr ? element.password : "";
    origin.host = Lower(element.hostname);
    origin.port = element.port != 0 ? element.port
                                    : Libraries::Http::DefaultPortOfScheme(origin.scheme.c_str());
    return origin;
}

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

} // namespace

bool SameWebApiOrigin(const std::string& base, const std::string& joined) {
    const UrlOrigin a = OriginOf(base);
    const UrlOrigin b = OriginOf(joined);
    return a.ok && b.ok && a.scheme == b.scheme && a.host == b.host && a.port == b.port &&
           a.user == b.user && a.password == b.password;
}

void WarnIfTokenInClear(const std::string& base, const char* log_class) {
    const UrlOrigin origin = OriginOf(base);
    if (!origin.ok || origin.scheme != "http" || IsLoopbackHost(origin.host)) {
        return;
    }
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        LOG_WARNING(log_class,
                    "QM_LARKNET_WEBAPI names plain http to {}, which is not this machine: the "
                    "bearer token travels in the clear",
                    origin.host);
    }
}

} // namespace Libraries::Np::NpWebApi
