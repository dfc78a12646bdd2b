// What the scalar handlers emit where the instruction tables cannot see it:
// instructions that emit nothing, events and warnings, and a branch whose
// condition reaches the IR only as its block's condition.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"

namespace {
namespace scalar_handlers_test {

using namespace Shader;

// Decoded once and shared by the tests, which name instructions by their position in the program.
// Inserting one in the middle shifts the positions used below.
const std::vector<Gcn::GcnInst>& FlowInsts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("scalar_flow"));
    return insts;
}

struct Harness : QmTest::BlockTranslation {
    /// The IR of the instructions at these positions, translated as one block at pc.
    std::string Translate(std::initializer_list<size_t> positions, u32 pc = 0,
                          IR::Condition cond = IR::Condition::True) {
        std::vector<Gcn::GcnInst> insts;
        for (const size_t position : positions) {
            // A position past the end throws instead of reading outside the vector.
            insts.push_back(FlowInsts().at(position));
        }
        // The qualified name is needed because this Translate hides the one of the base.
        return BlockTranslation::Translate(insts, pc, cond);
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ScalarHandlers, WaitsNopsAndWholeQuadModeEmitNothing) {
    Harness h;
    EXPECT_EQ(h.Translate({0, 1, 5}), "");
    EXPECT_FALSE(h.info.translation_failed);
}

TEST(ScalarHandlers, OneBarrierPerBarrier) {
    Harness h;
    EXPECT_EQ(h.Translate({2, 2}), "Barrier\nBarrier\n");
}

TEST(ScalarHandlers, SetprioAndTrapWarnOnceEachAndEmitNothing) {
    const std::pair<size_t, std::string> cases[] = {{3, "S_SETPRIO instruction!"},
                                                     {4, "S_TRAP instruction!"}};
    for (const auto& [position, warning] : cases) {
        // A new harness per case keeps the failure flag of one from reaching the next.
        Harness h;
        std::string text;
        const std::string log = QmTest::CapturedLog([&, &position = position] { text = h.Translate({position}); });
        EXPECT_EQ(text, "");
        EXPECT_EQ(Count(log, warning), 1u) << log;
        // A single line break in the log means that nothing besides the warning was written.
        EXPECT_EQ(Count(log, "\n"), 1u) << log;
        EXPECT_FALSE(h.info.translation_failed);
    }
}

TEST(ScalarHandlers, ABranchReachesTheIrOnlyThroughItsBlockCondition) {
    Harness plain;
    EXPECT_EQ(plain.Translate({6}), "");
    EXPECT_TRUE(plain.block->cond.IsEmpty());

    Harness h;
    // The branch is taken when EXEC is zero, so the condition is the negated EXEC value.
    EXPECT_EQ(h.Translate({6}, 0, IR::Condition::Execz),
              "%0 = GetExec\n"
              "%1 = LogicalNot %0\n"
              "%2 = ConditionRef %1\n");
    ASSERT_FALSE(h.block->cond.IsEmpty());
    // Compares addresses: the block must refer to the ConditionRef it ends with, not to an equal
    // instruction.
    EXPECT_EQ(h.block->cond.InstValue(), &h.block->Instructions().back());
}

TEST(ScalarHandlers, GetPcMarksTheAddressBehindItself) {
    Harness h;
    // The instruction is 4 bytes long, so at 0x1C = 28 it yields 32, the address of the next one.
    // The high half is 0.
    EXPECT_EQ(h.Translate({7}, 0x1C),
              "%0 = GetPcLo #32\n"
              "SetScalarRegister s4, %0\n"
              "SetScalarRegister s5, #0\n");
}

} // namespace scalar_handlers_test
} // namespace
