#include <string>

#include <gtest/gtest.h>

#include "shader_ir/structure_check.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using namespace Shader::IR;
using QmTest::Ssa;

struct Blocks {
    explicit Blocks(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            list.push_back(pools.block_pool.Create(pools.inst_pool));
        }
    }
    Pools pools;
    BlockList list;
};

std::string Failure(const ::testing::AssertionResult& result) {
    EXPECT_FALSE(result);
    return result.message();
}

// The checker must report the faults it exists for.
TEST(StructureCheck, ReportsBrokenPrograms) {
    {
        // A phi with one operand in a block of two predecessors.
        Blocks b{3};
        b.list[0]->AddBranch(b.list[2]);
        b.list[1]->AddBranch(b.list[2]);
        Inst* const phi = &*b.list[2]->PrependNewInst(b.list[2]->begin(), Opcode::Phi);
        phi->SetFlags(Type::U32);
        phi->AddPhiOperand(b.list[0], Value{IREmitter::Imm32(1u)});
        EXPECT_NE(Failure(QmTest::StructureHolds(b.list, Ssa::Before))
                      .find("1 operands for 2 predecessors"),
                  std::string::npos);
    }
    {
        // A value used before it is defined, and a register read left over.
        Blocks b{2};
        b.list[0]->AddBranch(b.list[1]);
        IREmitter late{*b.list[1]};
        const U32 value = late.GetScalarReg(ScalarReg{0});
        IREmitter early{*b.list[0]};
        early.SetVectorReg(VectorReg{0}, value);
        EXPECT_TRUE(QmTest::StructureHolds(b.list, Ssa::Before));
        const std::string message = Failure(QmTest::StructureHolds(b.list, Ssa::After));
        EXPECT_NE(message.find("not dominated"), std::string::npos) << message;
        EXPECT_NE(message.find("a register read remains"), std::string::npos) << message;
    }
    {
        // An argument from a block that is not part of the program, and a
        // one-sided edge.
        Blocks b{2};
        IREmitter outside{*b.list[1]};
        const U32 value{outside.IAdd(IREmitter::Imm32(1u), IREmitter::Imm32(2u))};
        IREmitter{*b.list[0]}.SetVectorReg(VectorReg{0}, value);
        b.list[0]->AddBranch(b.list[1]);
        const BlockList entry_only{b.list[0]};
        const std::string message = Failure(QmTest::StructureHolds(entry_only, Ssa::Before));
        EXPECT_NE(message.find("not an instruction of the listed blocks"), std::string::npos)
            << message;
        EXPECT_NE(message.find("a successor is not a listed block"), std::string::npos) << message;
    }
}

} // namespace
