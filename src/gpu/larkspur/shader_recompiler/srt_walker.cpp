/*
 * Takes machine code for SRT walkers, checks it instruction by instruction, copies it into a
 * shared executable area and runs it to fill a shader's flat buffer. RegisterWalkerCode installs
 * the fault handler, verifies the bytes and appends them; the pointer it returns is what
 * RunSrtWalker expects as walker_entry. A guest pointer that can't be read is dealt with at run
 * time: the handler puts zero in place of the unreadable data, steps over the load and notes it in
 * a lock-free table, which is logged once the walker has returned. The handler recognises walker
 * code by the exec view's base and the count of bytes used, so both are published atomically.
 */
#include "shader_recompiler/srt_walker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/decoder/decoder.h"
#include "core/signal_dispatch/signal_context.h"
#include "core/signal_dispatch/signal_dispatch.h"
#include "platform/address_space.h"
#include "platform/signal_safe.h"
#include "runtime/fault/fault.h"
#include "shader_recompiler/info.h"

namespace Shader {
namespace {

// The area. The fault handler reads only the two atomics, which need no
// construction; the rest is touched under the lock or once.
constinit std::atomic<const u8*> g_exec_view{nullptr};
// Bytes appended so far, counted from the start of the area. It only grows, and the fault handler
// takes a rip at or beyond it as not belonging to a walker.
constinit std::atomic<u64> g_area_used{0};
constinit std::once_flag g_area_once;
constinit std::once_flag g_handler_once;
constinit std::mutex g_area_mutex;
u8* g_write_view = nullptr;

// Maps one memory section twice, so that no view is both writable and executable: a byte written
// at g_write_view + n is executed at g_exec_view + n. The once flag is spent even when mapping
// fails; the exec view then stays null and every later append returns null.
void MapArea() {
    std::call_once(g_area_once, [] {
        const int section = Platform::CreateMemorySection(kSrtCodeAreaSize);
        if (section < 0) {
            LOG_ERROR("Render.Recompiler", "No memory section for the SRT walker code");
            return;
        }
        void* const write = Platform::MapSectionView(section, 0, kSrtCodeAreaSize, 0,
                                                     Platform::kAccessRead | Platform::kAccessWrite);
        void* const exec = Platform::MapSectionView(
            section, 0, kSrtCodeAreaSize, 0, Platform::kAccessRead | Platform::kAccessExecute);
        ::close(section);
        if (write == nullptr || exec == nullptr) {
            LOG_ERROR("Render.Recompiler", "The SRT walker code area could not be mapped");
            return;
        }
        // Set before the exec view is published, so a non-null exec view implies a usable write
        // view. AppendWalkerCode tests only the former.
        g_write_view = static_cast<u8*>(write);
        g_exec_view.store(static_cast<const u8*>(exec), std::memory_order_release);
    });
}

// Walker instructions already reported: a fixed open-addressed table filled
// lock-free by the fault handler and logged from outside it.
constexpr size_t kReportSlots = 1024;
constexpr u32 kSlotPending = 1;
constexpr u32 kSlotLogged = 2;

// One faulting instruction. A rip of 0 marks a free slot; state goes from 0 to pending to logged
// and never back, and slots are not released, so an instruction is logged once however often it
// faults, with the address of its first recorded fault.
struct ReportSlot {
    std::atomic<u64> rip{0};
    std::atomic<u64> fault_address{0};
    std::atomic<u32> state{0};
};
constinit std::array<ReportSlot, kReportSlots> g_reports{};
// Slots that turned pending since the last flush, so that a flush after a
// walker that did not fault costs one atomic exchange.
constinit std::atomic<u32> g_pending_reports{0};

// Called from inside the fault handler, where the logger can't be used, so the line is built in a
// SafeText and written straight to stderr.
void WriteReportNow(u64 rip, u64 fault_address) {
    Platform::SafeText line;
    line.Str("SRT walker read a bad pointer at ").Pointer(rip).Str(", fault address ");
    line.Pointer(fault_address).Str(": zero for this draw\n");
    line.WriteTo(STDERR_FILENO);
}

// Linear probing from a slot derived from the rip: 0x1008 >> 2 is 1026, which starts at slot 2 of
// 1024. Neighbouring instructions may start at the same slot and move on to the next free one.
void RecordReport(u64 rip, u64 fault_address) {
    const size_t start = static_cast<size_t>((rip >> 2) % kReportSlots);
    for (size_t n = 0; n < kReportSlots; ++n) {
        ReportSlot& slot = g_reports[(start + n) % kReportSlots];
        u64 held = slot.rip.load(std::memory_order_acquire);
        // When another thread claims the slot first, the failed exchange loads that thread's rip
        // into `held`. The test below then still notices that the same instruction was just
        // recorded and stops, instead of taking a second slot.
        if (held == 0 && slot.rip.compare_exchange_strong(held, rip, std::memory_order_acq_rel)) {
            slot.fault_address.store(fault_address, std::memory_order_relaxed);
            // Released after the address is stored, so a flush that sees the slot pending also
            // sees its fault address. The pending count is raised last, which makes the next flush
            // scan the table.
            slot.state.store(kSlotPending, std::memory_order_release);
            g_pending_reports.fetch_add(1, std::memory_order_release);
            return;
        }
        if (held == rip) {
            return;
        }
    }
    // Every slot holds another instruction: say it at once, unsuppressed.
    WriteReportNow(rip, fault_address);
}

// --- The verifier ----------------------------------------------------------

struct Decoded {
    ZydisDecodedInstruction inst;
    std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> ops;
    // Byte offset from the start of the code. Offsets rise through the vector, which lets a jump
    // target be found by binary search.
    u64 offset;
};

// Matches the exact register, width included: r10 and r10d are different here, and so are rcx, ecx
// and cl.
bool IsReg(const ZydisDecodedOperand& op, ZydisRegister reg) {
    return op.type == ZYDIS_OPERAND_TYPE_REGISTER && op.reg.value == reg;
}

// Leaves out relative immediates, so a branch displacement is never taken for a constant operand.
bool IsImm(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !op.imm.is_relative;
}

bool IsImmValue(const ZydisDecodedOperand& op, u64 value) {
    return IsImm(op) && op.imm.value.u == value;
}

struct MemRef {
    ZydisRegister base = ZYDIS_REGISTER_NONE;
    bool indexed = false;  ///< [rdi + r10]
    s64 disp = 0;
    u16 bits = 0;
};

/// A memory operand of the walker's forms: base rdi, rsi or rsp in the flat
/// segment, optionally indexed by r10 when based on rdi.
std::optional<MemRef> Mem(const ZydisDecodedOperand& op, bool address_only = false) {
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) {
        return std::nullopt;
    }
    // An address computed by lea and a real memory access are kept apart: each is accepted only
    // where the caller asked for that kind.
    if (address_only != (op.mem.type == ZYDIS_MEMOP_TYPE_AGEN)) {
        return std::nullopt;
    }
    if (!address_only && op.mem.type != ZYDIS_MEMOP_TYPE_MEM) {
        return std::nullopt;
    }
    // FS and GS can carry a base of their own in 64-bit mode, which would make the address
    // something other than base plus displacement.
    if (op.mem.segment != ZYDIS_REGISTER_DS && op.mem.segment != ZYDIS_REGISTER_SS &&
        op.mem.segment != ZYDIS_REGISTER_NONE) {
        return std::nullopt;
    }
    MemRef ref;
    ref.base = op.mem.base;
    ref.disp = op.mem.disp.has_displacement ? op.mem.disp.value : 0;
    ref.bits = op.size;
    if (ref.base != ZYDIS_REGISTER_RDI && ref.base != ZYDIS_REGISTER_RSI &&
        ref.base != ZYDIS_REGISTER_RSP) {
        return std::nullopt;
    }
    if (op.mem.index != ZYDIS_REGISTER_NONE) {
        // An indexed operand has to be exactly [rdi + r10]: no scaling and no displacement beside
        // the index.
        if (op.mem.index != ZYDIS_REGISTER_R10 || ref.base != ZYDIS_REGISTER_RDI ||
            op.mem.scale > 1 || ref.disp != 0) {
            return std::nullopt;
        }
        ref.indexed = true;
    }
    return ref;
}

/// A dword of guest memory: [rdi + d] or [rdi + r10].
bool IsGuestMem(const ZydisDecodedOperand& op, u16 bits) {
    // The address itself is not bounded, since a guest pointer is known only at run time. A load
    // that faults is completed by SrtWalkerSignalHandler. Classify accepts this operand only as
    // the source of a mov, never as a destination.
    const auto ref = Mem(op);
    return ref && ref->base == ZYDIS_REGISTER_RDI && ref->bits == bits;
}

/// `count` dwords of the flat buffer from d/4 on (one 32-bit or 64-bit
/// access), all inside [first, flat_size).
bool IsFlatDwords(const ZydisDecodedOperand& op, u32 first, u32 flat_size, u32 count = 1) {
    const auto ref = Mem(op);
    // With a flat_size of 20, a 64-bit access at [rsi + 72] covers dwords 18 and 19 and passes; at
    // [rsi + 76] it would need dword 20 and is rejected.
    if (!ref || ref->base != ZYDIS_REGISTER_RSI || ref->indexed || ref->bits != 32 * count ||
        ref->disp < 0 || (ref->disp & 3) != 0) {
        return false;
    }
    const u64 dword = static_cast<u64>(ref->disp) / 4;
    return dword >= first && dword + count <= flat_size;
}

/// The dword on top of the stack: [rsp].
bool IsStackTop(const ZydisDecodedOperand& op) {
    const auto ref = Mem(op);
    return ref && ref->base == ZYDIS_REGISTER_RSP && !ref->indexed && ref->disp == 0 &&
           ref->bits == 32;
}

// Next falls through, Jump goes only to its target, Branch may do either, and Return ends the
// walk.
enum class Flow { Next, Jump, Branch, Return };

/// What one accepted instruction does to the stack and the control flow.
struct Effect {
    // Counted in 8-byte stack slots: 1 for a push, -1 for a pop or for add rsp, 8.
    int depth_change = 0;
    bool needs_stack_slot = false;  ///< reads or writes [rsp]
    Flow flow = Flow::Next;
    bool is_zero_fill = false;
    bool is_fill_start = false;     ///< lea rdi, [rsi + 4 * first]
    bool is_fill_count = false;     ///< mov ecx, count
    bool is_fill_clear = false;     ///< xor eax, eax
};

// A whitelist: whatever matches no form below gives nullopt. No accepted form names rsi as a
// destination, and rsp moves only by push, pop, add rsp, 8 and the final ret. The bounds checked
// on [rsi + d] and the counted stack depth therefore hold for the whole run. The registers that
// can be written (rdi, r10, rcx, rdx, rax) are caller-saved in the System V convention, so
// RunSrtWalker can call the code as a plain function. A new form must keep these properties.
std::optional<Effect> Classify(const Decoded& d, u32 flat_size) {
    const ZydisDecodedInstruction& inst = d.inst;
    const auto& op = d.ops;
    // Visible operands leave out implicit ones, such as rsp in a push or the flags, so the counts
    // below match the written form of the instruction.
    const u32 n = inst.operand_count_visible;
    constexpr ZydisRegister rdi = ZYDIS_REGISTER_RDI;
    constexpr ZydisRegister r10 = ZYDIS_REGISTER_R10;
    constexpr ZydisRegister r10d = ZYDIS_REGISTER_R10D;
    constexpr ZydisRegister ecx = ZYDIS_REGISTER_ECX;
    constexpr ZydisRegister edx = ZYDIS_REGISTER_EDX;
    constexpr u64 kPrefixes = ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REPNE |
                              ZYDIS_ATTRIB_HAS_SEGMENT_FS | ZYDIS_ATTRIB_HAS_SEGMENT_GS;
    if ((inst.attributes & kPrefixes) != 0) {
        return std::nullopt;
    }
    // REP is meaningful for the zero fill alone, so it is refused on every other instruction.
    if (inst.mnemonic != ZYDIS_MNEMONIC_STOSD && (inst.attributes & ZYDIS_ATTRIB_HAS_REP) != 0) {
        return std::nullopt;
    }
    Effect e;
    // r10d with an immediate or the stack top as its second operand.
    const auto r10d_imm_or_stack = [&](Effect& effect) {
        if (n != 2 || !IsReg(op[0], r10d)) {
            return false;
        }
        if (IsImm(op[1])) {
            return true;
        }
        if (IsStackTop(op[1])) {
            effect.needs_stack_slot = true;
            return true;
        }
        return false;
    };
    switch (inst.mnemonic) {
    case ZYDIS_MNEMONIC_PUSH:
        if (n == 1 && (IsReg(op[0], rdi) || IsReg(op[0], r10))) {
            e.depth_change = 1;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_POP:
        // Popping into rcx lets a pushed value serve as a shift count in cl.
        if (n == 1 && (IsReg(op[0], rdi) || IsReg(op[0], r10) ||
                       IsReg(op[0], ZYDIS_REGISTER_RCX))) {
            e.depth_change = -1;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_MOV:
        if (n != 2) {
            return std::nullopt;
        }
        // Follows a pointer one table level down. The old rdi is lost unless it was pushed before.
        if (IsReg(op[0], rdi) && IsGuestMem(op[1], 64)) {
            return e;
        }
        // Reads may start at dword 0 of the flat buffer, but the stores below start at dword 16,
        // so a walker can't change the first sixteen dwords.
        if (IsReg(op[0], r10d) && (IsGuestMem(op[1], 32) || IsFlatDwords(op[1], 0, flat_size))) {
            return e;
        }
        if (IsFlatDwords(op[0], 16, flat_size) && IsReg(op[1], r10d)) {
            return e;
        }
        // Two dwords in a row: guest memory to r10, r10 to the flat buffer.
        if (IsReg(op[0], r10) && IsGuestMem(op[1], 64)) {
            return e;
        }
        if (IsFlatDwords(op[0], 16, flat_size, 2) && IsReg(op[1], r10)) {
            return e;
        }
        // The one 64-bit constant r10 may take. It has the low 48 bits set, and `and rdi, r10` is
        // the form that can apply such a mask to a pointer.
        if (IsReg(op[0], r10) && IsImmValue(op[1], 0xFFFFFFFFFFFFull)) {
            return e;
        }
        if (IsReg(op[0], r10d) && (IsReg(op[1], r10d) || IsImm(op[1]))) {
            return e;
        }
        // The flag is set for any constant put in ecx, including one meant for a shift or a
        // compare. It matters only when a zero fill follows two instructions later.
        if (IsReg(op[0], ecx) && IsImm(op[1])) {
            e.is_fill_count = true;
            return e;
        }
        if (IsReg(op[0], ecx) && IsReg(op[1], r10d)) {
            return e;
        }
        if (IsReg(op[0], edx) && IsImmValue(op[1], 1)) {
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_AND:
        if (n == 2 && IsReg(op[0], rdi) && IsReg(op[1], r10)) {
            return e;
        }
        // Together with mov edx, 1, shl edx, cl and dec edx this cuts a bit field of variable
        // width: for a width of 5, 1 << 5 is 32, less one is 31, which keeps the low five bits of
        // the stack top.
        if (n == 2 && IsStackTop(op[0]) && IsReg(op[1], edx)) {
            e.needs_stack_slot = true;
            return e;
        }
        return r10d_imm_or_stack(e) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_XOR:
        if (n == 2 && IsReg(op[0], ZYDIS_REGISTER_EAX) && IsReg(op[1], ZYDIS_REGISTER_EAX)) {
            e.is_fill_clear = true;
            return e;
        }
        return r10d_imm_or_stack(e) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_OR:
        return r10d_imm_or_stack(e) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_ADD:
        // Drops the top slot without loading it, for an operand already used in place through
        // [rsp].
        if (n == 2 && IsReg(op[0], ZYDIS_REGISTER_RSP) && IsImmValue(op[1], 8)) {
            e.depth_change = -1;
            return e;
        }
        return r10d_imm_or_stack(e) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_SUB:
        return n == 2 && IsReg(op[0], r10d) && IsImm(op[1]) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_IMUL:
        if (n == 2 && IsReg(op[0], r10d) && IsStackTop(op[1])) {
            e.needs_stack_slot = true;
            return e;
        }
        if (n == 3 && IsReg(op[0], r10d) && IsReg(op[1], r10d) && IsImm(op[2])) {
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
        if (n != 2) {
            return std::nullopt;
        }
        if (IsReg(op[0], r10d) && (IsImm(op[1]) || IsReg(op[1], ZYDIS_REGISTER_CL))) {
            return e;
        }
        if (inst.mnemonic == ZYDIS_MNEMONIC_SHL && IsReg(op[0], edx) &&
            IsReg(op[1], ZYDIS_REGISTER_CL)) {
            return e;
        }
        if (inst.mnemonic == ZYDIS_MNEMONIC_SHR && IsStackTop(op[0]) &&
            IsReg(op[1], ZYDIS_REGISTER_CL)) {
            e.needs_stack_slot = true;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
        return n == 1 && IsReg(op[0], r10d) ? std::optional{e} : std::nullopt;
    case ZYDIS_MNEMONIC_DEC:
        return n == 1 && IsReg(op[0], edx) ? std::optional{e} : std::nullopt;
    // A compare followed by a conditional move gives an unsigned minimum or maximum. With 7 in
    // r10d and 5 in ecx, cmovnbe replaces the 7 with 5 (minimum), while cmovb leaves the 7
    // (maximum).
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVB:
        if (n == 2 && IsReg(op[0], r10d) && IsReg(op[1], ecx)) {
            return e;
        }
        if (n == 2 && IsReg(op[0], r10d) && IsStackTop(op[1])) {
            e.needs_stack_slot = true;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_LEA: {
        if (n != 2 || !IsReg(op[0], rdi)) {
            return std::nullopt;
        }
        const auto ref = Mem(op[1], true);
        // A displacement of at least 64 bytes keeps the fill off the first sixteen dwords. The
        // upper end depends on the count in another instruction, so VerifyWalkerCode checks it.
        if (!ref || ref->base != ZYDIS_REGISTER_RSI || ref->indexed || ref->disp < 64 ||
            (ref->disp & 3) != 0) {
            return std::nullopt;
        }
        e.is_fill_start = true;
        return e;
    }
    case ZYDIS_MNEMONIC_STOSD:
        // Only the form of the instruction is judged here. Where it writes follows from the three
        // instructions before it, which the verifier inspects.
        if ((inst.attributes & ZYDIS_ATTRIB_HAS_REP) == 0) {
            return std::nullopt;
        }
        e.is_zero_fill = true;
        return e;
    case ZYDIS_MNEMONIC_JZ:
        if (n == 1 && op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op[0].imm.is_relative) {
            e.flow = Flow::Branch;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_JMP:
        if (n == 1 && op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op[0].imm.is_relative) {
            e.flow = Flow::Jump;
            return e;
        }
        return std::nullopt;
    case ZYDIS_MNEMONIC_RET:
        // A ret with an operand would also release stack of the caller, so only the bare form
        // passes.
        if (n == 0) {
            e.flow = Flow::Return;
            return e;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Pointer levels and pending offset operands: far more than any shader's
// table has, and 8 KiB of stack.
constexpr int kMaxStackDepth = 1024;

bool Refuse(const char* why, u64 offset) {
    LOG_WARNING("Render.Recompiler", "SRT walker code refused at byte {:#x}: {}", offset, why);
    return false;
}

} // namespace

// Decodes the code from end to end, then walks it once in order, carrying the stack depth along
// both fall-through and jumps. One pass is enough because jumps go forward only: every way into an
// instruction has been seen before the instruction is reached. It also means that the code can't
// loop. Returns true only from the ret that ends the code.
bool VerifyWalkerCode(std::span<const u8> code, u32 flat_size_dw) {
    if (code.empty() || code.size() > kSrtCodeAreaSize) {
        return Refuse("size out of range", 0);
    }
    const Common::DecoderImpl& decoder = Common::DecoderImpl::Instance();
    std::vector<Decoded> insts;
    for (u64 offset = 0; offset < code.size();) {
        Decoded& d = insts.emplace_back();
        d.offset = offset;
        // The decoder is given just the bytes that remain, so an instruction cut off at the end
        // fails to decode instead of being read past the span.
        if (ZYAN_FAILED(decoder.decodeInstruction(d.inst, d.ops.data(), code.data() + offset,
                                                  code.size() - offset))) {
            return Refuse("undecodable bytes", offset);
        }
        offset += d.inst.length;
    }
    // Stack depth on entry of every instruction, from the fall-through and
    // from the forward jumps seen so far.
    std::vector<std::optional<int>> depth_in(insts.size());
    // Marks instructions that a jump lands on, for the zero-fill check. An empty depth_in entry
    // means that no path has reached the instruction yet.
    std::vector<bool> jump_target(insts.size(), false);
    depth_in[0] = 0;
    const auto index_of = [&](u64 offset) -> std::optional<size_t> {
        const auto it = std::ranges::lower_bound(insts, offset, {}, &Decoded::offset);
        if (it == insts.end() || it->offset != offset) {
            return std::nullopt;
        }
        return static_cast<size_t>(it - insts.begin());
    };
    for (size_t i = 0; i < insts.size(); ++i) {
        const Decoded& d = insts[i];
        const auto effect = Classify(d, flat_size_dw);
        if (!effect) {
            return Refuse("instruction outside the walker's forms", d.offset);
        }
        // Happens after an unconditional jump when no earlier jump lands here. Without a known
        // depth, the stack rules can't be checked for it.
        if (!depth_in[i]) {
            return Refuse("unreachable instruction", d.offset);
        }
        const int depth = *depth_in[i];
        if (effect->needs_stack_slot && depth < 1) {
            return Refuse("stack access without a pushed slot", d.offset);
        }
        // The fill writes ecx dwords from rdi on, so both must be constants known here. A jump
        // into the middle of the sequence would arrive with other register values. The three
        // earlier instructions have already been classified in this loop, so their results can be
        // dereferenced.
        if (effect->is_zero_fill) {
            // lea rdi, [rsi + 4 * first]; mov ecx, count; xor eax, eax; rep stosd,
            // entered only at the lea.
            if (i < 3 || !Classify(insts[i - 3], flat_size_dw)->is_fill_start ||
                !Classify(insts[i - 2], flat_size_dw)->is_fill_count ||
                !Classify(insts[i - 1], flat_size_dw)->is_fill_clear || jump_target[i - 2] ||
                jump_target[i - 1] || jump_target[i]) {
                return Refuse("zero fill without its set-up", d.offset);
            }
            // With lea rdi, [rsi + 80] the fill starts at dword 20; a count of 12 fits a flat
            // buffer of 32 dwords exactly and 13 is refused. The count is cut to 32 bits because
            // ecx is all that the mov writes.
            const u64 first = static_cast<u64>(insts[i - 3].ops[1].mem.disp.value) / 4;
            const u64 count = insts[i - 2].ops[1].imm.value.u & 0xFFFFFFFFull;
            if (count == 0 || first + count > flat_size_dw) {
                return Refuse("zero fill outside the flat buffer", d.offset);
            }
        }
        const int depth_out = depth + effect->depth_change;
        // Below zero, a pop would take the walker's own return address.
        if (depth_out < 0) {
            return Refuse("pop without a push", d.offset);
        }
        if (depth_out > kMaxStackDepth) {
            return Refuse("deeper stack than any walker needs", d.offset);
        }
        const u64 next = d.offset + d.inst.length;
        if (effect->flow == Flow::Return) {
            if (i + 1 != insts.size()) {
                return Refuse("ret before the end", d.offset);
            }
            // ret takes its address from the top of the stack, so anything still pushed would be
            // used as the return address.
            if (depth != 0) {
                return Refuse("unbalanced stack at ret", d.offset);
            }
            return true;
        }
        if (effect->flow == Flow::Jump || effect->flow == Flow::Branch) {
            const s64 disp = d.ops[0].imm.value.s;
            if (disp < 0) {
                return Refuse("backward jump", d.offset);
            }
            // The displacement counts from the end of the jump: a 2-byte jump at offset 10 with
            // displacement 6 goes to 18. The target has to be the start of a decoded instruction;
            // otherwise the processor would run bytes in a grouping that was never classified.
            const auto target = index_of(next + static_cast<u64>(disp));
            if (!target) {
                return Refuse("jump outside the code or into an instruction", d.offset);
            }
            // Each instruction is checked with a single depth, so every path into it has to agree
            // on that depth.
            if (depth_in[*target] && *depth_in[*target] != depth_out) {
                return Refuse("paths meet with different stack depths", d.offset);
            }
            depth_in[*target] = depth_out;
            jump_target[*target] = true;
        }
        // An unconditional jump passes nothing to the instruction after it, while a branch hands
        // its depth to both successors.
        if (effect->flow != Flow::Jump && i + 1 < insts.size()) {
            if (depth_in[i + 1] && *depth_in[i + 1] != depth_out) {
                return Refuse("paths meet with different stack depths", next);
            }
            depth_in[i + 1] = depth_out;
        }
    }
    // The last instruction falls through, so execution would run on past the end of the code.
    return Refuse("no final ret", code.size());
}

// Copies the code behind what is already there and returns its address in the executable view, or
// null when the area isn't mapped or has too little room left. It does no checking of its own;
// RegisterWalkerCode verifies first. Space is never reclaimed, so a returned entry keeps its
// address.
const u8* AppendWalkerCode(std::span<const u8> code) {
    MapArea();
    const std::scoped_lock lock{g_area_mutex};
    const u8* const exec = g_exec_view.load(std::memory_order_relaxed);
    const u64 used = g_area_used.load(std::memory_order_relaxed);
    if (exec == nullptr || code.size() > kSrtCodeAreaSize - used) {
        return nullptr;
    }
    std::memcpy(g_write_view + used, code.data(), code.size());
    // Published after the copy, so whoever reads the new extent with acquire also sees the bytes
    // within it.
    g_area_used.store(used + code.size(), std::memory_order_release);
    return exec + used;
}

u64 WalkerCodeAreaUsed() {
    return g_area_used.load(std::memory_order_acquire);
}

// The handler is installed before anything else, so it is in place before the returned entry can
// run. Null means that the code was refused or could not be placed; flat_size_dw is the limit that
// the walker's flat buffer accesses are checked against.
const u8* RegisterWalkerCode(const u8* code, u64 size, u32 flat_size_dw) {
    RegisterSrtWalkerFaultHandler();
    if (code == nullptr || !VerifyWalkerCode({code, size}, flat_size_dw)) {
        LOG_WARNING("Render.Recompiler", "Cached SRT walker code refused; the shader is rebuilt");
        return nullptr;
    }
    const u8* const entry = AppendWalkerCode({code, size});
    if (entry == nullptr) {
        LOG_WARNING("Render.Recompiler", "The SRT walker code area is full");
    }
    return entry;
}

// May be called any number of times. The area is mapped here as well, under its own once flag, so
// nesting the two calls doesn't deadlock.
void RegisterSrtWalkerFaultHandler() {
    std::call_once(g_handler_once, [] {
        MapArea();
        // The handler decodes with this decoder: it must exist before the
        // first fault.
        static_cast<void>(Common::DecoderImpl::Instance());
        Core::SignalDispatch::Instance().RegisterAccessViolationHandler(SrtWalkerSignalHandler,
                                                                        Core::kSrtWalkerFaultPriority);
    });
}

// Returns true when the load was completed and the thread can go on, false to decline the fault.
// It takes no lock of this file and shares state with other threads through atomics alone, as the
// fault may strike at any walker load.
bool SrtWalkerSignalHandler(void* context, void* fault_address) {
    const u64 rip = Common::GetRip(context);
    const u8* const base = g_exec_view.load(std::memory_order_acquire);
    const u64 used = g_area_used.load(std::memory_order_acquire);
    const u64 start = reinterpret_cast<u64>(base);
    if (base == nullptr || rip < start || rip - start >= used) {
        return false;
    }
    if (runtime_fault_recover != nullptr) {
        return false;
    }
    ZydisDecodedInstruction inst;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    // Limits decoding to the bytes in use: with 6 bytes left before the end of the used area, at
    // most 6 are read.
    const u64 length = std::min<u64>(ZYDIS_MAX_INSTRUCTION_LENGTH, start + used - rip);
    if (ZYAN_FAILED(Common::DecoderImpl::Instance().decodeInstruction(
            inst, ops, reinterpret_cast<const void*>(rip), length)) ||
        inst.mnemonic != ZYDIS_MNEMONIC_MOV || inst.operand_count_visible != 2 ||
        ops[0].type != ZYDIS_OPERAND_TYPE_REGISTER || ops[1].type != ZYDIS_OPERAND_TYPE_MEMORY) {
        // Not a walker load: the fatal report follows.
        return false;
    }
    // With rdi at zero, further loads through it use addresses near null; where those are unmapped
    // they fault in turn and are handled here again.
    if (ops[0].reg.value == ZYDIS_REGISTER_RDI) {
        Common::SetGpr(context, Common::Gpr::Rdi, 0);
    } else if (ops[0].reg.value == ZYDIS_REGISTER_R10D) {
        // A 32-bit load clears the upper half of r10, so the whole register is set to zero.
        Common::SetGpr(context, Common::Gpr::R10, 0);
    } else if (ops[0].reg.value == ZYDIS_REGISTER_R10 && ops[1].mem.base == ZYDIS_REGISTER_RDI) {
        // Two table dwords read at once: each keeps what a load of it alone
        // reads, its value where it is readable (the pair may straddle the
        // end of a readable page), else zero.
        u64 address = Common::GetGpr(context, Common::Gpr::Rdi) +
                      static_cast<u64>(ops[1].mem.disp.has_displacement ? ops[1].mem.disp.value : 0);
        // The faulting load has not written its destination, so r10 still holds the index and the
        // address can be worked out again.
        if (ops[1].mem.index == ZYDIS_REGISTER_R10) {
            address += Common::GetGpr(context, Common::Gpr::R10);
        } else if (ops[1].mem.index != ZYDIS_REGISTER_NONE) {
            return false;
        }
        // For a load at 0x1FFC with the page at 0x2000 unreadable, the first word keeps its value
        // and the second becomes 0.
        std::array<u32, 2> words{};
        for (u64 i = 0; i < words.size(); ++i) {
            if (!Platform::SafeRead(address + 4 * i, &words[i], 4)) {
                words[i] = 0;
            }
        }
        // Same layout as the 64-bit load would give on this little-endian processor: the lower
        // address goes in the low half.
        Common::SetGpr(context, Common::Gpr::R10, u64{words[0]} | u64{words[1]} << 32);
    } else {
        return false;
    }
    // Without this step the thread would return to the same load and fault again. The report uses
    // the rip saved on entry, so it names the load and not its successor.
    Common::IncrementRip(context, inst.length);
    RecordReport(rip, reinterpret_cast<u64>(fault_address));
    return true;
}

void FlushSrtWalkerReports() {
    // The plain load spares the usual case a write to shared memory. The exchange then lets one of
    // several concurrent flushes take the count and scan; a report that arrives later raises the
    // count again for the next flush.
    if (g_pending_reports.load(std::memory_order_relaxed) == 0 ||
        g_pending_reports.exchange(0, std::memory_order_acq_rel) == 0) {
        return;
    }
    for (ReportSlot& slot : g_reports) {
        if (slot.state.load(std::memory_order_acquire) != kSlotPending) {
            continue;
        }
        u32 expected = kSlotPending;
        // Two flushes can overlap when new reports come in during a scan; the exchange lets just
        // one of them log the slot.
        if (!slot.state.compare_exchange_strong(expected, kSlotLogged,
                                                std::memory_order_acq_rel)) {
            continue;
        }
        const u64 rip = slot.rip.load(std::memory_order_relaxed);
        const u64 fault_address = slot.fault_address.load(std::memory_order_relaxed);
        LOG_WARNING("Render.Recompiler",
                    "SRT walker read a bad pointer at {}, fault address {}: zero for this draw",
                    reinterpret_cast<const void*>(rip),
                    reinterpret_cast<const void*>(fault_address));
    }
}

// Does nothing when the shader has no walker entry, leaving flat_buffer as it was. Otherwise
// flat_buffer must hold at least as many dwords as the flat size the code was verified with, since
// the walker makes no bounds checks while it runs.
void RunSrtWalker(const PersistentSrtInfo& srt, std::span<const u32> user_data, u32* flat_buffer) {
    if (srt.walker_entry == nullptr) {
        return;
    }
    using Walker = void (*)(const u32*, u32*);
    // The walker's first argument arrives in rdi as the root of the guest reads, the second in rsi
    // as the flat buffer, matching the bases that the verifier accepts.
    const Walker walker = reinterpret_cast<Walker>(const_cast<u8*>(srt.walker_entry));
    // The walker reads root pointers from all 16 registers' places: user
    // data of all 16 are read where they are, shorter user data from a copy
    // filled with zero.
    if (user_data.size() >= 16) {
        walker(user_data.data(), flat_buffer);
    } else {
        std::array<u32, 16> registers{};
        std::copy(user_data.begin(), user_data.end(), registers.begin());
        walker(registers.data(), flat_buffer);
    }
    // Runs after the walker has returned, outside the fault handler, where the logger can be used.
    FlushSrtWalkerReports();
}

} // namespace Shader
