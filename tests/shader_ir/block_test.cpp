/*
 * These tests pin down what blocks, the instruction pool, the opcode record and the program's
 * register counter promise to their users. Instructions and blocks come out of object pools, and a
 * block links the instructions it is given in order and names itself as their parent. Blocks made
 * through the pools' own helper also note their opcodes in a record shared by the whole set of
 * pools. Releasing the pools ends one translation's use: the record is emptied, while an object
 * pool keeps enough memory for the next.
 */
#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;

TEST(Block, InsertionOrder) {
    Shader::Pools pools;
    Block* block = pools.block_pool.Create(pools.inst_pool);
    block->AppendNewInst(Opcode::Barrier, {});
    EXPECT_EQ(&block->front(), &block->back());
    const auto first = block->PrependNewInst(block->begin(), Opcode::Prologue);
    EXPECT_EQ(&*first, &block->front());
    // The end position stays valid across insertions, and each call inserts directly before it, so
    // Epilogue and Discard end up in call order.
    const auto pos = block->end();
    block->PrependNewInst(pos, Opcode::Epilogue);
    block->PrependNewInst(pos, Opcode::Discard);
    std::vector<Opcode> ops;
    for (const Inst& inst : *block) {
        ops.push_back(inst.GetOpcode());
        EXPECT_EQ(inst.GetParent(), block);
    }
    EXPECT_EQ(ops, (std::vector<Opcode>{Opcode::Prologue, Opcode::Barrier, Opcode::Epilogue,
                                        Opcode::Discard}));
    EXPECT_EQ(block->size(), 4u);
}

TEST(Block, Branches) {
    Shader::Pools pools;
    Block* a = pools.block_pool.Create(pools.inst_pool);
    Block* b = pools.block_pool.Create(pools.inst_pool);
    a->AddBranch(b);
    a->AddBranch(a);  // a loop on itself is both edges
    ASSERT_EQ(a->ImmSuccessors().size(), 2u);
    EXPECT_EQ(a->ImmSuccessors()[0], b);
    EXPECT_EQ(a->ImmPredecessors()[0], a);
    EXPECT_EQ(b->ImmPredecessors()[0], a);
    // The exit is checked in a separate death-test process, so this failing call does not alter
    // the edges held here.
    EXPECT_EXIT(a->AddBranch(b), ::testing::ExitedWithCode(23),
                "Unreachable code!\nSuccessor already inserted");
}

TEST(Block, DestructionLeavesInstructionsInThePool) {
    Shader::Pools pools;
    Inst* kept = nullptr;
    {
        // The pools are declared outside this scope and own the instruction's storage. The pointer
        // kept from the block is therefore still readable once the block is gone.
        Block block(pools.inst_pool);
        block.AppendNewInst(Opcode::IAdd32, {Value(u32{1}), Value(u32{2})});
        kept = &block.front();
    }
    EXPECT_EQ(kept->GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(kept->Arg(1), Value(u32{2}));
}

TEST(Block, BlocksOfThePoolsRecordTheOpcodesOfTheirInstructions) {
    Shader::Pools pools;
    Block* block = pools.NewBlock();
    EXPECT_EQ(block->Record(), &pools.created);
    EXPECT_FALSE(pools.created.Contains(Opcode::IAdd32));
    block->AppendNewInst(Opcode::IAdd32, {Value(u32{1}), Value(u32{2})});
    Inst& add = block->front();
    EXPECT_TRUE(pools.created.Contains(Opcode::IAdd32));
    add.ReplaceOpcode(Opcode::ISub32);
    EXPECT_TRUE(pools.created.Contains(Opcode::ISub32)) << "a changed opcode is recorded too";
    // Inserting from an existing instruction takes its current opcode, ISub32, not the IAdd32 it
    // was created with.
    block->PrependNewInst(block->end(), add);
    EXPECT_EQ(block->back().GetOpcode(), Opcode::ISub32);
    block->AppendNewInst(Opcode::GetVectorRegister, {Value(Shader::IR::VectorReg{3})});
    EXPECT_TRUE(pools.created.Contains(Opcode::GetVectorRegister)) << "register reads as well";
    EXPECT_EQ(block->back().Arg(0), Value(Shader::IR::VectorReg{3}));
    // One match is enough: no ReadLane was created, but ISub32 was recorded by the opcode change.
    EXPECT_TRUE(pools.created.ContainsAny({Opcode::ReadLane, Opcode::ISub32}));
    EXPECT_FALSE(pools.created.ContainsAny({Opcode::ReadLane, Opcode::FPAdd32}));
    EXPECT_TRUE(pools.created.ContainsAnyWhere([](Opcode op) { return op == Opcode::IAdd32; }));
    EXPECT_FALSE(pools.created.ContainsAnyWhere([](Opcode op) { return op == Opcode::Barrier; }));
    // A block made without the record leaves it as it is.
    Block* plain = pools.block_pool.Create(pools.inst_pool);
    EXPECT_EQ(plain->Record(), nullptr);
    plain->AppendNewInst(Opcode::Barrier, {});
    EXPECT_FALSE(pools.created.Contains(Opcode::Barrier));
    // The next translation starts a new record.
    pools.ReleaseContents();
    // A predicate that accepts everything turns this into a check that the record is empty.
    EXPECT_FALSE(pools.created.ContainsAnyWhere([](Opcode) { return true; }));
}

TEST(Program, VirtualRegisters) {
    Shader::Info info;
    Program program(info);
    EXPECT_EQ(program.NewVirtualReg(), 0u);
    EXPECT_EQ(program.NewVirtualReg(), 1u);
    // The program refers to the caller's info instead of copying it, so the info has to outlive
    // the program.
    EXPECT_EQ(&program.info, &info);
}

TEST(ObjectPool, ConsolidatesToTheLargestUse) {
    Common::ObjectPool<Inst> pool(64);
    const auto fill = [&](int count) {
        for (int i = 0; i < count; ++i) {
            pool.Create(Opcode::IAdd32, 0u);
        }
    };
    // A thousand instructions overflow the first chunk of a pool made with 64; the release then
    // merges the chunks into one that holds them all.
    fill(1000);
    EXPECT_GT(pool.NumChunks(), 1u);
    pool.ReleaseContents();
    EXPECT_EQ(pool.NumChunks(), 1u);
    const size_t capacity = pool.Capacity();
    EXPECT_GE(capacity, 1000u);
    fill(1000);  // a second workload of the same size needs no new chunk
    EXPECT_EQ(pool.NumChunks(), 1u);
    EXPECT_EQ(pool.Capacity(), capacity);
    pool.ReleaseContents();
    fill(10);
    pool.ReleaseContents();
    EXPECT_EQ(pool.Capacity(), capacity) << "a smaller use keeps the consolidated chunk";
}

} // namespace
