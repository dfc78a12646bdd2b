/* The bundled drawing sample: a guest program that maps direct memory for
 * 1920 x 1080 tiled display buffers and its command buffers, opens the video
 * output port, registers the buffers with one call and a flip event, and
 * then, 300 times, fast-clears the next buffer to blue, draws a triangle
 * shaded from red, green and blue vertices (made from the vertex index alone)
 * and flips it. It waits for each flip before the next frame, closes the port
 * and exits 0. TRIANGLE_BUFFERS (1 unless defined) sets how many buffers it
 * flips in turn and TRIANGLE_FLIPS how many frames. With
 * TRIANGLE_FRAME_COLOURS each frame clears to a blue of its own: its red is
 * 16 x (frame + 1), so that a picture tells which frame it holds.
 * TRIANGLE_SLICE_ROWS (the padded 1088 unless defined) sets the rows that the
 * colour target's slice registers give. */
#include "gnm_guest.h"
#include "guest_io.h"
#ifndef TRIANGLE_NO_PROGRAMS
#include "triangle_ps.h"
#include "triangle_vs.h"
#endif

#ifndef TRIANGLE_BUFFERS
#define TRIANGLE_BUFFERS 1
#endif
#ifndef TRIANGLE_FLIPS
#define TRIANGLE_FLIPS 300
#endif
#ifndef TRIANGLE_SLICE_ROWS
#define TRIANGLE_SLICE_ROWS kPaddedHeight
#endif

enum {
    kWidth = 1920,
    kHeight = 1080,
    /* The rows of a 2D-tiled target: the height padded to whole 8 x 8 tiles
     * of the macro tile's 16 rows, as the hardware lays the surface out. */
    kPaddedHeight = 1088,
    kSliceRows = TRIANGLE_SLICE_ROWS,
    kBuffers = TRIANGLE_BUFFERS,
    kFlips = TRIANGLE_FLIPS,
    /* A8R8G8B8 sRGB, tiled. */
    kPixelFormat = 0x80000000u,
    kTilingTiled = 0,
    /* CPU read/write, GPU read/write. */
    kProtection = 0x33,
    kMemoryType = 3,
    kDisplayBytes = 16u << 20,
    kCmaskBytes = 64u << 10,
    kCommandDwords = 4096,
};

#ifndef SAMPLE_TAG
#define SAMPLE_TAG "Triangle: "
#endif

#include "gnm_commands.h"

/* The fast-clear colour of the next frame: opaque blue, red in the low
 * byte (before the swap). */
static u32 clear_word0 = 0xFFFF0000u;

/* The target and its fast clear to blue, the viewport, the scissors and a
 * triangle list: the state every frame of the samples starts from. */
static void write_target_state(struct commands* c, u64 display, u64 cmask) {
    /* CB_COLOR0: the display buffer as 2D-tiled 8_8_8_8 sRGB with BGRA order
     * and fast clear, its CMASK and the clear words. */
    const u32 color0[13] = {
        (u32)(display >> 8),
        (kWidth / 8 - 1) | ((kWidth / 8 - 1) << 20),   /* PITCH */
        kWidth * kSliceRows / 64 - 1,                  /* SLICE */
        0,                                             /* VIEW */
        (0xAu << 2) | (6u << 8) | (1u << 11) | (1u << 13), /* INFO */
        10u | (10u << 5),                              /* ATTRIB: display 2D thin */
        0,                                             /* DCC_CONTROL */
        (u32)(cmask >> 8),                             /* CMASK */
        kWidth * kHeight / (128 * 128) - 1,            /* CMASK_SLICE */
        (u32)(display >> 8),                           /* FMASK */
        kWidth * kSliceRows / 64 - 1,                  /* FMASK_SLICE */
        clear_word0,                                   /* CLEAR_WORD0 */
        0,                                             /* CLEAR_WORD1 */
    };
    set_context(c, 0xA318, color0, 13);
    /* The extent hint the driver puts behind a colour-target block. */
    emit(c, 0xC0001000u);
    emit(c, kWidth | (kHeight << 16));
    set_context1(c, 0xA08E, 0xF);                  /* CB_TARGET_MASK */
    set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16)); /* CB_COLOR_CONTROL: normal, copy */
    set_context1(c, 0xA1E0, 0);                    /* CB_BLEND0_CONTROL: no blending */
    set_context1(c, 0xA000, 0);                    /* DB_RENDER_CONTROL */
    set_context1(c, 0xA010, 0);                    /* DB_Z_INFO: no depth */
    set_context1(c, 0xA011, 0);                    /* DB_STENCIL_INFO */
    set_context1(c, 0xA200, 0);                    /* DB_DEPTH_CONTROL */
    /* The fast clear: the whole CMASK marked cleared. */
    emit(c, type3(0x50, 6));
    emit(c, 2u << 29); /* SRC_SEL: the data word; DST_SEL: an address */
    emit(c, 0);        /* the data */
    emit(c, 0);
    emit(c, (u32)cmask);
    emit(c, (u32)(cmask >> 32));
    emit(c, kCmaskBytes);
    screen_state(c, 0, 4); /* a list of triangles */
}

/* The prepareFlip packet: a 64-dword NOP asking for the flip label. */
static void write_prepare_flip(struct commands* c) {
    u32* flip = c->at;
    flip[0] = 0xC03E1000u;
    flip[1] = 0x68750777u;
    for (u32 i = 2; i < 64; ++i) flip[i] = 0;
    c->at += 64;
}

/* The frame's start: the target and its state, then the vertex program
 * (`vs_rsrc1`: its register counts) and the pixel program. */
static void write_frame_start(struct commands* c, u64 display, u64 cmask, u64 vs, u64 ps,
                              u32 vs_rsrc1) {
    c->at = c->begin;
    write_target_state(c, display, cmask);
    const struct vs_registers vs_regs = {
        (u32)(vs >> 8), 0,
        vs_rsrc1,
        0,              /* RSRC2: no user data */
        0,              /* SPI_VS_OUT_CONFIG: one parameter */
        4,              /* SPI_SHADER_POS_FORMAT: position 0 with four components */
        0,
    };
    const struct ps_registers ps_regs = {
        (u32)(ps >> 8), 0,
        1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
        0,              /* RSRC2: no user data */
        0,              /* SPI_SHADER_Z_FORMAT */
        9,              /* SPI_SHADER_COL_FORMAT: 32_ABGR into target 0 */
        2, 2,           /* SPI_PS_INPUT_ENA / ADDR: perspective I, J at the centre */
        1,              /* SPI_PS_IN_CONTROL: one interpolated parameter */
        0, 0,
        0xF, /* CB_SHADER_MASK */
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
}

/* The frame's packets: target, clear, state, shaders, draw, prepareFlip. */
static u32 write_frame(struct commands* c, u64 display, u64 cmask, u64 vs, u64 ps) {
    write_frame_start(c, display, cmask, vs, ps, 2u | (2u << 6) /* 12 VGPRs, 24 SGPRs */);
    if (sceGnmDrawIndexAuto(c->at, 7, 3, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
    write_prepare_flip(c);
    return (u32)((c->at - c->begin) * 4);
}

/* Opens the video output port, registers the `count` display buffers with
 * the samples' attribute and asks for their flip events on a new event
 * queue named `name` (*queue); exits 5 to 8 when any of it fails. Answers
 * the port's handle. */
static int open_display(const char* name, void* const* displays, int count, long* queue) {
    if (sceKernelCreateEqueue(queue, name) != 0) fail("no event queue", 5);
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    if (handle < 0) fail("the video output port cannot be opened", 6);
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, kPixelFormat, kTilingTiled, 0, kWidth, kHeight,
                                  kWidth);
    if (sceVideoOutRegisterBuffers(handle, 0, displays, count, &attribute) != 0) {
        fail(count == 1 ? "the display buffer cannot be registered"
                        : "the display buffers cannot be registered",
             7);
    }
    if (sceVideoOutAddFlipEvent(*queue, handle, 0) != 0) fail("no flip event", 8);
    return handle;
}

/* Submits the `count` command buffers, the last of which asks for the flip
 * of display buffer `index` as frame `frame`, ends the frame and waits at
 * most timeout_us for the flip's event on `queue`: 1 when it came, 0 when
 * not, 9 (exit) when the submission is refused. */
static int submit_timed_flip(u32 count, u32* const* dcbs, const u32* bytes, int handle,
                             u32 index, long frame, long queue, u32 timeout_us) {
    if (sceGnmSubmitAndFlipCommandBuffers(count, dcbs, bytes, 0, 0, (u32)handle, index, 1,
                                          frame) != 0) {
        fail("the frame was refused", 9);
    }
    sceGnmSubmitDone();
    unsigned char event[32];
    int got = 0;
    return sceKernelWaitEqueue(queue, event, 1, &got, &timeout_us) == 0 && got == 1;
}

/* Ends a run whose flips were waited for with a time-out: "TAG: N frames
 * submitted, M flips came" in one write, the port closed (11 when it does
 * not close), the finalizer, exit 0. */
static void end_timed_flips(const char* tag, u32 frames, u32 flips, int handle,
                            void (*finalizer)(void)) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, tag);
    guest_line_decimal(&line, frames);
    guest_line_text(&line, " frames submitted, ");
    guest_line_decimal(&line, flips);
    guest_line_text(&line, " flips came\n");
    guest_line_write(&line);
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}

#ifndef TRIANGLE_NO_MAIN
__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* displays[kBuffers];
    void* cmasks[kBuffers];
    for (int i = 0; i < kBuffers; ++i) {
        displays[i] = map_direct(kDisplayBytes, 64u << 10);
        cmasks[i] = map_direct(kCmaskBytes, 64u << 10);
    }
    u32* const memory = map_direct(64u << 10, 64u << 10);
    /* The programs and the command buffer live in GPU-visible memory. */
    u32* const vs = memory;
    u32* const ps = memory + 256;
    u32* const dcb = memory + 1024;
    for (u32 i = 0; i < triangle_vs_DWORDS + 7; ++i) vs[i] = triangle_vs[i];
    for (u32 i = 0; i < triangle_ps_DWORDS + 7; ++i) ps[i] = triangle_ps[i];

    long queue = 0;
    const int handle = open_display("triangle flips", displays, kBuffers, &queue);
    guest_print(kBuffers == 1 ? "Triangle: display buffer registered\n"
                              : "Triangle: display buffers registered\n");

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < kFlips; ++frame) {
        const u32 index = (u32)(frame % kBuffers);
#ifdef TRIANGLE_FRAME_COLOURS
        clear_word0 = 0xFFFF0000u | (u32)(16 * (frame + 1) & 0xFF);
#endif
        u32 bytes =
            write_frame(&c, (u64)displays[index], (u64)cmasks[index], (u64)vs, (u64)ps);
        submit_and_flip(dcb, bytes, handle, index, frame, queue);
    }
    print_count("Triangle: ", kFlips, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
#endif
