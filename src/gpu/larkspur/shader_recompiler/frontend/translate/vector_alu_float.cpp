/*
 * Translates the vector ALU's float instructions into IR, one method call per decoded instruction.
 * A method reads its sources as typed IR values, emits operations through ir, and writes the
 * destination last, so a destination register may also be a source. Operand values are in general
 * known only when the shader runs, so NaN, infinity, range and sign cases become Select
 * operations, while the C++ branches look only at the instruction variant, the profile flags and
 * whether an operand is a constant. Float to 32-bit integer conversions go through SaturatingFToI,
 * and the four cube instructions share SelectCubeResult so that they agree on the major axis.
 */
#include <array>
#include <bit>

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/pixel_format.h"

// The vector ALU's float arithmetic, conversions and cube-map operations.

namespace Shader::Gcn {

namespace {

using AmdGpu::NumberFormat;
using IR::IREmitter;

// The overload follows the literal's type, so callers write 0u or 0.0f. A plain int would convert
// equally well to both and be ambiguous.
IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}
IR::F32 Imm(f32 value) {
    return IREmitter::Imm32(value);
}

// The float of a 4-bit signed integer's bit pattern, in sixteenths.
constexpr std::array<f32, 16> kIntToFloat = {
    0.0f,     0.0625f,  0.125f,  0.1875f,  0.25f,  0.3125f,  0.375f,  0.4375f,
    -0.5f,    -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f,
};

/// The instruction set's float-to-integer conversion: toward zero, saturated
/// at the ends of the type, NaN to 0. SPIR-V leaves a conversion of a value
/// outside the type undefined, so those inputs are settled before and after.
IR::U32 SaturatingFToI(IREmitter& ir, const IR::F32& value, bool is_signed) {
    // The largest floats below 2^31 and 2^32.
    const f32 high = is_signed ? 2147483520.0f : 4294967040.0f;
    // Both lower bounds are exact floats, so clamping alone saturates the low end: -3e9 signed
    // becomes -2^31, and any negative value becomes 0 when unsigned. Only the high end needs a
    // later correction.
    const f32 low = is_signed ? -2147483648.0f : 0.0f;
    // One past the largest integer, 2^31 or 2^32. The largest integer itself has no f32 form, and
    // no float lies between high and this limit.
    const f32 limit = is_signed ? 2147483648.0f : 4294967296.0f;
    // Keeps the conversion's operand inside the integer type, so its result is defined for every
    // ordered input.
    const IR::F32 in_range{ir.FPClamp(value, IREmitter::Imm32(low), IREmitter::Imm32(high))};
    const IR::U32 converted{ir.ConvertFToI(32, is_signed, in_range)};
    // The clamp stops short of the true maximum. A signed 3e9 is clamped to 2147483520 and
    // converted to that integer, then replaced here by 0x7FFFFFFF because the original value is at
    // least 2^31. The test must use the unclamped value.
    const IR::U32 saturated{ir.Select(ir.FPGreaterThanEqual(value, IREmitter::Imm32(limit)),
                                      IREmitter::Imm32(is_signed ? 0x7FFFFFFFu : 0xFFFFFFFFu), converted)};
    // This select comes last because neither the clamp nor the comparison gives a NaN a dependable
    // result. It tests the original value and overrides whatever they produced.
    return IR::U32{ir.Select(ir.FPIsNan(value), IREmitter::Imm32(0u), saturated)};
}

} // namespace

// 32-bit arithmetic

void Translator::V_ADD_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(a, b)});
}

void Translator::V_SUB_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], IR::F32{ir.FPSub(a, b)});
}

// The operands trade places: sources 5.0 and 8.0 give 3.0, where V_SUB_F32 gives -3.0.
void Translator::V_SUBREV_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], IR::F32{ir.FPSub(b, a)});
}

void Translator::V_MUL_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], IR::F32{ir.FPMul(a, b)});
}

void Translator::V_MUL_LEGACY_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    // Zero when either factor is zero, whatever the other (infinity, NaN).
    const IR::F32 zero = Imm(0.0f);
    // The equality holds for -0.0 as well, and the selected zero is positive, so -0.0 * 5.0 gives
    // +0.0 and 0.0 * infinity gives 0.0 instead of NaN.
    const IR::U1 either_zero = ir.LogicalOr(ir.FPEqual(a, zero), ir.FPEqual(b, zero));
    SetDst(inst.dst[0], IR::F32{ir.Select(either_zero, zero, ir.FPMul(a, b))});
}

// The legacy multiply-adds share these: they multiply as the plain forms do.
void Translator::V_MAC_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    // The destination is also the third operand, so its old value has to be read before SetDst
    // replaces it.
    const IR::F32 addend{GetSrc<IR::F32>(inst.dst[0])};
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(ir.FPMul(a, b), addend)});
}

void Translator::V_MAD_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(ir.FPMul(a, b), c)});
}

void Translator::V_MADMK_F32(const GcnInst& inst) {
    // src2 is the literal: src0 * literal + src1.
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 k{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], IR::F32{ir.FPAdd(ir.FPMul(a, k), b)});
}

// A single fused operation, where V_MAD_F32 emits a multiply and then an add. The fused form
// rounds once, so the two can differ in the last bits and are not interchangeable.
void Translator::V_FMA_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], IR::F32{ir.FPFma(a, b, c)});
}

void Translator::V_MIN_F32(const GcnInst& inst, bool is_legacy) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    IR::F32 result{ir.FPMin(a, b)};
    // The order of the operands matters here: (NaN, 2.0) gives 2.0, but (2.0, NaN) gives NaN.
    // Without the flag, NaN handling is left to FPMin.
    if (is_legacy) {
        // The second operand whenever either is NaN.
        result = IR::F32{ir.Select(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)), b, result)};
    }
    SetDst(inst.dst[0], result);
}

void Translator::V_MAX_F32(const GcnInst& inst, bool is_legacy) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    IR::F32 result{ir.FPMax(a, b)};
    // The same rule as in V_MIN_F32: b is the result when either operand is NaN, even if b is the
    // NaN.
    if (is_legacy) {
        result = IR::F32{ir.Select(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)), b, result)};
    }
    SetDst(inst.dst[0], result);
}

void Translator::V_MIN3_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], ir.FPMinTri(a, b, c));
}

void Translator::V_MAX3_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], ir.FPMaxTri(a, b, c));
}

// The middle value of the three, in whatever order they come: 5.0, 1.0 and 3.0 give 3.0.
void Translator::V_MED3_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc<IR::F32>(inst.src[2])};
    SetDst(inst.dst[0], ir.FPMedTri(a, b, c));
}

void Translator::V_LDEXP_F32(const GcnInst& inst) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    // Read as an integer, not as a float: 1.5 with an exponent of 3 gives 1.5 * 2^3 = 12.0.
    const IR::U32 exponent{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], ir.FPLdexp(a, exponent));
}

// The hardware's fract is below 1: x - floor(x) of a tiny negative x rounds
// to 1.0, which becomes the largest float below it. A NaN stays a NaN.
void Translator::V_FRACT_F32(const GcnInst& inst) {
    const IR::F32 fract{ir.FPFract(GetSrc<IR::F32>(inst.src[0]))};
    // An ordered comparison is false for a NaN, so the select below passes the NaN through. For x
    // = -1e-10 the floor is -1, and x + 1 rounds to 1.0, which is the case caught here.
    const IR::U1 rounded_up = ir.FPGreaterThanEqual(fract, Imm(1.0f));
    SetDst(inst.dst[0],
           IR::F32{ir.Select(rounded_up, Imm(std::bit_cast<f32>(0x3F7FFFFFu)), fract)});
}

void Translator::V_TRUNC_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPTrunc(GetSrc<IR::F32>(inst.src[0]))});
}

void Translator::V_CEIL_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPCeil(GetSrc<IR::F32>(inst.src[0]))});
}

// Halfway cases go to the even neighbour: 2.5 gives 2.0 and 3.5 gives 4.0.
void Translator::V_RNDNE_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPRoundEven(GetSrc<IR::F32>(inst.src[0]))});
}

void Translator::V_FLOOR_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPFloor(GetSrc<IR::F32>(inst.src[0]))});
}

// The base is 2, not e: 3.0 gives 8.0.
void Translator::V_EXP_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPExp2(GetSrc<IR::F32>(inst.src[0])));
}

// The inverse of V_EXP_F32, also in base 2: 8.0 gives 3.0.
void Translator::V_LOG_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPLog2(GetSrc<IR::F32>(inst.src[0])));
}

void Translator::V_RCP_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPRecip(GetSrc<IR::F32>(inst.src[0]))});
}

void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    // An infinite reciprocal becomes a zero of its sign.
    const IR::F32 reciprocal{ir.FPRecip(GetSrc<IR::F32>(inst.src[0]))};
    // The sign is taken from the bits of the reciprocal. A source of -0.0 has the reciprocal
    // -infinity, 0xFF800000, whose top bit is 1, so the result is -0.0.
    const IR::U32 bits = ir.BitCast<IR::U32>(reciprocal);
    const IR::U1 negative = ir.INotEqual(IR::U32{ir.ShiftRightLogical(bits, Imm(31u))}, Imm(0u));
    const IR::F32 zero{ir.Select(negative, Imm(-0.0f), Imm(0.0f))};
    // Only infinities are replaced. A NaN or a finite reciprocal goes through unchanged.
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.FPIsInf(reciprocal), zero, reciprocal)});
}

void Translator::V_RSQ_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPRecipSqrt(GetSrc<IR::F32>(inst.src[0]))});
}

void Translator::V_SQRT_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPSqrt(GetSrc<IR::F32>(inst.src[0])));
}

// The IR's angles are in revolutions, as the instructions' are.
void Translator::V_SIN_F32(const GcnInst& inst) {
    // No factor of 2 * pi is applied: a source of 0.25 is a quarter turn and gives 1.0.
    SetDst(inst.dst[0], ir.FPSin(GetSrc<IR::F32>(inst.src[0])));
}

void Translator::V_COS_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPCos(GetSrc<IR::F32>(inst.src[0])));
}

// Pairs with V_FREXP_EXP_I32_F32: the source equals this mantissa times 2 to that exponent, as in
// 12.0 = 0.75 * 2^4. Both must keep to the same split, since a shader may join the parts again.
void Translator::V_FREXP_MANT_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPFrexpSig(GetSrc<IR::F32>(inst.src[0]))});
}

void Translator::V_FREXP_EXP_I32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.FPFrexpExp(GetSrc<IR::F32>(inst.src[0])));
}

// 64-bit arithmetic

void Translator::V_ADD_F64(const GcnInst& inst) {
    // 64-bit operands go through GetSrc64 and SetDst64, where the 32-bit forms use GetSrc and
    // SetDst.
    const IR::F64 a{GetSrc64<IR::F64>(inst.src[0])};
    const IR::F64 b{GetSrc64<IR::F64>(inst.src[1])};
    SetDst64(inst.dst[0], IR::F64{ir.FPAdd(a, b)});
}

void Translator::V_MUL_F64(const GcnInst& inst) {
    const IR::F64 a{GetSrc64<IR::F64>(inst.src[0])};
    const IR::F64 b{GetSrc64<IR::F64>(inst.src[1])};
    SetDst64(inst.dst[0], IR::F64{ir.FPMul(a, b)});
}

void Translator::V_MAX_F64(const GcnInst& inst) {
    const IR::F64 a{GetSrc64<IR::F64>(inst.src[0])};
    const IR::F64 b{GetSrc64<IR::F64>(inst.src[1])};
    SetDst64(inst.dst[0], IR::F64{ir.FPMax(a, b)});
}

void Translator::V_FMA_F64(const GcnInst& inst) {
    const IR::F64 a{GetSrc64<IR::F64>(inst.src[0])};
    const IR::F64 b{GetSrc64<IR::F64>(inst.src[1])};
    const IR::F64 c{GetSrc64<IR::F64>(inst.src[2])};
    SetDst64(inst.dst[0], IR::F64{ir.FPFma(a, b, c)});
}

void Translator::V_RCP_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], IR::F64{ir.FPRecip(GetSrc64<IR::F64>(inst.src[0]))});
}

void Translator::V_FLOOR_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], IR::F64{ir.FPFloor(GetSrc64<IR::F64>(inst.src[0]))});
}

// As the 32-bit form: 1.0 becomes the largest double below it
// (0x3FEFFFFFFFFFFFFF), chosen on the two words.
void Translator::V_FRACT_F64(const GcnInst& inst) {
    const IR::F64 fract{ir.FPFract(GetSrc64<IR::F64>(inst.src[0]))};
    // Tested on the double as a whole, before it is split. One condition drives both word selects,
    // so the halves cannot come from different values.
    const IR::U1 rounded_up = ir.FPGreaterThanEqual(fract, IREmitter::Imm64(1.0));
    const IR::Value words = ir.UnpackDouble2x32(fract);
    // Element 0 is the low word and element 1 the high word. The constructor below must keep that
    // order.
    const IR::U32 lo{ir.Select(rounded_up, Imm(0xFFFFFFFFu), IR::U32{ir.CompositeExtract(words, 0)})};
    const IR::U32 hi{ir.Select(rounded_up, Imm(0x3FEFFFFFu), IR::U32{ir.CompositeExtract(words, 1)})};
    SetDst64(inst.dst[0], IR::F64{ir.PackDouble2x32(ir.CompositeConstruct(lo, hi))});
}

void Translator::V_FREXP_MANT_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], IR::F64{ir.FPFrexpSig(GetSrc64<IR::F64>(inst.src[0]))});
}

void Translator::V_FREXP_EXP_I32_F64(const GcnInst& inst) {
    // The source is 64 bits wide but the exponent is a 32-bit integer, hence SetDst and not
    // SetDst64.
    SetDst(inst.dst[0], ir.FPFrexpExp(GetSrc64<IR::F64>(inst.src[0])));
}

// Conversions

void Translator::V_CVT_F32_I32(const GcnInst& inst) {
    // The two sizes are those of the result and then of the source. An f32 has 24 bits of
    // precision, so integers beyond 2^24 may be rounded.
    SetDst(inst.dst[0], IR::F32{ir.ConvertSToF(32, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F32_U32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.ConvertUToF(32, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_I32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], SaturatingFToI(ir, GetSrc<IR::F32>(inst.src[0]), true));
}

// Negative sources give 0, and those of 2^32 or more give 0xFFFFFFFF.
void Translator::V_CVT_U32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], SaturatingFToI(ir, GetSrc<IR::F32>(inst.src[0]), false));
}

// Rounds down before the conversion, which by itself cuts toward zero: -1.5 gives -2 here and -1
// in V_CVT_I32_F32. Infinities and NaN pass through the floor and are settled in SaturatingFToI.
void Translator::V_CVT_FLR_I32_F32(const GcnInst& inst) {
    const IR::F32 value{ir.FPFloor(GetSrc<IR::F32>(inst.src[0]))};
    SetDst(inst.dst[0], SaturatingFToI(ir, value, true));
}

// Rounds to the nearest integer with halves going up: 2.5 gives 3 and -2.5 gives -2. This differs
// from the round-to-even of V_RNDNE_F32.
void Translator::V_CVT_RPI_I32_F32(const GcnInst& inst) {
    const IR::F32 value{ir.FPFloor(ir.FPAdd(GetSrc<IR::F32>(inst.src[0]), Imm(0.5f)))};
    SetDst(inst.dst[0], SaturatingFToI(ir, value, true));
}

void Translator::V_CVT_I32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::U32{ir.ConvertFToS(32, GetSrc64<IR::F64>(inst.src[0]))});
}

void Translator::V_CVT_F64_I32(const GcnInst& inst) {
    // Exact for every source, because a double's 53 bits of precision hold any 32-bit integer.
    SetDst64(inst.dst[0], IR::F64{ir.ConvertSToF(64, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F64_U32(const GcnInst& inst) {
    SetDst64(inst.dst[0], IR::F64{ir.ConvertUToF(64, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, GetSrc64<IR::F64>(inst.src[0]))});
}

void Translator::V_CVT_F64_F32(const GcnInst& inst) {
    SetDst64(inst.dst[0], IR::F64{ir.FPConvert(64, GetSrc<IR::F32>(inst.src[0]))});
}

// The byte number comes from the caller and must be 0 to 3, since the field starts at bit 8 *
// byte. The result is not normalized: byte 2 of 0x00FF0000 is read from bit 16 and gives 255.0,
// not 1.0.
void Translator::V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst) {
    const IR::U32 value = ir.BitFieldExtract(GetSrc(inst.src[0]), Imm(8 * byte), Imm(8u));
    SetDst(inst.dst[0], IR::F32{ir.ConvertUToF(32, 32, value)});
}

// The first source lands in the low 16 bits and the second in the high 16. Unorm maps 0.0 to 0 and
// 1.0 to 65535.
void Translator::V_CVT_PKNORM_U16_F32(const GcnInst& inst) {
    const IR::F32 lo{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 hi{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], ir.Pack2x16(NumberFormat::Unorm, ir.CompositeConstruct(lo, hi)));
}

// As the unsigned form, but with signed normalized halves, where 1.0 becomes 32767.
void Translator::V_CVT_PKNORM_I16_F32(const GcnInst& inst) {
    const IR::F32 lo{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 hi{GetSrc<IR::F32>(inst.src[1])};
    SetDst(inst.dst[0], ir.Pack2x16(NumberFormat::Snorm, ir.CompositeConstruct(lo, hi)));
}

void Translator::V_CVT_PKRTZ_F16_F32(const GcnInst& inst) {
    const IR::F32 lo{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 hi{GetSrc<IR::F32>(inst.src[1])};
    // Each value is first cut toward zero to one that a half holds exactly,
    // so the packing has nothing left to round, whatever its rounding: the
    // 13 low mantissa bits dropped for normal halves, whole steps of 2^-24
    // below 2^-14 (the half denormals), and the largest half (65504) for
    // anything finite beyond it. Infinity and NaN stay as they are.
    const auto toward_zero = [&](const IR::F32& value) {
        const IR::U32 bits = ir.BitCast<IR::U32>(value);
        // A float stores its sign apart from its magnitude, so clearing low mantissa bits moves
        // positive and negative values alike toward zero. For 65535.0, 0x477FFF00 becomes
        // 0x477FE000, which is 65504.
        const IR::F32 normal = ir.BitCast<IR::F32>(IR::U32{ir.BitwiseAnd(bits, Imm(0xFFFFE000u))});
        // Scaling by 2^24 turns half-denormal steps into whole numbers that the truncation can
        // cut: 1.5 * 2^-24 becomes 1.5, then 1.0, and the next line scales it back to 2^-24. For
        // huge values the product may overflow, but the select on is_tiny discards it.
        const IR::F32 steps{ir.FPTrunc(ir.FPMul(value, Imm(16777216.0f)))};
        const IR::F32 tiny{ir.FPMul(steps, Imm(1.0f / 16777216.0f))};
        const IR::U1 is_tiny = ir.FPLessThan(ir.FPAbs(value), Imm(6.103515625e-05f));
        // Finite values too large for a half stop at the largest one instead of rounding up to
        // infinity: 70000.0 is first masked to 69952 and then clamped to 65504.
        const IR::F32 cut{ir.FPClamp(IR::F32{ir.Select(is_tiny, tiny, normal)}, Imm(-65504.0f),
                                     Imm(65504.0f))};
        // Infinity would otherwise be clamped to 65504, and the mask could strip a NaN's low
        // mantissa bits and leave an infinity. The original value is therefore restored after all
        // the cutting.
        const IR::U1 keep = ir.LogicalOr(ir.FPIsNan(value), ir.FPIsInf(value));
        return IR::F32{ir.Select(keep, value, cut)};
    };
    SetDst(inst.dst[0], ir.Pack2x16(NumberFormat::Float,
                                    ir.CompositeConstruct(toward_zero(lo), toward_zero(hi))));
}

// Both saturate each word to 16 bits before the packing keeps the low halves.
void Translator::V_CVT_PK_U16_U32(const GcnInst& inst) {
    const auto saturate = [&](const IR::U32& value) {
        // The bit cast changes no bits; it only lets the integer travel in the float pair that
        // Pack2x16 is given here. Without the minimum, 70000 (0x11170) would wrap to 0x1170
        // instead of becoming 0xFFFF.
        return ir.BitCast<IR::F32>(ir.UMin(value, Imm(0xFFFFu)));
    };
    const IR::F32 lo = saturate(GetSrc(inst.src[0]));
    const IR::F32 hi = saturate(GetSrc(inst.src[1]));
    SetDst(inst.dst[0], ir.Pack2x16(NumberFormat::Uint, ir.CompositeConstruct(lo, hi)));
}

void Translator::V_CVT_PK_I16_I32(const GcnInst& inst) {
    const auto saturate = [&](const IR::U32& value) {
        // 0xFFFF8000 is -32768 as a signed 32-bit word, and the clamp has to be the signed one. A
        // source of -40000 becomes -32768 and is packed as 0x8000.
        return ir.BitCast<IR::F32>(ir.SClamp(value, Imm(0xFFFF8000u), Imm(0x7FFFu)));
    };
    const IR::F32 lo = saturate(GetSrc(inst.src[0]));
    const IR::F32 hi = saturate(GetSrc(inst.src[1]));
    SetDst(inst.dst[0], ir.Pack2x16(NumberFormat::Sint, ir.CompositeConstruct(lo, hi)));
}

void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    const IR::F32 value{GetSrc<IR::F32>(inst.src[0])};
    // Both paths leave the half in the low 16 bits with zeros above it, so 1.0 gives 0x00003C00.
    // The second path is for profiles without 16-bit floats and uses only 32-bit types and a pack
    // operation.
    if (profile.support_float16 != 0) {
        const IR::F16 half{ir.FPConvert(16, value)};
        SetDst(inst.dst[0], IR::U32{ir.UConvert(32, ir.BitCast<IR::U16>(half))});
        return;
    }
    const IR::U32 packed =
        ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(value, Imm(0.0f)));
    SetDst(inst.dst[0], ir.BitFieldExtract(packed, Imm(0u), Imm(16u)));
}

void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    const IR::U32 value{GetSrc(inst.src[0])};
    // Only the low 16 bits of the source count on either path: here the narrowing drops the upper
    // half, and below only element 0 of the unpacked pair is used.
    if (profile.support_float16 != 0) {
        const IR::F16 half = ir.BitCast<IR::F16>(IR::U16{ir.UConvert(16, value)});
        SetDst(inst.dst[0], IR::F32{ir.FPConvert(32, half)});
        return;
    }
    SetDst(inst.dst[0], IR::F32{ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, value), 0)});
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const IR::U32 value{GetSrc(inst.src[0])};
    // The table lookup happens while translating, not in the shader, so the index must already be
    // known. Any other source ends the translation with an exception.
    if (!value.IsImmediate()) {
        throw UntranslatableShader("V_CVT_OFF_F32_I4 of a source that is not a constant");
    }
    // The mask keeps the low four bits and so bounds the index. A constant of -1 (0xFFFFFFFF)
    // selects entry 15, which is -0.0625.
    SetDst(inst.dst[0], Imm(kIntToFloat[value.U32() & 15]));
}

void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    const IR::F32 value{GetSrc<IR::F32>(inst.src[0])};
    const IR::U32 byte{GetSrc(inst.src[1])};
    const IR::U32 dest{GetSrc(inst.src[2])};
    // Rounding comes before the clamp and the conversion, because the conversion alone would drop
    // the fraction: 254.6 gives 255, and 300.0 is held at 255.
    IR::F32 clamped{ir.FPClamp(ir.FPRoundEven(value), Imm(0.0f), Imm(255.0f))};
    // Tests the unclamped source, so a NaN is written as 0 and the unsigned conversion below
    // receives only 0 to 255.
    clamped = IR::F32{ir.Select(ir.FPIsNan(value), Imm(0.0f), clamped)};
    const IR::U32 converted{ir.ConvertFToU(32, clamped)};
    // Only the low two bits of the byte number count, so the offset is 0, 8, 16 or 24 and the
    // inserted field stays within the word.
    const IR::U32 offset{ir.ShiftLeftLogical(ir.BitwiseAnd(byte, Imm(3u)), Imm(3u))};
    // The other three bytes come from the third source. With 300.0, byte 2 and 0x11223344, the
    // offset is 16 and the result 0x11FF3344.
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(dest, converted, offset, Imm(8u))});
}

// Cube maps

IR::F32 Translator::SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z,
                                     const IR::F32& x_res, const IR::F32& y_res,
                                     const IR::F32& z_res) {
    const IR::F32 abs_x{ir.FPAbs(x)};
    const IR::F32 abs_y{ir.FPAbs(y)};
    const IR::F32 abs_z{ir.FPAbs(z)};
    // Ties go to z first, then y, then x: (1, 1, 1) takes the z result and (1, 1, 0) the y result.
    // Changing an inequality here moves directions on cube edges to another face for every
    // instruction that uses this selection.
    const IR::U1 z_major =
        ir.LogicalAnd(ir.FPGreaterThanEqual(abs_z, abs_x), ir.FPGreaterThanEqual(abs_z, abs_y));
    // Comparing with x alone is enough, because this matters only when z has lost. For (1, -3, 2),
    // z loses to y, and 3 >= 1 then picks y. x is what remains when both tests fail.
    const IR::U1 y_major = ir.FPGreaterThanEqual(abs_y, abs_x);
    return IR::F32{ir.Select(z_major, z_res, ir.Select(y_major, y_res, x_res))};
}

void Translator::V_CUBEID_F32(const GcnInst& inst) {
    const IR::F32 x{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 y{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 z{GetSrc<IR::F32>(inst.src[2])};
    // With this support a single operation yields the face number. Otherwise it is worked out
    // below from the signs and the major axis.
    if (profile.support_gcn_shader != 0) {
        SetDst(inst.dst[0], ir.CubeFaceIndex(ir.CompositeConstruct(x, y, z)));
        return;
    }
    const IR::F32 zero = Imm(0.0f);
    // Each axis has an even number for its positive face and the next odd one for its negative
    // face: x 0 and 1, y 2 and 3, z 4 and 5. A zero, of either sign, counts as positive. The
    // number is written as a float, so (1, -3, 2) gives 3.0.
    const auto face = [&](const IR::F32& axis, f32 negative, f32 positive) {
        return IR::F32{ir.Select(ir.FPLessThan(axis, zero), Imm(negative), Imm(positive))};
    };
    const IR::F32 x_face = face(x, 1.0f, 0.0f);
    const IR::F32 y_face = face(y, 3.0f, 2.0f);
    const IR::F32 z_face = face(z, 5.0f, 4.0f);
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, x_face, y_face, z_face));
}

void Translator::V_CUBESC_F32(const GcnInst& inst) {
    const IR::F32 x{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 y{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 z{GetSrc<IR::F32>(inst.src[2])};
    const IR::F32 zero = Imm(0.0f);
    // The horizontal coordinate changes sign between opposite x faces and between opposite z
    // faces, but is plain x on both y faces. For (1, -3, 2) the major axis is y and the result is
    // 1.0.
    const IR::F32 x_res{ir.Select(ir.FPLessThan(x, zero), z, ir.FPNeg(z))};
    const IR::F32 z_res{ir.Select(ir.FPLessThan(z, zero), ir.FPNeg(x), x)};
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, x_res, x, z_res));
}

void Translator::V_CUBETC_F32(const GcnInst& inst) {
    const IR::F32 x{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 y{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 z{GetSrc<IR::F32>(inst.src[2])};
    const IR::F32 zero = Imm(0.0f);
    const IR::F32 minus_y{ir.FPNeg(y)};
    // Only the y faces depend on a sign here; the x and z faces all take -y. For (1, -3, 2), y is
    // negative, so the result is -z = -2.0.
    const IR::F32 y_res{ir.Select(ir.FPLessThan(y, zero), ir.FPNeg(z), z)};
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, minus_y, y_res, minus_y));
}

void Translator::V_CUBEMA_F32(const GcnInst& inst) {
    const IR::F32 x{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 y{GetSrc<IR::F32>(inst.src[1])};
    const IR::F32 z{GetSrc<IR::F32>(inst.src[2])};
    // The major axis is doubled and keeps its sign: (1, -3, 2) gives -6.0. The face coordinates
    // are no larger in magnitude than the major axis, so dividing them by the magnitude of this
    // result gives values from -0.5 to 0.5.
    const IR::F32 two = Imm(2.0f);
    const IR::F32 x_res{ir.FPMul(two, x)};
    const IR::F32 y_res{ir.FPMul(two, y)};
    const IR::F32 z_res{ir.FPMul(two, z)};
    SetDst(inst.dst[0], SelectCubeResult(x, y, z, x_res, y_res, z_res));
}

} // namespace Shader::Gcn
