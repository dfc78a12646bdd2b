/* The command-buffer helpers the drawing samples share: a failure that names
 * the sample and exits, a count printed in decimal (each line in one write),
 * direct memory mapped at
 * an address the kernel picks, and PM4 type-3 packets written into a command
 * buffer, the screen state of a full-frame pass, and one frame's submission
 * with its flip waited for. The including program
 * defines SAMPLE_TAG (the text before its messages) and the enum constants
 * kProtection, kMemoryType, kWidth and kHeight first. */
#pragma once

static void fail(const char* message, int code) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, SAMPLE_TAG);
    guest_line_text(&line, message);
    guest_line_text(&line, "\n");
    guest_line_write(&line);
    exit(code);
}

/* before, the count in decimal and after, in one write. */
static void print_count(const char* before, u32 count, const char* after) {
    struct guest_line line = guest_line_start();
    guest_line_text(&line, before);
    guest_line_decimal(&line, count);
    guest_line_text(&line, after);
    guest_line_write(&line);
}

/* Maps length bytes of direct memory at an address the kernel picks. */
static void* map_direct(u64 length, u64 alignment) {
    long offset = 0;
    if (sceKernelAllocateDirectMemory(0, 1l << 36, length, alignment, kMemoryType, &offset) != 0) {
        fail("direct memory cannot be allocated", 3);
    }
    void* address = 0;
    if (sceKernelMapDirectMemory(&address, length, kProtection, 0, offset, alignment) != 0) {
        fail("direct memory cannot be mapped", 4);
    }
    return address;
}

/* A command buffer being written. */
struct commands {
    u32* begin;
    u32* at;
};

static u32 type3(u32 opcode, u32 body_dwords) {
    return 0xC0000000u | ((body_dwords - 1) << 16) | (opcode << 8);
}

static void emit(struct commands* c, u32 dword) {
    *c->at++ = dword;
}

/* SET_CONTEXT_REG of count registers from the context register index reg. */
static void set_context(struct commands* c, u32 reg, const u32* values, u32 count) {
    emit(c, type3(0x69, count + 1));
    emit(c, reg - 0xA000);
    for (u32 i = 0; i < count; ++i) emit(c, values[i]);
}

static void set_context1(struct commands* c, u32 reg, u32 value) {
    set_context(c, reg, &value, 1);
}

static void set_uconfig1(struct commands* c, u32 reg, u32 value) {
    emit(c, type3(0x79, 2));
    emit(c, reg - 0xC000);
    emit(c, value);
}

static u32 float_bits(float value) {
    union {
        float f;
        u32 u;
    } bits;
    bits.f = value;
    return bits.u;
}

/* The screen state of a full-frame pass: the kWidth x kHeight viewport with Y
 * up (NDC (-1, 1) is the top left pixel corner), depths 0 to 1, every
 * viewport scale and offset on with W as given, PA_CL_CLIP_CNTL as given, no
 * culling, the screen, window (offset 0), generic and viewport-0 scissors over
 * the whole frame, parameter 0 to the pixel program's attribute 0, and the
 * primitive type (VGT_PRIMITIVE_TYPE: 4 a list of triangles, 6 a strip). */
static void screen_state(struct commands* c, u32 clip_control, u32 primitive_type) {
    const u32 viewport[6] = {float_bits(kWidth / 2.0f), float_bits(kWidth / 2.0f),
                             float_bits(-kHeight / 2.0f), float_bits(kHeight / 2.0f),
                             float_bits(1.0f), float_bits(0.0f)};
    set_context(c, 0xA10F, viewport, 6);
    const u32 depth_range[2] = {0, float_bits(1.0f)};
    set_context(c, 0xA0B4, depth_range, 2); /* PA_SC_VPORT_ZMIN_0 / ZMAX_0 */
    set_context1(c, 0xA206, 0x3F | (1u << 10)); /* PA_CL_VTE_CNTL */
    set_context1(c, 0xA204, clip_control);      /* PA_CL_CLIP_CNTL */
    set_context1(c, 0xA205, 0);                 /* PA_SU_SC_MODE_CNTL: no culling */
    const u32 full[2] = {0, kWidth | (kHeight << 16)};
    const u32 window_full[2] = {1u << 31, kWidth | (kHeight << 16)};
    set_context(c, 0xA00C, full, 2);
    set_context1(c, 0xA080, 0);
    set_context(c, 0xA081, window_full, 2);
    set_context(c, 0xA090, window_full, 2);
    set_context(c, 0xA094, window_full, 2);
    set_context1(c, 0xA08D, 0); /* PA_SC_CLIPRECT_RULE */
    set_context1(c, 0xA191, 0); /* SPI_PS_INPUT_CNTL_0 */
    set_uconfig1(c, 0xC242, primitive_type);
}

/* Submits the command buffer dcb of `bytes` bytes, which flips display buffer
 * `index` of the port `handle` as frame `frame`, and waits on `queue` for the
 * flip's event: 9 when the submission is refused, 10 when no event comes. */
static void submit_and_flip(u32* dcb, u32 bytes, int handle, int index, long frame, long queue) {
    u32* dcbs[1] = {dcb};
    if (sceGnmSubmitAndFlipCommandBuffers(1, dcbs, &bytes, 0, 0, (u32)handle, index, 1, frame) !=
        0) {
        fail("the frame was refused", 9);
    }
    sceGnmSubmitDone();
    unsigned char event[32];
    int got = 0;
    if (sceKernelWaitEqueue(queue, event, 1, &got, 0) != 0 || got != 1) {
        fail("the flip event did not come", 10);
    }
}
