// The delay simulation: its setting, the due times, and datagrams held on
// their way to the relay.

#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/p2p_delay.h"
#include "network_transport/transport_support.h"
#include "platform/sleep.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
namespace Link = Libraries::Net::Link;

// Feeds a table of settings to the parser, drives delay lines with made-up clock values so that
// nothing has to wait, and then runs a real peer with a setting of 100 against a fake relay. That
// last test sets the time noted before a send against the relay's own record of the arrival, which
// can be compared because both read the same steady clock.
TEST(DelaySetting, Table) {
    // Zero alone gives no range, though it may be the lower end of one. Leading zeros pass, and
    // 10000 is the highest bound taken.
    const std::pair<const char*, std::optional<Net::DelayRange>> cases[] = {
        {"50", Net::DelayRange{50, 50}},
        {"0-20", Net::DelayRange{0, 20}},
        {"007-0010", Net::DelayRange{7, 10}},
        {"10000", Net::DelayRange{10000, 10000}},
        {"0", std::nullopt},
        {"20-10", std::nullopt},
        {"-5", std::nullopt},
        {"5-", std::nullopt},
        {"1-2-3", std::nullopt},
        {"10001", std::nullopt},
        {"0-10001", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Net::ParseDelayRange(text), expected) << "'" << text << "'";
    }
}

TEST(DelayLine, LaterDatagramsNeverOvertake) {
    Net::DelayLine line({0, 200}, 1);
    // Times are in nanoseconds, draws in microseconds: 180'000 drawn at time 0 is due at
    // 180'000'000. The second datagram by itself would be due at 11'000'000, so it is moved back
    // to the first one's time. At 200'000'000 that time has passed and the draw counts in full
    // again.
    EXPECT_EQ(line.DueAfter(0, 180'000), 180'000'000);
    EXPECT_EQ(line.DueAfter(1'000'000, 10'000), 180'000'000) << "drawn 10 ms, leaves right after";
    EXPECT_EQ(line.DueAfter(200'000'000, 10'000), 210'000'000);
}

TEST(DelayLine, DrawsStayInTheRangeAndFollowTheSeed) {
    Net::DelayLine a({5, 20}, 3658), b({5, 20}, 3658), zero({5, 20}, 0), one({5, 20}, 1);
    for (int i = 0; i < 1000; ++i) {
        const u64 draw = a.DrawMicroseconds();
        EXPECT_GE(draw, 5000u);
        EXPECT_LE(draw, 20000u);
        EXPECT_EQ(draw, b.DrawMicroseconds());
        EXPECT_EQ(zero.DrawMicroseconds(), one.DrawMicroseconds()) << "seed 0 counts as 1";
    }
    // Equal ends leave one possible value, whatever the seed.
    Net::DelayLine fixed({100, 100}, 9);
    EXPECT_EQ(fixed.DrawMicroseconds(), 100'000u);
}

TEST(DelayedTransport, HoldsEveryDatagramAndKeepsTheirOrder) {
    QmTest::TempDir dir;
    RelayTest::FakeRelay relay;
    RelayTest::Peer peer((dir / "keys.txt").string(), RelayTest::QuietTiming(), "100");
    peer->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", "pw", "");
    ASSERT_TRUE(peer->Start());
    ASSERT_TRUE(RelayTest::StepUntil({&peer}, {&relay}, [&] { return peer->ServerLinkWelcomed(); }, 5000));

    std::vector<s64> sent;
    for (int i = 0; i < 5; ++i) {
        const char chunk = static_cast<char>('0' + i);
        // Taken before the send, so time spent sending cannot make the hold look too short.
        sent.push_back(Platform::SteadyNowNs());
        ASSERT_TRUE(peer->SendToServer(Link::Kind::CoopViaServer, &chunk, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(RelayTest::WaitUntil([&] { return relay.Streams("abc").size() == 5; }));
    const auto streams = relay.Streams("abc");
    std::vector<s64> arrived;
    // The relay records a datagram before handling it, so five streams mean five recorded
    // arrivals. Byte 8, the kind, is readable without opening the seal.
    for (const auto& record : relay.Records()) {
        if (!record.outgoing && record.bytes.size() > 8 &&
            record.bytes[8] == static_cast<u8>(Link::Kind::CoopViaServer)) {
            arrived.push_back(record.at_ns);
        }
    }
    ASSERT_EQ(arrived.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(streams[i], std::vector<u8>{static_cast<u8>('0' + i)}) << "in the order sent";
        EXPECT_GE(arrived[i] - sent[i], 100'000'000) << "held 100 ms";
    }
}

} // namespace
