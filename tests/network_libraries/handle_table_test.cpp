// The kernel handle table: descriptors from 1024 (the runtime's file table
// owns 0 to 1023), the lowest free one reused, foreign descriptors ignored,
// a thread-safe first use, and records that outlive a close while in use.

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/sockets.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "network_libraries/net_support.h"

namespace {

using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
namespace Net = Libraries::Net;

TEST(HandleTable, HandsOutTheLowestFreeDescriptorFrom1024) {
    auto& table = HandleTable::Instance();
    const int a = table.CreateHandle();
    const int b = table.CreateHandle();
    const int c = table.CreateHandle();
    EXPECT_GE(a, HandleTable::kFirstHandle);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    table.DeleteHandle(b);
    EXPECT_EQ(table.GetFile(b), nullptr);
    EXPECT_EQ(table.CreateHandle(), b) << "the freed descriptor comes back first";
    // Descriptors the table does not hold change nothing.
    for (int foreign : {-1, 0, 1, 2, 3, 1023, 1 << 30}) {
        table.DeleteHandle(foreign);
        EXPECT_EQ(table.GetFile(foreign), nullptr) << foreign;
    }
    EXPECT_NE(table.GetFile(a), nullptr);
    for (int d : {a, b, c}) {
        table.DeleteHandle(d);
    }
}

TEST(HandleTable, BlankRecordsAndKinds) {
    auto& table = HandleTable::Instance();
    const int d = table.CreateHandle();
    const auto file = table.GetFile(d);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->opened);
    EXPECT_EQ(file->type, FileType::Regular);
    EXPECT_TRUE(file->m_guest_name.empty());
    // A record that is not a socket is no socket to the socket calls.
    EXPECT_EQ(table.GetSocket(d), nullptr);
    NetTest::SetErrno(0);
    EXPECT_EQ(Net::sys_listen(d, 1), -1);
    EXPECT_EQ(NetTest::Errno(), Net::ORBIS_NET_EBADF);
    table.DeleteHandle(d);
    EXPECT_STREQ(Core::FileSys::NameOf(FileType::Equeue), "Equeue");
}

TEST(HandleTable, FirstUseFromManyThreadsGivesDistinctDescriptors) {
    std::vector<std::thread> threads;
    std::vector<std::vector<int>> got(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                got[t].push_back(HandleTable::Instance().CreateHandle());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<int> all;
    for (const auto& list : got) {
        for (int d : list) {
            EXPECT_GE(d, HandleTable::kFirstHandle);
            EXPECT_TRUE(all.insert(d).second) << d << " handed out twice";
        }
    }
    for (int d : all) {
        HandleTable::Instance().DeleteHandle(d);
    }
}

TEST(HandleTable, SocketsGetTheirOwnDescriptorsAndAClosedOneIsGone) {
    const int s = NetTest::MakeSocket(Net::ORBIS_NET_AF_INET, Net::ORBIS_NET_SOCK_DGRAM);
    const auto file = HandleTable::Instance().GetFile(s);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->opened);
    EXPECT_EQ(file->type, FileType::Socket);
    EXPECT_EQ(file->m_guest_name, "anon");
    auto socket = HandleTable::Instance().GetSocket(s);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(Net::sys_socketclose(s), 0);
    EXPECT_EQ(HandleTable::Instance().GetFile(s), nullptr);
    // A caller that still holds the socket finds it closed, not freed.
    EXPECT_FALSE(socket->IsValid());
    NetTest::SetErrno(0);
    EXPECT_EQ(socket->Listen(1), -1);
    EXPECT_EQ(NetTest::Errno(), Net::ORBIS_NET_EBADF);
    // A second close of the same number finds nothing.
    EXPECT_EQ(Net::sys_socketclose(s), -1);
    EXPECT_EQ(NetTest::Errno(), Net::ORBIS_NET_EBADF);
}

} // namespace
