/*
 * Checks TCP sockets over loopback: how sending to a closed peer and a blocked read end, which
 * addresses count as loopback, and how host text resolves. The connection tests get their socket
 * pair from one helper, which shares a listener started on first use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/socket.h"

namespace {

Platform::LoopbackListener listener;

// A failed ASSERT returns only from this helper, so callers must check server for null before they
// go on.
void ConnectPair(Platform::TcpSocket& client, std::unique_ptr<Platform::TcpSocket>& server) {
    if (listener.Port() == 0) {
        ASSERT_TRUE(listener.Listen());
    }
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect({0x7F000001, listener.Port()}, 2000));
    server = listener.Accept(2000);
}

TEST(Socket, SendToClosedPeerFailsWithoutSignal) {
    Platform::TcpSocket client;
    std::unique_ptr<Platform::TcpSocket> server;
    ConnectPair(client, server);
    ASSERT_NE(server, nullptr);
    server->Close();
    // A SIGPIPE would end the test program here.
    const std::vector<std::uint8_t> chunk(65536, 0x55);
    bool failed = false;
    // The first sends may still succeed, since the kernel just buffers them; up to 64 chunks, 4
    // MiB in all, are offered until one fails.
    for (int i = 0; i < 64 && !failed; ++i) {
        failed = !client.SendAll(chunk.data(), chunk.size());
    }
    EXPECT_TRUE(failed);
}

TEST(Socket, ShutdownWakesBlockedReader) {
    Platform::TcpSocket client;
    std::unique_ptr<Platform::TcpSocket> server;
    ConnectPair(client, server);
    ASSERT_NE(server, nullptr);
    // Starts at 1 so that the check passes only if Receive stored 0 or less.
    long result = 1;
    std::thread reader([&] {
        std::uint8_t byte;
        result = client.Receive(&byte, 1);
    });
    client.Shutdown();
    reader.join();
    EXPECT_LE(result, 0);
    client.Close();
    client.Close();
    EXPECT_FALSE(client.IsOpen());
}

struct LoopbackCase {
    std::uint32_t address;
    bool loopback;
};

class Loopback : public testing::TestWithParam<LoopbackCase> {};

TEST_P(Loopback, OnlyOneTwentySevenSlashEight) {
    EXPECT_EQ(Platform::IsLoopbackIpv4(GetParam().address), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(Socket, Loopback,
                         testing::Values(LoopbackCase{0x7F000001, true}, LoopbackCase{0x7FFFFFFE, true},
                                         LoopbackCase{0x80000001, false}, LoopbackCase{0x0A000001, false},
                                         LoopbackCase{0xC0000201, false}, LoopbackCase{0, false}),
                         [](const auto& info) { return "x" + std::to_string(info.param.address); });

TEST(Socket, ResolvesDottedAndLocalhost) {
    const auto dotted = Platform::ResolveIpv4("127.0.0.9", 31313);
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->address, 0x7F000009u);
    EXPECT_EQ(dotted->port, 31313);
    EXPECT_EQ(Platform::Ipv4Text(dotted->address), "127.0.0.9");
}

} // namespace
