#pragma once

// Guest read-write locks (scePthreadRwlock...). A guest lock word is 0 before
// first use of a statically initialised lock, 1 once destroyed, otherwise the
// address of a record in the library's pool; every address from the game is
// checked against the pool before use. The calling thread's holds give the
// console's semantics: nested read locks, deadlock and permission errors.
// All functions return 0 or a 0x8002xxxx code.

#include <stdint.h>

#include "runtime/kernel/sync_common.h"

extern "C" {

/// attributes: null, or a word that must be 0 (non-default attributes stop
/// the process). The name is ignored.
int32_t scePthreadRwlockInit(uint64_t* lock, const uint64_t* attributes, const char* name);
int32_t scePthreadRwlockDestroy(uint64_t* lock);
int32_t scePthreadRwlockRdlock(uint64_t* lock);
int32_t scePthreadRwlockWrlock(uint64_t* lock);
int32_t scePthreadRwlockTryrdlock(uint64_t* lock);
int32_t scePthreadRwlockTrywrlock(uint64_t* lock);
/// deadline: absolute, on the realtime clock.
int32_t scePthreadRwlockTimedrdlock(uint64_t* lock, const Runtime::Sync::GuestTimespec* deadline);
int32_t scePthreadRwlockTimedwrlock(uint64_t* lock, const Runtime::Sync::GuestTimespec* deadline);
int32_t scePthreadRwlockUnlock(uint64_t* lock);

void* runtime_rwlock_resolve(const char* import_name);

/// Prints the read-write lock counter line on stdout.
void runtime_rwlock_report(void);

struct RuntimeRwlockCounters {
    uint64_t created, reads, writes, unlocks;
};
struct RuntimeRwlockCounters runtime_rwlock_counters(void);

} // extern "C"
