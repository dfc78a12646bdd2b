#pragma once

// Taking a contiguous run of spin locks without deadlock: the caller blocks
// on at most one lock at a time, so callers whose runs overlap never wait on
// each other in a cycle. Runs are [first, last) indices into a lock array.

#include <cstddef>

#include "common/spin_lock.h"

namespace Common {

/// Try-locks locks[first, last) in ascending order. Returns last when all were
/// taken; otherwise releases what this call took and returns the busy index.
inline std::size_t TryLockRange(SpinLock* locks, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        if (!locks[i].try_lock()) {
            for (std::size_t j = first; j < i; ++j) {
                locks[j].unlock();
            }
            return i;
        }
    }
    return last;
}

inline void UnlockRange(SpinLock* locks, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        locks[i].unlock();
    }
}

/// Holds locks[first, last) and releases them in ascending order unless
/// released from its ownership.
class RangeLockGuard {
public:
    RangeLockGuard(SpinLock* locks_, std::size_t first_, std::size_t last_)
        : locks{locks_}, first{first_}, last{last_} {}
    ~RangeLockGuard() {
        if (locks != nullptr) {
            UnlockRange(locks, first, last);
        }
    }
    RangeLockGuard(const RangeLockGuard&) = delete;
    RangeLockGuard& operator=(const RangeLockGuard&) = delete;
    void Release() { locks = nullptr; }

private:
    SpinLock* locks;
    std::size_t first;
    std::size_t last;
};

/// Takes every lock of locks[first, last).
inline void LockRange(SpinLock* locks, std::size_t first, std::size_t last) {
    if (first >= last) {
        return;
    }
    for (;;) {
        locks[first].lock();
        const std::size_t busy = TryLockRange(locks, first + 1, last);
        if (busy == last) {
            return;
        }
        locks[first].unlock();
        // Hold the tail from the busy lock on, then take the head.
        LockRange(locks, busy, last);
        RangeLockGuard tail{locks, busy, last};
        if (TryLockRange(locks, first, busy) == busy) {
            tail.Release();
            return;
        }
    }
}

} // namespace Common
