#pragma once

// A replacement of the global operator new that counts every heap allocation
// of the process, for benchmarks that report allocations. It defines the
// replacement operators: include it in exactly one file of a benchmark
// program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace QmBench {
/// Allocations made so far.
inline std::atomic<std::uint64_t> allocations{0};
} // namespace QmBench

// The compiler cannot see that these replace the library's operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    QmBench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
