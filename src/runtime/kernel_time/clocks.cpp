// Clocks, process time, the time-stamp counter, sleeps and the time of day.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>
#include <x86intrin.h>

#include "platform/sleep.h"
#include "runtime/binding/binding.h"
#include "runtime/compat.h"
#include "runtime/kernel_time/kernel_errors.h"
#include "runtime/kernel_time/kernel_time.h"
#include "runtime/libc/libc_runtime.h"

namespace {

using Runtime::KernelTime::ConsoleResult;
using Runtime::KernelTime::PosixResult;
constexpr int kEINVAL = Runtime::ConsoleErrno::kEINVAL;

// Zero point of the process times, filled by the constructor function below, which runs before
// main.
timespec process_start{};
__attribute__((constructor)) void remember_start() {
    ::clock_gettime(CLOCK_MONOTONIC, &process_start);
}

std::atomic<std::uint64_t> tsc_hz{0};

/// The host clock of a console clock id; false for the ids the console refuses.
bool HostClock(std::int32_t id, clockid_t& host, bool& whole_seconds) {
    whole_seconds = false;
    switch (id) {
    case 0: case 9: case 10:
        host = CLOCK_REALTIME;
        return true;
    case 2: case 15:
        host = CLOCK_PROCESS_CPUTIME_ID;
        return true;
    case 4: case 5: case 7: case 8: case 11: case 12: case 16: case 17: case 18: case 19:
        host = CLOCK_MONOTONIC;
        return true;
    // The coarse clock still carries a fraction of a second; whole_seconds tells ClockRead to drop
    // it.
    case 13:
        host = CLOCK_REALTIME_COARSE;
        whole_seconds = true;
        return true;
    case 14:
        host = CLOCK_THREAD_CPUTIME_ID;
        return true;
    default:
        return false;
    }
}

// Returns a plain errno value, or 0, so that the two exported forms can wrap it with ConsoleResult
// or PosixResult. On failure the output is not written.
int ClockRead(std::int32_t id, GuestTimespec* time) {
    clockid_t host{};
    bool whole_seconds = false;
    if (time == nullptr || !HostClock(id, host, whole_seconds)) {
        return kEINVAL;
    }
    timespec now{};
    if (::clock_gettime(host, &now) != 0) {
        return errno;
    }
    time->seconds = now.tv_sec;
    time->nanoseconds = whole_seconds ? 0 : now.tv_nsec;
    return 0;
}

/// Seconds and signed 32-bit nanoseconds since start (monotonic).
void SinceStart(std::int64_t& seconds, std::int32_t& nanoseconds) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The parts are subtracted without a borrow: a start at 10.9 s and a reading at 12.1 s give 2
    // seconds and -800000000 nanoseconds. Only their sum, 1.2 s, is meaningful.
    seconds = now.tv_sec - process_start.tv_sec;
    nanoseconds = static_cast<std::int32_t>(now.tv_nsec - process_start.tv_nsec);
}

// Shared by both nanosleep forms. A null request, a negative part or a nanosecond part of a full
// second or more is refused before any sleep.
int CheckedSleep(const GuestTimespec* request, GuestTimespec* remaining) {
    if (request == nullptr || request->seconds < 0 || request->nanoseconds < 0 ||
        request->nanoseconds >= 1000000000) {
        return kEINVAL;
    }
    compat_sleep_ns(static_cast<std::uint64_t>(request->seconds) * 1000000000ull +
                    static_cast<std::uint64_t>(request->nanoseconds));
    if (remaining != nullptr) {
        *remaining = {0, 0};
    }
    return 0;
}

void FillZone(GuestTimezone* zone, std::int64_t now) {
    // The field counts minutes west, so the sign flips: an offset of 7200 gives -120.
    zone->minutes_west = -(compat_utc_offset(now) / 60);
    zone->dst_type = 0;
}

} // namespace

extern "C" {

int32_t kernel_clock_gettime(int32_t clock_id, GuestTimespec* time) {
    return ConsoleResult(ClockRead(clock_id, time));
}

int posix_clock_gettime(int32_t clock_id, GuestTimespec* time) {
    return PosixResult(ClockRead(clock_id, time));
}

int posix_clock_getres(int32_t clock_id, GuestTimespec* result) {
    clockid_t host{};
    bool whole_seconds = false;
    // The id is checked even when result is null, which this call accepts.
    if (!HostClock(clock_id, host, whole_seconds)) {
        return PosixResult(kEINVAL);
    }
    timespec resolution{};
    if (::clock_getres(host, &resolution) != 0) {
        return PosixResult(errno);
    }
    if (result != nullptr) {
        *result = {resolution.tv_sec, resolution.tv_nsec};
    }
    return 0;
}

uint64_t runtime_process_time_us(void) {
    // From the whole count of nanoseconds: the nanosecond part can be
    // negative, and dividing it alone would round toward zero, so a later
    // reading could come out a microsecond lower than an earlier one.
    return runtime_process_time_counter() / 1000;
}

uint64_t runtime_process_time_counter(void) {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    SinceStart(seconds, nanoseconds);
    // The sum is formed signed, so a negative nanosecond part is absorbed before the cast: 2 s and
    // -800000000 ns give 1200000000.
    return static_cast<std::uint64_t>(seconds * 1000000000 + nanoseconds);
}

uint64_t kernel_get_process_time(void) {
    return runtime_process_time_us();
}

uint64_t kernel_get_process_time_counter(void) {
    return runtime_process_time_counter();
}

uint64_t kernel_get_process_time_counter_frequency(void) {
    return 1000000000;
}

uint64_t kernel_read_tsc(void) {
    return __rdtsc();
}

// Counts time-stamp ticks across a 20 ms sleep and scales them to one second. A stored 0 means not
// measured yet; threads that arrive together on first use may each measure and store. Relaxed
// order is enough because no other data is published with the value.
uint64_t runtime_tsc_frequency(void) {
    std::uint64_t hz = tsc_hz.load(std::memory_order_relaxed);
    if (hz != 0) {
        return hz;
    }
    timespec before{};
    timespec after{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    const std::uint64_t start = __rdtsc();
    compat_sleep_ns(20000000);
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    const std::uint64_t end = __rdtsc();
    std::uint64_t elapsed = static_cast<std::uint64_t>((after.tv_sec - before.tv_sec) * 1000000000 +
                                                       (after.tv_nsec - before.tv_nsec));
    // Keeps the division below defined if the clock did not advance.
    if (elapsed == 0) {
        elapsed = 1;
    }
    // 60000000 ticks in 20000000 ns give 3000000000 Hz. The 128-bit product leaves room for a
    // sleep that overruns; 64 bits would overflow past about 18 billion ticks.
    hz = static_cast<std::uint64_t>(static_cast<unsigned __int128>(end - start) * 1000000000u / elapsed);
    tsc_hz.store(hz, std::memory_order_relaxed);
    return hz;
}

uint64_t kernel_get_tsc_frequency(void) {
    return runtime_tsc_frequency();
}

int32_t kernel_usleep(uint32_t microseconds) {
    // Widened first, since anything above 4294967 microseconds would overflow 32 bits when
    // multiplied by 1000.
    compat_sleep_ns(static_cast<std::uint64_t>(microseconds) * 1000);
    return 0;
}

int posix_usleep(uint32_t microseconds) {
    return kernel_usleep(microseconds);
}

uint32_t posix_sleep(uint32_t seconds) {
    compat_sleep_ns(static_cast<std::uint64_t>(seconds) * 1000000000ull);
    return 0;
}

int posix_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    return PosixResult(CheckedSleep(request, remaining));
}

int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    const int error = CheckedSleep(request, remaining);
    // This form sets the guest errno as well as returning the console code; ConsoleResult by
    // itself leaves errno alone.
    if (error != 0) {
        *runtime_errno() = error;
    }
    return ConsoleResult(error);
}

int32_t kernel_gettimezone(GuestTimezone* zone) {
    if (zone == nullptr) {
        return ConsoleResult(kEINVAL);
    }
    FillZone(zone, std::time(nullptr));
    return 0;
}

// Either pointer may be null. The zone offset is worked out for the same second that is reported
// in value.
int posix_gettimeofday(GuestTimeval* value, GuestTimezone* zone) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    if (value != nullptr) {
        *value = {now.tv_sec, now.tv_usec};
    }
    if (zone != nullptr) {
        FillZone(zone, now.tv_sec);
    }
    return 0;
}

int32_t kernel_gettimeofday(GuestTimeval* value) {
    if (value == nullptr) {
        return ConsoleResult(kEINVAL);
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    *value = {now.tv_sec, now.tv_usec};
    return 0;
}

int64_t posix_time(int64_t* out) {
    const std::int64_t now = std::time(nullptr);
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

int posix_getpagesize(void) {
    // A constant 16 KiB, whatever page size the host uses.
    return 16384;
}

int posix_getpid(void) {
    return 1000;
}

int posix_sched_yield(void) {
    Platform::YieldThread();
    return 0;
}

void posix_exit_now(int status) {
    std::printf("Runtime: guest requested _exit(%d)\n", status);
    // std::_Exit runs no exit handlers and need not flush stdio, so the ending steps, the report
    // and the flush all have to come before it.
    runtime_orderly_end();
    runtime_report();
    std::fflush(stdout);
    std::_Exit(status);
}

void kernel_debug_raise_exception(uint32_t code, uint64_t argument) {
    // Pending stdout text goes out before the stop line on stderr, which keeps the two in order on
    // a shared terminal. The later flush covers whatever the report leaves buffered on stdout.
    std::fflush(stdout);
    std::fprintf(stderr, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
                 static_cast<unsigned long long>(argument));
    std::fflush(stderr);
    runtime_report();
    std::fflush(stdout);
    std::_Exit(23);
}

int32_t kernel_print_backtrace(void) {
    std::fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

} // extern "C"
