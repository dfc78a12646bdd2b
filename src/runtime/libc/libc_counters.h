#pragma once

// The C runtime's counters, shared by its source files and the report.

#include <atomic>
#include <cstddef>

namespace Runtime::Libc {

struct Counters {
    // Plain increments: a lost count under contention is acceptable.
    std::size_t calls_init = 0;
    std::size_t calls_atexit = 0;
    std::size_t calls_cxa = 0;
    std::atomic<std::size_t> guards_acquired{0};
    std::atomic<std::size_t> guards_released{0};
    std::atomic<std::size_t> memory_calls{0};
};

extern Counters counters;

std::size_t HandlerCount();

} // namespace Runtime::Libc
