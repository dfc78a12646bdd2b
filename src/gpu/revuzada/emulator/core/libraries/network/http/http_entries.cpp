// libSceHttp's entry table: every entry point the game can import, bound by
// NID. The entry points that only log, and the forced abort, are here too.
// The sending side and the certificate calls are not part of this library
// yet; the runtime treats their imports as unresolved.

#include "emulator/core/libraries/network/http/http_entries.h"

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_error.h"
#include "gpu/shim/hle_symbols.h"

namespace Libraries::Http {

namespace {

const char* Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

std::string Address(const void* pointer) {
    return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

// Logged stubs: one Error line each, nothing written back, 0 returned.
int sceHttpAddCookie(int libhttpCtxId, const char* url, const char* cookie, u64 cookieLength) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, cookieLength={}", libhttpCtxId, Text(url), Text(cookie), cookieLength);
    return 0;
}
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
int sceHttpAuthCacheFlush(int libhttpCtxId) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}", libhttpCtxId);
    return 0;
}
int sceHttpAuthCacheImport() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpCacheRedirectedConnectionEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
int sceHttpCookieExport(int libhttpCtxId, void* buffer, u64 bufferSize, u64* exportSize) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, buffer={}, bufferSize={}, exportSize={}", libhttpCtxId, Address(buffer), bufferSize, Address(exportSize));
    return 0;
}
int sceHttpCookieFlush(int libhttpCtxId) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}", libhttpCtxId);
    return 0;
}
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
int sceHttpGetAuthEnabled(int id, int* isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, Address(isEnable));
    return 0;
}
int sceHttpGetConnectionStat() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpGetCookie(int libhttpCtxId, const char* url, char* cookie, u64* required, u64 prepared, int isSecure) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, required={}, prepared={}, isSecure={}", libhttpCtxId, Text(url), Address(cookie), Address(required), prepared, isSecure);
    return 0;
}
int sceHttpGetCookieEnabled(int id, int* isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, Address(isEnable));
    return 0;
}
int sceHttpGetCookieStats(int libhttpCtxId, void* stats) {
    LOG_ERROR(kLogClass, "(STUBBED) called libhttpCtxId={}, stats={}", libhttpCtxId, Address(stats));
    return 0;
}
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
int sceHttpSetAuthEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
int sceHttpSetAuthInfoCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpSetChunkedTransferEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
int sceHttpSetCookieEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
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
int sceHttpSetDelayBuildRequestEnabled(int id, int isEnable) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, isEnable={}", id, isEnable);
    return 0;
}
int sceHttpSetEpollId() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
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
int sceHttpSetRedirectCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpSetRequestStatusCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpSetSocketCreationCallback() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpsGetSslError(int id, int* errNum, u32* detail) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, errNum={}, detail={}", id, Address(errNum), Address(detail));
    return 0;
}
int sceHttpsSetMinSslVersion(int id, int version) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, version={}", id, version);
    return 0;
}
int sceHttpsSetSslCallback(int id, void* cbfunc, void* userArg) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, cbfunc={}, userArg={}", id, Address(cbfunc), Address(userArg));
    return 0;
}
int sceHttpsSetSslVersion(int id, int version) {
    LOG_ERROR(kLogClass, "(STUBBED) called id={}, version={}", id, version);
    return 0;
}
int sceHttpUriCopy() {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return 0;
}
int sceHttpAbortRequestForce(int reqId) {
    LOG_INFO(kLogClass, "called reqId={}", reqId);
    return sceHttpAbortRequest(reqId);
}

std::span<const EntryRecord> Entries() {
    static const EntryRecord entries[] = {
        {"sceHttpAbortRequest", "hvG6GfBMXg8", HleAddress(&sceHttpAbortRequest)},
        {"sceHttpAbortRequestForce", "JKl06ZIAl6A", HleAddress(&sceHttpAbortRequestForce)},
        {"sceHttpAbortWaitRequest", "sWQiqKvYTVA", HleAddress(&sceHttpAbortWaitRequest)},
        {"sceHttpAddCookie", "mNan6QSnpeY", HleAddress(&sceHttpAddCookie)},
        {"sceHttpAddQuery", "JM58a21mtrQ", HleAddress(&sceHttpAddQuery)},
        {"sceHttpAddRequestHeader", "EY28T2bkN7k", HleAddress(&sceHttpAddRequestHeader)},
        {"sceHttpAddRequestHeaderRaw", "lGAjftanhFs", HleAddress(&sceHttpAddRequestHeaderRaw)},
        {"sceHttpAuthCacheExport", "Y1DCjN-s2BA", HleAddress(&sceHttpAuthCacheExport)},
        {"sceHttpAuthCacheFlush", "zzB0StvRab4", HleAddress(&sceHttpAuthCacheFlush)},
        {"sceHttpAuthCacheImport", "wF0KcxK20BE", HleAddress(&sceHttpAuthCacheImport)},
        {"sceHttpCacheRedirectedConnectionEnabled", "A7n9nNg7NBg", HleAddress(&sceHttpCacheRedirectedConnectionEnabled)},
        {"sceHttpCookieExport", "nOkViL17ZOo", HleAddress(&sceHttpCookieExport)},
        {"sceHttpCookieFlush", "seCvUt91WHY", HleAddress(&sceHttpCookieFlush)},
        {"sceHttpCookieImport", "pFnXDxo3aog", HleAddress(&sceHttpCookieImport)},
        {"sceHttpCreateConnection", "Kiwv9r4IZCc", HleAddress(&sceHttpCreateConnection)},
        {"sceHttpCreateConnectionWithURL", "qgxDBjorUxs", HleAddress(&sceHttpCreateConnectionWithURL)},
        {"sceHttpCreateEpoll", "6381dWF+xsQ", HleAddress(&sceHttpCreateEpoll)},
        {"sceHttpCreateRequest", "tsGVru3hCe8", HleAddress(&sceHttpCreateRequest)},
        {"sceHttpCreateRequest2", "rGNm+FjIXKk", HleAddress(&sceHttpCreateRequest2)},
        {"sceHttpCreateRequestWithURL", "Aeu5wVKkF9w", HleAddress(&sceHttpCreateRequestWithURL)},
        {"sceHttpCreateRequestWithURL2", "Cnp77podkCU", HleAddress(&sceHttpCreateRequestWithURL2)},
        {"sceHttpCreateTemplate", "0gYjPTR-6cY", HleAddress(&sceHttpCreateTemplate)},
        {"sceHttpDbgEnableProfile", "Lffcxao-QMM", HleAddress(&sceHttpDbgEnableProfile)},
        {"sceHttpDbgGetConnectionStat", "6gyx-I0Oob4", HleAddress(&sceHttpDbgGetConnectionStat)},
        {"sceHttpDbgGetRequestStat", "fzzBpJjm9Kw", HleAddress(&sceHttpDbgGetRequestStat)},
        {"sceHttpDbgSetPrintf", "VmqSnjZ5mE4", HleAddress(&sceHttpDbgSetPrintf)},
        {"sceHttpDbgShowConnectionStat", "KJtUHtp6y0U", HleAddress(&sceHttpDbgShowConnectionStat)},
        {"sceHttpDbgShowMemoryPoolStat", "oEuPssSYskA", HleAddress(&sceHttpDbgShowMemoryPoolStat)},
        {"sceHttpDbgShowRequestStat", "L2gM3qptqHs", HleAddress(&sceHttpDbgShowRequestStat)},
        {"sceHttpDbgShowStat", "pxBsD-X9eH0", HleAddress(&sceHttpDbgShowStat)},
        {"sceHttpDeleteConnection", "P6A3ytpsiYc", HleAddress(&sceHttpDeleteConnection)},
        {"sceHttpDeleteRequest", "qe7oZ+v4PWA", HleAddress(&sceHttpDeleteRequest)},
        {"sceHttpDeleteTemplate", "4I8vEpuEhZ8", HleAddress(&sceHttpDeleteTemplate)},
        {"sceHttpDestroyEpoll", "wYhXVfS2Et4", HleAddress(&sceHttpDestroyEpoll)},
        {"sceHttpGetAcceptEncodingGZIPEnabled", "1rpZqxdMRwQ", HleAddress(&sceHttpGetAcceptEncodingGZIPEnabled)},
        {"sceHttpGetAllResponseHeaders", "aCYPMSUIaP8", HleAddress(&sceHttpGetAllResponseHeaders)},
        {"sceHttpGetAuthEnabled", "9m8EcOGzcIQ", HleAddress(&sceHttpGetAuthEnabled)},
        {"sceHttpGetAutoRedirect", "mmLexUbtnfY", HleAddress(&sceHttpGetAutoRedirect)},
        {"sceHttpGetConnectionStat", "L-DwVoHXLtU", HleAddress(&sceHttpGetConnectionStat)},
        {"sceHttpGetCookie", "+G+UsJpeXPc", HleAddress(&sceHttpGetCookie)},
        {"sceHttpGetCookieEnabled", "iSZjWw1TGiA", HleAddress(&sceHttpGetCookieEnabled)},
        {"sceHttpGetCookieStats", "xkymWiGdMiI", HleAddress(&sceHttpGetCookieStats)},
        {"sceHttpGetEpoll", "7j9VcwnrZo4", HleAddress(&sceHttpGetEpoll)},
        {"sceHttpGetEpollId", "IQOP6McWJcY", HleAddress(&sceHttpGetEpollId)},
        {"sceHttpGetLastErrno", "0onIrKx9NIE", HleAddress(&sceHttpGetLastErrno)},
        {"sceHttpGetMemoryPoolStats", "16sMmVuOvgU", HleAddress(&sceHttpGetMemoryPoolStats)},
        {"sceHttpGetNonblock", "Wq4RNB3snSQ", HleAddress(&sceHttpGetNonblock)},
        {"sceHttpGetRegisteredCtxIds", "hkcfqAl+82w", HleAddress(&sceHttpGetRegisteredCtxIds)},
        {"sceHttpGetResponseContentLength", "yuO2H2Uvnos", HleAddress(&sceHttpGetResponseContentLength)},
        {"sceHttpGetStatusCode", "0a2TBNfE3BU", HleAddress(&sceHttpGetStatusCode)},
        {"sceHttpInit", "A9cVMUtEp4Y", HleAddress(&sceHttpInit)},
        {"sceHttpParseResponseHeader", "hPTXo3bICzI", HleAddress(&sceHttpParseResponseHeader)},
        {"sceHttpParseStatusLine", "Qq8SfuJJJqE", HleAddress(&sceHttpParseStatusLine)},
        {"sceHttpReadData", "P5pdoykPYTk", HleAddress(&sceHttpReadData)},
        {"sceHttpRedirectCacheFlush", "u05NnI+P+KY", HleAddress(&sceHttpRedirectCacheFlush)},
        {"sceHttpRemoveRequestHeader", "zNGh-zoQTD0", HleAddress(&sceHttpRemoveRequestHeader)},
        {"sceHttpRequestGetAllHeaders", "4fgkfVeVsGU", HleAddress(&sceHttpRequestGetAllHeaders)},
        {"sceHttpsDisableOption", "mSQCxzWTwVI", HleAddress(&sceHttpsDisableOption)},
        {"sceHttpsDisableOptionPrivate", "zJYi5br6ZiQ", HleAddress(&sceHttpsDisableOptionPrivate)},
        {"sceHttpsEnableOption", "f42K37mm5RM", HleAddress(&sceHttpsEnableOption)},
        {"sceHttpsEnableOptionPrivate", "I4+4hKttt1w", HleAddress(&sceHttpsEnableOptionPrivate)},
        {"sceHttpSetAcceptEncodingGZIPEnabled", "HRX1iyDoKR8", HleAddress(&sceHttpSetAcceptEncodingGZIPEnabled)},
        {"sceHttpSetAuthEnabled", "qFg2SuyTJJY", HleAddress(&sceHttpSetAuthEnabled)},
        {"sceHttpSetAuthInfoCallback", "jf4TB2nUO40", HleAddress(&sceHttpSetAuthInfoCallback)},
        {"sceHttpSetAutoRedirect", "T-mGo9f3Pu4", HleAddress(&sceHttpSetAutoRedirect)},
        {"sceHttpSetChunkedTransferEnabled", "PDxS48xGQLs", HleAddress(&sceHttpSetChunkedTransferEnabled)},
        {"sceHttpSetConnectTimeOut", "0S9tTH0uqTU", HleAddress(&sceHttpSetConnectTimeOut)},
        {"sceHttpSetCookieEnabled", "XNUoD2B9a6A", HleAddress(&sceHttpSetCookieEnabled)},
        {"sceHttpSetCookieMaxNum", "pM--+kIeW-8", HleAddress(&sceHttpSetCookieMaxNum)},
        {"sceHttpSetCookieMaxNumPerDomain", "Kp6juCJUJGQ", HleAddress(&sceHttpSetCookieMaxNumPerDomain)},
        {"sceHttpSetCookieMaxSize", "7Y4364GBras", HleAddress(&sceHttpSetCookieMaxSize)},
        {"sceHttpSetCookieRecvCallback", "Kh6bS2HQKbo", HleAddress(&sceHttpSetCookieRecvCallback)},
        {"sceHttpSetCookieSendCallback", "GnVDzYfy-KI", HleAddress(&sceHttpSetCookieSendCallback)},
        {"sceHttpSetCookieTotalMaxSize", "pHc3bxUzivU", HleAddress(&sceHttpSetCookieTotalMaxSize)},
        {"sceHttpSetDefaultAcceptEncodingGZIPEnabled", "8kzIXsRy1bY", HleAddress(&sceHttpSetDefaultAcceptEncodingGZIPEnabled)},
        {"sceHttpSetDelayBuildRequestEnabled", "22buO-UufJY", HleAddress(&sceHttpSetDelayBuildRequestEnabled)},
        {"sceHttpSetEpoll", "-xm7kZQNpHI", HleAddress(&sceHttpSetEpoll)},
        {"sceHttpSetEpollId", "LG1YW1Uhkgo", HleAddress(&sceHttpSetEpollId)},
        {"sceHttpSetHttp09Enabled", "pk0AuomQM1o", HleAddress(&sceHttpSetHttp09Enabled)},
        {"sceHttpSetInflateGZIPEnabled", "i9mhafzkEi8", HleAddress(&sceHttpSetInflateGZIPEnabled)},
        {"sceHttpSetNonblock", "s2-NPIvz+iA", HleAddress(&sceHttpSetNonblock)},
        {"sceHttpSetPolicyOption", "gZ9TpeFQ7Gk", HleAddress(&sceHttpSetPolicyOption)},
        {"sceHttpSetPriorityOption", "2NeZnMEP3-0", HleAddress(&sceHttpSetPriorityOption)},
        {"sceHttpSetProxy", "i+quCZCL+D8", HleAddress(&sceHttpSetProxy)},
        {"sceHttpSetRecvBlockSize", "mMcB2XIDoV4", HleAddress(&sceHttpSetRecvBlockSize)},
        {"sceHttpSetRecvTimeOut", "yigr4V0-HTM", HleAddress(&sceHttpSetRecvTimeOut)},
        {"sceHttpSetRedirectCallback", "h9wmFZX4i-4", HleAddress(&sceHttpSetRedirectCallback)},
        {"sceHttpSetRequestContentLength", "PTiFIUxCpJc", HleAddress(&sceHttpSetRequestContentLength)},
        {"sceHttpSetRequestStatusCallback", "vO4B-42ef-k", HleAddress(&sceHttpSetRequestStatusCallback)},
        {"sceHttpSetResolveRetry", "K1d1LqZRQHQ", HleAddress(&sceHttpSetResolveRetry)},
        {"sceHttpSetResolveTimeOut", "Tc-hAYDKtQc", HleAddress(&sceHttpSetResolveTimeOut)},
        {"sceHttpSetResponseHeaderMaxSize", "a4VsZ4oqn68", HleAddress(&sceHttpSetResponseHeaderMaxSize)},
        {"sceHttpSetSendTimeOut", "xegFfZKBVlw", HleAddress(&sceHttpSetSendTimeOut)},
        {"sceHttpSetSocketCreationCallback", "POJ0azHZX3w", HleAddress(&sceHttpSetSocketCreationCallback)},
        {"sceHttpsGetSslError", "JBN6N-EY+3M", HleAddress(&sceHttpsGetSslError)},
        {"sceHttpsSetMinSslVersion", "jUjp+yqMNdQ", HleAddress(&sceHttpsSetMinSslVersion)},
        {"sceHttpsSetSslCallback", "htyBOoWeS58", HleAddress(&sceHttpsSetSslCallback)},
        {"sceHttpsSetSslVersion", "U5ExQGyyx9s", HleAddress(&sceHttpsSetSslVersion)},
        {"sceHttpTerm", "Ik-KpLTlf7Q", HleAddress(&sceHttpTerm)},
        {"sceHttpTryGetNonblock", "V-noPEjSB8c", HleAddress(&sceHttpTryGetNonblock)},
        {"sceHttpTrySetNonblock", "fmOs6MzCRqk", HleAddress(&sceHttpTrySetNonblock)},
        {"sceHttpUnsetEpoll", "59tL1AQBb8U", HleAddress(&sceHttpUnsetEpoll)},
        {"sceHttpUriBuild", "5LZA+KPISVA", HleAddress(&sceHttpUriBuild)},
        {"sceHttpUriCopy", "CR-l-yI-o7o", HleAddress(&sceHttpUriCopy)},
        {"sceHttpUriEscape", "YuOW3dDAKYc", HleAddress(&sceHttpUriEscape)},
        {"sceHttpUriMerge", "3lgQ5Qk42ok", HleAddress(&sceHttpUriMerge)},
        {"sceHttpUriParse", "IWalAn-guFs", HleAddress(&sceHttpUriParse)},
        {"sceHttpUriSweepPath", "mUU363n4yc0", HleAddress(&sceHttpUriSweepPath)},
        {"sceHttpUriUnescape", "thTS+57zoLM", HleAddress(&sceHttpUriUnescape)},
        {"sceHttpWaitRequest", "qISjDHrxONc", HleAddress(&sceHttpWaitRequest)},
    };
    return entries;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    for (const EntryRecord& e : Entries()) {
        sym->AddSymbol(e.nid, "libSceHttp", "libSceHttp", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(e.address));
    }
}

} // namespace Libraries::Http
