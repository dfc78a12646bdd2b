// The vector-memory category: buffer loads, stores and atomics (MUBUF and
// MTBUF). A handler emits one IR buffer operation whose first argument is the
// V# as read from four scalar registers and whose second is the raw address
// parts (index, vector offset, scalar offset); resource discovery and patching
// later turn them into a binding and an element index.
//
// The image handlers (MIMG) work the same way: every operation gets an image
// handle made of the raw T# registers, samples and gathers also the raw S#,
// and the address registers as the instruction names them, in the hardware's
// order; image argument patching fits them to the image's type later. The
// modifiers travel in the flags word (TextureInstInfo).

#include <bit>
#include <string>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

/// A report guest code can reach: logged as the recompiler's own checks log,
/// then only this shader fails.
template <typename... Args>
[[noreturn]] void FailImage(fmt::format_string<Args...> format, Args&&... args) {
    // The text is formatted once and then handed on as an argument to "{}", so braces that end up
    // in the report are not taken for format fields a second time.
    const std::string report = fmt::format(format, std::forward<Args>(args)...);
    LOG_CRITICAL("Debug", "{}", report);
    throw UntranslatableShader("{}", report);
}

// The bound is checked before the cast, so an encoded operand that points past the register file
// fails the shader instead of becoming an enum value that names no register.
IR::ScalarReg Sgpr(u32 index) {
    if (index >= IR::NumScalarRegs) {
        throw UntranslatableShader("Scalar register s{} is out of range", index);
    }
    return static_cast<IR::ScalarReg>(index);
}

/// Four consecutive scalar registers as a U32x4 vector.
IR::Value ScalarQuad(IREmitter& ir, u32 first) {
    // Checking the last of the four registers covers the other three as well.
    if (first + 3 >= IR::NumScalarRegs) {
        throw UntranslatableShader("Descriptor s[{}:{}] is out of range", first, first + 3);
    }
    return ir.CompositeConstruct(ir.GetScalarReg(Sgpr(first)), ir.GetScalarReg(Sgpr(first + 1)),
                                 ir.GetScalarReg(Sgpr(first + 2)), ir.GetScalarReg(Sgpr(first + 3)));
}

/// The image handle: T# words 0-3, and 4-7 unless the descriptor is short.
IR::Value ImageHandleOf(IREmitter& ir, u32 tsharp_reg, bool r128) {
    // The register is an index and not the encoded field: callers multiply the field by four, so a
    // field of 2 means s8 to s11 for the low half and s12 to s15 for the high half. With r128 the
    // high half is an empty value, and those four registers are neither read nor range-checked.
    const IR::Value low = ScalarQuad(ir, tsharp_reg);
    const IR::Value high = r128 ? IR::Value{} : ScalarQuad(ir, tsharp_reg + 4);
    return ir.ImageHandle(low, high);
}

/// Four vector registers from first on as a U32x4 or F32x4 vector.
template <typename T>
IR::Value VectorQuad(IREmitter& ir, u32 first) {
    // All four registers are read whatever the image's dimension, because the type is not known at
    // this point. An address starting in one of the last three vector registers is therefore
    // refused.
    if (first + 3 >= IR::NumVectorRegs) {
        throw UntranslatableShader("Address v[{}:{}] is out of range", first, first + 3);
    }
    return ir.CompositeConstruct(ir.GetVectorReg<T>(CheckedVgpr(first)), ir.GetVectorReg<T>(CheckedVgpr(first + 1)),
                                 ir.GetVectorReg<T>(CheckedVgpr(first + 2)),
                                 ir.GetVectorReg<T>(CheckedVgpr(first + 3)));
}

/// The flags of loads, stores, size queries and atomics.
IR::TextureInstInfo PlainImageInfo(const InstControlMIMG& mimg) {
    // The remaining flags stay zero; loads and stores add with_lod themselves.
    IR::TextureInstInfo info{};
    info.arrayed = mimg.da;
    info.short_descriptor = mimg.r128;
    return info;
}

/// Writes the components of value whose DMASK bit is set to consecutive
/// registers from vdata on.
template <typename T>
void WriteByDmask(IREmitter& ir, const IR::Value& value, u32 dmask, u32 vdata) {
    // The destination advances only for components that are written, so the results are packed. A
    // DMASK of 0b1010 with vdata 4 puts component 1 in v4 and component 3 in v5; a DMASK of 0
    // writes nothing.
    u32 dst = vdata;
    for (u32 i = 0; i < 4; ++i) {
        if ((dmask & (1u << i)) == 0) {
            continue;
        }
        ir.SetVectorReg(CheckedVgpr(dst++), T{ir.CompositeExtract(value, i)});
    }
}

} // namespace

// Shared by samples and gathers. It takes the descriptor and address registers as parameters
// instead of reading them from inst, and leaves writing the destination registers to the caller.
// The result is a four-component vector, except for a depth-compare sample, which gives a single
// scalar.
IR::Value EmitImageSample(IREmitter& ir, const GcnInst& inst, IR::ScalarReg tsharp_reg,
                          IR::ScalarReg ssharp_reg, IR::VectorReg vaddr, bool gather, unsigned pc) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const u32 mod = static_cast<u32>(mimg.mod);
    IR::TextureInstInfo info{};
    info.depth_compare = (mod & MimgPcf) != 0;
    info.with_bias = (mod & MimgBias) != 0;
    info.with_lod_clamp = (mod & MimgLodClamp) != 0;
    info.level_zero = (mod & MimgLevel0) != 0;
    info.with_lod = (mod & MimgLod) != 0;
    info.with_offsets = (mod & MimgOffsets) != 0;
    info.arrayed = mimg.da;
    info.unnormalized = mimg.unorm;
    info.short_descriptor = mimg.r128;
    // Only the low 16 bits of the program counter are kept: 0x12344 is recorded as 0x2344.
    info.inst_pc = pc & 0xFFFF;
    if (gather) {
        info.gather = 1;
        const u32 dmask = static_cast<u32>(mimg.dmask);
        // A gather uses DMASK to choose the channel, taken from the highest set bit: for 0b0100
        // there are 29 leading zeros, so the channel is 2. Zero is handled apart because its 32
        // leading zeros would make the subtraction wrap.
        info.gather_component = dmask == 0 ? 0 : 31 - static_cast<u32>(std::countl_zero(dmask));
    } else {
        // Derivatives are recorded for samples only; for a gather the flag stays zero, which also
        // keeps the six derivative registers out of the count below.
        info.with_derivatives = (mod & MimgDerivative) != 0;
    }
    const IR::Value handle = ImageHandleOf(ir, static_cast<u32>(tsharp_reg), mimg.r128);
    const IR::Value sampler = ScalarQuad(ir, static_cast<u32>(ssharp_reg));
    // Counts the address registers the instruction can use. Four are always taken, enough for
    // three coordinates and a level; offset, bias and compare value add one each and the
    // derivatives six. The largest sum is 4 + 3 + 6 = 13, which is exactly the number of slots
    // passed on below.
    const u32 num_regs = 4 + info.with_offsets + info.with_bias + info.depth_compare +
                         (info.with_derivatives ? 6 : 0);
    const u32 first = static_cast<u32>(vaddr);
    const auto reg = [&](u32 j) -> IR::F32 {
        // Slots past the count become zero, so the shader does not pick up a dependency on
        // unrelated registers. A sample with only a compare value has a count of 5: slots 0 to 4
        // are registers and 5 to 12 are constants.
        if (j >= 4 && j >= num_regs) {
            return IREmitter::Imm32(0.0f);
        }
        return ir.GetVectorReg<IR::F32>(CheckedVgpr(first + j));
    };
    const auto quad = [&](u32 j) {
        // The reads are separate statements because C++ does not fix the order in which function
        // arguments are evaluated; this way the register reads are emitted in ascending order.
        const IR::F32 a = reg(j);
        const IR::F32 b = reg(j + 1);
        const IR::F32 c = reg(j + 2);
        const IR::F32 d = reg(j + 3);
        return ir.CompositeConstruct(a, b, c, d);
    };
    // The slots keep the instruction's own order. Nothing here separates offset, bias or compare
    // value from the coordinates; the flags in info are what allow that later.
    const IR::Value address0 = quad(0);
    const IR::Value address1 = quad(4);
    const IR::Value address2 = quad(8);
    const IR::F32 address3 = reg(12);
    const IR::Value result =
        ir.ImageSampleRaw(handle, sampler, address0, address1, address2, address3, info);
    // A compare sample has one meaningful result, so it is unwrapped here. IMAGE_SAMPLE tests the
    // same modifier bit and must go on treating the result as a scalar. A gather with compare
    // still returns four texels.
    if (!gather && info.depth_compare) {
        return ir.CompositeExtract(result, 0);
    }
    return result;
}

// Maps each opcode to a handler and its parameters. For the buffer loads and stores these are the
// number of registers, whether the instruction carries its own format, whether the format is the
// descriptor's, and, for narrow accesses, the width in bits and the signedness. The dword and
// format forms leave the width to the default argument.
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
        // A byte or short still fills one whole register, so the count is 1; the last argument
        // chooses sign or zero extension.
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
        // The template argument is the type of the data operand. It decides how many registers a
        // value takes and whether they are read as integers or floats.
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SUB:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Sub, inst);
    case Opcode::BUFFER_ATOMIC_RSUB:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Rsub, inst);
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
    case Opcode::BUFFER_ATOMIC_SWAP_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FCMPSWAP_X2:
        // Compared as bits, as the 32-bit form is.
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_RSUB_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Rsub, inst);
    case Opcode::BUFFER_ATOMIC_AND_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::And, inst);
    case Opcode::BUFFER_ATOMIC_OR_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Dec, inst);
    case Opcode::BUFFER_ATOMIC_ADD_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SUB_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Sub, inst);
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umax, inst);
    case Opcode::BUFFER_ATOMIC_FMIN_X2:
        // On the bits of the doubles.
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Fmin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Fmax, inst);

    case Opcode::IMAGE_LOAD:
        return IMAGE_LOAD(false, inst);
    case Opcode::IMAGE_LOAD_MIP:
        return IMAGE_LOAD(true, inst);
    case Opcode::IMAGE_STORE:
        return IMAGE_STORE(false, inst);
    case Opcode::IMAGE_STORE_MIP:
        return IMAGE_STORE(true, inst);
    case Opcode::IMAGE_GET_RESINFO:
        return IMAGE_GET_RESINFO(inst);

    case Opcode::IMAGE_ATOMIC_SWAP:
        return IMAGE_ATOMIC(AtomicOp::Swap, inst);
    case Opcode::IMAGE_ATOMIC_CMPSWAP:
        return IMAGE_ATOMIC(AtomicOp::CmpSwap, inst);
    case Opcode::IMAGE_ATOMIC_ADD:
        return IMAGE_ATOMIC(AtomicOp::Add, inst);
    case Opcode::IMAGE_ATOMIC_SUB:
        return IMAGE_ATOMIC(AtomicOp::Sub, inst);
    case Opcode::IMAGE_ATOMIC_SMIN:
        return IMAGE_ATOMIC(AtomicOp::Smin, inst);
    case Opcode::IMAGE_ATOMIC_UMIN:
        return IMAGE_ATOMIC(AtomicOp::Umin, inst);
    case Opcode::IMAGE_ATOMIC_SMAX:
        return IMAGE_ATOMIC(AtomicOp::Smax, inst);
    case Opcode::IMAGE_ATOMIC_UMAX:
        return IMAGE_ATOMIC(AtomicOp::Umax, inst);
    case Opcode::IMAGE_ATOMIC_AND:
        return IMAGE_ATOMIC(AtomicOp::And, inst);
    case Opcode::IMAGE_ATOMIC_OR:
        return IMAGE_ATOMIC(AtomicOp::Or, inst);
    case Opcode::IMAGE_ATOMIC_XOR:
        return IMAGE_ATOMIC(AtomicOp::Xor, inst);
    case Opcode::IMAGE_ATOMIC_INC:
        return IMAGE_ATOMIC(AtomicOp::Inc, inst);
    case Opcode::IMAGE_ATOMIC_DEC:
        return IMAGE_ATOMIC(AtomicOp::Dec, inst);
    case Opcode::IMAGE_ATOMIC_FMIN:
        return IMAGE_ATOMIC(AtomicOp::Fmin, inst);
    case Opcode::IMAGE_ATOMIC_FMAX:
        return IMAGE_ATOMIC(AtomicOp::Fmax, inst);

    case Opcode::IMAGE_SAMPLE:
    // These forms share one handler because their differences are in the modifier bits, which
    // EmitImageSample reads from the instruction.
    case Opcode::IMAGE_SAMPLE_D:
    case Opcode::IMAGE_SAMPLE_L:
    case Opcode::IMAGE_SAMPLE_B:
    case Opcode::IMAGE_SAMPLE_LZ:
    case Opcode::IMAGE_SAMPLE_C:
    case Opcode::IMAGE_SAMPLE_C_LZ:
    case Opcode::IMAGE_SAMPLE_O:
    case Opcode::IMAGE_SAMPLE_D_O:
    case Opcode::IMAGE_SAMPLE_L_O:
    case Opcode::IMAGE_SAMPLE_B_O:
    case Opcode::IMAGE_SAMPLE_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_O:
    case Opcode::IMAGE_SAMPLE_C_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_D_O:
        return IMAGE_SAMPLE(inst);
    case Opcode::IMAGE_SAMPLE_CD:
        // The coarse derivatives come first in the address registers; read as
        // a plain sample, the coordinates would be derivatives.
        throw UntranslatableShader("IMAGE_SAMPLE_CD: coarse-derivative samples are not supported");

    case Opcode::IMAGE_GATHER4:
    case Opcode::IMAGE_GATHER4_L:
    case Opcode::IMAGE_GATHER4_LZ:
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_LZ:
    case Opcode::IMAGE_GATHER4_O:
    case Opcode::IMAGE_GATHER4_LZ_O:
    case Opcode::IMAGE_GATHER4_C_O:
    case Opcode::IMAGE_GATHER4_C_LZ_O:
        return IMAGE_GATHER(inst);
    case Opcode::IMAGE_GET_LOD:
        return IMAGE_GET_LOD(inst);

    default:
        // The packed image loads and stores, IMAGE_ATOMIC_FCMPSWAP, and the sample and gather forms with
        // a level clamp or coarse derivatives.
        return LogMissingOpcode(inst);
    }
}

// The operand field counts groups of four scalar registers, so a field of 3 names s12 to s15. The
// range check on the last register is what makes the plain casts in the lambda valid.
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

// Gathers the three address parts without adding them up. The immediate offset is not among them:
// BufferInfo passes it on in the flags.
IR::Value Translator::BufferAddress(const GcnInst& inst) {
    const InstControlMUBUF& mubuf = inst.control.mubuf;
    const u32 vaddr = inst.src[0].code;
    // A disabled part becomes the constant 0, so the vector always has three elements in the same
    // places.
    const IR::U32 index =
        mubuf.idxen ? ir.GetVectorReg<IR::U32>(CheckedVgpr(vaddr)) : IREmitter::Imm32(0u);
    // With both parts enabled the index takes the first address register and the offset the next
    // one. With only the offset enabled, it sits in the first: for vaddr 6 that is v7 in the one
    // case and v6 in the other.
    const IR::U32 voffset = mubuf.offen
                                ? ir.GetVectorReg<IR::U32>(CheckedVgpr(mubuf.idxen ? vaddr + 1 : vaddr))
                                : IREmitter::Imm32(0u);
    const IR::U32 soffset = GetSrc<IR::U32>(inst.src[3]);
    return ir.CompositeConstruct(index, voffset, soffset);
}

// is_typed and with_formats are separate because a MUBUF format access is typed but has no format
// of its own: its format is the one in the V#. Only MTBUF instructions have dfmt and nfmt fields
// to copy.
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

// Common start of loads and stores: builds the address, handle and flags, and checks the data
// registers once for the whole access. Atomics do not use it, since their register count follows
// from the operation and the operand type.
Translator::BufferAccess Translator::OpenBufferAccess(const GcnInst& inst, u32 num_dwords,
                                                     bool is_inst_typed, bool is_buffer_format) {
    BufferAccess access;
    access.address = BufferAddress(inst);
    access.handle = BufferHandle(inst);
    // Both kinds of format access are marked as typed, but the format fields are filled in only
    // when the instruction itself names the format.
    access.info = BufferInfo(inst, is_inst_typed || is_buffer_format, is_inst_typed);
    access.vdata = inst.src[1].code;
    // The sum is one past the last register used, so equality is allowed: with 256 registers, four
    // dwords starting at v252 still fit.
    if (access.vdata + num_dwords > IR::NumVectorRegs) {
        throw UntranslatableShader("Buffer data v[{}:{}] is out of range", access.vdata,
                                   access.vdata + num_dwords - 1);
    }
    return access;
}

// Format loads go through one typed operation. Raw loads are split by width, and the narrow ones
// are widened to a full register. The destination is the vdata operand, which the decoder keeps in
// src[1] for loads as well as stores.
void Translator::BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                             const GcnInst& inst, u32 bit_size, bool is_signed) {
    const auto [address, handle, info, vdata] =
        OpenBufferAccess(inst, num_dwords, is_inst_typed, is_buffer_format);
    if (info.is_typed) {
        const IR::Value value = ir.LoadBufferFormat(handle, address, info);
        // The components past num_dwords are dropped, so their registers keep what they held.
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(CheckedVgpr(vdata + i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    switch (bit_size) {
    case 8:
    case 16: {
        // Narrow loads are only dispatched with a count of 1, which is why a single register is
        // written and num_dwords is not looked at.
        const IR::U8U16U32U64 narrow{bit_size == 8 ? IR::Value{ir.LoadBufferU8(handle, address, info)}
                                                   : IR::Value{ir.LoadBufferU16(handle, address, info)}};
        // Extends to 32 bits: the byte 0xFF becomes 0xFFFFFFFF when signed and 0x000000FF when
        // not.
        const IR::U32 wide = is_signed ? ir.SConvert(32, narrow) : IR::U32{ir.UConvert(32, narrow)};
        ir.SetVectorReg(CheckedVgpr(vdata), wide);
        return;
    }
    case 32: {
        const IR::Value value = ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, info);
        // A one-dword load yields a plain U32 and not a vector, so there is no component to
        // extract.
        if (num_dwords == 1) {
            ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{value});
            return;
        }
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(CheckedVgpr(vdata + i), IR::U32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    default:
        UNREACHABLE();
    }
}

// Mirrors BUFFER_LOAD: format stores pass floats to one typed operation, while raw stores pass
// integer words and choose the operation by width.
void Translator::BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_format,
                              const GcnInst& inst, u32 bit_size) {
    const auto [address, handle, info, vdata] =
        OpenBufferAccess(inst, num_dwords, is_inst_typed, is_buffer_format);
    if (info.is_typed) {
        std::array<IR::Value, 4> comps;
        for (u32 i = 0; i < 4; ++i) {
            // The typed store takes four components at all times. Those the instruction does not
            // supply are set to 0.0, so an XY store passes x, y, 0, 0, and registers beyond the
            // checked range are not touched.
            comps[i] = i < num_dwords ? IR::Value{ir.GetVectorReg<IR::F32>(CheckedVgpr(vdata + i))}
                                      : IR::Value{IREmitter::Imm32(0.0f)};
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(comps[0], comps[1], comps[2], comps[3]),
                             info);
        return;
    }
    std::array<IR::Value, 4> comps;
    for (u32 i = 0; i < num_dwords; ++i) {
        comps[i] = ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata + i));
    }
    // A single dword stays a scalar, which the narrow conversions below and the one-dword store
    // rely on. Otherwise the span covers only the filled entries, so the empty values at the end
    // of the array are left out.
    const IR::Value value =
        num_dwords == 1 ? comps[0]
                        : ir.CompositeConstruct(std::span<const IR::Value>{comps.data(), num_dwords});
    switch (bit_size) {
    case 8:
        // The conversion keeps the low bits of the register: storing 0x1234 as a byte writes 0x34.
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

// Emits the atomic on a raw, untyped buffer access, and copies the old value back to VDATA only if
// GLC asks for it. T is U32, U64 or F32, and the two register layouts are told apart at compile
// time.
template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    IR::BufferInstInfo info = BufferInfo(inst, false, false);
    const u32 vdata = inst.src[1].code;
    constexpr bool is_64 = std::is_same_v<T, IR::U64>;
    const bool is_compare = op == AtomicOp::CmpSwap || op == AtomicOp::FCmpSwap;
    // A value takes one register, two when 64-bit; a compare-swap has two values.
    const u32 registers = (is_64 ? 2 : 1) * (is_compare ? 2 : 1);
    // Checks the last register of all operands together. A 64-bit compare-swap starting at v8 uses
    // four, v8 to v11.
    if (vdata + registers - 1 >= IR::NumVectorRegs) {
        throw UntranslatableShader("Atomic data v{} is out of range", vdata);
    }
    // Reads one operand of type T starting at the given register. A 64-bit one is joined from two
    // registers, with the low word in the first.
    const auto value_at = [&](u32 first) -> T {
        if constexpr (is_64) {
            return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVectorReg<IR::U32>(CheckedVgpr(first)),
                                                         ir.GetVectorReg<IR::U32>(CheckedVgpr(first + 1))));
        } else {
            return ir.GetVectorReg<T>(CheckedVgpr(first));
        }
    };
    const T data = value_at(vdata);
    // The lambda is called on the spot, so every operation can return its old value from the
    // switch into one constant.
    const IR::Value original = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return ir.BufferAtomicSwap(handle, address, data, info);
        // The new value comes first in VDATA and the value to compare with follows it: one
        // register further for 32-bit operands, two for 64-bit ones.
        case AtomicOp::CmpSwap:
            return ir.BufferAtomicCmpSwap(handle, address, data, value_at(vdata + (is_64 ? 2 : 1)),
                                          info);
        case AtomicOp::Add:
            return ir.BufferAtomicIAdd(handle, address, data, info);
        case AtomicOp::Sub:
            return ir.BufferAtomicISub(handle, address, data, info);
        // The reversed form subtracts the old element from the data, so it cannot share the ISub
        // case.
        case AtomicOp::Rsub:
            return ir.BufferAtomicRSub(handle, address, data, info);
        case AtomicOp::Smin:
        // Signed and unsigned forms share one IR call, and the flag after the data selects the
        // signed comparison.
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
            // VDATA is the limit the element wraps at.
            return ir.BufferAtomicInc(handle, address, data, info);
        case AtomicOp::Dec:
            return ir.BufferAtomicDec(handle, address, data, info);
        case AtomicOp::FCmpSwap:
            // The comparand is read as F32 directly and not through value_at, because this case is
            // compiled for every T, including U64. The dispatcher uses FCmpSwap with F32 only.
            return ir.BufferAtomicFCmpSwap(handle, address, data,
                                           ir.GetVectorReg<IR::F32>(CheckedVgpr(vdata + 1)), info);
        case AtomicOp::Fmin:
            return ir.BufferAtomicFMin(handle, address, data, info);
        case AtomicOp::Fmax:
            return ir.BufferAtomicFMax(handle, address, data, info);
        default:
            UNREACHABLE();
        }
    }();
    // Without GLC the atomic still takes place, but VDATA must go on holding the operand, since
    // later instructions may read it.
    if (!inst.control.mubuf.glc) {
        return;
    }
    if constexpr (is_64) {
        // The old value, low word first.
        const IR::Value halves = ir.UnpackUint2x32(IR::U64{original});
        ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{ir.CompositeExtract(halves, 0)});
        ir.SetVectorReg(CheckedVgpr(vdata + 1), IR::U32{ir.CompositeExtract(halves, 1)});
    } else {
        ir.SetVectorReg(CheckedVgpr(vdata), T{original});
    }
}

// Integer texel coordinates are read, in contrast to the float ones of samples. For the mip form
// the level is one of the four address registers already in coords; with_lod only marks that it is
// there.
void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(ir, inst.src[2].code * 4, mimg.r128);
    const IR::Value coords = VectorQuad<IR::U32>(ir, inst.src[0].code);
    IR::TextureInstInfo info = PlainImageInfo(mimg);
    info.with_lod = has_mip;
    const IR::Value texel = ir.ImageRead(handle, coords, {}, {}, info);
    // Texels are written as F32 for every image, as no number format is known here.
    WriteByDmask<IR::F32>(ir, texel, static_cast<u32>(mimg.dmask), inst.dst[0].code);
}

void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(ir, inst.src[2].code * 4, mimg.r128);
    const IR::Value coords = VectorQuad<IR::U32>(ir, inst.src[0].code);
    IR::TextureInstInfo info = PlainImageInfo(mimg);
    info.with_lod = has_mip;
    const u32 dmask = static_cast<u32>(mimg.dmask);
    u32 data = inst.dst[0].code;
    std::array<IR::F32, 4> comps;
    for (u32 i = 0; i < 4; ++i) {
        // The data registers are packed: data advances only for enabled components. With a DMASK
        // of 0b0101 and data in v4, the texel is v4, 0, v5, 0.
        comps[i] = (dmask & (1u << i)) != 0 ? ir.GetVectorReg<IR::F32>(CheckedVgpr(data++))
                                            : IREmitter::Imm32(0.0f);
    }
    ir.ImageWrite(handle, coords, {}, {}, ir.CompositeConstruct(comps[0], comps[1], comps[2], comps[3]),
                  info);
}

// Queries the size of one mip level, whose number is in the first address register. The results
// are integers and are packed by DMASK like the components of a load.
void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::U32 level = ir.GetVectorReg<IR::U32>(CheckedVgpr(inst.src[0].code));
    const IR::Value handle = ImageHandleOf(ir, inst.src[2].code * 4, mimg.r128);
    const u32 dmask = static_cast<u32>(mimg.dmask);
    // The fourth component is the number of mip levels. It is requested only if bit 3 of DMASK is
    // set, that is, if it will be written.
    const IR::Value size = ir.ImageQueryDimension(handle, level, IREmitter::Imm1((dmask & 8) != 0),
                                                  PlainImageInfo(mimg));
    WriteByDmask<IR::U32>(ir, size, dmask, inst.dst[0].code);
}

// Follows the same plan as BUFFER_ATOMIC, but the data register is the dst operand, and the data
// is read as float only for the float minimum and maximum. The dispatcher sends 32-bit operations
// only, so one value is one register.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const u32 vdata = inst.dst[0].code;
    const bool float_op = op == AtomicOp::Fmin || op == AtomicOp::Fmax;
    const IR::Value data = float_op ? IR::Value{ir.GetVectorReg<IR::F32>(CheckedVgpr(vdata))}
                                    : IR::Value{ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata))};
    const IR::Value handle = ImageHandleOf(ir, inst.src[2].code * 4, mimg.r128);
    const IR::Value coords = VectorQuad<IR::U32>(ir, inst.src[0].code);
    // Every atomic, the exchange too, carries DA and R128: without them an
    // array image's exchange reaches the wrong layer and a short descriptor
    // is taken for eight words.
    const IR::TextureInstInfo info = PlainImageInfo(mimg);
    const IR::Value original = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Swap:
            return ir.ImageAtomicExchange(handle, coords, data, info);
        case AtomicOp::CmpSwap:
            // As with buffers, the new value is in VDATA and the comparand in the register after
            // it.
            return ir.ImageAtomicCmpSwap(handle, coords, data,
                                         ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata + 1)), info);
        case AtomicOp::Add:
            return ir.ImageAtomicIAdd(handle, coords, data, info);
        case AtomicOp::Sub:
            // Adding the negated word leaves the same bits and returns the
            // same old value as a subtraction.
            return ir.ImageAtomicIAdd(handle, coords, ir.INeg(IR::U32{data}), info);
        case AtomicOp::Smin:
            return ir.ImageAtomicIMin(handle, coords, data, true, info);
        case AtomicOp::Umin:
            return ir.ImageAtomicUMin(handle, coords, data, info);
        case AtomicOp::Smax:
            return ir.ImageAtomicIMax(handle, coords, data, true, info);
        case AtomicOp::Umax:
            return ir.ImageAtomicUMax(handle, coords, data, info);
        case AtomicOp::And:
            return ir.ImageAtomicAnd(handle, coords, data, info);
        case AtomicOp::Or:
            return ir.ImageAtomicOr(handle, coords, data, info);
        case AtomicOp::Xor:
            return ir.ImageAtomicXor(handle, coords, data, info);
        case AtomicOp::Inc:
            return ir.ImageAtomicInc(handle, coords, data, info);
        case AtomicOp::Dec:
            return ir.ImageAtomicDec(handle, coords, data, info);
        case AtomicOp::Fmin:
            return ir.ImageAtomicFMin(handle, coords, data, info);
        case AtomicOp::Fmax:
            return ir.ImageAtomicFMax(handle, coords, data, info);
        default:
            UNREACHABLE();
        }
    }();
    // The old value replaces the operand only on request. It is written with the type the data was
    // read with, so the cast matches what the operation returned.
    if (!mimg.glc) {
        return;
    }
    if (float_op) {
        ir.SetVectorReg(CheckedVgpr(vdata), IR::F32{original});
    } else {
        ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{original});
    }
}

// EmitImageSample builds the operation, and this handler spreads its result over the registers
// that DMASK enables.
void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value result =
        EmitImageSample(ir, inst, Sgpr(inst.src[2].code * 4), Sgpr(inst.src[3].code * 4),
                        CheckedVgpr(inst.src[0].code), false, pc);
    const u32 dmask = static_cast<u32>(mimg.dmask);
    u32 dst = inst.dst[0].code;
    // Must be the same test that EmitImageSample uses to return a scalar; extracting a component
    // from that scalar, or casting a vector to F32, would not match the value's type.
    const bool compare = (static_cast<u32>(mimg.mod) & MimgPcf) != 0;
    for (u32 i = 0; i < 4; ++i) {
        if ((dmask & (1u << i)) == 0) {
            continue;
        }
        IR::F32 value;
        if (!compare) {
            value = IR::F32{ir.CompositeExtract(result, i)};
        } else {
            // A compare result is repeated in the first three components and the fourth is 1.0. A
            // DMASK of 0b1001 thus writes the result to the first register and 1.0 to the next.
            value = i < 3 ? IR::F32{result} : IREmitter::Imm32(1.0f);
        }
        ir.SetVectorReg(CheckedVgpr(dst++), value);
    }
}

void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const u32 dmask = static_cast<u32>(mimg.dmask);
    // Exactly one bit must be set, since DMASK names the channel to gather. A mask of 0 or 0b0011
    // fails the shader before any IR is emitted for the instruction.
    if (std::popcount(dmask) != 1) {
        FailImage("Assertion Failed!\nUnexpected bits in gather dmask");
    }
    // A depth comparison has only the first channel to work on, so no other may be named.
    if ((static_cast<u32>(mimg.mod) & MimgPcf) != 0 && dmask != 1) {
        FailImage("Assertion Failed!");
    }
    const IR::Value result =
        EmitImageSample(ir, inst, Sgpr(inst.src[2].code * 4), Sgpr(inst.src[3].code * 4),
                        CheckedVgpr(inst.src[0].code), true, pc);
    const u32 vdata = inst.dst[0].code;
    // All four texels are written to consecutive registers whatever DMASK says, because here it
    // has chosen a channel and does not mask the output.
    for (u32 i = 0; i < 4; ++i) {
        ir.SetVectorReg(CheckedVgpr(vdata + i), IR::F32{ir.CompositeExtract(result, i)});
    }
}

// The coordinates are read as floats, as a sample would read them, but without the optional
// address parts that EmitImageSample handles.
void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const InstControlMIMG& mimg = inst.control.mimg;
    const IR::Value handle = ImageHandleOf(ir, inst.src[2].code * 4, mimg.r128);
    const IR::Value coords = VectorQuad<IR::F32>(ir, inst.src[0].code);
    // The level is the sampler's: its filters, bias and level clamps.
    const IR::Value sampler = ScalarQuad(ir, inst.src[3].code * 4);
    const IR::Value lod = ir.ImageQueryLod(handle, coords, sampler, PlainImageInfo(mimg));
    // The query has two results, so the upper mask bits are cleared: a DMASK of 0b1111 writes two
    // registers and leaves the next two alone.
    WriteByDmask<IR::F32>(ir, lod, static_cast<u32>(mimg.dmask) & 3, inst.dst[0].code);
}

// The template body is in this source file, so these instantiations provide the definitions that
// other translation units can link against. They match the three operand types the dispatcher
// uses.
template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);

} // namespace Shader::Gcn
