// The transport without a server link: start and its port setting, virtual
// ports, routing of received frames, the internal queues and silent peers.

#include <arpa/inet.h>
#include <cstring>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/p2p_transport.h"
#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
using RelayTest::Peer;
using RelayTest::QuietTiming;
using RelayTest::Lark;
using RelayTest::Sink;

std::vector<u8> Frame(u16 source_vport, u16 dest_vport, std::string_view payload) {
    std::vector<u8> frame(4 + payload.size());
    std::memcpy(frame.data(), &source_vport, 2);
    std::memcpy(frame.data() + 2, &dest_vport, 2);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

class Transport : public ::testing::Test {
protected:
    QmTest::TempDir dir;
    Peer peer{(dir / "keys.txt").string(), QuietTiming()};
};

TEST(P2PPortSetting, Table) {
    const std::pair<const char*, std::optional<u16>> cases[] = {
        {"", u16{0}},      {"1", u16{1}},          {"65535", u16{65535}}, {"03658", u16{3658}},
        {"0", std::nullopt}, {"65536", std::nullopt}, {"12x", std::nullopt}, {" 80", std::nullopt},
        {"+80", std::nullopt}, {"-1", std::nullopt},   {"999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Net::ParseP2PPort(text), expected) << "'" << text << "'";
    }
}

TEST_F(Transport, StartsOnAutomaticPortOnceAndStopsForGood) {
    EXPECT_EQ(peer->PhysicalPort(), 0);
    ASSERT_TRUE(peer->Start());
    const u16 port = peer->PhysicalPort();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(peer->Start()) << "a second start reports the running transport";
    EXPECT_EQ(peer->PhysicalPort(), port);
    peer->Shutdown();
    EXPECT_FALSE(peer->IsRunning());
    EXPECT_EQ(peer->PhysicalPort(), 0);
    ASSERT_TRUE(peer->Start()) << "a later start opens it again";
    peer->ShutdownForGood();
    EXPECT_FALSE(peer->Start());
}

TEST(TransportStart, InvalidPortSettingFailsTheStart) {
    QmTest::TempDir dir;
    for (const char* text : {"0", "65536", "12x"}) {
        Net::P2PTransport::Options options;
        options.port_text = text;
        options.delay_text = "";
        options.server_key_file = dir / "keys.txt";
        Net::P2PTransport transport(options);
        EXPECT_FALSE(transport.Start()) << text;
        EXPECT_FALSE(transport.IsRunning());
        EXPECT_EQ(transport.PhysicalPort(), 0);
    }
}

TEST_F(Transport, VirtualPortRegistry) {
    Sink a, b;
    u16 assigned = 0;
    ASSERT_TRUE(peer->RegisterSocket(&a, 0, &assigned));
    EXPECT_EQ(ntohs(assigned), 30000);
    ASSERT_TRUE(peer->RegisterSocket(&b, 0, &assigned));
    EXPECT_EQ(ntohs(assigned), 30001);
    EXPECT_FALSE(peer->RegisterSocket(&b, 0xFFFF, &assigned)) << "the internal port";
    EXPECT_FALSE(peer->RegisterSocket(&b, htons(30000), &assigned)) << "already bound";
    ASSERT_TRUE(peer->RegisterSocket(&b, htons(5000), &assigned));
    EXPECT_EQ(ntohs(assigned), 5000);

    peer->UnregisterSocket(htons(30000), &b);
    EXPECT_FALSE(peer->RegisterSocket(&b, htons(30000), &assigned)) << "another socket's binding stays";
    peer->UnregisterSocket(htons(30000), &a);
    EXPECT_TRUE(peer->RegisterSocket(&b, htons(30000), &assigned));
}

TEST_F(Transport, AutomaticPortsWrapAndGiveUpWhenAllTaken) {
    Sink sink;
    u16 assigned = 0;
    // Every automatic port but one bound by hand: the search wraps and finds it.
    for (u32 port = 30000; port <= 65534; ++port) {
        if (port != 30005) {
            ASSERT_TRUE(peer->RegisterSocket(&sink, htons(static_cast<u16>(port)), &assigned));
        }
    }
    ASSERT_TRUE(peer->RegisterSocket(&sink, 0, &assigned));
    EXPECT_EQ(ntohs(assigned), 30005);
    EXPECT_FALSE(peer->RegisterSocket(&sink, 0, &assigned)) << "35000 candidates, all bound";
}

TEST_F(Transport, DeliverRoutesFramesToSocketsAndQueues) {
    Sink sink;
    u16 vport = 0;
    ASSERT_TRUE(peer->RegisterSocket(&sink, htons(7000), &vport));
    const u32 addr = htonl(0x0A000001);
    const u16 port = htons(4000);

    peer->Deliver(addr, port, Frame(htons(9), htons(7000), "hello"));
    peer->Deliver(addr, port, Frame(htons(9), htons(7000), ""));  // header only
    peer->Deliver(addr, port, std::vector<u8>{1, 2, 3});           // too short
    peer->Deliver(addr, port, Frame(htons(9), htons(7001), "lost")); // no socket
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].addr, addr);
    EXPECT_EQ(sink.got[0].port, port);
    EXPECT_EQ(sink.got[0].src_vport, htons(9));
    EXPECT_EQ(std::string(sink.got[0].data.begin(), sink.got[0].data.end()), "hello");
    EXPECT_TRUE(sink.got[1].data.empty());

    // Internal frames go to the queue their payload names.
    const std::pair<std::string, Net::InternalChannel> routes[] = {
        {"LARK", Net::InternalChannel::Signaling},
        {"signal", Net::InternalChannel::Signaling},
        {Lark(0x10), Net::InternalChannel::Control},
        {Lark(0x30), Net::InternalChannel::Coop},
        {Lark(0x3F), Net::InternalChannel::Coop},
        {Lark(0x40), Net::InternalChannel::GamePackets},
        {Lark(0x41), Net::InternalChannel::Signaling},
    };
    for (const auto& [payload, channel] : routes) {
        peer->Deliver(addr, port, Frame(0xFFFF, 0xFFFF, payload));
        char buffer[64];
        u32 from_addr = 0;
        u16 from_port = 0;
        ASSERT_EQ(peer->ReceiveInternal(channel, buffer, sizeof(buffer), &from_addr, &from_port),
                  static_cast<s32>(payload.size()))
            << payload;
        EXPECT_EQ(std::string(buffer, payload.size()), payload);
        EXPECT_EQ(from_addr, addr);
        EXPECT_EQ(from_port, port);
        for (std::size_t c = 0; c < Net::kInternalChannels; ++c) {
            EXPECT_EQ(peer->ReceiveInternal(static_cast<Net::InternalChannel>(c), buffer, 64, nullptr,
                                            nullptr),
                      -1)
                << "nothing else was queued";
        }
    }
}

TEST_F(Transport, QueuesKeepTheirNewestFramesUpToTheirBound) {
    const u32 addr = htonl(0x0A000002);
    const struct {
        Net::InternalChannel channel;
        u8 type;
        std::size_t bound;
    } cases[] = {
        {Net::InternalChannel::Coop, 0x30, 256},
        {Net::InternalChannel::Signaling, 0x00, 4096},
        {Net::InternalChannel::Control, 0x10, 4096},
        {Net::InternalChannel::GamePackets, 0x40, 4096},
    };
    for (const auto& c : cases) {
        const std::size_t sent = c.bound + 44;
        for (std::size_t i = 0; i < sent; ++i) {
            const std::string payload = Lark(c.type, std::to_string(i));
            peer->Deliver(addr, 1, Frame(0xFFFF, 0xFFFF, payload));
        }
        char buffer[32];
        std::size_t kept = 0;
        s32 size;
        std::string first;
        while ((size = peer->ReceiveInternal(c.channel, buffer, sizeof(buffer), nullptr, nullptr)) >= 0) {
            if (kept++ == 0) {
                first.assign(buffer + 5, static_cast<std::size_t>(size) - 5);
            }
        }
        EXPECT_EQ(kept, c.bound) << static_cast<int>(c.channel);
        EXPECT_EQ(first, "44") << "the oldest were dropped";
    }
    // The server queues are filled by the server link, with the same bound.
    for (int i = 0; i < 4100; ++i) {
        const u8 byte = static_cast<u8>(i);
        peer->PushInternal(Net::InternalChannel::ServerRpc, 0, 0, &byte, 1);
    }
    int kept = 0;
    while (peer->ReceiveInternal(Net::InternalChannel::ServerRpc, nullptr, 0, nullptr, nullptr) >= 0) {
        ++kept;
    }
    EXPECT_EQ(kept, 4096);
}

TEST_F(Transport, ShortBufferCutsTheFrameAndTakesIt) {
    const std::string payload = Lark(0x31, std::string(35, 'p'));
    ASSERT_EQ(payload.size(), 40u);
    peer->Deliver(htonl(0x0A000003), 2, Frame(0xFFFF, 0xFFFF, payload));
    char buffer[10];
    EXPECT_EQ(peer->ReceiveInternal(Net::InternalChannel::Coop, buffer, sizeof(buffer), nullptr, nullptr),
              10);
    EXPECT_EQ(std::string(buffer, 10), payload.substr(0, 10));
    EXPECT_EQ(peer->ReceiveInternal(Net::InternalChannel::Coop, buffer, sizeof(buffer), nullptr, nullptr),
              -1);
}

TEST_F(Transport, SendsNothingWithoutALink) {
    const std::string payload = Lark(0x30);
    EXPECT_EQ(peer->SendInternal(payload.data(), 6, htonl(0x0A000001), htons(1)), -1);
    // Even SendFrame, which starts the transport, never sends a frame in clear.
    EXPECT_EQ(peer->SendFrame(htons(1), htons(2), payload.data(), 6, htonl(0x7F000001), htons(9)), -1);
    EXPECT_TRUE(peer->IsRunning());
    EXPECT_FALSE(peer->SendToServer(Libraries::Net::Link::Kind::CoopViaServer, "x", 1));
}

TEST(PeerSilenceTracker, QuietPeersAreReportedHeardAgainAndForgotten) {
    Net::PeerSilence silence;
    const u64 once = Net::PeerSilence::KeyOf(htonl(0x0A000001), htons(1));
    const u64 steady = Net::PeerSilence::KeyOf(htonl(0x0A000002), htons(2));
    EXPECT_FALSE(silence.Heard(once, 0));
    for (s64 t = 0; t <= 1000; t += 100) {
        EXPECT_FALSE(silence.Heard(steady, t));
    }
    EXPECT_TRUE(silence.Check(4000).empty()) << "3000 ms of quiet is not more than the floor";
    const auto silent = silence.Check(4001);
    ASSERT_EQ(silent.size(), 1u) << "the peer heard once never counts";
    EXPECT_EQ(silent[0], (Net::SilenceChange{steady, true, 3001, 11}));
    EXPECT_TRUE(silence.Check(5000).empty()) << "reported once";

    const auto back = silence.Heard(steady, 9000);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Net::SilenceChange{steady, false, 8000, 11}));

    const auto late = silence.Check(60000);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].peer_key, steady) << "silent again; the peer heard once still is not";
    EXPECT_EQ(silence.Size(), 2u);
    silence.Check(60001);
    EXPECT_EQ(silence.Size(), 1u) << "quiet for 60001 ms: forgotten without a report";
}

TEST(PeerSilenceTracker, AverageGapRaisesTheThreshold) {
    Net::PeerSilence silence;
    const u64 key = 7;
    for (s64 t = 0; t <= 20000; t += 2000) {
        silence.Heard(key, t);
    }
    EXPECT_TRUE(silence.Check(20000 + 6000).empty()) << "three average gaps (6000 ms) not exceeded";
    EXPECT_EQ(silence.Check(20000 + 6001).size(), 1u);
}

TEST(AdvertisedAddress, FromTheAccountHash) {
    const auto text = [](u32 net) {
        const u32 a = ntohl(net);
        return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
               std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
    };
    EXPECT_EQ(text(Net::AdvertisedAddressOf("abc")), "10.71.233.11");
    EXPECT_EQ(text(Net::AdvertisedAddressOf("")), "10.28.157.197");
    // Accounts whose hash ends in 0x00 and 0xFF (found by search) keep off .0 and .255.
    const auto fnv = [](const std::string& s) {
        u32 h = 0x811C9DC5u;
        for (char c : s) {
            h = (h ^ static_cast<u8>(c)) * 0x01000193u;
        }
        return h;
    };
    std::string ends_zero, ends_ff;
    for (int i = 0; ends_zero.empty() || ends_ff.empty(); ++i) {
        const std::string account = "player" + std::to_string(i);
        const u32 low = fnv(account) & 0xFF;
        if (low == 0 && ends_zero.empty()) {
            ends_zero = account;
        } else if (low == 0xFF && ends_ff.empty()) {
            ends_ff = account;
        }
    }
    EXPECT_EQ(ntohl(Net::AdvertisedAddressOf(ends_zero)) & 0xFF, 1u);
    EXPECT_EQ(ntohl(Net::AdvertisedAddressOf(ends_ff)) & 0xFF, 254u);
}

} // namespace
