/*
 * An exchange that returns 0 takes the lock; its acquire pairs with unlock's release, publishing
 * the previous holder's writes.
 */
#include "common/spin_lock.h"

#include "platform/sleep.h"

namespace Common {

void SpinLock::lock() {
    while (state_.exchange(1, std::memory_order_acquire) != 0) {
        Platform::CpuRelax();
    }
}

bool SpinLock::try_lock() {
    return state_.exchange(1, std::memory_order_acquire) == 0;
}

void SpinLock::unlock() {
    state_.store(0, std::memory_order_release);
}

} // namespace Common
