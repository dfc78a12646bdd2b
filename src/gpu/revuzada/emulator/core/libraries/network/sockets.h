#pragma once

// The game's sockets: the console's socket vocabulary as the game passes it
// in memory, the abstract socket that every kind implements (host IPv4
// sockets, UNIX-family sockets and the P2P sockets of the peer transport), and
// the translation of host socket errors into the console's error numbers.
//
// Conventions: an operation returns 0, a byte count or a descriptor, or -1
// after storing a positive console error number in the calling guest
// thread's error number (Libraries::Kernel::__Error).

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/types.h"
#include "emulator/core/libraries/network/net_types.h"

namespace Libraries::Net {

/// A socket address as the game lays it out: IPv4 form (16 bytes), or the
/// P2P form with the virtual port at byte 8.
struct OrbisNetSockaddr {
    u8 sa_len = 0;
    u8 sa_family = 0;
    u16 sin_port = 0; ///< network byte order
    u32 sin_addr = 0; ///< network byte order
    u16 sin_vport = 0; ///< P2P only, network byte order
    u8 sin_zero[6] = {};
};
static_assert(sizeof(OrbisNetSockaddr) == 16);

/// The UNIX-family form (106 bytes): the path length, not the record's size,
/// in the first byte.
struct OrbisNetSockaddrUn {
    u8 sun_len = 0;
    u8 sun_family = 0;
    char sun_path[104] = {};
};
static_assert(sizeof(OrbisNetSockaddrUn) == 106);

struct OrbisNetIovec {
    void* iov_base;
    u64 iov_len;
};
static_assert(sizeof(OrbisNetIovec) == 16);

struct OrbisNetMsghdr {
    void* msg_name;
    u32 msg_namelen;
    OrbisNetIovec* msg_iov;
    s32 msg_iovlen;
    void* msg_control;
    u32 msg_controllen;
    s32 msg_flags;
};
static_assert(sizeof(OrbisNetMsghdr) == 48);

enum OrbisNetFamily : s32 {
    ORBIS_NET_AF_UNIX = 1,
    ORBIS_NET_AF_INET = 2,
    ORBIS_NET_AF_INET6 = 28,
};

enum OrbisNetSocketType : s32 {
    ORBIS_NET_SOCK_STREAM = 1,
    ORBIS_NET_SOCK_DGRAM = 2,
    ORBIS_NET_SOCK_RAW = 3,
    ORBIS_NET_SOCK_DGRAM_P2P = 6,
    ORBIS_NET_SOCK_STREAM_P2P = 10,
};

/// Option levels.
enum OrbisNetProtocol : s32 {
    ORBIS_NET_IPPROTO_IP = 0,
    ORBIS_NET_IPPROTO_ICMP = 1,
    ORBIS_NET_IPPROTO_IGMP = 2,
    ORBIS_NET_IPPROTO_TCP = 6,
    ORBIS_NET_IPPROTO_UDP = 17,
    ORBIS_NET_IPPROTO_IPV6 = 41,
    ORBIS_NET_SOL_SOCKET = 0xFFFF,
};

enum OrbisNetSocketSoOption : s32 {
    ORBIS_NET_SO_REUSEADDR = 0x00000004,
    ORBIS_NET_SO_KEEPALIVE = 0x00000008,
    ORBIS_NET_SO_BROADCAST = 0x00000020,
    ORBIS_NET_SO_LINGER = 0x00000080,
    ORBIS_NET_SO_REUSEPORT = 0x00000200,
    ORBIS_NET_SO_ONESBCAST = 0x00010000,
    ORBIS_NET_SO_USECRYPTO = 0x00020000,
    ORBIS_NET_SO_USESIGNATURE = 0x00040000,
    ORBIS_NET_SO_SNDBUF = 0x1001,
    ORBIS_NET_SO_RCVBUF = 0x1002,
    ORBIS_NET_SO_ERROR = 0x1007,
    ORBIS_NET_SO_TYPE = 0x1008,
    ORBIS_NET_SO_SNDTIMEO = 0x1105,
    ORBIS_NET_SO_RCVTIMEO = 0x1106,
    ORBIS_NET_SO_ERROR_EX = 0x1107,
    ORBIS_NET_SO_ACCEPTTIMEO = 0x1108,
    ORBIS_NET_SO_CONNECTTIMEO = 0x1109,
    ORBIS_NET_SO_NBIO = 0x1200,
    ORBIS_NET_SO_POLICY = 0x1201,
    ORBIS_NET_SO_NAME = 0x1202,
    ORBIS_NET_SO_PRIORITY = 0x1203,
};

enum OrbisNetSocketIpOption : s32 {
    ORBIS_NET_IP_HDRINCL = 2,
    ORBIS_NET_IP_TOS = 3,
    ORBIS_NET_IP_TTL = 4,
    ORBIS_NET_IP_MULTICAST_IF = 9,
    ORBIS_NET_IP_MULTICAST_TTL = 10,
    ORBIS_NET_IP_MULTICAST_LOOP = 11,
    ORBIS_NET_IP_ADD_MEMBERSHIP = 12,
    ORBIS_NET_IP_DROP_MEMBERSHIP = 13,
    ORBIS_NET_IP_TTLCHK = 23,
    ORBIS_NET_IP_MAXTTL = 24,
};

enum OrbisNetSocketTcpOption : s32 {
    ORBIS_NET_TCP_NODELAY = 1,
    ORBIS_NET_TCP_MAXSEG = 2,
    ORBIS_NET_TCP_MSS_TO_ADVERTISE = 3,
};

/// Message flags of the send and receive calls.
inline constexpr s32 ORBIS_NET_MSG_PEEK = 0x02;
inline constexpr s32 ORBIS_NET_MSG_WAITALL = 0x40;
inline constexpr s32 ORBIS_NET_MSG_DONTWAIT = 0x80;
/// With peek: a receive reports the whole datagram's size (P2P sockets).
inline constexpr s32 ORBIS_NET_MSG_PEEK_LENGTH = 0x400000;

/// The console's error numbers (positive, in the guest thread's errno).
enum OrbisNetErrno : s32 {
    ORBIS_NET_EINTR = 4,
    ORBIS_NET_EBADF = 9,
    ORBIS_NET_EACCES = 13,
    ORBIS_NET_EFAULT = 14,
    ORBIS_NET_EEXIST = 17,
    ORBIS_NET_EINVAL = 22,
    ORBIS_NET_EMFILE = 24,
    ORBIS_NET_ENOSPC = 28,
    ORBIS_NET_EWOULDBLOCK = 35,
    ORBIS_NET_EINPROGRESS = 36,
    ORBIS_NET_EALREADY = 37,
    ORBIS_NET_ENOTSOCK = 38,
    ORBIS_NET_EDESTADDRREQ = 39,
    ORBIS_NET_EMSGSIZE = 40,
    ORBIS_NET_EPROTOTYPE = 41,
    ORBIS_NET_ENOPROTOOPT = 42,
    ORBIS_NET_EPROTONOSUPPORT = 43,
    ORBIS_NET_EOPNOTSUPP = 45,
    ORBIS_NET_EAFNOSUPPORT = 47,
    ORBIS_NET_EADDRINUSE = 48,
    ORBIS_NET_EADDRNOTAVAIL = 49,
    ORBIS_NET_ENETDOWN = 50,
    ORBIS_NET_ENETUNREACH = 51,
    ORBIS_NET_ENETRESET = 52,
    ORBIS_NET_ECONNABORTED = 53,
    ORBIS_NET_ECONNRESET = 54,
    ORBIS_NET_ENOBUFS = 55,
    ORBIS_NET_EISCONN = 56,
    ORBIS_NET_ENOTCONN = 57,
    ORBIS_NET_ETIMEDOUT = 60,
    ORBIS_NET_ECONNREFUSED = 61,
    ORBIS_NET_ELOOP = 62,
    ORBIS_NET_ENAMETOOLONG = 63,
    ORBIS_NET_EHOSTUNREACH = 65,
    ORBIS_NET_ENOTEMPTY = 66,
    ORBIS_NET_ENOPROTOOPT_TYPE = 76, ///< option not available for this socket type
    ORBIS_NET_EINTERNAL = 204,       ///< any other host error
    ORBIS_NET_ERETURN = 205,
};

/// The full console code of a wrong option length, stored as the error number
/// by three option paths.
inline constexpr s32 ORBIS_NET_ERROR_EINVAL_OPTION = static_cast<s32>(0x8041010E);

/// The console's error number for a host errno of the same meaning; 204 for
/// a host error the console has no number for.
s32 ConsoleErrorOf(int host_errno);

/// Stores an error number in the calling guest thread's errno and returns -1.
s32 SetErrno(s32 error);

/// A negative host result becomes -1 with the console error number of the
/// host's errno stored; any other result is returned unchanged.
s32 ConvertReturnErrorCode(s32 retval);

/// A message header a send or receive can use: 0, or -1 with 22 for a null
/// header or a negative entry count, 14 for a missing entry list.
s32 CheckMessageHeader(const OrbisNetMsghdr* msg);

/// Names for log lines; a value outside the tables is logged at critical
/// level and named "unknown".
const char* NameOf(OrbisNetProtocol level);
const char* NameOf(OrbisNetSocketSoOption option);
/// The IP and TCP option names; empty for a value outside the list.
const char* IpOptionName(s32 option);
const char* TcpOptionName(s32 option);

/// The base of every socket kind. The general lock serialises the operations
/// that use the socket, except the receives, which serialise on the receive
/// lock, so that a blocked receive holds up neither sends nor a close.
class Socket {
public:
    explicit Socket(s32 socket_type) : socket_type(socket_type) {}
    virtual ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual bool IsValid() const = 0;
    virtual s32 Close() = 0;
    virtual s32 SetSocketOptions(s32 level, s32 optname, const void* optval, u32 optlen) = 0;
    virtual s32 GetSocketOptions(s32 level, s32 optname, void* optval, u32* optlen) = 0;
    virtual s32 Bind(const OrbisNetSockaddr* addr, u32 addrlen) = 0;
    virtual s32 Listen(s32 backlog) = 0;
    virtual s32 SendMessage(const OrbisNetMsghdr* msg, s32 flags) = 0;
    virtual s32 SendPacket(const void* msg, u32 len, s32 flags, const OrbisNetSockaddr* to,
                           u32 tolen) = 0;
    virtual std::shared_ptr<Socket> Accept(OrbisNetSockaddr* addr, u32* addrlen) = 0;
    virtual s32 ReceiveMessage(OrbisNetMsghdr* msg, s32 flags) = 0;
    virtual s32 ReceivePacket(void* buf, u32 len, s32 flags, OrbisNetSockaddr* from,
                              u32* fromlen) = 0;
    virtual s32 Connect(const OrbisNetSockaddr* addr, u32 namelen) = 0;
    virtual s32 GetSocketAddress(OrbisNetSockaddr* name, u32* namelen) = 0;
    virtual s32 GetPeerName(OrbisNetSockaddr* addr, u32* namelen) = 0;
    virtual s32 fstat(Libraries::Kernel::OrbisKernelStat* stat) = 0;
    /// The host descriptor that turns readable (and writable) with the socket,
    /// for the host's readiness polling; none for a kind without one.
    virtual std::optional<int> Native() = 0;
    /// Shuts one or both directions down (console how: 0 receive, 1 send, 2 both).
    virtual s32 Shutdown(s32 how) = 0;

    s32 SocketType() const {
        return socket_type;
    }

protected:
    std::mutex m_mutex;
    std::mutex receive_mutex;
    s32 socket_type;
};

} // namespace Libraries::Net
