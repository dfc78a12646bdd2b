/*
 * Checks, on small hand-built control-flow graphs, how register reads become SSA values, how
 * values used outside their dominance region are carried through virtual registers, and what post
 * order, dominators and frontiers come out. A test fills a Builder's blocks through emitters,
 * links them with Edges and only then runs a pass, because a read is resolved along the
 * predecessor lists. Where a test compares IR text it compares all of it, so block order, phi
 * operand order and value numbering are part of the expectation. The structure check runs beside
 * the text because the text shows no use records.
 */
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/ir_text.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ssa_rewrite_pass.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using namespace Shader::IR;
using QmTest::Ssa;

constexpr ScalarReg s0{0};
constexpr ScalarReg s1{1};
constexpr ScalarReg s5{5};

/// A program built block by block: blocks[0] is the entry.
struct Builder {
    // A block's index here is the number it has in the expected text: blocks[2] prints as b2. The
    // blocks start without edges and without instructions.
    explicit Builder(size_t num_blocks) {
        for (size_t i = 0; i < num_blocks; ++i) {
            program.blocks.push_back(pools.block_pool.Create(pools.inst_pool));
        }
    }

    // Gives a new emitter on every call, and successive calls for one block append in call order.
    // In a nested line such as At(0).SetScalarReg(s1, At(0).GetScalarReg(s0)) the read lands
    // before the write, since an argument is evaluated before the call that takes it.
    IREmitter At(size_t block) {
        return IREmitter{*program.blocks[block]};
    }

    // The order of the pairs matters: it sets the order of the successor and predecessor lists,
    // and with it the order of phi operands. With {1, 3} before {2, 3}, b3 lists b1 first and its
    // phis read [b1: ...], [b2: ...].
    void Edges(std::initializer_list<std::pair<size_t, size_t>> edges) {
        for (const auto& [from, to] : edges) {
            program.blocks[from]->AddBranch(program.blocks[to]);
        }
    }

    // Needs the edges in place, since the post order is computed here from the entry and the pass
    // works on the result. Blocks the entry does not reach are missing from that order but still
    // take part in the checks and in the text. The checks use EXPECT, so a broken structure is
    // reported and the text still comes back for comparison.
    std::string Rewrite() {
        program.post_order_blocks = PostOrder(program.blocks.front());
        Optimization::SsaRewritePass(program);
        EXPECT_TRUE(QmTest::StructureHolds(program.blocks, Ssa::After));
        EXPECT_TRUE(QmTest::SignaturesMatch(program.blocks));
        return QmTest::IrText(program.blocks);
    }

    // Members are built in this order and destroyed in reverse: program is constructed from info,
    // and it goes away before the pools its blocks were created in.
    Info info;
    Pools pools;
    Program program{info};
};

// Four reads in three blocks share one UndefU32 at the top of the entry, which dominates them all.
// The join in b3 gets that same value from both arms and so needs no phi. Register writes stay in
// place, even the repeated one to s1; only the reads disappear.
TEST(SsaRewritePass, AnUnwrittenRegisterIsOneUndefinedValue) {
    Builder b{4};
    b.At(0).SetScalarReg(s1, b.At(0).GetScalarReg(s0));
    b.At(0).SetScalarReg(s1, b.At(0).GetScalarReg(s0));
    b.At(1).SetVectorReg(VectorReg{1}, b.At(1).GetScalarReg(s0));
    b.At(3).SetVectorReg(VectorReg{3}, b.At(3).GetScalarReg(s0));
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1 b2):\n"
              "  %0 = UndefU32\n"
              "  SetScalarRegister s1, %0\n"
              "  SetScalarRegister s1, %0\n"
              "b1 (preds b0, succs b3):\n"
              "  SetVectorRegister v1, %0\n"
              "b2 (preds b0, succs b3):\n"
              "b3 (preds b1 b2, succs -):\n"
              "  SetVectorRegister v3, %0\n");
}

TEST(SsaRewritePass, LoopCarriedRegistersGetHeaderPhis) {
    // b0 -> b1 (header) -> b2 (body) -> b1; b1 -> b3.
    Builder b{4};
    b.At(0).SetScalarReg(s0, IREmitter::Imm32(0u));
    b.At(0).SetScalarReg(s1, IREmitter::Imm32(7u));
    {
        IREmitter ir = b.At(2);
        // The read comes before the write in b2, so it takes the value that enters the block, the
        // header's phi %0, and not the sum. Over the iterations %0 is 0, 7, 14 and so on, and b3
        // sees the phi as well because it is entered from the header.
        const U32 counter = ir.GetScalarReg(s0);
        ir.SetScalarReg(s0, U32{ir.IAdd(counter, ir.GetScalarReg(s1))});
    }
    b.At(3).SetVectorReg(VectorReg{0}, b.At(3).GetScalarReg(s0));
    b.Edges({{0, 1}, {1, 2}, {2, 1}, {1, 3}});
    // s1 is not written in the loop: its header phi (#7, itself) is trivial.
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1):\n"
              "  SetScalarRegister s0, #0\n"
              "  SetScalarRegister s1, #7\n"
              "b1 (preds b0 b2, succs b2 b3):\n"
              "  %0 = Phi.U32(SGPR0) [b0: #0], [b2: %1]\n"
              "b2 (preds b1, succs b1):\n"
              "  %1 = IAdd32 %0, #7\n"
              "  SetScalarRegister s0, %1\n"
              "b3 (preds b1, succs -):\n"
              "  SetVectorRegister v0, %0\n");
}

TEST(SsaRewritePass, APhiOfOnlyItselfBecomesUndefinedAfterThePhis) {
    // The entry is a loop header whose only predecessors are back edges; s5
    // is never written, s1 only on the way back.
    Builder b{3};
    b.At(0).SetScalarReg(s0, b.At(0).GetScalarReg(s1));
    // Both predecessors of b0 lead straight back to b0, so the phi for s5 would have only itself
    // as operands and no real value to stand for. The undefined value that replaces it must follow
    // the s1 phi, because phis have to come first in a block.
    b.At(0).SetVectorReg(VectorReg{0}, b.At(0).GetScalarReg(s5));
    b.At(1).SetScalarReg(s1, IREmitter::Imm32(4u));
    b.At(2).SetScalarReg(s1, IREmitter::Imm32(6u));
    b.Edges({{0, 1}, {0, 2}, {1, 0}, {2, 0}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds b1 b2, succs b1 b2):\n"
              "  %0 = Phi.U32(SGPR1) [b1: #4], [b2: #6]\n"
              "  %1 = UndefU32\n"
              "  SetScalarRegister s0, %0\n"
              "  SetVectorRegister v0, %1\n"
              "b1 (preds b0, succs b0):\n"
              "  SetScalarRegister s1, #4\n"
              "b2 (preds b0, succs b0):\n"
              "  SetScalarRegister s1, #6\n");
}

// Neither phi is trivial when taken alone at first. The one in b2 joins the b1 phi, from b1, with
// itself, from b3, so it reduces to the b1 phi. The one in b1 then joins %0 with itself, through
// b4, and reduces to %0. Removing one phi must therefore lead to another look at the phis that
// used it.
TEST(SsaRewritePass, ChainsOfTrivialPhisCollapse) {
    // Two nested loops that never write s0: b0 -> b1 (outer) -> b2 (inner)
    // -> b3 -> b2; b2 -> b4 -> b1; b1 -> b5.
    Builder b{6};
    const U32 value = b.At(0).GetUserData(s0);
    b.At(0).SetScalarReg(s0, value);
    b.At(3).SetVectorReg(VectorReg{0}, b.At(3).GetScalarReg(s0));
    b.Edges({{0, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 5}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1):\n"
              "  %0 = GetUserData s0\n"
              "  SetScalarRegister s0, %0\n"
              "b1 (preds b0 b4, succs b2 b5):\n"
              "b2 (preds b1 b3, succs b3 b4):\n"
              "b3 (preds b2, succs b2):\n"
              "  SetVectorRegister v0, %0\n"
              "b4 (preds b2, succs b1):\n"
              "b5 (preds b1, succs -):\n");
}

// With one predecessor per block there is nothing to merge, so the read in b3 finds the 3 written
// in b0 without a phi. The returned text is ignored here: the test looks at the values the pass
// leaves stored on the blocks, which are still there after it has finished.
TEST(SsaRewritePass, ReadsDownAChainCacheTheirDefinition) {
    Builder b{4};
    b.At(0).SetScalarReg(s0, IREmitter::Imm32(3u));
    b.At(3).SetVectorReg(VectorReg{0}, b.At(3).GetScalarReg(s0));
    b.At(3).SetVectorReg(VectorReg{1}, b.At(3).GetScalarReg(s0));
    b.Edges({{0, 1}, {1, 2}, {2, 3}});
    b.Rewrite();
    // The first read left its result on every block of the chain.
    for (Block* const block : b.program.blocks) {
        EXPECT_EQ(block->ssa_reg_values[static_cast<u32>(RegType::ScalarReg)],
                  Value{IREmitter::Imm32(3u)});
    }
}

TEST(SsaRewritePass, AMergeOfWalkedBlocksGetsAPhiOnlyWhereTheyDiffer) {
    // A diamond: v1 differs between the arms, s1 is the entry's on both, and
    // s0 is written on both arms with the same value.
    Builder b{4};
    const U32 value = b.At(0).GetUserData(s0);
    b.At(0).SetScalarReg(s1, value);
    b.At(1).SetVectorReg(VectorReg{1}, IREmitter::Imm32(1u));
    b.At(1).SetScalarReg(s0, value);
    b.At(2).SetVectorReg(VectorReg{1}, IREmitter::Imm32(2u));
    b.At(2).SetScalarReg(s0, value);
    {
        IREmitter ir = b.At(3);
        // Only this read needs a phi, with #1 from b1 and #2 from b2. The two reads below resolve
        // to %0: one finds a single definition in the entry, the other finds two writes that hold
        // the same value. What counts is whether the values differ, not whether the arms contain
        // writes.
        ir.SetVectorReg(VectorReg{2}, ir.GetVectorReg(VectorReg{1}));
        ir.SetVectorReg(VectorReg{3}, ir.GetScalarReg(s1));
        ir.SetVectorReg(VectorReg{4}, ir.GetScalarReg(s0));
    }
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1 b2):\n"
              "  %0 = GetUserData s0\n"
              "  SetScalarRegister s1, %0\n"
              "b1 (preds b0, succs b3):\n"
              "  SetVectorRegister v1, #1\n"
              "  SetScalarRegister s0, %0\n"
              "b2 (preds b0, succs b3):\n"
              "  SetVectorRegister v1, #2\n"
              "  SetScalarRegister s0, %0\n"
              "b3 (preds b1 b2, succs -):\n"
              "  %1 = Phi.U32(VGPR1) [b1: #1], [b2: #2]\n"
              "  SetVectorRegister v2, %1\n"
              "  SetVectorRegister v3, %0\n"
              "  SetVectorRegister v4, %0\n");
}

TEST(SsaRewritePass, AMergePhiOverATrivialLoopPhiGoesWithIt) {
    // b0 -> b1 (loop header) -> b2 -> b1; b1 -> b3 and b1 -> b4, which join
    // in b5. s0 is the entry's value throughout: b4 writes it again, and the
    // loop leaves it as it is, which the header's phi shows only once it is
    // filled after the walk. The merge in b5 first joins that phi and the
    // value; both phis go.
    Builder b{6};
    const U32 value = b.At(0).GetUserData(s0);
    b.At(0).SetScalarReg(s0, value);
    // This write gives b4 its own definition of s0. Without it both arms would hand b5 the
    // header's phi and there would be no second phi to remove.
    b.At(4).SetScalarReg(s0, value);
    b.At(5).SetVectorReg(VectorReg{0}, b.At(5).GetScalarReg(s0));
    b.Edges({{0, 1}, {1, 2}, {2, 1}, {1, 3}, {1, 4}, {3, 5}, {4, 5}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1):\n"
              "  %0 = GetUserData s0\n"
              "  SetScalarRegister s0, %0\n"
              "b1 (preds b0 b2, succs b2 b3 b4):\n"
              "b2 (preds b1, succs b1):\n"
              "b3 (preds b1, succs b5):\n"
              "b4 (preds b1, succs b5):\n"
              "  SetScalarRegister s0, %0\n"
              "b5 (preds b3 b4, succs -):\n"
              "  SetVectorRegister v0, %0\n");
}

TEST(SsaRewritePass, AReadFarBelowItsWriteThroughManyMergesFindsIt) {
    // 100 diamonds in a row; s0 is written in the entry and read at the end,
    // and v1 differs between the arms of the last diamond only.
    constexpr size_t kDiamonds = 100;
    // The bottom of one diamond is the top of the next, so each adds three blocks to the entry: 1
    // + 3 * 100 = 301, numbered 0 to 300. Diamond 99 has its top at 297, its arms at 298 and 299
    // and its bottom at 300.
    Builder b{1 + 3 * kDiamonds};
    const U32 value = b.At(0).GetUserData(s0);
    b.At(0).SetScalarReg(s0, value);
    for (size_t i = 0; i < kDiamonds; ++i) {
        const size_t top = 3 * i;
        b.Edges({{top, top + 1}, {top, top + 2}, {top + 1, top + 3}, {top + 2, top + 3}});
    }
    const size_t last = 3 * kDiamonds;
    // last - 2 and last - 1 are blocks 298 and 299, the arms of the final diamond.
    b.At(last - 2).SetVectorReg(VectorReg{1}, IREmitter::Imm32(1u));
    b.At(last - 1).SetVectorReg(VectorReg{1}, IREmitter::Imm32(2u));
    b.At(last).SetVectorReg(VectorReg{2}, b.At(last).GetScalarReg(s0));
    b.At(last).SetVectorReg(VectorReg{3}, b.At(last).GetVectorReg(VectorReg{1}));
    b.Rewrite();
    // Phis are counted over the whole program, so one left behind in an earlier diamond for s0
    // also fails the test, not just one in the final block.
    size_t num_phis = 0;
    for (Block* const block : b.program.blocks) {
        for (const Inst& inst : *block) {
            num_phis += inst.GetOpcode() == Opcode::Phi ? 1 : 0;
        }
    }
    EXPECT_EQ(num_phis, 1u);
    Block& end = *b.program.blocks[last];
    // The phi for v1 and the two vector register writes. This and the opcode check are ASSERTs
    // because the lines after them index into these instructions.
    ASSERT_EQ(end.size(), 3u);
    Inst& phi = end.front();
    ASSERT_EQ(phi.GetOpcode(), Opcode::Phi);
    EXPECT_EQ(phi.Arg(0), Value{IREmitter::Imm32(1u)});
    EXPECT_EQ(phi.Arg(1), Value{IREmitter::Imm32(2u)});
    // Argument 0 of a register write is the register and argument 1 the value. The second
    // instruction writes v2 and must use the entry's user data directly; the last writes v3 and
    // must use the phi.
    EXPECT_EQ(std::next(end.begin())->Arg(1), Value{value});
    EXPECT_EQ(end.back().Arg(1), Value{&phi});
}

TEST(SsaRewritePass, FlagsGotoVariablesAndVirtualRegistersOfEachType) {
    Builder b{2};
    {
        IREmitter ir = b.At(0);
        ir.SetScc(IREmitter::Imm1(true));
        ir.SetVccHi(IREmitter::Imm32(9u));
        ir.SetGotoVariable(2, IREmitter::Imm1(false));
        // The two registers share index 0 and differ in type alone, and each read in b1 must get
        // back the value of its own type, 5 or 1.5. A definition keyed by the index alone would
        // let the second write replace the first.
        ir.SetVirtualReg(VirtualReg{0, Type::U32}, IREmitter::Imm32(5u));
        ir.SetVirtualReg(VirtualReg{0, Type::F32}, IREmitter::Imm32(1.5f));
    }
    {
        IREmitter ir = b.At(1);
        ir.SetExec(ir.LogicalAnd(ir.GetScc(), ir.GetGotoVariable(2)));
        ir.SetM0(ir.GetVccHi());
        ir.SetVectorReg(VectorReg{0}, U32{ir.GetVirtualReg(VirtualReg{0, Type::U32})});
        // Writing an F32 to a vector register brings in a bit cast to U32, which is the
        // BitCastU32F32 in the expected text.
        ir.SetVectorReg(VectorReg{1}, F32{ir.GetVirtualReg(VirtualReg{0, Type::F32})});
        // Register 1 is never written, so this read becomes the undefined value %0. It is placed
        // at the start of the entry, ahead of the writes, although the read is the last one in b1.
        ir.SetVectorReg(VectorReg{2}, U32{ir.GetVirtualReg(VirtualReg{1, Type::U32})});
    }
    b.Edges({{0, 1}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1):\n"
              "  %0 = UndefU32\n"
              "  SetScc #true\n"
              "  SetVccHi #9\n"
              "  SetGotoVariable #2, #false\n"
              "  SetVirtualRegister r0.U32, #5\n"
              "  SetVirtualRegister r0.F32, #1.5f\n"
              "b1 (preds b0, succs -):\n"
              "  %1 = LogicalAnd #true, #false\n"
              "  SetExec %1\n"
              "  SetM0 #9\n"
              "  SetVectorRegister v0, #5\n"
              "  %2 = BitCastU32F32 #1.5f\n"
              "  SetVectorRegister v1, %2\n"
              "  SetVectorRegister v2, %0\n");
}

TEST(SsaRewritePass, ACycleOfSinglePredecessorsEndsInAnUndefinedValue) {
    // b2 and b3 branch to each other and into b1; the entry reaches neither.
    Builder b{4};
    b.At(0).SetScalarReg(s0, IREmitter::Imm32(1u));
    b.At(1).SetVectorReg(VectorReg{0}, b.At(1).GetScalarReg(s0));
    // b1 lists b2 as a predecessor, so its phi needs an operand for b2 even though control never
    // comes from there. Looking for s0 goes from b2 to b3 and back to b2 without meeting a write
    // or a join where a phi could stand, so the search has to stop by itself, with the undefined
    // value in b2.
    b.Edges({{0, 1}, {2, 3}, {3, 2}, {2, 1}});
    EXPECT_EQ(b.Rewrite(),
              "b0 (preds -, succs b1):\n"
              "  SetScalarRegister s0, #1\n"
              "b1 (preds b0 b2, succs -):\n"
              "  %0 = Phi.U32(SGPR0) [b0: #1], [b2: %1]\n"
              "  SetVectorRegister v0, %0\n"
              "b2 (preds b3, succs b3 b1):\n"
              "  %1 = UndefU32\n"
              "b3 (preds b2, succs b2):\n");
}

TEST(SsaRepairPass, UsesOutsideTheDefinitionsDominanceGoThroughARegister) {
    // b0 -> b1, b0 -> b2, b1 -> b3, b2 -> b3; b4 is reached by nothing.
    Builder b{5};
    IREmitter ir1 = b.At(1);
    const U32 sum{ir1.IAdd(ir1.GetUserData(s0), IREmitter::Imm32(1u))};
    ir1.SetVectorReg(VectorReg{0}, sum);                      // same block
    b.At(3).SetVectorReg(VectorReg{1}, sum);                  // not dominated
    b.At(4).SetVectorReg(VectorReg{2}, sum);                  // no dominator at all
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    // Done by hand because Rewrite would go straight on to the rewrite pass, and the state between
    // the two passes is checked here.
    b.program.post_order_blocks = PostOrder(b.program.blocks.front());
    Optimization::SsaRepairPass(b.program);
    // Both outside uses share one register. It is written once, right after the definition, and
    // read in front of each outside user; the use in b1 keeps the direct value.
    EXPECT_EQ(b.program.next_virtual_reg, 1u);
    EXPECT_EQ(QmTest::IrText(b.program.blocks),
              "b0 (preds -, succs b1 b2):\n"
              "b1 (preds b0, succs b3):\n"
              "  %0 = GetUserData s0\n"
              "  %1 = IAdd32 %0, #1\n"
              "  SetVirtualRegister r0.U32, %1\n"
              "  SetVectorRegister v0, %1\n"
              "b2 (preds b0, succs b3):\n"
              "b3 (preds b1 b2, succs -):\n"
              "  %2 = GetVirtualRegister r0.U32\n"
              "  SetVectorRegister v1, %2\n"
              "b4 (preds -, succs -):\n"
              "  %3 = GetVirtualRegister r0.U32\n"
              "  SetVectorRegister v2, %3\n");
    // Virtual register reads are still present at this point, so only the links and use records
    // can be checked.
    EXPECT_TRUE(QmTest::StructureHolds(b.program.blocks, Ssa::Before));

    // The repair added instructions but no blocks or edges, so the post order from above still
    // holds. In b3 the register now merges %2 from b1 with the undefined value from the entry, as
    // nothing writes it on the path through b2.
    Optimization::SsaRewritePass(b.program);
    EXPECT_TRUE(QmTest::StructureHolds(b.program.blocks, Ssa::After));
    // b4 is left out of the comparison; the dominance check above passes over it too, since the
    // entry does not reach it.
    EXPECT_EQ(QmTest::IrText(std::span{b.program.blocks}.first(4)),
              "b0 (preds -, succs b1 b2):\n"
              "  %0 = UndefU32\n"
              "b1 (preds b0, succs b3):\n"
              "  %1 = GetUserData s0\n"
              "  %2 = IAdd32 %1, #1\n"
              "  SetVirtualRegister r0.U32, %2\n"
              "  SetVectorRegister v0, %2\n"
              "b2 (preds b0, succs b3):\n"
              "b3 (preds b1 b2, succs -):\n"
              "  %3 = Phi.U32(REG0_U32) [b1: %2], [b2: %0]\n"
              "  SetVectorRegister v1, %3\n");
}

TEST(SsaRepairPass, ValuesInSeveralBlocksAreNumberedInPostOrder) {
    // b0 -> b1, b0 -> b2, b1 -> b3, b2 -> b3: every block is reached, and
    // b3 uses values of b1 and b2, one of them twice and once in b1 itself.
    Builder b{4};
    // b2 is filled before b1, so numbering by creation would give x the first register. The post
    // order is b3, b1, b2, b0, which puts y from b1 in r0 and x from b2 in r1.
    IREmitter ir2 = b.At(2);
    const U32 x{ir2.IAdd(ir2.GetUserData(s0), IREmitter::Imm32(2u))};
    IREmitter ir1 = b.At(1);
    const U32 y{ir1.IAdd(ir1.GetUserData(s1), IREmitter::Imm32(1u))};
    ir1.SetVectorReg(VectorReg{0}, y);
    IREmitter ir3 = b.At(3);
    ir3.SetVectorReg(VectorReg{1}, y);
    ir3.SetVectorReg(VectorReg{2}, x);
    // Each user gets its own reads, so y is read twice in b3, as %4 and %6. For this sum the read
    // of r0 is placed before that of r1 although x is the first operand, hence IAdd32 %7, %6.
    ir3.SetVectorReg(VectorReg{3}, U32{ir3.IAdd(x, y)});
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    b.program.post_order_blocks = PostOrder(b.program.blocks.front());
    Optimization::SsaRepairPass(b.program);
    EXPECT_EQ(b.program.next_virtual_reg, 2u);
    EXPECT_EQ(QmTest::IrText(b.program.blocks),
              "b0 (preds -, succs b1 b2):\n"
              "b1 (preds b0, succs b3):\n"
              "  %0 = GetUserData s1\n"
              "  %1 = IAdd32 %0, #1\n"
              "  SetVirtualRegister r0.U32, %1\n"
              "  SetVectorRegister v0, %1\n"
              "b2 (preds b0, succs b3):\n"
              "  %2 = GetUserData s0\n"
              "  %3 = IAdd32 %2, #2\n"
              "  SetVirtualRegister r1.U32, %3\n"
              "b3 (preds b1 b2, succs -):\n"
              "  %4 = GetVirtualRegister r0.U32\n"
              "  SetVectorRegister v1, %4\n"
              "  %5 = GetVirtualRegister r1.U32\n"
              "  SetVectorRegister v2, %5\n"
              "  %6 = GetVirtualRegister r0.U32\n"
              "  %7 = GetVirtualRegister r1.U32\n"
              "  %8 = IAdd32 %7, %6\n"
              "  SetVectorRegister v3, %8\n");
    EXPECT_TRUE(QmTest::StructureHolds(b.program.blocks, Ssa::Before));
}

TEST(Dominance, PostOrderDominatorsAndFrontiers) {
    // A diamond with a loop on its right side: b0 -> b1, b0 -> b2, b2 -> b2,
    // b1 -> b3, b2 -> b3.
    Builder b{4};
    b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 2}, {2, 3}});
    const BlockList order = PostOrder(b.program.blocks.front());
    // A block comes after the successors first reached through it: b0 goes to b1 and on to b3, so
    // b3 and b1 finish before b2, and the entry is last.
    ASSERT_EQ(order, (BlockList{b.program.blocks[3], b.program.blocks[1], b.program.blocks[2],
                                b.program.blocks[0]}));
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i]->post_order_index, i);
    }
    // Dominators come first, since a dominance frontier is defined in terms of dominance.
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    Block* const* blocks = b.program.blocks.data();
    // The entry has no dominator above it and is recorded as its own, so a walk up the tree must
    // stop there and not wait for null.
    EXPECT_EQ(blocks[0]->imm_dominator, blocks[0]);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(blocks[i]->imm_dominator, blocks[0]) << "b" << i;
    }
    EXPECT_TRUE(blocks[0]->dom_frontiers.empty());
    EXPECT_EQ(blocks[1]->dom_frontiers, (BlockList{blocks[3]}));
    // b2 is in its own frontier because of its self loop: it dominates a predecessor of b2, namely
    // itself, but does not strictly dominate itself. The comparison also fixes the order, b3
    // before b2.
    EXPECT_EQ(blocks[2]->dom_frontiers, (BlockList{blocks[3], blocks[2]}));

    // A lone block without edges: it is its own dominator, and with no join there is no frontier.
    Builder single{1};
    const BlockList one = PostOrder(single.program.blocks.front());
    ComputeDominators(one);
    ComputeDominanceFrontiers(one);
    EXPECT_EQ(one.front()->imm_dominator, one.front());
    EXPECT_TRUE(one.front()->dom_frontiers.empty());
}

} // namespace
