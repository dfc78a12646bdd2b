// Signal handlers and masks (recorded, never connected to host signals),
// resource usage and sysctl.

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/compat.h"
#include "runtime/kernel_time/kernel_errors.h"
#include "runtime/kernel_time/kernel_time.h"

namespace {

using Runtime::KernelTime::PosixResult;
namespace CE = Runtime::ConsoleErrno;

// Answers the guest's signal, resource-usage and sysctl calls from the runtime's own state, the
// compat helpers and a few fixed values. Handlers are shared by the process and masks belong to
// each thread; both are only stored and handed back. Bad arguments are reported through
// PosixResult, but a sysctl name that matches no case ends the process instead of returning an
// error.
constexpr int kSignalCount = 128;
constexpr int kMaskWords = kSignalCount / 32;

std::uint64_t handlers[kSignalCount] = {};
thread_local std::uint32_t signal_mask[kMaskWords] = {};

/// Stores a u32 sysctl answer under the old-value rules.
int AnswerWord(std::uint32_t value, void* old, std::uint64_t* old_length) {
    // The length is required even for a size query: with a null old, only the size, 4, is written
    // back. A buffer shorter than that fails and leaves the length as it was.
    if (old_length == nullptr) {
        return PosixResult(CE::kEINVAL);
    }
    if (old != nullptr) {
        if (*old_length < sizeof(value)) {
            return PosixResult(CE::kENOMEM);
        }
        std::memcpy(old, &value, sizeof(value));
    }
    *old_length = sizeof(value);
    return 0;
}

} // namespace

extern "C" {

uint64_t posix_signal(int number, uint64_t handler) {
    if (number < 1 || number >= kSignalCount) {
        // The return value is dropped because failure is reported as all ones; 0 could not serve,
        // being the previous handler of a signal that has none yet.
        PosixResult(CE::kEINVAL);
        return ~0ull;
    }
    const std::uint64_t previous = handlers[number];
    handlers[number] = handler;
    std::printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n", number);
    return previous;
}

int posix_sigprocmask(int how, const uint32_t* set, uint32_t* old) {
    // Copied before how is checked and before the mask changes, so the caller gets the old mask
    // even when the call then fails. Both buffers hold four words, 16 bytes.
    if (old != nullptr) {
        std::memcpy(old, signal_mask, sizeof(signal_mask));
    }
    if (set == nullptr) {
        return 0;
    }
    if (how < 1 || how > 3) {
        return PosixResult(CE::kEINVAL);
    }
    for (int i = 0; i < kMaskWords; ++i) {
        // 1 adds the set's bits, 2 removes them and 3 replaces the mask: a mask of 0110 with a set
        // of 0011 becomes 0111, 0100 or 0011.
        signal_mask[i] = how == 1 ? (signal_mask[i] | set[i]) : how == 2 ? (signal_mask[i] & ~set[i]) : set[i];
    }
    return 0;
}

int posix_sigfillset(uint32_t* set) {
    if (set == nullptr) {
        return PosixResult(CE::kEINVAL);
    }
    std::memset(set, 0xFF, kMaskWords * sizeof(std::uint32_t));
    return 0;
}

int posix_sigemptyset(uint32_t* set) {
    if (set == nullptr) {
        return PosixResult(CE::kEINVAL);
    }
    std::memset(set, 0, kMaskWords * sizeof(std::uint32_t));
    return 0;
}

int posix_getrusage(int who, void* usage) {
    if ((who != 0 && who != 1) || usage == nullptr) {
        return PosixResult(CE::kEINVAL);
    }
    // The caller's buffer must have room for 144 bytes. When the CPU times cannot be had, the call
    // still succeeds and the buffer stays zero.
    std::memset(usage, 0, 144);
    std::uint64_t user_us = 0;
    std::uint64_t system_us = 0;
    if (compat_cpu_times(who, &user_us, &system_us) == 0) {
        // User time, then system time, each as seconds and microseconds: 2500000 becomes 2 and
        // 500000.
        const std::int64_t times[4] = {static_cast<std::int64_t>(user_us / 1000000),
                                       static_cast<std::int64_t>(user_us % 1000000),
                                       static_cast<std::int64_t>(system_us / 1000000),
                                       static_cast<std::int64_t>(system_us % 1000000)};
        std::memcpy(usage, times, sizeof(times));
    }
    return 0;
}

int posix_sysctl(const int32_t* name, uint32_t name_length, void* old, uint64_t* old_length, const void* value,
                 uint64_t) {
    if (name == nullptr || name_length < 2 || value != nullptr) {
        return PosixResult(CE::kEINVAL);
    }
    if (name[0] == 6 && name[1] == 3) {
        return AnswerWord(7, old, old_length);
    }
    if (name[0] == 6 && name[1] == 7) {
        return AnswerWord(16384, old, old_length);
    }
    if (name[0] == 1 && name[1] == 37) {
        if (old == nullptr || old_length == nullptr) {
            return PosixResult(CE::kEINVAL);
        }
        return compat_random(old, *old_length) == 0 ? 0 : PosixResult(CE::kEIO);
    }
    // The process ends through _exit, which flushes no stdio buffers, so both streams are flushed
    // by hand.
    std::fflush(stdout);
    std::fputs("STOP: unsupported sysctl mib", stderr);
    for (uint32_t i = 0; i < name_length && i < 8; ++i) {
        std::fprintf(stderr, " %d", name[i]);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    ::_exit(21);
}

} // extern "C"
