// NpMatching2's contexts, request numbering and event dispatcher: ids handed
// out round robin, the stop-then-destroy hold, request callbacks fixed when a
// request is issued, and events delivered in queue order on the guest thread
// "SceNpMatching2Ex" (host name "Matching2:Dispatch").

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "emulator/core/libraries/np_matching2/np_matching2_internal.h"
#include "support/test_time.h"

namespace {
namespace matching2_context_test {

namespace Mm = Libraries::Np::NpMatching2;

// Context events leave req at 0. Record fills in thread, so the callbacks pass an empty string for
// it.
struct Seen {
    std::string kind;
    u16 ctx = 0;
    u32 req = 0;
    u16 event = 0;
    s32 error = 0;
    void* arg = nullptr;
    std::string thread;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void Record(Seen seen) {
    // The name is read on the thread that runs the callback, which is what lets the order test
    // prove where delivery happens.
    seen.thread = Common::GetCurrentThreadName();
    {
        std::scoped_lock lock(g_mutex);
        g_seen.push_back(std::move(seen));
    }
    g_cv.notify_all();
}

void OnContext(u16 ctx, u16 event, u8, s32 error, void* arg) {
    Record({"context", ctx, 0, event, error, arg, {}});
}
void OnRequest(u16 ctx, u32 req, u16 event, s32 error, const void*, void* arg) {
    Record({"request", ctx, req, event, error, arg, {}});
}

/// Waits (bounded) until count callbacks have been seen; returns them.
std::vector<Seen> WaitSeen(std::size_t count) {
    std::unique_lock lock(g_mutex);
    // The predicate is checked under the lock, so a callback recorded before the wait begins is
    // not missed. If the deadline passes first, the list is returned as it stands, possibly
    // shorter than count, so a caller that depends on the number has to check the size.
    g_cv.wait_until(lock, QmTest::GiveUpTime(), [count] { return g_seen.size() >= count; });
    return g_seen;
}

/// A marker event: once it is delivered, everything queued before it was.
void Flush(u16 ctx) {
    // The count is taken before the marker is queued. Taken afterwards, it could already include
    // the marker, and the wait would then ask for one callback too many.
    const std::size_t before = [] {
        std::scoped_lock lock(g_mutex);
        return g_seen.size();
    }();
    Mm::PendingEvent ev;
    ev.kind = 1;
    ev.ctx_id = ctx;
    ev.due_ns = Mm::NowNs();
    ev.request_id = 0xF1F1;
    // The callback travels inside the event, so the marker is recorded even for a context with no
    // request callback set. It lands in g_seen like the others, and a test that counts entries has
    // to include it.
    ev.request_callback = {reinterpret_cast<void*>(&OnRequest), nullptr};
    Mm::ScheduleEvent(ev);
    WaitSeen(before + 1);
}

class Matching2Context : public ::testing::Test {
protected:
    void SetUp() override {
        // Terminating first gives a fresh start whatever ran before. Request numbering is set back
        // separately, which the test expecting 1 and 2 depends on.
        Mm::TerminateLibrary();
        Mm::SetNextRequestId(1);
        ASSERT_EQ(Mm::InitializeLibrary(), 0);
        std::scoped_lock lock(g_mutex);
        g_seen.clear();
    }
    void TearDown() override {
        Mm::TerminateLibrary();
        Mm::SetDispatcherThreadFactory(nullptr);
    }
    static u16 Create() {
        u16 id = 0;
        // EXPECT is used because an ASSERT cannot leave a function that returns a value. If
        // creation writes no id, 0 comes back, which lies outside the ids 1 to 10 handed out.
        EXPECT_EQ(Mm::ContextManager::Instance().CreateContext(nullptr, 0, &id, false), 0);
        return id;
    }
};

TEST_F(Matching2Context, IdsRoundRobinAndTheEleventhRefused) {
    auto& manager = Mm::ContextManager::Instance();
    u16 id = 0;
    EXPECT_EQ(manager.CreateContext(nullptr, 0, nullptr, false), Mm::kErrNullOutput);
    // Create 1, destroy it, create again: 2 (the cursor moves on).
    EXPECT_EQ(Create(), 1);
    EXPECT_TRUE(manager.Destroy(1));
    EXPECT_FALSE(manager.Destroy(1));
    EXPECT_EQ(Create(), 2);
    for (int expected = 3; expected <= 10; ++expected) {
        EXPECT_EQ(Create(), expected);
    }
    // Ids 2..10 in use, 1 free: after 10 comes 1.
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(manager.CreateContext(nullptr, 0, &id, false), Mm::kErrNoFreeContext);
    // With ten contexts in use, freeing 5 leaves one candidate, so the search must pass over the
    // used ids and land on 5.
    EXPECT_TRUE(manager.Destroy(5));
    EXPECT_EQ(Create(), 5);
}

TEST_F(Matching2Context, StartStopCodes) {
    auto& manager = Mm::ContextManager::Instance();
    const u16 id = Create();
    struct Case {
        const char* what;
        s32 (Mm::ContextManager::*op)(u16);
        u16 id;
        s32 expected;
    };
    // The rows share one context and run in order, so a result depends on the state the rows above
    // left. Id 9 is in range but not created, while 0 and 11 lie outside 1 to 10; the three give
    // the same code.
    const Case cases[] = {
        {"stop before start", &Mm::ContextManager::Stop, id, Mm::kErrContextNotStarted},
        {"start", &Mm::ContextManager::Start, id, 0},
        {"second start", &Mm::ContextManager::Start, id, Mm::kErrContextAlreadyStarted},
        {"stop", &Mm::ContextManager::Stop, id, 0},
        {"start unknown", &Mm::ContextManager::Start, 9, Mm::kErrContextNotFound},
        {"stop id 0", &Mm::ContextManager::Stop, 0, Mm::kErrContextNotFound},
        {"start id 11", &Mm::ContextManager::Start, 11, Mm::kErrContextNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((manager.*c.op)(c.id), c.expected) << c.what;
    }
}

TEST_F(Matching2Context, DestroyWhileStoppingKeepsTheIdUntilTheStopEvent) {
    auto& manager = Mm::ContextManager::Instance();
    const u16 id = Create();  // no context callback at all
    ASSERT_EQ(manager.Start(id), 0);
    ASSERT_EQ(manager.Stop(id), 0);
    // Destroy reports success although the context is still stopping; the object stays reachable
    // through Get until the stopped event below is dispatched.
    EXPECT_TRUE(manager.Destroy(id));
    EXPECT_NE(manager.Get(id), nullptr) << "destroyed before its stop completed";
    Mm::PendingEvent stopped;
    stopped.kind = 0;
    stopped.ctx_id = id;
    stopped.due_ns = Mm::NowNs();
    stopped.context_event = Mm::kEventContextStopped;
    Mm::ScheduleEvent(stopped);
    // The marker for this context is dropped once it is gone; use another.
    const u16 other = Create();
    Flush(other);
    EXPECT_EQ(manager.Get(id), nullptr);
}

TEST_F(Matching2Context, RequestIdsStartAtOneAndSkipZero) {
    EXPECT_EQ(Mm::AllocRequestId(), 1u);
    EXPECT_EQ(Mm::AllocRequestId(), 2u);
    // From the highest u32 the next number would wrap to 0, so the allocator moves on to 1.
    Mm::SetNextRequestId(0xFFFFFFFFu);
    EXPECT_EQ(Mm::AllocRequestId(), 0xFFFFFFFFu);
    EXPECT_EQ(Mm::AllocRequestId(), 1u);
}

TEST_F(Matching2Context, RequestCallbackIsFixedWhenTheRequestIsIssued) {
    auto* ctx = Mm::ContextManager::Instance().Get(Create());
    ASSERT_NE(ctx, nullptr);
    int first_default = 0;
    int later_default = 0;
    int own = 0;
    ctx->default_request_callback = {reinterpret_cast<void*>(&OnRequest), &first_default};
    // Holds the callback pointer, then its argument, in the order StoreRequestCallback takes them
    // from an option. The cases use one function, so the argument alone tells which slot was
    // chosen.
    struct Option {
        void* callback;
        void* arg;
    };
    const Option null_callback{nullptr, &own};
    const Option own_callback{reinterpret_cast<void*>(&OnRequest), &own};
    struct Case {
        const char* what;
        const void* option;
        void* expected_arg;
    };
    const Case cases[] = {
        {"no option", nullptr, &first_default},
        {"option with a null callback", &null_callback, &first_default},
        {"its own callback", &own_callback, &own},
    };
    for (const Case& c : cases) {
        Mm::StoreRequestCallback(ctx, c.option);
        const Mm::CallbackSlot issued = Mm::ConsumeRequestCallback(ctx);
        // The default is changed after the slot was taken. issued is a copy, so it must still hold
        // the earlier argument; the default is then restored for the next row.
        ctx->default_request_callback = {reinterpret_cast<void*>(&OnRequest), &later_default};
        EXPECT_EQ(issued.arg, c.expected_arg) << c.what;
        ctx->default_request_callback = {reinterpret_cast<void*>(&OnRequest), &first_default};
    }
    // Consumed: the next request without an option gets the default.
    EXPECT_EQ(Mm::ConsumeRequestCallback(ctx).arg, &first_default);
}

TEST_F(Matching2Context, EventsInQueueOrderOnTheDispatcherAndALaterOneHoldsBackNone) {
    auto& manager = Mm::ContextManager::Instance();
    int arg = 0;
    manager.ApplyContextCallback(reinterpret_cast<void*>(&OnContext), &arg);
    const u16 id = Create();
    Mm::PendingEvent later;
    later.kind = 0;
    later.ctx_id = id;
    // Queued first but due an hour from now, so a dispatcher that waited on the head of the queue
    // would deliver none of the events below in time.
    later.due_ns = Mm::NowNs() + std::chrono::nanoseconds(std::chrono::hours(1)).count();
    later.context_event = 0x7777;
    Mm::ScheduleEvent(later);
    for (u16 event : {0x6F01, 0x6F02, 0x6F05}) {
        Mm::PendingEvent ev;
        ev.kind = 0;
        ev.ctx_id = id;
        ev.due_ns = Mm::NowNs();
        ev.context_event = event;
        ev.error_code = event;
        Mm::ScheduleEvent(ev);
    }
    // A kind no one knows is dropped; a destroyed context's event too.
    Mm::PendingEvent odd;
    odd.kind = 9;
    odd.ctx_id = id;
    Mm::ScheduleEvent(odd);
    Mm::PendingEvent orphan;
    orphan.kind = 0;
    orphan.ctx_id = 7;
    Mm::ScheduleEvent(orphan);
    Flush(id);
    // Four is three context events plus the marker from Flush. The odd kind and the event for
    // context 7, which was not created here, would push the count above that if they were
    // delivered.
    const std::vector<Seen> seen = WaitSeen(4);
    ASSERT_EQ(seen.size(), 4u);
    const u16 order[] = {0x6F01, 0x6F02, 0x6F05};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].kind, "context");
        EXPECT_EQ(seen[i].event, order[i]);
        EXPECT_EQ(seen[i].error, order[i]);
        EXPECT_EQ(seen[i].arg, &arg);
        // The host keeps 15 bytes of "Matching2:Dispatch".
        EXPECT_EQ(seen[i].thread, "Matching2:Dispa");
    }
    EXPECT_EQ(Mm::QueuedEventCount(), 1u) << "the event due in an hour stays queued";
    // Termination discards it without a callback.
    Mm::TerminateLibrary();
    EXPECT_EQ(Mm::QueuedEventCount(), 0u);
    EXPECT_EQ(WaitSeen(0).size(), 4u);
}

TEST_F(Matching2Context, DefaultContextCallbackReachesExistingAndLaterContexts) {
    auto& manager = Mm::ContextManager::Instance();
    const u16 before = Create();
    int arg = 0;
    manager.ApplyContextCallback(reinterpret_cast<void*>(&OnContext), &arg);
    const u16 after = Create();
    for (const u16 id : {before, after}) {
        Mm::ContextObject* ctx = manager.Get(id);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->context_callback.arg, &arg) << "context " << id;
    }
}

// Leaves the thread handle unwritten and returns a code that InitializeLibrary is expected to pass
// on unchanged.
s32 FailingThreadFactory(void**, void* (*)(void*), const char*) {
    return static_cast<s32>(0x80020003);
}

TEST_F(Matching2Context, DispatcherThatCannotBeMadeFailsTheStart) {
    Mm::TerminateLibrary();
    Mm::SetDispatcherThreadFactory(&FailingThreadFactory);
    EXPECT_EQ(Mm::InitializeLibrary(), static_cast<s32>(0x80020003));
    EXPECT_FALSE(Mm::IsInitialized());
    Mm::SetDispatcherThreadFactory(nullptr);
    // The failed attempt must leave nothing behind that blocks a later one: with the default
    // factory back, the same call succeeds.
    EXPECT_EQ(Mm::InitializeLibrary(), 0);
    EXPECT_TRUE(Mm::IsInitialized());
}

} // namespace matching2_context_test
} // namespace
