#pragma once

// The C runtime services that the runtime host answers itself: capabilities
// and the stack guard, exit handlers and exit, static initialisation guards,
// module TLS, the process parameters, the application heap API and the time
// of day. Functions whose names begin with runtime_ are called by the host;
// the others are bound to the game's imports.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Stores the boot file's capabilities (bit 0: native runtime) and, for the
/// native runtime, draws the stack guard.
void runtime_start(uint64_t capabilities);
uint64_t runtime_capabilities(void);
void runtime_set_module_tls(uint64_t module_id, const void* tls_template, uint64_t initialised_size,
                            uint64_t total_size);
void runtime_set_libc_tls(const void* tls_template, uint64_t initialised_size, uint64_t total_size);
void runtime_set_procparam(const void* address);
void* runtime_application_heap_api(void);
/// Runs the exit handlers of one owner (0: all), newest first.
void runtime_finalize(uint64_t owner);
/// What every orderly end does before the process goes: the GPU side's part
/// (qmgpu_orderly_end) when it is linked in.
void runtime_orderly_end(void);

// Bound to the game's imports (System V convention).
void init_env(void);
int guest_atexit(void (*function)(void));
int guest_cxa_atexit(void (*function)(void*), void* argument, void* owner);
void guest_finalize(void* owner);
/// Prints its line, runs the exit handlers and the counters report, then
/// exits with the status.
[[noreturn]] void guest_libc_exit(int status);
int guard_acquire(uint64_t* guard);
void guard_release(uint64_t* guard);
void guard_abort(uint64_t* guard);
[[noreturn]] void stack_fail(void);
void* guest_memset(void* destination, int value, size_t size);
void* guest_memcpy(void* destination, const void* source, size_t size);
void* guest_memmove(void* destination, const void* source, size_t size);
int guest_memcmp(const void* left, const void* right, size_t size);
size_t guest_strlen(const char* text);
void* guest_tls_get_addr(const uint64_t* index);
void* guest_procparam(void);
void guest_set_heap_api(void* api);
int guest_gettimeofday(void* time, void* zone);

/// The data imports of the standard library.
extern uint64_t stack_canary;
extern int32_t need_libc_internal;

typedef struct LibcCounters {
    size_t calls_init;
    size_t calls_atexit;
    size_t calls_cxa;
    size_t handler_count;
    size_t guards_acquired;
    size_t guards_released;
    size_t memory_calls;
} LibcCounters;

LibcCounters runtime_libc_counters(void);

#ifdef __cplusplus
}
#endif
