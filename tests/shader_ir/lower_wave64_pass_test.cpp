/*
 * Checks the pass that gives a compute shader 64-lane wave results when its subgroups are
 * narrower, along with the uniform-block analysis. Small IR programs are built by hand, run
 * through the pass with a chosen profile and workgroup size, and compared as full printed text, so
 * value numbers and instruction order count too. In the expected exchange a subgroup writes its
 * part to a shared-memory slot, waits at a barrier, reads what it needs from the wave's slots and
 * waits again.
 */
#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {
namespace lower_wave64_pass_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Shader::HwStage;
using Shader::Profile;
using Shader::RuntimeInfo;
using Imm = IREmitter;

// The thread count is x * y * z, so Compute(100, 8, 8) and Compute(100, 64) both describe 64
// threads. shared_memory_size is in bytes and is what the exchange slots are placed behind.
RuntimeInfo Compute(u32 shared_memory_size, u32 x, u32 y = 1, u32 z = 1) {
    RuntimeInfo runtime{Shader::SwStage::Compute, HwStage::Cs};
    runtime.hw_info.cs_info.shared_memory_size = shared_memory_size;
    runtime.hw_info.cs_info.workgroup_size = {x, y, z};
    return runtime;
}

Profile Subgroups(u32 size) {
    Profile profile{};
    profile.subgroup_size = size;
    return profile;
}

// The node keeps only a pointer, so the block must outlive the syntax list. The tests take it from
// the builder whose program holds that list.
AbstractSyntaxNode BlockNode(Block& block) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = &block;
    return node;
}

/// One block: a ballot split into halves, ReadLane of lane 40 and the
/// lower-lanes mask's high word.
QmTest::ProgramBuilder& WaveProgram(QmTest::ProgramBuilder& b) {
    // The pass acts on the compute stage; the test for unchanged programs overwrites this with Fs
    // for one of its cases.
    b.info.stage = HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 v = ir.GetUserData(ScalarReg{0});
    const U64 mask = ir.Ballot(ir.IEqual(v, Imm::Imm32(0u)));
    // Word 1 holds lanes 32 to 63, which a subgroup of 32 or fewer lanes cannot supply from its
    // own ballot. Writing each result to its own register gives it a visible use in the printed
    // text.
    ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), 1)});
    // Lane 40 is lane 8 of the second subgroup when there are 32 lanes, and lane 0 of the sixth
    // when there are 8.
    ir.SetVectorReg(VectorReg{2}, ir.ReadLane(v, Imm::Imm32(40u)));
    ir.SetVectorReg(VectorReg{3}, ir.GetAttributeU32(Attribute::SubgroupLtMask, 1));
    ir.Epilogue();
    b.program.syntax_list = {BlockNode(b[0])};
    return b;
}

// Invocation 40 is in subgroup 40 >> 5 = 1, so its slot is 104 + 4 = 108. Clearing the low three
// bits leads back to 104, where one 64-bit load picks up both ballots. This needs the base to be a
// multiple of 8.
TEST(LowerWave64BallotPass, ThirtyTwoLaneSubgroupsExchangeThroughTheirPairsSlots) {
    QmTest::ProgramBuilder b{1};
    WaveProgram(b);
    b.Run(
        [](Program& p) {
            Shader::Optimization::LowerWave64BallotPass(p, Compute(100, 8, 8), Subgroups(32));
        },
        Ssa::After);
    // Base 104 (100 rounded up to 8), one slot per 32-lane subgroup.
    EXPECT_EQ(b.info.extra_shared_memory_size, 4u + 4u * 64u / 32u);
    // Both exchanges use the same slots, so the barrier after the load keeps the second one from
    // overwriting a value another subgroup has yet to read. The lower-lanes mask needs no
    // exchange: it is (1 << (index & 63)) - 1, which for index 40 sets bits 0 to 39 and makes the
    // high word 0xff.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = GetAttributeU32 LocalInvocationIndex, #0
  %3 = ShiftRightLogical32 %2, #5
  %4 = Ballot %1
  %5 = UnpackUint2x32 %4
  %6 = CompositeExtractU32x2 %5, #0
  %7 = ShiftLeftLogical32 %3, #2
  %8 = IAdd32 #104, %7
  WriteSharedU32 %8, %6
  Barrier
  %9 = BitwiseAnd32 %8, #0xfffffff8
  %10 = LoadSharedU64 %9
  Barrier
  %11 = UnpackUint2x32 %10
  %12 = CompositeExtractU32x2 %11, #1
  SetVectorRegister v1, %12
  %13 = GetAttributeU32 LocalInvocationIndex, #0
  %14 = ShiftRightLogical32 %13, #5
  %15 = BitwiseAnd32 #40, #31
  %16 = ReadLane %0, %15
  %17 = ShiftLeftLogical32 %14, #2
  %18 = IAdd32 #104, %17
  WriteSharedU32 %18, %16
  Barrier
  %19 = ShiftRightLogical32 #40, #5
  %20 = ShiftLeftLogical32 %19, #2
  %21 = BitwiseAnd32 %18, #0xfffffff8
  %22 = IAdd32 %21, %20
  %23 = LoadSharedU32 %22
  Barrier
  SetVectorRegister v2, %23
  %24 = GetAttributeU32 LocalInvocationIndex, #0
  %25 = ShiftRightLogical32 %24, #5
  %26 = BitwiseAnd32 %24, #63
  %27 = ShiftLeftLogical64 #1u64, %26
  %28 = ISub64 %27, #1u64
  %29 = UnpackUint2x32 %28
  %30 = CompositeExtractU32x2 %29, #1
  SetVectorRegister v3, %30
  Epilogue
)");
}

// Eight lanes fill one byte of the mask, so slot n is shifted left by 8 * n before being or'ed in:
// slot 5, at 128 + 20, supplies bits 40 to 47. The extra size includes the padding, 28 bytes from
// 100 to 128, plus 32 bytes of slots.
TEST(LowerWave64BallotPass, EightLaneSubgroupsAssembleTheWaveFromEightSlots) {
    QmTest::ProgramBuilder b{1};
    WaveProgram(b);
    b.Run(
        [](Program& p) {
            Shader::Optimization::LowerWave64BallotPass(p, Compute(100, 64), Subgroups(8));
        },
        Ssa::After);
    // The eight slots of a wave are aligned to their 32 bytes: base 128.
    EXPECT_EQ(b.info.extra_shared_memory_size, 28u + 4u * 64u / 8u);
    // The address mask finds the wave's first slot from any of its eight: 148 & 0xffffffe0 is 128.
    // ReadLane of lane 40 publishes local lane 40 & 7 = 0 and then reads slot 40 >> 3 = 5, at
    // offset 20.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = GetAttributeU32 LocalInvocationIndex, #0
  %3 = ShiftRightLogical32 %2, #3
  %4 = Ballot %1
  %5 = UnpackUint2x32 %4
  %6 = CompositeExtractU32x2 %5, #0
  %7 = ShiftLeftLogical32 %3, #2
  %8 = IAdd32 #128, %7
  WriteSharedU32 %8, %6
  Barrier
  %9 = BitwiseAnd32 %8, #0xffffffe0
  %10 = LoadSharedU32 %9
  %11 = ConvertU64U32 %10
  %12 = IAdd32 %9, #4
  %13 = LoadSharedU32 %12
  %14 = ConvertU64U32 %13
  %15 = ShiftLeftLogical64 %14, #8
  %16 = BitwiseOr64 %11, %15
  %17 = IAdd32 %9, #8
  %18 = LoadSharedU32 %17
  %19 = ConvertU64U32 %18
  %20 = ShiftLeftLogical64 %19, #16
  %21 = BitwiseOr64 %16, %20
  %22 = IAdd32 %9, #12
  %23 = LoadSharedU32 %22
  %24 = ConvertU64U32 %23
  %25 = ShiftLeftLogical64 %24, #24
  %26 = BitwiseOr64 %21, %25
  %27 = IAdd32 %9, #16
  %28 = LoadSharedU32 %27
  %29 = ConvertU64U32 %28
  %30 = ShiftLeftLogical64 %29, #32
  %31 = BitwiseOr64 %26, %30
  %32 = IAdd32 %9, #20
  %33 = LoadSharedU32 %32
  %34 = ConvertU64U32 %33
  %35 = ShiftLeftLogical64 %34, #40
  %36 = BitwiseOr64 %31, %35
  %37 = IAdd32 %9, #24
  %38 = LoadSharedU32 %37
  %39 = ConvertU64U32 %38
  %40 = ShiftLeftLogical64 %39, #48
  %41 = BitwiseOr64 %36, %40
  %42 = IAdd32 %9, #28
  %43 = LoadSharedU32 %42
  %44 = ConvertU64U32 %43
  %45 = ShiftLeftLogical64 %44, #56
  %46 = BitwiseOr64 %41, %45
  Barrier
  %47 = UnpackUint2x32 %46
  %48 = CompositeExtractU32x2 %47, #1
  SetVectorRegister v1, %48
  %49 = GetAttributeU32 LocalInvocationIndex, #0
  %50 = ShiftRightLogical32 %49, #3
  %51 = BitwiseAnd32 #40, #7
  %52 = ReadLane %0, %51
  %53 = ShiftLeftLogical32 %50, #2
  %54 = IAdd32 #128, %53
  WriteSharedU32 %54, %52
  Barrier
  %55 = ShiftRightLogical32 #40, #3
  %56 = ShiftLeftLogical32 %55, #2
  %57 = BitwiseAnd32 %54, #0xffffffe0
  %58 = IAdd32 %57, %56
  %59 = LoadSharedU32 %58
  Barrier
  SetVectorRegister v2, %59
  %60 = GetAttributeU32 LocalInvocationIndex, #0
  %61 = ShiftRightLogical32 %60, #3
  %62 = BitwiseAnd32 %60, #63
  %63 = ShiftLeftLogical64 #1u64, %62
  %64 = ISub64 %63, #1u64
  %65 = UnpackUint2x32 %64
  %66 = CompositeExtractU32x2 %65, #1
  SetVectorRegister v3, %66
  Epilogue
)");
}

TEST(LowerWave64BallotPass, NothingChangesWithoutMoreThreadsThanASubgroup) {
    struct Case {
        HwStage stage;
        u32 threads;
        u32 subgroup;
    };
    // In the first three cases one subgroup holds the whole workgroup, so there is nothing to
    // exchange. The last has 64 threads on 32 lanes and is left alone because of its stage.
    for (const Case c : {Case{HwStage::Cs, 32, 32}, Case{HwStage::Cs, 8, 8},
                         Case{HwStage::Cs, 64, 64}, Case{HwStage::Fs, 64, 32}}) {
        QmTest::ProgramBuilder b{1};
        WaveProgram(b);
        // Only the program's own stage changes here; the runtime info from Compute stays at Cs.
        b.info.stage = c.stage;
        const std::string before = b.Text();
        Shader::Optimization::LowerWave64BallotPass(b.program, Compute(0, c.threads),
                                                    Subgroups(c.subgroup));
        EXPECT_EQ(b.Text(), before) << c.threads << " threads, " << c.subgroup << " lanes";
        EXPECT_EQ(b.info.extra_shared_memory_size, 0u);
    }
}

// A mask compared as a whole (the SCC of a 64-bit result) is the wave's
// answer only with the wave's bits: the ballot takes the exchange.
TEST(LowerWave64BallotPass, ABallotComparedAsAWholeTakesTheWavesMask) {
    QmTest::ProgramBuilder b{1};
    b.info.stage = HwStage::Cs;
    IREmitter ir = b.At(0);
    const U64 mask = ir.Ballot(ir.IEqual(ir.GetUserData(ScalarReg{0}), Imm::Imm32(0u)));
    // No half is extracted, so the comparison alone must bring in the exchange. Otherwise a
    // subgroup with no passing lane would see zero while the other half of the wave has bits set.
    // With no shared memory in use the slots start at 0.
    ir.SetScc(ir.INotEqual(mask, Imm::Imm64(u64{0})));
    b.program.syntax_list = {BlockNode(b[0])};
    Shader::Optimization::LowerWave64BallotPass(b.program, Compute(0, 64), Subgroups(32));
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = GetAttributeU32 LocalInvocationIndex, #0
  %3 = ShiftRightLogical32 %2, #5
  %4 = Ballot %1
  %5 = UnpackUint2x32 %4
  %6 = CompositeExtractU32x2 %5, #0
  %7 = ShiftLeftLogical32 %3, #2
  %8 = IAdd32 #0, %7
  WriteSharedU32 %8, %6
  Barrier
  %9 = BitwiseAnd32 %8, #0xfffffff8
  %10 = LoadSharedU64 %9
  Barrier
  %11 = INotEqual64 %10, #0u64
  SetScc %11
)");
}

TEST(LowerWave64BallotPass, OnlyUniformBlocksAreUniform) {
    // b0; if (cond) { b1 } b2; loop { b3 } b4.
    struct Case {
        bool lane_dependent;
        size_t uniform_blocks;
    };
    for (const Case c : {Case{true, 3}, Case{false, 4}}) {
        QmTest::ProgramBuilder b{5};
        IREmitter ir = b.At(0);
        // LaneId differs between lanes, so only some may enter b1; a user-data value is the same
        // for all of them.
        const U32 source = c.lane_dependent ? ir.LaneId() : ir.GetUserData(ScalarReg{0});
        const U1 cond = ir.IEqual(source, Imm::Imm32(0u));
        AbstractSyntaxNode if_node;
        if_node.type = AbstractSyntaxNode::Type::If;
        if_node.data.if_node = {cond, &b[1], &b[2]};
        AbstractSyntaxNode end_if;
        end_if.type = AbstractSyntaxNode::Type::EndIf;
        end_if.data.end_if.merge = &b[2];
        AbstractSyntaxNode loop;
        loop.type = AbstractSyntaxNode::Type::Loop;
        // b3 is the loop's only block and therefore fills two of the three places; b4 follows the
        // loop.
        loop.data.loop = {&b[3], &b[3], &b[4]};
        AbstractSyntaxNode repeat;
        repeat.type = AbstractSyntaxNode::Type::Repeat;
        repeat.data.repeat = {Imm::Imm1(false), &b[3], &b[4]};
        b.program.syntax_list = {BlockNode(b[0]), if_node, BlockNode(b[1]), end_if,
                                 BlockNode(b[2]), loop, BlockNode(b[3]), repeat,
                                 BlockNode(b[4])};
        const std::vector<Block*> uniform = Shader::Optimization::FindUniformBlocks(b.program);
        EXPECT_EQ(uniform.size(), c.uniform_blocks);
        // The count alone would not tell which block was dropped. b3 is left out in both cases,
        // although its repeat condition is a constant, and b1 is in the list only when the branch
        // does not depend on the lane.
        EXPECT_EQ(std::ranges::find(uniform, &b[3]), uniform.end());
        EXPECT_EQ(std::ranges::find(uniform, &b[1]) != uniform.end(), !c.lane_dependent);
    }
}

} // namespace lower_wave64_pass_test
} // namespace
