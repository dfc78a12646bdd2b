#pragma once

// The structural checker for IR programs that tests build or translate:
// - every instruction sits in the block it names as its parent;
// - use lists are exact: each instruction argument has exactly one use record
//   in the instruction it names, and each use record names an argument that
//   refers back; no argument refers to a Void or unlinked instruction;
// - edges are recorded on both ends, between listed blocks;
// - phis come first in their block, with one operand per predecessor, in the
//   predecessors' order;
// - after SSA construction (Ssa::After): no register, flag, goto-variable or
//   virtual-register read is left in a block the entry reaches, and every use
//   there is dominated by its definition (a phi operand by the end of its
//   predecessor).
// Dominance is computed here on its own, not with the recompiler's code.

#include <span>

#include <gtest/gtest.h>

namespace Shader::IR {
class Block;
} // namespace Shader::IR

namespace QmTest {

enum class Ssa { Before, After };

/// blocks[0] is the entry.
::testing::AssertionResult StructureHolds(std::span<Shader::IR::Block* const> blocks, Ssa ssa);

} // namespace QmTest
