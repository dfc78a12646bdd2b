#include "runtime/kernel/thread_identity.h"

namespace Runtime::Sync {

ThreadSyncState& CurrentThreadSync() {
    thread_local ThreadSyncState state;
    return state;
}

} // namespace Runtime::Sync
