/* A seeded storm of mutated frames: the triangle sample's frame, flipped
 * STORM_FRAMES times (60 unless defined) over two display buffers, each frame
 * first mutated by a generator seeded with the run's seed: bits flipped in its
 * packets, packet counts rewritten, addresses past every mapping put where
 * the frame names its target, metadata and programs, random registers set
 * before the draw, and the vertex and pixel programs garbled. The flip
 * request goes in a command buffer of its own after the mutated one, and the
 * guest waits at most five seconds for each flip (its own time-out), so the
 * frames go on whatever the GPU makes of the storm. It prints how many frames
 * it submitted and how many flips came, then exits 0.
 *
 * The seed and the kinds of mutation come from /app0/storm.txt when there is
 * one ("SEED", "SEED KINDS" or "SEED KINDS SEEDS", decimal), else they are
 * STORM_SEED and STORM_KINDS. With SEEDS, the run storms that many seeds in
 * turn from SEED on, each mutated as a run of its own would be (its line
 * first, then its frames); these frames are not flipped, which would take a
 * vblank each: each goes with a command buffer of its own that writes the
 * frame's number to a label at the end of the pipe, and the guest waits for
 * it before it writes the next frame. It prints the frames of them all, then
 * exits 0. KINDS is a mask of the kinds below (kStorm*); the first five
 * keep every packet's opcode and the dwords whose change is a stop of its
 * own, so that a storm of them runs its frames to the end; kStormHeaders and
 * kStormShortCounts change those too (headers, opcodes, counts too short),
 * and a frame of theirs may end the run in a stop the command processor is
 * meant to take. */
#define TRIANGLE_NO_MAIN
#include "triangle.c"
#include "gnm_packets.h"

#ifndef STORM_SEED
#define STORM_SEED 1
#endif
#ifndef STORM_FRAMES
#define STORM_FRAMES 60
#endif

enum {
    kStormBitFlips = 1,     /* bits flipped in packet bodies */
    kStormLongCounts = 2,   /* a count past the end of the buffer */
    kStormAddresses = 4,    /* addresses past every mapping */
    kStormRegisters = 8,    /* random registers over one of the frame's */
    kStormPrograms = 16,    /* garbled programs */
    kStormHeaders = 32,     /* bits flipped anywhere, headers and opcodes too */
    kStormShortCounts = 64, /* a count rewritten shorter: the packets run out of step */
    kStormAllKinds = 127,
};

#ifndef STORM_KINDS
#define STORM_KINDS 31
#endif

extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);
extern int sceKernelUsleep(u32 microseconds);
extern int sceGnmSubmitCommandBuffers(u32 count, u32* const* dcbs, const u32* dcb_bytes,
                                      u32* const* ccbs, const u32* ccb_bytes);

enum {
    kStormBuffers = 2,
    kPrefixDwords = 48,
    kFlipDwords = 64,
    kProgramDwords = 256,
    kLabelDwords = 6,
};

static u64 storm_state;
static u32 storm_kinds = STORM_KINDS;
static u64 storm_first_seed = STORM_SEED;
static u32 storm_seeds = 1;

/* The seed, kinds and number of seeds of /app0/storm.txt, else the built-in
 * ones. */
static void read_settings(void) {
    char text[64];
    const int fd = sceKernelOpen("/app0/storm.txt", 0, 0);
    if (fd >= 0) {
        const long got = sceKernelRead(fd, text, sizeof(text) - 1);
        sceKernelClose(fd);
        u64 numbers[3] = {0, 0, 0};
        int count = 0;
        int in_number = 0;
        for (long i = 0; i < got && count < 3; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                numbers[count] = numbers[count] * 10 + (u64)(text[i] - '0');
                in_number = 1;
            } else if (in_number) {
                ++count;
                in_number = 0;
            }
        }
        if (in_number) ++count;
        if (count >= 1) storm_first_seed = numbers[0];
        if (count >= 2) storm_kinds = (u32)numbers[1] & kStormAllKinds;
        if (count >= 3 && numbers[2] != 0) storm_seeds = (u32)numbers[2];
    }
}

/* Starts the storm of one seed: its generator and its line. */
static void start_seed(u64 seed) {
    storm_state = 0x9E3779B97F4A7C15ul ^ seed;
    struct guest_line line = guest_line_start();
    guest_line_text(&line, "Storm: seed ");
    guest_line_decimal(&line, (u32)seed);
    guest_line_text(&line, ", kinds ");
    guest_line_decimal(&line, storm_kinds);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
}

static u32 next_random(void) {
    u64 x = storm_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    storm_state = x;
    return (u32)(x >> 32);
}

static u32 below(u32 n) {
    return next_random() % n;
}

/* Addresses no mapping of this program holds: past the 40-bit GPU space,
 * high in the user space, and far past its own mappings. */
static u64 address_past_mappings(u64 near) {
    switch (below(4)) {
    case 0:
        return 0xFFFFFFF000ul;
    case 1:
        return 0x7F00000000ul;
    case 2:
        return near + (1ul << 34);
    default:
        return 0x10000000000ul - 0x100ul;
    }
}

/* The registers that open a colour or depth target block (the base and the
 * CMASK registers, the depth registers), which the command processor reads
 * together with the extent hint behind them. */
static int is_target_register(u32 reg) {
    reg &= 0xFFFF;
    return reg == 0x10 || (reg >= 0x318 && reg < 0x318 + 15 * 8 &&
                           ((reg - 0x318) % 15 == 0 || (reg - 0x318) % 15 == 7));
}

/* Random context, persistent-state and user-config registers, none of which
 * opens a target block. */
static u32* random_registers(u32* at, u32 dwords) {
    u32* const end = at + dwords;
    while (end - at >= 3) {
        /* A header, a register offset and 1 to 4 values. */
        const u32 room = (u32)(end - at) - 2;
        const u32 values = 1 + below(room < 4 ? room : 4);
        static const u32 opcodes[3] = {0x69, 0x76, 0x79}; /* context, SH, uconfig */
        *at++ = type3(opcodes[below(3)], values + 1);
        u32 reg = below(0x400);
        if (is_target_register(reg)) ++reg;
        *at++ = reg;
        for (u32 i = 1; i < values; ++i) *at++ = next_random();
        *at++ = next_random();
    }
    while (at < end) *at++ = 0x80000000u; /* type-2 filler */
    return at;
}

/* The offsets of the type-3 headers from begin on (at most capacity). */
static u32 packet_headers(const u32* begin, u32 dwords, u32* offsets, u32 capacity) {
    u32 found = 0;
    for (u32 i = 0; i < dwords && found < capacity;) {
        const u32 header = begin[i];
        if ((header >> 30) != 3) {
            ++i;
            continue;
        }
        offsets[found++] = i;
        i += ((header >> 16) & 0x3FFF) + 2;
    }
    return found;
}

static void garble_program(u32* code) {
    switch (below(4)) {
    case 0: /* a few bits */
        for (u32 n = 1 + below(6); n > 0; --n) code[below(48)] ^= 1u << below(32);
        break;
    case 1: /* random words */
        for (u32 n = 1 + below(4); n > 0; --n) code[below(48)] = next_random();
        break;
    case 2: /* the whole program, trailer and all */
        for (u32 i = 0; i < kProgramDwords; ++i) code[i] = next_random();
        break;
    default: /* its end instruction gone: the code runs on into what follows */
        for (u32 i = 0; i < kProgramDwords; ++i) {
            if (code[i] == 0xBF810000u) code[i] = 0xBF800000u;
        }
        break;
    }
}

static int is_header(const u32* offsets, u32 found, u32 i) {
    for (u32 k = 0; k < found; ++k) {
        if (offsets[k] == i) return 1;
    }
    return 0;
}

/* Dwords the storm leaves alone: the packet headers, the bodies of DMA_DATA
 * packets (an unaligned fill is a stop of its own) and the register offsets
 * of register packets (a colour or depth target block must be followed by
 * its extent hint, another such stop); random registers come separately. */
static int is_kept(const u32* body, const u32* offsets, u32 found, u32 i) {
    for (u32 k = 0; k < found; ++k) {
        const u32 at = offsets[k];
        if (at == i) return 1;
        const u32 opcode = (body[at] >> 8) & 0xFF;
        const u32 length = ((body[at] >> 16) & 0x3FFF) + 2;
        if (opcode == 0x50 && i > at && i < at + length) return 1;
        if ((opcode == 0x69 || opcode == 0x76 || opcode == 0x79) && i == at + 1) return 1;
    }
    return 0;
}

/* Whether dword i is a type-2 filler between the packets: a packet of one
 * dword, whose header is all of it. */
static int is_filler(const u32* body, u32 dwords, u32 i) {
    for (u32 at = 0; at < dwords && at <= i;) {
        const u32 header = body[at];
        if ((header >> 30) != 3) {
            if (at == i) return (header >> 30) == 2;
            ++at;
            continue;
        }
        at += ((header >> 16) & 0x3FFF) + 2;
    }
    return 0;
}

/* A colour or depth target block, whose count the storm keeps. */
static int is_target_block(const u32* body, u32 at) {
    if (((body[at] >> 8) & 0xFF) != 0x69) return 0;
    const u32 reg = body[at + 1];
    return is_target_register(reg);
}

/* The packet headers keep their opcodes: an unknown opcode is a stop the
 * command processor is meant to take, and the storm looks for the others
 * (so are unaligned fills, hence the DMA_DATA packets stay as written). */
static void mutate(u32* body, u32 dwords, u64 display, u64 cmask, u64 vs, u64 ps) {
    u32 offsets[128];
    const u32 found = packet_headers(body, dwords, offsets, 128);
    const u32 kinds = storm_kinds == 0 ? 0 : (1 + below(storm_kinds)) & storm_kinds;
    if (kinds & kStormBitFlips) { /* bits flipped in packet bodies */
        for (u32 n = 1 + below(8); n > 0; --n) {
            const u32 i = below(dwords);
            if (is_kept(body, offsets, found, i)) continue;
            /* A filler keeps its bits too (its type bits flipped, it is a
             * packet of opcode 0 or a type-0 header), but the bit is drawn
             * all the same, so that the rest of the seed's storm stays as
             * it was. */
            const u32 bit = 1u << below(32);
            if (!is_filler(body, dwords, i)) body[i] ^= bit;
        }
    }
    if (kinds & kStormLongCounts && found != 0) { /* a count past the end of the buffer */
        const u32 at = offsets[below(found)];
        /* Target blocks and their extent hints (NOPs) keep their counts. */
        const int kept = is_target_block(body, at) || ((body[at] >> 8) & 0xFF) == 0x10;
        const u32 count = kept ? 0 : (dwords - at) + below(0x100);
        if (count != 0) {
            body[at] = (body[at] & 0xC000FFFFu) | ((count > 0x3FFF ? 0x3FFF : count) << 16);
        }
    }
    if (kinds & kStormAddresses) { /* addresses past every mapping */
        const u64 named[4] = {display, cmask, vs, ps};
        for (u32 i = 0; i < dwords; ++i) {
            if (is_header(offsets, found, i)) continue;
            for (u32 k = 0; k < 4; ++k) {
                if (body[i] == (u32)(named[k] >> 8) && below(2) == 0) {
                    body[i] = (u32)(address_past_mappings(named[k]) >> 8);
                } else if (i + 1 < dwords && body[i] == (u32)named[k] &&
                           body[i + 1] == (u32)(named[k] >> 32) && below(2) == 0 &&
                           !is_header(offsets, found, i + 1)) {
                    /* A whole 64-bit address (the metadata clear's). */
                    const u64 past = address_past_mappings(named[k]);
                    body[i] = (u32)past;
                    body[i + 1] = (u32)(past >> 32);
                }
            }
        }
    }
    if (kinds & kStormRegisters && found > 2) { /* random registers over one of the frame's */
        const u32 at = offsets[1 + below(found - 2)];
        const u32 length = ((body[at] >> 16) & 0x3FFF) + 2;
        if (length >= 3 && ((body[at] >> 8) & 0xFF) == 0x69 && at + length <= dwords) {
            random_registers(&body[at], length);
        }
    }
    if (kinds & kStormPrograms) { /* garbled programs */
        garble_program(below(2) == 0 ? (u32*)vs : (u32*)ps);
    }
    if (kinds & kStormHeaders) { /* any dword, a header most often */
        for (u32 n = 1 + below(4); n > 0; --n) {
            const u32 i = found != 0 && below(2) == 0 ? offsets[below(found)] : below(dwords);
            body[i] ^= 1u << below(32);
        }
    }
    if (kinds & kStormShortCounts && found != 0) { /* a count too short */
        const u32 at = offsets[below(found)];
        const u32 count = (body[at] >> 16) & 0x3FFF;
        body[at] = (body[at] & 0xC000FFFFu) | (below(count + 1) << 16);
    }
}

/* Submits the `count` command buffers, ends the frame and waits until the
 * label takes value (the last buffer writes it); 9 (exit) when the
 * submission is refused. */
static void submit_labelled(u32 count, u32* const* dcbs, const u32* bytes, volatile u32* label,
                            u32 value) {
    if (sceGnmSubmitCommandBuffers(count, dcbs, bytes, 0, 0) != 0) {
        fail("the frame was refused", 9);
    }
    sceGnmSubmitDone();
    /* Spun for at first: the label of a frame without draws comes soon. */
    for (u32 i = 0; i < 100000; ++i) {
        if (*label == value) return;
    }
    while (*label != value) sceKernelUsleep(100);
}

__attribute__((visibility("default"))) void guest_main(const guest_u64* arguments,
                                                       void (*finalizer)(void)) {
    (void)arguments;
    read_settings();
    start_seed(storm_first_seed);
    void* displays[kStormBuffers];
    void* cmasks[kStormBuffers];
    for (int i = 0; i < kStormBuffers; ++i) {
        displays[i] = map_direct(kDisplayBytes, 64u << 10);
        cmasks[i] = map_direct(kCmaskBytes, 64u << 10);
    }
    u32* const memory = map_direct(64u << 10, 64u << 10);
    u32* const vs = memory;
    u32* const ps = memory + kProgramDwords;
    u32* const dcb = memory + 1024;
    u32* const flip_dcb = memory + 1024 + kCommandDwords;
    u32* const label_dcb = flip_dcb + kFlipDwords;
    volatile u32* const label = label_dcb + kLabelDwords;

    long queue = 0;
    const int handle = open_display("storm flips", displays, kStormBuffers, &queue);
    guest_print("Storm: display buffers registered\n");

    u32 flips = 0;
    u32 frames = 0;
    for (u32 s = 0; s < storm_seeds; ++s) {
        if (s != 0) start_seed(storm_first_seed + s);
        for (long frame = 0; frame < STORM_FRAMES; ++frame, ++frames) {
            const u32 index = (u32)(frame % kStormBuffers);
            for (u32 i = 0; i < kProgramDwords; ++i) vs[i] = 0;
            for (u32 i = 0; i < kProgramDwords; ++i) ps[i] = 0;
            for (u32 i = 0; i < triangle_vs_DWORDS + 7; ++i) vs[i] = triangle_vs[i];
            for (u32 i = 0; i < triangle_ps_DWORDS + 7; ++i) ps[i] = triangle_ps[i];
            random_registers(dcb, kPrefixDwords);
            struct commands c = {dcb + kPrefixDwords, dcb + kPrefixDwords};
            const u32 frame_bytes =
                write_frame(&c, (u64)displays[index], (u64)cmasks[index], (u64)vs, (u64)ps);
            /* The frame less its prepareFlip packet, which goes on alone. */
            const u32 body_dwords = kPrefixDwords + frame_bytes / 4 - kFlipDwords;
            for (u32 i = 0; i < kFlipDwords; ++i) flip_dcb[i] = dcb[body_dwords + i];
            mutate(dcb, body_dwords, (u64)displays[index], (u64)cmasks[index], (u64)vs, (u64)ps);
            if (storm_seeds > 1) {
                write_label(label_dcb, label, frames + 1);
                u32* dcbs[2] = {dcb, label_dcb};
                u32 bytes[2] = {body_dwords * 4, kLabelDwords * 4};
                submit_labelled(2, dcbs, bytes, label, frames + 1);
                continue;
            }
            u32* dcbs[2] = {dcb, flip_dcb};
            u32 bytes[2] = {body_dwords * 4, kFlipDwords * 4};
            flips += submit_timed_flip(2, dcbs, bytes, handle, index, frames, queue, 5000000);
        }
    }
    if (storm_seeds > 1) {
        struct guest_line line = guest_line_start();
        guest_line_text(&line, "Storm: ");
        guest_line_decimal(&line, frames);
        guest_line_text(&line, " frames of ");
        guest_line_decimal(&line, storm_seeds);
        guest_line_text(&line, " seeds done\n");
        guest_line_write(&line);
        if (sceVideoOutClose(handle) != 0) fail("the port did not close", 11);
        finalizer();
        exit(0);
    }
    end_timed_flips("Storm: ", frames, flips, handle, finalizer);
}
