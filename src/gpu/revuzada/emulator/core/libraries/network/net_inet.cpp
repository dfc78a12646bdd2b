// The Net library's address text: IPv4 and IPv6 addresses written with the
// FreeBSD rules, and text read back through the host's parser.

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net.h"

namespace Libraries::Net {

namespace {
// Passed as the log class with each message this unit writes.
constexpr const char* kLogClass = "Lib.Net";
// Counts 15 characters and the terminator, 16 bytes, the longest dotted address.
constexpr std::size_t kIpv4Text = sizeof("255.255.255.255");
// The longest form has six full groups with their colons, 30 characters, then 15 of dotted text
// and the terminator: 46 bytes.
constexpr std::size_t kIpv6Text = sizeof("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255");
} // namespace

// Copies at most size - 1 bytes and always terminates when size is not 0. The result is the full
// length of src, so a result of size or more tells the caller that the text was cut. "abcdef" into
// 4 bytes stores "abc" and returns 6.
u64 strlcpy(char* dst, const char* src, u64 size) {
    const u64 length = std::strlen(src);
    if (size != 0) {
        const u64 n = length < size - 1 ? length : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

const char* freebsd_inet_ntop4(const unsigned char* src, char* dst, u64 size) {
    char tmp[kIpv4Text];
    const int l = std::snprintf(tmp, sizeof(tmp), "%u.%u.%u.%u", src[0], src[1], src[2], src[3]);
    if (l <= 0 || static_cast<u64>(l) >= size) {
        return nullptr;
    }
    strlcpy(dst, tmp, size);
    return dst;
}

const char* freebsd_inet_ntop6(const unsigned char* src, char* dst, u64 size) {
    char tmp[kIpv6Text];
    unsigned words[8];
    for (int i = 0; i < 8; ++i) {
        // Joins two bytes, high byte first, so 0x20 and 0x01 give 0x2001 on a host of either byte
        // order.
        words[i] = (static_cast<unsigned>(src[2 * i]) << 8) | src[2 * i + 1];
    }
    // The longest run of zero words, the first of equal ones; a single zero
    // word is never compressed.
    int best_base = -1;
    int best_len = 0;
    int cur_base = -1;
    int cur_len = 0;
    for (int i = 0; i < 8; ++i) {
        if (words[i] == 0) {
            if (cur_base == -1) {
                cur_base = i;
                cur_len = 1;
            } else {
                ++cur_len;
            }
        } else if (cur_base != -1) {
            // The strict comparison keeps the earlier of equal runs: 2001:db8:0:0:1:0:0:1 becomes
            // 2001:db8::1:0:0:1.
            if (best_base == -1 || cur_len > best_len) {
                best_base = cur_base;
                best_len = cur_len;
            }
            cur_base = -1;
        }
    }
    // A run that reaches word 7 has no non-zero word after it to close it, so it is compared here.
    if (cur_base != -1 && (best_base == -1 || cur_len > best_len)) {
        best_base = cur_base;
        best_len = cur_len;
    }
    if (best_base != -1 && best_len < 2) {
        best_base = -1;
    }
    char* tp = tmp;
    for (int i = 0; i < 8; ++i) {
        if (best_base != -1 && i >= best_base && i < best_base + best_len) {
            // The run writes one colon; the second comes from the next word's separator, or from
            // the check after the loop when the run ends the address.
            if (i == best_base) {
                *tp++ = ':';
            }
            continue;
        }
        if (i != 0) {
            *tp++ = ':';
        }
        // An IPv4-compatible or IPv4-mapped address ends in the dotted form.
        if (i == 6 && best_base == 0 &&
            (best_len == 6 || (best_len == 5 && words[5] == 0xffff))) {
            // The last four bytes replace words 6 and 7, hence the break. With words 0 to 4 zero
            // and word 5 equal to 0xffff, the result looks like ::ffff:192.0.2.1.
            if (!freebsd_inet_ntop4(src + 12, tp, sizeof(tmp) - static_cast<u64>(tp - tmp))) {
                return nullptr;
            }
            tp += std::strlen(tp);
            break;
        }
        tp += std::snprintf(tp, sizeof(tmp) - static_cast<u64>(tp - tmp), "%x", words[i]);
    }
    if (best_base != -1 && best_base + best_len == 8) {
        *tp++ = ':';
    }
    *tp++ = '\0';
    // The terminator is already counted in tp - tmp, so a size equal to it is enough and the copy
    // below fits.
    if (static_cast<u64>(tp - tmp) > size) {
        return nullptr;
    }
    std::strcpy(dst, tmp);
    return dst;
}

// Null pointers are reported with the same error as a buffer that is too small, and they are
// checked before the family.
const char* sceNetInetNtop(int af, const void* src, char* dst, u32 size) {
    if (src == nullptr || dst == nullptr) {
        NetError(ORBIS_NET_ENOSPC);
        LOG_ERROR(kLogClass, "returned ORBIS_NET_ENOSPC");
        return nullptr;
    }
    const char* family = nullptr;
    const char* text = nullptr;
    if (af == ORBIS_NET_AF_INET) {
        family = "ORBIS_NET_AF_INET";
        text = freebsd_inet_ntop4(static_cast<const unsigned char*>(src), dst, size);
    } else if (af == ORBIS_NET_AF_INET6) {
        family = "ORBIS_NET_AF_INET6";
        text = freebsd_inet_ntop6(static_cast<const unsigned char*>(src), dst, size);
    } else {
        NetError(ORBIS_NET_EAFNOSUPPORT);
        LOG_ERROR(kLogClass, "returned ORBIS_NET_EAFNOSUPPORT");
        return nullptr;
    }
    if (text == nullptr) {
        NetError(ORBIS_NET_ENOSPC);
        LOG_ERROR(kLogClass, "returned ORBIS_NET_ENOSPC");
        return nullptr;
    }
    LOG_DEBUG(kLogClass, "{}: {}", family, text);
    return dst;
}

// Maps the console's family number to the host's before parsing. The family is checked before the
// pointers, so an unknown family with a null src reports EAFNOSUPPORT. Text that does not parse
// gives the host parser's 0, with no NetError call.
int sceNetInetPton(int af, const char* src, void* dst) {
    int host_family = 0;
    if (af == ORBIS_NET_AF_INET) {
        host_family = AF_INET;
    } else if (af == ORBIS_NET_AF_INET6) {
        host_family = AF_INET6;
    } else {
        // As FreeBSD answers a family it has no parser for.
        NetError(ORBIS_NET_EAFNOSUPPORT);
        return -1;
    }
    if (src == nullptr || dst == nullptr) {
        NetError(ORBIS_NET_EINVAL);
        return -1;
    }
    return ::inet_pton(host_family, src, dst);
}

int sceNetInetPtonEx(int af, const char* src, void* dst, int) {
    LOG_WARNING(kLogClass, "ignored flags, redirecting to sceNetInetPton");
    return sceNetInetPton(af, src, dst);
}

} // namespace Libraries::Net
