#pragma once

// Block orders and dominance over the IR's control-flow edges.

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// The blocks reachable from entry in post order (the entry last); each
/// listed block's post_order_index becomes its position.
BlockList PostOrder(Block* entry);

/// Immediate dominators of the blocks of a post order whose last element is
/// the entry (the entry dominates itself). Blocks not listed are not changed.
void ComputeDominators(const BlockList& post_order);

/// Dominance frontiers of the listed blocks; needs their dominators.
void ComputeDominanceFrontiers(const BlockList& post_order);

/// True when every path from the entry to block passes through dominator.
/// A block without a dominator (unreachable) is dominated by none.
bool Dominates(const Block* dominator, const Block* block);

} // namespace Shader::IR
