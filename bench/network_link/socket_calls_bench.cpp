// One datagram from one loopback UDP socket to another and read back, through
// the Net library's entry points (sceNetSendto and sceNetRecvfrom: handle
// lookup, the socket's locks, the firewall, the error rule) beside the raw
// host sendto and recvfrom on a second pair, in the same run.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "emulator/core/libraries/network/net.h"
#include "support/report_main.h"

namespace {

namespace Net = Libraries::Net;

// Sends a datagram from socket a to socket b over loopback and reads it back in the same thread,
// once through the Net library and once through the host's own calls. The Bound helpers bind to
// port 0 and then ask which port the system chose, and the benchmarks use b's answer as the
// destination. An iteration counts only if send and receive both report the full size; otherwise
// the benchmark stops with an error.
Net::OrbisNetSockaddr Loopback(u16 port) {
    Net::OrbisNetSockaddr addr{};
    addr.sa_len = sizeof(addr);
    addr.sa_family = Net::ORBIS_NET_AF_INET;
    addr.sin_port = port;
    addr.sin_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A console socket bound to 127.0.0.1; its port in network byte order.
int BoundConsole(u16& port) {
    const int s = Net::sceNetSocket("bench", Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_DGRAM, 0);
    // Zero reads the same in either byte order, so it needs no conversion.
    const auto addr = Loopback(0);
    Net::sceNetBind(s, &addr, sizeof(addr));
    Net::OrbisNetSockaddr bound{};
    // The length goes in as the room available, so it must be set before the call.
    u32 length = sizeof(bound);
    Net::sceNetGetsockname(s, &bound, &length);
    // The port stays in network byte order, which is how Loopback stores it, so it can be passed
    // on without htons.
    port = bound.sin_port;
    return s;
}

// The address serves both ways: it goes into bind with port 0, and getsockname then overwrites it
// with the chosen port, ready for use as a sendto destination.
int BoundHost(sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Clearing the structure also sets the port to 0, whatever the caller left in it.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

void BM_SceNetSendtoRecvfrom(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    u16 port_a = 0, port_b = 0;
    const int a = BoundConsole(port_a);
    const int b = BoundConsole(port_b);
    const auto to_b = Loopback(port_b);
    std::vector<char> out(size, 'x');
    // The 16 spare bytes let a datagram that is too long show up as a wrong size; a buffer of
    // exactly the expected size would cut it to fit and hide the difference.
    std::vector<char> in(size + 16);
    for (auto _ : state) {
        if (Net::sceNetSendto(a, out.data(), size, 0, &to_b, sizeof(to_b)) != static_cast<int>(size)) {
            state.SkipWithError("sceNetSendto failed");
            // Leaves the loop without returning, so that the sockets are still closed below.
            break;
        }
        Net::OrbisNetSockaddr from{};
        u32 from_length = sizeof(from);
        if (Net::sceNetRecvfrom(b, in.data(), in.size(), 0, &from, &from_length) !=
            static_cast<int>(size)) {
            state.SkipWithError("sceNetRecvfrom failed");
            break;
        }
    }
    // Counts the payload once per iteration, since it travels one way only: 64 bytes for the
    // argument 64.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    Net::sceNetSocketClose(a);
    Net::sceNetSocketClose(b);
}
BENCHMARK(BM_SceNetSendtoRecvfrom)->Arg(64)->Arg(1200);

void BM_RawSendtoRecvfrom(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    sockaddr_in addr_a{}, addr_b{};
    const int a = BoundHost(addr_a);
    const int b = BoundHost(addr_b);
    std::vector<char> out(size, 'x');
    std::vector<char> in(size + 16);
    for (auto _ : state) {
        if (::sendto(a, out.data(), size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr_b),
                     sizeof(addr_b)) != static_cast<ssize_t>(size)) {
            state.SkipWithError("sendto failed");
            break;
        }
        sockaddr_in from{};
        // recvfrom overwrites the length with that of the sender's address, so it is set again for
        // each call.
        socklen_t from_length = sizeof(from);
        if (::recvfrom(b, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       &from_length) != static_cast<ssize_t>(size)) {
            state.SkipWithError("recvfrom failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    ::close(a);
    ::close(b);
}
BENCHMARK(BM_RawSendtoRecvfrom)->Arg(64)->Arg(1200);

} // namespace

QM_BENCHMARK_MAIN();
