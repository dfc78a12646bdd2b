#pragma once

// Guest threads and their thread-local storage, host side. Every thread that
// runs guest code has a thread record, a TLS block built from the game's TLS
// template with the thread control block (TCB) at its end, and the TCB's
// address in one GS-reachable slot, where the game's rewritten thread-pointer
// loads find it.

#include <stdint.h>

#include "runtime/thread/thread_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Takes the TCB slot on the first call (stops with exit code 21 when its
/// number is 64 or more); the slot's byte offset from the GS base.
uint32_t runtime_thread_tcb_offset(void);
/// The game's TLS template; alignment 0 stands for 16.
void runtime_set_main_tls(const void* tls_template, uint64_t initialised_size, uint64_t total_size,
                          uint64_t alignment);

/// The caller's record. A host thread without one is attached as a
/// host-owned record named "host".
RuntimeThread* runtime_thread_current(void);
/// Attaches the calling host thread (if not yet) and names it (null: "host").
void runtime_thread_attach_host(const char* name);
/// Attaches the main thread and names it "main".
void runtime_thread_attach_main(void);

/// The calling thread's TCB (attaching it first when needed).
void* runtime_thread_current_tcb(void);
/// The calling thread's module-TLS block table, indexed by module id (only
/// ids 0 to RUNTIME_THREAD_MODULE_SLOTS - 1 fit); the owner of module TLS
/// fills its entries on a thread's first access. Attaches the thread first.
void** runtime_thread_module_tls(void);

/// A guest-style thread for host callers: default attributes, the stack size
/// when non-zero. Returns an errno number (0, 12 or 22).
int runtime_thread_spawn(RuntimeThread** out, uint64_t (*start)(uint64_t), uint64_t argument,
                         uint64_t stack_size, const char* name);
/// Joins a thread; returns an errno number.
int runtime_thread_join_spawned(RuntimeThread* thread, uint64_t* value);
/// Detaches a spawned thread, which then releases itself when it ends;
/// returns an errno number.
int runtime_thread_detach_spawned(RuntimeThread* thread);
/// Ends the calling guest thread with the value (stops the process on a
/// host-owned thread).
[[noreturn]] void runtime_thread_exit(uint64_t value);

/// Non-zero when [address, address + length) lies inside the stack of one
/// thread with a record that has not ended (length 0 and wrapping ranges
/// never do). The game's stack variables live there, above the console range.
int runtime_thread_stack_holds(uint64_t address, uint64_t length);
/// Non-zero when the calling thread's GS base reaches its own TCB, as game code
/// needs it: a guest thread, the main thread, or a host thread after
/// runtime_thread_attach_host. Never attaches.
int runtime_thread_has_guest_tls(void);

/// Blocks until a spare host thread for guest threads of the stack size (0:
/// the default) waits, so that the next create of that size runs on it; 0 at
/// once when none will come (spares turned off, spares not kept for that
/// size, or the last start of one failed). For tests.
int runtime_thread_await_spare(uint64_t stack_size);

/// Prints "Runtime: guest threads created=.., exited=.., joined=..".
void runtime_thread_report(void);

/// The function bound to a whole import name of the thread library, or null.
void* runtime_thread_resolve(const char* import_name);

#ifdef __cplusplus
}
#endif
