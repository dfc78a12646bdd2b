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
    const s64 left = Platform::SleepNs(ns, alertable);
    if (remaining) {
        *remaining = std::chrono::nanoseconds(left);
    }
    return left == 0;
}

void PreciseSleepUntil(std::chrono::steady_clock::time_point deadline) {
    constexpr s64 kSpinNs = 500'000;
    const s64 deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const auto now_ns = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const s64 remaining = deadline_ns - now_ns();
    if (remaining > kSpinNs) {
        Platform::SleepNs((remaining - kSpinNs) / 100 * 100);
    }
    while (now_ns() < deadline_ns) {
        Platform::CpuRelax();
    }
}

namespace {

s64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AccurateTimer::AccurateTimer(std::chrono::nanoseconds interval)
    : target_interval_ns_(interval.count()) {}

void AccurateTimer::Start() {
    const s64 t0 = SteadyNs();
    if (carry_ns_ > 0) {
        Platform::SleepNs(carry_ns_ / 100 * 100);
    }
    start_time_ns_ = SteadyNs();
    carry_ns_ += t0 - start_time_ns_;
}

void AccurateTimer::End() {
    carry_ns_ += start_time_ns_ + target_interval_ns_ - SteadyNs();
}

} // namespace Common

namespace QmThreads {
unsigned Available() {
    return Platform::AvailableProcessors();
}
} // namespace QmThreads
