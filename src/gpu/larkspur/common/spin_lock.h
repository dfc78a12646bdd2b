#pragma once

#include <atomic>

#include "common/types.h"

namespace Common {

/// A one-byte lock for very short critical sections; it never sleeps.
class SpinLock {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    std::atomic<u8> state_{0};
};

static_assert(sizeof(SpinLock) == 1);

} // namespace Common
