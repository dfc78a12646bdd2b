#pragma once

// Naming, prioritising and timing host threads.

#include <string>
#include <string_view>
#include <chrono>
#include <thread>

#include "common/types.h"

namespace Common {

enum class ThreadPriority : u32 {
    Low = 0,
    Normal = 1,
    High = 2,
    VeryHigh = 3,
    Critical = 4,
};

/// Names the calling thread. The host keeps at most 15 bytes of a name; longer
/// names are cut between characters.
void SetCurrentThreadName(std::string_view name);
void SetThreadName(std::thread& thread, std::string_view name);
/// The calling thread's name, or "<unknown name>" when it cannot be read.
std::string GetCurrentThreadName();

/// Values outside the enumeration give normal priority. Raising priority above
/// normal needs the host's permission and is skipped without it.
void SetCurrentThreadPriority(ThreadPriority priority);
/// The host nice value that a priority maps to.
int NiceValueOf(ThreadPriority priority);
/// Does nothing on this host.
void SetCurrentThreadRealtime(s64 period_ns);

/// Sleeps for the duration. With remaining, stores what was not slept (0 when
/// it elapsed fully). Alertable sleeps end early on a signal. True when the
/// full time elapsed.
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining,
                   bool alertable);

/// Sleeps until 0.5 ms before the steady-clock deadline, then spins to it.
void PreciseSleepUntil(std::chrono::steady_clock::time_point deadline);

/// The clock and timer waits a paced loop uses: the host's by default.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    /// Steady-clock time in nanoseconds.
    virtual s64 NowNs() = 0;
    /// A timer wait of the duration (nothing for 0 or less).
    virtual void SleepNs(s64 nanoseconds) = 0;
};

/// Paces a loop to one interval per frame, carrying over the difference.
class AccurateTimer {
public:
    /// Without a source the host's steady clock and timer waits are used.
    explicit AccurateTimer(std::chrono::nanoseconds interval, TimeSource* source = nullptr);
    /// Sleeps the carry left by the previous frame, then starts a frame.
    void Start();
    /// Ends a frame: a short frame leaves a positive carry, a long one a negative.
    void End();

    std::chrono::nanoseconds Carry() const { return std::chrono::nanoseconds(carry_ns_); }

private:
    TimeSource* source_;
    s64 target_interval_ns_;
    s64 carry_ns_ = 0;
    s64 start_time_ns_ = 0;
};

} // namespace Common

namespace QmThreads {
/// Logical processors the process may run on (its affinity mask), at least 1.
unsigned Available();
} // namespace QmThreads
