#pragma once

// The host threads behind the thread records, for code that must stop them.

#include <pthread.h>
#include <stddef.h>

extern "C" {

/// Calls fn once, under the thread list's lock, with the host threads of
/// every record whose thread is still running, the caller's own left out.
/// Nothing may create, end or look up threads from inside fn.
void runtime_thread_with_running(void (*fn)(const pthread_t* threads, size_t count, void* context),
                                 void* context);

} // extern "C"
