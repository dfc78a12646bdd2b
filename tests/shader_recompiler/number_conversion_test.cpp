/*
 * Checks number conversions between raw bits and shader floats, mostly by executing the emitted IR
 * and comparing results. Convert builds a one-block program that takes v0 through a conversion
 * into v1, runs it for a single lane and hands back raw bits, so integer and float results share
 * one return type. The two table tests and the death test go through it. The four-component tests
 * build their own blocks, and the None test compares values and instruction counts without running
 * anything.
 */
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/number_conversion.h"
#include "shader_recompiler/lane_evaluator.h"

namespace {

using namespace Shader;
using AmdGpu::NumberConversion;

enum class Direction { Read, Write };

/// Runs one conversion of v0 into v1 for one lane and returns v1's bits.
u32 Convert(Direction direction, NumberConversion conversion, u32 input) {
    QmTest::ProgramBuilder b{1};
    IR::IREmitter ir = b.At(0);
    const IR::F32 value = ir.GetVectorReg<IR::F32>(static_cast<IR::VectorReg>(0));
    const IR::F32 result = direction == Direction::Read
                               ? IR::ApplyReadNumberConversion(ir, value, conversion)
                               : IR::ApplyWriteNumberConversion(ir, value, conversion);
    ir.SetVectorReg(static_cast<IR::VectorReg>(1), result);
    b.Edges({});
    QmTest::LaneState state;
    state.vgpr[0] = input;
    const std::string error = QmTest::RunLane(b.program.blocks, state);
    // ASSERT_EQ would not compile in a function that returns a value. EXPECT_EQ records an
    // evaluator error and still returns v1.
    EXPECT_EQ(error, "");
    return state.vgpr[1];
}

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

f32 Float(u32 bits) {
    return std::bit_cast<f32>(bits);
}

// The expected values can be worked out: 0.25 * 2 - 1 = -0.5 for UnormToUbnorm. The Nz rows fit
// (2n + 1) / 255, so 127 gives 255 / 255 = 1, and with 16 bits -32768 gives -65535 / 65535 = -1.
// Gamma at 0.5 is ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.21404.
TEST(NumberConversion, ReadsMatchTheirFormulas) {
    struct Case {
        NumberConversion conversion;
        u32 input;
        f32 expected;
    };
    const Case cases[] = {
        {NumberConversion::None, Bits(0.25f), 0.25f},
        {NumberConversion::UintToUscaled, 7u, 7.0f},
        {NumberConversion::SintToSscaled, static_cast<u32>(-3), -3.0f},
        {NumberConversion::UnormToUbnorm, Bits(0.25f), -0.5f},
        // No input reads as exactly zero: 0 and -1 are +-1/255.
        {NumberConversion::Sint8ToSnormNz, 0u, 1.0f / 255.0f},
        {NumberConversion::Sint8ToSnormNz, static_cast<u32>(-1), -1.0f / 255.0f},
        {NumberConversion::Sint8ToSnormNz, 127u, 1.0f},
        {NumberConversion::Sint16ToSnormNz, static_cast<u32>(-32768), -1.0f},
        {NumberConversion::Uint32ToUnorm, 0x80000000u, 0.5f},
        {NumberConversion::Uint32ToUnorm, 0xFFFFFFFFu, 1.0f},
        // The curve's threshold belongs to the linear side.
        {NumberConversion::GammaToLinear, Bits(0.04045f), 0.04045f * 0.07739938f},
        {NumberConversion::GammaToLinear, Bits(0.5f), 0.21404114f},
        {NumberConversion::GammaToLinear, Bits(1.0f), 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<u32>(c.conversion) << " of 0x" << std::hex
                                          << c.input);
        // The tolerance absorbs float rounding in the divisions and the power curve.
        EXPECT_NEAR(Float(Convert(Direction::Read, c.conversion, c.input)), c.expected, 2e-6f);
    }
}

// Results are compared bit for bit. For Sint8ToSnormNz, 0.0 gives (0 * 255 - 1) / 2 = -0.5, which
// truncates to 0, while 5.0 is clamped to 1.0 first and gives 127. For Uint32ToUnorm, 0.5 must
// give 2^31 exactly; a scale of 2^32 - 1 would truncate to 0x7FFFFFFF.
TEST(NumberConversion, WritesRoundTowardZeroAfterTheirClamps) {
    struct Case {
        NumberConversion conversion;
        f32 input;
        u32 expected;
    };
    const Case cases[] = {
        {NumberConversion::UintToUscaled, 7.9f, 7u},
        {NumberConversion::SintToSscaled, -3.5f, static_cast<u32>(-3)},
        {NumberConversion::UnormToUbnorm, -0.5f, Bits(0.25f)},
        {NumberConversion::Sint8ToSnormNz, 0.0f, 0u},
        {NumberConversion::Sint8ToSnormNz, 1.0f, 127u},
        {NumberConversion::Sint8ToSnormNz, -1.0f, static_cast<u32>(-128)},
        {NumberConversion::Sint8ToSnormNz, 5.0f, 127u},
        {NumberConversion::Sint16ToSnormNz, 1.0f, 32767u},
        {NumberConversion::Uint32ToUnorm, -3.0f, 0u},
        {NumberConversion::Uint32ToUnorm, 0.5f, 0x80000000u},
        {NumberConversion::Uint32ToUnorm, 0.75f, 0xC0000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<u32>(c.conversion) << " of " << c.input);
        EXPECT_EQ(Convert(Direction::Write, c.conversion, Bits(c.input)), c.expected);
    }
}

TEST(NumberConversion, NoConversionOfFourComponentsEmitsNothing) {
    QmTest::ProgramBuilder b{1};
    IR::IREmitter ir = b.At(0);
    const IR::Value vector = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f),
                                                   ir.Imm32(3.0f), ir.Imm32(4.0f));
    // Counted after the vector is built, so instructions from its construction do not count
    // against the conversions.
    const size_t before = b[0].Instructions().size();
    EXPECT_EQ(IR::ApplyReadNumberConversionVec4(ir, vector, NumberConversion::None), vector);
    EXPECT_EQ(IR::ApplyWriteNumberConversionVec4(ir, vector, NumberConversion::None), vector);
    EXPECT_EQ(b[0].Instructions().size(), before);
}

TEST(NumberConversion, ForcedDegammaLeavesAlphaAsItCame) {
    QmTest::ProgramBuilder b{1};
    IR::IREmitter ir = b.At(0);
    const auto reg = [&](u32 i) {
        return ir.GetVectorReg<IR::F32>(static_cast<IR::VectorReg>(i));
    };
    const IR::Value degamma =
        IR::ApplyForceDegamma(ir, ir.CompositeConstruct(reg(0), reg(1), reg(2), reg(3)));
    for (u32 i = 0; i < 4; ++i) {
        ir.SetVectorReg(static_cast<IR::VectorReg>(4 + i), IR::F32{ir.CompositeExtract(degamma, i)});
    }
    b.Edges({});
    QmTest::LaneState state;
    state.vgpr[0] = state.vgpr[1] = state.vgpr[2] = Bits(0.5f);
    // One step above 0.5 (0x3F000000), so the exact comparison at the end notices even a last-bit
    // change to alpha.
    state.vgpr[3] = 0x3F000001u;
    ASSERT_EQ(QmTest::RunLane(b.program.blocks, state), "");
    for (u32 i = 4; i < 7; ++i) {
        EXPECT_NEAR(Float(state.vgpr[i]), 0.21404114f, 2e-6f);
    }
    EXPECT_EQ(state.vgpr[7], 0x3F000001u);
}

// EXPECT_DEATH runs each statement in a child process, so the abort does not end the test run. The
// read with value 8 must end in the same message as the gamma write.
TEST(NumberConversionDeathTest, GammaHasNoWriteForm) {
    EXPECT_DEATH(Convert(Direction::Write, NumberConversion::GammaToLinear, Bits(0.5f)),
                 "Unreachable code!");
    EXPECT_DEATH(Convert(Direction::Read, static_cast<NumberConversion>(8), 0u),
                 "Unreachable code!");
}

} // namespace
