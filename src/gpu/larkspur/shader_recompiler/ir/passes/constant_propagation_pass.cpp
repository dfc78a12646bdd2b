/*
 * Simplifies IR instructions whose results can be worked out before the shader runs. The pass
 * hands every instruction to ConstantPropagation, which picks a helper by opcode. The helpers
 * evaluate operations on immediates, cancel an operation against its inverse, drop neutral
 * operands and trace vector components back to the values they were built from. A successful fold
 * mostly redirects the uses of the instruction to the simpler value, though some rewrite its
 * operands or opcode in place. An instruction that fits no rule keeps its meaning, so a helper may
 * give up at any point before it changes something.
 */
#include <bit>
#include <optional>
#include <type_traits>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {
namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

// Opaque is the kind of a value that an instruction produces; the folds below treat the other
// kinds as immediates.
bool IsInst(const Value& value) {
    return value.Kind() == Type::Opaque;
}

/// The producing instruction of value when it has the given opcode.
Inst* InstOf(const Value& value, Opcode op) {
    // The kind is tested first because InstValue is meaningful only for a value that an
    // instruction produces.
    if (!IsInst(value) || value.InstValue()->GetOpcode() != op) {
        return nullptr;
    }
    return value.InstValue();
}

// Reads an immediate as the C++ type a fold computes with. Signed types reinterpret the stored
// unsigned bits, so 0xFFFFFFFF read as s32 is -1. The type must match the kind the operand holds;
// a type not listed here fails to compile.
template <typename T>
T Arg(const Value& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value.U1();
    } else if constexpr (std::is_same_v<T, u32>) {
        return value.U32();
    } else if constexpr (std::is_same_v<T, s32>) {
        return static_cast<s32>(value.U32());
    } else if constexpr (std::is_same_v<T, u64>) {
        return value.U64();
    } else if constexpr (std::is_same_v<T, s64>) {
        return static_cast<s64>(value.U64());
    } else if constexpr (std::is_same_v<T, f32>) {
        return value.F32();
    } else {
        static_assert(std::is_same_v<T, f64>);
        return value.F64();
    }
}

template <typename... Args, size_t... I>
auto CallWithArgs(const Inst& inst, auto&& func, std::index_sequence<I...>) {
    return func(Arg<Args>(inst.Arg(I))...);
}

/// Replaces inst with func applied to its operands when all are immediates.
/// func returns the folded value, or an empty optional for operands that
/// have no defined result (the instruction then stays).
template <typename... Args, typename Func>
bool FoldWhenAllImmediates(Inst& inst, Func&& func) {
    // The typed reads below need immediates, so one operand produced by an instruction ends the
    // fold here.
    if (!inst.AreAllArgsImmediates()) {
        return false;
    }
    // The index sequence has one entry for each listed type, so the type list must name the
    // instruction's operands in order and in full.
    const auto result = CallWithArgs<Args...>(inst, func, std::index_sequence_for<Args...>{});
    using Result = std::remove_cvref_t<decltype(result)>;
    if constexpr (std::is_same_v<Result, std::optional<Value>>) {
        if (!result) {
            return false;
        }
        inst.ReplaceUsesWith(*result);
    } else {
        // The C++ type of the result decides the kind of the new immediate: a lambda returning
        // bool gives a U1, one returning u32 gives a U32. It must therefore agree with the result
        // type of the opcode.
        inst.ReplaceUsesWith(Value{result});
    }
    return true;
}

// A discard whose condition is known becomes unconditional when the condition is true and
// disappears when it is false. It is changed in place because its effect, not a result, is what
// matters.
void FoldDiscardCond(Inst& inst) {
    const Value cond = inst.Arg(0);
    if (IsInst(cond)) {
        return;
    }
    if (IR::U1{cond}.U1()) {
        // The arguments go while the opcode is still the one they belong to.
        inst.ClearArgs();
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        inst.Invalidate();
    }
}

/// For opcode pairs: the width of a U32 composite opcode and its construct /
/// extract / insert partners.
struct CompositeOps {
    Opcode construct;
    Opcode extract;
    Opcode insert;
};

// Finds a family by any of its three opcodes. Callers dereference the result without a test, so an
// opcode sent to the composite folds must have a row in this table.
std::optional<CompositeOps> CompositeFamily(Opcode op) {
    constexpr CompositeOps kFamilies[] = {
        {Opcode::CompositeConstructU32x2, Opcode::CompositeExtractU32x2,
         Opcode::CompositeInsertU32x2},
        {Opcode::CompositeConstructU32x3, Opcode::CompositeExtractU32x3,
         Opcode::CompositeInsertU32x3},
        {Opcode::CompositeConstructU32x4, Opcode::CompositeExtractU32x4,
         Opcode::CompositeInsertU32x4},
        {Opcode::CompositeConstructF32x2, Opcode::CompositeExtractF32x2,
         Opcode::CompositeInsertF32x2},
        {Opcode::CompositeConstructF32x3, Opcode::CompositeExtractF32x3,
         Opcode::CompositeInsertF32x3},
        {Opcode::CompositeConstructF32x4, Opcode::CompositeExtractF32x4,
         Opcode::CompositeInsertF32x4},
    };
    for (const CompositeOps& family : kFamilies) {
        if (family.construct == op || family.extract == op || family.insert == op) {
            return family;
        }
    }
    return std::nullopt;
}

// Replaces a vector rebuilt from the components of another by that other vector:
// Construct(Extract(v, 0), Extract(v, 1)) becomes v. The components must be complete, in order and
// from one source.
void FoldCompositeConstruct(Inst& inst) {
    // Asking for the extract opcode of the same family also ensures that v has the same width and
    // component type; the first two components of a four-component vector do not match.
    const Opcode extract = CompositeFamily(inst.GetOpcode())->extract;
    Value vector;
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        const Inst* const element = InstOf(inst.Arg(i), extract);
        if (element == nullptr) {
            return;
        }
        const Value index = element->Arg(1);
        // The index has to equal the position, so a swizzle such as (v.y, v.x) stays as it is.
        if (index.Kind() != Type::U32 || index.U32() != i) {
            return;
        }
        if (i == 0) {
            vector = element->Arg(0);
        } else if (element->Arg(0) != vector) {
            return;
        }
    }
    inst.ReplaceUsesWith(vector);
}

// Follows a chain of inserts back to the value that supplies component index. For
// Extract(Insert(Construct(a, b), c, 0), 1) the insert writes component 0 and is stepped over, and
// the construct then gives b. The result is empty when the chain ends in anything else.
std::optional<Value> FoldCompositeExtractImpl(Value value, Opcode insert, Opcode construct,
                                              u32 index) {
    while (IsInst(value)) {
        const Inst* const inner = value.InstValue();
        if (inner->GetOpcode() == construct) {
            return inner->Arg(index);
        }
        if (inner->GetOpcode() != insert) {
            break;
        }
        const Value insert_index = inner->Arg(2);
        // An insert at an index not known here might overwrite the wanted component, so looking
        // past it could return a stale value.
        if (insert_index.Kind() != Type::U32) {
            break;
        }
        // The walk meets the latest insert first, so the first match is the one that counts.
        if (insert_index.U32() == index) {
            return inner->Arg(1);
        }
        value = inner->Arg(0);
    }
    return std::nullopt;
}

void FoldCompositeExtract(Inst& inst) {
    const Value vector = inst.Arg(0);
    const Value index = inst.Arg(1);
    if (!IsInst(vector) || index.Kind() != Type::U32) {
        return;
    }
    const CompositeOps family = *CompositeFamily(inst.GetOpcode());
    if (const auto element =
            FoldCompositeExtractImpl(vector, family.insert, family.construct, index.U32())) {
        inst.ReplaceUsesWith(*element);
    }
}

void FoldSelect(Inst& inst) {
    const Value cond = inst.Arg(0);
    // A U1 kind means that the condition is an immediate, so one of the two operands is chosen for
    // good.
    if (cond.Kind() == Type::U1) {
        inst.ReplaceUsesWith(cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // Selecting true or false by a condition gives the condition itself. This holds only for the
    // U1 form, where the result has the same type as the condition.
    if (inst.GetOpcode() == Opcode::SelectU1 && inst.Arg(1) == Value{true} &&
        inst.Arg(2) == Value{false}) {
        inst.ReplaceUsesWith(cond);
    }
}

// Cancels a cast of the opposite cast first, then evaluates a cast of an immediate. Both the
// operand kind and the opcode are checked, so an operand of another kind is left alone.
void FoldBitCast(Inst& inst, Opcode inverse) {
    const Value arg = inst.Arg(0);
    if (const Inst* const inner = InstOf(arg, inverse)) {
        inst.ReplaceUsesWith(inner->Arg(0));
        return;
    }
    if (arg.Kind() == Type::U32 && inst.GetOpcode() == Opcode::BitCastF32U32) {
        inst.ReplaceUsesWith(Value{std::bit_cast<f32>(arg.U32())});
    } else if (arg.Kind() == Type::F32 && inst.GetOpcode() == Opcode::BitCastU32F32) {
        inst.ReplaceUsesWith(Value{std::bit_cast<u32>(arg.F32())});
    }
}

/// An operation whose operand is its partner's result gives the partner's operand.
bool FoldInverseFunc(Inst& inst, Opcode inverse) {
    if (const Inst* const inner = InstOf(inst.Arg(0), inverse)) {
        inst.ReplaceUsesWith(inner->Arg(0));
        return true;
    }
    return false;
}

// Cancels an unpack of its own pack, or splits a 64-bit immediate into a vector of two words. The
// split needs the block because it emits a new instruction.
void FoldUnpack32x2(Block& block, Inst& inst, Opcode pack) {
    if (FoldInverseFunc(inst, pack)) {
        return;
    }
    const Value arg = inst.Arg(0);
    u64 bits = 0;
    if (arg.Kind() == Type::U64) {
        bits = arg.U64();
    } else if (arg.Kind() == Type::F64) {
        bits = std::bit_cast<u64>(arg.F64());
    } else {
        return;
    }
    // The emitter stands at inst, so the new vector is in place before the uses it takes over. The
    // low word is component 0: 0x0000000200000001 gives (1, 2).
    IR::IREmitter ir{block, block.Instructions().iterator_to(inst)};
    const Value vector = ir.CompositeConstruct(IR::IREmitter::Imm32(static_cast<u32>(bits)),
                                               IR::IREmitter::Imm32(static_cast<u32>(bits >> 32)));
    inst.ReplaceUsesWith(vector);
}

// Folds an operation that must be both commutative and associative, since constants are regrouped
// across two instructions. Returns false when the result was a constant and the caller has nothing
// left to do. On true, inst is still in use and a single immediate operand has been moved to
// Arg(1), where callers look for neutral values.
template <typename Op>
bool FoldCommutative(Inst& inst, Op op) {
    const Value lhs = inst.Arg(0);
    const Value rhs = inst.Arg(1);
    const bool lhs_imm = lhs.IsImmediate();
    const bool rhs_imm = rhs.IsImmediate();
    using T = decltype(op(lhs, rhs));
    if (lhs_imm && rhs_imm) {
        inst.ReplaceUsesWith(Value{op(lhs, rhs)});
        return false;
    }
    const Opcode self = inst.GetOpcode();
    if (lhs_imm && !rhs_imm) {
        // Merges constants through an inner operation of the same opcode: 3 + (x + 4) becomes x +
        // 7. Only the inner right operand is tested, as that is where this function puts a lone
        // immediate. The inner instruction itself is not changed, so its other users are
        // unaffected.
        const Inst* const inner = InstOf(rhs, self);
        if (inner != nullptr && inner->Arg(1).IsImmediate()) {
            const Value inner_arg = inner->Arg(0);
            const T folded = op(lhs, inner->Arg(1));
            inst.SetArg(0, inner_arg);
            inst.SetArg(1, Value{folded});
        } else {
            inst.SetArg(0, rhs);
            inst.SetArg(1, lhs);
        }
    }
    // The mirrored case, (x + 4) + 3. The flags describe the operands as they were on entry, so an
    // instruction rewritten by the block above does not come through here as well.
    if (!lhs_imm && rhs_imm) {
        const Inst* const inner = InstOf(lhs, self);
        if (inner != nullptr && inner->Arg(1).IsImmediate()) {
            const Value inner_arg = inner->Arg(0);
            const T folded = op(rhs, inner->Arg(1));
            inst.SetArg(0, inner_arg);
            inst.SetArg(1, Value{folded});
        }
    }
    return true;
}

void FoldAdd(Inst& inst) {
    if (!FoldCommutative(inst, [](Value a, Value b) { return a.U32() + b.U32(); })) {
        return;
    }
    // Testing the right side is enough after FoldCommutative. Merged constants can also end up
    // here: (x + 1) + 0xFFFFFFFF wraps to x + 0 and gives x.
    if (inst.Arg(1) == Value{0u}) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

void FoldMul(Inst& inst) {
    if (!FoldCommutative(inst, [](Value a, Value b) { return a.U32() * b.U32(); })) {
        return;
    }
    const Value rhs = inst.Arg(1);
    // Factor 1 leaves the other operand and factor 0 gives 0, whatever the other operand is.
    // Merged factors may wrap to 0, as 2 * 0x80000000 does.
    if (rhs == Value{1u}) {
        inst.ReplaceUsesWith(inst.Arg(0));
    } else if (rhs == Value{0u}) {
        inst.ReplaceUsesWith(Value{0u});
    }
}

void FoldLogical(Inst& inst, bool is_and) {
    const auto op = [is_and](Value a, Value b) {
        return is_and ? (a.U1() && b.U1()) : (a.U1() || b.U1());
    };
    if (!FoldCommutative(inst, op)) {
        return;
    }
    // One known operand settles the operation: x && true and x || false give x, x && false gives
    // false and x || true gives true.
    const Value rhs = inst.Arg(1);
    if (!rhs.IsImmediate()) {
        return;
    }
    if (is_and) {
        inst.ReplaceUsesWith(rhs.U1() ? inst.Arg(0) : Value{false});
    } else {
        inst.ReplaceUsesWith(rhs.U1() ? Value{true} : inst.Arg(0));
    }
}

void FoldLogicalNot(Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(Value{!value.U1()});
        return;
    }
    // A double negation gives back the inner operand.
    if (const Inst* const inner = InstOf(value, Opcode::LogicalNot)) {
        inst.ReplaceUsesWith(inner->Arg(0));
    }
}

// InverseBallot asks whether the current invocation's bit is set in a mask. Applied to a Ballot,
// it returns the condition that was balloted. A full mask is true and an empty one false for every
// invocation; a partial constant mask depends on the invocation and stays.
void FoldInverseBallot(Inst& inst) {
    const Value mask = inst.Arg(0);
    if (const Inst* const ballot = InstOf(mask, Opcode::Ballot)) {
        inst.ReplaceUsesWith(ballot->Arg(0));
    } else if (mask == Value{~u64{0}}) {
        inst.ReplaceUsesWith(Value{true});
    } else if (mask == Value{u64{0}}) {
        inst.ReplaceUsesWith(Value{false});
    }
}

// Bit-field helpers: operands outside the field width have no defined result
// and are left unfolded.
std::optional<Value> UExtract(u32 base, u32 offset, u32 count) {
    // The sum is taken in 64 bits so that a huge offset cannot wrap past the test. A count of 32
    // is allowed, as the mask is 64 bits wide too, and a count of 0 gives 0.
    if (u64{offset} + count > 32) {
        return std::nullopt;
    }
    const u64 mask = (u64{1} << count) - 1;
    return Value{static_cast<u32>((u64{base} >> offset) & mask)};
}

std::optional<Value> SExtract(u32 base, u32 offset, u32 count) {
    // A count of 0 is refused here because the final shift would then be by 32, which C++ leaves
    // undefined.
    if (count == 0 || count > 32 || u64{offset} + count > 32) {
        return std::nullopt;
    }
    // Moves the field to the top so that the signed shift back copies its highest bit. Base 0xF0
    // with offset 4 and count 4 becomes 0xF0000000, then 0xFFFFFFFF, which is -1.
    const s32 shifted = static_cast<s32>(base << (32 - offset - count));
    return Value{static_cast<u32>(shifted >> (32 - count))};
}

template <typename T>
std::optional<Value> Insert(T base, T insert, u32 offset, u32 count) {
    constexpr u32 kBits = sizeof(T) * 8;
    // A count of the full width is left unfolded as well, because the shift that builds the mask
    // would be undefined. The first two tests also keep offset + count from wrapping.
    if (offset >= kBits || count >= kBits || offset + count > kBits) {
        return std::nullopt;
    }
    // With base 0xFFFF, insert 0xA, offset 4 and count 4 the mask is 0xF0 and the result is
    // 0xFFAF. Bits of insert above the field are masked off.
    const T mask = static_cast<T>(((T{1} << count) - 1) << offset);
    return Value{static_cast<T>((base & ~mask) | ((insert << offset) & mask))};
}

} // namespace

// Tries the folds for one instruction, once. The block is needed only by the unpack folds that
// emit a new instruction.
void ConstantPropagation(Block& block, Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::DiscardCond:
        return FoldDiscardCond(inst);
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst);
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast(inst, Opcode::BitCastF32U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast(inst, Opcode::BitCastU32F32);
    case Opcode::PackUint2x32:
        FoldInverseFunc(inst, Opcode::UnpackUint2x32);
        return;
    case Opcode::UnpackUint2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
    case Opcode::PackDouble2x32:
        FoldInverseFunc(inst, Opcode::UnpackDouble2x32);
        return;
    case Opcode::UnpackDouble2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);

// Makes both cases of a pair, so the two operations cancel whichever of them is the outer one.
#define INVERSE_PAIR(pack, unpack)                                                             \
    case Opcode::pack:                                                                         \
        FoldInverseFunc(inst, Opcode::unpack);                                                 \
        return;                                                                                \
    case Opcode::unpack:                                                                       \
        FoldInverseFunc(inst, Opcode::pack);                                                   \
        return;
        INVERSE_PAIR(PackUnorm2x16, UnpackUnorm2x16)
        INVERSE_PAIR(PackSnorm2x16, UnpackSnorm2x16)
        INVERSE_PAIR(PackUint2x16, UnpackUint2x16)
        INVERSE_PAIR(PackSint2x16, UnpackSint2x16)
        INVERSE_PAIR(PackHalf2x16, UnpackHalf2x16)
        INVERSE_PAIR(PackUnorm4x8, UnpackUnorm4x8)
        INVERSE_PAIR(PackSnorm4x8, UnpackSnorm4x8)
        INVERSE_PAIR(PackUint4x8, UnpackUint4x8)
        INVERSE_PAIR(PackSint4x8, UnpackSint4x8)
        INVERSE_PAIR(PackUfloat10_11_11, UnpackUfloat10_11_11)
        INVERSE_PAIR(PackUnorm2_10_10_10, UnpackUnorm2_10_10_10)
        INVERSE_PAIR(PackSnorm2_10_10_10, UnpackSnorm2_10_10_10)
        INVERSE_PAIR(PackUint2_10_10_10, UnpackUint2_10_10_10)
        INVERSE_PAIR(PackSint2_10_10_10, UnpackSint2_10_10_10)
        INVERSE_PAIR(ConvertF16F32, ConvertF32F16)
#undef INVERSE_PAIR

    case Opcode::FPNeg32:
        // Flipping the sign bit turns 0.0 into -0.0, which a subtraction from zero would not do.
        FoldWhenAllImmediates<f32>(
            inst, [](f32 a) { return std::bit_cast<f32>(std::bit_cast<u32>(a) ^ 0x80000000u); });
        return;
    case Opcode::IAdd32:
        return FoldAdd(inst);
    case Opcode::ISub32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a - b; });
        return;
    case Opcode::IMul32:
        return FoldMul(inst);
    case Opcode::UDiv32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) -> std::optional<Value> {
            // The division would be undefined here in the recompiler itself, so the instruction
            // stays in the shader.
            if (b == 0) {
                return std::nullopt;
            }
            return Value{a / b};
        });
        return;
    case Opcode::UMod32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) -> std::optional<Value> {
            if (b == 0) {
                return std::nullopt;
            }
            return Value{a % b};
        });
        return;
    case Opcode::ShiftLeftLogical32:
        // Only the low five bits of the count are used, so a count of 33 shifts by 1; an unmasked
        // count of 32 or more is undefined in C++.
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a << (b & 31); });
        return;
    case Opcode::ShiftRightLogical32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a >> (b & 31); });
        return;
    case Opcode::ShiftRightArithmetic32:
        // The signed operand makes the shift copy the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000. The cast back is needed because the result is stored as a U32.
        FoldWhenAllImmediates<s32, u32>(
            inst, [](s32 a, u32 b) { return static_cast<u32>(a >> (b & 31)); });
        return;
    case Opcode::BitwiseAnd32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a & b; });
        return;
    case Opcode::BitwiseOr32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a | b; });
        return;
    case Opcode::BitwiseXor32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a ^ b; });
        return;
    case Opcode::BitwiseNot32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return ~a; });
        return;
    case Opcode::BitwiseAnd64:
        FoldWhenAllImmediates<u64, u64>(inst, [](u64 a, u64 b) { return a & b; });
        return;
    case Opcode::BitwiseOr64:
        FoldWhenAllImmediates<u64, u64>(inst, [](u64 a, u64 b) { return a | b; });
        return;
    case Opcode::BitFieldUExtract:
        FoldWhenAllImmediates<u32, u32, u32>(inst, UExtract);
        return;
    case Opcode::BitFieldSExtract:
        FoldWhenAllImmediates<u32, u32, u32>(inst, SExtract);
        return;
    case Opcode::BitFieldInsert32:
        FoldWhenAllImmediates<u32, u32, u32, u32>(inst, Insert<u32>);
        return;
    case Opcode::BitFieldInsert64:
        // Base and insert are 64 bits wide, while offset and count remain 32-bit operands.
        FoldWhenAllImmediates<u64, u64, u32, u32>(inst, Insert<u64>);
        return;
    case Opcode::BitReverse32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) {
            u32 result = 0;
            for (u32 bit = 0; bit < 32; ++bit) {
                // Bit 0 moves to bit 31 and so on, so 1 becomes 0x80000000.
                result |= ((a >> bit) & 1) << (31 - bit);
            }
            return result;
        });
        return;
    case Opcode::BitCount32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return static_cast<u32>(std::popcount(a)); });
        return;
    case Opcode::BitCount64:
        // The operand has 64 bits but the count is a U32, hence the cast.
        FoldWhenAllImmediates<u64>(inst, [](u64 a) { return static_cast<u32>(std::popcount(a)); });
        return;
    case Opcode::UMin32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a < b ? a : b; });
        return;
    case Opcode::UMax32:
        FoldWhenAllImmediates<u32, u32>(inst, [](u32 a, u32 b) { return a > b ? a : b; });
        return;

// Makes the 32-bit and 64-bit case of one comparison. The operand types choose signed or unsigned
// order: 0xFFFFFFFF < 1 is true as s32 and false as u32. For equality the sign makes no
// difference.
#define COMPARE(op32, op64, type32, type64, expr)                                              \
    case Opcode::op32:                                                                         \
        FoldWhenAllImmediates<type32, type32>(inst, [](type32 a, type32 b) { return expr; });  \
        return;                                                                                \
    case Opcode::op64:                                                                         \
        FoldWhenAllImmediates<type64, type64>(inst, [](type64 a, type64 b) { return expr; });  \
        return;
        COMPARE(SLessThan32, SLessThan64, s32, s64, a < b)
        COMPARE(ULessThan32, ULessThan64, u32, u64, a < b)
        COMPARE(SLessThanEqual32, SLessThanEqual64, s32, s64, a <= b)
        COMPARE(ULessThanEqual32, ULessThanEqual64, u32, u64, a <= b)
        COMPARE(SGreaterThan32, SGreaterThan64, s32, s64, a > b)
        COMPARE(UGreaterThan32, UGreaterThan64, u32, u64, a > b)
        COMPARE(SGreaterThanEqual32, SGreaterThanEqual64, s32, s64, a >= b)
        COMPARE(UGreaterThanEqual32, UGreaterThanEqual64, u32, u64, a >= b)
        COMPARE(IEqual32, IEqual64, u32, u64, a == b)
        COMPARE(INotEqual32, INotEqual64, u32, u64, a != b)
#undef COMPARE

    case Opcode::LogicalOr:
        return FoldLogical(inst, false);
    case Opcode::LogicalAnd:
        return FoldLogical(inst, true);
    case Opcode::LogicalNot:
        return FoldLogicalNot(inst);
    case Opcode::ConvertF32U32:
        FoldWhenAllImmediates<u32>(inst, [](u32 a) { return static_cast<f32>(a); });
        return;
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    default:
        return;
    }
}

// Walks the block list from its end, but the instructions of a block from first to last, so
// operands computed earlier in the same block are already folded when their users are reached.
// There is one sweep and no repetition.
void ConstantPropagationPass(std::vector<IR::Block*>& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        Block& block = **it;
        // FoldUnpack32x2 may insert into the block during this loop, so the instruction list has
        // to keep its iterators valid across an insertion.
        for (Inst& inst : block) {
            IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
            ConstantPropagation(block, inst);
        }
    }
}

} // namespace Shader::Optimization
