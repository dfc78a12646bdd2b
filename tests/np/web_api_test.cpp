// libSceNpWebApi through its NIDs: library contexts, user contexts and
// handles by the game's SDK version, the time-out sweep, push events pushed by
// the service's fake and delivered inside sceNpCheckCallback, and the entry
// table.

#include <atomic>
#include <cstring>
#include <thread>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "np/web_api_rig.h"
#include <map>

namespace {
namespace web_api_test {

using namespace Libraries::Np::NpWebApi;
using NpTest::WebApiSuite;

// Adds nothing to the rig's fixture. Contexts made through Library() are terminated by TearDown,
// which then asserts that none is left, so a case that calls sceNpWebApiInitialize directly and
// succeeds has to terminate that context itself.
class WebApiContexts : public WebApiSuite {};

TEST_F(WebApiContexts, LibraryIdsCountUpWrapAndSearchDownward) {
    UseSdk(0x04000000);
    // The counters outlast the case, so they are saved here and put back at the end; in between
    // the case sets them by hand to reach each branch of the id search.
    const Counters saved = GetCounters();
    Counters c = saved;
    c.libraryContext = 0;
    // The counter holds the last number tried, not the next one: from 0 the first context gets 1.
    SetCounters(c);
    EXPECT_EQ(Library(), 1);
    EXPECT_EQ(Library(), 2);

    // Counter at 5 with 6 and 5 in use: 6, then 5 are tried, 4 is given; the
    // counter stays at 6.
    const s32 five = Library();
    const s32 six = Library();
    ASSERT_EQ(five, 3);
    ASSERT_EQ(six, 4);
    // Ids 1 to 4 are in use now.
    c.libraryContext = 2;  // next tries 3 (in use), down to 2 (in use), 1 (in use)
    SetCounters(c);
    // Called directly because a refusal is expected; Library() would fail the case on it and
    // record the error code as a context to terminate.
    const auto init = Call<s32(s32, u64)>("sceNpWebApiInitialize");
    EXPECT_EQ(init(http_ctx, 0), static_cast<s32>(0x8055291A));
    // The refused call still moved the counter from 2 to 3. The search down to 1 does not show in
    // it.
    EXPECT_EQ(GetCounters().libraryContext, 3);

    // After 0x7FFF the counter wraps to 1, which is in use: nothing is free below it.
    c.libraryContext = 0x7FFF;
    // 0x7FFF is the highest library id and 0 is not given out, so the next number is 1. The search
    // goes only downward, which is why the call fails although ids above 4 are free.
    SetCounters(c);
    EXPECT_EQ(init(http_ctx, 0), static_cast<s32>(0x8055291A));
    EXPECT_EQ(GetCounters().libraryContext, 1);

    c.libraryContext = 5;
    SetCounters(c);
    // 5 + 1 = 6 is free and taken at once, without a search. Library() also records it, so
    // TearDown terminates it.
    const s32 seven = Library();  // 6 free
    EXPECT_EQ(seven, 6);
    SetCounters(saved);
}

// Checks which error wins for library ids outside 1 to 0x7FFF. User context creation tells an id
// that is too high (0x80552903) from zero or a negative one (0x80552904), while handle creation
// and termination answer 0x80552904 for all four.
TEST_F(WebApiContexts, IdsOutOfRangeAreUnknownToEveryOperation) {
    UseSdk(0x04000000);
    Library();
    const auto create_a = Call<s32(s32, s32)>("sceNpWebApiCreateContextA");
    const auto create = Call<s32(s32, const OrbisNpOnlineId*)>("sceNpWebApiCreateContext");
    const auto handle = Call<s32(s32)>("sceNpWebApiCreateHandle");
    const auto term = Call<s32(s32)>("sceNpWebApiTerminate");
    const OrbisNpOnlineId id{};
    struct Case {
        s32 lib;
        s32 create_code;
    };
    for (const Case c : {Case{0, static_cast<s32>(0x80552904)}, Case{0x8000, static_cast<s32>(0x80552903)},
                         Case{-1, static_cast<s32>(0x80552904)}, Case{-0x10000, static_cast<s32>(0x80552904)}}) {
        SCOPED_TRACE(c.lib);
        EXPECT_EQ(create_a(c.lib, 1), c.create_code);
        EXPECT_EQ(create(c.lib, &id), c.create_code);
        EXPECT_EQ(handle(c.lib), static_cast<s32>(0x80552904));
        EXPECT_EQ(term(c.lib), static_cast<s32>(0x80552904));
    }
    // The second argument is at fault here: -1 as the user and a null online id both give
    // 0x80552902.
    EXPECT_EQ(create_a(1, -1), static_cast<s32>(0x80552902));
    EXPECT_EQ(create(1, nullptr), static_cast<s32>(0x80552902));
}

// A user context id holds the library id in its upper 16 bits and a number from the shared counter
// in its lower 16. In library 1, number 1 gives 0x00010001.
TEST_F(WebApiContexts, UserContextIdsShareOneCounterAndOneUserPerLibrary) {
    UseSdk(0x04000000);
    const Counters saved = GetCounters();
    Counters c = saved;
    c.userContext = 0;
    SetCounters(c);
    const s32 one = Library();
    const s32 two = Library();
    const auto create_a = Call<s32(s32, s32)>("sceNpWebApiCreateContextA");
    const auto create = Call<s32(s32, const OrbisNpOnlineId*)>("sceNpWebApiCreateContext");
    EXPECT_EQ(create_a(one, 1), (one << 16) | 1);
    // The number goes on to 2 although this is the first user context of the second library. The
    // same user 1 is accepted because the limit of one context per user counts within a library.
    EXPECT_EQ(create_a(two, 1), (two << 16) | 2);
    EXPECT_EQ(create_a(one, 1), static_cast<s32>(0x8055290A));
    const OrbisNpOnlineId online{};
    EXPECT_EQ(create(one, &online), static_cast<s32>(0x8055290A));  // the initial user is 1
    // Number 3, not 5: the two refused duplicates above used up no number.
    EXPECT_EQ(create_a(one, 2), (one << 16) | 3);

    // The number wraps after 0xFFFF, and a number in use is passed over downwards.
    c.userContext = 0xFFFF;
    SetCounters(c);
    // The step from 0xFFFF goes to 1, skipping 0. Unlike a duplicate user, this refusal leaves the
    // counter moved, at 1, so the next call starts with 2.
    EXPECT_EQ(create_a(one, 5), static_cast<s32>(0x8055291B));  // 1 is in use, nothing below it
    EXPECT_EQ(create_a(one, 6), (one << 16) | 2);  // 2 is used in the other library context only
    SetCounters(saved);
}

// Termination must take the user contexts along, since the case deletes neither of them. Both
// library and user ids are then refused with the unknown library error.
TEST_F(WebApiContexts, TerminationDeletesUserContextsAndForgetsTheId) {
    UseSdk(0x04000000);
    const auto init = Call<s32(s32, u64)>("sceNpWebApiInitialize");
    const auto term = Call<s32(s32)>("sceNpWebApiTerminate");
    const auto create_a = Call<s32(s32, s32)>("sceNpWebApiCreateContextA");
    const auto del = Call<s32(s32)>("sceNpWebApiDeleteContext");
    // Not made through Library(), because the case terminates the context itself and TearDown
    // would otherwise do it a second time.
    const s32 lib = init(http_ctx, 0);
    ASSERT_GT(lib, 0);
    const s32 a = create_a(lib, 1);
    const s32 b = create_a(lib, 2);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(term(lib), 0);
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(term(lib), static_cast<s32>(0x80552904));
    // The library id in the upper half of the user context id is looked up first. As that library
    // is gone, the answer is 0x80552904 and not the 0x80552905 given for a missing user context in
    // a live library.
    EXPECT_EQ(del(a), static_cast<s32>(0x80552904));
    EXPECT_EQ(create_a(lib, 1), static_cast<s32>(0x80552904));
}

/// Another thread holds a reference on the user context (as a call inside
/// it would) while the game deletes it.
TEST_F(WebApiContexts, DeletingABusyUserContextWaitsUnderSdk400AndRefusesUnder350) {
    const auto del = Call<s32(s32)>("sceNpWebApiDeleteContext");
    const auto create_a = Call<s32(s32, s32)>("sceNpWebApiCreateContextA");
    for (const u32 sdk : {0x04000000u, 0x03500000u}) {
        SCOPED_TRACE(sdk);
        UseSdk(sdk);
        const s32 lib = Library();
        const s32 user = create_a(lib, 1);
        ASSERT_GT(user, 0);
        // Takes a reference on the library context, given back by releaseContext below.
        const ContextPtr context = findAndValidateContext(lib);
        // This reference makes the user context busy. The other thread gives it back after 120 ms,
        // so the main thread must not release it as well.
        const UserContextPtr held = findUserContext(context, user);
        ASSERT_NE(held, nullptr);
        std::atomic<bool> released{false};
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            // Set before the release, so that a delete woken by the release is sure to find the
            // flag true.
            released = true;
            releaseUserContext(held);
        });
        // Starts while the reference is still held. Under SDK 4.00 it blocks for about 120 ms;
        // under 3.50 it must return before the sleep ends, or the check on the flag below fails.
        const s32 result = del(user);
        if (sdk >= 0x04000000u) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(released.load());  // returned only after the other call left
        } else {
            EXPECT_EQ(result, static_cast<s32>(0x80552912));
            EXPECT_FALSE(released.load());
        }
        // Joined before the second delete, so the user context is no longer busy under either
        // version.
        other.join();
        releaseContext(context);
        // Under 4.00 the first delete already removed the context, so its id is unknown. Under
        // 3.50 the refusal left it in place and the delete now succeeds.
        EXPECT_EQ(del(user), sdk >= 0x04000000u ? static_cast<s32>(0x80552905) : 0);
        // Run by hand so that the next pass makes its library context under the other SDK version.
        // It empties the list of contexts, so the run after the case finds nothing left to
        // terminate.
        TearDown();
    }
}

// Goes through the time-out of a handle: set, started, swept once, then deleted. The timers are
// started through startHandleTimer directly, so no request has to be sent.
TEST_F(WebApiContexts, HandleTimeOutsAbortOncePerDeadline) {
    const auto create = Call<s32(s32)>("sceNpWebApiCreateHandle");
    const auto set = Call<s32(s32, s32, u32)>("sceNpWebApiSetHandleTimeout");
    const auto del = Call<s32(s32, s32)>("sceNpWebApiDeleteHandle");
    const auto check = Call<s32()>("sceNpWebApiCheckTimeout");

    UseSdk(0x02000000);
    s32 lib = Library();
    s32 h = create(lib);
    ASSERT_GT(h, 0);
    EXPECT_EQ(set(lib, h, 10), static_cast<s32>(0x8055290D));  // no timer before SDK 3.00
    // The context made under SDK 2.00 has to go before the version is changed for the second half.
    TearDown();

    UseSdk(0x04000000);
    lib = Library();
    // Gets no time-out. Its timer is started like the other one's, to show that a sweep leaves
    // such a handle alone.
    const s32 never = create(lib);
    const s32 timed = create(lib);
    // The time-out is in microseconds: 1000 is 1 ms, which the 5 ms sleep below outlasts.
    EXPECT_EQ(set(lib, timed, 1000), 0);
    const ContextPtr context = findAndValidateContext(lib);
    startHandleTimer(context, never);
    startHandleTimer(context, timed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(check(), 0);
    {
        // The handle maps belong to the context and are read under its lock. The block ends the
        // lock before the next sweep is asked for.
        std::scoped_lock lock{context->lock};
        EXPECT_FALSE(context->handles.at(never)->aborted);
        EXPECT_TRUE(context->handles.at(timed)->aborted);
        EXPECT_TRUE(context->timerHandles.at(timed)->timedOut);
        // Marked once: a later sweep finds nothing to do for it.
        context->handles.at(timed)->aborted = false;
    }
    // Longer than the 1000 µs that must lie between two sweeps. Without this wait the next check
    // could be skipped, and the flag would stay false for the wrong reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    check();
    {
        std::scoped_lock lock{context->lock};
        EXPECT_FALSE(context->handles.at(timed)->aborted);
    }
    releaseContext(context);
    EXPECT_EQ(del(lib, timed), 0);
    // A deleted handle is unknown, with the same code as a time-out set under SDK 2.00.
    EXPECT_EQ(del(lib, timed), static_cast<s32>(0x8055290D));
}

TEST_F(WebApiContexts, SweepsRunAtMostOncePer1000Microseconds) {
    UseSdk(0x04000000);
    const s32 lib = Library();
    const auto create = Call<s32(s32)>("sceNpWebApiCreateHandle");
    const auto set = Call<s32(s32, s32, u32)>("sceNpWebApiSetHandleTimeout");
    const auto check = Call<s32()>("sceNpWebApiCheckTimeout");
    const s32 h = create(lib);
    set(lib, h, 1);
    // Puts any sweep of an earlier case more than 1000 µs back, so that the next check is not held
    // off by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    check();  // the sweep of this moment
    const ContextPtr context = findAndValidateContext(lib);
    {
        std::scoped_lock lock{context->lock};
        context->timerHandles.at(h)->timedOut = false;
        context->handles.at(h)->aborted = false;
    }
    check();  // within 1000 µs of the last: nothing
    {
        std::scoped_lock lock{context->lock};
        EXPECT_FALSE(context->handles.at(h)->aborted);
    }
    releaseContext(context);
}

// Makes no library context. The first check holds after other cases too, because each TearDown
// asserts the same.
TEST_F(WebApiContexts, CheckTimeoutBeforeAnyInitialisationSweepsNothing) {
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(Call<s32()>("sceNpWebApiCheckTimeout")(), 0);
}

// Push events.

struct Delivery {
    // Tells which callback wrote the entry: "basic", "service", "extd" or "extd-plain".
    std::string kind;
    s32 user_ctx;
    s32 callback;
    // "<null>" if the callback got a null pointer, and empty for the basic callback, which has no
    // service argument.
    std::string service;
    std::string data_type;
    std::string data;
    std::string to;
    std::string from;
    std::vector<std::pair<std::string, std::string>> extd;
    std::thread::id thread;
};
// Global because the callbacks are plain functions and get a null user argument. It has no lock:
// callbacks are expected only inside sceNpCheckCallback, on the thread of the case.
std::vector<Delivery> g_deliveries;

std::string IdText(const OrbisNpOnlineId* id) {
    return id != nullptr ? std::string(id->data, strnlen(id->data, 16)) : "<none>";
}

// Reads both addresses without a null check, so a basic event must carry address structures even
// when it names no sender or receiver.
void Basic(s32 ctx, s32 cb, const OrbisNpPeerAddressA* to, const OrbisNpPeerAddressA* from,
           const OrbisNpWebApiPushEventDataType* type, const char* data, u64 len, void*) {
    g_deliveries.push_back({"basic", ctx, cb, "", type->val, data != nullptr ? std::string(data, len) : "",
                            IdText(&to->onlineId), IdText(&from->onlineId), {}, std::this_thread::get_id()});
}
void ServiceCb(s32 ctx, s32 cb, const char* service, u32, const OrbisNpPeerAddressA* to,
             const OrbisNpPeerAddressA* from, const OrbisNpWebApiPushEventDataType* type,
             const char* data, u64 len, void*) {
    g_deliveries.push_back({"service", ctx, cb, service != nullptr ? service : "<null>", type->val,
                            data != nullptr ? std::string(data, len) : "", IdText(&to->onlineId),
                            IdText(&from->onlineId), {}, std::this_thread::get_id()});
}
void Extd(s32 ctx, s32 cb, const char* service, u32, const OrbisNpPeerAddressA* to_addr,
          const OrbisNpOnlineId* to, const OrbisNpPeerAddressA* from_addr, const OrbisNpOnlineId* from,
          const OrbisNpWebApiPushEventDataType* type, const char* data, u64 len,
          const OrbisNpWebApiExtdPushEventExtdData* extd, u64 n, void*) {
    EXPECT_EQ(to_addr, nullptr);
    EXPECT_EQ(from_addr, nullptr);
    Delivery d{"extd", ctx, cb, service != nullptr ? service : "<null>", type->val,
               data != nullptr ? std::string(data, len) : "", IdText(to), IdText(from), {},
               std::this_thread::get_id()};
    for (u64 i = 0; i < n; ++i) {
        // The key is read up to its terminating zero, the value by its length, so a value may be
        // empty.
        d.extd.emplace_back(extd[i].extdDataKey.val, std::string(extd[i].pData, extd[i].dataLen));
    }
    g_deliveries.push_back(d);
}
// Stands for the callback form without the A. It records a mark, so a wrong choice between the two
// functions shows up in Kinds().
void ExtdPlain(s32 ctx, s32 cb, const char*, u32, const OrbisNpPeerAddressA*, const OrbisNpOnlineId*,
               const OrbisNpPeerAddressA*, const OrbisNpOnlineId*, const OrbisNpWebApiPushEventDataType*,
               const char*, u64, const OrbisNpWebApiExtdPushEventExtdData*, u64, void*) {
    g_deliveries.push_back({"extd-plain", ctx, cb});
}

// Copies at most 64 characters into a zeroed parameter, so a shorter text is always terminated.
OrbisNpWebApiPushEventFilterParameter Type(const char* text) {
    OrbisNpWebApiPushEventFilterParameter p{};
    std::strncpy(p.dataType.val, text, 64);
    return p;
}
OrbisNpWebApiExtdPushEventFilterParameter ExtdType(const char* text) {
    OrbisNpWebApiExtdPushEventFilterParameter p{};
    std::strncpy(p.dataType.val, text, 64);
    return p;
}

// An event with label 3, which none of the filters in these cases uses. A filter that still
// matches shows that its label was not compared with the event's.
PushEventInput Event(s32 user, std::string service, std::string type) {
    PushEventInput e;
    e.user_id = user;
    e.service_name = std::move(service);
    e.service_label = 3;
    e.data_type = std::move(type);
    e.data = "payload";
    return e;
}

// Gives each case one library context, a user context for user 1 and a handle, with helpers that
// create filters and register the recording callbacks. A case queues events, calls
// sceNpCheckCallback and then reads g_deliveries.
class WebApiPush : public WebApiSuite {
protected:
    void SetUp() override {
        // Delivers whatever is still queued from earlier cases. It has to come before the clear,
        // which then drops anything this call recorded.
        Libraries::Np::NpManager::sceNpCheckCallback();
        g_deliveries.clear();
        UseSdk(0x04000000);
        lib = Library();
        user = Call<s32(s32, s32)>("sceNpWebApiCreateContextA")(lib, 1);
        handle = Call<s32(s32)>("sceNpWebApiCreateHandle")(lib);
    }
    s32 BasicFilter(std::vector<OrbisNpWebApiPushEventFilterParameter> types) {
        return Call<s32(s32, const OrbisNpWebApiPushEventFilterParameter*, u64)>(
            "sceNpWebApiCreatePushEventFilter")(lib, types.data(), types.size());
    }
    // The internal entry is used by the cases for filters without a service name; the public one
    // refuses the label 0xFFFFFFFF.
    s32 ServiceFilter(const char* service, u32 label, std::vector<OrbisNpWebApiPushEventFilterParameter> types,
                      bool internal = false) {
        return Call<s32(s32, s32, const char*, u32, const OrbisNpWebApiPushEventFilterParameter*, u64)>(
            internal ? "sceNpWebApiIntCreateServicePushEventFilter" : "sceNpWebApiCreateServicePushEventFilter")(
            lib, handle, service, label, types.data(), types.size());
    }
    s32 ExtdFilter(const char* service, u32 label, std::vector<OrbisNpWebApiExtdPushEventFilterParameter> types) {
        return Call<s32(s32, s32, const char*, u32, const OrbisNpWebApiExtdPushEventFilterParameter*, u64)>(
            "sceNpWebApiCreateExtdPushEventFilter")(lib, handle, service, label, types.data(), types.size());
    }
    s32 OnBasic(s32 ctx, s32 filter) {
        return Call<s32(s32, s32, OrbisNpWebApiPushEventCallback, void*)>("sceNpWebApiRegisterPushEventCallback")(
            ctx, filter, &Basic, nullptr);
    }
    s32 OnService(s32 ctx, s32 filter) {
        return Call<s32(s32, s32, OrbisNpWebApiServicePushEventCallback, void*)>(
            "sceNpWebApiRegisterServicePushEventCallback")(ctx, filter, &ServiceCb, nullptr);
    }
    s32 OnExtd(s32 ctx, s32 filter) {
        return Call<s32(s32, s32, OrbisNpWebApiExtdPushEventCallback, void*)>(
            "sceNpWebApiRegisterExtdPushEventCallbackA")(ctx, filter, &Extd, nullptr);
    }
    // Reduces the deliveries to their kinds, in the order of arrival, for comparison with an
    // expected list.
    std::vector<std::string> Kinds() {
        std::vector<std::string> out;
        for (const auto& d : g_deliveries) {
            out.push_back(d.kind);
        }
        return out;
    }
    s32 lib = 0;
    s32 user = 0;
    s32 handle = 0;
};

TEST_F(WebApiPush, FiltersMatchAsTheTableSays) {
    const s32 basic = BasicFilter({Type("A"), Type("B")});
    const s32 named = ServiceFilter("S", 7, {Type("A")});
    const s32 unnamed = ServiceFilter(nullptr, 0xFFFFFFFF, {Type("A")}, true);
    // Same type and no name either, but with label 5. The table below expects a single service
    // delivery for an event without a service, so this filter must add none.
    const s32 unnamed_label = ServiceFilter(nullptr, 5, {Type("A")}, true);
    const s32 extd = ExtdFilter("S", 1, {ExtdType("A")});
    ASSERT_GT(basic, 0);
    ASSERT_GT(named, 0);
    ASSERT_GT(unnamed, 0);
    ASSERT_GT(extd, 0);
    OnBasic(user, basic);
    const s32 cb_named = OnService(user, named);
    const s32 cb_unnamed = OnService(user, unnamed);
    OnService(user, unnamed_label);
    OnExtd(user, extd);

    struct Case {
        const char* service;
        const char* type;
        std::vector<std::string> kinds;
    };
    // One character more than the 64 that Type() and ExtdType() copy.
    const std::string long_type(65, 'A');
    const Case cases[] = {
        {"", "A", {"service", "basic"}},          // no service: the unnamed filter and the basic one
        {"S", "A", {"extd", "service"}},          // service S: never a basic callback; labels not compared
        {"s", "A", {}},                           // case kept
        {"S", "C", {}},                           // no such data type
        {"", long_type.c_str(), {}},              // longer than any parameter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "/" + c.type);
        g_deliveries.clear();
        EnqueuePushEvent(Event(1, c.service, c.type));
        Libraries::Np::NpManager::sceNpCheckCallback();
        EXPECT_EQ(Kinds(), c.kinds);
    }
    g_deliveries.clear();
    EnqueuePushEvent(Event(1, "S", "A"));
    Libraries::Np::NpManager::sceNpCheckCallback();
    ASSERT_EQ(g_deliveries.size(), 2u);
    // Index 0 is the extended delivery, so the service one is at 1. Its callback id shows that the
    // named filter matched and not the unnamed one.
    EXPECT_EQ(g_deliveries[1].callback, cb_named);
    EXPECT_EQ(g_deliveries[1].service, "S");
    EXPECT_NE(g_deliveries[1].callback, cb_unnamed);
}

// For one event the expected sequence is extended, service and basic in the first library context,
// then basic in the second. Two queued events give this sequence twice, 8 deliveries in all.
TEST_F(WebApiPush, OrderIsLibraryContextsThenKindsAndEventsInArrival) {
    const s32 lib2 = Library();
    const s32 user2 = Call<s32(s32, s32)>("sceNpWebApiCreateContextA")(lib2, 1);
    const s32 other_user = Call<s32(s32, s32)>("sceNpWebApiCreateContextA")(lib, 2);
    const s32 basic1 = BasicFilter({Type("A")});
    const s32 unnamed1 = ServiceFilter(nullptr, 0xFFFFFFFF, {Type("A")}, true);
    const s32 extd1 = ExtdFilter(nullptr, 0, {ExtdType("A")});
    // Called directly because BasicFilter() works on the fixture's own library context. The
    // temporary vector lives until the call has returned.
    const s32 basic2 = Call<s32(s32, const OrbisNpWebApiPushEventFilterParameter*, u64)>(
        "sceNpWebApiCreatePushEventFilter")(lib2, std::vector{Type("A")}.data(), 1);
    // Registered first but expected last: the order follows the library contexts and kinds, not
    // the registrations.
    OnBasic(user2, basic2);
    OnBasic(user, basic1);
    OnService(user, unnamed1);
    OnExtd(user, extd1);
    OnBasic(other_user, basic1);  // user 2: never reached by user 1's events

    // Both events are queued before a single check, so that one call has to deliver them both.
    EnqueuePushEvent(Event(1, "", "A"));
    auto second = Event(1, "", "A");
    second.data = "second";
    EnqueuePushEvent(second);
    Libraries::Np::NpManager::sceNpCheckCallback();
    const std::vector<std::string> once = {"extd", "service", "basic", "basic"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Kinds(), twice);
    ASSERT_EQ(g_deliveries.size(), 8u);
    EXPECT_EQ(g_deliveries[3].user_ctx, user2);  // library context 2 after 1
    EXPECT_EQ(g_deliveries[0].data, "payload");
    // Index 4 opens the second round: the first event reaches all of its callbacks before the
    // second event starts.
    EXPECT_EQ(g_deliveries[4].data, "second");
}

TEST_F(WebApiPush, FunctionAOnlyADeletedFilterAndCutTexts) {
    const s32 extd = ExtdFilter("S", 1, {ExtdType("A")});
    // Registers both forms at once, which the sceNp entry used by OnExtd() has no parameters for.
    // The A form must be the one called.
    const s32 both = registerExtdPushEventCallback(user, extd, &ExtdPlain, &Extd, nullptr);
    ASSERT_GT(both, 0);
    auto e = Event(1, "S", "A");
    e.from = Libraries::Np::MakeNpId("sender_sixteen_chars_and_more").handle;
    // Key and value are treated differently: the 40 characters of the key arrive cut to 32, the
    // 100 of the value arrive whole.
    e.extended_data = {{std::string(40, 'k'), std::string(100, 'v')}, {"b", ""}};
    EnqueuePushEvent(e);
    Libraries::Np::NpManager::sceNpCheckCallback();
    ASSERT_EQ(Kinds(), std::vector<std::string>{"extd"});
    EXPECT_EQ(g_deliveries[0].from, "sender_sixteen_c");
    EXPECT_EQ(g_deliveries[0].to, "<none>");
    ASSERT_EQ(g_deliveries[0].extd.size(), 2u);
    EXPECT_EQ(g_deliveries[0].extd[0].first, std::string(32, 'k'));
    EXPECT_EQ(g_deliveries[0].extd[0].second, std::string(100, 'v'));

    g_deliveries.clear();
    EXPECT_EQ(Call<s32(s32, s32)>("sceNpWebApiDeleteExtdPushEventFilter")(lib, extd), 0);
    EXPECT_EQ(Call<s32(s32, s32)>("sceNpWebApiDeleteExtdPushEventFilter")(lib, extd),
              static_cast<s32>(0x8055291C));
    // The callback was not unregistered, so the empty list shows that deleting the filter alone
    // stops the deliveries.
    EnqueuePushEvent(e);
    Libraries::Np::NpManager::sceNpCheckCallback();
    EXPECT_TRUE(g_deliveries.empty());
}

TEST_F(WebApiPush, RegistrationChecksBySdkVersion) {
    const auto reg = Call<s32(s32, s32, OrbisNpWebApiPushEventCallback, void*)>("sceNpWebApiRegisterPushEventCallback");
    EXPECT_EQ(reg(user, 12345, &Basic, nullptr), static_cast<s32>(0x8055290B));
    // The filter is valid here, so the refusal comes from the null callback.
    EXPECT_EQ(reg(user, BasicFilter({Type("A")}), nullptr, nullptr), static_cast<s32>(0x80552902));
    EXPECT_EQ(ServiceFilter("S", 0xFFFFFFFF, {Type("A")}), static_cast<s32>(0x80552902));
    EXPECT_EQ(ExtdFilter("S", 0xFFFFFFFF, {ExtdType("A")}), static_cast<s32>(0x80552902));
    EXPECT_EQ(Call<s32(s32, s32)>("sceNpWebApiUnregisterPushEventCallback")(user, 999),
              static_cast<s32>(0x8055290C));
    // The same service and type with an ordinary label are accepted, so the refusal of 0xFFFFFFFF
    // above was due to the label.
    EXPECT_EQ(ServiceFilter("S", 1, {Type("A")}) > 0, true);
    // ServiceFilter() passes the fixture's valid handle, so the call is spelled out to pass an
    // unknown one.
    const s32 missing_handle =
        Call<s32(s32, s32, const char*, u32, const OrbisNpWebApiPushEventFilterParameter*, u64)>(
            "sceNpWebApiCreateServicePushEventFilter")(lib, 0x7777777, "S", 1, std::vector{Type("A")}.data(), 1);
    EXPECT_EQ(missing_handle, static_cast<s32>(0x8055290D));
}

TEST_F(WebApiPush, EventsPushedByTheServiceArriveOnlyInsideCheckCallbackOnItsThread) {
    OnBasic(user, BasicFilter({Type("np:type")}));
    LarkNetTest::FakeService& service = *Service();
    LarkNetTest::Bytes body;
    // Writes a text as its length in four bytes, lowest byte first, then its characters without a
    // terminator: "hello" becomes 5, 0, 0, 0 and five letters.
    auto text = [&body](const std::string& t) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(t.size() >> (8 * i)));
        body.insert(body.end(), t.begin(), t.end());
    };
    text("");
    for (int i = 0; i < 4; ++i) body.push_back(0);
    text("np:type");
    text("hello");
    text("lark_sender_with_a_long_name");
    text("");
    for (int i = 0; i < 4; ++i) body.push_back(0);
    service.Push(2, 17, 0, body);
    // Queued by the client's reader thread; nothing reaches the game yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(g_deliveries.empty());
    // The arrival time of the event is not known, so the check is repeated until a delivery shows
    // up.
    ASSERT_TRUE(NpTest::Eventually([&] {
        Libraries::Np::NpManager::sceNpCheckCallback();
        return !g_deliveries.empty();
    }));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(g_deliveries[0].data, "hello");
    EXPECT_EQ(g_deliveries[0].from, "lark_sender_with");
    EXPECT_EQ(g_deliveries[0].to, "");
}

// The entry table.

TEST_F(WebApiContexts, EveryNidResolvesToItsEntryAndCompatBindsTheSame) {
    std::map<std::string, u64> by_name;
    // Counts the matching entries and is also the index into kWebApiRecords, so the entries must
    // have been registered in the order of that table.
    u32 found = 0;
    for (u32 i = 0; i < Core::Loader::SymbolCount(); ++i) {
        const auto record = Core::Loader::SymbolAt(i);
        if (record.library != "libSceNpWebApi" && record.library != "libSceNpWebApiCompat") {
            continue;
        }
        // Stops the case before an extra entry could read past the end of the table.
        ASSERT_LT(found, std::size(NpTest::kWebApiRecords));
        const auto& published = NpTest::kWebApiRecords[found++];
        EXPECT_EQ(record.nid, published.nid);
        EXPECT_EQ(record.library, published.library);
        EXPECT_EQ(record.module, "libSceNpWebApi");
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        // Asks by NID, library and module together, so an entry of the Compat library is looked up
        // under its own library name.
        const u64 address = reinterpret_cast<u64>(qmgpu_resolve((std::string(published.nid) + "#" +
                                                                 published.library + "#libSceNpWebApi")
                                                                    .c_str()));
        EXPECT_EQ(address, record.address) << published.name;
        // The first address seen for a name stays in the map. When the name comes again, emplace
        // changes nothing and the two addresses are compared.
        const auto [it, fresh] = by_name.emplace(published.name, address);
        if (!fresh) {
            EXPECT_EQ(it->second, address) << published.name;  // Compat and main: one function
        }
    }
    // Catches missing entries, which the loop alone would not notice. The count takes in both
    // libraries.
    EXPECT_EQ(found, 112u);
    // Ties one name to the real function, where the loop compares tables and addresses only with
    // each other.
    EXPECT_EQ(by_name.at("sceNpWebApiCreateContext"),
              reinterpret_cast<u64>(&sceNpWebApiCreateContext));
}

TEST_F(WebApiContexts, FuncStubsLogAndReturnZero) {
    // Capturing begins before the first stub is called, as the log lines are counted at the end.
    testing::internal::CaptureStderr();
    int stubs = 0;
    for (const auto& record : NpTest::kWebApiRecords) {
        if (std::string_view(record.name).starts_with("Func_")) {
            ++stubs;
            EXPECT_EQ(reinterpret_cast<s32 (*)()>(qmgpu_resolve(record.nid))(), 0) << record.name;
        }
    }
    EXPECT_EQ(stubs, 44);
    char stats[64];
    // A known pattern, so that a write by the stub to the first byte would show.
    std::memset(stats, 0x5A, sizeof(stats));
    EXPECT_EQ(Call<s32(s32, void*)>("sceNpWebApiGetMemoryPoolStats")(1, stats), 0);
    EXPECT_EQ(stats[0], 0x5A);
    const std::string log = testing::internal::GetCapturedStderr();
    // Still 44 after the extra call, because sceNpWebApiGetMemoryPoolStats logs the words the
    // other way round, "called (STUBBED)", and is looked for separately.
    EXPECT_EQ(NpTest::Count(log, "(STUBBED) called"), 44);
    EXPECT_NE(log.find("called (STUBBED), libCtxId = 0x1, pCurrentStat = "), std::string::npos);
}

} // namespace web_api_test
} // namespace
