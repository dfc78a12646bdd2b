#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace QmTest {
std::atomic<bool> count_allocations{false};
std::atomic<int> allocations{0};
} // namespace QmTest

void* operator new(std::size_t size) {
    if (QmTest::count_allocations.load(std::memory_order_relaxed)) {
        QmTest::allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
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
