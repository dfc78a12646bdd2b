// The structurizer on GCN programs assembled by llvm-mc: the syntax list
// and the IR blocks with their edges, as the structure leaves them (before
// SSA, so the goto variables show).

#include <string>

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "graph_program.h"
#include "shader_ir/ir_text.h"

namespace {

std::string Structured(const char* name) {
    QmTest::GraphProgram graph{QmTest::ProgramWords(name)};
    graph.Structure();
    return graph.Text();
}

TEST(BuildASL, OneBlockEndsThroughItsReturnBlock) {
    // The block's only edge leads to the return block, which holds the epilogue.
    EXPECT_EQ(Structured("one_block"), R"(Block b0
Block b1
Return
b0 (preds -, succs b1):
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
b1 (preds b0, succs -):
  Epilogue
)");
}

TEST(BuildASL, IfThenSkipsOnTheNegatedCondition) {
    // a -> then -> join and a -> join; the If's condition is the branch's,
    // negated: the then block runs when the branch is not taken.
    EXPECT_EQ(Structured("if_then"), R"(Block b0
If %2 body b1 merge b2
Block b1
EndIf b2
Block b2
Block b3
Return
b0 (preds -, succs b1 b2):
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  %0 = GetScc
  %1 = LogicalNot %0
  %2 = ConditionRef %1
b1 (preds b0, succs b2):
  SetGotoVariable #1, #false
b2 (preds b1 b0, succs b3):
  SetGotoVariable #2, #false
b3 (preds b2, succs -):
  Epilogue
)");
}

TEST(BuildASL, BackwardBranchIsALoop) {
    // The loop header b1, the body b2, the continue block b3 that repeats
    // while the branch's condition holds, the merge b4.
    EXPECT_EQ(Structured("loop"), R"(Block b0
Block b1
Loop body b2 continue b3 merge b4
Block b2
Block b3
Repeat %2 header b1 merge b4
Block b4
Block b5
Return
b0 (preds -, succs b1):
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  SetGotoVariable #1, #true
b1 (preds b0 b3, succs b2):
b2 (preds b1, succs b3):
  SetGotoVariable #1, #false
  %0 = GetScc
  %1 = LogicalNot %0
b3 (preds b2, succs b1 b4):
  %2 = ConditionRef %1
b4 (preds b3, succs b5):
  SetGotoVariable #2, #false
b5 (preds b4, succs -):
  Epilogue
)");
}

TEST(BuildASL, ABranchIntoALoopsMiddleGoesThroughItsGotoVariable) {
    // Variable #2 (the label at 0x8) is set from the entry's branch; the loop
    // body skips the block at 0x4 while it holds, and the label clears it.
    EXPECT_EQ(Structured("into_loop"), R"(Block b0
If %4 body b1 merge b2
Block b1
EndIf b2
Block b2
Block b3
Loop body b4 continue b7 merge b8
Block b4
If %7 body b5 merge b6
Block b5
EndIf b6
Block b6
Block b7
Repeat %9 header b3 merge b8
Block b8
Block b9
Return
b0 (preds -, succs b1 b2):
  SetGotoVariable #3, #false
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  %0 = GetScc
  %1 = LogicalNot %0
  SetGotoVariable #2, %1
  %2 = GetGotoVariable #2
  %3 = LogicalNot %2
  %4 = ConditionRef %3
b1 (preds b0, succs b2):
  SetGotoVariable #1, #true
b2 (preds b1 b0, succs b3):
b3 (preds b2 b7, succs b4):
b4 (preds b3, succs b5 b6):
  %5 = GetGotoVariable #2
  %6 = LogicalNot %5
  %7 = ConditionRef %6
b5 (preds b4, succs b6):
  SetGotoVariable #1, #false
b6 (preds b5 b4, succs b7):
  SetGotoVariable #2, #false
  %8 = GetScc
b7 (preds b6, succs b3 b8):
  %9 = ConditionRef %8
b8 (preds b7, succs b9):
  SetGotoVariable #3, #false
b9 (preds b8, succs -):
  Epilogue
)");
}

TEST(BuildASL, TwoGotosToOneLabelShareItsVariable) {
    // Both branches into the loop's middle (0x0 and 0x4) set variable #3.
    EXPECT_EQ(Structured("two_into_loop"), R"(Block b0
If %4 body b1 merge b4
Block b1
If %13 body b2 merge b3
Block b2
EndIf b3
Block b3
EndIf b4
Block b4
Block b5
Loop body b6 continue b11 merge b12
Block b6
If %16 body b7 merge b10
Block b7
If %19 body b8 merge b9
Block b8
EndIf b9
Block b9
EndIf b10
Block b10
Block b11
Repeat %21 header b5 merge b12
Block b12
Block b13
Return
b0 (preds -, succs b1 b4):
  SetGotoVariable #4, #false
  SetGotoVariable #3, #false
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  %0 = GetScc
  %1 = LogicalNot %0
  SetGotoVariable #3, %1
  %2 = GetGotoVariable #3
  %3 = LogicalNot %2
  %4 = ConditionRef %3
b1 (preds b0, succs b2 b3):
  SetGotoVariable #1, #false
  %5 = GetVccLo
  %6 = GetVccHi
  %7 = CompositeConstructU32x2 %5, %6
  %8 = PackUint2x32 %7
  %9 = InverseBallot %8
  %10 = LogicalNot %9
  SetGotoVariable #3, %10
  %11 = GetGotoVariable #3
  %12 = LogicalNot %11
  %13 = ConditionRef %12
b2 (preds b1, succs b3):
  SetGotoVariable #2, #true
b3 (preds b2 b1, succs b4):
b4 (preds b3 b0, succs b5):
b5 (preds b4 b11, succs b6):
b6 (preds b5, succs b7 b10):
  %14 = GetGotoVariable #3
  %15 = LogicalNot %14
  %16 = ConditionRef %15
b7 (preds b6, succs b8 b9):
  %17 = GetGotoVariable #3
  %18 = LogicalNot %17
  %19 = ConditionRef %18
b8 (preds b7, succs b9):
  SetGotoVariable #2, #false
b9 (preds b8 b7, succs b10):
b10 (preds b9 b6, succs b11):
  SetGotoVariable #3, #false
  %20 = GetScc
b11 (preds b10, succs b5 b12):
  %21 = ConditionRef %20
b12 (preds b11, succs b13):
  SetGotoVariable #4, #false
b13 (preds b12, succs -):
  Epilogue
)");
}

TEST(BuildASL, BlocksInARowAreLinked) {
    // Nothing but the order of the blocks leads from 0x0 to 0x4: the edge is
    // still there.
    EXPECT_EQ(Structured("branch_to_next"), R"(Block b0
Block b1
Block b2
Return
b0 (preds -, succs b1):
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  SetGotoVariable #1, #false
b1 (preds b0, succs b2):
b2 (preds b1, succs -):
  Epilogue
)");
}

TEST(BuildASL, BlocksTheEntryCannotReachAreLeftOut) {
    // 0x8 stays in the graph (its predecessor 0x4 went), but nothing runs it:
    // it is not structured, so none of its values reach code that runs.
    EXPECT_EQ(Structured("after_end"), R"(Block b0
Block b1
Return
b0 (preds -, succs b1):
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
b1 (preds b0, succs -):
  Epilogue
)");
}

TEST(BuildASL, UnreachableBlocksBetweenLiveOnesAreLeftOut) {
    // 0x8 and 0xc sit between the entry and its branch target 0x10.
    EXPECT_EQ(Structured("unreachable"), R"(Block b0
Block b1
Block b2
Return
b0 (preds -, succs b1):
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  SetGotoVariable #1, #false
b1 (preds b0, succs b2):
b2 (preds b1, succs -):
  Epilogue
)");
}

TEST(BuildASL, AConditionWithOneSuccessorGoesOn) {
    // The block cut after the v_cmpx has a condition but one successor.
    EXPECT_EQ(Structured("cmpx_end"), R"(Block b0
If %3 body b1 merge b2
Block b1
EndIf b2
Block b2
Block b3
Return
b0 (preds -, succs b1 b2):
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
  SetGotoVariable #0, #false
  %0 = GetScc
  %1 = LogicalNot %0
  %2 = LogicalNot %1
  %3 = ConditionRef %2
b1 (preds b0, succs b2):
  SetGotoVariable #1, #false
  %4 = GetExec
b2 (preds b1 b0, succs b3):
  SetGotoVariable #2, #false
b3 (preds b2, succs -):
  Epilogue
)");
}

TEST(BuildASL, BreaksAfterALoopGetBlocksOfTheirOwn) {
    // After the inner loop (b3 to b6) come two breaks out of the outer one:
    // each gets its own block (b7, b8) before the code that follows (b9).
    EXPECT_EQ(Structured("two_exits"), R"(Block b0
Block b1
Loop body b2 continue b10 merge b11
Block b2
Block b3
Loop body b4 continue b6 merge b7
Block b4
Break %2 merge b7 skip b5
Block b5
Block b6
Repeat %4 header b3 merge b7
Block b7
Break %7 merge b11 skip b8
Block b8
Break %11 merge b11 skip b9
Block b9
Block b10
Repeat %14 header b1 merge b11
Block b11
Block b12
Return
b0 (preds -, succs b1):
  SetGotoVariable #4, #false
  SetGotoVariable #3, #false
  SetGotoVariable #2, #false
  SetGotoVariable #1, #false
  SetGotoVariable #0, #false
b1 (preds b0 b10, succs b2):
b2 (preds b1, succs b3):
b3 (preds b2 b6, succs b4):
b4 (preds b3, succs b7 b5):
  SetGotoVariable #0, #false
  %0 = GetScc
  SetGotoVariable #4, %0
  %1 = GetGotoVariable #4
  %2 = ConditionRef %1
b5 (preds b4, succs b6):
  %3 = GetScc
  SetGotoVariable #1, #false
b6 (preds b5, succs b3 b7):
  %4 = ConditionRef %3
b7 (preds b4 b6, succs b11 b8):
  %5 = GetGotoVariable #4
  SetGotoVariable #4, %5
  %6 = GetGotoVariable #4
  %7 = ConditionRef %6
b8 (preds b7, succs b11 b9):
  %8 = GetScc
  %9 = LogicalNot %8
  SetGotoVariable #2, #false
  SetGotoVariable #4, %9
  %10 = GetGotoVariable #4
  %11 = ConditionRef %10
b9 (preds b8, succs b10):
  %12 = GetScc
  %13 = LogicalNot %12
  SetGotoVariable #3, #false
b10 (preds b9, succs b1 b11):
  %14 = ConditionRef %13
b11 (preds b7 b8 b10, succs b12):
  SetGotoVariable #4, #false
b12 (preds b11, succs -):
  Epilogue
)");
}

TEST(BuildASL, ALeftOutBlockDropsItsCode) {
    // The left-out block 0x8 stores a value of the entry: its code goes,
    // so the entry's value has no user left.
    Shader::IR::Value entry_value;
    QmTest::GraphProgram graph{QmTest::ProgramWords("after_end"),
                               [&](size_t index, Shader::IR::IREmitter& ir) {
                                   if (index == 0) {
                                       entry_value = ir.GetUserData(Shader::IR::ScalarReg{0});
                                   } else {
                                       ir.WriteShared(32, entry_value, ir.Imm32(0u), false);
                                   }
                               }};
    graph.Structure();
    EXPECT_FALSE(entry_value.InstValue()->HasUses());
    EXPECT_EQ(QmTest::IrText(*graph.graph_blocks[1]), "");
}

} // namespace
