/* Guest program for the loader tests: reports what it finds of its own
 * loading (relocations, imports, TCB and TLS, page protections) on stdout. */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));
extern char probe_data_a[];
extern char probe_data_b[];

__thread guest_u64 probe_tls = 0x50524F4245544C53ul;

extern const char __ehdr_start[] __attribute__((visibility("hidden")));

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) const char probe_text_patched[] = "patched";
__attribute__((used, visibility("default"))) const char probe_text_original[] = "original";
/* A pointer slot with a relative relocation; patch files retarget it. */
__attribute__((used, visibility("default"))) const char* volatile probe_text = probe_text_original;

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    guest_print("probe: module initialiser ran\n");
    return 0;
}

__attribute__((used, visibility("default"))) void probe_exit_now(void) {
    guest_print("probe: calling exit\n");
    exit(5);
}

static void dump_maps(void) {
    static char buffer[65536];
    const long fd = guest_syscall3(2 /* open */, (long)"/proc/self/maps", 0, 0);
    if (fd < 0) {
        return;
    }
    long total = 0;
    long got;
    while (total < (long)sizeof(buffer) &&
           (got = guest_syscall3(0 /* read */, fd, (long)(buffer + total), sizeof(buffer) - total)) > 0) {
        total += got;
    }
    guest_syscall3(3 /* close */, fd, 0, 0);
    guest_print("probe: maps begin\n");
    guest_write(buffer, (guest_u64)total);
    guest_print("probe: maps end\n");
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    guest_print("probe: entered\n");
    guest_print("probe: image base ");
    guest_print_hex((guest_u64)__ehdr_start);
    guest_print("probe: argument ");
    guest_print((const char*)arguments[1]);
    guest_print("\n");
    finalizer();
    guest_u64* tcb = guest_tcb();
    if (tcb[0] == (guest_u64)tcb) {
        guest_print("probe: tcb ok\n");
        if (tcb[-1] == 0x50524F4245544C53ul) {
            guest_print("probe: tls ok\n");
        }
    }
    guest_print("probe: text=");
    guest_print(probe_text);
    guest_print("\n");
    const guest_u64 a = (guest_u64)probe_data_a;
    const guest_u64 b = (guest_u64)probe_data_b;
    if (a % 4096 == 0 && b % 4096 == 0 && a != b) {
        guest_print("probe: data imports ok\n");
    }
    guest_print("probe: data a at ");
    guest_print_hex(a - (guest_u64)__ehdr_start);
    dump_maps();
    exit(7);
}

/* Entry for the fault test: reads an unbound data import, whose page has no
 * access, so the read must end in the runtime's fault report. */
__attribute__((used, visibility("default"))) void probe_read_unbound(const guest_u64* arguments,
                                                                     void (*finalizer)(void)) {
    (void)arguments;
    (void)finalizer;
    guest_print("probe: reading an unbound data import\n");
    volatile const char* data = probe_data_a;
    guest_u64 value = (guest_u64)data[0];
    guest_print_hex(value);
    exit(0);
}
