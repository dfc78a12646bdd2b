/*
 * Builds small IR programs, runs the inverse ballot elimination pass over them and checks what is
 * left. Most tests compare the program's whole printed text, so numbering, instruction order and
 * unused leftovers are part of the expectation; the long-block test inspects instruction arguments
 * and uses instead. Results are written to vector registers, which gives the values under test a
 * user that shows what they were replaced with. Each test fills its own builder first and runs the
 * pass afterwards, because the pass rewrites that builder's program in place.
 */
#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {
namespace inverse_ballot_elimination_pass_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

// The text is taken after the pass has changed the builder's program, so a test that also needs
// the earlier form has to save it before running the pass.
std::string Eliminate(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::InverseBallotEliminationPass, Ssa::After);
    return b.Text();
}

// Emits two instructions, the register read and its comparison with 0, so each call adds two
// numbered lines to the expected text. Different registers keep the resulting booleans distinct.
U1 LaneBit(IREmitter& ir, u32 reg) {
    return ir.IEqual(ir.GetUserData(ScalarReg{reg}), Imm::Imm32(0u));
}

TEST(InverseBallotEliminationPass, BallotsOfOneBooleanMergeAndFoldBack) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U1 a = LaneBit(ir, 0);
    const U64 first = ir.Ballot(a);
    const U64 second = ir.Ballot(a);
    // This use wants the lane's boolean back, so in the expected text the select reads %1 directly
    // and no InverseBallot remains.
    ir.SetVectorReg(VectorReg{1}, U32{ir.Select(ir.InverseBallot(first), Imm::Imm32(1u),
                                                Imm::Imm32(2u))});
    // This use needs the mask as a number, so a Ballot has to survive. The unpack reads %2, the
    // first ballot, although it was built from the second.
    ir.SetVectorReg(VectorReg{2}, U32{ir.CompositeExtract(ir.UnpackUint2x32(second), 0)});
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = Ballot %1
  %3 = SelectU32 %1, #1, #2
  SetVectorRegister v1, %3
  %4 = UnpackUint2x32 %2
  %5 = CompositeExtractU32x2 %4, #0
  SetVectorRegister v2, %5
)");
}

TEST(InverseBallotEliminationPass, RepeatedCastsOfALongBlockMergeWithTheFirstOfTheirArgument) {
    // Casts of 64 different values, then the same casts again in another
    // order and casts the other way: each repeat takes the first cast of its
    // opcode and argument, nothing else merges.
    constexpr u32 kValues = 64;
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 base = ir.GetUserData(ScalarReg{0});
    std::vector<U32> values;
    std::vector<F32> first;
    for (u32 i = 0; i < kValues; ++i) {
        values.push_back(U32{ir.IAdd(base, Imm::Imm32(i))});
        first.push_back(ir.BitCast<F32>(values.back()));
    }
    std::vector<F32> again;
    for (u32 i = 0; i < kValues; ++i) {
        // 37 is odd and so shares no factor with 64, which makes the index visit each value once:
        // i = 1 gives 37, i = 2 gives 74 - 64 = 10.
        again.push_back(ir.BitCast<F32>(values[(i * 37) % kValues]));
    }
    std::vector<F32> sums;
    for (u32 i = 0; i < kValues; ++i) {
        // The sum holds both casts as arguments, which lets the checks below see what each was
        // replaced with.
        sums.push_back(F32{ir.FPAdd(first[i], again[i])});
        ir.SetVectorReg(VectorReg{1 + i % 8}, ir.BitCast<U32>(sums.back()));
    }
    b.Run(Shader::Optimization::InverseBallotEliminationPass, Ssa::After);
    for (u32 i = 0; i < kValues; ++i) {
        const Inst* const add = sums[i].InstValue();
        EXPECT_EQ(add->Arg(0), Value{first[i].InstValue()}) << i;
        // The repeat at i = 2 cast values[10], so the second argument must now be first[10].
        EXPECT_EQ(add->Arg(1), Value{first[(i * 37) % kValues].InstValue()}) << i;
        EXPECT_FALSE(again[i].InstValue()->HasUses()) << i;
    }
}

TEST(InverseBallotEliminationPass, MaskLogicBecomesLaneLogic) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U64 a = ir.Ballot(LaneBit(ir, 0));
    const U64 c = ir.Ballot(LaneBit(ir, 1));
    const U64 both{ir.BitwiseAnd(a, c)};
    const U64 not_a{ir.BitwiseNot(a)};
    const U1 lane2 = LaneBit(ir, 2);
    // The condition picks a whole mask, and the same condition can pick between the two lane
    // values behind the masks.
    const U64 sel{ir.Select(lane2, both, not_a)};
    // Two inverse ballots of one select share one per-lane select.
    ir.SetVectorReg(VectorReg{3}, U32{ir.Select(ir.InverseBallot(sel), Imm::Imm32(1u),
                                                Imm::Imm32(0u))});
    ir.SetVectorReg(VectorReg{4}, U32{ir.Select(ir.InverseBallot(sel), Imm::Imm32(2u),
                                                Imm::Imm32(0u))});
    // Each lane operation stands just before the mask operation it mirrors, such as %6 before %7.
    // The 64-bit select %13 has no user left but stays in the text.
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs -):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = Ballot %1
  %3 = GetUserData s1
  %4 = IEqual32 %3, #0
  %5 = Ballot %4
  %6 = LogicalAnd %1, %4
  %7 = BitwiseAnd64 %2, %5
  %8 = LogicalNot %1
  %9 = BitwiseNot64 %2
  %10 = GetUserData s2
  %11 = IEqual32 %10, #0
  %12 = SelectU1 %11, %6, %8
  %13 = SelectU64 %11, %7, %9
  %14 = SelectU32 %12, #1, #0
  SetVectorRegister v3, %14
  %15 = SelectU32 %12, #2, #0
  SetVectorRegister v4, %15
)");
}

TEST(InverseBallotEliminationPass, MaskPhiBecomesALanePhi) {
    QmTest::ProgramBuilder b{3};
    IREmitter ir0 = b.At(0);
    const U64 x = ir0.Ballot(LaneBit(ir0, 0));
    IREmitter ir1 = b.At(1);
    const U64 y = ir1.Ballot(LaneBit(ir1, 1));
    // Block 2 is reached from both block 0 and block 1, so its phi needs one mask per edge.
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    Inst* const phi = b.Phi(2, Type::U64, {{0, x}, {1, y}});
    IREmitter ir2 = b.At(2);
    ir2.SetVectorReg(VectorReg{2}, U32{ir2.Select(ir2.InverseBallot(U64{Value{phi}}),
                                                  Imm::Imm32(1u), Imm::Imm32(0u))});
    // The new U1 phi takes, for each edge, the boolean that was balloted there, and sits with the
    // other phi at the head of the block.
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1 b2):
  %0 = GetUserData s0
  %1 = IEqual32 %0, #0
  %2 = Ballot %1
b1 (preds b0, succs b2):
  %3 = GetUserData s1
  %4 = IEqual32 %3, #0
  %5 = Ballot %4
b2 (preds b0 b1, succs -):
  %6 = Phi.U1 [b0: %1], [b1: %4]
  %7 = Phi.U64 [b0: %2], [b1: %5]
  %8 = SelectU32 %6, #1, #0
  SetVectorRegister v2, %8
)");
}

TEST(InverseBallotEliminationPass, ImmediateMasks) {
    struct Case {
        u64 mask;
        const char* expected;
    };
    // Mixed lanes keep their InverseBallot: the back end reads the lane's bit.
    const Case cases[] = {
        {0, R"(b0 (preds -, succs -):
  %0 = SelectU32 #false, #1, #0
  SetVectorRegister v0, %0
)"},
        {~u64{0}, R"(b0 (preds -, succs -):
  %0 = SelectU32 #true, #1, #0
  SetVectorRegister v0, %0
)"},
        {0xF0, R"(b0 (preds -, succs -):
  %0 = InverseBallot #240u64
  %1 = SelectU32 %0, #1, #0
  SetVectorRegister v0, %1
)"},
    };
    for (const Case& c : cases) {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        ir.SetVectorReg(VectorReg{0}, U32{ir.Select(ir.InverseBallot(Imm::Imm64(c.mask)),
                                                    Imm::Imm32(1u), Imm::Imm32(0u))});
        // The mask 0xF0 prints as #240u64; its lanes differ, so no single boolean can replace it.
        EXPECT_EQ(Eliminate(b), c.expected) << c.mask;
    }
}

TEST(InverseBallotEliminationPass, MasksReadBackFromVccStay) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U64 vcc = ir.PackUint2x32(ir.CompositeConstruct(ir.GetVccLo(), ir.GetVccHi()));
    ir.SetVectorReg(VectorReg{0}, U32{ir.Select(ir.InverseBallot(vcc), Imm::Imm32(1u),
                                                Imm::Imm32(0u))});
    // Here the mask comes from registers and no Ballot is behind it, so the program must come out
    // unchanged.
    const std::string before = b.Text();
    b.Run(Shader::Optimization::InverseBallotEliminationPass, Ssa::Before);
    EXPECT_EQ(b.Text(), before);
}

// The rebuilt pair is the unpacked value, whose pack is the value itself.
constexpr const char* kFolded = R"(b0 (preds -, succs -):
  %0 = GetUserData s1
  %1 = GetUserData s0
  %2 = CompositeConstructU32x2 %1, %0
  %3 = PackUint2x32 %2
  %4 = UnpackUint2x32 %3
  %5 = CompositeExtractU32x2 %4, #0
  %6 = CompositeExtractU32x2 %4, #1
  %7 = UnpackUint2x32 %3
  %8 = CompositeExtractU32x2 %7, #0
  SetVectorRegister v2, %8
)";

// Elements 1 and 0 are joined in that order, so %7 is not the unpacked pair %4 and the second pack
// %8 has to stay.
constexpr const char* kSwapped = R"(b0 (preds -, succs -):
  %0 = GetUserData s1
  %1 = GetUserData s0
  %2 = CompositeConstructU32x2 %1, %0
  %3 = PackUint2x32 %2
  %4 = UnpackUint2x32 %3
  %5 = CompositeExtractU32x2 %4, #1
  %6 = CompositeExtractU32x2 %4, #0
  %7 = CompositeConstructU32x2 %5, %6
  %8 = PackUint2x32 %7
  %9 = UnpackUint2x32 %8
  %10 = CompositeExtractU32x2 %9, #0
  SetVectorRegister v2, %10
)";

TEST(InverseBallotEliminationPass, CompositesRebuiltFromTheirElementsFold) {
    for (const bool swapped : {false, true}) {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        // Register 1 is read first, which is why the expected texts number it %0 and build the
        // pair as %1, %0.
        const U32 s1 = ir.GetUserData(ScalarReg{1});
        const U32 s0 = ir.GetUserData(ScalarReg{0});
        const U64 wide = ir.PackUint2x32(ir.CompositeConstruct(s0, s1));
        const Value pair = ir.UnpackUint2x32(wide);
        const Value lo = ir.CompositeExtract(pair, swapped ? 1 : 0);
        const Value hi = ir.CompositeExtract(pair, swapped ? 0 : 1);
        const U64 again = ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
        ir.SetVectorReg(VectorReg{2}, U32{ir.CompositeExtract(ir.UnpackUint2x32(again), 0)});
        EXPECT_EQ(Eliminate(b), swapped ? kSwapped : kFolded) << swapped;
    }
}

} // namespace inverse_ballot_elimination_pass_test
} // namespace
