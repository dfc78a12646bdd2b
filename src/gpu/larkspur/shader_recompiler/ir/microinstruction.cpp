#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

namespace {

bool HasSideEffects(Opcode op) {
    switch (op) {
    case Opcode::ConditionRef:
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Discard:
    case Opcode::DiscardCond:
    case Opcode::DebugPrint:
    case Opcode::Barrier:
    case Opcode::WorkgroupMemoryBarrier:
    case Opcode::DeviceMemoryBarrier:
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
    case Opcode::SetAttribute:
    case Opcode::SetPatch:
    case Opcode::SetTcsGenericAttribute:
    case Opcode::ImageWrite:
        return true;
    default:
        break;
    }
    const auto in = [op](Opcode first, Opcode last) {
        return static_cast<u32>(op) >= static_cast<u32>(first) &&
               static_cast<u32>(op) <= static_cast<u32>(last);
    };
    return in(Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64) ||
           in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
           in(Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

} // namespace

Inst::Inst(Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (IsPhi()) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(const Inst& base) : op{base.op}, flags{base.flags} {
    ASSERT_MSG(!base.IsPhi(), "Copying phi node");
    std::construct_at(&args);
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.args[index]);
    }
}

Inst::~Inst() {
    // Only the use records held by this instruction go; users elsewhere are
    // not touched (pools destroy whole programs at once).
    if (IsPhi()) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&args);
    }
}

size_t Inst::NumArgs() const {
    return IsPhi() ? phi_args.size() : NumArgsOf(op);
}

Value Inst::Arg(size_t index) const noexcept {
    if (IsPhi()) {
        return index < phi_args.size() ? phi_args[index].second : Value{};
    }
    return index < args.size() ? args[index] : Value{};
}

IR::Type Inst::Type() const {
    switch (op) {
    case Opcode::Phi:
        return static_cast<IR::Type>(static_cast<u32>(flags));
    case Opcode::GetVirtualRegister:
        return args[0].VirtualReg().type;
    default:
        return TypeOf(op);
    }
}

Block* Inst::GetParent() const {
    ASSERT(parent != nullptr);
    return parent;
}

Block* Inst::PhiBlock(size_t index) const {
    if (!IsPhi()) {
        UNREACHABLE_MSG("{} is not a Phi instruction", NameOf(op));
    }
    if (index >= phi_args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi_args[index].first;
}

bool Inst::MayHaveSideEffects() const noexcept {
    return HasSideEffects(op);
}

bool Inst::AreAllArgsImmediates() const {
    if (IsPhi()) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    const size_t num_args = NumArgsOf(op);
    return std::all_of(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(num_args),
                       [](const Value& value) { return value.Kind() != IR::Type::Opaque; });
}

void Inst::SetArg(size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, NameOf(op));
    }
    Value& slot = IsPhi() ? phi_args[index].second : args[index];
    if (slot.Kind() == IR::Type::Opaque) {
        UndoUse(slot.InstValue(), static_cast<u32>(index));
    }
    if (value.Kind() == IR::Type::Opaque) {
        Use(value.InstValue(), static_cast<u32>(index));
    }
    slot = value;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    if (value.Kind() == IR::Type::Opaque) {
        Use(value.InstValue(), static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

void Inst::ClearArgs() {
    if (IsPhi()) {
        for (size_t index = 0; index < phi_args.size(); ++index) {
            const Value& value = phi_args[index].second;
            if (value.Kind() == IR::Type::Opaque) {
                UndoUse(value.InstValue(), static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    for (size_t index = 0; index < args.size(); ++index) {
        if (args[index].Kind() == IR::Type::Opaque) {
            UndoUse(args[index].InstValue(), static_cast<u32>(index));
        }
        args[index] = Value{};
    }
}

void Inst::Invalidate() {
    ClearArgs();
    ReplaceOpcode(Opcode::Void);
}

void Inst::ReplaceOpcode(Opcode opcode) {
    if (opcode == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (IsPhi()) {
        // Callers clear a phi's operands before changing its opcode.
        std::destroy_at(&phi_args);
        std::construct_at(&args);
    }
    op = opcode;
}

void Inst::ReplaceUsesWith(Value value) {
    ASSERT_MSG(value.Kind() != IR::Type::Opaque || value.InstValue() != this,
               "Replacing the uses of an instruction with itself");
    // SetArg removes the record it rewrites, so the list shrinks each step.
    while (!uses.empty()) {
        const IR::Use use = uses.back();
        use.user->SetArg(use.operand, value);
    }
    Invalidate();
}

void Inst::Use(Inst* used, u32 operand) {
    used->uses.push_back({this, operand});
}

void Inst::UndoUse(Inst* used, u32 operand) {
    // A (user, operand) pair is recorded once. Search from the newest record:
    // ReplaceUsesWith undoes the last one each step, which keeps it linear.
    const IR::Use record{this, operand};
    auto& records = used->uses;
    const auto it = std::find(records.rbegin(), records.rend(), record);
    if (it != records.rend()) {
        records.erase(std::next(it).base());
    }
}

} // namespace Shader::IR
