/* The bundled sample: a guest program that reaches its entry, finds its
 * thread control block and thread-local data, reads the clock, sleeps, starts
 * and joins two threads, writes a save file and reads it back, and ends
 * through its exit import. */
#include "guest_io.h"
#include "guest_save_data.h"

/* Runs one chain of checks from guest_main, where each kind of failure prints its line, if it has
   one, and exits with its own status from 3 to 12, so the status alone tells which check failed.
   The main thread's control block is checked first, then the clock and sleep, then the threads,
   then the save file. Workers repeat the control block check for themselves and report through the
   value that the join returns. Status 0 needs every stage to pass and the first argument word to
   be 1. */
extern void exit(int status) __attribute__((noreturn));

struct guest_timespec {
    long seconds;
    long nanoseconds;
};
extern int sceKernelClockGettime(int clock_id, struct guest_timespec* time);
extern int sceKernelUsleep(unsigned microseconds);
extern int scePthreadCreate(void** thread, void* attr, void* (*start)(void*), void* argument,
                            const char* name);
extern int scePthreadJoin(void* thread, void** value);
extern int sceSaveDataInitialize(const void* parameters);
extern int sceSaveDataMount(const void* request, void* result);
extern int sceSaveDataUmount(const char* mount_point);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelWrite(int fd, const void* buffer, unsigned long size);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);

/* Monotonic nanoseconds through the kernel's clock. */
static long monotonic_ns(void) {
    struct guest_timespec now = {0, 0};
    if (sceKernelClockGettime(4, &now) != 0) {
        guest_print("Hello: the clock cannot be read\n");
        exit(5);
    }
    /* Seconds are scaled before the sum, so 2 s and 5 ns give 2000000005. */
    return now.seconds * 1000000000l + now.nanoseconds;
}

/* guest_main reads this value as tcb[-1], not by name, so the initial value must match the
   constant there. Another thread-local variable could move it away from that slot. */
__thread guest_u64 hello_tls = 0x51554C4C4D4F4F52ul;

/* The process-parameter block; the word at offset 16 is the SDK version. */
__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

static const char* const greeting = "Hello from the guest: entry reached\n";

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

/* A worker finds its own control block and hands back its number plus one. */
static void* worker(void* argument) {
    guest_u64* tcb = guest_tcb();
    /* Zero marks failure and cannot be mistaken for success, since workers 0 and 1 return 1 and 2. */
    if (tcb[0] != (guest_u64)tcb) {
        return (void*)0;
    }
    return (void*)((guest_u64)argument + 1);
}

static void run_threads(void) {
    void* threads[2];
    for (guest_u64 i = 0; i < 2; ++i) {
        if (scePthreadCreate(&threads[i], 0, worker, (void*)i, "hello worker") != 0) {
            guest_print("Hello: a thread could not be started\n");
            exit(7);
        }
    }
    /* Joining starts only after both threads have been created. */
    for (guest_u64 i = 0; i < 2; ++i) {
        void* value = 0;
        if (scePthreadJoin(threads[i], &value) != 0 || (guest_u64)value != i + 1) {
            guest_print("Hello: a thread did not finish as expected\n");
            exit(8);
        }
    }
    guest_print("Hello: two threads started and joined\n");
}

enum { kMountCreateIfMissing = 32, kOpenWrite = 1, kOpenCreate = 0x200, kOpenTruncate = 0x400 };

static void save_and_read_back(void) {
    static const char text[] = "Quillmoor sample save\n";
    char mount_result[64];
    /* Members not set below stay zero. */
    struct save_mount_request request = {0};
    request.user_id = 1;
    request.title = "CUSA99901";
    request.folder = "SAMPLE0001";
    request.mount_mode = kMountCreateIfMissing;
    if (sceSaveDataInitialize(0) != 0 || sceSaveDataMount(&request, mount_result) != 0) {
        guest_print("Hello: the save data could not be mounted\n");
        exit(9);
    }
    char path[64];
    guest_u64 n = 0;
    /* At most 40 bytes come from the mount point; with the 11 of "/sample.txt" and the terminator,
       path uses at most 52 of its 64 bytes. */
    for (const char* p = mount_result; *p != 0 && n < 40; ++p) path[n++] = *p;
    for (const char* p = "/sample.txt"; *p != 0; ++p) path[n++] = *p;
    path[n] = 0;
    int fd = sceKernelOpen(path, kOpenWrite | kOpenCreate | kOpenTruncate, 0666);
    /* The terminator is left out, so exactly 22 bytes must be written; a short write counts as a
       failure. */
    if (fd < 0 || sceKernelWrite(fd, text, sizeof(text) - 1) != (long)(sizeof(text) - 1) ||
        sceKernelClose(fd) != 0) {
        guest_print("Hello: the save file could not be written\n");
        exit(10);
    }
    char back[64] = {0};
    fd = sceKernelOpen(path, 0, 0);
    /* The read asks for 64 bytes, more than the 22 expected, so a file that is too long also fails
       the length check. */
    const long got = fd < 0 ? -1 : sceKernelRead(fd, back, sizeof(back));
    if (fd < 0 || got != (long)(sizeof(text) - 1) || sceKernelClose(fd) != 0) {
        guest_print("Hello: the save file could not be read back\n");
        exit(11);
    }
    for (long i = 0; i < got; ++i) {
        if (back[i] != text[i]) {
            guest_print("Hello: the save file came back changed\n");
            exit(12);
        }
    }
    sceSaveDataUmount(mount_result);
    guest_print("Hello: save file written and read back\n");
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    guest_print(greeting);
    guest_u64* tcb = guest_tcb();
    /* The TCB points at itself; the 8-byte TLS block ends right below it. */
    if (tcb[0] != (guest_u64)tcb || tcb[-1] != 0x51554C4C4D4F4F52ul) {
        guest_print("Hello: thread control block not found\n");
        exit(3);
    }
    guest_print("Hello: thread-local data found through the TCB\n");
    const long before = monotonic_ns();
    /* 20000 microseconds are the 20000000 nanoseconds compared below; a longer sleep passes. */
    sceKernelUsleep(20000);
    const long slept = monotonic_ns() - before;
    if (slept < 20000000l) {
        guest_print("Hello: the sleep ended early\n");
        exit(6);
    }
    guest_print("Hello: slept 20 ms by the kernel's clock\n");
    run_threads();
    save_and_read_back();
    finalizer();
    /* The argument word is judged last, so status 4 means that all earlier stages passed. */
    exit(arguments[0] == 1 ? 0 : 4);
}
