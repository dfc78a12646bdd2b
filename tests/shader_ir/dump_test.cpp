/*
 * The tests compare the text dumps of blocks, syntax nodes and single IR names with exact strings.
 * Block dumps contain instruction addresses, which are replaced by a fixed marker before
 * comparing. Block numbers are supplied by the test, while instruction numbers are handed out
 * during the dump from a counter that is carried from one block to the next. The death tests
 * expect a broken program to end the process with exit code 23.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/dump.h"
#include "shader_recompiler/ir/names.h"

namespace {

using namespace Shader::IR;
using Imm = IREmitter;

/// Instruction addresses differ from run to run.
std::string WithoutAddresses(const std::string& text) {
    // Matches sixteen hex digits in brackets and the space after them. Putting a marker in their
    // place, not deleting them, keeps the test sensitive to a missing address.
    static const std::regex address{R"(\[[0-9a-f]{16}\] )"};
    return std::regex_replace(text, address, "[addr] ");
}

TEST(DumpBlock, LinesOfABlock) {
    QmTest::ProgramBuilder b{3};
    b.Edges({{0, 2}, {1, 2}});
    IREmitter entry = b.At(0);
    const U32 x = entry.GetUserData(ScalarReg{4});
    const F32 f = entry.GetAttribute((Attribute::Param0 + 1), 2);
    const Value reg = entry.GetVirtualReg(VirtualReg{2, Type::U32});
    IREmitter join = b.At(2);
    // The tag and the index set on the next line appear at the end of the phi's line as (tag: SCC)
    // and (scc3).
    Inst* const phi = b.Phi(2, Type::U32, {{0, x}, {1, Imm::Imm32(5u)}}, RegTag{RegType::Scc});
    phi->SetSccIndex(3);
    // An F32 where U32 belongs shows a type error; an opaque value never does.
    join.SetVectorReg(VectorReg{7}, U32{join.IAdd(U32{Value{phi}}, Imm::Imm32(5u))});
    // The value f is wrapped in a plain Value and the instruction is built directly, which lets an
    // F32 reach an operand that should be U32.
    b[2].PrependNewInst(b[2].end(), Opcode::IAdd32, {Value{f.InstValue()}, reg});
    join.SetAttribute(Attribute::Position0, Imm::Imm32(1.5f), 0);
    // The dump has no text for double immediates and prints a placeholder for each.
    b[2].PrependNewInst(b[2].end(), Opcode::FPAdd64, {Value{2.5}, Value{2.5}});
    // x is read twice here and once by the phi, which explains the three uses shown for %3.
    const U32 flags_read = join.ReadConst(join.CompositeConstruct(x, x), Imm::Imm32(0u));
    flags_read.InstValue()->SetFlags(u32{0x10});

    // The map of instruction numbers and the counter are shared by both dumps. The counter starts
    // after block numbers 0 to 2, so b0 takes %3 to %5 and b2 goes on from %6. Dumping b0 first is
    // what gives b2's operands their numbers. Instructions without a result take no number.
    BlockNumbers blocks{{&b[0], 0}, {&b[1], 1}, {&b[2], 2}};
    InstNumbers insts;
    u64 counter = 3;
    const std::string first = DumpBlock(b[0], blocks, insts, counter);
    EXPECT_EQ(WithoutAddresses(first), R"(Block $0 predecessors []
[addr] %3     = GetUserData SGPR4 (uses: 3)
[addr] %4     = GetAttribute Param1, #2, #0 (uses: 1)
[addr] %5     = GetVirtualRegister REG2_U32 (uses: 1)
)");
    EXPECT_EQ(WithoutAddresses(DumpBlock(b[2], blocks, insts, counter)),
              R"(Block $2 predecessors [$0, $1]
[addr] %6     = Phi [ %3, {Block $0} ], [ #5, {Block $1} ] (uses: 1) (tag: SCC) (scc3)
[addr] %7     = IAdd32 %6, #5 (uses: 1)
[addr]          SetVectorRegister VGPR7, %7
[addr] %8     = IAdd32 %4<type error: F32 != U32>, %5 (uses: 0)
[addr]          SetAttribute Position0, #1.5, #0
[addr] %9     = FPAdd64 <unknown immediate type>, <unknown immediate type> (uses: 0)
[addr] %10    = CompositeConstructU32x2 %3, %3 (uses: 1)
[addr] %11    = ReadConst (flags=0x10)  %10, #0 (uses: 0)
)");
}

TEST(DumpBlock, APhiOperandFromAnUnlistedBlockShowsItsAddress) {
    QmTest::ProgramBuilder b{3};
    b.Edges({{0, 1}});
    // The second operand names b2, which has neither an edge to b1 nor an entry in the numbering
    // below.
    b.Phi(1, Type::U1, {{0, Imm::Imm1(true)}, {2, Imm::Imm1(false)}});
    const BlockNumbers blocks{{&b[0], 0}, {&b[1], 1}};
    InstNumbers insts;
    u64 counter = 2;
    const std::string text = WithoutAddresses(DumpBlock(b[1], blocks, insts, counter));
    const std::string unknown = fmt::format("$<unknown block {:016x}>",
                                            reinterpret_cast<uintptr_t>(&b[2]));
    EXPECT_EQ(text, "Block $1 predecessors [$0]\n[addr] %2     = Phi [ #true, {Block $0} ], "
                    "[ #false, " + unknown + " ] (uses: 0) (scc0)\n");
    // Without numbering: no number in the header.
    EXPECT_EQ(DumpBlock(b[0]), "Block predecessors []\n");
}

TEST(DumpBlockDeathTest, APredecessorWithoutANumberIsABrokenProgram) {
    QmTest::ProgramBuilder b{2};
    b.Edges({{0, 1}});
    // Here b1 does have a predecessor, and the default numbering does not contain it.
    EXPECT_EXIT((void)DumpBlock(b[1]), ::testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST(DumpASLNode, OneLineANode) {
    QmTest::ProgramBuilder b{3};
    const U1 cond = b.At(0).ConditionRef(Imm::Imm1(true));
    BlockNumbers blocks{{&b[0], 0}, {&b[1], 1}, {&b[2], 2}};
    // The condition is given number 7 by hand, since no block is dumped that would number it.
    const InstNumbers insts{{cond.InstValue(), 7}};
    using NodeType = AbstractSyntaxNode::Type;
    const auto node = [](NodeType type, AbstractSyntaxNode::Data data) {
        AbstractSyntaxNode n;
        n.type = type;
        n.data = data;
        return n;
    };
    // One object is reused, and the member that belongs to the node type is assigned before each
    // check. Different blocks fill the roles within a node, so swapped fields would change the
    // text.
    AbstractSyntaxNode::Data data{};
    data.if_node = {cond, &b[1], &b[2]};
    EXPECT_EQ(DumpASLNode(node(NodeType::If, data), blocks, insts),
              "If: cond = %7, body = $1, merge = $2");
    data.loop = {&b[1], &b[2], &b[0]};
    EXPECT_EQ(DumpASLNode(node(NodeType::Loop, data), blocks, insts),
              "Loop: body = $1, continue = $2, merge = $0");
    data.repeat = {cond, &b[0], &b[2]};
    EXPECT_EQ(DumpASLNode(node(NodeType::Repeat, data), blocks, insts),
              "Repeat: cond = %7, header = $0, merge = $2");
    data.break_node = {cond, &b[2], &b[1]};
    EXPECT_EQ(DumpASLNode(node(NodeType::Break, data), blocks, insts),
              "Break: cond = %7, merge = $2, skip = $1");
    data.block = &b[1];
    EXPECT_EQ(DumpASLNode(node(NodeType::Block, data), blocks, insts), "Block: $1");
    data.end_if = {&b[2]};
    EXPECT_EQ(DumpASLNode(node(NodeType::EndIf, data), blocks, insts), "EndIf: merge = $2");
    // These two kinds print only their name, so empty data is enough.
    EXPECT_EQ(DumpASLNode(node(NodeType::Return, {}), blocks, insts), "Return");
    EXPECT_EQ(DumpASLNode(node(NodeType::Unreachable, {}), blocks, insts), "Unreachable");
}

TEST(IrNames, FormatterTexts) {
    EXPECT_EQ(fmt::format("{}", Type::U32 | Type::F32), "U32|F32");
    EXPECT_EQ(fmt::format("{}", Opcode::IAdd32), "IAdd32");
    EXPECT_EQ(fmt::format("{}", ScalarReg{3}), "SGPR3");
    EXPECT_EQ(fmt::format("{}", VectorReg{255}), "VGPR255");
    EXPECT_EQ(fmt::format("{}", VirtualReg{2, Type::U1}), "REG2_U1");
    // A goto variable's text includes its index, whereas VCC_HI has none.
    EXPECT_EQ(fmt::format("{}", RegTag{RegType::GotoVariable, 4}), "GOTO4");
    EXPECT_EQ(fmt::format("{}", RegTag{RegType::VccHi}), "VCC_HI");
    // Width and alignment apply to the name: Depth has five letters and gets three spaces in
    // front.
    EXPECT_EQ(fmt::format("{:>8}", Attribute::Depth), "   Depth");
}

TEST(IrNamesDeathTest, ATagWithoutTextIsABrokenProgram) {
    EXPECT_EXIT((void)fmt::format("{}", RegTag{}), ::testing::ExitedWithCode(23),
                "Unreachable code!");
}

} // namespace
