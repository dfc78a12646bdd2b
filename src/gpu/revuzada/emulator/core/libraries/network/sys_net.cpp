/*
 * The game's socket system calls, as a thin layer over the Socket classes. Apart from creation,
 * the netabort stub and the byte-order helpers, a call finds its socket through Lookup, which also
 * keeps it alive, logs the call, runs one virtual method and logs a failure before returning -1.
 * The socket method is expected to have stored the console error number by then; this layer reads
 * it back for the log and to keep ordinary would-block results quiet. New sockets enter the shared
 * HandleTable through Store, and sys_socketclose takes them out.
 */
#include "emulator/core/libraries/network/sys_net.h"

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/p2p_sockets.h"
#include "emulator/core/libraries/network/posix_sockets.h"
#include "emulator/core/libraries/network/unix_sockets.h"
#include "runtime/memory/memory_services.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";

using Core::FileSys::HandleTable;

// The socket a descriptor names with its guest name, or none with 9 stored
// and the line logged. The reference keeps the socket alive for the call.
struct Named {
    // Owns the table entry for as long as the Named lives. The two raw pointers below point into
    // it and must not outlive it.
    std::shared_ptr<Core::FileSys::File> file;
    Socket* socket = nullptr;
    const std::string* name = nullptr;
};

// The kernel answers a receive into a page the GPU side write-protected with
// EFAULT rather than a fault: the GPU side gives up its watch on the
// destination first.
void ReadyReceiveBuffer(void* buffer, u64 length) {
    // A null or empty buffer has no pages to release.
    if (buffer != nullptr && length != 0) {
        runtime_memory_invalidate(reinterpret_cast<uint64_t>(buffer), length);
    }
}

// Runs before the socket has checked the header, so it has to accept a null header or list itself.
// A negative count makes no pass through the loop.
void ReadyReceiveBuffers(const OrbisNetMsghdr* msg) {
    if (msg == nullptr || msg->msg_iov == nullptr) {
        return;
    }
    for (s32 i = 0; i < msg->msg_iovlen; ++i) {
        ReadyReceiveBuffer(msg->msg_iov[i].iov_base, msg->msg_iov[i].iov_len);
    }
}

// Takes the caller's function name so that the log line names the system call and not this helper.
// On failure the empty result has a null socket, which callers test before anything else.
Named Lookup(OrbisNetId s, const char* function) {
    auto file = HandleTable::Instance().GetFile(s);
    // A descriptor may name something other than a socket, since files share the table; that is
    // answered like an unknown one.
    if (!file || file->type != Core::FileSys::FileType::Socket || !file->socket) {
        *Libraries::Kernel::__Error() = ORBIS_NET_EBADF;
        if (Common::Log::ShouldLog(Common::Log::Level::Error)) {
            Common::Log::Write(kLogClass, Common::Log::Level::Error, __FILE__, __LINE__, function,
                               fmt::format("socket id is invalid = {}", s));
        }
        return {};
    }
    // Both pointers are taken before the move below, which leaves the local reference empty. The
    // objects themselves stay where they are.
    Socket* socket = file->socket.get();
    const std::string* name = &file->m_guest_name;
    return Named{std::move(file), socket, name};
}

// Meaningful only straight after a failed call, because a success does not clear the number.
s32 Error() {
    return *Libraries::Kernel::__Error();
}

// Used for log text only; an unlisted family gives an empty string.
const char* FamilyName(int family) {
    switch (family) {
    case ORBIS_NET_AF_UNIX:
        return "ORBIS_NET_AF_UNIX";
    case ORBIS_NET_AF_INET:
        return "ORBIS_NET_AF_INET";
    case ORBIS_NET_AF_INET6:
        return "ORBIS_NET_AF_INET6";
    default:
        return "";
    }
}

const char* TypeName(int type) {
    switch (type) {
    case ORBIS_NET_SOCK_STREAM:
        return "ORBIS_NET_SOCK_STREAM";
    case ORBIS_NET_SOCK_DGRAM:
        return "ORBIS_NET_SOCK_DGRAM";
    case ORBIS_NET_SOCK_RAW:
        return "ORBIS_NET_SOCK_RAW";
    case ORBIS_NET_SOCK_DGRAM_P2P:
        return "ORBIS_NET_SOCK_DGRAM_P2P";
    case ORBIS_NET_SOCK_STREAM_P2P:
        return "ORBIS_NET_SOCK_STREAM_P2P";
    default:
        return "";
    }
}

// The level decides which table applies, since the same number means different options at
// different levels: 3 is ORBIS_NET_IP_TOS for IP and ORBIS_NET_TCP_MSS_TO_ADVERTISE for TCP.
const char* OptionName(int level, int optname) {
    switch (level) {
    case ORBIS_NET_IPPROTO_IP:
        return IpOptionName(optname);
    case ORBIS_NET_IPPROTO_TCP:
        return TcpOptionName(optname);
    case ORBIS_NET_SOL_SOCKET:
        return NameOf(static_cast<OrbisNetSocketSoOption>(optname));
    default:
        return "unknown";
    }
}

// The failure line of a call.
int Failed(int line, const char* function, std::string message) {
    // The line and function come from the caller, so the log points at the failing system call.
    // The return value lets the macro below log and leave in one statement.
    Common::Log::Write(kLogClass, Common::Log::Level::Error, __FILE__, line, function, message);
    return -1;
}

#define NET_CALL_LOG(...) LOG_DEBUG(kLogClass, __VA_ARGS__)
// Returns -1 from the function that uses it when the condition holds. The message arguments, often
// a call to Error(), are evaluated only on failure and only if error lines are enabled. The
// do-while makes the expansion one statement, so it needs a semicolon and works inside an if.
#define NET_FAIL_IF(cond, ...)                                                                 \
    do {                                                                                       \
        if (cond) {                                                                            \
            if (::Common::Log::ShouldLog(::Common::Log::Level::Error)) {                       \
                return Failed(__LINE__, __func__, fmt::format(__VA_ARGS__));                             \
            }                                                                                  \
            return -1;                                                                         \
        }                                                                                      \
    } while (0)

// Wraps the socket in a table entry and returns what CreateHandle gives, the number the game then
// uses as its descriptor.
int Store(std::shared_ptr<Socket> socket, std::string name) {
    return HandleTable::Instance().CreateHandle(
        HandleTable::SocketFile(std::move(socket), std::move(name)));
}

} // namespace

int sys_connect(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    const int result = n.socket->Connect(addr, addrlen);
    // Read before any logging, so the tests and the message below use the number the connect left.
    const s32 e = Error();
    if (result < 0) {
        // A non-blocking connect reports these while it is under way or already done, and games
        // poll that way. They return -1 with the number kept, but write no error line.
        if (e == ORBIS_NET_EINPROGRESS || e == ORBIS_NET_EISCONN) {
            return -1;
        }
        NET_FAIL_IF(true, "s = {} ({}) returned error code: {}", s, *n.name, e);
    }
    return result;
}

int sys_bind(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    const int result = n.socket->Bind(addr, addrlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

// Accept returns a new socket, or null with the error number stored. The listening socket keeps
// its own descriptor; the new one gets another.
int sys_accept(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    auto accepted = n.socket->Accept(addr, paddrlen);
    if (!accepted) {
        const s32 e = Error();
        // An empty queue on a non-blocking socket is an ordinary answer, so it is not logged as an
        // error.
        if (e == ORBIS_NET_EWOULDBLOCK) {
            return -1;
        }
        NET_FAIL_IF(true, "s = {} ({}) returned error code creating new socket for accepting: {}",
                    s, *n.name, e);
    }
    // An accepted connection has no name from the game, so its later log lines show empty brackets
    // after the descriptor.
    return Store(std::move(accepted), "");
}

int sys_getpeername(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    const int result = n.socket->GetPeerName(addr, paddrlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

int sys_getsockname(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    const int result = n.socket->GetSocketAddress(addr, paddrlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

int sys_getsockopt(OrbisNetId s, int level, int optname, void* optval, u32* optlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), level = {}, optname = {}", s, *n.name,
                 NameOf(static_cast<OrbisNetProtocol>(level)), OptionName(level, optname));
    const int result = n.socket->GetSocketOptions(level, optname, optval, optlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    // The pending error is the result itself here, not a failure of the call, so it gets its own
    // debug line. memcpy reads it because the game's pointer has no known type or alignment.
    if (optname == ORBIS_NET_SO_ERROR && optval != nullptr) {
        s32 value = 0;
        std::memcpy(&value, optval, sizeof(value));
        NET_CALL_LOG("so_error = {}", value);
    }
    return result;
}

int sys_listen(OrbisNetId s, int backlog) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), backlog = {}", s, *n.name, backlog);
    const int result = n.socket->Listen(backlog);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

// The value and its length go to the socket untouched; only the names in the log line are worked
// out here.
int sys_setsockopt(OrbisNetId s, int level, int optname, const void* optval, u32 optlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), level = {}, optname = {}", s, *n.name,
                 NameOf(static_cast<OrbisNetProtocol>(level)), OptionName(level, optname));
    const int result = n.socket->SetSocketOptions(level, optname, optval, optlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

int sys_shutdown(OrbisNetId s, int how) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), how = {}", s, *n.name, how);
    const int result = n.socket->Shutdown(how);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

// The type picks the class first, and the family only matters within it. A stream or datagram
// socket becomes a UnixSocket for family 1 and a PosixSocket otherwise. Only a socket that was
// built and reports itself valid gets a descriptor.
int sys_socketex(const char* name, int family, int type, int protocol) {
    // The name is copied, so the entry does not depend on the game's string after the call.
    const std::string guest_name = name != nullptr ? name : "anon";
    LOG_INFO(kLogClass, "name = {} family = {} type = {} protocol = {}", guest_name,
             FamilyName(family), TypeName(type), protocol);
    std::shared_ptr<Socket> socket;
    switch (type) {
    case ORBIS_NET_SOCK_STREAM:
    case ORBIS_NET_SOCK_DGRAM:
        if (family == ORBIS_NET_AF_UNIX) {
            socket = std::make_shared<UnixSocket>(type, protocol);
        } else {
            socket = std::make_shared<PosixSocket>(family, type, protocol);
        }
        break;
    case ORBIS_NET_SOCK_RAW:
        // The family is not examined here; whatever it is, the host socket class receives it.
        socket = std::make_shared<PosixSocket>(family, type, protocol);
        break;
    case ORBIS_NET_SOCK_DGRAM_P2P:
    case ORBIS_NET_SOCK_STREAM_P2P:
        // For IPv6 the pointer stays null, and the check after the switch turns that into error
        // 43.
        if (family != ORBIS_NET_AF_INET6) {
            socket = std::make_shared<P2PSocket>(family, type, protocol);
        }
        break;
    default:
        LOG_CRITICAL("Debug", "Unreachable code!\nUnknown type {}", type);
        break;
    }
    // One exit for three cases: an unknown type, a P2P socket over IPv6, and a socket that was
    // constructed but is not valid. Each stores 43, replacing any number stored earlier.
    if (!socket || !socket->IsValid()) {
        return SetErrno(ORBIS_NET_EPROTONOSUPPORT);
    }
    return Store(std::move(socket), guest_name);
}

// The null name makes the socket appear as "anon" in the log.
int sys_socket(int family, int type, int protocol) {
    return sys_socketex(nullptr, family, type, protocol);
}

// The descriptor is not looked up, so even an unknown one gets 45 and not 9.
int sys_netabort(OrbisNetId, int) {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    return SetErrno(ORBIS_NET_EOPNOTSUPP);
}

// The socket is closed first and its table entry removed after. If Close fails, the entry stays
// and the descriptor can still be used.
int sys_socketclose(OrbisNetId s) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({})", s, *n.name);
    const int result = n.socket->Close();
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    // The Named above still holds a reference, so the socket object lives until this function
    // returns even though the table has let go of it.
    HandleTable::Instance().DeleteHandle(s);
    return result;
}

int sys_sendto(OrbisNetId s, const void* buf, u64 len, int flags, const OrbisNetSockaddr* addr,
               u32 addrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), len = {}, flags = {:#x}", s, *n.name, len, flags);
    const int result =
        n.socket->SendPacket(buf, static_cast<u32>(len), flags, addr, addrlen);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

// A send without an address is a sendto with a null one, so both share the same lookup, logging
// and errors.
int sys_send(OrbisNetId s, const void* buf, u64 len, int flags) {
    return sys_sendto(s, buf, len, flags, nullptr, 0);
}

int sys_sendmsg(OrbisNetId s, const OrbisNetMsghdr* msg, int flags) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), flags = {:#x}", s, *n.name, flags);
    const int result = n.socket->SendMessage(msg, flags);
    NET_FAIL_IF(result < 0, "error code returned: {}", Error());
    return result;
}

// Returns the byte count, or -1 with the error number stored. The wider return type does not
// change the value, which the socket gives as 32 bits.
s64 sys_recvfrom(OrbisNetId s, void* buf, u64 len, int flags, OrbisNetSockaddr* addr,
                 u32* paddrlen) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), len = {}, flags = {:#x}", s, *n.name, len, flags);
    // Must come before the receive, because the host kernel writes straight into the buffer. The
    // length is cut to 32 bits just as in the call below, so both cover the same range.
    ReadyReceiveBuffer(buf, static_cast<u32>(len));
    const int result =
        n.socket->ReceivePacket(buf, static_cast<u32>(len), flags, addr, paddrlen);
    if (result < 0) {
        const s32 e = Error();
        // Polling an empty socket gives would-block again and again, so that case skips the log
        // line and falls to the plain -1 below.
        NET_FAIL_IF(e != ORBIS_NET_EWOULDBLOCK, "s = {} ({}) returned error code: {}", s, *n.name,
                    e);
        return -1;
    }
    return result;
}

// The null address and length mean that the caller does not want to know the sender.
s64 sys_recv(OrbisNetId s, void* buf, u64 len, int flags) {
    return sys_recvfrom(s, buf, len, flags, nullptr, nullptr);
}

s64 sys_recvmsg(OrbisNetId s, OrbisNetMsghdr* msg, int flags) {
    const Named n = Lookup(s, __func__);
    if (!n.socket) {
        return -1;
    }
    NET_CALL_LOG("s = {} ({}), flags = {:#x}", s, *n.name, flags);
    // Each buffer in the list is released before the receive, since the data may be spread over
    // several of them.
    ReadyReceiveBuffers(msg);
    const int result = n.socket->ReceiveMessage(msg, flags);
    // Here a would-block result is logged like other failures, unlike in sys_recvfrom.
    NET_FAIL_IF(result < 0, "s = {} ({}) returned error code: {}", s, *n.name, Error());
    return result;
}

// Only UNIX-family stream pairs are made. Other requests get 43, and one for the UNIX family with
// another type also leaves a log line.
int sys_socketpair(int family, int type, int protocol, int sv[2]) {
    if (sv == nullptr) {
        return SetErrno(ORBIS_NET_EINVAL);
    }
    if (family != ORBIS_NET_AF_UNIX || type != ORBIS_NET_SOCK_STREAM) {
        if (family == ORBIS_NET_AF_UNIX) {
            LOG_ERROR(kLogClass, "socketpair failed with {}", "unsupported socket type");
        }
        return SetErrno(ORBIS_NET_EPROTONOSUPPORT);
    }
    int ends[2] = {-1, -1};
    // The host pair uses protocol 0 whatever the game passed. SOCK_CLOEXEC keeps the two
    // descriptors from being inherited by a program started with exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
        // Building and writing the log line may change errno, and ConvertReturnErrorCode reads it
        // afterwards, so it is saved here and put back below.
        const int error = errno;
        LOG_ERROR(kLogClass, "socketpair failed with {}", Common::GetLastErrorMsg());
        errno = error;
        return ConvertReturnErrorCode(-1);
    }
    (void)protocol;
    sv[0] = Store(std::make_shared<UnixSocket>(ends[0]), "anon_sock0");
    sv[1] = Store(std::make_shared<UnixSocket>(ends[1]), "anon_sock1");
    return 0;
}

// The operand widens to int before the shift, and the cast drops the excess: 0x1234 gives 0x123400
// | 0x12 = 0x123412, cut to 0x3412. Applying it twice gives the first value back.
u16 sys_htons(u16 host16) {
    return static_cast<u16>((host16 << 8) | (host16 >> 8));
}

// Reverses the four bytes whatever the host's byte order: 0x01020304 becomes 0x04030201.
u32 sys_htonl(u32 host32) {
    return __builtin_bswap32(host32);
}

} // namespace Libraries::Net

#undef NET_CALL_LOG
#undef NET_FAIL_IF
