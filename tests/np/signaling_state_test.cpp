// The signaling state on its own: the id allocators, the activation budget,
// the probes' statistics, the peer-net-info ids, and the handling of control
// packets and handshakes, with the sends captured by hooks and the state set
// up directly (no threads, no callouts).

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"

namespace {
namespace signaling_state_test {

namespace Sig = Libraries::Np::NpSignaling;
using Libraries::Np::MakeNpId;
using Libraries::Np::OrbisNpId;

// Time in microseconds, moved by hand. The fixture does not put it back between tests, so tests
// work with differences from the current value and not with the start value.
std::atomic<s64> g_now{9'000'000'000};
s64 ManualNow() {
    return g_now.load();
}

// The control flag records which of the two hooks the packet left through, since control packets
// and signaling datagrams have separate send functions.
struct Sent {
    bool control;
    std::vector<u8> bytes;
    u32 addr;
    u16 port;
};
std::mutex g_sent_mutex;
std::vector<Sent> g_sent;

// Does the work for both hooks. The hooks are plain function pointers with no room for an extra
// argument, so the two small functions below supply the flag.
s32 Capture(bool control, const void* data, u32 length, u32 addr, u16 port) {
    std::scoped_lock lock(g_sent_mutex);
    const auto* bytes = static_cast<const u8*>(data);
    g_sent.push_back({control, {bytes, bytes + length}, addr, port});
    return static_cast<s32>(length);
}
s32 CaptureControl(const void* data, u32 length, u32 addr, u16 port) {
    return Capture(true, data, length, addr, port);
}
s32 CaptureSignaling(const void* data, u32 length, u32 addr, u16 port) {
    return Capture(false, data, length, addr, port);
}

// Does nothing: the tests read events from g_dispatch_queue, where they wait before any handler is
// called.
void Handler(s32, s32, s32, s32, u64) {}

// Stands in for the random source, so the connection ids drawn from it can be predicted.
u32 g_seed_value = 0;
u32 FixedSeed() {
    return g_seed_value;
}

// Addresses and ports are in network byte order, as the send hooks and packet handlers take them.
// The two hosts differ in both address and port, so a test can combine one's address with the
// other's port.
const u32 kAliceAddr = htonl(0x0A000001);
const u16 kAlicePort = htons(5001);
const u32 kMalloryAddr = htonl(0x0A000066);
const u16 kMalloryPort = htons(5066);

class SignalingState : public ::testing::Test {
protected:
    void SetUp() override {
        Sig::Stubs::TransportHooks hooks;
        hooks.control_send_to = &CaptureControl;
        hooks.signaling_send_to = &CaptureSignaling;
        Sig::Stubs::SetTransportHooks(hooks);
        Sig::SetSignalingClock(&ManualNow);
        Common::Singleton<NetUtil::NetUtilInternal>::Instance()->SetExternalIp(htonl(0x0A0000BB));
        Reset();
        Sig::SignalingMutexGuard guard;
        // Has to follow Reset, which clears the flag.
        Sig::g_initialized = true;
    }
    // Everything SetUp or a test replaced is put back, including the seed source that one test
    // installs, because these are process-wide settings.
    void TearDown() override {
        Reset();
        Sig::Stubs::SetTransportHooks({});
        Sig::SetSignalingClock(nullptr);
        Sig::SetSeedSource(nullptr);
        Common::Singleton<NetUtil::NetUtilInternal>::Instance()->SetExternalIp(0);
    }
    // Brings the shared state to empty before and after each test. The signaling lock is released
    // before the dispatch lock is taken, so the two are not held together here.
    static void Reset() {
        {
            Sig::SignalingMutexGuard guard;
            Sig::g_initialized = false;
            Sig::g_contexts.clear();
            Sig::g_connections.clear();
            // Has to be emptied along with g_connections, since it maps a context and peer to a
            // connection id and would otherwise point at entries that are gone.
            Sig::g_npid_to_conn.clear();
            Sig::g_pending_activations.clear();
            Sig::g_peer_netinfo_results.clear();
            // With the counter at 0, the next context gets id 1.
            Sig::g_last_assigned_context_id = 0;
        }
        std::scoped_lock lock(Sig::g_dispatch_mutex);
        Sig::g_dispatch_queue.clear();
        std::scoped_lock sent(g_sent_mutex);
        g_sent.clear();
    }
    // Writes a context straight into the state. The id is picked and stored under one guard, so it
    // cannot be given out twice. Fewer than eight contexts may exist when this is called, because
    // the allocator returns -1 once all eight ids are taken. The default SDK version 0 is below
    // the limit's threshold, so such contexts activate without a budget.
    static s32 AddContext(const std::string& owner, u32 sdk = 0) {
        Sig::SignalingMutexGuard guard;
        const int id = Sig::AllocateContextIdLocked();
        Sig::NpSignalingContext ctx;
        ctx.handler = &Handler;
        ctx.valid = true;
        ctx.flags = Sig::kContextOptionBit;
        ctx.sdk_version = sdk;
        ctx.owner_np_id = MakeNpId(owner);
        ctx.owner_online_id = ctx.owner_np_id.handle;
        // The budget is full and dated now, so no credit has built up from earlier time when a
        // test begins to spend it.
        ctx.budget_us = Sig::kBudgetFullUs;
        ctx.budget_time_us = Sig::NowUs();
        Sig::g_contexts[id] = ctx;
        return id;
    }
    // An established connection of ctx to the peer with a known endpoint.
    static s32 AddEstablished(s32 ctx, const std::string& peer, u32 addr, u16 port) {
        Sig::SignalingMutexGuard guard;
        const int id = Sig::AllocateConnectionIdLocked();
        Sig::ConnectionInfo conn;
        conn.conn_id = id;
        conn.ctx_id = ctx;
        conn.peer_addr = addr;
        conn.peer_port = port;
        // status, state and established describe one condition and are set together; changing one
        // alone would give a mix that the code does not expect.
        conn.status = 2;
        conn.state = Sig::kStateEstablished;
        conn.established = true;
        conn.locally_activated = true;
        // The connection begins as if its Established event had already gone out, so event lists
        // hold just what the tested call adds.
        conn.established_event_sent = true;
        conn.peer_np_id = MakeNpId(peer);
        conn.peer_online_id = conn.peer_np_id.handle;
        // A time far before g_now, so any packet that counts as hearing from the peer changes the
        // field visibly.
        conn.last_heard_us = 1;
        Sig::g_connections[id] = conn;
        // The second map leads from the context and peer to this id. Both maps must be filled, or
        // a lookup by peer would miss a connection that exists by id.
        Sig::g_npid_to_conn[Sig::MakeCtxNpIdKey(ctx, conn.peer_np_id)] = id;
        return id;
    }
    static std::vector<Sent> TakeSent() {
        std::scoped_lock lock(g_sent_mutex);
        return std::exchange(g_sent, {});
    }
    // Returns event and error code in the order they were queued and empties the queue. The
    // context and connection ids are left out, so comparisons do not depend on which ids were
    // allocated.
    static std::vector<std::pair<s32, s32>> TakeEvents() {
        std::scoped_lock lock(Sig::g_dispatch_mutex);
        std::vector<std::pair<s32, s32>> events;
        for (const auto& e : Sig::g_dispatch_queue) events.emplace_back(e.event, e.error_code);
        Sig::g_dispatch_queue.clear();
        return events;
    }
    // Returns a copy, so a test can compare before and after without holding the lock. The id must
    // exist, because at() throws otherwise; HasConnection is the check to make first.
    static Sig::ConnectionInfo Connection(s32 id) {
        Sig::SignalingMutexGuard guard;
        return Sig::g_connections.at(id);
    }
    static bool HasConnection(s32 id) {
        Sig::SignalingMutexGuard guard;
        return Sig::g_connections.contains(id);
    }
    // The connection id in the packet is a fixed 7, and no test matches it to the local
    // connection's id. What identifies the connection here is the pair of names and the source
    // endpoint.
    static Sig::SignalingControl Control(Sig::ControlKind kind, const std::string& from, const std::string& to,
                                         u32 external = 0, u16 reason = 0) {
        Sig::SignalingControl packet;
        packet.kind = static_cast<u8>(kind);
        packet.sender = Sig::IdBytes(from);
        packet.receiver = Sig::IdBytes(to);
        packet.conn_id = 7;
        packet.external_addr = external;
        packet.reason = reason;
        return packet;
    }
};

TEST(SignalingHelpers, ParsesDottedIpv4OnlyWhenWhole) {
    const std::pair<const char*, u32> cases[] = {
        {"10.0.1.2", htonl(0x0A000102)}, {"255.255.255.255", 0xFFFFFFFF}, {"0.0.0.0", 0},
        {"1.2.3", 0},   {"1.2.3.4.5", 0}, {"1..3.4", 0}, {"256.1.1.1", 0}, {"1.2.3.4 ", 0},
        {"a.b.c.d", 0}, {"", 0},          {"01.2.3.4", htonl(0x01020304)}, {"1.2.3.0004", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Sig::ParseIpv4Nbo(text), expected) << "'" << text << "'";
    }
}

TEST(SignalingHelpers, EventNamesAndStates) {
    const std::pair<s32, const char*> names[] = {
        {0, "DEAD"}, {1, "ESTABLISHED"}, {2, "NETINFO_ERROR"}, {3, "NETINFO_RESULT"}, {10, "PEER_ACTIVATED"},
        {11, "PEER_DEACTIVATED"}, {12, "MUTUAL_ACTIVATED"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"},
    };
    for (const auto& [event, name] : names) EXPECT_STREQ(Sig::SignalingEventName(event), name) << event;
    // Status 2 maps to state 10 and status 1 to 1; a status outside the known range, such as 7,
    // falls back to 0.
    EXPECT_EQ(Sig::ConnectionStateFromStatus(2), 10u);
    EXPECT_EQ(Sig::ConnectionStateFromStatus(1), 1u);
    EXPECT_EQ(Sig::ConnectionStateFromStatus(0), 0u);
    EXPECT_EQ(Sig::ConnectionStateFromStatus(7), 0u);
}

// The integer mean of the positive samples; zeros count as lost probes.
TEST(SignalingHelpers, ProbeStatistics) {
    struct Case {
        std::array<s32, 6> samples;
        s32 average, loss;
    };
    // -1 is an unused slot and counts for neither figure. {100, 0} has one loss in two probes, so
    // 50 percent with an average of 100. {10, 20, 31} sums to 61, and 61 / 3 is cut to 20. One
    // loss in six gives 100 / 6, cut to 16. All -1 and all 0 must both give an average of 0
    // without dividing by zero.
    const Case cases[] = {
        {{-1, -1, -1, -1, -1, -1}, 0, 0},
        {{100, 0, -1, -1, -1, -1}, 100, 50},
        {{10, 20, 31, -1, -1, -1}, 20, 0},
        {{0, 0, 0, 0, 0, 0}, 0, 100},
        {{5, 5, 5, 0, 5, 5}, 5, 16},
    };
    for (const Case& c : cases) {
        Sig::ConnectionInfo conn;
        conn.rtt_samples = c.samples;
        EXPECT_EQ(Sig::AverageProbeRtt(conn), c.average);
        EXPECT_EQ(Sig::ProbeLossPercent(conn), c.loss);
    }
}

TEST_F(SignalingState, ContextIdsOneToEightCycling) {
    std::vector<s32> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(AddContext("owner" + std::to_string(i)));
    EXPECT_EQ(ids, (std::vector<s32>{1, 2, 3, 4, 5, 6, 7, 8}));
    {
        // The full set must give -1 and leave the counter at 8. Ids 3 and 1 are then freed in that
        // order to show that the search goes on from the counter and not from the id freed last.
        Sig::SignalingMutexGuard guard;
        EXPECT_EQ(Sig::AllocateContextIdLocked(), -1) << "a ninth";
        EXPECT_EQ(Sig::g_last_assigned_context_id, 8) << "unchanged by the failure";
        Sig::g_contexts.erase(3);
        Sig::g_contexts.erase(1);
    }
    EXPECT_EQ(AddContext("again"), 1) << "after 8 comes 1";
    // The counter is at 1 now; 2 is still in use, so the search passes over it to 3.
    EXPECT_EQ(AddContext("again2"), 3);
}

// (r / 16385) mod 32768 from the random value, 0 taken as 1, then counting
// up and wrapping from 32767 to 1, never 0, skipping ids in use.
TEST_F(SignalingState, ConnectionIdsFromTheSeedWrapAndSkip) {
    struct Case {
        u32 random;
        std::vector<int> in_use;
        std::vector<int> expected;
    };
    // Each seed is a multiple of 16385, so the division gives the factor exactly: 16385 * 5 starts
    // at 5. In the last case the first id is 32766, then 32767 and 1 are in use, and 0 is not an
    // id, so the next one is 2.
    const Case cases[] = {
        {16385u * 5, {}, {5, 6, 7}},
        {16385u * 32767, {}, {32767, 1, 2}},
        {0, {}, {1, 2}},
        {16385u * 32768, {}, {1, 2}},          // mod 32768 gives 0: taken as 1
        {16385u * 32766, {32767, 1}, {32766, 2, 3}},
    };
    for (const Case& c : cases) {
        // The value is set before the source is installed, so it is in place whenever the
        // allocator draws it. Installing the source in each round makes the ids start from that
        // round's seed instead of counting on from the last.
        g_seed_value = c.random;
        Sig::SetSeedSource(&FixedSeed);
        Sig::SignalingMutexGuard guard;
        Sig::g_connections.clear();
        // An entry in the map is what makes an id count as in use; its other fields do not matter
        // to the allocator.
        for (int id : c.in_use) Sig::g_connections[id].conn_id = id;
        std::vector<int> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const int id = Sig::AllocateConnectionIdLocked();
            got.push_back(id);
            // The allocator hands out a number, and its caller stores the entry that keeps the
            // number from being given again, as AddEstablished does too.
            Sig::g_connections[id].conn_id = id;
        }
        EXPECT_EQ(got, c.expected) << c.random;
        Sig::g_connections.clear();
    }
}

TEST_F(SignalingState, AllConnectionIdsInUse) {
    Sig::SignalingMutexGuard guard;
    // Fills the whole range from 1 up, so the search has to give up after one full round instead
    // of running on.
    for (int id = 1; id <= Sig::kMaxConnectionId; ++id) Sig::g_connections[id].conn_id = id;
    EXPECT_EQ(Sig::AllocateConnectionIdLocked(), -1);
    Sig::g_connections.erase(1234);
    // With a single free id, it must be found wherever the search happens to start.
    EXPECT_EQ(Sig::AllocateConnectionIdLocked(), 1234);
    Sig::g_connections.clear();
}

// SDK 0x01700000 and later: a burst of 100, then one per 6 s; older: no limit.
TEST_F(SignalingState, ActivationBudgetBySdkVersion) {
    struct Case {
        u32 sdk;
        int allowed_in_burst;
    };
    // 0x016FFFFF is the last version below the threshold and 0x01700000 the first with a limit.
    // The 1000 is where the counting loop stops, so reaching it stands for "no limit".
    for (const Case c : {Case{0x01700000, 100}, Case{0x05000000, 100}, Case{0x016FFFFF, 1000}, Case{0, 1000}}) {
        const s32 ctx_id = AddContext("owner");
        Sig::SignalingMutexGuard guard;
        // The reference stays valid while the guard is held and the entry is in the map; the erase
        // at the end of the round ends its use.
        Sig::NpSignalingContext& ctx = Sig::g_contexts[ctx_id];
        ctx.sdk_version = c.sdk;
        int allowed = 0;
        while (allowed < 1000 && Sig::ConsumeActivationBudgetGatedLocked(ctx)) ++allowed;
        // The clock stands still during the loop, so no credit comes in and the count is the burst
        // alone.
        EXPECT_EQ(allowed, c.allowed_in_burst) << std::hex << c.sdk;
        if (c.allowed_in_burst == 100) {
            // At 5,999,999 microseconds the credit is one short of a whole activation. The refused
            // attempt must not throw that credit away: one more microsecond has to complete the 6
            // s.
            g_now += 5'999'999;
            EXPECT_FALSE(Sig::ConsumeActivationBudgetGatedLocked(ctx)) << "within 6 s";
            g_now += 1;
            EXPECT_TRUE(Sig::ConsumeActivationBudgetGatedLocked(ctx)) << "6 s of credit";
        }
        Sig::g_contexts.erase(ctx_id);
    }
}

TEST_F(SignalingState, PeerNetInfoIdsAndOwnership) {
    const s32 a = AddContext("owner_a");
    const s32 b = AddContext("owner_b");
    Sig::SignalingMutexGuard guard;
    // The fixture's Reset leaves this counter alone, so the test sets it to get known ids. An id
    // is the counter added to 0x21000000.
    Sig::g_peer_netinfo_next_id = 1;
    const u32 first = Sig::StagePeerNetInfoResultLocked(a);
    const u32 second = Sig::StagePeerNetInfoResultLocked(a);
    EXPECT_EQ(first, 0x21000001u);
    EXPECT_EQ(second, 0x21000002u);
    // The refusal must leave the result in place, as the owner still takes it two steps later.
    EXPECT_FALSE(Sig::TakePeerNetInfoResultLocked(b, first, nullptr)) << "another context's";
    Sig::PeerNetInfoResult result;
    ASSERT_TRUE(Sig::TakePeerNetInfoResultLocked(a, first, &result));
    // The mapped address is the external address set up by the fixture; the local address is
    // reported as 0.
    EXPECT_EQ(result.mapped_addr, htonl(0x0A0000BB));
    EXPECT_EQ(result.local_addr, 0u);
    EXPECT_FALSE(Sig::TakePeerNetInfoResultLocked(a, first, nullptr)) << "consumed";
    // Dropping discards a result without reading it, and like taking it works once per id.
    EXPECT_TRUE(Sig::DropPeerNetInfoResultLocked(a, second));
    EXPECT_FALSE(Sig::DropPeerNetInfoResultLocked(a, second));
}

// A Close with reason 1 on an established connection keeps it; reason 0,
// or any reason before establishment, ends it with DEAD 0x80552710.
TEST_F(SignalingState, CloseReasons) {
    struct Case {
        u16 reason;
        bool established;
        bool kept;
        std::vector<std::pair<s32, s32>> events;
    };
    // Reason 1 keeps the connection only if it was established: a pending one has nothing to fall
    // back to and ends. Reason 7 shows that a value other than 1 is treated like 0.
    const Case cases[] = {
        {1, true, true, {{Sig::kEventPeerDeactivated, 0}}},
        {0, true, false, {{Sig::kEventDead, Sig::kErrDeadClosedByPeer}}},
        {1, false, false, {{Sig::kEventDead, Sig::kErrDeadClosedByPeer}}},
        {7, true, false, {{Sig::kEventDead, Sig::kErrDeadClosedByPeer}}},
    };
    const s32 ctx = AddContext("bob");
    for (const Case& c : cases) {
        const s32 id = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
        // Turns the entry into a pending one by changing all three fields that describe its
        // progress, matching what a local activation leaves behind.
        if (!c.established) {
            Sig::SignalingMutexGuard guard;
            auto& conn = Sig::g_connections[id];
            conn.established = false;
            conn.state = Sig::kStateActivating;
            conn.status = 1;
        }
        Sig::HandleControlPacket(kAliceAddr, kAlicePort,
                                 Control(Sig::ControlKind::Close, "alice", "bob", 0, c.reason));
        EXPECT_EQ(HasConnection(id), c.kept) << c.reason << " " << c.established;
        EXPECT_EQ(TakeEvents(), c.events) << c.reason << " " << c.established;
        Sig::SignalingMutexGuard guard;
        // Clears away the connection that reason 1 kept, so the next round does not find two for
        // the same peer. In the other rounds the id is already gone, and the call must accept
        // that.
        Sig::RemoveConnectionLocked(id);
    }
}

// Packets naming the peer but sent from anywhere else than the connection's
// endpoint change nothing; from the endpoint they take effect.
TEST_F(SignalingState, OnlyTheConnectionsEndpointMayChangeIt) {
    const s32 ctx = AddContext("bob");
    enum class What { CloseTerminate, CloseDeactivate, Notice, Request, KeepaliveRequest, KeepaliveReply };
    const What cases[] = {What::CloseTerminate, What::CloseDeactivate, What::Notice,
                          What::Request,        What::KeepaliveRequest, What::KeepaliveReply};
    for (const What what : cases) {
        const s32 id = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
        // Sends the same packet from whichever endpoint is given, so the only difference between
        // the stranger's delivery and the peer's is the source.
        const auto deliver = [&](u32 addr, u16 port) {
            switch (what) {
            case What::CloseTerminate:
                Sig::HandleControlPacket(addr, port, Control(Sig::ControlKind::Close, "alice", "bob", 0, 0));
                break;
            case What::CloseDeactivate:
                Sig::HandleControlPacket(addr, port, Control(Sig::ControlKind::Close, "alice", "bob", 0, 1));
                break;
            case What::Notice:
                Sig::HandleControlPacket(addr, port, Control(Sig::ControlKind::EstablishedNotice, "alice", "bob"));
                break;
            case What::Request:
                Sig::HandleControlPacket(addr, port,
                                         Control(Sig::ControlKind::ActivationRequest, "alice", "bob", addr));
                break;
            case What::KeepaliveRequest:
            case What::KeepaliveReply: {
                Sig::SignalingHandshake hs;
                // In a handshake, kind 3 is the keep-alive request and 4 its reply. These numbers
                // are separate from the control kinds, where 3 is Close.
                hs.kind = what == What::KeepaliveRequest ? 3 : 4;
                hs.sender = Sig::IdBytes("alice");
                hs.receiver = Sig::IdBytes("bob");
                // Ten microseconds in the past is a valid round trip, so a refusal can come from
                // the endpoint alone and not from the timestamp.
                hs.timestamp = static_cast<u64>(g_now.load() - 10);
                Sig::HandleHandshakePacket(addr, port, hs);
                break;
            }
            }
        };
        const Sig::ConnectionInfo before = Connection(id);
        // The first delivery differs in address and port, the second in the port alone. Checking
        // just the address would let the second one through.
        deliver(kMalloryAddr, kMalloryPort);
        deliver(kAliceAddr, kMalloryPort);
        ASSERT_TRUE(HasConnection(id)) << static_cast<int>(what);
        const Sig::ConnectionInfo after = Connection(id);
        EXPECT_EQ(after.peer_addr, before.peer_addr);
        EXPECT_EQ(after.peer_port, before.peer_port);
        EXPECT_EQ(after.state, before.state);
        EXPECT_EQ(after.last_heard_us, before.last_heard_us);
        EXPECT_EQ(after.peer_established, before.peer_established);
        // The helper made the connection without samples, so a count above 0 would mean that a
        // stranger's reply was timed.
        EXPECT_EQ(after.rtt_sample_count, 0u);
        EXPECT_TRUE(TakeSent().empty()) << static_cast<int>(what);
        EXPECT_TRUE(TakeEvents().empty()) << static_cast<int>(what);
        {
            Sig::SignalingMutexGuard guard;
            // An activation request from a stranger must not add a second connection beside the
            // existing one under the same peer name.
            EXPECT_EQ(Sig::g_connections.size(), 1u) << "no answerer made for the stranger";
        }

        deliver(kAliceAddr, kAlicePort);
        // The effect differs by packet: a removed connection, an answer, an event, a newer
        // last_heard_us or peer_established. HasConnection comes first because Connection throws
        // for a missing id, and the || stops before reaching it.
        const bool took_effect = !HasConnection(id) || !TakeSent().empty() || !TakeEvents().empty() ||
                                 Connection(id).last_heard_us != before.last_heard_us ||
                                 Connection(id).peer_established;
        EXPECT_TRUE(took_effect) << "from the endpoint: " << static_cast<int>(what);
        // The || above may stop before reading both lists, so what is left is emptied here to keep
        // it out of the next round.
        TakeSent();
        TakeEvents();
        Sig::SignalingMutexGuard guard;
        Sig::g_connections.clear();
        Sig::g_npid_to_conn.clear();
    }
}

// A keep-alive reply's timestamp comes from the peer: one from the future or
// past the clock's range records no round trip and computes no difference.
TEST_F(SignalingState, KeepaliveReplyTimestampsOutOfRangeGiveNoSample) {
    const s32 ctx = AddContext("bob");
    const u64 now = static_cast<u64>(g_now.load());
    // A timestamp equal to now still counts as a sample, and now + 1 is the first that does not.
    // Read as signed, ~0 would be -1 and look like a round trip of now + 1, while 2^63 would be
    // the lowest value, and subtracting it would overflow. Both have to be refused before the
    // difference is taken.
    const struct {
        u64 timestamp;
        u32 samples;
    } cases[] = {{now - 10, 1}, {now, 1}, {now + 1, 0}, {0x8000000000000000ull, 0}, {~0ull, 0}};
    for (const auto& c : cases) {
        const s32 id = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
        Sig::SignalingHandshake hs;
        hs.kind = 4;
        hs.sender = Sig::IdBytes("alice");
        hs.receiver = Sig::IdBytes("bob");
        hs.timestamp = c.timestamp;
        Sig::HandleHandshakePacket(kAliceAddr, kAlicePort, hs);
        // A bad timestamp costs the sample and nothing more: the connection itself must survive.
        ASSERT_TRUE(HasConnection(id)) << c.timestamp;
        EXPECT_EQ(Connection(id).rtt_sample_count, c.samples) << c.timestamp;
        TakeSent();
        TakeEvents();
        Sig::SignalingMutexGuard guard;
        Sig::g_connections.clear();
        Sig::g_npid_to_conn.clear();
    }
}

// An ActivationRequest makes an answerer connection under the context whose
// owner it names; its external address counts only when it is the source.
TEST_F(SignalingState, ActivationRequestEndpointIsTheSource) {
    const s32 ctx = AddContext("bob");
    struct Case {
        u32 external;
        u32 src;
    };
    // The source is the same in all cases while the packet claims the same address, a different
    // one or none. The stored endpoint must come out as the source each time, so a sender cannot
    // direct the connection's traffic at a third host.
    const Case cases[] = {{kAliceAddr, kAliceAddr}, {kMalloryAddr, kAliceAddr}, {0, kAliceAddr}};
    for (const Case& c : cases) {
        Sig::HandleControlPacket(c.src, kAlicePort,
                                 Control(Sig::ControlKind::ActivationRequest, "alice", "bob", c.external));
        u32 addr = 0;
        u16 port = 0;
        ASSERT_TRUE(Sig::GetPeerAddress("alice", &addr, &port));
        EXPECT_EQ(addr, c.src) << std::hex << c.external;
        EXPECT_EQ(port, kAlicePort);
        const auto sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].control);
        EXPECT_EQ(sent[0].addr, c.src) << "the reply goes to the source";
        const auto reply = Sig::DecodeControl(sent[0].bytes);
        ASSERT_TRUE(reply);
        // Kind 2 answers the activation request, with the names exchanged: the request's receiver
        // is now the sender.
        EXPECT_EQ(reply->kind, 2);
        EXPECT_EQ(Sig::IdText(reply->sender), "bob");
        EXPECT_EQ(Sig::IdText(reply->receiver), "alice");
        EXPECT_TRUE(TakeEvents().empty()) << "the answerer's own context gets no event";
        Sig::SignalingMutexGuard guard;
        ASSERT_EQ(Sig::g_connections.size(), 1u);
        // The packet names no context; the one found is the context whose owner is "bob", the
        // request's receiver.
        EXPECT_EQ(Sig::g_connections.begin()->second.ctx_id, ctx);
        Sig::g_connections.clear();
        Sig::g_npid_to_conn.clear();
    }
    // A receiver no context owns, or an unknown peer's Close: nothing.
    Sig::HandleControlPacket(kAliceAddr, kAlicePort, Control(Sig::ControlKind::ActivationRequest, "alice", "zed"));
    // The loop has emptied both maps, so "alice" is unknown here and her Close has no connection
    // to act on, even though "bob" has a context.
    Sig::HandleControlPacket(kAliceAddr, kAlicePort, Control(Sig::ControlKind::Close, "alice", "bob"));
    EXPECT_TRUE(TakeSent().empty());
    Sig::SignalingMutexGuard guard;
    EXPECT_TRUE(Sig::g_connections.empty());
}

TEST_F(SignalingState, KeepaliveRequestAnsweredAndReplyTimed) {
    const s32 ctx = AddContext("bob");
    const s32 id = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
    Sig::SignalingHandshake request;
    request.kind = 3;
    request.sender = Sig::IdBytes("alice");
    // This value is far ahead of g_now. The answering side must return it as it is, without
    // judging it, since it belongs to the requester's clock. The receiver field stays empty in
    // this request; the sender and the endpoint are enough to find the connection.
    request.timestamp = 0x0102030405060708ull;
    Sig::HandleHandshakePacket(kAliceAddr, kAlicePort, request);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].control);
    const auto reply = Sig::DecodeHandshake(sent[0].bytes);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, 4);
    EXPECT_EQ(reply->timestamp, request.timestamp) << "carried unchanged";
    // Besides being answered, the request counts as hearing from the peer.
    EXPECT_EQ(Connection(id).last_heard_us, g_now.load());

    Sig::SignalingHandshake answer;
    answer.kind = 4;
    answer.sender = Sig::IdBytes("alice");
    answer.timestamp = static_cast<u64>(g_now.load() + 1000);
    Sig::HandleHandshakePacket(kAliceAddr, kAlicePort, answer);
    EXPECT_EQ(Connection(id).rtt_sample_count, 0u) << "a future timestamp records nothing";
    answer.timestamp = static_cast<u64>(g_now.load() - 2500);
    Sig::HandleHandshakePacket(kAliceAddr, kAlicePort, answer);
    // The sample lands in slot 0, which shows that the refused reply before it used up no slot. It
    // is now minus the timestamp: 2500 microseconds.
    EXPECT_EQ(Connection(id).rtt_samples[0], 2500);
}

TEST_F(SignalingState, ControlPacketOfADeletedContextCarriesZeroSender) {
    // This connection is never stored in g_connections and context 5 does not exist, which leaves
    // no owner to take the sender's name from. The receiver comes from the connection itself and
    // the address from the machine, so both are still filled in.
    Sig::ConnectionInfo conn;
    conn.ctx_id = 5;
    conn.conn_id = 9;
    conn.peer_online_id = MakeNpId("alice").handle;
    Sig::SignalingMutexGuard guard;
    const auto packet = Sig::MakeControlLocked(conn, Sig::ControlKind::Close);
    EXPECT_EQ(packet.sender, (std::array<u8, 16>{}));
    EXPECT_EQ(Sig::IdText(packet.receiver), "alice");
    EXPECT_EQ(packet.external_addr, htonl(0x0A0000BB));
}

// Two activations of one peer share a connection; the owner's own NpId and
// an exhausted budget make nothing.
TEST_F(SignalingState, LocalActivation) {
    // This SDK version is the first with the budget, so the context may make 100 activations while
    // the clock stands still.
    const s32 ctx = AddContext("bob", 0x01700000);
    const OrbisNpId alice = MakeNpId("alice");
    s32 first = 0;
    s32 second = 0;
    ASSERT_EQ(Sig::ActivateConnectionLocal(ctx, alice, "alice", &first), 0);
    // Joining an existing connection returns its id and still costs one activation from the
    // budget.
    ASSERT_EQ(Sig::ActivateConnectionLocal(ctx, alice, "alice", &second), 0);
    EXPECT_EQ(first, second);
    {
        Sig::SignalingMutexGuard guard;
        EXPECT_EQ(Sig::g_pending_activations.size(), 1u) << "the second queues nothing";
        EXPECT_EQ(Sig::g_connections.at(first).state, Sig::kStateActivating);
        EXPECT_EQ(Sig::g_connections.at(first).status, 1u);
    }
    s32 none = 0;
    // Neither this refusal nor the one for the missing context 6 may spend budget. If either did,
    // the loop below would run out before its end.
    EXPECT_EQ(Sig::ActivateConnectionLocal(ctx, MakeNpId("bob"), "bob", &none), Sig::kErrOwnNpId);
    EXPECT_EQ(Sig::ActivateConnectionLocal(6, alice, "alice", &none), Sig::kErrContextNotFound);
    // Two activations were made above, so 98 more use up exactly 100 and the next is the 101st.
    for (int i = 0; i < 98; ++i) {
        ASSERT_EQ(Sig::ActivateConnectionLocal(ctx, alice, "alice", &none), 0) << i;
    }
    EXPECT_EQ(Sig::ActivateConnectionLocal(ctx, alice, "alice", &none), Sig::kErrBudgetExhausted)
        << "the 101st within 6 s";
    EXPECT_TRUE(TakeSent().empty()) << "activations leave on the dispatch thread";
}

// Echo requests go to active connections with an endpoint, at most one per
// connection per second.
TEST_F(SignalingState, EchoRequestsOncePerSecond) {
    const s32 ctx = AddContext("bob");
    const s32 id = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
    // Address and port 0 mean that no endpoint is known yet; this connection is established but
    // must be passed over.
    AddEstablished(ctx, "nowhere", 0, 0);
    Sig::SendEchoPings();
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "only the connection with an endpoint";
    const auto echo = Sig::DecodeEcho(sent[0].bytes);
    ASSERT_TRUE(echo);
    EXPECT_FALSE(echo->reply);
    // The echo carries the sender's own connection id, and the reply returns it, so the round trip
    // can be recorded on the right connection.
    EXPECT_EQ(echo->conn_id, static_cast<u32>(id));
    EXPECT_EQ(echo->timestamp, static_cast<u64>(g_now.load()));
    EXPECT_EQ(sent[0].addr, kAliceAddr);
    // 999,999 microseconds is one short of the second and the next step completes it. A call that
    // sends nothing must not restart the interval, or the last ping would stay away.
    g_now += 999'999;
    Sig::SendEchoPings();
    EXPECT_TRUE(TakeSent().empty()) << "within a second";
    g_now += 1;
    Sig::SendEchoPings();
    EXPECT_EQ(TakeSent().size(), 1u);
}

// A lingering connection ends when the game activates the peer again (DEAD
// 0x80552718) or the peer sends a new request (DEAD 0x80552710); either way
// a new connection takes its place.
TEST_F(SignalingState, LingeringConnectionGivesWayToANewOne) {
    const s32 ctx = AddContext("bob");
    for (const bool by_game : {true, false}) {
        const s32 old = AddEstablished(ctx, "alice", kAliceAddr, kAlicePort);
        {
            Sig::SignalingMutexGuard guard;
            // Models a connection the game has let go of but which has not ended yet: still
            // established, no longer locally activated.
            Sig::g_connections[old].lingering = true;
            Sig::g_connections[old].locally_activated = false;
        }
        if (by_game) {
            s32 fresh = 0;
            ASSERT_EQ(Sig::ActivateConnectionLocal(ctx, MakeNpId("alice"), "alice", &fresh), 0);
            // The old connection must not be revived or handed back, so the id has to be a new
            // one.
            EXPECT_NE(fresh, old);
            // The list holds DEAD alone: the new connection is merely pending and has nothing to
            // report. The error code tells the game whether it was replaced from this side or by
            // the peer.
            EXPECT_EQ(TakeEvents(), (std::vector<std::pair<s32, s32>>{{Sig::kEventDead, Sig::kErrDeadClosedHere}}));
        } else {
            Sig::HandleControlPacket(kAliceAddr, kAlicePort,
                                     Control(Sig::ControlKind::ActivationRequest, "alice", "bob", kAliceAddr));
            EXPECT_EQ(TakeEvents(), (std::vector<std::pair<s32, s32>>{{Sig::kEventDead, Sig::kErrDeadClosedByPeer}}));
        }
        EXPECT_FALSE(HasConnection(old));
        Sig::SignalingMutexGuard guard;
        // The old entry is gone and one new one stands in its place, whichever side started it.
        EXPECT_EQ(Sig::g_connections.size(), 1u);
        Sig::g_connections.clear();
        Sig::g_npid_to_conn.clear();
        // The game's activation queued a pending entry for the new connection, which would outlive
        // the two maps if it were not cleared as well.
        Sig::g_pending_activations.clear();
        TakeSent();
    }
}

// Deactivating a pending connection ends it at once, sending nothing; an
// answerer connection that never came up is terminated without an event.
TEST_F(SignalingState, PendingAndAnswererEndings) {
    const s32 ctx = AddContext("bob");
    s32 pending = 0;
    ASSERT_EQ(Sig::ActivateConnectionLocal(ctx, MakeNpId("alice"), "alice", &pending), 0);
    // No endpoint was ever learned for this peer, so there is nowhere to send a Close and the
    // ending is purely local.
    Sig::DeactivateConnectionFaithful(pending);
    EXPECT_EQ(TakeEvents(), (std::vector<std::pair<s32, s32>>{{Sig::kEventDead, Sig::kErrDeadClosedHere}}));
    EXPECT_FALSE(HasConnection(pending));
    EXPECT_TRUE(TakeSent().empty());

    // The external address is left at 0, so the source becomes carol's endpoint. The connection is
    // made by her request and not by a local activation.
    Sig::HandleControlPacket(kAliceAddr, kAlicePort, Control(Sig::ControlKind::ActivationRequest, "carol", "bob"));
    // Discards the answer to the request, so the list checked at the end holds only what the
    // termination sends.
    TakeSent();
    int answerer = 0;
    // The status is 0, but the id is still filled in. A nonzero id is what shows that the
    // connection exists.
    ASSERT_EQ(Sig::GetConnectionStatusForPeer("carol", &answerer), 0) << "not established without a server link";
    ASSERT_NE(answerer, 0);
    Sig::TerminateConnectionFaithful(answerer);
    {
        Sig::SignalingMutexGuard guard;
        // The test removes the entry itself after terminating, so it does not rely on the
        // termination to do so.
        Sig::RemoveConnectionLocked(answerer);
    }
    EXPECT_FALSE(HasConnection(answerer));
    // The game never activated this connection and was told nothing when it appeared, so its end
    // is silent too.
    EXPECT_TRUE(TakeEvents().empty());
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "the Close still goes to its endpoint";
    EXPECT_EQ(Sig::DecodeControl(sent[0].bytes)->kind, 3);
}

} // namespace signaling_state_test
} // namespace
