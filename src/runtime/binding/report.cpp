/*
 * Prints the C runtime's start-up, exit and guard counters to stdout, then calls the libraries'
 * report functions one after another, and ends with the memory operation count.
 */
#include <cstdio>

#include "runtime/app_content/app_content.h"
#include "runtime/audio/ajm.h"
#include "runtime/audio/audio_out.h"
#include "runtime/binding/binding.h"
#include "runtime/fs/file_system.h"
#include "runtime/kernel/mutex.h"
#include "runtime/kernel/rwlock.h"
#include "runtime/kernel/semaphore.h"
#include "runtime/libc/libc_runtime.h"
#include "runtime/memory/memory_services.h"
#include "runtime/pad/pad.h"
#include "runtime/save_data/save_data.h"

extern "C" void runtime_report(void) {
    // Copied once, before the library reports run: the first two lines and the last all print from
    // this copy, so memory calls counted during the reports do not show in the final figure.
    const LibcCounters c = runtime_libc_counters();
    std::printf("Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n", c.calls_init,
                c.calls_atexit, c.calls_cxa, c.handler_count);
    std::printf("Runtime: static guards acquired=%zu, released=%zu\n", c.guards_acquired, c.guards_released);
    // Library reports in their fixed order.
    runtime_thread_report();
    runtime_mutex_report();
    runtime_rwlock_report();
    runtime_sema_report();
    runtime_content_report();
    runtime_memory_report();
    runtime_ajm_report();
    runtime_audio_report();
    runtime_pad_report();
    runtime_savedata_report();
    runtime_file_report();
    std::printf("Runtime: memory operations=%zu\n", c.memory_calls);
}
