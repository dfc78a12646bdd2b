/*
 * Orders the blocks that an entry reaches and derives dominance from that order. PostOrder stores
 * each block's position, ComputeDominators compares those positions and fills imm_dominator, and
 * the frontiers and DominatorTree read both. The steps therefore run in that sequence, and again
 * once control-flow edges have changed.
 */
#include "shader_recompiler/ir/post_order.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace Shader::IR {

// Depth-first walk with its own stack instead of recursion. With edges A to B, A to C and B to C,
// the result is C, B, A with indices 0, 1, 2.
BlockList PostOrder(Block* entry) {
    BlockList result;
    std::unordered_set<Block*> visited;
    boost::container::small_vector<Block*, 16> stack;
    visited.insert(entry);
    stack.push_back(entry);
    while (!stack.empty()) {
        Block* const block = stack.back();
        stack.pop_back();
        bool descended = false;
        for (Block* const successor : block->ImmSuccessors()) {
            if (visited.insert(successor).second) {
                // The block goes back below its successor, so it is looked at again once that
                // successor is done; successors already visited are then passed over.
                stack.push_back(block);
                stack.push_back(successor);
                descended = true;
                break;
            }
        }
        if (!descended) {
            block->post_order_index = static_cast<u32>(result.size());
            result.push_back(block);
        }
    }
    return result;
}

namespace {

// Finds the nearest common dominator by climbing from whichever block has the lower index, as a
// dominator comes later in post order. If blocks 1 and 2 both have dominator 4, each climbs once
// and they meet at 4. Both need a dominator already set.
Block* Intersect(Block* a, Block* b) {
    while (a != b) {
        while (a->post_order_index < b->post_order_index) {
            a = a->imm_dominator;
        }
        while (b->post_order_index < a->post_order_index) {
            b = b->imm_dominator;
        }
    }
    return a;
}

} // namespace

void ComputeDominators(const BlockList& post_order) {
    if (post_order.empty()) {
        return;
    }
    // Start from nothing known, so that a second computation is not misled.
    for (Block* const block : post_order) {
        block->imm_dominator = nullptr;
    }
    Block* const entry = post_order.back();
    // Marks the entry as processed and gives upward walks a place to stop.
    entry->imm_dominator = entry;
    if (post_order.size() == 1) {
        return;
    }
    bool changed = true;
    while (changed) {
        changed = false;
        // Visits blocks in reverse post order, leaving out the entry: with four blocks, i takes 2,
        // 1, 0.
        for (size_t i = post_order.size() - 1; i-- > 0;) {
            Block* const block = post_order[i];
            Block* candidate = nullptr;
            for (Block* const predecessor : block->ImmPredecessors()) {
                // In the first round the source of a back edge may have no dominator yet; the
                // outer loop repeats until nothing changes, so it is counted later.
                if (predecessor->imm_dominator == nullptr) {
                    continue;
                }
                candidate = candidate == nullptr ? predecessor : Intersect(predecessor, candidate);
            }
            if (candidate != block->imm_dominator) {
                block->imm_dominator = candidate;
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(const BlockList& post_order) {
    for (Block* const block : post_order) {
        block->dom_frontiers.clear();
    }
    for (Block* const block : post_order) {
        const auto predecessors = block->ImmPredecessors();
        if (predecessors.size() < 2) {
            continue;
        }
        for (Block* runner : predecessors) {
            if (runner->imm_dominator == nullptr) {
                continue; // a predecessor that the entry does not reach
            }
            // Every block climbed through dominates a predecessor of the join but does not
            // strictly dominate the join. In a diamond A to B and C, both to D, B and C get D, and
            // A stops the walk.
            while (runner != nullptr && runner != block->imm_dominator) {
                auto& frontier = runner->dom_frontiers;
                // Joins are handled one at a time, so a repeat of this one can only be the last
                // element.
                if (frontier.empty() || frontier.back() != block) {
                    frontier.push_back(block);
                }
                runner = runner->imm_dominator == runner ? nullptr : runner->imm_dominator;
            }
        }
    }
}

bool Dominates(const Block* dominator, const Block* block) {
    while (block != nullptr) {
        if (block == dominator) {
            return true;
        }
        if (block->imm_dominator == block) {
            return false; // the entry, which dominator is not
        }
        block = block->imm_dominator;
    }
    return false;
}

DominatorTree::DominatorTree(const BlockList& post_order_)
    : post_order{post_order_}, enter(post_order_.size()), leave(post_order_.size()) {
    const size_t count = post_order.size();
    if (count == 0) {
        return;
    }
    std::vector<std::vector<u32>> children(count);
    // The entry is left out because it is its own dominator and would become its own child.
    for (u32 i = 0; i + 1 < count; ++i) {
        const Block* const dominator = post_order[i]->imm_dominator;
        if (dominator != nullptr && Listed(dominator)) {
            children[dominator->post_order_index].push_back(i);
        }
    }
    // Blocks the walk never enters (no dominator) stay unnumbered.
    std::fill(enter.begin(), enter.end(), kUnnumbered);
    u32 clock = 0;
    std::vector<std::pair<u32, size_t>> stack{{static_cast<u32>(count - 1), 0}};
    enter[count - 1] = clock++;
    while (!stack.empty()) {
        auto& [block, next_child] = stack.back();
        if (next_child < children[block].size()) {
            // The child is copied and the position advanced before emplace_back, which may move
            // the stack and invalidate both references.
            const u32 child = children[block][next_child++];
            enter[child] = clock++;
            stack.emplace_back(child, 0);
            continue;
        }
        leave[block] = clock++;
        stack.pop_back();
    }
}

bool DominatorTree::Listed(const Block* block) const {
    return InPostOrder(post_order, block);
}

bool DominatorTree::Dominates(const Block* dominator, const Block* block) const {
    if (dominator == block) {
        return true;
    }
    if (!Listed(dominator) || !Listed(block)) {
        return false;
    }
    const u32 d = dominator->post_order_index;
    const u32 b = block->post_order_index;
    if (enter[d] == kUnnumbered || enter[b] == kUnnumbered) {
        return false;
    }
    // A dominated block's interval lies inside its dominator's. With the entry at 0 to 5 and
    // children at 1 to 2 and 3 to 4, the entry encloses both, and neither child encloses the
    // other.
    return enter[d] <= enter[b] && leave[b] <= leave[d];
}

} // namespace Shader::IR
