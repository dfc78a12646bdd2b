// The server world over the real peer transport: the game's stream thread
// sends its co-op stream as kind-7 bodies over the server link to the fake
// relay on 127.0.0.1, whose kind-7 path ends in the fake service's own co-op
// stream; the service's answers come back sealed the same way.

#include <mutex>

#include "coop_session/session_test_base.h"
#include "emulator/core/libraries/network/link/datagram.h"
#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {

namespace Net = Libraries::Net;
using RelayTest::FakeRelay;
using RelayTest::Peer;

constexpr const char* kAccount = "aa11";

Peer* the_peer = nullptr;

s32 ReceiveFromRelay(void* buf, u32 len) {
    return the_peer->transport->ReceiveInternal(Net::InternalChannel::ServerCoop, buf, len, nullptr, nullptr);
}

bool SendToRelay(const void* data, u32 len) {
    return the_peer->transport->SendToServer(Net::Link::Kind::CoopViaServer, data, len);
}

class RelayService : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        peer = std::make_unique<Peer>((dir / "server_keys.txt").string(), RelayTest::QuietTiming());
        (*peer)->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), kAccount, "a password",
                                     Net::LinkAuth::HexOf(relay.PublicKey()));
        ASSERT_TRUE((*peer)->Start());
        ASSERT_TRUE(RelayTest::StepUntil({peer.get()}, {&relay}, [&] { return (*peer)->ServerLinkWelcomed(); }));
        the_peer = peer.get();
        relay.SetStreamTaker([this](const std::string&, std::vector<u8> body) {
            const std::lock_guard lock(taken_mutex);
            taken.push_back(std::move(body));
        });
        Coop::SetStreamLink({&ReceiveFromRelay, &SendToRelay});
        service.SetCarrier({[this] { RelayTest::Step({peer.get()}, {&relay}); },
                            [this] {
                                const std::lock_guard lock(taken_mutex);
                                return std::exchange(taken, {});
                            },
                            [this](const std::vector<u8>& datagram) { relay.SendStream(kAccount, datagram); }});
    }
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
    Coop::SendServerMap(0x1001);
    Identity("party-1", kAccount);
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kMap).size() == 1; }, 100));
    EXPECT_EQ(service.Kinds().front(), qmcoop::Envelope::kHello);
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
