#pragma once

// A lock-free summary of which 16 KiB granules of the low mapping area and
// the console range hold guest mappings. Writers update it under the memory
// map's lock; the fault handler reads it without any lock, so a fault while
// another thread holds the map still finds out whether code is the guest's.

#include <stdint.h>

namespace Runtime::Memory {

/// Marks [start, end) as mapped or not. Called with the map lock held (the
/// bits themselves are atomic). The first call installs the fault handler's
/// guest predicate.
void MarkGuestRange(uint64_t start, uint64_t end, bool mapped);

/// 1 when the address lies in a granule that holds a guest mapping. Safe in a
/// signal handler.
int IsGuestAddress(uint64_t address);

} // namespace Runtime::Memory
