/*
 * Declares how libSceHttp's functions reach the symbol resolver. RegisterLib passes the table from
 * Entries to the resolver, and that table pairs each NID with a function's address. The logging
 * entry points are declared along with it, while those that do real work come from other headers
 * of the library. The functions declared here share no state, and the logging ones can be called
 * in any order.
 */
#pragma once

// libSceHttp's registration: the records of every entry point this library
// offers, and the entry points that only log.

#include <span>

#include "common/types.h"

namespace Core::Loader {
// Forward declarations are enough for a pointer parameter and a span in a return type, and they
// keep the loader's header out of every includer. Code that walks the records of Entries() needs
// the full HleFunction type and must include its header itself.
class SymbolsResolver;
struct HleFunction;
} // namespace Core::Loader

namespace Libraries::Http {

/// Every record (NID, name and entry point), in registration order.
std::span<const Core::Loader::HleFunction> Entries();
/// Adds every record under "libSceHttp", module "libSceHttp".
void RegisterLib(Core::Loader::SymbolsResolver* sym);

/// Aborts as sceHttpAbortRequest does.
int sceHttpAbortRequestForce(int reqId);

// Entry points that log one Error line and return 0.
int sceHttpAddCookie(int libhttpCtxId, const char* url, const char* cookie, u64 cookieLength);
// Parameter lists must match the definitions exactly. A mismatch would declare a second overload,
// and taking the function's address for the table would then be ambiguous.
int sceHttpAddQuery();
int sceHttpAddRequestHeaderRaw();
int sceHttpAuthCacheExport();
int sceHttpAuthCacheFlush(int libhttpCtxId);
int sceHttpAuthCacheImport();
int sceHttpCacheRedirectedConnectionEnabled(int id, int isEnable);
int sceHttpCookieExport(int libhttpCtxId, void* buffer, u64 bufferSize, u64* exportSize);
int sceHttpCookieFlush(int libhttpCtxId);
int sceHttpCookieImport(int libhttpCtxId, const void* buffer, u64 bufferSize);
int sceHttpDbgEnableProfile();
int sceHttpDbgGetConnectionStat();
int sceHttpDbgGetRequestStat();
int sceHttpDbgSetPrintf();
int sceHttpDbgShowConnectionStat();
int sceHttpDbgShowMemoryPoolStat();
int sceHttpDbgShowRequestStat();
int sceHttpDbgShowStat();
int sceHttpGetAuthEnabled(int id, int* isEnable);
int sceHttpGetConnectionStat();
// `cookie` and `required` are the caller's outputs and stay untouched, although 0 is returned.
int sceHttpGetCookie(int libhttpCtxId, const char* url, char* cookie, u64* required, u64 prepared, int isSecure);
int sceHttpGetCookieEnabled(int id, int* isEnable);
int sceHttpGetCookieStats(int libhttpCtxId, void* stats);
int sceHttpGetEpollId();
int sceHttpGetMemoryPoolStats(int libhttpCtxId, void* currentStat);
int sceHttpGetRegisteredCtxIds();
int sceHttpRedirectCacheFlush(int libhttpCtxId);
int sceHttpRequestGetAllHeaders();
int sceHttpSetAuthEnabled(int id, int isEnable);
// The callback setters take void* instead of a function type, so the compiler checks no signature
// here.
int sceHttpSetAuthInfoCallback(int id, void* cbfunc, void* userArg);
int sceHttpSetChunkedTransferEnabled(int id, int isEnable);
int sceHttpSetCookieEnabled(int id, int isEnable);
int sceHttpSetCookieMaxNum(int libhttpCtxId, u32 num);
int sceHttpSetCookieMaxNumPerDomain(int libhttpCtxId, u32 num);
int sceHttpSetCookieMaxSize(int libhttpCtxId, u32 size);
int sceHttpSetCookieRecvCallback(int id, void* cbfunc, void* userArg);
int sceHttpSetCookieSendCallback(int id, void* cbfunc, void* userArg);
int sceHttpSetCookieTotalMaxSize(int libhttpCtxId, u32 size);
int sceHttpSetDelayBuildRequestEnabled(int id, int isEnable);
int sceHttpSetEpollId();
int sceHttpSetHttp09Enabled(int id, int isEnable);
int sceHttpSetPolicyOption();
int sceHttpSetPriorityOption();
int sceHttpSetRedirectCallback(int id, void* cbfunc, void* userArg);
int sceHttpSetRequestStatusCallback(int id, void* cbfunc, void* userArg);
int sceHttpSetSocketCreationCallback();
int sceHttpsGetSslError(int id, int* errNum, u32* detail);
int sceHttpsSetMinSslVersion(int id, int version);
int sceHttpsSetSslCallback(int id, void* cbfunc, void* userArg);
int sceHttpsSetSslVersion(int id, int version);
int sceHttpUriCopy();

} // namespace Libraries::Http
