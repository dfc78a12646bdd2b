#pragma once

// Guest mutexes and condition variables, console form (scePthread...) and
// POSIX form (posix_pthread_..., bound to the console's pthread_... imports).
// A guest object is one 8-byte word in guest memory: 0 or 1 before first use
// of a statically initialised object, 2 for a destroyed mutex, otherwise the
// address of the host object. Console functions return 0 or a 0x8002xxxx
// code; the POSIX forms return 0 or the errno number itself.

#include <stdint.h>

#include "runtime/kernel/sync_common.h"

extern "C" {

int32_t scePthreadMutexattrInit(uint64_t* attributes);
int32_t scePthreadMutexattrSettype(uint64_t* attributes, uint32_t type);
int32_t scePthreadMutexattrDestroy(uint64_t* attributes);
/// Accepted and checked, never used.
int32_t scePthreadMutexattrSetprotocol(uint64_t* attributes, uint32_t protocol);
/// attributes may be null (type 1); the name is ignored.
int32_t scePthreadMutexInit(uint64_t* mutex, const uint64_t* attributes, const char* name);
int32_t scePthreadMutexLock(uint64_t* mutex);
int32_t scePthreadMutexTrylock(uint64_t* mutex);
int32_t scePthreadMutexTimedlock(uint64_t* mutex, uint32_t microseconds);
int32_t scePthreadMutexUnlock(uint64_t* mutex);
int32_t scePthreadMutexDestroy(uint64_t* mutex);

int posix_pthread_mutexattr_init(uint64_t* attributes);
int posix_pthread_mutexattr_settype(uint64_t* attributes, uint32_t type);
int posix_pthread_mutexattr_destroy(uint64_t* attributes);
int posix_pthread_mutex_init(uint64_t* mutex, const uint64_t* attributes);
int posix_pthread_mutex_lock(uint64_t* mutex);
int posix_pthread_mutex_trylock(uint64_t* mutex);
int posix_pthread_mutex_unlock(uint64_t* mutex);
int posix_pthread_mutex_destroy(uint64_t* mutex);

/// The guest's attributes and name are ignored.
int32_t scePthreadCondInit(uint64_t* condition, const void* attributes, const char* name);
int32_t scePthreadCondDestroy(uint64_t* condition);
int32_t scePthreadCondWait(uint64_t* condition, uint64_t* mutex);
int32_t scePthreadCondTimedwait(uint64_t* condition, uint64_t* mutex, uint32_t microseconds);
int32_t scePthreadCondSignal(uint64_t* condition);
int32_t scePthreadCondBroadcast(uint64_t* condition);

int posix_pthread_cond_init(uint64_t* condition, const void* attributes);
int posix_pthread_cond_destroy(uint64_t* condition);
int posix_pthread_cond_wait(uint64_t* condition, uint64_t* mutex);
/// Waits until the absolute realtime deadline.
int posix_pthread_cond_timedwait(uint64_t* condition, uint64_t* mutex,
                                 const Runtime::Sync::GuestTimespec* deadline);
int posix_pthread_cond_signal(uint64_t* condition);
int posix_pthread_cond_broadcast(uint64_t* condition);

/// The function bound to a whole import name ("NID#lib#module"), or null.
void* runtime_mutex_resolve(const char* import_name);

/// Prints the mutex and condition-variable counter lines on stdout.
void runtime_mutex_report(void);

struct RuntimeMutexCounters {
    uint64_t created, locks, unlocks, conds, waits, wakeups;
};
/// The counters as the report prints them.
struct RuntimeMutexCounters runtime_mutex_counters(void);

} // extern "C"
