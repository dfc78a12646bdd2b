/* The depth-only sample: a guest program that draws, every frame, a strip
 * with a pixel program that reads sample-rate inputs and a depth-only pass
 * (no pixel program, a 32-bit float depth target) in the order
 * DEPTH_ONLY_PIXELS_FIRST picks (1: the pixel draw first, 0: the depth-only
 * pass first), then reads the depth back through the depth test: four bands
 * drawn green at depths 0.125, 0.375, 0.625 and 0.875 where they are
 * greater than the depth the pass left. The pass writes the depth x / width
 * across the whole target, so band k is green left of x = (0.125 + 0.25 k)
 * x 1920 and keeps the clear blue right of it; the strip at the top is red.
 * It flips DEPTH_ONLY_FLIPS frames, closes the port and exits 0. */
#include "depth_only_ps.h"
#include "depth_only_vs.h"
#define SAMPLE_TAG "Depth-only: "
#include "gnm_guest.h"
#include "guest_io.h"

#ifndef DEPTH_ONLY_PIXELS_FIRST
#define DEPTH_ONLY_PIXELS_FIRST 1
#endif
#ifndef DEPTH_ONLY_FLIPS
#define DEPTH_ONLY_FLIPS 30
#endif

enum {
    kWidth = 1920,
    kHeight = 1080,
    kPaddedHeight = 1088,
    kFlips = DEPTH_ONLY_FLIPS,
    /* A8R8G8B8 sRGB, tiled. */
    kPixelFormat = 0x80000000u,
    kTilingTiled = 0,
    kProtection = 0x33,
    kMemoryType = 3,
    kDisplayBytes = 16u << 20,
    kCmaskBytes = 64u << 10,
    kCommandDwords = 8192,
    /* DB_DEPTH_CONTROL: Z test (bit 1), Z write (bit 2), the function in bits 4-6. */
    kDepthOff = 0,
    kDepthAlwaysWrite = 2u | 4u | (7u << 4),
    kDepthGreater = 2u | (4u << 4),
    /* SPI_PS_INPUT_ENA / ADDR: perspective I, J at each sample or at the centre. */
    kPerspectiveSample = 1,
    kPerspectiveCentre = 2,
};

#include "gnm_commands.h"

static void set_sh(struct commands* c, u32 reg, const u32* values, u32 count) {
    emit(c, type3(0x76, count + 1));
    emit(c, reg - 0x2C00);
    for (u32 i = 0; i < count; ++i) emit(c, values[i]);
}

/* One rectangle: clip-space corners, the depth at its left and right edges,
 * its colour, and how it is drawn. */
struct rectangle {
    float x0, y0, x1, y1, z_left, z_right;
    float r, g, b, a;
    u32 input;         /* kPerspectiveSample, kPerspectiveCentre, or 0: no pixel program */
    u32 depth_control; /* DB_DEPTH_CONTROL */
};

static void draw(struct commands* c, const struct rectangle* rect, u64 ps) {
    const u32 user_data[10] = {
        float_bits(rect->x0),     float_bits(rect->y0),      float_bits(rect->x1),
        float_bits(rect->y1),     float_bits(rect->z_left),  float_bits(rect->z_right),
        float_bits(rect->r),      float_bits(rect->g),       float_bits(rect->b),
        float_bits(rect->a),
    };
    set_sh(c, 0x2C4C, user_data, 10); /* SPI_SHADER_USER_DATA_VS_0 */
    if (rect->input == 0) {
        /* The depth-only pass: no pixel program and no colour target. */
        if (sceGnmSetPsShader(c->at, 40, 0) != 0) fail("the null pixel program was refused", 23);
        c->at += 40;
        set_context1(c, 0xA202, 0xCCu << 16); /* CB_COLOR_CONTROL: colour off, copy */
        set_context1(c, 0xA08E, 0);           /* CB_TARGET_MASK */
    } else {
        const struct ps_registers ps_regs = {
            (u32)(ps >> 8), 0,
            1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
            0,              /* RSRC2: no user data */
            0,              /* SPI_SHADER_Z_FORMAT */
            9,              /* SPI_SHADER_COL_FORMAT: 32_ABGR into target 0 */
            rect->input, rect->input,
            1,              /* SPI_PS_IN_CONTROL: one interpolated parameter */
            0, 0,
            0xF,            /* CB_SHADER_MASK */
        };
        if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
        c->at += 40;
        set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16)); /* CB_COLOR_CONTROL: normal, copy */
        set_context1(c, 0xA08E, 0xF);
    }
    set_context1(c, 0xA200, rect->depth_control);
    if (sceGnmDrawIndexAuto(c->at, 7, 4, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
}

/* The top strip, drawn red by the pixel program at sample rate. */
static const struct rectangle kStrip = {-1.0f, 1.0f, 1.0f, 0.6f, 0.5f, 0.5f,
                                        1.0f, 0.0f, 0.0f, 1.0f, kPerspectiveSample, kDepthOff};
/* The depth-only pass over the whole target: depth 0 at the left edge, 1 at
 * the right. */
static const struct rectangle kDepthPass = {-1.0f, 1.0f, 1.0f, -1.0f, 0.0f, 1.0f,
                                            0.0f, 0.0f, 0.0f, 0.0f, 0, kDepthAlwaysWrite};

static u32 write_frame(struct commands* c, u64 display, u64 cmask, u64 depth, u64 vs, u64 ps) {
    c->at = c->begin;
    const u32 color0[13] = {
        (u32)(display >> 8),
        (kWidth / 8 - 1) | ((kWidth / 8 - 1) << 20),
        kWidth * kPaddedHeight / 64 - 1,
        0,
        (0xAu << 2) | (6u << 8) | (1u << 11) | (1u << 13),
        10u | (10u << 5),
        0,
        (u32)(cmask >> 8),
        kWidth * kHeight / (128 * 128) - 1,
        (u32)(display >> 8),
        kWidth * kPaddedHeight / 64 - 1,
        0xFFFF0000u, /* CLEAR_WORD0: opaque blue */
        0,
    };
    set_context(c, 0xA318, color0, 13);
    emit(c, 0xC0001000u);
    emit(c, kWidth | (kHeight << 16));
    set_context1(c, 0xA08E, 0xF);
    /* CB_SHADER_MASK: all four components of target 0, set before either
     * draw so that both orders give the depth-only pass the same registers. */
    set_context1(c, 0xA08F, 0xF);
    set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16));
    set_context1(c, 0xA1E0, 0);
    set_context1(c, 0xA000, 0); /* DB_RENDER_CONTROL */
    /* The depth target: DB_Z_INFO (32-bit float), DB_STENCIL_INFO, the read
     * and write bases, DB_DEPTH_SIZE and DB_DEPTH_SLICE; DB_DEPTH_VIEW; the
     * depth control; blending of targets 1-4 off; then the extent hint. */
    const u32 z_base = (u32)(depth >> 8);
    const u32 depth_block[8] = {3, 0, z_base, 0, z_base, 0,
                                (kWidth / 8 - 1) | ((kPaddedHeight / 8 - 1) << 11),
                                kWidth * kPaddedHeight / 64 - 1};
    set_context(c, 0xA010, depth_block, 8);
    set_context1(c, 0xA002, 0);
    set_context1(c, 0xA200, kDepthOff);
    const u32 blend_off[4] = {0, 0, 0, 0};
    set_context(c, 0xA1E1, blend_off, 4);
    emit(c, 0xC0001000u);
    emit(c, kWidth | (kHeight << 16));
    /* The fast clear of the colour target. */
    emit(c, type3(0x50, 6));
    emit(c, 2u << 29);
    emit(c, 0);
    emit(c, 0);
    emit(c, (u32)cmask);
    emit(c, (u32)(cmask >> 32));
    emit(c, kCmaskBytes);
    screen_state(c, 1u << 19, 6); /* DirectX clip space, a triangle strip */

    const struct vs_registers vs_regs = {
        (u32)(vs >> 8), 0,
        3u | (2u << 6), /* RSRC1: 16 VGPRs, 24 SGPRs */
        10u << 1,       /* RSRC2: ten user-data registers */
        0,              /* SPI_VS_OUT_CONFIG: one parameter */
        4,              /* SPI_SHADER_POS_FORMAT */
        0,
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    if (DEPTH_ONLY_PIXELS_FIRST) {
        draw(c, &kStrip, ps);
        draw(c, &kDepthPass, ps);
    } else {
        draw(c, &kDepthPass, ps);
        draw(c, &kStrip, ps);
    }
    /* The bands that read the depth back. */
    for (u32 k = 0; k < 4; ++k) {
        const float top = 0.4f - 0.35f * (float)k;
        const float z = 0.125f + 0.25f * (float)k;
        const struct rectangle band = {-1.0f, top, 1.0f, top - 0.25f, z, z,
                                       0.0f, 1.0f, 0.0f, 1.0f, kPerspectiveCentre, kDepthGreater};
        draw(c, &band, ps);
    }
    u32* flip = c->at;
    flip[0] = 0xC03E1000u;
    flip[1] = 0x68750777u;
    for (u32 i = 2; i < 64; ++i) flip[i] = 0;
    c->at += 64;
    return (u32)((c->at - c->begin) * 4);
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* display = map_direct(kDisplayBytes, 64u << 10);
    void* cmask = map_direct(kCmaskBytes, 64u << 10);
    void* depth = map_direct(kDisplayBytes, 64u << 10);
    u32* const memory = map_direct(128u << 10, 64u << 10);
    u32* const vs = memory;
    u32* const ps = memory + 256;
    u32* const dcb = memory + 1024;
    for (u32 i = 0; i < depth_only_vs_DWORDS + 7; ++i) vs[i] = depth_only_vs[i];
    for (u32 i = 0; i < depth_only_ps_DWORDS + 7; ++i) ps[i] = depth_only_ps[i];

    long queue = 0;
    if (sceKernelCreateEqueue(&queue, "depth-only flips") != 0) fail("no event queue", 5);
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    if (handle < 0) fail("the video output port cannot be opened", 6);
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, kPixelFormat, kTilingTiled, 0, kWidth, kHeight,
                                  kWidth);
    if (sceVideoOutRegisterBuffers(handle, 0, &display, 1, &attribute) != 0) {
        fail("the display buffer cannot be registered", 7);
    }
    if (sceVideoOutAddFlipEvent(queue, handle, 0) != 0) fail("no flip event", 8);
    guest_print(DEPTH_ONLY_PIXELS_FIRST ? "Depth-only: the pixel draw first\n"
                                        : "Depth-only: the depth-only pass first\n");

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < kFlips; ++frame) {
        u32 bytes = write_frame(&c, (u64)display, (u64)cmask, (u64)depth, (u64)vs, (u64)ps);
        submit_and_flip(dcb, bytes, handle, 0, frame, queue);
    }
    print_count("Depth-only: ", kFlips, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
