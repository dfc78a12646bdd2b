/*
 * Sleeps on the monotonic clock against absolute deadlines, so that resuming after a signal does
 * not lengthen the sleep. SleepNs turns its duration into such a deadline, SleepUntilNs takes one
 * directly, and both first lower the timer slack of the calling thread.
 */
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>

namespace Platform {

namespace {

void EnsurePreciseSlack() {
    // Timer slack belongs to a thread, so the flag does too, and the prctl runs once in each
    // thread that sleeps.
    thread_local bool done = false;
    if (!done) {
        done = true;
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
}

timespec ToTimespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return ts;
}

} // namespace

std::int64_t SteadyNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void YieldThread() {
    ::sched_yield();
}

std::int64_t SleepNs(std::int64_t nanoseconds, bool interruptible) {
    if (nanoseconds <= 0) {
        return 0;
    }
    EnsurePreciseSlack();
    const std::int64_t deadline = SteadyNowNs() + nanoseconds;
    const timespec target = ToTimespec(deadline);
    for (;;) {
        const int rc = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
        if (rc == 0) {
            return 0;
        }
        // clock_nanosleep returns its error code and leaves errno alone.
        if (rc != EINTR || interruptible) {
            // The deadline may have passed by the time the clock is read, hence the clamp to 0.
            const std::int64_t left = deadline - SteadyNowNs();
            return left > 0 ? left : 0;
        }
    }
}

void SleepUntilNs(std::int64_t deadline_ns) {
    EnsurePreciseSlack();
    const timespec target = ToTimespec(deadline_ns);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

} // namespace Platform
