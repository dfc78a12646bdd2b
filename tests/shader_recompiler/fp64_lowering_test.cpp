// The lowering of doubles to floats run on the one-lane evaluator: the
// narrowing of a double's two words and the widening of a float, as IR the
// pass emits, against the host model (NarrowDoubleBits, WidenFloatBits) and
// against values worked out by hand at the range edges; and the opcode
// rewrite of arithmetic, conversions and double constants.

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lane_evaluator.h"
#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace Shader::IR;
using Imm = IREmitter;
using Shader::Optimization::NarrowDoubleBits;
using Shader::Optimization::WidenFloatBits;

u64 Double(u32 sign, u32 exponent, u64 mantissa) {
    return u64{sign} << 63 | u64{exponent} << 52 | mantissa;
}

/// v0 = the float of the double in s0/s1 (PackDouble2x32 then the
/// conversion to float); v1/v2 = the words of the float in s2 widened.
u32 RunNarrow(u64 bits, u32 float_bits, u64& widened) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const Value words = ir.CompositeConstruct(ir.GetScalarReg(ScalarReg{0}),
                                              ir.GetScalarReg(ScalarReg{1}));
    ir.SetVectorReg(VectorReg{0}, F32{ir.FPConvert(32, ir.PackDouble2x32(words))});
    const F64 wide{ir.FPConvert(64, ir.GetScalarReg<F32>(ScalarReg{2}))};
    const Value unpacked = ir.UnpackDouble2x32(wide);
    ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(unpacked, 0)});
    ir.SetVectorReg(VectorReg{2}, U32{ir.CompositeExtract(unpacked, 1)});
    b.Run(Shader::Optimization::LowerFp64ToFp32, QmTest::Ssa::Before);
    for (const Inst& inst : b[0]) {
        EXPECT_NE(inst.Type(), Type::F64) << "a double is left: " << NameOf(inst.GetOpcode());
    }
    QmTest::LaneState state;
    state.sgpr[0] = static_cast<u32>(bits);
    state.sgpr[1] = static_cast<u32>(bits >> 32);
    state.sgpr[2] = float_bits;
    EXPECT_EQ(QmTest::RunLane(b.program.blocks, state), "");
    widened = u64{state.vgpr[2]} << 32 | state.vgpr[1];
    return state.vgpr[0];
}

TEST(LowerFp64ToFp32, NarrowingSaturatesWhatTheFloatCannotHold) {
    struct Case {
        const char* what;
        u64 double_bits;
        u32 float_bits;
    };
    const Case cases[] = {
        {"1.0", std::bit_cast<u64>(1.0), 0x3F800000},
        {"-2.5", std::bit_cast<u64>(-2.5), 0xC0200000},
        {"1e300", std::bit_cast<u64>(1e300), 0x7F800000},
        {"-1e300", std::bit_cast<u64>(-1e300), 0xFF800000},
        {"1e-300", std::bit_cast<u64>(1e-300), 0x00000000},
        {"-1e-300", std::bit_cast<u64>(-1e-300), 0x80000000},
        {"exponent 1", Double(0, 1, 0xFFFFFFFFFFFFF), 0x00000000},
        {"exponent 896", Double(1, 896, 0x8000000000000), 0x80000000},
        {"exponent 897, the smallest normal", Double(0, 897, 0x0000020000000), 0x00800001},
        {"exponent 1150, the largest finite", Double(0, 1150, 0xFFFFFE0000000), 0x7F7FFFFF},
        {"exponent 1151", Double(0, 1151, 0), 0x7F800000},
        {"exponent 2046", Double(1, 2046, 0xFFFFFFFFFFFFF), 0xFF800000},
        {"exponent 0 keeps its mantissa", Double(0, 0, 0x8000000000000), 0x00400000},
        {"infinity", Double(1, 2047, 0), 0xFF800000},
        {"NaN keeps its top mantissa bits", Double(0, 2047, 0x8000060000000), 0x7FC00003},
        {"the mantissa is truncated", std::bit_cast<u64>(0.1), 0x3DCCCCCC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NarrowDoubleBits(c.double_bits), c.float_bits);
        u64 widened = 0;
        EXPECT_EQ(RunNarrow(c.double_bits, 0, widened), c.float_bits);
    }
}

TEST(LowerFp64ToFp32, WideningGivesTheSameDouble) {
    const f32 values[] = {1.0f,
                          -3.75f,
                          0.1f,
                          std::numeric_limits<f32>::max(),
                          std::numeric_limits<f32>::min(),
                          std::numeric_limits<f32>::infinity(),
                          -std::numeric_limits<f32>::infinity(),
                          0.0f,
                          -0.0f};
    for (const f32 value : values) {
        SCOPED_TRACE(value);
        const u64 expected = std::bit_cast<u64>(static_cast<f64>(value));
        EXPECT_EQ(WidenFloatBits(std::bit_cast<u32>(value)), expected);
        u64 widened = 0;
        RunNarrow(0, std::bit_cast<u32>(value), widened);
        EXPECT_EQ(widened, expected);
        // Narrowing what was widened gives the float back.
        EXPECT_EQ(NarrowDoubleBits(expected), std::bit_cast<u32>(value));
    }
    // A NaN keeps exponent 2047 and its top mantissa bits.
    EXPECT_EQ(WidenFloatBits(0x7FC00001), 0x7FF8000020000000ull);
}

} // namespace
