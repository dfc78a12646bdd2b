/* The bad programs sample: the triangle's frame with what a game may get
 * wrong in the programs it draws with, or in an address it touches, each of
 * which the host must survive or report. BAD_PROGRAMS_VARIANT picks one:
 *
 * 1 the vertex program without its trailer, at the end of its mapping (the
 *   next 64 KiB unmapped): its draw is skipped and every frame flips;
 * 2 the vertex program with its trailer at the end of its mapping, but its
 *   first instruction names the trailer's place 16 GiB away: the trailer is
 *   found behind the code and the triangle is drawn;
 * 3 no vertex program (its address 0) with the pixel program: the draw is
 *   skipped and every frame flips;
 * 6 the vertex program with its trailer at the end of its mapping, but the
 *   trailer gives a length of 12 MiB: the code ends at its trailer and the
 *   triangle is drawn;
 * 7 the vertex program with its two moves of v7 and v8 replaced by one move
 *   through a DPP word whose control (0x130, a wave shift) this GPU does not
 *   have: the program does not decode, its draw is skipped and every frame
 *   flips;
 * 4 and 5, after the third flip, a write (4) or a read (5) at 64 TiB, past
 *   every guest address: the fault is reported and the run ends with the
 *   fault report's exit code.
 *
 * After BAD_PROGRAMS_FLIPS flips (12 unless defined) it exits 0. */
#define TRIANGLE_NO_MAIN
#define SAMPLE_TAG "Bad programs: "
#include "triangle.c"

extern int sceKernelMunmap(void* address, u64 length);

#ifndef BAD_PROGRAMS_FLIPS
#define BAD_PROGRAMS_FLIPS 12
#endif

enum {
    kVariant = BAD_PROGRAMS_VARIANT,
    kBadFlips = BAD_PROGRAMS_FLIPS,
    kCutTrailer = 1,
    kFarLiteral = 2,
    kNoVertex = 3,
    kFarWrite = 4,
    kFarRead = 5,
    kLongLength = 6,
    kMalformedDpp = 7,
    /* v_mov_b32 v7, 0 and v_mov_b32 v8, 1.0 of the vertex program; a DPP
     * v_mov_b32 v7, v0 with dpp_ctrl 0x130 and every row and bank. */
    kMoveV7 = 0x7E0E0280u,
    kMoveV8 = 0x7E1002F2u,
    kDppMoveV7 = 0x7E0E02FAu,
    kDppWaveShift = 0xFF013000u,
    /* The program block and the unmapped block behind it. */
    kTailBytes = 64u << 10,
    /* The vertex program's place: the last 256 bytes of its block. */
    kTailProgram = (kTailBytes - 256) / 4,
};

/* An address past every guest address (2^40) and far past the page table. */
#define kFarAddress 0x400000000000ull

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    void* const display = map_direct(kDisplayBytes, 64u << 10);
    void* const cmask = map_direct(kCmaskBytes, 64u << 10);
    u32* const memory = map_direct(64u << 10, 64u << 10);
    u32* const ps = memory + 256;
    u32* const dcb = memory + 1024;
    for (u32 i = 0; i < triangle_ps_DWORDS + 7; ++i) ps[i] = triangle_ps[i];

    /* The vertex program's block, and nothing mapped behind it. */
    u32* const tail = map_direct(2 * kTailBytes, 64u << 10);
    if (sceKernelMunmap((char*)tail + kTailBytes, kTailBytes) != 0) {
        fail("the block behind the program did not unmap", 12);
    }
    u32* const vs = tail + kTailProgram;
    if (triangle_vs_DWORDS + 7 > 64) fail("the vertex program does not fit", 13);
    u64 vs_address = (u64)vs;
    if (kVariant == kCutTrailer) {
        /* The code alone: zeros from its end to the end of the mapping. */
        for (u32 i = 0; i < triangle_vs_DWORDS; ++i) vs[i] = triangle_vs[i];
    } else {
        for (u32 i = 0; i < triangle_vs_DWORDS + 7; ++i) vs[i] = triangle_vs[i];
        if (kVariant == kFarLiteral) {
            /* s_mov_b32 vcc_hi, 0x7FFFFFFF: "the trailer is 16 GiB on". */
            vs[1] = 0x7FFFFFFFu;
        }
        if (kVariant == kMalformedDpp) {
            u32 at = 0;
            while (at + 1 < triangle_vs_DWORDS && !(vs[at] == kMoveV7 && vs[at + 1] == kMoveV8)) {
                ++at;
            }
            if (at + 1 >= triangle_vs_DWORDS) fail("the vertex program has no moves of v7 and v8", 15);
            vs[at] = kDppMoveV7;
            vs[at + 1] = kDppWaveShift;
        }
        if (kVariant == kLongLength) {
            /* The trailer's words past its magic as s_nop (0xBF800000), so
             * that they and the zeros behind them read as instructions: a
             * length of 12 MiB and a hash and checksum of their own. */
            for (u32 i = 2; i < 7; ++i) vs[triangle_vs_DWORDS + i] = 0xBF800000u;
        }
    }
    if (kVariant == kNoVertex) vs_address = 0;

    long queue = 0;
    void* displays[1] = {display};
    const int handle = open_display("bad program flips", displays, 1, &queue);

    struct commands c = {dcb, dcb};
    for (long frame = 0; frame < kBadFlips; ++frame) {
        if (frame == 3 && (kVariant == kFarWrite || kVariant == kFarRead)) {
            guest_print("Bad programs: touching an address past guest memory\n");
            volatile u32* const far = (volatile u32*)kFarAddress;
            if (kVariant == kFarWrite) {
                *far = 1;
            } else {
                (void)*far;
            }
            fail("the access past guest memory came back", 14);
        }
        u32 bytes = write_frame(&c, (u64)display, (u64)cmask, vs_address, (u64)ps);
        submit_and_flip(dcb, bytes, handle, 0, frame, queue);
    }
    print_count("Bad programs: ", kBadFlips, " frames flipped\n");
    if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
    finalizer();
    exit(0);
}
