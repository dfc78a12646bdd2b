/*
 * Names, prioritises and times host threads by calling the platform layer. AccurateTimer takes its
 * clock and sleeps from a TimeSource, so its pacing arithmetic is independent of the host. Its
 * Start and End must alternate, since each works on values the other left.
 */
#include "common/thread.h"

#include <algorithm>

#include "platform/sleep.h"
#include "platform/thread.h"

namespace Common {

void SetCurrentThreadName(std::string_view name) {
    Platform::SetCurrentThreadName(name);
}

void SetThreadName(std::thread& thread, std::string_view name) {
    Platform::SetThreadName(thread.native_handle(), name);
}

std::string GetCurrentThreadName() {
    return Platform::CurrentThreadName().value_or("<unknown name>");
}

int NiceValueOf(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Low:
        return 5;
    case ThreadPriority::Normal:
        return 0;
    case ThreadPriority::High:
        return -5;
    case ThreadPriority::VeryHigh:
        return -10;
    case ThreadPriority::Critical:
        return -15;
    }
    // Reached by a value cast from outside the enumeration.
    return 0;
}

void SetCurrentThreadPriority(ThreadPriority priority) {
    Platform::SetCurrentThreadNice(NiceValueOf(priority));
}

void SetCurrentThreadRealtime(s64) {}

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool alertable) {
    // The host timer counts in 100-ns units; the duration is truncated to them.
    const s64 ns = std::max<s64>(0, duration.count()) / 100 * 100;
    // A duration of 250 ns arrives here as 200 and a negative one as 0. The 50 ns cut off are not
    // added to remaining.
    const s64 left = Platform::SleepNs(ns, alertable);
    if (remaining) {
        *remaining = std::chrono::nanoseconds(left);
    }
    return left == 0;
}

void PreciseSleepUntil(std::chrono::steady_clock::time_point deadline) {
    // The steady clock is CLOCK_MONOTONIC: an absolute timer wait to 0.5 ms
    // before the deadline, then a spin.
    constexpr s64 kSpinNs = 500'000;
    const s64 deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // A deadline already past skips both this wait and the spin.
    if (deadline_ns - Platform::SteadyNowNs() > kSpinNs) {
        Platform::SleepUntilNs(deadline_ns - kSpinNs);
    }
    while (Platform::SteadyNowNs() < deadline_ns) {
        Platform::CpuRelax();
    }
}

namespace {

class HostTimeSource final : public TimeSource {
public:
    s64 NowNs() override { return Platform::SteadyNowNs(); }
    // The host timer counts in 100-ns units.
    void SleepNs(s64 nanoseconds) override { Platform::SleepNs(nanoseconds / 100 * 100); }
};

TimeSource& HostTime() {
    static HostTimeSource source;
    return source;
}

} // namespace

// The timer keeps only a pointer, so a source passed in must outlive it.
AccurateTimer::AccurateTimer(std::chrono::nanoseconds interval, TimeSource* source)
    : source_(source != nullptr ? source : &HostTime()), target_interval_ns_(interval.count()) {}

void AccurateTimer::Start() {
    const s64 t0 = source_->NowNs();
    if (carry_ns_ > 0) {
        source_->SleepNs(carry_ns_);
    }
    start_time_ns_ = source_->NowNs();
    // Subtracts the time the sleep really took, so oversleeping is repaid: a carry of 6 ms after a
    // 6.5 ms sleep becomes -0.5 ms, and the next frame's wait is shorter by that much.
    carry_ns_ += t0 - start_time_ns_;
}

void AccurateTimer::End() {
    // With a 16 ms interval, a 10 ms frame adds 6 ms to the carry. A 50 ms frame adds -34 ms, and
    // Start does not sleep again until shorter frames have made the carry positive.
    carry_ns_ += start_time_ns_ + target_interval_ns_ - source_->NowNs();
}

} // namespace Common

namespace QmThreads {
unsigned Available() {
    return Platform::AvailableProcessors();
}
} // namespace QmThreads
