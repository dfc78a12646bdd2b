/* The many-draws sample: the triangle sample's frame (the display buffer
 * fast-cleared to blue, the programs set once) with DRAWS small triangles,
 * each its own draw of three vertices at VGT_INDX_OFFSET = 3 x its number,
 * which the vertex program turns into a 64 x 64 triangle in a cell of its
 * own of a 29 x 16 grid over the target (draw 464 comes back to the first
 * cell), then the flip. /app0/draws.txt, when there is one, holds DRAWS (a
 * decimal number from 1 to 20000) and optionally the number of frames
 * after it; else they are TRIANGLE_DRAWS and TRIANGLE_FLIPS. The frames
 * wait for their flips as the triangle sample's do. This is the guest side of the frame comparison of many draws
 * (bench/frames/frame_driver.py --draws N). */
#define TRIANGLE_NO_MAIN
#define SAMPLE_TAG "Triangle draws: "
#include "triangle.c"
#include "draws_vs.h"

#ifndef TRIANGLE_DRAWS
#define TRIANGLE_DRAWS 1000
#endif

enum {
    kMaxDraws = 20000,
    /* Per draw: VGT_INDX_OFFSET (3 dwords) and the draw (7). */
    kDrawDwords = 10,
    kFrameDwords = 4096 + kMaxDraws * kDrawDwords,
};

#include "draw_counts.h"

static u32 write_draws_frame(struct commands* c, u64 display, u64 cmask, u64 vs, u64 ps,
                             u32 draws) {
    write_frame_start(c, display, cmask, vs, ps, 3u | (2u << 6) /* 16 VGPRs, 24 SGPRs */);
    for (u32 i = 0; i < draws; ++i) {
        set_context1(c, 0xA102, 3 * i); /* VGT_INDX_OFFSET */
        if (sceGnmDrawIndexAuto(c->at, 7, 3, 0) != 0) fail("the draw was refused", 22);
        c->at += 7;
    }
    write_prepare_flip(c);
    return (u32)((c->at - c->begin) * 4);
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    u32 draws = 0;
    u32 frames = 0;
    read_counts(&draws, &frames);
    void* display = map_direct(kDisplayBytes, 64u << 10);
    void* cmask = map_direct(kCmaskBytes, 64u << 10);
    u32* const programs = map_direct(64u << 10, 64u << 10);
    u32* const vs = programs;
    u32* const ps = programs + 256;
    for (u32 i = 0; i < draws_vs_DWORDS + 7; ++i) vs[i] = draws_vs[i];
    for (u32 i = 0; i < triangle_ps_DWORDS + 7; ++i) ps[i] = triangle_ps[i];
    u32* const dcb = map_direct((kFrameDwords * 4 + 0xFFFFu) & ~0xFFFFu, 64u << 10);

    long queue = 0;
    void* displays[1] = {display};
    const int handle = open_display("triangle draws flips", displays, 1, &queue);
    print_count("Triangle draws: ", draws, " draws per frame\n");

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < (long)frames; ++frame) {
        const u32 bytes = write_draws_frame(&c, (u64)display, (u64)cmask, (u64)vs, (u64)ps, draws);
        submit_and_flip(dcb, bytes, handle, 0, frame, queue);
    }
    print_count("Triangle draws: ", frames, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
