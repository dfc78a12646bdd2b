// Floating-point arithmetic, minimum and maximum with the three-operand forms,
// transcendental functions, rounding (64-bit rounding on the bits where the
// device's own is wrong), frexp, comparisons and class tests.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/emit_spirv_rounding.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

/// Results of add, subtract, multiply, divide and fused multiply-add may not
/// be contracted with other operations.
Id Decorate(EmitContext& ctx, Id result) {
    ctx.Decorate(result, spv::Decoration::NoContraction);
    return result;
}

} // namespace

Id EmitFPAbs32(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(ctx.F32[1], value);
}
Id EmitFPAbs64(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(ctx.F64[1], value);
}
Id EmitFPAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFAdd(ctx.F32[1], a, b));
}
Id EmitFPAdd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFAdd(ctx.F64[1], a, b));
}
Id EmitFPSub32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFSub(ctx.F32[1], a, b));
}
Id EmitFPFma32(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) {
    return Decorate(ctx, ctx.OpFma(ctx.F32[1], a, b, c));
}
Id EmitFPFma64(EmitContext& ctx, IR::Inst*, Id a, Id b, Id c) {
    return Decorate(ctx, ctx.OpFma(ctx.F64[1], a, b, c));
}
Id EmitFPMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(ctx.F32[1], a, b);
}
Id EmitFPMax64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(ctx.F64[1], a, b);
}
Id EmitFPMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(ctx.F32[1], a, b);
}
Id EmitFPMin64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(ctx.F64[1], a, b);
}
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.F32[1], &Spirv::Module::OpFMin3AMD, &Spirv::Module::OpFMin, a, b, c);
}
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MinMaxTri(ctx, ctx.F32[1], &Spirv::Module::OpFMax3AMD, &Spirv::Module::OpFMax, a, b, c);
}
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return MedTri(ctx, ctx.F32[1], &Spirv::Module::OpFMid3AMD, &Spirv::Module::OpFMin,
                  &Spirv::Module::OpFMax, a, b, c);
}
Id EmitFPMul32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFMul(ctx.F32[1], a, b));
}
Id EmitFPMul64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFMul(ctx.F64[1], a, b));
}
Id EmitFPDiv32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFDiv(ctx.F32[1], a, b));
}
Id EmitFPDiv64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return Decorate(ctx, ctx.OpFDiv(ctx.F64[1], a, b));
}
Id EmitFPNeg32(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(ctx.F32[1], value);
}
Id EmitFPNeg64(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(ctx.F64[1], value);
}
Id EmitFPRecip32(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(ctx.F32[1], ctx.ConstF32(1.0f), value);
}
Id EmitFPRecip64(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(ctx.F64[1], ctx.Constant(ctx.F64[1], 1.0), value);
}
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(ctx.F32[1], value);
}
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(ctx.F64[1], value);
}
Id EmitFPSqrt(EmitContext& ctx, Id value) {
    return ctx.OpSqrt(ctx.F32[1], value);
}
Id EmitFPSin(EmitContext& ctx, Id value) {
    return ctx.OpSin(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.pi_x2, value));
}
Id EmitFPCos(EmitContext& ctx, Id value) {
    return ctx.OpCos(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.pi_x2, value));
}
Id EmitFPExp2(EmitContext& ctx, Id value) {
    return ctx.OpExp2(ctx.F32[1], value);
}
Id EmitFPLog2(EmitContext& ctx, Id value) {
    return ctx.OpLog2(ctx.F32[1], value);
}
Id EmitFPPow(EmitContext& ctx, Id x, Id y) {
    return ctx.OpPow(ctx.F32[1], x, y);
}
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exp) {
    return ctx.OpLdexp(ctx.F32[1], value, exp);
}
Id EmitFPSaturate32(EmitContext& ctx, Id value) {
    return ctx.OpFClamp(ctx.F32[1], value, ctx.ConstF32(0.0f), ctx.ConstF32(1.0f));
}
Id EmitFPSaturate64(EmitContext& ctx, Id value) {
    return ctx.OpFClamp(ctx.F64[1], value, ctx.Constant(ctx.F64[1], 0.0),
                        ctx.Constant(ctx.F64[1], 1.0));
}
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(ctx.F32[1], value, min_value, max_value);
}
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value) {
    return ctx.OpFClamp(ctx.F64[1], value, min_value, max_value);
}
namespace {

/// 64-bit rounding as integer work on the bits, for a device whose own
/// instructions are wrong. The biased exponent e decides which mantissa bits
/// are fraction: from 1075 on none (integers, infinities and NaNs stay as they
/// are), from 1023 on the lowest 1075 - e, and below 1023 (|x| < 1) the whole
/// magnitude, whose integer part is the zero of x's sign. The fraction is cut
/// off, and the kept bits go up by one unit (the fraction's lowest integer
/// bit, or the bits of 1.0 below 1; a carry into the exponent is the exact
/// next power of two) where the operation rounds away from zero: floor on a
/// negative, ceil on a positive value with a fraction, round-even above the
/// half and at the half of an odd integer part. Fract is x - floor(x).
Id RoundF64OnBits(EmitContext& ctx, RoundingOp op, Id value) {
    if (op == RoundingOp::Fract) {
        return ctx.OpFSub(ctx.F64[1], value, RoundF64OnBits(ctx, RoundingOp::Floor, value));
    }
    constexpr u64 kSign = u64{1} << 63;
    constexpr u64 kOne = 0x3FF0'0000'0000'0000;
    constexpr u64 kHalf = 0x3FE0'0000'0000'0000;
    const Id u64_type = ctx.U64;
    const Id bool_type = ctx.U1[1];
    const auto k = [&](u64 v) { return ctx.ConstU64(v); };
    const auto nonzero = [&](Id v) { return ctx.OpINotEqual(bool_type, v, k(0)); };

    const Id bits = ctx.OpBitcast(u64_type, value);
    const Id exponent =
        ctx.OpBitwiseAnd(u64_type, ctx.OpShiftRightLogical(u64_type, bits, k(52)), k(0x7FF));
    const Id below_one = ctx.OpULessThan(bool_type, exponent, k(1023));
    // At most 52, so that the shift stays defined; below 1 the selects below decide.
    const Id fraction_bits = ctx.OpUMin(
        u64_type, ctx.OpISub(u64_type, k(1075), ctx.OpUMin(u64_type, exponent, k(1075))), k(52));
    const Id lowest_integer_bit = ctx.OpShiftLeftLogical(u64_type, k(1), fraction_bits);
    const Id unit = ctx.OpSelect(u64_type, below_one, k(kOne), lowest_integer_bit);
    const Id kept_mask =
        ctx.OpSelect(u64_type, below_one, k(kSign),
                     ctx.OpNot(u64_type, ctx.OpISub(u64_type, lowest_integer_bit, k(1))));
    const Id kept = ctx.OpBitwiseAnd(u64_type, bits, kept_mask);
    if (op == RoundingOp::Trunc) {
        return ctx.OpBitcast(ctx.F64[1], kept);
    }
    const Id fraction = ctx.OpBitwiseAnd(u64_type, bits, ctx.OpNot(u64_type, kept_mask));
    const Id negative = nonzero(ctx.OpBitwiseAnd(u64_type, bits, k(kSign)));
    Id away{};
    if (op == RoundingOp::RoundEven) {
        const Id half = ctx.OpSelect(u64_type, below_one, k(kHalf),
                                     ctx.OpShiftRightLogical(u64_type, lowest_integer_bit, k(1)));
        const Id odd = nonzero(ctx.OpBitwiseAnd(u64_type, kept, unit));
        const Id at_half = ctx.OpLogicalAnd(bool_type, ctx.OpIEqual(bool_type, fraction, half), odd);
        away = ctx.OpLogicalOr(bool_type, ctx.OpUGreaterThan(bool_type, fraction, half), at_half);
    } else {
        away = op == RoundingOp::Floor ? negative : ctx.OpLogicalNot(bool_type, negative);
    }
    const Id up = ctx.OpLogicalAnd(bool_type, nonzero(fraction), away);
    return ctx.OpBitcast(ctx.F64[1],
                         ctx.OpIAdd(u64_type, kept, ctx.OpSelect(u64_type, up, unit, k(0))));
}

/// A 64-bit rounding operation: the device's own instruction, or the work on
/// the bits where the profile says that instruction is wrong.
Id RoundF64(EmitContext& ctx, RoundingOp op, Id value) {
    if (ctx.profile.needs_exact_f64_rounding != 0) {
        return RoundF64OnBits(ctx, op, value);
    }
    return PlainRounding(ctx, ctx.F64[1], op, value);
}

} // namespace

Id EmitFPRoundEven32(EmitContext& ctx, Id value) {
    return PlainRounding(ctx, ctx.F32[1], RoundingOp::RoundEven, value);
}
Id EmitFPRoundEven64(EmitContext& ctx, Id value) {
    return RoundF64(ctx, RoundingOp::RoundEven, value);
}
Id EmitFPFloor32(EmitContext& ctx, Id value) {
    return PlainRounding(ctx, ctx.F32[1], RoundingOp::Floor, value);
}
Id EmitFPFloor64(EmitContext& ctx, Id value) {
    return RoundF64(ctx, RoundingOp::Floor, value);
}
Id EmitFPCeil32(EmitContext& ctx, Id value) {
    return PlainRounding(ctx, ctx.F32[1], RoundingOp::Ceil, value);
}
Id EmitFPCeil64(EmitContext& ctx, Id value) {
    return RoundF64(ctx, RoundingOp::Ceil, value);
}
Id EmitFPTrunc32(EmitContext& ctx, Id value) {
    return PlainRounding(ctx, ctx.F32[1], RoundingOp::Trunc, value);
}
Id EmitFPTrunc64(EmitContext& ctx, Id value) {
    return RoundF64(ctx, RoundingOp::Trunc, value);
}
Id EmitFPFract32(EmitContext& ctx, Id value) {
    return PlainRounding(ctx, ctx.F32[1], RoundingOp::Fract, value);
}
Id EmitFPFract64(EmitContext& ctx, Id value) {
    return RoundF64(ctx, RoundingOp::Fract, value);
}
Id EmitFPFrexpSig32(EmitContext& ctx, Id value) {
    const Id frexp = ctx.OpFrexpStruct(ctx.frexp_result_f32, value);
    return ctx.OpCompositeExtract(ctx.F32[1], frexp, {0});
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id value) {
    const Id frexp = ctx.OpFrexpStruct(ctx.frexp_result_f64, value);
    return ctx.OpCompositeExtract(ctx.F64[1], frexp, {0});
}
Id EmitFPFrexpExp32(EmitContext& ctx, Id value) {
    const Id frexp = ctx.OpFrexpStruct(ctx.frexp_result_f32, value);
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.S32[1], frexp, {1}));
}
Id EmitFPFrexpExp64(EmitContext& ctx, Id value) {
    const Id frexp = ctx.OpFrexpStruct(ctx.frexp_result_f64, value);
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(ctx.S32[1], frexp, {1}));
}

#define COMPARISON(name)                                                                       \
    Id EmitFP##name##32(EmitContext& ctx, Id lhs, Id rhs) {                                    \
        return ctx.OpF##name(ctx.U1[1], lhs, rhs);                                             \
    }                                                                                          \
    Id EmitFP##name##64(EmitContext& ctx, Id lhs, Id rhs) {                                    \
        return ctx.OpF##name(ctx.U1[1], lhs, rhs);                                             \
    }
COMPARISON(OrdEqual)
COMPARISON(UnordEqual)
COMPARISON(OrdNotEqual)
COMPARISON(UnordNotEqual)
COMPARISON(OrdLessThan)
COMPARISON(UnordLessThan)
COMPARISON(OrdGreaterThan)
COMPARISON(UnordGreaterThan)
COMPARISON(OrdLessThanEqual)
COMPARISON(UnordLessThanEqual)
COMPARISON(OrdGreaterThanEqual)
COMPARISON(UnordGreaterThanEqual)
#undef COMPARISON

Id EmitFPIsNan32(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(ctx.U1[1], value);
}
Id EmitFPIsNan64(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(ctx.U1[1], value);
}
Id EmitFPIsInf32(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(ctx.U1[1], value);
}
Id EmitFPIsInf64(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(ctx.U1[1], value);
}
Id EmitFPCmpClass32(EmitContext&) {
    // The class test has no SPIR-V form; guest code reaches it as v_cmp_class.
    FAIL_SHADER("Unreachable code!");
}

} // namespace Shader::Backend::SPIRV
