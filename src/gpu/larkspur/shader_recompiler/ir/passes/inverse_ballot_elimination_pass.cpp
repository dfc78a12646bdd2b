// Removes the lane-mask round trips of the lane model: a per-lane boolean
// that becomes a 64-bit mask (Ballot) and only travels through 64-bit
// selects, phis and bitwise operations before it is used as a condition
// again (InverseBallot) is computed as a per-lane boolean throughout, so
// ordinary control flow needs no 64-bit masks.
//
// Masks of any other origin keep their InverseBallot; so does an immediate
// mask with some lanes set and others clear, whose lanes the back end reads.

#include <unordered_map>
#include <vector>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/conversion_merge.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::Value;

// Void stands for a construct without a matching extract. The width is part of the opcode, so a
// two-component construct does not match elements taken from a wider vector.
Opcode ExtractOf(Opcode construct) {
    switch (construct) {
    case Opcode::CompositeConstructU32x2:
        return Opcode::CompositeExtractU32x2;
    case Opcode::CompositeConstructU32x3:
        return Opcode::CompositeExtractU32x3;
    case Opcode::CompositeConstructU32x4:
        return Opcode::CompositeExtractU32x4;
    default:
        return Opcode::Void;
    }
}

// Replaces a vector rebuilt from its own elements with the vector itself. Element k must be
// extract k of the same composite: (v[0], v[1]) becomes v, while (v[1], v[0]) or a mix of two
// vectors returns early and stays.
void FoldConstruct(Inst& inst) {
    const Opcode extract = ExtractOf(inst.GetOpcode());
    Value composite;
    for (size_t k = 0; k < inst.NumArgs(); ++k) {
        const Value arg = inst.Arg(k);
        if (arg.IsImmediate() || arg.IsEmpty() || arg.InstValue()->GetOpcode() != extract) {
            return;
        }
        const Inst* const element = arg.InstValue();
        const Value index = element->Arg(1);
        if (!index.IsImmediate() || index.U32() != k) {
            return;
        }
        if (k == 0) {
            composite = element->Arg(0);
        } else if (element->Arg(0) != composite) {
            return;
        }
    }
    inst.ReplaceUsesWith(composite);
}

bool IsInst(const Value& value, Opcode op) {
    return !value.IsImmediate() && !value.IsEmpty() && value.InstValue()->GetOpcode() == op;
}

// An emitter placed directly before the instruction, so what it emits is defined wherever the
// instruction's own result is.
IREmitter Before(Inst& inst) {
    IR::Block& block = *inst.GetParent();
    return IREmitter{block, block.Instructions().iterator_to(inst)};
}

// Pushes InverseBallot up through the mask operations, one operation per step, until it meets a
// Ballot, an undefined value or a constant. The worklist holds those still to be resolved;
// conversions remembers the boolean built for each mask, so a mask with several users is converted
// once.
class Eliminator {
public:
    void Push(Inst* inst) {
        work.push_back(inst);
    }

    void Run() {
        while (!work.empty()) {
            Inst* const inst = work.back();
            work.pop_back();
            // Visit resolves all InverseBallots of a mask together, so an entry may have been
            // replaced while it waited in the list. Such an entry is skipped.
            if (inst->GetOpcode() != Opcode::InverseBallot) {
                continue;
            }
            Visit(*inst);
        }
    }

private:
    // Queues the new instruction and does not resolve it at once, which keeps long chains of masks
    // from recursing. The emitter must return an instruction here, even for an immediate mask,
    // since InstValue is taken from it.
    IR::U1 NewInverseBallot(IREmitter& ir, const Value& mask) {
        const IR::U1 result = ir.InverseBallot(IR::U64{mask});
        work.push_back(result.InstValue());
        return result;
    }

    // Builds the per-lane form of one mask operation, with a new InverseBallot on each 64-bit
    // operand. BitwiseAnd64 of Ballot(a) and Ballot(b) first becomes LogicalAnd of two
    // InverseBallots, which later visits reduce to a and b.
    Value Convert(Inst& mask) {
        IREmitter ir = Before(mask);
        switch (mask.GetOpcode()) {
        case Opcode::SelectU64: {
            const IR::U1 x = NewInverseBallot(ir, mask.Arg(1));
            const IR::U1 y = NewInverseBallot(ir, mask.Arg(2));
            // The condition is a per-lane boolean already and is reused unchanged.
            return ir.Select(IR::U1{mask.Arg(0)}, x, y);
        }
        case Opcode::BitwiseNot64:
            return ir.LogicalNot(NewInverseBallot(ir, mask.Arg(0)));
        case Opcode::BitwiseAnd64: {
            const IR::U1 x = NewInverseBallot(ir, mask.Arg(0));
            const IR::U1 y = NewInverseBallot(ir, mask.Arg(1));
            return ir.LogicalAnd(x, y);
        }
        case Opcode::BitwiseOr64: {
            const IR::U1 x = NewInverseBallot(ir, mask.Arg(0));
            const IR::U1 y = NewInverseBallot(ir, mask.Arg(1));
            return ir.LogicalOr(x, y);
        }
        case Opcode::BitwiseXor64: {
            const IR::U1 x = NewInverseBallot(ir, mask.Arg(0));
            const IR::U1 y = NewInverseBallot(ir, mask.Arg(1));
            return ir.LogicalXor(x, y);
        }
        case Opcode::Phi: {
            IR::Block& block = *mask.GetParent();
            // The boolean phi is inserted at the old phi's place, so phis stay together at the
            // start of the block.
            const auto phi_it =
                block.PrependNewInst(block.Instructions().iterator_to(mask), Opcode::Phi, {},
                                     static_cast<u32>(IR::Type::U1));
            Inst& phi = *phi_it;
            for (size_t i = 0; i < mask.NumArgs(); ++i) {
                IR::Block* const pred = mask.PhiBlock(i);
                auto end = pred->end();
                // Before the predecessor's branch, which ends the block.
                IREmitter at_end{*pred, end};
                // A phi operand must be available at the end of its predecessor, so the
                // InverseBallot goes there and not next to the phi.
                phi.AddPhiOperand(pred, NewInverseBallot(at_end, mask.Arg(i)));
            }
            return Value{&phi};
        }
        default:
            UNREACHABLE();
        }
    }

    void Visit(Inst& inverse) {
        const Value mask = inverse.Arg(0);
        // Only masks with all lanes set or all clear equal one boolean for each lane. Other
        // constants keep their InverseBallot.
        if (mask.IsImmediate()) {
            if (mask.U64() == ~u64{0}) {
                inverse.ReplaceUsesWith(Value{true});
            } else if (mask.U64() == 0) {
                inverse.ReplaceUsesWith(Value{false});
            }
            return;
        }
        Inst* const m = mask.InstValue();
        switch (m->GetOpcode()) {
        case Opcode::Ballot:
            inverse.ReplaceUsesWith(m->Arg(0));
            return;
        // The undefined boolean is placed beside the undefined mask, so it is defined for the same
        // uses.
        case Opcode::UndefU64: {
            IR::Block& block = *m->GetParent();
            const auto undef = block.PrependNewInst(block.Instructions().iterator_to(*m),
                                                    Opcode::UndefU1);
            inverse.ReplaceUsesWith(Value{&*undef});
            return;
        }
        case Opcode::Phi:
        case Opcode::SelectU64:
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64:
        case Opcode::BitwiseNot64:
            // The opcodes that fall through to here must match the cases of Convert, which treats
            // others as unreachable.
            break;
        default:
            return;
        }
        // Convert only queues the operands, so the entry for a loop phi is complete before an
        // operand that leads back to the same phi is visited. That visit finds the entry, and the
        // loop ends.
        auto [entry, inserted] = conversions.try_emplace(m);
        if (inserted) {
            const Value converted = Convert(*m);
            conversions[m] = converted;
        }
        const Value converted = conversions[m];
        std::vector<Inst*> users;
        // The users are collected first, because replacing them changes the use list being walked.
        // Users other than InverseBallot keep the 64-bit mask.
        for (const IR::Use& use : m->Uses()) {
            if (use.user->GetOpcode() == Opcode::InverseBallot) {
                users.push_back(use.user);
            }
        }
        for (Inst* const user : users) {
            user->ReplaceUsesWith(converted);
        }
    }

    std::vector<Inst*> work;
    std::unordered_map<Inst*, Value> conversions;
};

} // namespace

void InverseBallotEliminationPass(IR::Program& program) {
    Eliminator eliminator;
    ConversionMerger merger;
    for (IR::Block* const block : program.blocks) {
        merger.Merge(*block);
        // The folds reconnect masks that were split into 32-bit halves. With u =
        // UnpackUint2x32(m), a construct of u's two elements becomes u, and the PackUint2x32 that
        // follows it then becomes m.
        for (Inst& inst : block->Instructions()) {
            IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
            switch (inst.GetOpcode()) {
            case Opcode::CompositeConstructU32x2:
            case Opcode::CompositeConstructU32x3:
            case Opcode::CompositeConstructU32x4:
                FoldConstruct(inst);
                break;
            case Opcode::PackUint2x32:
                if (IsInst(inst.Arg(0), Opcode::UnpackUint2x32)) {
                    inst.ReplaceUsesWith(inst.Arg(0).InstValue()->Arg(0));
                }
                break;
            case Opcode::InverseBallot:
                eliminator.Push(&inst);
                break;
            default:
                break;
            }
        }
    }
    // Runs after all blocks are folded, since a phi can take a mask from a later block, and Visit
    // needs to see through the packing there too.
    eliminator.Run();
}

} // namespace Shader::Optimization
