// The three translations to the host, as tables: error numbers by name,
// option levels and names by name, and message flags by meaning.

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/host_socket.h"
#include "emulator/core/libraries/network/posix_sockets.h"
#include "emulator/core/libraries/network/sockets.h"
#include "network_libraries/net_support.h"

namespace {

namespace Net = Libraries::Net;

TEST(HostErrors, MapByNameAndEverythingElseIs204) {
    const std::pair<int, s32> cases[] = {
        {EINTR, 4},           {EBADF, 9},          {EACCES, 13},        {EFAULT, 14},
        {EINVAL, 22},         {EMFILE, 24},        {EAGAIN, 35},        {EWOULDBLOCK, 35},
        {EINPROGRESS, 36},    {EALREADY, 37},      {ENOTSOCK, 38},      {EDESTADDRREQ, 39},
        {EMSGSIZE, 40},       {EPROTOTYPE, 41},    {ENOPROTOOPT, 42},   {EPROTONOSUPPORT, 43},
        {EOPNOTSUPP, 45},     {EAFNOSUPPORT, 47},  {EADDRINUSE, 48},    {EADDRNOTAVAIL, 49},
        {ENETDOWN, 50},       {ENETUNREACH, 51},   {ENETRESET, 52},     {ECONNABORTED, 53},
        {ECONNRESET, 54},     {ENOBUFS, 55},       {EISCONN, 56},       {ENOTCONN, 57},
        {ETIMEDOUT, 60},      {ECONNREFUSED, 61},  {ELOOP, 62},         {ENAMETOOLONG, 63},
        {EHOSTUNREACH, 65},   {ENOTEMPTY, 66},
        // No console number of their own.
        {ESOCKTNOSUPPORT, 204}, {EPFNOSUPPORT, 204}, {ESHUTDOWN, 204}, {ETOOMANYREFS, 204},
        {EHOSTDOWN, 204},       {EPIPE, 204},        {ENOMEM, 204},    {0, 204},
        {10035, 204},
    };
    for (const auto& [host, console] : cases) {
        EXPECT_EQ(Net::ConsoleErrorOf(host), console) << host;
    }
}

TEST(HostErrors, ConvertReturnErrorCode) {
    NetTest::SetErrno(77);
    EXPECT_EQ(Net::ConvertReturnErrorCode(5), 5);
    EXPECT_EQ(NetTest::Errno(), 77) << "a success leaves the errno alone";
    errno = EWOULDBLOCK;
    EXPECT_EQ(Net::ConvertReturnErrorCode(-1), -1);
    EXPECT_EQ(NetTest::Errno(), 35);
    errno = ESOCKTNOSUPPORT;
    EXPECT_EQ(Net::ConvertReturnErrorCode(-1), -1);
    EXPECT_EQ(NetTest::Errno(), 204);
}

TEST(HostOptions, LevelsAndNamesByName) {
    struct Case {
        s32 level;
        s32 name;
        int host_level;
        int host_name;
    };
    const Case cases[] = {
        {0, Net::ORBIS_NET_IP_HDRINCL, IPPROTO_IP, IP_HDRINCL},
        {0, Net::ORBIS_NET_IP_TOS, IPPROTO_IP, IP_TOS},
        {0, Net::ORBIS_NET_IP_TTL, IPPROTO_IP, IP_TTL},
        {0, Net::ORBIS_NET_IP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF},
        {0, Net::ORBIS_NET_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL},
        {0, Net::ORBIS_NET_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP},
        {0, Net::ORBIS_NET_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP},
        {0, Net::ORBIS_NET_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP},
        {6, Net::ORBIS_NET_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY},
        {6, Net::ORBIS_NET_TCP_MAXSEG, IPPROTO_TCP, TCP_MAXSEG},
        {0xFFFF, Net::ORBIS_NET_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
        {0xFFFF, Net::ORBIS_NET_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
        {0xFFFF, Net::ORBIS_NET_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
        {0xFFFF, Net::ORBIS_NET_SO_LINGER, SOL_SOCKET, SO_LINGER},
        {0xFFFF, Net::ORBIS_NET_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
        {0xFFFF, Net::ORBIS_NET_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
        {0xFFFF, Net::ORBIS_NET_SO_ERROR, SOL_SOCKET, SO_ERROR},
        {0xFFFF, Net::ORBIS_NET_SO_TYPE, SOL_SOCKET, SO_TYPE},
        {0xFFFF, Net::ORBIS_NET_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO},
        {0xFFFF, Net::ORBIS_NET_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO},
        {0xFFFF, Net::ORBIS_NET_SO_ERROR_EX, SOL_SOCKET, SO_ERROR},
    };
    for (const Case& c : cases) {
        const auto host = Net::HostOptionOf(c.level, c.name);
        ASSERT_TRUE(host.has_value()) << c.level << " " << c.name;
        EXPECT_EQ(host->level, c.host_level) << c.name;
        EXPECT_EQ(host->name, c.host_name) << c.name;
    }
    // Kept by the socket itself, or unknown: never handed to the host raw.
    for (const auto& [level, name] :
         {std::pair{0xFFFF, 0x200}, {0xFFFF, 0x1200}, {0xFFFF, 0x1109}, {0, 23}, {6, 3}, {17, 1}}) {
        EXPECT_FALSE(Net::HostOptionOf(level, name).has_value()) << level << " " << name;
    }
}

TEST(HostFlags, ByMeaningAndNoConsoleBitRaw) {
    struct Case {
        s32 console;
        bool stream;
        bool send;
        bool dontwait;
        int host;
    };
    const Case cases[] = {
        {0x02, false, false, false, MSG_PEEK},
        {0x40, true, false, false, MSG_WAITALL},
        {0x40, false, false, false, 0}, // wait-all only on streams
        {0x80, true, false, false, 0},  // do-not-wait is a readiness check
        {0x80, false, false, true, MSG_DONTWAIT},
        {0x42, true, false, false, MSG_PEEK | MSG_WAITALL},
        // The entry points' high bits, and every other console bit, go nowhere.
        {0x40000000 | 0x02, false, false, false, MSG_PEEK},
        {static_cast<s32>(0xFFFFFF3D), true, false, false, 0},
        // Sends never raise SIGPIPE and take no receive flag.
        {0x40020000 | 0x42, true, true, false, MSG_NOSIGNAL},
        {0x80, false, true, true, MSG_NOSIGNAL | MSG_DONTWAIT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Net::HostFlags(c.console, c.stream, c.send, c.dontwait), c.host)
            << std::hex << c.console;
    }
}

TEST(Names, LevelsAndOptions) {
    EXPECT_STREQ(Net::NameOf(Net::ORBIS_NET_IPPROTO_TCP), "ORBIS_NET_IPPROTO_TCP");
    EXPECT_STREQ(Net::NameOf(Net::ORBIS_NET_SOL_SOCKET), "ORBIS_NET_SOL_SOCKET");
    EXPECT_STREQ(Net::NameOf(static_cast<Net::OrbisNetSocketSoOption>(4361)),
                 "ORBIS_NET_SO_CONNECTTIMEO");
    const std::string err = NetTest::StderrOf([] {
        EXPECT_STREQ(Net::NameOf(static_cast<Net::OrbisNetProtocol>(99)), "unknown");
    });
    EXPECT_NE(err.find("Unreachable code!\n99"), std::string::npos) << err;
    EXPECT_STREQ(Net::IpOptionName(24), "ORBIS_NET_IP_MAXTTL");
    EXPECT_STREQ(Net::IpOptionName(5), "");
}

} // namespace
