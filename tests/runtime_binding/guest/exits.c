/* Guest program for the binding tests: each entry exercises one way out of
 * the game through its imports. */
#include "guest_io.h"

/* Offers three entries that a test picks by name, each leaving through functions that are only
   declared here and so reach the runtime as imports. */
extern void exit(int status) __attribute__((noreturn));
extern int atexit(void (*function)(void));
extern int __cxa_atexit(void (*function)(void*), void* argument, void* owner);
extern void qm_not_a_console_function(int argument);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

static void handler_a(void) { guest_print("handler A\n"); }
static void handler_b(void) { guest_print("handler B\n"); }
static void handler_d(void) { guest_print("handler D\n"); }
static void handler_c(void* argument) {
    guest_print((const char*)argument);
    /* Registers during the exit itself, so the runtime must look for new handlers after each one
       it runs. */
    atexit(handler_d);
}

__attribute__((visibility("default"))) void exit_main(void) {
    exit(42);
}

__attribute__((visibility("default"))) void handlers_main(void) {
    atexit(handler_a);
    atexit(handler_b);
    /* The argument is the text that handler_c prints, which shows that it arrives intact. */
    __cxa_atexit(handler_c, (void*)"handler C\n", 0);
    exit(7);
}

__attribute__((visibility("default"))) void unknown_main(void) {
    qm_not_a_console_function(0x1234);
    exit(0);
}
