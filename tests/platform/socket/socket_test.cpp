// Loopback TCP through the platform layer: the listener, readiness waits and
// whose socket the far end of a connection is.

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

// Both ends of one loopback connection.
struct Connection {
    std::unique_ptr<Platform::TcpSocket> client = std::make_unique<Platform::TcpSocket>();
    std::unique_ptr<Platform::TcpSocket> accepted;

    // Connect is called before Accept on the same thread. That works because the kernel completes
    // the handshake for a listening socket and queues the connection until it is accepted. A
    // failed step leaves accepted null, so each test checks it before use.
    explicit Connection(Platform::LoopbackListener& listener) {
        EXPECT_TRUE(client->Open());
        EXPECT_TRUE(client->Connect({0x7F000001, listener.Port()}, 5000));
        accepted = listener.Accept(5000);
    }
};

TEST(LoopbackListener, ListensOnAFreePortAndWaitsForConnections) {
    Platform::LoopbackListener listener;
    // Port 0 lets the system pick a free port, and Port() then gives the real number, which the
    // second listener below needs to collide with.
    ASSERT_TRUE(listener.Listen(0, 4));
    ASSERT_NE(listener.Port(), 0);
    EXPECT_EQ(listener.Accept(5), nullptr) << "nobody connected";

    Platform::LoopbackListener taken;
    EXPECT_FALSE(taken.Listen(listener.Port())) << "the port is in use";
    EXPECT_EQ(taken.Port(), 0);
    EXPECT_EQ(taken.Accept(0), nullptr);

    listener.Close();
    EXPECT_EQ(listener.Port(), 0);
    EXPECT_EQ(listener.Accept(0), nullptr);
}

TEST(TcpSocket, WaitReadableSeesDataAndTheEnd) {
    Platform::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen());
    Connection connection(listener);
    auto& client = connection.client;
    const auto& accepted = connection.accepted;
    ASSERT_NE(accepted, nullptr);

    EXPECT_FALSE(accepted->WaitReadable(5));
    ASSERT_TRUE(client->SendAll("x", 1));
    EXPECT_TRUE(accepted->WaitReadable(5000));
    char byte = 0;
    // Takes the one byte sent, so that the next readable answer can only come from the end of the
    // stream.
    EXPECT_EQ(accepted->Receive(&byte, 1), 1);
    // Destroying the client closes its end, which the accepted socket sees as a Receive of 0.
    client.reset();
    EXPECT_TRUE(accepted->WaitReadable(5000)) << "the end of the stream is readable";
    EXPECT_EQ(accepted->Receive(&byte, 1), 0);
    accepted->Close();
    EXPECT_FALSE(accepted->WaitReadable(0));
}

TEST(TcpSocket, TellsAConnectionOfThisProcess) {
    Platform::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen());
    Connection connection(listener);
    auto& client = connection.client;
    const auto& accepted = connection.accepted;
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(Platform::IsConnectionOfThisProcess(*accepted));
    EXPECT_TRUE(Platform::IsConnectionOfThisProcess(*client)) << "either end";

    client.reset();
    // The accepted socket is still open here, so the answer depends on the far end and not on this
    // one.
    EXPECT_FALSE(Platform::IsConnectionOfThisProcess(*accepted)) << "its far end is gone";
    Platform::TcpSocket unconnected;
    ASSERT_TRUE(unconnected.Open());
    EXPECT_FALSE(Platform::IsConnectionOfThisProcess(unconnected));
}

} // namespace
