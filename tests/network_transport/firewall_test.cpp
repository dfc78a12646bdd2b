// The firewall's rule text and its checks.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/net_firewall.h"

namespace {

using Libraries::Net::NetFirewall;
using Entry = NetFirewall::Entry;

// Checks the firewall's text parser, its number reader and its allow check apart from any socket.
// Parse turns text into rules with three outcomes: no value when the text is blank (firewall off),
// a list of entries, or an empty list when any part is malformed. Allows then takes those rules
// with an address and port, and counts refusals in a counter the caller owns, which also decides
// which refusals are logged.
TEST(FirewallRules, Table) {
    using Rules = NetFirewall::Rules;
    const Rules blocks_all = std::vector<Entry>{};
    const std::pair<const char*, Rules> cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"192.168.1.20:3658,10.0.0.5:*",
         std::vector<Entry>{{0xC0A80114, 3658, false}, {0x0A000005, 0, true}}},
        {" 10.0.0.5:80, 10.0.0.6:81\t", std::vector<Entry>{{0x0A000005, 80, false}, {0x0A000006, 81, false}}},
        {"010.000.000.005:00080", std::vector<Entry>{{0x0A000005, 80, false}}},
        {"0.0.0.0:0", std::vector<Entry>{{0, 0, false}}},
        {"10.0.0.5:80,", blocks_all},
        {",10.0.0.5:80", blocks_all},
        {"10.0.0.5:80,,10.0.0.6:80", blocks_all},
        {"10.0.0.256:80", blocks_all},
        {"10.0.0:80", blocks_all},
        {"10.0.0.5.6:80", blocks_all},
        {"10.0.0.5:65536", blocks_all},
        {"10.0.0.5", blocks_all},
        {"10.0.0.5:", blocks_all},
        {"10.0.0.5:+80", blocks_all},
        {"10.0.0.5 :80", blocks_all},
        {"10..0.5:80", blocks_all},
        {"10.0.0.5:**", blocks_all},
        {"host:80", blocks_all},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(NetFirewall::Parse(text), expected) << "'" << text << "'";
    }
}

// The target starts at 7, so reading 255 proves a write, and the later failures must leave that
// 255 alone. Leading zeros do not count towards the range: ten digits still read as 65535.
TEST(FirewallRules, ReadNumberFitsTheType) {
    u8 byte = 7;
    EXPECT_TRUE(NetFirewall::ReadNumber<u8>("255", byte));
    EXPECT_EQ(byte, 255);
    EXPECT_FALSE(NetFirewall::ReadNumber<u8>("256", byte));
    EXPECT_FALSE(NetFirewall::ReadNumber<u8>("", byte));
    EXPECT_FALSE(NetFirewall::ReadNumber<u8>("-1", byte));
    EXPECT_EQ(byte, 255) << "unchanged by a failed read";
    u16 port = 0;
    EXPECT_TRUE(NetFirewall::ReadNumber<u16>("0000065535", port));
    EXPECT_EQ(port, 65535);
    EXPECT_FALSE(NetFirewall::ReadNumber<u16>("65536", port));
}

TEST(FirewallChecks, FirstMatchingEntryAllows) {
    const auto rules = NetFirewall::Parse("10.0.0.5:*,10.0.0.6:81");
    std::atomic<u32> blocked{0};
    const struct {
        u32 address;
        u16 port;
        bool allowed;
    } cases[] = {
        {0x0A000005, 1, true},  {0x0A000005, 65535, true}, {0x0A000006, 81, true},
        {0x0A000006, 80, false}, {0x0A000007, 81, false},  {0x050000A0, 81, false},
    };
    for (const auto& c : cases) {
        // Entries hold host order while Allows takes network order, hence the htonl and htons on
        // each case.
        EXPECT_EQ(NetFirewall::Allows(rules, htonl(c.address), htons(c.port), "a datagram to", blocked),
                  c.allowed)
            << std::hex << c.address << ":" << std::dec << c.port;
    }
    EXPECT_EQ(blocked.load(), 3u);
    EXPECT_TRUE(NetFirewall::Allows(std::nullopt, htonl(1), htons(1), "a datagram to", blocked)) << "off";
    EXPECT_FALSE(NetFirewall::Allows(std::vector<Entry>{}, htonl(1), htons(1), "a datagram to", blocked))
        << "a text that did not read allows nothing";
}

TEST(FirewallChecks, RefusalsAreLoggedFirstTwentyThenEveryThousandth) {
    const auto rules = NetFirewall::Parse("10.0.0.5:1");
    std::atomic<u32> blocked{0};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2000; ++i) {
        NetFirewall::Allows(rules, htonl(0x0A000009), htons(7), "a message to", blocked);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    int lines = 0;
    // Stepping one past each match keeps find from returning the same position forever.
    for (std::size_t at = 0; (at = log.find("Net firewall: blocked", at)) != std::string::npos; ++at) {
        ++lines;
    }
    // 20 first refusals, plus the 1000th and the 2000th.
    EXPECT_EQ(lines, 22);
    EXPECT_NE(log.find("Net firewall: blocked a message to 10.0.0.9:7 (20 blocked so far)"), std::string::npos);
    EXPECT_EQ(log.find("(21 blocked so far)"), std::string::npos);
    EXPECT_NE(log.find("(1000 blocked so far)"), std::string::npos);
    EXPECT_NE(log.find("(2000 blocked so far)"), std::string::npos);
}

} // namespace
