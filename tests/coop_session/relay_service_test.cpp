// The server world over the real peer transport: the game's stream thread
// sends its co-op stream as kind-7 bodies over the server link to the fake
// relay on 127.0.0.1, whose kind-7 path ends in the fake service's own co-op
// stream; the service's answers come back sealed the same way.

#include <arpa/inet.h>

#include <mutex>

#include "coop_session/session_test_base.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/rules/vitals_text.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "network_transport/transport_support.h"
#include "np/room_rig.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {

namespace Net = Libraries::Net;
using RelayTest::FakeRelay;
using RelayTest::Peer;

// The server link, the session identity and the relay's answers all use this one account; with
// another name in SendStream the answers would not be addressed to this transport.
constexpr const char* kAccount = "aa11";

// Borrowed from the fixture's unique_ptr. The stream link takes plain functions, which cannot
// capture the fixture, so they find the transport here; it is set only between SetUp and TearDown.
Peer* the_peer = nullptr;

// The two null arguments leave out the sender's address and port: what comes in on this channel
// comes over the one server link, so the stream has no sender to tell apart.
s32 ReceiveFromRelay(void* buf, u32 len) {
    return the_peer->transport->ReceiveInternal(Net::InternalChannel::ServerCoop, buf, len, nullptr, nullptr);
}

bool SendToRelay(const void* data, u32 len) {
    return the_peer->transport->SendToServer(Net::Link::Kind::CoopViaServer, data, len);
}

// Joins the session to its fake service through a real transport. Outgoing stream data goes from
// SendToRelay to the relay, waits in taken and is picked up by the service's carrier; answers go
// from the carrier through the relay to ReceiveFromRelay.
class RelayService : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        peer = std::make_unique<Peer>((dir / "server_keys.txt").string(), RelayTest::QuietTiming());
        (*peer)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), kAccount, "a password",
                                     Net::LinkAuth::HexOf(relay.PublicKey()));
        ASSERT_TRUE((*peer)->Start());
        // The link must be up before the stream is put on it. A failed ASSERT ends SetUp early but
        // TearDown still runs, so TearDown has to cope with a setup that is only half done.
        ASSERT_TRUE(RelayTest::StepUntil({peer.get()}, {&relay}, [&] { return (*peer)->ServerLinkWelcomed(); }));
        the_peer = peer.get();
        relay.SetStreamTaker([this](const std::string&, std::vector<u8> body) {
            const std::lock_guard lock(taken_mutex);
            taken.push_back(std::move(body));
        });
        Coop::SetStreamLink({&ReceiveFromRelay, &SendToRelay});
        // The three functions move the network on, collect what the relay took, and send an
        // answer. The first one matters for waiting: transport and relay advance only when
        // stepped, so each step of the service has to step them as well.
        service.SetCarrier({[this] { RelayTest::Step({peer.get()}, {&relay}); },
                            [this] {
                                // Empties the list in the same locked step that reads it, so a
                                // body is handed to the service once and none added meanwhile is
                                // lost.
                                const std::lock_guard lock(taken_mutex);
                                return std::exchange(taken, {});
                            },
                            [this](const std::vector<u8>& datagram) { relay.SendStream(kAccount, datagram); }});
    }
    // The stream link and the taker are removed before the transport is destroyed, because the
    // link's functions use the_peer without a check and the taker holds this fixture.
    void TearDown() override {
        Coop::SetStreamLink({});
        relay.SetStreamTaker({});
        peer.reset();
        the_peer = nullptr;
        SessionBase::TearDown();
    }

    QmTest::TempDir dir;
    FakeRelay relay;
    std::unique_ptr<Peer> peer;
    std::mutex taken_mutex;
    std::vector<std::vector<u8>> taken;
};

TEST_F(RelayService, TheHelloAndTheWelcomeCrossTheRelay) {
    // The map is given before there is an identity, yet the service must see the hello first; the
    // check on the first kind below holds that order.
    Coop::SendServerMap(0x1001);
    Identity("party-1", kAccount);
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kMap).size() == 1; }, 100));
    EXPECT_EQ(service.Kinds().front(), qmcoop::Envelope::kHello);
    // The map's arrival proves only the way out. These steps give the welcome time to come back
    // through the relay before the log is read.
    Step();
    Step();
    const std::string logged = TickLogged({}, false);
    EXPECT_NE(logged.find("Co-op server world: LarkNet took this member"), std::string::npos) << logged;
    EXPECT_EQ(Coop::ServerMemberView(now).log, service.log.epoch);
}

TEST_F(RelayService, LostAndOversizeDatagramsAndARestartAreRidden) {
    Identity("party-1", kAccount);
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }, 100));
    // The service's next datagrams are lost; the stream sends them again.
    service.DropNext(2);
    qmcoop::Envelope hit;
    hit.mutable_enemy_hit()->set_enemy(5);
    service.Push(hit, now);
    service.PushRaw(std::vector<u8>(5000, 0x42));
    // The condition takes the hits out as it looks, so it is true just once per hit. The limit is
    // 400 steps here, not 100, to leave room for the sending after the losses.
    ASSERT_TRUE(StepUntil([&] { return !Coop::TakeEnemyHits().empty(); }, 400));
    // The service starts over: the game says hello again.
    const std::size_t hellos = service.Got(qmcoop::Envelope::kHello).size();
    service.Restart();
    qmcoop::Envelope again;
    again.mutable_enemy_hit()->set_enemy(6);
    service.Push(again, now);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == hellos + 1; }, 400));
}

} // namespace
} // namespace SessionTest

namespace SessionTest {
namespace {

// The same arrangement as the_peer, but for the direct channel between games; it points to the
// first of the fixture's three transports.
Peer* this_game = nullptr;

// Unlike the relay stream, this channel needs the sender's address and port: the session uses them
// to decide which room peer a frame belongs to.
s32 ReceiveFromPeers(void* buf, u32 len, u32* addr, u16* port) {
    return this_game->transport->ReceiveInternal(Net::InternalChannel::Coop, buf, len, addr, port);
}

s32 SendToPeers(const void* data, u32 len, u32 addr, u16 port) {
    return this_game->transport->SendInternal(data, len, addr, port);
}

// Three transports share one relay: number 0 is this game, number 1 becomes a room peer in the
// test, and number 2 stays outside the room. The session under test is wired to number 0 only.
class PeerTransports : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        const char* accounts[] = {"aa11", "bb22", "cc33"};
        for (int i = 0; i < 3; ++i) {
            peers[i] = std::make_unique<Peer>((dir / ("keys" + std::to_string(i))).string(), RelayTest::QuietTiming());
            (*peers[i])->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), accounts[i], "a password",
                                             Net::LinkAuth::HexOf(relay.PublicKey()));
            ASSERT_TRUE((*peers[i])->Start());
        }
        ASSERT_TRUE(RelayTest::StepUntil(All(), {&relay}, [&] {
            return (*peers[0])->ServerLinkWelcomed() && (*peers[1])->ServerLinkWelcomed() &&
                   (*peers[2])->ServerLinkWelcomed();
        }));
        this_game = peers[0].get();
        Coop::SetPeerLink({&ReceiveFromPeers, &SendToPeers});
        // The room peers come from a room on the service's fake.
        room = std::make_unique<NpTest::RoomRig>("relay-service-self");
    }
    void TearDown() override {
        room.reset();
        Coop::SetPeerLink({});
        this_game = nullptr;
        for (auto& peer : peers) {
            peer.reset();
        }
        SessionBase::TearDown();
    }
    // Borrowed pointers for the step functions. All three are stepped together, since a transport
    // left out would neither send nor receive.
    std::vector<Peer*> All() { return {peers[0].get(), peers[1].get(), peers[2].get()}; }
    /// A room peer as this game's transport names it.
    Coop::RoomPeerAddress AddressOf(int i) {
        // The port is turned into network byte order, the form in which the address later goes
        // into PeerKey; a host-order port would give another key and the lookups would find
        // nothing.
        return {(*peers[i])->AdvertisedAddr(), htons((*peers[i])->PhysicalPort())};
    }
    void SendToThisGame(int from, const std::vector<u8>& frame) {
        ASSERT_EQ((*peers[from])->SendInternal(frame.data(), static_cast<u32>(frame.size()),
                                               (*peers[0])->AdvertisedAddr(), htons(1)),
                  static_cast<s32>(frame.size()));
    }

    QmTest::TempDir dir;
    FakeRelay relay;
    std::unique_ptr<Peer> peers[3];
    std::unique_ptr<NpTest::RoomRig> room;
};

TEST_F(PeerTransports, RoomPeersFramesAreFiledAndOthersDropped) {
    ASSERT_TRUE(room->SetRoomPeers({AddressOf(1)}));
    Core::Quillmoor::PeerHello hello;
    hello.protocol = 9;
    hello.name = "bb22";
    Core::Quillmoor::MemberVitals row;
    row.member = "bb22";
    row.vital = Core::Quillmoor::Vital::Up;
    row.hp = 77;
    const std::string text = Core::Quillmoor::EncodeVitalsUpdate(row, {});
    // The hello goes first because it binds the name "bb22" to this peer, and the vitals that
    // follow are in that name.
    SendToThisGame(1, Core::Quillmoor::EncodeCoopFrame(Core::Quillmoor::kCoopFrameHello,
                                                       Core::Quillmoor::EncodePeerHello(hello)));
    SendToThisGame(1, Core::Quillmoor::EncodeCoopFrame(Core::Quillmoor::kCoopFrameVitals, std::vector<u8>(text.begin(), text.end())));
    // The same in another peer's name, from a transport outside the room.
    SendToThisGame(2, Core::Quillmoor::EncodeCoopFrame(Core::Quillmoor::kCoopFrameHello,
                                                       Core::Quillmoor::EncodePeerHello(hello)));
    // The datagrams cross the relay in their own time: step until the room
    // peer's vitals are filed (the stranger's hello has arrived by then too).
    const auto filed = [&] {
        // Runs the dispatcher that files waiting frames. It is called before the lock is taken,
        // and the inbox is then read under its mutex.
        Coop::TakeDirectDamage();
        const std::lock_guard lock(Coop::direct_boards_mutex);
        return Coop::direct_vitals_inbox.Of(Coop::PeerKey(AddressOf(1).address, AddressOf(1).port)).has_value();
    };
    ASSERT_TRUE(RelayTest::StepUntil(All(), {&relay}, filed));
    RelayTest::Step(All(), {&relay});
    Coop::TakeDirectDamage();
    {
        const std::lock_guard lock(Coop::direct_boards_mutex);
        const auto record = Coop::direct_vitals_inbox.Of(Coop::PeerKey(AddressOf(1).address, AddressOf(1).port));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->first.row.hp, 77);
        EXPECT_EQ(Coop::direct_vitals_inbox.Size(), 1u);
    }
    // The outsider's hello was well formed and named "bb22" too, so the empty name shows that it
    // was dropped for its address.
    EXPECT_EQ(Coop::BoundPeerName(Coop::PeerKey(AddressOf(2).address, AddressOf(2).port)), "");

    // This game's direct kills reach the room peer only.
    Identity("", "aa11");
    Coop::SendDirectKills(std::vector<u32>{3, 4}, true);
    std::vector<std::string> got;
    ASSERT_TRUE(RelayTest::StepUntil(All(), {&relay}, [&] {
        // Draining removes the datagrams from the channel, so each one is kept in got for the
        // checks below.
        for (std::string& bytes : RelayTest::Drain(*(*peers[1]).transport, Net::InternalChannel::Coop)) {
            got.push_back(std::move(bytes));
        }
        return !got.empty();
    }));
    // One more step and drain after the first arrival, so that a second copy of the kills would be
    // caught by the count of 1.
    RelayTest::Step(All(), {&relay});
    for (std::string& bytes : RelayTest::Drain(*(*peers[1]).transport, Net::InternalChannel::Coop)) {
        got.push_back(std::move(bytes));
    }
    ASSERT_EQ(got.size(), 1u);
    const auto frame = Core::Quillmoor::DecodeCoopFrame(std::vector<u8>(got[0].begin(), got[0].end()));
    ASSERT_TRUE(frame.has_value());
    const auto kills = Core::Quillmoor::DecodeDirectKills(frame->payload);
    ASSERT_TRUE(kills.has_value());
    EXPECT_EQ(kills->sender, "aa11");
    EXPECT_EQ(kills->handles, (std::vector<u32>{3, 4}));
    EXPECT_TRUE(RelayTest::Drain(*(*peers[2]).transport, Net::InternalChannel::Coop).empty());
}

} // namespace
} // namespace SessionTest
