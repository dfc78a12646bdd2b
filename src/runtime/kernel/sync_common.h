#pragma once

// Pieces shared by the guest mutexes, condition variables and read-write
// locks: the guest lock words, per-thread hot counters, host error
// translation and deadlines on the realtime clock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Runtime::Sync {

/// The absolute time spec the guest passes: {seconds, nanoseconds} on the
/// realtime clock (the host's own layout on x86-64 Linux).
struct GuestTimespec {
    std::int64_t seconds;
    std::int64_t nanoseconds;
};

/// Guest lock words live in guest memory and may be read by several threads
/// while one of them creates the object behind a statically initialised word.
inline std::uint64_t LoadWord(const std::uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void StoreWord(std::uint64_t* word, std::uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

/// Thread-local storage of the hot tallies. The runtime is linked into the
/// executable, never into a shared library, so the local-exec model holds:
/// a tally is one load and store at a fixed offset from the thread pointer,
/// with no lookup call (as position-independent code would make) and no
/// offset read from the GOT (as the initial-exec model does).
#define QM_HOT_TLS thread_local __attribute__((tls_model("local-exec")))

/// A thread's tally of one hot operation. Counting touches only the calling
/// thread's tally; every 256th count moves 256 to the shared total, so a
/// total lags by less than 256 per thread and operation. The tally is one
/// byte, which wraps to 0 at its 256th count, so that counting is a single
/// add to the thread's byte and a branch on the result.
inline void CountHot(std::uint8_t& pending, std::atomic<std::uint64_t>& total) {
    if (++pending == 0) [[unlikely]] {
        total.fetch_add(256, std::memory_order_relaxed);
    }
}

/// The console code for a host pthread error (host errno numbering). A host
/// error with no console meaning prints the stop line (a printf format with
/// one %d) and ends the process with exit code 21.
std::int32_t TranslateFailure(int host_error, const char* stop_format);

inline std::int32_t TranslateHostError(int host_error, const char* stop_format) {
    return host_error == 0 ? 0 : TranslateFailure(host_error, stop_format);
}

/// The POSIX thread functions return the errno itself: the code's low 16 bits.
constexpr int PosixForm(std::int32_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code) & 0xFFFFu);
}

/// Realtime clock now plus the microseconds; false when the clock cannot be
/// read.
bool DeadlineAfterMicros(std::uint32_t microseconds, timespec& deadline);

/// Prints the line on stderr and ends the process with the exit code, without
/// running exit handlers (the caller may hold locks they would need).
[[noreturn]] void StopProcess(int exit_code, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Runtime::Sync
