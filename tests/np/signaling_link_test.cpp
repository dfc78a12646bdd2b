// NpSignaling over the process's real peer transport, signed in to the fake
// relay on 127.0.0.1 as "bob", against scripted peers: transports of their
// own signed in to the same relay that send and read the signaling packets
// by hand. The library's clock and the callouts' clock are one manual clock;
// a time-out fires when the clock has passed it and the callout thread is
// woken.

#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/np/np_common.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "network_transport/fake_relay.h"
#include "platform/socket.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {
namespace signaling_link_test {

namespace Net = Libraries::Net;
namespace Sig = Libraries::Np::NpSignaling;
using Libraries::Np::MakeNpId;
using Libraries::Np::OrbisNpId;
using RelayTest::WaitUntil;

// Microseconds. The clock is not reset between tests; each one moves it on from where the last
// left it. The large start lets a test use a time slightly in the past, and it is atomic because
// the library's threads read it while a test advances it.
std::atomic<s64> g_clock{50'000'000'000};
s64 ManualClock() {
    return g_clock.load();
}

// The peers the resolver knows, by online id.
std::mutex g_book_mutex;
// Filled only by ScriptedPeer::Publish and never emptied. Ports are stored in network byte order,
// as the resolver hands them out.
std::map<std::string, std::pair<u32, u16>> g_book;
// The outputs are written only when the peer is found; an unpublished peer leaves them untouched
// and gives false.
bool ResolveFromBook(std::string_view peer, u32* addr, u16* port) {
    std::scoped_lock lock(g_book_mutex);
    const auto it = g_book.find(std::string(peer));
    if (it == g_book.end()) {
        return false;
    }
    *addr = it->second.first;
    *port = it->second.second;
    return true;
}

// One call of the handler. The thread name and the guest TLS flag are part of it because they can
// only be read on the thread that made the call.
struct Event {
    s32 ctx, conn, event, error;
    bool guest_tls;
    std::string thread;
};
std::mutex g_events_mutex;
std::condition_variable g_events_cv;
std::vector<Event> g_events;
// Runs on the library's thread, so it only takes its notes, stores them under the lock and wakes
// WaitEvent.
void Record(s32 ctx, s32 conn, s32 event, s32 error, u64) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    const bool guest_tls = runtime_thread_has_guest_tls() != 0;
    std::scoped_lock lock(g_events_mutex);
    g_events.push_back({ctx, conn, event, error, guest_tls, name});
    g_events_cv.notify_all();
}

// Waits for an event of that kind on the connection (any connection: 0).
std::optional<Event> WaitEvent(s32 event, s32 conn = 0) {
    // The scan starts at the oldest event, so one that came before the wait is found too. Events
    // are not removed: waiting twice for the same kind and connection returns the same first
    // event. After the give-up time the result is empty.
    std::unique_lock lock(g_events_mutex);
    std::optional<Event> found;
    g_events_cv.wait_until(lock, QmTest::GiveUpTime(), [&] {
        for (const Event& e : g_events) {
            if (e.event == event && (conn == 0 || e.conn == conn)) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}
// Returns a copy, so a test can walk the list while the handler goes on adding to it.
std::vector<Event> Events() {
    std::scoped_lock lock(g_events_mutex);
    return g_events;
}

// A transport of its own, signed in to the relay, that speaks signaling by hand.
class ScriptedPeer {
public:
    // Each peer signs in under a name of its own, so that the relay never
    // forwards to a peer of an earlier case.
    ScriptedPeer(RelayTest::FakeRelay& relay, const std::string& base)
        : account_(base + std::to_string(++serial_)) {
        // The peer gets its own host information and its own key file in its own directory, so it
        // shares neither with bob's transport in this same process.
        Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_;
        options.server_key_file = dir_ / "keys.txt";
        transport_ = std::make_unique<Net::P2PTransport>(std::move(options));
        transport_->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account_, "pw-" + account_,
                                        Net::LinkAuth::HexOf(relay.PublicKey()));
        // The constructor waits for the relay's welcome, so a test can send as soon as the peer
        // exists.
        EXPECT_TRUE(transport_->Start());
        EXPECT_TRUE(WaitUntil([&] { return transport_->ServerLinkWelcomed(); }));
    }
    // The transport is stopped before the members it was given, host_ and the directory, are
    // destroyed.
    ~ScriptedPeer() {
        transport_->ShutdownForGood();
    }
    const std::string& Name() const {
        return account_;
    }
    u32 Addr() const {
        // The address is computed from the account name alone, which lets a test know a peer's
        // address without asking the relay.
        return Net::AdvertisedAddressOf(account_);
    }
    u16 Port() const {
        return htons(transport_->PhysicalPort());
    }
    // Lets bob find this peer by name. Tests in which bob activates need it; where alice makes the
    // first move, bob learns her address from her packet.
    void Publish() {
        std::scoped_lock lock(g_book_mutex);
        g_book[account_] = {Addr(), Port()};
    }
    // Sends one 50-byte control packet to bob. The sender is the claimed name if there is one, and
    // the external address is the peer's own unless the caller gives another.
    void SendControl(Sig::ControlKind kind, const std::string& to, u16 reason = 0, std::optional<u32> external = {}) {
        Sig::SignalingControl packet;
        packet.kind = static_cast<u8>(kind);
        packet.sender = Sig::IdBytes(claimed_.empty() ? account_ : claimed_);
        packet.receiver = Sig::IdBytes(to);
        packet.conn_id = 1000;
        packet.external_addr = external.value_or(Addr());
        packet.reason = reason;
        const auto bytes = Sig::EncodeControl(packet);
        ASSERT_EQ(transport_->SendInternal(bytes.data(), 50, BobAddr(), BobPort()), 50);
    }
    // The handshake is a 62-byte packet. Its timestamp comes back in the reply, so a test can tell
    // which request was answered.
    void SendHandshake(Sig::HandshakeKind kind, const std::string& to, u64 timestamp) {
        Sig::SignalingHandshake packet;
        packet.kind = static_cast<u8>(kind);
        packet.sender = Sig::IdBytes(claimed_.empty() ? account_ : claimed_);
        packet.receiver = Sig::IdBytes(to);
        packet.timestamp = timestamp;
        const auto bytes = Sig::EncodeHandshake(packet);
        ASSERT_EQ(transport_->SendInternal(bytes.data(), 62, BobAddr(), BobPort()), 62);
    }
    // An echo names no sender or receiver, only a connection id and a timestamp. A request carries
    // whatever the peer likes; a reply must carry bob's connection id.
    void SendEcho(bool reply, u32 conn_id, u64 timestamp) {
        const auto bytes = Sig::EncodeEcho({reply, conn_id, timestamp});
        ASSERT_EQ(transport_->SendInternal(bytes.data(), 17, BobAddr(), BobPort()), 17);
    }
    /// The next echo reply, waiting for it.
    std::optional<Sig::SignalingEcho> NextEchoReply() {
        std::optional<Sig::SignalingEcho> found;
        WaitUntil([&] {
            u8 buffer[256];
            s32 size;
            // Empties the Signaling channel until a reply turns up. Handshakes and echo requests
            // read on the way are thrown away, so a test must take a handshake it needs before
            // calling this.
            while ((size = transport_->ReceiveInternal(Net::InternalChannel::Signaling, buffer, 256, nullptr, nullptr)) > 0) {
                auto echo = Sig::DecodeEcho(std::span<const u8>(buffer, size));
                if (echo && echo->reply) {
                    found = echo;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    /// Sends as if it were another account (the relay still stamps its own source).
    void ClaimToBe(std::string id) {
        // Changes only the sender written in later packets. Name, Addr and Publish keep to the
        // real account.
        claimed_ = std::move(id);
    }
    /// The next control packet of that kind, waiting for it.
    std::optional<Sig::SignalingControl> NextControl(Sig::ControlKind kind) {
        std::optional<Sig::SignalingControl> found;
        WaitUntil([&] {
            u8 buffer[256];
            u32 addr = 0;
            u16 port = 0;
            s32 size;
            // Control packets of other kinds are dropped while looking, so tests must ask for
            // packets in the order bob sends them. Waiting for EstablishedNotice first would lose
            // an ActivationReply that came before it.
            while ((size = transport_->ReceiveInternal(Net::InternalChannel::Control, buffer, 256, &addr, &port)) > 0) {
                auto packet = Sig::DecodeControl(std::span<const u8>(buffer, size));
                if (packet && packet->kind == static_cast<u8>(kind)) {
                    EXPECT_EQ(addr, BobAddr()) << "from bob's advertised address";
                    found = packet;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    /// Waits until every datagram that had reached the transport was handled,
    /// then takes the control packets of that kind waiting now.
    int CountControlNow(RelayTest::FakeRelay& relay, Sig::ControlKind kind) {
        // First the relay finishes what it holds, then the transport must go idle twice more. One
        // pass would not be enough, as the pass under way when the counter was read may have
        // missed the last datagram.
        relay.Sync();
        const u64 seen = transport_->IdlePasses();
        EXPECT_TRUE(WaitUntil([&] { return transport_->IdlePasses() >= seen + 2; }));
        int count = 0;
        u8 buffer[256];
        s32 size;
        // This empties the Control channel, so packets of other kinds waiting there are gone
        // afterwards.
        while ((size = transport_->ReceiveInternal(Net::InternalChannel::Control, buffer, 256, nullptr, nullptr)) > 0) {
            const auto packet = Sig::DecodeControl(std::span<const u8>(buffer, size));
            count += packet && packet->kind == static_cast<u8>(kind) ? 1 : 0;
        }
        return count;
    }
    // Returns the next handshake of whatever kind, leaving the caller to check it. Echoes on the
    // same channel do not decode as handshakes and are skipped.
    std::optional<Sig::SignalingHandshake> NextHandshake() {
        std::optional<Sig::SignalingHandshake> found;
        WaitUntil([&] {
            u8 buffer[256];
            s32 size;
            while ((size = transport_->ReceiveInternal(Net::InternalChannel::Signaling, buffer, 256, nullptr, nullptr)) > 0) {
                if (auto packet = Sig::DecodeHandshake(std::span<const u8>(buffer, size))) {
                    found = packet;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Bob is this process's own transport, so his address follows from his name and his port from
    // the configured P2P port.
    static u32 BobAddr() {
        return Net::AdvertisedAddressOf("bob");
    }
    static u16 BobPort() {
        return htons(Net::GetP2PConfiguredPort());
    }

private:
    std::string account_;
    std::string claimed_;
    QmTest::TempDir dir_;
    // The transport holds a pointer to this, so it must stay declared before transport_: members
    // are destroyed in reverse order.
    NetUtil::NetUtilInternal host_;
    std::unique_ptr<Net::P2PTransport> transport_;
    // One count for all base names: if the first peer made is "alice1", a "mallory" made next is
    // "mallory2".
    static inline int serial_ = 0;
};

// An entry with nothing to do, started with no delay just to wake the callout thread. It is global
// so that it outlives the test that started it.
Libraries::Np::NpCommon::OrbisNpCalloutEntry g_poke{};
void Nothing(void*) {}

class SignalingOverRelay : public ::testing::Test {
protected:
    // The relay, bob's sign-in, the hooks and the clocks are set up once for the suite, because
    // the transport belongs to the process. The library itself is started and stopped for each
    // test.
    static void SetUpTestSuite() {
        relay_ = new RelayTest::FakeRelay();
        // The link has to be configured before EnsureP2PTransport, which starts bob's transport
        // with it.
        Net::ConfigureServerLink(relay_->AddrNet(), relay_->PortNet(), "bob", "pw-bob",
                                 Net::LinkAuth::HexOf(relay_->PublicKey()));
        ASSERT_TRUE(Net::EnsureP2PTransport());
        ASSERT_TRUE(WaitUntil([] { return Net::ServerLinkWelcomed(); }));
        Sig::Stubs::SetTransportHooks(Sig::Stubs::PeerTransportHooks());
        Sig::Stubs::SetPeerResolver(&ResolveFromBook);
        // Both clocks read the same function, so a deadline set by the library and the callout
        // thread that checks it agree on the time.
        Sig::SetSignalingClock(&ManualClock);
        Libraries::Np::NpCommon::SetCalloutClock(&ManualClock);
    }
    // Hooks, resolver and clocks are process-wide; they are put back so that tests outside this
    // suite find none of them, and the relay goes last.
    static void TearDownTestSuite() {
        Sig::Stubs::SetTransportHooks({});
        Sig::Stubs::SetPeerResolver(nullptr);
        Sig::SetSignalingClock(nullptr);
        Libraries::Np::NpCommon::SetCalloutClock(nullptr);
        delete relay_;
    }
    void SetUp() override {
        {
            // WaitEvent finds old events too, so one left from the previous test could satisfy a
            // wait in this one.
            std::scoped_lock lock(g_events_mutex);
            g_events.clear();
        }
        ASSERT_EQ(Sig::sceNpSignalingInitialize(0, 0, 0, 0), 0);
        const OrbisNpId bob = MakeNpId("bob");
        ASSERT_EQ(Sig::sceNpSignalingCreateContext(&bob, &Record, nullptr, &ctx_), 0);
    }
    void TearDown() override {
        EXPECT_EQ(Sig::sceNpSignalingTerminate(), 0);
        // Removes the script that drops every datagram, which ConnectTimeoutEndsAnUnreachablePeer
        // leaves behind.
        relay_->SetForwardScript({});
    }
    // Moves the clock on and wakes the callout thread.
    static void Advance(s64 us) {
        // The clock must move before the wake-up. The other way round, the thread could wake, read
        // the old time and go back to sleep with the deadline already passed.
        g_clock += us;
        Libraries::Np::NpCommon::sceNpCalloutStartOnCtx(&Sig::g_callout_ctx, &g_poke, 0, &Nothing, nullptr);
    }
    // In these tests 1 is a pending connection and 2 an established one. The connection id is not
    // wanted here.
    static s32 StatusOf(const std::string& peer) {
        int conn = 0;
        return Sig::GetConnectionStatusForPeer(peer, &conn);
    }
    // Success only means that the connection exists; while it has no endpoint yet, the answer is a
    // pair of zeros.
    static std::pair<u32, u16> AddressOf(const std::string& peer) {
        u32 addr = 0;
        u16 port = 0;
        EXPECT_TRUE(Sig::GetPeerAddress(peer, &addr, &port));
        return {addr, port};
    }
    // Alice activates bob: bob answers and comes up at once.
    static s32 AnswerAlice(ScriptedPeer& alice) {
        // The reply is taken before the notice, as NextControl drops other kinds. Alice sends
        // nothing but the request, and bob still comes up.
        alice.SendControl(Sig::ControlKind::ActivationRequest, "bob");
        EXPECT_TRUE(alice.NextControl(Sig::ControlKind::ActivationReply));
        EXPECT_TRUE(alice.NextControl(Sig::ControlKind::EstablishedNotice));
        // The status is set by the library's threads, so it is polled and not read once.
        EXPECT_TRUE(WaitUntil([&] { return StatusOf(alice.Name()) == 2; }));
        return Sig::GetActiveConnectionIdForPeer(alice.Name());
    }

    static inline RelayTest::FakeRelay* relay_ = nullptr;
    s32 ctx_ = 0;
};

TEST_F(SignalingOverRelay, BobActivatesAliceKeepsAliveAndDiesOfSilence) {
    ScriptedPeer alice(*relay_, "alice");
    alice.Publish();
    const OrbisNpId peer = MakeNpId(alice.Name());
    s32 conn = 0;
    ASSERT_EQ(Sig::sceNpSignalingActivateConnection(ctx_, &peer, &conn), 0);

    const auto request = alice.NextControl(Sig::ControlKind::ActivationRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(Sig::IdText(request->sender), "bob");
    EXPECT_EQ(Sig::IdText(request->receiver), alice.Name());
    EXPECT_EQ(request->external_addr, ScriptedPeer::BobAddr()) << "bob's advertised address";
    // Alice has sent no signaling packet yet. Bob's side is established without waiting for her
    // answer.
    const auto established = WaitEvent(Sig::kEventEstablished, conn);
    ASSERT_TRUE(established);
    EXPECT_TRUE(established->guest_tls) << "the game's handler runs on a guest thread";
    // Linux keeps only 15 characters of a thread name, so "SceNpSignalingMain" reads back as
    // "SceNpSignalingM".
    EXPECT_EQ(established->thread, std::string("SceNpSignalingMain").substr(0, 15));
    ASSERT_TRUE(alice.NextControl(Sig::ControlKind::EstablishedNotice));
    EXPECT_EQ(AddressOf(alice.Name()), std::make_pair(alice.Addr(), alice.Port()));
    s32 status = 0;
    u32 addr = 0;
    u16 port = 0;
    ASSERT_EQ(Sig::sceNpSignalingGetConnectionStatus(ctx_, conn, &status, &addr, &port), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(addr, alice.Addr());

    // Now alice answers and announces her own side, and bob's game hears that the activation is
    // mutual.
    alice.SendControl(Sig::ControlKind::ActivationReply, "bob");
    alice.SendControl(Sig::ControlKind::EstablishedNotice, "bob");
    ASSERT_TRUE(WaitEvent(Sig::kEventMutualActivated, conn));

    // Echo probes: bob answers alice's request, and alice's reply to one of
    // bob's gives the connection its round-trip time.
    alice.SendEcho(false, 4242, 777);
    const auto answer = alice.NextEchoReply();
    ASSERT_TRUE(answer);
    // Connection id and timestamp come back exactly as alice sent them, although 4242 is no
    // connection of bob's.
    EXPECT_EQ(answer->conn_id, 4242u);
    EXPECT_EQ(answer->timestamp, 777u);
    // The reply carries a timestamp 1500 us before the present. The manual clock stands still, so
    // the round trip is exactly now - (now - 1500) = 1500.
    alice.SendEcho(true, static_cast<u32>(conn), static_cast<u64>(g_clock.load() - 1500));
    u32 rtt = 0;
    // Code 1 gives the round-trip time. It stays 0 until the reply has been handled, which is why
    // the wait asks for a value other than 0.
    ASSERT_TRUE(WaitUntil([&] { return Sig::sceNpSignalingGetConnectionInfo(ctx_, conn, 1, &rtt) == 0 && rtt != 0; }));
    EXPECT_EQ(rtt, 1500u);

    // Silent alice: the step at 45 s sends a request, the one at 90 s ends it.
    Advance(45'000'000);
    const auto keepalive = alice.NextHandshake();
    ASSERT_TRUE(keepalive);
    EXPECT_EQ(keepalive->kind, 3);
    EXPECT_EQ(keepalive->timestamp, static_cast<u64>(g_clock.load()));
    EXPECT_EQ(StatusOf(alice.Name()), 2) << "survives the first step";
    // Alice read the request but never answered it, so this second step, 90 s in all, finds her
    // silent and ends the connection.
    Advance(45'000'000);
    const auto dead = WaitEvent(Sig::kEventDead, conn);
    ASSERT_TRUE(dead);
    // The tests here see 0x80552711 when a time-out ends the connection, and 0x80552710 when the
    // peer closes it or its context is deleted.
    EXPECT_EQ(static_cast<u32>(dead->error), 0x80552711u);
    // Removed right after its event was queued (the handler may run first).
    EXPECT_TRUE(WaitUntil([&] { return !Sig::GetPeerAddress(alice.Name(), nullptr, nullptr); }));
}

TEST_F(SignalingOverRelay, AliceActivatesBobThenClosesWithEachReason) {
    const OrbisNpId bob = MakeNpId("bob");
    s32 second_ctx = 0;
    // The second context must exist before alice activates: the peer-activated event goes to it
    // and not to the context that owns the connection.
    ASSERT_EQ(Sig::sceNpSignalingCreateContext(&bob, &Record, nullptr, &second_ctx), 0);
    ScriptedPeer alice(*relay_, "alice");
    const s32 conn = AnswerAlice(alice);
    ASSERT_NE(conn, 0);
    EXPECT_EQ(AddressOf(alice.Name()), std::make_pair(alice.Addr(), alice.Port()));
    const auto activated = WaitEvent(Sig::kEventPeerActivated, conn);
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->ctx, second_ctx) << "the user's other context, not the owning one";

    // Reason 1 only says that the peer has deactivated; reason 0, sent below, ends the connection.
    alice.SendControl(Sig::ControlKind::Close, "bob", 1);
    ASSERT_TRUE(WaitEvent(Sig::kEventPeerDeactivated, conn));
    EXPECT_EQ(StatusOf(alice.Name()), 2) << "a deactivation keeps the connection";
    alice.SendControl(Sig::ControlKind::Close, "bob", 0);
    const auto dead = WaitEvent(Sig::kEventDead, conn);
    ASSERT_TRUE(dead);
    EXPECT_EQ(static_cast<u32>(dead->error), 0x80552710u);
}

// A third transport names alice: bob's connection to alice does not move.
TEST_F(SignalingOverRelay, AStrangerCannotCloseOrRedirectAnothersConnection) {
    ScriptedPeer alice(*relay_, "alice");
    const s32 conn = AnswerAlice(alice);
    ASSERT_NE(conn, 0);
    ScriptedPeer mallory(*relay_, "mallory");
    // The packets will name alice, but the relay still marks them as coming from mallory. That
    // mismatch is what bob has to go by.
    mallory.ClaimToBe(alice.Name());
    mallory.SendControl(Sig::ControlKind::Close, "bob", 0);
    mallory.SendHandshake(Sig::HandshakeKind::KeepaliveRequest, "bob", 1);
    mallory.SendControl(Sig::ControlKind::ActivationRequest, "bob");
    // Alice's own request afterwards goes through, so the stranger's were handled first.
    alice.SendHandshake(Sig::HandshakeKind::KeepaliveRequest, "bob", 77);
    const auto reply = alice.NextHandshake();
    ASSERT_TRUE(reply);
    // The stranger's request carried timestamp 1. Had bob answered it towards alice, her first
    // handshake would show 1 and not 77.
    EXPECT_EQ(reply->timestamp, 77u);
    EXPECT_EQ(StatusOf(alice.Name()), 2);
    // The same id as before shows that the connection was kept, not ended and made again.
    EXPECT_EQ(Sig::GetActiveConnectionIdForPeer(alice.Name()), conn);
    EXPECT_EQ(AddressOf(alice.Name()), std::make_pair(alice.Addr(), alice.Port()));
    EXPECT_EQ(mallory.CountControlNow(*relay_, Sig::ControlKind::ActivationReply), 0) << "nothing answered to the stranger";
    for (const Event& e : Events()) EXPECT_NE(e.event, Sig::kEventDead);
}

TEST_F(SignalingOverRelay, ForeignExternalAddressGivesTheSource) {
    ScriptedPeer alice(*relay_, "alice");
    // Alice is honest about her name but gives mallory's address as her external one.
    alice.SendControl(Sig::ControlKind::ActivationRequest, "bob", 0, Net::AdvertisedAddressOf("mallory"));
    ASSERT_TRUE(alice.NextControl(Sig::ControlKind::ActivationReply)) << "answered at its source";
    // Bob keeps the address the packet really came from, not the one written in it.
    EXPECT_EQ(AddressOf(alice.Name()), std::make_pair(alice.Addr(), alice.Port()));
}

TEST_F(SignalingOverRelay, DeactivationLingersSixtySeconds) {
    ScriptedPeer alice(*relay_, "alice");
    alice.Publish();
    const OrbisNpId peer = MakeNpId(alice.Name());
    s32 conn = 0;
    ASSERT_EQ(Sig::sceNpSignalingActivateConnection(ctx_, &peer, &conn), 0);
    ASSERT_TRUE(WaitEvent(Sig::kEventEstablished, conn));
    ASSERT_EQ(Sig::sceNpSignalingDeactivateConnection(ctx_, conn), 0);
    const auto close = alice.NextControl(Sig::ControlKind::Close);
    ASSERT_TRUE(close);
    // The local deactivation tells the peer with reason 1, the kind that leaves her side's
    // connection in place.
    EXPECT_EQ(close->reason, 1);
    ASSERT_EQ(Sig::sceNpSignalingDeactivateConnection(ctx_, conn), 0) << "again during the linger: nothing";
    // One microsecond short of the 60 s. The step of 1 below reaches 60,000,000 us exactly, and
    // that is enough for the time-out to fire.
    Advance(59'999'999);
    EXPECT_EQ(StatusOf(alice.Name()), 2) << "still established while it lingers";
    Advance(1);
    const auto dead = WaitEvent(Sig::kEventDead, conn);
    ASSERT_TRUE(dead);
    EXPECT_EQ(static_cast<u32>(dead->error), 0x80552711u);
}

// Nothing gets through and the peer cannot be resolved: the connect time-out.
TEST_F(SignalingOverRelay, ConnectTimeoutEndsAnUnreachablePeer) {
    RelayTest::FakeRelay::ForwardScript drop_all;
    // The set holds the numbers of the datagrams to drop; 0 to 99999 covers far more than this
    // test can send.
    for (u64 i = 0; i < 100000; ++i) drop_all.drop.insert(i);
    relay_->SetForwardScript(drop_all);
    // This name was never published, so the resolver has no answer for it either.
    const OrbisNpId peer = MakeNpId("nobody_here");
    s32 conn = 0;
    ASSERT_EQ(Sig::sceNpSignalingActivateConnection(ctx_, &peer, &conn), 0);
    // GetPeerAddress takes null outputs and then just tells whether a connection to the peer
    // exists.
    EXPECT_TRUE(WaitUntil([] { return Sig::GetPeerAddress("nobody_here", nullptr, nullptr); }));
    EXPECT_EQ(AddressOf("nobody_here"), std::make_pair(0u, u16{0})) << "no endpoint yet: true with zeros";
    // The connect limit is 30 s: still pending at 29,999,999 us, ended by the one microsecond that
    // follows.
    Advance(29'999'999);
    EXPECT_EQ(StatusOf("nobody_here"), 1);
    Advance(1);
    const auto dead = WaitEvent(Sig::kEventDead, conn);
    ASSERT_TRUE(dead);
    EXPECT_EQ(static_cast<u32>(dead->error), 0x80552711u);
}

// Contexts made and deleted while packets arrive and events are delivered.
TEST_F(SignalingOverRelay, ContextsComeAndGoWhileTheThreadsRun) {
    ScriptedPeer alice(*relay_, "alice");
    alice.Publish();
    const OrbisNpId bob = MakeNpId("bob");
    const OrbisNpId peer = MakeNpId(alice.Name());
    for (int round = 0; round < 20; ++round) {
        s32 ctx = 0;
        ASSERT_EQ(Sig::sceNpSignalingCreateContext(&bob, &Record, nullptr, &ctx), 0);
        s32 conn = 0;
        ASSERT_EQ(Sig::sceNpSignalingActivateConnection(ctx, &peer, &conn), 0);
        // Neither packet is waited for, so they can reach bob before, during or after the deletion
        // below.
        alice.SendControl(Sig::ControlKind::EstablishedNotice, "bob");
        alice.SendHandshake(Sig::HandshakeKind::KeepaliveRequest, "bob", 5);
        ASSERT_EQ(Sig::sceNpSignalingDeleteContext(ctx), 0);
    }
    // The fixture's own context goes too. TearDown still calls Terminate, which has to work with
    // no context left.
    ASSERT_EQ(Sig::sceNpSignalingDeleteContext(ctx_), 0);
    // Each deleted context still heard of its connection's end.
    ASSERT_TRUE(WaitUntil([] {
        int dead = 0;
        // Events arrive on the library's thread after DeleteContext has returned, so the count is
        // polled until there is at least one end for each of the 20 rounds.
        for (const Event& e : Events()) dead += e.event == Sig::kEventDead ? 1 : 0;
        return dead >= 20;
    }));
    for (const Event& e : Events()) {
        if (e.event == Sig::kEventDead) {
            // The clock is not moved in this test, so each end has to come from the deletion and
            // not from a time-out.
            EXPECT_EQ(static_cast<u32>(e.error), 0x80552710u);
        }
    }
    Sig::OrbisNpSignalingConnectionStatistics stats{};
    ASSERT_EQ(Sig::sceNpSignalingGetConnectionStatistics(&stats), 0);
    // No connection may outlive the contexts, not even one touched by a packet that arrived late.
    EXPECT_EQ(stats.current, 0u);
}

// Two processes, each with its own transport and signaling, on the relay.
TEST(SignalingProcesses, TwoPeersConnectThroughTheRelay) {
    // This test uses none of the suite's fixture: it has a relay of its own, and the library runs
    // only in the two child processes.
    RelayTest::FakeRelay relay;
    const std::string driver = QmTest::BuiltProgram("qm-np-signaling-peer");
    const std::string relay_port = std::to_string(relay.Port());
    const std::string key = Net::LinkAuth::HexOf(relay.PublicKey());
    // Fixed UDP ports, so each side can resolve the other.
    const auto free_port = [] {
        // Binding to port 0 lets the system choose an unused port, which is then read back from
        // the socket.
        Platform::UdpSocket socket;
        EXPECT_TRUE(socket.Open() && socket.Bind({0x7F000001, 0}));
        return socket.LocalEndpoint().value_or(Platform::Ipv4Endpoint{}).port;
    };
    const u16 port_a = free_port();
    const u16 port_b = free_port();
    // Each process has a user directory of its own, while marks is handed to both.
    QmTest::TempDir dir_a, dir_b, marks;
    // Each result is written by one thread and read only after both joins, so no lock is needed.
    QmTest::ProcessResult a, b;
    // RunProcess returns when its program has ended, and each side needs the other to be running,
    // so each gets a thread.
    std::thread run_a([&] {
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_GPU_USER_DIR", dir_a.path().string()}, {"LARKSPUR_P2P_PORT", std::to_string(port_a)}};
        // The two argument lists mirror each other: own name, the other's name, the other's port,
        // and the part to play. The process's own port comes from its environment.
        a = QmTest::RunProcess({driver, relay_port, key, "alice_a", "bobby_b", std::to_string(port_b), "activate",
                                marks.path().string()},
                               options);
    });
    std::thread run_b([&] {
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_GPU_USER_DIR", dir_b.path().string()}, {"LARKSPUR_P2P_PORT", std::to_string(port_b)}};
        b = QmTest::RunProcess({driver, relay_port, key, "bobby_b", "alice_a", std::to_string(port_a), "answer",
                                marks.path().string()},
                               options);
    });
    run_a.join();
    run_b.join();
    EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
    EXPECT_NE(a.out.find("ESTABLISHED"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("MUTUAL_ACTIVATED"), std::string::npos) << a.out;
    // Only the answering side hears PEER_ACTIVATED; both sides see the connection established and
    // then mutual.
    EXPECT_NE(b.out.find("PEER_ACTIVATED"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("ESTABLISHED"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("MUTUAL_ACTIVATED"), std::string::npos) << b.out;
    EXPECT_NE(a.out.find("peer address ok"), std::string::npos) << a.out;
    EXPECT_NE(b.out.find("peer address ok"), std::string::npos) << b.out;
}

} // namespace signaling_link_test
} // namespace
