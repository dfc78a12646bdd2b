#pragma once

// The translator: turns the GCN instructions of one basic block into IR of
// one IR block. One translator serves a whole shader: every block is
// translated in address order, then the prologue that models the registers
// the hardware preloads goes at the head of the first block. Handlers read
// and write operands only through the operand access below.
//
// Guest code the translator cannot handle fails only this shader: an opcode
// without a handler is logged and translation goes on, so every missing one
// is named before the shader fails; refused operands and registers throw
// UntranslatableShader at once.

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

/// The vector register of a guest operand or of an offset from one; a number
/// past v255 fails the shader.
inline IR::VectorReg CheckedVgpr(u32 index) {
    if (index >= IR::NumVectorRegs) {
        throw UntranslatableShader("Vector register v{} is out of range", index);
    }
    return static_cast<IR::VectorReg>(index);
}

/// What the shared logical handlers complement.
enum class NegateMode : u32 {
    None = 0,   // the plain operation
    Src1 = 1,   // the second operand, before the operation
    Result = 2, // the result, after the operation
};

/// How the save-exec forms combine their source with the old mask.
enum class SaveExecOp : u32 {
    And,
    Or,
    Xor,
};

/// The comparison code of the scalar and vector comparisons.
enum class ConditionOp : u32 {
    F = 0,   // constant false
    EQ = 1,
    LG = 2,  // not equal
    GT = 3,
    GE = 4,
    LT = 5,
    LE = 6,
    TRU = 7, // constant true
    U = 8,   // unordered: either float operand is NaN
    O = 9,   // ordered: neither float operand is NaN
};

/// The operation of the buffer, image and data-share atomics.
enum class AtomicOp : u32 {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    Smin = 4,
    Umin = 5,
    Smax = 6,
    Umax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    Fmin = 14,
    Fmax = 15,
    Rsub = 16,
};

/// The values of a fragment input that reads a default instead of a
/// parameter, indexed by its default_value, then by component.
extern const std::array<std::array<f32, 4>, 4> DefaultValTable;
/// The number format of a 16-bit-per-component export format (4 to 8);
/// any other fails the shader.
AmdGpu::NumberFormat NumberFormatCompressed(AmdGpu::ShaderExportFormat format);
/// The components of mask that an uncompressed export format stores; a 16-bit
/// format exported uncompressed fails the shader.
u32 MaskFromExportFormat(u8 mask, AmdGpu::ShaderExportFormat format);

class Translator {
public:
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    /// Appends the IR of insts to block; pc is the block's start address. A
    /// cond other than True and False becomes the block's condition value.
    void Translate(IR::Block* block, u32 pc, IR::Condition cond, std::span<const GcnInst> insts);
    /// Sets up what the hardware preloads, at the head of the first block.
    void EmitPrologue(IR::Block* first_block);
    void TranslateInstruction(const GcnInst& inst);
    /// Logs an opcode that no handler covers and marks the translation failed.
    void LogMissingOpcode(const GcnInst& inst);
    /// The same VGPR for the same slot, above the program's own registers.
    u32 GetScratchVgpr(u32 slot);
    /// The user-data register an SH register offset names, 255 for none.
    u8 UdRegFromShOffset(u16 sh_offset, HwStage stage) const;

    /// Instructions that no handler covered, and the first of them.
    u32 NumMissingOpcodes() const {
        return num_missing_opcodes;
    }
    std::optional<std::pair<Opcode, u32>> FirstMissingOpcode() const {
        return first_missing_opcode;
    }

    // Handler families, by instruction category; TranslateInstruction sends
    // the categories without one to LogMissingOpcode.
    void EmitFlowControl(const GcnInst& inst);
    void EmitScalarAlu(const GcnInst& inst);
    void EmitSOPC(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);

    // Data share: LDS and GDS reads, writes and atomics, the swizzle and
    // the append and consume counters. The GDS bit goes to every access.
    void DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(int bit_size, bool rtn, const GcnInst& inst);
    void DS_MSKOR(int bit_size, bool rtn, const GcnInst& inst);
    void DS_WRXCHG2(int bit_size, bool stride64, const GcnInst& inst);
    /// T is IR::U32 or IR::U64.
    template <typename T>
    void DS_OP(const GcnInst& inst, AtomicOp op, bool rtn);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);
    /// Fragment shaders use only dword accesses at 256-byte steps (spill slots).
    void CheckFragmentSpillAccess(int bit_size, bool is_pair, const GcnInst& inst);
    /// The data of a write from vgpr onwards, of bit_size bits.
    IR::Value DataShareValue(int bit_size, u32 vgpr);
    /// The dword index of an append or consume counter in the GDS.
    IR::U32 DataShareCounter(const GcnInst& inst);

    // Lane access.
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);

    // Fragment interpolation.
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);

    // Exports: colour targets with their export format, swap and number
    // conversion; the depth target with its accepted components.
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);

    /// The fetch-shader call (s_swappc_b64): the attributes its loads read,
    /// written to their VGPRs, in place of the call.
    void EmitFetch(const GcnInst& inst);

    // Scalar memory: one ReadConst or ReadConstBuffer per dword.
    void S_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_MEMTIME(const GcnInst& inst);
    /// The dword offset of the first dword: the immediate, the literal, or
    /// the byte offset in the named register shifted right by 2.
    IR::U32 ScalarMemoryOffset(const GcnInst& inst);

    // Buffer memory: the V# from four scalar registers, the address as
    // (index, vector offset, scalar offset), the addressing mode in the flags.
    void BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                     const GcnInst& inst, u32 bit_size = 32, bool is_signed = false);
    void BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                      const GcnInst& inst, u32 bit_size = 32);
    /// T is IR::U32, IR::U64 or IR::F32.
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    IR::Value BufferHandle(const GcnInst& inst);
    IR::Value BufferAddress(const GcnInst& inst);
    /// The flags word; the format fields only with with_formats (TBUFFER).
    IR::BufferInstInfo BufferInfo(const GcnInst& inst, bool is_typed, bool with_formats);
    /// The address, handle and info of a load or store of num_dwords, and its
    /// first data register; data past v255 fails the shader.
    struct BufferAccess {
        IR::Value address;
        IR::Value handle;
        IR::BufferInstInfo info;
        u32 vdata = 0;
    };
    BufferAccess OpenBufferAccess(const GcnInst& inst, u32 num_dwords, bool is_inst_typed,
                                  bool is_buffer_format);

    // Image memory: the T# (four or eight scalar registers) as an image
    // handle, the address registers raw; patching fits them to the image.
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);

    // Scalar ALU. Every handler reads all its operands (and SCC where it uses
    // it) before its first write, so a destination that is also a source is
    // read with its old value.
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(const GcnInst& inst);
    void S_XOR_B32(const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_NOT_B32(const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_LSHL_B32(const GcnInst& inst);
    void S_LSHL_B64(const GcnInst& inst);
    void S_LSHR_B32(const GcnInst& inst);
    void S_ASHR_I32(const GcnInst& inst);
    void S_ASHR_I64(const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_MUL_I32(const GcnInst& inst);
    void S_BFE(const GcnInst& inst, bool is_signed);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_MOV(const GcnInst& inst);
    void S_MOV_B64(const GcnInst& inst);
    void S_BREV_B32(const GcnInst& inst);
    void S_BCNT1_I32_B32(const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B32(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(const GcnInst& inst, u32 bit_value);
    void S_BITSET_B64(const GcnInst& inst, u32 bit_value);
    void S_SAVEEXEC_B64(NegateMode negate, bool use_or, const GcnInst& inst);
    void S_ABS_I32(const GcnInst& inst);
    void S_LOGIC_B32(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_LSHR_B64(const GcnInst& inst);
    IR::U64 LowBitsMask64(const IR::U32& width);
    void S_BFM_B64(const GcnInst& inst);
    void S_BFE_64(const GcnInst& inst, bool is_signed);
    void S_CMOV_B32(const GcnInst& inst);
    void S_CMOV_B64(const GcnInst& inst);
    void S_WQM_B32(const GcnInst& inst);
    void S_QUADMASK_B32(const GcnInst& inst);
    void S_QUADMASK_B64(const GcnInst& inst);
    void S_BREV_B64(const GcnInst& inst);
    void S_BCNT0_I32_B32(const GcnInst& inst);
    void S_BCNT0_I32_B64(const GcnInst& inst);
    void S_FF0_I32_B32(const GcnInst& inst);
    void S_FF0_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32(const GcnInst& inst);
    void S_FLBIT_I32_I64(const GcnInst& inst);
    void S_SEXT_I32(u32 bits, const GcnInst& inst);
    void S_SAVEEXEC(SaveExecOp op, NegateMode negate, const GcnInst& inst);
    void S_MOVRELS(u32 count, const GcnInst& inst);
    void S_MOVRELD(u32 count, const GcnInst& inst);
    void S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_BITCMP(bool compare_mode, u32 bits, const GcnInst& inst);
    void S_MOVK(const GcnInst& inst, bool is_conditional);
    void S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_ADDK_I32(const GcnInst& inst);
    void S_MULK_I32(const GcnInst& inst);

    /// The hardware's bit-field extract of a word, for every offset below 32
    /// and every width: the word shifted right by the offset (arithmetically
    /// when signed), its low `width` bits kept (all of them from 32 on) and,
    /// when signed, sign-extended from the top kept bit; width 0 gives 0.
    IR::U32 FieldExtract(const IR::U32& base, const IR::U32& offset, const IR::U32& width,
                         bool is_signed);

    /// The integer comparison cond names (F and TRU are constants).
    IR::U1 CompareIntegers(ConditionOp cond, const IR::U32U64& a, const IR::U32U64& b,
                           bool is_signed);

    // Scalar flow control.
    void S_BARRIER();
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);
    void S_GETREG_B32(const GcnInst& inst);
    void S_SETREG_B32(const GcnInst& inst);
    /// The MODE register's rounding and denormal fields the program is compiled with.
    u32 CompiledMode() const;

    // Vector ALU: comparisons, lane masks, carries and relative moves. A
    // per-lane boolean becomes a mask with Ballot, a mask a boolean with
    // InverseBallot; VCC is held as its two words.
    /// A float comparison; ordered false gives the unordered one (true on NaN).
    IR::U1 CompareFloats(ConditionOp cond, const IR::F32F64& a, const IR::F32F64& b, bool ordered);
    void V_CMP_F32(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered = true);
    void V_CMP_F64(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered = true);
    void V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_CLASS_F32(const GcnInst& inst, bool set_exec);
    void V_CMP_CLASS_F64(const GcnInst& inst, bool set_exec);
    void V_CMPX_CLASS_F32(const GcnInst& inst);
    /// The fields of a float the class comparisons read.
    struct FloatFields {
        IR::U32 exponent;
        IR::U1 fraction; // any fraction bit set
        IR::U1 quiet;    // the fraction's top bit
        IR::U1 negative;
    };
    IR::U1 FloatClassMatches(const FloatFields& x, u32 top_exponent, const IR::U32& mask);
    static bool IsFloatCompare(Opcode opcode);
    void V_CMP_FLOAT(const GcnInst& inst);
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(const GcnInst& inst);
    void V_SUBREV_I32(const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(const GcnInst& inst);
    void V_SUBBREV_U32(const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_MAD_I64_I32(const GcnInst& inst);
    /// The per-lane carry as a mask: to dst1 in the 64-bit encoding, else to VCC.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    /// The per-lane carry in, 0 or 1: from src2 in the 64-bit encoding, else from VCC.
    IR::U32 GetCarryIn(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);
    void VMovRelDHelper(u32 dst_base, const IR::U32& value, const IR::U32& m0);
    IR::U32 VMovRelSHelper(u32 src_base, const IR::U32& m0);
    void V_MOV(const GcnInst& inst);

    // Vector ALU: float arithmetic, conversions and cube maps.
    void V_ADD_F32(const GcnInst& inst);
    void V_SUB_F32(const GcnInst& inst);
    void V_SUBREV_F32(const GcnInst& inst);
    void V_MUL_F32(const GcnInst& inst);
    void V_MUL_LEGACY_F32(const GcnInst& inst);
    void V_MAC_F32(const GcnInst& inst);
    void V_MAD_F32(const GcnInst& inst);
    void V_MADMK_F32(const GcnInst& inst);
    void V_FMA_F32(const GcnInst& inst);
    void V_MIN_F32(const GcnInst& inst, bool is_legacy);
    void V_MAX_F32(const GcnInst& inst, bool is_legacy);
    void V_MIN3_F32(const GcnInst& inst);
    void V_MAX3_F32(const GcnInst& inst);
    void V_MED3_F32(const GcnInst& inst);
    void V_LDEXP_F32(const GcnInst& inst);
    void V_FRACT_F32(const GcnInst& inst);
    void V_TRUNC_F32(const GcnInst& inst);
    void V_CEIL_F32(const GcnInst& inst);
    void V_RNDNE_F32(const GcnInst& inst);
    void V_FLOOR_F32(const GcnInst& inst);
    void V_EXP_F32(const GcnInst& inst);
    void V_LOG_F32(const GcnInst& inst);
    void V_RCP_F32(const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_RSQ_F32(const GcnInst& inst);
    void V_SQRT_F32(const GcnInst& inst);
    void V_SIN_F32(const GcnInst& inst);
    void V_COS_F32(const GcnInst& inst);
    void V_FREXP_MANT_F32(const GcnInst& inst);
    void V_FREXP_EXP_I32_F32(const GcnInst& inst);
    void V_ADD_F64(const GcnInst& inst);
    void V_MUL_F64(const GcnInst& inst);
    void V_MAX_F64(const GcnInst& inst);
    void V_FMA_F64(const GcnInst& inst);
    void V_RCP_F64(const GcnInst& inst);
    void V_FLOOR_F64(const GcnInst& inst);
    void V_FRACT_F64(const GcnInst& inst);
    void V_FREXP_MANT_F64(const GcnInst& inst);
    void V_FREXP_EXP_I32_F64(const GcnInst& inst);
    void V_CVT_F32_I32(const GcnInst& inst);
    void V_CVT_F32_U32(const GcnInst& inst);
    void V_CVT_I32_F32(const GcnInst& inst);
    void V_CVT_U32_F32(const GcnInst& inst);
    void V_CVT_FLR_I32_F32(const GcnInst& inst);
    void V_CVT_RPI_I32_F32(const GcnInst& inst);
    void V_CVT_I32_F64(const GcnInst& inst);
    void V_CVT_F64_I32(const GcnInst& inst);
    void V_CVT_F64_U32(const GcnInst& inst);
    void V_CVT_F32_F64(const GcnInst& inst);
    void V_CVT_F64_F32(const GcnInst& inst);
    void V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst);
    void V_CVT_PKNORM_U16_F32(const GcnInst& inst);
    void V_CVT_PKNORM_I16_F32(const GcnInst& inst);
    void V_CVT_PKRTZ_F16_F32(const GcnInst& inst);
    void V_CVT_PK_U16_U32(const GcnInst& inst);
    void V_CVT_PK_I16_I32(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);
    void V_CUBEID_F32(const GcnInst& inst);
    void V_CUBESC_F32(const GcnInst& inst);
    void V_CUBETC_F32(const GcnInst& inst);
    void V_CUBEMA_F32(const GcnInst& inst);
    /// The result of the face whose axis has the largest magnitude (ties to Z, then Y).
    IR::F32 SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z,
                             const IR::F32& x_res, const IR::F32& y_res, const IR::F32& z_res);

    // Vector ALU: integer, bit-field, 16-bit, packed and mixed-precision operations.
    void V_MIN_I32(const GcnInst& inst);
    void V_MIN_U32(const GcnInst& inst);
    void V_MAX_U32(bool is_signed, const GcnInst& inst);
    void V_MIN3_U32(bool is_signed, const GcnInst& inst);
    void V_MAX3_U32(bool is_signed, const GcnInst& inst);
    void V_MED3_U32(bool is_signed, const GcnInst& inst);
    void V_LSHR_B32(const GcnInst& inst);
    void V_ASHR_I32(const GcnInst& inst);
    void V_LSHL_B32(const GcnInst& inst);
    void V_LSHRREV_B32(const GcnInst& inst);
    void V_ASHRREV_I32(const GcnInst& inst);
    void V_LSHLREV_B32(const GcnInst& inst);
    void V_AND_B32(const GcnInst& inst);
    void V_OR_B32(bool is_xor, const GcnInst& inst);
    void V_NOT_B32(const GcnInst& inst);
    void V_BFREV_B32(const GcnInst& inst);
    void V_BCNT_U32_B32(const GcnInst& inst);
    void V_MBCNT_U32_B32(bool is_high, const GcnInst& inst);
    void V_FFBL_B32(const GcnInst& inst);
    void V_FFBH_U32(const GcnInst& inst);
    void V_FFBH_I32(const GcnInst& inst);
    void V_BFM_B32(const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    void V_BFI_B32(const GcnInst& inst);
    void V_ALIGNBIT_B32(const GcnInst& inst);
    void V_ALIGNBYTE_B32(const GcnInst& inst);
    void V_MUL_LO_U32(const GcnInst& inst);
    void V_MUL_HI_U32(bool is_signed, const GcnInst& inst);
    void V_MUL_I32_I24(const GcnInst& inst, bool is_signed);
    void V_MAD_I32_I24(const GcnInst& inst, bool is_signed);
    void V_ADD3_U32(const GcnInst& inst);
    void V_LSHL_ADD_U32(const GcnInst& inst);
    void V_ADD_LSHL_U32(const GcnInst& inst);
    void V_LSHL_OR_B32(const GcnInst& inst);
    void V_AND_OR_B32(const GcnInst& inst);
    void V_OR3_B32(const GcnInst& inst);
    void V_SAD_U32(const GcnInst& inst);
    void V_SAD_U8(const GcnInst& inst);
    void V_SAD_HI_U8(const GcnInst& inst);
    void V_SAD_U16(const GcnInst& inst);
    void V_MSAD_U8(const GcnInst& inst);
    IR::U32 PackedAbsoluteDifferences(const IR::U32& a, const IR::U32& b, u32 width, bool masked);
    void V_LSHL_B64(const GcnInst& inst);
    void V_LSHR_B64(const GcnInst& inst);
    void V_ASHR_I64(const GcnInst& inst);
    void V_LSHRREV_B16(const GcnInst& inst);
    void V_ASHRREV_I16(const GcnInst& inst);
    void V_LSHLREV_B16(const GcnInst& inst);
    void V_ADD_F16(const GcnInst& inst);
    void V_SUB_F16(const GcnInst& inst);
    void V_MUL_F16(const GcnInst& inst);
    void V_MAX_F16(const GcnInst& inst);
    void V_MIN_F16(const GcnInst& inst);
    void V_MIN3_F16(const GcnInst& inst);
    void V_MAX3_F16(const GcnInst& inst);
    void V_MED3_F16(const GcnInst& inst);
    void V_PK_ADD_I16(const GcnInst& inst);
    void V_PK_SUB_I16(const GcnInst& inst);
    void V_PK_ADD_U16(const GcnInst& inst);
    void V_PK_SUB_U16(const GcnInst& inst);
    void V_PK_MUL_LO_U16(const GcnInst& inst);
    void V_PK_MAD_U16(const GcnInst& inst);
    void V_PK_MAX_U16(const GcnInst& inst);
    void V_PK_MIN_U16(const GcnInst& inst);
    void V_PK_LSHLREV_B16(const GcnInst& inst);
    void V_PK_LSHRREV_B16(const GcnInst& inst);
    void V_PK_ADD_F16(const GcnInst& inst);
    void V_PK_MUL_F16(const GcnInst& inst);
    void V_PK_MIN_F16(const GcnInst& inst);
    void V_PK_MAX_F16(const GcnInst& inst);
    void V_PK_FMA_F16(const GcnInst& inst);
    void V_MAD_MIX_F32(const GcnInst& inst);
    void V_MAD_MIXLO_F16(const GcnInst& inst);
    void V_MAD_MIXHI_F16(const GcnInst& inst);

    // Operand access. Inline constants keep their bit patterns (an integer
    // constant read as a float is the float with that bit pattern); input
    // modifiers apply absolute value, then negation; writers apply the output
    // multiplier, then clamp, to float values.

    /// IR::U32 or IR::F32.
    template <typename T = IR::U32>
    T GetSrc(const InstOperand& operand);
    /// The half op_sel selects: zero- or sign-extended (U32), or widened (F32).
    template <typename T = IR::U32, bool is_signed = false>
    T GetSrc16(const InstOperand& operand);
    /// IR::U64 or IR::F64, from a register pair or a constant.
    template <typename T = IR::U64>
    T GetSrc64(const InstOperand& operand);
    /// The halves op_sel and op_sel_hi select, as (lo, hi).
    template <typename T = IR::U32, bool is_signed = false>
    std::pair<T, T> GetSrcPk(const InstOperand& operand);
    /// A 32-bit float, or one half of a register widened (mixed precision).
    IR::F32 GetSrcMix(const InstOperand& operand);

    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    /// Writes the half op_sel selects; the other half keeps its bits.
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    /// Writes (lo, hi) as two packed halves.
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    IR::IREmitter ir;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    u32 next_vgpr_num;
    std::unordered_map<u32, u32> vgpr_map;
    /// Fragment stage: the barycentric attribute each of the first 16 VGPRs holds.
    std::array<IR::Attribute, 16> vgpr_to_interp{};
    /// What the fetch shader loads, once the fetch-shader call is translated.
    std::optional<FetchShaderData> fetch_data;
    /// While an instruction is translated: the byte address just behind it.
    u32 pc = 0;

private:
    void EmitFragmentPrologue();
    void EmitVertexPrologue();
    void EmitGeometryPrologue();
    void EmitComputePrologue(u32 first_free_sgpr);
    void EmitTessControlPrologue(u32 first_free_sgpr);
    void EmitTessEvalPrologue();

    /// A source value before input modifiers.
    template <typename T>
    T ReadSource(const InstOperand& operand);
    IR::U32 ReadRegisterWord(const InstOperand& operand);
    IR::U32 ExecWord(bool high);
    template <typename T>
    T ApplyInputModifiers(const InstOperand& operand, T value);
    template <typename T>
    T ApplyOutputModifiers(const InstOperand& operand, T value);

    u32 num_missing_opcodes = 0;
    /// Hardware-register reads of 0 and dropped writes are logged once per shader.
    bool logged_hwreg_read = false;
    bool logged_hwreg_write = false;
    std::optional<std::pair<Opcode, u32>> first_missing_opcode;
};

/// The common part of the sample and gather handlers: the ImageSampleRaw of
/// the instruction with its address registers in the hardware's order (at
/// most 13, the unused slots 0.0); one float for a depth-compare sample,
/// else four.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, IR::ScalarReg tsharp_reg,
                          IR::ScalarReg ssharp_reg, IR::VectorReg vaddr, bool gather, unsigned pc);

} // namespace Shader::Gcn
