/*
 * Ends the process for failed checks: the other two functions finish in assert_fail_impl, so each
 * stop writes the same last line and exit code.
 */
#include "common/assert.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kStopLine[] = "STOP: GPU library assertion failed (see GPU log above)\n";

} // namespace

void assert_fail_impl() {
    // _exit does not flush stdio, so buffered output would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kStopLine, sizeof(kStopLine) - 1);
    // Ends at once: no exit handlers, no static destructors.
    ::_exit(23);
}

void unreachable_impl() {
    assert_fail_impl();
}

void assert_fail_debug_msg(const char* message) {
    LOG_CRITICAL("Debug", "Assertion Failed!\n{}", message ? message : "");
    assert_fail_impl();
}
