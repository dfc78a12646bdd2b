#pragma once

// The guest thread record and attribute object. A guest thread handle is the
// address of its record, an attribute handle the address of its object; both
// start with the tag "RTTA".

#include <pthread.h>
#include <stdint.h>

#include "runtime/fault/qm_jump.h"

#define RUNTIME_THREAD_TAG 0x41545452u /* "RTTA" in memory order */
#define RUNTIME_THREAD_MODULE_SLOTS 8

/// The part of an attribute object that a record copies (48 bytes).
typedef struct RuntimeThreadAttr {
    uint32_t tag;
    uint32_t detach_state;
    uint32_t policy;
    int32_t priority;
    uint32_t inherit;
    uint32_t reserved;
    uint64_t stack_size;
    uint64_t guard_size;
    uint64_t affinity;
} RuntimeThreadAttr;

typedef struct RuntimeThreadAttrObject {
    RuntimeThreadAttr attr;
    struct RuntimeThreadAttrObject* next;
} RuntimeThreadAttrObject;

typedef struct RuntimeThread {
    void* tcb;
    uint8_t* block;
    pthread_t host_thread;
    uint64_t start_routine;
    uint64_t argument;
    uint64_t result;
    RuntimeThreadAttr attr;
    char name[32];
    uint32_t detached;
    uint32_t exited;
    uint32_t joined;
    uint32_t host_owned;
    qm_jmp_buf exit_point;
    struct RuntimeThread* next;
    /// Per-thread module TLS blocks by module id, filled by their owner.
    void* module_tls[RUNTIME_THREAD_MODULE_SLOTS];
    /// The host stack the thread runs on, [stack_low, stack_high); both 0
    /// when unknown or once the thread has ended.
    uint64_t stack_low;
    uint64_t stack_high;
    /// The stack the runtime mapped for a thread it started and handed to the
    /// host thread library, [host_stack, host_stack + host_stack_size) above
    /// one guard page; 0 when the host library chose the stack, or once the
    /// stack has gone back to the pool after the host thread ended.
    uint64_t host_stack;
    uint64_t host_stack_size;
    /// When Create asked for a host thread of its own for the record (the
    /// runtime's monotonic clock, in nanoseconds); 0 on a spare.
    uint64_t start_asked_at;
} RuntimeThread;

#ifdef __cplusplus
static_assert(sizeof(RuntimeThreadAttr) == 48);
#endif
