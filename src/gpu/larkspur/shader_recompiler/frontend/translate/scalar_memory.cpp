// The scalar-memory category (SMRD): loads of dwords into scalar registers
// from a 64-bit address (ReadConst, one per dword) or through a V#
// (ReadConstBuffer, one per dword), and the shader clock.

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

// The count handed on is the number of dwords, and so of consecutive destination registers. An
// opcode outside the list emits no load and marks the shader as failed through LogMissingOpcode.
void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return S_MEMTIME(inst);
    case Opcode::S_DCACHE_INV:
        // The scalar cache is the host's: nothing to invalidate.
        return;
    default:
        return LogMissingOpcode(inst);
    }
}

// Returns the offset counted in dwords, because the loads add the dword number to it before each
// read. An immediate or a literal is taken as it stands, while a register is shifted right by 2: a
// register holding 0x14 gives dword 5, and the two low bits of the byte offset are lost.
IR::U32 Translator::ScalarMemoryOffset(const GcnInst& inst) {
    const InstControlSMRD& smrd = inst.control.smrd;
    if (smrd.imm) {
        return IR::IREmitter::Imm32(static_cast<u32>(smrd.offset));
    }
    if (inst.src[1].field == OperandField::LiteralConst) {
        return IR::IREmitter::Imm32(inst.src[1].code);
    }
    // The register holds a byte offset.
    return IR::U32{ir.ShiftRightLogical(GetSrc<IR::U32>(inst.src[1]), IR::IREmitter::Imm32(2u))};
}

/// The first register of the n registers from SBASE on, checked against the register file.
static IR::ScalarReg ScalarBase(const GcnInst& inst, u32 n) {
    // SBASE counts pairs of registers, so code 3 names s6.
    const u32 first = inst.src[0].code * 2;
    // The sum is one past the last register read, so a range that ends exactly at the end of the
    // register file still passes.
    if (first + n > IR::NumScalarRegs) {
        throw UntranslatableShader("{} reads s[{}:{}], past the register file",
                                   OpcodeName(inst.opcode), first, first + n - 1);
    }
    return static_cast<IR::ScalarReg>(first);
}

/// The first of n destination registers, checked against the register file.
static u32 ScalarDest(const GcnInst& inst, u32 n) {
    // Unlike SBASE, the destination code is the register number itself and is not doubled.
    const u32 first = inst.dst[0].code;
    if (first + n > IR::NumScalarRegs) {
        throw UntranslatableShader("{} writes s[{}:{}], past the register file",
                                   OpcodeName(inst.opcode), first, first + n - 1);
    }
    return first;
}

// The base pair and the offset are read before the loop writes anything. A load may therefore
// overwrite its own address: four dwords loaded into s0-s3 from the address in s0-s1 all use the
// old pair.
void Translator::S_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    const u32 n = static_cast<u32>(num_dwords);
    const IR::ScalarReg sbase = ScalarBase(inst, 2);
    const u32 sdst = ScalarDest(inst, n);
    const IR::U32 offset = ScalarMemoryOffset(inst);
    const IR::Value base = ir.CompositeConstruct(ir.GetScalarReg(sbase), ir.GetScalarReg(sbase + 1));
    for (u32 i = 0; i < n; ++i) {
        const IR::U32 value = ir.ReadConst(base, IR::U32{ir.IAdd(offset, IR::IREmitter::Imm32(i))});
        ir.SetScalarReg(static_cast<IR::ScalarReg>(sdst + i), value);
    }
}

void Translator::S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    const u32 n = static_cast<u32>(num_dwords);
    // The V# fills four registers, against two for a plain address. It is gathered into one handle
    // before the first write, so the destination may overlap it.
    const IR::ScalarReg sbase = ScalarBase(inst, 4);
    const u32 sdst = ScalarDest(inst, n);
    const IR::U32 offset = ScalarMemoryOffset(inst);
    const IR::Value handle =
        ir.CompositeConstruct(ir.GetScalarReg(sbase), ir.GetScalarReg(sbase + 1),
                              ir.GetScalarReg(sbase + 2), ir.GetScalarReg(sbase + 3));
    for (u32 i = 0; i < n; ++i) {
        const IR::U32 value =
            ir.ReadConstBuffer(handle, IR::U32{ir.IAdd(offset, IR::IREmitter::Imm32(i))}, {});
        ir.SetScalarReg(static_cast<IR::ScalarReg>(sdst + i), value);
    }
}

// The clock is a 64-bit value, so SetDst64 splits it over the destination register and the one
// after it.
void Translator::S_MEMTIME(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir.Memtime());
}

} // namespace Shader::Gcn
