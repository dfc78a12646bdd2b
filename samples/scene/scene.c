/* The scene sample: a guest program that draws, every frame, a G-buffer pass
 * and then a display pass, as a game with a temporal upscaler does.
 *
 * The G-buffer pass renders into five colour targets and a 32-bit float
 * depth target, all 1920 x 1080, and binds the game's 864-byte camera block
 * (recognised by 3000.0 and its reciprocal in floats 0 and 1) to every draw.
 * The camera stands at (0.1 frame, 1.5, 0) looking along +z and moves 0.1
 * to the right each frame. The pass draws a far wall at z = 90, a static
 * floor at y = 0 and one square that moves by its own translation, 0.05 to
 * the right each frame; each draw has its own 96-byte constants, and its
 * four vertices come through a fetch shader from one vertex buffer (their
 * corner weights), so that the moving square gets object motion.
 *
 * The display pass then draws a HUD strip across the top of the display
 * buffer (8_8_8_8 unorm, written in the display's B G R A order), orange. More display-pass draws go after it in
 * draw_display_pass.
 *
 * With SCENE_HUD set, a HUD pass goes between the two: a HUD quad drawn
 * into an LDR target of its own (8_8_8_8 unorm, 1920 x 1080, no depth) with
 * the common 1920 x 1080 viewport after the scene, where a temporal upscaler
 * takes the scene and composes the UI at native size.
 *
 * With SCENE_COMPUTE set, a lighting pass and a compute pass go between the
 * two, as in a game whose temporal upscaler runs in place on the scene
 * colour before a compute pass: the lighting pass draws into an HDR target
 * of its own (16_16_16_16 float, 1920 x 1080) with the G-buffer's depth bound
 * (tested, not written) a background and a square brighter than 1; then one
 * group of 64 threads of scene_mark_cs writes a small table; then the
 * display pass copies the HDR target into the display buffer (a full-screen
 * quad sampling it, point filtered). That copy is the one draw into the
 * display buffer, without the HUD strip: each such draw counts as a display
 * pass, and a second one in a frame would find no camera block taken since
 * the first. The camera and the objects stand still in this variant, so
 * that every frame shows the same picture.
 *
 * SCENE_BLOCK picks the camera block: 0 as above, 1 with float 1 off by 20
 * percent (not the camera block any more), 2 with a NaN in the view matrix,
 * 3 with P00 = 0 (a singular projection), 4 with P23 = 0 (a near plane of 0).
 * It flips SCENE_FLIPS frames, closes the port and exits 0. */
#define SAMPLE_TAG "Scene: "
#include "gnm_guest.h"
#include "guest_io.h"
#include "scene_fetch.h"
#include "scene_gbuffer_ps.h"
#include "scene_copy_ps.h"
#include "scene_copy_vs.h"
#include "scene_mark_cs.h"
#include "scene_rect_ps.h"
#include "scene_rect_vs.h"
#include "scene_vs.h"

#ifndef SCENE_BLOCK
#define SCENE_BLOCK 0
#endif
#ifndef SCENE_HUD
#define SCENE_HUD 0
#endif
#ifndef SCENE_COMPUTE
#define SCENE_COMPUTE 0
#endif
#ifndef SCENE_FLIPS
#define SCENE_FLIPS 8
#endif

enum {
    kWidth = 1920,
    kHeight = 1080,
    kPaddedHeight = 1088,
    kFlips = SCENE_FLIPS,
    kTargets = 5,
    /* A8R8G8B8 sRGB, tiled. */
    kPixelFormat = 0x80000000u,
    kTilingTiled = 0,
    kProtection = 0x33,
    kMemoryType = 3,
    kSurfaceBytes = 16u << 20,
    kCommandDwords = 8192,
    /* DB_DEPTH_CONTROL: Z test and write, function always. */
    kDepthAlwaysWrite = 2u | 4u | (7u << 4),
    /* The words of the shared block: programs, constants, commands. */
    kSceneVsAt = 0,
    kGbufferPsAt = 256,
    kRectVsAt = 512,
    kRectPsAt = 768,
    kCameraAt = 1024,
    kObjectsAt = 1280,
    kObjectWords = 32,
    kFetchAt = 1536,
    kVerticesAt = 1600,
    kSharpTableAt = 1616,
    kCommandsAt = 2048,
    kMarkCsAt = 10240,
    kMarksAt = 10496,
    kCopyVsAt = 10752,
    kCopyPsAt = 11008,
};

#include "gnm_commands.h"

static void set_sh(struct commands* c, u32 reg, const u32* values, u32 count) {
    emit(c, type3(0x76, count + 1));
    emit(c, reg - 0x2C00);
    for (u32 i = 0; i < count; ++i) emit(c, values[i]);
}

/* The V# of a buffer of 16-byte records read as 32_32_32_32 floats. */
static void buffer_sharp(u32* sharp, const void* address, u32 records) {
    const u64 base = (u64)address;
    sharp[0] = (u32)base;
    sharp[1] = (u32)((base >> 32) & 0xFFFF) | (16u << 16);
    sharp[2] = records;
    sharp[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (7u << 12) | (14u << 15);
}

/* Colour target `index` at `address` (2D-tiled, CB_COLOR_INFO `info`), or
 * none when the address is 0; then the extent hint. */
static void color_target_info(struct commands* c, u32 index, u64 address, u32 info) {
    const u32 block[13] = {
        (u32)(address >> 8),
        (kWidth / 8 - 1) | ((kWidth / 8 - 1) << 20), /* PITCH */
        kWidth * kPaddedHeight / 64 - 1,             /* SLICE */
        0,                                           /* VIEW */
        address != 0 ? info : 0,                     /* INFO */
        10u | (10u << 5),                            /* ATTRIB: 2D thin */
        0, 0, 0, 0, 0, 0, 0,
    };
    set_context(c, 0xA318 + 15 * index, block, 13);
    emit(c, 0xC0001000u);
    emit(c, kWidth | (kHeight << 16));
}

/* CB_COLOR_INFO of 8_8_8_8 unorm in the standard order (R in the low byte),
 * and in the display buffer's order: its A8R8G8B8 words hold B in the low
 * byte, which the alternate component swap writes (as the triangle does). */
enum {
    kInfoStandard = 0xAu << 2,
    kInfoDisplay = (0xAu << 2) | (1u << 11),
};

/* Colour target `index` as 8_8_8_8 unorm in the standard order. */
static void color_target(struct commands* c, u32 index, u64 address) {
    color_target_info(c, index, address, kInfoStandard);
}

/* The state both passes share: viewport, clipping, scissors. */
static void common_state(struct commands* c) {
    screen_state(c, 1u << 19, 6); /* DirectX clip space, a triangle strip */
    const u32 blend_off[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    set_context(c, 0xA1E0, blend_off, 8);
    set_context1(c, 0xA000, 0); /* DB_RENDER_CONTROL */
}

/* One draw's constants: a corner, two edges, its own translation, a colour. */
struct object {
    float corner[3], edge1[3], edge2[3];
    float r, g, b;
};

static void write_object(float* at, const struct object* o, float dx) {
    for (u32 i = 0; i < 24; ++i) at[i] = 0.0f;
    for (u32 i = 0; i < 3; ++i) {
        at[i] = o->corner[i];
        at[4 + i] = o->edge1[i];
        at[8 + i] = o->edge2[i];
    }
    at[12] = dx;
    at[16] = o->r;
    at[17] = o->g;
    at[18] = o->b;
    at[19] = 1.0f;
}

static const struct object kWall = {{-200.0f, -200.0f, 90.0f}, {400.0f, 0, 0}, {0, 400.0f, 0},
                                    0.30f, 0.35f, 0.60f};
static const struct object kFloor = {{-50.0f, 0.0f, 2.0f}, {100.0f, 0, 0}, {0, 0, 60.0f},
                                     0.20f, 0.55f, 0.25f};
static const struct object kMover = {{-1.0f, 0.2f, 6.0f}, {2.0f, 0, 0}, {0, 2.0f, 0},
                                     0.85f, 0.15f, 0.10f};

/* The camera block of a frame. */
static void write_camera(float* c, long frame) {
    for (u32 i = 0; i < 216; ++i) c[i] = 0.0f;
    const float x = 0.1f * (float)frame, y = 1.5f;
    c[0] = 3000.0f;
    c[1] = 1.0f / 3000.0f;
    c[4] = (float)kWidth;
    c[5] = (float)kHeight;
    /* The view matrix: world to view, no rotation. */
    c[8] = 1.0f, c[11] = -x;
    c[13] = 1.0f, c[15] = -y;
    c[18] = 1.0f;
    /* The projection: near plane 1, depth 1 at 100. */
    const float p23 = -1.0f / 0.99f;
    c[52] = 1.2f;
    c[57] = 2.0f;
    c[62] = -p23;
    c[63] = p23;
    c[66] = 1.0f;
    /* Camera to world: the camera's position in floats 183, 187, 191. */
    c[180] = 1.0f, c[183] = x;
    c[185] = 1.0f, c[187] = y;
    c[190] = 1.0f;
    switch (SCENE_BLOCK) {
    case 1: c[1] *= 1.2f; break;
    case 2: c[9] = __builtin_nanf(""); break;
    case 3: c[52] = 0.0f; break;
    case 4: c[63] = 0.0f; break;
    default: break;
    }
}

static void draw_object(struct commands* c, const u32* words, const u32* camera_sharp,
                        const float* constants) {
    u32 user_data[16] = {0};
    const u64 table = (u64)(words + kSharpTableAt);
    const u64 fetch = (u64)(words + kFetchAt);
    user_data[2] = (u32)table;
    user_data[3] = (u32)(table >> 32);
    user_data[4] = (u32)fetch;
    user_data[5] = (u32)(fetch >> 32);
    for (u32 i = 0; i < 4; ++i) user_data[8 + i] = camera_sharp[i];
    buffer_sharp(user_data + 12, constants, 6);
    set_sh(c, 0x2C4C, user_data, 16); /* SPI_SHADER_USER_DATA_VS_0 */
    if (sceGnmDrawIndexAuto(c->at, 7, 4, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
}

/* The G-buffer pass: five colour targets and the depth target. */
static void draw_gbuffer_pass(struct commands* c, u64* targets, u64 depth, const u32* words,
                              long frame) {
    for (u32 i = 0; i < kTargets; ++i) color_target(c, i, targets[i]);
    set_context1(c, 0xA08E, 0xFFFFF); /* CB_TARGET_MASK: targets 0-4 */
    set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16));
    const u32 z_base = (u32)(depth >> 8);
    const u32 depth_block[8] = {3, 0, z_base, 0, z_base, 0,
                                (kWidth / 8 - 1) | ((kPaddedHeight / 8 - 1) << 11),
                                kWidth * kPaddedHeight / 64 - 1};
    set_context(c, 0xA010, depth_block, 8);
    /* The driver's depth setup: the view, the control, blending of targets
     * 1-4, then the extent hint 12 dwords behind the depth block. */
    set_context1(c, 0xA002, 0);
    set_context1(c, 0xA200, kDepthAlwaysWrite);
    const u32 blend_off[4] = {0, 0, 0, 0};
    set_context(c, 0xA1E1, blend_off, 4);
    emit(c, 0xC0001000u);
    emit(c, kWidth | (kHeight << 16));
    const u64 vs = (u64)(words + kSceneVsAt);
    const u64 ps = (u64)(words + kGbufferPsAt);
    const struct vs_registers vs_regs = {
        (u32)(vs >> 8), 0,
        4u | (9u << 6), /* RSRC1: 20 VGPRs, 80 SGPRs */
        16u << 1,       /* RSRC2: sixteen user-data registers */
        0,              /* SPI_VS_OUT_CONFIG: one parameter */
        4,              /* SPI_SHADER_POS_FORMAT */
        0,
    };
    const struct ps_registers ps_regs = {
        (u32)(ps >> 8), 0,
        2u | (1u << 6), /* RSRC1: 12 VGPRs, 16 SGPRs */
        0,
        0,
        0x99999, /* SPI_SHADER_COL_FORMAT: 32_ABGR into targets 0-4 */
        2, 2,    /* perspective I, J at the centre */
        1,
        0, 0,
        0xFFFFF, /* CB_SHADER_MASK */
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    u32 camera_sharp[4];
    buffer_sharp(camera_sharp, words + kCameraAt, 54);
    const float* objects = (const float*)(words + kObjectsAt);
    (void)frame;
    draw_object(c, words, camera_sharp, objects);
    draw_object(c, words, camera_sharp, objects + kObjectWords);
    draw_object(c, words, camera_sharp, objects + 2 * kObjectWords);
}

/* A clip-space rectangle of one colour drawn by the display pass. */
struct rectangle {
    float x0, y0, x1, y1;
    float r, g, b, a;
};

static void draw_rect(struct commands* c, const struct rectangle* rect) {
    const u32 user_data[10] = {
        float_bits(rect->x0), float_bits(rect->y0), float_bits(rect->x1), float_bits(rect->y1),
        0,                    0,                    float_bits(rect->r),  float_bits(rect->g),
        float_bits(rect->b),  float_bits(rect->a),
    };
    set_sh(c, 0x2C4C, user_data, 10);
    if (sceGnmDrawIndexAuto(c->at, 7, 4, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
}

/* The HUD strip across the top: rows 0 to 107. */
static const struct rectangle kHudStrip = {-1.0f, 1.0f, 1.0f, 0.8f, 1.0f, 0.8f, 0.2f, 1.0f};

/* The HUD quad of the HUD pass: a panel in the lower left. */
static const struct rectangle kHudQuad = {-0.9f, -0.6f, -0.4f, -0.9f, 0.2f, 0.6f, 1.0f, 1.0f};

/* The rectangle programs. */
static void rect_programs(struct commands* c, const u32* words) {
    const u64 vs = (u64)(words + kRectVsAt);
    const u64 ps = (u64)(words + kRectPsAt);
    const struct vs_registers vs_regs = {
        (u32)(vs >> 8), 0, 3u | (2u << 6), 10u << 1, 0, 4, 0,
    };
    const struct ps_registers ps_regs = {
        (u32)(ps >> 8), 0, 1u | (1u << 6), 0, 0, 9, 2, 2, 1, 0, 0, 0xF,
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
}

/* Colour target 0 at `target` (CB_COLOR_INFO `info`), the others unbound,
 * no depth. */
static void flat_target(struct commands* c, u64 target, u32 info) {
    color_target_info(c, 0, target, info);
    for (u32 i = 1; i < kTargets; ++i) color_target(c, i, 0);
    set_context1(c, 0xA08E, 0xF);
    set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16));
    set_context1(c, 0xA010, 0); /* DB_Z_INFO: no depth */
    set_context1(c, 0xA011, 0);
    set_context1(c, 0xA200, 0);
}

/* The rectangle pass: colour target 0 at `target` (CB_COLOR_INFO `info`), no
 * depth, the rectangle programs. */
static void rect_pass(struct commands* c, u64 target, u32 info, const u32* words) {
    flat_target(c, target, info);
    rect_programs(c, words);
}

#if SCENE_COMPUTE
/* The lighting pass's background and its square (HDR colours): the square
 * covers pixels 480 to 671 across and 432 to 647 down. */
static const struct rectangle kLitBackground = {-1.0f, 1.0f, 1.0f, -1.0f, 0.30f, 0.35f, 0.60f, 1.0f};
static const struct rectangle kLitSquare = {-0.5f, 0.2f, -0.3f, -0.2f, 2.0f, 0.6f, 0.2f, 1.0f};

/* The lighting pass: colour target 0 the HDR target (16_16_16_16 float),
 * the G-buffer's depth target still bound, tested with the function always
 * and not written. */
static void draw_lighting_pass(struct commands* c, u64 hdr, const u32* words) {
    color_target_info(c, 0, hdr, (0xCu << 2) | (7u << 8)); /* 16_16_16_16 float */
    for (u32 i = 1; i < kTargets; ++i) color_target(c, i, 0);
    set_context1(c, 0xA08E, 0xF);
    set_context1(c, 0xA202, (1u << 4) | (0xCCu << 16));
    set_context1(c, 0xA200, 2u | (7u << 4)); /* DB_DEPTH_CONTROL: Z test, always */
    rect_programs(c, words);
    draw_rect(c, &kLitBackground);
    draw_rect(c, &kLitSquare);
}

/* The display pass's copy of the HDR target: colour target 0 is the display
 * buffer, no depth; a full-screen quad whose pixel program samples the HDR
 * target (T# 16_16_16_16 float, 2D, tiled as the target) with a point
 * filter. */
static void copy_scene(struct commands* c, u64 display, u64 hdr, const u32* words) {
    flat_target(c, display, kInfoDisplay);
    const u64 vs = (u64)(words + kCopyVsAt);
    const u64 ps = (u64)(words + kCopyPsAt);
    const struct vs_registers vs_regs = {
        (u32)(vs >> 8), 0, 3u | (2u << 6), 0, 0, 4, 0,
    };
    const struct ps_registers ps_regs = {
        (u32)(ps >> 8), 0,
        1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
        12u << 1,       /* RSRC2: twelve user registers */
        0, 9, 2, 2, 1, 0, 0, 0xF,
    };
    if (sceGnmSetVsShader(c->at, 29, &vs_regs, 0) != 0) fail("the vertex program was refused", 20);
    c->at += 29;
    if (sceGnmSetPsShader(c->at, 40, &ps_regs) != 0) fail("the pixel program was refused", 21);
    c->at += 40;
    const u32 sharps[12] = {
        (u32)(hdr >> 8),
        (u32)(hdr >> 40) | (12u << 20) | (7u << 26), /* 16_16_16_16 float */
        (kWidth - 1) | ((kHeight - 1) << 14),
        4u | (5u << 3) | (6u << 6) | (7u << 9) | (10u << 20) | (9u << 28), /* 2D */
        (kWidth - 1) << 13, /* pitch */
        0, 0, 0,
        2u | (2u << 3) | (2u << 6), /* S#: clamped, point filter */
        0, 0, 0,
    };
    set_sh(c, 0x2C0C, sharps, 12); /* SPI_SHADER_USER_DATA_PS_0 */
    if (sceGnmDrawIndexAuto(c->at, 7, 4, 0) != 0) fail("the draw was refused", 22);
    c->at += 7;
}

/* The compute pass: one group of 64 threads of scene_mark_cs writing the
 * table at kMarksAt. */
static void dispatch_mark(struct commands* c, u32* words) {
    const u64 cs = (u64)(words + kMarkCsAt);
    const struct cs_registers regs = {
        (u32)(cs >> 8), 0,
        1u | (1u << 6), /* RSRC1: 8 VGPRs, 16 SGPRs */
        4u << 1,        /* RSRC2: four user-data registers */
        64, 1, 1,
    };
    if (sceGnmSetCsShader(c->at, 25, &regs) != 0) fail("the compute program was refused", 23);
    c->at += 25;
    const u64 marks = (u64)(words + kMarksAt);
    /* The V# of 256 bytes read as 32-bit words, no stride. */
    const u32 sharp[4] = {(u32)marks, (u32)(marks >> 32) & 0xFFFF, 256,
                          4u | (5u << 3) | (6u << 6) | (7u << 9) | (4u << 12) | (4u << 15)};
    set_sh(c, 0x2E40, sharp, 4); /* COMPUTE_USER_DATA_0 */
    if (sceGnmDispatchDirect(c->at, 9, 1, 1, 1, 0) != 0) fail("the dispatch was refused", 24);
    c->at += 9;
}
#endif

/* The HUD pass: the HUD quad into the LDR target. */
static void draw_hud_pass(struct commands* c, u64 ldr, const u32* words) {
    rect_pass(c, ldr, kInfoStandard, words);
    draw_rect(c, &kHudQuad);
}

/* The display pass: colour target 0 is the display buffer, no depth. */
static void draw_display_pass(struct commands* c, u64 display, const u32* words) {
    rect_pass(c, display, kInfoDisplay, words);
    draw_rect(c, &kHudStrip);
}

static u32 write_frame(struct commands* c, u64 display, u64* targets, u64 depth, u64 ldr,
                       u64 hdr, u32* words, long frame) {
    write_camera((float*)(words + kCameraAt), SCENE_COMPUTE ? 0 : frame);
    float* objects = (float*)(words + kObjectsAt);
    write_object(objects, &kWall, 0.0f);
    write_object(objects + kObjectWords, &kFloor, 0.0f);
    write_object(objects + 2 * kObjectWords, &kMover, SCENE_COMPUTE ? 0.0f : 0.05f * (float)frame);
    c->at = c->begin;
    common_state(c);
    draw_gbuffer_pass(c, targets, depth, words, frame);
    if (ldr != 0) draw_hud_pass(c, ldr, words);
#if SCENE_COMPUTE
    draw_lighting_pass(c, hdr, words);
    dispatch_mark(c, words);
    copy_scene(c, display, hdr, words);
#else
    (void)hdr;
    draw_display_pass(c, display, words);
#endif
    u32* flip = c->at;
    flip[0] = 0xC03E1000u;
    flip[1] = 0x68750777u;
    for (u32 i = 2; i < 64; ++i) flip[i] = 0;
    c->at += 64;
    return (u32)((c->at - c->begin) * 4);
}

static void copy_program(u32* to, const u32* from, u32 dwords) {
    for (u32 i = 0; i < dwords + 7; ++i) to[i] = from[i];
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* display = map_direct(kSurfaceBytes, 64u << 10);
    void* depth = map_direct(kSurfaceBytes, 64u << 10);
    u64 targets[kTargets];
    for (u32 i = 0; i < kTargets; ++i) targets[i] = (u64)map_direct(kSurfaceBytes, 64u << 10);
    u32* const words = map_direct(128u << 10, 64u << 10);
    const u64 ldr = SCENE_HUD ? (u64)map_direct(kSurfaceBytes, 64u << 10) : 0;
    const u64 hdr = SCENE_COMPUTE ? (u64)map_direct(kSurfaceBytes, 64u << 10) : 0;
    copy_program(words + kSceneVsAt, scene_vs, scene_vs_DWORDS);
    copy_program(words + kGbufferPsAt, scene_gbuffer_ps, scene_gbuffer_ps_DWORDS);
    copy_program(words + kRectVsAt, scene_rect_vs, scene_rect_vs_DWORDS);
    copy_program(words + kRectPsAt, scene_rect_ps, scene_rect_ps_DWORDS);
#if SCENE_COMPUTE
    copy_program(words + kMarkCsAt, scene_mark_cs, scene_mark_cs_DWORDS);
    copy_program(words + kCopyVsAt, scene_copy_vs, scene_copy_vs_DWORDS);
    copy_program(words + kCopyPsAt, scene_copy_ps, scene_copy_ps_DWORDS);
#endif
    /* The fetch shader without the program's leading literal move. */
    for (u32 i = 0; i < scene_fetch_DWORDS - 2; ++i) words[kFetchAt + i] = scene_fetch[2 + i];
    /* The vertex buffer: the corner weights of the strip's four vertices,
     * and the fetch shader's V# table. */
    static const float kWeights[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    float* const vertices = (float*)(words + kVerticesAt);
    for (u32 i = 0; i < 8; ++i) vertices[i] = kWeights[i];
    u32* const table = words + kSharpTableAt;
    table[0] = (u32)(u64)vertices;
    table[1] = (u32)(((u64)vertices >> 32) & 0xFFFF) | (8u << 16);
    table[2] = 4;
    table[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (7u << 12) | (11u << 15);
    u32* const dcb = words + kCommandsAt;

    long queue = 0;
    if (sceKernelCreateEqueue(&queue, "scene flips") != 0) fail("no event queue", 5);
    const int handle = sceVideoOutOpen(255, 0, 0, 0);
    if (handle < 0) fail("the video output port cannot be opened", 6);
    struct buffer_attribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, kPixelFormat, kTilingTiled, 0, kWidth, kHeight,
                                  kWidth);
    if (sceVideoOutRegisterBuffers(handle, 0, &display, 1, &attribute) != 0) {
        fail("the display buffer cannot be registered", 7);
    }
    if (sceVideoOutAddFlipEvent(queue, handle, 0) != 0) fail("no flip event", 8);
    guest_print("Scene: display buffer registered\n");

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < kFlips; ++frame) {
        u32 bytes = write_frame(&c, (u64)display, targets, (u64)depth, ldr, hdr, words, frame);
        submit_and_flip(dcb, bytes, handle, 0, frame, queue);
    }
    print_count("Scene: ", kFlips, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
