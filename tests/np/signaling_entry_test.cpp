// NpSignaling's entry points as the game reaches them: registered under the
// console's published NIDs and called through the addresses found there,
// with the library's threads running and no transport hooks installed.

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "np/published_nids.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace signaling_entry_test {

namespace Sig = Libraries::Np::NpSignaling;
using Libraries::Np::MakeNpId;
using Libraries::Np::OrbisNpId;

// The console's NIDs of libSceNpSignaling, as published.
using NpTest::PublishedNid;
// The rows are in alphabetical order of function name. EveryPublishedNidInOrder checks the order
// as well as the pairs, so a new entry has to go in its sorted place.
const PublishedNid kPublished[] = {
    {"0UvTFeomAUM", HleAddress(&Sig::sceNpSignalingActivateConnection)},
    {"ZPLavCKqAB0", HleAddress(&Sig::sceNpSignalingActivateConnectionA)},
    {"X1G4kkN2R-8", HleAddress(&Sig::sceNpSignalingCancelPeerNetInfo)},
    {"5yYjEdd4t8Y", HleAddress(&Sig::sceNpSignalingCreateContext)},
    {"dDLNFdY8dws", HleAddress(&Sig::sceNpSignalingCreateContextA)},
    {"6UEembipgrM", HleAddress(&Sig::sceNpSignalingDeactivateConnection)},
    {"hx+LIg-1koI", HleAddress(&Sig::sceNpSignalingDeleteContext)},
    {"GQ0hqmzj0F4", HleAddress(&Sig::sceNpSignalingGetConnectionFromNpId)},
    {"CkPxQjSm018", HleAddress(&Sig::sceNpSignalingGetConnectionFromPeerAddress)},
    {"B7cT9aVby7A", HleAddress(&Sig::sceNpSignalingGetConnectionFromPeerAddressA)},
    {"AN3h0EBSX7A", HleAddress(&Sig::sceNpSignalingGetConnectionInfo)},
    {"rcylknsUDwg", HleAddress(&Sig::sceNpSignalingGetConnectionInfoA)},
    {"C6ZNCDTj00Y", HleAddress(&Sig::sceNpSignalingGetConnectionStatistics)},
    {"bD-JizUb3JM", HleAddress(&Sig::sceNpSignalingGetConnectionStatus)},
    {"npU5V56id34", HleAddress(&Sig::sceNpSignalingGetContextOption)},
    {"U8AQMlOFBc8", HleAddress(&Sig::sceNpSignalingGetLocalNetInfo)},
    {"tOpqyDyMje4", HleAddress(&Sig::sceNpSignalingGetMemoryInfo)},
    {"zFgFHId7vAE", HleAddress(&Sig::sceNpSignalingGetPeerNetInfo)},
    {"Shr7bZq8QHY", HleAddress(&Sig::sceNpSignalingGetPeerNetInfoA)},
    {"2HajCEGgG4s", HleAddress(&Sig::sceNpSignalingGetPeerNetInfoResult)},
    {"3KOuC4RmZZU", HleAddress(&Sig::sceNpSignalingInitialize)},
    {"IHRDvZodPYY", HleAddress(&Sig::sceNpSignalingSetContextOption)},
    {"NPhw0UXaNrk", HleAddress(&Sig::sceNpSignalingTerminate)},
    {"b4qaXPzMJxo", HleAddress(&Sig::sceNpSignalingTerminateConnection)},
};

// Both ByNid and the registration test come through here, so a test can run alone or first and
// still find the symbols.
void RegisterOnce() {
    NpTest::RegisterOnce<&Sig::RegisterLib>();
}

// The entry point the game would bind for a NID.
template <typename F>
F* ByNid(const char* nid) {
    // The symbols must be registered before the lookup; a test that only calls ByNid has no other
    // step that does it.
    RegisterOnce();
    // F is a function type, such as decltype of the entry point, and the result is a pointer to
    // it. The cast checks nothing: a NID string paired with another function's type would compile
    // and then call with the wrong signature.
    return reinterpret_cast<F*>(Core::Loader::FindSymbol(nid));
}

TEST(SignalingRegistration, EveryPublishedNidInOrder) {
    RegisterOnce();
    NpTest::ExpectPublishedInOrder("libSceNpSignaling", kPublished);
}

// Gives the fixture's context a non-null handler. The contexts that the tests make themselves pass
// nullptr, which is accepted too.
void NoHandler(s32, s32, s32, s32, u64) {}

// Each test starts with a freshly initialized library and one context, ctx, owned by "bob_owner".
// With no transport, a connection activated here has no way to leave the pending state.
class SignalingEntryPoints : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        ASSERT_EQ(ByNid<decltype(Sig::sceNpSignalingInitialize)>("3KOuC4RmZZU")(0, 0, 0, 0), 0);
        const OrbisNpId owner = MakeNpId("bob_owner");
        ASSERT_EQ(create(&owner, &NoHandler, nullptr, &ctx), 0);
    }
    // Terminate has to succeed, or the next SetUp would be refused with kErrAlreadyInitialized and
    // SignalingUninitialized would meet a live library.
    void TearDown() override {
        EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingTerminate)>("NPhw0UXaNrk")(), 0);
    }

    // These initializers run when gtest constructs the fixture, before SetUp, so the pointers are
    // bound by the time SetUp calls create.
    decltype(&Sig::sceNpSignalingCreateContext) create =
        ByNid<decltype(Sig::sceNpSignalingCreateContext)>("5yYjEdd4t8Y");
    decltype(&Sig::sceNpSignalingActivateConnection) activate =
        ByNid<decltype(Sig::sceNpSignalingActivateConnection)>("0UvTFeomAUM");
    decltype(&Sig::sceNpSignalingActivateConnectionA) activate_a =
        ByNid<decltype(Sig::sceNpSignalingActivateConnectionA)>("ZPLavCKqAB0");
    decltype(&Sig::sceNpSignalingGetConnectionInfo) info =
        ByNid<decltype(Sig::sceNpSignalingGetConnectionInfo)>("AN3h0EBSX7A");
    decltype(&Sig::sceNpSignalingGetConnectionInfoA) info_a =
        ByNid<decltype(Sig::sceNpSignalingGetConnectionInfoA)>("rcylknsUDwg");
    decltype(&Sig::sceNpSignalingGetConnectionStatus) status =
        ByNid<decltype(Sig::sceNpSignalingGetConnectionStatus)>("bD-JizUb3JM");
    s32 ctx = 0;
};

TEST_F(SignalingEntryPoints, InitializeMapsTheHeapAndRefusesASecond) {
    // SetUp passed only zeros to Initialize, and the heap still comes to 0x20000 bytes (131072).
    EXPECT_EQ(Sig::Helpers::SignalingHeapSize(), 0x20000u);
    EXPECT_NE(Sig::Helpers::SignalingHeapBase(), nullptr);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingInitialize)>("3KOuC4RmZZU")(0, 0, 0, 0), Sig::kErrAlreadyInitialized);
}

TEST_F(SignalingEntryPoints, ContextsAndOptions) {
    const OrbisNpId owner = MakeNpId("bob_owner");
    // The fixture's own context counts against the limit, so the loop below adds seven more to
    // reach eight.
    std::vector<s32> ids{ctx};
    s32 id = 0;
    while (create(&owner, nullptr, nullptr, &id) == 0) ids.push_back(id);
    EXPECT_EQ(ids.size(), 8u);
    // The loop only saw a non-zero result; this repeats the failing call to pin down which error
    // it is.
    EXPECT_EQ(create(&owner, nullptr, nullptr, &id), Sig::kErrOutOfContextIds);
    // All eight ids are taken here, yet the bad arguments below give kErrInvalidArgument and not
    // kErrOutOfContextIds: arguments are checked before an id is looked for.
    const OrbisNpId bad = MakeNpId("x!");
    EXPECT_EQ(create(&bad, nullptr, nullptr, &id), Sig::kErrInvalidArgument);
    EXPECT_EQ(create(nullptr, nullptr, nullptr, &id), Sig::kErrInvalidArgument);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingCreateContextA)>("dDLNFdY8dws")(-1, nullptr, nullptr, &id),
              Sig::kErrInvalidArgument);
    const auto remove = ByNid<decltype(Sig::sceNpSignalingDeleteContext)>("hx+LIg-1koI");
    EXPECT_EQ(remove(3), 0);
    EXPECT_EQ(remove(3), 0) << "a context that does not exist";
    // Id 3 is the only free one of the eight, so the search arrives at it wherever it starts.
    ASSERT_EQ(create(&owner, nullptr, nullptr, &id), 0);
    EXPECT_EQ(id, 3) << "the one after the last handed out, cycling 8 to 1 and on";

    const auto set = ByNid<decltype(Sig::sceNpSignalingSetContextOption)>("IHRDvZodPYY");
    const auto get = ByNid<decltype(Sig::sceNpSignalingGetContextOption)>("npU5V56id34");
    // The field reads is what option 1 holds after the set, whichever option the row tried to
    // change.
    struct Case {
        s32 name, value, rc, reads;
    };
    // The rows share one context and build on each other. The two refused sets leave the initial 1
    // in place, {1, 0} changes it to 0 and {1, 1} brings it back. Moved after {1, 0}, a refused
    // row would read 0.
    const Case cases[] = {
        {1, 2, Sig::kErrInvalidArgument, 1}, {2, 1, Sig::kErrInvalidArgument, 1},
        {1, 0, 0, 0},                        {1, 1, 0, 1},
    };
    // Starts at a value the option never takes, so a get that succeeded without writing would
    // show.
    s32 value = -1;
    ASSERT_EQ(get(ctx, 1, &value), 0);
    EXPECT_EQ(value, 1) << "a new context";
    for (const Case& c : cases) {
        EXPECT_EQ(set(ctx, c.name, c.value), c.rc) << c.name << "," << c.value;
        ASSERT_EQ(get(ctx, 1, &value), 0);
        EXPECT_EQ(value, c.reads) << c.name << "," << c.value;
    }
    EXPECT_EQ(get(ctx, 2, &value), Sig::kErrInvalidArgument);
    // Context ids run from 1 to 8, so 77 cannot exist. Unlike DeleteContext, which answers 0 for a
    // missing context, this call reports it.
    EXPECT_EQ(get(77, 1, &value), Sig::kErrContextNotFound);
}

TEST_F(SignalingEntryPoints, ConnectionInformationByCode) {
    const OrbisNpId peer = MakeNpId("alice_peer");
    s32 conn = 0;
    ASSERT_EQ(activate(ctx, &peer, &conn), 0);
    s32 again = 0;
    // Activating the same peer again from the same context gives back the existing connection id,
    // not a second connection.
    ASSERT_EQ(activate(ctx, &peer, &again), 0);
    EXPECT_EQ(again, conn);
    EXPECT_EQ(activate(ctx, &peer, nullptr), Sig::kErrInvalidArgument);
    // The same id that SetUp gave the context's owner; a context cannot connect to itself.
    const OrbisNpId own = MakeNpId("bob_owner");
    EXPECT_EQ(activate(ctx, &own, &again), Sig::kErrOwnNpId);

    u8 out[64]{};
    struct Case {
        bool a_form;
        s32 code;
        s32 rc;
    };
    // kErrNotActive marks a code the call knows but can answer only for an active connection;
    // kErrInvalidArgument marks one it does not take. The two forms differ at 3 and 7: the plain
    // form takes 3 and refuses 7, the A form the reverse.
    const Case cases[] = {
        {false, 1, Sig::kErrNotActive}, {false, 2, Sig::kErrNotActive}, {false, 3, 0},
        {false, 4, Sig::kErrNotActive}, {false, 6, Sig::kErrNotActive}, {false, 7, Sig::kErrInvalidArgument},
        {false, 0, Sig::kErrInvalidArgument}, {false, 8, Sig::kErrInvalidArgument},
        {true, 3, Sig::kErrInvalidArgument}, {true, 7, Sig::kErrNotActive}, {true, 1, Sig::kErrNotActive},
        {true, 0, Sig::kErrInvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((c.a_form ? info_a : info)(ctx, conn, c.code, out), c.rc) << c.a_form << " code " << c.code;
    }
    // Only the {false, 3} row succeeded. The rows after it failed without touching out, so the
    // NpId it wrote is still there.
    EXPECT_EQ(std::memcmp(out, &peer, sizeof(peer)), 0) << "code 3 answers the peer NpId while pending";
    EXPECT_EQ(info(ctx, conn + 1, 1, out), Sig::kErrConnectionNotFound);
    // Code 1 on this pending connection would give kErrNotActive, so the null buffer is noticed
    // before the connection's state.
    EXPECT_EQ(info(ctx, conn, 1, nullptr), Sig::kErrInvalidArgument);

    s32 st = -1;
    // Address and port start at 1, not 0, so that "left alone" can be told from "written as zero".
    u32 addr = 1;
    u16 port = 1;
    ASSERT_EQ(status(ctx, conn, &st, &addr, &port), 0);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(addr, 1u) << "address written only for an active connection";
    // The address and port pointers may both be null when only the status is wanted.
    ASSERT_EQ(status(ctx, 31999, &st, nullptr, nullptr), 0);
    EXPECT_EQ(st, 0) << "unknown connection: status 0, no error";

    s32 found = 0;
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetConnectionFromNpId)>("GQ0hqmzj0F4")(ctx, &peer, &found), 0);
    EXPECT_EQ(found, conn);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetConnectionFromPeerAddress)>("CkPxQjSm018")(ctx, 0, 0, &found),
              Sig::kErrConnectionNotFound)
        << "a pending connection is not found by its endpoint";
    Sig::OrbisNpSignalingConnectionStatistics stats{};
    ASSERT_EQ(ByNid<decltype(Sig::sceNpSignalingGetConnectionStatistics)>("C6ZNCDTj00Y")(&stats), 0);
    // One connection counts twice: as pending and as current. The peak is compared as a lower
    // bound only.
    EXPECT_EQ(stats.pending, 1u);
    EXPECT_EQ(stats.current, 1u);
    EXPECT_EQ(stats.active, 0u);
    EXPECT_GE(stats.peak, 1u);
}

TEST_F(SignalingEntryPoints, AccountActivationStaysPending) {
    Sig::OrbisNpSignalingAccountPlatformPair pair{0, 1, 0};
    s32 conn = 0;
    EXPECT_EQ(activate_a(ctx, &pair, &conn), Sig::kErrInvalidArgument) << "account 0";
    // Account and platform must both be non-zero. The first pair failed on account 0 with a valid
    // platform, this one on platform 0 with a valid account.
    pair = {0x1234, 0, 0};
    EXPECT_EQ(activate_a(ctx, &pair, &conn), Sig::kErrInvalidArgument) << "platform 0";
    pair = {0x1234, 2, 0};
    ASSERT_EQ(activate_a(ctx, &pair, &conn), 0);
    s32 st = 0;
    ASSERT_EQ(status(ctx, conn, &st, nullptr, nullptr), 0);
    EXPECT_EQ(st, 1);
    // The context came from CreateContext. It may activate by account, as above, but looking a
    // connection up by account needs a context from CreateContextA.
    s32 found = 0;
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetConnectionFromPeerAddressA)>("B7cT9aVby7A")(ctx, &pair, &found),
              Sig::kErrInvalidArgument)
        << "not an A context";
    // Termination takes effect at once: the next status call answers 0, the same as for an id that
    // never existed.
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingTerminateConnection)>("b4qaXPzMJxo")(ctx, conn), 0);
    ASSERT_EQ(status(ctx, conn, &st, nullptr, nullptr), 0);
    EXPECT_EQ(st, 0) << "terminated";
}

TEST_F(SignalingEntryPoints, NetInformation) {
    const auto local = ByNid<decltype(Sig::sceNpSignalingGetLocalNetInfo)>("U8AQMlOFBc8");
    Sig::OrbisNpSignalingNetInfo net{};
    // The caller states the structure's size and the call checks it: 20 is refused, 24 accepted.
    net.size = 20;
    EXPECT_EQ(local(ctx, &net), Sig::kErrInvalidArgument);
    net.size = 24;
    EXPECT_EQ(local(ctx, &net), 0);
    EXPECT_EQ(net.reserved, 0u);

    const auto peer_info = ByNid<decltype(Sig::sceNpSignalingGetPeerNetInfo)>("zFgFHId7vAE");
    const auto result = ByNid<decltype(Sig::sceNpSignalingGetPeerNetInfoResult)>("2HajCEGgG4s");
    const auto cancel = ByNid<decltype(Sig::sceNpSignalingCancelPeerNetInfo)>("X1G4kkN2R-8");
    const OrbisNpId peer = MakeNpId("alice_peer");
    u32 first = 0;
    u32 second = 0;
    ASSERT_EQ(peer_info(ctx, &peer, &first), 0);
    ASSERT_EQ(peer_info(ctx, &peer, &second), 0);
    EXPECT_EQ(second, first + 1);
    // The ids count up by one under a fixed top byte of 0x21, so the casts to s32 below stay
    // positive.
    EXPECT_EQ((first & 0xFF000000u), 0x21000000u);
    // The result can be read right after the request, with no wait. Reading it uses up the
    // request, so a second read and a cancel both find nothing.
    EXPECT_EQ(result(ctx, static_cast<s32>(first), &net), 0);
    EXPECT_EQ(result(ctx, static_cast<s32>(first), &net), Sig::kErrResultNotFound) << "consumed";
    EXPECT_EQ(cancel(ctx, static_cast<s32>(first)), Sig::kErrRequestNotFound);
    const OrbisNpId owner = MakeNpId("bob_owner");
    // A request belongs to the context that made it. The failed read through the other context
    // does not use it up, as the cancel through ctx then succeeds.
    s32 other = 0;
    ASSERT_EQ(create(&owner, nullptr, nullptr, &other), 0);
    EXPECT_EQ(result(other, static_cast<s32>(second), &net), Sig::kErrResultNotFound) << "another context's";
    EXPECT_EQ(cancel(ctx, static_cast<s32>(second)), 0);

    // The fields start at 1, so the zero expected in total has to have been written by the call.
    Sig::OrbisNpSignalingMemoryInfo memory{1, 1, 1};
    ASSERT_EQ(ByNid<decltype(Sig::sceNpSignalingGetMemoryInfo)>("tOpqyDyMje4")(&memory), 0);
    EXPECT_EQ(memory.total, 0u);
    EXPECT_EQ(memory.max, 0x20000u);
}

// A plain TEST, so no fixture has initialized the library. The arguments are otherwise valid, with
// size 24 and a well-formed NpId, so that the missing initialization is the only reason to refuse.
TEST(SignalingUninitialized, EveryCallAnswersNotInitialized) {
    Sig::OrbisNpSignalingMemoryInfo memory{};
    Sig::OrbisNpSignalingConnectionStatistics stats{};
    Sig::OrbisNpSignalingNetInfo net{24, 0, 0, 0, 0};
    s32 id = 0;
    const OrbisNpId owner = MakeNpId("bob_owner");
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetMemoryInfo)>("tOpqyDyMje4")(&memory), Sig::kErrNotInitialized);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetConnectionStatistics)>("C6ZNCDTj00Y")(&stats),
              Sig::kErrNotInitialized);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingGetLocalNetInfo)>("U8AQMlOFBc8")(1, &net), Sig::kErrNotInitialized);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingCreateContext)>("5yYjEdd4t8Y")(&owner, nullptr, nullptr, &id),
              Sig::kErrNotInitialized);
    // On a live library, deleting a context that does not exist gives 0; here the missing
    // initialization is reported instead.
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingDeleteContext)>("hx+LIg-1koI")(1), Sig::kErrNotInitialized);
    EXPECT_EQ(ByNid<decltype(Sig::sceNpSignalingTerminate)>("NPhw0UXaNrk")(), Sig::kErrNotInitialized);
}

// The runtime layer without the library: heap sizes, hooks and stubs.
TEST(SignalingRuntime, HeapSizes) {
    // The mapped size is the request rounded up to a multiple of 16384: 100 becomes 16384, 16385
    // becomes 2 * 16384 = 32768, and 0x20000 is already 8 * 16384.
    const std::pair<long long, u64> cases[] = {{100, 16384}, {0x20000, 0x20000}, {16385, 32768}};
    EXPECT_EQ(Sig::Helpers::InitSignalingHeap(0), Sig::kErrHeap);
    for (const auto& [pool, mapped] : cases) {
        ASSERT_EQ(Sig::Helpers::InitSignalingHeap(pool), 0) << pool;
        EXPECT_EQ(Sig::Helpers::SignalingHeapSize(), mapped);
        EXPECT_EQ(Sig::Helpers::InitSignalingHeap(pool), Sig::kErrHeap) << "the heap exists";
        // A heap has to be shut down before the next can be made, so each round ends with this.
        Sig::Helpers::ShutdownSignalingHeap();
        EXPECT_EQ(Sig::Helpers::SignalingHeapBase(), nullptr);
    }
}

// Counts the hooks run by StartMainRuntime; CountStart is installed in two of the six places.
int g_started = 0;
void CountStart(int, u64, u64) {
    ++g_started;
}

TEST(SignalingRuntime, HooksAndStubs) {
    // Clears whatever hooks are set, so that the first start is certain to find none.
    Sig::Helpers::ClearRuntimeHooks();
    EXPECT_EQ(Sig::Helpers::StartMainRuntime(700, 0, 0x4000), Sig::kErrNoRuntimeHooks);
    // The null between the two CountStart entries shows that the start goes on past a gap rather
    // than stopping there.
    Sig::Helpers::SetRuntimeHooks({&CountStart, nullptr, &CountStart, nullptr, nullptr, nullptr});
    EXPECT_EQ(Sig::Helpers::StartMainRuntime(700, 0, 0x4000), 0);
    EXPECT_EQ(g_started, 2) << "null hooks are skipped";
    Sig::Helpers::ShutdownRuntime();
    Sig::Helpers::ClearRuntimeHooks();

    Sig::Stubs::SetTransportHooks({});
    Sig::Stubs::SetPeerResolver(nullptr);
    u32 addr = 0;
    u16 port = 0;
    // With no hooks installed, each stub fails in its own way: false from the yes-or-no calls, -1
    // from the send and the receive.
    EXPECT_FALSE(Sig::Stubs::EnsureTransport());
    EXPECT_EQ(Sig::Stubs::SignalingSendTo("x", 1, 1, 1), -1);
    EXPECT_EQ(Sig::Stubs::ControlRecvFrom(&addr, 4, &addr, &port), -1);
    EXPECT_FALSE(Sig::Stubs::ResolvePeer("alice", &addr, &port));
    Sig::Stubs::TransportHooks ready_only;
    ready_only.transport_is_ready = [] { return true; };
    Sig::Stubs::SetTransportHooks(ready_only);
    EXPECT_TRUE(Sig::Stubs::EnsureTransport()) << "hook 5 stands in for hook 8";
    Sig::Stubs::SetTransportHooks({});
    // Address and port are handed over in network byte order, and the port comes back in the same
    // order with no swap.
    Sig::Stubs::SetMmServerEndpoint(htonl(0x7F000001), htons(3478));
    EXPECT_EQ(Sig::Stubs::MmServerUdpPort(), htons(3478));
    // The endpoint, like the hooks, is global state; it is zeroed so that later tests do not
    // inherit it.
    Sig::Stubs::SetMmServerEndpoint(0, 0);
}

} // namespace signaling_entry_test
} // namespace
