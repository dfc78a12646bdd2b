#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/post_order.h"

namespace {

using namespace Shader::IR;

TEST(DominatorTree, AnswersAsTheDominatorWalkDoes) {
    // b0 -> b1 -> b2 -> b1 (a loop), b1 -> b3, b0 -> b4 -> b3, b3 -> b5;
    // b6 is reached from nowhere and goes to b3.
    QmTest::ProgramBuilder b{7};
    b.Edges({{0, 1}, {1, 2}, {2, 1}, {1, 3}, {0, 4}, {4, 3}, {3, 5}, {6, 3}});
    const BlockList& order = b.program.post_order_blocks;
    ComputeDominators(order);
    const DominatorTree tree{order};
    for (size_t d = 0; d < 7; ++d) {
        for (size_t x = 0; x < 7; ++x) {
            EXPECT_EQ(tree.Dominates(&b[d], &b[x]), Dominates(&b[d], &b[x]))
                << "b" << d << " over b" << x;
        }
    }
    EXPECT_TRUE(tree.Dominates(&b[1], &b[2]));
    EXPECT_FALSE(tree.Dominates(&b[1], &b[3]));
    EXPECT_FALSE(tree.Dominates(&b[0], &b[6]));
    EXPECT_FALSE(tree.Dominates(&b[6], &b[3]));
}

} // namespace
