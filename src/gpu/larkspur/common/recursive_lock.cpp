/*
 * Counts each thread's holds by lock address and tells the caller when to really lock or unlock;
 * the map is thread-local, so it needs no mutex.
 */
#include "common/recursive_lock.h"

#include <unordered_map>

#include "common/assert.h"

namespace Common::Detail {

namespace {

thread_local std::unordered_map<const void*, RecursiveLockState> g_recursive_locks;

} // namespace

bool IncrementRecursiveLock(const void* lock, RecursiveLockType type) {
    // A first hold creates an entry with type None and count 0.
    RecursiveLockState& state = g_recursive_locks[lock];
    if (state.count != 0) {
        ASSERT(state.type == type);
        ++state.count;
        return false;
    }
    ASSERT(state.type == RecursiveLockType::None);
    state.type = type;
    state.count = 1;
    return true;
}

bool DecrementRecursiveLock(const void* lock, RecursiveLockType type) {
    const auto it = g_recursive_locks.find(lock);
    ASSERT(it != g_recursive_locks.end() && it->second.type == type && it->second.count > 0);
    if (--it->second.count == 0) {
        // Erasing lets a later lock at the same address start afresh.
        g_recursive_locks.erase(it);
        return true;
    }
    return false;
}

} // namespace Common::Detail
