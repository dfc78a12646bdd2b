/* Guest program: starts four threads through the console's thread functions;
 * each checks its own control block and thread-local data and stores a value
 * under a thread key, then the main thread joins them and checks that every
 * block is its own and that each value reached the key's destructor. */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));
extern int scePthreadCreate(void** thread, void* attr, void* (*start)(void*), void* argument, const char* name);
extern int scePthreadJoin(void* thread, void** value);
extern int scePthreadKeyCreate(unsigned int* key, void (*destructor)(void*));
extern int scePthreadSetspecific(unsigned int key, const void* value);

__thread guest_u64 threads_tls = 0x5448524541445331ul;

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

static guest_u64* seen[4];
static unsigned int key;
static guest_u64 destroyed;

static void drop(void* value) {
    __atomic_fetch_or(&destroyed, (guest_u64)value, __ATOMIC_SEQ_CST);
}

static void* worker(void* argument) {
    guest_u64* tcb = guest_tcb();
    /* The TCB points at itself; the 8-byte TLS block ends right below it. */
    if (tcb[0] != (guest_u64)tcb || tcb[-1] != 0x5448524541445331ul) {
        return (void*)1;
    }
    seen[(guest_u64)argument] = tcb;
    if (scePthreadSetspecific(key, (void*)(1ul << (guest_u64)argument)) != 0) {
        return (void*)1;
    }
    return (void*)0;
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments, void (*finalizer)(void)) {
    (void)arguments;
    void* threads[4];
    if (scePthreadKeyCreate(&key, drop) != 0) {
        guest_print("threads: key create failed\n");
        exit(6);
    }
    for (guest_u64 i = 0; i < 4; ++i) {
        if (scePthreadCreate(&threads[i], 0, worker, (void*)i, "worker") != 0) {
            guest_print("threads: create failed\n");
            exit(3);
        }
    }
    for (int i = 0; i < 4; ++i) {
        void* value = (void*)1;
        if (scePthreadJoin(threads[i], &value) != 0 || value != 0) {
            guest_print("threads: a thread did not find its control block\n");
            exit(4);
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < i; ++j) {
            if (seen[i] == 0 || seen[i] == seen[j] || seen[i] == guest_tcb()) {
                guest_print("threads: control blocks are shared\n");
                exit(5);
            }
        }
    }
    guest_print("threads: 4 threads found their own control blocks\n");
    if (destroyed != 0xF) {
        guest_print("threads: a key destructor did not run\n");
        exit(7);
    }
    guest_print("threads: 4 key destructors ran\n");
    finalizer();
    exit(0);
}
