// The game's P2P sockets on the peer transport: datagrams between two peers
// through the fake relay, the readiness eventfd in an epoll, peek and
// length-peek, the queue's bound, the sealed-payload limit, options, and a
// close during a blocking receive.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net_epoll.h"
#include "emulator/core/libraries/network/p2p_sockets.h"
#include "network_libraries/net_support.h"
#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
using Core::FileSys::HandleTable;
using NetTest::Errno;
using NetTest::SetErrno;
using RelayTest::FakeRelay;
using RelayTest::Peer;

constexpr s32 kP2P = Net::ORBIS_NET_SOCK_DGRAM_P2P;

// The address and port must already be in network byte order; only the virtual port is converted
// here. A call therefore reads htons(1) for the port but plain 7000 for the virtual port.
Net::OrbisNetSockaddr P2PAddress(u32 addr, u16 port, u16 vport) {
    Net::OrbisNetSockaddr a{};
    a.sa_len = sizeof(a);
    a.sa_family = Net::ORBIS_NET_AF_INET;
    a.sin_port = port;
    a.sin_addr = addr;
    a.sin_vport = htons(vport);
    return a;
}

// The count must be a checked result between 0 and the buffer's size: a -1 from a failed receive
// would turn into an enormous length.
std::string Text(const std::vector<char>& bytes, s32 n) {
    return std::string(bytes.data(), static_cast<std::size_t>(n));
}

// One transport of its own, without a server link.
class P2PAlone : public ::testing::Test {
protected:
    std::shared_ptr<Net::P2PSocket> Make(s32 type = kP2P) {
        // The socket is handed the fixture's transport by reference, so it must not be used after
        // the fixture is gone. Two calls in one test give two sockets on the same transport.
        return std::make_shared<Net::P2PSocket>(Net::ORBIS_NET_AF_INET, type, 0, *peer.transport);
    }

    // Declared before the peer, whose key file lies in it. Members are destroyed in reverse order,
    // so the peer is gone before the directory.
    QmTest::TempDir dir;
    Peer peer{(dir / "keys.txt").string(), RelayTest::QuietTiming()};
};

TEST_F(P2PAlone, BindsSendsOnlyThroughALinkAndRefusesStreams) {
    auto s = Make();
    // A send without a server link: the automatic virtual port is bound, and
    // the datagram has nowhere to go.
    const auto to = P2PAddress(htonl(0x0A000001), htons(1), 7000);
    SetErrno(0);
    // The send fails, but its side effect stays: the socket now has a virtual port, which the
    // address query below reads back as 30000.
    EXPECT_EQ(s->SendPacket("x", 1, 0, &to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EHOSTUNREACH);
    Net::OrbisNetSockaddr local{};
    u32 length = sizeof(local);
    ASSERT_EQ(s->GetSocketAddress(&local, &length), 0);
    EXPECT_EQ(ntohs(local.sin_vport), 30000);
    // The port field holds the transport's real port, while the virtual port tells apart the
    // sockets on it.
    EXPECT_EQ(ntohs(local.sin_port), peer->PhysicalPort());
    EXPECT_EQ(local.sa_len, 16);
    // Already bound.
    EXPECT_EQ(s->Bind(&to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    // Too long for one sealed datagram.
    const std::vector<char> big(Net::P2PTransport::kMaxSealedFramePayload + 1, 'b');
    // One byte over the limit. There is still no link, yet the error is about the size, so the
    // length is checked before the destination.
    EXPECT_EQ(s->SendPacket(big.data(), static_cast<u32>(big.size()), 0, &to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EMSGSIZE);
    EXPECT_EQ(s->GetPeerName(&local, &length), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_ENOTCONN);

    auto stream = Make(Net::ORBIS_NET_SOCK_STREAM_P2P);
    // Bind, connect and send in turn. The error number is cleared each time, so every one of them
    // has to set it itself.
    for (int step = 0; step < 3; ++step) {
        SetErrno(0);
        const s32 result = step == 0   ? stream->Bind(&to, sizeof(to))
                           : step == 1 ? stream->Connect(&to, sizeof(to))
                                       : stream->SendPacket("x", 1, 0, &to, sizeof(to));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Errno(), Net::ORBIS_NET_EOPNOTSUPP) << step;
    }
    // Address checks.
    auto fresh = Make();
    // A copy of a good address with only the family changed, so the family is the sole reason for
    // the refusal.
    auto v6 = to;
    v6.sa_family = 28;
    EXPECT_EQ(fresh->Bind(&v6, sizeof(v6)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EAFNOSUPPORT);
    // 15 is one byte short of the 16-byte address. The next check passes a good length with a null
    // pointer, which gives a different error.
    EXPECT_EQ(fresh->Bind(&to, 15), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    EXPECT_EQ(fresh->Bind(nullptr, 16), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EFAULT);
}

TEST_F(P2PAlone, QueuePeekLengthPeekAndItsBound) {
    auto s = Make();
    // Address and port are left 0: a bind needs only the virtual port to succeed here.
    const auto own = P2PAddress(0, 0, 7100);
    ASSERT_EQ(s->Bind(&own, sizeof(own)), 0);
    std::vector<char> buffer(200);
    Net::P2PDatagram datagram{htonl(0x0A000002), htons(4000), htons(31000),
                              std::vector<u8>(100, 'd')};
    datagram.data[0] = 'A';
    // Puts the datagram straight into the receive queue, without the transport, so this test needs
    // no second peer. It is passed as a copy.
    s->EnqueuePacket(datagram);
    // A peek for the length gives the whole size and keeps the datagram.
    EXPECT_EQ(s->ReceivePacket(buffer.data(), 10, Net::ORBIS_NET_MSG_PEEK | 0x400000, nullptr,
                               nullptr),
              100);
    // A plain peek gives what was copied.
    Net::OrbisNetSockaddr from{};
    u32 from_length = sizeof(from);
    // The same 10-byte buffer as above, but without the length flag the result is 10, not 100.
    EXPECT_EQ(s->ReceivePacket(buffer.data(), 10, Net::ORBIS_NET_MSG_PEEK, &from, &from_length),
              10);
    // The source comes from the datagram's own fields: address, port and virtual port.
    EXPECT_EQ(from.sin_addr, htonl(0x0A000002));
    EXPECT_EQ(ntohs(from.sin_vport), 31000);
    EXPECT_EQ(ntohs(from.sin_port), 4000);
    // A source length below 16 is refused and the datagram stays.
    from_length = 8;
    EXPECT_EQ(s->ReceivePacket(buffer.data(), 10, 0, &from, &from_length), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    // Taken into 10 bytes: the rest is lost.
    EXPECT_EQ(s->ReceivePacket(buffer.data(), 10, 0, nullptr, nullptr), 10);
    // The first byte is the marker set above, so the earlier peeks did not use up the start of the
    // datagram.
    EXPECT_EQ(buffer[0], 'A');
    // The 90 bytes that did not fit are not kept for a second read. The flag is needed because the
    // queue is now empty and a plain receive would wait.
    EXPECT_EQ(s->ReceivePacket(buffer.data(), 10, Net::ORBIS_NET_MSG_DONTWAIT, nullptr, nullptr),
              -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);

    // Beyond 4096 datagrams the oldest go.
    for (u32 i = 0; i < Net::P2PSocket::kQueueBound + 4; ++i) {
        Net::P2PDatagram d{htonl(0x0A000002), htons(4000), htons(31000),
                           std::vector<u8>(4)};
        std::memcpy(d.data.data(), &i, 4);
        s->EnqueuePacket(std::move(d));
    }
    u32 first = 0;
    ASSERT_EQ(s->ReceivePacket(&first, 4, 0, nullptr, nullptr), 4);
    EXPECT_EQ(first, 4u);
    // Starts at 1 for the datagram already taken above.
    u32 count = 1;
    u32 last = 0;
    // The flag ends the loop: once the queue is empty the receive gives -1 where it would
    // otherwise block.
    while (s->ReceivePacket(&last, 4, Net::ORBIS_NET_MSG_DONTWAIT, nullptr, nullptr) == 4) {
        ++count;
    }
    EXPECT_EQ(count, Net::P2PSocket::kQueueBound);
    EXPECT_EQ(last, Net::P2PSocket::kQueueBound + 3);
}

TEST_F(P2PAlone, OptionsAndNonBlockingReceive) {
    auto s = Make();
    const s32 on = 1;
    // Makes the receive below return at once although its flags are 0; without it the test would
    // hang on the empty queue.
    ASSERT_EQ(s->SetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_NBIO, &on, 4), 0);
    char buffer[4];
    EXPECT_EQ(s->ReceivePacket(buffer, 4, 0, nullptr, nullptr), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EWOULDBLOCK);
    s32 value = -1;
    u32 length = 4;
    EXPECT_EQ(s->GetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_ERROR, &value,
                                  &length),
              0);
    // The failed receive set the thread's error number, but it does not count as a pending socket
    // error.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(s->GetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_TYPE, &value,
                                  &length),
              0);
    EXPECT_EQ(value, kP2P);
    const s32 size = 65536;
    EXPECT_EQ(s->SetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_RCVBUF, &size, 4),
              0);
    EXPECT_EQ(s->GetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_RCVBUF, &value,
                                  &length),
              0);
    // The size reads back exactly as it was set, with no rounding or doubling.
    EXPECT_EQ(value, 65536);
    EXPECT_EQ(s->GetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_SNDBUF, &value,
                                  &length),
              -1);
    // The receive buffer size can be queried, but the send buffer size is not a known option here.
    EXPECT_EQ(Errno(), Net::ORBIS_NET_ENOPROTOOPT);
    // The value is valid but its stated length is 2 where 4 bytes are needed.
    EXPECT_EQ(s->SetSocketOptions(Net::ORBIS_NET_SOL_SOCKET, Net::ORBIS_NET_SO_RCVBUF, &size, 2),
              -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EINVAL);
    EXPECT_EQ(s->SetSocketOptions(Net::ORBIS_NET_IPPROTO_TCP, 1, &size, 4), 0) << "ignored";
}

TEST_F(P2PAlone, CloseWakesABlockedReceive) {
    auto s = Make();
    // Written by the receiver thread and read by the test after the join.
    std::atomic<s32> result{0};
    std::atomic<s32> error{0};
    std::thread receiver([&] {
        char buffer[8];
        result = s->ReceivePacket(buffer, sizeof(buffer), 0, nullptr, nullptr);
        // The guest error number belongs to the calling thread, so it has to be copied out before
        // this thread ends.
        error = Errno();
    });
    // Gives the receiver time to enter its wait, so that the close comes while it is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s->Close(), 0);
    // If the close did not wake the receiver, the test would hang here.
    receiver.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, Net::ORBIS_NET_EBADF);
    // After the close the socket has no host descriptor to offer any more.
    EXPECT_FALSE(s->Native().has_value());
    EXPECT_EQ(s->Close(), 0) << "a second close does nothing";
    // Closed: sends fail too, even with datagrams queued.
    const auto to = P2PAddress(htonl(0x0A000001), htons(1), 7000);
    // The same send gave a host-unreachable error on an open socket; a closed one is refused
    // before the destination matters.
    EXPECT_EQ(s->SendPacket("x", 1, 0, &to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EBADF);
}

// Two peers signed in to the fake relay.
class P2PPeers : public ::testing::Test {
protected:
    // Each peer gets its own key file and account and is given the relay's address before it
    // starts. The stepping then runs both peers and the relay until each has been welcomed, so a
    // test begins with working links.
    void SetUp() override {
        a = std::make_unique<Peer>((dir / "a.txt").string(), RelayTest::QuietTiming());
        b = std::make_unique<Peer>((dir / "b.txt").string(), RelayTest::QuietTiming());
        (*a)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "alice", "pw-a", "");
        (*b)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "bob", "pw-b", "");
        ASSERT_TRUE((*a)->Start());
        ASSERT_TRUE((*b)->Start());
        ASSERT_TRUE(RelayTest::StepUntil({a.get(), b.get()}, {&relay}, [&] {
            return (*a)->ServerLinkWelcomed() && (*b)->ServerLinkWelcomed();
        }));
    }

    // Moves both peers and the relay on by one round. The tests call it after sending, to carry
    // the datagrams across before they receive.
    void Step() {
        RelayTest::Step({a.get(), b.get()}, {&relay});
    }

    QmTest::TempDir dir;
    // Declared before the peers, so it outlives them when the fixture is torn down.
    FakeRelay relay;
    std::unique_ptr<Peer> a;
    std::unique_ptr<Peer> b;
};

TEST_F(P2PPeers, DatagramsBothWaysAndTheReadinessDescriptorInAnEpoll) {
    auto sa = std::make_shared<Net::P2PSocket>(Net::ORBIS_NET_AF_INET, kP2P, 0, *a->transport);
    auto sb = std::make_shared<Net::P2PSocket>(Net::ORBIS_NET_AF_INET, kP2P, 0, *b->transport);
    const auto own_b = P2PAddress(0, 0, 7000);
    ASSERT_EQ(sb->Bind(&own_b, sizeof(own_b)), 0);
    // B's socket in an epoll, through the handle table.
    auto& table = HandleTable::Instance();
    // The epoll knows sockets by their id in this table, so the socket needs a handle before it
    // can be added. The table belongs to the process, hence the delete at the end.
    const int id = table.CreateHandle(HandleTable::SocketFile(sb, "p2p-b"));
    const int ep = Net::sceNetEpollCreate("p2p", 0);
    ASSERT_GE(ep, 1024);
    Net::OrbisNetEpollEvent want{Net::ORBIS_NET_EPOLLIN, 0, 0, 0xB0B};
    ASSERT_EQ(Net::sceNetEpollControl(ep, Net::ORBIS_NET_EPOLL_CTL_ADD, id, &want), 0);
    Net::OrbisNetEpollEvent got[4] = {};
    // A timeout of 0 only looks and does not wait.
    EXPECT_EQ(Net::sceNetEpollWait(ep, got, 4, 0), 0) << "nothing queued yet";

    const auto to_b = P2PAddress((*b)->AdvertisedAddr(), htons(1), 7000);
    // Sets the default destination, which lets the later sends pass a null address.
    ASSERT_EQ(sa->Connect(&to_b, sizeof(to_b)), 0);
    EXPECT_EQ(sa->SendPacket("hello", 5, 0, nullptr, 0), 5);
    char part1[] = "ga", part2[] = "ther";
    // The lengths 2 and 4 leave out the terminating zeros. Both entries travel as one datagram of
    // 6 bytes.
    Net::OrbisNetIovec parts[] = {{part1, 2}, {part2, 4}};
    Net::OrbisNetMsghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    EXPECT_EQ(sa->SendMessage(&msg, 0), 6);
    Step();

    // Readable in the epoll while datagrams wait.
    ASSERT_EQ(Net::sceNetEpollWait(ep, got, 4, 5'000'000), 1);
    EXPECT_EQ(got[0].events, Net::ORBIS_NET_EPOLLIN);
    EXPECT_EQ(got[0].ident, static_cast<u64>(id));
    EXPECT_EQ(got[0].data, 0xB0Bu);
    std::vector<char> buffer(64);
    Net::OrbisNetSockaddr from{};
    u32 from_length = sizeof(from);
    // The source is kept in from, because the reply further down is sent to it.
    ASSERT_EQ(sb->ReceivePacket(buffer.data(), 64, 0, &from, &from_length), 5);
    EXPECT_EQ(Text(buffer, 5), "hello");
    EXPECT_EQ(from.sin_addr, (*a)->AdvertisedAddr());
    EXPECT_EQ(ntohs(from.sin_vport), 30000) << "A's socket took the first automatic port";
    EXPECT_EQ(Net::sceNetEpollWait(ep, got, 4, 0), 1) << "one more is queued";
    // The second is scattered over a message's entries; then the readiness clears.
    char x[3], y[8];
    Net::OrbisNetIovec in[] = {{x, 3}, {y, 8}};
    Net::OrbisNetMsghdr rmsg{};
    rmsg.msg_iov = in;
    rmsg.msg_iovlen = 2;
    ASSERT_EQ(sb->ReceiveMessage(&rmsg, 0), 6);
    // The 6 bytes fill all 3 of x and only the first 3 of y, and no terminator is added, so both
    // strings are built with explicit lengths.
    EXPECT_EQ(std::string(x, 3) + std::string(y, 3), "gather");
    EXPECT_EQ(Net::sceNetEpollWait(ep, got, 4, 0), 0);

    // And back to A, to where the datagram came from.
    EXPECT_EQ(sb->SendPacket("reply", 5, 0, &from, sizeof(from)), 5);
    Step();
    ASSERT_EQ(sa->ReceivePacket(buffer.data(), 64, Net::ORBIS_NET_MSG_DONTWAIT, nullptr, nullptr),
              5);
    EXPECT_EQ(Text(buffer, 5), "reply");

    // The largest payload one sealed datagram carries goes through.
    const std::vector<char> big(Net::P2PTransport::kMaxSealedFramePayload, 'q');
    // Exactly the limit is accepted; one byte more was refused in the test above.
    EXPECT_EQ(sa->SendPacket(big.data(), static_cast<u32>(big.size()), 0, nullptr, 0),
              static_cast<s32>(big.size()));
    Step();
    // Larger than the datagram, so the result shows its true size and not a cut made by the
    // buffer.
    std::vector<char> large(70000);
    EXPECT_EQ(sb->ReceivePacket(large.data(), static_cast<u32>(large.size()), 0, nullptr, nullptr),
              static_cast<s32>(big.size()));

    // Closed: gone from the host epoll.
    EXPECT_EQ(sb->Close(), 0);
    // Checked while the handle still exists, so it is the close itself that silences the socket
    // and not the removal from the table.
    EXPECT_EQ(Net::sceNetEpollWait(ep, got, 4, 0), 0);
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
    table.DeleteHandle(id);
}

} // namespace
