// libSceHttp's entry table: every entry point the game can import, bound by
// NID. The entry points that only log, and the forced abort, are here too.

#include "emulator/core/libraries/network/http/http_entries.h"

#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "emulator/core/libraries/network/http/http_trust.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Http {

namespace {

// Makes a string argument printable. fmt throws on a null char pointer, so null becomes the
// literal "(null)", while an empty string stays empty and the two can be told apart in the log.
// The pointer is passed through without a copy, so a non-null one must be NUL-terminated and is
// read up to its terminator when the line is formatted.
const char* Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Formats the pointer's numeric value in hexadecimal with a 0x prefix: address 4096 gives "0x1000"
// and null gives "0x0". The pointer is never dereferenced, so any value will do. It serves
// buffers, out-parameters and callbacks, because fmt does not accept an int* or u64* as it is and
// would read a char* as text.
std::string Address(const void* pointer) {
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

// Logged stubs: one Error line each, nothing written back, 0 returned.
int sceHttpAddCookie(int libhttpCtxId, const char* url, const char* cookie, u64 cookieLength) {
    // Both strings are inputs of the call, so their text is logged rather than their addresses; a
    // call with a null url logs `url=(null)`.
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, cookieLength={}", libhttpCtxId, Text(url), Text(cookie), cookieLength);
    return 0;
}
// Declared without parameters, so whatever the game passes is left unread and the line can only
// tell that the call was made. The same holds for the other entries here with an empty parameter
// list.
int sceHttpAddQuery() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpAddRequestHeaderRaw() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpAuthCacheExport() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// The context id is printed but not looked up, so an unknown id, or a call before sceHttpInit,
// gets 0 as well.
int sceHttpAuthCacheFlush(int libhttpCtxId) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}", libhttpCtxId);
    return 0;
}
int sceHttpAuthCacheImport() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// isEnable is an int and is logged as one, so a value such as 2 shows up unchanged instead of
// being folded to true.
int sceHttpCacheRedirectedConnectionEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
// The two pointers are outputs and are logged by address alone. `*exportSize` keeps whatever the
// caller stored there before the call, even though the result is 0.
int sceHttpCookieExport(int libhttpCtxId, void* buffer, u64 bufferSize, u64* exportSize) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, buffer={}, bufferSize={}, exportSize={}", libhttpCtxId, Address(buffer), bufferSize, Address(exportSize));
    return 0;
}
int sceHttpCookieFlush(int libhttpCtxId) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}", libhttpCtxId);
    return 0;
}
// The buffer is an input here, yet only its address and size are logged: its bytes are not read,
// so a null buffer or a size of 0 gets the same answer as a full one.
int sceHttpCookieImport(int libhttpCtxId, const void* buffer, u64 bufferSize) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, buffer={}, bufferSize={}", libhttpCtxId, Address(buffer), bufferSize);
    return 0;
}
int sceHttpDbgEnableProfile() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgGetConnectionStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgGetRequestStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// Takes and keeps no print function, so the sceHttpDbgShow entries below have none to call and
// write just their own log line.
int sceHttpDbgSetPrintf() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgShowConnectionStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgShowMemoryPoolStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgShowRequestStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpDbgShowStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// isEnable points to the caller's variable, which is why it goes through Address. Nothing links
// this call to sceHttpSetAuthEnabled below, which stores no value that could be read here.
int sceHttpGetAuthEnabled(int id, int* isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, Address(isEnable));
    return 0;
}
int sceHttpGetConnectionStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// url is an input and is logged as text, while cookie is the caller's output buffer and is logged
// by address: it may hold no terminated string yet, and printing it as text would read past what
// the caller filled. `required` is an output too, and `prepared` is a plain number passed by
// value.
int sceHttpGetCookie(int libhttpCtxId, const char* url, char* cookie, u64* required, u64 prepared, int isSecure) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, required={}, prepared={}, isSecure={}", libhttpCtxId, Text(url), Address(cookie), Address(required), prepared, isSecure);
    return 0;
}
int sceHttpGetCookieEnabled(int id, int* isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, Address(isEnable));
    return 0;
}
// The function sees a bare void* and knows no layout for the block behind it, so the address is
// all it can log.
int sceHttpGetCookieStats(int libhttpCtxId, void* stats) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, stats={}", libhttpCtxId, Address(stats));
    return 0;
}
// A different entry from sceHttpGetEpoll, which has its own record in the table and its own
// function. The 0 returned here is a constant and comes from no epoll.
int sceHttpGetEpollId() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpGetMemoryPoolStats(int libhttpCtxId, void* currentStat) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, currentStat={}", libhttpCtxId, Address(currentStat));
    return 0;
}
int sceHttpGetRegisteredCtxIds() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpRedirectCacheFlush(int libhttpCtxId) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}", libhttpCtxId);
    return 0;
}
int sceHttpRequestGetAllHeaders() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// The flag is logged and then dropped. A maintainer who gives it an effect has to store it where
// sceHttpGetAuthEnabled can find it, since the two share no state now.
int sceHttpSetAuthEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
// The callback arrives as a void* and is kept nowhere, so it cannot be called later, and the
// lifetime of userArg does not matter once this returns. The other callback setters below work the
// same way.
int sceHttpSetAuthInfoCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
// The exchange does not see this flag: RunHop tells the client the size of the body beforehand,
// from plan.body.size(), whatever was asked for here.
int sceHttpSetChunkedTransferEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
// SetTransferOptions turns on no cookie handling in the client. A Cookie header among the
// request's own headers still goes out, and RunRealHttpRequest drops it once a redirect leads to
// another origin; neither step looks at this flag.
int sceHttpSetCookieEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
// The limit is neither checked nor stored, so 0 and the largest u32 are answered alike. This goes
// for the per-domain limit and the two size limits below too.
int sceHttpSetCookieMaxNum(int libhttpCtxId, u32 num) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, num={}", libhttpCtxId, num);
    return 0;
}
int sceHttpSetCookieMaxNumPerDomain(int libhttpCtxId, u32 num) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, num={}", libhttpCtxId, num);
    return 0;
}
int sceHttpSetCookieMaxSize(int libhttpCtxId, u32 size) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, size={}", libhttpCtxId, size);
    return 0;
}
// Would concern cookies that arrive, its twin below those that are sent. Each logs the callback by
// address, so a null one, perhaps meant to unregister, appears as `cbfunc=0x0`.
int sceHttpSetCookieRecvCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpSetCookieSendCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpSetCookieTotalMaxSize(int libhttpCtxId, u32 size) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, size={}", libhttpCtxId, size);
    return 0;
}
// The request line and headers are put together in RunHop for each hop, and this setting does not
// reach that code.
int sceHttpSetDelayBuildRequestEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
// Binds no epoll to anything: without parameters the function has neither a request nor an epoll
// to work on. sceHttpSetEpoll is a separate entry with its own record.
int sceHttpSetEpollId() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// SetTransferOptions asks for HTTP/1.1 on every hop, and an answer the client rejects as no
// HTTP/1.x ends as kExchangeReadWrite through ConsoleCodeOf, whichever value was passed here.
int sceHttpSetHttp09Enabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
int sceHttpSetPolicyOption() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpSetPriorityOption() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// RunRealHttpRequest follows redirects by its own rules (IsFollowableRedirect,
// ResolveRedirectLocation) and calls nothing of the game's on the way, so registering a callback
// does not change how a redirect is handled.
int sceHttpSetRedirectCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
// No status change is reported through cbfunc. A finished exchange is made known by
// StoreRequestOutcome instead, which wakes the request's waiters and queues an event on its bound
// epoll.
int sceHttpSetRequestStatusCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
// The sockets of an exchange are opened by libcurl itself, and SetTransferOptions installs no
// socket hook that could pass the creation on to the game.
int sceHttpSetSocketCreationCallback() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// errNum and detail are left as the caller set them. The failure of an https hop is told by the
// exchange's own result: ConsoleCodeOf turns the client's TLS and certificate errors into
// kExchangeTls.
int sceHttpsGetSslError(int id, int* errNum, u32* detail) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, errNum={}, detail={}", id, Address(errNum), Address(detail));
    return 0;
}
// The version is logged as the raw number the game passed. SetTransferOptions sets no TLS version
// option, so the range offered in an exchange does not depend on this call or on
// sceHttpsSetSslVersion below.
int sceHttpsSetMinSslVersion(int id, int version) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, version={}", id, version);
    return 0;
}
// A callback given here has no say over a certificate: SetTransferOptions turns on peer and
// host-name verification for each https hop, and a certificate that fails it ends the exchange
// with an error.
int sceHttpsSetSslCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpsSetSslVersion(int id, int version) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, version={}", id, version);
    return 0;
}
// Copies nothing and takes no parameters, unlike the other sceHttpUri entries of the table, which
// are bound to functions defined outside the stubs here.
int sceHttpUriCopy() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
// Logged at Info level because, unlike the stubs above, it acts on the request. It forwards to
// sceHttpAbortRequest and returns that result unchanged, error codes included, so the forced abort
// does nothing beyond the plain one.
int sceHttpAbortRequestForce(int reqId) {
    LOG_INFO(kLogClass, "called reqId={}", reqId);
    return sceHttpAbortRequest(reqId);
}

// Builds the table once, at the first call, and hands out a view of it from then on. Each record
// ties a NID, the name it stands for and the address of the function. The NID is what binds the
// game's import, so it must belong to the name beside it, and the address must be that same
// function's. The records are sorted by name with case ignored, which is why
// sceHttpsEnableOptionPrivate comes right before sceHttpSendRequest. A new entry point needs its
// own record here to be registered.
std::span<const Core::Loader::HleFunction> Entries() {
    static const Core::Loader::HleFunction entries[] = {
        {"hvG6GfBMXg8", "sceHttpAbortRequest", HleAddress(&sceHttpAbortRequest)},
        {"JKl06ZIAl6A", "sceHttpAbortRequestForce", HleAddress(&sceHttpAbortRequestForce)},
        {"sWQiqKvYTVA", "sceHttpAbortWaitRequest", HleAddress(&sceHttpAbortWaitRequest)},
        {"mNan6QSnpeY", "sceHttpAddCookie", HleAddress(&sceHttpAddCookie)},
        {"JM58a21mtrQ", "sceHttpAddQuery", HleAddress(&sceHttpAddQuery)},
        {"EY28T2bkN7k", "sceHttpAddRequestHeader", HleAddress(&sceHttpAddRequestHeader)},
        {"lGAjftanhFs", "sceHttpAddRequestHeaderRaw", HleAddress(&sceHttpAddRequestHeaderRaw)},
        {"Y1DCjN-s2BA", "sceHttpAuthCacheExport", HleAddress(&sceHttpAuthCacheExport)},
        {"zzB0StvRab4", "sceHttpAuthCacheFlush", HleAddress(&sceHttpAuthCacheFlush)},
        {"wF0KcxK20BE", "sceHttpAuthCacheImport", HleAddress(&sceHttpAuthCacheImport)},
        {"A7n9nNg7NBg", "sceHttpCacheRedirectedConnectionEnabled", HleAddress(&sceHttpCacheRedirectedConnectionEnabled)},
        {"nOkViL17ZOo", "sceHttpCookieExport", HleAddress(&sceHttpCookieExport)},
        {"seCvUt91WHY", "sceHttpCookieFlush", HleAddress(&sceHttpCookieFlush)},
        {"pFnXDxo3aog", "sceHttpCookieImport", HleAddress(&sceHttpCookieImport)},
        {"Kiwv9r4IZCc", "sceHttpCreateConnection", HleAddress(&sceHttpCreateConnection)},
        {"qgxDBjorUxs", "sceHttpCreateConnectionWithURL", HleAddress(&sceHttpCreateConnectionWithURL)},
        {"6381dWF+xsQ", "sceHttpCreateEpoll", HleAddress(&sceHttpCreateEpoll)},
        {"tsGVru3hCe8", "sceHttpCreateRequest", HleAddress(&sceHttpCreateRequest)},
        {"rGNm+FjIXKk", "sceHttpCreateRequest2", HleAddress(&sceHttpCreateRequest2)},
        {"Aeu5wVKkF9w", "sceHttpCreateRequestWithURL", HleAddress(&sceHttpCreateRequestWithURL)},
        {"Cnp77podkCU", "sceHttpCreateRequestWithURL2", HleAddress(&sceHttpCreateRequestWithURL2)},
        {"0gYjPTR-6cY", "sceHttpCreateTemplate", HleAddress(&sceHttpCreateTemplate)},
        {"Lffcxao-QMM", "sceHttpDbgEnableProfile", HleAddress(&sceHttpDbgEnableProfile)},
        {"6gyx-I0Oob4", "sceHttpDbgGetConnectionStat", HleAddress(&sceHttpDbgGetConnectionStat)},
        {"fzzBpJjm9Kw", "sceHttpDbgGetRequestStat", HleAddress(&sceHttpDbgGetRequestStat)},
        {"VmqSnjZ5mE4", "sceHttpDbgSetPrintf", HleAddress(&sceHttpDbgSetPrintf)},
        {"KJtUHtp6y0U", "sceHttpDbgShowConnectionStat", HleAddress(&sceHttpDbgShowConnectionStat)},
        {"oEuPssSYskA", "sceHttpDbgShowMemoryPoolStat", HleAddress(&sceHttpDbgShowMemoryPoolStat)},
        {"L2gM3qptqHs", "sceHttpDbgShowRequestStat", HleAddress(&sceHttpDbgShowRequestStat)},
        {"pxBsD-X9eH0", "sceHttpDbgShowStat", HleAddress(&sceHttpDbgShowStat)},
        {"P6A3ytpsiYc", "sceHttpDeleteConnection", HleAddress(&sceHttpDeleteConnection)},
        {"qe7oZ+v4PWA", "sceHttpDeleteRequest", HleAddress(&sceHttpDeleteRequest)},
        {"4I8vEpuEhZ8", "sceHttpDeleteTemplate", HleAddress(&sceHttpDeleteTemplate)},
        {"wYhXVfS2Et4", "sceHttpDestroyEpoll", HleAddress(&sceHttpDestroyEpoll)},
        {"1rpZqxdMRwQ", "sceHttpGetAcceptEncodingGZIPEnabled", HleAddress(&sceHttpGetAcceptEncodingGZIPEnabled)},
        {"aCYPMSUIaP8", "sceHttpGetAllResponseHeaders", HleAddress(&sceHttpGetAllResponseHeaders)},
        {"9m8EcOGzcIQ", "sceHttpGetAuthEnabled", HleAddress(&sceHttpGetAuthEnabled)},
        {"mmLexUbtnfY", "sceHttpGetAutoRedirect", HleAddress(&sceHttpGetAutoRedirect)},
        {"L-DwVoHXLtU", "sceHttpGetConnectionStat", HleAddress(&sceHttpGetConnectionStat)},
        {"+G+UsJpeXPc", "sceHttpGetCookie", HleAddress(&sceHttpGetCookie)},
        {"iSZjWw1TGiA", "sceHttpGetCookieEnabled", HleAddress(&sceHttpGetCookieEnabled)},
        {"xkymWiGdMiI", "sceHttpGetCookieStats", HleAddress(&sceHttpGetCookieStats)},
        {"7j9VcwnrZo4", "sceHttpGetEpoll", HleAddress(&sceHttpGetEpoll)},
        {"IQOP6McWJcY", "sceHttpGetEpollId", HleAddress(&sceHttpGetEpollId)},
        {"0onIrKx9NIE", "sceHttpGetLastErrno", HleAddress(&sceHttpGetLastErrno)},
        {"16sMmVuOvgU", "sceHttpGetMemoryPoolStats", HleAddress(&sceHttpGetMemoryPoolStats)},
        {"Wq4RNB3snSQ", "sceHttpGetNonblock", HleAddress(&sceHttpGetNonblock)},
        {"hkcfqAl+82w", "sceHttpGetRegisteredCtxIds", HleAddress(&sceHttpGetRegisteredCtxIds)},
        {"yuO2H2Uvnos", "sceHttpGetResponseContentLength", HleAddress(&sceHttpGetResponseContentLength)},
        {"0a2TBNfE3BU", "sceHttpGetStatusCode", HleAddress(&sceHttpGetStatusCode)},
        {"A9cVMUtEp4Y", "sceHttpInit", HleAddress(&sceHttpInit)},
        {"hPTXo3bICzI", "sceHttpParseResponseHeader", HleAddress(&sceHttpParseResponseHeader)},
        {"Qq8SfuJJJqE", "sceHttpParseStatusLine", HleAddress(&sceHttpParseStatusLine)},
        {"P5pdoykPYTk", "sceHttpReadData", HleAddress(&sceHttpReadData)},
        {"u05NnI+P+KY", "sceHttpRedirectCacheFlush", HleAddress(&sceHttpRedirectCacheFlush)},
        {"zNGh-zoQTD0", "sceHttpRemoveRequestHeader", HleAddress(&sceHttpRemoveRequestHeader)},
        {"4fgkfVeVsGU", "sceHttpRequestGetAllHeaders", HleAddress(&sceHttpRequestGetAllHeaders)},
        {"mSQCxzWTwVI", "sceHttpsDisableOption", HleAddress(&sceHttpsDisableOption)},
        {"zJYi5br6ZiQ", "sceHttpsDisableOptionPrivate", HleAddress(&sceHttpsDisableOptionPrivate)},
        {"f42K37mm5RM", "sceHttpsEnableOption", HleAddress(&sceHttpsEnableOption)},
        {"I4+4hKttt1w", "sceHttpsEnableOptionPrivate", HleAddress(&sceHttpsEnableOptionPrivate)},
        {"1e2BNwI-XzE", "sceHttpSendRequest", HleAddress(&sceHttpSendRequest)},
        {"HRX1iyDoKR8", "sceHttpSetAcceptEncodingGZIPEnabled", HleAddress(&sceHttpSetAcceptEncodingGZIPEnabled)},
        {"qFg2SuyTJJY", "sceHttpSetAuthEnabled", HleAddress(&sceHttpSetAuthEnabled)},
        {"jf4TB2nUO40", "sceHttpSetAuthInfoCallback", HleAddress(&sceHttpSetAuthInfoCallback)},
        {"T-mGo9f3Pu4", "sceHttpSetAutoRedirect", HleAddress(&sceHttpSetAutoRedirect)},
        {"PDxS48xGQLs", "sceHttpSetChunkedTransferEnabled", HleAddress(&sceHttpSetChunkedTransferEnabled)},
        {"0S9tTH0uqTU", "sceHttpSetConnectTimeOut", HleAddress(&sceHttpSetConnectTimeOut)},
        {"XNUoD2B9a6A", "sceHttpSetCookieEnabled", HleAddress(&sceHttpSetCookieEnabled)},
        {"pM--+kIeW-8", "sceHttpSetCookieMaxNum", HleAddress(&sceHttpSetCookieMaxNum)},
        {"Kp6juCJUJGQ", "sceHttpSetCookieMaxNumPerDomain", HleAddress(&sceHttpSetCookieMaxNumPerDomain)},
        {"7Y4364GBras", "sceHttpSetCookieMaxSize", HleAddress(&sceHttpSetCookieMaxSize)},
        {"Kh6bS2HQKbo", "sceHttpSetCookieRecvCallback", HleAddress(&sceHttpSetCookieRecvCallback)},
        {"GnVDzYfy-KI", "sceHttpSetCookieSendCallback", HleAddress(&sceHttpSetCookieSendCallback)},
        {"pHc3bxUzivU", "sceHttpSetCookieTotalMaxSize", HleAddress(&sceHttpSetCookieTotalMaxSize)},
        {"8kzIXsRy1bY", "sceHttpSetDefaultAcceptEncodingGZIPEnabled", HleAddress(&sceHttpSetDefaultAcceptEncodingGZIPEnabled)},
        {"22buO-UufJY", "sceHttpSetDelayBuildRequestEnabled", HleAddress(&sceHttpSetDelayBuildRequestEnabled)},
        {"-xm7kZQNpHI", "sceHttpSetEpoll", HleAddress(&sceHttpSetEpoll)},
        {"LG1YW1Uhkgo", "sceHttpSetEpollId", HleAddress(&sceHttpSetEpollId)},
        {"pk0AuomQM1o", "sceHttpSetHttp09Enabled", HleAddress(&sceHttpSetHttp09Enabled)},
        {"i9mhafzkEi8", "sceHttpSetInflateGZIPEnabled", HleAddress(&sceHttpSetInflateGZIPEnabled)},
        {"s2-NPIvz+iA", "sceHttpSetNonblock", HleAddress(&sceHttpSetNonblock)},
        {"gZ9TpeFQ7Gk", "sceHttpSetPolicyOption", HleAddress(&sceHttpSetPolicyOption)},
        {"2NeZnMEP3-0", "sceHttpSetPriorityOption", HleAddress(&sceHttpSetPriorityOption)},
        {"i+quCZCL+D8", "sceHttpSetProxy", HleAddress(&sceHttpSetProxy)},
        {"mMcB2XIDoV4", "sceHttpSetRecvBlockSize", HleAddress(&sceHttpSetRecvBlockSize)},
        {"yigr4V0-HTM", "sceHttpSetRecvTimeOut", HleAddress(&sceHttpSetRecvTimeOut)},
        {"h9wmFZX4i-4", "sceHttpSetRedirectCallback", HleAddress(&sceHttpSetRedirectCallback)},
        {"PTiFIUxCpJc", "sceHttpSetRequestContentLength", HleAddress(&sceHttpSetRequestContentLength)},
        {"vO4B-42ef-k", "sceHttpSetRequestStatusCallback", HleAddress(&sceHttpSetRequestStatusCallback)},
        {"K1d1LqZRQHQ", "sceHttpSetResolveRetry", HleAddress(&sceHttpSetResolveRetry)},
        {"Tc-hAYDKtQc", "sceHttpSetResolveTimeOut", HleAddress(&sceHttpSetResolveTimeOut)},
        {"a4VsZ4oqn68", "sceHttpSetResponseHeaderMaxSize", HleAddress(&sceHttpSetResponseHeaderMaxSize)},
        {"xegFfZKBVlw", "sceHttpSetSendTimeOut", HleAddress(&sceHttpSetSendTimeOut)},
        {"POJ0azHZX3w", "sceHttpSetSocketCreationCallback", HleAddress(&sceHttpSetSocketCreationCallback)},
        {"7WcNoAI9Zcw", "sceHttpsFreeCaList", HleAddress(&sceHttpsFreeCaList)},
        {"gcUjwU3fa0M", "sceHttpsGetCaList", HleAddress(&sceHttpsGetCaList)},
        {"JBN6N-EY+3M", "sceHttpsGetSslError", HleAddress(&sceHttpsGetSslError)},
        {"DK+GoXCNT04", "sceHttpsLoadCert", HleAddress(&sceHttpsLoadCert)},
        {"jUjp+yqMNdQ", "sceHttpsSetMinSslVersion", HleAddress(&sceHttpsSetMinSslVersion)},
        {"htyBOoWeS58", "sceHttpsSetSslCallback", HleAddress(&sceHttpsSetSslCallback)},
        {"U5ExQGyyx9s", "sceHttpsSetSslVersion", HleAddress(&sceHttpsSetSslVersion)},
        {"zXqcE0fizz0", "sceHttpsUnloadCert", HleAddress(&sceHttpsUnloadCert)},
        {"Ik-KpLTlf7Q", "sceHttpTerm", HleAddress(&sceHttpTerm)},
        {"V-noPEjSB8c", "sceHttpTryGetNonblock", HleAddress(&sceHttpTryGetNonblock)},
        {"fmOs6MzCRqk", "sceHttpTrySetNonblock", HleAddress(&sceHttpTrySetNonblock)},
        {"59tL1AQBb8U", "sceHttpUnsetEpoll", HleAddress(&sceHttpUnsetEpoll)},
        {"5LZA+KPISVA", "sceHttpUriBuild", HleAddress(&sceHttpUriBuild)},
        {"CR-l-yI-o7o", "sceHttpUriCopy", HleAddress(&sceHttpUriCopy)},
        {"YuOW3dDAKYc", "sceHttpUriEscape", HleAddress(&sceHttpUriEscape)},
        {"3lgQ5Qk42ok", "sceHttpUriMerge", HleAddress(&sceHttpUriMerge)},
        {"IWalAn-guFs", "sceHttpUriParse", HleAddress(&sceHttpUriParse)},
        {"mUU363n4yc0", "sceHttpUriSweepPath", HleAddress(&sceHttpUriSweepPath)},
        {"thTS+57zoLM", "sceHttpUriUnescape", HleAddress(&sceHttpUriUnescape)},
        {"qISjDHrxONc", "sceHttpWaitRequest", HleAddress(&sceHttpWaitRequest)},
    };
    // The span takes its length from the array's type, so adding a record needs no count to be
    // updated. The array has to stay static: the span owns nothing and would dangle if the records
    // lived on the stack.
    return entries;
}

// `sym` is dereferenced without a check and must not be null. The two equal strings are separate
// arguments, the library's name and the module's, and both apply to every record that Entries()
// returns.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    Core::Loader::RegisterFunctions(*sym, "libSceHttp", "libSceHttp", Entries());
}

} // namespace Libraries::Http
