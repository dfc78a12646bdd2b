// The opcode numbering and format rows that the rest of the recompiler relies on.

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn {
namespace {

using enum ScalarType;

// Pins opcode numbers and format rows to fixed values. An operation's number is the base of its
// encoding plus its raw opcode; OpcodeName turns that number into a name, and InstructionFormat
// finds a row by encoding and raw opcode. The tests fix the bases, the count of named operations,
// the lengths of the format tables and a sample of rows, then the image modifiers and the compare
// and terminate predicates that are worked out from an opcode. A number without an operation shows
// as an empty name and as a row whose source type is Undefined.
TEST(Opcodes, NumberedFromEncodingBases) {
    EXPECT_EQ(static_cast<u32>(Opcode::S_ADD_U32), 0u);
    EXPECT_EQ(static_cast<u32>(Opcode::S_MOV_B32), 70u);
    EXPECT_EQ(static_cast<u32>(Opcode::S_ENDPGM), 139u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_CMP_F_F32), 165u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_CNDMASK_B32), 413u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_NOP), 473u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_MAD_LEGACY_F32), 879u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_INTERP_P1_F32), 1583u);
    EXPECT_EQ(static_cast<u32>(Opcode::S_LOAD_DWORD), 1586u);
    EXPECT_EQ(static_cast<u32>(Opcode::DS_ADD_U32), 1618u);
    EXPECT_EQ(static_cast<u32>(Opcode::BUFFER_LOAD_FORMAT_X), 1874u);
    EXPECT_EQ(static_cast<u32>(Opcode::TBUFFER_LOAD_FORMAT_X), 1988u);
    EXPECT_EQ(static_cast<u32>(Opcode::IMAGE_LOAD), 1996u);
    EXPECT_EQ(static_cast<u32>(Opcode::EXP), 2108u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_PK_MAD_I16), 2109u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_MAD_MIX_F32), 2141u);
    EXPECT_EQ(static_cast<u32>(Opcode::V_MAD_MIXHI_F16), 2143u);
    EXPECT_EQ(OpcodeName(Opcode::S_DCACHE_INV), "S_DCACHE_INV");
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(1)), "S_SUB_U32");
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(12)), "");
}

// 906 operations have names; a raw opcode without one does not decode, even
// where a later generation has an operation at that number.
TEST(Opcodes, NamedOperations) {
    u32 named = 0;
    // The bound lies past the last name: VOP3P has rows for raw 0 to 34 and the loop goes on to
    // raw 63, so OpcodeName has to accept numbers that name nothing.
    for (u32 op = 0; op < OpBase_VOP3P + 64; ++op) {
        named += OpcodeName(static_cast<Opcode>(op)).empty() ? 0 : 1;
    }
    EXPECT_EQ(named, 906u);
    // gfx10's V_MAD_U16 (VOP3 raw 0x340) and gfx9's V_PK_MAX_I16 (VOP3P raw 7)
    const auto row = [](InstEncoding encoding, u32 raw) { return InstructionFormat(encoding, raw); };
    // Both raw numbers fall inside their tables, 0x340 (832) below VOP3's 883 rows and 7 below
    // VOP3P's 35, so these are gaps between real rows and not lookups past the end.
    EXPECT_EQ(row(InstEncoding::VOP3, 0x340).src_type, Undefined);
    EXPECT_EQ(row(InstEncoding::VOP3P, 7).src_type, Undefined);
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(OpBase_VOP3 + 0x340)), "");
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(OpBase_VOP3P + 7)), "");
}

// VOPC's 248 rows fill the distance from its base 165 to VOP2's 413, but a distance is not always
// a row count: VOP2 spans 60 numbers, 413 to 472, and has 59 rows.
TEST(Formats, RowCounts) {
    const std::pair<InstEncoding, u32> kRows[] = {
        {InstEncoding::SOP1, 54}, {InstEncoding::SOPP, 27},   {InstEncoding::SOPC, 17},
        {InstEncoding::VOP1, 86}, {InstEncoding::VOPC, 248},  {InstEncoding::VOP3, 883},
        {InstEncoding::VOP3P, 35}, {InstEncoding::EXP, 1},    {InstEncoding::VINTRP, 3},
        {InstEncoding::DS, 256},  {InstEncoding::MUBUF, 114}, {InstEncoding::MTBUF, 8},
        {InstEncoding::MIMG, 112}, {InstEncoding::SMRD, 32},  {InstEncoding::SOPK, 22},
        {InstEncoding::SOP2, 45}, {InstEncoding::VOP2, 59}};
    for (const auto& [encoding, rows] : kRows) {
        EXPECT_EQ(InstructionFormatRows(encoding), rows) << NameOf(encoding);
    }
    // Raw 60 is past VOP2's last row, so the lookup must answer with an undefined row there too.
    EXPECT_EQ(InstructionFormat(InstEncoding::VOP2, 60).src_type, Undefined);
}

// The encoding is part of the key because one operation can have different rows: V_CVT_F32_UBYTE1
// has one source as VOP1 and an empty row as VOP3.
struct RowCase {
    InstEncoding encoding;
    Opcode opcode;
    InstCategory category;
    u32 src_count;
    ScalarType src;
    ScalarType dst;
};

class FormatRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FormatRows, FollowTableRules) {
    const RowCase& c = GetParam();
    // An operation keeps its enumerator whichever encoding carries it, so the raw number is worked
    // out for the encoding in question before the lookup. V_ADD_I32, for example, is raw 0x25 in
    // VOP2 and 0x125 in VOP3.
    const InstFormat row =
        InstructionFormat(c.encoding, GcnDecodeContext::mapEncodingOp(c.encoding, c.opcode));
    EXPECT_EQ(row.category, c.category) << OpcodeName(c.opcode);
    EXPECT_EQ(row.src_count, c.src_count) << OpcodeName(c.opcode);
    EXPECT_EQ(row.src_type, c.src) << OpcodeName(c.opcode);
    EXPECT_EQ(row.dst_type, c.dst) << OpcodeName(c.opcode);
}

// Undefined already means the ScalarType member here, through using enum, so the categories are
// named one by one and their own Undefined goes by NoCategory.
constexpr InstCategory ScalarALU = InstCategory::ScalarALU, FlowControl = InstCategory::FlowControl,
    DebugProfile = InstCategory::DebugProfile, VectorALU = InstCategory::VectorALU,
    ScalarMemory = InstCategory::ScalarMemory, DataShare = InstCategory::DataShare,
    VectorMemory = InstCategory::VectorMemory, Export = InstCategory::Export,
    NoCategory = InstCategory::Undefined;
constexpr InstEncoding kVop3 = InstEncoding::VOP3;

// NoCategory alone does not mark an absent row: S_RFE_B64 has no category yet keeps one source and
// Uint64 types. An absent row has Undefined types as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRows,
    ::testing::Values(
        RowCase{InstEncoding::SOP1, Opcode::S_GETPC_B64, FlowControl, 0, Uint64, Uint64},
        RowCase{InstEncoding::SOP1, Opcode::S_BCNT1_I32_B64, ScalarALU, 1, Uint64, Sint32},
        RowCase{InstEncoding::SOP1, Opcode::S_SEXT_I32_I16, ScalarALU, 1, Sint32, Sint32},
        RowCase{InstEncoding::SOP1, Opcode::S_RFE_B64, NoCategory, 1, Uint64, Uint64},
        RowCase{InstEncoding::SOPK, Opcode::S_SETREG_IMM32_B32, FlowControl, 0, Uint32, Uint32},
        RowCase{InstEncoding::SOPP, Opcode::S_TTRACEDATA, DebugProfile, 0, Any, Any},
        RowCase{InstEncoding::VOP1, Opcode::V_CVT_F32_I32, VectorALU, 1, Sint32, Float32},
        RowCase{InstEncoding::VOP1, Opcode::V_CVT_F32_UBYTE1, VectorALU, 1, Uint32, Float32},
        RowCase{kVop3, Opcode::V_CVT_F32_UBYTE1, NoCategory, 0, Undefined, Undefined},
        RowCase{InstEncoding::VOP2, Opcode::V_CVT_PKRTZ_F16_F32, VectorALU, 2, Float32, Uint32},
        RowCase{kVop3, Opcode::V_CNDMASK_B32, VectorALU, 3, Uint32, Uint32},
        RowCase{kVop3, Opcode::V_MAD_U64_U32, VectorALU, 3, Uint32, Uint64},
        RowCase{kVop3, Opcode::V_MUL_HI_I32, VectorALU, 2, Sint32, Sint32},
        RowCase{kVop3, Opcode::V_SAD_U16, VectorALU, 3, Uint32, Uint32},
        RowCase{InstEncoding::VOP3P, Opcode::V_PK_ASHRREV_I16, VectorALU, 2, Sint16, Uint16},
        RowCase{InstEncoding::VOP3P, Opcode::V_MAD_MIXLO_F16, VectorALU, 3, Float32, Float32},
        RowCase{InstEncoding::SMRD, Opcode::S_MEMTIME, ScalarMemory, 0, Any, Uint64},
        RowCase{InstEncoding::SMRD, Opcode::S_BUFFER_LOAD_DWORDX4, ScalarMemory, 1, Float32, Float32},
        RowCase{InstEncoding::DS, Opcode::DS_READ_I16, DataShare, 3, Sint32, Sint32},
        RowCase{InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_ADD_X2, VectorMemory, 4, Uint64, Uint32},
        RowCase{InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_FMAX_X2, VectorMemory, 4, Float64, Float64},
        RowCase{InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_SMAX, VectorMemory, 4, Sint32, Sint32},
        RowCase{InstEncoding::MIMG, Opcode::IMAGE_GATHER4_C, VectorMemory, 4, Uint32, Float32},
        RowCase{InstEncoding::EXP, Opcode::EXP, Export, 4, Float32, Any}));

// Flags of several suffixes are joined by OR. CD gives the coarse flag without the plain
// derivative one, and the LOD of IMAGE_GET_LOD is no suffix, so that operation has no modifier.
TEST(Formats, MimgModifiersFromSuffixes) {
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GATHER4), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GET_LOD), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE_C_LZ_O),
              u32{MimgPcf | MimgLevel0 | MimgOffsets});
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GATHER4_B_CL),
              u32{MimgBias | MimgLodClamp});
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE_CD),
              u32{MimgCoarseDerivative});
}

// Only the opcode is set, so both predicates must answer from it with the rest of the record at
// its defaults. IsCmpx has to take in the CMPSX and class forms while rejecting their CMP and CMPS
// namesakes.
TEST(Predicates, CmpxRanges) {
    EXPECT_TRUE(GcnInst{.opcode = Opcode::V_CMPX_F_F32}.IsCmpx());
    EXPECT_TRUE(GcnInst{.opcode = Opcode::V_CMPX_CLASS_F64}.IsCmpx());
    EXPECT_TRUE(GcnInst{.opcode = Opcode::V_CMPSX_TRU_F64}.IsCmpx());
    EXPECT_FALSE(GcnInst{.opcode = Opcode::V_CMP_CLASS_F64}.IsCmpx());
    EXPECT_FALSE(GcnInst{.opcode = Opcode::V_CMPS_TRU_F64}.IsCmpx());
    EXPECT_TRUE(GcnInst{.opcode = Opcode::S_CBRANCH_JOIN}.IsTerminateInstruction());
    EXPECT_FALSE(GcnInst{.opcode = Opcode::S_NOP}.IsTerminateInstruction());
}

} // namespace
} // namespace Shader::Gcn
