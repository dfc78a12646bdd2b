#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

std::string Eliminate(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::DeadCodeEliminationPass, Ssa::After);
    return b.Text();
}

size_t Linked(QmTest::ProgramBuilder& b) {
    size_t count = 0;
    for (const Block* block : b.program.blocks) {
        count += block->size();
    }
    return count;
}

TEST(DeadCodeEliminationPass, ADeadChainGoesWholeAndUnlinked) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    const U32 x = ir.GetUserData(ScalarReg{0});
    const U32 sum{ir.IAdd(x, Imm::Imm32(1u))};
    ir.IMul(sum, sum);  // the end of a chain nobody reads
    ir.SetAttribute(Attribute::Param0, ir.GetAttribute(Attribute::Param0 + 1));
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs -):
  %0 = GetAttribute Param1, #0, #0
  SetAttribute Param0, %0, #0
)");
    EXPECT_EQ(Linked(b), 2u);
}

TEST(DeadCodeEliminationPass, PhisThatOnlyFeedEachOtherGo) {
    // b0 -> b1 (header) <-> b2; b1 -> b3. The two phis carry a value round
    // the loop that nothing outside reads; Void instructions go as well.
    QmTest::ProgramBuilder b{4};
    b.Edges({{0, 1}, {1, 2}, {2, 1}, {1, 3}});
    const Value start = b.At(0).GetUserData(ScalarReg{0});
    Inst* const header = b.Phi(1, Type::U32, {{0, start}});
    Inst* const body = b.Phi(2, Type::U32, {{1, Value{header}}});
    header->AddPhiOperand(&b[2], Value{body});
    b[3].PrependNewInst(b[3].end(), Opcode::Void);
    b.At(3).Epilogue();
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1):
b1 (preds b0 b2, succs b2 b3):
b2 (preds b1, succs b1):
b3 (preds b1, succs -):
  Epilogue
)");
    EXPECT_EQ(Linked(b), 1u);
}

TEST(DeadCodeEliminationPass, AStoreKeepsItsPhiAndWhatItReads) {
    QmTest::ProgramBuilder b{4};
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    const U32 a = b.At(1).GetUserData(ScalarReg{0});
    const U32 c = b.At(2).GetUserData(ScalarReg{1});
    b.At(2).GetUserData(ScalarReg{2});  // read by nobody
    Inst* const address = b.Phi(3, Type::U32, {{1, a}, {2, c}});
    b.At(3).WriteShared(32, Imm::Imm32(7u), U32{Value{address}}, false);
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1 b2):
b1 (preds b0, succs b3):
  %0 = GetUserData s0
b2 (preds b0, succs b3):
  %1 = GetUserData s1
b3 (preds b1 b2, succs -):
  %2 = Phi.U32 [b1: %0], [b2: %1]
  WriteSharedU32 %2, #7
)");
}

TEST(DeadCodeEliminationPass, ASelfFeedingPhiGoesBesideALiveValueOfAnUnreachableBlock) {
    // b0 -> b1 (a loop on itself) -> b2; b3, which the entry does not reach,
    // -> b2. The phi of b1 feeds only itself; the phi of b2 reads a value of
    // b3, live though its block is not walked: as many live instructions as
    // are left in the walked blocks, and the self-feeding phi must still go.
    QmTest::ProgramBuilder b{4};
    b.Edges({{0, 1}, {1, 1}, {1, 2}, {3, 2}});
    const U32 x = b.At(0).GetUserData(ScalarReg{0});
    Inst* const loop = b.Phi(1, Type::U32, {{0, x}});
    loop->AddPhiOperand(&b[1], Value{loop});
    const U32 unreached = b.At(3).GetUserData(ScalarReg{1});
    Inst* const address = b.Phi(2, Type::U32, {{1, x}, {3, unreached}});
    b.At(2).WriteShared(32, Imm::Imm32(7u), U32{Value{address}}, false);
    EXPECT_EQ(Eliminate(b), R"(b0 (preds -, succs b1):
  %0 = GetUserData s0
b1 (preds b0 b1, succs b1 b2):
b2 (preds b1 b3, succs -):
  %1 = Phi.U32 [b1: %0], [b3: %2]
  WriteSharedU32 %1, #7
b3 (preds -, succs b2):
  %2 = GetUserData s1
)");
    EXPECT_EQ(Linked(b), 4u);
}

} // namespace
