/*
 * Keeps an IR instruction's arguments and the use lists of the values it refers to in step.
 * Argument edits on phis and other opcodes alike register new references through Use and drop old
 * ones through UndoUse, so code that writes a slot directly must do both itself. Replacing a value
 * walks its use list backwards and edits each user through SetArg, then empties the replaced
 * instruction. Use lists that outgrow their inline record draw arrays from the arena of the used
 * value's block, and those arrays stay valid only until that arena is released.
 */
#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <bit>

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
    // Both ends are inclusive and compared by enum value, so the ranges below depend on the
    // declaration order of Opcode: an opcode inserted between two ends counts as having side
    // effects.
    const auto in = [op](Opcode first, Opcode last) {
        return static_cast<u32>(op) >= static_cast<u32>(first) &&
               static_cast<u32>(op) <= static_cast<u32>(last);
    };
    return in(Opcode::WriteSharedU16, Opcode::SharedAtomicCmpSwap64) ||
           in(Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32) ||
           in(Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// Expects at most one bit set. A type of value 8 has three trailing zeros and becomes kind 4,
// which TypeOfKind turns back into 1 << 3 = 8. Void has no bit to count and takes 0, the kind of a
// cleared slot.
u8 KindOf(IR::Type type) noexcept {
    return type == IR::Type::Void ? u8{0} : static_cast<u8>(std::countr_zero(static_cast<u32>(type)) + 1);
}

IR::Type TypeOfKind(u8 kind) noexcept {
    return kind == 0 ? IR::Type::Void : static_cast<IR::Type>(1u << (kind - 1));
}

// Maps 4 to 0, 8 to 1 and 16 to 2. A capacity below 4 would wrap to a huge index.
size_t SizeClass(u32 capacity) noexcept {
    return static_cast<size_t>(std::countr_zero(capacity)) - 2;
}

} // namespace

Use* UseArena::Allocate(u32 capacity) {
    std::vector<Use*>& reusable = free_arrays[SizeClass(capacity)];
    if (!reusable.empty()) {
        // A recycled array still holds its old records, so the caller must go by its own count.
        Use* const records = reusable.back();
        reusable.pop_back();
        return records;
    }
    // Arrays never span chunks. With 4092 of 4096 records used, a request for 8 opens a new chunk
    // and the last 4 records stay idle until Release.
    if (chunks.empty() || chunks.back().size - used < capacity) {
        AddChunk(std::max<size_t>(kChunkRecords, capacity));
    }
    Use* const records = chunks.back().records.get() + used;
    used += capacity;
    return records;
}

void UseArena::Free(Use* records, u32 capacity) {
    free_arrays[SizeClass(capacity)].push_back(records);
}

void UseArena::Release() {
    // These pointers lead into chunks that are about to be freed or handed out again from the
    // start, so none may survive.
    for (std::vector<Use*>& reusable : free_arrays) {
        reusable.clear();
    }
    if (chunks.size() > 1) {
        size_t total = 0;
        for (const Chunk& chunk : chunks) {
            total += chunk.size;
        }
        chunks.clear();
        AddChunk(total);
    }
    // Needed when a single chunk is kept, since AddChunk did not run to reset the count.
    used = 0;
}

void UseArena::AddChunk(size_t size) {
    chunks.push_back(Chunk{std::make_unique_for_overwrite<Use[]>(size), size});
    used = 0;
}

Inst::Inst(Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (IsPhi()) {
        phi = new PhiData{};
        return;
    }
    // Makes the inline payloads the active union member, which WidenArgs then copies from.
    arg_bits = {};
    if (NumArgsOf(op) > kInlineArgs) {
        WidenArgs();
    }
}

Inst::Inst(Opcode op_, u32 flags_, PhiData* phi_data) noexcept : op{op_}, flags{flags_} {
    ASSERT(IsPhi());
    phi = phi_data;
    // On a phi this marks the PhiData as borrowed, so neither the destructor nor ReplaceOpcode
    // deletes it.
    wide_args = 1;
}

Inst::Inst(const Inst& base) : op{base.op}, flags{base.flags} {
    ASSERT_MSG(!base.IsPhi(), "Copying phi node");
    arg_bits = {};
    const size_t num_args = NumArgsOf(op);
    if (num_args > kInlineArgs) {
        WidenArgs();
    }
    // Going through SetArg, rather than copying the bits, records the copy as a user of each
    // instruction it refers to.
    for (size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.LoadArg(index));
    }
}

Inst::~Inst() {
    // Only the use records held by this instruction go; users elsewhere are
    // not touched (pools destroy whole programs at once).
    if (IsPhi()) {
        if (wide_args == 0) {
            delete phi;
        }
    } else if (wide_args != 0) {
        delete[] wide_bits;
    }
}

void Inst::WidenArgs() {
    if (wide_args != 0) {
        return;
    }
    u64* const bits = new u64[kMaxArgs]{};
    // The copy must precede the assignment to wide_bits, which overlays arg_bits in the union. The
    // three slots beyond the inline ones stay zero.
    std::copy(arg_bits.begin(), arg_bits.end(), bits);
    wide_bits = bits;
    wide_args = 1;
}

Value Inst::LoadArg(size_t index) const noexcept {
    if (index >= NumArgSlots()) {
        return Value{};  // a slot that no argument of this opcode reaches
    }
    Value value;
    value.type = TypeOfKind(arg_kinds[index]);
    std::memcpy(static_cast<void*>(&value.inst), ArgBits() + index, sizeof(u64));
    return value;
}

// Writes the slot only. The caller checks the index and updates the use records.
void Inst::StoreArg(size_t index, const Value& value) noexcept {
    static_assert(sizeof(value.inst) == sizeof(u64));
    arg_kinds[index] = KindOf(value.type);
    std::memcpy(ArgBits() + index, static_cast<const void*>(&value.inst), sizeof(u64));
}

size_t Inst::NumArgs() const {
    return IsPhi() ? phi->args.size() : NumArgsOf(op);
}

Value Inst::Arg(size_t index) const noexcept {
    if (IsPhi()) {
        return index < phi->args.size() ? phi->args[index].second : Value{};
    }
    return index < kMaxArgs ? LoadArg(index) : Value{};
}

IR::Type Inst::Type() const {
    switch (op) {
    case Opcode::Phi:
        // A phi's type lives in the low 32 bits of its flags, so SetFlags on a phi changes its
        // type.
        return static_cast<IR::Type>(static_cast<u32>(flags));
    case Opcode::GetVirtualRegister:
        return LoadArg(0).VirtualReg().type;
    default:
        return TypeOf(op);
    }
}

const RegTag& Inst::GetRegTag() const noexcept {
    static constexpr RegTag kNone{};
    return IsPhi() ? phi->reg_tag : kNone;
}

void Inst::SetRegTag(const RegTag& tag) {
    if (IsPhi()) {
        phi->reg_tag = tag;
    } else {
        // Other opcodes accept the empty tag, so clearing a tag needs no opcode check.
        ASSERT_MSG(tag == RegTag{}, "Only a phi stands for a register");
    }
}

void Inst::SetSccIndex(u32 index) {
    if (IsPhi()) {
        phi->scc_index = index;
    } else {
        ASSERT_MSG(index == 0, "Only phis have a component");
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
    if (index >= phi->args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi->args[index].first;
}

bool Inst::MayHaveSideEffects() const noexcept {
    return HasSideEffects(op);
}

bool Inst::AreAllArgsImmediates() const {
    if (IsPhi()) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        if (ArgIsInst(index)) {
            return false;
        }
    }
    return true;
}

void Inst::SetArg(size_t index, Value value) {
    if (index >= NumArgs()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, NameOf(op));
    }
    if (IsPhi()) {
        Value& slot = phi->args[index].second;
        if (slot.Kind() == IR::Type::Opaque) {
            // The old record goes while the slot still names the instruction that holds it.
            UndoUse(slot.InstValue(), static_cast<u32>(index));
        }
        if (value.Kind() == IR::Type::Opaque) {
            Use(value.InstValue(), static_cast<u32>(index));
        }
        slot = value;
        return;
    }
    if (ArgIsInst(index)) {
        UndoUse(LoadArg(index).InstValue(), static_cast<u32>(index));
    }
    if (value.Kind() == IR::Type::Opaque) {
        Use(value.InstValue(), static_cast<u32>(index));
    }
    StoreArg(index, value);
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    if (value.Kind() == IR::Type::Opaque) {
        // The size before the append is the new operand's index, the number later edits use to
        // find this record.
        Use(value.InstValue(), static_cast<u32>(phi->args.size()));
    }
    phi->args.emplace_back(predecessor, value);
}

void Inst::ClearArgs() {
    if (IsPhi()) {
        for (size_t index = 0; index < phi->args.size(); ++index) {
            const Value& value = phi->args[index].second;
            if (value.Kind() == IR::Type::Opaque) {
                UndoUse(value.InstValue(), static_cast<u32>(index));
            }
        }
        phi->args.clear();
        return;
    }
    u64* const bits = ArgBits();
    // Covers every slot, not just the opcode's arity, because ReplaceOpcode can leave arguments
    // behind when it moves to an opcode with fewer.
    for (size_t index = 0; index < NumArgSlots(); ++index) {
        if (ArgIsInst(index)) {
            UndoUse(LoadArg(index).InstValue(), static_cast<u32>(index));
        }
        arg_kinds[index] = 0;
        bits[index] = 0;
    }
}

void Inst::Invalidate() {
    // Must come first: ReplaceOpcode discards a phi's operands without undoing their uses.
    ClearArgs();
    ReplaceOpcode(Opcode::Void);
}

void Inst::ReplaceOpcode(Opcode opcode) {
    if (opcode == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (IsPhi()) {
        // Callers clear a phi's operands before changing its opcode.
        if (wide_args == 0) {
            delete phi;
        }
        // A borrowed phi has this set, and leaving it would make ArgBits treat the union as a heap
        // array.
        wide_args = 0;
        arg_bits = {};
        arg_kinds = {};
    }
    if (NumArgsOf(opcode) > kInlineArgs) {
        WidenArgs();
    }
    op = opcode;
    if (parent != nullptr && opcode != Opcode::Void) {
        parent->RecordOpcode(opcode);
    }
}

void Inst::ReplaceUsesWith(Value value) {
    // With itself as the value, SetArg would remove each record and add it straight back, so the
    // loop would never end.
    ASSERT_MSG(value.Kind() != IR::Type::Opaque || value.InstValue() != this,
               "Replacing the uses of an instruction with itself");
    // SetArg removes the record it rewrites, so the list shrinks each step.
    while (!uses.empty()) {
        // Copied, because SetArg erases the record from this list. Users recorded as A, B, C are
        // appended to the new value's list as C, B, A.
        const IR::Use use = uses.back();
        use.user->SetArg(use.operand, value);
    }
    Invalidate();
}

void Inst::Use(Inst* used, u32 operand) {
    // The arena is looked up only when the records grow: most values have
    // room for the next record, and their block need not be read.
    used->uses.push_back({this, operand}, [used] {
        // The arena belongs to the block of the used value, not of the user; a value without a
        // parent grows on the heap.
        return used->parent != nullptr ? used->parent->GetUseArena() : nullptr;
    });
}

void Inst::UndoUse(Inst* used, u32 operand) {
    // A (user, operand) pair is recorded once. Search from the newest record:
    // ReplaceUsesWith undoes the last one each step, which keeps it linear.
    const IR::Use record{this, operand};
    auto& records = used->uses;
    const auto it = std::find(records.rbegin(), records.rend(), record);
    if (it != records.rend()) {
        // A reverse iterator's base lies one past its element, so stepping once more before taking
        // the base gives the match itself. For the newest of three records that is end() - 1.
        records.erase(std::next(it).base());
    }
}

} // namespace Shader::IR
