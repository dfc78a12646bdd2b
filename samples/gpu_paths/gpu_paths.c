/* The GPU paths sample: the roads a game takes past the plain draw. Each
 * frame a compute ring (mapped with sceGnmMapComputeQueue) copies a source
 * block into a data block: the draw arguments, a vertex buffer, the count of
 * the counted draw and the arguments of a dispatch, and a value table that
 * the CPU rewrites every frame. Its RELEASE_MEM label releases the graphics
 * ring, which waits for it (WAIT_REG_MEM), then draws eight places of the
 * frame through the indirect draws: one textured quad (a 1D-tiled texture of
 * 8 x 8 blocks) by sceGnmDrawIndirect, one by sceGnmDrawIndexIndirect, three
 * by sceGnmDrawIndirectMulti and two of three records by
 * sceGnmDrawIndexIndirectCountMulti, whose count of 2 the compute ring wrote.
 * It then dispatches from the arguments the compute ring wrote
 * (sceGnmDispatchIndirect) a program that writes result[i] = table[i & 63] *
 * 3 + i for 256 threads, writes an end-of-pipe label and flips. After each
 * flip the CPU checks both labels, the copied table and the results; after
 * PATHS_FLIPS flips (120 unless defined) it exits 0, or with the code of the
 * first failed check. The checks need QM_READBACKS=2: a run in the default
 * mode, which reads no GPU-written buffer back, finds the copy untouched and
 * is told so (exit 35).
 *
 * PATHS_VARIANT (0 unless defined) makes the frames carry what a game may get
 * wrong, each of which the run must survive: 1 a multi draw whose records are
 * 24 bytes apart, 2 a count of 0, 3 a count above the draw's maximum, 4 the
 * indexed draw's arguments at an address nothing maps, 5 a doorbell of a
 * compute queue never mapped.
 *
 * PATHS_VARIANT 7 to 10 make frame 3 a command buffer that never finishes:
 * 7 waits (WAIT_REG_MEM) for a label nothing writes, 8 calls an indirect
 * buffer of 1024 calls of itself. The GPU drops such a buffer after its stall
 * limit; the guest's wait for that flip times out (2 s), it says so and goes
 * on with the next frames, whose checks must pass. 9 and 10 are 7 and 8
 * where a second guest thread exits the process (exit(0)) a second after the
 * stuck frame was submitted, while the main thread waits in the next
 * sceGnmSubmitAndFlipCommandBuffers for submissions to be allowed again.
 *
 * PATHS_VARIANT 11 is the plain frames, 12 of them, for runs repeated many
 * times.
 *
 * PATHS_VARIANT 6 adds the texture shapes a game samples to every frame: a
 * cube and an array of two cubes (16 x 16 texels a face, 1D thin, sRGB), each
 * face drawn as a 64 x 64 square whose direction runs over the face and is
 * turned into cube coordinates by the pixel program (V_CUBE*), each face's
 * four 8 x 8 quarters a colour of their own (shape_colour); and three
 * textures of the party portrait slots' marker colour (slot 0: 3D C0 3D FF),
 * drawn one texel a pixel: a 64 x 64 slot texture, a 64 x 64 one whose first
 * texel is white and a 42 x 42 one.
 *
 * PATHS_VARIANT 12 draws the flat quads with a pixel program that holds an
 * s_barrier (paths_barrier_ps.s), which no pixel program can express: the
 * recompiler fails it, those draws are skipped and the run goes on. */
#define TRIANGLE_NO_MAIN
#define TRIANGLE_NO_PROGRAMS
#define SAMPLE_TAG "GPU paths: "
#include "triangle.c"
#include "gnm_packets.h"

#include "paths_cube_ps.h"
#include "paths_barrier_ps.h"
#include "paths_fill_cs.h"
#include "paths_ps.h"
#include "paths_result_cs.h"
#include "paths_tex_ps.h"
#include "paths_vs.h"

typedef unsigned char u8;
typedef unsigned short u16;

extern int sceKernelUsleep(unsigned microseconds);
extern int scePthreadCreate(void** thread, void* attr, void* (*start)(void*), void* argument,
                            const char* name);

#ifndef PATHS_FLIPS
#define PATHS_FLIPS 120
#endif
#ifndef PATHS_VARIANT
#define PATHS_VARIANT 0
#endif

enum {
    kPathsFlips = PATHS_FLIPS,
    kVariant = PATHS_VARIANT,
    kRingDwords = 8192,
    kResults = 256,
    kTableWords = 64,
    kTextureSize = 64,
    kQuad = 128,
    kVertices = 40,
    /* Byte offsets in the data block (and in its source). */
    kArgsDraw = 0,           /* 16 bytes: one draw */
    kArgsIndexed = 16,       /* 20 bytes: one indexed draw */
    kArgsMulti = 48,         /* 3 x 16 bytes */
    kArgsCountMulti = 96,    /* 3 x 20 bytes */
    kCount = 160,
    kArgsDispatch = 176,     /* 12 bytes */
    kTable = 192,            /* 64 words */
    kVertexBuffer = 512,     /* 40 vertices of 32 bytes */
    kDataBytes = 1792,
    kFillGroups = kDataBytes / 256,
    /* The texture shapes of variant 6, in a block of their own. */
    kShapesVariant = 6,
    kBarrierVariant = 12,
    kFace = 16,
    kFaceBytes = kFace * kFace * 4,
    kShapeCube = 0,               /* 6 faces */
    kShapeCubeArray = 8192,       /* 12 faces */
    kShapeSlot = 32768,           /* 64 x 64 */
    kShapeOff = 49152,            /* 64 x 64 */
    kShapeSmall = 65536,          /* 42 x 42 in 48 x 48 */
    kShapeVertices = 81920,       /* 126 vertices of 32 bytes */
    kShapeArgs = 86016,           /* 5 draws of 16 bytes */
    kShapeBytes = 131072,
    kShapeSquare = 64,
    kSmall = 42,
    kSmallPitch = 48,
    /* The stuck frame of variants 7 to 10 and its indirect buffer's calls. */
    kHangFrame = 3,
    kLoopCalls = 1024,
};

/* The variant makes frame kHangFrame stuck: 1 waiting, 2 calling itself. */
static int hang_kind(void) {
    return kVariant == 7 || kVariant == 9 ? 1 : kVariant == 8 || kVariant == 10 ? 2 : 0;
}

/* Variants 9 and 10: another thread exits while the main thread waits. */
static int exits_while_stuck(void) {
    return kVariant == 9 || kVariant == 10;
}

/* An address no mapping of the program holds. */
static const u64 kUnmapped = 0x7F00000000ul;

/* Where the eight places are, in pixels of the 1920 x 1080 frame (top left
 * corners of 128 x 128 squares), and their flat colours (bits 0-2: red,
 * green, blue). Place 0 is the textured one; place 7 is the counted draw's
 * third record, which a count of 2 leaves out. */
static const u32 kPlaceX[8] = {128, 384, 640, 896, 1152, 128, 384, 640};
static const u32 kPlaceY[8] = {128, 128, 128, 128, 128, 512, 512, 512};
static const u32 kPlaceColour[8] = {7, 1, 2, 3, 5, 6, 7, 0};

/* The texture's block (bx, by) colour, bits 0-2 red, green, blue. */
static u32 block_colour(u32 bx, u32 by) {
    return (bx * 3 + by * 5) & 7;
}

/* The texel colour of face layer `layer` (0-5 the cube's, 6-17 the array's)
 * in the quarter `quarter` (x + 2 y of its 8 x 8 quarters), as R G B A bytes
 * in memory order; the check computes the same. */
static u32 shape_colour(u32 layer, u32 quarter) {
    const u32 r = 20 + 12 * layer;
    const u32 g = 40 + 60 * quarter;
    const u32 b = layer < 6 ? 90 : 170;
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

/* Where the shape squares are: the cube's faces at (128 + 96 f, 768), the
 * array's at (128 + 96 i, 896), and the three marker textures at (896, 512),
 * (1024, 512) and (1152, 512). */
static const u32 kCubeY = 768;
static const u32 kCubeArrayY = 896;
static const u32 kMarkerY = 512;
static const u32 kMarkerX[3] = {896, 1024, 1152};
static const u32 kMarkerWord = 0xFF3DC03Du; /* slot 0 */

static u32 table_value(u32 i, long frame) {
    return i * 7u + (u32)frame * 1000u + 1u;
}

/* before, the value in eight hexadecimal digits and after, in one write. */
static void print_hex(const char* before, u32 value, const char* after) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, before);
    guest_line_hex(&line, value, 8);
    guest_line_text(&line, after);
    guest_line_write(&line);
}

static void put_words(u8* block, u32 offset, const u32* words, u32 count) {
    u32* to = (u32*)(block + offset);
    for (u32 i = 0; i < count; ++i) to[i] = words[i];
}

/* The source block: the arguments, the count, the dispatch, the vertices;
 * the table is written each frame. */
static void write_source(u8* source) {
    const u32 draw[4] = {6, 1, 0, 0};
    put_words(source, kArgsDraw, draw, 4);
    const u32 indexed[5] = {6, 1, 0, 24, 0};
    put_words(source, kArgsIndexed, indexed, 5);
    for (u32 i = 0; i < 3; ++i) {
        const u32 multi[4] = {6, 1, 6 + 6 * i, 0};
        put_words(source, kArgsMulti + 16 * i, multi, 4);
        const u32 counted[5] = {6, 1, 0, 28 + 4 * i, 0};
        put_words(source, kArgsCountMulti + 20 * i, counted, 5);
    }
    u32 count = 2;
    if (kVariant == 2) count = 0;
    if (kVariant == 3) count = 9;
    put_words(source, kCount, &count, 1);
    const u32 dispatch[3] = {kResults / 64, 1, 1};
    put_words(source, kArgsDispatch, dispatch, 3);

    /* Places 0, 2, 3, 4 as six vertices each (0-5, 6-11, 12-17, 18-23), then
     * places 1, 5, 6, 7 as four vertices each (24-27 ... 36-39) for the
     * indices 0 1 2 2 1 3. */
    static const u32 kSixOrder[6] = {0, 1, 2, 2, 1, 3};
    static const u32 kSixPlaces[4] = {0, 2, 3, 4};
    static const u32 kFourPlaces[4] = {1, 5, 6, 7};
    float* vertices = (float*)(source + kVertexBuffer);
    u32 vertex = 0;
    for (u32 pass = 0; pass < 2; ++pass) {
        for (u32 k = 0; k < 4; ++k) {
            const u32 place = pass == 0 ? kSixPlaces[k] : kFourPlaces[k];
            const u32 corners = pass == 0 ? 6 : 4;
            for (u32 j = 0; j < corners; ++j) {
                const u32 corner = pass == 0 ? kSixOrder[j] : j;
                const u32 right = corner & 1;
                const u32 bottom = corner >> 1;
                const float px = (float)(kPlaceX[place] + right * kQuad);
                const float py = (float)(kPlaceY[place] + bottom * kQuad);
                float* v = vertices + 8 * vertex++;
                v[0] = px / (kWidth / 2.0f) - 1.0f;
                v[1] = 1.0f - py / (kHeight / 2.0f);
                v[2] = (float)right;
                v[3] = (float)bottom;
                v[4] = (float)(kPlaceColour[place] & 1);
                v[5] = (float)((kPlaceColour[place] >> 1) & 1);
                v[6] = (float)((kPlaceColour[place] >> 2) & 1);
                v[7] = 0.0f;
            }
        }
    }
}

/* The texture: 64 x 64 texels of 8_8_8_8 in the 1D thin tiling, each 8 x 8
 * micro tile one block, so that its 256 bytes are that block's colour. */
static void write_texture(u32* texels) {
    for (u32 tile = 0; tile < (kTextureSize / 8) * (kTextureSize / 8); ++tile) {
        const u32 c = block_colour(tile % 8, tile / 8);
        const u32 texel = ((c & 1) ? 0xFFu : 0) | ((c & 2) ? 0xFF00u : 0) |
                          ((c & 4) ? 0xFF0000u : 0) | 0xFF000000u;
        for (u32 i = 0; i < 64; ++i) texels[64 * tile + i] = texel;
    }
}

/* One square of the shapes' vertex buffer: six vertices x y u v r g b from
 * the corner's pixel place, its texture coordinate and its direction. */
static float* shape_square(float* v, u32 x, u32 y, u32 size, u32 face, float cube) {
    static const u32 kSixOrder[6] = {0, 1, 2, 2, 1, 3};
    for (u32 j = 0; j < 6; ++j) {
        const u32 right = kSixOrder[j] & 1;
        const u32 bottom = kSixOrder[j] >> 1;
        v[0] = (float)(x + right * size) / (kWidth / 2.0f) - 1.0f;
        v[1] = 1.0f - (float)(y + bottom * size) / (kHeight / 2.0f);
        v[2] = cube >= 0 ? cube : (float)right;
        v[3] = (float)bottom;
        v[4] = v[5] = v[6] = 0.0f;
        if (cube >= 0) {
            /* Face f's major axis f / 2, negative for odd f; the other two
             * axes run from -0.9 to 0.9 over the square. */
            const u32 major = face >> 1;
            v[4 + major] = (face & 1) ? -1.0f : 1.0f;
            v[4 + (major + 1) % 3] = -0.9f + 1.8f * (float)right;
            v[4 + (major + 2) % 3] = -0.9f + 1.8f * (float)bottom;
        }
        v[7] = 0.0f;
        v += 8;
    }
    return v;
}

/* The shapes' textures, vertices and draw arguments. */
static void write_shapes(u8* shapes) {
    for (u32 layer = 0; layer < 18; ++layer) {
        u32* face = (u32*)(shapes + (layer < 6 ? kShapeCube + layer * kFaceBytes
                                               : kShapeCubeArray + (layer - 6) * kFaceBytes));
        /* Four 8 x 8 micro tiles, row by row. */
        for (u32 i = 0; i < kFace * kFace; ++i) face[i] = shape_colour(layer, i / 64);
    }
    u32* const slot = (u32*)(shapes + kShapeSlot);
    u32* const off = (u32*)(shapes + kShapeOff);
    u32* const small = (u32*)(shapes + kShapeSmall);
    for (u32 i = 0; i < kShapeSquare * kShapeSquare; ++i) {
        slot[i] = kMarkerWord;
        off[i] = kMarkerWord;
    }
    off[0] = 0xFFFFFFFFu;
    for (u32 i = 0; i < kSmallPitch * kSmallPitch; ++i) small[i] = kMarkerWord;

    float* v = (float*)(shapes + kShapeVertices);
    for (u32 f = 0; f < 6; ++f) v = shape_square(v, 128 + 96 * f, kCubeY, kShapeSquare, f, 0.0f);
    for (u32 i = 0; i < 12; ++i) {
        v = shape_square(v, 128 + 96 * i, kCubeArrayY, kShapeSquare, i % 6, (float)(i / 6));
    }
    for (u32 i = 0; i < 3; ++i) {
        v = shape_square(v, kMarkerX[i], kMarkerY, i == 2 ? kSmall : kShapeSquare, 0, -1.0f);
    }
    const u32 args[5][4] = {
        {36, 1, 0, 0}, {72, 1, 36, 0}, {6, 1, 108, 0}, {6, 1, 114, 0}, {6, 1, 120, 0},
    };
    for (u32 i = 0; i < 5; ++i) put_words(shapes, kShapeArgs + 16 * i, args[i], 4);
}

static void emit_words(struct commands* c, const u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i) emit(c, words[i]);
}

/* A record of the frame's fixed addresses. */
struct paths {
    u64 display, cmask;
    u64 vs, ps, tex_ps, fill_cs, result_cs;
    u8* source;
    u8* data;
    u32* results;
    u16* indices;
    u32* texture;
    u8* shapes;
    u64 cube_ps;
    u32* ring;
    u32* labels;  /* [0] the compute ring's, [1] the end of pipe's, [2] nobody's */
    u32* loop;    /* variants 8 and 10: kLoopCalls calls of itself */
    u32 vqueue;
    u32 ring_at;
};

static const struct cs_registers* cs_regs_of(u64 program, u32 user_sgprs) {
    static struct cs_registers regs;
    regs.pgm_lo = (u32)(program >> 8);
    regs.pgm_hi = 0;
    regs.rsrc1 = 2u | (1u << 6);                /* 12 VGPRs, 16 SGPRs */
    regs.rsrc2 = (user_sgprs << 1) | (1u << 7); /* user data, group id X */
    regs.num_thread_x = 64;
    regs.num_thread_y = 1;
    regs.num_thread_z = 1;
    return &regs;
}

/* The compute ring's work of a frame, rung with its doorbell. */
static void ring_compute(struct paths* p, long frame) {
    enum { kFrameDwords = 25 + 10 + 9 + 7 };
    if (p->ring_at + kFrameDwords > kRingDwords) {
        /* The rest of the ring is one NOP, or a type-2 filler for one dword. */
        const u32 left = kRingDwords - p->ring_at;
        if (left == 1) {
            p->ring[p->ring_at] = 0x80000000u;
        } else {
            p->ring[p->ring_at] = type3(0x10, left - 1) | 2u;
        }
        p->ring_at = kRingDwords;
        sceGnmDingDong(p->vqueue, p->ring_at);
        p->ring_at = 0;
    }
    struct commands c = {p->ring + p->ring_at, p->ring + p->ring_at};
    if (sceGnmSetCsShader(c.at, 25, cs_regs_of(p->fill_cs, 8)) != 0) {
        fail("the compute ring's program was refused", 40);
    }
    c.at += 25;
    u32 user[8];
    buffer_sharp(user, (u64)p->source, kDataBytes);
    buffer_sharp(user + 4, (u64)p->data, kDataBytes);
    set_sh(&c, 0x240, user, 8, 1); /* COMPUTE_USER_DATA_0 */
    if (sceGnmDispatchDirect(c.at, 9, kFillGroups, 1, 1, 0) != 0) {
        fail("the compute ring's dispatch was refused", 41);
    }
    c.at += 9;
    /* RELEASE_MEM at the bottom of the pipe: the frame number + 1, 32 bits. */
    emit(&c, type3(0x49, 6) | 2u);
    emit(&c, 0x28u | (5u << 8));
    emit(&c, 1u << 29);
    emit(&c, (u32)(u64)&p->labels[0]);
    emit(&c, (u32)((u64)&p->labels[0] >> 32));
    emit(&c, (u32)frame + 1);
    emit(&c, 0);
    p->ring_at += (u32)(c.at - c.begin);
    sceGnmDingDong(p->vqueue, p->ring_at);
    if (kVariant == 5) {
        /* A doorbell of a queue nobody mapped. */
        sceGnmDingDong(p->vqueue + 7, 16);
    }
}

/* A T# of a 2D (or cube) 8_8_8_8 sRGB texture in the 1D thin tiling. */
static void shape_sharp(u32* sharp, u64 address, u32 size, u32 pitch, u32 cubes) {
    sharp[0] = (u32)(address >> 8);
    sharp[1] = (u32)(address >> 40) | (10u << 20) | (9u << 26);
    sharp[2] = (size - 1) | ((size - 1) << 14);
    sharp[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (13u << 20) |
               ((cubes != 0 ? 11u : 9u) << 28);
    sharp[4] = (cubes != 0 ? cubes - 1 : 0) | ((pitch - 1) << 13);
    /* LAST_ARRAY: the last face, as a game's cube descriptor has it. */
    sharp[5] = cubes != 0 ? (6 * cubes - 1) << 13 : 0;
    sharp[6] = 0;
    sharp[7] = 0;
    /* S#: clamped to the last texel, point sampling. */
    sharp[8] = 2u | (2u << 3) | (2u << 6);
    sharp[9] = 0;
    sharp[10] = 0;
    sharp[11] = 0;
}

/* The shapes' draws: both cubes by the cube program, the marker textures by
 * the textured one, from argument records of the shapes' block. */
static void write_shape_draws(struct commands* c, const struct paths* p) {
    u32 vertex_sharp[4];
    buffer_sharp(vertex_sharp, (u64)p->shapes + kShapeVertices, 126 * 32);
    set_sh(c, 0x4C, vertex_sharp, 4, 0);
    set_base(c, (u64)p->shapes);
    const struct ps_registers cube_regs = {
        (u32)(p->cube_ps >> 8), 0,
        3u | (1u << 6), /* RSRC1: 16 VGPRs, 16 SGPRs */
        12u << 1, 0, 9, 2, 2, 2, 0, 0, 0xF,
    };
    if (sceGnmSetPsShader(c->at, 40, &cube_regs) != 0) fail("the cube program was refused", 28);
    c->at += 40;
    u32 sharps[12];
    for (u32 cubes = 1; cubes <= 2; ++cubes) {
        shape_sharp(sharps, (u64)p->shapes + (cubes == 1 ? kShapeCube : kShapeCubeArray), kFace,
                    kFace, cubes);
        set_sh(c, 0x0C, sharps, 12, 0);
        if (sceGnmDrawIndirect(c->at, 9, kShapeArgs + 16 * (cubes - 1), 2, 4, 0, 0) != 0) {
            fail("the cube draw was refused", 29);
        }
        c->at += 9;
    }
    const struct ps_registers tex_regs = {
        (u32)(p->tex_ps >> 8), 0, 1u | (1u << 6), 12u << 1, 0, 9, 2, 2, 2, 0, 0, 0xF,
    };
    if (sceGnmSetPsShader(c->at, 40, &tex_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    static const u32 kMarkerAt[3] = {kShapeSlot, kShapeOff, kShapeSmall};
    for (u32 i = 0; i < 3; ++i) {
        const u32 size = i == 2 ? kSmall : kShapeSquare;
        shape_sharp(sharps, (u64)p->shapes + kMarkerAt[i], size, i == 2 ? kSmallPitch : size, 0);
        set_sh(c, 0x0C, sharps, 12, 0);
        if (sceGnmDrawIndirect(c->at, 9, kShapeArgs + 32 + 16 * i, 2, 4, 0, 0) != 0) {
            fail("the marker texture's draw was refused", 30);
        }
        c->at += 9;
    }
    set_base(c, (u64)p->data);
}

static u32 write_paths_frame(struct commands* c, const struct paths* p, long frame) {
    c->at = c->begin;
    /* The compute ring's label of this frame. */
    emit(c, type3(0x3C, 6));
    emit(c, 3u | (1u << 4)); /* equal, memory, ME */
    emit(c, (u32)(u64)&p->labels[0]);
    emit(c, (u32)((u64)&p->labels[0] >> 32));
    emit(c, (u32)frame + 1);
    emit(c, 0xFFFFFFFFu);
    emit(c, 10);
    if (frame == kHangFrame && hang_kind() == 1) {
        /* A label nothing ever writes. */
        emit(c, type3(0x3C, 6));
        emit(c, 3u | (1u << 4));
        emit(c, (u32)(u64)&p->labels[2]);
        emit(c, (u32)((u64)&p->labels[2] >> 32));
        emit(c, 1);
        emit(c, 0xFFFFFFFFu);
        emit(c, 10);
    } else if (frame == kHangFrame && hang_kind() == 2) {
        emit(c, type3(0x3F, 3)); /* INDIRECT_BUFFER */
        emit(c, (u32)(u64)p->loop);
        emit(c, (u32)((u64)p->loop >> 32));
        emit(c, kLoopCalls * 4);
    }
    write_target_state(c, p->display, p->cmask);
    set_context1(c, 0xA192, 1); /* SPI_PS_INPUT_CNTL_1: parameter 1 */
    set_base(c, (u64)p->data);
    emit(c, type3(0x2A, 1)); /* INDEX_TYPE: 16 bits */
    emit(c, 0);
    emit(c, type3(0x26, 2)); /* INDEX_BASE */
    emit(c, (u32)(u64)p->indices);
    emit(c, (u32)((u64)p->indices >> 32));
    emit(c, type3(0x13, 1)); /* INDEX_BUFFER_SIZE */
    emit(c, 6);

    const struct vs_registers vs_regs = {
        (u32)(p->vs >> 8), 0,
        2u | (2u << 6), /* RSRC1: 12 VGPRs, 24 SGPRs */
        5u << 1,        /* RSRC2: five user registers */
        1u << 1,        /* SPI_VS_OUT_CONFIG: two parameters */
        4, 0,
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    u32 vertex_sharp[4];
    buffer_sharp(vertex_sharp, (u64)p->data + kVertexBuffer, kVertices * 32);
    set_sh(c, 0x4C, vertex_sharp, 4, 0); /* SPI_SHADER_USER_DATA_VS_0 */

    /* Place 0: the textured quad. */
    const struct ps_registers tex_ps_regs = {
        (u32)(p->tex_ps >> 8), 0,
        1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
        12u << 1,       /* RSRC2: twelve user registers */
        0, 9, 2, 2,
        2, /* SPI_PS_IN_CONTROL: two interpolated parameters */
        0, 0, 0xF,
    };
    if (sceGnmSetPsShader(c->at, 40, &tex_ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    const u64 texture = (u64)p->texture;
    const u32 sharps[12] = {
        (u32)(texture >> 8),
        (u32)(texture >> 40) | (10u << 20),                     /* 8_8_8_8 UNORM */
        (kTextureSize - 1) | ((kTextureSize - 1) << 14),
        4u | (5u << 3) | (6u << 6) | (7u << 9) | (13u << 20) | (9u << 28), /* 1D thin, 2D */
        (kTextureSize - 1) << 13,                                /* pitch */
        0, 0, 0,
        /* S#: clamped to the last texel, point sampling. */
        2u | (2u << 3) | (2u << 6), 0, 0, 0,
    };
    set_sh(c, 0x0C, sharps, 12, 0); /* SPI_SHADER_USER_DATA_PS_0 */
    if (sceGnmDrawIndirect(c->at, 9, kArgsDraw, 2, 4, 0, 0) != 0) fail("the draw was refused", 22);
    c->at += 9;

    const struct ps_registers ps_regs = {
        (u32)(p->ps >> 8), 0, 1u | (1u << 6), 0, 0, 9, 2, 2, 1, 0, 0, 0xF,
    };
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    /* Place 1. */
    if (kVariant == 4) set_base(c, kUnmapped);
    if (sceGnmDrawIndexIndirect(c->at, 9, kArgsIndexed, 2, 4, 0, 0) != 0) {
        fail("the indexed draw was refused", 23);
    }
    c->at += 9;
    if (kVariant == 4) set_base(c, (u64)p->data);
    /* Places 2, 3 and 4. */
    if (sceGnmDrawIndirectMulti(c->at, 11, kArgsMulti, 3, 2, 4, 0, 0) != 0) {
        fail("the multi draw was refused", 24);
    }
    if (kVariant == 1) c->at[5] = 24; /* the records' stride */
    c->at += 11;
    /* Places 5 and 6 (7 when the count says 3 or more). */
    if (sceGnmDrawIndexIndirectCountMulti(c->at, 16, kArgsCountMulti, 3,
                                          (u64)p->data + kCount, 2, 4, 0, 0) != 0) {
        fail("the counted draw was refused", 25);
    }
    c->at += 16;
    if (kVariant == kShapesVariant) write_shape_draws(c, p);

    /* The dispatch from the compute ring's arguments. */
    if (sceGnmSetCsShader(c->at, 25, cs_regs_of(p->result_cs, 8)) != 0) {
        fail("the dispatch's program was refused", 26);
    }
    c->at += 25;
    u32 user[8];
    buffer_sharp(user, (u64)p->data + kTable, kTableWords * 4);
    buffer_sharp(user + 4, (u64)p->results, kResults * 4);
    set_sh(c, 0x240, user, 8, 1);
    if (sceGnmDispatchIndirect(c->at, 7, kArgsDispatch, 0) != 0) {
        fail("the dispatch was refused", 27);
    }
    c->at += 7;
    /* EVENT_WRITE_EOP: the frame number + 1 at the end of the pipe. */
    emit(c, type3(0x47, 5));
    emit(c, 0x28u | (5u << 8));
    emit(c, (u32)(u64)&p->labels[1]);
    emit(c, ((u32)((u64)&p->labels[1] >> 32) & 0xFFFF) | (1u << 29));
    emit(c, (u32)frame + 1);
    emit(c, 0);
    write_prepare_flip(c);
    return (u32)((c->at - c->begin) * 4);
}

/* Waits up to two seconds for a label the GPU writes. */
static int wait_label(volatile u32* label, u32 value) {
    for (int i = 0; i < 2000; ++i) {
        if (*label == value) return 1;
        sceKernelUsleep(1000);
    }
    return *label == value;
}

static volatile int stuck_submitted = 0;

/* Variants 9 and 10: a second after the stuck frame went in, the process
 * ends from this thread. */
static void* exit_while_stuck(void* argument) {
    (void)argument;
    while (!stuck_submitted) sceKernelUsleep(10000);
    sceKernelUsleep(1000000);
    guest_print("GPU paths: exiting while the GPU is stuck\n");
    exit(0);
}

static void copy_program(u32* to, const u32* from, u32 dwords) {
    for (u32 i = 0; i < dwords + 7; ++i) to[i] = from[i];
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    struct paths p;
    void* display = map_direct(kDisplayBytes, 64u << 10);
    p.display = (u64)display;
    p.cmask = (u64)map_direct(kCmaskBytes, 64u << 10);
    /* Programs and the command buffer; the compute ring; labels. */
    u32* const code = map_direct(64u << 10, 64u << 10);
    copy_program(code, paths_vs, paths_vs_DWORDS);
    if (kVariant == kBarrierVariant) {
        copy_program(code + 256, paths_barrier_ps, paths_barrier_ps_DWORDS);
    } else {
        copy_program(code + 256, paths_ps, paths_ps_DWORDS);
    }
    copy_program(code + 512, paths_tex_ps, paths_tex_ps_DWORDS);
    copy_program(code + 768, paths_fill_cs, paths_fill_cs_DWORDS);
    copy_program(code + 1024, paths_result_cs, paths_result_cs_DWORDS);
    copy_program(code + 1280, paths_cube_ps, paths_cube_ps_DWORDS);
    p.cube_ps = (u64)(code + 1280);
    p.vs = (u64)code;
    p.ps = (u64)(code + 256);
    p.tex_ps = (u64)(code + 512);
    p.fill_cs = (u64)(code + 768);
    p.result_cs = (u64)(code + 1024);
    u32* const dcb = code + 4096;
    p.labels = code + 12288;
    p.labels[0] = 0;
    p.labels[1] = 0;
    p.labels[2] = 0;
    p.loop = 0;
    if (hang_kind() == 2) {
        p.loop = map_direct(kLoopCalls * 16, 64u << 10);
        for (u32 i = 0; i < kLoopCalls; ++i) {
            p.loop[4 * i] = type3(0x3F, 3);
            p.loop[4 * i + 1] = (u32)(u64)p.loop;
            p.loop[4 * i + 2] = (u32)((u64)p.loop >> 32);
            p.loop[4 * i + 3] = kLoopCalls * 4;
        }
    }
    u32* const read_pointer = code + 12288 + 64;
    p.ring = map_direct(kRingDwords * 4, 64u << 10);
    p.ring_at = 0;
    /* Data: each part on pages of its own. */
    u8* const data = map_direct(64u << 10, 64u << 10);
    p.source = data;
    p.data = data + 4096;
    p.results = (u32*)(data + 8192);
    p.indices = (u16*)(data + 12288);
    p.texture = (u32*)(data + 16384);
    write_source(p.source);
    static const u16 kIndices[6] = {0, 1, 2, 2, 1, 3};
    for (u32 i = 0; i < 6; ++i) p.indices[i] = kIndices[i];
    write_texture(p.texture);
    p.shapes = 0;
    if (kVariant == kShapesVariant) {
        p.shapes = map_direct(kShapeBytes, 64u << 10);
        write_shapes(p.shapes);
    }

    const int vqueue = sceGnmMapComputeQueue(0, 0, (u64)p.ring, kRingDwords, read_pointer);
    if (vqueue <= 0) fail("the compute queue cannot be mapped", 12);
    p.vqueue = (u32)vqueue;

    long queue = 0;
    if (sceKernelCreateEqueue(&queue, "gpu paths flips") != 0) fail("no event queue", 5);
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    if (handle < 0) fail("the video output port cannot be opened", 6);
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, kPixelFormat, kTilingTiled, 0, kWidth, kHeight,
                                  kWidth);
    if (sceVideoOutRegisterBuffers(handle, 0, &display, 1, &attribute) != 0) {
        fail("the display buffer cannot be registered", 7);
    }
    if (sceVideoOutAddFlipEvent(queue, handle, 0) != 0) fail("no flip event", 8);
    guest_print("GPU paths: compute queue mapped, display buffer registered\n");

    if (exits_while_stuck()) {
        void* thread = 0;
        if (scePthreadCreate(&thread, 0, exit_while_stuck, 0, "gpu paths exit") != 0) {
            fail("the exit thread cannot be made", 13);
        }
    }

    struct commands c = {dcb, dcb};
    u32 checksum = 0;
    for (long frame = 0; frame < kPathsFlips; ++frame) {
        u32* const table = (u32*)(p.source + kTable);
        for (u32 i = 0; i < kTableWords; ++i) table[i] = table_value(i, frame);
        ring_compute(&p, frame);
        u32 bytes = write_paths_frame(&c, &p, frame);
        u32* dcbs[1] = {dcb};
        if (sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &bytes, 0, 0, (u32)handle, 0, 1, frame) !=
            0) {
            fail("the frame was refused", 9);
        }
        sceGnmSubmitDone();
        unsigned char event[32];
        int got = 0;
        if (frame == kHangFrame && exits_while_stuck()) {
            /* The next frame, in a buffer of its own. */
            u32* const next = map_direct(64u << 10, 64u << 10);
            struct commands n = {next, next};
            u32 next_bytes = write_paths_frame(&n, &p, frame + 1);
            u32* next_dcbs[1] = {next};
            stuck_submitted = 1;
            if (sceGnmSubmitAndFlipCommandBuffers(1, next_dcbs, &next_bytes, 0, 0, (u32)handle, 0,
                                                  1, frame + 1) == 0) {
                fail("a submission went past the stuck frame", 52);
            }
            fail("the submission after the stuck frame was refused", 53);
        }
        if (frame == kHangFrame && hang_kind() != 0) {
            const u32 timeout_us = 2000000;
            if (sceKernelWaitEqueue(queue, event, 1, &got, &timeout_us) == 0 && got == 1) {
                fail("the stuck frame flipped", 51);
            }
            guest_print("GPU paths: the stuck frame did not flip; going on\n");
            continue;
        }
        if (sceKernelWaitEqueue(queue, event, 1, &got, 0) != 0 || got != 1) {
            fail("the flip event did not come", 10);
        }
        if (!wait_label(&p.labels[0], (u32)frame + 1)) fail("the compute ring's label is wrong", 31);
        if (!wait_label(&p.labels[1], (u32)frame + 1)) fail("the end-of-pipe label is wrong", 32);
        const volatile u32* copied = (const volatile u32*)(p.data + kTable);
        /* No table value is 0, and fresh direct memory is: a copy the CPU
           sees untouched never reached it, which is always so without the
           read-back mode (and so when the GPU side skipped the work, which
           it says itself). */
        u32 untouched = 0;
        for (u32 i = 0; i < kTableWords; ++i) untouched += copied[i] == 0;
        if (untouched == kTableWords) {
            guest_print("GPU paths: the compute ring's copy is untouched: nothing the GPU wrote "
                        "reached the CPU, as without QM_READBACKS=2 it never does; run qm-runner "
                        "with QM_READBACKS=2\n");
            exit(35);
        }
        for (u32 i = 0; i < kTableWords; ++i) {
            if (copied[i] != table_value(i, frame)) fail("the compute ring's copy is wrong", 34);
        }
        const volatile u32* results = p.results;
        checksum = 2166136261u;
        for (u32 i = 0; i < kResults; ++i) {
            const u32 want = table_value(i & 63, frame) * 3u + i;
            if (results[i] != want) {
                struct guest_line line = guest_line_start();
                guest_line_text(&line, "GPU paths: frame ");
                guest_line_decimal(&line, (u32)frame);
                guest_line_text(&line, ", result ");
                guest_line_decimal(&line, i);
                guest_line_text(&line, ": ");
                guest_line_hex(&line, results[i], 8);
                guest_line_text(&line, " in place of ");
                guest_line_hex(&line, want, 8);
                guest_line_text(&line, "\n");
                guest_line_write(&line);
                fail("the dispatch's results are wrong", 33);
            }
            checksum = (checksum ^ want) * 16777619u;
        }
    }
    print_count("GPU paths: ", kPathsFlips, " frames flipped, every dispatch checked\n");
    print_hex("GPU paths: last results ", checksum, "\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
