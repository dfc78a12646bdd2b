/*
 * Drives the scePthreadRwlock calls on a 64-bit lock word and checks the codes they return. A
 * table covers pairs of calls, the second made while the first one's lock is held, on the same
 * thread or through OnOtherThread; the single tests follow a word through creation, use,
 * destruction and reuse. The word carries the state: 0 is a lock not yet created, a multiple of 64
 * names a live record, and 1 marks a destroyed lock. Holds belong to threads, so a test has to
 * release each one on the thread that took it before its final destroy can return 0.
 */
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync_test.h"
#include "runtime/kernel/rwlock.h"

namespace {

using namespace SyncTest;

using Runtime::Sync::GuestTimespec;

/// The first call's lock held by the calling thread while the second call
/// runs (on this thread or another), then released.
struct HeldCase {
    std::string name;
    std::function<int32_t(uint64_t*)> take;
    std::function<int32_t(uint64_t*)> then;
    bool other_thread;
    // Expected result of the second call only; the first has to return 0 or the test stops there.
    int32_t expected;
};

class RwlockWhileHeld : public testing::TestWithParam<HeldCase> {};

// Undoes exactly the locks that were granted. NestedRead, for example, gets 0 twice on one thread,
// so it unlocks twice before the destroy returns 0 and leaves 1 in the word.
TEST_P(RwlockWhileHeld, GivesTheConsoleCode) {
    const HeldCase& c = GetParam();
    uint64_t lock = 0;
    ASSERT_EQ(c.take(&lock), 0);
    const int32_t result = c.other_thread ? OnOtherThread([&] {
        const int32_t r = c.then(&lock);
        // Only the thread that got the lock can give it back; without this unlock,
        // OtherReadsBesideRead would leave a reader behind and the final destroy would report
        // kBusy.
        if (r == 0) {
            scePthreadRwlockUnlock(&lock);
        }
        return r;
    })
                                          : c.then(&lock);
    EXPECT_EQ(result, c.expected);
    // A second grant on this thread is a nested hold with an unlock of its own, in addition to the
    // one that follows for the first call.
    if (!c.other_thread && result == 0) {
        EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    }
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
    EXPECT_EQ(lock, 1u);
}

// A deadline that has long passed, so a timed call that cannot have the lock returns kTimedOut
// instead of stalling the test.
const GuestTimespec kPast{1, 0};
// One past the largest valid nanosecond value, 999999999.
const GuestTimespec kBadNanoseconds{1, 1000000000};

int32_t Rd(uint64_t* l) {
    return scePthreadRwlockRdlock(l);
}
int32_t Wr(uint64_t* l) {
    return scePthreadRwlockWrlock(l);
}
int32_t TryRd(uint64_t* l) {
    return scePthreadRwlockTryrdlock(l);
}
int32_t TryWr(uint64_t* l) {
    return scePthreadRwlockTrywrlock(l);
}
int32_t TimedRdPast(uint64_t* l) {
    return scePthreadRwlockTimedrdlock(l, &kPast);
}
int32_t TimedWrPast(uint64_t* l) {
    return scePthreadRwlockTimedwrlock(l, &kPast);
}

// On the holder's own thread a conflicting blocking call gives kDeadlock and a try gives kBusy.
// TimedWriteOnOwnRead expects kDeadlock although its deadline has passed, so the check for the
// caller's own hold comes before the deadline. From another thread a try gives kBusy and a timed
// call kTimedOut. An untimed lock that conflicts from another thread must not be added here: the
// first lock is released only after that call returns, so it would hang.
INSTANTIATE_TEST_SUITE_P(
    Table, RwlockWhileHeld,
    testing::Values(HeldCase{"NestedRead", Rd, Rd, false, 0},
                    HeldCase{"NestedTryRead", Rd, TryRd, false, 0},
                    HeldCase{"WriteOnOwnRead", Rd, Wr, false, kDeadlock},
                    HeldCase{"TryWriteOnOwnRead", Rd, TryWr, false, kBusy},
                    HeldCase{"TimedWriteOnOwnRead", Rd, TimedWrPast, false, kDeadlock},
                    HeldCase{"ReadOnOwnWrite", Wr, Rd, false, kDeadlock},
                    HeldCase{"TryReadOnOwnWrite", Wr, TryRd, false, kBusy},
                    HeldCase{"WriteOnOwnWrite", Wr, Wr, false, kDeadlock},
                    HeldCase{"OtherReadsBesideRead", Rd, TryRd, true, 0},
                    HeldCase{"OtherTryWriteBesideRead", Rd, TryWr, true, kBusy},
                    HeldCase{"OtherTryReadBesideWrite", Wr, TryRd, true, kBusy},
                    HeldCase{"OtherTimedReadPastBesideWrite", Wr, TimedRdPast, true, kTimedOut},
                    HeldCase{"OtherTimedWritePastBesideRead", Rd, TimedWrPast, true, kTimedOut},
                    HeldCase{"OtherTimedReadNullDeadline", Wr,
                             [](uint64_t* l) { return scePthreadRwlockTimedrdlock(l, nullptr); }, true, kInvalid},
                    HeldCase{"OtherTimedWriteBadNanoseconds", Wr,
                             [](uint64_t* l) { return scePthreadRwlockTimedwrlock(l, &kBadNanoseconds); }, true,
                             kInvalid},
                    HeldCase{"OtherUnlockNotHeld", Wr, [](uint64_t* l) { return scePthreadRwlockUnlock(l); },
                             true, kPerm},
                    HeldCase{"OtherDestroyHeld", Rd, [](uint64_t* l) { return scePthreadRwlockDestroy(l); }, true,
                             kBusy}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST(Rwlock, TimedLockOfAFreeLockSucceedsWhateverTheDeadline) {
    uint64_t lock = 0;
    EXPECT_EQ(scePthreadRwlockTimedrdlock(&lock, &kPast), 0);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    // The deadline is only looked at once the first attempt failed.
    EXPECT_EQ(scePthreadRwlockTimedwrlock(&lock, nullptr), 0);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
}

TEST(Rwlock, StaticWordAndDestroyedWord) {
    uint64_t lock = 0;
    // The counter covers the whole process and other tests create locks too, so only the
    // difference from this value means anything.
    const uint64_t created = runtime_rwlock_counters().created;
    // Destroying a word that is still 0 succeeds without creating a record, and the word stays 0
    // instead of becoming 1.
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
    EXPECT_EQ(lock, 0u);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), kInvalid);
    EXPECT_EQ(runtime_rwlock_counters().created, created);
    // The first lock call on a 0 word creates the lock, which the unlock before it did not do.
    ASSERT_EQ(scePthreadRwlockWrlock(&lock), 0);
    EXPECT_EQ(runtime_rwlock_counters().created, created + 1);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    // The lock is live but nobody holds it, hence kPerm; the same call on the destroyed word below
    // gives kInvalid.
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), kPerm);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
    EXPECT_EQ(lock, 1u);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), kInvalid);
    // Unlike 0, the value 1 does not make a lock call create a new lock.
    EXPECT_EQ(scePthreadRwlockRdlock(&lock), kInvalid);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), kInvalid);
}

// Two reads by one thread count as two holds: after the first unlock one is left and the writer
// still gets kBusy, and only the second unlock lets it in.
TEST(Rwlock, NestedReadsMustAllBeUndoneBeforeAWriter) {
    uint64_t lock = 0;
    ASSERT_EQ(scePthreadRwlockInit(&lock, nullptr, "nested"), 0);
    ASSERT_EQ(scePthreadRwlockRdlock(&lock), 0);
    ASSERT_EQ(scePthreadRwlockRdlock(&lock), 0);
    auto writer_tries = [&] {
        return OnOtherThread([&] {
            const int32_t r = scePthreadRwlockTrywrlock(&lock);
            // Gives the write lock back before the thread ends, so that the destroy finds the lock
            // free.
            if (r == 0) {
                scePthreadRwlockUnlock(&lock);
            }
            return r;
        });
    };
    EXPECT_EQ(writer_tries(), kBusy);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    EXPECT_EQ(writer_tries(), kBusy);
    EXPECT_EQ(scePthreadRwlockUnlock(&lock), 0);
    EXPECT_EQ(writer_tries(), 0);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
}

TEST(Rwlock, AddressesTheGameMadeUpAreRefused) {
    uint64_t lock = 0;
    ASSERT_EQ(scePthreadRwlockInit(&lock, nullptr, nullptr), 0);
    // Neither address is ever dereferenced: the first is unmapped memory.
    uint64_t outside = 0x1234;
    // Lies 8 bytes past a live record's start, so it is near real memory but is not a multiple of
    // 64 as a record's address is.
    uint64_t misaligned = lock + 8;
    for (uint64_t* word : {&outside, &misaligned}) {
        EXPECT_EQ(scePthreadRwlockRdlock(word), kInvalid);
        EXPECT_EQ(scePthreadRwlockTrywrlock(word), kInvalid);
        EXPECT_EQ(scePthreadRwlockUnlock(word), kInvalid);
        EXPECT_EQ(scePthreadRwlockDestroy(word), kInvalid);
    }
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
}

TEST(Rwlock, InitErrorsAndRecordReuse) {
    EXPECT_EQ(scePthreadRwlockInit(nullptr, nullptr, nullptr), kInvalid);
    EXPECT_EQ(scePthreadRwlockRdlock(nullptr), kInvalid);
    EXPECT_EQ(scePthreadRwlockUnlock(nullptr), kInvalid);
    EXPECT_EQ(scePthreadRwlockDestroy(nullptr), kInvalid);
    uint64_t lock = 0;
    const uint64_t zero_attributes = 0;
    // A pointer to a zero attribute word is not the same as no attributes: this gives kInvalid,
    // while the null pointer below selects the defaults.
    EXPECT_EQ(scePthreadRwlockInit(&lock, &zero_attributes, nullptr), kInvalid);
    ASSERT_EQ(scePthreadRwlockInit(&lock, nullptr, nullptr), 0);
    // Kept in a copy because the destroy overwrites the word with 1.
    const uint64_t record = lock;
    EXPECT_EQ(record % 64, 0u);
    ASSERT_EQ(scePthreadRwlockDestroy(&lock), 0);
    // Destroyed records are taken again first.
    uint64_t again = 0;
    ASSERT_EQ(scePthreadRwlockInit(&again, nullptr, nullptr), 0);
    EXPECT_EQ(again, record);
    // The old word's value, if the game kept it, names a live lock again;
    // the destroyed marker does not.
    EXPECT_EQ(scePthreadRwlockDestroy(&again), 0);
}

TEST(RwlockDeathTest, NonDefaultAttributesStop) {
    uint64_t lock = 0;
    const uint64_t attributes = 0x10;
    // The call ends the process with code 21, so it runs in the death test's child process and the
    // other tests go on.
    EXPECT_EXIT(scePthreadRwlockInit(&lock, &attributes, nullptr), testing::ExitedWithCode(21),
                "STOP: non-default PS4 rwlock attributes are not implemented");
}

// The two counters are plain longs that only the rwlock protects. Writers raise both under one
// write lock, so a reader that finds them different was let in beside a writer, and a final value
// below 2 * 20000 = 40000 means that two writers overlapped.
TEST(Rwlock, ReadersNeverSeeAHalfWrite) {
    constexpr int kReaders = 3;
    constexpr int kWriters = 2;
    constexpr int kRounds = 20000;
    uint64_t lock = 0;
    long first = 0;
    long second = 0;
    std::atomic<int> torn{0};
    SyncTest::RunBounded([&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    ASSERT_EQ(scePthreadRwlockWrlock(&lock), 0);
                    ++first;
                    ++second;
                    ASSERT_EQ(scePthreadRwlockUnlock(&lock), 0);
                }
            });
        }
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    ASSERT_EQ(scePthreadRwlockRdlock(&lock), 0);
                    // The nested read may come while a writer is already waiting. It must still be
                    // granted: if it queued behind that writer, each would wait for the other and
                    // RunBounded would end the process.
                    ASSERT_EQ(scePthreadRwlockRdlock(&lock), 0);
                    if (first != second) {
                        ++torn;
                    }
                    ASSERT_EQ(scePthreadRwlockUnlock(&lock), 0);
                    ASSERT_EQ(scePthreadRwlockUnlock(&lock), 0);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, long{kWriters} * kRounds);
    EXPECT_EQ(second, first);
    EXPECT_EQ(scePthreadRwlockDestroy(&lock), 0);
}

TEST(Rwlock, CountersMoveInStepsOf256PerThread) {
    uint64_t lock = 0;
    // A new thread starts its own tally, so calls made by earlier tests cannot shift the point
    // where a step is complete. 128 rounds of two reads and two unlocks make 256 of each, exactly
    // one step.
    std::thread([&] {
        const RuntimeRwlockCounters before = runtime_rwlock_counters();
        for (int i = 0; i < 128; ++i) {
            scePthreadRwlockRdlock(&lock);
            scePthreadRwlockRdlock(&lock);
            scePthreadRwlockUnlock(&lock);
            scePthreadRwlockUnlock(&lock);
        }
        const RuntimeRwlockCounters after = runtime_rwlock_counters();
        EXPECT_EQ(after.reads, before.reads + 256);
        EXPECT_EQ(after.unlocks, before.unlocks + 256);
        // No write lock was taken, so this count must stay where it was.
        EXPECT_EQ(after.writes, before.writes);
    }).join();
    scePthreadRwlockDestroy(&lock);
    testing::internal::CaptureStdout();
    runtime_rwlock_report();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::ContainsRegex(
        "^Runtime: rwlocks created=[0-9]+, reads=[0-9]+, writes=[0-9]+, unlocks=[0-9]+\n$"));
}

TEST(Rwlock, ResolvesItsNineImports) {
    const char* names[] = {"6ULAa0fq4jA#p#J", "BB+kb08Tl9A#p#J", "Ox9i0c7L5w0#p#J",
                           "mqdNorrB+gI#p#J", "XD3mDeybCnk#p#J", "bIHoZCTomsI#p#J",
                           "+L98PIbGttk#p#J", "iPtZRWICjrM#p#J", "adh--6nIqTk#p#J"};
    for (const char* name : names) {
        EXPECT_NE(runtime_rwlock_resolve(name), nullptr) << name;
    }
    EXPECT_EQ(runtime_rwlock_resolve("+L98PIbGttk#p#J"), reinterpret_cast<void*>(&scePthreadRwlockUnlock));
    // The same name with a different part between the # signs finds nothing, so the text before
    // the first # is not enough for a match.
    EXPECT_EQ(runtime_rwlock_resolve("+L98PIbGttk#I#J"), nullptr);
}

} // namespace
