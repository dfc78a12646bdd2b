/*
 * Declares the calls a game makes to set up HTTP exchanges and collect their results. Objects are
 * named by int ids and the signatures fix the order: a context id makes a template, a template id
 * a connection, and a connection id a request, so a parent has to exist before its child. Epoll
 * objects are opaque pointers instead, made from a context and tied to an id together with a user
 * argument. Values come back through pointer parameters.
 */
#pragma once

// libSceHttp's entry points as plain functions (the game's calling convention
// is the host's): the object model, settings and request headers, and the
// result side (reads, waits, epoll objects and aborts). The text utilities
// are in http_uri.h.

#include "common/types.h"
#include "emulator/core/libraries/network/http/http_state.h"
#include "emulator/core/libraries/network/http/http_uri.h"

namespace Libraries::Http {

// Library contexts, templates, connections and requests.
int sceHttpInit(int libnetMemId, int libsslCtxId, u64 poolSize);
int sceHttpTerm(int libhttpCtxId);
int sceHttpCreateTemplate(int libhttpCtxId, const char* userAgent, int httpVer,
                          int isAutoProxyConf);
int sceHttpDeleteTemplate(int tmplId);
int sceHttpCreateConnection(int tmplId, const char* serverName, const char* scheme, u16 port,
                            int isEnableKeepalive);
// Takes in one URL what the call above takes as separate server name, scheme and port.
int sceHttpCreateConnectionWithURL(int tmplId, const char* url, bool enableKeepalive);
int sceHttpDeleteConnection(int connId);
int sceHttpCreateRequest(int connId, int method, const char* path, u64 contentLength);
int sceHttpCreateRequestWithURL(int connId, int method, const char* url, u64 contentLength);
// The two calls ending in 2 take the method as text, where the pair above takes it as an int.
int sceHttpCreateRequest2(int connId, const char* method, const char* path, u64 contentLength);
int sceHttpCreateRequestWithURL2(int connId, const char* method, const char* url,
                                 u64 contentLength);
int sceHttpDeleteRequest(int reqId);

// Settings and request headers.
int sceHttpSetConnectTimeOut(int id, u32 usec);
// The timeouts are u32 microseconds, so the longest that fits is 4294967295, a little under 72
// minutes.
int sceHttpSetSendTimeOut(int id, u32 usec);
int sceHttpSetRecvTimeOut(int id, u32 usec);
int sceHttpSetResolveTimeOut(int id, u32 usec);
int sceHttpSetResolveRetry(int id, int retry);
int sceHttpSetRecvBlockSize(int id, u32 blockSize);
// ResponseHeaderBound reads a stored maximum of 0 as 64 KiB and cuts larger ones to 64 KiB, so
// asking for more than 65536 gains nothing.
int sceHttpSetResponseHeaderMaxSize(int id, u64 headerSize);
int sceHttpSetAutoRedirect(int id, int isEnable);
int sceHttpGetAutoRedirect(int id, int* isEnable);
int sceHttpSetInflateGZIPEnabled(int id, int isEnable);
int sceHttpSetAcceptEncodingGZIPEnabled(int id, int isEnable);
int sceHttpGetAcceptEncodingGZIPEnabled(int id, int* isEnable);
int sceHttpSetDefaultAcceptEncodingGZIPEnabled(int libhttpCtxId, int isEnable);
int sceHttpSetNonblock(int id, int isEnable);
int sceHttpGetNonblock(int id, int* isEnable);
int sceHttpTrySetNonblock(int id, int isEnable);
int sceHttpTryGetNonblock(int id, int* isEnable);
int sceHttpSetProxy(int id, int httpProxyConf, int wlanProxyConf, const char* host, u16 port);
int sceHttpsEnableOption(int id, u32 sslFlags);
int sceHttpsDisableOption(int id, u32 sslFlags);
int sceHttpsEnableOptionPrivate(int id, u32 sslFlags);
int sceHttpsDisableOptionPrivate(int id, u32 sslFlags);
int sceHttpSetRequestContentLength(int reqId, u64 contentLength);
int sceHttpGetLastErrno(int reqId, int* errNum);
int sceHttpAddRequestHeader(int id, const char* name, const char* value, s32 mode);
int sceHttpRemoveRequestHeader(int id, const char* name);

// Values for the `mode` of sceHttpAddRequestHeader.
inline constexpr s32 kHeaderOverwrite = 0;
inline constexpr s32 kHeaderAdd = 1;

// Results, waiting and epoll.
int sceHttpReadData(int reqId, void* data, u64 size);
int sceHttpGetAllResponseHeaders(int reqId, char** header, u64* headerSize);
int sceHttpGetResponseContentLength(int reqId, int* result, u64* contentLength);
int sceHttpGetStatusCode(int reqId, int* statusCode);
int sceHttpAbortRequest(int reqId);
int sceHttpCreateEpoll(int libhttpCtxId, void** eh);
int sceHttpDestroyEpoll(int libhttpCtxId, void* eh);
// StoreRequestOutcome copies the request's user argument into the event it queues, which lets the
// game tell its requests apart.
int sceHttpSetEpoll(int id, void* eh, void* userArg);
int sceHttpGetEpoll(int id, void** eh, void** userArg);
int sceHttpUnsetEpoll(int id);
// Takes the epoll handle, where sceHttpAbortRequest takes the id of a single request.
int sceHttpAbortWaitRequest(void* eh);
int sceHttpWaitRequest(void* eh, OrbisHttpNBEvent* nbev, int maxevents, int timeout);

/// The label of a status ("404 Not Found"), or its decimal digits.
std::string HttpStatusLabel(int status);

} // namespace Libraries::Http
