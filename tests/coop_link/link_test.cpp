// One side of the game packet link, pass by pass under a hand-driven clock,
// against a remote member's own game link peer; datagrams go through a
// scripted transport.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "np/room_rig.h"
#include "coop_link/link_world.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/wire/game_frame.h"
#include "model/wire/game_link_peer.h"
#include "support/test_time.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopLink::GamePacket;
using CoopLink::LinkWorld;
using QuillmoorCoop::GameFrame;
using QuillmoorCoop::GameLinkPeer;
using QuillmoorCoop::PacketClass;

// The side under test is signed in as kAlice, and the two names below are remote members played by
// Remote. Each Remote's peer gets its settings for kAlice, so the two ends address each other.
constexpr const char* kAlice = "Alice-1";
constexpr const char* kBob = "Bob-1";
constexpr const char* kCarol = "Carol-1";
/// A channel no receive check acts on.
constexpr u32 kDecoyChannel = 30;

// Address and port are in network byte order, as Loopback makes them. In g_incoming they are the
// datagram's source, in g_sent its destination.
struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The hand-driven clock in milliseconds. It moves only through Advance, so a timeout can be tested
// at its exact millisecond.
std::atomic<s64> g_now_ms{1'000'000};
// Datagrams on their way to this side, oldest first. Remote::Send fills the queue and Receive
// empties it.
std::deque<Datagram> g_incoming;
// What this side has sent since the last clear. Clearing it before a Remote takes the datagrams is
// how a test loses them on the way.
std::vector<Datagram> g_sent;
// The addresses LookUp can find. A member left out of it has an unknown address until a test adds
// the entry.
std::map<std::string, Coop::MemberAddress> g_book;

// The link's clock hook wants nanoseconds: the starting 1,000,000 ms becomes 1,000,000,000,000 ns.
s64 NowNs() {
    return g_now_ms.load() * 1'000'000;
}

// Scripted receive hook: it never blocks and answers -1 once the queue is empty. Several datagrams
// queued before a pass can therefore all be read within it.
s32 Receive(void* buffer, u32 length, u32* address, u16* port) {
    if (g_incoming.empty()) {
        return -1;
    }
    const Datagram datagram = g_incoming.front();
    g_incoming.pop_front();
    // A datagram longer than the buffer is cut to the buffer's length, and the count returned is
    // that of the bytes copied.
    const std::size_t size = std::min<std::size_t>(length, datagram.bytes.size());
    std::memcpy(buffer, datagram.bytes.data(), size);
    *address = datagram.address;
    *port = datagram.port;
    return static_cast<s32>(size);
}

// Scripted send hook: it copies the bytes, since the caller's buffer need not outlive the call,
// and reports the full length, so a send never fails here.
s32 Send(const void* data, u32 length, u32 address, u16 port) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    g_sent.push_back({{bytes, bytes + length}, address, port});
    return static_cast<s32>(length);
}

// On a miss the outputs stay untouched, so the caller may use them only after a true answer.
bool LookUp(const std::string& name, u32* address, u16* port) {
    const auto it = g_book.find(name);
    if (it == g_book.end()) {
        return false;
    }
    *address = it->second.address;
    *port = it->second.port;
    return true;
}

// Takes the port in host order and returns both values in network order, ready to compare with a
// Datagram's fields.
Coop::MemberAddress Loopback(std::uint16_t port) {
    return {htonl(INADDR_LOOPBACK), htons(port)};
}

// Puts the five-byte prefix before the encoded frame. TakeSent checks the same five bytes and
// skips them before decoding, so the two must change together.
std::vector<std::uint8_t> AsDatagram(const GameFrame& frame) {
    std::vector<std::uint8_t> bytes = {'L', 'A', 'R', 'K', 0x40};
    const std::vector<std::uint8_t> encoded = QuillmoorCoop::EncodeGameFrame(frame);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    return bytes;
}

/// A remote member: its own peer of this side, and its address.
struct Remote {
    // The session number tells one run of a remote member from another. The link settings name
    // kAlice because she is this peer's other end.
    Remote(const char* name, std::uint16_t port, std::uint32_t session)
        : name(name), from(Loopback(port)),
          peer(name, session, QuillmoorCoop::GamePacketLinkSettings(kAlice)) {}

    /// Sends packets to this side: one datagram per frame, from its address
    /// (or from another one).
    void Send(const std::vector<std::vector<std::uint8_t>>& packets, PacketClass packet_class = PacketClass::Reliable,
              std::optional<Coop::MemberAddress> source = std::nullopt) {
        // All packets are queued before the flush, so the peer decides how they are spread over
        // frames. An empty list queues nothing and only sends the frames the peer has due at the
        // current time.
        for (const auto& packet : packets) {
            peer.Send(packet_class, packet, g_now_ms.load());
        }
        for (const GameFrame& frame : peer.Flush(g_now_ms.load())) {
            // With a source given, the frame still names this member while the datagram comes from
            // elsewhere, which is what a forged frame looks like to this side.
            const Coop::MemberAddress at = source.value_or(from);
            g_incoming.push_back({AsDatagram(frame), at.address, at.port});
        }
    }
    /// Takes the datagrams this side sent it; returns the packets ready.
    std::vector<std::vector<std::uint8_t>> TakeSent() {
        std::vector<std::vector<std::uint8_t>> ready;
        // g_sent is read but not emptied, so a test that calls this again without clearing it
        // feeds the same datagrams to the peer a second time.
        for (const Datagram& datagram : g_sent) {
            // Datagrams for other members are skipped, as a real network would not bring them
            // here.
            if (datagram.address != from.address || datagram.port != from.port) {
                continue;
            }
            const auto frame = QuillmoorCoop::DecodeGameFrame(std::span(datagram.bytes).subspan(5));
            EXPECT_TRUE(frame.has_value());
            EXPECT_EQ(std::string(datagram.bytes.begin(), datagram.bytes.begin() + 5), std::string("LARK\x40"));
            // The peer returns only packets whose turn has come. A reliable packet behind a gap is
            // held back and comes out of a later call, once the gap is filled.
            for (auto& packet : peer.Receive(*frame, g_now_ms.load())) {
                ready.push_back(std::move(packet));
            }
        }
        return ready;
    }

    std::string name;
    Coop::MemberAddress from;
    GameLinkPeer peer;
};

// No link thread runs in these tests. Each pass is run on the test's own thread at the time the
// test has set, with scripted hooks in place of the transport.
class GameLinkSide : public ::testing::Test {
protected:
    // The link, its counters and the scripted queues are process-wide, so what an earlier test
    // left in them has to go before this one starts.
    void SetUp() override {
        CoopLink::ClearGameLink();
        LinkWorld::ClearDeliveries();
        g_incoming.clear();
        g_sent.clear();
        g_book.clear();
        g_now_ms = 1'000'000;
        Coop::SetCoopClocks(&NowNs, nullptr);
        ASSERT_TRUE(NpTest::SignInAs(kAlice));
        Coop::net_sync_updated_ms = 0;
        Coop::SetGameLinkIo({&Receive, &Send, &LookUp, nullptr});
    }
    // Gives the link back its real transport hooks and clocks, so that no later test in the
    // process runs on this file's scripted ones.
    void TearDown() override {
        Coop::SetGameLinkIo(Coop::PeerTransportGameLinkIo());
        Coop::SetCoopClocks(nullptr, nullptr);
        CoopLink::ClearGameLink();
    }

    // state_ lives as long as the test, so what one pass remembers, such as when it last looked up
    // addresses, carries over to the next.
    void Pass() { Coop::GamePacketLinkPass(state_); }
    void Advance(s64 ms) { g_now_ms += ms; }
    /// A remote member whose address the lookups give.
    Remote Known(const char* name, std::uint16_t port) {
        // The port makes the session number differ between members: 4000 gives 0x51 + 4000 = 4081,
        // and 4100 gives 4181.
        Remote remote(name, port, 0x51 + port);
        // Only the lookup learns the address here. The link itself knows it after a pass has asked
        // for it, which is why tests send a packet and run a pass first.
        g_book[name] = remote.from;
        return remote;
    }
    /// The game sends a packet to the member, through the transport send hook.
    bool GameSends(const std::string& member, const std::vector<std::uint8_t>& packet, bool reliable = true,
                   Core::GuestRegisterSnapshot* out = nullptr) {
        // The hook reads its arguments from guest registers: rcx points to the packet, r8 is its
        // length, rsi is 1 for reliable, and rdx points to the member.
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rcx = world_.Bytes(packet);
        snapshot.r8 = packet.size();
        snapshot.rsi = reliable ? 1 : 0;
        snapshot.rdx = member.empty() ? 0 : world_.Member(member);
        const bool taken = Coop::TakeGamePacket(0, &snapshot);
        // The hook writes its answer to the game into rax, so a caller that wants to check it
        // needs the snapshot as it is after the call.
        if (out != nullptr) {
            *out = snapshot;
        }
        return taken;
    }
    // The payloads in the order the game was handed them, without the high channel flag.
    std::vector<std::vector<std::uint8_t>> Delivered() {
        std::vector<std::vector<std::uint8_t>> payloads;
        for (const auto& delivery : LinkWorld::Deliveries()) {
            payloads.push_back(delivery.payload);
        }
        return payloads;
    }
    template <typename T>
    T Locked(T Coop::GameLink::*field) {
        // Returns a copy made under the lock, so the caller can inspect it after the lock is
        // released. It shows the field at that moment only.
        std::scoped_lock lock(Coop::game_link.lock);
        return Coop::game_link.*field;
    }

    LinkWorld world_;
    Coop::GameLinkPassState state_;
};

TEST_F(GameLinkSide, APacketToAMemberOfUnknownAddressWaitsAndGoesOnceTheLookupFindsIt) {
    // Built directly and not through Known, so the book has no entry for Bob and the first lookup
    // misses.
    Remote bob(kBob, 4000, 0x77);
    const auto packet = GamePacket(12, {1, 2, 3});
    Core::GuestRegisterSnapshot snapshot{};
    ASSERT_TRUE(GameSends(kBob, packet, true, &snapshot));
    // The game is told the packet was sent although it still waits for an address.
    EXPECT_EQ(snapshot.rax, 1u);
    Pass();
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(Locked(&Coop::GameLink::address_wanted).contains(kBob));

    // The address can be found from now on, but the first pass has just looked. At 1000 ms the
    // next lookup is not yet due, at 2000 ms it is, and the waiting packet goes out in that same
    // pass.
    g_book[kBob] = bob.from;
    Advance(1000);
    Pass();
    EXPECT_TRUE(g_sent.empty()) << "wanted names are looked up every 2000 ms";
    Advance(1000);
    Pass();
    EXPECT_EQ(bob.TakeSent(), std::vector<std::vector<std::uint8_t>>{packet});
    EXPECT_FALSE(Locked(&Coop::GameLink::address_wanted).contains(kBob));
    EXPECT_EQ(Locked(&Coop::GameLink::taken), 1u);
}

// One call of the send hook. below_floor replaces the packet pointer with a low address, and
// with_member false points the member argument at eight zero bytes.
struct SendCase {
    const char* name;
    bool below_floor;
    std::size_t length;
    bool with_member;
    bool taken;        ///< the hook answers true (the game's transport does not send)
    bool swallowed;    ///< counted as having no member id
};

// The lengths sit on both edges of the accepted range: 7 is refused for lacking the 8-byte header,
// 25608 is still taken and 25609 is refused.
TEST_F(GameLinkSide, TheTransportSendTakesWhatItCanReadAndSwallowsPacketsWithoutMember) {
    const SendCase cases[] = {
        {"readable, with member", false, 16, true, true, false},
        {"member id unreadable", false, 16, false, true, true},
        {"pointer below the floor", true, 16, true, false, false},
        {"shorter than a header", false, 7, true, false, false},
        {"longer than the largest", false, 25609, true, false, false},
        {"the largest", false, 25608, true, true, false},
    };
    for (const SendCase& c : cases) {
        // Clears the counters too, so each case expects exactly 0 or 1 whatever the cases before
        // it did.
        CoopLink::ClearGameLink();
        std::vector<std::uint8_t> packet(c.length, 0x11);
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rcx = c.below_floor ? 0x8000 : world_.Bytes(packet);
        snapshot.r8 = c.length;
        snapshot.rsi = 1;
        snapshot.rdx = c.with_member ? world_.Member(kBob) : world_.Bytes(std::vector<std::uint8_t>(8, 0));
        // A refused packet answers false with rax 0, which leaves it to the game's own transport.
        // A swallowed one answers true with rax 1 like a taken one, but raises no_member_id and
        // not taken.
        EXPECT_EQ(Coop::TakeGamePacket(0, &snapshot), c.taken) << c.name;
        EXPECT_EQ(snapshot.rax, c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(Locked(&Coop::GameLink::no_member_id), c.swallowed ? 1u : 0u) << c.name;
        EXPECT_EQ(Locked(&Coop::GameLink::taken), c.taken && !c.swallowed ? 1u : 0u) << c.name;
    }
}

TEST_F(GameLinkSide, ReceivedPayloadsReachTheGameInOrderWithTheHighChannelFlagAndBadOnesAreCounted) {
    Remote bob = Known(kBob, 4000);
    world_.Connect(kBob);
    GameSends(kBob, GamePacket(1, {0}));  // makes the peer; its address is looked up
    Pass();
    // One byte short of the header, which holds the channel and the payload size in four bytes
    // each.
    std::vector<std::uint8_t> seven(7, 0);
    // Five payloads for one pass: channels 7, 6 and 67 are handed over, while channel 68 and the
    // short one are counted as bad. A bad payload must not hold up those behind it.
    bob.Send({GamePacket(7, {7}), GamePacket(6, {6}), GamePacket(68, {68}), seven, GamePacket(67, {67})});
    Pass();
    const auto deliveries = LinkWorld::Deliveries();
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[0].payload, GamePacket(7, {7}));
    // The flag starts at channel 7: 7 gives 1 and 6 gives 0.
    EXPECT_EQ(deliveries[0].high_channel, 1u);
    EXPECT_EQ(deliveries[1].payload, GamePacket(6, {6}));
    EXPECT_EQ(deliveries[1].high_channel, 0u);
    EXPECT_EQ(deliveries[2].payload, GamePacket(67, {67}));
    EXPECT_EQ(Locked(&Coop::GameLink::bad_payloads), 2u);
    EXPECT_EQ(Locked(&Coop::GameLink::handed), 3u);
}

// Carol is not connected at first, so her packets cannot be handed over. They may wait, but must
// neither block Bob's nor change places with each other.
TEST_F(GameLinkSide, AFirstPacketThatCannotBeDeliveredHoldsTheSecondAndBothKeepTheirOrder) {
    Remote carol = Known(kCarol, 4100);
    Remote bob = Known(kBob, 4000);
    world_.Connect(kBob);
    GameSends(kCarol, GamePacket(1, {0}));
    GameSends(kBob, GamePacket(1, {0}));
    Pass();
    // Bob's packet arrives between Carol's two, so a queue that stopped at its first undeliverable
    // entry would fail to deliver it.
    carol.Send({GamePacket(10, {1})});
    bob.Send({GamePacket(10, {9})});
    carol.Send({GamePacket(10, {2})});
    Pass();
    EXPECT_EQ(Delivered(), std::vector<std::vector<std::uint8_t>>{GamePacket(10, {9})});
    // Both of Carol's packets are still queued: the second is not tried ahead of the first.
    EXPECT_EQ(Locked(&Coop::GameLink::inbound).size(), 2u);

    world_.Connect(kCarol);
    Advance(100);
    Pass();
    EXPECT_EQ(Delivered(), (std::vector<std::vector<std::uint8_t>>{GamePacket(10, {9}), GamePacket(10, {1}),
                                                                    GamePacket(10, {2})}));
}

TEST_F(GameLinkSide, APacketWaitingTenSecondsExpiresButNotWhileTheSessionObjectIsMissing) {
    // Carol has an address but no connection to the game, so her packet gets through the link and
    // then stays in the inbound queue.
    Remote carol = Known(kCarol, 4100);
    GameSends(kCarol, GamePacket(1, {0}));
    Pass();
    carol.Send({GamePacket(10, {1})});
    Pass();
    // One millisecond short of the limit the packet is still kept. The next step makes it 10,000
    // ms and it expires.
    Advance(9999);
    Pass();
    EXPECT_EQ(Locked(&Coop::GameLink::inbound).size(), 1u);
    Advance(1);
    carol.Send({});
    Pass();
    EXPECT_TRUE(Locked(&Coop::GameLink::inbound).empty());
    EXPECT_EQ(Locked(&Coop::GameLink::expired), 1u);

    // Without a session object no packet can be handed over to anyone, so waiting must not count
    // against the packet.
    world_.SetSession(false);
    carol.Send({GamePacket(10, {2})});
    Pass();
    Advance(60000);
    Pass();
    EXPECT_EQ(Locked(&Coop::GameLink::inbound).size(), 1u) << "nothing expires without a session object";
    EXPECT_EQ(Locked(&Coop::GameLink::expired), 1u);
    world_.SetSession(true);
    world_.Connect(kCarol);
    // The packet has waited 60,000 ms, six times the limit, and must still be delivered by the
    // first pass that finds both the session and the connection.
    Pass();
    EXPECT_EQ(Delivered(), std::vector<std::vector<std::uint8_t>>{GamePacket(10, {2})});
}

TEST_F(GameLinkSide, SilenceIsNotedOnceAndHeardAgainOnce) {
    Remote bob = Known(kBob, 4000);
    GameSends(kBob, GamePacket(1, {0}));
    Pass();
    // Silence is measured from a frame heard from the member, so Bob has to be heard once before
    // the clock moves.
    bob.Send({GamePacket(10, {1})});
    Pass();
    // Uses at, which throws if Bob has no entry, so a missing entry fails the test and does not
    // pass for false.
    const auto silent = [] {
        std::scoped_lock lock(Coop::game_link.lock);
        return Coop::game_link.silence_noted.at(kBob);
    };
    // The limit itself is not yet silence: 3000 ms leaves the note off and 3001 ms sets it.
    Advance(3000);
    Pass();
    EXPECT_FALSE(silent());
    Advance(1);
    Pass();
    EXPECT_TRUE(silent());
    Advance(500);
    Pass();
    EXPECT_TRUE(silent());
    bob.Send({GamePacket(10, {2})});
    Pass();
    EXPECT_FALSE(silent());
}

TEST_F(GameLinkSide, ReliablePacketsGetPastALostDatagramInOrder) {
    // Bob never sends a frame back in this test, so nothing is acknowledged and the lost packets
    // return only through this side's timed resending.
    Remote bob = Known(kBob, 4000);
    GameSends(kBob, GamePacket(1, {0}));
    Pass();
    ASSERT_EQ(bob.TakeSent().size(), 1u);
    g_sent.clear();
    GameSends(kBob, GamePacket(20, {1}));
    GameSends(kBob, GamePacket(20, {2}));
    Pass();
    g_sent.clear();  // lost on the way
    GameSends(kBob, GamePacket(20, {3}));
    Advance(20);
    Pass();
    EXPECT_TRUE(bob.TakeSent().empty()) << "the third waits for the first two";
    g_sent.clear();
    // Steps up to 20 times 100 ms, that is 2000 ms, and stops at the first pass that sends
    // something, so the test does not depend on the exact resend delay.
    for (int i = 0; i < 20 && g_sent.empty(); ++i) {
        Advance(100);
        Pass();
    }
    // Bob may receive the opening packet again as well, but it was taken before and must not come
    // out a second time.
    EXPECT_EQ(bob.TakeSent(), (std::vector<std::vector<std::uint8_t>>{GamePacket(20, {1}), GamePacket(20, {2}),
                                                                       GamePacket(20, {3})}));
}

TEST_F(GameLinkSide, AFrameFromAnotherSourceThanTheMembersAddressIsDroppedAndMakesNoPeer) {
    Remote bob = Known(kBob, 4000);
    world_.Connect(kBob);
    // Bob and Carol are both connected to the game, so a frame of theirs that got past the source
    // check would show up as a delivery.
    world_.Connect(kCarol);
    GameSends(kBob, GamePacket(1, {0}));
    Pass();
    {
        // A member whose address is known and who has no peer yet.
        std::scoped_lock lock(Coop::game_link.lock);
        Coop::game_link.addresses[kCarol] = Loopback(4100);
    }
    // Three wrong senders follow: Carol's name from port 4999 where 4100 is known, Dave with no
    // known address, and Bob's name from port 4999 although he already has a peer.
    Remote mallory(kCarol, 4100, 0x99);
    mallory.Send({GamePacket(10, {0xEE})}, PacketClass::Reliable, Loopback(4999));
    Remote dave("Dave-1", 4200, 0x98);
    dave.Send({GamePacket(10, {0xDD})});
    bob.Send({GamePacket(10, {0xEE})}, PacketClass::Reliable, Loopback(4999));
    Pass();
    EXPECT_TRUE(LinkWorld::Deliveries().empty());
    std::scoped_lock lock(Coop::game_link.lock);
    // Neither name may leave a trace: a peer or silence entry made from a refused frame would let
    // a sender add members to the link.
    EXPECT_FALSE(Coop::game_link.peers.contains(kCarol));
    EXPECT_FALSE(Coop::game_link.peers.contains("Dave-1"));
    EXPECT_FALSE(Coop::game_link.silence_noted.contains(kCarol));
    EXPECT_FALSE(Coop::game_link.silence_noted.contains("Dave-1"));
    EXPECT_FALSE(Coop::game_link.addresses.contains("Dave-1"));
}

// True means the game's own send is skipped. Channels 0x2F, 0x2C and 0x27 are held back, while the
// neighbour 0x26 and channel 4 go through.
TEST_F(GameLinkSide, TheChannelTableKeepsThreeChannelsFromTheGamesSend) {
    const std::pair<u32, bool> cases[] = {{0x2F, true}, {0x2C, true}, {0x27, true}, {0x26, false}, {4, false}};
    for (const auto& [channel, skipped] : cases) {
        // The second call checks that the answer does not depend on the channel having been seen
        // before.
        for (int twice = 0; twice < 2; ++twice) {
            Core::GuestRegisterSnapshot snapshot{};
            snapshot.rdx = channel;
            snapshot.rcx = world_.Bytes({1, 2, 3, 4});
            snapshot.r8 = 4;
            EXPECT_EQ(Coop::DecidePacketSend(0, &snapshot), skipped) << channel;
        }
    }
}

TEST_F(GameLinkSide, WithTheEnemyOwnerTheRoleDecidesEnemyPackets) {
    struct Case {
        const char* name;
        Core::Quillmoor::EnemyRole role;
        u32 channel;
        bool skipped;
    };
    // Without a known owner a follower's hit cannot go to it and takes the
    // game's own way.
    const Case cases[] = {
        {"owner holds 21", Core::Quillmoor::EnemyRole::Owner, 21, true},
        {"follower, owner unknown", Core::Quillmoor::EnemyRole::Follower, 21, false},
        {"no role", Core::Quillmoor::EnemyRole::None, 21, false},
        {"table still applies", Core::Quillmoor::EnemyRole::Owner, 0x27, true},
    };
    // The enemy role counts only while the enemy owner is installed. Both are process-wide, so
    // they are put back below before the next test.
    Coop::enemy_owner_installed = true;
    for (const Case& c : cases) {
        Coop::enemy_role = static_cast<u8>(c.role);
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rdx = c.channel;
        snapshot.rcx = world_.Bytes({1, 2, 3, 4, 5, 6, 7, 8});
        snapshot.r8 = 8;
        EXPECT_EQ(Coop::DecidePacketSend(0, &snapshot), c.skipped) << c.name;
    }
    Coop::enemy_role = 0;
    Coop::enemy_owner_installed = false;
    EXPECT_EQ(Locked(&Coop::GameLink::taken), 0u) << "nothing went over the link";
}

} // namespace

namespace {

// Only an installed owner receiving channel 21 forces steps, 6 of them at either site. Changing
// the role, the channel or the installation alone must bring the count to 0.
TEST_F(GameLinkSide, TheReceiveChecksForceEnemyStepsOnlyForTheOwnersHitChannel) {
    struct Case {
        const char* name;
        bool installed;
        Core::Quillmoor::EnemyRole role;
        u64 site;
        u32 channel;
        s32 forced;
    };
    const Case cases[] = {
        {"owner, reliable check", true, Core::Quillmoor::EnemyRole::Owner, 0, 21, 6},
        {"owner, unreliable check", true, Core::Quillmoor::EnemyRole::Owner, 1, 21, 6},
        {"follower", true, Core::Quillmoor::EnemyRole::Follower, 0, 21, 0},
        {"no role", true, Core::Quillmoor::EnemyRole::None, 1, 21, 0},
        {"another channel", true, Core::Quillmoor::EnemyRole::Owner, 0, 4, 0},
        {"enemy owner not installed", false, Core::Quillmoor::EnemyRole::Owner, 1, 21, 0},
    };
    for (const Case& c : cases) {
        Coop::enemy_owner_installed = c.installed;
        Coop::enemy_role = static_cast<u8>(c.role);
        Coop::enemy_steps_forced = 0;
        Core::GuestRegisterSnapshot snapshot{};
        // The reliable check reads the channel at rbx + 0x64, the unreliable
        // one takes rax; each site is given the other's register as a decoy.
        std::vector<std::uint8_t> record(0x68, 0);
        // The record is 0x68 bytes long, so the four bytes of the channel at 0x64 are its last.
        std::memcpy(record.data() + 0x64, c.site == 0 ? &c.channel : &kDecoyChannel, 4);
        snapshot.rbx = world_.Bytes(record);
        snapshot.rax = c.site == 1 ? c.channel : kDecoyChannel;
        // The check only observes: the registers are compared with this copy afterwards, since the
        // game goes on with them.
        const Core::GuestRegisterSnapshot before = snapshot;
        Coop::DecidePacketReceived(c.site, &snapshot);
        EXPECT_EQ(Coop::enemy_steps_forced.load(), c.forced) << c.name;
        EXPECT_EQ(std::memcmp(&before, &snapshot, sizeof(snapshot)), 0) << c.name << ": no register changes";
    }
    // The owner's check with an unreadable record reads channel 0.
    Coop::enemy_owner_installed = true;
    Coop::enemy_role = static_cast<u8>(Core::Quillmoor::EnemyRole::Owner);
    Coop::enemy_steps_forced = 0;
    Core::GuestRegisterSnapshot unreadable{};
    unreadable.rbx = 0x1000;
    // Channel 21 in rax is a decoy: if the reliable check fell back on it when the record cannot
    // be read, the count would be 6.
    unreadable.rax = 21;
    Coop::DecidePacketReceived(0, &unreadable);
    EXPECT_EQ(Coop::enemy_steps_forced.load(), 0);
    Coop::enemy_role = 0;
    Coop::enemy_owner_installed = false;
}

namespace link_test {

// Guards g_passes, which the link thread raises and the test thread waits on.
std::mutex g_passes_mutex;
std::condition_variable g_passes_seen;
int g_passes = 0;

// A receive hook that never has a datagram and counts how often the link asks for one, which shows
// that its thread is running.
s32 CountPass(void*, u32, u32*, u16*) {
    {
        std::scoped_lock lock(g_passes_mutex);
        ++g_passes;
    }
    g_passes_seen.notify_all();
    return -1;
}

/// Whether a thread of this process carries the link thread's name.
bool LinkThreadListed() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == Coop::kGameLinkThreadName) {
            return true;
        }
    }
    return false;
}

/// Registered before the link starts, so it runs after the link's own exit
/// handler and before the process's statics go. A joined thread can stay
/// listed a moment after the join returns, until the kernel has reaped it;
/// a link that still runs its passes stays listed.
void FailWhileTheLinkStillRuns() {
    for (const auto give_up = QmTest::GiveUpTime(); LinkThreadListed() && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (LinkThreadListed()) {
        std::fputs("the game packet link still runs while the process exits\n", stderr);
        // Exit handlers are already running here, and calling exit again from one is undefined.
        // _Exit ends the process at once with a code the test does not accept.
        std::_Exit(3);
    }
}

} // namespace link_test

// The child's exit code tells what happened: 0 is a stopped link, 2 means two passes were never
// seen, 3 means the link still ran during exit, and 4 means its thread was not found by name.
TEST(GamePacketLinkExit, TheProcessExitStopsTheLinkThreadBeforeWhatItsPassesUseIsDestroyed) {
    // A detached link thread went on with its passes while the exit destroyed
    // the link's queue, and freed the queue's blocks a second time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process, because it has to go through a real process exit. In the
    // threadsafe style the child starts the test program afresh and inherits no threads.
    EXPECT_EXIT(
        {
            std::atexit(link_test::FailWhileTheLinkStillRuns);
            Coop::GameLinkIo io;
            io.receive = &link_test::CountPass;
            Coop::SetGameLinkIo(io);
            Coop::StartGamePacketLink(1);
            {
                std::unique_lock lock(link_test::g_passes_mutex);
                if (!link_test::g_passes_seen.wait_until(lock, QmTest::GiveUpTime(),
                                                       [] { return link_test::g_passes >= 2; })) {
                    std::_Exit(2);
                }
            }
            if (!link_test::LinkThreadListed()) {
                // The link is known to be running here. If its thread were not listed now, the
                // check at exit would find nothing either and pass without proving that the link
                // had stopped.
                std::_Exit(4);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
