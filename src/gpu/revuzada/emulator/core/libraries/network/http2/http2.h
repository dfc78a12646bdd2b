#pragma once

// libSceHttp2 over the Http library: twelve entry points forward to it and
// hand its ids and results back unchanged, the rest only log. An HTTP/2
// request is made from a template and a URL, so each one gets an Http
// connection of its own, kept beside it and deleted with it.

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Http2 {

s32 sceHttp2Init(s32 libnetMemId, s32 libsslCtxId, u64 poolSize, s32 maxConcurrentRequest);
s32 sceHttp2CreateTemplate(s32 libhttp2CtxId, const char* userAgent, s32 httpVer, s32 autoProxyConf);
s32 sceHttp2DeleteTemplate(s32 templateId);
s32 sceHttp2CreateRequestWithURL(s32 templateId, const char* method, const char* url, u64 contentLength);
s32 sceHttp2DeleteRequest(s32 reqId);
s32 sceHttp2AddRequestHeader(s32 id, const char* name, const char* value, u32 mode);
s32 sceHttp2SetRequestContentLength(s32 id, u64 contentLength);
s32 sceHttp2SendRequest(s32 reqId, const void* postData, u64 size);
s32 sceHttp2AbortRequest(s32 reqId);
s32 sceHttp2GetStatusCode(s32 reqId, s32* statusCode);
s32 sceHttp2GetAllResponseHeaders(s32 reqId, char** header, u64* headerSize);
s32 sceHttp2ReadData(s32 reqId, void* data, u64 size);

// Three of the logged entry points that other libraries call.
s32 sceHttp2Term(s32 libhttp2CtxId);
s32 sceHttp2SetPreSendCallback(s32 id, void* callback, void* userArg);
s32 sceHttp2GetResponseContentLength(s32 reqId, s32* result, u64* contentLength);

/// The connection made for a request, or 0 (for tests).
s32 ConnectionOfRequest(s32 reqId);

/// Appends the 55 records of libSceHttp2.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Http2
