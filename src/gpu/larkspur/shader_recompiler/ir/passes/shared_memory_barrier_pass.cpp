// Puts workgroup barriers between shared-memory reads and writes of 64-wide
// workgroups on drivers that run such a workgroup as several subgroups: the
// console's code relies on one wave seeing its own LDS writes in order, so
// that no barrier separates them there.
//
// A block is scanned only in uniform control flow; a divergent region (an
// if, or a loop left under a divergent condition) gets one barrier at its
// merge block instead, since a barrier inside it would not be reached by
// every invocation. Only the local invocation id makes a condition
// divergent.

#include <deque>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/shared_memory.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

bool IsPhiInst(const IR::Inst& inst) {
    return inst.GetOpcode() == IR::Opcode::Phi;
}

using IR::AbstractSyntaxNode;
using IR::Inst;
using IR::IREmitter;
using IR::Opcode;

void BarrierAtStart(IR::Block* block) {
    auto it = block->begin();
    while (it != block->end() && IsPhiInst(*it)) {
        ++it;
    }
    IREmitter{*block, it}.Barrier();
}

void BarrierBefore(IR::Block* block, IR::Block::iterator it) {
    IREmitter{*block, it}.Barrier();
}

enum class AccessState { None, Read, Written };

void ScanUniformBlock(IR::Block* block) {
    AccessState state = AccessState::None;
    for (auto it = block->begin(); it != block->end(); ++it) {
        const Opcode op = it->GetOpcode();
        if (IsSharedLoad(op)) {
            if (state == AccessState::Written) {
                BarrierBefore(block, it);
            }
            state = AccessState::Read;
        } else if (IsSharedWrite(op) || (IsSharedAtomic(op) && (it->Flags<u32>() & 1) == 0)) {
            if (state == AccessState::Read) {
                BarrierBefore(block, it);
            }
            state = AccessState::Written;
        }
    }
    if (state != AccessState::None && !block->empty()) {
        BarrierBefore(block, std::prev(block->end()));
    }
}

} // namespace

bool IsDivergent(const IR::U1& condition) {
    if (condition.IsImmediate() || condition.IsEmpty()) {
        return false;
    }
    std::deque<const Inst*> queue{condition.InstValue()};
    std::unordered_set<const Inst*> visited{condition.InstValue()};
    while (!queue.empty()) {
        const Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::GetAttributeU32 &&
            inst->Arg(0).Attribute() == IR::Attribute::LocalInvocationId) {
            return true;
        }
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && !arg.IsEmpty() && visited.insert(arg.InstValue()).second) {
                queue.push_back(arg.InstValue());
            }
        }
    }
    return false;
}

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    if (program.info.stage != HwStage::Cs) {
        return;
    }
    const HwComputeRuntimeInfo& cs = runtime_info.hw_info.cs_info;
    const u32 threads = cs.workgroup_size[0] * cs.workgroup_size[1] * cs.workgroup_size[2];
    if (cs.shared_memory_size == 0 || threads != 64 || profile.needs_lds_barriers == 0) {
        return;
    }
    // Loops left under a divergent condition.
    std::unordered_set<const IR::Block*> divergent_exits;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == AbstractSyntaxNode::Type::Repeat && IsDivergent(node.data.repeat.cond)) {
            divergent_exits.insert(node.data.repeat.merge);
        } else if (node.type == AbstractSyntaxNode::Type::Break &&
                   IsDivergent(node.data.break_node.cond)) {
            divergent_exits.insert(node.data.break_node.merge);
        }
    }
    u32 depth = 0;
    std::unordered_set<const IR::Block*> divergent_ifs;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case AbstractSyntaxNode::Type::If:
            if (IsDivergent(node.data.if_node.cond)) {
                if (depth == 0) {
                    BarrierAtStart(node.data.if_node.merge);
                }
                divergent_ifs.insert(node.data.if_node.merge);
                ++depth;
            }
            break;
        case AbstractSyntaxNode::Type::EndIf:
            if (divergent_ifs.contains(node.data.end_if.merge)) {
                --depth;
            }
            break;
        case AbstractSyntaxNode::Type::Loop:
            if (divergent_exits.contains(node.data.loop.merge)) {
                ++depth;
            }
            break;
        case AbstractSyntaxNode::Type::Repeat:
            if (divergent_exits.contains(node.data.repeat.merge)) {
                ASSERT_MSG(depth != 0, "A divergent loop closes outside any divergent region");
                if (--depth == 0) {
                    BarrierAtStart(node.data.repeat.merge);
                }
            }
            break;
        case AbstractSyntaxNode::Type::Block:
            if (depth == 0) {
                ScanUniformBlock(node.data.block);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Shader::Optimization
