/*
 * Turns host error numbers into console codes, computes absolute deadlines for timed waits, and
 * ends the process when a failure cannot be expressed to the guest.
 */
#include "runtime/kernel/sync_common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/console_errno.h"

namespace Runtime::Sync {

namespace CE = Runtime::ConsoleErrno;

std::int32_t TranslateFailure(int host_error, const char* stop_format) {
    switch (host_error) {
    case 0:
        return 0;
    case EPERM:
        return CE::KernelError(CE::kEPERM);
    case EAGAIN:
        return CE::KernelError(CE::kEAGAIN);
    case ENOMEM:
        return CE::KernelError(CE::kENOMEM);
    case EBUSY:
        return CE::KernelError(CE::kEBUSY);
    case EINVAL:
        return CE::KernelError(CE::kEINVAL);
    case EDEADLK:
        return CE::KernelError(CE::kEDEADLK);
    default:
        StopProcess(21, stop_format, host_error);
    }
}

bool DeadlineAfterMicros(std::uint32_t microseconds, timespec& deadline) {
    if (::clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
        return false;
    }
    deadline.tv_sec += static_cast<time_t>(microseconds / 1000000u);
    deadline.tv_nsec += static_cast<long>(microseconds % 1000000u) * 1000;
    // One carry is enough, as both parts are below a second: 0.7 s plus 1500000 microseconds gives
    // 1200000000 ns, which becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return true;
}

void StopProcess(int exit_code, const char* format, ...) {
    // _exit does not flush stdio, so buffered output is pushed out by hand, stdout ahead of the
    // stop line.
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    ::_exit(exit_code);
}

} // namespace Runtime::Sync
