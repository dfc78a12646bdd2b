// Connection set-up: retries, the first packet, the protocol version, the
// loopback rule and stopping.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "larknet/client_support.h"

namespace LarkNetTest {
namespace {

using LarkNet::LarkNetState;

TEST(ClientConnect, SilentServerIsRetriedFourTimes) {
    FakeScript script;
    script.first = FirstPacket::Silence;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port(), "127.0.0.1", SilenceTimings());
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::ServerInfoFailed);
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::ServerInfoFailed);
    EXPECT_EQ(service.Connections(), 4);
    EXPECT_FALSE(client.IsConnected());
}

TEST(ClientConnect, SucceedsOnThirdAttempt) {
    FakeScript script = LoginScript();
    script.silent_connections = 2;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    // Long enough for the third connection's answer on a busy machine.
    StartClient(client, service.Port(), "127.0.0.1", SilenceTimings(500));
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::None);
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::None);
    EXPECT_EQ(service.Connections(), 3);
    EXPECT_EQ(client.GetAddrServer(), htonl(0x7F000001));
    EXPECT_EQ(client.GetAddrLocal(), htonl(0x7F000001));
}

struct FirstPacketCase {
    const char* name;
    FirstPacket first;
    Bytes server_info_body;
    LarkNetState state;
    int connections;
    std::uint32_t version;
};

class ClientFirstPacket : public testing::TestWithParam<FirstPacketCase> {};

TEST_P(ClientFirstPacket, DecidesTheConnection) {
    const auto& c = GetParam();
    FakeScript script = LoginScript();
    script.first = c.first;
    script.server_info_body = c.server_info_body;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    EXPECT_EQ(client.WaitForConnection(), c.state);
    EXPECT_EQ(client.GetServerProtocolVersion(), c.version);
    if (c.state == LarkNetState::None) {
        EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::None);
    }
    client.Stop();
    EXPECT_EQ(service.Connections(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFirstPacket,
    testing::Values(
        FirstPacketCase{"Version1", FirstPacket::ServerInfo, {1, 0, 0, 0}, LarkNetState::None, 1, 1},
        FirstPacketCase{"Version2NoRetry", FirstPacket::ServerInfo, {2, 0, 0, 0},
                        LarkNetState::ProtocolError, 1, 2},
        // Without its protocol version a ServerInfo is refused like a wrong one.
        FirstPacketCase{"EmptyBody", FirstPacket::ServerInfo, {}, LarkNetState::ServerInfoFailed, 4, 0},
        FirstPacketCase{"ThreeBytes", FirstPacket::ServerInfo, {2, 0, 0}, LarkNetState::ServerInfoFailed,
                        4, 0},
        FirstPacketCase{"LongerBodyStartsWithTheVersion", FirstPacket::ServerInfo, {1, 0, 0, 0, 7},
                        LarkNetState::None, 1, 1},
        FirstPacketCase{"WrongType", FirstPacket::WrongType, {}, LarkNetState::ServerInfoFailed, 4, 0},
        FirstPacketCase{"OversizeHeader", FirstPacket::Oversize, {},
                        LarkNetState::ServerInfoFailed, 4, 0},
        FirstPacketCase{"UndersizeHeader", FirstPacket::Undersize, {},
                        LarkNetState::ServerInfoFailed, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientConnect, NoListenerIsConnectFailed) {
    std::uint16_t port;
    {
        Platform::LoopbackListener listener;
        ASSERT_TRUE(listener.Listen());
        port = listener.Port();
    }
    LarkNet::LarkNetClient client;
    StartClient(client, port);
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::ConnectFailed);
}

TEST(ClientConnect, RemoteHostIsRefusedNamingServerLinkMode) {
    testing::internal::CaptureStderr();
    LarkNet::LarkNetClient client;
    // A documentation address: refused before any socket is made.
    StartClient(client, 31313, "192.0.2.10");
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::ConnectFailed);
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("server-link mode"), std::string::npos) << log;
    EXPECT_NE(log.find("192.0.2.10"), std::string::npos);
    EXPECT_EQ(log.find("retrying"), std::string::npos) << "a refusal is not retried";
    EXPECT_EQ(log.find(Password), std::string::npos);
}

TEST(ClientConnect, StopDuringRetryPauseReturnsAtOnce) {
    FakeScript script;
    script.first = FirstPacket::Silence;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    auto timings = SilenceTimings();
    timings.first_retry_delay_ms = 600000;  // the test would time out if Stop did not cut it
    timings.max_retry_delay_ms = 600000;
    client.SetTimings(timings);
    client.Start("127.0.0.1", service.Port(), "lark_user", Password, "");
    ASSERT_TRUE(Eventually([&] { return client.GetState() == LarkNetState::ServerInfoFailed; }));
    client.Stop();
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::ServerInfoFailed);
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::ServerInfoFailed);
    EXPECT_EQ(service.Connections(), 1);
}

TEST(ClientConnect, StopDuringFirstAttemptLeavesNoFailureButNoLogin) {
    FakeScript script;
    script.first = FirstPacket::Silence;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    auto timings = FastTimings();
    timings.server_info_timeout_ms = 600000;
    client.SetTimings(timings);
    client.Start("127.0.0.1", service.Port(), "lark_user", Password, "");
    ASSERT_TRUE(Eventually([&] { return service.Connections() == 1; }));
    client.Stop();
    EXPECT_EQ(client.WaitForConnection(), LarkNetState::None);
    // No failure happened, but nobody is logged in: that is not success.
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::Disconnected);
    EXPECT_FALSE(client.IsConnected());
}

TEST(ClientConnect, StopBeforeStartAndTwiceIsHarmless) {
    LarkNet::LarkNetClient client;
    client.Stop();
    client.Stop();
    EXPECT_EQ(client.GetState(), LarkNetState::None);
}

} // namespace
} // namespace LarkNetTest
