// Event-queue cases that need the host side's view: deleting a queue under a
// waiter, guest data in change records, null records, timer periods.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/libraries/kernel/equeue.h"
#include "runtime/guest_errno.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::Kernel;
using namespace std::chrono_literals;

// Drives the event queues through the sceKernel calls, which return error codes, through
// posix_kevent, which returns -1 and sets runtime_errno(), and through the queue object that
// GetEqueue gives. The fixture cases share one kernel service and each get a new queue. Events are
// added, then triggered or left to expire, and collected by a wait whose timeout pointer sets how
// long it may block: null means no limit, zero a single look. The HrTimerInterval cases work
// without the fixture.
constexpr int kBadHandle = static_cast<int>(0x80020009);
// The low bits hold the same number that posix_kevent leaves in runtime_errno(): 0x0E is 14 here,
// and 0x09 above is 9.
constexpr int kBadAddress = static_cast<int>(0x8002000E);
constexpr int kTimedOut = static_cast<int>(0x8002003C);

class Equeue : public testing::Test {
protected:
    static void SetUpTestSuite() { StartKernelService(); }
    static void TearDownTestSuite() { StopKernelService(); }
    void SetUp() override { ASSERT_EQ(sceKernelCreateEqueue(&handle, "test"), 0); }
    // The result is ignored because a test may already have deleted its queue.
    void TearDown() override { sceKernelDeleteEqueue(handle); }
    // Collects what is ready without blocking; passing null in place of the zero would wait
    // without limit.
    int Poll(OrbisKernelEvent* events, int capacity, int* count) {
        const u32 zero = 0;
        return sceKernelWaitEqueue(handle, events, capacity, count, &zero);
    }
    s64 handle = 0;
};

TEST_F(Equeue, DeletingAQueueWakesItsWaitersWithTheBadHandle) {
    auto waiter = std::async(std::launch::async, [this] {
        OrbisKernelEvent event;
        // Starts at -1 so that the 0 expected below proves the failed wait wrote the count.
        int count = -1;
        const int result = sceKernelWaitEqueue(handle, &event, 1, &count, nullptr);
        return std::pair{result, count};
    });
    auto timed = std::async(std::launch::async, [this] {
        OrbisKernelEvent event;
        int count = -1;
        const u32 ten_seconds = 10000000;
        return sceKernelWaitEqueue(handle, &event, 1, &count, &ten_seconds);
    });
    // Gives both threads time to block in their waits before the queue goes away.
    std::this_thread::sleep_for(50ms);
    // The timer is due 20 ms from now, so it is still pending when the queue is deleted; the 40 ms
    // sleep at the end outlasts it.
    ASSERT_EQ(sceKernelAddTimerEvent(handle, 1, 20000, nullptr), 0);
    EXPECT_EQ(sceKernelDeleteEqueue(handle), 0);
    ASSERT_EQ(waiter.wait_until(QmTest::GiveUpTime()), std::future_status::ready);
    EXPECT_EQ(waiter.get(), (std::pair{kBadHandle, 0}));
    ASSERT_EQ(timed.wait_until(QmTest::GiveUpTime()), std::future_status::ready);
    EXPECT_EQ(timed.get(), kBadHandle);
    std::this_thread::sleep_for(40ms);  // a completion after the delete finds no queue
}

// While a small timer is pending, a wait passes over other ready events. The user event 3 is
// triggered before the wait starts, yet the single slot must receive timer 2, due after 1 ms.
// Timer 1 is added and deleted first, so the rule has to hold after a small timer was cancelled
// too.
TEST_F(Equeue, OnlySmallTimersAreReturnedWhileOneIsPending) {
    const s64 small[2] = {0, 1000000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, small, nullptr), 0);
    ASSERT_EQ(sceKernelDeleteHRTimerEvent(handle, 1), 0);
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 2, small, nullptr), 0);
    ASSERT_EQ(sceKernelAddUserEvent(handle, 3), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(handle, 3, nullptr), 0);
    OrbisKernelEvent event;
    int count = 0;
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, nullptr), 0);
    EXPECT_EQ(event.ident, 2u);
}

// A null array is refused only when its count is above zero: one change or one result slot without
// memory gives error 14, while null with both counts at 0 succeeds. An unknown descriptor fails
// with 9 even when there is nothing to do.
TEST_F(Equeue, NullRecordsWithWorkToDoAreRefused) {
    int count = 7;
    EXPECT_EQ(sceKernelWaitEqueue(handle, nullptr, 1, &count, nullptr), kBadAddress);
    EXPECT_EQ(sceKernelAddHRTimerEvent(handle, 1, nullptr, nullptr), kBadAddress);
    *runtime_errno() = 0;
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), nullptr, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(*runtime_errno(), 14);
    OrbisKernelEvent change{};
    change.filter = OrbisKernelEvent::User;
    change.flags = OrbisKernelEvent::Add;
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), &change, 1, nullptr, 1, nullptr), -1);
    EXPECT_EQ(*runtime_errno(), 14);
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(posix_kevent(12345, nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(*runtime_errno(), 9);
}

TEST_F(Equeue, AnHrTimerChangeCarriesItsIntervalInNanoseconds) {
    OrbisKernelEvent changes[2]{};
    changes[0].ident = 4;
    changes[0].filter = OrbisKernelEvent::HrTimer;
    changes[0].flags = OrbisKernelEvent::Add | OrbisKernelEvent::OneShot;
    changes[0].data = 0x2222222222;  // a number, not an address
    changes[1] = changes[0];
    changes[1].ident = 5;
    changes[1].data = 0;
    *runtime_errno() = 0;
    // Changes are applied in order, and a failure does not undo the earlier ones: timer 4 stays
    // registered although the zero interval of timer 5 is refused with 22.
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), changes, 2, nullptr, 0, nullptr), -1);
    EXPECT_EQ(*runtime_errno(), 22);
    EXPECT_TRUE(GetEqueue(handle)->EventExists(4, OrbisKernelEvent::HrTimer));
    EXPECT_FALSE(GetEqueue(handle)->EventExists(5, OrbisKernelEvent::HrTimer));

    // Timer 4 is still pending, but its interval is about 146.6 s, so only timer 6 can fill the
    // one slot within the 5 s timeout.
    changes[0].ident = 6;
    changes[0].data = 3000000;  // 3 ms
    OrbisKernelEvent out{};
    const auto start = std::chrono::steady_clock::now();
    const s64 timeout[2] = {5, 0};
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), changes, 1, &out, 1, timeout), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms);
    EXPECT_EQ(out.ident, 6u);
    EXPECT_EQ(out.data, 1);
}

TEST_F(Equeue, UnsupportedFiltersAreSkippedAndTheRestApplied) {
    OrbisKernelEvent changes[2]{};
    changes[0].filter = OrbisKernelEvent::Vnode;
    changes[0].flags = OrbisKernelEvent::Add;
    changes[1].ident = 8;
    changes[1].filter = OrbisKernelEvent::User;
    changes[1].flags = OrbisKernelEvent::Add;
    // Adds and triggers in one change, so the zero timeout below already finds the event ready.
    changes[1].fflags = OrbisKernelEvent::kTriggerNote;
    changes[1].udata = reinterpret_cast<void*>(0x42);
    testing::internal::CaptureStderr();
    OrbisKernelEvent out{};
    const s64 zero[2] = {0, 0};
    EXPECT_EQ(posix_kevent(static_cast<int>(handle), changes, 2, &out, 1, zero), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unsupported event filter Vnode"), std::string::npos) << err;
    EXPECT_EQ(out.ident, 8u);
    EXPECT_EQ(out.udata, reinterpret_cast<void*>(0x42));
}

// The event's data counts expiries since the timer was added, which shows the period really used:
// 20 ms at 200 us would give about 100, at 1 ms about 20.
TEST_F(Equeue, ATimerPeriodBelowAMillisecondRunsAtOne) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddTimerEvent(handle, 1, 200, nullptr), 0);
    std::this_thread::sleep_for(20ms);
    OrbisKernelEvent event{};
    int count = 0;
    // The expiries of those 20 ms, or on a busy machine the first one the
    // timer's thread gets to.
    const u32 ten_seconds = 10000000;
    ASSERT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, &ten_seconds), 0);
    // Read after the wait, so it covers every expiry counted. The cast drops the part below a
    // millisecond, hence the one added to the limit.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(event.data, 1);
    // One expiry per millisecond at most (a 200 us period would give five),
    // counted against the time that really passed.
    EXPECT_LE(event.data, static_cast<std::uint64_t>(elapsed.count()) + 1);
    EXPECT_EQ(sceKernelDeleteTimerEvent(handle, 1), 0);
}

TEST_F(Equeue, VideoOutTriggersKeepDataUnlessTheLowByteIsTheIdent) {
    EqueueHandle q = GetEqueue(handle);
    EqueueEvent flip;
    flip.event.ident = 0;
    flip.event.filter = OrbisKernelEvent::VideoOut;
    flip.event.flags = OrbisKernelEvent::Add;
    ASSERT_TRUE(q->AddEvent(flip));
    EqueueEvent vblank;
    vblank.event.ident = 1;
    vblank.event.filter = OrbisKernelEvent::VideoOut;
    vblank.event.flags = OrbisKernelEvent::Add;
    ASSERT_TRUE(q->AddEvent(vblank));
    // The low byte, 2, differs from ident 1: the trigger still succeeds and the event is
    // delivered, but its data stays 0.
    EXPECT_TRUE(q->TriggerEvent(1, OrbisKernelEvent::VideoOut, 0x1234560002));
    // The low byte matches ident 0, so the bits from 16 up are kept.
    EXPECT_TRUE(q->TriggerEvent(0, OrbisKernelEvent::VideoOut, 0xABCD0000));
    EXPECT_FALSE(q->TriggerEvent(9, OrbisKernelEvent::VideoOut, 1));
    OrbisKernelEvent events[2]{};
    int count = 0;
    ASSERT_EQ(Poll(events, 2, &count), 0);
    ASSERT_EQ(count, 2);
    // Ident 0 comes first although ident 1 was triggered before it.
    EXPECT_EQ(events[0].ident, 0u);
    EXPECT_EQ(static_cast<u64>(events[0].data) >> 16, 0xABCDu);
    // The trigger value has 0 in these bits, so the 1 was put there by the queue.
    EXPECT_EQ((events[0].data >> 12) & 0xF, 1);
    EXPECT_EQ(events[1].data, 0);  // low byte 2 is not ident 1
}

struct Interval {
    s64 seconds;
    s64 nanoseconds;
    s64 expected_ns;
};

// Nanoseconds of a billion or more move into the seconds first: 2500000000 becomes 2 s and
// 500000000 ns. A fractional part may lose a nanosecond on the way through the interval, which the
// tolerance of 1 allows for.
TEST(HrTimerInterval, NanosecondsCarryIntoSecondsBeforeScaling) {
    const Interval cases[] = {
        {0, 1000000, 999999},          {0, 700000000, 699999999},
        {1, 0, 1000000000},            {0, 1000000000, 1000000000},
        {0, 2500000000, 2499999999},   {2, 999999999, 2999999998},
    };
    for (const Interval& c : cases) {
        const s64 ns = HrTimerIntervalNs(MakeHrTimerInterval(c.seconds, c.nanoseconds));
        EXPECT_NEAR(ns, c.expected_ns, 1) << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

// The seconds field is 0 here, so the timer counts as a full second only if the carry happens
// before it is classed. The poll then times out because the timer is registered but not yet due.
TEST(HrTimerInterval, ABillionNanosecondsIsNotASmallTimer) {
    s64 handle = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&handle, "carry"), 0);
    const s64 one_second[2] = {0, 1000000000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(handle, 1, one_second, nullptr), 0);
    EXPECT_FALSE(GetEqueue(handle)->HasSmallTimers());
    EXPECT_TRUE(GetEqueue(handle)->EventExists(1, OrbisKernelEvent::HrTimer));
    OrbisKernelEvent event{};
    int count = 0;
    const u32 zero = 0;
    EXPECT_EQ(sceKernelWaitEqueue(handle, &event, 1, &count, &zero), kTimedOut);
    EXPECT_EQ(sceKernelDeleteEqueue(handle), 0);
}

} // namespace
