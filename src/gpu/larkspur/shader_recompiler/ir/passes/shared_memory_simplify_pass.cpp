// Splits 16-bit and 64-bit workgroup memory accesses into 32-bit ones for
// devices that declare workgroup memory with one element type only.
//
// A 16-bit store must not read, merge and write back its word: two
// invocations storing the two halves of one word at once would lose one of
// them. It clears its half and sets the new bits with two atomics on the
// word instead. The pass runs before structuring, so a compare-swap loop is
// not an option; the clear-then-set pair leaves the other half untouched.

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/shared_memory.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {
namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;

constexpr bool kNotGds = false;

IR::U32 HalfShift(IREmitter& ir, const IR::U32& address) {
    return IR::U32{ir.IMul(IR::U32{ir.BitwiseAnd(address, IREmitter::Imm32(2u))}, IREmitter::Imm32(8u))};
}

IR::U32 WordAddress(IREmitter& ir, const IR::U32& address) {
    return IR::U32{ir.BitwiseAnd(address, IREmitter::Imm32(0xFFFFFFFCu))};
}

void SplitWrite16(IREmitter& ir, Inst& inst) {
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 data{ir.UConvert(32, IR::U16{inst.Arg(1)})};
    const IR::U32 shift = HalfShift(ir, address);
    const IR::U32 word_address = WordAddress(ir, address);
    const IR::U32 keep{
        ir.BitwiseNot(IR::U32{ir.ShiftLeftLogical(IREmitter::Imm32(0xFFFFu), shift)})};
    ir.SharedAtomicAnd(word_address, keep, kNotGds);
    ir.SharedAtomicOr(word_address, IR::U32{ir.ShiftLeftLogical(data, shift)}, kNotGds);
    inst.Invalidate();
}

void SplitLoad16(IREmitter& ir, Inst& inst) {
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 word{ir.LoadShared(32, false, WordAddress(ir, address), kNotGds)};
    const IR::U32 shift = HalfShift(ir, address);
    const IR::U32 half = ir.BitFieldExtract(word, shift, IREmitter::Imm32(16u), false);
    inst.ReplaceUsesWith(ir.UConvert(16, half));
}

void SplitWrite64(IREmitter& ir, Inst& inst) {
    const IR::U32 address{inst.Arg(0)};
    const IR::Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    ir.WriteShared(32, ir.CompositeExtract(halves, 0), address, kNotGds);
    // One emit per statement: the order of the instructions does not hang
    // on the order the compiler evaluates arguments in.
    const IR::U32 high_address{ir.IAdd(address, IREmitter::Imm32(4u))};
    ir.WriteShared(32, ir.CompositeExtract(halves, 1), high_address, kNotGds);
    inst.Invalidate();
}

void SplitLoad64(IREmitter& ir, Inst& inst) {
    const IR::U32 address{inst.Arg(0)};
    const IR::Value low = ir.LoadShared(32, false, address, kNotGds);
    const IR::Value high =
        ir.LoadShared(32, false, IR::U32{ir.IAdd(address, IREmitter::Imm32(4u))}, kNotGds);
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

} // namespace

IR::Type CalculateSharedMemoryTypes(const IR::Program& program) {
    IR::Type types = IR::Type::Void;
    for (const IR::Block* const block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            types = types | SharedAccessWidth(inst.GetOpcode());
        }
    }
    return types;
}

IR::Type CalculateSpecialSharedAtomicTypes(const IR::Program& program) {
    for (const IR::Block* const block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            if (IsSharedAtomic(inst.GetOpcode()) &&
                SharedAccessWidth(inst.GetOpcode()) == IR::Type::U64) {
                return IR::Type::U64;
            }
        }
    }
    return IR::Type::Void;
}

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.stage != HwStage::Cs || profile.support_explicit_workgroup_layout != 0 ||
        !IR::MayHaveOpcode(program, {Opcode::WriteSharedU16, Opcode::LoadSharedU16,
                                     Opcode::WriteSharedU64, Opcode::LoadSharedU64})) {
        return;
    }
    const bool keep_64 = CalculateSpecialSharedAtomicTypes(program) == IR::Type::U64;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            IREmitter ir{*block, it};
            switch (inst.GetOpcode()) {
            case Opcode::WriteSharedU16:
                SplitWrite16(ir, inst);
                break;
            case Opcode::LoadSharedU16:
                SplitLoad16(ir, inst);
                break;
            case Opcode::WriteSharedU64:
                if (!keep_64) {
                    SplitWrite64(ir, inst);
                }
                break;
            case Opcode::LoadSharedU64:
                if (!keep_64) {
                    SplitLoad64(ir, inst);
                }
                break;
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
