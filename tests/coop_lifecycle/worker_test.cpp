// The co-op worker: its bounded job queue, the order of jobs and results, the
// periodic function that runs only once the thread is up, and the process
// worker's stop at exit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_worker.h"
#include "platform/thread.h"
#include "support/test_time.h"

namespace {

using Core::Quillmoor::CoopWorker;
using namespace std::chrono_literals;

/// A gate a job waits at until the test opens it.
class Gate {
public:
    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    bool WaitFor() {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, QmTest::GiveUpTime(), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(CoopWorker, ANinthWaitingJobIsRefusedAndJobsRunInOrder) {
    CoopWorker worker;
    Gate started;
    Gate release;
    std::vector<int> ran; // written by the worker thread only until WaitIdle
    ASSERT_TRUE(worker.Post([&] {
        started.Open();
        release.Wait();
        ran.push_back(0);
    }));
    ASSERT_TRUE(started.WaitFor()) << "the first job runs, so none waits";
    for (int i = 1; i <= 8; ++i) {
        EXPECT_TRUE(worker.Post([&ran, i] { ran.push_back(i); })) << i;
    }
    bool ninth_ran = false;
    EXPECT_FALSE(worker.Post([&] { ninth_ran = true; })) << "eight already wait";
    release.Open();
    worker.WaitIdle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(ninth_ran);
    EXPECT_TRUE(worker.Post([&] { ran.push_back(9); })) << "room again";
    worker.WaitIdle();
    EXPECT_EQ(ran.back(), 9);
}

TEST(CoopWorker, ResultsRunOnTheCallerInTheirOrder) {
    CoopWorker worker;
    std::vector<std::string> applied;
    worker.ApplyPending(); // nothing pending: nothing happens
    ASSERT_TRUE(worker.Post([&] {
        worker.AddFinished([&] { applied.push_back("first"); });
        worker.AddFinished([&] {
            applied.push_back("second");
            // Queued while results run: waits for the next call.
            worker.AddFinished([&] { applied.push_back("later"); });
        });
    }));
    worker.WaitIdle();
    worker.ApplyPending();
    EXPECT_EQ(applied, (std::vector<std::string>{"first", "second"}));
    worker.ApplyPending();
    EXPECT_EQ(applied, (std::vector<std::string>{"first", "second", "later"}));
}

TEST(CoopWorker, ThePeriodicFunctionRunsOncePerPeriodFromTheFirstPost) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPeriod = 40ms;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> calls;
    std::atomic<int> starts{0};
    std::string start_thread_name;
    int nice_before = 0;
    int nice_after = 0;
    Clock::time_point posted;
    {
        CoopWorker worker(
            [&] {
                nice_before = Platform::CurrentThreadNice();
                Core::Quillmoor::LowerThisThreadPriority();
                nice_after = Platform::CurrentThreadNice();
                ++starts;
            },
            [&] {
                {
                    const std::lock_guard lock(mutex);
                    calls.push_back(Clock::now());
                }
                changed.notify_all();
            },
            kPeriod.count());
        // However long the worker waits unposted, its thread is not up.
        {
            std::unique_lock lock(mutex);
            EXPECT_FALSE(changed.wait_for(lock, 3 * kPeriod, [&] { return !calls.empty(); }));
        }
        EXPECT_EQ(starts.load(), 0);
        posted = Clock::now();
        ASSERT_TRUE(worker.Post([] {}));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_until(lock, QmTest::GiveUpTime(), [&] { return calls.size() >= 3; }));
    }
    EXPECT_EQ(starts.load(), 1);
    EXPECT_GE(nice_after, nice_before) << "the worker runs below normal";
    EXPECT_GE(calls[0] - posted, kPeriod) << "a whole period after the thread started";
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i] - calls[i - 1], kPeriod) << i;
    }
}

TEST(CoopWorker, TheProcessWorkerNamesItsThreadAndLowersItsPriority) {
    std::string name;
    int nice = 0;
    const int mine = Platform::CurrentThreadNice();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ASSERT_TRUE(Core::Quillmoor::Coop::CoopOffMain().Post([&] {
        const std::lock_guard lock(mutex);
        name = Platform::CurrentThreadName().value_or("");
        nice = Platform::CurrentThreadNice();
        finished = true;
        done.notify_all();
    }));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_until(lock, QmTest::GiveUpTime(), [&] { return finished; }));
    EXPECT_EQ(name, "CoopWorker");
    EXPECT_TRUE(nice > mine || mine == 19) << nice;
}

/// Registered before the process worker is made, so it runs after that
/// worker's exit stop: a worker that still takes a job here still runs while
/// the statics it uses are destroyed.
void ExitIfTheProcessWorkerStillTakesJobs() {
    if (Core::Quillmoor::Coop::CoopOffMain().Post([] {})) {
        std::fputs("the process worker still takes jobs while the statics go\n", stderr);
        std::_Exit(3);
    }
}

// The exit stops the process worker before the statics its periodic read of
// the off-main file uses are destroyed (the user folders' table among them):
// a worker left running through them could end a run whose work was done in
// std::terminate, the read of a torn-down table having thrown.
TEST(CoopWorkerDeathTest, TheExitStopsTheProcessWorkerBeforeItsStaticsGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(ExitIfTheProcessWorkerStillTakesJobs);
            CoopWorker& worker = Core::Quillmoor::Coop::CoopOffMain();
            if (!worker.Post([] {})) {
                std::_Exit(4);
            }
            worker.WaitIdle();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
