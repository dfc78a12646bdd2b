// Peer frames between room peers: what the senders put on the co-op channel
// and what the receive loop files, over a scripted channel that carries the
// datagrams of other room peers to this game.

#include <deque>
#include <functional>
#include <tuple>

#include "coop_session/session_test_base.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/rules/vitals_text.h"
#include "np/room_rig.h"
#include "support/test_time.h"

namespace SessionTest {
namespace {
namespace peer_frames_test {

using Core::Quillmoor::DirectKills;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::PeerHello;
using Coop::RoomPeerAddress;

constexpr RoomPeerAddress kA{0x7F000002, 4001};
constexpr RoomPeerAddress kB{0x7F000003, 4002};
// Not passed to SetRoomPeers by any test here, so a frame from it stands for one whose sender is
// outside the room.
constexpr RoomPeerAddress kStranger{0x7F000009, 4009};

// One datagram in either direction: peer is the sender while it sits in incoming and the
// destination once it is in sent.
struct Datagram {
    std::vector<u8> bytes;
    RoomPeerAddress peer;
};

// Guards both queues. They live at namespace scope because the link takes plain function pointers,
// so Receive and Send have no fixture to reach through.
std::mutex channel_mutex;
std::deque<Datagram> incoming;
std::vector<Datagram> sent;

// Takes the oldest datagram, or answers -1 at once when none waits, so a receive loop can drain
// the queue without blocking. A datagram longer than len is cut to len and its rest is lost,
// because it has already been popped.
s32 Receive(void* buf, u32 len, u32* addr, u16* port) {
    const std::lock_guard lock(channel_mutex);
    if (incoming.empty()) {
        return -1;
    }
    Datagram datagram = std::move(incoming.front());
    incoming.pop_front();
    const std::size_t n = std::min<std::size_t>(datagram.bytes.size(), len);
    std::copy_n(datagram.bytes.begin(), n, static_cast<u8*>(buf));
    *addr = datagram.peer.address;
    *port = datagram.peer.port;
    return static_cast<s32>(n);
}

// Copies the bytes, since the caller's buffer may be gone by the time a test looks at them, and
// reports the whole length as sent. It has no failure path, so tests can count datagrams by the
// size of sent.
s32 Send(const void* data, u32 len, u32 addr, u16 port) {
    const std::lock_guard lock(channel_mutex);
    const u8* bytes = static_cast<const u8*>(data);
    sent.push_back({{bytes, bytes + len}, {addr, port}});
    return static_cast<s32>(len);
}

// A test queues frames with From, and they wait there until Coop::TakeDirectDamage runs the
// receive loop. The results are then read from the inboxes, which are keyed by peer address and
// port. For the other direction a test calls a Coop sender and counts what Send recorded. Time
// moves by Advance alone in the schedule tests, so their millisecond values are exact.
class PeerFrames : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        // The link goes in before the room is made and comes out after the room is gone, so the
        // room does not outlive the scripted channel in either direction.
        Coop::SetPeerLink({&Receive, &Send});
        {
            // The queues outlive a test. Emptying them here keeps one test's datagrams out of the
            // next one's counts.
            const std::lock_guard lock(channel_mutex);
            incoming.clear();
            sent.clear();
        }
        // The room peers come from a room on the service's fake.
        room = std::make_unique<NpTest::RoomRig>("peer-frames-self");
    }
    void TearDown() override {
        room.reset();
        Coop::SetPeerLink({});
        SessionBase::TearDown();
    }

    std::unique_ptr<NpTest::RoomRig> room;

    // Delivers nothing by itself. Several calls before one take put several datagrams in the same
    // receive loop, in the order they were queued.
    static void From(RoomPeerAddress peer, std::vector<u8> bytes) {
        const std::lock_guard lock(channel_mutex);
        incoming.push_back({std::move(bytes), peer});
    }
    static std::vector<u8> Frame(u8 type, const std::vector<u8>& payload) {
        return Core::Quillmoor::EncodeCoopFrame(type, payload);
    }
    // A vitals payload is text, so its characters are copied into the frame as bytes. Tests vary
    // just the member named in the row and its HP; the member may differ from the name the sender
    // greeted with, which is how a forged row is made.
    static std::vector<u8> Vitals(const std::string& member, s32 hp) {
        MemberVitals row;
        row.member = member;
        row.vital = Core::Quillmoor::Vital::Up;
        row.hp = hp;
        row.max_hp = 100;
        const std::string text = Core::Quillmoor::EncodeVitalsUpdate(row, {});
        return Frame(Core::Quillmoor::kCoopFrameVitals, {text.begin(), text.end()});
    }
    // The default build equals the one OwnHello sets, so a hello is a mismatch only when a test
    // passes another build.
    static std::vector<u8> Hello(const std::string& name, const std::string& build = "ziri100-p198") {
        PeerHello hello;
        hello.protocol = 9;
        hello.build = build;
        hello.name = name;
        return Frame(Core::Quillmoor::kCoopFrameHello, Core::Quillmoor::EncodePeerHello(hello));
    }
    // EncodeDirectDamage returns a finished frame, so unlike the other builders this one does not
    // go through Frame.
    static std::vector<u8> Damage(u32 map) {
        // An enemy HP payload of one enemy: the direct-damage frame's own encoder.
        return Core::Quillmoor::EncodeDirectDamage(map, EnemyHpPayload());
    }
    static std::vector<u8> EnemyHpPayload();
    static std::size_t Sent() {
        const std::lock_guard lock(channel_mutex);
        return sent.size();
    }
    static std::vector<Datagram> SentFrames() {
        const std::lock_guard lock(channel_mutex);
        return sent;
    }
    static std::size_t Waiting() {
        const std::lock_guard lock(channel_mutex);
        return incoming.size();
    }
    // The second value of the pair is the clock time at which the row was filed. The boards mutex
    // is held because this reads the inbox directly; the copy returned stays valid after the lock
    // is released.
    static std::optional<std::pair<Core::Quillmoor::DirectVitals, s64>> VitalsOf(RoomPeerAddress peer) {
        const std::lock_guard lock(Coop::direct_boards_mutex);
        return Coop::direct_vitals_inbox.Of(Coop::PeerKey(peer.address, peer.port));
    }
    static std::optional<std::pair<DirectKills, s64>> KillsOf(RoomPeerAddress peer) {
        const std::lock_guard lock(Coop::direct_boards_mutex);
        return Coop::direct_kills_inbox.Of(Coop::PeerKey(peer.address, peer.port));
    }
    static bool DamageOf(RoomPeerAddress peer) {
        return Coop::direct_damage_inbox.Holds(Coop::PeerKey(peer.address, peer.port));
    }
    // Sets no name. The name in a sent hello comes from the identity: the hello test calls
    // Identity with cc33 and finds that name in the frame.
    static void OwnHello() {
        PeerHello own;
        own.protocol = 9;
        own.build = "ziri100-p198";
        Coop::SetOwnHello(own);
    }
};

// Tries sizes 0 to 63, with the first byte 1 and the rest zero, and returns the first payload that
// survives encoding and decoding. The tests thus need no fixed layout of the enemy HP data. An
// empty result can also mean that no size fitted, which is why the first test asserts that it is
// not empty.
std::vector<u8> PeerFrames::EnemyHpPayload() {
    // Found by round trip: the smallest payload the decoder takes.
    for (std::size_t size = 0; size < 64; ++size) {
        std::vector<u8> payload(size, 0);
        if (!payload.empty()) {
            payload[0] = 1;
        }
        if (Core::Quillmoor::DecodeDirectDamage(Core::Quillmoor::EncodeDirectDamage(0x2000, payload))) {
            return payload;
        }
    }
    return {};
}

TEST_F(PeerFrames, AFrameOfANonRoomPeerIsDropped) {
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    ASSERT_FALSE(EnemyHpPayload().empty());
    From(kStranger, Damage(0x2000));
    EXPECT_FALSE(Coop::TakeDirectDamage());
    EXPECT_FALSE(DamageOf(kStranger));
    // The hello has to be queued ahead of the damage: frames are handled in order, and damage from
    // a peer with no bound name is refused.
    From(kA, Hello("aa11"));
    From(kA, Damage(0x2000));
    EXPECT_TRUE(Coop::TakeDirectDamage());
    EXPECT_TRUE(DamageOf(kA));
    // Type 0x3F goes to the direct-damage decoder, which refuses it.
    std::vector<u8> odd = Damage(0x2000);
    // Byte 4 of an encoded frame is its type, so this changes the type and leaves the payload as
    // it was.
    odd[4] = 0x3F;
    From(kB, odd);
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    EXPECT_FALSE(Coop::TakeDirectDamage());
    EXPECT_FALSE(DamageOf(kB));
}

TEST_F(PeerFrames, OfTwoVitalsFramesInOneCallTheSecondStays) {
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    From(kA, Hello("aa11"));
    From(kA, Vitals("aa11", 40));
    // The frames are queued 5 ms apart but read in one call. The later one replaces the earlier,
    // and the time kept is that of the take.
    Advance(5);
    From(kA, Vitals("aa11", 30));
    Coop::TakeDirectDamage();
    const auto record = VitalsOf(kA);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->first.row.hp, 30);
    EXPECT_EQ(record->second, now);
}

TEST_F(PeerFrames, AForgedMemberIsNotFiled) {
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    // Before any hello the sender has no name: nothing it says is filed.
    From(kA, Vitals("aa11", 40));
    Coop::TakeDirectDamage();
    EXPECT_FALSE(VitalsOf(kA).has_value());
    From(kA, Hello("aa11"));
    From(kB, Hello("bb22"));
    // A names B's member; B greets again in A's name: both refused.
    From(kA, Vitals("bb22", 1));
    // A key keeps the first name it was bound to. This hello does not rebind kB to aa11, so the
    // vitals row that follows still comes from bb22 and does not match.
    From(kB, Hello("aa11"));
    From(kB, Vitals("aa11", 1));
    const std::vector<u8> forged_kills =
        Frame(Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills("bb22", std::vector<u32>{7}));
    From(kA, forged_kills);
    Coop::TakeDirectDamage();
    EXPECT_FALSE(VitalsOf(kA).has_value());
    EXPECT_FALSE(VitalsOf(kB).has_value());
    EXPECT_FALSE(KillsOf(kA).has_value());
    EXPECT_EQ(Coop::BoundPeerName(Coop::PeerKey(kB.address, kB.port)), "bb22");
    // Their own names are taken.
    From(kA, Vitals("aa11", 5));
    From(kB, Frame(Core::Quillmoor::kCoopFrameDirectKills,
                   Core::Quillmoor::EncodeDirectKills("bb22", std::vector<u32>{7, 8})));
    Coop::TakeDirectDamage();
    EXPECT_TRUE(VitalsOf(kA).has_value());
    ASSERT_TRUE(KillsOf(kB).has_value());
    EXPECT_EQ(KillsOf(kB)->first.handles, (std::vector<u32>{7, 8}));
}

TEST_F(PeerFrames, DirectDamageIsFiledOnlyFromAPeerKeyWithItsOwnName) {
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    // The counter runs on across tests, so the checks compare with its value at the start instead
    // of with zero.
    const u64 refused = Coop::RefusedDirectDamageFrames();
    // No hello yet: the sender speaks for no member.
    From(kA, Damage(0x2000));
    EXPECT_FALSE(Coop::TakeDirectDamage());
    EXPECT_FALSE(DamageOf(kA));
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);
    // B greets in A's name after A did: B's key stays unbound, its damage is dropped.
    From(kA, Hello("aa11"));
    From(kB, Hello("aa11"));
    From(kB, Damage(0x2000));
    EXPECT_FALSE(Coop::TakeDirectDamage());
    EXPECT_FALSE(DamageOf(kB));
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 2);
    From(kA, Damage(0x2000));
    EXPECT_TRUE(Coop::TakeDirectDamage());
    EXPECT_TRUE(DamageOf(kA));
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 2);
}

TEST_F(PeerFrames, HellosGoWithin500MsOfAJoinAgainSoonAndBackOffTo10Seconds) {
    OwnHello();
    Identity("", "cc33");
    Coop::SendRoomHello(); // no peers: nothing
    EXPECT_EQ(Sent(), 0u);
    Advance(500);
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    // The milliseconds after the join at which a hello went, over 40 s in 100 ms steps.
    std::vector<int> at;
    for (int i = 0; i < 400; ++i) {
        const std::size_t before = Sent();
        Coop::SendRoomHello();
        if (Sent() != before) {
            at.push_back(i * 100);
        }
        Advance(100);
    }
    // The gaps are 500, 1000, 2000, 4000 and 8000 ms, each twice the one before; the next would be
    // 16000 but is held at 10000. After 35500 the next hello is due at 45500, beyond the 40000 ms
    // that the loop covers.
    EXPECT_EQ(at, (std::vector<int>{0, 500, 1500, 3500, 7500, 15500, 25500, 35500}))
        << "at once, then after 0.5, 1, 2, 4 and 8 s, then every 10 s";
    const std::vector<Datagram> frames = SentFrames();
    ASSERT_EQ(frames.size(), 8u);
    const auto hello = Core::Quillmoor::DecodeCoopFrame(frames[0].bytes);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->type, Core::Quillmoor::kCoopFrameHello);
    EXPECT_EQ(Core::Quillmoor::DecodePeerHello(hello->payload)->name, "cc33");
    EXPECT_EQ(frames[0].peer, kA);
    // A second peer joins: it is greeted at the next check (due now).
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    Coop::SendRoomHello();
    EXPECT_EQ(Sent(), 10u) << "both peers greeted";
    Advance(500);
    Coop::SendRoomHello();
    EXPECT_EQ(Sent(), 12u) << "and again 500 ms later";
    Advance(500);
    Coop::SendRoomHello();
    EXPECT_EQ(Sent(), 12u) << "the next 1 s after that";
}

TEST_F(PeerFrames, AChangedDirectReportGoesAgainSoonThenEvery500Ms) {
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    const Core::Quillmoor::MemberMapState damage{0x2000, EnemyHpPayload()};
    const std::vector<u32> kills{0x40};
    // Each report is offered every 25 ms for 2 s, changed at the first offer only.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> reports{
        {"kills", [&](bool changed) { Coop::SendDirectKills(kills, changed); }},
        {"damage", [&](bool changed) { Coop::SendDirectDamage(damage, changed); }},
    };
    for (const auto& [name, offer] : reports) {
        Coop::ResetPeerFramesForTest(); // no schedule of the report before
        const std::size_t before = Sent();
        std::vector<int> at;
        for (int ms = 0; ms < 2000; ms += 25) {
            const std::size_t sent_before = Sent();
            offer(ms == 0);
            if (Sent() != sent_before) {
                at.push_back(ms);
            }
            Advance(25);
        }
        // The gaps grow from 125 to 250 to 500 ms and then stay at 500. Offers come every 25 ms,
        // so each due time falls exactly on an offer.
        EXPECT_EQ(at, (std::vector<int>{0, 125, 375, 875, 1375, 1875})) << name;
        // With one peer in the room, each offer that goes out adds exactly one datagram.
        EXPECT_EQ(Sent() - before, at.size()) << name;
    }
}

TEST_F(PeerFrames, ABuildDifferenceIsReportedOncePerHello) {
    OwnHello();
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    // Drains the queue and returns what was written to stderr meanwhile, so an empty result means
    // that no difference was reported.
    const auto take = [] {
        ::testing::internal::CaptureStderr();
        Coop::TakeDirectDamage();
        return ::testing::internal::GetCapturedStderr();
    };
    From(kA, Hello("", "other-build"));
    EXPECT_NE(take(), "");
    From(kA, Hello("", "other-build"));
    EXPECT_EQ(take(), "");
    // What has been reported is kept per peer: kA's earlier report does not silence the same build
    // coming from kB.
    From(kB, Hello("", "other-build"));
    EXPECT_NE(take(), "");
    From(kA, Hello("", "ziri100-p198"));
    EXPECT_EQ(take(), "");
}

TEST_F(PeerFrames, MemberLeftPrunesAllThreeInboxes) {
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    for (const auto& [peer, name] : {std::pair{kA, "aa11"}, std::pair{kB, "bb22"}}) {
        From(peer, Hello(name));
        From(peer, Vitals(name, 10));
        From(peer, Frame(Core::Quillmoor::kCoopFrameDirectKills,
                         Core::Quillmoor::EncodeDirectKills(name, std::vector<u32>{1})));
        From(peer, Damage(0x2000));
    }
    Coop::TakeDirectDamage();
    ASSERT_TRUE(VitalsOf(kB) && KillsOf(kB) && DamageOf(kB));
    // The lifecycle event names no peer, so the room list has to be shortened first; whoever is
    // missing from it is what the prune removes.
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::MemberLeft);
    EXPECT_FALSE(VitalsOf(kB).has_value());
    EXPECT_FALSE(KillsOf(kB).has_value());
    EXPECT_FALSE(DamageOf(kB));
    EXPECT_TRUE(VitalsOf(kA) && KillsOf(kA) && DamageOf(kA));
    EXPECT_EQ(Coop::BoundPeerName(Coop::PeerKey(kB.address, kB.port)), "");
}

TEST_F(PeerFrames, SixtyFiveDatagramsAreTakenAs64ThenOne) {
    ASSERT_TRUE(room->SetRoomPeers({kA}));
    for (int i = 0; i < 65; ++i) {
        From(kA, Hello("aa11"));
    }
    // One call reads at most 64 datagrams, so a flood cannot hold the caller. The 65th stays
    // queued for the next call and is not dropped.
    Coop::TakeDirectDamage();
    EXPECT_EQ(Waiting(), 1u);
    Coop::TakeDirectDamage();
    EXPECT_EQ(Waiting(), 0u);
}

TEST_F(PeerFrames, DirectSendersKeep500MsApart) {
    ASSERT_TRUE(room->SetRoomPeers({kA, kB}));
    const std::vector<u32> handles{4, 5};
    Coop::SendDirectKills(handles, false);
    EXPECT_EQ(Sent(), 2u); // one per room peer
    Advance(300);
    Coop::SendDirectKills(handles, false);
    EXPECT_EQ(Sent(), 2u);
    // A changed report does not wait for the 500 ms to pass; it goes 300 ms after the last one.
    Coop::SendDirectKills(handles, true);
    EXPECT_EQ(Sent(), 4u);
    Advance(500);
    Coop::SendDirectKills(handles, false);
    EXPECT_EQ(Sent(), 6u);

    // Map 0 means there is no map to report on, so nothing goes out even though the report is
    // marked as changed.
    Coop::SendDirectDamage({0, EnemyHpPayload()}, true);
    EXPECT_EQ(Sent(), 6u);
    // Goes at once although kills were sent at this same clock time, because damage and kills keep
    // separate schedules.
    Coop::SendDirectDamage({0x2000, EnemyHpPayload()}, false);
    EXPECT_EQ(Sent(), 8u);
    EXPECT_TRUE(Core::Quillmoor::DecodeDirectDamage(SentFrames().back().bytes).has_value());
}

TEST_F(PeerFrames, ThePartyHostIsTheRoomsOwnerUntilTheRoomIsOurs) {
    EXPECT_FALSE(Coop::PartyHostPeer().has_value()) << "in no room";
    ASSERT_TRUE(room->JoinRoomOf("peer-frames-host", kA));
    ASSERT_EQ(Coop::PartyHostPeer(), (Coop::PeerAddress{kA.address, kA.port}));
    EXPECT_FALSE(Coop::TheServerWorld().OwnsItsRoom());
    // The owner hands the room to this game.
    const auto members = room->Service().Members(room->RoomId());
    ASSERT_EQ(members.size(), 2u);
    // The second member is this game, since the owner of the joined room is listed first.
    room->Service().ChangeOwner(room->RoomId(), members[1].member_id);
    // The new ownership may reach the server world a little later, so this polls every 2 ms up to
    // a limit. If the limit passes, the loop just ends and the check below it fails.
    for (const auto give_up = QmTest::GiveUpTime(); !Coop::TheServerWorld().OwnsItsRoom() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Coop::TheServerWorld().OwnsItsRoom());
    EXPECT_FALSE(Coop::PartyHostPeer().has_value()) << "this game owns the room";
    EXPECT_FALSE(Coop::TheServerWorld().OwnedRoomHasOthers()) << "only the previous owner is there";
}

TEST_F(PeerFrames, TheOnlineIdIsTheSignedInUsers) {
    // The id is the one SetUp gave to the room rig.
    EXPECT_EQ(Coop::LocalOnlineId(), "peer-frames-self");
}

} // namespace peer_frames_test
} // namespace
} // namespace SessionTest
