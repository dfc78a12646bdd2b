#pragma once

// Per-thread counting of recursive holds of shared locks: only the first hold
// takes the lock and only the last release frees it.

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
