/*
 * Finds the Discord client's socket and exchanges length-prefixed frames over it. Open() probes
 * the numbered sockets and stores the accepted descriptor in fd_, the state that Send() and Read()
 * work on; -1 there means closed, and both then fail at once. Neither closes the socket after a
 * failure, though the stream may have stopped in the middle of a frame, so the caller has to drop
 * the connection with Close() rather than go on using it.
 */
#include "runtime/game_reads/discord_ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Runtime::DiscordIpc {

namespace {

/// Waits until the socket is readable; false on time-out or error.
bool IpcReadable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & POLLIN) != 0;
}

size_t IpcWaiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

/// Reads exactly size bytes, waiting at most `wait` for each piece.
bool IpcReadExactly(int fd, void* buffer, size_t size, std::chrono::milliseconds wait) {
    // The wait starts anew for each piece, so a slow peer can hold the call longer than `wait` in
    // total. A size of 0 succeeds at once, which lets a frame with an empty payload through.
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        if (!IpcReadable(fd, wait)) return false;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string SocketFolder() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "/tmp";
}

std::string JsonString(const std::string& text, size_t limit) {
    std::string out = "\"";
    // The limit counts bytes before escaping: with a limit of 3, a"bc becomes "a\"b". The unsigned
    // value matters because, where char is signed, bytes from 128 up would compare below '!' and
    // turn into blanks.
    for (const char ch : text.substr(0, limit)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < '!') {
            out += ' ';
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

Connection::~Connection() {
    Close();
}

void Connection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Connection::Open(const std::string& folder,
                      const std::function<void(const std::string&, const std::string&)>& skipped) {
    Close();
    for (int n = 0; n < 10; ++n) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length =
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/discord-ipc-%d", folder.c_str(), n);
        // snprintf() returns the length the full path needs, so a path that would be cut off is
        // skipped instead of connecting to a different name.
        if (length < 0 || static_cast<size_t>(length) >= sizeof(address.sun_path)) continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            continue;
        }
        // Another local user may have put a socket of this name in a shared
        // folder to read what is sent: only this user's client is used.
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
            ::close(fd);
            // The callback is optional, and calling an empty std::function would throw.
            if (skipped) skipped(address.sun_path, "its owner could not be read");
            continue;
        }
        if (peer.uid != ::geteuid()) {
            ::close(fd);
            if (skipped) skipped(address.sun_path, "it runs as user " + std::to_string(peer.uid));
            continue;
        }
        fd_ = fd;
        return true;
    }
    return false;
}

bool Connection::Send(uint32_t op, const std::string& payload) {
    if (fd_ < 0) return false;
    std::string frame(8, '\0');
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(frame.data(), &op, 4);
    std::memcpy(frame.data() + 4, &length, 4);
    frame += payload;
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by
        // default ends the process. MSG_DONTWAIT makes a full socket buffer fail the send rather
        // than stall the caller.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

ReadResult Connection::Read(Frame& frame, bool wait, std::chrono::milliseconds reply) {
    if (fd_ < 0) return ReadResult::Failed;
    if (wait) {
        if (!IpcReadable(fd_, reply)) return ReadResult::Failed;
    } else if (IpcWaiting(fd_) < 8) {
        // A peer that hung up has nothing waiting but reads as the end of
        // the stream: the read error of this protocol.
        char byte = 0;
        // Peeking leaves the byte in the stream, so a partly arrived header is still whole for a
        // later call.
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return ReadResult::Failed;
        return ReadResult::Nothing;
    }
    uint32_t header[2];
    // The length is checked before the payload buffer is sized from it, which caps the allocation
    // at kMaxFrame.
    if (!IpcReadExactly(fd_, header, sizeof(header), reply) || header[1] > kMaxFrame) return ReadResult::Failed;
    frame.op = header[0];
    frame.payload.assign(header[1], '\0');
    if (!IpcReadExactly(fd_, frame.payload.data(), frame.payload.size(), reply)) return ReadResult::Failed;
    return ReadResult::Frame;
}

} // namespace Runtime::DiscordIpc
