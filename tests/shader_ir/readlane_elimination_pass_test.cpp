/*
 * Checks how a lane read is replaced by the value written to that lane, by printing a small
 * program after the pass. The cases follow a read back through chains of lane writes, through phis
 * at joins and round a loop, and cover the points where the search has to give up and leave the
 * read alone. Cases that must not change compare the text from before the run with the text after
 * it.
 */
#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {
namespace readlane_elimination_pass_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

// The program is rewritten in place, so the text for a comparison has to be taken before this
// call. Run adds its own structure and signature expectations.
std::string Eliminate(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::ReadLaneEliminationPass, Ssa::After);
    return b.Text();
}

// Lane 5 matches the outer write at once and gives %2. Lane 3 passes that write, matches the inner
// one and gives %1. Lane 4 matches neither, so its read stays and still names the top of the
// chain, %4, not the vector %0 beneath it.
TEST(ReadLaneEliminationPass, ReadsFollowTheChainOfLaneWrites) {
    struct Case {
        u32 lane;
        const char* read; // what s2 receives
    };
    // Lane 4 is not written: the chain ends at the vector itself.
    for (const Case c : {Case{3, "%1"}, Case{5, "%2"}, Case{4, "%5"}}) {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        const U32 v = ir.GetUserData(ScalarReg{9});
        const U32 a = ir.GetUserData(ScalarReg{0});
        const U32 x = ir.GetUserData(ScalarReg{1});
        const U32 chain = ir.WriteLane(ir.WriteLane(v, a, Imm::Imm32(3u)), x, Imm::Imm32(5u));
        ir.SetScalarReg(ScalarReg{2}, ir.ReadLane(chain, Imm::Imm32(c.lane)));
        // A replaced read vanishes from the text, so it adds no line; the lane writes stay even
        // when nothing reads them any more.
        const std::string read_line =
            c.lane == 4 ? "  %5 = ReadLane %4, #4\n" : std::string{};
        EXPECT_EQ(Eliminate(b), std::string{R"(b0 (preds -, succs -):
  %0 = GetUserData s9
  %1 = GetUserData s0
  %2 = GetUserData s1
  %3 = WriteLane %0, %1, #3
  %4 = WriteLane %3, %2, #5
)"} + read_line + "  SetScalarRegister s2, " + c.read + "\n")
            << c.lane;
    }
}

TEST(ReadLaneEliminationPass, AWriteOfAComputedLaneHidesWhatLiesUnderIt) {
    // The computed lane may be lane 3: the read cannot take a.
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 v = ir.GetUserData(ScalarReg{9});
    const U32 written = ir.WriteLane(v, ir.GetUserData(ScalarReg{0}), Imm::Imm32(3u));
    // C++ does not fix which of the two register reads is emitted first. The test does not depend
    // on it, because it compares the program with its own earlier text.
    const U32 over = ir.WriteLane(written, ir.GetUserData(ScalarReg{1}), ir.GetUserData(ScalarReg{2}));
    ir.SetScalarReg(ScalarReg{2}, ir.ReadLane(over, Imm::Imm32(3u)));
    const std::string before = b.Text();
    EXPECT_EQ(Eliminate(b), before);
}

// The lane to read comes from s1 at run time, so it cannot be matched with the write to lane 3.
TEST(ReadLaneEliminationPass, AComputedLaneStays) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 v = ir.GetUserData(ScalarReg{9});
    const U32 chain = ir.WriteLane(v, ir.GetUserData(ScalarReg{0}), Imm::Imm32(3u));
    ir.SetScalarReg(ScalarReg{2}, ir.ReadLane(chain, ir.GetUserData(ScalarReg{1})));
    const std::string before = b.Text();
    EXPECT_EQ(Eliminate(b), before);
}

// Lane 2 holds %1 on one path and %3 on the other, so the read becomes a phi of these two, placed
// ahead of the old one. The old phi of whole vectors stays, now without users.
TEST(ReadLaneEliminationPass, BranchesJoinTheirLaneValuesInANewPhi) {
    QmTest::ProgramBuilder b{4};
    const U32 v = b.At(0).GetUserData(ScalarReg{9});
    const U32 x = b.At(1).WriteLane(v, b.At(1).GetUserData(ScalarReg{0}), Imm::Imm32(2u));
    const U32 y = b.At(2).WriteLane(v, b.At(2).GetUserData(ScalarReg{1}), Imm::Imm32(2u));
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    Inst* const phi = b.Phi(3, Type::U32, {{1, x}, {2, y}});
    b.At(3).SetScalarReg(ScalarReg{2}, b.At(3).ReadLane(U32{Value{phi}}, Imm::Imm32(2u)));
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1 b2):
  %0 = GetUserData s9
b1 (preds b0, succs b3):
  %1 = GetUserData s0
  %2 = WriteLane %0, %1, #2
b2 (preds b0, succs b3):
  %3 = GetUserData s1
  %4 = WriteLane %0, %3, #2
b3 (preds b1 b2, succs -):
  %5 = Phi.U32 [b1: %1], [b2: %3]
  %6 = Phi.U32 [b1: %2], [b2: %4]
  SetScalarRegister s2, %5
)");
}

// From the header's phi, the path from b0 gives a. The path from b2 passes the write to lane 1 and
// comes back to the same phi, which adds no other value. With a as the one candidate the read
// becomes %1 directly, without a new phi.
TEST(ReadLaneEliminationPass, ALoopThatWritesOtherLanesKeepsTheValueFromBefore) {
    // b0: lane 0 = a; b1 (loop header): phi(b0: w0, b2: w1); read lane 0;
    // b2: lane 1 written; back to b1.
    QmTest::ProgramBuilder b{3};
    const U32 v = b.At(0).GetUserData(ScalarReg{9});
    const U32 a = b.At(0).GetUserData(ScalarReg{0});
    const U32 w0 = b.At(0).WriteLane(v, a, Imm::Imm32(0u));
    b.Edges({{0, 1}, {1, 2}, {2, 1}});
    Inst* const phi = b.Phi(1, Type::U32, {{0, w0}});
    b.At(1).SetScalarReg(ScalarReg{2}, b.At(1).ReadLane(U32{Value{phi}}, Imm::Imm32(0u)));
    const U32 w1 = b.At(2).WriteLane(U32{Value{phi}}, b.At(2).GetUserData(ScalarReg{1}),
                                     Imm::Imm32(1u));
    phi->AddPhiOperand(&b[2], w1);
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1):
  %0 = GetUserData s9
  %1 = GetUserData s0
  %2 = WriteLane %0, %1, #0
b1 (preds b0 b2, succs b2):
  %3 = Phi.U32 [b0: %2], [b2: %5]
  SetScalarRegister s2, %1
b2 (preds b1, succs b1):
  %4 = GetUserData s1
  %5 = WriteLane %3, %4, #1
)");
}

TEST(ReadLaneEliminationPass, AnUndefinedPathGivesTheUndefinedValue) {
    QmTest::ProgramBuilder b{3};
    // Inserting before end() appends the instruction to b0. The vector has no defined lanes, so on
    // the path from b0 the undefined value itself stands for lane 6 and goes into the new phi
    // beside %1.
    const U32 undef{Value{&*b[0].PrependNewInst(b[0].end(), Opcode::UndefU32)}};
    const U32 w = b.At(1).WriteLane(undef, b.At(1).GetUserData(ScalarReg{0}), Imm::Imm32(6u));
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    Inst* const phi = b.Phi(2, Type::U32, {{0, undef}, {1, w}});
    b.At(2).SetScalarReg(ScalarReg{2}, b.At(2).ReadLane(U32{Value{phi}}, Imm::Imm32(6u)));
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1 b2):
  %0 = UndefU32
b1 (preds b0, succs b2):
  %1 = GetUserData s0
  %2 = WriteLane %0, %1, #6
b2 (preds b0 b1, succs -):
  %3 = Phi.U32 [b0: %0], [b1: %1]
  %4 = Phi.U32 [b0: %0], [b1: %2]
  SetScalarRegister s2, %3
)");
}

// On the path from b0 nothing writes lane 2: the vector there is a plain register read or the
// result of another lane read. That path has no value to offer, so the read stays although the
// path through b1 has one.
TEST(ReadLaneEliminationPass, PathsThroughUnknownVectorsOrOtherReadsStay) {
    for (const bool through_read : {false, true}) {
        QmTest::ProgramBuilder b{3};
        const U32 v = b.At(0).GetUserData(ScalarReg{9});
        const U32 other = through_read ? b.At(0).ReadLane(v, Imm::Imm32(1u)) : v;
        const U32 w = b.At(1).WriteLane(other, b.At(1).GetUserData(ScalarReg{0}), Imm::Imm32(2u));
        b.Edges({{0, 1}, {0, 2}, {1, 2}});
        Inst* const phi = b.Phi(2, Type::U32, {{0, other}, {1, w}});
        b.At(2).SetScalarReg(ScalarReg{2}, b.At(2).ReadLane(U32{Value{phi}}, Imm::Imm32(2u)));
        const std::string before = b.Text();
        EXPECT_EQ(Eliminate(b), before) << through_read;
    }
}

} // namespace readlane_elimination_pass_test
} // namespace
