// Decoder rules that the assembler corpus cannot show: hand-packed words of
// operations no LLVM target encodes for this generation, the failure messages,
// and robustness against arbitrary words.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn {
namespace {

GcnInst DecodeOne(std::vector<u32> words) {
    GcnCodeSlice slice(words);
    GcnDecodeContext context;
    return context.decodeInstruction(slice);
}

TEST(Decode, LiteralIntoScalarMove) {
    const GcnInst inst = DecodeOne({0xBEEB03FF, 0x12345678});
    EXPECT_EQ(inst.encoding, InstEncoding::SOP1);
    EXPECT_EQ(inst.opcode, Opcode::S_MOV_B32);
    EXPECT_EQ(inst.dst[0].field, OperandField::VccHi);
    EXPECT_EQ(inst.dst[0].code, 107u);
    EXPECT_EQ(inst.src[0].field, OperandField::LiteralConst);
    EXPECT_EQ(inst.src[0].code, 0x12345678u);
    EXPECT_EQ(inst.length, 8u);
}

TEST(Decode, EndProgram) {
    const GcnInst inst = DecodeOne({0xBF810000});
    EXPECT_EQ(inst.opcode, Opcode::S_ENDPGM);
    EXPECT_EQ(inst.control.sopp.simm, 0);
    EXPECT_EQ(inst.length, 4u);
    EXPECT_EQ(inst.category, InstCategory::FlowControl);
    EXPECT_TRUE(inst.IsTerminateInstruction());
}

TEST(Decode, IntoARecordLeavesNothingOfWhatItHeld) {
    // A move of a literal, then the end of the program into the same record:
    // the record reads as the end decoded on its own.
    const std::vector<u32> words{0xBEEB03FF, 0x12345678, 0xBF810000};
    GcnCodeSlice slice(words);
    GcnDecodeContext context;
    GcnInst record;
    context.decodeInstruction(slice, record);
    EXPECT_EQ(record.opcode, Opcode::S_MOV_B32);
    EXPECT_EQ(record.src[0].code, 0x12345678u);
    context.decodeInstruction(slice, record);
    EXPECT_TRUE(slice.atEnd());
    const GcnInst alone = DecodeOne({0xBF810000});
    EXPECT_EQ(record.opcode, alone.opcode);
    EXPECT_EQ(record.encoding, alone.encoding);
    EXPECT_EQ(record.length, alone.length);
    EXPECT_EQ(record.src_count, alone.src_count);
    EXPECT_EQ(record.dst_count, alone.dst_count);
    EXPECT_EQ(record.control.raw, alone.control.raw);
    for (size_t i = 0; i < record.src.size(); ++i) {
        EXPECT_EQ(record.src[i].field, alone.src[i].field);
        EXPECT_EQ(record.src[i].code, alone.src[i].code);
        EXPECT_EQ(record.src[i].type, alone.src[i].type);
    }
    for (size_t i = 0; i < record.dst.size(); ++i) {
        EXPECT_EQ(record.dst[i].field, alone.dst[i].field);
        EXPECT_EQ(record.dst[i].code, alone.dst[i].code);
        EXPECT_EQ(record.dst[i].type, alone.dst[i].type);
    }
}

struct BranchCase {
    u32 word;
    u32 pc;
    u32 target;
};

class BranchTarget : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchTarget, FollowsSignedOffset) {
    const GcnInst inst = DecodeOne({GetParam().word});
    EXPECT_TRUE(inst.IsUnconditionalBranch());
    EXPECT_EQ(inst.BranchTarget(GetParam().pc), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Cases, BranchTarget,
                         ::testing::Values(BranchCase{0xBF820002, 0x40, 0x4C},
                                           BranchCase{0xBF82FFFF, 0x40, 0x40},
                                           BranchCase{0xBF828000, 0x20000, 0x20004 - 0x20000}));

TEST(Decode, CarryOutOfAddByEncoding) {
    // v_add_i32_e32 v0, vcc, v1, v2
    const GcnInst vop2 = DecodeOne({0x4A000501});
    EXPECT_EQ(vop2.opcode, Opcode::V_ADD_I32);
    EXPECT_EQ(vop2.dst[1].field, OperandField::VccLo);
    EXPECT_EQ(vop2.dst[1].type, ScalarType::Uint64);
    EXPECT_EQ(vop2.dst_count, 1u);
    // v_add_i32_e64 v0, s[4:5], v1, v2
    const GcnInst vop3 = DecodeOne({0xD24A0400, 0x00020501});
    EXPECT_EQ(vop3.opcode, Opcode::V_ADD_I32);
    EXPECT_EQ(vop3.dst[1].field, OperandField::ScalarGPR);
    EXPECT_EQ(vop3.dst[1].code, 4u);
    EXPECT_EQ(vop3.dst_count, 2u);
}

TEST(Decode, Vop3DestinationCounts) {
    // v_mad_f32 v0, v1, v2, v3: raw 0x141 lies in the two-destination range
    EXPECT_EQ(DecodeOne({0xD2820000, 0x040E0501}).dst_count, 2u);
    // v_mad_u64_u32 v[0:1], s[2:3], v2, v3, v[4:5]
    const GcnInst mad = DecodeOne({0xD2EC0200, 0x04120702});
    EXPECT_EQ(mad.dst_count, 1u);
    EXPECT_EQ(mad.dst[1].code, 2u);
    EXPECT_EQ(mad.src[2].type, ScalarType::Uint64);
}

TEST(Decode, CarryOutSubtractKeepsItsScalarDestination) {
    // v_sub_co_u32 v2, s20, v4, v8 (gfx10's raw 0x310 in this layout): SDST is
    // the carry, not the abs and clamp bits
    const GcnInst inst = DecodeOne({0xD2211402, 0x00021104});
    EXPECT_EQ(inst.opcode, Opcode::V_SUB_CO_U32);
    EXPECT_EQ(inst.dst[1].field, OperandField::ScalarGPR);
    EXPECT_EQ(inst.dst[1].code, 20u);
    EXPECT_EQ(inst.dst[1].type, ScalarType::Uint64);
    EXPECT_FALSE(inst.src[2].input_modifier.abs);
    EXPECT_FALSE(inst.dst[0].output_modifier.clamp);
}

TEST(Decode, Vop3HighOpcodeBit) {
    // bit 16 adds 512 to the raw opcode: raw 0x36D is V_ADD3_U32
    const GcnInst inst = DecodeOne({0xD0000000 | (0x16D << 17) | (1 << 16), 0x040E0501});
    EXPECT_EQ(inst.opcode, Opcode::V_ADD3_U32);
    EXPECT_EQ(inst.src_count, 3u);
}

TEST(Decode, MadakLiteralIsThirdSource) {
    // v_madak_f32 v0, v1, v2, 0x40400000
    const GcnInst inst = DecodeOne({0x42000501, 0x40400000});
    EXPECT_EQ(inst.src_count, 3u);
    EXPECT_EQ(inst.src[2].field, OperandField::LiteralConst);
    EXPECT_EQ(inst.src[2].type, ScalarType::Float32);
    EXPECT_EQ(inst.src[2].code, 0x40400000u);
    EXPECT_EQ(inst.length, 8u);
}

TEST(Decode, SdwaScalarSourceAndVectorSecond) {
    // VOP2 V_CNDMASK_B32 with src0 = SDWA and vsrc1 = 5; the SDWA word sets S0
    // (bit 23) with src0 code 3 and leaves S1 clear.
    const GcnInst inst = DecodeOne({0x00000AF9, 0x00860003});
    EXPECT_EQ(inst.src[0].field, OperandField::ScalarGPR);
    EXPECT_EQ(inst.src[0].code, 3u);
    EXPECT_EQ(inst.src[0].sdwa_sel, 6u);
    EXPECT_EQ(inst.src[1].field, OperandField::VectorGPR);
    EXPECT_EQ(inst.src[1].code, 5u);
    EXPECT_EQ(inst.length, 8u);
}

// One literal word serves every source that names it.
TEST(Decode, LiteralServesEverySourceThatNamesIt) {
    // s_add_u32 s0, 0x12345678, 0x12345678: both sources are code 255
    const GcnInst both = DecodeOne({0x8000FFFF, 0x12345678});
    EXPECT_EQ(both.src[0].code, 0x12345678u);
    EXPECT_EQ(both.src[1].code, 0x12345678u);
    EXPECT_EQ(both.length, 8u);
    // v_madmk_f32 v0, K, K, v1 with src0 = 255: src0 and the appended K share the word
    const GcnInst madmk = DecodeOne({0x400002FF, 0x41200000});
    EXPECT_EQ(madmk.opcode, Opcode::V_MADMK_F32);
    EXPECT_EQ(madmk.src_count, 3u);
    EXPECT_EQ(madmk.src[0].field, OperandField::LiteralConst);
    EXPECT_EQ(madmk.src[0].code, 0x41200000u);
    EXPECT_EQ(madmk.src[2].code, 0x41200000u);
    EXPECT_EQ(madmk.length, 8u);
    // v_madak_f32 v0, K, v1, K
    const GcnInst madak = DecodeOne({0x420002FF, 0x3F800000});
    EXPECT_EQ(madak.src[0].code, 0x3F800000u);
    EXPECT_EQ(madak.src[2].code, 0x3F800000u);
    EXPECT_EQ(madak.length, 8u);
}

TEST(Decode, SmrdOffsetRegister) {
    // s_load_dword s4, s[2:3], 0x10 and s_load_dwordx4 s[8:11], s[4:5], s2
    const GcnInst imm = DecodeOne({0xC0020310});
    EXPECT_EQ(imm.src[1].field, OperandField::Undefined);
    EXPECT_EQ(imm.control.smrd.count, 1u);
    const GcnInst reg = DecodeOne({0xC0840402});
    EXPECT_EQ(reg.src[1].field, OperandField::ScalarGPR);
    EXPECT_EQ(reg.src[1].code, 2u);
    EXPECT_EQ(reg.src[1].type, ScalarType::Uint32);
    EXPECT_EQ(reg.control.smrd.count, 4u);
}

TEST(Decode, DcacheInvalidateHasNoOperands) {
    // s_dcache_inv
    const GcnInst inst = DecodeOne({0xC7C00000});
    EXPECT_EQ(inst.opcode, Opcode::S_DCACHE_INV);
    EXPECT_EQ(inst.category, InstCategory::ScalarMemory);
    EXPECT_EQ(inst.src_count, 0u);
    EXPECT_EQ(inst.dst_count, 0u);
    EXPECT_EQ(inst.src[0].field, OperandField::Undefined);
    EXPECT_EQ(inst.length, 4u);
}

TEST(Decode, DerivedMemoryFields) {
    // ds_read2st64_b32 v[0:1], v2 offset0:1 offset1:2
    const GcnInst ds = DecodeOne({0xD8E00201, 0x00000002});
    EXPECT_TRUE(ds.control.ds.stride64);
    EXPECT_TRUE(ds.control.ds.dword);
    EXPECT_FALSE(ds.control.ds.dual);
    // ds_read_i8 v0, v1
    const GcnInst byte = DecodeOne({0xD8E40000, 0x00000001});
    EXPECT_TRUE(byte.control.ds.byte);
    EXPECT_TRUE(byte.control.ds.sign);
    EXPECT_FALSE(byte.control.ds.dword);
    // buffer_load_dwordx3 v[0:2], v[4:5], s[12:15], 0 idxen offen
    const GcnInst buf = DecodeOne({0xE03C3000, 0x80030004});
    EXPECT_EQ(buf.control.mubuf.count, 3u);
    EXPECT_EQ(buf.control.mubuf.num_dwords, 3u);
    // image_sample_c_d_cl_o v[0:3], v[4:11], s[8:15], s[16:19] dmask:0xf
    const GcnInst img = DecodeOne({0xF0EC0F00, 0x00820004});
    EXPECT_EQ(img.control.mimg.mod, u32{MimgPcf | MimgDerivative | MimgLodClamp | MimgOffsets});
}

// Operations no LLVM target writes in this generation's layout, packed by hand.
struct HandPacked {
    const char* how;
    std::vector<u32> words;
    Opcode opcode;
    u32 length;
};

class HandPackedWords : public ::testing::TestWithParam<HandPacked> {};

TEST_P(HandPackedWords, Decode) {
    const GcnInst inst = DecodeOne(GetParam().words);
    EXPECT_EQ(inst.opcode, GetParam().opcode) << GetParam().how;
    EXPECT_EQ(inst.length, GetParam().length) << GetParam().how;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandPackedWords,
    ::testing::Values(
        // VOP2 (bit 31 clear), op 50 in bits 25-30, vdst v1 (17-24), vsrc1 v2 (9-16), src0 v3 (256+3)
        HandPacked{"vop2 op 50", {50u << 25 | 1u << 17 | 2u << 9 | 259u}, Opcode::V_ADD_F16, 4},
        // VOP1 prefix 0x7E000000, op 71 in bits 9-16, vdst v4, src0 v5
        HandPacked{"vop1 op 71", {0x7E000000u | 4u << 17 | 71u << 9 | 261u}, Opcode::V_CVT_F16_U16, 4},
        // VOP3 prefix 0xD0000000, raw 0x310 as bits 17-25 = 0x110 and bit 16 set; gfx1010's number
        HandPacked{"vop3 raw 0x310", {0xD0000000u | 0x110u << 17 | 1u << 16, 0x00000501}, Opcode::V_SUB_CO_U32, 8},
        // SOPP op 23, S_CBRANCH_CDBGSYS: decodes with category Undefined
        HandPacked{"sopp op 23", {0xBF970004}, Opcode::S_CBRANCH_CDBGSYS, 4}));

struct Undecodable {
    std::vector<u32> words;
    std::string message;
};

std::string IllegalOperand(u32 source, const char* op, const char* encoding, u32 code) {
    return fmt::format("illegal operand: source {} of {} ({}) has code {}, whose extension word "
                       "this encoding does not carry",
                       source, op, encoding, code);
}

class UndecodableWords : public ::testing::TestWithParam<Undecodable> {};

TEST_P(UndecodableWords, ThrowWithMessage) {
    try {
        DecodeOne(GetParam().words);
        FAIL() << "decoded";
    } catch (const UndecodableShader& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndecodableWords,
    ::testing::Values(
        Undecodable{{0xD4000000, 0}, "illegal encoding: 0xd4000000"},
        Undecodable{{0xFC000000}, "illegal encoding: 0xfc000000"},
        // SMRD op 5: no operation of this generation
        Undecodable{{0xC1400000},
                    "Instruction format table incomplete for opcode  (1591, encoding = 0xc0000000)"},
        Undecodable{{0xBF8B0000},
                    "Instruction format table incomplete for opcode S_SETKILL (149, encoding = 0xbf800000)"},
        // VOP1 op 200: past the table, no enumerator name
        Undecodable{{0x7E000000 | 200u << 9},
                    "Instruction format table incomplete for opcode  (673, encoding = 0x7e000000)"},
        // VOP3 raw 0x340, gfx10's v_mad_u16: not an operation of this enumeration
        Undecodable{{0xD2810000, 0x040E0501},
                    "Instruction format table incomplete for opcode  (1391, encoding = 0xd0000000)"},
        Undecodable{{}, "incomplete instruction at the end of the code"},
        Undecodable{{0xD2820000}, "incomplete instruction at the end of the code"},
        Undecodable{{0xBE8003FF}, "incomplete instruction at the end of the code"},
        Undecodable{{0x7E0202F9}, "incomplete instruction at the end of the code"},
        Undecodable{{0x7E0202FA}, "incomplete instruction at the end of the code"},
        // DPP with dpp_ctrl 0x130, a wave shift
        Undecodable{{0x7E0002FA, 0x00013001}, "malformed dpp_ctrl: 0x130"},
        // v_madak_f32 and v_madmk_f32, whose literal is part of the instruction,
        // with src0 = 249 (SDWA) and 250 (DPP): the extension word and the
        // literal would both be the second word.
        Undecodable{{0x420004F9, 0x00060001, 0x40400000},
                    "illegal instruction: a literal constant with an SDWA or DPP word"},
        Undecodable{{0x400004FA, 0x40400000, 0x000000E4},
                    "illegal instruction: a literal constant with an SDWA or DPP word"},
        // v_cndmask_b32 through SDWA whose scalar src0 (S0 set) is 250 (DPP)
        // and whose scalar src1 (S1 set, vsrc1 = 249) is SDWA.
        Undecodable{{0x017E04F9, 0x008600FA, 0x000000E4},
                    "illegal instruction: an SDWA source names an SDWA or DPP word"},
        Undecodable{{0x0001F2F9, 0x80060001},
                    "illegal instruction: an SDWA source names an SDWA or DPP word"},
        // Operand codes whose extension word the encoding does not carry.
        // s_add_u32 with ssrc0 = 250 (DPP) and with ssrc1 = 249 (SDWA)
        Undecodable{{0x800002FA, 0x000000FF},
                    "illegal instruction: DPP used outside VOP1/VOP2/VOPC"},
        Undecodable{{0x8000F902, 0x00060001},
                    IllegalOperand(1, "S_ADD_U32", "SOP2", 249)},
        Undecodable{{0x800002F9, 0x00060001},
                    "illegal instruction: SDWA used outside VOP1/VOP2/VOPC"},
        // s_cmp_eq_u32 with ssrc1 = 250
        Undecodable{{0xBF06FA00, 0x00000000},
                    IllegalOperand(1, "S_CMP_EQ_U32", "SOPC", 250)},
        // VOP3 v_add_f32 with src0 = 255, 249, 250; v_mad_u32_u24 with src2 = 255
        Undecodable{{0xD2060000, 0x000000FF},
                    IllegalOperand(0, "V_ADD_F32", "VOP3", 255)},
        Undecodable{{0xD2060000, 0x000000F9},
                    IllegalOperand(0, "V_ADD_F32", "VOP3", 249)},
        Undecodable{{0xD2060000, 0x000000FA},
                    IllegalOperand(0, "V_ADD_F32", "VOP3", 250)},
        Undecodable{{0xD2860000, 0x03FE0501},
                    IllegalOperand(2, "V_MAD_U32_U24", "VOP3", 255)},
        // v_pk_add_f16 with src1 = 255
        Undecodable{{0xCC0F0000, 0x1801FF01},
                    IllegalOperand(1, "V_PK_ADD_F16", "VOP3P", 255)},
        // buffer_load_dword with soffset = 255
        Undecodable{{0xE0301000, 0xFF030001},
                    IllegalOperand(3, "BUFFER_LOAD_DWORD", "MUBUF", 255)},
        // VOP2 with SDWA whose S0 scalar source is the literal code 255
        Undecodable{{0x000002F9, 0x008600FF},
                    IllegalOperand(0, "V_CNDMASK_B32", "VOP2", 255)}));

// Arbitrary words and every cut of them: the decoder returns or reports the
// shader undecodable, and never consumes past the end.
TEST(Decode, RandomWordsOnlyDecodeOrThrow) {
    std::mt19937 rng(0x5eed);
    GcnDecodeContext context;
    std::vector<u32> words(3);
    for (int round = 0; round < 200000; ++round) {
        for (u32& w : words) {
            w = static_cast<u32>(rng());
        }
        const std::size_t size = rng() % 4;
        GcnCodeSlice slice(words.data(), words.data() + size);
        try {
            const GcnInst inst = context.decodeInstruction(slice);
            ASSERT_LE(inst.length, size * 4);
            ASSERT_EQ(slice.remaining(), size - inst.length / 4);
        } catch (const UndecodableShader&) {
        }
    }
}

} // namespace
} // namespace Shader::Gcn
