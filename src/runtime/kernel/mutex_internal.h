#pragma once

// State shared by the mutex and condition-variable units.

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace Runtime::Sync::MutexState {

/// Serialises the creation of statically initialised mutexes and conditions,
/// so that one guest word never gets two host objects.
extern pthread_mutex_t static_init;

extern std::atomic<std::uint64_t> created, locks, unlocks, conds, waits, wakeups;

inline constexpr std::uint64_t kDestroyedMutex = 2;

/// A guest word of 0 or 1 names a statically initialised object.
constexpr bool IsStatic(std::uint64_t word) {
    return word <= 1;
}

constexpr const char* kStopFormat = "STOP: unmapped host pthread error %d\n";

} // namespace Runtime::Sync::MutexState
