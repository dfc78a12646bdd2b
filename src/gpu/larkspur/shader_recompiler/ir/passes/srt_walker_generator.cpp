// The resource-table walker generator: x86-64 code that follows the pointer
// tree as flattening grouped it and copies every flattened dword into the
// flat buffer. Calling contract: rdi the user-data dwords (then the current
// pointer), rsi the flat buffer; r10 holds masks, loaded dwords (two at a
// time where two table dwords in a row fill two flat dwords in a row) and
// computed offsets, rcx and rdx shift counts and masks, eax and ecx the zero
// fill.
// Every memory operand is relative to rdi, rsi or rsp and every jump targets
// a label of the same program, so the bytes run at any address.

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <xbyak/xbyak.h>

#include "common/assert.h"
#include "common/fs/io_file.h"
#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "core/decoder/decoder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/passes/srt.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using Xbyak::CodeGenerator;
using Xbyak::Reg32;

// Room for the largest program: 65520 copies of at most ~20 bytes each and
// their offset code.
constexpr size_t kGenerateBufferSize = 4u << 20;
// Keeps the low 48 bits of a 64-bit pointer pair. Whatever the table stores in the upper 16 bits
// is dropped before the null test and before any access.
constexpr u64 kPointerMask = 0xFFFFFFFFFFFFull;

// Declared ahead because the emitters below call it for their operands and it calls them back for
// nested expressions.
bool ComputeOffset(CodeGenerator& c, const Reg32& dst, PassInfo& pass_info,
                   const IR::Value& expr);

// The 64-bit register with the same number. Push and pop have no 32-bit form in 64-bit mode, so a
// dword is spilled through its wide register.
Xbyak::Reg64 Wide(const Reg32& dst) {
    return Xbyak::Reg64{dst.getIdx()};
}

u32 Imm(const IR::Value& value) {
    return value.U32();
}

/// Loads an operand that is an immediate or an offset expression into dst.
bool Load(CodeGenerator& c, const Reg32& dst, PassInfo& pass_info, const IR::Value& value) {
    if (value.IsImmediate()) {
        c.mov(dst, Imm(value));
        return true;
    }
    return ComputeOffset(c, dst, pass_info, value);
}

enum class StackOp { Add, Imul, And, Or, Xor };

/// IAdd32, IMul32 and the bitwise operations: commutative with a [rsp] form.
bool EmitCommutative(CodeGenerator& c, const Reg32& dst, PassInfo& pass_info, IR::Inst* inst,
                     StackOp op) {
    // ComputeOffset does not accept an immediate, so at least one operand has to be an
    // instruction.
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!(a.IsImmediate() && b.IsImmediate()), "Offset operation of immediates only");
    const auto with_imm = [&](u32 imm) {
        switch (op) {
        case StackOp::Add:
            c.add(dst, imm);
            break;
        case StackOp::Imul:
            // The low 32 bits of a product are the same for signed and unsigned factors, so the
            // cast does not change the result.
            c.imul(dst, dst, static_cast<int>(imm));
            break;
        case StackOp::And:
            c.and_(dst, imm);
            break;
        case StackOp::Or:
            c.or_(dst, imm);
            break;
        case StackOp::Xor:
            c.xor_(dst, imm);
            break;
        }
    };
    if (b.IsImmediate() || a.IsImmediate()) {
        // The order of operands does not matter for these operations, so the immediate may stand
        // on either side and needs no stack slot.
        const IR::Value& computed = b.IsImmediate() ? a : b;
        const IR::Value& immediate = b.IsImmediate() ? b : a;
        if (!ComputeOffset(c, dst, pass_info, computed)) {
            return false;
        }
        with_imm(Imm(immediate));
        return true;
    }
    if (!ComputeOffset(c, dst, pass_info, a)) {
        return false;
    }
    // The second operand is computed into the same register, so the first waits on the stack. A
    // nested expression pushes and drops its own slots, so [rsp] is this value again afterwards.
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, pass_info, b)) {
        // The push is already part of the program and will run even though the computation is
        // given up, so the slot must be released in the emitted code as well.
        c.add(c.rsp, 8);
        return false;
    }
    // The slot is eight bytes wide but only its low dword, which comes first in memory, is the
    // operand.
    const auto top = c.dword[c.rsp];
    switch (op) {
    case StackOp::Add:
        c.add(dst, top);
        break;
    case StackOp::Imul:
        c.imul(dst, top);
        break;
    case StackOp::And:
        c.and_(dst, top);
        break;
    case StackOp::Or:
        c.or_(dst, top);
        break;
    case StackOp::Xor:
        c.xor_(dst, top);
        break;
    }
    // Drops the slot by moving rsp, since a pop would need another register to overwrite.
    c.add(c.rsp, 8);
    return true;
}

bool EmitComputeOffsetIAdd32(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst) {
    return EmitCommutative(c, dst, p, inst, StackOp::Add);
}

bool EmitComputeOffsetIMul32(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst) {
    return EmitCommutative(c, dst, p, inst, StackOp::Imul);
}

bool EmitComputeOffsetBitwiseAnd32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                   IR::Inst* inst) {
    return EmitCommutative(c, dst, p, inst, StackOp::And);
}

bool EmitComputeOffsetBitwiseOr32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                  IR::Inst* inst) {
    return EmitCommutative(c, dst, p, inst, StackOp::Or);
}

bool EmitComputeOffsetBitwiseXor32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                   IR::Inst* inst) {
    return EmitCommutative(c, dst, p, inst, StackOp::Xor);
}

bool EmitComputeOffsetISub32(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst) {
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!(a.IsImmediate() && b.IsImmediate()), "Offset operation of immediates only");
    if (b.IsImmediate()) {
        if (!ComputeOffset(c, dst, p, a)) {
            return false;
        }
        c.sub(dst, Imm(b));
        return true;
    }
    if (a.IsImmediate()) {
        if (!ComputeOffset(c, dst, p, b)) {
            return false;
        }
        // a - b is formed as -b + a, because b already sits in dst. For 10 - 3, dst goes 3, -3, 7.
        c.neg(dst);
        c.add(dst, Imm(a));
        return true;
    }
    if (!ComputeOffset(c, dst, p, a)) {
        return false;
    }
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, p, b)) {
        c.add(c.rsp, 8);
        return false;
    }
    c.neg(dst);
    c.add(dst, c.dword[c.rsp]);
    c.add(c.rsp, 8);
    return true;
}

// Emits a logical shift, left or right. A variable count has to be in cl on x86, so ecx is filled
// last, after every nested computation that could overwrite it.
bool EmitShift(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst, bool left) {
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!(a.IsImmediate() && b.IsImmediate()), "Offset operation of immediates only");
    const auto shift_cl = [&] {
        if (left) {
            c.shl(dst, c.cl);
        } else {
            c.shr(dst, c.cl);
        }
    };
    if (b.IsImmediate()) {
        if (!ComputeOffset(c, dst, p, a)) {
            return false;
        }
        // Matches the variable form, where the processor itself uses only the low five bits of cl:
        // a count of 33 shifts by 1 either way.
        const int count = static_cast<int>(Imm(b) & 31);
        if (left) {
            c.shl(dst, count);
        } else {
            c.shr(dst, count);
        }
        return true;
    }
    if (a.IsImmediate()) {
        if (!ComputeOffset(c, dst, p, b)) {
            return false;
        }
        // The count must leave dst before the immediate value takes its place.
        c.mov(c.ecx, dst);
        c.mov(dst, Imm(a));
        shift_cl();
        return true;
    }
    // The count is computed first and parked on the stack, not in ecx, because computing the value
    // may use ecx. The pop then puts it straight into rcx.
    if (!ComputeOffset(c, dst, p, b)) {
        return false;
    }
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, p, a)) {
        c.add(c.rsp, 8);
        return false;
    }
    c.pop(c.rcx);
    shift_cl();
    return true;
}

bool EmitComputeOffsetShiftLeftLogical32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                         IR::Inst* inst) {
    return EmitShift(c, dst, p, inst, true);
}

bool EmitComputeOffsetShiftRightLogical32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                          IR::Inst* inst) {
    return EmitShift(c, dst, p, inst, false);
}

// Unsigned minimum or maximum through a conditional move: "above" replaces dst for the minimum,
// "below" for the maximum. For min(9, 4), 9 is above 4 and dst becomes 4.
bool EmitMinMax(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst, bool min) {
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    ASSERT_MSG(!(a.IsImmediate() && b.IsImmediate()), "Offset operation of immediates only");
    if (a.IsImmediate() || b.IsImmediate()) {
        const IR::Value& computed = b.IsImmediate() ? a : b;
        const IR::Value& immediate = b.IsImmediate() ? b : a;
        if (!ComputeOffset(c, dst, p, computed)) {
            return false;
        }
        // cmov takes no immediate, so the constant goes through ecx, and only after the operand is
        // computed, which may itself use ecx.
        c.mov(c.ecx, Imm(immediate));
        c.cmp(dst, c.ecx);
        if (min) {
            c.cmova(dst, c.ecx);
        } else {
            c.cmovb(dst, c.ecx);
        }
        return true;
    }
    if (!ComputeOffset(c, dst, p, a)) {
        return false;
    }
    c.push(Wide(dst));
    if (!ComputeOffset(c, dst, p, b)) {
        c.add(c.rsp, 8);
        return false;
    }
    // dst holds b and the stack holds a. The conditional move reads the slot directly, and the
    // slot is released only after that.
    c.cmp(dst, c.dword[c.rsp]);
    if (min) {
        c.cmova(dst, c.dword[c.rsp]);
    } else {
        c.cmovb(dst, c.dword[c.rsp]);
    }
    c.add(c.rsp, 8);
    return true;
}

bool EmitComputeOffsetUMin32(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst) {
    return EmitMinMax(c, dst, p, inst, true);
}

bool EmitComputeOffsetUMax32(CodeGenerator& c, const Reg32& dst, PassInfo& p, IR::Inst* inst) {
    return EmitMinMax(c, dst, p, inst, false);
}

bool EmitComputeOffsetBitwiseNot32(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                   IR::Inst* inst) {
    ASSERT_MSG(!inst->Arg(0).IsImmediate(), "Offset operation of immediates only");
    if (!ComputeOffset(c, dst, p, inst->Arg(0))) {
        return false;
    }
    c.not_(dst);
    return true;
}

/// The mask of the count in edx and applied to [rsp]; the count's value is in dst.
void EmitCountMask(CodeGenerator& c, const Reg32& dst) {
    c.mov(c.ecx, dst);
    // Builds (1 << count) - 1, so a count of 8 gives 0xFF. The shift uses the count modulo 32, so
    // 32 gives a mask of 0, just as CountMask does for an immediate.
    c.mov(c.edx, 1);
    c.shl(c.edx, c.cl);
    c.dec(c.edx);
    c.and_(c.dword[c.rsp], c.edx);
}

// The reduction modulo 32 also keeps the C++ shift in its defined range.
u32 CountMask(u32 count) {
    count %= 32;
    return count == 0 ? 0 : (1u << count) - 1;
}

// Shifts the base right by the offset, then masks it to count bits: base 0xABCD, offset 4 and
// count 8 give 0xABC and then 0xBC. Any of the three operands may be an immediate, but not all of
// them.
bool EmitComputeOffsetBitFieldUExtract(CodeGenerator& c, const Reg32& dst, PassInfo& p,
                                       IR::Inst* inst) {
    const IR::Value base = inst->Arg(0);
    const IR::Value offset = inst->Arg(1);
    const IR::Value count = inst->Arg(2);
    ASSERT_MSG(!(base.IsImmediate() && offset.IsImmediate() && count.IsImmediate()),
               "Offset operation of immediates only");
    if (!Load(c, dst, p, base)) {
        return false;
    }
    // Expects the shifted base on top of the stack. Both outcomes release that slot: the failure
    // path drops it, the success path pops the masked result into dst.
    const auto computed_count = [&] {
        if (!ComputeOffset(c, dst, p, count)) {
            c.add(c.rsp, 8);
            return false;
        }
        EmitCountMask(c, dst);
        c.pop(Wide(dst));
        return true;
    };
    if (!offset.IsImmediate()) {
        c.push(Wide(dst));
        if (!ComputeOffset(c, dst, p, offset)) {
            c.add(c.rsp, 8);
            return false;
        }
        c.mov(c.ecx, dst);
        // The base is shifted in its stack slot, because dst was needed for the offset.
        c.shr(c.dword[c.rsp], c.cl);
        if (count.IsImmediate()) {
            c.pop(Wide(dst));
            c.and_(dst, CountMask(Imm(count)));
            return true;
        }
        return computed_count();
    }
    c.shr(dst, static_cast<int>(Imm(offset) & 31));
    if (count.IsImmediate()) {
        c.and_(dst, CountMask(Imm(count)));
        return true;
    }
    // Brings the immediate-offset case into the state computed_count expects.
    c.push(Wide(dst));
    return computed_count();
}

// Emits code that leaves the 32-bit value of expr in dst, recursing through its operands. On
// false, code may already have been emitted; it leaves rsp balanced but dst undefined, so the
// caller must not use the result. The emitted code may overwrite ecx and edx.
bool ComputeOffset(CodeGenerator& c, const Reg32& dst, PassInfo& pass_info,
                   const IR::Value& expr) {
    // The emitters use both registers as scratch, so a result kept there could be lost halfway.
    ASSERT_MSG(dst.getIdx() != c.ecx.getIdx() && dst.getIdx() != c.edx.getIdx(),
               "Offset computed into ecx or edx");
    ASSERT_MSG(!expr.IsImmediate(), "Offset computation of an immediate");
    IR::Inst* const inst = expr.InstValue();
    switch (inst->GetOpcode()) {
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer: {
        // Equal reads share one representative, and its copy in the flat buffer is used instead of
        // reading the table again. Offset 0 means that no copy has been emitted so far, so the
        // expression cannot be computed at this point.
        const u16 offset = GetFlatbufOffset(pass_info.Representative(inst));
        if (offset == 0) {
            return false;
        }
        c.mov(dst, c.dword[c.rsi + 4u * offset]);
        return true;
    }
    case Opcode::GetUserData:
        // By now rdi points at some table, so user data is read from the start of the flat buffer.
        // Copied dwords begin at 16, and the user data has to be in place there before the walker
        // runs.
        c.mov(dst, c.dword[c.rsi + 4u * static_cast<u32>(inst->Arg(0).ScalarReg())]);
        return true;
    case Opcode::IAdd32:
        return EmitComputeOffsetIAdd32(c, dst, pass_info, inst);
    case Opcode::ISub32:
        return EmitComputeOffsetISub32(c, dst, pass_info, inst);
    case Opcode::IMul32:
        return EmitComputeOffsetIMul32(c, dst, pass_info, inst);
    case Opcode::BitwiseAnd32:
        return EmitComputeOffsetBitwiseAnd32(c, dst, pass_info, inst);
    case Opcode::BitwiseOr32:
        return EmitComputeOffsetBitwiseOr32(c, dst, pass_info, inst);
    case Opcode::BitwiseXor32:
        return EmitComputeOffsetBitwiseXor32(c, dst, pass_info, inst);
    case Opcode::ShiftLeftLogical32:
        return EmitComputeOffsetShiftLeftLogical32(c, dst, pass_info, inst);
    case Opcode::ShiftRightLogical32:
        return EmitComputeOffsetShiftRightLogical32(c, dst, pass_info, inst);
    case Opcode::UMin32:
        return EmitComputeOffsetUMin32(c, dst, pass_info, inst);
    case Opcode::UMax32:
        return EmitComputeOffsetUMax32(c, dst, pass_info, inst);
    case Opcode::BitwiseNot32:
        return EmitComputeOffsetBitwiseNot32(c, dst, pass_info, inst);
    case Opcode::BitFieldUExtract:
        return EmitComputeOffsetBitFieldUExtract(c, dst, pass_info, inst);
    default:
        LOG_ERROR("Render.Recompiler", "Unexpected instruction for offset computation, {}",
                  IR::NameOf(inst->GetOpcode()));
        return false;
    }
}

/// dst = dword [rdi + 4 * r10d], the offset in r10d already computed.
void LoadIndexed(CodeGenerator& c, bool pointer) {
    // Turns a dword index into a byte offset. Writing a 32-bit register clears the upper half, so
    // the full r10 can serve as the index register.
    c.shl(c.r10d, 2);
    c.mov(c.r10d, c.r10d);
    if (pointer) {
        c.mov(c.rdi, c.qword[c.rdi + c.r10]);
    } else {
        c.mov(c.r10d, c.dword[c.rdi + c.r10]);
    }
}

/// An immediate dword offset whose byte offset fits a displacement.
bool IsNearImmediate(const IR::Value& offset) {
    // A displacement is a signed 32-bit number. The largest offset accepted, 0x1FFFFFFF, gives
    // byte offset 0x7FFFFFFC, while 0x20000000 would give 0x80000000 and turn negative.
    return offset.IsImmediate() && Imm(offset) < 0x20000000u;
}

bool IsTableRead(const IR::Inst* inst) {
    return inst->GetOpcode() == Opcode::ReadConst || inst->GetOpcode() == Opcode::ReadConstBuffer;
}

// Emits the visit of one pointer: load it from the table in rdi, copy the dwords read through it,
// then descend into those reads that are pointers themselves. The emitted code restores rdi at the
// end, so siblings still find their parent table there.
void VisitPointer(const IR::Value& offset, IR::Inst* base, PassInfo& pass_info,
                  CodeGenerator& c) {
    // A read that was never copied, for instance because its offset could not be computed, is not
    // followed. The reads below it keep flat offset 0, which marks them as not flattened.
    if (IsTableRead(base) && GetFlatbufOffset(base) == 0) {
        return;
    }
    c.push(c.rdi);
    if (IsNearImmediate(offset)) {
        // Loads two neighbouring dwords as one pointer. For a root the offset is a register number
        // and rdi the user data, so register 2 reads bytes 8 to 15, registers 2 and 3.
        c.mov(c.rdi, c.qword[c.rdi + 4u * Imm(offset)]);
    } else if (offset.IsImmediate()) {
        c.mov(c.r10d, Imm(offset));
        LoadIndexed(c, true);
    } else {
        if (!ComputeOffset(c, c.r10d, pass_info, offset)) {
            // Balances the push above, which the walker will already have executed.
            c.pop(c.rdi);
            return;
        }
        LoadIndexed(c, true);
    }
    Xbyak::Label null_label;
    Xbyak::Label done_label;
    c.mov(c.r10, kPointerMask);
    // The AND also sets the zero flag, so the jump needs no separate compare.
    c.and_(c.rdi, c.r10);
    // A near jump, because the code of a whole subtree may lie between here and the label, further
    // than a short jump reaches.
    c.jz(null_label, CodeGenerator::T_NEAR);

    const auto it = pass_info.reads_by_pointer.find(base);
    ASSERT_MSG(it != pass_info.reads_by_pointer.end(), "A pointer base has no reads");
    // Copy a snapshot: the descent may not change this list, but keep the
    // iteration independent of the map.
    const PassInfo::ReadList reads = it->second;
    // Start of the flat range that this pointer and everything below it will fill; the null path
    // needs it to clear exactly that range.
    const u16 first_dword = pass_info.next_flat_dword;
    for (size_t r = 0; r < reads.size(); ++r) {
        const auto& [key, read] = reads[r];
        // Two table dwords in a row (the immediates come first, in order)
        // land in two flat dwords in a row: one 64-bit move.
        if (IsNearImmediate(key) && r + 1 < reads.size() && IsNearImmediate(reads[r + 1].first) &&
            Imm(reads[r + 1].first) == Imm(key) + 1 && pass_info.next_flat_dword < 0xFFFE) {
            c.mov(c.r10, c.qword[c.rdi + 4u * Imm(key)]);
            c.mov(c.qword[c.rsi + 4u * pass_info.next_flat_dword], c.r10);
            SetFlatbufOffset(read, pass_info.next_flat_dword);
            SetFlatbufOffset(reads[r + 1].second, pass_info.next_flat_dword + 1);
            pass_info.next_flat_dword += 2;
            // Together with the loop's own step this skips the second read of the pair.
            ++r;
            continue;
        }
        if (IsNearImmediate(key)) {
            c.mov(c.r10d, c.dword[c.rdi + 4u * Imm(key)]);
        } else if (key.IsImmediate()) {
            c.mov(c.r10d, Imm(key));
            LoadIndexed(c, false);
        } else {
            // Immediate offsets sort first, so their dwords are already copied when a computed
            // offset of the same table refers to them.
            if (!ComputeOffset(c, c.r10d, pass_info, key)) {
                LOG_ERROR("Render.Recompiler", "Failed to compute offset for SRT walker");
                // The read gets no flat dword and keeps offset 0. The other reads of this table
                // are still copied.
                continue;
            }
            LoadIndexed(c, false);
        }
        // The counter is 16 bits wide, so it must stop here before it could wrap to 0, the value
        // that means "not flattened".
        if (pass_info.next_flat_dword == 0xFFFF) {
            throw Gcn::UntranslatableShader("The shader reads more table dwords than fit");
        }
        c.mov(c.dword[c.rsi + 4u * pass_info.next_flat_dword], c.r10d);
        SetFlatbufOffset(read, pass_info.next_flat_dword);
        ++pass_info.next_flat_dword;
    }
    // The descent waits until all dwords of this table are copied, since the offset of a nested
    // pointer may be computed from any of them.
    for (const auto& [key, read] : reads) {
        if (pass_info.reads_by_pointer.contains(read)) {
            VisitPointer(key, read, pass_info, c);
        }
    }
    c.jmp(done_label, CodeGenerator::T_NEAR);
    c.L(null_label);
    // Covers the descendants too. If this table copies three dwords from 16 on and a nested one
    // two more, the counter stands at 21 and a null pointer clears dwords 16 to 20.
    const u32 count = static_cast<u32>(pass_info.next_flat_dword - first_dword);
    if (count != 0) {
        // stosd writes through rdi, which holds nothing of use on the null path and is restored by
        // the pop below. The cleared dwords make reads through a null pointer yield 0 and not old
        // contents.
        c.lea(c.rdi, c.ptr[c.rsi + 4u * first_dword]);
        c.mov(c.ecx, count);
        c.xor_(c.eax, c.eax);
        c.rep();
        c.stosd();
    }
    c.L(done_label);
    // Both paths meet here with the same stack depth, so the parent table comes back whichever was
    // taken.
    c.pop(c.rdi);
}

void DumpSrtProgram(const Info& info, const u8* code, u64 size) {
    const std::filesystem::path folder =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // A failure to create the folder is not reported here; the error code form only keeps it from
    // throwing.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string name =
        fmt::format("{}_{:#018x}.srtprogram.txt", NameOf(info.stage), info.pgm_hash);
    const Common::FS::IOFile file{folder / name, Common::FS::FileAccessMode::Create,
                                  Common::FS::FileType::TextFile,
                                  Common::FS::FileShareFlag::ShareReadOnly};
    const Common::DecoderImpl& decoder = Common::DecoderImpl::Instance();
    std::string text;
    for (u64 at = 0; at < size;) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        // Clipped to what is left of the program, so that decoding near its end does not read past
        // it.
        const u64 length = std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, size - at);
        if (ZYAN_FAILED(decoder.decodeInstruction(inst, ops, code + at, length))) {
            // The text ends at the first bytes that do not decode. Without a length there is no
            // telling where the next instruction begins.
            break;
        }
        text += decoder.disassembleInst(inst, ops, reinterpret_cast<u64>(code + at));
        text += '\n';
        at += inst.length;
    }
    file.WriteSpan(std::span<const char>{text.data(), text.size()});
}

} // namespace

// Generates into a private buffer, verifies the bytes, appends them to the code area and only then
// fills in srt_info, so a shader that fails on the way has no walker entry recorded.
void GenerateSrtProgram(Info& info, PassInfo& pass_info) {
    RegisterSrtWalkerFaultHandler();
    // The first 16 dwords are reserved and copies start right behind them. A larger size means a
    // walker was already generated for this Info.
    ASSERT_MSG(info.srt_info.flat_size_dw == 16, "The flat buffer is already laid out");
    pass_info.next_flat_dword = 16;

    // Generated into a private buffer; only the copy into the area is shared.
    const auto buffer = std::make_unique_for_overwrite<u8[]>(kGenerateBufferSize);
    CodeGenerator c{kGenerateBufferSize, buffer.get()};
    try {
        for (const auto& [reg, base] : pass_info.root_pointers) {
            // At the root level rdi still points at the user data, so the register number acts as
            // the dword offset of the pointer. Without any root the walker is a single ret.
            VisitPointer(IR::Value{static_cast<u32>(reg)}, base, pass_info, c);
        }
        c.ret();
        c.ready();
    } catch (const Xbyak::Error& error) {
        // Xbyak reports a full buffer or an unresolved label by throwing. Turned into
        // UntranslatableShader, it fails like the other limits of this generator.
        throw Gcn::UntranslatableShader("The SRT walker does not fit: {}", error.what());
    }
    const std::span<const u8> code{c.getCode(), c.getSize()};
    // Checked before the bytes reach the shared area, against the number of flat dwords the walker
    // may fill.
    ASSERT_MSG(VerifyWalkerCode(code, pass_info.next_flat_dword),
               "The generated SRT walker fails verification");
    const u8* const entry = AppendWalkerCode(code);
    if (entry == nullptr) {
        throw Gcn::UntranslatableShader("The SRT walker code area is full");
    }
    // The entry points into the code area, not into the private buffer, which is freed when this
    // function returns.
    info.srt_info.walker_entry = entry;
    info.srt_info.walker_size = code.size();
    // Counts the 16 reserved dwords as well, so it is the full size the flat buffer needs.
    info.srt_info.flat_size_dw = pass_info.next_flat_dword;
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        // Dumps the installed copy, so the addresses handed to the disassembler are those the
        // walker runs at.
        DumpSrtProgram(info, entry, code.size());
    }
}

} // namespace Shader::Optimization
