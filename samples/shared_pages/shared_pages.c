/* The shared pages sample: guest memory that the CPU writes while the GPU
 * caches watch other ranges of the same pages. SHARED_FRAMES frames (40
 * unless defined), each one submission that ends in an end-of-pipe label the
 * guest waits for, draw squares of 32 x 32 pixels side by side into one
 * display buffer, thirteen a frame, which is flipped once at the end.
 *
 * Meanwhile SHARED_WRITERS guest threads (2 unless defined, made with
 * scePthreadCreate) write words of their own into three pages of one
 * mapping, in a loop and as fast as they can, and each frame's indexed
 * indirect draw takes 32 KiB of 16-bit indices from between those words
 * (the first and the last page of the indices hold words of the writers,
 * the page after them the draw's vertices and arguments): the buffer cache
 * uploads the pages and watches them again every frame while the writers'
 * words make them CPU-written. That draw is a square of the frame's own
 * colour.
 *
 * Six textures of 16 x 16 texels (8_8_8_8, 1D thin) each lie at byte 256 of
 * a mapping of their own, beside other data on their page: constant data the
 * draws read (the squares' vertices) for cases 0 and 1, one word nobody reads
 * for cases 2 to 5. Each frame the CPU writes that data and every texel red,
 * the even cases the data first (the page's first write of the frame lands
 * outside the texture), the odd ones the texels first. A draw samples the
 * texture; then the GPU side writes it: a DMA_DATA copy of 256 bytes of
 * green texels over its first micro tile (its top left 8 x 8 texels) for
 * cases 0, 1, 4 and 5, a compute program that stores yellow into all of it
 * for cases 2 and 3; and a second draw samples it again.
 *
 * Square s of the picture (s = 13 x frame + slot) is at (40 x (s % 48) + 4,
 * 40 x (s / 48) + 4); slots 2 k and 2 k + 1 are case k's two draws, slot 12
 * the indexed draw. The guest prints "Shared pages: N frames, W writers,
 * every word landed" and exits 0 after the flip; a writer's last word that
 * is not its own ends the run with exit 30. */
#define TRIANGLE_NO_MAIN
#define TRIANGLE_NO_PROGRAMS
#define SAMPLE_TAG "Shared pages: "
#include "triangle.c"
#include "gnm_packets.h"

#include "paths_ps.h"
#include "paths_tex_ps.h"
#include "paths_vs.h"
#include "shared_store_cs.h"

typedef unsigned char u8;
typedef unsigned short u16;

extern int sceKernelUsleep(unsigned microseconds);
extern int scePthreadCreate(void** thread, void* attr, void* (*start)(void*), void* argument,
                            const char* name);
extern int sceGnmSubmitCommandBuffers(u32 count, u32* const* dcbs, const u32* dcb_bytes,
                                      u32* const* ccbs, const u32* ccb_bytes);

#ifndef SHARED_FRAMES
#define SHARED_FRAMES 40
#endif
#ifndef SHARED_WRITERS
#define SHARED_WRITERS 2
#endif

enum {
    kFrames = SHARED_FRAMES,
    kWriters = SHARED_WRITERS,
    kCases = 6,
    kSlots = 2 * kCases + 1,
    kSquare = 32,
    kCell = 40,
    kColumns = kWidth / kCell,
    kBlock = 64u << 10,
    /* The writers' mapping: words on page 0, the indices from byte 256 to
     * byte 256 + 32,760, words on the indices' last page (8), the draw's
     * vertices, arguments and more words on page 9. */
    kIndexCount = 16380,
    kIndices = 256,
    kWordsLow = 0,
    kWordsHigh = 0x8100,
    kDrawVertices = 0x9000,
    kDrawArgs = 0x9100,
    kWordsDraw = 0x9200,
    /* A case's mapping: its data at 0, the texture at 256; the vertices of
     * the word cases on page 2. */
    kTexture = 256,
    kTextureBytes = 16 * 16 * 4,
    kWordVertices = 8192,
    kRed = 0xFF0000FFu, /* R G B A in memory order */
    kGreen = 0xFF00FF00u,
    kLabelDwords = 6,
    kFlipDwords = 64,
};

/* Whether case k's texture gets the DMA copy (else the compute store), and
 * whether its data is the squares' vertices (else one unread word). */
static int dma_case(u32 k) {
    return k < 2 || k >= 4;
}
static int vertex_data_case(u32 k) {
    return k < 2;
}

struct writer {
    volatile u32* words[3];
    volatile u32 last;
    volatile int done;
};

static struct writer writers[kWriters];
static volatile int stop_writers = 0;

/* A writer thread: its three words, over and over, until told to stop;
 * then its own mark in each. */
static void* write_words(void* argument) {
    struct writer* w = (struct writer*)argument;
    u32 value = 0;
    while (!stop_writers) {
        ++value;
        w->words[0][0] = value;
        w->words[1][0] = value;
        w->words[2][0] = value;
    }
    w->last = value;
    const u32 mark = 0xD0E00000u | (u32)(w - writers);
    w->words[0][0] = mark;
    w->words[1][0] = mark;
    w->words[2][0] = mark;
    w->done = 1;
    return 0;
}

/* The T# of a 16 x 16 8_8_8_8 UNORM texture in the 1D thin tiling, and
 * behind it an S# that clamps and samples the nearest texel. */
static void texture_sharp(u32* sharp, u64 address) {
    sharp[0] = (u32)(address >> 8);
    sharp[1] = (u32)(address >> 40) | (10u << 20);
    sharp[2] = 15u | (15u << 14);
    sharp[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (13u << 20) | (9u << 28);
    sharp[4] = 15u << 13;
    sharp[5] = 0;
    sharp[6] = 0;
    sharp[7] = 0;
    sharp[8] = 2u | (2u << 3) | (2u << 6);
    sharp[9] = 0;
    sharp[10] = 0;
    sharp[11] = 0;
}

/* The four corners of square s as a strip (x y u v r g b), colour bits
 * 0-2 red, green, blue. */
static void square_vertices(float* v, u32 s, u32 colour) {
    const u32 x = kCell * (s % kColumns) + 4;
    const u32 y = kCell * (s / kColumns) + 4;
    for (u32 corner = 0; corner < 4; ++corner) {
        const u32 right = corner & 1;
        const u32 bottom = corner >> 1;
        float* p = v + 8 * corner;
        p[0] = (float)(x + right * kSquare) / (kWidth / 2.0f) - 1.0f;
        p[1] = 1.0f - (float)(y + bottom * kSquare) / (kHeight / 2.0f);
        p[2] = (float)right;
        p[3] = (float)bottom;
        p[4] = (float)(colour & 1);
        p[5] = (float)((colour >> 1) & 1);
        p[6] = (float)((colour >> 2) & 1);
        p[7] = 0.0f;
    }
}

/* The programs of the sample in GPU-visible memory. */
struct programs {
    u64 vs, ps, tex_ps, store_cs;
};

static void set_vertex_program(struct commands* c, const struct programs* p, u64 vertices,
                               u32 count) {
    const struct vs_registers vs_regs = {
        (u32)(p->vs >> 8), 0,
        2u | (2u << 6), /* RSRC1: 12 VGPRs, 24 SGPRs */
        5u << 1,        /* RSRC2: five user registers */
        1u << 1,        /* SPI_VS_OUT_CONFIG: two parameters */
        4, 0,
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    u32 user[5];
    buffer_sharp(user, vertices, count * 32);
    user[4] = 0; /* the base vertex */
    set_sh(c, 0x4C, user, 5, 0);
}

/* A square that samples the texture at `texture`, its vertices at `vertices`. */
static void textured_square(struct commands* c, const struct programs* p, u64 vertices,
                            u64 texture) {
    set_vertex_program(c, p, vertices, 4);
    const struct ps_registers ps_regs = {
        (u32)(p->tex_ps >> 8), 0, 1u | (1u << 6), 12u << 1, 0, 9, 2, 2, 2, 0, 0, 0xF,
    };
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    u32 sharps[12];
    texture_sharp(sharps, texture);
    set_sh(c, 0x0C, sharps, 12, 0);
    if (sceGnmDrawIndexAuto(c->at, 7, 4, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
}

/* The compute program that stores yellow into all of the texture. */
static void store_yellow(struct commands* c, const struct programs* p, u64 texture) {
    const struct cs_registers regs = {
        (u32)(p->store_cs >> 8), 0,
        2u | (1u << 6),            /* RSRC1: 12 VGPRs, 16 SGPRs */
        (8u << 1) | (1u << 7),     /* RSRC2: eight user registers, group id X */
        64, 1, 1,
    };
    if (sceGnmSetCsShader(c->at, 25, &regs) != 0) fail("the compute program was refused", 23);
    c->at += 25;
    u32 sharp[12];
    texture_sharp(sharp, texture);
    set_sh(c, 0x240, sharp, 8, 1); /* COMPUTE_USER_DATA_0 */
    if (sceGnmDispatchDirect(c->at, 9, 4, 1, 1, 0) != 0) fail("the dispatch was refused", 24);
    c->at += 9;
}

/* DMA_DATA of `bytes` bytes from memory to memory. */
static void dma_copy(struct commands* c, u64 destination, u64 source, u32 bytes) {
    emit(c, type3(0x50, 6));
    emit(c, 0); /* source and destination: memory */
    emit(c, (u32)source);
    emit(c, (u32)(source >> 32));
    emit(c, (u32)destination);
    emit(c, (u32)(destination >> 32));
    emit(c, bytes);
}

/* The colour target over the display without its fast clear (the squares of
 * the frames before stay), the state of a pass over the whole frame. */
static void keep_target_state(struct commands* c, u64 display, u64 cmask) {
    struct commands scratch = *c;
    write_target_state(&scratch, display, cmask);
    /* write_target_state's clear is the DMA_DATA packet of seven dwords
     * right before its screen state: a NOP of the same length takes its
     * place. */
    for (u32* at = c->at; at < scratch.at; ++at) {
        if (*at == type3(0x50, 6) && at[1] == (2u << 29) && at[6] == kCmaskBytes) {
            at[0] = type3(0x10, 6);
            break;
        }
    }
    c->at = scratch.at;
}

static void fill_texels(volatile u32* texels, u32 value) {
    for (u32 i = 0; i < kTextureBytes / 4; ++i) texels[i] = value;
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* display = map_direct(kDisplayBytes, 64u << 10);
    void* cmask = map_direct(kCmaskBytes, 64u << 10);
    u32* const code = map_direct(kBlock, kBlock);
    struct programs p;
    u32* const vs = code;
    u32* const ps = code + 256;
    u32* const tex_ps = code + 512;
    u32* const store_cs = code + 768;
    for (u32 i = 0; i < paths_vs_DWORDS + 7; ++i) vs[i] = paths_vs[i];
    for (u32 i = 0; i < paths_ps_DWORDS + 7; ++i) ps[i] = paths_ps[i];
    for (u32 i = 0; i < paths_tex_ps_DWORDS + 7; ++i) tex_ps[i] = paths_tex_ps[i];
    for (u32 i = 0; i < shared_store_cs_DWORDS + 7; ++i) store_cs[i] = shared_store_cs[i];
    p.vs = (u64)vs;
    p.ps = (u64)ps;
    p.tex_ps = (u64)tex_ps;
    p.store_cs = (u64)store_cs;
    u32* const dcb = code + 4096;
    u32* const label_dcb = code + 12288;
    volatile u32* const label = label_dcb + kLabelDwords;
    u32* const flip_dcb = code + 14336;
    *label = 0;

    /* The writers' mapping: the indices, the draw's arguments. */
    u8* const shared = map_direct(kBlock, kBlock);
    u16* const indices = (u16*)(shared + kIndices);
    static const u16 kQuad[6] = {0, 1, 2, 2, 1, 3};
    for (u32 i = 0; i < kIndexCount; ++i) indices[i] = kQuad[i % 6];
    u32* const args = (u32*)(shared + kDrawArgs);
    args[0] = kIndexCount;
    args[1] = 1;
    args[2] = 0;
    args[3] = 0;
    args[4] = 0;

    /* The cases' mappings and the green texels the DMA copies. */
    u8* cases[kCases];
    for (u32 k = 0; k < kCases; ++k) cases[k] = map_direct(kBlock, kBlock);
    u32* const green = map_direct(kBlock, kBlock);
    for (u32 i = 0; i < 64; ++i) green[i] = kGreen;

    long queue = 0;
    const int handle = open_display("shared pages flip", &display, 1, &queue);
    guest_print("Shared pages: display buffer registered\n");

    for (u32 t = 0; t < kWriters; ++t) {
        writers[t].words[0] = (volatile u32*)(shared + kWordsLow + 64 * t);
        writers[t].words[1] = (volatile u32*)(shared + kWordsHigh + 64 * t);
        writers[t].words[2] = (volatile u32*)(shared + kWordsDraw + 64 * t);
        void* thread = 0;
        if (scePthreadCreate(&thread, 0, write_words, &writers[t], "shared pages writer") != 0) {
            fail("a writer thread cannot be made", 12);
        }
    }

    clear_word0 = 0xFF000000u; /* the first frame clears the display to black */
    for (u32 frame = 0; frame < kFrames; ++frame) {
        const u32 first = frame * kSlots;
        /* The CPU's writes of the frame, before its submission. */
        for (u32 k = 0; k < kCases; ++k) {
            u8* const block = cases[k];
            volatile u32* const texels = (volatile u32*)(block + kTexture);
            float* const vertices =
                (float*)(block + (vertex_data_case(k) ? 0 : kWordVertices));
            if (k % 2 == 1) fill_texels(texels, kRed);
            if (vertex_data_case(k)) {
                square_vertices(vertices, first + 2 * k, 0);
                square_vertices(vertices + 32, first + 2 * k + 1, 0);
            } else {
                *(volatile u32*)block = frame;
                square_vertices(vertices, first + 2 * k, 0);
                square_vertices(vertices + 32, first + 2 * k + 1, 0);
            }
            if (k % 2 == 0) fill_texels(texels, kRed);
        }
        square_vertices((float*)(shared + kDrawVertices), first + 2 * kCases, 1 + frame % 7);

        struct commands c = {dcb, dcb};
        if (frame == 0) {
            write_target_state(&c, (u64)display, (u64)cmask);
        } else {
            keep_target_state(&c, (u64)display, (u64)cmask);
        }
        set_context1(&c, 0xA192, 1); /* SPI_PS_INPUT_CNTL_1: parameter 1 */
        set_uconfig1(&c, 0xC242, 6); /* VGT_PRIMITIVE_TYPE: strips */
        for (u32 k = 0; k < kCases; ++k) {
            u8* const block = cases[k];
            const u64 texture = (u64)(block + kTexture);
            const u64 vertices = (u64)(block + (vertex_data_case(k) ? 0 : kWordVertices));
            textured_square(&c, &p, vertices, texture);
            if (dma_case(k)) {
                dma_copy(&c, texture, (u64)green, 256);
            } else {
                store_yellow(&c, &p, texture);
            }
            textured_square(&c, &p, vertices + 128, texture);
        }
        /* The indexed draw over the writers' pages. */
        set_uconfig1(&c, 0xC242, 4); /* a list of triangles */
        set_vertex_program(&c, &p, (u64)(shared + kDrawVertices), 4);
        const struct ps_registers flat = {
            (u32)(p.ps >> 8), 0, 1u | (1u << 6), 0, 0, 9, 2, 2, 1, 0, 0, 0xF,
        };
        if (sceGnmSetPsShader(c.at, 40, &flat) != 0) fail("the pixel program was refused", 21);
        c.at += 40;
        set_base(&c, (u64)(shared + kDrawArgs));
        emit(&c, type3(0x2A, 1)); /* INDEX_TYPE: 16 bits */
        emit(&c, 0);
        emit(&c, type3(0x26, 2)); /* INDEX_BASE */
        emit(&c, (u32)(u64)indices);
        emit(&c, (u32)((u64)indices >> 32));
        emit(&c, type3(0x13, 1)); /* INDEX_BUFFER_SIZE */
        emit(&c, kIndexCount);
        if (sceGnmDrawIndexIndirect(c.at, 9, 0, 2, 4, 0, 0) != 0) {
            fail("the indexed draw was refused", 25);
        }
        c.at += 9;

        write_label(label_dcb, label, frame + 1);
        u32* dcbs[2] = {dcb, label_dcb};
        u32 bytes[2] = {(u32)((c.at - c.begin) * 4), kLabelDwords * 4};
        if (sceGnmSubmitCommandBuffers(2, dcbs, bytes, 0, 0) != 0) fail("the frame was refused", 9);
        sceGnmSubmitDone();
        for (u32 i = 0; i < 100000 && *label != frame + 1; ++i) {
        }
        while (*label != frame + 1) sceKernelUsleep(100);
    }

    stop_writers = 1;
    for (u32 t = 0; t < kWriters; ++t) {
        while (!writers[t].done) sceKernelUsleep(100);
        const u32 mark = 0xD0E00000u | t;
        for (u32 w = 0; w < 3; ++w) {
            if (writers[t].words[w][0] != mark) fail("a writer's last word did not land", 30);
        }
    }

    struct commands f = {flip_dcb, flip_dcb};
    write_prepare_flip(&f);
    submit_and_flip(flip_dcb, kFlipDwords * 4, handle, 0, kFrames, queue);
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "Shared pages: ");
    guest_line_decimal(&line, kFrames);
    guest_line_text(&line, " frames, ");
    guest_line_decimal(&line, kWriters);
    guest_line_text(&line, " writers, every word landed\n");
    guest_line_write(&line);
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
