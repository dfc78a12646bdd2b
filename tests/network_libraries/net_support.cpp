/*
 * Makes sockets through the emulated socket calls for the tests to use. The address builder feeds
 * bind and connect, and since sockets bind to port 0 the port lookup reads back what the system
 * chose. Each step is checked with a non-fatal expectation, so a failing helper records the
 * failure and still returns what it has. Nothing here closes a socket; that is left to the caller.
 */
#include "network_libraries/net_support.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "support/test_time.h"

namespace NetTest {

Net::OrbisNetSockaddr Loopback(u16 port) {
    Net::OrbisNetSockaddr addr{};
    addr.sa_len = sizeof(addr);
    addr.sa_family = Net::ORBIS_NET_AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

u16 PortOf(int s) {
    Net::OrbisNetSockaddr addr{};
    u32 length = sizeof(addr);
    EXPECT_EQ(Net::sys_getsockname(s, &addr, &length), 0);
    return ntohs(addr.sin_port);
}

s32 Errno() {
    return *Libraries::Kernel::__Error();
}

void SetErrno(s32 value) {
    *Libraries::Kernel::__Error() = value;
}

int MakeSocket(int family, int type) {
    const int s = Net::sys_socket(family, type, 0);
    // Socket ids are expected from 1024 up, so an error result of -1 fails here as well.
    EXPECT_GE(s, 1024) << "errno " << Errno();
    return s;
}

int BoundUdp() {
    const int s = MakeSocket(Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_DGRAM);
    const auto addr = Loopback(0);
    EXPECT_EQ(Net::sys_bind(s, &addr, sizeof(addr)), 0) << Errno();
    return s;
}

TcpPair ConnectedTcp() {
    TcpPair pair;
    pair.listener = MakeSocket(Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_STREAM);
    const auto any = Loopback(0);
    EXPECT_EQ(Net::sys_bind(pair.listener, &any, sizeof(any)), 0);
    // Listening comes before the connect, so the connection can wait in the backlog and one thread
    // can connect first and accept afterwards.
    EXPECT_EQ(Net::sys_listen(pair.listener, 4), 0);
    pair.client = MakeSocket(Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_STREAM);
    const auto to = Loopback(PortOf(pair.listener));
    EXPECT_EQ(Net::sys_connect(pair.client, &to, sizeof(to)), 0) << Errno();
    Net::OrbisNetSockaddr peer{};
    u32 length = sizeof(peer);
    pair.server = Net::sys_accept(pair.listener, &peer, &length);
    EXPECT_GE(pair.server, 1024) << Errno();
    EXPECT_EQ(length, sizeof(peer));
    EXPECT_EQ(peer.sin_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(pair.client));
    return pair;
}

bool WaitFor(const std::function<bool()>& predicate) {
    const auto end = QmTest::GiveUpTime();
    while (!predicate()) {
        // The clock is read only after the predicate failed, so the predicate runs at least once.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string StderrOf(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

} // namespace NetTest
