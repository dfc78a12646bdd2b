/*
 * Exercises the condition-variable calls through two entry-point families: the scePthread calls,
 * checked against the k-prefixed result codes, and the posix_ calls, checked against plain error
 * numbers such as 22 and 60. Conditions and mutexes are 64-bit words that start at 0 and become
 * objects on first use or by an explicit init, so a test destroys what it used before the word
 * goes away. The tests where a lost wake-up or a stuck thread would hang do their waiting inside
 * RunBounded. Counter checks compare with a snapshot taken in the same test, because the counters
 * run on across tests.
 */
#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "sync_test.h"
#include "runtime/kernel/mutex.h"

namespace {

using namespace SyncTest;

using Runtime::Sync::GuestTimespec;

// The two families must refuse the same bad arguments, one with kInvalid and the other with 22. A
// condition word of 0 is itself valid, so the refusals further down come from the mutex argument.
TEST(Cond, ArgumentErrors) {
    uint64_t cond = 0;
    uint64_t mutex = 0;
    uint64_t destroyed_mutex = 2;
    const GuestTimespec past{0, 0};
    EXPECT_EQ(scePthreadCondInit(nullptr, nullptr, nullptr), kInvalid);
    EXPECT_EQ(posix_pthread_cond_init(nullptr, nullptr), 22);
    EXPECT_EQ(scePthreadCondDestroy(nullptr), kInvalid);
    EXPECT_EQ(posix_pthread_cond_destroy(nullptr), 22);
    EXPECT_EQ(scePthreadCondWait(nullptr, &mutex), kInvalid);
    EXPECT_EQ(scePthreadCondSignal(nullptr), kInvalid);
    EXPECT_EQ(posix_pthread_cond_broadcast(nullptr), 22);
    // A mutex that was never locked (word 0), destroyed (2) or missing.
    EXPECT_EQ(scePthreadCondWait(&cond, &mutex), kInvalid);
    EXPECT_EQ(posix_pthread_cond_wait(&cond, &destroyed_mutex), 22);
    EXPECT_EQ(scePthreadCondWait(&cond, nullptr), kInvalid);
    // The zero time-out must not win here: a mutex word that was never locked gives kInvalid, not
    // kTimedOut.
    EXPECT_EQ(scePthreadCondTimedwait(&cond, &mutex, 0), kInvalid);
    EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &past), 22);
    // Destroy succeeds whether or not the refused waits turned the word into an object, since a
    // word of 0 can be destroyed too.
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
}

// The mutex is properly locked throughout, so a result of 22 can only come from the deadline.
TEST(Cond, PosixDeadlineIsCheckedBeforeTheCondition) {
    uint64_t cond = 0;
    uint64_t mutex = 0;
    ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    const uint64_t conds = runtime_mutex_counters().conds;
    // Nanoseconds must stay below one full second: 999999999 is the largest valid value, and this
    // is one more.
    const GuestTimespec too_many_ns{0, 1000000000};
    EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &too_many_ns), 22);
    EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, nullptr), 22);
    // The untouched word and the unchanged count show that the refusal came before a condition
    // object was created for the static word.
    EXPECT_EQ(cond, 0u);
    EXPECT_EQ(runtime_mutex_counters().conds, conds);
    const GuestTimespec negative_ns{0, -1};
    EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &negative_ns), 22);
    scePthreadMutexUnlock(&mutex);
    scePthreadMutexDestroy(&mutex);
    scePthreadCondDestroy(&cond);
}

// The scePthread call takes its limit as a plain number, while the POSIX call takes a point in
// time. With {1, 0} that point is long past, so the wait ends without anyone signalling.
TEST(Cond, TimedWaitsTimeOut) {
    uint64_t cond = 0;
    uint64_t mutex = 0;
    ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    EXPECT_EQ(scePthreadCondTimedwait(&cond, &mutex, 0), kTimedOut);
    EXPECT_EQ(scePthreadCondTimedwait(&cond, &mutex, 1000), kTimedOut);
    const GuestTimespec past{1, 0};
    // 60 is the number the guest expects for a time-out. Linux uses 110 for ETIMEDOUT, so a host
    // result passed on untranslated would fail here.
    EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &past), 60);
    // The mutex is held again after a time-out.
    EXPECT_EQ(scePthreadMutexLock(&mutex), static_cast<int32_t>(0x8002000Bu));
    // One unlock is enough, because the refused second lock added no hold.
    EXPECT_EQ(scePthreadMutexUnlock(&mutex), 0);
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
}

TEST(Cond, WaitWithoutOwningTheMutexIsNotPermitted) {
    uint64_t cond = 0;
    uint64_t mutex = 0;
    // Locking and unlocking first turns the word into a real mutex. With the word still 0 the wait
    // would give kInvalid and the ownership check would not be reached.
    ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    ASSERT_EQ(scePthreadMutexUnlock(&mutex), 0);
    EXPECT_EQ(scePthreadCondWait(&cond, &mutex), kPerm);
    scePthreadCondDestroy(&cond);
    scePthreadMutexDestroy(&mutex);
}

TEST(Cond, StaticWordIsCreatedBySignalAndDestroyResetsIt) {
    uint64_t cond = 0;
    const uint64_t conds = runtime_mutex_counters().conds;
    EXPECT_EQ(scePthreadCondSignal(&cond), 0);
    // 0 and 1 are both static initial values, so a word above 1 means that an object has been
    // stored.
    EXPECT_GT(cond, 1u);
    EXPECT_EQ(runtime_mutex_counters().conds, conds + 1);
    EXPECT_EQ(scePthreadCondBroadcast(&cond), 0);
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
    EXPECT_EQ(cond, 0u);
    // Destroy put the word back to 0, so a second destroy finds a valid static condition. A mutex
    // differs: its word becomes 2 and a second destroy is refused.
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
    uint64_t one = 1;
    EXPECT_EQ(posix_pthread_cond_signal(&one), 0);
    EXPECT_GT(one, 1u);
    EXPECT_EQ(runtime_mutex_counters().conds, conds + 2);
    EXPECT_EQ(posix_pthread_cond_destroy(&one), 0);
    ASSERT_EQ(scePthreadCondInit(&cond, nullptr, "named"), 0);
    // Three creations in all: the signal on 0, the signal on 1 and this init. The broadcast reused
    // the existing object.
    EXPECT_EQ(runtime_mutex_counters().conds, conds + 3);
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
}

TEST(Cond, DestroyWithAWaiterIsRefused) {
    uint64_t cond = 0;
    uint64_t mutex = 0;
    SyncTest::RunBounded([&] {
        bool waiting = false;
        bool go = false;
        std::thread waiter([&] {
            scePthreadMutexLock(&mutex);
            waiting = true;
            // The flag is read under the mutex and tested again after each return, so a wake-up
            // without a reason does not end the wait.
            while (!go) {
                ASSERT_EQ(scePthreadCondWait(&cond, &mutex), 0);
            }
            scePthreadMutexUnlock(&mutex);
        });
        // The waiter sets the flag under the mutex and releases the mutex only
        // inside the wait.
        SyncTest::WaitFor([&] {
            // When the waiter is inside, this returns with the mutex still locked. The waiter then
            // cannot leave its wait until the unlock below, which keeps the destroy check free of
            // a race.
            scePthreadMutexLock(&mutex);
            const bool inside = waiting;
            if (!inside) {
                scePthreadMutexUnlock(&mutex);
            }
            return inside;
        });
        const uint64_t before = cond;
        EXPECT_EQ(scePthreadCondDestroy(&cond), kBusy);
        EXPECT_EQ(cond, before);
        // Set before the signal and under the mutex, so the waiter finds it true when it gets the
        // mutex back and leaves its loop.
        go = true;
        EXPECT_EQ(scePthreadCondSignal(&cond), 0);
        scePthreadMutexUnlock(&mutex);
        waiter.join();
    });
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
}

// Stops the waiter of the next test where it reads its mutex word, after it
// took the condition's object: the word lies on a page that the test has
// made unreadable, and the fault handler holds the thread until released.
std::atomic<bool> waiter_held{false};
// These are globals because a signal handler receives no argument of the test's own.
std::atomic<bool> release_waiter{false};
void* held_page = nullptr;
struct sigaction previous_segv;

// Returning from a SIGSEGV handler runs the faulting read again. The page must therefore be
// readable before release_waiter is set, or the thread would fault once more.
void HoldWaiter(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto page = reinterpret_cast<uintptr_t>(held_page);
    if (address < page || address >= page + 4096) {
        sigaction(SIGSEGV, &previous_segv, nullptr);  // not ours: fault again, as before
        return;
    }
    waiter_held.store(true);
    while (!release_waiter.load()) {
        sched_yield();
    }
}

// A waiter counts as one from the moment it holds the condition's object, so
// a destroy in between is refused rather than freeing what the waiter uses.
TEST(Cond, DestroyWhileAWaiterTakesTheConditionIsRefused) {
    // Both flags are reset so that repeating the test in one process does not start with a waiter
    // already released.
    waiter_held = false;
    release_waiter = false;
    // Anonymous memory is zero-filled, so the mutex word on this page starts as a valid static
    // mutex.
    held_page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(held_page, MAP_FAILED);
    auto* mutex = static_cast<uint64_t*>(held_page);
    uint64_t cond = 0;
    ASSERT_EQ(scePthreadCondInit(&cond, nullptr, nullptr), 0);
    struct sigaction hold {};
    hold.sa_sigaction = HoldWaiter;
    // SA_SIGINFO selects the three-argument handler and supplies the fault address that HoldWaiter
    // compares with the page.
    hold.sa_flags = SA_SIGINFO;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &hold, &previous_segv), 0);

    std::atomic<bool> locked{false};
    std::atomic<bool> go{false};
    int32_t waited = 0;
    std::thread waiter([&] {
        scePthreadMutexLock(mutex);
        locked = true;
        while (!go) std::this_thread::yield();
        // The first access to the mutex word in this call faults and parks the thread in
        // HoldWaiter.
        waited = scePthreadCondTimedwait(&cond, mutex, 1000);
        scePthreadMutexUnlock(mutex);
    });
    SyncTest::RunBounded([&] { SyncTest::WaitFor([&] { return locked.load(); }); });
    // The page may be closed only after the waiter has its lock, since locking uses the word as
    // well, and before go sends it into the wait. Until access is restored, this thread must not
    // touch the word either.
    ASSERT_EQ(mprotect(held_page, 4096, PROT_NONE), 0);
    go = true;
    SyncTest::RunBounded([&] { SyncTest::WaitFor([&] { return waiter_held.load(); }); });

    const int32_t destroyed = scePthreadCondDestroy(&cond);
    EXPECT_EQ(destroyed, kBusy) << "the waiter already holds the condition";
    ASSERT_EQ(mprotect(held_page, 4096, PROT_READ | PROT_WRITE), 0);
    if (destroyed == 0) {
        // The waiter would go on with a freed condition: leave it held.
        waiter.detach();
        return;
    }
    release_waiter = true;
    waiter.join();
    // The previous handler returns only after the join, when the waiter can no longer fault on the
    // page.
    sigaction(SIGSEGV, &previous_segv, nullptr);
    EXPECT_EQ(waited, kTimedOut);
    EXPECT_EQ(scePthreadCondDestroy(&cond), 0);
    // The mutex word lies on the page, so the mutex has to be destroyed before the unmapping.
    EXPECT_EQ(scePthreadMutexDestroy(mutex), 0);
    munmap(held_page, 4096);
}

// Two threads hand one turn back and forth, 40000 moves in total. A single lost signal would leave
// both asleep, which the bound turns into a reported failure.
TEST(Cond, PingPongLosesNoWakeUp) {
    constexpr int kRounds = 20000;
    uint64_t cond = 0;
    uint64_t mutex = 0;
    int turn = 0;
    SyncTest::RunBounded([&] {
        auto player = [&](int me) {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
                while (turn != me) {
                    ASSERT_EQ(scePthreadCondWait(&cond, &mutex), 0);
                }
                turn = 1 - me;
                ASSERT_EQ(scePthreadCondSignal(&cond), 0);
                ASSERT_EQ(scePthreadMutexUnlock(&mutex), 0);
            }
        };
        std::thread a(player, 0);
        std::thread b(player, 1);
        a.join();
        b.join();
    });
    // Player 1 makes the last move and sets the turn to 1 - 1 = 0.
    EXPECT_EQ(turn, 0);
    scePthreadCondDestroy(&cond);
    scePthreadMutexDestroy(&mutex);
}

TEST(Cond, ProducersAndConsumersDeliverEveryItem) {
    constexpr int kConsumers = 4;
    constexpr int kProducers = 2;
    constexpr int kItemsPerProducer = 10000;
    uint64_t not_empty = 0;
    uint64_t mutex = 0;
    std::deque<int> queue;
    int produced_done = 0;
    long consumed_sum = 0;
    SyncTest::RunBounded([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < kConsumers; ++c) {
            threads.emplace_back([&] {
                long sum = 0;
                posix_pthread_mutex_lock(&mutex);
                for (;;) {
                    // A consumer sleeps only while there is nothing to take and a producer is
                    // still running. An empty queue after this loop therefore means that no more
                    // items will come.
                    while (queue.empty() && produced_done < kProducers) {
                        ASSERT_EQ(posix_pthread_cond_wait(&not_empty, &mutex), 0);
                    }
                    if (queue.empty()) {
                        break;
                    }
                    sum += queue.front();
                    queue.pop_front();
                }
                // The loop is left with the mutex held, so adding to the shared sum needs no
                // further lock.
                consumed_sum += sum;
                posix_pthread_mutex_unlock(&mutex);
            });
        }
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([&] {
                for (int i = 1; i <= kItemsPerProducer; ++i) {
                    posix_pthread_mutex_lock(&mutex);
                    queue.push_back(i);
                    posix_pthread_cond_signal(&not_empty);
                    posix_pthread_mutex_unlock(&mutex);
                }
                posix_pthread_mutex_lock(&mutex);
                ++produced_done;
                // Several consumers may be asleep when the last producer ends. A signal could wake
                // just one and leave the others waiting for good.
                posix_pthread_cond_broadcast(&not_empty);
                posix_pthread_mutex_unlock(&mutex);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    // Each producer pushes 1 to 10000, which sums to 50005000, so two give 100010000. A lost or
    // doubled item changes the total.
    EXPECT_EQ(consumed_sum, long{kProducers} * kItemsPerProducer * (kItemsPerProducer + 1) / 2);
    posix_pthread_cond_destroy(&not_empty);
    posix_pthread_mutex_destroy(&mutex);
}

// Wake-ups reach the shared counter in steps of 256, and calls count even when nobody waits. A new
// thread is used so that its tallies start at zero.
TEST(Cond, WaitsAndWakeupsAreCountedPerThread) {
    uint64_t cond = 0;
    std::thread([&] {
        const RuntimeMutexCounters before = runtime_mutex_counters();
        for (int i = 0; i < 128; ++i) {
            scePthreadCondSignal(&cond);
        }
        EXPECT_EQ(runtime_mutex_counters().wakeups, before.wakeups);
        for (int i = 0; i < 128; ++i) {
            scePthreadCondBroadcast(&cond);
        }
        // Signal and broadcast keep separate tallies.
        EXPECT_EQ(runtime_mutex_counters().wakeups, before.wakeups);
        for (int i = 0; i < 128; ++i) {
            scePthreadCondSignal(&cond);
        }
        // The signal tally has now reached 128 + 128 = 256 and is added to the counter, while the
        // 128 broadcasts stay pending.
        EXPECT_EQ(runtime_mutex_counters().wakeups, before.wakeups + 256);
    }).join();
    scePthreadCondDestroy(&cond);
}

} // namespace
