// Replaces reads of a constant lane by the value written there. Guest code
// uses a vector register as a small per-lane array: V_WRITELANE stores into
// one lane, V_READLANE reads one back. A read follows the chain of lane
// writes under it and, through phis, every path that reaches it; where each
// path ends at a write of that lane (or at an undefined value) the read
// becomes that value, joined by new phis placed beside the existing ones.
//
// A path through anything else (a computed vector, another lane read, or a
// lane write whose lane is computed and so may be the one read) leaves the
// read in place.

#include <deque>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

bool IsPhiInst(const IR::Inst& inst) {
    return inst.GetOpcode() == IR::Opcode::Phi;
}

using IR::Inst;
using IR::Opcode;
using IR::Value;

Inst* AsInst(const Value& value) {
    return value.IsImmediate() || value.IsEmpty() ? nullptr : value.InstValue();
}

bool IsWriteOf(const Inst& inst, u32 lane) {
    const Value lane_arg = inst.Arg(2);
    return lane_arg.IsImmediate() && lane_arg.U32() == lane;
}

/// A lane write whose lane is computed may write any lane: what lies under
/// it is not the value of a lane.
bool HasComputedLane(const Inst& inst) {
    return inst.GetOpcode() == Opcode::WriteLane && !inst.Arg(2).IsImmediate();
}

/// Every path from the phi ends at a write of the lane or an undefined value.
bool IsEligible(Inst* phi, u32 lane) {
    std::deque<Inst*> queue{phi};
    boost::container::small_vector<Inst*, 16> visited{phi};
    const auto visit = [&](const Value& value) {
        Inst* const inst = AsInst(value);
        if (inst != nullptr && std::ranges::find(visited, inst) == visited.end()) {
            visited.push_back(inst);
            queue.push_back(inst);
        }
    };
    while (!queue.empty()) {
        Inst* inst = queue.front();
        queue.pop_front();
        switch (inst->GetOpcode()) {
        case Opcode::Phi:
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                visit(inst->Arg(i));
            }
            break;
        case Opcode::UndefU32:
            break;
        case Opcode::WriteLane:
            while (inst != nullptr && inst->GetOpcode() == Opcode::WriteLane &&
                   !IsWriteOf(*inst, lane)) {
                if (HasComputedLane(*inst)) {
                    return false;
                }
                const Value old = inst->Arg(0);
                inst = AsInst(old);
                if (inst == nullptr) {
                    return false; // an immediate vector: its lanes are not written here
                }
            }
            if (inst->GetOpcode() != Opcode::WriteLane) {
                visit(Value{inst});
                if (inst->GetOpcode() != Opcode::Phi && inst->GetOpcode() != Opcode::UndefU32) {
                    return false;
                }
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

Value GetRealValue(std::unordered_map<Inst*, Value>& map, Inst* inst, u32 lane) {
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (IsWriteOf(*inst, lane)) {
            return inst->Arg(1);
        }
        inst = AsInst(inst->Arg(0));
        ASSERT_MSG(inst != nullptr, "A lane write chain ends at an immediate");
    }
    if (inst->GetOpcode() == Opcode::UndefU32) {
        return Value{inst};
    }
    if (inst->GetOpcode() != Opcode::Phi) {
        UNREACHABLE_MSG("Lane {} of {} is not known", lane, IR::NameOf(inst->GetOpcode()));
    }
    if (const auto it = map.find(inst); it != map.end()) {
        return it->second;
    }
    IR::Block& block = *inst->GetParent();
    Inst& phi = *block.PrependNewInst(block.Instructions().iterator_to(*inst), Opcode::Phi, {},
                                      static_cast<u32>(IR::Type::U32));
    map.emplace(inst, Value{&phi});
    std::vector<Value> operands;
    operands.reserve(inst->NumArgs());
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        const Value operand = inst->Arg(i);
        Inst* const operand_inst = AsInst(operand);
        operands.push_back(operand_inst != nullptr ? GetRealValue(map, operand_inst, lane)
                                                   : operand);
    }
    for (size_t i = 0; i < operands.size(); ++i) {
        phi.AddPhiOperand(inst->PhiBlock(i), operands[i]);
    }
    return Value{&phi};
}

void ReadLaneEliminationPass(IR::Program& program) {
    if (!IR::MayHaveOpcode(program, {Opcode::ReadLane})) {
        return;
    }
    std::vector<Inst*> phis;
    std::unordered_map<Inst*, Value> map;
    for (IR::Block* const block : program.blocks) {
        for (Inst& read : block->Instructions()) {
            if (read.GetOpcode() != Opcode::ReadLane || !read.Arg(1).IsImmediate()) {
                continue;
            }
            Inst* vector = AsInst(read.Arg(0));
            if (vector == nullptr) {
                continue;
            }
            const u32 lane = read.Arg(1).U32();
            Value result;
            while (vector != nullptr && vector->GetOpcode() == Opcode::WriteLane) {
                if (IsWriteOf(*vector, lane)) {
                    result = vector->Arg(1);
                    break;
                }
                if (HasComputedLane(*vector)) {
                    vector = nullptr;
                    break;
                }
                vector = AsInst(vector->Arg(0));
            }
            if (result.IsEmpty()) {
                if (vector == nullptr || !IsPhiInst(*vector) || !IsEligible(vector, lane)) {
                    continue;
                }
                result = GetRealValue(map, vector, lane);
                for (const auto& [old_phi, new_phi] : map) {
                    phis.push_back(new_phi.InstValue());
                }
                map.clear();
            }
            for (const IR::Use& use : read.Uses()) {
                if (IsPhiInst(*use.user)) {
                    phis.push_back(use.user);
                }
            }
            read.ReplaceUsesWith(result);
        }
    }
    // Trivial phis: those that carry a single value besides themselves.
    while (!phis.empty()) {
        Inst* const phi = phis.back();
        phis.pop_back();
        if (!IsPhiInst(*phi)) {
            continue;
        }
        const Value self{phi};
        Value same;
        bool trivial = true;
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value operand = phi->Arg(i);
            if (operand == self || operand == same) {
                continue;
            }
            if (!same.IsEmpty()) {
                trivial = false;
                break;
            }
            same = operand;
        }
        if (!trivial) {
            continue;
        }
        ASSERT_MSG(!same.IsEmpty(), "A phi refers only to itself");
        for (const IR::Use& use : phi->Uses()) {
            if (use.user != phi && IsPhiInst(*use.user)) {
                phis.push_back(use.user);
            }
        }
        phi->ReplaceUsesWith(same);
        IR::Block* const parent = phi->GetParent();
        parent->Instructions().erase(parent->Instructions().iterator_to(*phi));
    }
}

} // namespace Shader::Optimization
