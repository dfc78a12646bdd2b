#include "runtime/memory/guest_granules.h"

#include <atomic>

#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"

namespace Runtime::Memory {

namespace {

constexpr uint64_t kFirst = 0x800000000ull;  // the low mapping area
constexpr uint64_t kLast = 0xFC00000000ull;  // end of the console range
constexpr uint64_t kGranule = kPageSize;
constexpr uint64_t kGranules = (kLast - kFirst) / kGranule;

// 8 MiB of zero pages until touched.
std::atomic<uint64_t> g_bits[kGranules / 64];
std::atomic<bool> g_installed{false};

int Predicate(uint64_t address) {
    return IsGuestAddress(address);
}

} // namespace

void MarkGuestRange(uint64_t start, uint64_t end, bool mapped) {
    if (!g_installed.exchange(true, std::memory_order_acq_rel)) {
        runtime_fault_set_guest_predicate(Predicate);
    }
    start = start < kFirst ? kFirst : start;
    end = end > kLast ? kLast : end;
    if (start >= end) {
        return;
    }
    // A partly covered granule counts as mapped when marking and stays as it
    // is when clearing.
    uint64_t first = (start - kFirst) / kGranule;
    uint64_t last = (end - kFirst + kGranule - 1) / kGranule;
    if (!mapped) {
        first = (start - kFirst + kGranule - 1) / kGranule;
        last = (end - kFirst) / kGranule;
    }
    for (uint64_t g = first; g < last; ++g) {
        const uint64_t bit = uint64_t{1} << (g % 64);
        if (mapped) {
            g_bits[g / 64].fetch_or(bit, std::memory_order_release);
        } else {
            g_bits[g / 64].fetch_and(~bit, std::memory_order_release);
        }
    }
}

int IsGuestAddress(uint64_t address) {
    if (address < kFirst || address >= kLast) {
        return 0;
    }
    const uint64_t g = (address - kFirst) / kGranule;
    return (g_bits[g / 64].load(std::memory_order_acquire) >> (g % 64)) & 1 ? 1 : 0;
}

} // namespace Runtime::Memory
