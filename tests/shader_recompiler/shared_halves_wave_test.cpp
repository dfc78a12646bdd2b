// Invocations storing the two 16-bit halves of one shared word at the same
// time, in the wave-mode evaluator (each instruction runs for every
// invocation before the next): the split that the shared memory pass makes
// for devices without 16-bit workgroup memory keeps both halves, where a
// load, merge and store of the word would keep only the last invocation's.

#include <vector>

#include <gtest/gtest.h>

#include "lane_evaluator.h"
#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/profile.h"

namespace {
namespace shared_halves_wave_test {

using namespace Shader::IR;
using Imm = IREmitter;

/// Invocation i stores 0x5A00 | i as the half at byte 2i, then reads its word.
void Build(QmTest::ProgramBuilder& b) {
    b.info.stage = Shader::HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
    const U32 address{ir.ShiftLeftLogical(index, Imm::Imm32(1u))};
    const U32 value{ir.BitwiseOr(index, Imm::Imm32(0x5A00u))};
    ir.WriteShared(16, ir.UConvert(16, value), address, false);
    ir.Barrier();
    const U32 word_address{ir.BitwiseAnd(address, Imm::Imm32(~3u))};
    ir.SetVectorReg(VectorReg{1}, U32{ir.LoadShared(32, false, word_address, false)});
}

TEST(SharedHalves, SplitStoresOfNeighbouringHalvesKeepBoth) {
    QmTest::ProgramBuilder b{1};
    Build(b);
    Shader::Optimization::SharedMemorySimplifyPass(b.program, Shader::Profile{});
    for (const Inst& inst : b[0].Instructions()) {
        ASSERT_NE(inst.GetOpcode(), Opcode::WriteSharedU16);
        ASSERT_NE(inst.GetOpcode(), Opcode::LoadSharedU16);
    }
    std::vector<QmTest::LaneState> lanes(16);
    std::vector<u8> shared(64);
    ASSERT_EQ(QmTest::RunWave(b.program.blocks, lanes, 16, shared), "");
    for (u32 i = 0; i < lanes.size(); ++i) {
        const u32 even = 0x5A00 | (i & ~1u);
        EXPECT_EQ(lanes[i].vgpr[1], (even | 1) << 16 | even) << "invocation " << i;
    }
}

} // namespace shared_halves_wave_test
} // namespace
