/*
 * Takes the program out of SSA form by turning each phi at the head of a block into a register
 * read. A phi tagged with a guest or virtual register reads that register; an untagged one gets a
 * fresh virtual register that its predecessors write. Blocks are taken in reverse post order, and
 * the walk of a block ends at its first instruction that is neither a phi nor void.
 */
#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::RegTag;
using IR::RegType;
using IR::Type;
using IR::Value;

/// A read of the register a phi stands for, emitted by ir.
Value LoadForRegType(IREmitter& ir, const RegTag& tag) {
    switch (tag.type) {
    case RegType::ScalarReg:
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(tag.index));
    case RegType::VectorReg:
        return ir.GetVectorReg(static_cast<IR::VectorReg>(tag.index));
    case RegType::Scc:
        return ir.GetScc();
    case RegType::Exec:
        return ir.GetExec();
    case RegType::VccLo:
        return ir.GetVccLo();
    case RegType::VccHi:
        return ir.GetVccHi();
    case RegType::M0:
        return ir.GetM0();
    case RegType::VirtualReg:
        // A virtual register is identified by index and type, so the tag must carry a concrete
        // type.
        ASSERT(tag.value_type != Type::Opaque);
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, tag.value_type});
    default:
        throw Gcn::UntranslatableShader("Unknown reg type {}", static_cast<u32>(tag.type));
    }
}

void LowerPhi(IR::Program& program, Inst& phi) {
    IR::Block& block = *phi.GetParent();
    // The read replaces the phi at its own position, before anything in the block can overwrite
    // the register.
    IREmitter before{block, block.Instructions().iterator_to(phi)};
    const RegTag tag = phi.GetRegTag();
    if (tag.type != RegType::Invalid) {
        phi.ReplaceUsesWith(LoadForRegType(before, tag));
        return;
    }
    // No register stands behind the phi: a fresh one, written at the end of
    // every predecessor.
    const Type type = phi.Flags<Type>();
    ASSERT_MSG(type != Type::Opaque, "A phi of opaque type has no register to live in");
    const IR::VirtualReg reg{program.NewVirtualReg(), type};
    for (size_t i = 0; i < phi.NumArgs(); ++i) {
        // An emitter built from a block alone appends to it, so the write comes after the value
        // has been computed there.
        IREmitter{*phi.PhiBlock(i)}.SetVirtualReg(reg, phi.Arg(i));
    }
    phi.ReplaceUsesWith(before.GetVirtualReg(reg));
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    const IR::BlockList& post_order = program.post_order_blocks;
    for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
        for (Inst& inst : **it) {
            const Opcode op = inst.GetOpcode();
            // Invalidated instructions may stand between phis and must not end the walk early.
            if (op == Opcode::Void) {
                continue;
            }
            if (op != Opcode::Phi) {
                break;
            }
            LowerPhi(program, inst);
        }
    }
}

} // namespace Shader::Optimization
