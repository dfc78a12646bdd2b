/*
 * Exercises small shared helpers with fixed inputs and known results: text conversion and
 * escaping, locks, callables, thread settings, sleeping and memory figures. A case that changes a
 * thread's name, priority or affinity does so inside a short-lived thread and joins it, so the
 * runner's own thread keeps its settings for later cases. The lock cases also start threads,
 * because holds and exclusion can't be shown from one thread alone. The disabled-optimizations
 * word is shared by the whole process, so its case zeroes it first and last.
 */
#include <sched.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "common/log_text.h"
#include "common/process_memory.h"
#include "common/recursive_lock.h"
#include "common/spin_lock.h"
#include "common/string_util.h"
#include "common/thread.h"
#include "common/unique_function.h"
#include "platform/thread.h"

namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> pieces;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

// The comma ends a piece rather than separating two, as std::getline treats its delimiter: "a,b,"
// has two pieces and "," has one empty piece. An empty text has no pieces at all, while empty
// pieces at the front or in the middle are kept.
TEST_P(Split, LikeALineReader) {
    EXPECT_EQ(Common::SplitString(GetParam().text, ','), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Table, Split,
                         ::testing::Values(SplitCase{"a,,b", {"a", "", "b"}},
                                           SplitCase{"a,b,", {"a", "b"}},
                                           SplitCase{"", {}},
                                           SplitCase{"whole", {"whole"}},
                                           SplitCase{",", {""}},
                                           SplitCase{",x", {"", "x"}}));

// Only ASCII letters change. The bytes C3 89 are a capital E with an acute accent in UTF-8 and
// must come back untouched, since altering one byte alone would spell another character or break
// the sequence.
TEST(Text, LowerCase) {
    EXPECT_EQ(Common::ToLower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
}

TEST(Text, Utf16RoundTrip) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::u16string wide = Common::UTF8ToUTF16W(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(Common::UTF16ToUTF8(wide), text);
    // The length is in UTF-16 units, not characters: the first three take one each and the emoji
    // takes a surrogate pair, 1 + 1 + 1 + 2 = 5.
    EXPECT_EQ(Common::Utf16Length(text), 5u);
    EXPECT_TRUE(Common::UTF8ToUTF16W("").empty());
    // The literal is split because a hex escape would otherwise swallow the "a" as another digit.
    // The bad byte becomes one U+FFFD and decoding goes on with the next byte.
    EXPECT_EQ(Common::UTF8ToUTF16W("\xFF" "a"), u"\uFFFDa");
    // A high surrogate without its partner has no UTF-8 form, so it turns into EF BF BD, the
    // encoding of U+FFFD.
    EXPECT_EQ(Common::UTF16ToUTF8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Increment answers true just for a thread's first hold and Decrement just for its last. The int
// merely lends its address to identify the lock; its value is not looked at here.
TEST(RecursiveLock, CountsHoldsPerThread) {
    int lock = 0;
    using Common::Detail::RecursiveLockType;
    EXPECT_TRUE(Common::Detail::IncrementRecursiveLock(&lock, RecursiveLockType::Shared));
    EXPECT_FALSE(Common::Detail::IncrementRecursiveLock(&lock, RecursiveLockType::Shared));
    std::thread other([&] {
        // Another thread's first hold is its own first hold.
        EXPECT_TRUE(Common::Detail::IncrementRecursiveLock(&lock, RecursiveLockType::Shared));
        EXPECT_TRUE(Common::Detail::DecrementRecursiveLock(&lock, RecursiveLockType::Shared));
    });
    // Joining first means the other thread has taken and dropped its hold before this one counts
    // down. Two holds remain here, so the first release answers false and the second true.
    other.join();
    EXPECT_FALSE(Common::Detail::DecrementRecursiveLock(&lock, RecursiveLockType::Shared));
    EXPECT_TRUE(Common::Detail::DecrementRecursiveLock(&lock, RecursiveLockType::Shared));
}

// EXPECT_EXIT runs the statement in a child process, so the failed assertion ends that child with
// code 23 and the test program goes on.
TEST(RecursiveLockDeath, ReleaseWithoutHoldStops) {
    int lock = 0;
    EXPECT_EXIT(Common::Detail::DecrementRecursiveLock(&lock,
                                                       Common::Detail::RecursiveLockType::Shared),
                ::testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST(SpinLock, ExcludesOtherThreads) {
    Common::SpinLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard guard(lock);
                // A plain increment is a read, an add and a write, so without the guard two
                // threads could write the same value and the sum would fall short of 4 * 20000 =
                // 80000.
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000);
    EXPECT_TRUE(lock.try_lock());
    // The lock is not recursive: even its holder is refused a second time. The refused attempt
    // takes nothing, so one unlock balances the pair.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

// Linux keeps 15 bytes of a thread name plus the terminating zero. The first name has 17 bytes and
// loses its last two. Six two-byte characters after "qm:" make exactly 15 and fit; a seventh would
// make 17 and is dropped whole.
TEST(Threads, NamesAreCutBetweenCharacters) {
    std::thread t([] {
        Common::SetCurrentThreadName("qm:kernel_service");
        EXPECT_EQ(Common::GetCurrentThreadName(), "qm:kernel_servi");
        Common::SetCurrentThreadName("qm:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
        EXPECT_EQ(Common::GetCurrentThreadName(), "qm:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
        Common::SetCurrentThreadName("qm:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
        EXPECT_EQ(Common::GetCurrentThreadName(), "qm:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    });
    t.join();
}

TEST(Threads, UnknownPriorityIsNormal) {
    std::thread t([] {
        Common::SetCurrentThreadPriority(Common::ThreadPriority::Low);
        EXPECT_EQ(Platform::CurrentThreadNice(), 5);
        // Going back up to normal may need privileges; the mapping is what matters.
        EXPECT_EQ(Common::NiceValueOf(static_cast<Common::ThreadPriority>(7)), 0);
        EXPECT_EQ(Common::NiceValueOf(Common::ThreadPriority::Critical), -15);
    });
    t.join();
}

// Idle priority: the idle scheduling class, or nice 19 where the class is
// refused; either way the thread ends up below every normal one.
TEST(Threads, IdlePriorityIsTheIdleClassOrNice19) {
    std::thread t([] {
        // A failed ASSERT returns from the lambda alone, so the join below still runs.
        ASSERT_TRUE(Platform::SetCurrentThreadIdlePriority());
        const int policy = ::sched_getscheduler(0);
        EXPECT_TRUE(policy == SCHED_IDLE || Platform::CurrentThreadNice() == 19) << policy;
    });
    t.join();
}

// The processor count follows the affinity mask, which sched_setaffinity(0)
// sets for the calling thread only.
TEST(Threads, AvailableProcessorsFollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(QmThreads::Available(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    // Takes the lowest processor the mask allows, since processor 0 may be excluded: with {2, 3}
    // allowed, first ends at 2. The loop ends because a running thread has at least one processor
    // in its mask.
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    unsigned pinned = 0;
    std::thread probe{[&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // If pinning is refused, pinned stays 0 and the last check fails.
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            pinned = QmThreads::Available();
        }
    }};
    probe.join();
    EXPECT_EQ(pinned, 1u);
}

TEST(UniqueFunction, HoldsMoveOnlyCallablesAndDestroysThem) {
    Common::UniqueFunction<void> empty;
    EXPECT_FALSE(empty);
    auto token = std::make_shared<int>(5);
    int seen = 0;
    {
        // The unique_ptr makes the lambda impossible to copy, so this compiles only if the wrapper
        // moves it. The captured token brings the use count to 2 and later shows whether the
        // callable was destroyed.
        Common::UniqueFunction<int, int> add{
            [owned = std::make_unique<int>(2), token](int x) { return x + *owned + *token; }};
        ASSERT_TRUE(add);
        EXPECT_EQ(token.use_count(), 2);
        Common::UniqueFunction<int, int> moved = std::move(add);
        EXPECT_FALSE(add);
        // 10 + 2 + 5 = 17, called through the function that was moved to.
        seen = moved(10);
    }
    EXPECT_EQ(seen, 17);
    EXPECT_EQ(token.use_count(), 1);  // destroyed with the function

    Common::UniqueFunction<void, int&> by_reference{[](int& value) { value = 3; }};
    // The argument must arrive as a reference; a copy would leave seen at 17.
    by_reference(seen);
    EXPECT_EQ(seen, 3);
}

TEST(DisabledOptimizations, BitsAreSetAndClearedOneByOne) {
    Common::DisabledOptimizations::Store(0);
    Common::DisabledOptimizations::Set(Common::DisabledOptimizations::HostSignalWaits, true);
    Common::DisabledOptimizations::Set(Common::DisabledOptimizations::DeferredRecording, true);
    // Compares the raw word, so a changed bit position fails here even if Set and IsSet still
    // agree with each other.
    EXPECT_EQ(runtime_disabled_optimizations, (u64{1} << 49) | 0x10);
    EXPECT_TRUE(Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::HostSignalWaits));
    Common::DisabledOptimizations::Set(Common::DisabledOptimizations::HostSignalWaits, false);
    EXPECT_EQ(Common::DisabledOptimizations::Load(), 0x10u);
    EXPECT_FALSE(Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::RecordPrefetch));
    Common::DisabledOptimizations::Store(0);
}

TEST(Sleep, PastDeadlinesReturnAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    Common::PreciseSleepUntil(before - std::chrono::seconds(1));
    // Starts at a non-zero value so that the zero below proves AccurateSleep wrote it.
    std::chrono::nanoseconds remaining{123};
    EXPECT_TRUE(Common::AccurateSleep(std::chrono::nanoseconds(0), &remaining, false));
    EXPECT_EQ(remaining.count(), 0);
    EXPECT_TRUE(Common::AccurateSleep(std::chrono::microseconds(50), &remaining, true));
    EXPECT_EQ(remaining.count(), 0);
    Common::PreciseSleepUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(300));
}

TEST(AccurateTimer, LongFramesLeaveANegativeCarry) {
    // A frame of at least 2 ms against a target of 1 microsecond overruns, and the overrun is kept
    // as a carry below zero.
    Common::AccurateTimer timer(std::chrono::microseconds(1));
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.End();
    EXPECT_LT(timer.Carry().count(), 0);

    Common::AccurateTimer paced(std::chrono::milliseconds(1));
    paced.Start();
    paced.End();
    EXPECT_GT(paced.Carry().count(), 0) << "a short frame leaves time for the next Start";
    paced.Start();  // sleeps the carry off
    // Leaves some slack above zero, because a sleep can't be relied on to use up the carry to the
    // last tick.
    EXPECT_LE(paced.Carry().count(), 100);
}

TEST(ProcessMemory, ReportsTheWorkingSet) {
    const auto memory = QmProcessMemory::Get();
    EXPECT_GT(memory.working_set_bytes, 0u);
    EXPECT_GT(memory.private_bytes, 0u);
}

struct LogTextCase {
    std::string in;
    std::string out;
};

// What passes unchanged is printable ASCII and valid UTF-8. The backslash is doubled so that a
// newline and a typed backslash followed by "n" stay distinct in the output. Other rejected bytes
// are written one by one in hex, which is why the two-byte C1 control gives two escapes.
TEST(LogText, EscapesControlsBackslashAndBadUtf8) {
    const LogTextCase cases[] = {
        {"plain_id-1", "plain_id-1"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6"},
        {"csi\xc2\x9b", "csi\\xc2\\x9b"},        // a C1 control
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},        // the first character past them
        {"bad\xff\xc3", "bad\\xff\\xc3"},        // not UTF-8, and cut
        {"over\xc0\xaf", "over\\xc0\\xaf"},      // overlong
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},  // a surrogate
    };
    for (const LogTextCase& c : cases) {
        EXPECT_EQ(Common::LogText(c.in), c.out);
    }
}

} // namespace
