/*
 * Gives each thread its own guest errno, starting at 0.
 */
#include "runtime/guest_errno.h"

namespace {
thread_local int guest_errno = 0;
} // namespace

extern "C" int* runtime_errno(void) {
    return &guest_errno;
}
