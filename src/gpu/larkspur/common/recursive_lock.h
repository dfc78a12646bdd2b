#pragma once

// Per-thread counting of recursive holds of shared locks: only the first hold
// takes the lock and only the last release frees it. And a reader-first
// shared mutex: readers wait only while a writer works, never for a writer
// that merely waits.

#include <condition_variable>
#include <mutex>

#include "common/types.h"

namespace Common::Detail {

enum class RecursiveLockType : s32 {
    None = 0,
    Shared = 1,
};

struct RecursiveLockState {
    RecursiveLockType type = RecursiveLockType::None;
    s32 count = 0;
};

/// True on the thread's first hold of the lock (the caller then takes it).
bool IncrementRecursiveLock(const void* lock, RecursiveLockType type);
/// True on the thread's last release (the caller then releases it).
bool DecrementRecursiveLock(const void* lock, RecursiveLockType type);

} // namespace Common::Detail

namespace Common {

/// Shared lockers wait only while a writer is active; an exclusive locker
/// waits until no writer is active and no reader holds it, then works with
/// the inner mutex released. The last reader out and the writer wake all.
class SharedFirstMutex {
public:
    void lock() {
        std::unique_lock guard(mutex);
        cv.wait(guard, [this] { return !writer && readers == 0; });
        writer = true;
    }
    void unlock() {
        {
            std::scoped_lock guard(mutex);
            writer = false;
        }
        cv.notify_all();
    }
    void lock_shared() {
        std::unique_lock guard(mutex);
        cv.wait(guard, [this] { return !writer; });
        ++readers;
    }
    void unlock_shared() {
        bool last = false;
        {
            std::scoped_lock guard(mutex);
            last = --readers == 0;
        }
        if (last) {
            cv.notify_all();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    u32 readers = 0;
    u8 writer = 0;
};

/// A shared hold that a thread may take again while it holds it: only its
/// first hold locks, only its last release unlocks.
template <typename Mutex>
class RecursiveSharedLock {
public:
    explicit RecursiveSharedLock(Mutex& mutex_) : mutex{mutex_} {
        if (Detail::IncrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared)) {
            mutex.lock_shared();
        }
    }
    ~RecursiveSharedLock() {
        if (Detail::DecrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared)) {
            mutex.unlock_shared();
        }
    }
    RecursiveSharedLock(const RecursiveSharedLock&) = delete;
    RecursiveSharedLock& operator=(const RecursiveSharedLock&) = delete;

private:
    Mutex& mutex;
};

} // namespace Common
