/* Packets that the samples beside the triangle write themselves: shader
 * registers, a buffer's V#, the base of indirect arguments and the command
 * buffer that writes a label at the end of the pipe. Included after
 * triangle.c, whose command-buffer helpers they use. */
#pragma once

/* SET_SH_REG of count registers from the SH offset, for the shader type. */
static inline void set_sh(struct commands* c, u32 offset, const u32* values, u32 count,
                          u32 compute) {
    emit(c, type3(0x76, count + 1) | (compute << 1));
    emit(c, offset);
    for (u32 i = 0; i < count; ++i) emit(c, values[i]);
}

/* A V# of bytes bytes of raw dwords. */
static inline void buffer_sharp(u32* sharp, u64 address, u32 bytes) {
    sharp[0] = (u32)address;
    sharp[1] = (u32)(address >> 32) & 0xFFFF;
    sharp[2] = bytes;
    /* X Y Z W selects, UINT numbers of format 32. */
    sharp[3] = 4u | (5u << 3) | (6u << 6) | (7u << 9) | (4u << 12) | (4u << 15);
}

/* SET_BASE of the indirect arguments the draws and dispatches read. */
static inline void set_base(struct commands* c, u64 address) {
    emit(c, type3(0x11, 3));
    emit(c, 1);
    emit(c, (u32)address);
    emit(c, (u32)(address >> 32));
}

/* The command buffer of six dwords that writes value to the label at the
 * end of the pipe. */
static inline void write_label(u32* at, volatile u32* label, u32 value) {
    at[0] = type3(0x47, 5);
    at[1] = 0x28u | (5u << 8); /* the cache flush and timestamp event */
    at[2] = (u32)(u64)label;
    at[3] = ((u32)((u64)label >> 32) & 0xFFFF) | (1u << 29); /* 32 bits of data */
    at[4] = value;
    at[5] = 0;
}
