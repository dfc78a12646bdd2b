// Transports signing in to the fake relay on 127.0.0.1 and talking through it.

#include <arpa/inet.h>
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
namespace Link = Libraries::Net::Link;
namespace LinkAuth = Libraries::Net::LinkAuth;
using Net::InternalChannel;
using Net::NetEndpoint;
using RelayTest::Events;
using RelayTest::FakeRelay;
using RelayTest::Peer;
using RelayTest::QuietTiming;
using RelayTest::Step;
using RelayTest::StepUntil;
using RelayTest::Drain;
using RelayTest::Lark;
using RelayTest::Sink;

// Runs transports against fake relays on the loopback address and checks sign-in, refusals, work,
// redirects, silence and hostile datagrams. The fixture builds peers that report events into a
// numbered slot and share one key file per test; a test then configures them and moves them on
// with Step, which advances their clock by 100 ms. Time limits can therefore be checked to the
// exact step. Events(slot).Take() empties the slot while Count leaves it as it is, so the order of
// such calls matters. Frames show up in a peer's channel queues, which Drain empties.
constexpr const char* kPasswordA = "hunter2-for-abc";
constexpr const char* kPasswordB = "correct horse battery";

std::string Dotted(u32 net) {
    const u32 a = ntohl(net);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

class ServerLink : public ::testing::Test {
protected:
    // The slot selects where the observer records events. On the returned pointer, (*peer)->F()
    // goes through Peer's own arrow to the transport, while peer->clock is a member of Peer
    // itself.
    std::unique_ptr<Peer> MakePeer(int slot, Net::P2PTransport::Timing timing = QuietTiming()) {
        auto peer = std::make_unique<Peer>(KeyFile(), timing);
        (*peer)->SetServerLinkObserver(RelayTest::ObserverFor(slot));
        // The slots are not part of the fixture, so events left by an earlier test are dropped
        // here; without this the exact counts could be wrong.
        Events(slot).Take();
        return peer;
    }

    // Returns void because ASSERT_TRUE needs it. A failed Start ends this helper with a fatal
    // failure, but does not by itself return from the calling test.
    void Configure(Peer& peer, FakeRelay& relay, const std::string& account,
                   const std::string& password, std::string_view key_text) {
        peer->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account, password, key_text);
        ASSERT_TRUE(peer->Start());
    }

    std::string KeyFile() const {
        return (dir / "server_keys.txt").string();
    }

    // GoogleTest builds a new fixture for each test, so no key trusted on first use carries over
    // to the next. As a base class member it also exists before the peers that TwoPeers creates in
    // its member initializers.
    QmTest::TempDir dir;
};

TEST_F(ServerLink, TwoPeersSignInAndEveryChannelReachesTheFarQueue) {
    FakeRelay relay;
    auto a = MakePeer(0);
    auto b = MakePeer(1);
    // A pins the relay's key; B gives a key text of 63 digits, which is no
    // key, and so trusts the first cookie's.
    Configure(*a, relay, "abc", kPasswordA, LinkAuth::HexOf(relay.PublicKey()));
    Configure(*b, relay, "", kPasswordB, LinkAuth::HexOf(relay.PublicKey()).substr(1));

    ASSERT_TRUE(StepUntil({a.get(), b.get()}, {&relay},
                          [&] { return (*a)->ServerLinkWelcomed() && (*b)->ServerLinkWelcomed(); }));
    // At least one bare hello from each of the two peers.
    EXPECT_GE(relay.BareHellos(), 2) << "a bare hello first, then the cookie's sealed one";
    const auto hellos = relay.Hellos("abc");
    ASSERT_FALSE(hellos.empty());
    EXPECT_EQ(hellos.back().password, kPasswordA) << "the relay opened the sealed password";
    EXPECT_EQ(Dotted((*a)->AdvertisedAddr()), "10.71.233.11");
    EXPECT_EQ(Dotted((*b)->AdvertisedAddr()), "10.28.157.197");
    EXPECT_EQ(Events(0).Count("welcome"), 1);
    EXPECT_EQ(Events(1).Count("welcome"), 1);
    // B's first-use key, proven by the welcome, is stored for the relay.
    const std::string stored = QmTest::ReadFile(KeyFile());
    EXPECT_NE(stored.find(LinkAuth::ServerText(relay.AddrNet(), relay.PortNet()) + " " +
                          LinkAuth::HexOf(relay.PublicKey())),
              std::string::npos)
        << stored;

    // A to B on every internal channel and on a virtual port.
    Sink sink;
    u16 vport = 0;
    // Port 7000 is the destination of the SendFrame call below; a frame for it goes to this sink
    // and not to an internal channel.
    ASSERT_TRUE((*b)->RegisterSocket(&sink, htons(7000), &vport));
    const u32 to_b = (*b)->AdvertisedAddr();
    // The byte after "LARK" picks the channel: 0x10 is Control, 0x30 Coop and 0x40 GamePackets.
    // Text without that prefix goes to Signaling. The drains below rely on the order of this
    // array.
    const std::string sent[] = {"signal-hello", Lark(0x10, "control"), Lark(0x30, "coop"),
                                Lark(0x40, "packet")};
    for (const std::string& payload : sent) {
        // Port 1 is not the port B is bound to, yet the frame arrives: B is found by its
        // advertised address.
        EXPECT_EQ((*a)->SendInternal(payload.data(), static_cast<u32>(payload.size()), to_b, htons(1)),
                  static_cast<s32>(payload.size()));
    }
    EXPECT_EQ((*a)->SendFrame(htons(30000), htons(7000), "game", 4, to_b, htons(1)), 4);
    EXPECT_TRUE((*a)->SendToServer(Link::Kind::CoopViaServer, "envelope", 8));
    EXPECT_TRUE((*a)->SendToServer(Link::Kind::RpcViaServer, "rpc", 3));
    Step({a.get(), b.get()}, {&relay});

    u32 from = 0;
    u16 from_port = 0;
    EXPECT_EQ(Drain(*(*b).transport, InternalChannel::Signaling, &from, &from_port),
              std::vector<std::string>{sent[0]});
    EXPECT_EQ(from, (*a)->AdvertisedAddr()) << "the peer is known by its advertised address";
    EXPECT_EQ(ntohs(from_port), (*a)->PhysicalPort());
    EXPECT_EQ(Drain(*(*b).transport, InternalChannel::Control), std::vector<std::string>{sent[1]});
    EXPECT_EQ(Drain(*(*b).transport, InternalChannel::Coop), std::vector<std::string>{sent[2]});
    EXPECT_EQ(Drain(*(*b).transport, InternalChannel::GamePackets), std::vector<std::string>{sent[3]});
    {
        // The sink's list is guarded by its mutex, so it is held while the entries are read.
        std::scoped_lock lock{sink.mutex};
        ASSERT_EQ(sink.got.size(), 1u);
        EXPECT_EQ(sink.got[0].src_vport, htons(30000));
        EXPECT_EQ(std::string(sink.got[0].data.begin(), sink.got[0].data.end()), "game");
    }
    // The relay echoes the server streams back to their sender.
    EXPECT_EQ(Drain(*(*a).transport, InternalChannel::ServerCoop, &from, &from_port),
              std::vector<std::string>{"envelope"});
    // Server streams carry the relay's real endpoint as their sender, unlike peer frames, which
    // carry an advertised address.
    EXPECT_EQ(from, relay.AddrNet());
    EXPECT_EQ(from_port, relay.PortNet());
    EXPECT_EQ(Drain(*(*a).transport, InternalChannel::ServerRpc), std::vector<std::string>{"rpc"});

    // The largest payload that one sealed datagram carries, and one byte more.
    const std::string big = Lark(0x30, std::string(Net::P2PTransport::kMaxSealedFramePayload - 5, 'b'));
    EXPECT_EQ((*a)->SendInternal(big.data(), static_cast<u32>(big.size()), to_b, htons(1)),
              static_cast<s32>(big.size()));
    const std::string too_big = big + "!";
    // An oversized payload is refused with -1 and not cut short; the drain after the next step
    // finds just the one that fits.
    EXPECT_EQ((*a)->SendInternal(too_big.data(), static_cast<u32>(too_big.size()), to_b, htons(1)), -1);
    Step({a.get(), b.get()}, {&relay});
    EXPECT_EQ(Drain(*(*b).transport, InternalChannel::Coop), std::vector<std::string>{big});

    // Nothing goes to the server as a peer frame.
    EXPECT_EQ((*a)->SendFrame(htons(1), htons(2), "x", 1, relay.AddrNet(), relay.PortNet()), -1);

    for (const auto& record : relay.Records()) {
        EXPECT_FALSE(RelayTest::Holds(record.bytes, kPasswordA));
        EXPECT_FALSE(RelayTest::Holds(record.bytes, kPasswordB));
    }
}

TEST_F(ServerLink, NoSessionNoFrame) {
    FakeRelay::Config config;
    config.refused["abc"] = "not today";
    FakeRelay relay(config);
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return !(*a)->ServerLinkRefusal().empty(); }));
    EXPECT_EQ((*a)->SendInternal("signal", 6, htonl(0x0A000001), htons(1)), -1);
    EXPECT_FALSE((*a)->SendToServer(Link::Kind::CoopViaServer, "x", 1));
    // Gives anything wrongly sent the time to reach the relay before its counter is read.
    Step({a.get()}, {&relay});
    EXPECT_EQ(relay.DataIn(), 0u);
}

TEST_F(ServerLink, AKnownAccountIsWelcomedOnlyWithItsPassword) {
    FakeRelay::Config config;
    config.passwords["abc"] = kPasswordA;
    FakeRelay relay(config);
    auto wrong = MakePeer(0);
    auto right = MakePeer(1);
    // Both peers claim the same account, so the password alone decides which of them is welcomed.
    Configure(*wrong, relay, "abc", kPasswordB, "");
    Configure(*right, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({wrong.get(), right.get()}, {&relay}, [&] {
        return !(*wrong)->ServerLinkRefusal().empty() && (*right)->ServerLinkWelcomed();
    }));
    EXPECT_EQ((*wrong)->ServerLinkRefusal(), "wrong password");
    EXPECT_FALSE((*wrong)->ServerLinkWelcomed());
    EXPECT_EQ(Events(0).Count("refused"), 1);
    // The counter belongs to the relay and not to one account, so the check compares it with its
    // value just before the refused send.
    const u64 before = relay.DataIn();
    EXPECT_EQ((*wrong)->SendInternal("signal", 6, (*right)->AdvertisedAddr(), htons(1)), -1);
    Step({wrong.get(), right.get()}, {&relay});
    EXPECT_EQ(relay.DataIn(), before) << "the refused one has no session to send in";
}

TEST_F(ServerLink, PinnedKeyThatTheServerDoesNotSayKeepsTheLinkDown) {
    FakeRelay::Config config;
    // The cookie now names a key other than relay.PublicKey(), which is the one pinned below.
    config.cookie_key = LinkTest::KeyOf(0x77);
    FakeRelay relay(config);
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, LinkAuth::HexOf(relay.PublicKey()));
    // Waiting for three refusals shows that the client keeps trying, which gives the single event
    // checked below its meaning: repeats are counted but not reported again.
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->Counters().key_refusals >= 3; }));
    EXPECT_FALSE((*a)->ServerLinkWelcomed());
    EXPECT_TRUE(relay.Hellos("abc").empty()) << "no hello is sealed to another key";
    const auto events = Events(0).Take();
    ASSERT_EQ(events.size(), 1u) << "one refusal event per configuration";
    EXPECT_EQ(events[0], std::make_pair(std::string("refused"),
                                        std::string("the server's key is not the one pinned for it")));
}

TEST_F(ServerLink, WorkIsDoneOnItsThreadAndSentWithTheNextHello) {
    FakeRelay::Config config;
    config.work_bits["abc"] = 10;
    config.work_bits["deep"] = 41;
    FakeRelay relay(config);
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }));
    const auto hellos = relay.Hellos("abc");
    // The work is asked for in answer to a hello, so at least two are needed: one without an
    // answer and one with it.
    ASSERT_GE(hellos.size(), 2u);
    EXPECT_FALSE(hellos.front().work_answer) << "the first hello has no work";
    ASSERT_TRUE(hellos.back().work_answer);
    // The answer checked apart from the client's code: SHA-256(cookie, account, nonce).
    std::vector<u8> input(hellos.back().cookie.begin(), hellos.back().cookie.end());
    input.insert(input.end(), {'a', 'b', 'c'});
    // The nonce is hashed as eight bytes, lowest first: 0x0102 becomes 02 01 and six zero bytes.
    // Another order would give another digest.
    for (int i = 0; i < 8; ++i) {
        input.push_back(static_cast<u8>(*hellos.back().work_answer >> (8 * i)));
    }
    u8 digest[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), digest);
    EXPECT_EQ(digest[0], 0);
    // Eight of the ten bits are the whole first byte; the mask 0xC0 takes the top two of the
    // second. The other six bits may have any value.
    EXPECT_EQ(digest[1] & 0xC0, 0) << "ten leading zero bits";

    // More than 40 bits: the thread ends at once and the hellos go on without work.
    auto deep = MakePeer(1);
    Configure(*deep, relay, "deep", kPasswordB, "");
    // The third hello shows that sending did not stop at the work that was turned down.
    ASSERT_TRUE(StepUntil({deep.get()}, {&relay}, [&] { return relay.Hellos("deep").size() >= 3; }));
    for (const auto& hello : relay.Hellos("deep")) {
        EXPECT_FALSE(hello.work_answer);
    }
    EXPECT_EQ((*deep)->Counters().work_bits, 41);
    EXPECT_FALSE((*deep)->ServerLinkWelcomed());
}

TEST_F(ServerLink, RefusalSlowsHellosToTenSecondsUntilAccepted) {
    FakeRelay::Config config;
    config.refused["abc"] = "this account is banned\nfor a day";
    FakeRelay relay(config);
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, "");
    // Stops right at the first hello, so that the steps counted below start from it.
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return relay.Hellos("abc").size() == 1; }));
    EXPECT_EQ((*a)->ServerLinkRefusal(), "this account is banned\nfor a day");
    // 99 steps of 100 ms make 9900 ms; the single step after the loop reaches 10000 ms, where the
    // second hello is due.
    for (int i = 0; i < 99; ++i) {
        Step({a.get()}, {&relay});
    }
    EXPECT_EQ(relay.Hellos("abc").size(), 1u) << "none within 9900 ms";
    Step({a.get()}, {&relay});
    EXPECT_EQ(relay.Hellos("abc").size(), 2u) << "one at 10000 ms";
    EXPECT_EQ(Events(0).Count("refused"), 1) << "the same text again is no new event";

    // An empty text lifts the refusal. The client learns of it only with its next hello, up to ten
    // seconds later.
    relay.SetRefusal("abc", "");
    // 120 steps are 12 s of the peer's clock, enough to get past the ten second wait between
    // hellos.
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }, 120));
    EXPECT_EQ((*a)->ServerLinkRefusal(), "");
    EXPECT_EQ(Events(0).Count("welcome"), 1);
}

TEST_F(ServerLink, WelcomeWithAWarningTellsItOnce) {
    FakeRelay::Config config;
    config.warning = "this build differs\nfrom the server's";
    FakeRelay relay(config);
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }));
    // Further steps give a repeated event the chance to appear before the exact count of two.
    for (int i = 0; i < 5; ++i) {
        Step({a.get()}, {&relay});
    }
    const auto events = Events(0).Take();
    ASSERT_EQ(events.size(), 2u);
    // The warning is the detail of the welcome and also comes as an event of its own, with its
    // line break kept in both.
    EXPECT_EQ(events[0], std::make_pair(std::string("welcome"), config.warning));
    EXPECT_EQ(events[1], std::make_pair(std::string("differs"), config.warning));
    EXPECT_EQ((*a)->ServerLinkWarning(), config.warning);
}

TEST_F(ServerLink, RoundTripsQuietAndBack) {
    Net::P2PTransport::Timing timing = QuietTiming();
    timing.server_silence_ms = 3000;
    timing.report_interval_ms = 1000;
    FakeRelay relay;
    auto a = MakePeer(0, timing);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }));
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] {
        // Take empties the slot, so each pass sees just the events that came since the last one.
        for (const auto& [kind, detail] : Events(0).Take()) {
            // A report may cover an interval without a pong; those are passed over until one has
            // measured something.
            if (kind == "rtt" && detail.find("pongs=0") == std::string::npos) {
                // Times are 0 because the clock moves in steps and the ping and its pong fall on
                // the same reading. Searching from position 0 tests for a prefix, since the number
                // of pongs may vary.
                EXPECT_EQ(detail.rfind("min_ms=0 avg_ms=0 max_ms=0 pongs=", 0), 0u) << detail;
                return true;
            }
        }
        return false;
    }));

    relay.SetPongs(false);
    std::string quiet;
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] {
        for (const auto& [kind, detail] : Events(0).Take()) {
            if (kind == "quiet") {
                quiet = detail;
            }
        }
        return !quiet.empty();
    }));
    // The clock moves by 100 ms, and a gap of exactly 3000 ms is not yet over the limit, so 3100
    // is the first value reported.
    EXPECT_EQ(quiet, "gap_ms=3100") << "the first step past 3000 ms without a pong";
    EXPECT_FALSE((*a)->ServerLinkWelcomed()) << "hellos resume";

    relay.SetPongs(true);
    // Kept outside the lambda: Take removes the event, and the welcome may come in a later pass
    // than "back".
    std::string back;
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] {
        for (const auto& [kind, detail] : Events(0).Take()) {
            if (kind == "back") {
                back = detail;
            }
        }
        return !back.empty() && (*a)->ServerLinkWelcomed();
    }));
    EXPECT_EQ(back.rfind("gap_ms=", 0), 0u);
}

TEST_F(ServerLink, MemberNoticesBecomeEvents) {
    FakeRelay relay;
    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }));
    // Removes the events of the sign-in, so that the comparison below sees the notices alone.
    Events(0).Take();
    const u32 member = htonl(0x0A2B3C4D);
    // Each state gets its own gap, 1234 plus the state, so a swapped or lost notice would show in
    // the text. States 0, 1 and 2 become quiet, back and gone.
    for (u8 state = 0; state <= 3; ++state) {
        relay.SendMemberNotice("abc", state, 1234u + state, member, htons(4000), "bob");
    }
    Step({a.get()}, {&relay});
    // The address is printed as a hexadecimal number in host order without leading zeros, so
    // 0x0A2B3C4D appears as 0xa2b3c4d.
    const auto events = Events(0).Take();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"member-quiet", "member=bob peer=0xa2b3c4d:4000 gap_ms=1234"},
        {"member-back", "member=bob peer=0xa2b3c4d:4000 gap_ms=1235"},
        {"member-gone", "member=bob peer=0xa2b3c4d:4000 gap_ms=1236"},
    };
    EXPECT_EQ(events, expected) << "state 3 is no notice";
}

// Joins the header and the parts just as given, with no lengths or padding added. Callers must
// therefore pass each field in its exact width and order.
std::vector<u8> Datagram(Link::Kind kind, std::initializer_list<std::vector<u8>> parts) {
    const auto header = Link::HeaderOf(kind);
    std::vector<u8> datagram(header.begin(), header.end());
    for (const auto& part : parts) {
        datagram.insert(datagram.end(), part.begin(), part.end());
    }
    return datagram;
}

// Writes the lowest byte first: Le(0x1234, 2) gives 34 12. The size must not exceed 8, since
// shifting a 64-bit value by 64 or more is undefined.
std::vector<u8> Le(u64 value, int size) {
    std::vector<u8> bytes;
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<u8>(value >> (8 * i)));
    }
    return bytes;
}

TEST_F(ServerLink, AnswersThatChangeNothing) {
    Net::P2PTransport::Timing timing = QuietTiming();
    timing.report_interval_ms = 1000;
    FakeRelay relay;
    auto a = MakePeer(0, timing);
    Configure(*a, relay, "abc", kPasswordA, "");
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return (*a)->ServerLinkWelcomed(); }));
    // From here on, the pongs that reach the client are the ones made by hand below.
    relay.SetPongs(false);
    // The report that covers the last real pong goes by first.
    ASSERT_TRUE(StepUntil({a.get()}, {&relay}, [&] { return Events(0).Count("rtt") > 0; }));
    Events(0).Take();
    // Taken once the link is settled, so any later change in these counters comes from the
    // datagrams below.
    const auto before = (*a)->Counters();
    const NetEndpoint server = (*a)->ServerEndpoint();

    // A redirect without an address, and a cookie with another key while welcomed.
    relay.SendSealed("abc", Datagram(Link::Kind::Redirect,
                                     {Le(0, 4), Le(0x1234, 2), std::vector<u8>(32, 7), Le(0, 2), {0}}));
    // {0} is a vector holding one zero byte, not an empty one, so the cookie has 16 + 1 + 32 bytes
    // after its header.
    std::vector<u8> cookie = Datagram(Link::Kind::Cookie, {std::vector<u8>(16, 1), {0}, std::vector<u8>(32, 9)});
    relay.SendRaw({0x7F000001, (*a)->PhysicalPort()}, cookie);
    bool reported = false;
    // A report is due each 1000 ms, about ten steps; 40 steps leave room and still end the loop if
    // none comes.
    for (int i = 0; i < 40 && !reported; ++i) {
        // Pongs for a ping never sent, and for one sent in the future.
        const s64 now = a->clock.ms.load();
        relay.SendSealed("abc", Datagram(Link::Kind::Pong, {Le(1'000'000, 4), Le(static_cast<u64>(now), 8)}));
        // The number 0 may well belong to a real ping, so here it is the time, 5000 ms ahead of
        // the peer's clock, that rules the pong out.
        relay.SendSealed("abc", Datagram(Link::Kind::Pong, {Le(0, 4), Le(static_cast<u64>(now + 5000), 8)}));
        Step({a.get()}, {&relay});
        for (const auto& [kind, detail] : Events(0).Take()) {
            // Any other kind, such as a redirect or a refusal, would mean that one of the
            // datagrams had an effect.
            ASSERT_EQ(kind, "rtt");
            EXPECT_NE(detail.find(" pongs=0 "), std::string::npos) << detail;
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ((*a)->ServerEndpoint(), server);
    EXPECT_TRUE((*a)->ServerLinkWelcomed());
    EXPECT_EQ((*a)->Counters().key_refusals, before.key_refusals);
    // Unchanged because the datagrams were well formed: they were read and then ignored, not
    // dropped as garbage.
    EXPECT_EQ((*a)->Counters().undecodable, before.undecodable);
}

TEST_F(ServerLink, RedirectMovesTheLinkToTheShardWithItsTicket) {
    FakeRelay::Config shard_config;
    // A key of its own shows that the client takes the shard's key from the redirect, as the only
    // key pinned below is the first relay's.
    shard_config.static_private = LinkTest::KeyOf(0x44);
    // The same three bytes stand in the redirect below; the hello that reaches the shard has to
    // bring them.
    shard_config.ticket = std::vector<u8>{7, 8, 9};
    FakeRelay shard(shard_config);
    FakeRelay::Config config;
    config.redirect = FakeRelay::Redirect{{0x7F000001, shard.Port()}, shard.PublicKey(), {7, 8, 9}, "shard-2"};
    FakeRelay relay(config);

    auto a = MakePeer(0);
    Configure(*a, relay, "abc", kPasswordA, LinkAuth::HexOf(relay.PublicKey()));
    ASSERT_TRUE(StepUntil({a.get()}, {&relay, &shard}, [&] { return (*a)->ServerLinkWelcomed(); }));
    EXPECT_EQ((*a)->ServerEndpoint(), (Net::NetEndpoint{shard.AddrNet(), shard.PortNet()}));
    std::string host = "unchanged";
    // Rewrites its argument in place, so the starting text shows whether a host was set. HTTP
    // requests follow the redirect as the link does.
    Libraries::Http::FollowedHost(host);
    EXPECT_EQ(host, "127.0.0.1");
    const auto hellos = shard.Hellos("abc");
    ASSERT_FALSE(hellos.empty());
    EXPECT_EQ(hellos.back().ticket, (std::vector<u8>{7, 8, 9}));
    const auto events = Events(0).Take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(std::string("redirect"),
                                        "shard=127.0.0.1:" + std::to_string(shard.Port())));
    EXPECT_EQ(events[1].first, "welcome");
}

// Starts each test with "abc" and "bob" already welcomed by one relay, so that the test bodies
// deal with frames alone. Neither pins a key; both trust the relay's on first use.
class TwoPeers : public ServerLink {
protected:
    // GoogleTest skips the test body after a fatal failure in SetUp, including one inside
    // Configure, so the tests may rely on two live sessions.
    void SetUp() override {
        Configure(*a, relay, "abc", kPasswordA, "");
        Configure(*b, relay, "bob", kPasswordB, "");
        ASSERT_TRUE(StepUntil({a.get(), b.get()}, {&relay},
                              [&] { return (*a)->ServerLinkWelcomed() && (*b)->ServerLinkWelcomed(); }));
    }
    // One step is enough to bring a sent frame through the relay into the far queue. It also moves
    // the clock by 100 ms, which matters to tests with time limits.
    void Settle() {
        Step({a.get(), b.get()}, {&relay});
    }
    s32 SendToA(const std::string& payload) {
        return (*b)->SendInternal(payload.data(), static_cast<u32>(payload.size()),
                                  (*a)->AdvertisedAddr(), htons(1));
    }

    // Declared before the peers, so it is destroyed after them and they never outlive the relay
    // they talk to.
    FakeRelay relay;
    std::unique_ptr<Peer> a = MakePeer(0);
    std::unique_ptr<Peer> b = MakePeer(1);
};

TEST_F(TwoPeers, InjectedAndReplayedDatagramsReachNothing) {
    // A real frame goes first: it gives the relay a sealed datagram to replay, and draining it
    // leaves the queue empty, so anything found later came from the forgeries.
    ASSERT_GT(SendToA(Lark(0x30, "real")), 0);
    Settle();
    ASSERT_EQ(Drain(*(*a).transport, InternalChannel::Coop), std::vector<std::string>{Lark(0x30, "real")});
    const auto before = (*a)->Counters();

    relay.ReplayLastSealed("abc");
    // A clear direct frame and a clear data datagram from the server's address.
    const std::string clear = Lark(0x30, "forged");
    // Four 0xFF bytes in front mark the direct frame form, as opposed to the data datagram built
    // by EncodeData below.
    const std::string frame_text = std::string(4, '\xFF') + clear;
    const std::vector<u8> frame(frame_text.begin(), frame_text.end());
    relay.SendClear("abc", frame);
    relay.SendClear("abc", Link::EncodeData((*b)->AdvertisedAddr(), htons(1), frame));
    // The same frame from another address on this host.
    Platform::UdpSocket stranger;
    ASSERT_TRUE(stranger.Open());
    // Port 0 lets the system choose a free one, so this sender has the relay's address but another
    // port.
    ASSERT_TRUE(stranger.Bind({0x7F000001, 0}));
    ASSERT_EQ(stranger.SendTo(frame.data(), frame.size(), {0x7F000001, (*a)->PhysicalPort()}),
              static_cast<long>(frame.size()));
    Settle();

    // Looks into each internal channel, as a forged frame that landed in the wrong queue would
    // count as a leak too.
    for (std::size_t c = 0; c < Net::kInternalChannels; ++c) {
        EXPECT_TRUE(Drain(*(*a).transport, static_cast<InternalChannel>(c)).empty()) << c;
    }
    const auto after = (*a)->Counters();
    EXPECT_EQ(after.undecodable, before.undecodable + 2) << "the replay and the clear data datagram";
    // Counts the clear direct frame from the relay's own socket. The stranger's copy shows up in
    // neither of these two counters.
    EXPECT_EQ(after.clear_from_server, before.clear_from_server + 1);
    EXPECT_TRUE((*a)->ServerLinkWelcomed());
}

TEST_F(TwoPeers, ScriptedLossAndReorderingReachTheQueueAsTheRelaySendsThem) {
    FakeRelay::ForwardScript script;
    // Positions count from 0, so the frame with text "2" is lost.
    script.drop = {2};
    script.swap_pairs = true;
    relay.SetForwardScript(script);
    for (int i = 0; i < 6; ++i) {
        ASSERT_GT(SendToA(Lark(0x30, std::to_string(i))), 0);
    }
    Settle();
    // After the loss 0, 1, 3, 4 and 5 remain. Swapping in pairs gives 1, 0 and then 4, 3, while 5
    // has no partner and is not delivered.
    EXPECT_EQ(Drain(*(*a).transport, InternalChannel::Coop),
              (std::vector<std::string>{Lark(0x30, "1"), Lark(0x30, "0"), Lark(0x30, "4"), Lark(0x30, "3")}));

    script = {};
    script.delay_ms = 30;
    relay.SetForwardScript(script);
    ASSERT_GT(SendToA(Lark(0x30, "late")), 0);
    std::vector<std::string> got;
    // The relay holds the frame for 30 ms of real time, so this waits and does not step the peers'
    // clocks.
    ASSERT_TRUE(RelayTest::WaitUntil([&] {
        auto more = Drain(*(*a).transport, InternalChannel::Coop);
        got.insert(got.end(), more.begin(), more.end());
        return !got.empty();
    }));
    // The unpaired "5" from the first script does not turn up here either.
    EXPECT_EQ(got, std::vector<std::string>{Lark(0x30, "late")});
}

TEST_F(TwoPeers, CutLinkNeitherSendsNorReceives) {
    (*a)->CutServerLinkForTest(1000);
    const u64 data_before = relay.DataIn();
    EXPECT_EQ((*a)->SendInternal("to-b", 4, (*b)->AdvertisedAddr(), htons(1)), 4)
        << "a cut send reports success";
    // B's own link is up, so its send succeeds; the loss happens on A's side.
    ASSERT_GT(SendToA(Lark(0x30, "while cut")), 0);
    Settle();
    EXPECT_EQ(relay.DataIn(), data_before + 1) << "only B's frame reached the relay";
    EXPECT_TRUE(Drain(*(*a).transport, InternalChannel::Coop).empty());
    // "to-b" has no LARK prefix, so Signaling is the queue where it would have arrived.
    EXPECT_TRUE(Drain(*(*b).transport, InternalChannel::Signaling).empty());

    // With the step above this makes eleven steps, or 1100 ms, which is past the 1000 ms of the
    // cut.
    for (int i = 0; i < 10; ++i) {
        Settle();
    }
    ASSERT_GT(SendToA(Lark(0x30, "after")), 0);
    Settle();
    // "while cut" is missing from the result: frames that come during a cut are dropped and not
    // delivered later.
    EXPECT_EQ(Drain(*(*a).transport, InternalChannel::Coop), std::vector<std::string>{Lark(0x30, "after")});
}

} // namespace
