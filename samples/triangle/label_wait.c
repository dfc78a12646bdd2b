/* A frame whose command buffer waits for a value its display buffer's label
 * never takes: the triangle sample's frame flipped LABEL_WAIT_FRAMES times
 * (12 unless defined), frame kStuckFrame led by a command buffer of its own
 * that holds the driver's flip-done wait on the buffer's label
 * (sceGnmInsertWaitFlipDone) with its reference changed to 2 (the label is
 * only ever 0 or 1). The guest waits at most a second for each flip, so it
 * submits the next frame while the stuck one still waits: that submission
 * waits for the command processor, which only the stall watch lets go on.
 * It prints how many frames it submitted and how many flips came, then
 * exits 0. */
#define TRIANGLE_NO_MAIN
#include "triangle.c"

#ifndef LABEL_WAIT_FRAMES
#define LABEL_WAIT_FRAMES 12
#endif

extern int sceGnmInsertWaitFlipDone(u32* commands, u32 size, int handle, u32 buffer_index);

enum {
    kStuckFrame = 3,
    kWaitDwords = 7,
};

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* const display = map_direct(kDisplayBytes, 64u << 10);
    void* const cmask = map_direct(kCmaskBytes, 64u << 10);
    u32* const memory = map_direct(64u << 10, 64u << 10);
    u32* const vs = memory;
    u32* const ps = memory + 256;
    u32* const wait = memory + 768;
    u32* const dcb = memory + 1024;
    for (u32 i = 0; i < triangle_vs_DWORDS + 7; ++i) vs[i] = triangle_vs[i];
    for (u32 i = 0; i < triangle_ps_DWORDS + 7; ++i) ps[i] = triangle_ps[i];

    long queue = 0;
    void* displays[1] = {display};
    const int handle = open_display("label wait flips", displays, 1, &queue);
    if (sceGnmInsertWaitFlipDone(wait, kWaitDwords, handle, 0) != 0) {
        fail("the flip-done wait was refused", 12);
    }
    wait[4] = 2; /* the reference: a value the label never takes */
    guest_print("Label wait: display buffer registered\n");

    u32 flips = 0;
    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < LABEL_WAIT_FRAMES; ++frame) {
        u32 bytes = write_frame(&c, (u64)display, (u64)cmask, (u64)vs, (u64)ps);
        u32* dcbs[2] = {wait, dcb};
        u32 sizes[2] = {kWaitDwords * 4, bytes};
        const int stuck = frame == kStuckFrame;
        flips += (u32)submit_timed_flip(stuck ? 2 : 1, stuck ? dcbs : dcbs + 1,
                                        stuck ? sizes : sizes + 1, handle, 0, frame, queue,
                                        1000000);
    }
    end_timed_flips("Label wait: ", LABEL_WAIT_FRAMES, flips, handle, finalizer);
}
