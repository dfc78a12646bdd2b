#pragma once

// libSceGnmDriver as the game calls it (the game's calling convention, System V
// x86-64): the packet writers that put PM4 packets into the game's command
// buffers, the default hardware and context state, submission of command
// buffers with and without a flip, compute rings and their doorbells, the
// graphics events and the entry points with fixed answers.
//
// Packet writers keep no state and touch nothing but the dwords they are given;
// a failed check answers -1 (0xFFFFFFFF) and leaves every dword unchanged.

#include <array>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::GnmDriver {

/// A refused submission argument.
constexpr s32 ORBIS_GNM_ERROR_SUBMISSION_FAILED_INVALID_ARGUMENT = static_cast<s32>(0x80D11000);
/// Refused compute-ring mappings.
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_PIPE_ID = static_cast<s32>(0x80D17000);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_QUEUE_ID = static_cast<s32>(0x80D17001);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_SIZE = static_cast<s32>(0x80D17002);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_RING_BASE_ADDR = static_cast<s32>(0x80D17003);
constexpr s32 ORBIS_GNM_ERROR_COMPUTEQUEUE_INVALID_READ_PTR_ADDR = static_cast<s32>(0x80D17004);
/// The failure answer of unimplemented entry points and unknown built-in shaders.
constexpr s32 ORBIS_GNM_ERROR_FAILURE = static_cast<s32>(0x8EEE00FF);

/// The game's compiled SDK version, read by RegisterLib (0 when unreadable);
/// it picks the default-state sequences.
extern u32 sdk_version;

/// Makes the command processor, reads the SDK version, connects the
/// submission throttle to GpuIdle and adds the 254 symbol records.
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

// Shader register records, as the game's shader toolchain lays them out
// (little-endian u32 words; the program address is the byte address >> 8).

struct VsStageRegisters {
    u32 spi_shader_pgm_lo_vs;
    u32 spi_shader_pgm_hi_vs; ///< must be 0
    u32 spi_shader_pgm_rsrc1_vs;
    u32 spi_shader_pgm_rsrc2_vs;
    u32 spi_vs_out_config;
    u32 spi_shader_pos_format;
    u32 pa_cl_vs_out_cntl;
};

struct PsStageRegisters {
    u32 spi_shader_pgm_lo_ps;
    u32 spi_shader_pgm_hi_ps; ///< must be 0
    u32 spi_shader_pgm_rsrc1_ps;
    u32 spi_shader_pgm_rsrc2_ps;
    u32 spi_shader_z_format;
    u32 spi_shader_col_format;
    u32 spi_ps_input_ena;
    u32 spi_ps_input_addr;
    u32 spi_ps_in_control;
    u32 spi_baryc_cntl;
    u32 db_shader_control;
    u32 cb_shader_mask;
};

struct CsStageRegisters {
    u32 compute_pgm_lo;
    u32 compute_pgm_hi; ///< must be 0
    u32 compute_pgm_rsrc1;
    u32 compute_pgm_rsrc2;
    u32 compute_num_thread_x;
    u32 compute_num_thread_y;
    u32 compute_num_thread_z;
};

struct EsStageRegisters {
    u32 spi_shader_pgm_lo_es;
    u32 spi_shader_pgm_hi_es; ///< must be 0
    u32 spi_shader_pgm_rsrc1_es;
    u32 spi_shader_pgm_rsrc2_es;
};

struct LsStageRegisters {
    u32 spi_shader_pgm_lo_ls;
    u32 spi_shader_pgm_hi_ls; ///< must be 0
    u32 spi_shader_pgm_rsrc1_ls;
    u32 spi_shader_pgm_rsrc2_ls;
};

struct GsStageRegisters {
    u32 spi_shader_pgm_lo_gs;
    u32 spi_shader_pgm_hi_gs; ///< must be 0
    u32 spi_shader_pgm_rsrc1_gs;
    u32 spi_shader_pgm_rsrc2_gs;
    u32 vgt_strmout_config;
    u32 vgt_gs_out_prim_type;
    u32 vgt_gs_instance_cnt;
};

struct HsStageRegisters {
    u32 spi_shader_pgm_lo_hs;
    u32 spi_shader_pgm_hi_hs; ///< must be 0
    u32 spi_shader_pgm_rsrc1_hs;
    u32 spi_shader_pgm_rsrc2_hs;
    u32 vgt_tf_param;
    u32 vgt_hos_max_tess_level;
    u32 vgt_hos_min_tess_level;
};

// Draw, dispatch and VGT-control packets. Each needs exactly its reservation.

s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags, u32 type);
s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags);
s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags);
s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset,
                                 u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                            u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                            u32 flags);
s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags);
s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags);
s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 modifier);
s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_sz_minus_one,
                        u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode);
s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size);
/// Not supported: an "(STUBBED) called" line at Error, 0.
s32 sceGnmDrawOpaqueAuto();
/// Not supported: the process stops (exit code 23).
[[noreturn]] void sceGnmDrawIndexMultiInstanced();
[[noreturn]] void sceGnmDrawIndirectCountMulti();

// Shader-stage packets. Sizes are minimums; the packets and their filler span
// exactly the stage's reservation.

s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const VsStageRegisters* vs_regs, u32 modifier);
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const VsStageRegisters* vs_regs, u32 modifier);
s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs);
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs);
s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const CsStageRegisters* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const CsStageRegisters* cs_regs,
                                  u32 modifier);
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const EsStageRegisters* es_regs, u32 modifier);
s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const GsStageRegisters* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const GsStageRegisters* gs_regs);
s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const HsStageRegisters* hs_regs, u32 ls_hs_config);
s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const HsStageRegisters* hs_regs,
                         u32 ls_hs_config);
s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const LsStageRegisters* ls_regs, u32 modifier);
/// Built-in vertex program 0 (a full-screen rectangle); 0x8EEE00FF for another id.
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);
/// Built-in pixel programs 0 and 1 (zero colour); 0x8EEE00FF for another id.
s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);

/// The built-in programs, each at a 256-byte aligned address and followed by
/// its shader trailer.
enum class EmbeddedShader : u32 { Vs = 0, Ps0 = 1, Ps1 = 2 };
struct EmbeddedProgram {
    const u32* code;
    u32 code_dwords;  ///< the instructions
    u32 total_dwords; ///< with the trailer
};
EmbeddedProgram GetEmbeddedProgram(EmbeddedShader shader);

// Default hardware and context state. Each answers the dwords that the state
// occupies, or 0 when the size is not accepted (nothing is written).

u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size);
u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextStateInternalSize();

// Markers and waits.

s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker);
s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker);
s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 colour);
s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size);
s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size);
s32 sceGnmInsertThreadTraceMarker();
/// Waits until the display buffer's flip label reads 0; a video-out handle
/// that names no open port is an assertion stop.
s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx);
s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 cmp_func,
                               u32 ref);

// Submission and flip.

s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes,
                                          u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                      u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32 workload, u32 count,
                                                 u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                                 u32 buf_idx, u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitDone();
/// 1 while submissions may go ahead, 0 while they wait for the GPU's idle report.
s32 sceGnmAreSubmitsAllowed();

// Compute rings.

s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, VAddr ring_base_addr, u32 ring_size_dw,
                          u32* read_ptr_addr);
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, VAddr ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32 priority);
s32 sceGnmUnmapComputeQueue(u32 vqid);
void sceGnmDingDong(u32 vqid, u32 next_offs_dw);
void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64 workload);
s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload);
s32 sceGnmEndWorkload(u64 workload);
s32 sceGnmCreateWorkloadStream(u64 stream_name, u32* workload_stream);

/// The ring offset, in dwords, up to which each virtual queue (index vqid - 1)
/// has been handed to the command processor.
extern std::array<u32, 56> asc_next_offs_dw;

// Graphics events.

/// 0, or 0x80020009 for a handle that names no queue. Adding the same id to
/// the same queue again replaces the earlier connection.
s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata);
/// 0, or 0x80020009 for a handle that names no queue.
s32 sceGnmDeleteEqEvent(s64 eq, u64 id);
/// The id that fired the event.
u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev);

// Fixed answers.

/// 800,000,000 Hz, the base console model's GPU core clock.
u64 sceGnmGetGpuCoreClockFrequency();
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress();
u32 sceGnmGetOffChipTessellationBufferSize();
s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 unused, s32 logical_cu_mask);

} // namespace Libraries::GnmDriver
