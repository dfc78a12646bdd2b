// Global data share patching. The host has no memory that every wave shares,
// so each global data share access becomes an access to one storage buffer
// record (GdsBuffer) that all such accesses of the shader share. Append and
// consume counters become one atomic per lane: the guest adds the wave's
// active-lane count once and each lane adds its rank among the active lanes,
// so the rank is first taken out of the code that uses the counter.

#include <algorithm>
#include <optional>
#include <vector>
#include <string>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"

namespace Shader::Optimization {

namespace {

using IR::IREmitter;
using IR::Opcode;

/// A report guest code can reach: logged as the recompiler's own checks log,
/// then only this shader fails.
template <typename... Args>
[[noreturn]] void Fail(fmt::format_string<Args...> format, Args&&... args) {
    // The report is formatted once and then passed as an argument, so braces inside it are not
    // taken as a format again.
    const std::string report = fmt::format(format, std::forward<Args>(args)...);
    LOG_CRITICAL("Debug", "{}", report);
    throw Gcn::UntranslatableShader("{}", report);
}

// Returns null for immediates and empty values as well as for other opcodes, so the matchers below
// can go from operand to operand with one test each.
IR::Inst* InstOf(const IR::Value& v, Opcode op) {
    if (v.IsImmediate() || v.IsEmpty()) {
        return nullptr;
    }
    IR::Inst* const inst = v.InstValue();
    return inst->GetOpcode() == op ? inst : nullptr;
}

// Pass 0u or 1u: a plain int would be ambiguous between this overload and the bool one. The type
// test keeps immediates of other types from being read as U32.
bool IsImmediate(const IR::Value& v, u32 value) {
    return v.IsImmediate() && v.Type() == IR::Type::U32 && v.U32() == value;
}

bool IsImmediate(const IR::Value& v, bool value) {
    return v.IsImmediate() && v.Type() == IR::Type::U1 && v.U1() == value;
}

/// The addend of a masked count of the half (1 high, 0 low) of Ballot(exec),
/// or null when v is no such count.
std::optional<IR::Value> CountAddend(const IR::Value& v, const IR::Value& exec, bool high) {
    const IR::Inst* const count = InstOf(v, Opcode::MaskedBitCount32);
    // The half is named twice, by this flag and by the index of the extract below, and both must
    // agree with the one asked for.
    if (count == nullptr || !IsImmediate(count->Arg(2), high)) {
        return std::nullopt;
    }
    const IR::Inst* const half = InstOf(count->Arg(0), Opcode::CompositeExtractU32x2);
    if (half == nullptr || !IsImmediate(half->Arg(1), high ? 1u : 0u)) {
        return std::nullopt;
    }
    const IR::Inst* const unpack = InstOf(half->Arg(0), Opcode::UnpackUint2x32);
    if (unpack == nullptr) {
        return std::nullopt;
    }
    const IR::Inst* const ballot = InstOf(unpack->Arg(0), Opcode::Ballot);
    // The ballot must be of the same exec value as the counter's; a count over another mask is not
    // the rank within this wave's active lanes.
    if (ballot == nullptr || !(ballot->Arg(0) == exec)) {
        return std::nullopt;
    }
    return count->Arg(1);
}

/// The lane's rank: the low count of the high count of 0.
bool IsLaneRank(const IR::Value& v, const IR::Value& exec) {
    // Matched from the outside in: the low count must add to a high count, which must add to 0.
    // With lanes 0, 1 and 3 active, their ranks are 0, 1 and 2.
    const std::optional<IR::Value> high = CountAddend(v, exec, false);
    if (!high) {
        return false;
    }
    const std::optional<IR::Value> zero = CountAddend(*high, exec, true);
    return zero && IsImmediate(*zero, 0u);
}

/// The operand of a two-operand user that is not v.
IR::Value OtherOperand(const IR::Inst& user, const IR::Inst* v) {
    // An immediate or empty first operand cannot be v, so it is returned without asking for its
    // instruction.
    const IR::Value a = user.Arg(0);
    return !a.IsImmediate() && !a.IsEmpty() && a.InstValue() == v ? user.Arg(1) : a;
}

// Apart from the used types the record is the same for each access. It is marked as written for
// loads too, and carries no sharp or patch value since the buffer does not come from guest
// descriptors.
BufferResource GdsRecord(IR::Type used_types) {
    BufferResource record;
    record.inline_cbuf = {};
    record.flatbuf_word_mask = 0;
    record.used_types = used_types;
    record.buffer_type = BufferType::GdsBuffer;
    record.is_written = true;
    record.is_formatted = false;
    record.base_kind = SharpPatch::None;
    record.patch_value = 0;
    return record;
}

} // namespace

// Finds the one user with one of the given opcodes and ignores users with others. A user that
// takes the value in both operands appears twice among the uses but counts once; no match or two
// different ones fail the shader.
IR::Inst* FindUniqueUser(IR::Inst* inst, std::initializer_list<Opcode> opcodes) {
    IR::Inst* found = nullptr;
    for (const IR::Use& use : inst->Uses()) {
        if (std::ranges::find(opcodes, use.user->GetOpcode()) == opcodes.end() ||
            use.user == found) {
            continue;
        }
        if (found != nullptr) {
            Fail("Assertion Failed!");
        }
        found = use.user;
    }
    if (found == nullptr) {
        Fail("Assertion Failed!");
    }
    return found;
}

// Takes the lane's rank out of the code that uses an append or consume result. Two forms are
// handled: an add or subtract of a separately computed rank, and a rank count that starts from the
// counter instead of 0. Users with other opcodes are left alone.
void RemoveAppendBufferLaneOffset(IR::Inst& counter) {
    const bool is_consume = counter.GetOpcode() == Opcode::DataConsume;
    const IR::Value exec = counter.Arg(1);
    // The users are copied first, each once, because the replacements below change use lists; the
    // last one gives the counter new uses.
    std::vector<IR::Inst*> users;
    for (const IR::Use& use : counter.Uses()) {
        if (std::ranges::find(users, use.user) == users.end()) {
            users.push_back(use.user);
        }
    }
    for (IR::Inst* const user : users) {
        const Opcode op = user->GetOpcode();
        if (op == Opcode::IAdd32 || op == Opcode::ISub32) {
            IR::Value other = OtherOperand(*user, &counter);
            if (other.IsImmediate()) {
                // A constant may stand between the counter and the rank: 1 for both kinds, or -1
                // for a consume only. The rank is then looked for one step further, as in (counter
                // + 1) + rank.
                const s32 offset = static_cast<s32>(other.U32());
                if (offset != 1 && !(is_consume && offset == -1)) {
                    Fail("Assertion Failed!\nUnexpected constant offset {} to DataConsume result",
                         offset);
                }
                IR::Inst* const next = FindUniqueUser(user, {Opcode::IAdd32, Opcode::ISub32});
                other = OtherOperand(*next, user);
            }
            if (!IsLaneRank(other, exec)) {
                Fail("Assertion Failed!");
            }
            // With 0 in place of the rank, the add or subtract yields the counter value with just
            // its constant, if it has one.
            other.InstValue()->ReplaceUsesWith(IR::Value{0u});
            continue;
        }
        if (op == Opcode::MaskedBitCount32) {
            if (is_consume) {
                Fail("Assertion Failed!");
            }
            // Here the counter is the addend of the high count, whose result is the addend of the
            // low count, so the pair computes counter + rank without a separate add.
            const std::optional<IR::Value> addend = CountAddend(IR::Value{user}, exec, true);
            if (!addend || addend->IsImmediate() || addend->InstValue() != &counter) {
                Fail("Assertion Failed!");
            }
            IR::Inst* const low = FindUniqueUser(user, {Opcode::MaskedBitCount32});
            const std::optional<IR::Value> low_addend = CountAddend(IR::Value{low}, exec, false);
            if (!low_addend || low_addend->IsImmediate() ||
                low_addend->InstValue() != user) {
                Fail("Assertion Failed!");
            }
            // The low count holds the finished sum, so its users take the counter directly.
            low->ReplaceUsesWith(IR::Value{&counter});
        }
    }
}

// Adds the buffer record, emits the matching buffer operation right before the instruction and
// moves the uses over to it. An opcode with no counterpart fails the shader.
void PatchGlobalDataShareAccess(IR::Inst& inst, Info& info) {
    const Opcode op = inst.GetOpcode();
    IR::Type used = IR::Type::U32;
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        // Types are added to U32 rather than put in its place, so the record always includes the
        // 32-bit view.
        used = used | IR::Type::U16;
        break;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
    case Opcode::SharedAtomicIAdd64:
        // The 64-bit add too: the back end declares the 64-bit view it uses.
        used = used | IR::Type::U64;
        break;
    default:
        break;
    }
    const u32 index = Descriptors::Add(info, GdsRecord(used));
    const IR::U32 handle = IREmitter::Imm32(index);
    IR::Block& block = *inst.GetParent();
    IREmitter ir{block, block.Instructions().iterator_to(inst)};
    const IR::BufferInstInfo flags{};

    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        // This has to come before the uses move to the new atomic, since it finds the rank through
        // the uses of the old instruction.
        RemoveAppendBufferLaneOffset(inst);
        const IR::Value counter = inst.Arg(0);
        // With the counter at 10 and three active lanes, the guest adds 3 once and the lanes take
        // 10, 11 and 12 by rank. Here each lane adds 1 and gets one of the same values, in
        // whatever order the atomics run. The counter operand is passed as the index unshifted,
        // unlike the addresses below.
        const IR::Value result = op == Opcode::DataAppend
                                     ? ir.BufferAtomicIAdd(handle, counter, IREmitter::Imm32(1u), flags)
                                     : ir.BufferAtomicISub(handle, counter, IREmitter::Imm32(1u), flags);
        inst.ReplaceUsesWith(result);
        return;
    }
    const IR::U32 address{inst.Arg(0)};
    // Buffer operations index by element, so the byte address is divided by the element size:
    // address 24 is element 12 for 16 bits, 6 for 32 bits and 3 for 64 bits.
    const auto element = [&](u32 shift) {
        return IR::U32{ir.ShiftRightLogical(address, IREmitter::Imm32(shift))};
    };
    const auto replace = [&](const IR::Value& value) { inst.ReplaceUsesWith(value); };
    switch (op) {
    case Opcode::LoadSharedU16:
        return replace(ir.LoadBufferU16(handle, element(1), flags));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, handle, element(2), flags));
    case Opcode::LoadSharedU64:
        return replace(ir.LoadBufferU64(handle, element(3), flags));
    case Opcode::WriteSharedU16:
        // A store has no result to hand over, so the old instruction is invalidated; left as it
        // is, it would remain a second write.
        ir.StoreBufferU16(handle, element(1), IR::U16{inst.Arg(1)}, flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, element(2), inst.Arg(1), flags);
        return inst.Invalidate();
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(handle, element(3), IR::U64{inst.Arg(1)}, flags);
        return inst.Invalidate();
    case Opcode::SharedAtomicIAdd32:
        return replace(ir.BufferAtomicIAdd(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicIAdd64:
        return replace(ir.BufferAtomicIAdd(handle, element(3), IR::U64{inst.Arg(1)}, flags));
    case Opcode::SharedAtomicISub32:
        return replace(ir.BufferAtomicISub(handle, element(2), inst.Arg(1), flags));
    // Signed and unsigned forms share one emitter call and differ only in the flag computed from
    // the opcode; the maximum below works the same way.
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        return replace(ir.BufferAtomicIMin(handle, element(2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMin32, flags));
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        return replace(ir.BufferAtomicIMax(handle, element(2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMax32, flags));
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicAnd32:
        return replace(ir.BufferAtomicAnd(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicOr32:
        return replace(ir.BufferAtomicOr(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicXor32:
        return replace(ir.BufferAtomicXor(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicSwap32:
        return replace(ir.BufferAtomicSwap(handle, element(2), inst.Arg(1), flags));
    case Opcode::SharedAtomicRSub32:
        return replace(ir.BufferAtomicRSub(handle, element(2), inst.Arg(1), flags));
    // This and the compare-and-swap take two data operands, passed on in the order the instruction
    // has them.
    case Opcode::SharedAtomicMskOr32:
        return replace(ir.BufferAtomicMskOr(handle, element(2), inst.Arg(1), inst.Arg(2), flags));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(ir.BufferAtomicCmpSwap(handle, element(2), inst.Arg(1), inst.Arg(2), flags));
    default:
        Fail("Unreachable code!\nUnexpected opcode {}", IR::NameOf(op));
    }
}

} // namespace Shader::Optimization
