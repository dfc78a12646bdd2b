// NpMatching2 in a room on the online service's fake, with the process's user
// signed in through NpHandler and the peer transport's server link
// configured: the room's peers reach the connect thread's list, the owner and
// the ownership questions follow the room, and a member whose address the
// room record lacks is resolved by the connect thread, not on the service
// client's reader thread.

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "emulator/larknet/packet.h"
#include "np/room_rig.h"
#include "support/test_time.h"

namespace {
namespace matching2_room_test {

namespace Mm = Libraries::Np::NpMatching2;
using Mm::RoomPeerAddress;

constexpr const char* kSelf = "lark_room_self";

struct Signal {
    u16 member = 0;
    u16 event = 0;
    s32 error = 0;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Signal> g_signals;

void OnSignaling(u16, u64, u16 member, u16 event, s32 error, void*) {
    {
        std::scoped_lock lock(g_mutex);
        g_signals.push_back({member, event, error});
    }
    g_cv.notify_all();
}

std::vector<Signal> WaitSignals(std::size_t count) {
    std::unique_lock lock(g_mutex);
    g_cv.wait_until(lock, QmTest::GiveUpTime(), [count] { return g_signals.size() >= count; });
    return g_signals;
}

template <typename Condition>
bool Within(int ms, Condition condition) {
    for (int waited = 0; waited < ms; waited += 2) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

bool Lists(const std::vector<RoomPeerAddress>& peers, RoomPeerAddress peer) {
    return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

class Matching2Room : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::scoped_lock lock(g_mutex);
            g_signals.clear();
        }
        rig = std::make_unique<NpTest::RoomRig>(kSelf);
        ASSERT_EQ(Mm::sceNpMatching2RegisterSignalingCallback(rig->ContextId(), reinterpret_cast<void*>(&OnSignaling),
                                                              nullptr),
                  0);
    }
    void TearDown() override { rig.reset(); }

    std::unique_ptr<NpTest::RoomRig> rig;
};

const RoomPeerAddress kBob{0x0A00007F, htons(4101)};
const RoomPeerAddress kCarol{0x0B00007F, htons(4102)};

TEST_F(Matching2Room, OwnRoomMembersJoinAndLeave) {
    ASSERT_TRUE(rig->CreateRoom());
    EXPECT_TRUE(Mm::OwnsItsRoom());
    EXPECT_FALSE(Mm::OwnedRoomHasOthers());
    EXPECT_FALSE(Mm::RoomOwnerPeer().has_value()) << "this game owns the room";
    ASSERT_TRUE(rig->SetRoomPeers({kBob, kCarol}));
    EXPECT_TRUE(Mm::OwnedRoomHasOthers());
    std::vector<Signal> signals = WaitSignals(2);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].event, 0x5102);
    EXPECT_EQ(signals[1].event, 0x5102);
    EXPECT_LT(signals[0].member, signals[1].member);

    ASSERT_TRUE(rig->SetRoomPeers({kCarol}));
    signals = WaitSignals(3);
    ASSERT_EQ(signals.size(), 3u);
    EXPECT_EQ(signals[2].event, 0x5101);
    EXPECT_EQ(signals[2].error, static_cast<s32>(0x80550E10));
    EXPECT_EQ(signals[2].member, signals[0].member);
    EXPECT_FALSE(Lists(Mm::GetActiveRoomPeers(), kBob));

    // A second start of the started context fails and sends nothing.
    const auto before = rig->Service().WaitForRequests(0).size();
    EXPECT_EQ(Mm::sceNpMatching2ContextStart(rig->ContextId(), 0), static_cast<s32>(0x80550C07));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig->Service().WaitForRequests(0).size(), before);
}

TEST_F(Matching2Room, TheOwnersAddressIsTheHostsUntilTheRoomIsOurs) {
    ASSERT_TRUE(rig->JoinRoomOf("lark_room_owner", kBob));
    EXPECT_FALSE(Mm::OwnsItsRoom());
    const auto owner = Mm::RoomOwnerPeer();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, kBob);
    const auto members = rig->Service().Members(rig->RoomId());
    ASSERT_EQ(members.size(), 2u);
    rig->Service().ChangeOwner(rig->RoomId(), members[1].member_id);
    ASSERT_TRUE(Within(5000, [] { return Mm::OwnsItsRoom(); }));
    EXPECT_FALSE(Mm::RoomOwnerPeer().has_value());
    EXPECT_FALSE(Mm::OwnedRoomHasOthers()) << "the only other member is the previous owner";
}

TEST_F(Matching2Room, AMemberWithoutAddressIsResolvedByTheConnectThread) {
    ASSERT_TRUE(rig->CreateRoom());
    rig->Service().SetSignalingAddress("lark_room_late", NpTest::MemberAddressOf(kCarol));
    testing::internal::CaptureStderr();
    rig->Service().AddScriptedMember(rig->RoomId(), "lark_room_late", {});
    // Right behind it, a member whose address is known: the reader thread is
    // not held up by the first one's look-up.
    rig->Service().AddScriptedMember(rig->RoomId(), "lark_room_quick", NpTest::MemberAddressOf(kBob));
    const bool both = Within(10000, [] {
        const auto peers = Mm::GetActiveRoomPeers();
        return Lists(peers, kBob) && Lists(peers, kCarol);
    });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(both);
    EXPECT_EQ(log.find("timed out for"), std::string::npos) << "the look-up got its answer";
    std::size_t lookups = 0;
    for (const auto& packet : rig->Service().WaitForRequests(0)) {
        lookups += packet.command == static_cast<u16>(LarkNet::CommandType::RequestSignalingInfos);
    }
    EXPECT_EQ(lookups, 1u) << "one look-up, answered at once";
    const std::vector<Signal> signals = WaitSignals(2);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0].event, 0x5102);
    EXPECT_EQ(signals[1].event, 0x5102);
}

TEST_F(Matching2Room, AMemberNobodyCanResolveIsRetriedThenDeclaredDead) {
    ASSERT_TRUE(rig->CreateRoom());
    // Neither the room record nor the service knows an address.
    rig->Service().AddScriptedMember(rig->RoomId(), "lark_room_lost", {});
    const std::vector<Signal> signals = WaitSignals(1);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].event, 0x5101);
    EXPECT_EQ(signals[0].error, static_cast<s32>(0x80550E11));
    std::size_t lookups = 0;
    for (const auto& packet : rig->Service().WaitForRequests(0)) {
        lookups += packet.command == static_cast<u16>(LarkNet::CommandType::RequestSignalingInfos);
    }
    // Asked again every 350 ms over the 10 s: far more than once, far fewer
    // than once per 5 ms round.
    EXPECT_GE(lookups, 10u);
    EXPECT_LE(lookups, 40u);
    EXPECT_TRUE(Mm::GetActiveRoomPeers().empty());
}

TEST_F(Matching2Room, LeavingDeclaresTheRoomsPeersDeadFirst) {
    ASSERT_TRUE(rig->SetRoomPeers({kBob}));
    WaitSignals(1);
    ASSERT_TRUE(rig->Leave());
    const std::vector<Signal> signals = WaitSignals(2);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[1].event, 0x5101);
    EXPECT_EQ(signals[1].error, static_cast<s32>(0x80550E18));
    EXPECT_FALSE(Mm::OwnsItsRoom());
    EXPECT_TRUE(Mm::GetActiveRoomPeers().empty());
}

TEST_F(Matching2Room, AfterAReconnectionTheRoomIsJoinedAgainAndWhoLeftMeanwhileIsGone) {
    const RoomPeerAddress dave{0x0C00007F, htons(4103)};
    ASSERT_TRUE(rig->SetRoomPeers({kBob, kCarol}));
    ASSERT_EQ(WaitSignals(2).size(), 2u);
    const u64 room = rig->RoomId();
    u16 bob = 0;
    for (const LarkNetTest::KeptMember& member : rig->Service().Members(room)) {
        if (member.address.port == ntohs(kBob.port)) {
            bob = member.member_id;
        }
    }
    ASSERT_NE(bob, 0);
    // The game's connection drops; the service lets it go from its room, and
    // its comeback waits at the service while the room changes: Bob leaves,
    // Dave joins, and this game hears of neither.
    rig->Service().HoldNewConnections(true);
    rig->Service().DropNewest();
    ASSERT_TRUE(rig->Service().WaitForMembers(room, 2)) << "the game is out of the room";
    rig->Service().RemoveMember(room, bob);
    rig->Service().AddScriptedMember(room, "lark_room_dave", NpTest::MemberAddressOf(dave));
    EXPECT_TRUE(Lists(Mm::GetActiveRoomPeers(), kBob)) << "nothing told the game yet";
    rig->Service().HoldNewConnections(false);
    // Signed in again, the game is in the room again at the service.
    ASSERT_TRUE(rig->Service().WaitForMembers(room, 3));
    bool again = false;
    for (const LarkNetTest::KeptMember& member : rig->Service().Members(room)) {
        again = again || member.npid == kSelf;
    }
    EXPECT_TRUE(again);
    // Its peers are the room's as it stands.
    EXPECT_TRUE(Within(10000, [&] {
        const auto peers = Mm::GetActiveRoomPeers();
        return peers.size() == 2 && Lists(peers, kCarol) && Lists(peers, dave);
    }));
    // Bob's signaling ends as a member who left, after his established.
    const std::vector<Signal> signals = WaitSignals(5);
    const auto bob_dead = std::find_if(signals.begin(), signals.end(), [&](const Signal& signal) {
        return signal.member == bob && signal.event == 0x5101;
    });
    ASSERT_NE(bob_dead, signals.end());
    EXPECT_EQ(bob_dead->error, static_cast<s32>(0x80550E10));
    // The room's owner left it with the game's old connection: the owner is
    // now the member the service gave it to, not this game.
    EXPECT_FALSE(Mm::OwnsItsRoom());
    const auto owner = Mm::RoomOwnerPeer();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, kCarol);
}

} // namespace matching2_room_test
} // namespace
