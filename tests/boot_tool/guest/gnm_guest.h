/* What the drawing samples declare of the console's libraries (direct
 * memory, event queues, video output and the graphics driver), the
 * process-parameter block and the module entry. Included once by each
 * sample program. */
#pragma once

extern void exit(int status) __attribute__((noreturn));

typedef unsigned u32;
typedef unsigned long u64;

/* Direct memory and event queues. */
extern int sceKernelAllocateDirectMemory(long search_start, long search_end, u64 length,
                                         u64 alignment, int memory_type, long* offset);
extern int sceKernelMapDirectMemory(void** address, u64 length, int protection, int flags,
                                    long offset, u64 alignment);
extern int sceKernelCreateEqueue(long* queue, const char* name);
extern int sceKernelWaitEqueue(long queue, void* events, int capacity, int* out,
                               const u32* timeout_us);

/* Video output. */
struct buffer_attribute {
    u32 pixel_format;
    u32 tiling_mode;
    u32 aspect_ratio;
    u32 width;
    u32 height;
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
extern int sceVideoOutOpen(int user_id, int bus_type, int index, const void* parameters);
extern int sceVideoOutClose(int handle);
extern void sceVideoOutSetBufferAttribute(struct buffer_attribute* attribute, u32 pixel_format,
                                          u32 tiling_mode, u32 aspect_ratio, u32 width,
                                          u32 height, u32 pitch_in_pixel);
extern int sceVideoOutRegisterBuffers(int handle, int start_index, void* const* addresses,
                                      int count, const struct buffer_attribute* attribute);
extern int sceVideoOutAddFlipEvent(long queue, int handle, void* user_data);

/* The graphics driver. */
struct vs_registers {
    u32 pgm_lo, pgm_hi, rsrc1, rsrc2, out_config, pos_format, vs_out_cntl;
};
struct ps_registers {
    u32 pgm_lo, pgm_hi, rsrc1, rsrc2, z_format, col_format, input_ena, input_addr, in_control,
        baryc_cntl, db_shader_control, cb_shader_mask;
};
extern int sceGnmSetVsShader(u32* commands, u32 size, const struct vs_registers* registers,
                             u32 modifier);
extern int sceGnmSetPsShader(u32* commands, u32 size, const struct ps_registers* registers);
extern int sceGnmDrawIndexAuto(u32* commands, u32 size, u32 index_count, u32 flags);
extern int sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcbs, const u32* dcb_bytes,
                                             u32* const* ccbs, const u32* ccb_bytes,
                                             u32 video_handle, u32 buffer_index, u32 flip_mode,
                                             long flip_argument);
extern int sceGnmSubmitDone(void);

/* Indirect draws and dispatches, compute programs and compute rings. */
struct cs_registers {
    u32 pgm_lo, pgm_hi, rsrc1, rsrc2, num_thread_x, num_thread_y, num_thread_z;
};
extern int sceGnmSetCsShader(u32* commands, u32 size, const struct cs_registers* registers);
extern int sceGnmDispatchDirect(u32* commands, u32 size, u32 groups_x, u32 groups_y,
                                u32 groups_z, u32 flags);
extern int sceGnmDispatchIndirect(u32* commands, u32 size, u32 data_offset, u32 flags);
extern int sceGnmDrawIndirect(u32* commands, u32 size, u32 data_offset, u32 shader_stage,
                              u32 vertex_sgpr, u32 instance_sgpr, u32 flags);
extern int sceGnmDrawIndexIndirect(u32* commands, u32 size, u32 data_offset, u32 shader_stage,
                                   u32 vertex_sgpr, u32 instance_sgpr, u32 flags);
extern int sceGnmDrawIndirectMulti(u32* commands, u32 size, u32 data_offset, u32 max_count,
                                   u32 shader_stage, u32 vertex_sgpr, u32 instance_sgpr,
                                   u32 flags);
extern int sceGnmDrawIndexIndirectCountMulti(u32* commands, u32 size, u32 data_offset,
                                             u32 max_count, u64 count_address,
                                             u32 shader_stage, u32 vertex_sgpr,
                                             u32 instance_sgpr, u32 flags);
extern int sceGnmMapComputeQueue(u32 pipe, u32 queue, u64 ring_base, u32 ring_dwords,
                                 u32* read_pointer);
extern void sceGnmDingDong(u32 vqueue, u32 next_dword);

/* The process-parameter block; the word at offset 16 is the SDK version. */
__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}
