#include "emulator/core/libraries/network/posix_sockets.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/net_firewall.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";

struct HostOptionRow {
    s32 level;
    s32 name;
    HostOption host;
};

// The options that reach the host, by name.
constexpr HostOptionRow kHostOptions[] = {
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_HDRINCL, {IPPROTO_IP, IP_HDRINCL}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_TOS, {IPPROTO_IP, IP_TOS}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_TTL, {IPPROTO_IP, IP_TTL}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_MULTICAST_IF, {IPPROTO_IP, IP_MULTICAST_IF}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_MULTICAST_TTL, {IPPROTO_IP, IP_MULTICAST_TTL}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_MULTICAST_LOOP, {IPPROTO_IP, IP_MULTICAST_LOOP}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_ADD_MEMBERSHIP, {IPPROTO_IP, IP_ADD_MEMBERSHIP}},
    {ORBIS_NET_IPPROTO_IP, ORBIS_NET_IP_DROP_MEMBERSHIP, {IPPROTO_IP, IP_DROP_MEMBERSHIP}},
    {ORBIS_NET_IPPROTO_TCP, ORBIS_NET_TCP_NODELAY, {IPPROTO_TCP, TCP_NODELAY}},
    {ORBIS_NET_IPPROTO_TCP, ORBIS_NET_TCP_MAXSEG, {IPPROTO_TCP, TCP_MAXSEG}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_REUSEADDR, {SOL_SOCKET, SO_REUSEADDR}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_KEEPALIVE, {SOL_SOCKET, SO_KEEPALIVE}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_BROADCAST, {SOL_SOCKET, SO_BROADCAST}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_LINGER, {SOL_SOCKET, SO_LINGER}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_SNDBUF, {SOL_SOCKET, SO_SNDBUF}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_RCVBUF, {SOL_SOCKET, SO_RCVBUF}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_ERROR, {SOL_SOCKET, SO_ERROR}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_TYPE, {SOL_SOCKET, SO_TYPE}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_SNDTIMEO, {SOL_SOCKET, SO_SNDTIMEO}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_RCVTIMEO, {SOL_SOCKET, SO_RCVTIMEO}},
    {ORBIS_NET_SOL_SOCKET, ORBIS_NET_SO_ERROR_EX, {SOL_SOCKET, SO_ERROR}},
};

s32 Unknown(s32 level, s32 optname) {
    LOG_CRITICAL("Debug", "Unreachable code!\nUnknown level ={} optname ={}", level, optname);
    return SetErrno(ORBIS_NET_ENOPROTOOPT);
}

// One host setsockopt of the option by name, with the caller's bytes.
s32 Pass(int fd, s32 level, s32 optname, const void* optval, u32 optlen) {
    const auto host = HostOptionOf(level, optname);
    if (!host) {
        return Unknown(level, optname);
    }
    return ConvertReturnErrorCode(::setsockopt(fd, host->level, host->name, optval, optlen));
}

// One host getsockopt of the option by name into the caller's buffer.
s32 Ask(int fd, s32 level, s32 optname, void* optval, u32* optlen) {
    const auto host = HostOptionOf(level, optname);
    if (!host) {
        return Unknown(level, optname);
    }
    if (optlen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    socklen_t length = *optlen;
    const int result = ::getsockopt(fd, host->level, host->name, optval, &length);
    if (result == 0) {
        *optlen = length;
    }
    return ConvertReturnErrorCode(result);
}

bool ReadInt(const void* optval, u32 optlen, s32& value) {
    if (optval == nullptr || optlen < sizeof(s32)) {
        return false;
    }
    std::memcpy(&value, optval, sizeof(value));
    return true;
}

// The entries of a message from one entry and offset on, for one host call.
std::vector<iovec> Remaining(const OrbisNetMsghdr& msg, s32 entry, u64 offset) {
    std::vector<iovec> list;
    list.reserve(static_cast<std::size_t>(msg.msg_iovlen - entry));
    for (s32 i = entry; i < msg.msg_iovlen; ++i) {
        const OrbisNetIovec& e = msg.msg_iov[i];
        const u64 skip = i == entry ? offset : 0;
        list.push_back({static_cast<u8*>(e.iov_base) + skip, e.iov_len - skip});
    }
    return list;
}

// Moves a count through the entries, past empty ones.
void Advance(const OrbisNetMsghdr& msg, u64 count, s32& entry, u64& offset) {
    while (entry < msg.msg_iovlen) {
        const u64 left = msg.msg_iov[entry].iov_len - offset;
        if (count < left) {
            offset += count;
            return;
        }
        count -= left;
        ++entry;
        offset = 0;
    }
}

} // namespace

std::optional<HostOption> HostOptionOf(s32 level, s32 optname) {
    for (const HostOptionRow& row : kHostOptions) {
        if (row.level == level && row.name == optname) {
            return row.host;
        }
    }
    return std::nullopt;
}

bool ToHostIpv4(const OrbisNetSockaddr& from, sockaddr_in& to) {
    if (from.sa_family != ORBIS_NET_AF_INET) {
        return false;
    }
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = from.sin_port;
    to.sin_addr.s_addr = from.sin_addr;
    return true;
}

void FromHostIpv4(const sockaddr_in& from, OrbisNetSockaddr& to) {
    to = {};
    to.sa_family = static_cast<u8>(from.sin_family);
    to.sin_port = from.sin_port;
    to.sin_addr = from.sin_addr.s_addr;
}

PosixSocket::PosixSocket(s32 domain, s32 type, s32 protocol) : HostSocket(-1, type, type) {
    int host_type = 0;
    switch (type) {
    case ORBIS_NET_SOCK_STREAM:
        host_type = SOCK_STREAM;
        break;
    case ORBIS_NET_SOCK_DGRAM:
        host_type = SOCK_DGRAM;
        break;
    case ORBIS_NET_SOCK_RAW:
        host_type = SOCK_RAW;
        break;
    default:
        return;
    }
    // Only the IPv4 family has a host socket behind it; family 28 (the
    // console's IPv6) and any other number stay invalid.
    if (domain != ORBIS_NET_AF_INET) {
        return;
    }
    sock.store(::socket(AF_INET, host_type | SOCK_CLOEXEC, protocol));
}

PosixSocket::PosixSocket(int fd, s32 type) : HostSocket(fd, type, 0) {}

s32 PosixSocket::SetStored(s32& field, const void* optval, u32 optlen) {
    if (optval == nullptr || optlen != sizeof(s32)) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    std::memcpy(&field, optval, sizeof(field));
    return 0;
}

s32 PosixSocket::GetStored(s32 field, void* optval, u32* optlen) {
    if (optlen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    const u32 given = *optlen;
    *optlen = sizeof(s32);
    if (given < sizeof(s32) || optval == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    std::memcpy(optval, &field, sizeof(field));
    return 0;
}

s32 PosixSocket::SetSocketOptions(s32 level, s32 optname, const void* optval, u32 optlen) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    if (level == ORBIS_NET_IPPROTO_IP) {
        switch (optname) {
        case ORBIS_NET_IP_HDRINCL:
            if (type != ORBIS_NET_SOCK_RAW) {
                return SetErrno(ORBIS_NET_ENOPROTOOPT_TYPE);
            }
            return Pass(fd, level, optname, optval, optlen);
        case ORBIS_NET_IP_TOS:
        case ORBIS_NET_IP_TTL:
        case ORBIS_NET_IP_MULTICAST_IF:
        case ORBIS_NET_IP_MULTICAST_TTL:
        case ORBIS_NET_IP_MULTICAST_LOOP:
        case ORBIS_NET_IP_ADD_MEMBERSHIP:
        case ORBIS_NET_IP_DROP_MEMBERSHIP:
            return Pass(fd, level, optname, optval, optlen);
        case ORBIS_NET_IP_TTLCHK:
            return SetStored(sockopt_ip_ttlchk, optval, optlen);
        case ORBIS_NET_IP_MAXTTL:
            return SetStored(sockopt_ip_maxttl, optval, optlen);
        }
    } else if (level == ORBIS_NET_IPPROTO_TCP) {
        switch (optname) {
        case ORBIS_NET_TCP_NODELAY:
        case ORBIS_NET_TCP_MAXSEG:
            return Pass(fd, level, optname, optval, optlen);
        case ORBIS_NET_TCP_MSS_TO_ADVERTISE:
            return SetStored(sockopt_tcp_mss_to_advertise, optval, optlen);
        }
    } else if (level == ORBIS_NET_SOL_SOCKET) {
        switch (optname) {
        case ORBIS_NET_SO_REUSEADDR:
        case ORBIS_NET_SO_KEEPALIVE:
        case ORBIS_NET_SO_BROADCAST:
        case ORBIS_NET_SO_SNDBUF:
        case ORBIS_NET_SO_RCVBUF:
            return Pass(fd, level, optname, optval, optlen);
        case ORBIS_NET_SO_LINGER: {
            if (type != ORBIS_NET_SOCK_STREAM) {
                return SetErrno(ORBIS_NET_ENOPROTOOPT_TYPE);
            }
            if (optval == nullptr || optlen < 2 * sizeof(s32)) {
                LOG_ERROR(kLogClass, "size missmatched! optlen = {} OrbisNetLinger={}", optlen,
                          2 * sizeof(s32));
                return SetErrno(ORBIS_NET_EINVAL);
            }
            // The host's record has the console's two 32-bit fields: set whole.
            s32 fields[2];
            std::memcpy(fields, optval, sizeof(fields));
            const linger host{fields[0], fields[1]};
            return ConvertReturnErrorCode(
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &host, sizeof(host)));
        }
        case ORBIS_NET_SO_REUSEPORT:
            return SetStored(sockopt_so_reuseport, optval, optlen);
        case ORBIS_NET_SO_ERROR:
        case ORBIS_NET_SO_TYPE:
            return SetErrno(ORBIS_NET_ENOPROTOOPT);
        case ORBIS_NET_SO_SNDTIMEO:
        case ORBIS_NET_SO_RCVTIMEO: {
            s32 microseconds = 0;
            if (optlen != sizeof(s32) || !ReadInt(optval, optlen, microseconds)) {
                return SetErrno(ORBIS_NET_ERROR_EINVAL_OPTION);
            }
            // Whole milliseconds, as the console's time-outs are kept.
            const s32 ms = microseconds / 1000;
            const timeval host{ms / 1000, (ms % 1000) * 1000};
            const int name = optname == ORBIS_NET_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
            return ConvertReturnErrorCode(::setsockopt(fd, SOL_SOCKET, name, &host, sizeof(host)));
        }
        case ORBIS_NET_SO_ACCEPTTIMEO:
            LOG_ERROR(kLogClass, "Unhandled option ORBIS_NET_SO_ACCEPTTIMEO");
            return 0;
        case ORBIS_NET_SO_CONNECTTIMEO:
            return SetStored(sockopt_so_connecttimeo, optval, optlen);
        case ORBIS_NET_SO_NBIO: {
            s32 value = 0;
            if (!ReadInt(optval, optlen, value)) {
                return SetErrno(ORBIS_NET_EINVAL);
            }
            sockopt_so_nbio = value;
            int on = value != 0 ? 1 : 0;
            return ConvertReturnErrorCode(::ioctl(fd, FIONBIO, &on));
        }
        case ORBIS_NET_SO_NAME:
            return SetErrno(ORBIS_NET_EINVAL);
        case ORBIS_NET_SO_ONESBCAST: {
            if (optlen != sizeof(s32) || !ReadInt(optval, optlen, sockopt_so_onesbcast)) {
                return SetErrno(ORBIS_NET_ERROR_EINVAL_OPTION);
            }
            return ConvertReturnErrorCode(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST,
                                                       &sockopt_so_onesbcast, sizeof(s32)));
        }
        case ORBIS_NET_SO_USECRYPTO:
            return SetStored(sockopt_so_usecrypto, optval, optlen);
        case ORBIS_NET_SO_USESIGNATURE:
            return SetStored(sockopt_so_usesignature, optval, optlen);
        }
    }
    return Unknown(level, optname);
}

s32 PosixSocket::GetSocketOptions(s32 level, s32 optname, void* optval, u32* optlen) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    if (level == ORBIS_NET_IPPROTO_IP) {
        switch (optname) {
        case ORBIS_NET_IP_HDRINCL:
        case ORBIS_NET_IP_TOS:
        case ORBIS_NET_IP_TTL:
        case ORBIS_NET_IP_MULTICAST_IF:
        case ORBIS_NET_IP_MULTICAST_TTL:
        case ORBIS_NET_IP_MULTICAST_LOOP:
        case ORBIS_NET_IP_ADD_MEMBERSHIP:
        case ORBIS_NET_IP_DROP_MEMBERSHIP:
            return Ask(fd, level, optname, optval, optlen);
        case ORBIS_NET_IP_TTLCHK:
            return GetStored(sockopt_ip_ttlchk, optval, optlen);
        case ORBIS_NET_IP_MAXTTL:
            return GetStored(sockopt_ip_maxttl, optval, optlen);
        }
    } else if (level == ORBIS_NET_IPPROTO_TCP) {
        switch (optname) {
        case ORBIS_NET_TCP_NODELAY:
        case ORBIS_NET_TCP_MAXSEG:
            return Ask(fd, level, optname, optval, optlen);
        case ORBIS_NET_TCP_MSS_TO_ADVERTISE:
            return GetStored(sockopt_tcp_mss_to_advertise, optval, optlen);
        }
    } else if (level == ORBIS_NET_SOL_SOCKET) {
        switch (optname) {
        case ORBIS_NET_SO_REUSEADDR:
        case ORBIS_NET_SO_KEEPALIVE:
        case ORBIS_NET_SO_BROADCAST:
        case ORBIS_NET_SO_LINGER:
        case ORBIS_NET_SO_SNDBUF:
        case ORBIS_NET_SO_RCVBUF:
        case ORBIS_NET_SO_TYPE:
            return Ask(fd, level, optname, optval, optlen);
        case ORBIS_NET_SO_ERROR:
        case ORBIS_NET_SO_ERROR_EX: {
            // The pending error, as the console numbers it.
            if (optlen == nullptr || optval == nullptr || *optlen < sizeof(s32)) {
                return SetErrno(ORBIS_NET_EFAULT);
            }
            int pending = 0;
            socklen_t length = sizeof(pending);
            const int result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
            if (result < 0) {
                const s32 failed = ConvertReturnErrorCode(result);
                if (optname == ORBIS_NET_SO_ERROR_EX) {
                    const s32 error = *Libraries::Kernel::__Error();
                    *Libraries::Kernel::__Error() = 0;
                    return error;
                }
                return failed;
            }
            const s32 value = pending == 0 ? 0 : ConsoleErrorOf(pending);
            std::memcpy(optval, &value, sizeof(value));
            *optlen = sizeof(value);
            return 0;
        }
        case ORBIS_NET_SO_SNDTIMEO:
        case ORBIS_NET_SO_RCVTIMEO: {
            if (optlen == nullptr || optval == nullptr || *optlen < sizeof(s32)) {
                return SetErrno(ORBIS_NET_EFAULT);
            }
            timeval host{};
            socklen_t length = sizeof(host);
            const int name = optname == ORBIS_NET_SO_SNDTIMEO ? SO_SNDTIMEO : SO_RCVTIMEO;
            const int result = ::getsockopt(fd, SOL_SOCKET, name, &host, &length);
            if (result < 0) {
                return ConvertReturnErrorCode(result);
            }
            // Read back in milliseconds.
            const s32 ms = static_cast<s32>(host.tv_sec * 1000 + host.tv_usec / 1000);
            std::memcpy(optval, &ms, sizeof(ms));
            *optlen = sizeof(ms);
            return 0;
        }
        case ORBIS_NET_SO_REUSEPORT:
            return GetStored(sockopt_so_reuseport, optval, optlen);
        case ORBIS_NET_SO_CONNECTTIMEO:
            return GetStored(sockopt_so_connecttimeo, optval, optlen);
        case ORBIS_NET_SO_NBIO:
            return GetStored(sockopt_so_nbio, optval, optlen);
        case ORBIS_NET_SO_ONESBCAST:
            return GetStored(sockopt_so_onesbcast, optval, optlen);
        case ORBIS_NET_SO_USECRYPTO:
            return GetStored(sockopt_so_usecrypto, optval, optlen);
        case ORBIS_NET_SO_USESIGNATURE:
            return GetStored(sockopt_so_usesignature, optval, optlen);
        case ORBIS_NET_SO_NAME: {
            if (optlen == nullptr) {
                return SetErrno(ORBIS_NET_EFAULT);
            }
            const u32 given = *optlen;
            *optlen = 1;
            if (given == 0 || optval == nullptr) {
                return SetErrno(ORBIS_NET_EFAULT);
            }
            *static_cast<u8*>(optval) = 0;
            return 0;
        }
        }
    }
    return Unknown(level, optname);
}

s32 PosixSocket::Bind(const OrbisNetSockaddr* addr, u32) {
    if (addr == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_in host;
    if (!ToHostIpv4(*addr, host)) {
        return SetErrno(ORBIS_NET_EAFNOSUPPORT);
    }
    return HostBind(&host, sizeof(host));
}

s32 PosixSocket::Connect(const OrbisNetSockaddr* addr, u32) {
    if (addr == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_in host;
    if (!ToHostIpv4(*addr, host)) {
        return SetErrno(ORBIS_NET_EAFNOSUPPORT);
    }
    if (!FirewallAllows(addr->sin_addr, addr->sin_port, "a connection to")) {
        return SetErrno(ORBIS_NET_EHOSTUNREACH);
    }
    return HostConnect(&host, sizeof(host));
}

std::shared_ptr<Socket> PosixSocket::Accept(OrbisNetSockaddr* addr, u32* addrlen) {
    sockaddr_in host{};
    const int accepted = HostAccept(&host, sizeof(host));
    if (accepted < 0) {
        return nullptr;
    }
    if (addr != nullptr && addrlen != nullptr) {
        FromHostIpv4(host, *addr);
        *addrlen = sizeof(OrbisNetSockaddr);
    }
    return std::make_shared<PosixSocket>(accepted, type);
}

s32 PosixSocket::SendPacket(const void* msg, u32 len, s32 flags, const OrbisNetSockaddr* to,
                            u32 tolen) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    if ((flags & ORBIS_NET_MSG_DONTWAIT) && ReadyNow(fd, true) < 0) {
        return -1;
    }
    const int host_flags = HostFlags(flags, IsStreamType(type), true, false);
    if (to == nullptr) {
        return ConvertReturnErrorCode(static_cast<s32>(::send(fd, msg, len, host_flags)));
    }
    sockaddr_in host;
    if (!ToHostIpv4(*to, host)) {
        return SetErrno(ORBIS_NET_EAFNOSUPPORT);
    }
    if (!FirewallAllows(to->sin_addr, to->sin_port, "a datagram to")) {
        return SetErrno(ORBIS_NET_EHOSTUNREACH);
    }
    const socklen_t host_len = tolen < sizeof(host) ? tolen : sizeof(host);
    return ConvertReturnErrorCode(static_cast<s32>(
        ::sendto(fd, msg, len, host_flags, reinterpret_cast<const sockaddr*>(&host), host_len)));
}

s32 PosixSocket::ReceivePacket(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from,
                               u32* fromlen) {
    std::scoped_lock lock{receive_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    if ((flags & ORBIS_NET_MSG_DONTWAIT) && ReadyNow(fd, false) < 0) {
        return -1;
    }
    const int host_flags = HostFlags(flags, IsStreamType(type), false, false);
    ssize_t result = 0;
    if (from != nullptr) {
        sockaddr_in host{};
        const bool caller_length = fromlen != nullptr && *fromlen <= sizeof(host);
        socklen_t length = caller_length ? *fromlen : sizeof(host);
        result = ::recvfrom(fd, buf, len, host_flags, reinterpret_cast<sockaddr*>(&host), &length);
        if (result >= 0 && caller_length) {
            *fromlen = length;
        }
        if (result > 0) {
            FromHostIpv4(host, *from);
        }
    } else {
        result = ::recv(fd, buf, len, host_flags);
    }
    if (result <= 0 && ClosedUnder()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    return ConvertReturnErrorCode(static_cast<s32>(result));
}

s32 PosixSocket::SendMessage(const OrbisNetMsghdr* msg, s32 flags) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0 || CheckMessageHeader(msg) < 0) {
        return -1;
    }
    const auto* to = static_cast<const OrbisNetSockaddr*>(msg->msg_name);
    sockaddr_in host{};
    bool addressed = false;
    if (to != nullptr) {
        if (!ToHostIpv4(*to, host)) {
            return SetErrno(ORBIS_NET_EAFNOSUPPORT);
        }
        if (!FirewallAllows(to->sin_addr, to->sin_port, "a message to")) {
            return SetErrno(ORBIS_NET_EHOSTUNREACH);
        }
        addressed = true;
    }
    const bool waitall = (flags & ORBIS_NET_MSG_WAITALL) != 0;
    s64 total = 0;
    if (IsStreamType(type) && msg->msg_iovlen >= 2) {
        // The whole rest of the message in each host call.
        s32 entry = 0;
        u64 offset = 0;
        Advance(*msg, 0, entry, offset);
        while (entry < msg->msg_iovlen) {
            if ((flags & ORBIS_NET_MSG_DONTWAIT) && ReadyNow(fd, true) < 0) {
                return -1;
            }
            std::vector<iovec> list = Remaining(*msg, entry, offset);
            msghdr host_msg{};
            host_msg.msg_iov = list.data();
            host_msg.msg_iovlen = list.size();
            const ssize_t moved = ::sendmsg(fd, &host_msg, MSG_NOSIGNAL);
            if (moved < 0) {
                return ConvertReturnErrorCode(static_cast<s32>(moved));
            }
            total += moved;
            Advance(*msg, static_cast<u64>(moved), entry, offset);
            if (!waitall || moved == 0) {
                break;
            }
        }
        return static_cast<s32>(total);
    }
    // Each entry in a host send of its own, to the message's address.
    const auto* host_to = addressed ? reinterpret_cast<const sockaddr*>(&host) : nullptr;
    const socklen_t host_len = addressed ? sizeof(host) : 0;
    for (s32 entry = 0; entry < msg->msg_iovlen; ++entry) {
        const OrbisNetIovec& e = msg->msg_iov[entry];
        u64 offset = 0;
        while (offset < e.iov_len) {
            if ((flags & ORBIS_NET_MSG_DONTWAIT) && ReadyNow(fd, true) < 0) {
                return -1;
            }
            const ssize_t moved = ::sendto(fd, static_cast<const u8*>(e.iov_base) + offset,
                                           e.iov_len - offset, MSG_NOSIGNAL, host_to, host_len);
            if (moved < 0) {
                return ConvertReturnErrorCode(static_cast<s32>(moved));
            }
            total += moved;
            offset += static_cast<u64>(moved);
            if (!waitall) {
                break;
            }
            if (moved == 0) {
                // Nothing more goes out: the loop ends with what was sent.
                return static_cast<s32>(total);
            }
        }
    }
    return static_cast<s32>(total);
}

s32 PosixSocket::ReceiveMessage(OrbisNetMsghdr* msg, s32 flags) {
    std::scoped_lock lock{receive_mutex};
    const int fd = Usable();
    if (fd < 0 || CheckMessageHeader(msg) < 0) {
        return -1;
    }
    // One host receive scatters a datagram, or the stream's next bytes, over
    // the entries; with wait-all on a stream the receives go on until every
    // entry is full or the stream ends.
    const bool waitall = (flags & ORBIS_NET_MSG_WAITALL) != 0 && IsStreamType(type);
    auto* from = static_cast<OrbisNetSockaddr*>(msg->msg_name);
    const bool want_from = from != nullptr && msg->msg_namelen >= sizeof(OrbisNetSockaddr);
    s64 total = 0;
    s32 entry = 0;
    u64 offset = 0;
    Advance(*msg, 0, entry, offset);
    while (entry < msg->msg_iovlen) {
        if ((flags & ORBIS_NET_MSG_DONTWAIT) && ReadyNow(fd, false) < 0) {
            return -1;
        }
        std::vector<iovec> list = Remaining(*msg, entry, offset);
        sockaddr_in host{};
        msghdr host_msg{};
        host_msg.msg_iov = list.data();
        host_msg.msg_iovlen = list.size();
        if (want_from) {
            host_msg.msg_name = &host;
            host_msg.msg_namelen = sizeof(host);
        }
        const ssize_t moved = ::recvmsg(fd, &host_msg, HostFlags(flags, false, false, false));
        if (moved <= 0 && ClosedUnder()) {
            return SetErrno(ORBIS_NET_EBADF);
        }
        if (moved < 0) {
            return ConvertReturnErrorCode(static_cast<s32>(moved));
        }
        if (want_from && moved > 0 && total == 0) {
            FromHostIpv4(host, *from);
            msg->msg_namelen = sizeof(OrbisNetSockaddr);
        }
        total += moved;
        Advance(*msg, static_cast<u64>(moved), entry, offset);
        if (!waitall || moved == 0) {
            break;
        }
    }
    msg->msg_flags = 0;
    return static_cast<s32>(total);
}

s32 PosixSocket::SockName(OrbisNetSockaddr* name, u32* namelen, bool peer) {
    if (name == nullptr || namelen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_in host{};
    if (HostName(&host, sizeof(host), peer) < 0) {
        return -1;
    }
    FromHostIpv4(host, *name);
    *namelen = sizeof(OrbisNetSockaddr);
    return 0;
}

s32 PosixSocket::GetSocketAddress(OrbisNetSockaddr* name, u32* namelen) {
    return SockName(name, namelen, false);
}

s32 PosixSocket::GetPeerName(OrbisNetSockaddr* addr, u32* namelen) {
    return SockName(addr, namelen, true);
}

} // namespace Libraries::Net
