/*
 * Holds one host socket descriptor and runs the console's socket calls on it, turning host errors
 * into console ones. Calls such as bind, listen and connect hold m_mutex, while accept holds
 * receive_mutex, so that Close, which takes m_mutex first, can still reach a waiting accept. These
 * calls ask Usable for the descriptor after taking their lock. Close marks the socket closed,
 * wakes a waiting receiver, and gives the number back only when it holds both locks.
 */
#include "emulator/core/libraries/network/host_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/string_util.h"

namespace Libraries::Net {

namespace {
constexpr const char* kLogClass = "Lib.Net";
constexpr u16 kSocketMode = 0xC1FF; // socket, permissions 0777
} // namespace

// A stream receive with PEEK and WAITALL gets both host flags; on a datagram socket it gets only
// MSG_PEEK, and a send drops both.
int HostFlags(s32 console_flags, bool stream, bool send, bool dontwait) {
    int flags = 0;
    if (send) {
        // On Linux a send on a broken stream raises SIGPIPE, which by default ends the process;
        // with this flag the call just fails with EPIPE.
        flags |= MSG_NOSIGNAL;
    } else if (console_flags & ORBIS_NET_MSG_PEEK) {
        flags |= MSG_PEEK;
    }
    if (!send && stream && (console_flags & ORBIS_NET_MSG_WAITALL)) {
        flags |= MSG_WAITALL;
    }
    if (dontwait && (console_flags & ORBIS_NET_MSG_DONTWAIT)) {
        flags |= MSG_DONTWAIT;
    }
    return flags;
}

bool IsStreamType(s32 socket_type) {
    return socket_type == ORBIS_NET_SOCK_STREAM || socket_type == ORBIS_NET_SOCK_STREAM_P2P;
}

HostSocket::~HostSocket() {
    // Close leaves -1 behind, so a descriptor it has given back is not closed a second time here.
    if (const int fd = sock.load(); fd >= 0) {
        ::close(fd);
    }
}

s32 HostSocket::Close() {
    std::scoped_lock lock{m_mutex};
    const int fd = sock.load();
    if (fd < 0) {
        return SetErrno(ORBIS_NET_EBADF);
    }
    // Set before the wake, so that a woken accept finds the flag and reports EBADF, and a later
    // call stops in Usable.
    closed.store(true, std::memory_order_release);
    std::unique_lock receiving{receive_mutex, std::try_to_lock};
    if (!receiving.owns_lock()) {
        // A receive or accept waits in the host: wake it, then wait for it
        // to leave before the number is given back.
        ::shutdown(fd, SHUT_RD);
        receiving.lock();
    }
    const int result = ::close(fd);
    sock.store(-1, std::memory_order_release);
    // Linux gives the descriptor back even when close reports an error.
    if (result < 0 && errno != EINTR) {
        return ConvertReturnErrorCode(result);
    }
    return 0;
}

// Sets EBADF itself, so callers just return -1. The number stays valid only while the caller holds
// a lock that Close needs.
int HostSocket::Usable() const {
    const int fd = sock.load(std::memory_order_acquire);
    if (fd < 0 || closed.load(std::memory_order_acquire)) {
        SetErrno(ORBIS_NET_EBADF);
        return -1;
    }
    return fd;
}

s32 HostSocket::Listen(s32 backlog) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    return ConvertReturnErrorCode(::listen(fd, backlog));
}

s32 HostSocket::Shutdown(s32 how) {
    int host_how = 0;
    switch (how) {
    case 0:
        host_how = SHUT_RD;
        break;
    case 1:
        host_how = SHUT_WR;
        break;
    case 2:
        host_how = SHUT_RDWR;
        break;
    default:
        // The value is checked before the socket, so a bad one gives EINVAL even when the socket
        // is closed.
        return SetErrno(ORBIS_NET_EINVAL);
    }
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    return ConvertReturnErrorCode(::shutdown(fd, host_how));
}

s32 HostSocket::fstat(Libraries::Kernel::OrbisKernelStat* stat) {
    LOG_ERROR(kLogClass, "(STUBBED) called");
    if (stat != nullptr) {
        stat->st_mode = kSocketMode;
    }
    return 0;
}

std::optional<int> HostSocket::Native() {
    const int fd = sock.load(std::memory_order_acquire);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

s32 HostSocket::HostBind(const void* host, unsigned length) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    return ConvertReturnErrorCode(::bind(fd, static_cast<const sockaddr*>(host), length));
}

s32 HostSocket::HostConnect(const void* host, unsigned length) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    // One attempt: a non-blocking connect that has not finished is
    // EINPROGRESS on the host already (36 to the console).
    const int result = ::connect(fd, static_cast<const sockaddr*>(host), length);
    const int error = errno;
    LOG_DEBUG(kLogClass, "raw connect result = {}, errno = {}", result,
              result < 0 ? Common::GetLastErrorMsg() : std::string("none"));
    // Logging and its message lookup may change errno, which the conversion below needs as connect
    // left it.
    errno = error;
    return ConvertReturnErrorCode(result);
}

int HostSocket::HostAccept(void* host, unsigned length) {
    // Under the receive lock, so that a close can wake a waiting accept.
    std::scoped_lock lock{receive_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    socklen_t host_length = length;
    // The result is a new host descriptor that passes to the caller; SOCK_CLOEXEC keeps it from
    // programs started with exec.
    const int accepted =
        ::accept4(fd, static_cast<sockaddr*>(host), &host_length, SOCK_CLOEXEC);
    if (accepted < 0) {
        if (ClosedUnder()) {
            return SetErrno(ORBIS_NET_EBADF);
        }
        return ConvertReturnErrorCode(accepted);
    }
    return accepted;
}

s32 HostSocket::HostName(void* host, unsigned length, bool peer) {
    std::scoped_lock lock{m_mutex};
    const int fd = Usable();
    if (fd < 0) {
        return -1;
    }
    socklen_t host_length = length;
    auto* address = static_cast<sockaddr*>(host);
    return ConvertReturnErrorCode(peer ? ::getpeername(fd, address, &host_length)
                                       : ::getsockname(fd, address, &host_length));
}

s32 HostSocket::ReadyNow(int fd, bool write) const {
    pollfd entry{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // A timeout of 0 makes poll return at once. An error or hang-up also counts as ready, which
    // leaves it to the next real call to report it.
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0) {
        return ConvertReturnErrorCode(ready);
    }
    if (ready == 0) {
        return SetErrno(ORBIS_NET_EWOULDBLOCK);
    }
    return 0;
}

} // namespace Libraries::Net
