/* The varied frame: the many-draws sample's frame (the display buffer
 * fast-cleared to blue, then DRAWS small triangles, each its own draw of
 * three vertices at VGT_INDX_OFFSET = 3 x its number) with what a game's
 * draws change between them. Draw d sets pixel program d % 4 (four
 * programs that compute their colours from their user registers in four
 * ways), the blend state d % 4 of CB_BLEND0_CONTROL (none, adding, alpha,
 * premultiplied alpha) and user registers SPI_SHADER_USER_DATA_PS_0..3 of
 * its own (VariedUserData), then draws its 32 x 32 triangle into a cell of
 * its own of a 60 x 33 grid over the target (draw 1980 comes back to the
 * first cell). /app0/draws.txt holds the counts as the many-draws sample
 * reads them. This is the guest side of the varied frame comparison
 * (bench/frames/frame_driver.py --varied). */
#define TRIANGLE_NO_MAIN
#define SAMPLE_TAG "Triangle varied: "
#include "triangle.c"
#include "varied_ps0.h"
#include "varied_ps1.h"
#include "varied_ps2.h"
#include "varied_ps3.h"
#include "varied_vs.h"

#ifndef TRIANGLE_DRAWS
#define TRIANGLE_DRAWS 1000
#endif

enum {
    kMaxDraws = 20000,
    /* Per draw: the pixel program (40 dwords), CB_BLEND0_CONTROL (3), the
     * four user registers (6), VGT_INDX_OFFSET (3) and the draw (7). */
    kDrawDwords = 59,
    kFrameDwords = 4096 + kMaxDraws * kDrawDwords,
    kPrograms = 4,
};

#include "draw_counts.h"

/* CB_BLEND0_CONTROL of each pixel program's draws: no blending; ONE + ONE;
 * SRC_ALPHA, ONE_MINUS_SRC_ALPHA; ONE, ONE_MINUS_SRC_ALPHA (colour and
 * alpha alike). */
static const u32 kBlends[kPrograms] = {
    0,
    (1u << 30) | 1u | (1u << 8) | (1u << 16) | (1u << 24),
    (1u << 30) | 4u | (5u << 8) | (4u << 16) | (5u << 24),
    (1u << 30) | 1u | (5u << 8) | (1u << 16) | (5u << 24),
};

/* User register k of draw d: 0.1 + 0.8 x ((7 d + 19 k) mod 64) / 63, so
 * that neighbouring draws differ in every register. */
static float varied_user_data(u32 d, u32 k) {
    return 0.1f + 0.8f * (float)((7u * d + 19u * k) % 64u) / 63.0f;
}

static u32 write_varied_frame(struct commands* c, u64 display, u64 cmask, u64 vs,
                              const u64* ps, u32 draws) {
    write_frame_start(c, display, cmask, vs, ps[0], 3u | (2u << 6) /* 16 VGPRs, 24 SGPRs */);
    for (u32 i = 0; i < draws; ++i) {
        const u32 program = i % kPrograms;
        const struct ps_registers ps_regs = {
            (u32)(ps[program] >> 8), 0,
            1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
            4u << 1,        /* RSRC2: four user registers */
            0, 9, 2, 2, 1, 0, 0, 0xF,
        };
        if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
        c->at += 40;
        set_context1(c, 0xA1E0, kBlends[program]); /* CB_BLEND0_CONTROL */
        emit(c, type3(0x76, 5));                   /* SET_SH_REG */
        emit(c, 0x0C);                             /* SPI_SHADER_USER_DATA_PS_0 */
        for (u32 k = 0; k < 4; ++k) emit(c, float_bits(varied_user_data(i, k)));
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
    for (u32 i = 0; i < varied_vs_DWORDS + 7; ++i) vs[i] = varied_vs[i];
    const u32* const sources[kPrograms] = {varied_ps0, varied_ps1, varied_ps2, varied_ps3};
    const u32 sizes[kPrograms] = {varied_ps0_DWORDS, varied_ps1_DWORDS, varied_ps2_DWORDS,
                                  varied_ps3_DWORDS};
    u64 ps[kPrograms];
    for (u32 p = 0; p < kPrograms; ++p) {
        u32* const at = programs + 256 * (p + 1);
        for (u32 i = 0; i < sizes[p] + 7; ++i) at[i] = sources[p][i];
        ps[p] = (u64)at;
    }
    u32* const dcb = map_direct((kFrameDwords * 4 + 0xFFFFu) & ~0xFFFFu, 64u << 10);

    long queue = 0;
    void* displays[1] = {display};
    const int handle = open_display("triangle varied flips", displays, 1, &queue);
    print_count("Triangle varied: ", draws, " draws per frame\n");

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < (long)frames; ++frame) {
        const u32 bytes = write_varied_frame(&c, (u64)display, (u64)cmask, (u64)vs, ps, draws);
        submit_and_flip(dcb, bytes, handle, 0, frame, queue);
    }
    print_count("Triangle varied: ", frames, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
