#pragma once

// The checker of structured programs: the syntax list that the structurizer
// builds and the block list made from it.
// - the list starts with a block node, every block of the list has exactly
//   one block node, and the blocks are the block nodes in list order;
// - If / EndIf and Loop / Repeat nest, each closing node names the merge of
//   the node it closes, and every Break sits inside a loop and leaves to that
//   loop's merge;
// - the nodes name the edges they imply: the block holding an If's condition
//   goes to the body (the next node's block) and the merge; a loop header to
//   the body; the continue block (the node before Repeat, holding its
//   condition) to the header and the merge; the block holding a Break's
//   condition to the merge and the skip block;
// - conditions are ConditionRef instructions of listed blocks;
// - a block without successors is the last before a Return or Unreachable.

#include <gtest/gtest.h>

namespace Shader::IR {
struct Program;
} // namespace Shader::IR

namespace QmTest {

::testing::AssertionResult SyntaxListHolds(const Shader::IR::Program& program);

} // namespace QmTest
