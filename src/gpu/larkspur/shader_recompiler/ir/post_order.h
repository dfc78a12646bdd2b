#pragma once

// Block orders and dominance over the IR's control-flow edges.

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// The blocks reachable from entry in post order (the entry last); each
/// listed block's post_order_index becomes its position.
BlockList PostOrder(Block* entry);

/// Whether block is one of the post order's (its post_order_index is its
/// position there); a block the order does not reach may hold a stale index.
inline bool InPostOrder(const BlockList& post_order, const Block* block) {
    const u32 index = block->post_order_index;
    return index < post_order.size() && post_order[index] == block;
}

/// Immediate dominators of the blocks of a post order whose last element is
/// the entry (the entry dominates itself). Blocks not listed are not changed.
void ComputeDominators(const BlockList& post_order);

/// Dominance frontiers of the listed blocks; needs their dominators.
void ComputeDominanceFrontiers(const BlockList& post_order);

/// True when every path from the entry to block passes through dominator.
/// A block without a dominator (unreachable) is dominated by none.
bool Dominates(const Block* dominator, const Block* block);

/// The same question in constant time, for the blocks of a post order whose
/// dominators are computed (it numbers the dominator tree once); a block not
/// in the post order is dominated by none but itself. The post order must
/// outlive it.
class DominatorTree {
public:
    explicit DominatorTree(const BlockList& post_order);

    bool Dominates(const Block* dominator, const Block* block) const;

private:
    static constexpr u32 kUnnumbered = ~0u;

    bool Listed(const Block* block) const;

    const BlockList& post_order;
    /// By post-order index: when a depth-first walk of the tree enters and
    /// leaves the block.
    std::vector<u32> enter;
    std::vector<u32> leave;
};

} // namespace Shader::IR
