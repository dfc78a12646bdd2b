// The Net epoll over host sockets and resolvers (this program runs with
// QM_ONLINE off, so every resolution ends with the offline code): time-outs,
// maxevents, identities and user data, a closed socket gone from the host
// epoll, registrations changed during a wait, and the control errors.

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/epoll.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_epoll.h"
#include "emulator/core/libraries/network/net_resolver.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "network_libraries/net_support.h"

namespace {

namespace Net = Libraries::Net;
using Core::FileSys::HandleTable;

constexpr int kAdd = Net::ORBIS_NET_EPOLL_CTL_ADD;
constexpr int kMod = Net::ORBIS_NET_EPOLL_CTL_MOD;
constexpr int kDel = Net::ORBIS_NET_EPOLL_CTL_DEL;
constexpr int kBadf = static_cast<int>(0x80410109);
constexpr int kInval = static_cast<int>(0x80410116);

int Control(int ep, int op, int id, Net::OrbisNetEpollEvent* event) {
    return Net::sceNetEpollControl(ep, static_cast<Net::OrbisNetEpollFlag>(op), id, event);
}

Net::OrbisNetEpollEvent Readable(u64 data, u64 ident = 0) {
    return {Net::ORBIS_NET_EPOLLIN, 0, ident, data};
}

// A datagram waiting on a bound UDP socket.
void Queue(int to_socket) {
    const int from = NetTest::BoundUdp();
    const auto to = NetTest::Loopback(NetTest::PortOf(to_socket));
    ASSERT_EQ(Net::sys_sendto(from, "x", 1, 0, &to, sizeof(to)), 1);
    ASSERT_EQ(Net::sys_socketclose(from), 0);
}

TEST(EpollTimeouts, ConsoleMicrosecondsToHostMilliseconds) {
    const std::tuple<int, bool, int> cases[] = {
        {0, false, 0},        {999, false, 0}, {1000, false, 1}, {2500, false, 2},
        {-1, false, -1},      {-5, false, -1}, {5'000'000, true, 0}, {-1, true, 0},
    };
    for (const auto& [us, queued, ms] : cases) {
        EXPECT_EQ(Net::EpollHostTimeout(us, queued), ms) << us << " " << queued;
    }
}

TEST(EpollEvents, BitsInAndOut) {
    EXPECT_EQ(Net::ConvertEpollEventsIn(0x1 | 0x2 | 0x8 | 0x10 | 0x10000), EPOLLIN | EPOLLOUT);
    EXPECT_EQ(Net::ConvertEpollEventsOut(EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLPRI),
              0x1u | 0x2 | 0x8 | 0x10);
}

TEST(Epoll, EmptyAndResolverOnlyWaitsNeverBlock) {
    const int ep = Net::sceNetEpollCreate("empty", 0);
    ASSERT_GE(ep, 1024);
    Net::OrbisNetEpollEvent events[4];
    EXPECT_EQ(Net::sceNetEpollWait(ep, events, 4, -1), 0) << "an empty epoll answers at once";
    // A resolver whose start was refused (the network is off) is taken at once
    // and reported; its error tells the outcome.
    const int rid = Net::sceNetResolverCreate("r", 0, 0);
    ASSERT_GE(rid, 1024);
    Net::OrbisNetInAddr addr{};
    EXPECT_EQ(Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 1),
              Net::ORBIS_NET_ERROR_RESOLVER_OFFLINE);
    auto event = Readable(0x77);
    ASSERT_EQ(Control(ep, kAdd, rid, &event), 0);
    EXPECT_EQ(Control(ep, kAdd, rid, &event), static_cast<int>(0x80410111)) << "added twice";
    ASSERT_EQ(Net::sceNetEpollWait(ep, events, 4, -1), 1);
    EXPECT_EQ(events[0].events, Net::ORBIS_NET_EPOLLDESCID);
    EXPECT_EQ(events[0].ident, static_cast<u64>(rid));
    EXPECT_EQ(events[0].data, 0x77u);
    s32 status = 0;
    EXPECT_EQ(Net::sceNetResolverGetError(rid, &status), 0);
    EXPECT_EQ(status, Net::ORBIS_NET_ERROR_RESOLVER_OFFLINE);
    // Taken once: the next wait finds only the empty host epoll.
    EXPECT_EQ(Net::sceNetEpollWait(ep, events, 4, 1000), 0);
    // Modify of a resolver changes nothing; delete takes it out.
    EXPECT_EQ(Control(ep, kMod, rid, &event), 0);
    EXPECT_EQ(Control(ep, kDel, rid, &event), kInval) << "delete takes no event";
    EXPECT_EQ(Control(ep, kDel, rid, nullptr), 0);
    EXPECT_EQ(Control(ep, kDel, rid, nullptr), kBadf) << "no longer registered";
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
}

TEST(Epoll, MaxEventsSocketsFirstThenQueuedResolvers) {
    const int ep = Net::sceNetEpollCreate("mixed", 0);
    int sockets[3];
    for (int i = 0; i < 3; ++i) {
        sockets[i] = NetTest::BoundUdp();
        // The record's ident is not what is reported: the registered id is.
        auto event = Readable(0x100 + i, 999);
        ASSERT_EQ(Control(ep, kAdd, sockets[i], &event), 0);
        Queue(sockets[i]);
    }
    const int rid = Net::sceNetResolverCreate("queued", 0, 0);
    auto resolver_event = Readable(0x200);
    ASSERT_EQ(Control(ep, kAdd, rid, &resolver_event), 0);

    Net::OrbisNetEpollEvent events[4] = {};
    ASSERT_EQ(Net::sceNetEpollWait(ep, events, 2, -1), 2) << "the resolver keeps the wait a poll";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].events, Net::ORBIS_NET_EPOLLIN);
        const auto at = std::find(std::begin(sockets), std::end(sockets), events[i].ident);
        ASSERT_NE(at, std::end(sockets)) << events[i].ident;
        EXPECT_EQ(events[i].data, 0x100u + (at - std::begin(sockets)));
    }
    // The resolver was left queued; now all three sockets and it fit.
    ASSERT_EQ(Net::sceNetEpollWait(ep, events, 4, -1), 4);
    EXPECT_EQ(events[3].events, Net::ORBIS_NET_EPOLLDESCID);
    EXPECT_EQ(events[3].ident, static_cast<u64>(rid));
    EXPECT_EQ(events[3].data, 0x200u);

    // Modify: the data of the last add or modify is reported.
    auto changed = Readable(0xABC);
    ASSERT_EQ(Control(ep, kMod, sockets[0], &changed), 0);
    ASSERT_EQ(Net::sceNetEpollWait(ep, events, 4, 0), 3);
    for (int i = 0; i < 3; ++i) {
        if (events[i].ident == static_cast<u64>(sockets[0])) {
            EXPECT_EQ(events[i].data, 0xABCu);
        }
    }
    // A closed socket is gone from the host epoll, though its datagram waited.
    for (int s : sockets) {
        ASSERT_EQ(Net::sys_socketclose(s), 0);
    }
    EXPECT_EQ(Net::sceNetEpollWait(ep, events, 4, 1000), 0);
    EXPECT_EQ(Control(ep, kDel, sockets[0], nullptr), kBadf) << "the descriptor is free";
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
    EXPECT_EQ(Net::sceNetResolverDestroy(rid), 0);
}

TEST(Epoll, RegistrationsMayChangeDuringAWait) {
    const int ep = Net::sceNetEpollCreate("live", 0);
    const int idle = NetTest::BoundUdp();
    auto event = Readable(1);
    ASSERT_EQ(Control(ep, kAdd, idle, &event), 0);
    std::atomic<int> count{-1};
    Net::OrbisNetEpollEvent events[4] = {};
    std::thread waiter([&] { count = Net::sceNetEpollWait(ep, events, 4, 20'000'000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Added, and made readable, while the other thread waits.
    const int late = NetTest::BoundUdp();
    auto late_event = Readable(2);
    ASSERT_EQ(Control(ep, kAdd, late, &late_event), 0);
    Queue(late);
    waiter.join();
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].ident, static_cast<u64>(late));
    EXPECT_EQ(events[0].data, 2u);
    ASSERT_EQ(Net::sys_socketclose(idle), 0);
    ASSERT_EQ(Net::sys_socketclose(late), 0);
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
}

TEST(Epoll, ControlErrorsAndDestroy) {
    const int ep = Net::sceNetEpollCreate(nullptr, 0);
    ASSERT_GE(ep, 1024);
    EXPECT_EQ(HandleTable::Instance().GetFile(ep)->type, Core::FileSys::FileType::Epoll);
    EXPECT_EQ(Net::sceNetEpollCreate("flags", 1), kInval);
    auto event = Readable(1);
    // A blank record (Regular) is not registered, so modify and delete find nothing.
    const int regular = HandleTable::Instance().CreateHandle();
    const std::string err =
        NetTest::StderrOf([&] { EXPECT_EQ(Control(ep, kAdd, regular, &event), 0); });
    EXPECT_NE(err.find("file type Regular () passed"), std::string::npos) << err;
    EXPECT_EQ(Control(ep, kMod, regular, &event), kBadf);
    EXPECT_EQ(Control(ep, kDel, regular, nullptr), kBadf);
    HandleTable::Instance().DeleteHandle(regular);
    EXPECT_EQ(Control(ep, kAdd, 4000, &event), kBadf) << "no such descriptor";
    EXPECT_EQ(Control(ep, kAdd, ep, nullptr), kInval);
    EXPECT_EQ(Control(ep, 9, ep, &event), kInval);
    const int s = NetTest::BoundUdp();
    ASSERT_EQ(Control(ep, kAdd, s, &event), 0);
    EXPECT_EQ(Control(ep, kDel, s, &event), kInval) << "even when registered";
    Net::OrbisNetEpollEvent events[2];
    EXPECT_EQ(Net::sceNetEpollWait(ep, events, 0, 0), kInval);
    EXPECT_EQ(Net::sceNetEpollWait(s, events, 2, 0), kBadf) << "a socket is no epoll";
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), 0);
    EXPECT_EQ(Net::sceNetEpollWait(ep, events, 2, 0), kBadf);
    EXPECT_EQ(Control(ep, kDel, s, nullptr), kBadf);
    EXPECT_EQ(Net::sceNetEpollDestroy(ep), kBadf);
    ASSERT_EQ(Net::sys_socketclose(s), 0);
}

} // namespace
