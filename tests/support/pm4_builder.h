#pragma once

// A PM4 packet builder for tests, written apart from the system's own packet
// code: the header layout, the opcodes and the register offsets are taken
// from the AMD headers of the Linux kernel (drivers/gpu/drm/radeon/cikd.h for
// the packets, drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_d.h for the
// registers, whose dword indices are given here with the window bases of
// cikd.h subtracted). pm4_kernel_headers_test compares every number with the
// headers. A builder starts from a buffer's old contents, so that dwords the
// code under test must leave alone keep them in the expected buffer.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace QmTest::Pm4 {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// X(ours, kernel name, value): the type-3 opcodes of cikd.h (PACKET3_*).
#define QM_PM4_OPCODES(X)                                                                      \
    X(Nop, PACKET3_NOP, 0x10)                                                                  \
    X(SetBase, PACKET3_SET_BASE, 0x11)                                                         \
    X(ClearState, PACKET3_CLEAR_STATE, 0x12)                                                   \
    X(IndexBufferSize, PACKET3_INDEX_BUFFER_SIZE, 0x13)                                        \
    X(DispatchDirect, PACKET3_DISPATCH_DIRECT, 0x15)                                           \
    X(DispatchIndirect, PACKET3_DISPATCH_INDIRECT, 0x16)                                       \
    X(DrawIndirect, PACKET3_DRAW_INDIRECT, 0x24)                                               \
    X(DrawIndexIndirect, PACKET3_DRAW_INDEX_INDIRECT, 0x25)                                    \
    X(IndexBase, PACKET3_INDEX_BASE, 0x26)                                                     \
    X(DrawIndex2, PACKET3_DRAW_INDEX_2, 0x27)                                                  \
    X(ContextControl, PACKET3_CONTEXT_CONTROL, 0x28)                                           \
    X(IndexType, PACKET3_INDEX_TYPE, 0x2A)                                                     \
    X(DrawIndirectMulti, PACKET3_DRAW_INDIRECT_MULTI, 0x2C)                                    \
    X(DrawIndexAuto, PACKET3_DRAW_INDEX_AUTO, 0x2D)                                            \
    X(NumInstances, PACKET3_NUM_INSTANCES, 0x2F)                                               \
    X(DrawIndexOffset2, PACKET3_DRAW_INDEX_OFFSET_2, 0x35)                                     \
    X(WriteData, PACKET3_WRITE_DATA, 0x37)                                                     \
    X(DrawIndexIndirectMulti, PACKET3_DRAW_INDEX_INDIRECT_MULTI, 0x38)                         \
    X(WaitRegMem, PACKET3_WAIT_REG_MEM, 0x3C)                                                  \
    X(EventWrite, PACKET3_EVENT_WRITE, 0x46)                                                   \
    X(EventWriteEop, PACKET3_EVENT_WRITE_EOP, 0x47)                                            \
    X(ReleaseMem, PACKET3_RELEASE_MEM, 0x49)                                                   \
    X(AcquireMem, PACKET3_AQUIRE_MEM, 0x58)                                                    \
    X(SetConfigReg, PACKET3_SET_CONFIG_REG, 0x68)                                              \
    X(SetContextReg, PACKET3_SET_CONTEXT_REG, 0x69)                                            \
    X(SetShReg, PACKET3_SET_SH_REG, 0x76)                                                      \
    X(SetUconfigReg, PACKET3_SET_UCONFIG_REG, 0x79)                                            \
    X(SetPredication, PACKET3_SET_PREDICATION, 0x20)                                           \
    X(CondExec, PACKET3_COND_EXEC, 0x22)                                                       \
    X(IndirectBufferConst, PACKET3_INDIRECT_BUFFER_CONST, 0x33)                                \
    X(StrmoutBufferUpdate, PACKET3_STRMOUT_BUFFER_UPDATE, 0x34)                                \
    X(MemSemaphore, PACKET3_MEM_SEMAPHORE, 0x39)                                               \
    X(IndirectBuffer, PACKET3_INDIRECT_BUFFER, 0x3F)                                           \
    X(CopyData, PACKET3_COPY_DATA, 0x40)                                                       \
    X(PfpSyncMe, PACKET3_PFP_SYNC_ME, 0x42)                                                    \
    X(EventWriteEos, PACKET3_EVENT_WRITE_EOS, 0x48)                                            \
    X(DmaData, PACKET3_DMA_DATA, 0x50)                                                         \
    X(Rewind, PACKET3_REWIND, 0x59)                                                            \
    X(SetQueueReg, PACKET3_SET_QUEUE_REG, 0x78)                                                \
    X(WriteConstRam, PACKET3_WRITE_CONST_RAM, 0x81)                                            \
    X(DumpConstRam, PACKET3_DUMP_CONST_RAM, 0x83)                                              \
    X(IncrementCeCounter, PACKET3_INCREMENT_CE_COUNTER, 0x84)                                  \
    X(IncrementDeCounter, PACKET3_INCREMENT_DE_COUNTER, 0x85)                                  \
    X(WaitOnCeCounter, PACKET3_WAIT_ON_CE_COUNTER, 0x86)                                       \
    X(WaitOnDeCounterDiff, PACKET3_WAIT_ON_DE_COUNTER_DIFF, 0x88)

// X(ours, kernel name, value): gfx_7_2_d.h register indices (mm*), in dwords.
#define QM_PM4_REGISTERS(X)                                                                    \
    X(SpiShaderPgmRsrc3Ps, mmSPI_SHADER_PGM_RSRC3_PS, 0x2C07)                                  \
    X(SpiShaderPgmLoPs, mmSPI_SHADER_PGM_LO_PS, 0x2C08)                                        \
    X(SpiShaderPgmHiPs, mmSPI_SHADER_PGM_HI_PS, 0x2C09)                                        \
    X(SpiShaderPgmRsrc1Ps, mmSPI_SHADER_PGM_RSRC1_PS, 0x2C0A)                                  \
    X(SpiShaderPgmRsrc2Ps, mmSPI_SHADER_PGM_RSRC2_PS, 0x2C0B)                                  \
    X(SpiShaderPgmRsrc3Vs, mmSPI_SHADER_PGM_RSRC3_VS, 0x2C46)                                  \
    X(SpiShaderLateAllocVs, mmSPI_SHADER_LATE_ALLOC_VS, 0x2C47)                                \
    X(SpiShaderPgmLoVs, mmSPI_SHADER_PGM_LO_VS, 0x2C48)                                        \
    X(SpiShaderPgmHiVs, mmSPI_SHADER_PGM_HI_VS, 0x2C49)                                        \
    X(SpiShaderPgmRsrc1Vs, mmSPI_SHADER_PGM_RSRC1_VS, 0x2C4A)                                  \
    X(SpiShaderPgmRsrc2Vs, mmSPI_SHADER_PGM_RSRC2_VS, 0x2C4B)                                  \
    X(SpiShaderUserDataVs0, mmSPI_SHADER_USER_DATA_VS_0, 0x2C4C)                               \
    X(SpiShaderPgmRsrc3Gs, mmSPI_SHADER_PGM_RSRC3_GS, 0x2C87)                                  \
    X(SpiShaderPgmLoGs, mmSPI_SHADER_PGM_LO_GS, 0x2C88)                                        \
    X(SpiShaderPgmHiGs, mmSPI_SHADER_PGM_HI_GS, 0x2C89)                                        \
    X(SpiShaderPgmRsrc1Gs, mmSPI_SHADER_PGM_RSRC1_GS, 0x2C8A)                                  \
    X(SpiShaderPgmRsrc2Gs, mmSPI_SHADER_PGM_RSRC2_GS, 0x2C8B)                                  \
    X(SpiShaderPgmRsrc3Es, mmSPI_SHADER_PGM_RSRC3_ES, 0x2CC7)                                  \
    X(SpiShaderPgmLoEs, mmSPI_SHADER_PGM_LO_ES, 0x2CC8)                                        \
    X(SpiShaderPgmHiEs, mmSPI_SHADER_PGM_HI_ES, 0x2CC9)                                        \
    X(SpiShaderPgmRsrc1Es, mmSPI_SHADER_PGM_RSRC1_ES, 0x2CCA)                                  \
    X(SpiShaderPgmRsrc2Es, mmSPI_SHADER_PGM_RSRC2_ES, 0x2CCB)                                  \
    X(SpiShaderUserDataEs0, mmSPI_SHADER_USER_DATA_ES_0, 0x2CCC)                               \
    X(SpiShaderPgmRsrc3Hs, mmSPI_SHADER_PGM_RSRC3_HS, 0x2D07)                                  \
    X(SpiShaderPgmLoHs, mmSPI_SHADER_PGM_LO_HS, 0x2D08)                                        \
    X(SpiShaderPgmHiHs, mmSPI_SHADER_PGM_HI_HS, 0x2D09)                                        \
    X(SpiShaderPgmRsrc1Hs, mmSPI_SHADER_PGM_RSRC1_HS, 0x2D0A)                                  \
    X(SpiShaderPgmRsrc2Hs, mmSPI_SHADER_PGM_RSRC2_HS, 0x2D0B)                                  \
    X(SpiShaderPgmRsrc3Ls, mmSPI_SHADER_PGM_RSRC3_LS, 0x2D47)                                  \
    X(SpiShaderPgmLoLs, mmSPI_SHADER_PGM_LO_LS, 0x2D48)                                        \
    X(SpiShaderPgmHiLs, mmSPI_SHADER_PGM_HI_LS, 0x2D49)                                        \
    X(SpiShaderPgmRsrc1Ls, mmSPI_SHADER_PGM_RSRC1_LS, 0x2D4A)                                  \
    X(SpiShaderPgmRsrc2Ls, mmSPI_SHADER_PGM_RSRC2_LS, 0x2D4B)                                  \
    X(SpiShaderUserDataLs0, mmSPI_SHADER_USER_DATA_LS_0, 0x2D4C)                               \
    X(ComputeNumThreadX, mmCOMPUTE_NUM_THREAD_X, 0x2E07)                                       \
    X(ComputeNumThreadY, mmCOMPUTE_NUM_THREAD_Y, 0x2E08)                                       \
    X(ComputeNumThreadZ, mmCOMPUTE_NUM_THREAD_Z, 0x2E09)                                       \
    X(ComputePgmLo, mmCOMPUTE_PGM_LO, 0x2E0C)                                                  \
    X(ComputePgmHi, mmCOMPUTE_PGM_HI, 0x2E0D)                                                  \
    X(ComputePgmRsrc1, mmCOMPUTE_PGM_RSRC1, 0x2E12)                                            \
    X(ComputePgmRsrc2, mmCOMPUTE_PGM_RSRC2, 0x2E13)                                            \
    X(ComputeResourceLimits, mmCOMPUTE_RESOURCE_LIMITS, 0x2E15)                                \
    X(ComputeStaticThreadMgmtSe0, mmCOMPUTE_STATIC_THREAD_MGMT_SE0, 0x2E16)                    \
    X(ComputeStaticThreadMgmtSe1, mmCOMPUTE_STATIC_THREAD_MGMT_SE1, 0x2E17)                    \
    X(PaScCliprectRule, mmPA_SC_CLIPRECT_RULE, 0xA083)                                         \
    X(CbShaderMask, mmCB_SHADER_MASK, 0xA08F)                                                  \
    X(VgtMaxVtxIndx, mmVGT_MAX_VTX_INDX, 0xA100)                                               \
    X(VgtMinVtxIndx, mmVGT_MIN_VTX_INDX, 0xA101)                                               \
    X(VgtIndxOffset, mmVGT_INDX_OFFSET, 0xA102)                                                \
    X(VgtMultiPrimIbResetIndx, mmVGT_MULTI_PRIM_IB_RESET_INDX, 0xA103)                         \
    X(SpiVsOutConfig, mmSPI_VS_OUT_CONFIG, 0xA1B1)                                             \
    X(SpiPsInputEna, mmSPI_PS_INPUT_ENA, 0xA1B3)                                               \
    X(SpiPsInputAddr, mmSPI_PS_INPUT_ADDR, 0xA1B4)                                             \
    X(SpiPsInControl, mmSPI_PS_IN_CONTROL, 0xA1B6)                                             \
    X(SpiBarycCntl, mmSPI_BARYC_CNTL, 0xA1B8)                                                  \
    X(SpiShaderPosFormat, mmSPI_SHADER_POS_FORMAT, 0xA1C3)                                     \
    X(SpiShaderZFormat, mmSPI_SHADER_Z_FORMAT, 0xA1C4)                                         \
    X(SpiShaderColFormat, mmSPI_SHADER_COL_FORMAT, 0xA1C5)                                     \
    X(CbColorControl, mmCB_COLOR_CONTROL, 0xA202)                                              \
    X(DbShaderControl, mmDB_SHADER_CONTROL, 0xA203)                                            \
    X(PaClClipCntl, mmPA_CL_CLIP_CNTL, 0xA204)                                                 \
    X(PaClVteCntl, mmPA_CL_VTE_CNTL, 0xA206)                                                   \
    X(PaClVsOutCntl, mmPA_CL_VS_OUT_CNTL, 0xA207)                                              \
    X(PaSuPointSize, mmPA_SU_POINT_SIZE, 0xA280)                                               \
    X(PaSuPointMinmax, mmPA_SU_POINT_MINMAX, 0xA281)                                           \
    X(PaSuLineCntl, mmPA_SU_LINE_CNTL, 0xA282)                                                 \
    X(VgtOutputPathCntl, mmVGT_OUTPUT_PATH_CNTL, 0xA284)                                       \
    X(VgtHosMaxTessLevel, mmVGT_HOS_MAX_TESS_LEVEL, 0xA286)                                    \
    X(VgtHosMinTessLevel, mmVGT_HOS_MIN_TESS_LEVEL, 0xA287)                                    \
    X(VgtGsMode, mmVGT_GS_MODE, 0xA290)                                                        \
    X(PaScModeCntl0, mmPA_SC_MODE_CNTL_0, 0xA292)                                              \
    X(PaScModeCntl1, mmPA_SC_MODE_CNTL_1, 0xA293)                                              \
    X(VgtGsPerEs, mmVGT_GS_PER_ES, 0xA295)                                                     \
    X(VgtEsPerGs, mmVGT_ES_PER_GS, 0xA296)                                                     \
    X(VgtGsPerVs, mmVGT_GS_PER_VS, 0xA297)                                                     \
    X(VgtGsOutPrimType, mmVGT_GS_OUT_PRIM_TYPE, 0xA29B)                                        \
    X(IaMultiVgtParam, mmIA_MULTI_VGT_PARAM, 0xA2AA)                                           \
    X(VgtVtxCntEn, mmVGT_VTX_CNT_EN, 0xA2AE)                                                   \
    X(VgtLsHsConfig, mmVGT_LS_HS_CONFIG, 0xA2D6)                                               \
    X(VgtTfParam, mmVGT_TF_PARAM, 0xA2DB)                                                      \
    X(PaSuPolyOffsetDbFmtCntl, mmPA_SU_POLY_OFFSET_DB_FMT_CNTL, 0xA2DE)                        \
    X(VgtGsInstanceCnt, mmVGT_GS_INSTANCE_CNT, 0xA2E4)                                         \
    X(VgtStrmoutConfig, mmVGT_STRMOUT_CONFIG, 0xA2E5)                                          \
    X(PaScAaConfig, mmPA_SC_AA_CONFIG, 0xA2F8)                                                 \
    X(PaSuVtxCntl, mmPA_SU_VTX_CNTL, 0xA2F9)                                                   \
    X(PaClGbVertClipAdj, mmPA_CL_GB_VERT_CLIP_ADJ, 0xA2FA)                                     \
    X(PaClGbVertDiscAdj, mmPA_CL_GB_VERT_DISC_ADJ, 0xA2FB)                                     \
    X(PaClGbHorzClipAdj, mmPA_CL_GB_HORZ_CLIP_ADJ, 0xA2FC)                                     \
    X(PaClGbHorzDiscAdj, mmPA_CL_GB_HORZ_DISC_ADJ, 0xA2FD)                                     \
    X(PaScAaMaskX0Y0X1Y0, mmPA_SC_AA_MASK_X0Y0_X1Y0, 0xA30E)                                   \
    X(PaScAaMaskX0Y1X1Y1, mmPA_SC_AA_MASK_X0Y1_X1Y1, 0xA30F)                                   \
    X(VgtOutDeallocCntl, mmVGT_OUT_DEALLOC_CNTL, 0xA317)                                       \
    X(GrbmGfxIndex, mmGRBM_GFX_INDEX, 0xC200)

namespace Op {
#define QM_PM4_DEFINE(ours, kernel, value) inline constexpr u32 ours = value;
QM_PM4_OPCODES(QM_PM4_DEFINE)
/// A multi-draw with the count read from memory: no public source.
inline constexpr u32 DrawIndexIndirectCountMulti = 0x9D;
/// The console's level-of-detail statistics packet: no public source.
inline constexpr u32 GetLodStats = 0x8E;
} // namespace Op

namespace Reg {
QM_PM4_REGISTERS(QM_PM4_DEFINE)
#undef QM_PM4_DEFINE
} // namespace Reg

// Header layout of cikd.h: PACKET3(op, n) = 3 << 30 | (op & 0xFF) << 8 |
// (n & 0x3FFF) << 16, PACKET3_COMPUTE sets bit 1; bit 0 is the predicate.
inline constexpr u32 kPacketType3 = 3;
inline constexpr u32 kTypeShift = 30;
inline constexpr u32 kCountShift = 16;
inline constexpr u32 kCountMask = 0x3FFF;
inline constexpr u32 kOpcodeShift = 8;
inline constexpr u32 kOpcodeMask = 0xFF;
inline constexpr u32 kComputeBit = 1u << 1;
inline constexpr u32 kPredicateBit = 1u;

// Register windows of cikd.h (PACKET3_SET_*_REG_START), in bytes.
inline constexpr u32 kConfigRegStart = 0x00008000;
inline constexpr u32 kShRegStart = 0x0000B000;
inline constexpr u32 kContextRegStart = 0x00028000;
inline constexpr u32 kUconfigRegStart = 0x00030000;

/// The window-relative offsets that SET_*_REG packets carry.
constexpr u32 ConfigOffset(u32 reg) {
    return reg - kConfigRegStart / 4;
}
constexpr u32 ShOffset(u32 reg) {
    return reg - kShRegStart / 4;
}
constexpr u32 ContextOffset(u32 reg) {
    return reg - kContextRegStart / 4;
}
constexpr u32 UconfigOffset(u32 reg) {
    return reg - kUconfigRegStart / 4;
}

struct HeaderFlags {
    bool compute = false;
    bool predicate = false;
};

/// The header of a packet with body_dwords dwords after it.
constexpr u32 Header(u32 opcode, u32 body_dwords, HeaderFlags flags = {}) {
    return (kPacketType3 << kTypeShift) | (((body_dwords - 1) & kCountMask) << kCountShift) |
           ((opcode & kOpcodeMask) << kOpcodeShift) | (flags.compute ? kComputeBit : 0) |
           (flags.predicate ? kPredicateBit : 0);
}

// Fields of the packet bodies, as the cikd.h macros of the same names place
// them (pm4_fields_test compares them).
constexpr u32 WriteDataDstSel(u32 x) { return x << 8; }           // WRITE_DATA_DST_SEL
inline constexpr u32 kWrOneAddr = 1u << 16;                       // WR_ONE_ADDR
constexpr u32 WaitRegMemFunction(u32 x) { return x; }             // WAIT_REG_MEM_FUNCTION
constexpr u32 WaitRegMemMemSpace(u32 x) { return x << 4; }        // WAIT_REG_MEM_MEM_SPACE
constexpr u32 WaitRegMemEngine(u32 x) { return x << 8; }          // WAIT_REG_MEM_ENGINE
constexpr u32 EventType(u32 x) { return x; }                      // EVENT_TYPE
constexpr u32 EventIndex(u32 x) { return x << 8; }                // EVENT_INDEX
constexpr u32 DataSel(u32 x) { return x << 29; }                  // DATA_SEL
constexpr u32 IntSel(u32 x) { return x << 24; }                   // INT_SEL
inline constexpr u32 kSemSelSignal = 6u << 29;                    // PACKET3_SEM_SEL_SIGNAL
inline constexpr u32 kSemSelWait = 7u << 29;                      // PACKET3_SEM_SEL_WAIT
inline constexpr u32 kSemSignalTypeWrite1 = 1u << 20;             // PACKET3_SEM_SEL_SIGNAL_TYPE
constexpr u32 DmaDataSrcSel(u32 x) { return x << 29; }            // PACKET3_DMA_DATA_SRC_SEL
constexpr u32 DmaDataDstSel(u32 x) { return x << 20; }            // PACKET3_DMA_DATA_DST_SEL
inline constexpr u32 kDmaDataCmdDas = 1u << 27;                   // PACKET3_DMA_DATA_CMD_DAS
// COPY_DATA's control dword, which cikd.h has no macros for, as the kernel's
// amdgpu rings write it (gfx_v8_0.c, gfx_v9_0.c: source 0 a register and 9
// the GPU clock, destination 5 memory, bit 16 a 64-bit count, bit 20 the
// write confirmation); source 1 is memory and 5 the packet's own data.
constexpr u32 CopyDataSrcSel(u32 x) { return x; }
constexpr u32 CopyDataDstSel(u32 x) { return x << 8; }
inline constexpr u32 kCopyDataCount64 = 1u << 16;
inline constexpr u32 kCopyDataWrConfirm = 1u << 20;
inline constexpr u32 kCopyRegister = 0;
inline constexpr u32 kCopyMemory = 1;
inline constexpr u32 kCopyGds = 3;
inline constexpr u32 kCopyImmediate = 5;
inline constexpr u32 kCopyToMemory = 5;
inline constexpr u32 kCopyGpuClock = 9;

// VGT_EVENT_TYPE values of gfx_7_2_enum.h.
inline constexpr u32 kEventCsPartialFlush = 0x07;      // CS_PARTIAL_FLUSH
inline constexpr u32 kEventPsPartialFlush = 0x10;      // PS_PARTIAL_FLUSH
inline constexpr u32 kEventCacheFlushAndInvTs = 0x14;  // CACHE_FLUSH_AND_INV_TS_EVENT
inline constexpr u32 kEventSoVgtStreamoutFlush = 0x1F; // SO_VGTSTREAMOUT_FLUSH
inline constexpr u32 kEventBottomOfPipeTs = 0x28;      // BOTTOM_OF_PIPE_TS
inline constexpr u32 kEventPixelPipeStatDump = 0x39;   // PIXEL_PIPE_STAT_DUMP

// The console's own Nop payloads (no public source).
inline constexpr u32 kMarkerPush = 0x68750001;
inline constexpr u32 kMarkerPop = 0x68750002;
inline constexpr u32 kMarkerSet = 0x68750003;
inline constexpr u32 kMarkerPushColor = 0x6875000E;
inline constexpr u32 kFlipMarker = 0x68750776;
/// The body prefix of a context-register write carried in a Nop.
inline constexpr u32 kCarriedContextTag = 0xC01E0000;

/// An expected command buffer: packets written over the buffer's old contents.
class Builder {
public:
    /// old: what the buffer held before (its size is the buffer's).
    explicit Builder(std::vector<u32> old) : dwords(std::move(old)) {}
    /// A buffer of n dwords that held 0xEE000000 + index.
    static std::vector<u32> Pattern(u32 n);

    u32 Position() const { return pos; }
    /// Moves to dword at without writing.
    Builder& At(u32 at);

    Builder& Raw(std::initializer_list<u32> values);
    Builder& Packet(u32 opcode, std::initializer_list<u32> body, HeaderFlags flags = {});
    /// SET_SH_REG / SET_CONTEXT_REG / SET_UCONFIG_REG of values from the
    /// register (a gfx_7_2_d.h index).
    Builder& SetSh(u32 reg, std::initializer_list<u32> values, HeaderFlags flags = {});
    Builder& SetContext(u32 reg, std::initializer_list<u32> values);
    Builder& SetUconfig(u32 reg, std::initializer_list<u32> values);
    /// The same register write carried in a Nop of the same length.
    Builder& CarriedContext(u32 reg, std::initializer_list<u32> values);
    /// Bytes at a byte offset of the buffer (the position does not move).
    Builder& BytesAt(u32 byte_offset, const void* bytes, std::size_t n);
    /// A Nop from here to dword end - 1: its header and a 0; its other body
    /// dwords keep the old contents.
    Builder& NopTo(u32 end);

    const std::vector<u32>& Dwords() const { return dwords; }

private:
    std::vector<u32> dwords;
    u32 pos = 0;
};

/// A command stream built from nothing: packets appended in order.
class Stream {
public:
    Stream& Raw(std::initializer_list<u32> values);
    Stream& Raw(const std::vector<u32>& values);
    Stream& Packet(u32 opcode, std::initializer_list<u32> body, HeaderFlags flags = {});
    Stream& Packet(u32 opcode, const std::vector<u32>& body, HeaderFlags flags = {});
    /// SET_*_REG of values from a gfx_7_2_d.h register index.
    Stream& SetConfig(u32 reg, std::initializer_list<u32> values);
    Stream& SetSh(u32 reg, std::initializer_list<u32> values, HeaderFlags flags = {});
    Stream& SetContext(u32 reg, std::initializer_list<u32> values);
    Stream& SetUconfig(u32 reg, std::initializer_list<u32> values);
    /// WRITE_DATA to memory (destination select 5) of the values.
    Stream& WriteData(u64 address, std::initializer_list<u32> values);
    /// EVENT_WRITE_EOP of the event with data and interrupt selects.
    Stream& Eop(u64 address, u32 data_sel, u32 int_sel, u64 data,
                u32 event = kEventCacheFlushAndInvTs);
    /// WAIT_REG_MEM on a memory dword: (value & mask) compared with reference.
    Stream& WaitMemory(u64 address, u32 function, u32 reference, u32 mask = 0xFFFFFFFF);
    /// COPY_DATA of the control dword (CopyDataSrcSel, CopyDataDstSel and the
    /// flags) from the source (an address, a register, or the data itself) to
    /// the destination (an address or a register).
    Stream& CopyData(u32 control, u64 source, u64 destination);
    /// EVENT_WRITE of an event without data (a partial flush), index 4.
    Stream& Event(u32 event);
    /// MEM_SEMAPHORE on the 64-bit counter at address; select is
    /// kSemSelWait, or kSemSelSignal with an optional signal type.
    Stream& Semaphore(u64 address, u32 select);
    /// INDIRECT_BUFFER (or, with constant, INDIRECT_BUFFER_CONST) of dwords at address.
    Stream& IndirectBuffer(u64 address, u32 dwords, bool constant = false);

    const std::vector<u32>& Dwords() const { return dwords; }
    u32 Size() const { return static_cast<u32>(dwords.size()); }

private:
    std::vector<u32> dwords;
};

} // namespace QmTest::Pm4
