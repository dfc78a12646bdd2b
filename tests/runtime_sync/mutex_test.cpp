/*
 * Checks the mutex calls in two ways: a table of single calls with the exact result each must
 * give, and separate tests for behaviour that needs several steps, threads or processes. Table
 * rows are small functions run by one parameterized test, and helpers prepare the mutex or
 * attributes and choose which thread makes the call. A mutex is a 64-bit word: 0 and 1 are static
 * initial values, 2 marks a destroyed mutex, and larger values stand for a created object. Counter
 * tests compare with a snapshot and run on new threads where the per-thread tallies matter.
 */
#include <cstdint>
#include <functional>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync_test.h"
#include "runtime/kernel/mutex.h"
#include "support/test_time.h"

namespace {

using namespace SyncTest;

// Builds a mutex through the attribute calls and returns its word by value; the caller's copy
// refers to the same mutex and the caller destroys it. The attributes are destroyed before the
// mutex is used, so the mutex must not depend on them afterwards.
uint64_t MutexOfType(uint32_t type) {
    uint64_t attributes = 0;
    uint64_t mutex = 0;
    EXPECT_EQ(scePthreadMutexattrInit(&attributes), 0);
    EXPECT_EQ(scePthreadMutexattrSettype(&attributes, type), 0);
    EXPECT_EQ(scePthreadMutexInit(&mutex, &attributes, "test"), 0);
    EXPECT_EQ(scePthreadMutexattrDestroy(&attributes), 0);
    return mutex;
}

/// A default mutex locked by this thread while the call runs.
int32_t HeldByMe(int32_t (*run)(const std::function<int32_t()>&), int32_t (*call)(uint64_t*)) {
    uint64_t mutex = 0;
    EXPECT_EQ(scePthreadMutexLock(&mutex), 0);
    // The run argument picks the thread: OnThisThread tests what the owner gets, OnOther what a
    // thread without the lock gets. The mutex stays locked until the call has returned.
    const int32_t result = run([&] { return call(&mutex); });
    EXPECT_EQ(scePthreadMutexUnlock(&mutex), 0);
    // Destroying a locked mutex is refused, so a result of 0 also shows that the tested call left
    // no extra hold behind.
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
    return result;
}

// HeldByMe takes a plain function pointer, so OnOther and OnThisThread share one signature and can
// be swapped in a table row.
int32_t OnOther(const std::function<int32_t()>& call) {
    return OnOtherThread(call);
}
int32_t OnThisThread(const std::function<int32_t()>& call) {
    return call();
}

/// The setter's result on fresh attributes.
int32_t WithAttributes(int32_t (*set)(uint64_t*, uint32_t), uint32_t value) {
    uint64_t attributes = 0;
    EXPECT_EQ(scePthreadMutexattrInit(&attributes), 0);
    const int32_t result = set(&attributes, value);
    // The attributes must remain destroyable even when the setter refused the value.
    EXPECT_EQ(scePthreadMutexattrDestroy(&attributes), 0);
    return result;
}

// One table row. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; the call is not run until the row's own test runs.
struct ErrorCase {
    std::string name;
    std::function<int32_t()> call;
    int32_t expected;
};

class MutexErrors : public testing::TestWithParam<ErrorCase> {};

// The call runs inside the test body, so a failed check in a helper such as HeldByMe is also
// reported under this row's name.
TEST_P(MutexErrors, GivesTheConsoleCode) {
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

// These words are globals because the rows' lambdas capture nothing. Rows share them and may run
// in any order, so use them only in calls that are refused and leave the word alone.
uint64_t word_zero = 0;
// 2 is the value a successful destroy leaves in a mutex word.
uint64_t word_destroyed = 2;
uint64_t attr_null_word = 0;

// Several rows check the same failure in both families: kInvalid goes with 22, kPerm with 1,
// kDeadlock with 11 and kBusy with 16. Rows expecting 0 mark values that look doubtful but must be
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, MutexErrors,
    testing::Values(
        ErrorCase{"AttrInitNull", [] { return scePthreadMutexattrInit(nullptr); }, kInvalid},
        ErrorCase{"AttrInitNullPosix", [] { return posix_pthread_mutexattr_init(nullptr); }, 22},
        ErrorCase{"SettypeNullPointer", [] { return scePthreadMutexattrSettype(nullptr, 1); }, kInvalid},
        ErrorCase{"SettypeNullWord",
                  [] { return scePthreadMutexattrSettype(&attr_null_word, 1); }, kInvalid},
        ErrorCase{"SettypeZero", [] { return WithAttributes(scePthreadMutexattrSettype, 0); }, kInvalid},
        ErrorCase{"SettypeFivePosix", [] { return WithAttributes(posix_pthread_mutexattr_settype, 5); }, 22},
        ErrorCase{"AttrDestroyNullWord", [] { return scePthreadMutexattrDestroy(&attr_null_word); }, kInvalid},
        ErrorCase{"AttrDestroyNullPosix", [] { return posix_pthread_mutexattr_destroy(nullptr); }, 22},
        ErrorCase{"ProtocolThree", [] { return WithAttributes(scePthreadMutexattrSetprotocol, 3); }, kInvalid},
        ErrorCase{"ProtocolTwoAccepted", [] { return WithAttributes(scePthreadMutexattrSetprotocol, 2); }, 0},
        ErrorCase{"ProtocolNullWord", [] { return scePthreadMutexattrSetprotocol(&attr_null_word, 0); }, kInvalid},
        ErrorCase{"InitNull", [] { return scePthreadMutexInit(nullptr, nullptr, nullptr); }, kInvalid},
        ErrorCase{"InitNullPosix", [] { return posix_pthread_mutex_init(nullptr, nullptr); }, 22},
        ErrorCase{"InitAttrNullWord",
                  [] {
                      uint64_t m = 0;
                      return scePthreadMutexInit(&m, &attr_null_word, nullptr);
                  },
                  kInvalid},
        ErrorCase{"InitStoredTypeOutOfRange",
                  [] {
                      // An attribute word holds the address of a block. Pointing it at a local 7
                      // brings a type to init that did not pass through the setter, so init has to
                      // check the range itself.
                      uint32_t block = 7;
                      const uint64_t a = reinterpret_cast<uint64_t>(&block);
                      uint64_t m = 0;
                      return scePthreadMutexInit(&m, &a, nullptr);
                  },
                  kInvalid},
        ErrorCase{"LockNull", [] { return scePthreadMutexLock(nullptr); }, kInvalid},
        ErrorCase{"LockDestroyed", [] { return scePthreadMutexLock(&word_destroyed); }, kInvalid},
        ErrorCase{"LockDestroyedPosix", [] { return posix_pthread_mutex_lock(&word_destroyed); }, 22},
        ErrorCase{"TrylockDestroyed", [] { return scePthreadMutexTrylock(&word_destroyed); }, kInvalid},
        ErrorCase{"TimedlockNull", [] { return scePthreadMutexTimedlock(nullptr, 0); }, kInvalid},
        ErrorCase{"TimedlockDestroyed", [] { return scePthreadMutexTimedlock(&word_destroyed, 0); }, kInvalid},
        ErrorCase{"UnlockNull", [] { return scePthreadMutexUnlock(nullptr); }, kInvalid},
        ErrorCase{"UnlockNeverLocked", [] { return scePthreadMutexUnlock(&word_zero); }, kPerm},
        ErrorCase{"UnlockNeverLockedPosix", [] { return posix_pthread_mutex_unlock(&word_zero); }, 1},
        ErrorCase{"UnlockDestroyed", [] { return scePthreadMutexUnlock(&word_destroyed); }, kInvalid},
        ErrorCase{"DestroyNull", [] { return scePthreadMutexDestroy(nullptr); }, kInvalid},
        ErrorCase{"DestroyDestroyed", [] { return scePthreadMutexDestroy(&word_destroyed); }, kInvalid},
        ErrorCase{"DestroyStaticIsFine",
                  [] {
                      uint64_t m = 1;
                      const int32_t r = scePthreadMutexDestroy(&m);
                      // A static word of 1 has no object to free, so destroy succeeds and leaves
                      // it as it was. A changed word gives -1, which cannot match the expected 0.
                      return m == 1 ? r : -1;
                  },
                  0},
        ErrorCase{"DefaultRelockDeadlocks", [] { return HeldByMe(OnThisThread, [](uint64_t* m) { return scePthreadMutexLock(m); }); },
                  kDeadlock},
        ErrorCase{"TypeFourRelockDeadlocksPosix",
                  [] {
                      uint64_t m = MutexOfType(4);
                      posix_pthread_mutex_lock(&m);
                      // The second lock must fail with 11 rather than block. Linux uses 35 for
                      // EDEADLK, so an untranslated host number would not match. The failed
                      // attempt adds no hold, and one unlock is enough.
                      const int32_t r = posix_pthread_mutex_lock(&m);
                      posix_pthread_mutex_unlock(&m);
                      posix_pthread_mutex_destroy(&m);
                      return r;
                  },
                  11},
        ErrorCase{"TrylockHeldElsewhere", [] { return HeldByMe(OnOther, [](uint64_t* m) { return scePthreadMutexTrylock(m); }); },
                  kBusy},
        ErrorCase{"TrylockHeldElsewherePosix", [] { return HeldByMe(OnOther, [](uint64_t* m) { return posix_pthread_mutex_trylock(m); }); },
                  16},
        ErrorCase{"UnlockByNonOwner", [] { return HeldByMe(OnOther, [](uint64_t* m) { return scePthreadMutexUnlock(m); }); },
                  kPerm},
        ErrorCase{"TimedlockZeroOnHeld", [] { return HeldByMe(OnOther, [](uint64_t* m) { return scePthreadMutexTimedlock(m, 0); }); },
                  kTimedOut},
        ErrorCase{"TimedlockByOwnerDeadlocks", [] { return HeldByMe(OnThisThread, [](uint64_t* m) { return scePthreadMutexTimedlock(m, 1000); }); },
                  kDeadlock},
        ErrorCase{"DestroyLockedRefusedAndKept",
                  [] {
                      uint64_t m = 0;
                      scePthreadMutexLock(&m);
                      const uint64_t before = m;
                      const int32_t r = scePthreadMutexDestroy(&m);
                      // A refused destroy must leave the word unchanged and the mutex still usable
                      // by its owner. Either failure turns into -1, so it cannot pass as kBusy.
                      if (m != before || scePthreadMutexUnlock(&m) != 0) {
                          return -1;
                      }
                      return r;
                  },
                  kBusy}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(Mutex, StaticWordLocksWithoutInit) {
    uint64_t mutex = 0;
    const uint64_t created = runtime_mutex_counters().created;
    ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    // Values up to 2 have fixed meanings, so a word above 2 shows that the first lock created an
    // object.
    EXPECT_GT(mutex, 2u);
    EXPECT_EQ(scePthreadMutexUnlock(&mutex), 0);
    EXPECT_EQ(runtime_mutex_counters().created, created + 1);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
    // Destroy leaves 2 and not 0. With 0 the next lock would quietly create a new mutex instead of
    // being refused.
    EXPECT_EQ(mutex, 2u);
    EXPECT_EQ(scePthreadMutexLock(&mutex), kInvalid);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), kInvalid);
}

TEST(Mutex, RecursiveNeedsAsManyUnlocks) {
    uint64_t mutex = MutexOfType(2);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    }
    // A successful trylock by the owner counts as one more hold: three locks and this one need the
    // four unlocks below, and a fifth unlock gives kPerm.
    ASSERT_EQ(scePthreadMutexTrylock(&mutex), 0);
    EXPECT_EQ(OnOtherThread([&] { return scePthreadMutexTrylock(&mutex); }), kBusy);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(scePthreadMutexUnlock(&mutex), 0);
    }
    EXPECT_EQ(scePthreadMutexUnlock(&mutex), kPerm);
    // Taking the mutex from another thread proves that it is really free. That thread also unlocks
    // it, since only the owner may.
    EXPECT_EQ(OnOtherThread([&] {
                  const int32_t r = scePthreadMutexTrylock(&mutex);
                  scePthreadMutexUnlock(&mutex);
                  return r;
              }),
              0);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
}

// Type 3 lets another thread unlock the mutex, where a default mutex gives kPerm, as the
// UnlockByNonOwner row checks.
TEST(Mutex, NormalTypeHasNoOwnerChecks) {
    uint64_t mutex = MutexOfType(3);
    ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
    EXPECT_EQ(OnOtherThread([&] { return scePthreadMutexUnlock(&mutex); }), 0);
    // The trylock succeeds only if the other thread's unlock really released the mutex and did not
    // merely return 0.
    EXPECT_EQ(scePthreadMutexTrylock(&mutex), 0);
    EXPECT_EQ(scePthreadMutexUnlock(&mutex), 0);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
}

TEST(Mutex, ContendedStaticWordGetsOneHostMutexAndLosesNoUpdate) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // The word starts at 0 so that the threads race to create the mutex on first use. If two of
    // them each made their own, both could enter at once.
    uint64_t mutex = 0;
    // Deliberately a plain long: the mutex is its sole protection, so broken exclusion can show up
    // as lost increments.
    long counter = 0;
    const uint64_t created = runtime_mutex_counters().created;
    SyncTest::RunBounded([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    // Mix the entry points: all of them must exclude each other.
                    int32_t r = 0;
                    // Rounds 0, 3, 6 use the plain lock, rounds 1, 4, 7 the timed lock, and rounds
                    // 2, 5, 8 retry the trylock for as long as it reports kBusy.
                    if (i % 3 == 0) {
                        r = scePthreadMutexLock(&mutex);
                    } else if (i % 3 == 1) {
                        r = scePthreadMutexTimedlock(&mutex, 10000000);
                    } else {
                        while ((r = scePthreadMutexTrylock(&mutex)) == kBusy) {
                            std::this_thread::yield();
                        }
                    }
                    ASSERT_EQ(r, 0);
                    ++counter;
                    ASSERT_EQ(scePthreadMutexUnlock(&mutex), 0);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    // Four threads with 20000 rounds each must give exactly 80000.
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(runtime_mutex_counters().created, created + 1);
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
}

// The owner a lock records is the calling thread's own id, also in a forked
// child, whose one thread has another id than the thread that forked it: the
// host's condition wait refuses a mutex recorded under another owner.
TEST(Mutex, ForkedChildLocksUnderItsOwnId) {
    uint64_t mutex = 0;
    uint64_t condition = 0;
    // The fork is made from an extra thread, so that the id known before the fork is not that of
    // the process's main thread.
    std::thread([&] {
        // The forking thread has locked before, so it knows its own id.
        ASSERT_EQ(scePthreadMutexLock(&mutex), 0);
        // The mutex must be free at the fork. The child gets a copy of the memory, and a lock held
        // there would belong to a thread that does not exist in the child.
        ASSERT_EQ(scePthreadMutexUnlock(&mutex), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Assertions failing in the child would not reach the parent's test result, so the
            // child counts its failed steps, 0 to 6, and passes the number back as its exit
            // status.
            int failures = 0;
            failures += scePthreadMutexLock(&mutex) != 0;
            // Relocking gives kDeadlock only if the recorded owner matches the id the child now
            // looks up. With two different ids this call would block.
            failures += scePthreadMutexLock(&mutex) != kDeadlock;
            failures += scePthreadCondTimedwait(&condition, &mutex, 1000) != kTimedOut;
            failures += scePthreadMutexUnlock(&mutex) != 0;
            failures += scePthreadMutexUnlock(&mutex) != kPerm;
            failures += scePthreadMutexDestroy(&mutex) != 0;
            // _exit skips the exit handlers and the flushing of output buffers copied from the
            // parent, which could otherwise print text twice.
            _exit(failures);
        }
        ASSERT_GT(child, 0);
        // A child locking under a stale owner id blocks on its own lock: it is
        // ended after a while instead of hanging the test.
        int status = 0;
        pid_t waited = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running, so the loop can watch
        // the deadline and sleep 10 ms between looks.
        for (const auto give_up = QmTest::GiveUpTime(); waited == 0 && QmTest::TestClock::now() < give_up;) {
            waited = waitpid(child, &status, WNOHANG);
            if (waited == 0) {
                usleep(10000);
            }
        }
        if (waited == 0) {
            kill(child, SIGKILL);
            // The killed child still has to be collected, or it would remain as a zombie process.
            waitpid(child, &status, 0);
            FAIL() << "the child never finished";
        }
        ASSERT_EQ(waited, child);
        // The exit status is meaningful only after a normal exit; a child ended by a signal fails
        // here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }).join();
    EXPECT_EQ(scePthreadMutexDestroy(&mutex), 0);
    // Only the child waited on the condition, and it did so in its own copy. The word here is
    // still 0, which destroy accepts.
    EXPECT_EQ(scePthreadCondDestroy(&condition), 0);
}

// Each thread tallies privately and adds to the shared counters once per 256 successes. Code that
// reads the counters must expect them to lag behind by up to 255 for each running thread.
TEST(Mutex, CountersMoveInStepsOf256PerThread) {
    uint64_t mutex = 0;
    std::thread([&] {
        const RuntimeMutexCounters before = runtime_mutex_counters();
        for (int i = 0; i < 255; ++i) {
            scePthreadMutexLock(&mutex);
            scePthreadMutexUnlock(&mutex);
        }
        EXPECT_EQ(runtime_mutex_counters().locks, before.locks);
        EXPECT_EQ(runtime_mutex_counters().unlocks, before.unlocks);
        // The 256th lock and unlock complete the step, so both counters jump by 256 at once.
        scePthreadMutexLock(&mutex);
        scePthreadMutexUnlock(&mutex);
        EXPECT_EQ(runtime_mutex_counters().locks, before.locks + 256);
        EXPECT_EQ(runtime_mutex_counters().unlocks, before.unlocks + 256);
        // Failed operations are not counted.
        for (int i = 0; i < 256; ++i) {
            // The mutex is free, so these unlocks are refused. There are 256 of them because that
            // would fill one more step if failures were counted.
            scePthreadMutexUnlock(&mutex);
        }
        EXPECT_EQ(runtime_mutex_counters().unlocks, before.unlocks + 256);
    }).join();
    scePthreadMutexDestroy(&mutex);
}

TEST(Mutex, ReportPrintsBothLines) {
    testing::internal::CaptureStdout();
    runtime_mutex_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // The anchors make the two lines the whole output. The numbers are matched only as digits,
    // since tests that ran earlier in the process change them.
    EXPECT_THAT(out, testing::ContainsRegex(
        "^Runtime: mutexes created=[0-9]+, locks=[0-9]+, unlocks=[0-9]+\n"
        "Runtime: condition variables created=[0-9]+, waits=[0-9]+, wakeups=[0-9]+\n$"));
}

// For most names only a non-null result is required. The two address checks below also catch an
// entry that leads to the wrong function.
TEST(Mutex, ResolvesItsThirtyImports) {
    const char* names[] = {
        "0TyVk4MSLt0#I#J", "RXXqi4CtF8w#I#J", "Op8TBGY5KHg#I#J", "27bAgiJmOh0#I#J", "2MOy+rUfuhQ#I#J",
        "mkx2fVhNMsg#I#J", "2Tb92quprl0#p#J", "g+PZd2hiacg#p#J", "WKAXJ4XBPQ4#p#J", "BmMjYxmew1w#p#J",
        "kDh-NfxgMtE#p#J", "JGgj7Uvrl+A#p#J", "IafI2PxcPnQ#p#J", "dQHWEsJtoE4#I#J", "mDmgMOGVUqg#I#J",
        "HF7lK46xzjY#I#J", "ttHNfU+qDBU#I#J", "ltCfaGr2JGE#I#J", "7H0iTOciTLo#I#J", "K-jXhbt2gn4#I#J",
        "2Z+PpY6CaJg#I#J", "F8bUHwAG284#p#J", "iMp8QpE+XO4#p#J", "smWEktiyyG0#p#J", "1FGvU0i9saQ#p#J",
        "cmo1RIYva9o#p#J", "9UK1vLZQft4#p#J", "upoVrzMHFeE#p#J", "tn3VlD0hG60#p#J", "2Of0f+3mhhE#p#J"};
    for (const char* name : names) {
        EXPECT_NE(runtime_mutex_resolve(name), nullptr) << name;
    }
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4#p#J"), reinterpret_cast<void*>(&scePthreadMutexLock));
    EXPECT_EQ(runtime_mutex_resolve("7H0iTOciTLo#I#J"), reinterpret_cast<void*>(&posix_pthread_mutex_lock));
    // The whole string has to match, suffix included: a different last letter or a missing suffix
    // finds nothing, and a null name gives null instead of crashing.
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4#p#K"), nullptr);
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4"), nullptr);
    EXPECT_EQ(runtime_mutex_resolve(nullptr), nullptr);
}

} // namespace
