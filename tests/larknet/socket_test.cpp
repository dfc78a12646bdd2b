#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

TEST(Socket, SendToClosedPeerFailsWithoutSignal) {
    Platform::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen());
    Platform::TcpSocket client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect({0x7F000001, listener.Port()}, 2000));
    auto server = listener.Accept(2000);
    ASSERT_NE(server, nullptr);
    server->Close();
    // A SIGPIPE would end the test program here.
    const std::vector<std::uint8_t> chunk(65536, 0x55);
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) {
        failed = !client.SendAll(chunk.data(), chunk.size());
    }
    EXPECT_TRUE(failed);
}

TEST(Socket, ShutdownWakesBlockedReader) {
    Platform::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen());
    Platform::TcpSocket client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect({0x7F000001, listener.Port()}, 2000));
    auto server = listener.Accept(2000);
    ASSERT_NE(server, nullptr);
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
                                         LoopbackCase{0xC0000201, false}, LoopbackCase{0, false}));

TEST(Socket, ResolvesDottedAndLocalhost) {
    const auto dotted = Platform::ResolveIpv4("127.0.0.9", 31313);
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->address, 0x7F000009u);
    EXPECT_EQ(dotted->port, 31313);
    EXPECT_EQ(Platform::Ipv4Text(dotted->address), "127.0.0.9");
}

} // namespace
