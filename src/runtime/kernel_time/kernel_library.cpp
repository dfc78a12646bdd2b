/*
 * Maps the names under which a guest imports kernel services to the functions that provide them. A
 * resolve call passes the constant table and the requested name to runtime_lookup and returns its
 * answer unchanged.
 */
#include <iterator>

#include "runtime/kernel_time/kernel_time.h"
#include "runtime/library_table.h"

namespace {

// Names starting with sce lead to the kernel_ forms, which report errors as console codes; plain
// names lead to the posix_ forms, which mostly use errno. pthread_getspecific is the exception: it
// shares kernel_getspecific, which returns the value itself and has no error code to convert. A
// few functions also appear under two names, such as sigprocmask and _sigprocmask.
const runtime_export kKernelLibrary[] = {
    RUNTIME_EXPORT("sceKernelClockGettime", kernel_clock_gettime),
    RUNTIME_EXPORT("clock_gettime", posix_clock_gettime),
    RUNTIME_EXPORT("clock_getres", posix_clock_getres),
    RUNTIME_EXPORT("sceKernelGetProcessTime", kernel_get_process_time),
    RUNTIME_EXPORT("sceKernelGetProcessTimeCounter", kernel_get_process_time_counter),
    RUNTIME_EXPORT("sceKernelGetProcessTimeCounterFrequency", kernel_get_process_time_counter_frequency),
    RUNTIME_EXPORT("sceKernelReadTsc", kernel_read_tsc),
    RUNTIME_EXPORT("sceKernelGetTscFrequency", kernel_get_tsc_frequency),
    RUNTIME_EXPORT("sceKernelUsleep", kernel_usleep),
    RUNTIME_EXPORT("usleep", posix_usleep),
    RUNTIME_EXPORT("sleep", posix_sleep),
    RUNTIME_EXPORT("nanosleep", posix_nanosleep),
    RUNTIME_EXPORT("sceKernelNanosleep", kernel_nanosleep),
    RUNTIME_EXPORT("sceKernelGettimezone", kernel_gettimezone),
    RUNTIME_EXPORT("gettimeofday", posix_gettimeofday),
    RUNTIME_EXPORT("sceKernelGettimeofday", kernel_gettimeofday),
    RUNTIME_EXPORT("time", posix_time),
    RUNTIME_EXPORT("getpagesize", posix_getpagesize),
    RUNTIME_EXPORT("getpid", posix_getpid),
    RUNTIME_EXPORT("sched_yield", posix_sched_yield),
    RUNTIME_EXPORT("_exit", posix_exit_now),
    RUNTIME_EXPORT("sceKernelDebugRaiseException", kernel_debug_raise_exception),
    RUNTIME_EXPORT("sceKernelDebugRaiseExceptionOnReleaseMode", kernel_debug_raise_exception),
    RUNTIME_EXPORT("sceKernelPrintBacktraceWithModuleInfo", kernel_print_backtrace),
    RUNTIME_EXPORT("signal", posix_signal),
    RUNTIME_EXPORT("sigprocmask", posix_sigprocmask),
    RUNTIME_EXPORT("_sigprocmask", posix_sigprocmask),
    RUNTIME_EXPORT("sigfillset", posix_sigfillset),
    RUNTIME_EXPORT("sigemptyset", posix_sigemptyset),
    RUNTIME_EXPORT("getrusage", posix_getrusage),
    RUNTIME_EXPORT("sysctl", posix_sysctl),
    RUNTIME_EXPORT("scePthreadOnce", kernel_pthread_once),
    RUNTIME_EXPORT("pthread_once", posix_pthread_once),
    RUNTIME_EXPORT("scePthreadKeyCreate", kernel_key_create),
    RUNTIME_EXPORT("scePthreadKeyDelete", kernel_key_delete),
    RUNTIME_EXPORT("scePthreadSetspecific", kernel_setspecific),
    RUNTIME_EXPORT("pthread_key_create", posix_key_create),
    RUNTIME_EXPORT("pthread_key_delete", posix_key_delete),
    RUNTIME_EXPORT("pthread_setspecific", posix_setspecific),
    RUNTIME_EXPORT("scePthreadGetspecific", kernel_getspecific),
    RUNTIME_EXPORT("pthread_getspecific", kernel_getspecific),
};
// Adding or dropping an entry fails the build until this number is changed too. It checks only the
// count, so a name paired with the wrong function still compiles.
static_assert(std::size(kKernelLibrary) == 41);

} // namespace

extern "C" void* runtime_kernel_resolve(const char* import_name) {
    return runtime_lookup(kKernelLibrary, import_name);
}
