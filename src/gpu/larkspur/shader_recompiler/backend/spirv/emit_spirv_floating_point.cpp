// Floating-point arithmetic, minimum and maximum with the three-operand forms,
// transcendental functions, rounding, frexp, comparisons and class tests.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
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
Id EmitFPRoundEven32(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(ctx.F32[1], value);
}
Id EmitFPRoundEven64(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(ctx.F64[1], value);
}
Id EmitFPFloor32(EmitContext& ctx, Id value) {
    return ctx.OpFloor(ctx.F32[1], value);
}
Id EmitFPFloor64(EmitContext& ctx, Id value) {
    return ctx.OpFloor(ctx.F64[1], value);
}
Id EmitFPCeil32(EmitContext& ctx, Id value) {
    return ctx.OpCeil(ctx.F32[1], value);
}
Id EmitFPCeil64(EmitContext& ctx, Id value) {
    return ctx.OpCeil(ctx.F64[1], value);
}
Id EmitFPTrunc32(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(ctx.F32[1], value);
}
Id EmitFPTrunc64(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(ctx.F64[1], value);
}
Id EmitFPFract32(EmitContext& ctx, Id value) {
    return ctx.OpFract(ctx.F32[1], value);
}
Id EmitFPFract64(EmitContext& ctx, Id value) {
    return ctx.OpFract(ctx.F64[1], value);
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
