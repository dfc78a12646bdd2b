// The data-share category (DS encoding) and the lane access instructions.
//
// DS reads and writes reach the workgroup's LDS or, with the GDS bit, the
// global data share; the bit travels in every shared-memory operation's
// flags word so that the GDS patching can move those accesses to the GDS
// buffer. Fragment shaders have no LDS of their own: the console's compiler
// uses single dword accesses at 256-byte steps as spill slots there, which
// become scratch vector registers.
//
// The lane accesses move one lane of a vector register to a wave-uniform
// value and back; they come from the vector ALU dispatch.

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

// For single accesses the two offset bytes form one 16-bit number, OFFSET0 being the low byte:
// 0x10 and 0x01 give 0x110, which is 272. The paired forms must not use this, as there each byte
// is an offset of its own. DS_SWIZZLE_B32 reads the same 16 bits as a lane pattern instead of an
// address.
u32 Offset16(const GcnInst& inst) {
    return static_cast<u32>(inst.control.ds.offset0) |
           (static_cast<u32>(inst.control.ds.offset1) << 8);
}

bool IsGds(const GcnInst& inst) {
    return inst.control.ds.gds != 0;
}

// AddImm and AndImm rewrap the result as U32, so that calls can be nested and passed on as 32-bit
// addresses or lane numbers without a cast at each use.
IR::U32 AddImm(IREmitter& ir, const IR::U32& a, u32 b) {
    return IR::U32{ir.IAdd(a, IREmitter::Imm32(b))};
}
IR::U32 AndImm(IREmitter& ir, const IR::U32& a, u32 b) {
    return IR::U32{ir.BitwiseAnd(a, IREmitter::Imm32(b))};
}

} // namespace

// Decodes the opcode into parameters for a few shared emitters. The flags are positional and
// differ between them: the bool of DS_CMPST and DS_MSKOR asks for the old value, while that of
// DS_WRXCHG2 selects 64-element steps. DS_READ and DS_WRITE take signed, pair and 64-element
// steps, in that order.
void Translator::EmitDataShare(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::DS_ADD_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, false);
    case Opcode::DS_SUB_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, false);
    case Opcode::DS_INC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Inc, false);
    case Opcode::DS_DEC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Dec, false);
    case Opcode::DS_MIN_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smin, false);
    case Opcode::DS_MAX_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smax, false);
    case Opcode::DS_MIN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umin, false);
    case Opcode::DS_MAX_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umax, false);
    case Opcode::DS_AND_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, false);
    case Opcode::DS_OR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, false);
    case Opcode::DS_XOR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, false);
    case Opcode::DS_RSUB_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Rsub, false);
    case Opcode::DS_MSKOR_B32:
        return DS_MSKOR(32, false, inst);
    case Opcode::DS_ADD_U64:
        return DS_OP<IR::U64>(inst, AtomicOp::Add, false);
    case Opcode::DS_RSUB_U64:
        return DS_OP<IR::U64>(inst, AtomicOp::Rsub, false);
    // The RTN opcodes differ from their plain forms only in the last argument. Memory is changed
    // the same way, and the old value also goes to the destination.
    case Opcode::DS_RSUB_RTN_U64:
        return DS_OP<IR::U64>(inst, AtomicOp::Rsub, true);
    case Opcode::DS_MSKOR_B64:
        return DS_MSKOR(64, false, inst);
    case Opcode::DS_MSKOR_RTN_B64:
        return DS_MSKOR(64, true, inst);
    case Opcode::DS_WRXCHG_RTN_B64:
        return DS_OP<IR::U64>(inst, AtomicOp::Swap, true);
    case Opcode::DS_WRXCHG2_RTN_B64:
        // The double exchange has no flag for returning, because DS_WRXCHG2 writes both old values
        // unconditionally.
        return DS_WRXCHG2(64, false, inst);
    case Opcode::DS_WRXCHG2ST64_RTN_B64:
        return DS_WRXCHG2(64, true, inst);
    case Opcode::DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, true);
    case Opcode::DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, true);
    case Opcode::DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umin, true);
    case Opcode::DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umax, true);
    case Opcode::DS_MIN_RTN_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smin, true);
    case Opcode::DS_MAX_RTN_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smax, true);
    case Opcode::DS_INC_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Inc, true);
    case Opcode::DS_DEC_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Dec, true);
    case Opcode::DS_AND_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, true);
    case Opcode::DS_OR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, true);
    case Opcode::DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, true);
    case Opcode::DS_RSUB_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Rsub, true);
    case Opcode::DS_MSKOR_RTN_B32:
        return DS_MSKOR(32, true, inst);
    case Opcode::DS_WRXCHG_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Swap, true);
    case Opcode::DS_WRXCHG2_RTN_B32:
        return DS_WRXCHG2(32, false, inst);
    case Opcode::DS_WRXCHG2ST64_RTN_B32:
        return DS_WRXCHG2(32, true, inst);
    case Opcode::DS_WRITE_B8:
        return DS_WRITE(8, false, false, false, inst);
    case Opcode::DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case Opcode::DS_WRITE_B32:
        return DS_WRITE(32, false, false, false, inst);
    case Opcode::DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case Opcode::DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case Opcode::DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case Opcode::DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case Opcode::DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case Opcode::DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    case Opcode::DS_READ_I16:
        return DS_READ(16, true, false, false, inst);
    case Opcode::DS_READ_U8:
        return DS_READ(8, false, false, false, inst);
    case Opcode::DS_READ_I8:
        return DS_READ(8, true, false, false, inst);
    case Opcode::DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case Opcode::DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case Opcode::DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case Opcode::DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case Opcode::DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case Opcode::DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case Opcode::DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case Opcode::DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case Opcode::DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case Opcode::DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    case Opcode::DS_SWIZZLE_B32:
        return DS_SWIZZLE_B32(inst);
    case Opcode::DS_APPEND:
        return DS_APPEND(inst);
    case Opcode::DS_CONSUME:
        return DS_CONSUME(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Emits one read-modify-write on a shared word. T fixes the width of both the operand and the
// returned value, so the instantiation has to match the opcode: with U64, a register pair is read
// for the data and, if rtn is set, one is written for the result.
template <typename T>
void Translator::DS_OP(const GcnInst& inst, AtomicOp op, bool rtn) {
    constexpr bool is_64 = std::is_same_v<T, IR::U64>;
    const bool is_gds = IsGds(inst);
    const IR::U32 address = AddImm(ir, GetSrc(inst.src[0]), Offset16(inst));
    // The operand's width is settled at compile time, since GetSrc64 and GetSrc return different
    // types. Each case calls this once, so the operand is read a single time per instruction.
    const auto data = [&]() -> IR::U32U64 {
        if constexpr (is_64) {
            return GetSrc64(inst.src[1]);
        } else {
            return GetSrc(inst.src[1]);
        }
    };
    IR::U32U64 original;
    switch (op) {
    case AtomicOp::Add:
        original = ir.SharedAtomicIAdd(address, data(), is_gds);
        break;
    case AtomicOp::Sub:
        original = ir.SharedAtomicISub(address, data(), is_gds);
        break;
    case AtomicOp::Smin:
    // Signed and unsigned comparisons share one IR call, and the flag tells them apart. It matters
    // for words with the top bit set: 0xFFFFFFFF is below 0 for Smin but is the largest value for
    // Umin.
    case AtomicOp::Umin:
        original = ir.SharedAtomicIMin(address, data(), op == AtomicOp::Smin, is_gds);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        original = ir.SharedAtomicIMax(address, data(), op == AtomicOp::Smax, is_gds);
        break;
    case AtomicOp::And:
        original = ir.SharedAtomicAnd(address, data(), is_gds);
        break;
    case AtomicOp::Or:
        original = ir.SharedAtomicOr(address, data(), is_gds);
        break;
    case AtomicOp::Xor:
        original = ir.SharedAtomicXor(address, data(), is_gds);
        break;
    case AtomicOp::Swap:
        original = ir.SharedAtomicSwap(address, data(), is_gds);
        break;
    // Reverse subtraction takes the word away from DATA0. With 3 in memory and 10 in DATA0 the
    // word becomes 7, where Sub would leave -7, so the two cases can't be merged by swapping
    // arguments.
    case AtomicOp::Rsub:
        original = ir.SharedAtomicRSub(address, data(), is_gds);
        break;
    case AtomicOp::Inc:
        // DATA0 is the limit the word wraps at.
        original = ir.SharedAtomicInc(address, data(), is_gds);
        break;
    case AtomicOp::Dec:
        // DATA0 is a bound here too: the word is reloaded with it on reaching zero or when it lies
        // above it, and otherwise drops by one.
        original = ir.SharedAtomicDec(address, data(), is_gds);
        break;
    default:
        // The dispatch passes no operation outside the cases above. A new AtomicOp needs its own
        // case here before an opcode may use it.
        UNREACHABLE();
    }
    // The atomic has been emitted by now whether or not its result is wanted. Without rtn the
    // destination must stay untouched, as the instruction has no result to put there.
    if (rtn) {
        if constexpr (is_64) {
            SetDst64(inst.dst[0], IR::U64{original});
        } else {
            SetDst(inst.dst[0], IR::U32{original});
        }
    }
}

// The template's body is visible in this source file alone, so both widths are instantiated here
// for any caller that sees just the declaration.
template void Translator::DS_OP<IR::U32>(const GcnInst&, AtomicOp, bool);
template void Translator::DS_OP<IR::U64>(const GcnInst&, AtomicOp, bool);

// Compare and swap at a single address built from the full 16-bit offset. The old word is returned
// on request whether or not the comparison succeeded, which is how a shader can tell the outcome.
void Translator::DS_CMPST(int bit_size, bool rtn, const GcnInst& inst) {
    const bool is_gds = IsGds(inst);
    const IR::U32 address = AddImm(ir, GetSrc(inst.src[0]), Offset16(inst));
    if (bit_size == 64) {
        const IR::U64 compare = GetSrc64(inst.src[1]);
        const IR::U64 data = GetSrc64(inst.src[2]);
        // DATA1 goes to memory where the word equals DATA0.
        const IR::U64 original{ir.SharedAtomicCmpSwap(address, data, compare, is_gds)};
        if (rtn) {
            SetDst64(inst.dst[0], original);
        }
        return;
    }
    const IR::U32 compare = GetSrc(inst.src[1]);
    const IR::U32 data = GetSrc(inst.src[2]);
    // The operands change places here: the instruction gives the comparison value first and the
    // new value second, but the IR call takes the new value first. Both are U32, so the type
    // system would not catch a mix-up.
    const IR::U32 original{ir.SharedAtomicCmpSwap(address, data, compare, is_gds)};
    if (rtn) {
        SetDst(inst.dst[0], original);
    }
}

// Replaces a bit field of the word in one atomic step. With 0xFF in memory, a mask of 0x0F and
// data of 0x05, the mask leaves 0xF0 and the data makes it 0xF5.
void Translator::DS_MSKOR(int bit_size, bool rtn, const GcnInst& inst) {
    const IR::U32 address = AddImm(ir, GetSrc(inst.src[0]), Offset16(inst));
    // DATA0 clears its bits of the word, DATA1 then sets its own.
    if (bit_size == 64) {
        const IR::U64 mask = GetSrc64(inst.src[1]);
        const IR::U64 data = GetSrc64(inst.src[2]);
        const IR::U64 original{ir.SharedAtomicMskOr(address, mask, data, IsGds(inst))};
        if (rtn) {
            SetDst64(inst.dst[0], original);
        }
        return;
    }
    const IR::U32 original{
        ir.SharedAtomicMskOr(address, GetSrc(inst.src[1]), GetSrc(inst.src[2]), IsGds(inst))};
    if (rtn) {
        SetDst(inst.dst[0], original);
    }
}

void Translator::DS_WRXCHG2(int bit_size, bool stride64, const GcnInst& inst) {
    // Two exchanges, DATA0 at OFFSET0 and DATA1 at OFFSET1 in elements (or in
    // 64-element steps), their old values to VDST onwards, the first first.
    const bool is_gds = IsGds(inst);
    // Log2 of the step in bytes: 2 or 3 for the element size, plus 6 for steps of 64 elements. An
    // OFFSET1 of 3 with 64-bit elements and the long step is 3 << 9, or 1536 bytes.
    const u32 shift = (stride64 ? 6 : 0) + (bit_size == 64 ? 3 : 2);
    const IR::U32 base = GetSrc(inst.src[0]);
    const u32 offset0 = static_cast<u32>(inst.control.ds.offset0) << shift;
    const u32 offset1 = static_cast<u32>(inst.control.ds.offset1) << shift;
    const u32 vdst = inst.dst[0].code;
    if (bit_size == 64) {
        const IR::U64 first{ir.SharedAtomicSwap(AddImm(ir, base, offset0),
                                                IR::U64{DataShareValue(64, inst.src[1].code)},
                                                is_gds)};
        const IR::U64 second{ir.SharedAtomicSwap(AddImm(ir, base, offset1),
                                                 IR::U64{DataShareValue(64, inst.src[2].code)},
                                                 is_gds)};
        // The results take four consecutive registers, low half before high half: the first old
        // value in VDST and VDST+1, the second in VDST+2 and VDST+3. CheckedVgpr is applied to
        // each number, because the run can go past the register that the instruction names.
        u32 next = vdst;
        for (const IR::U64& old : {first, second}) {
            const IR::Value halves = ir.UnpackUint2x32(old);
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{ir.CompositeExtract(halves, 1)});
        }
        return;
    }
    const IR::U32 first{ir.SharedAtomicSwap(AddImm(ir, base, offset0), GetSrc(inst.src[1]), is_gds)};
    const IR::U32 second{ir.SharedAtomicSwap(AddImm(ir, base, offset1), GetSrc(inst.src[2]), is_gds)};
    // Both exchanges have read their data before either destination is written, so VDST may be the
    // same register as DATA1 without spoiling the second exchange.
    ir.SetVectorReg(CheckedVgpr(vdst), first);
    ir.SetVectorReg(CheckedVgpr(vdst + 1), second);
}

// Called by DS_READ and DS_WRITE before they touch a scratch register, and throws for anything but
// a single dword at a multiple of 256 bytes. Since OFFSET0 is the low byte, requiring it to be
// zero is the alignment test: offset 0x0300 passes and 0x0304 is rejected.
void Translator::CheckFragmentSpillAccess(int bit_size, bool is_pair, const GcnInst& inst) {
    const u32 offset = Offset16(inst);
    if (bit_size != 32 || is_pair || inst.control.ds.offset0 != 0) {
        throw UntranslatableShader("Unexpected shared memory offset alignment: {}", offset);
    }
}

// Gathers the data of a store, starting at a register number, in the type its width needs. The
// result is an untyped Value because that type varies, so callers that need a U64 wrap it
// themselves.
IR::Value Translator::DataShareValue(int bit_size, u32 vgpr) {
    switch (bit_size) {
    case 64:
        // A 64-bit value lies in two consecutive registers with the low half first. DS_READ
        // unpacks in the same order, and the two must agree or a stored value would come back with
        // its halves swapped.
        return ir.PackUint2x32(ir.CompositeConstruct(ir.GetVectorReg(CheckedVgpr(vgpr)),
                                                     ir.GetVectorReg(CheckedVgpr(vgpr + 1))));
    case 16:
        // A 16-bit store takes the low half of the register; the upper half is dropped here.
        return ir.UConvert(16, ir.GetVectorReg(CheckedVgpr(vgpr)));
    default:
        return ir.GetVectorReg(CheckedVgpr(vgpr));
    }
}

// Stores one value or a pair. Signedness has no effect on a store, so that parameter is ignored;
// it keeps the argument list the same as that of DS_READ.
void Translator::DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64,
                          const GcnInst& inst) {
    (void)is_signed;
    const u32 offset = Offset16(inst);
    if (info.stage == HwStage::Fs) {
        CheckFragmentSpillAccess(bit_size, is_pair, inst);
        // In a fragment shader a store is a plain register copy. The instruction's offset alone
        // picks the scratch register and the address operand is not read. DS_READ looks the
        // register up with the same offset, so any change to this key has to be made in both
        // places.
        ir.SetVectorReg(CheckedVgpr(GetScratchVgpr(offset)), ir.GetVectorReg(CheckedVgpr(inst.src[1].code)));
        return;
    }
    const bool is_gds = IsGds(inst);
    const IR::U32 base = ir.GetVectorReg(CheckedVgpr(inst.src[0].code));
    if (is_pair) {
        // Log2 of the byte step, as in DS_WRXCHG2: 4 or 8 bytes per element, times 64 for the long
        // step. An OFFSET1 of 2 with 32-bit elements and the long step lands 512 bytes after the
        // base.
        const u32 shift = stride64 ? (bit_size == 32 ? 8 : 9) : (bit_size == 32 ? 2 : 3);
        const u32 offset0 = static_cast<u32>(inst.control.ds.offset0) << shift;
        const u32 offset1 = static_cast<u32>(inst.control.ds.offset1) << shift;
        const IR::Value data0 = DataShareValue(bit_size, inst.src[1].code);
        const IR::Value data1 = DataShareValue(bit_size, inst.src[2].code);
        // The stores go out in operand order, so if both offsets are equal the second value is the
        // one that remains.
        ir.WriteShared(bit_size, data0, AddImm(ir, base, offset0), is_gds);
        ir.WriteShared(bit_size, data1, AddImm(ir, base, offset1), is_gds);
        return;
    }
    const IR::U32 address = AddImm(ir, base, offset);
    if (bit_size == 8) {
        // The byte of its word cleared, then the data's low byte set, each
        // atomically, so lanes writing the other bytes of the word keep theirs
        // (the same way halves are merged where the device has no 16-bit LDS).
        const IR::U32 word_address{ir.BitwiseAnd(address, ir.Imm32(~3u))};
        // Bit position of the byte in its word, eight times the low two address bits. Address
        // 0x1006 gives word 0x1004 and a shift of 16, so the mask that keeps the other bytes is
        // 0xFF00FFFF.
        const IR::U32 shift{ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(3u)), ir.Imm32(3u))};
        // The register's upper 24 bits have to go first, or the OR below would set bits in the
        // neighbouring bytes.
        const IR::U32 data{ir.BitwiseAnd(ir.GetVectorReg(CheckedVgpr(inst.src[1].code)), ir.Imm32(0xFFu))};
        const IR::U32 keep{ir.BitwiseNot(IR::U32{ir.ShiftLeftLogical(ir.Imm32(0xFFu), shift)})};
        // The clearing must come before the setting; the other way round, the AND would wipe the
        // byte just written.
        ir.SharedAtomicAnd(word_address, keep, is_gds);
        ir.SharedAtomicOr(word_address, IR::U32{ir.ShiftLeftLogical(data, shift)}, is_gds);
        return;
    }
    ir.WriteShared(bit_size, DataShareValue(bit_size, inst.src[1].code), address, is_gds);
}

// Loads one value or a pair into consecutive registers from VDST on. Bytes and signed halves are
// extended to 32 bits in branches of their own, and the other widths go through the put helper.
void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const u32 offset = Offset16(inst);
    const u32 vdst = inst.dst[0].code;
    if (info.stage == HwStage::Fs) {
        CheckFragmentSpillAccess(bit_size, is_pair, inst);
        ir.SetVectorReg(CheckedVgpr(vdst), ir.GetVectorReg(CheckedVgpr(GetScratchVgpr(offset))));
        return;
    }
    const bool is_gds = IsGds(inst);
    const IR::U32 base = ir.GetVectorReg(CheckedVgpr(inst.src[0].code));
    u32 next = vdst;
    // Writes one loaded value and moves on by the number of registers it fills, so a pair of
    // 64-bit values takes four. The cursor is captured by reference, which makes the order of the
    // calls the order of the registers.
    const auto put = [&](const IR::Value& value) {
        if (bit_size == 64) {
            const IR::Value halves = ir.UnpackUint2x32(IR::U64{value});
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{ir.CompositeExtract(halves, 1)});
        } else if (bit_size == 16) {
            // This widening fills the upper half with zeros, so it suits unsigned halves only.
            // Signed ones return before getting here.
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{ir.UConvert(32, IR::U16{value})});
        } else {
            ir.SetVectorReg(CheckedVgpr(next++), IR::U32{value});
        }
    };
    if (is_pair) {
        const u32 shift = stride64 ? (bit_size == 32 ? 8 : 9) : (bit_size == 32 ? 2 : 3);
        const u32 offset0 = static_cast<u32>(inst.control.ds.offset0) << shift;
        const u32 offset1 = static_cast<u32>(inst.control.ds.offset1) << shift;
        // The two loads differ only in their offset. Their results are held until both are
        // emitted, then stored with the value at OFFSET0 in the lower registers.
        const IR::Value first = ir.LoadShared(bit_size, is_signed,
                                              AddImm(ir, base, offset0), is_gds);
        const IR::Value second = ir.LoadShared(bit_size, is_signed,
                                               AddImm(ir, base, offset1), is_gds);
        put(first);
        put(second);
        return;
    }
    const IR::U32 address = AddImm(ir, base, offset);
    if (bit_size == 8) {
        // A byte of the word that holds it, zero- or sign-extended.
        const IR::U32 word{ir.LoadShared(32, false, IR::U32{ir.BitwiseAnd(address, ir.Imm32(~3u))},
                                         is_gds)};
        const IR::U32 shift{ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(3u)), ir.Imm32(3u))};
        // With the word 0x11F02233 and an address ending in binary 10, the shift is 16 and the
        // byte is 0xF0. The unsigned read gives 0x000000F0, the signed one 0xFFFFFFF0.
        ir.SetVectorReg(CheckedVgpr(vdst), ir.BitFieldExtract(word, shift, ir.Imm32(8u), is_signed));
        return;
    }
    if (bit_size == 16 && is_signed) {
        // The conversion to 32 bits does not carry the sign, so the extraction on the next line
        // copies bit 15 upwards: 0x8001 becomes 0xFFFF8001.
        const IR::U32 half{ir.UConvert(32, IR::U16{ir.LoadShared(16, true, address, is_gds)})};
        ir.SetVectorReg(CheckedVgpr(vdst), ir.BitFieldExtract(half, ir.Imm32(0u), ir.Imm32(16u), true));
        return;
    }
    put(ir.LoadShared(bit_size, is_signed, address, is_gds));
}

// Each lane reads the source register of another lane, chosen by the pattern in the offset field;
// no shared memory is accessed. Bit 15 selects between the two encodings, and in each the common
// simple patterns get a dedicated IR operation before the general shuffle.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const u32 pattern = Offset16(inst);
    const IR::U32 source = GetSrc(inst.src[0]);
    if ((pattern & 0x8000) != 0) {
        // Quad mode: four 2-bit lane selectors, one per lane of each quad.
        const u32 selectors = pattern & 0xFF;
        // These are the four values whose selectors are all equal, so every lane of a quad reads
        // the same lane. The low two bits then name it: 0xAA repeats binary 10, which is lane 2.
        if (selectors == 0x00 || selectors == 0x55 || selectors == 0xAA || selectors == 0xFF) {
            SetDst(inst.dst[0], ir.QuadBroadcast(source, IREmitter::Imm32(pattern & 3)));
            return;
        }
        const IR::U32 lane = ir.LaneId();
        // Selectors are two bits wide, so the lane's place in its quad is doubled to find its own.
        // With selectors 0x1B, lane 5 is at place 1, shifts by 2 and gets selector 2.
        const IR::U32 shift{ir.ShiftLeftLogical(AndImm(ir, lane, 3u), IREmitter::Imm32(1u))};
        const IR::U32 selector =
            ir.BitFieldExtract(IREmitter::Imm32(selectors), shift, IREmitter::Imm32(2u), false);
        // Putting the quad's own number back keeps the read inside the quad: lane 5 with selector
        // 2 reads lane 4 | 2, which is 6.
        const IR::U32 index{ir.BitwiseOr(AndImm(ir, lane, ~3u), selector)};
        SetDst(inst.dst[0], ir.Shuffle(source, index));
        return;
    }
    // Bit mode: lanes swizzle within groups of 32.
    const u32 and_mask = pattern & 0x1F;
    const u32 or_mask = (pattern >> 5) & 0x1F;
    const u32 xor_mask = (pattern >> 10) & 0x1F;
    // With all bits kept and none forced, only the exclusive-or is left. Pattern 0x041F has an xor
    // mask of 1 and swaps each even lane with the odd lane after it.
    if (and_mask == 0x1F && or_mask == 0) {
        SetDst(inst.dst[0], ir.ShuffleXor(source, IREmitter::Imm32(xor_mask)));
        return;
    }
    const IR::U32 lane = ir.LaneId();
    const IR::U32 in_group = AndImm(ir, AndImm(ir, lane, 31u), and_mask | 0xE0u);
    // The masks apply in a fixed order, AND, then OR, then XOR, so the last can still flip a bit
    // that the OR has set.
    const IR::U32 swizzled{ir.BitwiseXor(IR::U32{ir.BitwiseOr(in_group, IREmitter::Imm32(or_mask))},
                                         IREmitter::Imm32(xor_mask))};
    // The masks work on the low five bits, and the rest of the lane number returns here so that
    // each group of 32 reads from itself. With an AND mask of 0x1E, an OR mask of 1 and no XOR,
    // lane 36 becomes 4, then 5, and reads lane 37.
    const IR::U32 index{ir.BitwiseOr(swizzled, AndImm(ir, lane, ~31u))};
    SetDst(inst.dst[0], ir.Shuffle(source, index));
}

// Finds the counter that DS_APPEND and DS_CONSUME work on. The result is a dword index, not a byte
// address.
IR::U32 Translator::DataShareCounter(const GcnInst& inst) {
    // The upper half of M0 holds the byte base of the counters in the GDS.
    const IR::U32 base =
        ir.BitFieldExtract(ir.GetM0(), IREmitter::Imm32(16u), IREmitter::Imm32(16u), false);
    // The offset is added while both numbers are still in bytes, and the sum is then divided by
    // four. With 0x0040 in the upper half of M0 and an offset of 4, 0x44 bytes becomes index 17.
    return IR::U32{ir.ShiftRightLogical(AddImm(ir, base, Offset16(inst)), IREmitter::Imm32(2u))};
}

void Translator::DS_APPEND(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataAppend(DataShareCounter(inst)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataConsume(DataShareCounter(inst)));
}

// Lane access

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.ReadFirstLane(GetSrc(inst.src[0])));
}

// Reads the lane named by the second operand. A first operand that is not a vector register has no
// lanes to choose from, so it is refused before any IR is emitted.
void Translator::V_READLANE_B32(const GcnInst& inst) {
    if (inst.src[0].field != OperandField::VectorGPR) {
        throw UntranslatableShader("V_READLANE_B32 reads a vector register, not operand {}",
                                   static_cast<u32>(inst.src[0].field));
    }
    SetDst(inst.dst[0], ir.ReadLane(GetSrc(inst.src[0]), GetSrc(inst.src[1])));
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    // The destination is also an input: the IR sets whole registers, so the old contents go into
    // WriteLane to preserve the lanes that are not selected.
    const IR::U32 old = ir.GetVectorReg(CheckedVgpr(inst.dst[0].code));
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    ir.SetVectorReg(CheckedVgpr(inst.dst[0].code), ir.WriteLane(old, value, lane));
}

} // namespace Shader::Gcn
