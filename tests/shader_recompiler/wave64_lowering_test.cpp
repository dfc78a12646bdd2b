// The wave64 lowering in the wave-mode evaluator: a workgroup of 64
// invocations whose ballots (unpacked, or compared, counted and searched as a
// whole), constant-lane and first-lane reads, lower-lanes masks, lane masks
// read back and lane writes, lowered for subgroups of 32, 16, 8 and 4 lanes
// and run in subgroups of that size, give every invocation what
// the unlowered program gives when the whole workgroup is one 64-lane
// subgroup (a GCN wave).

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lane_evaluator.h"
#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader::IR;
using Imm = IREmitter;

constexpr u32 kThreads = 64;
constexpr u32 kOwnShared = 100;
/// Lanes 0, 9, 36 to 39 and 63: in the first, a middle and the last subgroup.
constexpr u64 kLaneMask = (u64{1} << 63) | (u64{0xF} << 36) | (u64{1} << 9) | 1;

/// The program is block 0 alone.
void OneBlock(QmTest::ProgramBuilder& b) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = &b[0];
    b.program.syntax_list = {node};
}

/// v = 3 * index + 7; the ballot of index % 4 == 1 in v1/v2 (low, high);
/// the ballot of index < 40 in v3/v4; ReadLane of lanes 40 and 5 in v5/v6;
/// the lower-lanes mask in v7/v8; a scalar lane mask read back in v9; v with
/// lane 37 written in v10; ReadFirstLane of v in v11; masks read as a whole
/// (no words unpacked): whether lane 45's ballot is not zero in v12 (the
/// SCC of a 64-bit result), the count of index < 40 in v13, the lowest bit
/// of lane 45's ballot in v14.
void Build(QmTest::ProgramBuilder& b) {
    b.info.stage = Shader::HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
    const U32 v{ir.IAdd(U32{ir.IMul(index, Imm::Imm32(3u))}, Imm::Imm32(7u))};
    const U1 one_of_four = ir.IEqual(U32{ir.BitwiseAnd(index, Imm::Imm32(3u))}, Imm::Imm32(1u));
    const Value pairs = ir.UnpackUint2x32(ir.Ballot(one_of_four));
    ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(pairs, 0)});
    ir.SetVectorReg(VectorReg{2}, U32{ir.CompositeExtract(pairs, 1)});
    const Value below = ir.UnpackUint2x32(ir.Ballot(ir.ILessThan(index, Imm::Imm32(40u), false)));
    ir.SetVectorReg(VectorReg{3}, U32{ir.CompositeExtract(below, 0)});
    ir.SetVectorReg(VectorReg{4}, U32{ir.CompositeExtract(below, 1)});
    ir.SetVectorReg(VectorReg{5}, ir.ReadLane(v, Imm::Imm32(40u)));
    ir.SetVectorReg(VectorReg{6}, ir.ReadLane(v, Imm::Imm32(5u)));
    ir.SetVectorReg(VectorReg{7}, ir.GetAttributeU32(Attribute::SubgroupLtMask, 0));
    ir.SetVectorReg(VectorReg{8}, ir.GetAttributeU32(Attribute::SubgroupLtMask, 1));
    const U1 in_mask = ir.InverseBallot(Imm::Imm64(kLaneMask));
    ir.SetVectorReg(VectorReg{9}, U32{ir.Select(in_mask, Imm::Imm32(1u), Imm::Imm32(0u))});
    ir.SetVectorReg(VectorReg{10}, ir.WriteLane(v, Imm::Imm32(999u), Imm::Imm32(37u)));
    ir.SetVectorReg(VectorReg{11}, ir.ReadFirstLane(v));
    const U64 lane45 = ir.Ballot(ir.IEqual(index, Imm::Imm32(45u)));
    const U1 any = ir.INotEqual(lane45, Imm::Imm64(u64{0}));
    ir.SetVectorReg(VectorReg{12}, U32{ir.Select(any, Imm::Imm32(1u), Imm::Imm32(0u))});
    ir.SetVectorReg(VectorReg{13},
                    ir.BitCount(ir.Ballot(ir.ILessThan(index, Imm::Imm32(40u), false))));
    ir.SetVectorReg(VectorReg{14}, ir.FindILsb(lane45));
    ir.Epilogue();
    OneBlock(b);
}

/// The lowering for a workgroup of `threads` on subgroups of `size` lanes.
void Lower(QmTest::ProgramBuilder& b, u32 threads, u32 size) {
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    runtime.hw_info.cs_info.shared_memory_size = kOwnShared;
    runtime.hw_info.cs_info.workgroup_size = {threads, 1, 1};
    Shader::Profile profile{};
    profile.subgroup_size = size;
    Shader::Optimization::LowerWave64BallotPass(b.program, runtime, profile);
}

std::vector<QmTest::LaneState> RunInSubgroups(QmTest::ProgramBuilder& b, u32 subgroup_size) {
    std::vector<QmTest::LaneState> lanes(kThreads);
    std::vector<u8> shared(kOwnShared + b.info.extra_shared_memory_size);
    EXPECT_EQ(QmTest::RunWave(b.program.blocks, lanes, subgroup_size, shared), "");
    return lanes;
}

TEST(Wave64Lowering, SmallerSubgroupsGiveTheAnswersOfOneWave) {
    QmTest::ProgramBuilder wave{1};
    Build(wave);
    const std::vector<QmTest::LaneState> expected = RunInSubgroups(wave, 64);
    // The wave's own answers, from the definitions.
    for (u32 i = 0; i < kThreads; ++i) {
        const auto& r = expected[i].vgpr;
        ASSERT_EQ((std::array<u32, 6>{r[1], r[2], r[3], r[4], r[5], r[6]}),
                  (std::array<u32, 6>{0x22222222, 0x22222222, 0xFFFFFFFF, 0xFF, 127, 22}));
        const u64 mask = (u64{1} << i) - 1;
        ASSERT_EQ(r[7], static_cast<u32>(mask));
        ASSERT_EQ(r[8], static_cast<u32>(mask >> 32));
        ASSERT_EQ(r[9], (kLaneMask >> i) & 1);
        ASSERT_EQ(r[10], i == 37 ? 999u : 3 * i + 7);
        ASSERT_EQ(r[11], 7u);
        ASSERT_EQ((std::array<u32, 3>{r[12], r[13], r[14]}), (std::array<u32, 3>{1, 40, 45}));
    }
    for (const u32 size : {32u, 16u, 8u, 4u}) {
        SCOPED_TRACE(size);
        QmTest::ProgramBuilder lowered{1};
        Build(lowered);
        Lower(lowered, kThreads, size);
        EXPECT_GT(lowered.info.extra_shared_memory_size, 0u);
        const std::vector<QmTest::LaneState> lanes = RunInSubgroups(lowered, size);
        for (u32 i = 0; i < kThreads; ++i) {
            for (u32 reg = 1; reg <= 14; ++reg) {
                EXPECT_EQ(lanes[i].vgpr[reg], expected[i].vgpr[reg])
                    << "invocation " << i << ", v" << reg;
            }
        }
        // Unlowered, the small subgroups give other answers: the test sees
        // the difference.
        QmTest::ProgramBuilder plain{1};
        Build(plain);
        std::vector<QmTest::LaneState> wrong(kThreads);
        std::vector<u8> shared(kOwnShared);
        const std::string failure = QmTest::RunWave(plain.program.blocks, wrong, size, shared);
        EXPECT_TRUE(!failure.empty() || wrong[0].vgpr[2] != expected[0].vgpr[2]);
    }
}

// A workgroup whose last wave is partial: the exchange slots of subgroups
// past the workgroup are never written, and whatever the shared memory held
// there does not reach the wave's masks; lanes that do not exist are clear.
TEST(Wave64Lowering, MissingLanesOfAPartialWaveAreClear) {
    for (const auto& [threads, size] : {std::pair{8u, 4u}, std::pair{40u, 8u}, std::pair{96u, 32u},
                                       std::pair{100u, 4u}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads in subgroups of " << size);
        QmTest::ProgramBuilder b{1};
        b.info.stage = Shader::HwStage::Cs;
        IREmitter ir = b.At(0);
        const Value all = ir.UnpackUint2x32(ir.Ballot(Imm::Imm1(true)));
        ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(all, 0)});
        ir.SetVectorReg(VectorReg{2}, U32{ir.CompositeExtract(all, 1)});
        ir.Epilogue();
        OneBlock(b);
        Lower(b, threads, size);
        std::vector<QmTest::LaneState> lanes(threads);
        std::vector<u8> shared(kOwnShared + b.info.extra_shared_memory_size, 0xA5);
        ASSERT_EQ(QmTest::RunWave(b.program.blocks, lanes, size, shared), "");
        for (u32 i = 0; i < threads; ++i) {
            const u32 in_wave = std::min(64u, threads - i / 64 * 64);
            const u64 mask = in_wave == 64 ? ~u64{0} : (u64{1} << in_wave) - 1;
            EXPECT_EQ(lanes[i].vgpr[1], static_cast<u32>(mask)) << "invocation " << i;
            EXPECT_EQ(lanes[i].vgpr[2], static_cast<u32>(mask >> 32)) << "invocation " << i;
        }
    }
}

} // namespace
