// Integer arithmetic, shifts, bitwise and bit-field operations, bit counts and
// searches, minimum, maximum, median and clamp, comparisons and boolean logic.
// 32-bit and 64-bit integers are of the unsigned types; the opcode carries the
// signedness.

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

/// The low (component 0) and high (component 1) halves of a u64.
std::pair<Id, Id> Halves(EmitContext& ctx, Id value) {
    // The bitcast alone splits the value, so no 64-bit shift is emitted. For 0x0000000100000002
    // the returned ids are 2 (low) and 1 (high). The 64-bit count and search functions below rely
    // on this order.
    const Id pair = ctx.OpBitcast(ctx.U32[2], value);
    return {ctx.OpCompositeExtract(ctx.U32[1], pair, {0}),
            ctx.OpCompositeExtract(ctx.U32[1], pair, {1})};
}

} // namespace

// The instruction argument is ignored: only the wrapped sum is produced, and 0xFFFFFFFF + 1 gives
// 0 with no trace of the carry.
Id EmitIAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpIAdd(ctx.U32[1], a, b);
}
Id EmitIAdd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpIAdd(ctx.U64, a, b);
}
// Returns the id of a two-member struct, not of a scalar: member 0 is the wrapped sum and member 1
// the carry, 0 or 1. A user has to extract the member it needs.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAddCarry(ctx.full_result_u32x2, a, b);
}
Id EmitISub32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U32[1], a, b);
}
Id EmitISub64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.U64, a, b);
}
// Keeps the low 32 bits of the product, which are the same for signed and unsigned operands. That
// is why one function serves both, while the high half needs the two MulHi variants.
Id EmitIMul32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U32[1], a, b);
}
Id EmitIMul64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.U64, a, b);
}
// The operands are cast to signed because the extended multiply must have operands of the same
// type as the members of its result struct. Member 1 is the high word, cast back to the unsigned
// type used everywhere else. For 0xFFFFFFFF and 2, read as -1 * 2, the result is 0xFFFFFFFF, where
// EmitUMulHi gives 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id signed_a = ctx.OpBitcast(ctx.S32[1], a);
    const Id signed_b = ctx.OpBitcast(ctx.S32[1], b);
    const Id full = ctx.OpSMulExtended(ctx.full_result_i32x2, signed_a, signed_b);
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.S32[1], full, {1}));
}
Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id full = ctx.OpUMulExtended(ctx.full_result_u32x2, a, b);
    return ctx.OpCompositeExtract(ctx.U32[1], full, {1});
}
// The quotient is truncated toward zero, so -7 / 2 gives -3. No guard is emitted for a zero
// divisor, for which SPIR-V leaves the result undefined; the same holds for the unsigned division
// and both modulo functions.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSDiv(ctx.U32[1], a, b);
}
Id EmitUDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUDiv(ctx.U32[1], a, b);
}
// A non-zero result takes the sign of the divisor b, not of a: -7 and 3 give 2, where a remainder
// that follows the dividend would give -1.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMod(ctx.U32[1], a, b);
}
Id EmitUMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMod(ctx.U32[1], a, b);
}
// Two's complement negation works on the raw bits, so the unsigned type does no harm: 1 becomes
// 0xFFFFFFFF, and 0x80000000 maps to itself.
Id EmitINeg32(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U32[1], value);
}
Id EmitINeg64(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.U64, value);
}
Id EmitIAbs32(EmitContext& ctx, Id value) {
    return ctx.OpSAbs(ctx.U32[1], value);
}
// The shift count is passed on unmasked, here and in the other shifts. SPIR-V defines the result
// only for counts below the width of base, so the count must already be in range.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U32[1], base, shift);
}
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.U64, base, shift);
}
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U32[1], base, shift);
}
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.U64, base, shift);
}
// The opcode copies the top bit downwards even though the type is unsigned: 0x80000000 shifted by
// 4 gives 0xF8000000, where the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U32[1], base, shift);
}
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.U64, base, shift);
}
Id EmitBitwiseAnd32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U32[1], a, b);
}
Id EmitBitwiseAnd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.U64, a, b);
}
Id EmitBitwiseOr32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U32[1], a, b);
}
Id EmitBitwiseOr64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.U64, a, b);
}
Id EmitBitwiseXor32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U32[1], a, b);
}
Id EmitBitwiseXor64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.U64, a, b);
}
Id EmitBitwiseNot32(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U32[1], value);
}
Id EmitBitwiseNot64(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.U64, value);
}
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(ctx.U32[1], base, insert, offset, count);
}
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    // Vulkan's bit-field instructions take 32-bit operands only: the field
    // is masked in with shifts. mask = (~0 >> (64 - count)) << offset, and no
    // bits for a count of 0 (a shift by 64 is undefined).
    const Id all_ones = ctx.ConstU64(~u64{0});
    // With count 8 the shift is 56 and leaves 0xFF; with count 64 the shift is 0 and the mask
    // covers the whole value.
    const Id width_mask =
        ctx.OpShiftRightLogical(ctx.U64, all_ones, ctx.OpISub(ctx.U32[1], ctx.ConstU32(64u), count));
    const Id empty = ctx.OpIEqual(ctx.U1[1], count, ctx.u32_zero_value);
    // The select discards the undefined shift result when count is 0. The mask is then 0, and base
    // comes out unchanged.
    const Id field = ctx.OpSelect(ctx.U64, empty, ctx.u64_zero_value, width_mask);
    const Id mask = ctx.OpShiftLeftLogical(ctx.U64, field, offset);
    const Id kept = ctx.OpBitwiseAnd(ctx.U64, base, ctx.OpNot(ctx.U64, mask));
    // Masking after the shift drops any bits of insert above count, which would otherwise spill
    // into base. With offset 4 and count 8 the mask is 0xFF0, so an insert of 0xABC contributes
    // 0xBC0.
    const Id inserted =
        ctx.OpBitwiseAnd(ctx.U64, ctx.OpShiftLeftLogical(ctx.U64, insert, offset), mask);
    return ctx.OpBitwiseOr(ctx.U64, kept, inserted);
}
// The top bit of the field is copied into the bits above it. Extracting 4 bits at offset 4 from
// 0xF0 gives 0xFFFFFFFF here and 0xF in EmitBitFieldUExtract. Both need offset + count to be at
// most 32.
Id EmitBitFieldSExtract(EmitContext& ctx, Id base, Id offset, Id count) {
    return ctx.OpBitFieldSExtract(ctx.U32[1], base, offset, count);
}
Id EmitBitFieldUExtract(EmitContext& ctx, Id base, Id offset, Id count) {
    return ctx.OpBitFieldUExtract(ctx.U32[1], base, offset, count);
}
Id EmitBitReverse32(EmitContext& ctx, Id value) {
    return ctx.OpBitReverse(ctx.U32[1], value);
}
Id EmitBitCount32(EmitContext& ctx, Id value) {
    return ctx.OpBitCount(ctx.U32[1], value);
}
// Counts each half separately, as Vulkan's bit count traditionally takes 32-bit operands. The
// result is a 32-bit value of at most 64.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    const Id low_count = ctx.OpBitCount(ctx.U32[1], low);
    const Id high_count = ctx.OpBitCount(ctx.U32[1], high);
    return ctx.OpIAdd(ctx.U32[1], low_count, high_count);
}
// Nothing is emitted for this operation: reaching it is reported as an error, so it must not be
// present when SPIR-V is generated.
Id EmitMaskedBitCount32(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
// For a negative value this finds the highest 0 bit rather than the highest 1 bit. Both 0 and
// 0xFFFFFFFF give -1.
Id EmitFindSMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindSMsb(ctx.U32[1], value);
}
Id EmitFindUMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindUMsb(ctx.U32[1], value);
}
Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    const Id high_msb = ctx.OpFindUMsb(ctx.U32[1], high);
    const Id low_msb = ctx.OpFindUMsb(ctx.U32[1], low);
    // A zero high half yields -1, seen here as 0xFFFFFFFF, and the low half then decides. For
    // 0x0000000500000000 the high half is 5, its top bit is 2 and the result is 34. When both
    // halves are zero, the low result of -1 is returned without an offset.
    const Id high_set = ctx.OpINotEqual(ctx.U1[1], high_msb, ctx.ConstU32(0xFFFFFFFFu));
    return ctx.OpSelect(ctx.U32[1], high_set, ctx.OpIAdd(ctx.U32[1], high_msb, ctx.ConstU32(32u)),
                        low_msb);
}
Id EmitFindILsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindILsb(ctx.U32[1], value);
}
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    const Id low_lsb = ctx.OpFindILsb(ctx.U32[1], low);
    const Id high_lsb = ctx.OpFindILsb(ctx.U32[1], high);
    // FindILsb of a zero high half is -1, which stays -1 past the select:
    // only a non-zero high half gets the 32 added.
    const Id high_zero = ctx.OpIEqual(ctx.U1[1], high, ctx.u32_zero_value);
    const Id from_high = ctx.OpSelect(ctx.U32[1], high_zero, high_lsb,
                                      ctx.OpIAdd(ctx.U32[1], high_lsb, ctx.ConstU32(32u)));
    // The low half wins whenever it has a bit set, since its bits come first. For
    // 0x0000000800000000 it is zero, so the high half's bit 3 gives 35.
    const Id low_set = ctx.OpINotEqual(ctx.U1[1], low, ctx.u32_zero_value);
    return ctx.OpSelect(ctx.U32[1], low_set, low_lsb, from_high);
}
// Signedness decides the outcome, not the type: for 0xFFFFFFFF and 1 this returns 0xFFFFFFFF, read
// as -1, while EmitUMin32 returns 1.
Id EmitSMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMin(ctx.U32[1], a, b);
}
Id EmitUMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMin(ctx.U32[1], a, b);
}
Id EmitSMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMax(ctx.U32[1], a, b);
}
Id EmitUMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMax(ctx.U32[1], a, b);
}
// Uses the single three-operand AMD instruction when the profile supports it, and otherwise nests
// the two-operand one. Both member pointers must name the same operation with the same signedness,
// or the result would depend on the profile.
Id MinMaxTri(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp op, Id a, Id b, Id c) {
    if (ctx.profile.support_trinary_minmax) {
        return (ctx.*amd)(type, a, b, c);
    }
    return (ctx.*op)(type, a, (ctx.*op)(type, b, c));
}
Id MedTri(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp min, BinaryOp max, Id a, Id b, Id c) {
    if (ctx.profile.support_trinary_minmax) {
        return (ctx.*amd)(type, a, b, c);
    }
    // The median is max(min(a, b), min(max(a, b), c)). For 5, 1 and 3, upper is min(5, 3) = 3, the
    // smaller of the first two is 1, and the larger of 1 and 3 is the median, 3. The order of the
    // operands doesn't matter.
    const Id upper = (ctx.*min)(type, (ctx.*max)(type, a, b), c);
    return (ctx.*max)(type, (ctx.*min)(type, a, b), upper);
}

Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.U32[1], &Spirv::Module::OpSMin3AMD, &Spirv::Module::OpSMin, a, b, c);
}
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.U32[1], &Spirv::Module::OpUMin3AMD, &Spirv::Module::OpUMin, a, b, c);
}
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.U32[1], &Spirv::Module::OpSMax3AMD, &Spirv::Module::OpSMax, a, b, c);
}
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.U32[1], &Spirv::Module::OpUMax3AMD, &Spirv::Module::OpUMax, a, b, c);
}
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MedTri(ctx, ctx.U32[1], &Spirv::Module::OpSMid3AMD, &Spirv::Module::OpSMin,
                  &Spirv::Module::OpSMax, a, b, c);
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MedTri(ctx, ctx.U32[1], &Spirv::Module::OpUMid3AMD, &Spirv::Module::OpUMin,
                  &Spirv::Module::OpUMax, a, b, c);
}
// The bounds must satisfy min <= max in the signedness of the opcode; the result is undefined
// otherwise.
Id EmitSClamp32(EmitContext& ctx, Id value, Id min, Id max) {
    return ctx.OpSClamp(ctx.U32[1], value, min, max);
}
Id EmitUClamp32(EmitContext& ctx, Id value, Id min, Id max) {
    return ctx.OpUClamp(ctx.U32[1], value, min, max);
}

// Defines a 32-bit and a 64-bit function for each comparison. Their bodies are identical because
// the operand ids already carry the width, and the result is a boolean in both cases.
#define COMPARISON(name, op)                                                                   \
    Id Emit##name##32(EmitContext& ctx, Id lhs, Id rhs) {                                      \
        return ctx.op(ctx.U1[1], lhs, rhs);                                                    \
    }                                                                                          \
    Id Emit##name##64(EmitContext& ctx, Id lhs, Id rhs) {                                      \
        return ctx.op(ctx.U1[1], lhs, rhs);                                                    \
    }
COMPARISON(SLessThan, OpSLessThan)
COMPARISON(ULessThan, OpULessThan)
COMPARISON(IEqual, OpIEqual)
COMPARISON(SLessThanEqual, OpSLessThanEqual)
COMPARISON(ULessThanEqual, OpULessThanEqual)
COMPARISON(SGreaterThan, OpSGreaterThan)
COMPARISON(UGreaterThan, OpUGreaterThan)
COMPARISON(INotEqual, OpINotEqual)
COMPARISON(SGreaterThanEqual, OpSGreaterThanEqual)
COMPARISON(UGreaterThanEqual, OpUGreaterThanEqual)
#undef COMPARISON

Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalOr(ctx.U1[1], a, b);
}
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalAnd(ctx.U1[1], a, b);
}
// SPIR-V has no logical exclusive or; on booleans, being unequal is the same thing. The integer
// OpINotEqual would not accept boolean operands.
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalNotEqual(ctx.U1[1], a, b);
}
Id EmitLogicalNot(EmitContext& ctx, Id value) {
    return ctx.OpLogicalNot(ctx.U1[1], value);
}

} // namespace Shader::Backend::SPIRV
