#include "emulator/core/libraries/network/unix_sockets.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include "common/logging/log.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr std::size_t kConsolePath = sizeof(OrbisNetSockaddrUn::sun_path);

const OrbisNetSockaddrUn& AsUnix(const OrbisNetSockaddr* addr) {
    return *reinterpret_cast<const OrbisNetSockaddrUn*>(addr);
}

// The host form of a message header: the address in host form, one host
// entry per console entry. Control data is not handed over: the console's
// control records are laid out differently from the host's.
struct HostMessage {
    msghdr header{};
    sockaddr_un name{};
    std::vector<iovec> entries;
};

bool ToHostMessage(const OrbisNetMsghdr& msg, HostMessage& out) {
    out.entries.reserve(static_cast<std::size_t>(msg.msg_iovlen));
    for (s32 i = 0; i < msg.msg_iovlen; ++i) {
        out.entries.push_back({msg.msg_iov[i].iov_base, msg.msg_iov[i].iov_len});
    }
    out.header.msg_iov = out.entries.data();
    out.header.msg_iovlen = out.entries.size();
    if (msg.msg_name != nullptr) {
        if (!ToHostUnix(*static_cast<const OrbisNetSockaddrUn*>(msg.msg_name), out.name)) {
            return false;
        }
        out.header.msg_name = &out.name;
        out.header.msg_namelen = sizeof(out.name);
    }
    return true;
}

} // namespace

bool ToHostUnix(const OrbisNetSockaddrUn& from, sockaddr_un& to) {
    if (from.sun_len > kConsolePath) {
        return false;
    }
    to = {};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, from.sun_path, from.sun_len);
    return true;
}

void FromHostUnix(const sockaddr_un& from, OrbisNetSockaddrUn& to) {
    std::memset(to.sun_path, 0, sizeof(to.sun_path));
    std::size_t length = 0;
    while (length < sizeof(from.sun_path) && from.sun_path[length] != 0) {
        ++length;
    }
    length = length < kConsolePath ? length : kConsolePath;
    to.sun_len = static_cast<u8>(length);
    to.sun_family = static_cast<u8>(from.sun_family);
    std::memcpy(to.sun_path, from.sun_path, length);
}

UnixSocket::UnixSocket(s32 type, s32 protocol) : HostSocket(-1, type, type) {
    int host_type = 0;
    switch (type) {
    case ORBIS_NET_SOCK_STREAM:
        host_type = SOCK_STREAM;
        break;
    case ORBIS_NET_SOCK_DGRAM:
        host_type = SOCK_DGRAM;
        break;
    default:
        return;
    }
    sock.store(::socket(AF_UNIX, host_type | SOCK_CLOEXEC, protocol));
}

UnixSocket::UnixSocket(int fd) : HostSocket(fd, 0, 0) {}

bool UnixSocket::Stream() const {
    // The ends of a socket pair and accepted sockets are streams.
    return type == ORBIS_NET_SOCK_STREAM || type == 0;
}

// No option reaches a UNIX-family socket; the refusal always names its
// error, so that no earlier error number is read as this call's.
s32 UnixSocket::SetSocketOptions(s32 level, s32 optname, const void*, u32) {
    std::scoped_lock lock{m_mutex};
    LOG_ERROR(kLogClass, "Unknown level = {} optname = {}", level, optname);
    return SetErrno(ORBIS_NET_ENOPROTOOPT);
}

s32 UnixSocket::GetSocketOptions(s32 level, s32 optname, void*, u32*) {
    std::scoped_lock lock{m_mutex};
    LOG_ERROR(kLogClass, "Unknown level = {} optname = {}", level, optname);
    return SetErrno(ORBIS_NET_ENOPROTOOPT);
}

s32 UnixSocket::Bind(const OrbisNetSockaddr* addr, u32) {
    if (addr == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_un host;
    if (!ToHostUnix(AsUnix(addr), host)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    return HostBind(&host, sizeof(host));
}

s32 UnixSocket::Connect(const OrbisNetSockaddr* addr, u32) {
    if (addr == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_un host;
    if (!ToHostUnix(AsUnix(addr), host)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    return HostConnect(&host, sizeof(host));
}

std::shared_ptr<Socket> UnixSocket::Accept(OrbisNetSockaddr* addr, u32* addrlen) {
    sockaddr_un host{};
    const int accepted = HostAccept(&host, sizeof(host));
    if (accepted < 0) {
        return nullptr;
    }
    if (addr != nullptr && addrlen != nullptr) {
        FromHostUnix(host, *reinterpret_cast<OrbisNetSockaddrUn*>(addr));
        *addrlen = sizeof(OrbisNetSockaddrUn);
    }
    return std::make_shared<UnixSocket>(accepted);
}

s32 UnixSocket::SendPacket(const void* msg, u32 len, s32 flags, const OrbisNetSockaddr* to,
                           u32) {
    std::scoped_lock lock{m_mutex};
    LOG_ERROR(kLogClass, "called");
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    const int host_flags = HostFlags(flags, Stream(), true, true);
    if (to == nullptr) {
        return ConvertReturnErrorCode(static_cast<s32>(::send(fd, msg, len, host_flags)));
    }
    sockaddr_un host;
    if (!ToHostUnix(AsUnix(to), host)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    return ConvertReturnErrorCode(static_cast<s32>(::sendto(
        fd, msg, len, host_flags, reinterpret_cast<const sockaddr*>(&host), sizeof(host))));
}

s32 UnixSocket::ReceivePacket(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from,
                              u32* fromlen) {
    std::scoped_lock lock{receive_mutex};
    LOG_ERROR(kLogClass, "called");
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    const int host_flags = HostFlags(flags, Stream(), false, true);
    ssize_t result = 0;
    if (from != nullptr) {
        sockaddr_un host{};
        socklen_t length = sizeof(host);
        result = ::recvfrom(fd, buf, len, host_flags, reinterpret_cast<sockaddr*>(&host), &length);
        if (result >= 0) {
            FromHostUnix(host, *reinterpret_cast<OrbisNetSockaddrUn*>(from));
            if (fromlen != nullptr) {
                *fromlen = sizeof(OrbisNetSockaddrUn);
            }
        }
    } else {
        result = ::recv(fd, buf, len, host_flags);
    }
    if (result <= 0 && ClosedUnder()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    return ConvertReturnErrorCode(static_cast<s32>(result));
}

s32 UnixSocket::SendMessage(const OrbisNetMsghdr* msg, s32 flags) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0 || CheckMessageHeader(msg) < 0) {
        return -1;
    }
    HostMessage host;
    if (!ToHostMessage(*msg, host)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    return ConvertReturnErrorCode(
        static_cast<s32>(::sendmsg(fd, &host.header, HostFlags(flags, Stream(), true, true))));
}

s32 UnixSocket::ReceiveMessage(OrbisNetMsghdr* msg, s32) {
    std::scoped_lock lock{receive_mutex};
    const int fd = Usable();
    if (fd < 0 || CheckMessageHeader(msg) < 0) {
        return -1;
    }
    HostMessage host;
    if (!ToHostMessage(*msg, host)) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    const ssize_t result = ::recvmsg(fd, &host.header, 0);
    if (result <= 0 && ClosedUnder()) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    if (result >= 0) {
        if (msg->msg_name != nullptr) {
            FromHostUnix(host.name, *static_cast<OrbisNetSockaddrUn*>(msg->msg_name));
            msg->msg_namelen = sizeof(OrbisNetSockaddrUn);
        }
        msg->msg_controllen = 0;
        msg->msg_flags = 0;
    }
    return ConvertReturnErrorCode(static_cast<s32>(result));
}

s32 UnixSocket::SockName(OrbisNetSockaddr* name, u32* namelen, bool peer) {
    if (name == nullptr || namelen == nullptr) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    sockaddr_un host{};
    if (HostName(&host, sizeof(host), peer) < 0) {
        return -1;
    }
    FromHostUnix(host, *reinterpret_cast<OrbisNetSockaddrUn*>(name));
    *namelen = sizeof(OrbisNetSockaddrUn);
    return 0;
}

s32 UnixSocket::GetSocketAddress(OrbisNetSockaddr* name, u32* namelen) {
    return SockName(name, namelen, false);
}

s32 UnixSocket::GetPeerName(OrbisNetSockaddr* addr, u32* namelen) {
    LOG_DEBUG(kLogClass, "called");
    return SockName(addr, namelen, true);
}

} // namespace Libraries::Net
