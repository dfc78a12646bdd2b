// Receives into GPU-watched guest pages through the Net library: the kernel
// writes the bytes, and it answers a write-protected destination with EFAULT
// instead of a fault, so the library gives the watch up before it receives.

#include <cerrno>
#include <string>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../network_libraries/net_support.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "tracking_fixture.h"

namespace PageTrackingTest {
namespace {

namespace Net = Libraries::Net;

// Sends loopback UDP datagrams into guest pages that carry a write watcher, then checks the bytes
// received and the page states. SetUp scans pages 0 to 63, which puts the watch on them, and then
// opens two sockets. The library tests send from one, receive through the other at an offset from
// base, and expect state 0 on the pages written. One test uses a plain host socket instead, for
// contrast.
class WatchedReceives : public TrackingFixture {
protected:
    void SetUp() override {
        TrackingFixture::SetUp();
        ASSERT_EQ(Scan(0, 64 * kHostPage).size(), 1u);
        // Without a watcher here the receives would pass with nothing to lift.
        ASSERT_EQ(State(8 * kHostPage), 1);
        ASSERT_EQ(State(20 * kHostPage), 1);
        receiver = NetTest::BoundUdp();
        sender = NetTest::BoundUdp();
        to = NetTest::Loopback(NetTest::PortOf(receiver));
    }
    void TearDown() override {
        Net::sys_socketclose(sender);
        Net::sys_socketclose(receiver);
        TrackingFixture::TearDown();
    }

    void Send(const char* text, u64 size) {
        ASSERT_EQ(Net::sys_sendto(sender, text, size, 0, &to, sizeof(to)),
                  static_cast<int>(size));
    }
    char* At(u64 offset) const { return reinterpret_cast<char*>(base + offset); }

    int receiver = -1;
    int sender = -1;
    Net::OrbisNetSockaddr to{};
};

TEST_F(WatchedReceives, TheKernelRefusesAWatchedDestination) {
    // Why the library must give the watch up: a plain host receive fails.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
    socklen_t length = sizeof(self);
    // The bind left the port at 0, so the kernel picked one; reading it back lets the send below
    // reach this same socket.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length), 0);
    ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 1);
    EXPECT_EQ(::recv(fd, At(8 * kHostPage), 16, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    ::close(fd);
    // The refused copy raised no signal, so no fault handler ran and the watcher is still there.
    EXPECT_EQ(State(8 * kHostPage), 1);
}

TEST_F(WatchedReceives, ReceiveAndReceiveFromLandInWatchedPages) {
    const char first[] = "datagram into a watched page";
    Send(first, sizeof(first));
    const u64 faults0 = rasterizer.write_faults.load();
    EXPECT_EQ(Net::sys_recv(receiver, At(8 * kHostPage), 64, 0),
              static_cast<s64>(sizeof(first)));
    EXPECT_STREQ(At(8 * kHostPage), first);
    EXPECT_EQ(State(8 * kHostPage), 0);

    // The destination straddles two watched pages.
    const char second[] = "across a page boundary";
    Send(second, sizeof(second));
    Net::OrbisNetSockaddr from{};
    u32 from_length = sizeof(from);
    // Starts 8 bytes before page 21: of the 23 bytes sent, terminator included, 8 land on page 20
    // and 15 on page 21.
    const u64 at = 21 * kHostPage - 8;
    EXPECT_EQ(Net::sys_recvfrom(receiver, At(at), 64, 0, &from, &from_length),
              static_cast<s64>(sizeof(second)));
    EXPECT_STREQ(At(at), second);
    EXPECT_EQ(State(20 * kHostPage), 0);
    EXPECT_EQ(State(21 * kHostPage), 0);
    // InvalidateMemory lifts the watch without touching this counter; OnWriteFault is what adds to
    // it.
    EXPECT_EQ(rasterizer.write_faults.load(), faults0) << "invalidated, not faulted";
}

TEST_F(WatchedReceives, ReceiveMessageReadiesEveryBuffer) {
    const char text[] = "0123456789abcdef";
    Send(text, 16);
    // 6 + 10 bytes hold the 16-byte datagram exactly; the text's terminator is not sent.
    Net::OrbisNetIovec parts[2] = {{At(8 * kHostPage), 6}, {At(20 * kHostPage), 10}};
    Net::OrbisNetMsghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    EXPECT_EQ(Net::sys_recvmsg(receiver, &msg, 0), 16);
    EXPECT_EQ(std::string(At(8 * kHostPage), 6), "012345");
    EXPECT_EQ(std::string(At(20 * kHostPage), 10), "6789abcdef");
    EXPECT_EQ(State(8 * kHostPage), 0);
    EXPECT_EQ(State(20 * kHostPage), 0);
    // A write fault on page 8 would have called ExtendWriteFault over pages 0 to 63, page 9
    // included.
    EXPECT_EQ(State(9 * kHostPage), 1) << "only the buffers' pages give their watch up";
}

} // namespace
} // namespace PageTrackingTest
