/*
 * Checks how LowerPhisToRegsPass replaces phis with register accesses. An untagged phi gets a new
 * virtual register, written at the end of each predecessor and read where the phi stood. A phi
 * tagged with a register becomes a plain read of that register, with no writes added. The tests
 * build small control-flow graphs, run the pass through Lower and compare the whole program text;
 * the last one expects an exception.
 */
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {
namespace lower_phis_to_regs_pass_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

// Changes the builder's program in place and returns it as text, so it is called once per builder.
std::string Lower(QmTest::ProgramBuilder& b) {
    b.Run(Shader::Optimization::LowerPhisToRegsPass, Ssa::Before);
    return b.Text();
}

TEST(LowerPhisToRegsPass, AnUntaggedLoopPhiBecomesAVirtualRegister) {
    // b0 -> b1 (header) -> b2 -> b1; b1 -> b3. The phi joins the start value
    // and the body's increment.
    QmTest::ProgramBuilder b{4};
    b.Edges({{0, 1}, {1, 2}, {2, 1}, {1, 3}});
    const U32 start = b.At(0).GetUserData(ScalarReg{0});
    // The phi starts with its entry operand alone, because the increment uses the phi itself and
    // cannot exist yet. AddPhiOperand closes the loop afterwards.
    Inst* const phi = b.Phi(1, Type::U32, {{0, start}});
    const U32 next{b.At(2).IAdd(U32{Value{phi}}, Imm::Imm32(1u))};
    phi->AddPhiOperand(&b[2], next);
    b.At(3).SetVectorReg(VectorReg{0}, U32{Value{phi}});
    // A start value other than zero shows that the pass continues from the program's counter: it
    // takes r4 and must leave the counter at 5.
    b.program.next_virtual_reg = 4;
    EXPECT_EQ(Lower(b), R"(b0 (preds -, succs b1):
  %0 = GetUserData s0
  SetVirtualRegister r4.U32, %0
b1 (preds b0 b2, succs b2 b3):
  %1 = GetVirtualRegister r4.U32
b2 (preds b1, succs b1):
  %2 = IAdd32 %1, #1
  SetVirtualRegister r4.U32, %2
b3 (preds b1, succs -):
  SetVectorRegister v0, %1
)");
    EXPECT_EQ(b.program.next_virtual_reg, 5u);
}

TEST(LowerPhisToRegsPass, TaggedPhisReadTheirRegister) {
    struct Case {
        RegTag tag;
        Type type;
        const char* read;
    };
    const Case cases[] = {
        {{RegType::VectorReg, 5}, Type::U32, "GetVectorRegister v5"},
        {{RegType::ScalarReg, 7}, Type::U32, "GetScalarRegister s7"},
        {{RegType::Scc}, Type::U1, "GetScc"},
        {{RegType::Exec}, Type::U1, "GetExec"},
        {{RegType::VccLo}, Type::U32, "GetVccLo"},
        {{RegType::VccHi}, Type::U32, "GetVccHi"},
        {{RegType::M0}, Type::U32, "GetM0"},
        {{RegType::VirtualReg, 3, Type::F32}, Type::F32, "GetVirtualRegister r3.F32"},
    };
    for (const Case& c : cases) {
        // b0 and b1 join in b2; the predecessors' own writes stay.
        QmTest::ProgramBuilder b{3};
        b.Edges({{0, 2}, {1, 2}});
        // Inserting before end() appends the undefined value to b0. Its opcode follows the phi's
        // type, so the operands match the phi in each case.
        Inst* const a = &*b[0].PrependNewInst(b[0].end(), c.type == Type::U1   ? Opcode::UndefU1
                                                          : c.type == Type::F32 ? Opcode::UndefF32
                                                                                : Opcode::UndefU32);
        Inst* const phi = b.Phi(2, c.type, {{0, Value{a}}, {1, Value{a}}}, c.tag);
        // Copying the phi to r9 with the phi's own type gives it a use that looks alike for every
        // case, so one expected text serves them all. The number also stays clear of r3, which the
        // last case reads.
        b.At(2).SetVirtualReg(VirtualReg{9, c.type}, Value{phi});
        const std::string type_name = NameOf(c.type);
        EXPECT_EQ(Lower(b), fmt::format(R"(b0 (preds -, succs b2):
  %0 = Undef{0}
b1 (preds -, succs b2):
b2 (preds b0 b1, succs -):
  %1 = {1}
  SetVirtualRegister r9.{0}, %1
)",
                                        type_name, c.read))
            << c.read;
    }
}

TEST(LowerPhisToRegsPass, ReverseWalkNumbersRegistersFromTheEntryOn) {
    // Two untagged phis: the one nearer the entry gets the first register.
    QmTest::ProgramBuilder b{5};
    b.Edges({{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 4}, {3, 4}});
    const Value x = b.At(0).GetUserData(ScalarReg{0});
    Inst* const first = b.Phi(2, Type::U32, {{0, x}, {1, x}});
    // The first phi is an operand of the second, so b2 must read r0 before it writes r1. b3 passes
    // x, which is why it writes %0 and not the first phi's value.
    Inst* const second = b.Phi(4, Type::U32, {{2, Value{first}}, {3, x}});
    b.At(4).SetVectorReg(VectorReg{0}, U32{Value{second}});
    EXPECT_EQ(Lower(b), R"(b0 (preds -, succs b1 b2):
  %0 = GetUserData s0
  SetVirtualRegister r0.U32, %0
b1 (preds b0, succs b2):
  SetVirtualRegister r0.U32, %0
b2 (preds b0 b1, succs b3 b4):
  %1 = GetVirtualRegister r0.U32
  SetVirtualRegister r1.U32, %1
b3 (preds b2, succs b4):
  SetVirtualRegister r1.U32, %0
b4 (preds b2 b3, succs -):
  %2 = GetVirtualRegister r1.U32
  SetVectorRegister v0, %2
)");
}

TEST(LowerPhisToRegsPass, APhiTagOutsideTheRegistersFailsTheShader) {
    QmTest::ProgramBuilder b{3};
    b.Edges({{0, 2}, {1, 2}});
    // A goto variable is not a register that the pass can read back, so this tag has to stop the
    // translation.
    b.Phi(2, Type::U1, {{0, Imm::Imm1(true)}, {1, Imm::Imm1(false)}},
          RegTag{RegType::GotoVariable, 2});
    try {
        Shader::Optimization::LowerPhisToRegsPass(b.program);
        // Without this line the test would also pass when the pass returns normally.
        ADD_FAILURE() << "the shader did not fail";
    } catch (const Shader::Gcn::UntranslatableShader& error) {
        EXPECT_STREQ(error.what(), "Unknown reg type 366");
    }
}

} // namespace lower_phis_to_regs_pass_test
} // namespace
