// Address text: IPv6 text equal to glibc's inet_ntop on seeded random
// addresses rich in zero words, the FreeBSD edge cases, sizes, families, and
// reading text back.

#include <random>
#include <string>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/net.h"

namespace {

namespace Net = Libraries::Net;

in6_addr Words(std::initializer_list<u16> words) {
    in6_addr a{};
    int i = 0;
    for (u16 w : words) {
        a.s6_addr[2 * i] = static_cast<u8>(w >> 8);
        a.s6_addr[2 * i + 1] = static_cast<u8>(w);
        ++i;
    }
    return a;
}

std::string Ntop6(const in6_addr& a, u32 size = 46) {
    char text[64] = {};
    const char* got = Net::sceNetInetNtop(Net::ORBIS_NET_AF_INET6, &a, text, size);
    return got != nullptr ? std::string(got) : std::string("(null)");
}

TEST(InetNtop, Ipv6EqualsGlibcOnRandomAddressesRichInZeroWords) {
    std::mt19937 random(7401);
    for (int round = 0; round < 20000; ++round) {
        in6_addr a{};
        for (int w = 0; w < 8; ++w) {
            const u32 pick = random() % 8;
            const u16 word = pick < 5 ? 0 : pick == 5 ? 0xffff : static_cast<u16>(random());
            a.s6_addr[2 * w] = static_cast<u8>(word >> 8);
            a.s6_addr[2 * w + 1] = static_cast<u8>(word);
        }
        char expected[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, &a, expected, sizeof(expected)), nullptr);
        ASSERT_EQ(Ntop6(a), expected) << round;
    }
}

TEST(InetNtop, Ipv6Cases) {
    const std::pair<in6_addr, const char*> cases[] = {
        {Words({}), "::"},
        {Words({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {Words({0xfe80}), "fe80::"},
        {Words({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
        {Words({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4"},
        {Words({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101}), "::ffff:192.168.1.1"},
        {Words({0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}), "::10.0.0.1"},
        {Words({0, 0, 0, 0, 0, 0, 0, 2}), "::2"},
        {Words({0xABCD, 0x0ef0, 0, 0, 0, 0, 0, 0x10}), "abcd:ef0::10"},
    };
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(Ntop6(address), text);
    }
    // The text and its NUL must fit.
    EXPECT_EQ(Ntop6(Words({0, 0, 0, 0, 0, 0, 0, 1}), 4), "::1");
    Net::net_errno = 0;
    EXPECT_EQ(Ntop6(Words({0, 0, 0, 0, 0, 0, 0, 1}), 3), "(null)");
    EXPECT_EQ(Net::net_errno, 28);
}

TEST(InetNtop, Ipv4SizesFamiliesAndNullPointers) {
    const u8 broadcast[4] = {255, 255, 255, 255};
    char text[32];
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetInetNtop(Net::ORBIS_NET_AF_INET, broadcast, text, 15), nullptr);
    EXPECT_EQ(Net::net_errno, 28);
    EXPECT_EQ(Net::sceNetInetNtop(Net::ORBIS_NET_AF_INET, broadcast, text, 16), text);
    EXPECT_STREQ(text, "255.255.255.255");
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetInetNtop(1, broadcast, text, 16), nullptr);
    EXPECT_EQ(Net::net_errno, 47);
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetInetNtop(Net::ORBIS_NET_AF_INET, nullptr, text, 16), nullptr);
    EXPECT_EQ(Net::net_errno, 28);
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Net::strlcpy(small, "abcdef", 4), 6u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(Net::strlcpy(small, "zz", 0), 2u);
    EXPECT_STREQ(small, "abc") << "size 0 writes nothing";
}

TEST(InetPton, HostParserWithConsoleFamilies) {
    u32 v4 = 0;
    EXPECT_EQ(Net::sceNetInetPton(Net::ORBIS_NET_AF_INET, "127.0.0.1", &v4), 1);
    EXPECT_EQ(v4, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(Net::sceNetInetPton(Net::ORBIS_NET_AF_INET, "1.2.3", &v4), 0);
    in6_addr v6{};
    EXPECT_EQ(Net::sceNetInetPton(Net::ORBIS_NET_AF_INET6, "fe80::1", &v6), 1);
    EXPECT_EQ(Ntop6(v6), "fe80::1");
    EXPECT_EQ(Net::sceNetInetPtonEx(Net::ORBIS_NET_AF_INET6, "::ffff:1.2.3.4", &v6, 5), 1);
    EXPECT_EQ(Ntop6(v6), "::ffff:1.2.3.4");
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetInetPton(10, "::1", &v6), -1) << "the host's IPv6 number is no console family";
    EXPECT_EQ(Net::net_errno, 47);
    EXPECT_EQ(Net::sceNetInetPton(Net::ORBIS_NET_AF_INET, nullptr, &v4), -1);
}

} // namespace
