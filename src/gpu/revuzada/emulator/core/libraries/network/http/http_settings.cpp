// Settings and request headers of templates, connections and requests.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/http/http.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

namespace {

constexpr u32 kPublicSslMask = 0x000020FF;
constexpr u32 kPrivateSslMask = 0x00002DFF;
// From this compiled SDK version on, a resolve time-out under one second is refused.
constexpr s32 kStrictResolveSdk = 0x01700000;
constexpr u32 kMinResolveTimeoutUs = 1000000;

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// Runs one setter under the state mutex: the initialisation check, then the
// checks made before the lookup, then the lookup with its unknown-id text.
template <typename PreCheck, typename Apply>
int WithSettings(s32 id, const char* unknown_text, PreCheck&& pre_check, Apply&& apply) {
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    if (const int rc = pre_check(); rc < 0) {
        return rc;
    }
    const char* kind = "";
    HttpSettings* settings = ResolveSettings(id, kind);
    if (settings == nullptr) {
        LOG_ERROR(kLogClass, fmt::runtime(unknown_text), id);
        return kInvalidId;
    }
    return apply(*settings, kind);
}

template <typename Apply>
int WithSettings(s32 id, const char* unknown_text, Apply&& apply) {
    return WithSettings(id, unknown_text, [] { return 0; }, std::forward<Apply>(apply));
}

// fmt::runtime accepts a text without placeholders, and "Invalid Id" has none.
constexpr const char* kInvalidIdPlain = "Invalid Id";
constexpr const char* kInvalidIdNumbered = "Invalid id={}";
constexpr const char* kInvalidIdObject = "Invalid id={} (not a template, connection, or request)";

int SetTimeout(s32 id, u32 usec, u32 HttpSettings::*field) {
    LOG_INFO(kLogClass, "called id={}, usec={}", id, usec);
    return WithSettings(id, kInvalidIdPlain, [&](HttpSettings& s, const char*) {
        s.*field = usec;
        return 0;
    });
}

int SslOption(s32 id, u32 sslFlags, u32 mask, bool enable) {
    LOG_INFO(kLogClass, "called id={}, sslFlags={:#x}", id, sslFlags);
    return WithSettings(
        id, kInvalidIdObject,
        [&] {
            const u32 unknown = sslFlags & ~mask;
            if (unknown != 0) {
                LOG_ERROR(kLogClass, "sslFlags={:#x} contains unknown bits {:#x}", sslFlags,
                          unknown);
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* kind) {
            s.ssl_flags = enable ? (s.ssl_flags | sslFlags) : (s.ssl_flags & ~sslFlags);
            LOG_INFO(kLogClass, "ssl_flags now {:#x} at {} level (id={})", s.ssl_flags, kind, id);
            return 0;
        });
}

int GetFlag(s32 id, int* isEnable, const char* null_text, const char* unknown_text,
            bool HttpSettings::*field) {
    return WithSettings(
        id, unknown_text,
        [&] {
            if (isEnable == nullptr) {
                LOG_ERROR(kLogClass, fmt::runtime(null_text));
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char*) {
            *isEnable = s.*field ? 1 : 0;
            return 0;
        });
}

// RFC 9110 token characters of a field name.
bool IsTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<u8>(c) < 0x80) {
        return true;
    }
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsFieldName(const char* name) {
    if (name[0] == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (!IsTokenChar(*p)) {
            return false;
        }
    }
    return true;
}

// A field value may not end its line early: no CR, LF (or NUL, which a text
// cannot hold anyway).
bool IsFieldValue(const char* value) {
    return std::strpbrk(value, "\r\n") == nullptr;
}

std::size_t RemoveMatching(HeaderList& list, const std::string& name) {
    const auto first = std::remove_if(list.begin(), list.end(), [&](const auto& entry) {
        return HeaderNameEquals(entry.first, name);
    });
    const auto removed = static_cast<std::size_t>(list.end() - first);
    list.erase(first, list.end());
    return removed;
}

bool IsCredentialHeader(const std::string& name) {
    static constexpr const char* kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                              "Set-Cookie", "X-Larkspur-Quillmoor-Party"};
    for (const char* secret : kSecret) {
        if (HeaderNameEquals(name, secret)) {
            return true;
        }
    }
    constexpr std::string_view kTokenSuffix = "-token";
    if (name.size() < kTokenSuffix.size()) {
        return false;
    }
    return HeaderNameEquals(name.substr(name.size() - kTokenSuffix.size()),
                            std::string{kTokenSuffix});
}

} // namespace

std::string LoggedHeaderValue(const std::string& name, const std::string& value) {
    if (IsCredentialHeader(name)) {
        return fmt::format("<redacted, {} bytes>", value.size());
    }
    return value;
}

int sceHttpSetConnectTimeOut(int id, u32 usec) {
    return SetTimeout(id, usec, &HttpSettings::connect_timeout_us);
}

int sceHttpSetSendTimeOut(int id, u32 usec) {
    return SetTimeout(id, usec, &HttpSettings::send_timeout_us);
}

int sceHttpSetRecvTimeOut(int id, u32 usec) {
    return SetTimeout(id, usec, &HttpSettings::recv_timeout_us);
}

int sceHttpSetResolveTimeOut(int id, u32 usec) {
    LOG_INFO(kLogClass, "called id={}, usec={}", id, usec);
    return WithSettings(
        id, kInvalidIdNumbered,
        [&] {
            s32 sdk = 0;
            Libraries::Kernel::sceKernelGetCompiledSdkVersion(&sdk);
            if (sdk >= kStrictResolveSdk && usec < kMinResolveTimeoutUs) {
                LOG_ERROR(kLogClass, "Invalid usec={} (sdk_ver={:#x})", usec,
                          static_cast<u32>(sdk));
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* kind) {
            s.resolve_timeout_us = usec;
            LOG_INFO(kLogClass, "set {} id={} resolve_timeout_us={}", kind, id, usec);
            return 0;
        });
}

int sceHttpSetResolveRetry(int id, int retry) {
    LOG_INFO(kLogClass, "called id={}, retry={}", id, retry);
    return WithSettings(
        id, kInvalidIdNumbered,
        [&] {
            if (retry < 0) {
                LOG_ERROR(kLogClass, "Invalid retry={} (must be >= 0)", retry);
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* kind) {
            s.resolve_retry = retry;
            LOG_INFO(kLogClass, "set {} id={} resolve_retry={}", kind, id, retry);
            return 0;
        });
}

int sceHttpSetRecvBlockSize(int id, u32 blockSize) {
    LOG_INFO(kLogClass, "called id={}, blockSize={}", id, blockSize);
    return WithSettings(id, kInvalidIdNumbered, [&](HttpSettings& s, const char* kind) {
        s.recv_block_size = blockSize;
        LOG_INFO(kLogClass, "set {} id={} recv_block_size={}", kind, id, blockSize);
        return 0;
    });
}

int sceHttpSetResponseHeaderMaxSize(int id, u64 headerSize) {
    LOG_INFO(kLogClass, "called id={}, headerSize={}", id, headerSize);
    return WithSettings(id, kInvalidIdNumbered, [&](HttpSettings& s, const char* kind) {
        s.response_header_max = headerSize;
        LOG_INFO(kLogClass, "set {} id={} response_header_max={}", kind, id, headerSize);
        return 0;
    });
}

int sceHttpSetAutoRedirect(int id, int isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, isEnable);
    return WithSettings(id, kInvalidIdPlain, [&](HttpSettings& s, const char* kind) {
        s.auto_redirect = isEnable != 0;
        LOG_INFO(kLogClass, "auto_redirect={} at {} level (id={})", Bool(s.auto_redirect), kind,
                 id);
        return 0;
    });
}

int sceHttpGetAutoRedirect(int id, int* isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return GetFlag(id, isEnable, "Invalid Value", kInvalidIdPlain, &HttpSettings::auto_redirect);
}

int sceHttpSetInflateGZIPEnabled(int id, int isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, isEnable);
    return WithSettings(
        id, kInvalidIdPlain,
        [&] {
            if (isEnable != 0 && isEnable != 1) {
                LOG_ERROR(kLogClass, "isEnable={} is not 0 or 1", isEnable);
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* kind) {
            s.inflate_gzip = isEnable != 0;
            LOG_INFO(kLogClass, "inflate_gzip={} at {} level (id={})", Bool(s.inflate_gzip), kind,
                     id);
            return 0;
        });
}

int sceHttpSetAcceptEncodingGZIPEnabled(int id, int isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, isEnable);
    return WithSettings(id, kInvalidIdNumbered, [&](HttpSettings& s, const char* kind) {
        s.accept_encoding_gzip = isEnable != 0;
        LOG_INFO(kLogClass, "set {} id={} accept_encoding_gzip={}", kind, id,
                 Bool(s.accept_encoding_gzip));
        return 0;
    });
}

int sceHttpGetAcceptEncodingGZIPEnabled(int id, int* isEnable) {
    LOG_INFO(kLogClass, "called id={}", id);
    return GetFlag(id, isEnable, "isEnable output pointer is null", kInvalidIdNumbered,
                   &HttpSettings::accept_encoding_gzip);
}

int sceHttpSetDefaultAcceptEncodingGZIPEnabled(int libhttpCtxId, int isEnable) {
    LOG_INFO(kLogClass, "called libhttpCtxId={}, isEnable={}", libhttpCtxId, isEnable);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    g_state.default_accept_gzip = isEnable != 0;
    LOG_INFO(kLogClass, "set library default accept_encoding_gzip={}",
             Bool(g_state.default_accept_gzip));
    return 0;
}

int sceHttpSetNonblock(int id, int isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, isEnable);
    return WithSettings(id, kInvalidIdNumbered, [&](HttpSettings& s, const char* kind) {
        s.nonblock = isEnable != 0;
        LOG_INFO(kLogClass, "set {} id={} nonblock={}", kind, id, Bool(s.nonblock));
        return 0;
    });
}

int sceHttpGetNonblock(int id, int* isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return GetFlag(id, isEnable, "isEnable output pointer is null", kInvalidIdNumbered,
                   &HttpSettings::nonblock);
}

int sceHttpTrySetNonblock(int id, int isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, isEnable);
    return sceHttpSetNonblock(id, isEnable);
}

int sceHttpTryGetNonblock(int id, int* isEnable) {
    LOG_INFO(kLogClass, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return sceHttpGetNonblock(id, isEnable);
}

int sceHttpSetProxy(int id, int httpProxyConf, int wlanProxyConf, const char* host, u16 port) {
    LOG_INFO(kLogClass, "called id={}, httpProxyConf={}, wlanProxyConf={}, host={}, port={}", id,
             httpProxyConf, wlanProxyConf, LogText(host), port);
    return WithSettings(
        id, kInvalidIdNumbered,
        [&] {
            if (host == nullptr) {
                LOG_ERROR(kLogClass, "host is null");
                return kInvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* kind) {
            s.http_conf = httpProxyConf;
            s.wlan_conf = wlanProxyConf;
            s.proxy_host = host;
            s.proxy_port = port;
            LOG_INFO(kLogClass, "set {} id={} proxy={}:{} (httpConf={}, wlanConf={})", kind, id,
                     s.proxy_host, port, httpProxyConf, wlanProxyConf);
            return 0;
        });
}

int sceHttpsEnableOption(int id, u32 sslFlags) {
    return SslOption(id, sslFlags, kPublicSslMask, true);
}

int sceHttpsDisableOption(int id, u32 sslFlags) {
    return SslOption(id, sslFlags, kPublicSslMask, false);
}

int sceHttpsEnableOptionPrivate(int id, u32 sslFlags) {
    return SslOption(id, sslFlags, kPrivateSslMask, true);
}

int sceHttpsDisableOptionPrivate(int id, u32 sslFlags) {
    return SslOption(id, sslFlags, kPrivateSslMask, false);
}

int sceHttpSetRequestContentLength(int reqId, u64 contentLength) {
    LOG_INFO(kLogClass, "called id={}, contentLength={}", reqId, contentLength);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    const std::shared_ptr<HttpRequest> request = FindRequest(reqId);
    if (request == nullptr) {
        LOG_ERROR(kLogClass, "Invalid reqId={}", reqId);
        return kInvalidId;
    }
    if (request->state != Created) {
        LOG_ERROR(kLogClass, "reqId={} already sent or in-flight; cannot set content length",
                  reqId);
        return kRequestAlreadySent;
    }
    request->content_length = contentLength;
    return 0;
}

int sceHttpGetLastErrno(int reqId, int* errNum) {
    LOG_INFO(kLogClass, "called reqId={}, errNum={}", reqId, fmt::ptr(errNum));
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    if (errNum == nullptr) {
        LOG_ERROR(kLogClass, "errNum output pointer is null");
        return kInvalidValue;
    }
    const std::shared_ptr<HttpRequest> request = FindRequest(reqId);
    if (request == nullptr) {
        LOG_ERROR(kLogClass, "Invalid reqId={}", reqId);
        return kInvalidId;
    }
    *errNum = request->transport_result;
    return 0;
}

int sceHttpAddRequestHeader(int id, const char* name, const char* value, s32 mode) {
    LOG_INFO(kLogClass, "called id={}, name={}, value={}, mode={}", id, LogText(name),
             name != nullptr && value != nullptr ? LoggedHeaderValue(name, value)
                                                 : LogText(value),
             mode);
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    if (mode != kHeaderOverwrite && mode != kHeaderAdd) {
        LOG_ERROR(kLogClass, "Invalid mode={} (must be OVERWRITE=0 or ADD=1)", mode);
        return kInvalidValue;
    }
    if (name == nullptr || value == nullptr) {
        LOG_ERROR(kLogClass, "name or value is null");
        return kInvalidValue;
    }
    if (!IsFieldName(name) || !IsFieldValue(value)) {
        LOG_ERROR(kLogClass, "header name is no token, or its value holds CR or LF");
        return kInvalidValue;
    }
    const char* kind = "";
    HeaderList* list = ResolveHeaders(id, kind);
    if (list == nullptr) {
        LOG_ERROR(kLogClass, "Invalid id={} (not a template, connection, or request)", id);
        return kInvalidId;
    }
    const std::string header_name{name};
    if (mode == kHeaderOverwrite) {
        RemoveMatching(*list, header_name);
    }
    list->emplace_back(header_name, value);
    LOG_INFO(kLogClass, "added header at {} id={}: {}: {} (mode={}, total now {})", kind, id,
             header_name, LoggedHeaderValue(header_name, value), mode, list->size());
    return 0;
}

int sceHttpRemoveRequestHeader(int id, const char* name) {
    LOG_INFO(kLogClass, "called id={}, name={}", id, LogText(name));
    std::scoped_lock lock{g_state.mutex};
    if (!g_state.initialized) {
        LOG_ERROR(kLogClass, "Not initialized");
        return kLibraryNotInitialized;
    }
    if (name == nullptr) {
        LOG_ERROR(kLogClass, "name is null");
        return kHeaderNotFound;
    }
    const char* kind = "";
    HeaderList* list = ResolveHeaders(id, kind);
    if (list == nullptr) {
        LOG_ERROR(kLogClass, "Invalid id={} (not a template, connection, or request)", id);
        return kInvalidId;
    }
    const std::string header_name{name};
    const std::size_t removed = RemoveMatching(*list, header_name);
    if (removed == 0) {
        LOG_INFO(kLogClass, "no header '{}' found at {} id={}", header_name, kind, id);
        return kHeaderNotFound;
    }
    LOG_INFO(kLogClass, "removed {} occurrence(s) of '{}' from {} id={} (total now {})", removed,
             header_name, kind, id, list->size());
    return 0;
}

} // namespace Libraries::Http
