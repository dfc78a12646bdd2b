#pragma once

// The two error forms of the kernel library.

#include <cstdint>

#include "runtime/console_errno.h"
#include "runtime/guest_errno.h"

namespace Runtime::KernelTime {

/// Console form: 0 or 0x80020000 | errno.
inline std::int32_t ConsoleResult(int error) {
    return error == 0 ? 0 : Runtime::ConsoleErrno::KernelError(error);
}

/// POSIX form: 0, or -1 with the guest errno set.
inline int PosixResult(int error) {
    if (error == 0) {
        return 0;
    }
    *runtime_errno() = error;
    return -1;
}

} // namespace Runtime::KernelTime
