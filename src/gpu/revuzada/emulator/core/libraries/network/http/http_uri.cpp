/*
 * Takes URIs apart, puts them together, escapes and merges them, and reads HTTP status lines and
 * header fields, all on caller-supplied memory. ParseUri is the core: it cuts a text into
 * components and copies them through a UriPool, which can also just count the bytes needed. The
 * URI calls that report a size can therefore be made once without an output to learn it and again
 * with a buffer. Merging chains the others: it measures both texts, parses them into the tail of
 * the output buffer, joins the paths there and builds the result at the front. No call leaves
 * state behind for the next.
 */
#include "emulator/core/libraries/network/http/http_uri.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/log_text.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/network/http/http_error.h"

namespace Libraries::Http {

namespace {

// Character classes of the C library in the default locale: ASCII only.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsAlpha(c) || IsDigit(c);
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsXDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that passed IsXDigit; anything else falls through to the last line and gives
// a meaningless number. For example 'f' gives 15 and 'A' gives 10.
int HexValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}
char ToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSchemeChar(char c) {
    return IsAlnum(c) || c == '+' || c == '-' || c == '.';
}
bool IsUserInfoChar(char c) {
    if (IsAlnum(c)) {
        return true;
    }
    // strchr also finds the terminating zero of its set, so '\0' must be ruled out first or a scan
    // would run past the end of the text. '@' and '/' are not in the set, which is what stops the
    // user information scan at them.
    return c != '\0' && std::strchr("!$%&'()*+,-.:;=_~", c) != nullptr;
}
bool IsHostChar(char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_';
}
bool IsBracketHostChar(char c) {
    // The colon is added for IPv6 literals such as [::1]; outside brackets it would mark the port.
    return IsHostChar(c) || c == ':';
}
bool IsUnreserved(char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// A prefix test, not an equality test: "httpsx" matches "HTTPS". Checking for the terminator at
// each step keeps it from reading beyond a text shorter than the prefix.
bool StartsWithNoCase(const char* text, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] == '\0' || ToLower(text[i]) != ToLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The limits differ in whether they are inclusive. A scheme may have 32 characters and a bracketed
// host 253, but the scans reject a plain host on reaching 255 and a path, query or fragment on
// reaching 16384, so 254 and 16383 are the longest accepted.
constexpr std::size_t kMaxSchemeScan = 32;
constexpr std::size_t kMaxBracketHost = 253;
constexpr std::size_t kMaxHostRun = 255;
constexpr std::size_t kMaxComponent = 16384;
constexpr std::size_t kMergeLengthLimit = 16383;
constexpr std::size_t kMaxFieldName = 4095;

// The pool of one parse: a writer that copies components one after another,
// or only counts them in measuring mode.
class UriPool {
public:
    UriPool(char* base, u64 room, bool writing) : base_{base}, room_{room}, writing_{writing} {}

    /// Copies `len` bytes and a zero byte; null when the room is too small.
    /// In measuring mode it counts and returns a non-null marker.
    char* Put(const char* text, std::size_t len, u64 need_room) {
        // Measuring ignores the room, so a null base with room 0 works. The same Put calls run in
        // both modes, which is why the counted size agrees with what a writing parse uses.
        if (!writing_) {
            used_ += len + 1;
            return kMeasureMarker;
        }
        // Testing room_ < used_ first keeps the unsigned subtraction from wrapping. need_room may
        // be larger than the len + 1 bytes that are then used.
        if (room_ < used_ || room_ - used_ < need_room) {
            return nullptr;
        }
        char* at = base_ + used_;
        if (len != 0) {
            std::memcpy(at, text, len);
        }
        at[len] = '\0';
        used_ += len + 1;
        return at;
    }
    char* Put(const char* text, std::size_t len) {
        return Put(text, len, u64{len} + 1);
    }

    // Includes the zero byte of each component, so base + Used() is the first free byte;
    // sceHttpUriMerge places its joined path there.
    u64 Used() const {
        return used_;
    }
    bool Writing() const {
        return writing_;
    }

private:
    // Stands in for a copied component while measuring, so that callers can treat null as "no
    // room" in both modes. It is one shared byte and must not be written through.
    static inline char kMeasureMarker[1] = {'\0'};
    char* base_;
    u64 room_;
    bool writing_;
    u64 used_ = 0;
};

// Dot-segment removal over `n` source bytes into `dst` (n + 1 bytes of room).
// The output never runs ahead of the input, so `dst` may equal `src`.
void SweepInto(char* dst, const char* src, std::size_t n) {
    // A path that does not begin with '/' is copied unswept. memmove is needed because ParseUri
    // passes the same buffer as source and target.
    if (n == 0 || src[0] != '/') {
        std::memmove(dst, src, n);
        dst[n] = '\0';
        return;
    }
    std::size_t out = 1;
    std::size_t in = 1;
    dst[0] = '/';
    // At the top of each round the output ends in '/' and the input stands at the start of a
    // segment. "/a/./b/../c" runs as "/a/", skips "./", grows to "/a/b/", is cut back to "/a/" by
    // "../" and ends as "/a/c".
    while (in < n) {
        if (src[in] == '.' && in + 1 < n && src[in + 1] == '/') {
            in += 2;
            continue;
        }
        if (src[in] == '.' && in + 2 < n && src[in + 1] == '.' && src[in + 2] == '/') {
            in += 3;
            // Drop the last written segment with its '/', back to the '/' before it.
            if (out > 1) {
                // out - 1 is the index of the closing '/', so the search starts before it and
                // stops just behind the previous one. With "/a/b/" cut goes from 4 to 3 and the
                // output is "/a/" again. At the root out is 1, and a "../" is skipped with nothing
                // to drop.
                std::size_t cut = out - 1;
                while (cut > 0 && dst[cut - 1] != '/') {
                    --cut;
                }
                out = cut == 0 ? 1 : cut;
            }
            continue;
        }
        // Copies one whole segment with its '/', so dots inside or at the end of a name, as in
        // "a../", are not taken for a dot segment.
        while (in < n) {
            const char c = src[in++];
            dst[out++] = c;
            if (c == '/') {
                break;
            }
        }
    }
    dst[out] = '\0';
}

int ParseUri(OrbisHttpUriElement* out, const char* s, void* pool_memory, u64* require,
             u64 prepare) {
    // Both the element and the pool are needed to write. With either one missing the parse goes
    // into scratch and just validates and counts, leaving the caller's element untouched.
    const bool writing = out != nullptr && pool_memory != nullptr;
    UriPool pool{static_cast<char*>(pool_memory), prepare, writing};
    OrbisHttpUriElement scratch{};
    OrbisHttpUriElement& e = writing ? *out : scratch;
    if (writing) {
        std::memset(out, 0, sizeof(*out));
    }
    auto out_of_memory = [](bool log) {
        if (log) {
            LOG_ERROR(kLogClass, "Out of memory");
        }
        return kOutOfMemory;
    };

    // Scheme.
    std::size_t p = 0;
    // Finding no ':' right after the run, or no letter at its start, means there is no scheme:
    // "a/b" stops at '/' and is read again from the beginning as host and path.
    while (p < kMaxSchemeScan && s[p] != '\0' && s[p] != ':' && IsSchemeChar(s[p])) {
        ++p;
    }
    const bool has_scheme = s[p] == ':' && p >= 1 && IsAlpha(s[0]);
    if (has_scheme) {
        e.scheme = pool.Put(s, p);
        if (e.scheme == nullptr) {
            return out_of_memory(true);
        }
        ++p;
    } else {
        // An empty scheme takes one byte of the pool but asks for two to be free. A size from a
        // measuring parse still suffices, since seven components are stored with at least one byte
        // each.
        e.scheme = pool.Put(s, 0, 2);
        if (e.scheme == nullptr) {
            return out_of_memory(true);
        }
        p = 0;
    }

    // Authority marker: exactly two slashes are skipped.
    if (s[p] == '/' && s[p + 1] == '/') {
        p += 2;
    } else {
        e.opaque = 1;
    }

    // User information.
    std::size_t q = p;
    // The scan also accepts ':' and host characters, so for "host:80/x" it runs over the host and
    // port. It counts as user information if it ends at '@'; otherwise q is dropped and the host
    // is read from p.
    while (s[q] != '\0' && static_cast<u8>(s[q]) < 0x80 && IsUserInfoChar(s[q])) {
        ++q;
    }
    if (s[q] == '@') {
        // The first colon divides name and password, so "a:b:c@" gives user "a" and password
        // "b:c". Without a colon the password is empty.
        const char* colon = static_cast<const char*>(std::memchr(s + p, ':', q - p));
        const std::size_t user_len = colon != nullptr ? static_cast<std::size_t>(colon - (s + p))
                                                      : q - p;
        e.username = pool.Put(s + p, user_len);
        if (e.username == nullptr) {
            return out_of_memory(false);
        }
        const char* pw = colon != nullptr ? colon + 1 : s + q;
        e.password = pool.Put(pw, static_cast<std::size_t>((s + q) - pw));
        if (e.password == nullptr) {
            return out_of_memory(false);
        }
        p = q + 1;
    } else {
        e.username = pool.Put(s, 0);
        if (e.username == nullptr) {
            return out_of_memory(false);
        }
        e.password = pool.Put(s, 0);
        if (e.password == nullptr) {
            return out_of_memory(false);
        }
    }

    // Host.
    const char* host = s + p;
    std::size_t host_len = 0;
    // The host stays empty and p does not move, so a reference such as "../x" goes to the path
    // with its dots intact.
    if (s[p] == '.') {
        host_len = 0;
    } else if (s[p] == '[') {
        std::size_t h = p + 1;
        while (s[h] != ']') {
            if (s[h] == '\0' || static_cast<u8>(s[h]) >= 0x80 || !IsBracketHostChar(s[h]) ||
                h - (p + 1) >= kMaxBracketHost) {
                return kInvalidUrl;
            }
            ++h;
        }
        // The hostname is stored without its brackets: "[::1]" gives "::1". p moves past the ']'
        // to where a port or path may follow.
        host = s + p + 1;
        host_len = h - (p + 1);
        p = h + 1;
    } else {
        while (s[p + host_len] != '\0' && IsHostChar(s[p + host_len])) {
            if (++host_len >= kMaxHostRun) {
                return kInvalidUrl;
            }
        }
        p += host_len;
    }
    e.hostname = pool.Put(host, host_len);
    if (e.hostname == nullptr) {
        return out_of_memory(false);
    }

    // Port.
    bool port_given = false;
    u32 port = 0;
    if (s[p] == ':') {
        ++p;
        std::size_t digits = 0;
        // Five digits at most, so the value cannot exceed 99999 and fits in u32. A sixth digit is
        // left in place and fails the check for '/' or the end of the text below.
        while (digits < 5 && IsDigit(s[p])) {
            port = port * 10 + static_cast<u32>(s[p] - '0');
            ++p;
            ++digits;
        }
        if (port > 65535) {
            LOG_ERROR(kLogClass, "Invalid URL");
            return kInvalidUrl;
        }
        if (s[p] != '/' && s[p] != '\0') {
            return kInvalidUrl;
        }
        port_given = digits > 0;
    }
    if (writing) {
        e.port = port_given ? static_cast<u16>(port) : DefaultPortOfScheme(e.scheme);
    }

    // Path, swept in place; the pool keeps the room of the unswept text.
    std::size_t path_len = 0;
    while (s[p + path_len] != '\0' && s[p + path_len] != '?' && s[p + path_len] != '#') {
        if (++path_len >= kMaxComponent) {
            return kInvalidUrl;
        }
    }
    e.path = pool.Put(s + p, path_len);
    if (e.path == nullptr) {
        return out_of_memory(true);
    }
    // While measuring, e.path is the shared one-byte marker, so sweeping it would write out of
    // bounds. Sweeping can shorten the text, but the pool position stays as Put left it, so the
    // next component does not depend on the result.
    if (writing) {
        SweepInto(e.path, e.path, path_len);
    }
    p += path_len;

    // Query, with its '?'.
    std::size_t query_len = 0;
    // The '?' counts towards the length and its limit. Without one the length stays 0 and an empty
    // string is stored.
    if (s[p] == '?') {
        while (s[p + query_len] != '\0' && (query_len == 0 || s[p + query_len] != '#')) {
            if (++query_len >= kMaxComponent) {
                return kInvalidUrl;
            }
        }
    }
    e.query = pool.Put(s + p, query_len);
    if (e.query == nullptr) {
        return out_of_memory(false);
    }
    p += query_len;

    // Fragment, with its '#'.
    std::size_t fragment_len = 0;
    if (s[p] == '#') {
        while (s[p + fragment_len] != '\0') {
            if (++fragment_len >= kMaxComponent) {
                return kInvalidUrl;
            }
        }
    }
    e.fragment = pool.Put(s + p, fragment_len);
    if (e.fragment == nullptr) {
        return out_of_memory(false);
    }

    if (require != nullptr) {
        *require = pool.Used();
    }
    LOG_TRACE(kLogClass, "parsed successfully, poolUsed={}", pool.Used());
    return 0;
}

const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

std::string ComposeUri(const OrbisHttpUriElement& e, u32 option) {
    const char* scheme = TextOrEmpty(e.scheme);
    const char* username = TextOrEmpty(e.username);
    const char* password = TextOrEmpty(e.password);
    std::string text;
    if ((option & kUriBuildScheme) != 0 && scheme[0] != '\0') {
        text += scheme;
        text += ':';
    }
    // The slashes follow the opaque flag alone; no option bit turns them off.
    if (e.opaque == 0) {
        text += "//";
    }
    bool user_info = false;
    if ((option & kUriBuildUsername) != 0 && username[0] != '\0') {
        text += username;
        user_info = true;
    }
    // A password without a user name still gets its colon and the '@', as in ":pw@host".
    if ((option & kUriBuildPassword) != 0 && password[0] != '\0') {
        text += ':';
        text += password;
        user_info = true;
    }
    if (user_info) {
        text += '@';
    }
    if ((option & kUriBuildHostname) != 0) {
        text += TextOrEmpty(e.hostname);
    }
    // A port that the scheme implies is left out: 443 disappears after "https", 8443 is written.
    // The scheme is consulted even if the option leaves it out of the text.
    if ((option & kUriBuildPort) != 0 && e.port != 0 && e.port != DefaultPortOfScheme(scheme)) {
        text += ':';
        text += std::to_string(e.port);
    }
    if ((option & kUriBuildPath) != 0) {
        text += TextOrEmpty(e.path);
    }
    // No separators are added here, because the parser stores the query with its '?' and the
    // fragment with its '#'.
    if ((option & kUriBuildQuery) != 0) {
        text += TextOrEmpty(e.query);
    }
    if ((option & kUriBuildFragment) != 0) {
        text += TextOrEmpty(e.fragment);
    }
    return text;
}

enum class EscapeDirection { Escape, Unescape };

int EscapeFrame(EscapeDirection direction, char* out, u64* require, u64 prepare, const char* in) {
    if (in == nullptr) {
        LOG_ERROR(kLogClass, "Invalid input string");
        return kInvalidValue;
    }
    const std::size_t in_len = std::strlen(in);
    // Starts at 1 for the terminating zero.
    u64 size = 1;
    std::string escaped;
    if (direction == EscapeDirection::Escape) {
        escaped = UriEscapeText({in, in_len});
        size += escaped.size();
    } else {
        // Counts one output byte per step, with a valid escape taking three input characters:
        // "a%20b" gives 3 + 1 = 4. The tests run left to right and the terminator is not a hex
        // digit, so a '%' at the end does not lead to a read beyond the text.
        for (std::size_t i = 0; i < in_len; ++size) {
            i += (in[i] == '%' && IsXDigit(in[i + 1]) && IsXDigit(in[i + 2])) ? 3 : 1;
        }
    }
    if (require != nullptr) {
        *require = size;
    }
    if (out == nullptr) {
        LOG_INFO(kLogClass, "out is null, only computing required size: {}", size);
        return 0;
    }
    // The required size has been stored by now, so a caller whose buffer is too small can allocate
    // it and call again.
    if (prepare < size) {
        LOG_ERROR(kLogClass, "Buffer too small: need {} but only {} available", size, prepare);
        return kOutOfMemory;
    }
    std::size_t o = 0;
    if (direction == EscapeDirection::Escape) {
        std::memcpy(out, escaped.data(), escaped.size());
        o = escaped.size();
    } else {
        for (std::size_t i = 0; i < in_len;) {
            // This condition must stay the same as in the counting loop, or the output would not
            // match the checked size. A malformed escape such as "%zz" is copied unchanged; "%7E"
            // gives 7 * 16 + 14 = 126, which is '~'. Writing never overtakes reading, so out may
            // be the input buffer itself.
            if (in[i] == '%' && IsXDigit(in[i + 1]) && IsXDigit(in[i + 2])) {
                out[o++] = static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
                i += 3;
            } else {
                out[o++] = in[i++];
            }
        }
    }
    out[o] = '\0';
    return 0;
}

} // namespace

std::string UriEscapeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The unsigned copy is needed for bytes from 0x80 up, whose shift could otherwise give a
        // negative table index. 0xE9 becomes "%E9". Reserved characters are escaped too, '/'
        // included, so this suits a single component rather than a whole URI.
        const auto c = static_cast<u8>(ch);
        if (IsUnreserved(ch)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// Lets the calls log their arguments before they check them for null.
std::string LogText(const char* text) {
    return text != nullptr ? Common::LogText(text) : std::string{"(null)"};
}

u16 DefaultPortOfScheme(const char* scheme) {
    // The bounded strnlen accepts no more than the 32 characters that ParseUri takes as a scheme.
    if (scheme == nullptr || strnlen(scheme, kMaxSchemeScan + 1) > kMaxSchemeScan) {
        return 0;
    }
    // HTTPS has to be tested before HTTP, because these are prefix tests and "https" would match
    // the shorter one and get 80.
    if (StartsWithNoCase(scheme, "HTTPS")) {
        return 443;
    }
    if (StartsWithNoCase(scheme, "HTTP") || StartsWithNoCase(scheme, "TTP")) {
        return 80;
    }
    return 0;
}

int sceHttpUriParse(OrbisHttpUriElement* out, const char* srcUri, void* pool, u64* require,
                    u64 prepare) {
    LOG_TRACE(kLogClass, "called out={}, srcUri={}, pool={}, require={}, prepare={}",
              fmt::ptr(out), LogText(srcUri), fmt::ptr(pool), fmt::ptr(require), prepare);
    if (srcUri == nullptr) {
        LOG_ERROR(kLogClass, "invalid url: srcUri is null");
        return kInvalidUrl;
    }
    // A call must be able to deliver something: either a filled element with its pool, or the
    // required size.
    if ((out == nullptr || pool == nullptr) && require == nullptr) {
        LOG_ERROR(kLogClass, "Invalid value");
        return kInvalidValue;
    }
    return ParseUri(out, srcUri, pool, require, prepare);
}

int sceHttpUriBuild(char* out, u64* require, u64 prepare, const OrbisHttpUriElement* srcElement,
                    u32 option) {
    LOG_INFO(kLogClass, "called out={}, require={}, prepare={}, srcElement={}, option={:#x}",
             fmt::ptr(out), fmt::ptr(require), prepare, fmt::ptr(srcElement), option);
    if (srcElement == nullptr) {
        LOG_ERROR(kLogClass, "Invalid url");
        return kInvalidUrl;
    }
    if (out == nullptr && require == nullptr) {
        LOG_ERROR(kLogClass, "Invalid value");
        return kInvalidValue;
    }
    // The whole text is composed in its own string before out is touched. sceHttpUriMerge depends
    // on this, since the element's strings there lie in the same buffer that the result is written
    // to.
    const std::string text = ComposeUri(*srcElement, option);
    const u64 size = u64{text.size()} + 1;
    if (require != nullptr) {
        *require = size;
    }
    if (out != nullptr) {
        // The size has been reported by this point, and out is left untouched when it does not
        // fit.
        if (prepare < size) {
            return kOutOfMemory;
        }
        std::memcpy(out, text.c_str(), size);
    }
    return 0;
}

int sceHttpUriEscape(char* out, u64* require, u64 prepare, const char* in) {
    LOG_TRACE(kLogClass, "called out={}, require={}, prepare={}, in={}", fmt::ptr(out),
              fmt::ptr(require), prepare, LogText(in));
    return EscapeFrame(EscapeDirection::Escape, out, require, prepare, in);
}

int sceHttpUriUnescape(char* out, u64* require, u64 prepare, const char* in) {
    LOG_TRACE(kLogClass, "called out={}, require={}, prepare={}, in={}", fmt::ptr(out),
              fmt::ptr(require), prepare, LogText(in));
    return EscapeFrame(EscapeDirection::Unescape, out, require, prepare, in);
}

void NormalizeAndAppendPath(char* path, u64 room, const char* relativeUri) {
    if (room == 0) {
        return;
    }
    // One byte of the room is reserved for the terminator, so the final write at path[len] is in
    // range even when the text is cut at the limit.
    const u64 limit = std::min<u64>(kMergeLengthLimit, room - 1);
    std::size_t len = strnlen(path, static_cast<std::size_t>(limit));
    // A reference that begins with '/' replaces the whole path. Otherwise what follows the last
    // '/' is replaced: "/b/c" with "d" gives "/b/d". A path without any slash gets one appended,
    // so an empty path with "d" gives "/d".
    if (relativeUri[0] == '/') {
        len = 0;
    } else {
        const char* slash = nullptr;
        for (std::size_t i = 0; i < len; ++i) {
            if (path[i] == '/') {
                slash = path + i;
            }
        }
        if (slash != nullptr) {
            len = static_cast<std::size_t>(slash - path) + 1;
        } else if (len < limit) {
            path[len++] = '/';
        }
    }
    // Text beyond the limit is dropped without an error. Dot segments and a query in relativeUri
    // are copied as they stand.
    for (std::size_t i = 0; relativeUri[i] != '\0' && len < limit; ++i) {
        path[len++] = relativeUri[i];
    }
    path[len] = '\0';
}

int sceHttpUriMerge(char* mergedUrl, const char* url, const char* relativeUri, u64* require,
                    u64 prepare, u32 option) {
    LOG_TRACE(kLogClass,
              "called mergedUrl={}, url={}, relativeUri={}, require={}, prepare={}, option={:#x}",
              fmt::ptr(mergedUrl), LogText(url), LogText(relativeUri), fmt::ptr(require),
              prepare, option);
    if (url == nullptr || relativeUri == nullptr || option != 0) {
        LOG_ERROR(kLogClass, "Invalid value: option={:#x}, url={}, relativeUri={}", option,
                  LogText(url), LogText(relativeUri));
        return kInvalidValue;
    }
    u64 url_pool = 0;
    u64 relative_pool = 0;
    // The measuring parses also validate both texts, so a malformed one is reported before the
    // output buffer is looked at.
    int rc = sceHttpUriParse(nullptr, url, nullptr, &url_pool, 0);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "sceHttpUriParse(url) returned {:#x}", static_cast<u32>(rc));
        return rc;
    }
    rc = sceHttpUriParse(nullptr, relativeUri, nullptr, &relative_pool, 0);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "sceHttpUriParse(relativeUri) returned {:#x}", static_cast<u32>(rc));
        return rc;
    }
    const u64 relative_len = strnlen(relativeUri, kMergeLengthLimit);
    const u64 L = strnlen(url, kMergeLengthLimit) + relative_len;
    const u64 size = url_pool + 2 * L + 2;
    if (require != nullptr) {
        *require = size;
    }
    if (mergedUrl == nullptr) {
        LOG_INFO(kLogClass, "mergedUrl is null, only returning required size: {}", size);
        return 0;
    }
    if (prepare < size) {
        LOG_ERROR(kLogClass, "Out of memory: need {} but only {} available", size, prepare);
        return kOutOfMemory;
    }

    // The pool starts behind the result area; in the example with 44 bytes that is offset 14, with
    // 30 bytes of room. The check above makes prepare at least size, so the subtraction cannot
    // wrap.
    char* pool = mergedUrl + L + 1;
    const u64 pool_room = prepare - L - 1;
    OrbisHttpUriElement element{};
    u64 used = 0;
    rc = sceHttpUriParse(&element, relativeUri, pool, &used, pool_room);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "second sceHttpUriParse(relativeUri) returned {:#x}",
                  static_cast<u32>(rc));
        return rc;
    }
    // The reference has its own "//" and is taken over as it is, without the url. The memset
    // supplies its terminator, and the required size is lowered to the exact length. The pool is
    // overwritten, which is fine because element is not used again.
    if (element.opaque == 0) {
        std::memset(mergedUrl, 0, static_cast<std::size_t>(size));
        std::memcpy(mergedUrl, relativeUri, static_cast<std::size_t>(relative_len));
        if (require != nullptr) {
            *require = relative_len + 1;
        }
        return 0;
    }
    // Reuses the pool from its start. The components of relativeUri are lost, but just its opaque
    // flag was needed, and the join below works on the original text.
    rc = sceHttpUriParse(&element, url, pool, &used, pool_room);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "second sceHttpUriParse(url) returned {:#x}", static_cast<u32>(rc));
        return rc;
    }
    // The path is copied behind the pool before it grows, because in place it would run over the
    // query and fragment stored after it. In the example joined_room is 30 - 16 = 14, so the
    // subtraction of 1 below does not wrap.
    char* joined = pool + used;
    const u64 joined_room = pool_room - used;
    const std::size_t base_len = std::strlen(element.path);
    const std::size_t copy_len =
        static_cast<std::size_t>(std::min<u64>(base_len, joined_room - 1));
    std::memmove(joined, element.path, copy_len);
    joined[copy_len] = '\0';
    NormalizeAndAppendPath(joined, joined_room, relativeUri);
    element.path = joined;

    rc = sceHttpUriBuild(mergedUrl, nullptr, pool_room, &element,
                         kUriBuildScheme | kUriBuildHostname | kUriBuildPort | kUriBuildPath |
                             kUriBuildUsername | kUriBuildPassword);
    if (rc < 0) {
        LOG_ERROR(kLogClass, "sceHttpUriBuild returned {:#x}", static_cast<u32>(rc));
        return rc;
    }
    return 0;
}

int sceHttpUriSweepPath(char* dst, const char* src, u64 srcSize) {
    LOG_TRACE(kLogClass, "called dst={}, src={}, srcSize={}", fmt::ptr(dst),
              src != nullptr && srcSize != 0
                  ? std::string{src, strnlen(src, static_cast<std::size_t>(srcSize))}
                  : LogText(src),
              srcSize);
    // Comes before the pointer checks, so null pointers with size 0 succeed.
    if (srcSize == 0) {
        return 0;
    }
    if (dst == nullptr || src == nullptr) {
        LOG_ERROR(kLogClass, "Invalid parameters: dst={}, src={}", fmt::ptr(dst), fmt::ptr(src));
        return kInvalidValue;
    }
    // Reads at most srcSize - 1 bytes, so the result with its terminator fits in srcSize bytes of
    // dst; src itself need not be terminated.
    SweepInto(dst, src, strnlen(src, static_cast<std::size_t>(srcSize - 1)));
    return 0;
}

int sceHttpParseStatusLine(const char* statusLine, u64 lineLen, int* httpMajorVer,
                           int* httpMinorVer, int* responseCode, const char** reasonPhrase,
                           u64* phraseLen) {
    LOG_INFO(kLogClass,
             "called statusLine={}, lineLen={}, httpMajorVer={}, httpMinorVer={}, "
             "responseCode={}, reasonPhrase={}, phraseLen={}",
             fmt::ptr(statusLine), lineLen, fmt::ptr(httpMajorVer), fmt::ptr(httpMinorVer),
             fmt::ptr(responseCode), fmt::ptr(reasonPhrase), fmt::ptr(phraseLen));
    if (statusLine == nullptr) {
        LOG_ERROR(kLogClass, "Invalid Response");
        return kInvalidResponse;
    }
    if (httpMajorVer == nullptr || httpMinorVer == nullptr || responseCode == nullptr ||
        reasonPhrase == nullptr || phraseLen == nullptr) {
        LOG_ERROR(kLogClass, "Invalid value");
        return kResponseInvalidValue;
    }
    *httpMajorVer = 0;
    *httpMinorVer = 0;
    const char* s = statusLine;
    const u64 n = lineLen;
    // Eight characters is the length of "HTTP/1.1". The length test comes first so that the
    // comparison and s[5] stay within the line.
    if (n < 8 || std::memcmp(s, "HTTP/", 5) != 0 || !IsDigit(s[5])) {
        return kInvalidResponse;
    }
    // Versions accumulate modulo 2^32, as plain digit runs do.
    u64 i = 5;
    u32 major = 0;
    while (i < n && IsDigit(s[i])) {
        major = major * 10 + static_cast<u32>(s[i++] - '0');
    }
    *httpMajorVer = static_cast<int>(major);
    if (i >= n || s[i] != '.' || i + 1 >= n || !IsDigit(s[i + 1])) {
        return kInvalidResponse;
    }
    ++i;
    u32 minor = 0;
    while (i < n && IsDigit(s[i])) {
        minor = minor * 10 + static_cast<u32>(s[i++] - '0');
    }
    *httpMinorVer = static_cast<int>(minor);
    if (i >= n || s[i] != ' ') {
        return kInvalidResponse;
    }
    ++i;
    // i is at most n here, so n - i cannot wrap; it ensures that three characters are left before
    // they are read.
    if (n - i < 3 || !IsDigit(s[i]) || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2])) {
        return kInvalidResponse;
    }
    *responseCode = (s[i] - '0') * 100 + (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    // The phrase starts right behind the code, so the space is part of it. "HTTP/1.1 200 OK\r\n"
    // has phrase at 12 and the '\n' at 16; without the '\r' the length is 3, and the call returns
    // 17, the offset of the first header line. The version and code are already stored if no '\n'
    // is found.
    const u64 phrase = i + 3;
    const void* lf = std::memchr(s + phrase, '\n', static_cast<std::size_t>(n - phrase));
    if (lf == nullptr) {
        LOG_ERROR(kLogClass, "no '\\n' found in status line");
        return kInvalidResponse;
    }
    const u64 end = static_cast<u64>(static_cast<const char*>(lf) - s);
    u64 length = end - phrase;
    if (length >= 1 && s[end - 1] == '\r') {
        --length;
    }
    *reasonPhrase = s + phrase;
    *phraseLen = length;
    LOG_INFO(kLogClass, "parsed HTTP/{}.{} {}, phraseLen={}, bytes consumed={}", *httpMajorVer,
             *httpMinorVer, *responseCode, length, end + 1);
    return static_cast<int>(end + 1);
}

int sceHttpParseResponseHeader(const char* header, u64 headerLen, const char* fieldStr,
                               const char** fieldValue, u64* valueLen) {
    LOG_TRACE(kLogClass, "called header={}, headerLen={}, fieldStr={}, fieldValue={}, valueLen={}",
              fmt::ptr(header), headerLen, LogText(fieldStr), fmt::ptr(fieldValue),
              fmt::ptr(valueLen));
    if (header == nullptr) {
        LOG_ERROR(kLogClass, "Invalid response");
        return kInvalidResponse;
    }
    if (fieldStr == nullptr || fieldValue == nullptr || valueLen == nullptr) {
        LOG_ERROR(kLogClass, "Invalid value");
        return kResponseInvalidValue;
    }
    const u64 name_len = strnlen(fieldStr, kMaxFieldName);
    if (headerLen == 0) {
        return kResponseNotFound;
    }
    const char* h = header;
    const u64 n = headerLen;
    u64 found = n;
    for (u64 pos = 0; pos < n; ++pos) {
        // A name can match at the start of a line alone, so the same text inside another header's
        // value is passed over.
        if (pos != 0 && h[pos - 1] != '\n') {
            continue;
        }
        // A line that begins with white space is a folded continuation or a blank line, not a
        // field. The length test guarantees that the colon position read below lies inside the
        // block.
        if (IsSpace(h[pos]) || name_len >= n - pos) {
            continue;
        }
        bool same = true;
        for (u64 k = 0; k < name_len && same; ++k) {
            same = ToLower(h[pos + k]) == ToLower(fieldStr[k]);
        }
        // The colon must follow the name directly, so "Content" does not match "Content-Length".
        // With duplicate fields the first one wins.
        if (same && h[pos + name_len] == ':') {
            found = pos;
            break;
        }
    }
    if (found == n) {
        return kResponseNotFound;
    }
    u64 v = found + name_len + 1;
    // IsSpace accepts '\n' too, so it is excluded here; otherwise an empty value would pick up the
    // text of the next line.
    while (v < n && h[v] != '\n' && IsSpace(h[v])) {
        ++v;
    }
    if (v >= n || h[v] == '\n') {
        // An empty value is still a text: none of its bytes, at the place in
        // the caller's block where it would begin; never a null pointer.
        *fieldValue = h + v;
        *valueLen = 0;
        return 0;
    }
    // Defaults for a value without a closing '\n': it runs to the end of the block.
    u64 end = n;
    u64 result = n;
    for (u64 k = v; k < n; ++k) {
        if (h[k] != '\n') {
            continue;
        }
        // A line break followed by a space or tab continues the value, and its bytes stay in the
        // reported range because the value points into the caller's block.
        if (k + 1 < n && (h[k + 1] == ' ' || h[k + 1] == '\t')) {
            continue;
        }
        // In "A: b\r\nC: d\r\n" the field "A" has its value at 3 and the '\n' at 5, so end is 4,
        // the length 1 and the returned offset 6, where the next line begins.
        end = (k > v && h[k - 1] == '\r') ? k - 1 : k;
        result = k + 1;
        break;
    }
    *fieldValue = h + v;
    *valueLen = end - v;
    return static_cast<int>(result);
}

} // namespace Libraries::Http
