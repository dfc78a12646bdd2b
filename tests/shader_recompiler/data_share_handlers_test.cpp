// What the data-share, lane access and interpolation handlers emit, and the
// swizzles over a 64-lane wave in the wave-mode evaluator against the
// instruction set's description of DS_SWIZZLE_B32.

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"
#include "lane_evaluator.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {
namespace data_share_handlers_test {

using namespace Shader;

// Decoded once, on first use, and kept for the whole run, because references and spans into the
// list are handed out.
const std::vector<Gcn::GcnInst>& Insts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("data_share_handlers"));
    return insts;
}

// Each enumerator is the index of its instruction in the decoded program, so a new instruction
// needs its enumerator at the same place.
enum Position : size_t {
    SwizzleXor1,
    SwizzleQuad2,
    SwizzleIdentity,
    SwizzleOr7,
    SwizzleMixed,
    Append,
    Consume,
    SpillWrite512,
    SpillWrite4,
    SpillWrite2,
    SpillRead512,
    MinRtnI32,
    MinI32,
    IncU32,
    AddGds,
    Write2St64B64,
    Read2B64,
    ReadU16,
    CmpStRtnB64,
    InterpP1,
    InterpP2,
    InterpMovP0,
    InterpMovP10,
    InterpP2PastV15,
    InterpMovP20,
    RsubRtnU64,
    MskOrB64,
    WrXchg2St64RtnB64,
};

// Translates one instruction of the shared list for a chosen stage. A second call on the same
// harness adds to the same block and returns the text of the whole block, so a check of one
// instruction alone needs a fresh harness.
struct Harness : QmTest::BlockTranslation {
    explicit Harness(HwStage stage = HwStage::Cs, const Profile& profile = {})
        : BlockTranslation{profile} {
        info.stage = stage;
        runtime.hw_stage = stage;
    }
    std::string Translate(size_t position) {
        return BlockTranslation::Translate(std::span{&Insts().at(position), 1});
    }
    /// The failure of the shader, empty when it translates.
    std::string Failure(size_t position) {
        try {
            Translate(position);
        } catch (const Gcn::UndecodableShader& error) {
            return error.what();
        }
        return {};
    }
};

// Swizzles, from the instruction set: quad mode picks lane (lane & ~3) +
// the 2-bit selector of lane & 3; bit mode computes, within each group of 32
// lanes, ((lane & and_mask) | or_mask) ^ xor_mask.
u32 SwizzleSource(u32 pattern, u32 lane) {
    // Bit 15 chooses quad mode. With 0x80AA each selector is 2, so lane 5 reads lane 4 + 2 = 6;
    // 0x80E4 holds the selectors 0, 1, 2 and 3 and leaves the lanes as they are.
    if ((pattern & 0x8000) != 0) {
        return (lane & ~3u) | ((pattern >> ((lane & 3) * 2)) & 3);
    }
    // The three masks are five bits each. 0x2C18 splits into and 24, or 0, xor 11: lane 42 is
    // number 10 in its group, 10 & 24 = 8, 8 ^ 11 = 3, and the group's base of 32 makes it lane
    // 35.
    const u32 and_mask = pattern & 0x1F;
    const u32 or_mask = (pattern >> 5) & 0x1F;
    const u32 xor_mask = (pattern >> 10) & 0x1F;
    return (lane & ~31u) | ((((lane & 31) & and_mask) | or_mask) ^ xor_mask);
}

TEST(DataShareHandlers, SwizzlesOverA64LaneWave) {
    struct Case {
        size_t position;
        u32 pattern;
    };
    // Each pattern has to equal the offset encoded in the instruction at its position, since the
    // expected lanes are computed from this copy.
    for (const Case c : {Case{SwizzleXor1, 0x041F}, Case{SwizzleQuad2, 0x80AA},
                         Case{SwizzleIdentity, 0x80E4}, Case{SwizzleOr7, 0x00E0},
                         Case{SwizzleMixed, 0x2C18}}) {
        SCOPED_TRACE(c.pattern);
        Harness h;
        h.Translate(c.position);
        std::vector<QmTest::LaneState> lanes(64);
        for (u32 i = 0; i < 64; ++i) {
            // The value is different in each lane, so v2 reveals which lane was read: 38 can only
            // come from lane 5.
            lanes[i].vgpr[1] = 7 * i + 3;
        }
        std::vector<u8> shared(64);
        const std::array blocks{h.block};
        ASSERT_EQ(QmTest::RunWave(blocks, lanes, 64, shared), "");
        for (u32 i = 0; i < 64; ++i) {
            EXPECT_EQ(lanes[i].vgpr[2], 7 * SwizzleSource(c.pattern, i) + 3) << "lane " << i;
        }
    }
}

TEST(DataShareHandlers, SwizzleForms) {
    Harness xor1;
    // 0x041F keeps the five lane bits and ORs nothing in, which leaves a plain exclusive or by 1.
    EXPECT_EQ(xor1.Translate(SwizzleXor1), R"(%0 = GetVectorRegister v1
%1 = ShuffleXor %0, #1
SetVectorRegister v2, %1
)");
    Harness quad;
    EXPECT_EQ(quad.Translate(SwizzleQuad2), R"(%0 = GetVectorRegister v1
%1 = QuadBroadcast %0, #2
SetVectorRegister v2, %1
)");
    Harness bits;
    // The general form. The AND takes the pattern unmasked: 224 is 0xE0, whose low five bits are
    // 0, and %2 is below 32, so %3 is 0. Every lane then reads lane 7 of its group: lane 7 for
    // lanes 0-31, lane 39 for lanes 32-63.
    EXPECT_EQ(bits.Translate(SwizzleOr7), R"(%0 = GetVectorRegister v1
%1 = LaneId
%2 = BitwiseAnd32 %1, #31
%3 = BitwiseAnd32 %2, #224
%4 = BitwiseOr32 %3, #7
%5 = BitwiseXor32 %4, #0
%6 = BitwiseAnd32 %1, #0xffffffe0
%7 = BitwiseOr32 %5, %6
%8 = Shuffle %0, %7
SetVectorRegister v2, %8
)");
}

TEST(DataShareHandlers, AppendAndConsumeCountInDwordsFromTheUpperHalfOfM0) {
    Harness append;
    // The base in M0 and the offset 8 are in bytes, and the shift turns their sum into a dword
    // index: a base of 0x100 gives 0x108 >> 2 = 0x42.
    EXPECT_EQ(append.Translate(Append), R"(%0 = GetM0
%1 = BitFieldUExtract %0, #16, #16
%2 = IAdd32 %1, #8
%3 = ShiftRightLogical32 %2, #2
%4 = GetExec
%5 = DataAppend %3, %4
SetVectorRegister v3, %5
)");
    Harness consume;
    EXPECT_EQ(consume.Translate(Consume), R"(%0 = GetM0
%1 = BitFieldUExtract %0, #16, #16
%2 = IAdd32 %1, #0
%3 = ShiftRightLogical32 %2, #2
%4 = GetExec
%5 = DataConsume %3, %4
SetVectorRegister v3, %5
)");
}

TEST(DataShareHandlers, FragmentShadersSpillToScratchRegisters) {
    Harness h{HwStage::Fs};
    EXPECT_EQ(h.Translate(SpillWrite512), R"(%0 = GetVectorRegister v2
SetVectorRegister v0, %0
)");
    // Asked after the write, this names the register given to offset 512; the second translator
    // below, which has seen only a read, has to give the same one.
    const u32 scratch = h.translator.GetScratchVgpr(512);
    Harness read{HwStage::Fs};
    EXPECT_EQ(read.Translate(SpillRead512), R"(%0 = GetVectorRegister v0
SetVectorRegister v4, %0
)");
    EXPECT_EQ(read.translator.GetScratchVgpr(512), scratch);
    for (const size_t position : {size_t{SpillWrite4}, size_t{SpillWrite2}}) {
        Harness bad{HwStage::Fs};
        const std::string failure = bad.Failure(position);
        EXPECT_NE(failure.find("Unexpected shared memory offset alignment"), std::string::npos)
            << failure;
    }
}

TEST(DataShareHandlers, AtomicsAndTheirReturningForms) {
    Harness min_rtn;
    EXPECT_EQ(min_rtn.Translate(MinRtnI32), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = GetVectorRegister v2
%3 = SharedAtomicSMin32 %1, %2
SetVectorRegister v4, %3
)");
    // A failure recorded in this flag would not show in the IR text, so it is checked separately.
    EXPECT_FALSE(min_rtn.info.translation_failed);
    Harness min;
    EXPECT_EQ(min.Translate(MinI32), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = GetVectorRegister v2
%3 = SharedAtomicSMin32 %1, %2
)");
    EXPECT_FALSE(min.info.translation_failed);
    // DATA0 is the increment's limit.
    Harness inc;
    EXPECT_EQ(inc.Translate(IncU32), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = GetVectorRegister v2
%3 = SharedAtomicInc32 %1, %2
)");
    Harness gds;
    EXPECT_EQ(gds.Translate(AddGds), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #12
%2 = GetVectorRegister v2
%3 = SharedAtomicIAdd32 %1, %2 (flags 0x1)
)");
}

TEST(DataShareHandlers, WideReverseSubtractionMaskedOrAndExchanges) {
    Harness rsub;
    // The low dword comes from v2 and the high one from v3. The old value goes back the same way,
    // v4 low and v5 high, though v5 is written first.
    EXPECT_EQ(rsub.Translate(RsubRtnU64), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = GetVectorRegister v2
%3 = GetVectorRegister v3
%4 = CompositeConstructU32x2 %2, %3
%5 = PackUint2x32 %4
%6 = SharedAtomicRSub64 %1, %5
%7 = UnpackUint2x32 %6
%8 = CompositeExtractU32x2 %7, #0
%9 = CompositeExtractU32x2 %7, #1
SetVectorRegister v5, %9
SetVectorRegister v4, %8
)");
    EXPECT_FALSE(rsub.info.translation_failed);
    // DATA0 is the mask, DATA1 the bits set.
    Harness mskor;
    EXPECT_EQ(mskor.Translate(MskOrB64), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #8
%2 = GetVectorRegister v2
%3 = GetVectorRegister v3
%4 = CompositeConstructU32x2 %2, %3
%5 = PackUint2x32 %4
%6 = GetVectorRegister v6
%7 = GetVectorRegister v7
%8 = CompositeConstructU32x2 %6, %7
%9 = PackUint2x32 %8
%10 = SharedAtomicMskOr64 %1, %5, %9
)");
    // 64-qword steps: 512 bytes each; the old qwords fill VDST to VDST+3.
    Harness exchange;
    // Only parts of this text are compared: the two addresses with their swaps, at 1 * 512 and 2 *
    // 512 = 0x400, and the final register writes.
    const std::string text = exchange.Translate(WrXchg2St64RtnB64);
    EXPECT_NE(text.find("%5 = IAdd32 %0, #512\n%6 = SharedAtomicSwap64 %5, %4\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("%11 = IAdd32 %0, #0x400\n%12 = SharedAtomicSwap64 %11, %10\n"),
              std::string::npos)
        << text;
    // Both swaps are done before the first destination is written, so a VDST that overlapped the
    // data registers could not change the second exchange.
    EXPECT_NE(text.find(R"(%13 = UnpackUint2x32 %6
%14 = CompositeExtractU32x2 %13, #0
SetVectorRegister v8, %14
%15 = CompositeExtractU32x2 %13, #1
SetVectorRegister v9, %15
%16 = UnpackUint2x32 %12
%17 = CompositeExtractU32x2 %16, #0
SetVectorRegister v10, %17
%18 = CompositeExtractU32x2 %16, #1
SetVectorRegister v11, %18
)"),
              std::string::npos)
        << text;
}

TEST(DataShareHandlers, PairsAndWideAccesses) {
    Harness write;
    // The high dwords are read first, but each pair is built as low, high: %2 from v2, then %1
    // from v3. The offsets step by 512 bytes, as in the exchange above.
    EXPECT_EQ(write.Translate(Write2St64B64), R"(%0 = GetVectorRegister v1
%1 = GetVectorRegister v3
%2 = GetVectorRegister v2
%3 = CompositeConstructU32x2 %2, %1
%4 = PackUint2x32 %3
%5 = GetVectorRegister v5
%6 = GetVectorRegister v4
%7 = CompositeConstructU32x2 %6, %5
%8 = PackUint2x32 %7
%9 = IAdd32 %0, #512
WriteSharedU64 %9, %4
%10 = IAdd32 %0, #0x400
WriteSharedU64 %10, %8
)");
    Harness read;
    EXPECT_EQ(read.Translate(Read2B64), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #8
%2 = LoadSharedU64 %1
%3 = IAdd32 %0, #16
%4 = LoadSharedU64 %3
%5 = UnpackUint2x32 %2
%6 = CompositeExtractU32x2 %5, #0
SetVectorRegister v4, %6
%7 = CompositeExtractU32x2 %5, #1
SetVectorRegister v5, %7
%8 = UnpackUint2x32 %4
%9 = CompositeExtractU32x2 %8, #0
SetVectorRegister v6, %9
%10 = CompositeExtractU32x2 %8, #1
SetVectorRegister v7, %10
)");
    Harness u16;
    // The 16-bit value is widened without its sign, so the upper half of v4 is 0.
    EXPECT_EQ(u16.Translate(ReadU16), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = LoadSharedU16 %1
%3 = ConvertU32U16 %2
SetVectorRegister v4, %3
)");
    Harness cmpst;
    // DS_CMPST takes the comparand in DATA0 and the new value in DATA1, while the IR operation
    // lists the new value first: %9 from v6 and v7, then %5 from v2 and v3.
    EXPECT_EQ(cmpst.Translate(CmpStRtnB64), R"(%0 = GetVectorRegister v1
%1 = IAdd32 %0, #0
%2 = GetVectorRegister v2
%3 = GetVectorRegister v3
%4 = CompositeConstructU32x2 %2, %3
%5 = PackUint2x32 %4
%6 = GetVectorRegister v6
%7 = GetVectorRegister v7
%8 = CompositeConstructU32x2 %6, %7
%9 = PackUint2x32 %8
%10 = SharedAtomicCmpSwap64 %1, %9, %5
%11 = UnpackUint2x32 %10
%12 = CompositeExtractU32x2 %11, #0
%13 = CompositeExtractU32x2 %11, #1
SetVectorRegister v5, %13
SetVectorRegister v4, %12
)");
}

// Interpolation. Parameter 3 is read through v0/v1, parameter 1 moved.

struct Fragment : Harness {
    // The values of a PsInput are, in order, the parameter's number, whether it is a default,
    // whether it is flat, and which default it takes.
    Fragment(const Profile& profile, PsInput input3, PsInput input1 = {})
        : Harness{HwStage::Fs, profile} {
        runtime.hw_info.fs_info.inputs[3] = input3;
        runtime.hw_info.fs_info.inputs[1] = input1;
        // The second interpolation step looks up its qualifiers under its barycentric register,
        // v1, so it depends on this entry being a barycentric attribute.
        translator.vgpr_to_interp[1] = IR::Attribute::BaryCoordSmoothCentroid;
    }
};

TEST(InterpolationHandlers, TheDeviceInterpolatesWithTheRegistersQualifiers) {
    Fragment h(Profile{}, PsInput{3, 0, 0, 0});
    EXPECT_EQ(h.Translate(InterpP1), "");
    EXPECT_EQ(h.Translate(InterpP2), R"(%0 = GetAttribute Param3, #1, #0
%1 = BitCastU32F32 %0
SetVectorRegister v2, %1
)");
    EXPECT_EQ(h.info.fs_interpolation[3].type, Qualifier::Smooth);
    EXPECT_EQ(h.info.fs_interpolation[3].sampling, Qualifier::Centroid);
}

TEST(InterpolationHandlers, PerVertexInterpolationComputesInTheShader) {
    Profile profile{};
    profile.needs_manual_interpolation = 1;
    Fragment h(profile, PsInput{3, 0, 0, 0});
    h.Translate(InterpP1);
    // The text holds both steps, since they share a block. %0-%6 put p0 + i * (p1 - p0) into v2,
    // and %7-%15 add j * (p2 - p0): with p0 = 1, p1 = 3, p2 = 5, i = 0.5 and j = 0.25, v2 is 2 and
    // then 3.
    EXPECT_EQ(h.Translate(InterpP2), R"(%0 = GetAttribute Param3, #1, #0
%1 = GetAttribute Param3, #1, #1
%2 = GetVectorRegister v0
%3 = BitCastF32U32 %2
%4 = FPSub32 %1, %0
%5 = FPFma32 %4, %3, %0
%6 = BitCastU32F32 %5
SetVectorRegister v2, %6
%7 = GetAttribute Param3, #1, #0
%8 = GetAttribute Param3, #1, #2
%9 = GetVectorRegister v1
%10 = BitCastF32U32 %9
%11 = GetVectorRegister v2
%12 = BitCastF32U32 %11
%13 = FPSub32 %8, %7
%14 = FPFma32 %13, %10, %12
%15 = BitCastU32F32 %14
SetVectorRegister v2, %15
)");
    EXPECT_EQ(h.info.fs_interpolation[3].type, Qualifier::PerVertex);
}

constexpr const char* kFlatRead = R"(%0 = GetAttribute Param3, #1, #0
%1 = BitCastU32F32 %0
SetVectorRegister v2, %1
)";

TEST(InterpolationHandlers, DefaultsAndFlatParameters) {
    struct Case {
        PsInput input;
        u8 manual;
        const char* p2;
        Qualifier type;
    };
    const Case cases[] = {
        // A default, not flat: component 1 of (0, 0, 0, 1) and no record.
        {{3, 1, 0, 1}, 0, "%0 = BitCastU32F32 #0f\nSetVectorRegister v2, %0\n", Qualifier::None},
        // (1, 1, 1, 0): component 1 is 1.
        {{3, 1, 0, 2}, 1, "%0 = BitCastU32F32 #1f\nSetVectorRegister v2, %0\n", Qualifier::None},
        // Flat, not default: the provoking vertex's value, with or without
        // interpolation in the shader; the first step emits nothing.
        {{3, 0, 1, 0}, 0, kFlatRead, Qualifier::Flat},
        {{3, 0, 1, 0}, 1, kFlatRead, Qualifier::Flat},
    };
    for (const Case& c : cases) {
        Profile profile{};
        profile.needs_manual_interpolation = c.manual;
        Fragment h(profile, c.input);
        EXPECT_EQ(h.Translate(InterpP1), "");
        EXPECT_EQ(h.Translate(InterpP2), c.p2);
        EXPECT_EQ(h.info.fs_interpolation[3].type, c.type);
    }
}

TEST(InterpolationHandlers, MovesReadVerticesWhereTheDeviceGivesThem) {
    Fragment flat(Profile{}, PsInput{}, PsInput{1, 0, 0, 0});
    EXPECT_EQ(flat.Translate(InterpMovP0), R"(%0 = GetAttribute Param1, #3, #0
%1 = BitCastU32F32 %0
SetVectorRegister v3, %1
)");
    // The input is not marked flat, but without barycentric support the move reads the parameter
    // flat, and the record has to say so.
    EXPECT_EQ(flat.info.fs_interpolation[1].type, Qualifier::Flat);

    Profile barycentric{};
    barycentric.support_fragment_barycentric = 1;
    Fragment p0(barycentric, PsInput{}, PsInput{1, 0, 0, 0});
    EXPECT_EQ(p0.Translate(InterpMovP0), R"(%0 = GetAttribute Param1, #3, #0
%1 = BitCastU32F32 %0
SetVectorRegister v3, %1
)");
    EXPECT_EQ(p0.info.fs_interpolation[1].type, Qualifier::PerVertex);
    Fragment p10(barycentric, PsInput{}, PsInput{1, 0, 0, 0});
    // P10 is the difference between vertex 1 and vertex 0, not vertex 1 itself: values of 5 and 2
    // give 3.
    EXPECT_EQ(p10.Translate(InterpMovP10), R"(%0 = GetAttribute Param1, #3, #1
%1 = GetAttribute Param1, #3, #0
%2 = FPSub32 %0, %1
%3 = BitCastU32F32 %2
SetVectorRegister v3, %3
)");
    Fragment p20(barycentric, PsInput{}, PsInput{1, 0, 0, 0});
    EXPECT_EQ(p20.Translate(InterpMovP20), R"(%0 = GetAttribute Param1, #3, #2
%1 = GetAttribute Param1, #3, #0
%2 = FPSub32 %0, %1
%3 = BitCastU32F32 %2
SetVectorRegister v3, %3
)");
}

TEST(InterpolationHandlers, WhatTheDeviceCannotGiveFailsTheShader) {
    // Without barycentric support a parameter that is not flat has no vertex 1 to read, and the
    // message names the instruction.
    Fragment vertex(Profile{}, PsInput{}, PsInput{1, 0, 0, 0});
    EXPECT_NE(vertex.Failure(InterpMovP10).find("V_INTERP_MOV_F32"), std::string::npos);
    Fragment past(Profile{}, PsInput{3, 0, 0, 0});
    EXPECT_NE(past.Failure(InterpP2PastV15).find("v20"), std::string::npos);
    Fragment unknown(Profile{}, PsInput{3, 0, 0, 0});
    // This replaces the entry the Fragment constructor set, so that v1 maps to an attribute that
    // is not a barycentric.
    unknown.translator.vgpr_to_interp[1] = IR::Attribute::Param0;
    EXPECT_NE(unknown.Failure(InterpP2).find("Unhandled barycentric attribute"), std::string::npos);
    // A flat parameter's P10 needs no extension: vertex 1 is its value.
    Fragment flat(Profile{}, PsInput{}, PsInput{1, 0, 1, 0});
    EXPECT_EQ(flat.Failure(InterpMovP10), "");
}

} // namespace data_share_handlers_test
} // namespace
