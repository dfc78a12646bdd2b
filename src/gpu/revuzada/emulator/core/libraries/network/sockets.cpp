/*
 * Two small services for the socket layer: turning host errors into the console's numbering, and
 * naming option constants for log lines. ConvertReturnErrorCode is the usual way out of a host
 * call. It passes a negative result's errno through ConsoleErrorOf, and SetErrno stores the number
 * for the guest thread and supplies the -1. CheckMessageHeader reports through SetErrno too, but
 * with console numbers it picks itself. The naming functions keep no state and differ in how they
 * treat a value they do not list: two log it, two return an empty string.
 */
#include "emulator/core/libraries/network/sockets.h"

#include <cerrno>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"

namespace Libraries::Net {

// The two numberings agree only for some low values, so a host errno must pass through here before
// the game sees it. On Linux ECONNREFUSED is 111 and becomes 61, while EINTR is 4 on both sides.
s32 ConsoleErrorOf(int host_errno) {
    switch (host_errno) {
    case EINTR:
        return ORBIS_NET_EINTR;
    case EBADF:
        return ORBIS_NET_EBADF;
    case EACCES:
        return ORBIS_NET_EACCES;
    case EFAULT:
        return ORBIS_NET_EFAULT;
    case EINVAL:
        return ORBIS_NET_EINVAL;
    case EMFILE:
        return ORBIS_NET_EMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a duplicate
    // label and would not compile.
    case EAGAIN: // also EWOULDBLOCK, and a receive or send time-out
        return ORBIS_NET_EWOULDBLOCK;
    case EINPROGRESS:
        return ORBIS_NET_EINPROGRESS;
    case EALREADY:
        return ORBIS_NET_EALREADY;
    case ENOTSOCK:
        return ORBIS_NET_ENOTSOCK;
    case EDESTADDRREQ:
        return ORBIS_NET_EDESTADDRREQ;
    case EMSGSIZE:
        return ORBIS_NET_EMSGSIZE;
    case EPROTOTYPE:
        return ORBIS_NET_EPROTOTYPE;
    case ENOPROTOOPT:
        return ORBIS_NET_ENOPROTOOPT;
    case EPROTONOSUPPORT:
        return ORBIS_NET_EPROTONOSUPPORT;
    case EOPNOTSUPP:
        return ORBIS_NET_EOPNOTSUPP;
    case EAFNOSUPPORT:
        return ORBIS_NET_EAFNOSUPPORT;
    case EADDRINUSE:
        return ORBIS_NET_EADDRINUSE;
    case EADDRNOTAVAIL:
        return ORBIS_NET_EADDRNOTAVAIL;
    case ENETDOWN:
        return ORBIS_NET_ENETDOWN;
    case ENETUNREACH:
        return ORBIS_NET_ENETUNREACH;
    case ENETRESET:
        return ORBIS_NET_ENETRESET;
    case ECONNABORTED:
        return ORBIS_NET_ECONNABORTED;
    case ECONNRESET:
        return ORBIS_NET_ECONNRESET;
    case ENOBUFS:
        return ORBIS_NET_ENOBUFS;
    case EISCONN:
        return ORBIS_NET_EISCONN;
    case ENOTCONN:
        return ORBIS_NET_ENOTCONN;
    case ETIMEDOUT:
        return ORBIS_NET_ETIMEDOUT;
    case ECONNREFUSED:
        return ORBIS_NET_ECONNREFUSED;
    case ELOOP:
        return ORBIS_NET_ELOOP;
    case ENAMETOOLONG:
        return ORBIS_NET_ENAMETOOLONG;
    case EHOSTUNREACH:
        return ORBIS_NET_EHOSTUNREACH;
    case ENOTEMPTY:
        return ORBIS_NET_ENOTEMPTY;
    // A host errno without a case, EPIPE for one, ends here, so the game gets a positive number
    // and not a raw host value.
    default:
        return ORBIS_NET_EINTERNAL;
    }
}

// The number is stored as given, so callers pass a console number, not a host errno. The fixed -1
// lets a caller store and fail in one return statement.
s32 SetErrno(s32 error) {
    *Libraries::Kernel::__Error() = error;
    return -1;
}

// The host's errno is read here, so nothing that may change it, such as logging, can run between
// the failed call and this one. A success leaves the guest's error number as it was.
s32 ConvertReturnErrorCode(s32 retval) {
    if (retval >= 0) {
        return retval;
    }
    return SetErrno(ConsoleErrorOf(errno));
}

// The null test comes first because the other tests read through the pointer. A null list with a
// count of 0 passes; the entries themselves are not looked at.
s32 CheckMessageHeader(const OrbisNetMsghdr* msg) {
    if (msg == nullptr || msg->msg_iovlen < 0) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    if (msg->msg_iov == nullptr && msg->msg_iovlen > 0) {
        return SetErrno(ORBIS_NET_EFAULT);
    }
    return 0;
}

// Callers cast the game's raw integer to the enum, so a value outside it can arrive and falls
// through to the log line below the switch.
const char* NameOf(OrbisNetProtocol level) {
    switch (level) {
    case ORBIS_NET_IPPROTO_IP:
        return "ORBIS_NET_IPPROTO_IP";
    case ORBIS_NET_IPPROTO_ICMP:
        return "ORBIS_NET_IPPROTO_ICMP";
    case ORBIS_NET_IPPROTO_IGMP:
        return "ORBIS_NET_IPPROTO_IGMP";
    case ORBIS_NET_IPPROTO_TCP:
        return "ORBIS_NET_IPPROTO_TCP";
    case ORBIS_NET_IPPROTO_UDP:
        return "ORBIS_NET_IPPROTO_UDP";
    case ORBIS_NET_IPPROTO_IPV6:
        return "ORBIS_NET_IPPROTO_IPV6";
    case ORBIS_NET_SOL_SOCKET:
        return "ORBIS_NET_SOL_SOCKET";
    }
    LOG_CRITICAL("Debug", "Unreachable code!\n{}", static_cast<s32>(level));
    return "unknown";
}

// As with the level names, an unlisted value leaves the switch and is logged. The result is a
// string literal, so nobody has to free it.
const char* NameOf(OrbisNetSocketSoOption option) {
    switch (option) {
    case ORBIS_NET_SO_REUSEADDR:
        return "ORBIS_NET_SO_REUSEADDR";
    case ORBIS_NET_SO_KEEPALIVE:
        return "ORBIS_NET_SO_KEEPALIVE";
    case ORBIS_NET_SO_BROADCAST:
        return "ORBIS_NET_SO_BROADCAST";
    case ORBIS_NET_SO_LINGER:
        return "ORBIS_NET_SO_LINGER";
    case ORBIS_NET_SO_REUSEPORT:
        return "ORBIS_NET_SO_REUSEPORT";
    case ORBIS_NET_SO_ONESBCAST:
        return "ORBIS_NET_SO_ONESBCAST";
    case ORBIS_NET_SO_USECRYPTO:
        return "ORBIS_NET_SO_USECRYPTO";
    case ORBIS_NET_SO_USESIGNATURE:
        return "ORBIS_NET_SO_USESIGNATURE";
    case ORBIS_NET_SO_SNDBUF:
        return "ORBIS_NET_SO_SNDBUF";
    case ORBIS_NET_SO_RCVBUF:
        return "ORBIS_NET_SO_RCVBUF";
    case ORBIS_NET_SO_ERROR:
        return "ORBIS_NET_SO_ERROR";
    case ORBIS_NET_SO_TYPE:
        return "ORBIS_NET_SO_TYPE";
    case ORBIS_NET_SO_SNDTIMEO:
        return "ORBIS_NET_SO_SNDTIMEO";
    case ORBIS_NET_SO_RCVTIMEO:
        return "ORBIS_NET_SO_RCVTIMEO";
    case ORBIS_NET_SO_ERROR_EX:
        return "ORBIS_NET_SO_ERROR_EX";
    case ORBIS_NET_SO_ACCEPTTIMEO:
        return "ORBIS_NET_SO_ACCEPTTIMEO";
    case ORBIS_NET_SO_CONNECTTIMEO:
        return "ORBIS_NET_SO_CONNECTTIMEO";
    case ORBIS_NET_SO_NBIO:
        return "ORBIS_NET_SO_NBIO";
    case ORBIS_NET_SO_POLICY:
        return "ORBIS_NET_SO_POLICY";
    case ORBIS_NET_SO_NAME:
        return "ORBIS_NET_SO_NAME";
    case ORBIS_NET_SO_PRIORITY:
        return "ORBIS_NET_SO_PRIORITY";
    }
    LOG_CRITICAL("Debug", "Unreachable code!\n{}", static_cast<s32>(option));
    return "unknown";
}

// Option numbers are reused between levels: 2 is ORBIS_NET_IP_HDRINCL here and
// ORBIS_NET_TCP_MAXSEG in TcpOptionName. The caller has to choose the function by level first.
const char* IpOptionName(s32 option) {
    switch (option) {
    case ORBIS_NET_IP_HDRINCL:
        return "ORBIS_NET_IP_HDRINCL";
    case ORBIS_NET_IP_TOS:
        return "ORBIS_NET_IP_TOS";
    case ORBIS_NET_IP_TTL:
        return "ORBIS_NET_IP_TTL";
    case ORBIS_NET_IP_MULTICAST_IF:
        return "ORBIS_NET_IP_MULTICAST_IF";
    case ORBIS_NET_IP_MULTICAST_TTL:
        return "ORBIS_NET_IP_MULTICAST_TTL";
    case ORBIS_NET_IP_MULTICAST_LOOP:
        return "ORBIS_NET_IP_MULTICAST_LOOP";
    case ORBIS_NET_IP_ADD_MEMBERSHIP:
        return "ORBIS_NET_IP_ADD_MEMBERSHIP";
    case ORBIS_NET_IP_DROP_MEMBERSHIP:
        return "ORBIS_NET_IP_DROP_MEMBERSHIP";
    case ORBIS_NET_IP_TTLCHK:
        return "ORBIS_NET_IP_TTLCHK";
    case ORBIS_NET_IP_MAXTTL:
        return "ORBIS_NET_IP_MAXTTL";
    default:
        return "";
    }
}

// An unlisted number gives an empty string without a log line, unlike the NameOf overloads.
const char* TcpOptionName(s32 option) {
    switch (option) {
    case ORBIS_NET_TCP_NODELAY:
        return "ORBIS_NET_TCP_NODELAY";
    case ORBIS_NET_TCP_MAXSEG:
        return "ORBIS_NET_TCP_MAXSEG";
    case ORBIS_NET_TCP_MSS_TO_ADVERTISE:
        return "ORBIS_NET_TCP_MSS_TO_ADVERTISE";
    default:
        return "";
    }
}

} // namespace Libraries::Net
