// TCP, UDP and AF_UNIX sockets through the socket calls, against real peers
// on 127.0.0.1: creation, connect in progress, do-not-wait, time-outs, peek,
// gather and scatter, a close during a blocking receive, sends to a closed
// peer, half-close, socket pairs and the options.

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/p2p_sockets.h"
#include "emulator/core/libraries/network/posix_sockets.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "emulator/core/libraries/network/unix_sockets.h"
#include "network_libraries/net_support.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
using NetTest::Errno;
using NetTest::Loopback;
using NetTest::SetErrno;

// These are the console's numbers, meant for the Net calls. A call made directly on a native
// descriptor takes the host's own names instead, such as SOL_SOCKET.
constexpr int kInet = Net::ORBIS_NET_AF_INET;
constexpr int kUnix = Net::ORBIS_NET_AF_UNIX;
constexpr int kStream = Net::ORBIS_NET_SOCK_STREAM;
constexpr int kDgram = Net::ORBIS_NET_SOCK_DGRAM;
constexpr int kSol = Net::ORBIS_NET_SOL_SOCKET;

// Returns the raw result so that a test can expect a refusal. A length below 4 is passed on
// purpose by the tests of the length rules.
int SetInt(int s, int level, int name, s32 value, u32 length = 4) {
    return Net::sys_setsockopt(s, level, name, &value, length);
}

// For reads that must succeed: a failure is reported here and -1 comes back. Reads that are
// expected to fail call sys_getsockopt themselves.
s32 GetInt(int s, int level, int name) {
    s32 value = -1;
    u32 length = sizeof(value);
    EXPECT_EQ(Net::sys_getsockopt(s, level, name, &value, &length), 0) << Errno();
    return value;
}

// Each descriptor must still be open, because a second close of the same number returns -1. Tests
// that close one end early leave it out of the list.
void Close(std::initializer_list<int> sockets) {
    for (int s : sockets) {
        EXPECT_EQ(Net::sys_socketclose(s), 0) << s;
    }
}

// The socket must be open, as nothing is checked before the dereference. The host descriptor still
// belongs to the socket, so callers use it for poll and getsockopt and do not close it.
int NativeOf(int s) {
    return *Core::FileSys::HandleTable::Instance().GetSocket(s)->Native();
}

// Family and type together choose the class: an IPv4 stream is a PosixSocket, an IPv4 socket of
// the P2P datagram type is a P2PSocket, and an AF_UNIX stream is a UnixSocket.
TEST(SocketCreation, KindsByFamilyAndType) {
    auto& table = Core::FileSys::HandleTable::Instance();
    const int inet = Net::sys_socket(kInet, kStream, 0);
    const int unix_named = Net::sys_socketex("game", kUnix, kStream, 0);
    const int p2p = Net::sys_socketex(nullptr, kInet, Net::ORBIS_NET_SOCK_DGRAM_P2P, 0);
    ASSERT_GE(inet, 1024);
    ASSERT_GE(unix_named, 1024);
    ASSERT_GE(p2p, 1024);
    // A missing socket fails here too, since dynamic_cast of a null pointer gives null.
    EXPECT_NE(dynamic_cast<Net::PosixSocket*>(table.GetSocket(inet).get()), nullptr);
    EXPECT_NE(dynamic_cast<Net::UnixSocket*>(table.GetSocket(unix_named).get()), nullptr);
    EXPECT_NE(dynamic_cast<Net::P2PSocket*>(table.GetSocket(p2p).get()), nullptr);
    EXPECT_EQ(table.GetFile(inet)->m_guest_name, "anon");
    EXPECT_EQ(table.GetFile(unix_named)->m_guest_name, "game");
    Close({inet, unix_named, p2p});
}

TEST(SocketCreation, RefusedKindsGive43) {
    // Family 28 is the console's IPv6, which has no host socket here; type 4
    // is no socket type; family 0 has no host family.
    const std::pair<int, int> refused[] = {
        {Net::ORBIS_NET_AF_INET6, kStream},
        {Net::ORBIS_NET_AF_INET6, Net::ORBIS_NET_SOCK_DGRAM_P2P},
        {kInet, 4},
        {0, kDgram},
    };
    for (const auto& [family, type] : refused) {
        // Every round expects the same number, so it is cleared first; otherwise the value left by
        // the round before could pass for this one.
        SetErrno(0);
        std::string err;
        // The init captures turn the structured bindings into ordinary references, because C++17
        // does not let a lambda capture a structured binding by name.
        err = NetTest::StderrOf([&, &family = family, &type = type] { EXPECT_EQ(Net::sys_socket(family, type, 0), -1); });
        EXPECT_EQ(Errno(), Net::ORBIS_NET_EPROTONOSUPPORT) << family << " " << type;
        if (type == 4) {
            EXPECT_NE(err.find("Unknown type 4"), std::string::npos) << err;
        }
    }
    // Through the entry point: the console code.
    EXPECT_EQ(Net::sceNetSocket("v6", Net::ORBIS_NET_AF_INET6, kDgram, 0),
              static_cast<int>(0x8041012B));
    // The console code carries the same number in its low byte: 0x2B is 43.
    EXPECT_EQ(Net::net_errno, 43);
}

// One thread is enough for both ends: the host completes the handshake into the listen backlog, so
// the client can be connected before accept is called.
TEST(TcpSockets, ConnectInProgressThenConnected) {
    const int listener = NetTest::MakeSocket(kInet, kStream);
    const auto any = Loopback(0);
    ASSERT_EQ(Net::sys_bind(listener, &any, sizeof(any)), 0);
    ASSERT_EQ(Net::sys_listen(listener, 1), 0);
    const int client = NetTest::MakeSocket(kInet, kStream);
    // Non-blocking mode must be on before the connect, or the call would wait for the handshake
    // and never report that it is in progress.
    ASSERT_EQ(SetInt(client, kSol, Net::ORBIS_NET_SO_NBIO, 1), 0);
    EXPECT_EQ(GetInt(client, kSol, Net::ORBIS_NET_SO_NBIO), 1);
    const auto to = Loopback(NetTest::PortOf(listener));
    SetErrno(0);
    const std::string err = NetTest::StderrOf(
        [&] { EXPECT_EQ(Net::sys_connect(client, &to, sizeof(to)), -1); });
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINPROGRESS);
    EXPECT_EQ(err.find("returned error code"), std::string::npos) << "36 is quiet: " << err;
    // The socket turns writable when the connect has ended, well or badly, so SO_ERROR is read
    // next to tell which. The wait is limited to 20 seconds.
    pollfd entry{NativeOf(client), POLLOUT, 0};
    ASSERT_EQ(::poll(&entry, 1, 20000), 1);
    EXPECT_EQ(GetInt(client, kSol, Net::ORBIS_NET_SO_ERROR), 0);
    const int server = Net::sys_accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 1024);
    Close({listener, client, server});
}

TEST(TcpSockets, RefusedConnectLeavesItsPendingErrorAsTheConsoleNumber) {
    // A port nobody listens on: bind a listener, take its port, close it.
    const int probe = NetTest::MakeSocket(kInet, kStream);
    const auto any = Loopback(0);
    ASSERT_EQ(Net::sys_bind(probe, &any, sizeof(any)), 0);
    // The port has to be read while the probe is open; after the close its descriptor no longer
    // leads to a socket.
    const u16 port = NetTest::PortOf(probe);
    Close({probe});
    const int client = NetTest::MakeSocket(kInet, kStream);
    ASSERT_EQ(SetInt(client, kSol, Net::ORBIS_NET_SO_NBIO, 1), 0);
    const auto to = Loopback(port);
    const int result = Net::sys_connect(client, &to, sizeof(to));
    // The host may refuse at once or only after the call has returned, so both ways are accepted.
    // In the second the error waits in SO_ERROR, and reading it must give the console's number,
    // not the host's errno.
    if (result < 0 && Errno() == Net::ORBIS_NET_EINPROGRESS) {
        pollfd entry{NativeOf(client), POLLOUT, 0};
        ASSERT_EQ(::poll(&entry, 1, 20000), 1);
        EXPECT_EQ(GetInt(client, kSol, Net::ORBIS_NET_SO_ERROR), Net::ORBIS_NET_ECONNREFUSED);
    } else {
        EXPECT_EQ(Errno(), Net::ORBIS_NET_ECONNREFUSED);
    }
    Close({client});
}

TEST(TcpSockets, GatherScatterHalfCloseAndEndOfStream) {
    // The pair comes with its listener still open, so a test has three descriptors to close.
    const auto pair = NetTest::ConnectedTcp();
    char a[] = "alpha-", b[] = "beta-", c[] = "gamma";
    // The lengths add up to 16 (6 + 0 + 5 + 5). The empty entry with a null pointer must neither
    // end the gather nor fail it.
    Net::OrbisNetIovec out[] = {{a, 6}, {nullptr, 0}, {b, 5}, {c, 5}};
    Net::OrbisNetMsghdr msg{};
    msg.msg_iov = out;
    msg.msg_iovlen = 4;
    EXPECT_EQ(Net::sys_sendmsg(pair.client, &msg, Net::ORBIS_NET_MSG_WAITALL), 16);
    // Half-close: the server reads the rest, then the end of the stream, and
    // can still answer.
    EXPECT_EQ(Net::sys_shutdown(pair.client, 1), 0);
    // There is room for 24 bytes but only 16 arrive, so a wait-all receive returns only because
    // the client has shut down its sending side. The first entry takes "alph" and the second the
    // other 12 bytes.
    char x[4], y[20];
    Net::OrbisNetIovec in[] = {{x, sizeof(x)}, {y, sizeof(y)}};
    Net::OrbisNetMsghdr rmsg{};
    rmsg.msg_iov = in;
    rmsg.msg_iovlen = 2;
    // With wait-all the loop ends at the end of the stream with what came.
    EXPECT_EQ(Net::sys_recvmsg(pair.server, &rmsg, Net::ORBIS_NET_MSG_WAITALL), 16);
    EXPECT_EQ(std::string(x, 4) + std::string(y, 12), "alpha-beta-gamma");
    char more[8];
    // The end of the stream is not used up by the receive before: asking again gives 0 at once.
    EXPECT_EQ(Net::sys_recv(pair.server, more, sizeof(more), 0), 0);
    EXPECT_EQ(Net::sys_send(pair.server, "back", 4, 0), 4);
    EXPECT_EQ(Net::sys_recv(pair.client, more, 4, Net::ORBIS_NET_MSG_WAITALL), 4);
    EXPECT_EQ(std::string(more, 4), "back");
    SetErrno(0);
    // The valid ways to shut down are 0, 1 and 2, so 7 is refused as an argument.
    EXPECT_EQ(Net::sys_shutdown(pair.client, 7), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    Close({pair.listener, pair.client, pair.server});
}

TEST(TcpSockets, SendToAClosedPeerFailsWithoutSigpipe) {
    const auto pair = NetTest::ConnectedTcp();
    ASSERT_EQ(Net::sys_socketclose(pair.server), 0);
    // The first sends may still be taken; once the peer's reset is in, a send
    // fails and the process lives on.
    const std::string chunk(1024, 'z');
    int result = 0;
    // The loop ends on the first failing send, and the error checked below is the one that send
    // left. Nothing that sets the number may come between them.
    ASSERT_TRUE(NetTest::WaitFor([&] {
        result = Net::sys_send(pair.client, chunk.data(), chunk.size(), 0);
        return result < 0;
    }));
    EXPECT_TRUE(Errno() == Net::ORBIS_NET_ECONNRESET || Errno() == Net::ORBIS_NET_EINTERNAL)
        << Errno();
    // And through the entry point, with the console code.
    const int code = Net::sceNetSend(pair.client, chunk.data(), chunk.size(), 0);
    // Two codes are accepted, as above, because the host can report a reset on one send and a
    // broken pipe on the next. The low bytes are 54 (0x36) and 204 (0xCC).
    EXPECT_TRUE(code == static_cast<int>(0x80410136) || code == static_cast<int>(0x804101CC))
        << std::hex << code;
    Close({pair.listener, pair.client});
}

TEST(TcpSockets, OptionsByNameAndStoredValues) {
    const auto pair = NetTest::ConnectedTcp();
    const int s = pair.client;
    // Receive time-out: microseconds in, milliseconds back.
    EXPECT_EQ(SetInt(s, kSol, Net::ORBIS_NET_SO_RCVTIMEO, 2500000), 0);
    // The units differ by direction: 2500000 microseconds go in and 2500 milliseconds come back.
    // Passing a value that was read straight back to the setter would therefore shorten the
    // time-out a thousandfold.
    EXPECT_EQ(GetInt(s, kSol, Net::ORBIS_NET_SO_RCVTIMEO), 2500);
    timeval host{};
    socklen_t host_length = sizeof(host);
    // Asking the host directly shows that the value reached the real socket, split into 2 seconds
    // and 500000 microseconds.
    ASSERT_EQ(::getsockopt(NativeOf(s), SOL_SOCKET, SO_RCVTIMEO, &host, &host_length), 0);
    EXPECT_EQ(host.tv_sec, 2);
    EXPECT_EQ(host.tv_usec, 500000);
    const s32 eight[2] = {1, 1};
    SetErrno(0);
    // A time-out must be exactly one 4-byte value. Here the error number is the whole console code
    // rather than a small number; the entry point returns that code too, while net_errno becomes
    // 205.
    EXPECT_EQ(Net::sys_setsockopt(s, kSol, Net::ORBIS_NET_SO_RCVTIMEO, eight, 8), -1);
    EXPECT_EQ(Errno(), static_cast<s32>(0x8041010E));
    EXPECT_EQ(Net::sceNetSetsockopt(s, kSol, Net::ORBIS_NET_SO_SNDTIMEO, eight, 8),
              static_cast<int>(0x8041010E));
    EXPECT_EQ(Net::net_errno, 205);

    // Linger is the host's two-int record, set whole.
    const s32 linger_on[2] = {1, 70000};
    // 70000 does not fit in 16 bits, so reading it back whole shows that the time is not cut down
    // on the way.
    EXPECT_EQ(Net::sys_setsockopt(s, kSol, Net::ORBIS_NET_SO_LINGER, linger_on, 8), 0);
    s32 back[2] = {};
    u32 back_length = sizeof(back);
    EXPECT_EQ(Net::sys_getsockopt(s, kSol, Net::ORBIS_NET_SO_LINGER, back, &back_length), 0);
    EXPECT_EQ(back_length, 8u);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 70000);
    const std::string err = NetTest::StderrOf([&] {
        EXPECT_EQ(Net::sys_setsockopt(s, kSol, Net::ORBIS_NET_SO_LINGER, linger_on, 4), -1);
    });
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    // The text is matched letter for letter, spelling included, so a change to the message has to
    // be made here as well.
    EXPECT_NE(err.find("size missmatched! optlen = 4 OrbisNetLinger=8"), std::string::npos) << err;

    // Passed by name.
    EXPECT_EQ(SetInt(s, Net::ORBIS_NET_IPPROTO_TCP, Net::ORBIS_NET_TCP_NODELAY, 1), 0);
    // Only non-zero is required, since a host may report a switched-on flag as a value other than
    // 1.
    EXPECT_NE(GetInt(s, Net::ORBIS_NET_IPPROTO_TCP, Net::ORBIS_NET_TCP_NODELAY), 0);
    EXPECT_EQ(SetInt(s, kSol, Net::ORBIS_NET_SO_KEEPALIVE, 1), 0);
    int keepalive = 0;
    socklen_t keepalive_length = sizeof(keepalive);
    // Read from the host socket itself, so an option that was merely remembered by the library
    // would not pass.
    ASSERT_EQ(::getsockopt(NativeOf(s), SOL_SOCKET, SO_KEEPALIVE, &keepalive, &keepalive_length), 0);
    EXPECT_EQ(keepalive, 1);
    EXPECT_EQ(GetInt(s, kSol, Net::ORBIS_NET_SO_TYPE), SOCK_STREAM);

    // Stored values, and their length rules.
    EXPECT_EQ(SetInt(s, kSol, Net::ORBIS_NET_SO_CONNECTTIMEO, 77), 0);
    EXPECT_EQ(GetInt(s, kSol, Net::ORBIS_NET_SO_CONNECTTIMEO), 77);
    EXPECT_EQ(SetInt(s, 0, Net::ORBIS_NET_IP_MAXTTL, 9), 0);
    EXPECT_EQ(GetInt(s, 0, Net::ORBIS_NET_IP_MAXTTL), 9);
    SetErrno(0);
    // A 2-byte length is too short for the 4-byte value and gives EFAULT here, while the same
    // mistake with SO_NBIO gives EINVAL.
    EXPECT_EQ(SetInt(s, kSol, Net::ORBIS_NET_SO_USECRYPTO, 1, 2), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EFAULT);
    s32 value = 0;
    u32 length = 2;
    EXPECT_EQ(Net::sys_getsockopt(s, kSol, Net::ORBIS_NET_SO_REUSEPORT, &value, &length), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EFAULT);
    // The refused read still writes the length it needs, so a caller that offered 2 learns that 4
    // is wanted.
    EXPECT_EQ(length, 4u);
    // The name option: one zero byte.
    u8 name[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    length = 8;
    // The buffer is filled with nines beforehand: after the call the first byte is 0 and the
    // second still 9, so exactly one byte was written. With a length of 0 there is no room even
    // for that, and the call fails.
    EXPECT_EQ(Net::sys_getsockopt(s, kSol, Net::ORBIS_NET_SO_NAME, name, &length), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(name[1], 9);
    length = 0;
    EXPECT_EQ(Net::sys_getsockopt(s, kSol, Net::ORBIS_NET_SO_NAME, name, &length), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EFAULT);
    // Refusals.
    const std::pair<std::pair<int, int>, s32> refused[] = {
        {{kSol, Net::ORBIS_NET_SO_ERROR}, Net::ORBIS_NET_ENOPROTOOPT},
        {{kSol, Net::ORBIS_NET_SO_TYPE}, Net::ORBIS_NET_ENOPROTOOPT},
        {{kSol, Net::ORBIS_NET_SO_NAME}, Net::ORBIS_NET_EINVAL},
        {{0, Net::ORBIS_NET_IP_HDRINCL}, Net::ORBIS_NET_ENOPROTOOPT_TYPE},
        {{17, 1}, Net::ORBIS_NET_ENOPROTOOPT},
    };
    // These options cannot be set on this socket, though SO_TYPE, SO_ERROR and SO_NAME can be
    // read. The refusals do not share one number, so each row names its own.
    for (const auto& [option, error] : refused) {
        SetErrno(0);
        NetTest::StderrOf([&, &option = option] { EXPECT_EQ(SetInt(s, option.first, option.second, 1), -1); });
        EXPECT_EQ(Errno(), error) << option.first << " " << option.second;
    }
    Close({pair.listener, pair.client, pair.server});
}

TEST(UdpSockets, DoNotWaitTimeOutPeekAndTheQuietNumbers) {
    // Throughout the test a receives and b sends. Each datagram is taken off the queue before the
    // next step, so one left behind would upset the checks that follow.
    const int a = NetTest::BoundUdp();
    const int b = NetTest::BoundUdp();
    char buffer[64];
    SetErrno(0);
    std::string err = NetTest::StderrOf([&] {
        EXPECT_EQ(Net::sys_recvfrom(a, buffer, sizeof(buffer), Net::ORBIS_NET_MSG_DONTWAIT,
                                    nullptr, nullptr),
                  -1);
    });
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);
    EXPECT_EQ(err.find("returned error code"), std::string::npos) << "35 is quiet for recvfrom";
    Net::OrbisNetIovec entry{buffer, sizeof(buffer)};
    Net::OrbisNetMsghdr msg{};
    msg.msg_iov = &entry;
    msg.msg_iovlen = 1;
    err = NetTest::StderrOf(
        [&] { EXPECT_EQ(Net::sys_recvmsg(a, &msg, Net::ORBIS_NET_MSG_DONTWAIT), -1); });
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);
    EXPECT_NE(err.find("returned error code: 35"), std::string::npos) << "but not for recvmsg";
    // The entry point: the console code and net_errno.
    EXPECT_EQ(Net::sceNetRecvfrom(a, buffer, sizeof(buffer), Net::ORBIS_NET_MSG_DONTWAIT, nullptr,
                                  nullptr),
              static_cast<int>(0x80410123));
    EXPECT_EQ(Net::net_errno, 35);

    // A receive time-out reads as would-block.
    ASSERT_EQ(SetInt(a, kSol, Net::ORBIS_NET_SO_RCVTIMEO, 50000), 0);
    EXPECT_EQ(Net::sys_recv(a, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);

    // Peek leaves the datagram; the source length rule.
    const auto to = Loopback(NetTest::PortOf(a));
    ASSERT_EQ(Net::sys_sendto(b, "hello", 5, 0, &to, sizeof(to)), 5);
    Net::OrbisNetSockaddr from{};
    u32 from_length = 32;
    EXPECT_EQ(Net::sys_recvfrom(a, buffer, sizeof(buffer), Net::ORBIS_NET_MSG_PEEK, &from,
                                &from_length),
              5);
    EXPECT_EQ(from_length, 32u) << "a length above 16 is left as given";
    EXPECT_EQ(ntohs(from.sin_port), NetTest::PortOf(b));
    EXPECT_EQ(from.sa_family, kInet);
    from_length = 16;
    // The same five bytes come again because the peek left them queued. This receive removes them,
    // which lets the next one see "one".
    EXPECT_EQ(Net::sys_recvfrom(a, buffer, sizeof(buffer), 0, &from, &from_length), 5);
    EXPECT_EQ(from_length, 16u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // A datagram socket sends each entry of a message on its own, to the
    // message's address, and one datagram is scattered over the entries.
    char p[] = "one", q[] = "two";
    Net::OrbisNetIovec parts[] = {{p, 3}, {q, 3}};
    Net::OrbisNetMsghdr out{};
    auto dest = to;
    out.msg_name = &dest;
    out.msg_namelen = sizeof(dest);
    out.msg_iov = parts;
    out.msg_iovlen = 2;
    // The result is the total over both entries, 3 + 3, although two separate datagrams went out.
    // The receiver then gets only 3 bytes despite its 64-byte buffer.
    EXPECT_EQ(Net::sys_sendmsg(b, &out, 0), 6);
    EXPECT_EQ(Net::sys_recv(a, buffer, sizeof(buffer), 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    char x[2], y[8];
    Net::OrbisNetIovec scatter[] = {{x, 2}, {y, 8}};
    Net::OrbisNetSockaddr source{};
    Net::OrbisNetMsghdr in{};
    in.msg_name = &source;
    in.msg_namelen = sizeof(source);
    in.msg_iov = scatter;
    in.msg_iovlen = 2;
    // The second datagram is spread over the entries in order: "tw" fills the first and "o" starts
    // the second. The sender's address lands in msg_name.
    EXPECT_EQ(Net::sys_recvmsg(a, &in, 0), 3);
    EXPECT_EQ(std::string(x, 2) + std::string(y, 1), "two");
    EXPECT_EQ(ntohs(source.sin_port), NetTest::PortOf(b));

    // Only the low 32 bits of a length count.
    EXPECT_EQ(Net::sys_sendto(b, "0123456789abcdefXYZ", (u64{1} << 32) + 16, 0, &to, sizeof(to)),
              16);
    // The length given was 2^32 + 16, whose low 32 bits are 16, so the three letters at the end of
    // the 19-character text are not sent.
    EXPECT_EQ(Net::sys_recv(a, buffer, sizeof(buffer), 0), 16);
    Close({a, b});
}

TEST(UdpSockets, NonBlockingSwitch) {
    const int a = NetTest::BoundUdp();
    char buffer[8];
    ASSERT_EQ(SetInt(a, kSol, Net::ORBIS_NET_SO_NBIO, 1), 0);
    // No flag is given here: the switch on the socket alone makes the receive return at once.
    EXPECT_EQ(Net::sys_recv(a, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);
    SetErrno(0);
    EXPECT_EQ(SetInt(a, kSol, Net::ORBIS_NET_SO_NBIO, 1, 2), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    // Linger belongs to streams.
    const s32 linger_on[2] = {1, 5};
    EXPECT_EQ(Net::sys_setsockopt(a, kSol, Net::ORBIS_NET_SO_LINGER, linger_on, 8), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_ENOPROTOOPT_TYPE);
    Close({a});
}

// A close on one thread while another blocks in a receive: the receive
// ends with 9 and the descriptor is free.
void CloseDuringReceive(int receiver, bool message) {
    // The helper closes the receiver itself, so callers must not close it again. Both results
    // start at 0, a value no check accepts, so a call that never ran cannot pass.
    std::atomic<bool> entered{false};
    std::atomic<s64> result{0};
    std::atomic<s32> error{0};
    std::thread thread([&] {
        char buffer[16];
        entered = true;
        if (message) {
            Net::OrbisNetIovec entry{buffer, sizeof(buffer)};
            Net::OrbisNetMsghdr msg{};
            msg.msg_iov = &entry;
            msg.msg_iovlen = 1;
            result = Net::sys_recvmsg(receiver, &msg, 0);
        } else {
            result = Net::sys_recvfrom(receiver, buffer, sizeof(buffer), 0, nullptr, nullptr);
        }
        // Read on the thread that made the call, straight after it, so that no other call comes in
        // between.
        error = Errno();
    });
    ASSERT_TRUE(NetTest::WaitFor([&] { return entered.load(); }));
    // The flag is set just before the receive, so it does not prove that the thread is blocked
    // yet. The pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Net::sys_socketclose(receiver), 0);
    // The thread uses this function's locals by reference, so it has to end before they are read
    // or go out of scope.
    thread.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, Net::ORBIS_NET_EBADF);
    EXPECT_EQ(Core::FileSys::HandleTable::Instance().GetFile(receiver), nullptr);
}

// Both receive calls are covered: recvfrom for UDP and TCP, recvmsg for the AF_UNIX pair. The
// receiving ends are already closed by the helper, so the last line lists only the others.
TEST(CloseDuringReceive, UdpTcpAndUnix) {
    CloseDuringReceive(NetTest::BoundUdp(), false);
    const auto pair = NetTest::ConnectedTcp();
    CloseDuringReceive(pair.server, false);
    int ends[2] = {-1, -1};
    ASSERT_EQ(Net::sys_socketpair(kUnix, kStream, 0, ends), 0);
    CloseDuringReceive(ends[0], true);
    Close({pair.listener, pair.client, ends[1]});
}

TEST(CloseDuringAccept, WakesTheWaitingAccept) {
    const int listener = NetTest::MakeSocket(kInet, kStream);
    const auto any = Loopback(0);
    ASSERT_EQ(Net::sys_bind(listener, &any, sizeof(any)), 0);
    ASSERT_EQ(Net::sys_listen(listener, 1), 0);
    // Starts at 0 so that the -1 below can only come from the woken accept.
    std::atomic<int> accepted{0};
    std::thread thread([&] { accepted = Net::sys_accept(listener, nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Net::sys_socketclose(listener), 0);
    thread.join();
    EXPECT_EQ(accepted, -1);
}

TEST(UnixSockets, SocketPairs) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(Net::sys_socketpair(kUnix, kStream, 0, ends), 0);
    EXPECT_GT(ends[1], ends[0]) << "the connecting end first";
    auto& table = Core::FileSys::HandleTable::Instance();
    EXPECT_EQ(table.GetFile(ends[0])->m_guest_name, "anon_sock0");
    EXPECT_EQ(table.GetFile(ends[1])->m_guest_name, "anon_sock1");
    EXPECT_EQ(Net::sys_send(ends[0], "ping", 4, 0), 4);
    char buffer[8];
    EXPECT_EQ(Net::sys_recv(ends[1], buffer, sizeof(buffer), 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // The console's do-not-wait bit means do-not-wait, not the host's 0x40.
    EXPECT_EQ(Net::sys_recv(ends[1], buffer, sizeof(buffer), Net::ORBIS_NET_MSG_DONTWAIT), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);
    EXPECT_EQ(Net::sceNetSend(ends[1], "pong", 4, 0), 4) << "the entry point's high bits go nowhere";
    EXPECT_EQ(Net::sceNetRecv(ends[0], buffer, 4, Net::ORBIS_NET_MSG_WAITALL), 4);
    // A closed end: the other reads the end of the stream, and a send to it
    // fails without SIGPIPE.
    ASSERT_EQ(Net::sys_socketclose(ends[1]), 0);
    // A closed peer is not an error for the reader, which gets 0, but it is one for the writer,
    // which gets -1.
    EXPECT_EQ(Net::sys_recv(ends[0], buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(Net::sys_send(ends[0], "gone", 4, 0), -1);
    Close({ends[0]});

    const std::pair<std::pair<int, int>, s32> refused[] = {
        {{kInet, kStream}, Net::ORBIS_NET_EPROTONOSUPPORT},
        {{kUnix, kDgram}, Net::ORBIS_NET_EPROTONOSUPPORT},
    };
    // Only an AF_UNIX stream pair can be made; a wrong family and a wrong type are refused with
    // the same number.
    for (const auto& [kind, error] : refused) {
        SetErrno(0);
        NetTest::StderrOf(
            [&, &kind = kind] { EXPECT_EQ(Net::sys_socketpair(kind.first, kind.second, 0, ends), -1); });
        EXPECT_EQ(Errno(), error);
    }
    EXPECT_EQ(Net::sys_socketpair(kUnix, kStream, 0, nullptr), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
}

TEST(UnixSockets, PathSocketsAcceptWithTheConsoleAddress) {
    QmTest::TempDir dir;
    const std::string path = (dir / "s").string();
    // The path has to fit the address's path area, and the temporary directory decides its length,
    // so this stops the test before the copy.
    ASSERT_LT(path.size(), 100u);
    Net::OrbisNetSockaddrUn addr{};
    addr.sun_family = kUnix;
    // Here sun_len counts the path's bytes alone, not the whole record. The record starts zeroed,
    // so the copied path is followed by zeros.
    addr.sun_len = static_cast<u8>(path.size());
    std::memcpy(addr.sun_path, path.data(), path.size());
    const auto* as_sockaddr = reinterpret_cast<const Net::OrbisNetSockaddr*>(&addr);
    const int listener = NetTest::MakeSocket(kUnix, kStream);
    ASSERT_EQ(Net::sys_bind(listener, as_sockaddr, sizeof(addr)), 0) << Errno();
    ASSERT_EQ(Net::sys_listen(listener, 1), 0);
    const int client = NetTest::MakeSocket(kUnix, kStream);
    ASSERT_EQ(Net::sys_connect(client, as_sockaddr, sizeof(addr)), 0) << Errno();
    Net::OrbisNetSockaddrUn peer{};
    // The length goes in as 0 and still comes back as 106, with the family filled in.
    u32 length = 0;
    const int server =
        Net::sys_accept(listener, reinterpret_cast<Net::OrbisNetSockaddr*>(&peer), &length);
    ASSERT_GE(server, 1024);
    EXPECT_EQ(length, 106u);
    EXPECT_EQ(peer.sun_family, kUnix);
    EXPECT_EQ(peer.sun_len, 0) << "the connecting end has no name";
    Net::OrbisNetSockaddrUn own{};
    length = sizeof(own);
    ASSERT_EQ(Net::sys_getsockname(listener, reinterpret_cast<Net::OrbisNetSockaddr*>(&own),
                                   &length),
              0);
    EXPECT_EQ(length, 106u);
    EXPECT_EQ(own.sun_len, path.size());
    // The string is built from sun_len, so the comparison does not depend on a closing zero in the
    // path.
    EXPECT_EQ(std::string(own.sun_path, own.sun_len), path);
    // A console length above the path area is refused.
    addr.sun_len = 105;
    EXPECT_EQ(Net::sys_connect(client, as_sockaddr, sizeof(addr)), -1);
    Close({listener, client, server});
}

TEST(SocketCalls, RefusalsNeverReadAnEarlierErrno) {
    // An interrupted call's number left from before would make the entry
    // point call again for ever; each refusal names its own.
    int ends[2] = {-1, -1};
    ASSERT_EQ(Net::sys_socketpair(kUnix, kStream, 0, ends), 0);
    const s32 one = 1;
    // The number is set to 4 again before each call, because the refusal before it has replaced
    // it. If a refusal failed to set its own, the entry point would see an interrupted call and
    // repeat it.
    NetTest::SetErrno(4);
    NetTest::StderrOf([&] {
        EXPECT_EQ(Net::sceNetSetsockopt(ends[0], kSol, Net::ORBIS_NET_SO_NBIO, &one, 4),
                  static_cast<int>(0x8041012A));
    });
    NetTest::SetErrno(4);
    u32 length = 4;
    s32 value = 0;
    NetTest::StderrOf([&] {
        EXPECT_EQ(Net::sceNetGetsockopt(ends[0], kSol, Net::ORBIS_NET_SO_NBIO, &value, &length),
                  static_cast<int>(0x8041012A));
    });
    NetTest::SetErrno(4);
    NetTest::StderrOf([&] {
        // The low bytes tell the refusals apart: 0x2A is 42 for the options and 0x2D is 45 for the
        // abort.
        EXPECT_EQ(Net::sceNetSocketAbort(ends[0], 0), static_cast<int>(0x8041012D));
    });
    Close({ends[0], ends[1]});
}

TEST(SocketCalls, BadDescriptorsAndByteOrder) {
    SetErrno(0);
    // 77 lies below 1024, where the table's descriptors start, so it cannot belong to a socket
    // opened by another test.
    const std::string err = NetTest::StderrOf([] { EXPECT_EQ(Net::sys_listen(77, 1), -1); });
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EBADF);
    EXPECT_NE(err.find("socket id is invalid = 77"), std::string::npos) << err;
    EXPECT_EQ(Net::sceNetListen(-5, 1), static_cast<int>(0x80410109));
    EXPECT_EQ(Net::sys_htons(0x1234), 0x3412);
    u8 bytes[4] = {1, 2, 3, 4};
    u32 value = 0;
    // Copying through memory compares the bytes as they lie there: 1, 2, 3, 4 must become 4, 3, 2,
    // 1, whose first and last are checked.
    std::memcpy(&value, bytes, 4);
    const u32 swapped = Net::sys_htonl(value);
    std::memcpy(bytes, &swapped, 4);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[3], 1);
}

} // namespace
