#pragma once

// The decoded form of one GCN instruction. Everything after the decoder reads
// only these records, never raw instruction words. Kept free of heavy includes:
// IR programs hold a list of GcnInst.

#include <array>
#include <optional>

#include "common/types.h"

namespace Shader::Gcn {

// Each value is the encoding's fixed bit pattern in the first word.
enum class InstEncoding : u32 {
    SOP2 = 0x80000000,
    SOPK = 0xB0000000,
    SOP1 = 0xBE800000,
    SOPC = 0xBF000000,
    SOPP = 0xBF800000,
    SMRD = 0xC0000000,
    VINTRP = 0xC8000000,
    VOP2 = 0x00000000,
    VOPC = 0x7C000000,
    VOP1 = 0x7E000000,
    VOP3P = 0xCC000000,
    VOP3 = 0xD0000000,
    DS = 0xD8000000,
    MUBUF = 0xE0000000,
    MTBUF = 0xE8000000,
    MIMG = 0xF0000000,
    EXP = 0xF8000000,
    ILLEGAL = 1,
};

// The first Opcode of each encoding: an instruction's Opcode is this base plus
// its raw opcode field (VOP3 forms of one-word operations excepted).
enum OpcodeBase : u32 {
    OpBase_SOP2 = 0,
    OpBase_SOPK = 45,
    OpBase_SOP1 = 67,
    OpBase_SOPC = 121,
    OpBase_SOPP = 138,
    OpBase_VOPC = 165,
    OpBase_VOP2 = 413,
    OpBase_VOP1 = 473,
    OpBase_VOP3 = 559,
    OpBase_VINTRP = 1583,
    OpBase_SMRD = 1586,
    OpBase_DS = 1618,
    OpBase_MUBUF = 1874,
    OpBase_MTBUF = 1988,
    OpBase_MIMG = 1996,
    OpBase_EXP = 2108,
    OpBase_VOP3P = 2109,
};

enum class Opcode : u32 {
#define QM_GCN_OP(enc, raw, name, ...) name = OpBase_##enc + (raw),
#define QM_GCN_VOP3_FORM(...)
#include "shader_recompiler/frontend/opcodes.inc"
#undef QM_GCN_OP
#undef QM_GCN_VOP3_FORM
};

enum class InstCategory : u32 {
    Undefined = 0,
    ScalarALU = 1,
    ScalarMemory = 2,
    VectorALU = 3,
    VectorMemory = 4,
    FlowControl = 5,
    DataShare = 6,
    VectorInterpolation = 7,
    Export = 8,
    DebugProfile = 9,
};

enum class ScalarType : u32 {
    Undefined = 0,
    Any = 1,
    Uint16 = 2,
    Uint32 = 3,
    Uint64 = 4,
    Sint16 = 5,
    Sint32 = 6,
    Sint64 = 7,
    Float16 = 8,
    Float32 = 9,
    Float64 = 10,
};

// Numbered as the hardware's operand codes.
enum class OperandField : u32 {
    ScalarGPR = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    ConstZero = 128,
    SignedConstIntPos = 129,
    SignedConstIntNeg = 193,
    ConstFloatPos_0_5 = 240,
    ConstFloatNeg_0_5 = 241,
    ConstFloatPos_1_0 = 242,
    ConstFloatNeg_1_0 = 243,
    ConstFloatPos_2_0 = 244,
    ConstFloatNeg_2_0 = 245,
    ConstFloatPos_4_0 = 246,
    ConstFloatNeg_4_0 = 247,
    ConstFloatInvTwoPi = 248, // 1/(2*pi), bits 0x3E22F983
    Sdwa = 249,
    Dpp = 250,
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    LdsDirect = 254,
    LiteralConst = 255,
    VectorGPR = 256,
    Undefined = 0xFFFFFFFF,
};

enum class DppCtrl : u16 {
    DppQuadPerm = 0,
    DppRowShl = 0x101,
    DppRowShr = 0x111,
    DppRowRor = 0x121,
    DppRowMirror = 0x140,
    DppRowHalfMirror = 0x141,
};

struct DppOperation {
    DppCtrl ctrl{};
    u16 value{};
    bool bound_ctrl{};
    u8 row_mask{};
    u8 bank_mask{};
};

struct InputModifiers {
    bool neg{};
    bool neg_hi{};
    bool abs{};
    bool sext{};
};

struct OutputModifiers {
    bool clamp{};
    float multiplier{}; // 0.0 means none
};

// Ordered by size, so that an operand takes 40 bytes: a program's decoded
// instructions are walked several times before translation.
struct InstOperand {
    OperandField field = OperandField::Undefined;
    ScalarType type = ScalarType::Undefined;
    u32 code = 0xFFFFFFFF;
    InputModifiers input_modifier{};
    OutputModifiers output_modifier{};
    bool op_sel{};
    bool op_sel_hi{};
    u8 sdwa_dst_unused = 3; // 3: none
    u8 sdwa_sel = 7;        // 0-3 a byte, 4-5 a word, 6 the dword, 7 none
    std::optional<DppOperation> dpp{};
};
static_assert(sizeof(InstOperand) <= 40);

// Bits of the MIMG control's `mod` field.
enum MimgModifier : u32 {
    MimgLod = 1u << 0,
    MimgBias = 1u << 1,
    MimgLodClamp = 1u << 2,
    MimgDerivative = 1u << 3,
    MimgCoarseDerivative = 1u << 4,
    MimgLevel0 = 1u << 5,
    MimgPcf = 1u << 6,
    MimgOffsets = 1u << 7,
};

// Per-encoding views of the 64-bit control record (bit 0 is bit 0 of the first word).
struct InstControlSOPK {
    s64 simm : 16;
    u64 : 48;
};
using InstControlSOPP = InstControlSOPK;

struct InstControlSMRD {
    u64 offset : 8;
    u64 imm : 1;
    u64 count : 5; // dwords loaded, written by the decoder
    u64 : 50;
};

struct InstControlVINTRP {
    u64 : 8;
    u64 attr_chan : 2;
    u64 attr : 6;
    u64 : 48;
};

struct InstControlVOP3 {
    u64 : 8;
    u64 abs : 3;
    u64 clamp : 1;
    u64 op_sel : 4;
    u64 : 43;
    u64 omod : 2;
    u64 neg : 3;
};

struct InstControlVOP3P {
    u64 : 8;
    u64 neg_hi : 3;
    u64 op_sel : 3;
    u64 op_sel_hi_2 : 1;
    u64 clamp : 1;
    u64 : 43;
    u64 op_sel_hi_01 : 2;
    u64 neg : 3;

    bool get_op_sel_hi(int idx) const;
};

struct InstControlDS {
    u64 offset0 : 8;
    u64 offset1 : 8;
    u64 : 1;
    u64 gds : 1;
    u64 dual : 1;
    u64 sign : 1;
    u64 relative : 1;
    u64 stride64 : 1;
    u64 byte : 1;
    u64 short_ : 1; // a 16-bit access
    u64 dword : 1;
    u64 qword : 1;
    u64 : 38;
};

struct InstControlMUBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 lds : 1;
    u64 : 1;
    u64 op : 7;
    u64 : 29;
    u64 slc : 1;
    u64 tfe : 1;
    u64 count : 3;
    u64 size : 2;
    u64 num_dwords : 3;
};

struct InstControlMTBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 op : 3;
    u64 dfmt : 4;
    u64 nfmt : 3;
    u64 : 28;
    u64 slc : 1;
    u64 tfe : 1;
    u64 count : 3;
    u64 : 5;
};

struct InstControlMIMG {
    u64 : 8;
    u64 dmask : 4;
    u64 unorm : 1;
    u64 glc : 1;
    u64 da : 1;
    u64 r128 : 1;
    u64 tfe : 1;
    u64 lwe : 1;
    u64 op : 7;
    u64 slc : 1;
    u64 mod : 32; // MimgModifier bits
    u64 : 6;
};

struct InstControlEXP {
    u64 en : 4;
    u64 target : 6;
    u64 compr : 1;
    u64 done : 1;
    u64 vm : 1;
    u64 : 51;
};

union InstControl {
    u64 raw = 0;
    InstControlSOPK sopk;
    InstControlSOPP sopp;
    InstControlSMRD smrd;
    InstControlVINTRP vintrp;
    InstControlVOP3 vop3;
    InstControlVOP3P vop3p;
    InstControlDS ds;
    InstControlMUBUF mubuf;
    InstControlMTBUF mtbuf;
    InstControlMIMG mimg;
    InstControlEXP exp;
};
static_assert(sizeof(InstControl) == 8);

struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    u32 inst_class{};
    InstCategory category{};
    InstControl control{};
    u32 length{};    // bytes consumed, extension words included
    u32 src_count{};
    u32 dst_count{};
    // The destinations first: the control flow graph's walks over the
    // program read the opcode and the first destination, in one cache line.
    std::array<InstOperand, 2> dst{};
    std::array<InstOperand, 4> src{};

    bool IsTerminateInstruction() const;
    /// S_ENDPGM, or S_SENDMSGHALT, which sends its message and ends the program.
    bool EndsProgram() const;
    bool IsUnconditionalBranch() const;
    bool IsConditionalBranch() const;
    bool IsFork() const;
    bool IsCmpx() const;
    // `pc` is the byte address of the branch itself.
    u32 BranchTarget(u32 pc) const;
};

} // namespace Shader::Gcn
