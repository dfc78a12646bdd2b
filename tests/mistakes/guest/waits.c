/* Guest program for the user-folder tests: a game that keeps running (two
 * minutes at most) until the test ends it. */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));
extern int sceKernelUsleep(unsigned microseconds);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    (void)finalizer;
    guest_print("Waits: running\n");
    for (int i = 0; i < 1200; ++i) {
        sceKernelUsleep(100000);
    }
    exit(0);
}
