// The process's firewall, set to let only 127.0.0.1 through: the transport
// sends nothing to 127.0.0.2 and takes nothing from it.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/net_firewall.h"
#include "network_transport/transport_support.h"

namespace {

namespace Net = Libraries::Net;
namespace Link = Libraries::Net::Link;

TEST(ProcessFirewall, ReadOnceFromTheEnvironment) {
    ASSERT_TRUE(Net::NetFirewall::ProcessRules());
    EXPECT_TRUE(Net::FirewallAllows(htonl(0x7F000001), htons(9), "a datagram to"));
    EXPECT_FALSE(Net::FirewallAllows(htonl(0x7F000002), htons(9), "a datagram to"));
    setenv("LARKSPUR_NET_FIREWALL", "", 1);
    EXPECT_FALSE(Net::FirewallAllows(htonl(0x7F000002), htons(9), "a datagram to")) << "kept for the process";
}

TEST(ProcessFirewall, TransportDropsTrafficToAndFromOtherEndpoints) {
    QmTest::TempDir dir;
    RelayTest::FakeRelay relay;
    RelayTest::Peer peer((dir / "keys.txt").string(), RelayTest::QuietTiming());
    peer->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", "pw", "");
    ASSERT_TRUE(peer->Start());
    ASSERT_TRUE(RelayTest::StepUntil({&peer}, {&relay}, [&] { return peer->ServerLinkWelcomed(); }));

    // A server on another address: nothing reaches it, and what it sends is
    // dropped before the link sees it.
    RelayTest::FakeRelay::Config config;
    config.address = 0x7F000002;
    RelayTest::FakeRelay blocked_relay(config);
    EXPECT_FALSE(peer->Transmit({blocked_relay.AddrNet(), blocked_relay.PortNet()}, {1, 2, 3, 4}));
    peer->ConfigureServerLink(blocked_relay.AddrNet(), blocked_relay.PortNet(), "abc", "pw", "");
    for (int i = 0; i < 20; ++i) {
        RelayTest::Step({&peer}, {&blocked_relay});
    }
    EXPECT_TRUE(blocked_relay.Records().empty()) << "no hello got through";
    blocked_relay.SendRaw({0x7F000001, peer->PhysicalPort()}, {'n', 'o', 't', ' ', 'l', 'i', 'n', 'k'});
    RelayTest::Step({&peer}, {&blocked_relay});
    EXPECT_EQ(peer->Counters().clear_from_server, 0u) << "refused before it counts as the server's";
}

} // namespace
