#include <deque>
#include <unordered_set>

#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

void DeadCodeEliminationPass(IR::Program& program) {
    std::unordered_set<IR::Inst*> live;
    std::deque<IR::Inst*> queue;
    // Backwards, so that a producer whose last user goes in this sweep goes too.
    for (IR::Block* const block : program.post_order_blocks) {
        auto& insts = block->Instructions();
        for (auto it = insts.end(); it != insts.begin();) {
            --it;
            IR::Inst& inst = *it;
            if (inst.MayHaveSideEffects()) {
                live.insert(&inst);
                queue.push_back(&inst);
            } else if (!inst.HasUses()) {
                inst.Invalidate();
                it = insts.erase(it);
            }
        }
    }
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.front();
        queue.pop_front();
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.Kind() == IR::Type::Opaque && live.insert(arg.InstValue()).second) {
                queue.push_back(arg.InstValue());
            }
        }
    }
    // What is left and not live only feeds itself (phis in a cycle and the like).
    for (IR::Block* const block : program.post_order_blocks) {
        auto& insts = block->Instructions();
        for (auto it = insts.begin(); it != insts.end();) {
            if (live.contains(&*it)) {
                ++it;
                continue;
            }
            it->Invalidate();
            it = insts.erase(it);
        }
    }
}

} // namespace Shader::Optimization
