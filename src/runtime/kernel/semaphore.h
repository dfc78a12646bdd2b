#pragma once

// The console's counting semaphores (sceKernel...Sema), named by 32-bit ids
// that are never reused. Waiters queue in arrival order; a signal hands units
// straight to the waiters whose need it covers; cancel and delete wake every
// waiter with their own codes. All functions return 0 or a 0x8002xxxx code.

#include <stdint.h>

extern "C" {

/// options must be null (anything else stops the process); the name is not
/// kept.
int32_t sceKernelCreateSema(uint32_t* id_out, const char* name, uint32_t attributes, int32_t initial_count,
                            int32_t maximum_count, const void* options);
/// timeout: null (no limit) or microseconds, written back with the time left.
int32_t sceKernelWaitSema(uint32_t id, int32_t need, uint32_t* timeout);
int32_t sceKernelSignalSema(uint32_t id, int32_t count);
int32_t sceKernelPollSema(uint32_t id, int32_t need);
/// A negative new count restores the initial count; woken_out may be null.
int32_t sceKernelCancelSema(uint32_t id, int32_t new_count, int32_t* woken_out);
int32_t sceKernelDeleteSema(uint32_t id);

void* runtime_sema_resolve(const char* import_name);

/// Prints the semaphore counter line on stdout.
void runtime_sema_report(void);

/// Queued waiters of the semaphore (0 when there is no such semaphore).
uint32_t runtime_sema_waiters(uint32_t id);

} // extern "C"

namespace Runtime::Sync {

/// Units available, or -1 when there is no such semaphore.
int32_t SemaCount(uint32_t id);

/// Sets the id the next create gives. Only for tests of id exhaustion.
void SemaSetNextIdForTest(uint32_t id);

} // namespace Runtime::Sync
