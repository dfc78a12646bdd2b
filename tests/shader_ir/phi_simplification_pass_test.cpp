/*
 * Builds small control-flow graphs by hand, runs the phi simplification pass and compares the
 * printed IR, or the instructions themselves, with what must be left. The value a loop body hands
 * back depends on the phi at the loop's header, so such a phi starts with the entry's operand
 * alone and gets the second one after the body is emitted. Where the whole text must stay as it
 * was, it is printed before the run and compared afterwards.
 */
#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

// Changes the program in place, so a caller that needs the old text has to take it first. Run also
// records a gtest failure when the structure or the signatures no longer hold, so a test can fail
// here although its text matches.
std::string Simplify(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::PhiSimplificationPass, Ssa::After);
    return b.Text();
}

// Loops: b0 -> b1 (header) -> b2 (body) -> b1; b1 -> b3 (exit).

TEST(PhiSimplificationPass, ALoopCarriesTheValueBeforeItsSharedBitCast) {
    // Both operands are BitCastU32F32, of %0 and of %5. The phi must take the F32 sources and turn
    // from U32 into F32, with one cast behind it in b1 for its users. The old casts %1 and %6 stay
    // in the text without users.
    QmTest::ProgramBuilder b{4};
    const F32 a = b.At(0).GetAttribute(Attribute::Param0, 0);
    const U32 a_bits = b.At(0).BitCast<U32>(a);
    b.Edges({{0, 1}, {1, 2}, {1, 3}, {2, 1}});
    Inst* const phi = b.Phi(1, Type::U32, {{0, a_bits}});
    const F32 step{b.At(2).FPAdd(b.At(2).BitCast<F32>(U32{Value{phi}}), Imm::Imm32(1.0f))};
    const U32 y = b.At(2).BitCast<U32>(step);
    phi->AddPhiOperand(&b[2], y);
    // A use outside the loop: it has to be moved to the new cast %3 as well.
    b.At(3).SetVectorReg(VectorReg{0}, U32{Value{phi}});
    EXPECT_EQ(Simplify(b), R"(b0 (preds -, succs b1):
  %0 = GetAttribute Param0, #0, #0
  %1 = BitCastU32F32 %0
b1 (preds b0 b2, succs b2 b3):
  %2 = Phi.F32 [b0: %0], [b2: %5]
  %3 = BitCastU32F32 %2
b2 (preds b1, succs b1):
  %4 = BitCastF32U32 %3
  %5 = FPAdd32 %4, #1f
  %6 = BitCastU32F32 %5
b3 (preds b1, succs -):
  SetVectorRegister v0, %3
)");
}

// Both operands end in the same chain of pack, unpack and extract of component 1. The three are
// rebuilt below the phi one after the other, and the phi ends on the U32x2 composites, whose
// arguments differ: %0 with 0 on one path, %8 with 1 on the other.
TEST(PhiSimplificationPass, NestedConversionsPeelOneByOne) {
    QmTest::ProgramBuilder b{4};
    const U64 wide0 = b.At(0).PackUint2x32(
        b.At(0).CompositeConstruct(b.At(0).GetUserData(ScalarReg{0}), Imm::Imm32(0u)));
    const Value x0 = b.At(0).CompositeExtract(b.At(0).UnpackUint2x32(wide0), 1);
    b.Edges({{0, 1}, {1, 2}, {1, 3}, {2, 1}});
    Inst* const phi = b.Phi(1, Type::U32, {{0, x0}});
    const U64 wide2 = b.At(2).PackUint2x32(
        b.At(2).CompositeConstruct(U32{Value{phi}}, Imm::Imm32(1u)));
    const Value x2 = b.At(2).CompositeExtract(b.At(2).UnpackUint2x32(wide2), 1);
    phi->AddPhiOperand(&b[2], x2);
    b.At(3).SetVectorReg(VectorReg{0}, U32{Value{phi}});
    EXPECT_EQ(Simplify(b), R"(b0 (preds -, succs b1):
  %0 = GetUserData s0
  %1 = CompositeConstructU32x2 %0, #0
  %2 = PackUint2x32 %1
  %3 = UnpackUint2x32 %2
  %4 = CompositeExtractU32x2 %3, #1
b1 (preds b0 b2, succs b2 b3):
  %5 = Phi.U32x2 [b0: %1], [b2: %9]
  %6 = PackUint2x32 %5
  %7 = UnpackUint2x32 %6
  %8 = CompositeExtractU32x2 %7, #1
b2 (preds b1, succs b1):
  %9 = CompositeConstructU32x2 %8, #1
  %10 = PackUint2x32 %9
  %11 = UnpackUint2x32 %10
  %12 = CompositeExtractU32x2 %11, #1
b3 (preds b1, succs -):
  SetVectorRegister v0, %8
)");
}

// The two operands share an opcode but not its immediate: index 0 against 1 of one composite, or 5
// against 6. A single instruction below the phi could not stand for both.
TEST(PhiSimplificationPass, DifferentExtractIndicesOrAnInverseBallotDoNotFold) {
    for (const bool ballot : {false, true}) {
        QmTest::ProgramBuilder b{3};
        const U32 lo = b.At(0).GetUserData(ScalarReg{0});
        const U32 hi = b.At(0).GetUserData(ScalarReg{1});
        Value first;
        Value second;
        if (ballot) {
            first = b.At(0).InverseBallot(Imm::Imm64(u64{5}));
            second = b.At(1).InverseBallot(Imm::Imm64(u64{6}));
        } else {
            const Value pair = b.At(0).CompositeConstruct(lo, hi);
            first = b.At(0).CompositeExtract(pair, 0);
            second = b.At(1).CompositeExtract(pair, 1);
        }
        b.Edges({{0, 1}, {0, 2}, {1, 2}});
        Inst* const phi = b.Phi(2, ballot ? Type::U1 : Type::U32, {{0, first}, {1, second}});
        if (ballot) {
            b.At(2).SetScc(U1{Value{phi}});
        } else {
            b.At(2).SetVectorReg(VectorReg{0}, U32{Value{phi}});
        }
        const std::string before = b.Text();
        EXPECT_EQ(Simplify(b), before) << ballot;
    }
}

// Both phis keep their lines, but afterwards only the first one printed, %4, has users. The second
// set of casts is gone, so v0 and v1 receive the same %7.
TEST(PhiSimplificationPass, IdenticalComponentsMergeAndTheirUsersConversionsCollapse) {
    QmTest::ProgramBuilder b{3};
    const U32 x{b.At(0).IAdd(b.At(0).GetUserData(ScalarReg{0}), Imm::Imm32(1u))};
    const U32 y{b.At(1).IAdd(b.At(1).GetUserData(ScalarReg{1}), Imm::Imm32(2u))};
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    Inst* const p = b.Phi(2, Type::U32, {{0, x}, {1, y}});
    Inst* const q = b.Phi(2, Type::U32, {{0, x}, {1, y}});
    b.At(2).SetVectorReg(VectorReg{0}, b.At(2).BitCast<F32>(U32{Value{p}}));
    b.At(2).SetVectorReg(VectorReg{1}, b.At(2).BitCast<F32>(U32{Value{q}}));
    EXPECT_EQ(Simplify(b), R"(b0 (preds -, succs b1 b2):
  %0 = GetUserData s0
  %1 = IAdd32 %0, #1
b1 (preds b0, succs b2):
  %2 = GetUserData s1
  %3 = IAdd32 %2, #2
b2 (preds b0 b1, succs -):
  %4 = Phi.U32 [b0: %1], [b1: %3]
  %5 = Phi.U32 [b0: %1], [b1: %3]
  %6 = BitCastF32U32 %4
  %7 = BitCastU32F32 %6
  SetVectorRegister v0, %7
  SetVectorRegister v1, %7
)");
}

// The operands are reads of different registers, s0 and s1. They must not be replaced by one read
// below the phi.
TEST(PhiSimplificationPass, RegisterReadsStayBeforeThePhis) {
    QmTest::ProgramBuilder b{3};
    const U32 x = b.At(0).GetUserData(ScalarReg{0});
    const U32 y = b.At(1).GetUserData(ScalarReg{1});
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    Inst* const p = b.Phi(2, Type::U32, {{0, x}, {1, y}});
    b.At(2).SetVectorReg(VectorReg{0}, U32{Value{p}});
    const std::string before = b.Text();
    EXPECT_EQ(Simplify(b), before);
}

TEST(PhiSimplificationPass, ComponentsInDifferentBlocksNeverMerge) {
    QmTest::ProgramBuilder b{3};
    const U32 a = b.At(0).GetUserData(ScalarReg{0});
    const U32 c = b.At(0).GetUserData(ScalarReg{1});
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    Inst* const p = b.Phi(1, Type::U32, {{0, a}});
    Inst* const q = b.Phi(2, Type::U32, {{0, c}, {1, Value{p}}});
    b.At(2).SetVectorReg(VectorReg{0}, U32{Value{q}});
    Simplify(b);
    // The one operand of p is a, yet q must go on naming p and not a.
    EXPECT_EQ(q->Arg(1), Value{p});
    EXPECT_NE(p->SccIndex(), q->SccIndex());
}

} // namespace
