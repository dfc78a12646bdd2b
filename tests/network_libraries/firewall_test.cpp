// The host sockets with a firewall that allows nothing on loopback: every
// IPv4 destination is refused with 65 before the host is asked, while a
// connected socket's sends without a destination are not put to it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emulator/core/libraries/network/sys_net.h"
#include "network_libraries/net_support.h"

namespace {

namespace Net = Libraries::Net;
using NetTest::Errno;

TEST(SocketFirewall, DestinationsAreRefusedConnectedSendsAreNot) {
    const int udp = NetTest::BoundUdp();
    const int other = NetTest::BoundUdp();
    const auto to = NetTest::Loopback(NetTest::PortOf(other));
    EXPECT_EQ(Net::sys_sendto(udp, "x", 1, 0, &to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EHOSTUNREACH);
    char buffer[4];
    EXPECT_EQ(Net::sys_recv(other, buffer, 4, Net::ORBIS_NET_MSG_DONTWAIT), -1) << "nothing sent";
    EXPECT_EQ(Net::sys_connect(udp, &to, sizeof(to)), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EHOSTUNREACH);
    Net::OrbisNetIovec entry{buffer, 1};
    Net::OrbisNetMsghdr msg{};
    auto dest = to;
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof(dest);
    msg.msg_iov = &entry;
    msg.msg_iovlen = 1;
    EXPECT_EQ(Net::sys_sendmsg(udp, &msg, 0), -1);
    EXPECT_EQ(Errno(), Net::ORBIS_NET_EHOSTUNREACH);

    // A connection the game accepted (from a host socket outside the
    // library): its sends have no destination to ask about.
    const int listener = NetTest::MakeSocket(Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_STREAM);
    const auto any = NetTest::Loopback(0);
    ASSERT_EQ(Net::sys_bind(listener, &any, sizeof(any)), 0);
    ASSERT_EQ(Net::sys_listen(listener, 1), 0);
    const int host = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(NetTest::PortOf(listener));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int accepted = Net::sys_accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 1024);
    EXPECT_EQ(Net::sys_send(accepted, "ok", 2, 0), 2);
    EXPECT_EQ(::recv(host, buffer, 2, MSG_WAITALL), 2);
    ::close(host);
    for (int s : {udp, other, listener, accepted}) {
        EXPECT_EQ(Net::sys_socketclose(s), 0);
    }
}

} // namespace
