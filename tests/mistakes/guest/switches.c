/* Guest program for the switch tests: it asks for what the runtime takes from
 * the switches a game reaches only through its calls (the system language,
 * the direct memory pool, an audio port and its gain), prints the language
 * and the pool's size, and mounts a save folder whose name carries control
 * bytes, which the runtime's lines must show escaped. */
#include "guest_io.h"
#include "guest_save_data.h"

extern void exit(int status) __attribute__((noreturn));
extern int sceSystemServiceParamGetInt(int id, int* value);
extern guest_u64 sceKernelGetDirectMemorySize(void);
extern int sceAudioOutInit(void);
extern int sceAudioOutOpen(int user, int type, int index, unsigned length, unsigned rate,
                           unsigned format);
extern int sceSaveDataInitialize(const void* parameters);
extern int sceSaveDataMount(const void* request, void* result);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    (void)finalizer;
    int language = -1;
    struct guest_line line = guest_line_start();
    if (sceSystemServiceParamGetInt(1, &language) != 0) {
        guest_print("Switches: no system language\n");
        exit(3);
    }
    guest_line_text(&line, "Switches: language ");
    guest_line_decimal(&line, (guest_u64)language);
    guest_line_text(&line, ", direct memory ");
    guest_line_decimal(&line, sceKernelGetDirectMemorySize() >> 20);
    guest_line_text(&line, " MiB\n");
    guest_line_write(&line);
    if (sceAudioOutInit() != 0 || sceAudioOutOpen(0, 0, 0, 256, 48000, 1) < 0) {
        guest_print("Switches: no audio port\n");
        exit(4);
    }
    struct save_mount_request request = {0};
    char mount_result[64];
    request.user_id = 1;
    request.title = "CUSA99901";
    request.folder = "SAVE\x1b[2J\rX";
    request.mount_mode = 32; /* create if missing */
    if (sceSaveDataInitialize(0) != 0 || sceSaveDataMount(&request, mount_result) != 0) {
        guest_print("Switches: the save data could not be mounted\n");
        exit(5);
    }
    guest_print("Switches: done\n");
    exit(0);
}
