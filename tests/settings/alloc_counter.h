#pragma once

// Counts the program's operator new calls while armed; the replacement
// operators live in alloc_counter.cpp, out of line, so that no caller sees
// them inlined.
#include <atomic>

namespace QmTest {
extern std::atomic<bool> count_allocations;
extern std::atomic<int> allocations;
} // namespace QmTest
