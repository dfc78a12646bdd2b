#pragma once

// The calling thread's synchronisation state. This is the one place where the
// synchronisation libraries learn which thread calls them; the guest thread
// records can take it over without the libraries changing.

#include <cstdint>
#include <vector>

namespace Runtime::Sync {

/// One read-write lock held by a thread: a read hold counts nested read locks;
/// a write hold has read_count 0.
struct RwlockHold {
    const void* record;
    std::uint32_t read_count;
    std::uint32_t write;
};

struct ThreadSyncState {
    /// The read-write locks the thread holds, in no particular order.
    std::vector<RwlockHold> rwlock_holds;
};

/// The calling thread's state; valid for the thread's lifetime.
ThreadSyncState& CurrentThreadSync();

} // namespace Runtime::Sync
