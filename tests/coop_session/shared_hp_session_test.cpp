// Shared enemy HP between this game and the party, end to end: the synthetic
// game with its characters, the hit hooks of the feature install, the
// players-on-this-map tick as the co-op tick runs it, the session's stream
// against the fake online service (whose party log carries the other
// member's HP report) and a room peer sending direct-damage frames over the
// peer channel.

#include <arpa/inet.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "coop_enemies/enemy_world.h"
#include "coop_game/game_fixture.h"
#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/coop_frame.h"
#include "model/rules/coop_sites.h"
#include "model/rules/direct_damage.h"
#include "model/rules/peer_hello.h"
#include "network_transport/transport_support.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"
#include "np/room_rig.h"

namespace SessionTest {
namespace {
namespace shared_hp_session_test {

using QuillmoorCoop::EnemyHp;

// Reads as 168493056 in the decoded text, where protoc prints decimal.
constexpr u32 kPlayed = 0x0A0B0000;
// The top bit of a report's key. The 31 bits below it, 32 to 62, carry the sending game's tag, as
// the end of the first test checks.
constexpr u64 kOneWorld = u64{1} << 63;
constexpr Coop::RoomPeerAddress kPeer{0x7F000002, 4001};
constexpr Coop::RoomPeerAddress kForger{0x7F000003, 4002};

struct Datagram {
    std::vector<u8> bytes;
    Coop::RoomPeerAddress peer;
};
// Global because the peer link takes plain function pointers. SetUp empties it, so no datagram
// passes from one test to the next.
std::deque<Datagram> incoming;

// Hands out one datagram per call in the order queued, and -1 when none is waiting. A datagram
// longer than the buffer is cut to len and its rest is dropped, as on a datagram socket.
s32 Receive(void* buf, u32 len, u32* addr, u16* port) {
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

// Drops the bytes but reports the full length, so the session takes each send as done.
s32 Send(const void*, u32 len, u32, u16) {
    return static_cast<s32>(len);
}

/// This game's peer transport, when a test runs one on the fake relay.
Libraries::Net::P2PTransport* own_transport = nullptr;
// Reads only the co-op channel of the transport. own_transport must be set before this pair is
// given to SetPeerLink, and the pair taken out again before the transport goes away.
s32 ReceiveOverTransport(void* buf, u32 len, u32* addr, u16* port) {
    return own_transport->ReceiveInternal(Libraries::Net::InternalChannel::Coop, buf, len, addr, port);
}
s32 SendOverTransport(const void* data, u32 len, u32 addr, u16 port) {
    return own_transport->SendInternal(data, len, addr, port);
}

// Puts this game in the party as a guest on kPlayed, with the host in slot 1 and itself in slot 0.
// HP reports can then reach an enemy by the service's log or by the peer link, and the tests read
// the result straight from the synthetic game's memory.
class SharedHpSession : public SessionBase {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    // The order matters: the base sets the clock first, then the game, the world and the enemies
    // are each built on the one before, and the hooks are installed last into the registered
    // module.
    void SetUp() override {
        SessionBase::SetUp();
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        enemies = std::make_unique<EnemyTest::EnemyWorld>(*game, *world);
        ASSERT_TRUE(
            Core::RegisterPatchModule(game->base(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize));
        {
            // The reports and frames in the tests name kPlayed, so the tracker must say that this
            // map is being played.
            const std::lock_guard lock(Coop::place_mutex);
            Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, kPlayed, true,
                                     Core::Quillmoor::PlaceCause::Load, Coop::SteadyMilliseconds());
        }
        world->Put<u8>(world->global() + 0x8, 0);
        // A party guest in a session, in one world with the host.
        Core::Quillmoor::PartyController controller;
        controller.mode = 1;
        Coop::party_controller = controller;
        Coop::character_slot = 0;
        world->Put<s32>(world->matching() + 0x124, 3);
        const u64 host = world->MakeCharacter({5, 0, 0}, 1);
        world->SetSlot(1, host);
        world->Put<u32>(enemies->manager() + 0x30, 2);
        enemies->AddExisting(world->local());
        // The feature install's parts of the shared HP.
        Coop::InstallSharedEnemyHp();
        Coop::InstallOwnHitCount(game->base(), CoopGame::kImageSize);
        Coop::enemy_owner_installed = true;
        incoming.clear();
        Coop::SetPeerLink({&Receive, &Send});
        room = std::make_unique<NpTest::RoomRig>("shared-hp-session-self");
        // Both addresses belong to the room, so what later sets them apart is only that kPeer says
        // hello and kForger does not.
        ASSERT_TRUE(room->SetRoomPeers({kPeer, kForger}));
    }
    // Undoes SetUp from the outside in. The room and the link go first so that nothing can deliver
    // a frame any more, then the enemies, the world and the game, since each refers to the one
    // after it in this list.
    void TearDown() override {
        room.reset();
        Coop::SetPeerLink({});
        Coop::enemy_seams = {};
        enemies.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
        Coop::party_controller.reset();
        SessionBase::TearDown();
    }

    // The maximum is set to 1000 whatever hp is, the same maximum that the sound reports in the
    // tests carry.
    u64 Enemy(u32 handle, s32 hp) {
        const u64 c = enemies->AddCharacter(handle, 0x100 + handle, hp);
        world->Put<s32>(Data(c) + 0xFC, 1000);
        return c;
    }
    // Follows two pointers from the character to the block that holds its HP at 0xF8 and its
    // maximum at 0xFC.
    u64 Data(u64 character) const { return world->Get<u64>(world->Get<u64>(character + 0x3B0) + 0x20); }
    s32 Hp(u64 character) const { return world->Get<s32>(Data(character) + 0xF8); }
    /// One co-op tick's players-on-this-map part, then one exchange with the service.
    void GameTick() {
        // The game's part runs before the exchange, so what it queues can leave in the same tick,
        // while what the service delivers is seen by the game in the next one.
        Advance(100);
        Coop::TickPlayersOnThisMap();
        service.Step(now);
    }
    // Tests the predicate before each tick, so it runs no tick when the condition already holds.
    // The default of 40 ticks covers 4000 ms of the test clock.
    bool TickUntil(const std::function<bool()>& predicate, int ticks = 40) {
        for (int i = 0; i < ticks && !predicate(); ++i) {
            GameTick();
        }
        return predicate();
    }
    // The greeting that ties a peer's address to a member name. Until it is read, direct damage
    // from that address counts for nobody.
    static std::vector<u8> Hello(const std::string& name) {
        Core::Quillmoor::PeerHello hello;
        hello.protocol = 9;
        hello.build = "ziri100-p198";
        hello.name = name;
        return Core::Quillmoor::EncodeCoopFrame(Core::Quillmoor::kCoopFrameHello,
                                                Core::Quillmoor::EncodePeerHello(hello));
    }
    // Takes the bytes as the service received them, so nothing is encoded a second time for the
    // check.
    std::string Decode(const std::vector<u8>& bytes) {
        const std::filesystem::path in = dir / "body.bin";
        const std::filesystem::path out = dir / "body.txt";
        QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
        const std::string command = fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}",
                                                QM_QMCOOP_SCHEMA_DIR, in.string(), out.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return QmTest::ReadFile(out);
    }

    std::unique_ptr<NpTest::RoomRig> room;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<EnemyTest::EnemyWorld> enemies;
    QmTest::TempDir dir;
};

// Gives each of four enemies its own source of HP: the party's log, a peer that greeted, a peer
// that did not, and a log report with HP above its maximum. All start at 800, so a refused report
// shows as an unchanged 800. Afterwards this guest hits the first enemy and both envelopes that
// follow from it are read back.
TEST_F(SharedHpSession, AGuestTakesTheHostsHpFromTheLogAndTheRoomsBoundPeerOnly) {
    const u64 logged = Enemy(0x10, 800);
    const u64 direct = Enemy(0x11, 800);
    const u64 forged = Enemy(0x12, 800);
    const u64 unsound = Enemy(0x13, 800);
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }));
    Step();
    GameTick();

    // The host's report on the party's log, one entry above its maximum.
    service.MemberHp("bb22", kPlayed, 0x99 | kOneWorld, {{0x10, 300, 1000}}, now);
    service.MemberHp("cc33", kPlayed, 0x98 | kOneWorld, {{0x13, 1200, 1000}}, now);
    // The room's peer greets, then sends its report straight; another room
    // peer that never greeted sends one too.
    const EnemyHp by_peer[] = {{0x11, 200, 1000}};
    const EnemyHp by_forger[] = {{0x12, 100, 1000}};
    // The hello has to be queued ahead of the damage frame: the queue is read in order, and the
    // name must be bound by the time the damage is looked at.
    incoming.push_back({Hello("bb22"), kPeer});
    incoming.push_back(
        {Core::Quillmoor::EncodeDirectDamage(kPlayed, QuillmoorCoop::EncodeEnemyHp(0x99 | kOneWorld, by_peer)), kPeer});
    incoming.push_back(
        {Core::Quillmoor::EncodeDirectDamage(kPlayed, QuillmoorCoop::EncodeEnemyHp(0x97 | kOneWorld, by_forger)),
         kForger});
    // The counter runs on across tests, so only its growth from here is compared.
    const u64 refused = Coop::RefusedDirectDamageFrames();
    ASSERT_TRUE(TickUntil([&] { return Hp(logged) == 300; }));
    EXPECT_EQ(Hp(direct), 200);
    EXPECT_EQ(Hp(forged), 800) << "a frame outside the bound name changes no HP";
    EXPECT_EQ(Hp(unsound), 800) << "a report above its maximum changes no HP";
    // Shows that the forged frame was read and turned away, so its enemy's 800 is not merely a
    // frame still waiting. Exactly one more also means that the greeted peer's frame was not
    // refused.
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);

    // This guest's hit goes to the service; its own report goes to the log.
    const u64 record = world->Allocate(0x20);
    world->Put(record + 0x08, logged);
    const auto site = [&](const char* row) { return game->base() + Core::Quillmoor::FindCoopSite(row)->offset; };
    // The two hook sites stand on either side of the HP change: the first runs while the enemy
    // still has 300, the second after it has dropped to 250. Both get the same record, which names
    // the enemy at 0x08, but the first finds it in rdi and the second in r14.
    CoopGame::CallSite(site("hit"), {.rdi = record, .rsi = world->local()});
    enemies->SetHp(logged, 250);
    CoopGame::CallSite(site("hit applied"), {.r14 = record});
    // Waits for both kinds, since the hit and this game's own HP report need not leave in the same
    // exchange.
    ASSERT_TRUE(TickUntil([&] {
        return !service.Got(qmcoop::Envelope::kEnemyHit).empty() && !service.Got(qmcoop::Envelope::kHp).empty();
    }));
    // The host's logged report still says 300, and it must not lift the enemy back above this
    // guest's own hit.
    EXPECT_EQ(Hp(logged), 250);

    const std::string hit_text = Decode(service.GotBytes(qmcoop::Envelope::kEnemyHit).at(0));
    for (const char* line : {"enemy_hit {", "map: 168493056", "enemy: 16", "hp_left: 250", "max_hp: 1000"}) {
        EXPECT_NE(hit_text.find(line), std::string::npos) << line << "\n" << hit_text;
    }
    // Keeps the low 31 bits of the source and moves them to bits 32 to 62, which leaves bit 63
    // free for the one-world mark. A source of 0x80000005 would give 0x0000000500000000.
    const u64 own_tag = u64{Coop::enemy_hp_source & 0x7FFFFFFFu} << 32;
    const std::string hp_text = Decode(service.GotBytes(qmcoop::Envelope::kHp).back());
    EXPECT_NE(hp_text.find("hp {"), std::string::npos) << hp_text;
    EXPECT_NE(hp_text.find("map: 168493056"), std::string::npos) << hp_text;
    const auto key_at = hp_text.find("key: ");
    ASSERT_NE(key_at, std::string::npos) << hp_text;
    // Skips the five characters of "key: " and reads up to the end of the number. The parse must
    // be unsigned, because with bit 63 set the key is beyond the range of a signed 64-bit value.
    const u64 key = std::stoull(hp_text.substr(key_at + 5));
    EXPECT_EQ(key & 0x7FFFFFFF00000000u, own_tag) << "this game's report tag";
    EXPECT_NE(key & kOneWorld, 0u) << "marked as one world";
}

// Sends the same damage frame before and after the hello, this time through two real transports
// and the relay instead of the queue, so the hello is the only thing that can change the outcome.
TEST_F(SharedHpSession, ASecondPeerTransportsDirectDamageCountsOnlyAfterItsHello) {
    const u64 copy = Enemy(0x11, 800);
    // This game and the other member, each with its peer transport signed in to the relay on 127.0.0.1.
    RelayTest::FakeRelay relay;
    RelayTest::Peer mine((dir / "keys_a.txt").string(), RelayTest::QuietTiming());
    RelayTest::Peer other((dir / "keys_b.txt").string(), RelayTest::QuietTiming());
    const std::string key = Libraries::Net::LinkAuth::HexOf(relay.PublicKey());
    mine->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", "password-of-abc", key);
    other->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "def", "password-of-def", key);
    ASSERT_TRUE(mine->Start() && other->Start());
    ASSERT_TRUE(RelayTest::StepUntil({&mine, &other}, {&relay},
                                     [&] { return mine->ServerLinkWelcomed() && other->ServerLinkWelcomed(); }));
    // Set before the link is swapped, because the new link functions use the pointer without
    // checking it.
    own_transport = mine.transport.get();
    Coop::SetPeerLink({&ReceiveOverTransport, &SendOverTransport});
    // Replaces the two peers from SetUp with the other transport's address. The port goes in
    // network byte order.
    ASSERT_TRUE(room->SetRoomPeers({{other->AdvertisedAddr(), htons(other->PhysicalPort())}}));

    const EnemyHp low[] = {{0x11, 200, 1000}};
    const std::vector<u8> damage =
        Core::Quillmoor::EncodeDirectDamage(kPlayed, QuillmoorCoop::EncodeEnemyHp(0x99 | kOneWorld, low));
    // Sends one frame and then steps the relay, so that it has a chance to reach this game before
    // the next GameTick reads. A failed ASSERT leaves only the lambda, not the test.
    const auto send = [&](const std::vector<u8>& frame) {
        ASSERT_EQ(other->SendInternal(frame.data(), static_cast<u32>(frame.size()), mine->AdvertisedAddr(), htons(1)),
                  static_cast<s32>(frame.size()));
        RelayTest::Step({&mine, &other}, {&relay});
    };
    const u64 refused = Coop::RefusedDirectDamageFrames();
    send(damage);
    GameTick();
    EXPECT_EQ(Hp(copy), 800) << "no hello yet: the frame speaks for no member";
    // The early frame is dropped and not kept for later, which is why the damage is sent again
    // after the hello. That second frame leaves the count where it was.
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);

    send(Hello("bb22"));
    send(damage);
    GameTick();
    EXPECT_EQ(Hp(copy), 200);
    EXPECT_EQ(Coop::RefusedDirectDamageFrames(), refused + 1);
    // The link and the pointer are cleared while the transports still exist. Both transports are
    // locals and are gone before TearDown runs, so a link left in place would call into a
    // destroyed object.
    Coop::SetPeerLink({});
    own_transport = nullptr;
    mine->Shutdown();
    other->Shutdown();
}

} // namespace shared_hp_session_test
} // namespace
} // namespace SessionTest
