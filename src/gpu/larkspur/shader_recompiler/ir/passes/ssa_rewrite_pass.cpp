#include "shader_recompiler/ir/passes/ssa_rewrite_pass.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::RegType;
using IR::Type;
using IR::Value;

bool HasTableSlot(RegType type) {
    return static_cast<u32>(type) <= static_cast<u32>(RegType::M0);
}

u32 TableSlot(const RegTag& tag) {
    const u32 slot = static_cast<u32>(tag.type) + tag.index;
    ASSERT(slot < IR::NumRegSlots);
    return slot;
}

/// The variable a register read names, if inst is one.
std::optional<RegTag> ReadTag(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
        return RegTag{RegType::ScalarReg, static_cast<u32>(inst.Arg(0).ScalarReg())};
    case Opcode::GetVectorRegister:
        return RegTag{RegType::VectorReg, static_cast<u32>(inst.Arg(0).VectorReg())};
    case Opcode::GetScc:
        return RegTag{RegType::Scc};
    case Opcode::GetExec:
        return RegTag{RegType::Exec};
    case Opcode::GetVccLo:
        return RegTag{RegType::VccLo};
    case Opcode::GetVccHi:
        return RegTag{RegType::VccHi};
    case Opcode::GetM0:
        return RegTag{RegType::M0};
    case Opcode::GetGotoVariable:
        return RegTag{RegType::GotoVariable, inst.Arg(0).U32()};
    case Opcode::GetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return RegTag{RegType::VirtualReg, reg.index, reg.type};
    }
    default:
        return std::nullopt;
    }
}

struct Write {
    RegTag tag;
    Value value;
};

/// The variable and value a register write stores, if inst is one.
std::optional<Write> WriteOf(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::SetScalarRegister:
        return Write{{RegType::ScalarReg, static_cast<u32>(inst.Arg(0).ScalarReg())}, inst.Arg(1)};
    case Opcode::SetVectorRegister:
        return Write{{RegType::VectorReg, static_cast<u32>(inst.Arg(0).VectorReg())}, inst.Arg(1)};
    case Opcode::SetScc:
        return Write{{RegType::Scc}, inst.Arg(0)};
    case Opcode::SetExec:
        return Write{{RegType::Exec}, inst.Arg(0)};
    case Opcode::SetVccLo:
        return Write{{RegType::VccLo}, inst.Arg(0)};
    case Opcode::SetVccHi:
        return Write{{RegType::VccHi}, inst.Arg(0)};
    case Opcode::SetM0:
        return Write{{RegType::M0}, inst.Arg(0)};
    case Opcode::SetGotoVariable:
        return Write{{RegType::GotoVariable, inst.Arg(0).U32()}, inst.Arg(1)};
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return Write{{RegType::VirtualReg, reg.index, reg.type}, inst.Arg(1)};
    }
    default:
        return std::nullopt;
    }
}

Type PhiType(const RegTag& tag) {
    switch (tag.type) {
    case RegType::Scc:
    case RegType::Exec:
    case RegType::GotoVariable:
        return Type::U1;
    case RegType::VirtualReg:
        ASSERT(tag.value_type != Type::Opaque);
        return tag.value_type;
    default:
        if (HasTableSlot(tag.type)) {
            return Type::U32;
        }
        UNREACHABLE();
    }
}

Opcode UndefOpcode(const RegTag& tag) {
    if (tag.type != RegType::VirtualReg) {
        if (!HasTableSlot(tag.type) && tag.type != RegType::GotoVariable) {
            UNREACHABLE_MSG("Unknown reg type {}", IR::NameOf(tag));
        }
        return PhiType(tag) == Type::U1 ? Opcode::UndefU1 : Opcode::UndefU32;
    }
    ASSERT(tag.value_type != Type::Opaque);
    switch (tag.value_type) {
    case Type::U1:
        return Opcode::UndefU1;
    case Type::U32:
        return Opcode::UndefU32;
    case Type::U64:
        return Opcode::UndefU64;
    case Type::F32:
        return Opcode::UndefF32;
    case Type::U32x2:
        return Opcode::UndefU32x2;
    case Type::U32x3:
        return Opcode::UndefU32x3;
    case Type::U32x4:
        return Opcode::UndefU32x4;
    default:
        UNREACHABLE_MSG("Unknown virtual reg type {}", IR::NameOf(tag.value_type));
    }
}

/// The blocks a ReadVariable walk has passed, to end a walk round a cycle of
/// single-predecessor blocks (only code the entry does not reach has one).
class WalkStack {
public:
    static constexpr size_t kInline = 16;

    bool Contains(Block* block) const {
        if (blocks.size() <= kInline) {
            for (Block* const entry : blocks) {
                if (entry == block) {
                    return true;
                }
            }
            return false;
        }
        return seen.contains(block);
    }
    void Push(Block* block) {
        blocks.push_back(block);
        if (blocks.size() == kInline + 1) {
            seen.insert(blocks.begin(), blocks.end());
        } else if (blocks.size() > kInline) {
            seen.insert(block);
        }
    }
    /// The blocks, latest first.
    struct ReversedBlocks {
        const boost::container::small_vector<Block*, kInline>* blocks;
        auto begin() const noexcept { return blocks->rbegin(); }
        auto end() const noexcept { return blocks->rend(); }
    };
    ReversedBlocks Reversed() const {
        return ReversedBlocks{&blocks};
    }

private:
    boost::container::small_vector<Block*, kInline> blocks;
    std::unordered_set<Block*> seen;
};

class Pass {
public:
    Value ReadVariable(const RegTag& tag, Block* block) {
        WalkStack stack;
        Value result;
        while (true) {
            const Value definition = Definition(tag, block);
            if (!definition.IsEmpty()) {
                result = definition;
                break;
            }
            const auto predecessors = block->ImmPredecessors();
            if (predecessors.size() == 1 && !stack.Contains(block)) {
                stack.Push(block);
                block = predecessors.front();
                continue;
            }
            if (predecessors.size() >= 2 && merge_depth < kMaxMergeDepth &&
                AllEarlier(block, predecessors)) {
                result = MergeOfWalked(tag, block, predecessors);
            } else if (predecessors.size() >= 2) {
                Inst* const phi = NewPhi(tag, block);
                result = Value{phi};
                unfilled.push_back(phi);
            } else {
                // No predecessor, or a block met again on this walk.
                result = Value{&*block->PrependNewInst(block->begin(), UndefOpcode(tag))};
            }
            WriteVariable(tag, block, result);
            break;
        }
        for (Block* const passed : stack.Reversed()) {
            WriteVariable(tag, passed, result);
        }
        return result;
    }

    void WriteVariable(const RegTag& tag, Block* block, const Value& value) {
        if (HasTableSlot(tag.type)) {
            block->ssa_reg_values.Set(TableSlot(tag), value);
        } else if (tag.type == RegType::GotoVariable) {
            goto_vars[tag.index][block] = value;
        } else if (tag.type == RegType::VirtualReg) {
            virtual_regs[VirtualKey(tag)][block] = value;
        } else {
            UNREACHABLE();
        }
    }

    void Run(IR::Program& program) {
        const IR::BlockList& post_order = program.post_order_blocks;
        listed = &post_order;
        for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
            Block* const block = *it;
            auto& insts = block->Instructions();
            for (auto inst = insts.begin(); inst != insts.end();) {
                IR::PrefetchPoolSlot(*inst, IR::kWalkPrefetchSlots);
                if (const auto tag = ReadTag(*inst)) {
                    inst->ReplaceUsesWith(ReadVariable(*tag, block));
                    // Void and unused now: the passes after this one do not
                    // walk over it (its pool keeps the storage).
                    inst = insts.erase(inst);
                    continue;
                }
                if (const auto write = WriteOf(*inst)) {
                    WriteVariable(write->tag, block, write->value);
                }
                ++inst;
            }
        }
        // Reading operands can create further phis, filled in the same walk.
        for (size_t i = 0; i < unfilled.size(); ++i) {
            Inst* const phi = unfilled[i];
            Block* const block = phi->GetParent();
            const RegTag tag = phi->GetRegTag();
            for (Block* const predecessor : block->ImmPredecessors()) {
                phi->AddPhiOperand(predecessor, ReadVariable(tag, predecessor));
            }
        }
        RemoveTrivialPhis();
    }

private:
    static constexpr u32 kMaxMergeDepth = 64;

    /// Whether every predecessor comes before block in the walk's order
    /// (reverse post order), so that it was walked before block: block heads
    /// no loop, and the values its predecessors leave are final.
    bool AllEarlier(const Block* block, std::span<Block* const> predecessors) const {
        if (!IsListed(block)) {
            return false;
        }
        for (const Block* const predecessor : predecessors) {
            if (!IsListed(predecessor) || predecessor->post_order_index <= block->post_order_index) {
                return false;
            }
        }
        return true;
    }

    bool IsListed(const Block* block) const {
        return IR::InPostOrder(*listed, block);
    }

    /// The value of a variable at the start of block, whose predecessors
    /// were all walked before it: the one value they all leave (no phi, the
    /// phi would be trivial), or a phi of theirs, filled at once. Reading the
    /// predecessors now finds their tables and values in the cache, and most
    /// merges of a variable join the same value. Each merge read from here
    /// is a level of recursion: past kMaxMergeDepth levels (a variable read
    /// far from where it was last written) the phi waits for the fill after
    /// the walk, as a loop header's does, so that the stack stays small.
    Value MergeOfWalked(const RegTag& tag, Block* block, std::span<Block* const> predecessors) {
        boost::container::small_vector<Value, 4> operands;
        ++merge_depth;
        const Value first = ReadVariable(tag, predecessors.front());
        operands.push_back(first);
        bool same = true;
        for (Block* const predecessor : predecessors.subspan(1)) {
            const Value operand = ReadVariable(tag, predecessor);
            operands.push_back(operand);
            same = same && operand == first;
        }
        --merge_depth;
        if (same) {
            return first;
        }
        Inst* const phi = NewPhi(tag, block);
        for (size_t i = 0; i < predecessors.size(); ++i) {
            phi->AddPhiOperand(predecessors[i], operands[i]);
        }
        return Value{phi};
    }

    Inst* NewPhi(const RegTag& tag, Block* block) {
        Inst* const phi = &*block->PrependNewInst(block->begin(), Opcode::Phi);
        phi->SetFlags(PhiType(tag));
        phi->SetRegTag(tag);
        phis.push_back(phi);
        return phi;
    }

    static u64 VirtualKey(const RegTag& tag) {
        return u64{tag.index} | (u64{static_cast<u32>(tag.value_type)} << 32);
    }

    Value Definition(const RegTag& tag, Block* block) {
        if (HasTableSlot(tag.type)) {
            return block->ssa_reg_values[TableSlot(tag)];
        }
        if (tag.type == RegType::GotoVariable) {
            return goto_vars[tag.index][block];
        }
        if (tag.type == RegType::VirtualReg) {
            return virtual_regs[VirtualKey(tag)][block];
        }
        UNREACHABLE();
    }

    // The phis in creation order, each with the phis that used a replaced one
    // re-examined at once (a stack): a phi's replacement is then final before
    // its uses move, so chains of trivial phis collapse in time linear in
    // their uses. Taking the whole list as a stack from its end gives the same
    // values but moves the uses along a chain once per link.
    void RemoveTrivialPhis() {
        std::vector<Inst*> stack;
        for (size_t i = 0; i < phis.size(); ++i) {
            stack.push_back(phis[i]);
            while (!stack.empty()) {
                Inst* const phi = stack.back();
                stack.pop_back();
                TryRemoveTrivialPhi(phi, stack);
            }
        }
    }

    void TryRemoveTrivialPhi(Inst* phi, std::vector<Inst*>& stack) {
        if (phi->GetOpcode() != Opcode::Phi) {
            return; // already replaced
        }
        const Value self{phi};
        Value same;
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value operand = phi->Arg(i);
            if (operand == same || operand == self) {
                continue;
            }
            if (!same.IsEmpty()) {
                return; // merges two values: not trivial
            }
            same = operand;
        }
        Block* const block = phi->GetParent();
        if (same.IsEmpty()) {
            // Only itself: the variable is undefined on every path here.
            auto first = block->begin();
            while (first != block->end() && first->GetOpcode() == Opcode::Phi) {
                ++first;
            }
            same = Value{&*block->PrependNewInst(first, UndefOpcode(phi->GetRegTag()))};
        }
        for (const IR::Use& use : phi->Uses()) {
            if (use.user != phi && use.user->GetOpcode() == Opcode::Phi) {
                stack.push_back(use.user);
            }
        }
        phi->ReplaceUsesWith(same);
        block->Instructions().erase(block->Instructions().iterator_to(*phi));
    }

    std::unordered_map<u32, std::unordered_map<Block*, Value>> goto_vars;
    std::unordered_map<u64, std::unordered_map<Block*, Value>> virtual_regs;
    // Every phi, in the order they were made; those made before their
    // operands could be read (in a loop's head, or in a block the walk does
    // not list), filled after the walk.
    std::vector<Inst*> phis;
    std::vector<Inst*> unfilled;
    const IR::BlockList* listed = nullptr;
    u32 merge_depth = 0;
};

} // namespace

void SsaRewritePass(IR::Program& program) {
    Pass{}.Run(program);
}

namespace {

/// Routes the uses of inst that its block does not dominate through a fresh
/// virtual register (none when there are no such uses).
void RepairUses(IR::Program& program, const IR::DominatorTree& tree, Block* block, Inst& inst,
                std::vector<IR::Use>& rerouted) {
    rerouted.clear();
    for (const IR::Use& use : inst.Uses()) {
        if (!tree.Dominates(block, use.user->GetParent())) {
            rerouted.push_back(use);
        }
    }
    if (rerouted.empty()) {
        return;
    }
    const IR::VirtualReg reg{program.NewVirtualReg(), inst.Type()};
    ASSERT(reg.type != Type::Opaque);
    const auto self = block->Instructions().iterator_to(inst);
    IR::IREmitter{*block, std::next(self)}.SetVirtualReg(reg, Value{&inst});
    for (const IR::Use& use : rerouted) {
        Block* const user_block = use.user->GetParent();
        IR::IREmitter ir{*user_block, user_block->Instructions().iterator_to(*use.user)};
        use.user->SetArg(use.operand, ir.GetVirtualReg(reg));
    }
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    const IR::BlockList& post_order = program.post_order_blocks;
    IR::ComputeDominators(post_order);
    IR::ComputeDominanceFrontiers(post_order);
    const IR::DominatorTree tree{post_order};
    // Each user asks whether its arguments' blocks dominate its own: the
    // arguments were mostly just walked over, while a walk over each value's
    // use records would read the records and the users from all over the
    // pool. When the arguments seen are all the uses that the listed blocks'
    // values have, no user lies outside the walk, and the values found are
    // all that need a register.
    size_t uses = 0;
    size_t arguments = 0;
    std::vector<Inst*> crossing;
    for (Block* const block : post_order) {
        for (Inst& inst : *block) {
            IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
            uses += inst.UseCount();
            const size_t num_args = inst.NumArgs();
            for (size_t index = 0; index < num_args; ++index) {
                const Value arg = inst.Arg(index);
                if (arg.Kind() != Type::Opaque) {
                    continue;
                }
                Inst* const value = arg.InstValue();
                Block* const home = value->GetParent();
                if (!IR::InPostOrder(post_order, home)) {
                    continue;
                }
                ++arguments;
                if (!tree.Dominates(home, block)) {
                    crossing.push_back(value);
                }
            }
        }
    }
    std::vector<IR::Use> rerouted;
    if (arguments != uses) {
        // Users in blocks that the entry does not reach: every value asks.
        for (Block* const block : post_order) {
            for (Inst& inst : *block) {
                if (inst.HasUses()) {
                    RepairUses(program, tree, block, inst, rerouted);
                }
            }
        }
        return;
    }
    if (crossing.empty()) {
        return;
    }
    // The values in the order of the walk over all values (post order, then
    // the block's order), so that their registers are numbered as that walk
    // numbers them.
    std::sort(crossing.begin(), crossing.end());
    crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
    std::vector<Block*> homes;
    for (Inst* const value : crossing) {
        homes.push_back(value->GetParent());
    }
    std::sort(homes.begin(), homes.end(), [](const Block* a, const Block* b) {
        return a->post_order_index < b->post_order_index;
    });
    homes.erase(std::unique(homes.begin(), homes.end()), homes.end());
    for (Block* const block : homes) {
        for (Inst& inst : *block) {
            if (std::binary_search(crossing.begin(), crossing.end(), &inst)) {
                RepairUses(program, tree, block, inst, rerouted);
            }
        }
    }
}

} // namespace Shader::Optimization
