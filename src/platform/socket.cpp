/*
 * Wraps IPv4 TCP and UDP sockets and a loopback listener around the system calls. Endpoints hold
 * address and port in host byte order; ToSockaddr and FromSockaddr convert them at the border to
 * the kernel. A negative descriptor marks a closed socket, which lets the destructors call Close
 * whether or not it ran before. In TcpSocket, fd_mutex covers opening, closing, shutdown and
 * readiness checks, while connecting and transfers run without it, so Shutdown can reach a socket
 * on which another thread is blocked in recv.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Platform {

namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(endpoint.address);
    sa.sin_port = htons(endpoint.port);
    return sa;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// The local or peer address of a socket (getsockname or getpeername).
std::optional<Ipv4Endpoint> NameOf(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // getpeername fails on an unconnected socket, and the family check turns away sockets that are
    // not IPv4; both give nullopt.
    if (query(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
        return std::nullopt;
    }
    return FromSockaddr(sa);
}

// poll on one descriptor, again after a signal: > 0 ready, 0 time-out, < 0 failure.
int PollOne(int fd, short events, int timeout_ms) {
    pollfd pfd{fd, events, 0};
    int rc;
    do {
        // A negative time-out waits without limit. A positive result also covers errors and
        // hang-ups, which poll reports unasked.
        rc = poll(&pfd, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    // Changes the one bit and keeps the other status flags.
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

} // namespace

std::optional<Ipv4Endpoint> ResolveIpv4(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) {
        return std::nullopt;
    }
    // Takes the first address of the list. It is copied out, so the list can be freed before
    // returning.
    std::optional<Ipv4Endpoint> endpoint;
    if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
        endpoint = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(result->ai_addr));
    }
    freeaddrinfo(result);
    return endpoint;
}

bool IsLoopbackIpv4(std::uint32_t address) {
    return (address >> 24) == 127;
}

std::string Ipv4Text(std::uint32_t address) {
    // The top byte comes first: 0xC0A80001 gives 192.168.0.1.
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

TcpSocket::~TcpSocket() {
    Close();
}

bool TcpSocket::Open() {
    std::scoped_lock lock{fd_mutex};
    // A socket that is already open is kept and counts as success.
    if (fd >= 0) {
        return true;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd >= 0;
}

bool TcpSocket::Connect(const Ipv4Endpoint& peer, int timeout_ms) {
    // The attempt runs non-blocking so that timeout_ms can bound it; a blocking connect would wait
    // as long as the system likes.
    if (fd < 0 || !SetBlocking(fd, false)) {
        return false;
    }
    const sockaddr_in sa = ToSockaddr(peer);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    if (rc != 0 && errno != EINPROGRESS) {
        return false;
    }
    if (rc != 0) {
        if (PollOne(fd, POLLOUT, timeout_ms) <= 0) {
            return false;
        }
        // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the
        // outcome.
        int error = 0;
        socklen_t len = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            return false;
        }
    }
    // Back to blocking for the transfers, since Receive and Send return -1 for EAGAIN instead of
    // waiting.
    return SetBlocking(fd, true);
}

bool TcpSocket::WaitReadable(int timeout_ms) const {
    std::scoped_lock lock{fd_mutex};
    return fd >= 0 && PollOne(fd, POLLIN, timeout_ms) > 0;
}

bool TcpSocket::SetReceiveTimeout(int timeout_ms) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500,000 us. A value of 0 switches the limit off.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

long TcpSocket::Receive(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the peer has ended its side of the stream; -1 covers errors and an expired
        // receive time-out.
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

bool TcpSocket::ReceiveAll(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const long n = Receive(bytes, size);
        // A stream that ends early is a failure too; the bytes received until then stay in the
        // buffer.
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long TcpSocket::Send(const void* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL makes a broken connection show up as an error here instead of raising
        // SIGPIPE.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

bool TcpSocket::SendAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // send may accept just part of the data, so the loop carries on behind the accepted bytes.
    while (size > 0) {
        const long n = Send(bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void TcpSocket::Shutdown() {
    std::scoped_lock lock{fd_mutex};
    if (fd >= 0) {
        // Wakes a thread blocked on this socket, yet keeps the descriptor open, so its number
        // cannot be given to another file until Close.
        shutdown(fd, SHUT_RDWR);
    }
}

void TcpSocket::Close() {
    std::scoped_lock lock{fd_mutex};
    if (fd >= 0) {
        close(fd);
        // Without the reset a second Close could hit an unrelated file that has been given the
        // same number.
        fd = -1;
    }
}

bool TcpSocket::IsOpen() const {
    std::scoped_lock lock{fd_mutex};
    return fd >= 0;
}

std::optional<Ipv4Endpoint> TcpSocket::LocalEndpoint() const {
    return NameOf(fd, getsockname);
}

std::optional<Ipv4Endpoint> TcpSocket::PeerEndpoint() const {
    return NameOf(fd, getpeername);
}

UdpSocket::~UdpSocket() {
    Close();
}

bool UdpSocket::Open() {
    if (fd >= 0) {
        return true;
    }
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd >= 0;
}

bool UdpSocket::SetReuseAddress(bool on) {
    const int value = on ? 1 : 0;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0;
}

bool UdpSocket::SetNonBlocking(bool on) {
    return fd >= 0 && SetBlocking(fd, !on);
}

bool UdpSocket::Bind(const Ipv4Endpoint& local) {
    const sockaddr_in sa = ToSockaddr(local);
    return bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

long UdpSocket::SendTo(const void* data, std::size_t size, const Ipv4Endpoint& peer) {
    const sockaddr_in sa = ToSockaddr(peer);
    for (;;) {
        const ssize_t n = sendto(fd, data, size, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

long UdpSocket::ReceiveFrom(void* buffer, std::size_t size, Ipv4Endpoint* from) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // A datagram longer than the buffer is cut to size, and its rest is lost.
    const ssize_t n = recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        return -1;
    }
    if (from) {
        *from = sa.sin_family == AF_INET ? FromSockaddr(sa) : Ipv4Endpoint{};
    }
    return static_cast<long>(n);
}

bool UdpSocket::WaitReadable(int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    // Here POLLIN itself must be set, so an error condition alone does not count as readable.
    return poll(&pfd, 1, timeout_ms) > 0 && (pfd.revents & POLLIN) != 0;
}

void UdpSocket::Close() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

std::optional<Ipv4Endpoint> UdpSocket::LocalEndpoint() const {
    return NameOf(fd, getsockname);
}

bool IsWouldBlock(int error) {
    // POSIX allows the two codes to differ, so both are checked.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsInterrupted(int error) {
    return error == EINTR;
}

bool IsConnectionOfThisProcess(const TcpSocket& connection) {
    const std::optional<Ipv4Endpoint> local = connection.LocalEndpoint();
    const std::optional<Ipv4Endpoint> peer = connection.PeerEndpoint();
    if (!local || !peer) {
        return false;
    }
    const auto same = [](const std::optional<Ipv4Endpoint>& a, const Ipv4Endpoint& b) {
        return a && a->address == b.address && a->port == b.port;
    };
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this directory scan
        // itself uses.
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd == dirfd(dir)) {
            continue;
        }
        const int descriptor = static_cast<int>(fd);
        int type = 0;
        socklen_t len = sizeof(type);
        // getsockopt fails on files and pipes, which drops them along with datagram sockets.
        if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
            continue;
        }
        if (same(NameOf(descriptor, getsockname), *peer) && same(NameOf(descriptor, getpeername), *local)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

LoopbackListener::~LoopbackListener() {
    Close();
}

bool LoopbackListener::Listen(std::uint16_t wanted_port, int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return false;
    }
    const int one = 1;
    // Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const sockaddr_in sa = ToSockaddr({INADDR_LOOPBACK, wanted_port});
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
        Close();
        return false;
    }
    // With a wanted port of 0 the system picks a free one, so the real number is read back from
    // the socket.
    const std::optional<Ipv4Endpoint> bound = NameOf(fd, getsockname);
    if (!bound || bound->port == 0) {
        Close();
        return false;
    }
    port = bound->port;
    return true;
}

std::unique_ptr<TcpSocket> LoopbackListener::Accept(int timeout_ms) {
    // Null stands for a time-out as well as for a failure.
    if (fd < 0 || PollOne(fd, POLLIN, timeout_ms) <= 0) {
        return nullptr;
    }
    // An accepted descriptor does not inherit close-on-exec from the listener, so it is asked for
    // again.
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return nullptr;
    }
    return std::make_unique<TcpSocket>(client);
}

void LoopbackListener::Close() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    // Listen sets the port as its last step and Close clears it, so a failed Listen leaves 0.
    port = 0;
}

} // namespace Platform
