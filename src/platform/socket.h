#pragma once

// IPv4 TCP and UDP sockets. Sends never raise SIGPIPE. A socket may be shut down from
// any thread while another thread blocks in a read on it; closing must wait
// until no other thread uses the socket any more (the owner joins its threads
// first), so that the descriptor number cannot be reused under a reader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

/// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

/// Resolves a host name or dotted address to its first IPv4 stream address.
std::optional<Ipv4Endpoint> ResolveIpv4(const std::string& host, std::uint16_t port);

/// True for 127.0.0.0/8.
bool IsLoopbackIpv4(std::uint32_t address);

/// Dotted text of an address in host byte order.
std::string Ipv4Text(std::uint32_t address);

class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd(fd) {}
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    /// Creates a socket that child processes do not inherit.
    bool Open();
    /// Connects, waiting at most timeout_ms for the connection to complete.
    bool Connect(const Ipv4Endpoint& peer, int timeout_ms);
    /// 0 removes the limit. A read that times out fails.
    bool SetReceiveTimeout(int timeout_ms);
    /// Waits at most timeout_ms until a read would not block (data, the end of
    /// the stream or an error); false on time-out.
    bool WaitReadable(int timeout_ms) const;

    /// Bytes read (> 0), 0 at the end of the stream, -1 on failure or time-out.
    long Receive(void* buffer, std::size_t size);
    /// Reads exactly size bytes; false when the stream ends, fails or times out
    /// first.
    bool ReceiveAll(void* buffer, std::size_t size);
    /// Bytes written (> 0) or -1.
    long Send(const void* data, std::size_t size);
    /// Writes every byte; false on the first failure.
    bool SendAll(const void* data, std::size_t size);

    /// Shuts both directions down; wakes a blocked reader. Any thread.
    void Shutdown();
    /// Closes the descriptor once; later calls do nothing.
    void Close();
    bool IsOpen() const;

    /// Address of this side / the peer, host byte order.
    std::optional<Ipv4Endpoint> LocalEndpoint() const;
    std::optional<Ipv4Endpoint> PeerEndpoint() const;

private:
    mutable std::mutex fd_mutex;  // guards shutdown against close
    int fd = -1;
};

/// A UDP datagram socket over IPv4. One thread may receive while any number
/// send; the owner closes it only after they have stopped.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    /// Creates a socket that child processes do not inherit.
    bool Open();
    bool SetReuseAddress(bool on);
    bool SetNonBlocking(bool on);
    bool Bind(const Ipv4Endpoint& local);

    /// Bytes sent, or -1 (the reason in LastError()).
    long SendTo(const void* data, std::size_t size, const Ipv4Endpoint& peer);
    /// Bytes of the datagram read (cut to size), or -1 (the reason in
    /// LastError(); a socket without a datagram waiting says would-block).
    long ReceiveFrom(void* buffer, std::size_t size, Ipv4Endpoint* from);
    /// Waits at most timeout_ms for a datagram; false on time-out or failure.
    bool WaitReadable(int timeout_ms);

    void Close();
    bool IsOpen() const { return fd >= 0; }
    std::optional<Ipv4Endpoint> LocalEndpoint() const;

private:
    int fd = -1;
};

/// The host's error numbers for "try again" (would-block) and "interrupted".
bool IsWouldBlock(int error);
bool IsInterrupted(int error);

/// True when the connection's far end is a socket of this process: one of the
/// process's own TCP descriptors has the connection's peer endpoint as its
/// local endpoint and the connection's local endpoint as its peer. A
/// connection from another process, or one whose far end was already closed,
/// gives false.
bool IsConnectionOfThisProcess(const TcpSocket& connection);

/// A listening socket on 127.0.0.1.
class LoopbackListener {
public:
    ~LoopbackListener();
    /// Port 0 picks a free port. False when the socket, the bind, the listen
    /// or reading the port back fails (nothing stays open).
    bool Listen(std::uint16_t port = 0, int backlog = 8);
    std::uint16_t Port() const { return port; }
    /// Waits at most timeout_ms for a connection; null on time-out or failure.
    std::unique_ptr<TcpSocket> Accept(int timeout_ms);
    void Close();

private:
    int fd = -1;
    std::uint16_t port = 0;
};

} // namespace Platform
