// The copy pool: worker counts, batches, AfterCopies order, nested loops.
// Each test runs in its own process (one pool per process), so the pool's
// size follows QM_COPY_THREADS as set in the test's environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>

#include "core/copy/copy_pool.h"
#include "runtime/memory/memory_services.h"
#include "support/test_time.h"

namespace {

struct Count {
    const char* setting;
    unsigned processors;
    unsigned workers;
};

TEST(CopyPool, WorkerCounts) {
    const Count cases[] = {
        {nullptr, 1, 1}, {nullptr, 3, 1}, {nullptr, 8, 2},  {nullptr, 16, 4}, {nullptr, 64, 4},
        {"0", 8, 0},     {"3", 8, 3},     {"40", 8, 16},    {"16", 1, 16},    {"-2", 8, 0},
        {"many", 8, 0},  {"", 8, 0},
    };
    for (const Count& c : cases) {
        EXPECT_EQ(QmCopy::WorkerCountFor(c.setting, c.processors), c.workers)
            << (c.setting ? c.setting : "(unset)") << " on " << c.processors;
    }
}

std::atomic<int> g_runs{0};
thread_local int t_seen = 0;

void CountRun(const QmCopy::Item& item) {
    g_runs.fetch_add(static_cast<int>(item.context));
    ++t_seen;
}

TEST(CopyPool, TheTwoHundredFiftySixthItemFlushesTheBatch) {
    ASSERT_TRUE(QmCopy::Enabled());
    g_runs = 0;
    QmCopy::Item item{CountRun, 1, 0, 0, 16, 0};
    for (int i = 0; i < 255; ++i) {
        QmCopy::QueueCopy(item);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_runs.load(), 0);  // still in this thread's batch
    QmCopy::QueueCopy(item);
    for (const auto give_up = QmTest::GiveUpTime(); g_runs.load() < 256 && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(g_runs.load(), 256);
    EXPECT_EQ(t_seen, 0);  // they ran on a worker

    g_runs = 0;
    QmCopy::Item big{CountRun, 1, 0, 0, 0x7FFFF, 0};
    QmCopy::QueueCopy(big);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_runs.load(), 0);  // 512 KiB - 1 stays
    QmCopy::Item one{CountRun, 1, 0, 0, 1, 0};
    QmCopy::QueueCopy(one);       // 512 KiB goes
    QmCopy::WaitAsync();
    EXPECT_EQ(g_runs.load(), 2);
}

TEST(CopyPool, AfterCopiesRunsAfterEarlierTasksInCallOrder) {
    ASSERT_TRUE(QmCopy::Enabled());
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::scoped_lock lock(mutex);
        order.push_back(std::move(what));
    };
    bool ran_at_once = false;
    QmCopy::AfterCopies([&] { ran_at_once = true; });
    EXPECT_TRUE(ran_at_once);  // nothing outstanding

    std::atomic<bool> release{false};
    std::thread::id callback_thread;
    QmCopy::Async([&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
        note("task");
    });
    QmCopy::AfterCopies([&] {
        note("first");
        callback_thread = std::this_thread::get_id();
    });
    QmCopy::AfterCopies([&] { note("second"); });
    QmCopy::Async([&] { note("later task"); });  // does not hold the callbacks back
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::scoped_lock lock(mutex);
        EXPECT_TRUE(std::find(order.begin(), order.end(), "first") == order.end());
    }
    release = true;
    QmCopy::WaitAsync();
    ASSERT_EQ(order.size(), 4u);
    const auto at = [&](const char* what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    EXPECT_LT(at("task"), at("first"));
    EXPECT_LT(at("first"), at("second"));
    EXPECT_NE(callback_thread, std::this_thread::get_id());
}

// A callback that waits for the pool (a command processor's write that runs
// behind the host copies and waits for them in its turn) waits for the tasks,
// not for itself or the callbacks behind it; those run once it returns.
TEST(CopyPool, ACallbackThatWaitsForThePoolEnds) {
    ASSERT_TRUE(QmCopy::Enabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        std::atomic<bool> release{false};
        std::atomic<int> step{0};
        QmCopy::Async([&] {
            while (!release.load()) {
                std::this_thread::yield();
            }
        });
        QmCopy::AfterCopies([&] {
            QmCopy::Async([&] { step.fetch_add(1); });
            QmCopy::WaitAsync();
            step.fetch_add(step.load() == 1 ? 10 : 100);
        });
        QmCopy::AfterCopies([&] { step.fetch_add(1000); });
        release = true;
        const bool ended = QmTest::PollUntil([&] { return step.load() >= 1011; },
                                             std::chrono::milliseconds(1));
        std::fprintf(stderr, "steps %d\n", step.load());
        std::fflush(stderr);
        std::_Exit(ended && step.load() == 1011 ? 0 : 4);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "steps 1011");
}

TEST(CopyPool, AfterCopiesCoversTheCallersBatch) {
    g_runs = 0;
    QmCopy::Item item{CountRun, 1, 0, 0, 16, 0};
    for (int i = 0; i < 10; ++i) {
        QmCopy::QueueCopy(item);
    }
    std::atomic<int> seen{-1};
    QmCopy::AfterCopies([&] { seen = g_runs.load(); });
    QmCopy::WaitAsync();
    EXPECT_EQ(seen.load(), 10);
}

TEST(CopyPool, NestedParallelForRunsSeriallyWithoutDeadlock) {
    std::atomic<std::uint64_t> sum{0};
    QmCopy::ParallelFor(16, [&](std::uint64_t i) {
        QmCopy::ParallelFor(8, [&](std::uint64_t j) { sum.fetch_add(i * 8 + j); });
    });
    EXPECT_EQ(sum.load(), 127u * 128u / 2u);
    std::atomic<int> inside{0};
    QmCopy::Async([&] { QmCopy::ParallelFor(4, [&](std::uint64_t) { inside.fetch_add(1); }); });
    QmCopy::WaitAsync();
    EXPECT_EQ(inside.load(), 4);
    int calls = 0;
    QmCopy::ParallelFor(0, [&](std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::thread::id where;
    QmCopy::ParallelFor(1, [&](std::uint64_t) { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(CopyPool, WorkersRunOnTheirOwnFaultStack) {
    // Host copies on the workers touch watched guest pages: the fault handler
    // runs on the thread's alternate stack, which each worker sets up. The
    // caller does not wait inside the pool (where it would run the task
    // itself) until a worker has taken the task.
    std::atomic<int> state{0};  // 1: ran with a stack, 2: ran without
    QmCopy::Async([&] {
        stack_t current{};
        const bool with_stack = ::sigaltstack(nullptr, &current) == 0 &&
                                (current.ss_flags & SS_DISABLE) == 0 &&
                                current.ss_size >= static_cast<std::size_t>(MINSIGSTKSZ);
        state.store(with_stack ? 1 : 2);
    });
    for (const auto give_up = QmTest::GiveUpTime(); state.load() == 0 && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QmCopy::WaitAsync();
    EXPECT_EQ(state.load(), 1);
}

TEST(CopyPool, ItemsLeftWhenAThreadEndsAreRun) {
    g_runs = 0;
    std::thread([] {
        QmCopy::Item item{CountRun, 5, 0, 0, 16, 0};
        QmCopy::QueueCopy(item);
        QmCopy::QueueCopy(item);
    }).join();
    EXPECT_EQ(g_runs.load(), 10);
}

TEST(CopyPool, TheOptimisationMaskSwitchesThePoolOff) {
    ASSERT_TRUE(QmCopy::Enabled());
    __atomic_fetch_or(&runtime_disabled_optimizations, QmCopy::kDisableBit, __ATOMIC_RELAXED);
    EXPECT_FALSE(QmCopy::Enabled());
    g_runs = 0;
    t_seen = 0;
    QmCopy::Item item{CountRun, 1, 0, 0, 16, 0};
    QmCopy::QueueCopy(item);
    EXPECT_EQ(t_seen, 1);  // at once, on the caller
    bool ran = false;
    QmCopy::Async([&] { ran = true; });
    EXPECT_TRUE(ran);
    __atomic_fetch_and(&runtime_disabled_optimizations, ~QmCopy::kDisableBit, __ATOMIC_RELAXED);
    EXPECT_TRUE(QmCopy::Enabled());
}

} // namespace
