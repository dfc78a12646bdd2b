/*
 * Feeds small one-block programs to LowerHardwareIntrinsics and compares either the complete
 * resulting text or the error message. Lower covers the programs that the pass accepts and Failure
 * those it must reject. The text comparison is exact, so a change in emission order or numbering
 * shows up here even if the meaning is the same.
 */
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {
namespace lower_hardware_intrinsics_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

// The pass rewrites the builder's program in place, so each test builds a new one and lowers it
// once.
std::string Lower(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::LowerHardwareIntrinsics, Ssa::After);
    return b.Text();
}

/// The failure of the shader, empty when the pass goes through.
std::string Failure(QmTest::ProgramBuilder& b) {
    // The pass is called directly so that its exception arrives here. Only UndecodableShader
    // becomes a message; another exception type escapes and fails the test.
    try {
        Shader::Optimization::LowerHardwareIntrinsics(b.program);
    } catch (const Shader::Gcn::UndecodableShader& error) {
        return error.what();
    }
    return {};
}

TEST(LowerHardwareIntrinsics, MaskedBitCountCountsTheLanesBelowInItsHalf) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 mask = ir.GetUserData(ScalarReg{0});
    // The flag picks the half of the lane mask: false reads component 0, true component 1. In lane
    // 3 the low half of SubgroupLtMask is 0b111, so a mask of 0b1011 leaves 0b011 and the count is
    // 2. The second argument is then added, even when it is 0.
    ir.SetVectorReg(VectorReg{0}, ir.MaskedBitCount(mask, Imm::Imm32(0u), false));
    ir.SetVectorReg(VectorReg{1}, ir.MaskedBitCount(mask, Imm::Imm32(5u), true));
    EXPECT_EQ(Lower(b), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = GetAttributeU32 SubgroupLtMask, #0
  %2 = BitwiseAnd32 %0, %1
  %3 = BitCount32 %2
  %4 = IAdd32 %3, #0
  SetVectorRegister v0, %4
  %5 = GetAttributeU32 SubgroupLtMask, #1
  %6 = BitwiseAnd32 %0, %5
  %7 = BitCount32 %6
  %8 = IAdd32 %7, #5
  SetVectorRegister v1, %8
)");
}

TEST(LowerHardwareIntrinsics, AncillaryFieldsFromOneReadAllComeOut) {
    // Sample index (bits 8-11), two of its bits, and the render-target index
    // (bits 16-26), all from one read; any other use of the word gets 0.
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 word = ir.GetAttributeU32(Attribute::PackedAncillary);
    ir.SetVectorReg(VectorReg{0}, ir.BitFieldExtract(word, Imm::Imm32(8u), Imm::Imm32(4u)));
    // An extract narrower than its field keeps a BitFieldUExtract with the offset made relative to
    // the field: 8 - 8 = 0 here, and 17 - 16 = 1 for v3. Extracts of a whole field need none.
    ir.SetVectorReg(VectorReg{1}, ir.BitFieldExtract(word, Imm::Imm32(8u), Imm::Imm32(2u)));
    ir.SetVectorReg(VectorReg{2}, ir.BitFieldExtract(word, Imm::Imm32(16u), Imm::Imm32(11u)));
    ir.SetVectorReg(VectorReg{3}, ir.BitFieldExtract(word, Imm::Imm32(17u), Imm::Imm32(3u)));
    ir.SetVectorReg(VectorReg{4}, word);
    EXPECT_EQ(Lower(b), R"(b0 (preds -, succs -):
  %0 = GetAttributeU32 SampleIndex, #0
  SetVectorRegister v0, %0
  %1 = GetAttributeU32 SampleIndex, #0
  %2 = BitFieldUExtract %1, #0, #2
  SetVectorRegister v1, %2
  %3 = GetAttributeU32 RenderTargetIndex, #0
  SetVectorRegister v2, %3
  %4 = GetAttributeU32 RenderTargetIndex, #0
  %5 = BitFieldUExtract %4, #1, #3
  SetVectorRegister v3, %5
  SetVectorRegister v4, #0
)");
}

TEST(LowerHardwareIntrinsics, AncillaryBitsOutsideBothFieldsFailTheShader) {
    struct Case {
        u32 offset;
        u32 count;
    };
    // The ranges miss the fields in different ways: bits 0-7 lie below both, 7-8 start too early,
    // 10-13 and 16-27 run past the end, and 27 is just beyond. In the last case offset plus count
    // wraps to 0x10 in 32 bits, so a check of the sum alone would take it for a small end
    // position.
    for (const Case c : {Case{0, 8}, Case{7, 2}, Case{10, 4}, Case{16, 12}, Case{27, 1},
                         Case{0xFFFFFFF0u, 0x20}}) {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        const U32 word = ir.GetAttributeU32(Attribute::PackedAncillary);
        ir.SetVectorReg(VectorReg{0},
                        ir.BitFieldExtract(word, Imm::Imm32(c.offset), Imm::Imm32(c.count)));
        EXPECT_EQ(Failure(b), fmt::format("Unhandled bitfield extract from ancillary VGPR "
                                          "offset={}, bits={}",
                                          c.offset, c.count));
    }
}

TEST(LowerHardwareIntrinsics, ClassTestsWithConstantMasks) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const F32 x = ir.GetAttribute(Attribute::Param0);
    ir.SetScc(ir.FPCmpClass32(x, Imm::Imm32(0x3u)));    // signalling and quiet NaN
    ir.SetScc(ir.FPCmpClass32(x, Imm::Imm32(0x204u)));  // both infinities
    // These classes together are every finite value, so the expected code tests for NaN and
    // infinity and negates the result.
    ir.SetScc(ir.FPCmpClass32(x, Imm::Imm32(0x1F8u)));  // normals, denormals, zeros
    EXPECT_EQ(Lower(b), R"(b0 (preds -, succs -):
  %0 = GetAttribute Param0, #0, #0
  %1 = FPIsNan32 %0
  SetScc %1
  %2 = FPIsInf32 %0
  SetScc %2
  %3 = FPIsNan32 %0
  %4 = FPIsInf32 %0
  %5 = LogicalOr %3, %4
  %6 = LogicalNot %5
  SetScc %6
)");
}

TEST(LowerHardwareIntrinsics, ClassTestsItCannotLowerFailTheShader) {
    {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        const F32 x = ir.GetAttribute(Attribute::Param0);
        // The mask comes from a register, so its value is unknown when the pass runs.
        ir.SetScc(ir.FPCmpClass32(x, ir.GetUserData(ScalarReg{0})));
        EXPECT_EQ(Failure(b), "Unable to resolve compare operation");
    }
    {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        // 0x60 covers only part of the finite classes in 0x1F8, so the NaN and infinity tests
        // cannot express it.
        ir.SetScc(ir.FPCmpClass32(ir.GetAttribute(Attribute::Param0), Imm::Imm32(0x60u)));
        EXPECT_EQ(Failure(b), "Unsupported class test mask 0x60");
    }
}

} // namespace lower_hardware_intrinsics_test
} // namespace
