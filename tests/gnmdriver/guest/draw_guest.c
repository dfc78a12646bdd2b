/* Writes one draw through the game's own import of sceGnmDrawIndexAuto and
 * exits with a code made from the dwords the library wrote: the packet's
 * opcode, the index count, the draw initiator and the filler Nop's count, plus
 * 100 when the filler's body or a dword past the reservation changed. */
#include "guest_io.h"

extern void exit(int status) __attribute__((noreturn));
extern int sceGnmDrawIndexAuto(unsigned* cmdbuf, unsigned size, unsigned index_count,
                               unsigned flags);

__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

__attribute__((used, visibility("default"))) void guest_main(void) {
    unsigned buffer[8];
    for (int i = 0; i < 8; ++i) {
        buffer[i] = 0xEE000000u + (unsigned)i;
    }
    const int result = sceGnmDrawIndexAuto(buffer, 7, 3, 0);
    for (int i = 0; i < 8; ++i) {
        guest_print_hex(buffer[i]);
    }
    if (result != 0) {
        exit(1);
    }
    const unsigned code = ((buffer[0] >> 8) & 0xFF) + buffer[1] + buffer[2] + ((buffer[3] >> 16) & 0x3FFF) +
                          buffer[4] + (buffer[5] == 0xEE000005u && buffer[6] == 0xEE000006u &&
                                       buffer[7] == 0xEE000007u
                                   ? 0
                                   : 100);
    exit((int)code);
}
