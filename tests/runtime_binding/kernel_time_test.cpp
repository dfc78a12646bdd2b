// The kernel's clocks, sleeps, signals, sysctl, once blocks and keys.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/guest_errno.h"
#include "runtime/kernel_time/kernel_time.h"

namespace {

// The low 16 bits are 0x16, or 22, the same number the posix forms leave in errno. Most tests here
// use that pairing: for one bad argument the kernel form returns this value directly, while the
// posix form returns -1 and sets errno to 22.
constexpr std::int32_t kInvalid = static_cast<std::int32_t>(0x80020016u);

struct ClockCase {
    std::int32_t id;
    // What posix_clock_gettime returns for the id; -1 also implies errno 22 and kInvalid from the
    // kernel form.
    int result;
};

class Clock : public testing::TestWithParam<ClockCase> {};

TEST_P(Clock, AcceptsTheConsoleIds) {
    // Both fields start at -1, so a call that returns 0 without writing the record fails the range
    // checks.
    GuestTimespec t{-1, -1};
    *runtime_errno() = 0;
    EXPECT_EQ(posix_clock_gettime(GetParam().id, &t), GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_GE(t.seconds, 0);
        EXPECT_GE(t.nanoseconds, 0);
        EXPECT_LT(t.nanoseconds, 1000000000);
        EXPECT_EQ(kernel_clock_gettime(GetParam().id, &t), 0);
    } else {
        EXPECT_EQ(*runtime_errno(), 22);
        EXPECT_EQ(kernel_clock_gettime(GetParam().id, &t), kInvalid);
        EXPECT_EQ(posix_clock_getres(GetParam().id, nullptr), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ids, Clock,
                         testing::Values(ClockCase{0, 0}, ClockCase{1, -1}, ClockCase{2, 0}, ClockCase{3, -1},
                                         ClockCase{4, 0}, ClockCase{6, -1}, ClockCase{13, 0}, ClockCase{14, 0},
                                         ClockCase{19, 0}, ClockCase{20, -1}, ClockCase{-1, -1}));

TEST(Clocks, CoarseClockGivesWholeSecondsAndNullFails) {
    // The nanoseconds start at -1, so the 0 expected below has to be written by the call.
    GuestTimespec t{0, -1};
    ASSERT_EQ(posix_clock_gettime(13, &t), 0);
    EXPECT_EQ(t.nanoseconds, 0);
    EXPECT_EQ(kernel_clock_gettime(0, nullptr), kInvalid);
    const std::uint64_t a = kernel_get_process_time_counter();
    const std::uint64_t b = kernel_get_process_time_counter();
    // Two readings may fall on the same count, so equality is allowed.
    EXPECT_LE(a, b);
    // Read in order: the operands of one comparison may be evaluated either way.
    const std::uint64_t earlier = kernel_get_process_time();
    const std::uint64_t later = runtime_process_time_us();
    EXPECT_LE(earlier, later);
}

TEST(Clocks, ProcessMicrosecondsAreTheWholeNanosecondCountCut) {
    // The microsecond reading lies between the nanosecond readings around it,
    // whichever side of the start's nanosecond part the clock stands: reading
    // for just over a second passes through both.
    const std::uint64_t first = runtime_process_time_counter();
    // ASSERT leaves the test at the first bad reading instead of reporting one failure for each
    // later pass.
    for (std::uint64_t before = first; before - first < 1010000000ull;) {
        before = runtime_process_time_counter();
        const std::uint64_t us = runtime_process_time_us();
        const std::uint64_t after = runtime_process_time_counter();
        // The elapsed nanoseconds must be divided as a whole. With a start at 1,500 ns and a clock
        // at 3,400 ns, 1,900 ns have passed, which is 1 us; cutting each reading first would give
        // 3 - 1 = 2 and break the upper bound.
        ASSERT_LE(before / 1000, us) << "at " << before << " ns";
        ASSERT_LE(us, after / 1000) << "at " << before << " ns";
    }
}

TEST(Sleeps, BadRequestsFailWithoutSleeping) {
    // One more than the largest nanosecond part accepted, 999999999.
    const GuestTimespec whole_second_of_nanos{0, 1000000000};
    const GuestTimespec negative{-1, 0};
    EXPECT_EQ(posix_nanosleep(&whole_second_of_nanos, nullptr), -1);
    EXPECT_EQ(*runtime_errno(), 22);
    EXPECT_EQ(kernel_nanosleep(&negative, nullptr), kInvalid);
    EXPECT_EQ(posix_nanosleep(nullptr, nullptr), -1);
    const GuestTimespec short_sleep{0, 1000};
    // Nonzero on purpose: a sleep that runs to its end must overwrite both fields with zero.
    GuestTimespec remaining{5, 5};
    EXPECT_EQ(posix_nanosleep(&short_sleep, &remaining), 0);
    EXPECT_EQ(remaining.seconds, 0);
    EXPECT_EQ(remaining.nanoseconds, 0);
    EXPECT_EQ(posix_nanosleep(&short_sleep, nullptr), 0);
    EXPECT_EQ(kernel_usleep(1), 0);
}

TEST(TimeOfDay, ZoneAndValueForms) {
    EXPECT_EQ(kernel_gettimezone(nullptr), kInvalid);
    EXPECT_EQ(kernel_gettimeofday(nullptr), kInvalid);
    GuestTimezone zone{-1, -1};
    EXPECT_EQ(kernel_gettimezone(&zone), 0);
    EXPECT_EQ(zone.dst_type, 0);
    GuestTimeval value{};
    EXPECT_EQ(posix_gettimeofday(&value, nullptr), 0);
    // The value was filled in an earlier statement, so the second may have turned over since, but
    // only upwards.
    EXPECT_LE(value.seconds, posix_time(nullptr));
}

TEST(Signals, HandlersAndMasks) {
    EXPECT_EQ(posix_signal(0, 1), ~0ull);
    EXPECT_EQ(posix_signal(128, 1), ~0ull);
    // The return value is the handler set before, so 0 here needs signal 5 to be untouched earlier
    // in the process. The handlers are plain numbers that this test never has called.
    EXPECT_EQ(posix_signal(5, 0x1000), 0u);
    EXPECT_EQ(posix_signal(5, 0x2000), 0x1000u);

    std::uint32_t set[4] = {};
    std::uint32_t old[4] = {9, 9, 9, 9};
    ASSERT_EQ(posix_sigfillset(set), 0);
    EXPECT_EQ(set[3], 0xFFFFFFFFu);
    // Operation 3 replaces the whole mask and hands back the old one, which is empty only because
    // nothing changed this thread's mask before.
    EXPECT_EQ(posix_sigprocmask(3, set, old), 0);
    EXPECT_EQ(old[0], 0u);
    std::uint32_t remove[4] = {1, 0, 0, 0};
    // Operation 2 takes out the signals in the set: bit 0 is cleared, so the first word goes from
    // 0xFFFFFFFF to 0xFFFFFFFE.
    EXPECT_EQ(posix_sigprocmask(2, remove, nullptr), 0);
    EXPECT_EQ(posix_sigprocmask(4, set, old), -1);
    EXPECT_EQ(*runtime_errno(), 22);
    // The refused operation 4 still reported the current mask; the last successful call that wrote
    // here had left 0.
    EXPECT_EQ(old[0], 0xFFFFFFFEu);
    EXPECT_EQ(posix_sigemptyset(nullptr), -1);
    // A new thread starts with an empty mask.
    std::uint32_t fresh[4] = {9, 9, 9, 9};
    // With a null set the call only reads the mask. The calling thread's mask is nearly full at
    // this point, so a 0 shows it was not inherited.
    std::thread([&] { posix_sigprocmask(1, nullptr, fresh); }).join();
    EXPECT_EQ(fresh[0], 0u);
}

TEST(Sysctl, PageSizeProcessorsAndRandomBytes) {
    const std::int32_t page[2] = {6, 7};
    std::uint32_t value = 0;
    // Two bytes are too few for the 4-byte value: the call fails with errno 12 and leaves the
    // length as it was.
    std::uint64_t length = 2;
    EXPECT_EQ(posix_sysctl(page, 2, &value, &length, nullptr, 0), -1);
    EXPECT_EQ(*runtime_errno(), 12);
    EXPECT_EQ(length, 2u);
    // A null buffer asks for the size alone. The 4 it stores is then the capacity passed to the
    // next call.
    EXPECT_EQ(posix_sysctl(page, 2, nullptr, &length, nullptr, 0), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(posix_sysctl(page, 2, &value, &length, nullptr, 0), 0);
    EXPECT_EQ(value, 16384u);
    const std::int32_t cpus[2] = {6, 3};
    EXPECT_EQ(posix_sysctl(cpus, 2, &value, &length, nullptr, 0), 0);
    EXPECT_EQ(value, 7u);
    // Passing a new value is refused, and so is a name of one part below.
    EXPECT_EQ(posix_sysctl(cpus, 2, &value, &length, &value, 4), -1);
    EXPECT_EQ(posix_sysctl(cpus, 1, &value, &length, nullptr, 0), -1);
    const std::int32_t random[2] = {1, 37};
    unsigned char bytes[32] = {};
    std::uint64_t size = sizeof(bytes);
    EXPECT_EQ(posix_sysctl(random, 2, bytes, &size, nullptr, 0), 0);
    const std::int32_t unknown[3] = {1, 2, 3};
    // The stop ends the process, so EXPECT_EXIT runs the call in a child and matches its exit code
    // and error output.
    EXPECT_EXIT(posix_sysctl(unknown, 3, nullptr, nullptr, nullptr, 0), testing::ExitedWithCode(21),
                "STOP: unsupported sysctl mib 1 2 3");
}

// Atomic so that, should several threads run the routine at once, no run is lost from the count.
std::atomic<int> once_runs{0};
void CountRun() {
    ++once_runs;
}

TEST(Once, RunsExactlyOnceAcrossThreads) {
    std::int32_t once = 0;
    EXPECT_EQ(kernel_pthread_once(nullptr, CountRun), kInvalid);
    // The error is the return value itself, not errno. The refused call must leave the block
    // unused, or CountRun would not run below.
    EXPECT_EQ(posix_pthread_once(&once, nullptr), 22);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { EXPECT_EQ(kernel_pthread_once(&once, CountRun), 0); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_EQ(once, 1);
}

// Global because a destructor receives only the value and Sticky needs the key to store it again.
std::uint32_t sticky_key = 0;
int sticky_calls = 0;
void Sticky(void* value) {
    ++sticky_calls;
    // Storing a non-null value again gives the cleanup another round to do; without a limit it
    // would never end.
    posix_setspecific(sticky_key, value);
}

TEST(Keys, DestructorThatStoresAgainRunsAtMostFourTimes) {
    ASSERT_EQ(posix_key_create(&sticky_key, Sticky), 0);
    std::thread([] {
        posix_setspecific(sticky_key, &sticky_calls);
        // Called on the thread that owns the value. Calls 1 to 4 each store it again, and there is
        // no fifth.
        runtime_thread_keys_cleanup();
    }).join();
    EXPECT_EQ(sticky_calls, 4);
    EXPECT_EQ(kernel_key_delete(sticky_key), 0);
    EXPECT_EQ(kernel_key_delete(sticky_key), kInvalid);
}

TEST(Keys, AllKeysTakenThenValuesPerThread) {
    std::vector<std::uint32_t> taken;
    std::uint32_t key = 0;
    // Takes keys until creation fails, so the count depends on how many were already in use.
    while (kernel_key_create(&key, nullptr) == 0) {
        taken.push_back(key);
    }
    EXPECT_EQ(kernel_key_create(&key, nullptr), static_cast<std::int32_t>(0x80020023u));
    EXPECT_GE(taken.size(), 250u);
    const std::uint32_t k = taken.front();
    EXPECT_EQ(kernel_setspecific(k, &key), 0);
    EXPECT_EQ(kernel_getspecific(k), &key);
    // Starts non-null, so the null seen later must come from the other thread's own empty slot.
    void* seen = &key;
    std::thread([&] { seen = kernel_getspecific(k); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(kernel_getspecific(0), nullptr);
    EXPECT_EQ(kernel_setspecific(256, &key), kInvalid);
    // Gives every key back, since later tests in the same process may need to create some.
    for (std::uint32_t t : taken) {
        EXPECT_EQ(posix_key_delete(t), 0);
    }
    EXPECT_EQ(kernel_setspecific(k, &key), kInvalid);
}

} // namespace
