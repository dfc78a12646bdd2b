/*
 * Builds control flow graphs from small named programs and compares what comes out, as text, with
 * the expected labels, blocks, log lines or error message. A Graph decodes its program when it is
 * constructed and makes the CFG only in Build, which leaves room to alter the instructions,
 * capture the log or catch the exception in between. The printing methods read through the built
 * graph, so Build has to succeed before they are called.
 */
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {
namespace control_flow_graph_test {

using namespace Shader::Gcn;
using QmTest::CapturedLog;

struct Graph {
    explicit Graph(const std::string& program)
        : insts{QmTest::DecodeProgram(QmTest::ProgramWords(program))} {}

    void Build() {
        cfg = std::make_unique<CFG>(pool, insts);
    }

    std::string Labels() const {
        return fmt::format("{:#x}", fmt::join(cfg->Labels(), " "));
    }

    /// One line per block: addresses, instruction range, condition, edges.
    std::string Blocks() const {
        std::string text;
        for (const Block& block : cfg->blocks) {
            // The end address is exclusive and the end index inclusive: 0x4-0xc [1..2] holds
            // instructions 1 and 2, and the next block begins at 0xc.
            text += fmt::format("{:#x}-{:#x} [{}..{}] {}", block.begin, block.end,
                                block.begin_index, block.end_index,
                                Shader::IR::NameOf(block.cond));
            if (block.end_class == EndClass::Exit) {
                text += " exit";
            }
            if (block.branch_true != nullptr) {
                text += fmt::format(" true {:#x}", block.branch_true->begin);
            }
            if (block.branch_false != nullptr) {
                text += fmt::format(" false {:#x}", block.branch_false->begin);
            }
            // This is the count the graph keeps, not the number of edges printed; the two can
            // differ once a predecessor has been removed.
            text += fmt::format(" preds {}\n", block.num_predecessors);
        }
        return text;
    }

    // The order matters on destruction: cfg goes first, before the pool and the instructions it
    // was built from.
    std::vector<GcnInst> insts;
    Common::ObjectPool<Block> pool{64};
    std::unique_ptr<CFG> cfg;
};

std::string BuildAndLog(Graph& graph) {
    return CapturedLog([&] { graph.Build(); });
}

TEST(ControlFlowGraph, StraightLineCodeIsOneExitBlock) {
    Graph graph{"straight"};
    graph.Build();
    // The end of the code is a label too, though no block begins there.
    EXPECT_EQ(graph.Labels(), "0x0 0x14");
    EXPECT_EQ(graph.Blocks(), "0x0-0x14 [0..3] True exit preds 0\n");
}

TEST(ControlFlowGraph, ConditionalBranchesAndANoOpBranch) {
    Graph graph{"branches"};
    graph.Build();
    // The branch to the next instruction adds no label; the block it ends
    // anyway (0x8 is a target) goes on to 0x8 unconditionally.
    EXPECT_EQ(graph.Labels(), "0x0 0x4 0x8 0xc");
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x4 [0..0] Vccz true 0x8 false 0x4 preds 0\n"
              "0x4-0x8 [1..1] True true 0x8 preds 1\n"
              "0x8-0xc [2..2] True exit preds 2\n");
}

TEST(ControlFlowGraph, ComputedJumpAddsTheLiteralToTheAddressAfterGetPc) {
    Graph graph{"setpc_add"};
    const std::string log = BuildAndLog(graph);
    EXPECT_NE(log.find("SetPC target: 36 + 256 = 292"), std::string::npos) << log;
    // The stretch after the jump has no predecessor and goes; the target keeps
    // the count it had from it.
    EXPECT_NE(log.find("Removing unreachable block begin=0x34"), std::string::npos) << log;
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x34 [0..10] True true 0x124 preds 0\n"
              "0x124-0x128 [71..71] True exit preds 2\n");
}

TEST(ControlFlowGraph, ComputedJumpSubtractsTheLiteralOfSSubU32) {
    Graph graph{"setpc_sub"};
    const std::string log = BuildAndLog(graph);
    // The subtraction is logged as an addition of the two's complement: 4294967044 is 2^32 - 252,
    // so 264 + 4294967044 wraps to 264 - 252 = 12, or 0xc.
    EXPECT_NE(log.find("SetPC target: 264 + 4294967044 = 12"), std::string::npos) << log;
    EXPECT_EQ(graph.Blocks(),
              "0x0-0xc [0..1] True true 0x104 preds 0\n"
              "0xc-0x10 [2..2] True exit preds 1\n"
              "0x104-0x118 [64..67] True true 0xc preds 2\n");
}

TEST(ControlFlowGraph, ADebugBranchIsAPlainInstruction) {
    Graph graph{"debug_branch"};
    graph.Build();
    EXPECT_EQ(graph.Labels(), "0x0 0x8");
    EXPECT_EQ(graph.Blocks(), "0x0-0x8 [0..1] True exit preds 0\n");
}

// The program doubles as the suffix of the test's name, so it has to be unique in the list and
// made of letters, digits and underscores.
struct FailureCase {
    const char* program;
    const char* message;
};

class ControlFlowGraphFailure : public ::testing::TestWithParam<FailureCase> {};

// Code the graph cannot follow fails the shader, as undecodable code does.
TEST_P(ControlFlowGraphFailure, FailsTheShader) {
    Graph graph{GetParam().program};
    try {
        graph.Build();
        ADD_FAILURE() << "the graph was built";
    } catch (const UndecodableShader& error) {
        // The handler catches by reference to the base class, so the object keeps its real type
        // and the cast can check that it is the derived one.
        EXPECT_NE(dynamic_cast<const UntranslatableShader*>(&error), nullptr);
        EXPECT_EQ(std::string{error.what()}, GetParam().message);
    }
}

// Addresses are unsigned 32-bit values, so a target four bytes before the start wraps to
// 0xfffffffc and is reported as outside the code, like one past the end.
INSTANTIATE_TEST_SUITE_P(
    Programs, ControlFlowGraphFailure,
    ::testing::Values(
        FailureCase{"setpc_register_offset",
                    "S_SETPC_B64 without a resolvable offset at PC 0xc (Index 3): Involved "
                    "instructions not recognized or invalid pattern"},
        FailureCase{"setpc_other_register",
                    "S_SETPC_B64 without a resolvable offset at PC 0x10 (Index 3): Involved "
                    "instructions not recognized or invalid pattern"},
        FailureCase{"branch_inside_instruction", "Branch target 0x8 lies inside an instruction"},
        FailureCase{"branch_outside", "Branch target 0x194 lies outside the code (0x8 bytes)"},
        FailureCase{"branch_before_start",
                    "Branch target 0xfffffffc lies outside the code (0xc bytes)"},
        FailureCase{"branch_to_end", "No block begins at 0x8"},
        FailureCase{"scope_into_condition",
                    "Divergence scope at 0x8 reaches the end of a block that branches on Execnz"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.program; });

TEST(ControlFlowGraph, AForkFailsTheShader) {
    // Forks and joins do not decode; a list that holds one anyway is refused.
    Graph graph{"branches"};
    // Index 1 sits at 0x4, the address in the message. The change has to come before Build, which
    // reads the list.
    graph.insts[1].opcode = Opcode::S_CBRANCH_JOIN;
    try {
        graph.Build();
        ADD_FAILURE() << "the graph was built";
    } catch (const UntranslatableShader& error) {
        EXPECT_STREQ(error.what(), "S_CBRANCH_JOIN at 0x4 is not supported");
    }
}

TEST(ControlFlowGraph, SaveExecScopeBecomesParentScopeAndTail) {
    Graph graph{"saveexec"};
    graph.Build();
    // The first block ends after instruction 0 and branches on EXEC: with lanes left it enters the
    // body at 0x4, with none it goes straight to 0xc, where both ways meet.
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x4 [0..0] Execnz true 0x4 false 0xc preds 0\n"
              "0x4-0xc [1..2] True true 0xc preds 1\n"
              "0xc-0x14 [3..4] True exit preds 2\n");
    // Only the true edge of the conditional block is labelled; the false and unconditional edges
    // are bare, and the exit block leads to the node N0.
    EXPECT_EQ(graph.cfg->Dot(),
              "digraph shader {\n"
              "\tsubgraph cluster_0 {\n"
              "\t\tnode [style=filled];\n"
              "\t\t\"0x0\";\n"
              "\t\t\"0x0\"->\"0x4\" [label=\"Execnz\"]\n"
              "\t\t\"0x0\"->\"0xc\"\n"
              "\t\t\"0x4\";\n"
              "\t\t\"0x4\"->\"0xc\"\n"
              "\t\t\"0xc\";\n"
              "\t\t\"0xc\"->N0;\n"
              "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
              "\t\tlabel = \"main\";\n"
              "\t}\n"
              "\tStart -> \"0x0\";\n"
              "\tStart [shape=diamond];\n"
              "}\n");
}

TEST(ControlFlowGraph, ScopesWithNothingToSkipStayInTheirBlock) {
    for (const char* program : {"saveexec_scalar", "saveexec_empty"}) {
        Graph graph{program};
        graph.Build();
        EXPECT_EQ(graph.cfg->blocks.size(), 1u) << program << ":\n" << graph.Blocks();
    }
}

TEST(ControlFlowGraph, AndN2ToExecClosesOneScopeAndOpensTheNext) {
    Graph graph{"andn2_switch"};
    graph.Build();
    // Instruction 2 has a block to itself because it is both the point where the first scope's
    // paths meet and the condition of the second.
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x4 [0..0] Execnz true 0x4 false 0x8 preds 0\n"
              "0x4-0x8 [1..1] True true 0x8 preds 1\n"
              "0x8-0xc [2..2] Execnz true 0xc false 0x10 preds 2\n"
              "0xc-0x10 [3..3] True true 0x10 preds 1\n"
              "0x10-0x18 [4..5] True exit preds 2\n");
}

TEST(ControlFlowGraph, ScopeToTheEndOfItsBlockJoinsItsSuccessor) {
    Graph graph{"scope_to_end"};
    graph.Build();
    // The body at 0x4 goes straight to the existing block at 0x8, with no empty tail between them.
    // That block's three predecessors are the skip from 0x0, the body, and its own loop back on
    // Scc0.
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x4 [0..0] Execnz true 0x4 false 0x8 preds 0\n"
              "0x4-0x8 [1..1] True true 0x8 preds 1\n"
              "0x8-0x10 [2..3] Scc0 true 0x8 false 0x10 preds 3\n"
              "0x10-0x14 [4..4] True exit preds 1\n");
}

TEST(ControlFlowGraph, BlockReachableOnlyFromARemovedOneStays) {
    Graph graph{"unreachable"};
    const std::string log = BuildAndLog(graph);
    EXPECT_NE(log.find("Removing unreachable block begin=0x4"), std::string::npos) << log;
    // The block at 0x8 still counts the removed one as a predecessor, so its count is 1 rather
    // than 0 and it is kept.
    EXPECT_EQ(log.find("begin=0x8"), std::string::npos) << log;
    EXPECT_EQ(graph.Blocks(),
              "0x0-0x4 [0..0] True true 0x10 preds 0\n"
              "0x8-0xc [2..2] True true 0xc preds 1\n"
              "0xc-0x10 [3..3] True true 0x10 preds 2\n"
              "0x10-0x14 [4..4] True exit preds 2\n");
}

} // namespace control_flow_graph_test
} // namespace
