/*
 * Keeps one ThreadSyncState per thread and hands each caller a reference to its own.
 */
#include "runtime/kernel/thread_identity.h"

#include "runtime/kernel/sync_common.h"

namespace Runtime::Sync {

namespace {
QM_HOT_TLS ThreadSyncState current_state;
} // namespace

ThreadSyncState& CurrentThreadSync() {
    return current_state;
}

} // namespace Runtime::Sync
