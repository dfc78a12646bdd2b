#include <algorithm>
#include <vector>

#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

// Liveness is a mark in each instruction rather than a set of pointers: the
// pass stays one walk per phase over the instructions and one per live
// operand, with no node allocated per instruction.
void DeadCodeEliminationPass(IR::Program& program) {
    const IR::BlockList& blocks = program.post_order_blocks;
    std::vector<IR::Inst*> live;
    // Backwards, so that a producer whose last user goes in this sweep goes too.
    size_t left = 0;
    for (IR::Block* const block : blocks) {
        auto& insts = block->Instructions();
        for (auto it = insts.end(); it != insts.begin();) {
            --it;
            IR::Inst& inst = *it;
            IR::PrefetchPoolSlot(inst, -IR::kWalkPrefetchSlots);
            if (inst.MayHaveSideEffects()) {
                inst.SetMarkedLive(true);
                live.push_back(&inst);
            } else if (!inst.HasUses()) {
                inst.Invalidate();
                it = insts.erase(it);
            }
        }
        left += insts.size();
    }
    for (size_t next = 0; next < live.size(); ++next) {
        const IR::Inst* const inst = live[next];
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.Kind() == IR::Type::Opaque && !arg.InstValue()->IsMarkedLive()) {
                arg.InstValue()->SetMarkedLive(true);
                live.push_back(arg.InstValue());
            }
        }
    }
    // The live instructions in the walked blocks: when they are all that is
    // left there, nothing only feeds itself and the marks go by the live
    // list, whose loads do not wait on each other as a walk of the block
    // lists does (at tens of thousands of instructions, a cache miss each).
    const auto walked = [&blocks](const IR::Inst* inst) {
        return IR::InPostOrder(blocks, inst->GetParent());
    };
    const auto live_walked = static_cast<size_t>(std::ranges::count_if(live, walked));
    if (live_walked == left) {
        for (IR::Inst* const inst : live) {
            inst->SetMarkedLive(false);
        }
        return;
    }
    // What is left and not live only feeds itself (phis in a cycle and the
    // like). The marks of the live instructions go in the same walk.
    size_t unmarked = 0;
    for (IR::Block* const block : blocks) {
        auto& insts = block->Instructions();
        for (auto it = insts.begin(); it != insts.end();) {
            if (it->IsMarkedLive()) {
                it->SetMarkedLive(false);
                ++unmarked;
                ++it;
                continue;
            }
            it->Invalidate();
            it = insts.erase(it);
        }
    }
    // Live instructions outside the reachable blocks are marked too.
    if (unmarked != live.size()) {
        for (IR::Inst* const inst : live) {
            inst->SetMarkedLive(false);
        }
    }
}

} // namespace Shader::Optimization
