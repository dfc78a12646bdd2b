/*
 * Checks the sceKernel semaphore calls: argument errors, time-outs, the order in which waiters are
 * served, and what cancel and delete do to threads that are queued. Most tests get an id from
 * Create, and those that need blocked threads start them through Waiters, which returns only once
 * the thread is queued, so the next signal, cancel or delete is sure to meet it. Sections that
 * could hang run inside RunBounded. Ids and the report's totals are shared by the process, so a
 * test that changes the next id has to put it back.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync_test.h"
#include "runtime/kernel/semaphore.h"

namespace {

using namespace SyncTest;

using Runtime::Sync::SemaCount;

// A failed creation is recorded as a test failure and returns 0, an id that the semaphore calls
// refuse with kNoSuchSema.
uint32_t Create(int32_t initial, int32_t maximum) {
    uint32_t id = 0;
    EXPECT_EQ(sceKernelCreateSema(&id, "test", 0, initial, maximum, nullptr), 0);
    return id;
}

/// Waiter threads, each recording the result of one wait.
class Waiters {
public:
    /// Returns once the new waiter is queued.
    void Start(uint32_t id, int32_t need, uint32_t* timeout = nullptr) {
        // Read before the thread starts, so the wait below can see the queue grow by one. This
        // holds only while nothing else joins or leaves the same queue.
        const uint32_t queued = runtime_sema_waiters(id);
        // The 1 stands for a wait that has not returned: it is neither 0 nor one of the negative
        // error codes. Each result has its own allocation because an atomic cannot be moved and
        // the thread keeps its address while the vector grows.
        results_.emplace_back(new std::atomic<int32_t>(1));
        std::atomic<int32_t>* result = results_.back().get();
        threads_.emplace_back([=] { result->store(sceKernelWaitSema(id, need, timeout)); });
        // The need must exceed the current count. A wait that is granted at once does not queue,
        // and this loop would then spin until the bounded section gives up.
        SyncTest::WaitFor([&] { return runtime_sema_waiters(id) == queued + 1; });
    }
    int32_t Result(std::size_t i) const { return results_[i]->load(); }
    // Skips threads already joined through Join, so both can be used in one test, as
    // SmallerNeedsPassLargerOnes does.
    void JoinAll() {
        for (auto& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    void Join(std::size_t i) {
        threads_[i].join();
    }

private:
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<std::atomic<int32_t>>> results_;
};

struct CreateCase {
    std::string name;
    // Passes a null pointer for the id output; the local id then stays 0 in any case.
    bool null_id;
    const char* label;
    uint32_t attributes;
    int32_t initial;
    int32_t maximum;
};

class SemaCreateErrors : public testing::TestWithParam<CreateCase> {};

// Each row breaks one rule, such as an initial count of 5 with a maximum of 3. The id must keep
// its 0, so a refused creation writes nothing to it.
TEST_P(SemaCreateErrors, AreInvalidArguments) {
    const CreateCase& c = GetParam();
    uint32_t id = 0;
    EXPECT_EQ(sceKernelCreateSema(c.null_id ? nullptr : &id, c.label, c.attributes, c.initial, c.maximum,
                                  nullptr),
              kInvalid);
    EXPECT_EQ(id, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SemaCreateErrors,
                         testing::Values(CreateCase{"ZeroMaximum", false, "s", 0, 0, 0},
                                         CreateCase{"InitialAboveMaximum", false, "s", 0, 5, 3},
                                         CreateCase{"NegativeInitial", false, "s", 0, -1, 3},
                                         CreateCase{"NegativeMaximum", false, "s", 0, 0, -1},
                                         CreateCase{"AttributesThree", false, "s", 3, 0, 3},
                                         CreateCase{"NullIdOut", true, "s", 0, 0, 3},
                                         CreateCase{"NullName", false, nullptr, 0, 0, 3}),
                         [](const testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

TEST(SemaDeathTest, OptionsStop) {
    uint32_t id = 0;
    const uint64_t options = 8;
    EXPECT_EXIT(sceKernelCreateSema(&id, "s", 0, 0, 1, &options), testing::ExitedWithCode(21),
                "STOP: semaphore options are not implemented");
}

TEST(SemaDeathTest, TraceSwitchIsReadAtTheFirstCreation) {
    // A fresh process, so that this creation is the first one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is removed again before the wait, yet the line must appear, so the switch was
    // read at the creation. Needing 2 with a count of 1 makes the wait block, and its time-out
    // lets the child process reach exit code 0.
    EXPECT_EXIT(
        {
            ::setenv("QM_TRACE_SEMA", "", 1);
            uint32_t id = 0;
            sceKernelCreateSema(&id, "traced", 0, 1, 4, nullptr);
            ::unsetenv("QM_TRACE_SEMA");
            uint32_t timeout = 1000;
            sceKernelWaitSema(id, 2, &timeout);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Runtime: blocking wait on semaphore [0-9]+ \\(need 2, count 1\\)");
}

TEST(Sema, IdsGrowByOneAndAreNeverReused) {
    const uint32_t first = Create(0, 1);
    EXPECT_GE(first, 1u);
    ASSERT_EQ(sceKernelDeleteSema(first), 0);
    const uint32_t second = Create(0, 1);
    // Relies on no other semaphore being created in between; the deleted id is not handed out
    // again.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(sceKernelDeleteSema(second), 0);
    EXPECT_EQ(sceKernelDeleteSema(second), kNoSuchSema);

    // Puts the id counter at its last value, where a creation must fail with kNoMoreIds instead of
    // wrapping round to 0.
    Runtime::Sync::SemaSetNextIdForTest(0xFFFFFFFFu);
    uint32_t id = 0;
    EXPECT_EQ(sceKernelCreateSema(&id, "last", 0, 0, 1, nullptr), kNoMoreIds);
    // Without this, later creations in the same process would fail as well. The value after second
    // is the next one that has not been used.
    Runtime::Sync::SemaSetNextIdForTest(second + 1);
}

TEST(Sema, UnknownIdsAreRefusedEverywhere) {
    for (uint32_t id : {0u, 0x7FFFFFu, 0xFFFFFFFFu}) {
        uint32_t timeout = 0;
        // The time-out is 0, yet the result is kNoSuchSema and not kTimedOut: the id is looked up
        // first.
        EXPECT_EQ(sceKernelWaitSema(id, 1, &timeout), kNoSuchSema);
        EXPECT_EQ(sceKernelSignalSema(id, 1), kNoSuchSema);
        EXPECT_EQ(sceKernelPollSema(id, 1), kNoSuchSema);
        EXPECT_EQ(sceKernelCancelSema(id, 0, nullptr), kNoSuchSema);
        EXPECT_EQ(sceKernelDeleteSema(id), kNoSuchSema);
        EXPECT_EQ(runtime_sema_waiters(id), 0u);
    }
}

TEST(Sema, CountArgumentsAreChecked) {
    const uint32_t id = Create(2, 4);
    EXPECT_EQ(sceKernelWaitSema(id, 0, nullptr), kInvalid);
    // A need above the maximum of 4 could not be met by any signal, so it is refused at once; with
    // no time-out the wait would otherwise hang.
    EXPECT_EQ(sceKernelWaitSema(id, 5, nullptr), kInvalid);
    EXPECT_EQ(sceKernelPollSema(id, -1), kInvalid);
    EXPECT_EQ(sceKernelPollSema(id, 5), kInvalid);
    // 3 is within the maximum but above the count of 2, so the poll gives kBusy and not kInvalid.
    EXPECT_EQ(sceKernelPollSema(id, 3), kBusy);
    EXPECT_EQ(sceKernelSignalSema(id, 0), kInvalid);
    // 2 + 3 = 5 would exceed the maximum of 4. The signal is refused as a whole and the count
    // stays 2; the later signal of 2 fits exactly.
    EXPECT_EQ(sceKernelSignalSema(id, 3), kInvalid);
    EXPECT_EQ(SemaCount(id), 2);
    EXPECT_EQ(sceKernelCancelSema(id, 5, nullptr), kInvalid);
    EXPECT_EQ(sceKernelSignalSema(id, 2), 0);
    EXPECT_EQ(sceKernelPollSema(id, 4), 0);
    EXPECT_EQ(SemaCount(id), 0);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, TimeOuts) {
    const uint32_t id = Create(1, 4);
    uint32_t zero = 0;
    EXPECT_EQ(sceKernelWaitSema(id, 2, &zero), kTimedOut);
    uint32_t short_wait = 1000;
    EXPECT_EQ(sceKernelWaitSema(id, 2, &short_wait), kTimedOut);
    // No time is left after a time-out, and the caller's variable says so.
    EXPECT_EQ(short_wait, 0u);
    EXPECT_EQ(runtime_sema_waiters(id), 0u);
    // The wait that timed out took nothing, not even the one unit that was there.
    EXPECT_EQ(SemaCount(id), 1);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, SignalHandsUnitsToTheWaiter) {
    const uint32_t id = Create(1, 4);
    uint32_t timeout = 60000000;
    Waiters waiters;
    SyncTest::RunBounded([&] {
        waiters.Start(id, 2, &timeout);
        // The count of 1 and this unit make the 2 that the waiter needs, so it is woken and the
        // count ends at 0.
        ASSERT_EQ(sceKernelSignalSema(id, 1), 0);
        waiters.JoinAll();
    });
    EXPECT_EQ(waiters.Result(0), 0);
    EXPECT_EQ(SemaCount(id), 0);
    // The time that was left is written back.
    EXPECT_GT(timeout, 0u);
    EXPECT_LT(timeout, 60000000u);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, SmallerNeedsPassLargerOnes) {
    const uint32_t id = Create(0, 4);
    Waiters waiters;
    SyncTest::RunBounded([&] {
        waiters.Start(id, 3);
        waiters.Start(id, 1);
        // The waiter needing 3 came first but cannot be served with one unit, so the unit goes to
        // the one needing 1. The first stays queued until the signal of 3 and does not hold up
        // those behind it.
        ASSERT_EQ(sceKernelSignalSema(id, 1), 0);
        waiters.Join(1);
        EXPECT_EQ(runtime_sema_waiters(id), 1u);
        EXPECT_EQ(SemaCount(id), 0);
        ASSERT_EQ(sceKernelSignalSema(id, 3), 0);
        waiters.JoinAll();
    });
    EXPECT_EQ(waiters.Result(0), 0);
    EXPECT_EQ(waiters.Result(1), 0);
    EXPECT_EQ(SemaCount(id), 0);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, CancelWakesEveryWaiterAndRestoresTheInitialCount) {
    const uint32_t id = Create(1, 8);
    Waiters waiters;
    int32_t woken = -1;
    uint32_t timeout = 60000000;
    SyncTest::RunBounded([&] {
        waiters.Start(id, 4);
        waiters.Start(id, 5, &timeout);
        // Takes the only unit, bringing the count to 0, so that the 1 found after the cancel shows
        // that the initial count was restored.
        ASSERT_EQ(sceKernelPollSema(id, 1), 0);
        // A count of -1 asks for the initial count, whereas the cancel with 6 below sets that
        // number. Both waiters are reported in woken.
        ASSERT_EQ(sceKernelCancelSema(id, -1, &woken), 0);
        waiters.JoinAll();
    });
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(waiters.Result(0), kCancelled);
    EXPECT_EQ(waiters.Result(1), kCancelled);
    // A cancelled wait reports no time left, unlike one ended by a signal, which writes back the
    // rest.
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(SemaCount(id), 1);
    EXPECT_EQ(sceKernelCancelSema(id, 6, nullptr), 0);
    EXPECT_EQ(SemaCount(id), 6);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, DeleteUnderWaiters) {
    const uint32_t id = Create(0, 4);
    Waiters waiters;
    SyncTest::RunBounded([&] {
        waiters.Start(id, 1);
        waiters.Start(id, 2);
        waiters.Start(id, 4);
        // Threads already waiting come back with kDeleted, whatever they need; calls made with the
        // id afterwards get kNoSuchSema.
        ASSERT_EQ(sceKernelDeleteSema(id), 0);
        waiters.JoinAll();
    });
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(waiters.Result(i), kDeleted);
    }
    EXPECT_EQ(sceKernelSignalSema(id, 1), kNoSuchSema);
    EXPECT_EQ(sceKernelWaitSema(id, 1, nullptr), kNoSuchSema);
}

// Four consumers take 5000 units each, 20000 in all, and each of the two producers sends 10000.
// One lost unit would leave a consumer waiting and trip RunBounded; one too many would show in the
// final count.
TEST(Sema, ProducersAndConsumersLoseNoUnit) {
    constexpr int kConsumers = 4;
    constexpr int kProducers = 2;
    constexpr int kUnitsPerConsumer = 5000;
    const uint32_t id = Create(0, 64);
    SyncTest::RunBounded([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < kConsumers; ++c) {
            threads.emplace_back([&] {
                for (int i = 0; i < kUnitsPerConsumer; ++i) {
                    ASSERT_EQ(sceKernelWaitSema(id, 1, nullptr), 0);
                }
            });
        }
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([&] {
                int sent = 0;
                while (sent < kConsumers * kUnitsPerConsumer / kProducers) {
                    const int32_t r = sceKernelSignalSema(id, 1);
                    if (r == 0) {
                        ++sent;
                    } else {
                        // With 64 units outstanding the signal is refused and adds nothing, so the
                        // unit is not counted as sent and is tried again.
                        ASSERT_EQ(r, kInvalid);  // full for now
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(SemaCount(id), 0);
    EXPECT_EQ(runtime_sema_waiters(id), 0u);
    EXPECT_EQ(sceKernelDeleteSema(id), 0);
}

TEST(Sema, PrintsItsLines) {
    // Starts before the creation because that call prints the first of the expected lines.
    testing::internal::CaptureStdout();
    const uint32_t id = Create(2, 7);
    runtime_sema_report();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: semaphore id=" + std::to_string(id) + ", attr=0, initial=2, max=7\n"),
              std::string::npos)
        << out;
    EXPECT_THAT(out, testing::ContainsRegex(
        "Runtime: semaphores created=[0-9]+, deleted=[0-9]+, acquired=[0-9]+, signals=[0-9]+, "
        "timeouts=[0-9]+\n$"));
    sceKernelDeleteSema(id);
}

TEST(Sema, ResolvesItsSixImports) {
    const char* names[] = {"188x57JYp0g#p#J", "Zxa0VhQVTsk#p#J", "4czppHBiriw#p#J",
                           "12wOHk8ywb0#p#J", "4DM06U2BNEY#p#J", "R1Jvn8bSCW8#p#J"};
    for (const char* name : names) {
        EXPECT_NE(runtime_sema_resolve(name), nullptr) << name;
    }
    EXPECT_EQ(runtime_sema_resolve("4DM06U2BNEY#p#J"), reinterpret_cast<void*>(&sceKernelCancelSema));
    EXPECT_EQ(runtime_sema_resolve("unknown#p#J"), nullptr);
}

} // namespace
