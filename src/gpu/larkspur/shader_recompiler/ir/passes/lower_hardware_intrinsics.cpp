/*
 * Replaces three kinds of instruction that mirror guest hardware with plain IR: masked bit counts,
 * bit-field extracts from the packed ancillary word, and float class tests. One walk over the
 * blocks dispatches each instruction to its lowering, which emits new code in front of it or
 * changes its opcode. Reads of the ancillary word are collected during the walk and replaced by
 * zero only after it. Forms that cannot be resolved to a known field or class raise
 * UntranslatableShader.
 */
#include <algorithm>
#include <vector>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Attribute;
using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::Type;
using IR::Value;

// An emitter placed directly in front of inst, so that what it emits can use inst's operands and
// is ready for inst's uses.
IREmitter Before(Inst& inst) {
    IR::Block& block = *inst.GetParent();
    return IREmitter{block, block.Instructions().iterator_to(inst)};
}

/// The lanes below this one whose bit is set in the mask, in the low or the
/// high half of the wave, plus the addend.
void LowerMaskedBitCount(Inst& inst) {
    IREmitter ir = Before(inst);
    const IR::U32 mask{inst.Arg(0)};
    const IR::U32 add{inst.Arg(1)};
    // The half selector must be an immediate, as it picks the word of the mask attribute while the
    // pass runs. For lane 3 the low word is 0b0111, so a mask of 0b1011 counts 2 lanes.
    const u32 half = IR::U1{inst.Arg(2)}.U1() ? 1 : 0;
    const IR::U32 lanes_below = ir.GetAttributeU32(Attribute::SubgroupLtMask, half);
    inst.ReplaceUsesWith(ir.IAdd(ir.BitCount(ir.BitwiseAnd(mask, lanes_below)), add));
}

bool IsPackedAncillaryRead(const Value& value) {
    // The kind is tested first, because an immediate has no instruction to look at.
    return value.Kind() == Type::Opaque &&
           value.InstValue()->GetOpcode() == Opcode::GetAttributeU32 &&
           value.InstValue()->Arg(0).Attribute() == Attribute::PackedAncillary;
}

/// An extract from the fragment ancillary word: bits 8 to 11 hold the sample
/// index, bits 16 to 26 the render-target index. Returns whether it lowered.
bool LowerPackedAncillary(Inst& inst, std::vector<Inst*>& reads) {
    const Value base = inst.Arg(0);
    const Value offset = inst.Arg(1);
    const Value count = inst.Arg(2);
    // Extracts from other values are ordinary and stay untouched, as do those whose offset or
    // count is not constant.
    if (!IsPackedAncillaryRead(base) || offset.Kind() != Type::U32 ||
        count.Kind() != Type::U32) {
        return false;
    }
    const u32 o = offset.U32();
    const u32 n = count.U32();
    // Added in 64 bits, so a huge count cannot wrap around and seem to fit a field.
    const u64 end = u64{o} + n;
    const auto field = [&]() -> std::pair<Attribute, u32> {
        // The extract must lie within one field. Offset 9 with 2 bits becomes bits 1 to 2 of the
        // sample index, while offset 8 with 8 bits runs past bit 11 and is refused.
        if (o >= 8 && end <= 12) {
            return {Attribute::SampleIndex, 8};
        }
        if (o >= 16 && end <= 27) {
            return {Attribute::RenderTargetIndex, 16};
        }
        throw Gcn::UntranslatableShader(
            "Unhandled bitfield extract from ancillary VGPR offset={}, bits={}", o, n);
    }();
    IREmitter ir = Before(inst);
    const auto [attribute, first_bit] = field;
    const IR::U32 value = ir.GetAttributeU32(attribute, 0);
    const u32 width = attribute == Attribute::SampleIndex ? 4 : 11;
    // The attribute already delivers the field moved down to bit 0, so an extract of the entire
    // field needs no further instruction.
    const bool whole = o == first_bit && n == width;
    inst.ReplaceUsesWith(whole ? value
                               : ir.BitFieldExtract(value, IREmitter::Imm32(o - first_bit),
                                                    IREmitter::Imm32(n)));
    Inst* const read = base.InstValue();
    // Several extracts may share one read, which is listed once.
    if (std::find(reads.begin(), reads.end(), read) == reads.end()) {
        reads.push_back(read);
    }
    return true;
}

void LowerCmpClass(Inst& inst) {
    const Value mask = inst.Arg(1);
    // The replacement is chosen from the mask's bits during the pass, so a mask known only at run
    // time cannot be lowered.
    if (mask.Kind() != Type::U32) {
        throw Gcn::UntranslatableShader("Unable to resolve compare operation");
    }
    const u32 k = mask.U32();
    const auto all = [k](u32 bits) { return (k & bits) == bits; };
    if (all(0b11)) {
        inst.ReplaceOpcode(Opcode::FPIsNan32);
    } else if (all((1u << 2) | (1u << 9))) {
        inst.ReplaceOpcode(Opcode::FPIsInf32);
    } else if (all(0x1F8)) {
        IREmitter ir = Before(inst);
        const IR::F32 x{inst.Arg(0)};
        const IR::U1 is_nan = ir.FPIsNan(x);
        const IR::U1 is_inf = ir.FPIsInf(x);
        inst.ReplaceUsesWith(ir.LogicalNot(ir.LogicalOr(is_nan, is_inf)));
    } else {
        throw Gcn::UntranslatableShader("Unsupported class test mask {:#x}", k);
    }
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    if (!IR::MayHaveOpcode(program, {Opcode::MaskedBitCount32, Opcode::BitFieldUExtract,
                                     Opcode::FPCmpClass32})) {
        return;
    }
    std::vector<Inst*> ancillary_reads;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32:
                LowerMaskedBitCount(inst);
                break;
            case Opcode::BitFieldUExtract:
                LowerPackedAncillary(inst, ancillary_reads);
                break;
            case Opcode::FPCmpClass32:
                LowerCmpClass(inst);
                break;
            default:
                break;
            }
        }
    }
    // Only once every extract is lowered: a read that served several fields
    // keeps its base for all of them.
    for (Inst* const read : ancillary_reads) {
        read->ReplaceUsesWith(IREmitter::Imm32(0u));
    }
}

} // namespace Shader::Optimization
