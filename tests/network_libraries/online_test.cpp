// With QM_ONLINE on: the resolver on localhost names, at once and through an
// epoll, and the NetCtl answers of a connected system. Names that fail are
// refused by the host's resolver before any query leaves. Whether localhost
// resolves is the host's own answer (host_lookup.h).

#include <cstring>
#include <string>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_epoll.h"
#include "emulator/core/libraries/network/net_resolver.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/netctl.h"
#include "host_lookup.h"

namespace {

namespace Net = Libraries::Net;
namespace NetCtl = Libraries::NetCtl;

// A label of 70 bytes: refused without a query.
const std::string kUnresolvable = std::string(70, 'q') + ".invalid";

/// The address a localhost lookup writes: loopback, or `unchanged` where the
/// host does not resolve it.
u32 LocalhostOr(u32 unchanged) {
    // The caller passes what its buffer held before the lookup, so one expectation serves both
    // kinds of host: with 0x99 in the buffer, 0x99 must still be there when localhost does not
    // resolve.
    return QmTest::HostResolvesLocalhost() ? htonl(INADDR_LOOPBACK) : unchanged;
}

s32 ErrorOf(int rid) {
    // Starts at -1 so that a status of 0 must have been written by the call.
    s32 status = -1;
    EXPECT_EQ(Net::sceNetResolverGetError(rid, &status), 0);
    return status;
}

// Adds the resolver to a fresh epoll and waits once; the records written.
int WaitOnce(int rid, Net::OrbisNetEpollEvent* events) {
    const int ep = Net::sceNetEpollCreate("resolve", 0);
    // 0x5151 is the caller's own value, which the event record must hand back in its data field.
    Net::OrbisNetEpollEvent event{Net::ORBIS_NET_EPOLLIN, 0, 0, 0x5151};
    EXPECT_EQ(Net::sceNetEpollControl(ep, Net::ORBIS_NET_EPOLL_CTL_ADD, rid, &event), 0);
    // Up to four records may be written, so the caller's array must have room for four.
    const int count = Net::sceNetEpollWait(ep, events, 4, -1);
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
    return count;
}

// A last argument of 0 makes the start call do the lookup itself, so its return value already
// tells whether the name resolved; with 1, as in the tests below, the lookup is left to an epoll
// wait.
TEST(ResolverOnline, AtOnce) {
    const bool resolves = QmTest::HostResolvesLocalhost();
    const int failed = Net::ORBIS_NET_ERROR_RESOLVER_FAILED;
    const int rid = Net::sceNetResolverCreate("now", 0, 0);
    EXPECT_EQ(ErrorOf(rid), 0);
    Net::OrbisNetInAddr addr{};
    ASSERT_EQ(Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 0), resolves ? 0 : failed);
    EXPECT_EQ(addr.inaddr_addr, LocalhostOr(0));
    // Cleared first, so the 205 below must come from this failing lookup.
    Net::net_errno = 0;
    EXPECT_EQ(Net::sceNetResolverStartNtoa(rid, kUnresolvable.c_str(), &addr, 0, 0, 0),
              Net::ORBIS_NET_ERROR_RESOLVER_FAILED);
    EXPECT_EQ(Net::net_errno, 205);
    EXPECT_EQ(ErrorOf(rid), 0) << "a lookup at once leaves the resolution error";
    // Multiple records: record 0 and both counts.
    Net::OrbisNetResolverInfo info;
    // The fill marks each byte the call does not write. It is also what the address must still
    // read as, 0xEEEEEEEE, when localhost does not resolve.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(Net::sceNetResolverStartNtoaMultipleRecords(rid, "localhost", &info, 0, 0, 0),
              resolves ? 0 : failed);
    u32 first = 0;
    std::memcpy(&first, info.addrs[0].addr, 4);
    EXPECT_EQ(first, LocalhostOr(0xEEEEEEEE));
    if (resolves) {
        EXPECT_EQ(info.addrs[0].af, Net::ORBIS_NET_AF_INET);
        // A successful lookup clears more than the 4 address bytes: the rest of the first record
        // and the start of the second read 0, while byte 12 of the second record's address keeps
        // the fill.
        EXPECT_EQ(info.addrs[0].addr[4], 0);
        EXPECT_EQ(info.addrs[1].addr[0], 0);
        EXPECT_EQ(info.records, 1u);
        EXPECT_EQ(info.recordsv4, 1u);
    }
    EXPECT_EQ(info.addrs[1].addr[12], 0xEE) << "beyond byte 31 as the game had it";
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(ResolverOnline, ThroughAnEpollOncePerResolver) {
    const int rid = Net::sceNetResolverCreate("later", 0, 0);
    Net::OrbisNetInAddr addr{0x99};
    // Returns 0 on any host, because the request is only stored here. The name is looked up when
    // an epoll that holds the resolver is waited on.
    ASSERT_EQ(Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 1), 0);
    EXPECT_EQ(addr.inaddr_addr, 0x99u) << "nothing looked up yet";
    EXPECT_EQ(ErrorOf(rid), 0);
    Net::OrbisNetEpollEvent events[4] = {};
    ASSERT_EQ(WaitOnce(rid, events), 1);
    EXPECT_EQ(events[0].events, Net::ORBIS_NET_EPOLLDESCID);
    // The record names the resolver by its id, as the epoll was given it.
    EXPECT_EQ(events[0].ident, static_cast<u64>(rid));
    EXPECT_EQ(events[0].data, 0x5151u);
    EXPECT_EQ(addr.inaddr_addr, LocalhostOr(0x99));
    EXPECT_EQ(ErrorOf(rid), QmTest::HostResolvesLocalhost() ? 0 : Net::ORBIS_NET_ERROR_RESOLVER_FAILED);
    // One asynchronous request in a resolver's life.
    Net::net_errno = 0;
    // Refused although the first request has already finished: being done does not free the
    // resolver for another.
    EXPECT_EQ(Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 1),
              Net::ORBIS_NET_ERROR_RESOLVER_BUSY);
    EXPECT_EQ(Net::net_errno, 221);
    // Added again, it resolves again.
    addr.inaddr_addr = 0;
    // A second, fresh epoll runs the stored request again and writes through the address pointer
    // given at the start, so addr must stay alive as long as the resolver can be waited on.
    ASSERT_EQ(WaitOnce(rid, events), 1);
    EXPECT_EQ(addr.inaddr_addr, LocalhostOr(0));
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(ResolverOnline, AFailedLookupIsReportedWithItsError) {
    const int rid = Net::sceNetResolverCreate("fails", 0, 0);
    Net::OrbisNetInAddr addr{0x99};
    // The start succeeds even for a name that cannot resolve. The failure shows only after the
    // wait, in the resolver's error, while the event looks the same as for a success.
    ASSERT_EQ(Net::sceNetResolverStartNtoa(rid, kUnresolvable.c_str(), &addr, 0, 0, 1), 0);
    Net::OrbisNetEpollEvent events[4] = {};
    ASSERT_EQ(WaitOnce(rid, events), 1);
    EXPECT_EQ(events[0].events, Net::ORBIS_NET_EPOLLDESCID);
    EXPECT_EQ(ErrorOf(rid), Net::ORBIS_NET_ERROR_RESOLVER_FAILED);
    // A failed lookup leaves the caller's address as it was.
    EXPECT_EQ(addr.inaddr_addr, 0x99u);
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(ResolverOnline, AsynchronousMultipleRecords) {
    const int rid = Net::sceNetResolverCreate("records", 0, 0);
    Net::OrbisNetResolverInfo info;
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(Net::sceNetResolverStartNtoaMultipleRecords(rid, "localhost", &info, 0, 0, 1), 0);
    // The start call itself replaces the 0xEE fill in both counts with 0, so a game that reads
    // them early finds no records.
    EXPECT_EQ(info.records, 0u) << "no record until it resolves";
    EXPECT_EQ(info.recordsv4, 0u);
    Net::OrbisNetEpollEvent events[4] = {};
    ASSERT_EQ(WaitOnce(rid, events), 1);
    u32 first = 0;
    std::memcpy(&first, info.addrs[0].addr, 4);
    EXPECT_EQ(first, LocalhostOr(0xEEEEEEEE));
    const u32 records = QmTest::HostResolvesLocalhost() ? 1 : 0;
    EXPECT_EQ(info.records, records);
    EXPECT_EQ(info.recordsv4, records);
    // This resolver has already used its one asynchronous request, and the null output is still
    // answered with this code.
    EXPECT_EQ(Net::sceNetResolverStartNtoaMultipleRecords(rid, "localhost", nullptr, 0, 0, 1),
              static_cast<int>(0x80410116));
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(NetCtlOnline, StateAndInformationCodes) {
    int state = -1;
    ASSERT_EQ(NetCtl::sceNetCtlGetState(&state), 0);
    EXPECT_EQ(state, NetCtl::ORBIS_NET_CTL_STATE_IPOBTAINED);
    NetCtl::OrbisNetCtlInfo info;
    // Pairs of an information code and the number it must answer, for example 1500 for code 3. All
    // are read through the device member, so the numeric answers share the same storage.
    const std::pair<int, u32> numbers[] = {{1, 0}, {3, 1500}, {4, 1}, {11, 1}, {19, 0}};
    for (const auto& [code, value] : numbers) {
        // Refilled for each code, so a value left by the previous one cannot pass for an answer.
        std::memset(&info, 0xAB, sizeof(info));
        ASSERT_EQ(NetCtl::sceNetCtlGetInfo(code, &info), 0) << code;
        EXPECT_EQ(info.device, value) << code;
    }
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(NetCtl::sceNetCtlGetInfo(NetCtl::ORBIS_NET_CTL_INFO_HTTP_PROXY_PORT, &info), 0);
    EXPECT_EQ(info.http_proxy_port, 0);
    ASSERT_EQ(NetCtl::sceNetCtlGetInfo(NetCtl::ORBIS_NET_CTL_INFO_PRIMARY_DNS, &info), 0);
    EXPECT_STREQ(info.primary_dns, "1.1.1.1");
    ASSERT_EQ(NetCtl::sceNetCtlGetInfo(NetCtl::ORBIS_NET_CTL_INFO_HTTP_PROXY_SERVER, &info), 0);
    // The buffer is not refilled after the DNS answer, so an empty string here means that the call
    // wrote the terminator.
    EXPECT_STREQ(info.http_proxy_server, "");
    // The local address of the host's adapters, else loopback.
    ASSERT_EQ(NetCtl::sceNetCtlGetInfo(NetCtl::ORBIS_NET_CTL_INFO_IP_ADDRESS, &info), 0);
    // A separate instance asks the host for its address, so the expected value follows the machine
    // the test runs on.
    NetUtil::NetUtilInternal host;
    const std::string local = host.RetrieveIp() ? host.GetIp() : "127.0.0.1";
    EXPECT_EQ(std::string(info.ip_address), local);
    // Unsupported codes leave the buffer as it was and still answer 0.
    for (int code : {5, 13, 40}) {
        std::memset(&info, 0xAB, sizeof(info));
        EXPECT_EQ(NetCtl::sceNetCtlGetInfo(code, &info), 0);
        // The cast matters where char is signed: there the byte 0xAB reads as -85 and would not
        // equal 0xAB.
        EXPECT_EQ(static_cast<u8>(info.ssid[0]), 0xAB) << code;
    }
    EXPECT_EQ(NetCtl::sceNetCtlGetInfo(1, nullptr), NetCtl::ORBIS_NET_CTL_ERROR_INVALID_ADDR);
}

int g_calls[8];
void Count(int event, void* arg) {
    // The argument carries a slot index in place of a pointer. Adding the event, not storing it,
    // makes a second call to the same slot show up as a doubled sum.
    g_calls[reinterpret_cast<std::intptr_t>(arg)] += event;
}

// Expects an empty callback table on entry, since the ids must run from 0 to 7, and leaves it
// full, as nothing is unregistered.
TEST(NetCtlOnline, EightCallbackSlots) {
    for (std::intptr_t i = 0; i < 8; ++i) {
        int cid = -1;
        ASSERT_EQ(NetCtl::sceNetCtlRegisterCallback(&Count, reinterpret_cast<void*>(i), &cid), 0);
        EXPECT_EQ(cid, i);
    }
    int cid = -1;
    EXPECT_EQ(NetCtl::sceNetCtlRegisterCallback(&Count, nullptr, &cid),
              NetCtl::ORBIS_NET_CTL_ERROR_CALLBACK_MAX);
    EXPECT_EQ(cid, -1);
    // The table is full here, yet a null function gets the address error, so the pointer is
    // checked before the free slots.
    EXPECT_EQ(NetCtl::sceNetCtlRegisterCallback(nullptr, nullptr, &cid),
              NetCtl::ORBIS_NET_CTL_ERROR_INVALID_ADDR);
    // Delivers the pending state to the registered callbacks on this thread, so the counters can
    // be read straight afterwards.
    NetCtl::netctl.CheckCallback();
    for (int calls : g_calls) {
        EXPECT_EQ(calls, NetCtl::ORBIS_NET_CTL_EVENT_TYPE_IPOBTAINED);
    }
    // The toolkit's table is its own.
    ASSERT_EQ(NetCtl::sceNetCtlRegisterCallbackForNpToolkit(&Count, nullptr, &cid), 0);
    EXPECT_EQ(cid, 0);
}

TEST(NetCtlOnline, NatInformation) {
    NetCtl::OrbisNetCtlNatInfo nat{};
    EXPECT_EQ(NetCtl::sceNetCtlGetNatInfo(nullptr), NetCtl::ORBIS_NET_CTL_ERROR_INVALID_ADDR);
    nat.size = 12;
    // The caller states the structure's size before the call: 12 is refused and 16 is accepted.
    EXPECT_EQ(NetCtl::sceNetCtlGetNatInfo(&nat), NetCtl::ORBIS_NET_CTL_ERROR_INVALID_SIZE);
    nat.size = 16;
    ASSERT_EQ(NetCtl::sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(nat.stunStatus, 0u);
    NetUtil::NetUtilInternal host;
    // Loopback is the expected address unless the host reports one of its own, the same fallback
    // as for the IP address information.
    in_addr local{htonl(INADDR_LOOPBACK)};
    if (host.RetrieveIp()) {
        ASSERT_EQ(inet_pton(AF_INET, host.GetIp().c_str(), &local), 1);
    }
    EXPECT_EQ(nat.mappedAddr, local.s_addr);
    // With the address the server link learnt: STUN worked and that is the address.
    auto* process = Common::Singleton<NetUtil::NetUtilInternal>::Instance();
    // This instance is shared by the whole process, so NetCtl sees the address set here. It is
    // kept in network byte order, as the bytes 0A 01 02 03.
    process->SetExternalIp(htonl(0x0A010203));
    ASSERT_EQ(NetCtl::sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(nat.stunStatus, 1u);
    EXPECT_EQ(nat.mappedAddr, htonl(0x0A010203));
    // Put back to 0 because the instance outlives this test; later NAT queries would otherwise
    // still report the address set above.
    process->SetExternalIp(0);
    int error = -1;
    EXPECT_EQ(NetCtl::sceNetCtlGetResult(1, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(NetCtl::sceNetCtlGetResult(1, nullptr), NetCtl::ORBIS_NET_CTL_ERROR_INVALID_ADDR);
}

} // namespace
