#pragma once

// The console kernel's small services: clocks and process time, the
// time-stamp counter, sleeps, time of day and zone, signals and masks,
// resource usage, sysctl, one-time initialisation and thread keys. Console
// forms return 0x80020000 | errno; POSIX forms set the guest errno and
// return -1 unless noted.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The library by console symbol name (41 names).
void* runtime_kernel_resolve(const char* import_name);

/// Microseconds and nanoseconds since the process started (monotonic).
uint64_t runtime_process_time_us(void);
uint64_t runtime_process_time_counter(void);
/// The time-stamp counter's frequency in Hz, measured on first use.
uint64_t runtime_tsc_frequency(void);
/// Runs the key destructors of the ending thread (up to four passes).
void runtime_thread_keys_cleanup(void);

typedef struct GuestTimespec {
    int64_t seconds;
    int64_t nanoseconds;
} GuestTimespec;

typedef struct GuestTimeval {
    int64_t seconds;
    int64_t microseconds;
} GuestTimeval;

typedef struct GuestTimezone {
    int32_t minutes_west;
    int32_t dst_type;
} GuestTimezone;

int32_t kernel_clock_gettime(int32_t clock_id, GuestTimespec* time);
int posix_clock_gettime(int32_t clock_id, GuestTimespec* time);
int posix_clock_getres(int32_t clock_id, GuestTimespec* result);
uint64_t kernel_get_process_time(void);
uint64_t kernel_get_process_time_counter(void);
uint64_t kernel_get_process_time_counter_frequency(void);
uint64_t kernel_read_tsc(void);
uint64_t kernel_get_tsc_frequency(void);
int32_t kernel_usleep(uint32_t microseconds);
int posix_usleep(uint32_t microseconds);
uint32_t posix_sleep(uint32_t seconds);
int posix_nanosleep(const GuestTimespec* request, GuestTimespec* remaining);
int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remaining);
int32_t kernel_gettimezone(GuestTimezone* zone);
int posix_gettimeofday(GuestTimeval* value, GuestTimezone* zone);
int32_t kernel_gettimeofday(GuestTimeval* value);
int64_t posix_time(int64_t* out);
int posix_getpagesize(void);
int posix_getpid(void);
int posix_sched_yield(void);
[[noreturn]] void posix_exit_now(int status);
[[noreturn]] void kernel_debug_raise_exception(uint32_t code, uint64_t argument);
int32_t kernel_print_backtrace(void);

uint64_t posix_signal(int number, uint64_t handler);
int posix_sigprocmask(int how, const uint32_t* set, uint32_t* old);
int posix_sigfillset(uint32_t* set);
int posix_sigemptyset(uint32_t* set);
int posix_getrusage(int who, void* usage);
int posix_sysctl(const int32_t* name, uint32_t name_length, void* old, uint64_t* old_length, const void* value,
                 uint64_t value_length);

int32_t kernel_pthread_once(int32_t* once, void (*routine)(void));
int posix_pthread_once(int32_t* once, void (*routine)(void));
int32_t kernel_key_create(uint32_t* key, void (*destructor)(void*));
int32_t kernel_key_delete(uint32_t key);
int32_t kernel_setspecific(uint32_t key, const void* value);
int posix_key_create(uint32_t* key, void (*destructor)(void*));
int posix_key_delete(uint32_t key);
int posix_setspecific(uint32_t key, const void* value);
void* kernel_getspecific(uint32_t key);

#ifdef __cplusplus
}
#endif
