#pragma once

// Sleeping with sub-millisecond precision. The first sleep of a thread sets
// its timer slack to 1 ns so that the kernel does not round wake-ups up.

#include <cstdint>

namespace Platform {

/// Steady-clock time in nanoseconds.
std::int64_t SteadyNowNs();

/// Gives up the rest of the time slice.
void YieldThread();

/// Sleeps for the relative duration. With interruptible set, a signal ends the
/// sleep early; otherwise the sleep resumes until the full time has passed.
/// Returns the nanoseconds not slept (0 when the full time elapsed).
std::int64_t SleepNs(std::int64_t nanoseconds, bool interruptible = false);

/// Sleeps until the steady-clock deadline (nanoseconds), resuming after signals.
void SleepUntilNs(std::int64_t deadline_ns);

/// Spin-wait hint for busy loops.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace Platform
