// The vector-memory category: buffer loads, stores and atomics (MUBUF and
// MTBUF). A handler emits one IR buffer operation whose first argument is the
// V# as read from four scalar registers and whose second is the raw address
// parts (index, vector offset, scalar offset); resource discovery and patching
// later turn them into a binding and an element index. The image rows come
// with the image handlers; until then they are missing opcodes.

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

IR::VectorReg Vgpr(u32 index) {
    if (index >= IR::NumVectorRegs) {
        throw UntranslatableShader("Vector register v{} is out of range", index);
    }
    return static_cast<IR::VectorReg>(index);
}

} // namespace

void Translator::EmitVectorMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::BUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, inst);
    case Opcode::BUFFER_LOAD_UBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, false);
    case Opcode::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, true);
    case Opcode::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, false);
    case Opcode::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, true);
    case Opcode::BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, inst);

    case Opcode::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, inst);
    case Opcode::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, inst, 8);
    case Opcode::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, inst, 16);
    case Opcode::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, inst);

    case Opcode::BUFFER_ATOMIC_SWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umax, inst);
    case Opcode::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::And, inst);
    case Opcode::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Dec, inst);
    case Opcode::BUFFER_ATOMIC_FCMPSWAP:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FCmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmax, inst);
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umax, inst);
    default:
        // BUFFER_ATOMIC_SUB and _RSUB, the other 64-bit atomics, and every
        // image operation until the image handlers exist.
        return LogMissingOpcode(inst);
    }
}

IR::Value Translator::BufferHandle(const GcnInst& inst) {
    const u32 first = inst.src[2].code * 4;
    if (first + 3 >= IR::NumScalarRegs) {
        throw UntranslatableShader("Buffer descriptor s[{}:{}] is out of range", first, first + 3);
    }
    const auto sgpr = [&](u32 i) {
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(first + i));
    };
    return ir.CompositeConstruct(sgpr(0), sgpr(1), sgpr(2), sgpr(3));
}

IR::Value Translator::BufferAddress(const GcnInst& inst) {
    const InstControlMUBUF& mubuf = inst.control.mubuf;
    const u32 vaddr = inst.src[0].code;
    const IR::U32 index =
        mubuf.idxen ? ir.GetVectorReg<IR::U32>(Vgpr(vaddr)) : IREmitter::Imm32(0u);
    const IR::U32 voffset = mubuf.offen
                                ? ir.GetVectorReg<IR::U32>(Vgpr(mubuf.idxen ? vaddr + 1 : vaddr))
                                : IREmitter::Imm32(0u);
    const IR::U32 soffset = GetSrc<IR::U32>(inst.src[3]);
    return ir.CompositeConstruct(index, voffset, soffset);
}

IR::BufferInstInfo Translator::BufferInfo(const GcnInst& inst, bool is_typed, bool with_formats) {
    const InstControlMUBUF& mubuf = inst.control.mubuf;
    IR::BufferInstInfo info{};
    info.index_enabled = mubuf.idxen;
    info.voffset_enabled = mubuf.offen;
    info.imm_offset = mubuf.offset;
    info.slc = mubuf.slc;
    info.glc = mubuf.glc;
    info.is_typed = is_typed;
    if (with_formats) {
        info.data_format = inst.control.mtbuf.dfmt;
        info.number_format = inst.control.mtbuf.nfmt;
    }
    return info;
}

void Translator::BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                             const GcnInst& inst, u32 bit_size, bool is_signed) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo info =
        BufferInfo(inst, is_inst_typed || is_buffer_format, is_inst_typed);
    const u32 vdata = inst.src[1].code;
    if (vdata + num_dwords > IR::NumVectorRegs) {
        throw UntranslatableShader("Buffer data v[{}:{}] is out of range", vdata,
                                   vdata + num_dwords - 1);
    }
    if (info.is_typed) {
        const IR::Value value = ir.LoadBufferFormat(handle, address, info);
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(Vgpr(vdata + i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    switch (bit_size) {
    case 8:
    case 16: {
        const IR::U8U16U32U64 narrow{bit_size == 8 ? IR::Value{ir.LoadBufferU8(handle, address, info)}
                                                   : IR::Value{ir.LoadBufferU16(handle, address, info)}};
        const IR::U32 wide = is_signed ? ir.SConvert(32, narrow) : IR::U32{ir.UConvert(32, narrow)};
        ir.SetVectorReg(Vgpr(vdata), wide);
        return;
    }
    case 32: {
        const IR::Value value = ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, info);
        if (num_dwords == 1) {
            ir.SetVectorReg(Vgpr(vdata), IR::U32{value});
            return;
        }
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(Vgpr(vdata + i), IR::U32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    default:
        UNREACHABLE();
    }
}

void Translator::BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                              const GcnInst& inst, u32 bit_size) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo info =
        BufferInfo(inst, is_inst_typed || is_buffer_format, is_inst_typed);
    const u32 vdata = inst.src[1].code;
    if (vdata + num_dwords > IR::NumVectorRegs) {
        throw UntranslatableShader("Buffer data v[{}:{}] is out of range", vdata,
                                   vdata + num_dwords - 1);
    }
    if (info.is_typed) {
        std::array<IR::Value, 4> comps;
        for (u32 i = 0; i < 4; ++i) {
            comps[i] = i < num_dwords ? IR::Value{ir.GetVectorReg<IR::F32>(Vgpr(vdata + i))}
                                      : IR::Value{IREmitter::Imm32(0.0f)};
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(comps[0], comps[1], comps[2], comps[3]),
                             info);
        return;
    }
    std::array<IR::Value, 4> comps;
    for (u32 i = 0; i < num_dwords; ++i) {
        comps[i] = ir.GetVectorReg<IR::U32>(Vgpr(vdata + i));
    }
    const IR::Value value =
        num_dwords == 1 ? comps[0]
                        : ir.CompositeConstruct(std::span<const IR::Value>{comps.data(), num_dwords});
    switch (bit_size) {
    case 8:
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, IR::U32{value})}, info);
        return;
    case 16:
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, IR::U32{value})}, info);
        return;
    case 32:
        ir.StoreBufferU32(static_cast<int>(num_dwords), handle, address, value, info);
        return;
    default:
        UNREACHABLE();
    }
}

template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    IR::BufferInstInfo info = BufferInfo(inst, false, false);
    const u32 vdata = inst.src[1].code;
    const bool needs_second = std::is_same_v<T, IR::U64> || op == AtomicOp::CmpSwap ||
                              op == AtomicOp::FCmpSwap;
    if (vdata + (needs_second ? 1 : 0) >= IR::NumVectorRegs) {
        throw UntranslatableShader("Atomic data v{} is out of range", vdata);
    }
    const T data = [&]() -> T {
        if constexpr (std::is_same_v<T, IR::U64>) {
            return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVectorReg<IR::U32>(Vgpr(vdata)),
                                                         ir.GetVectorReg<IR::U32>(Vgpr(vdata + 1))));
        } else {
            return ir.GetVectorReg<T>(Vgpr(vdata));
        }
    }();
    const IR::Value original = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return ir.BufferAtomicSwap(handle, address, data, info);
        case AtomicOp::CmpSwap:
            return ir.BufferAtomicCmpSwap(handle, address, data,
                                          ir.GetVectorReg<IR::U32>(Vgpr(vdata + 1)), info);
        case AtomicOp::Add:
            return ir.BufferAtomicIAdd(handle, address, data, info);
        case AtomicOp::Smin:
        case AtomicOp::Umin:
            return ir.BufferAtomicIMin(handle, address, data, op == AtomicOp::Smin, info);
        case AtomicOp::Smax:
        case AtomicOp::Umax:
            return ir.BufferAtomicIMax(handle, address, data, op == AtomicOp::Smax, info);
        case AtomicOp::And:
            return ir.BufferAtomicAnd(handle, address, data, info);
        case AtomicOp::Or:
            return ir.BufferAtomicOr(handle, address, data, info);
        case AtomicOp::Xor:
            return ir.BufferAtomicXor(handle, address, data, info);
        case AtomicOp::Inc:
            return ir.BufferAtomicInc(handle, address, info);
        case AtomicOp::Dec:
            return ir.BufferAtomicDec(handle, address, info);
        case AtomicOp::FCmpSwap:
            return ir.BufferAtomicFCmpSwap(handle, address, data,
                                           ir.GetVectorReg<IR::F32>(Vgpr(vdata + 1)), info);
        case AtomicOp::Fmin:
            return ir.BufferAtomicFMin(handle, address, data, info);
        case AtomicOp::Fmax:
            return ir.BufferAtomicFMax(handle, address, data, info);
        default:
            UNREACHABLE();
        }
    }();
    if (!inst.control.mubuf.glc) {
        return;
    }
    if constexpr (std::is_same_v<T, IR::U64>) {
        // Guest code asks for it; the shader fails, the process goes on.
        throw UntranslatableShader("{} with GLC: returning 64-bit buffer atomics are not supported",
                                   OpcodeName(inst.opcode));
    } else {
        ir.SetVectorReg(Vgpr(vdata), T{original});
    }
}

template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);

} // namespace Shader::Gcn
