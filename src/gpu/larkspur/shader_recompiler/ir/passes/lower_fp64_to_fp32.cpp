// Devices without 64-bit floats in shaders: every double is carried as a
// float. Arithmetic, comparisons and conversions take their 32-bit opcodes;
// where the translator builds a double from its two words or takes one
// apart, the bit pattern is narrowed or widened here.
//
// Narrowing truncates the mantissa. An exponent the float cannot hold does
// not wrap into the sign and exponent bits: too small gives a zero, too
// large an infinity, both with the double's sign. Exponent 0 keeps its
// mantissa bits and exponent 2047 (infinity, NaN) maps to 255.

#include <bit>
#include <optional>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::IREmitter;
using IR::Opcode;

/// The double exponent that maps to float exponent 0 (1023 - 127).
constexpr u32 kExponentBias = 896;
/// Double exponents 1 .. 896 are below the smallest normal float.
constexpr u32 kLowestNormal = kExponentBias + 1;
/// Double exponents 1151 .. 2046 are above the largest float.
constexpr u32 kFirstTooLarge = 1151;

// Covers the opcodes for which a new name is enough. Packing, unpacking and the conversions
// between float and double yield nothing here, because LowerFp64ToFp32 has to replace their
// results instead.
std::optional<Opcode> NarrowOpcode(Opcode op) {
    switch (op) {
// Pastes the width onto the name: NARROW(FPAdd) maps FPAdd64 to FPAdd32. An entry therefore needs
// both enumerators under the same stem.
#define NARROW(name)                                                                             \
    case Opcode::name##64:                                                                       \
        return Opcode::name##32;
        NARROW(FPAbs)
        NARROW(FPAdd)
        NARROW(FPFma)
        NARROW(FPMax)
        NARROW(FPMin)
        NARROW(FPMul)
        NARROW(FPDiv)
        NARROW(FPNeg)
        NARROW(FPRecip)
        NARROW(FPRecipSqrt)
        NARROW(FPSaturate)
        NARROW(FPClamp)
        NARROW(FPRoundEven)
        NARROW(FPFloor)
        NARROW(FPCeil)
        NARROW(FPTrunc)
        NARROW(FPFract)
        NARROW(FPFrexpSig)
        NARROW(FPFrexpExp)
        NARROW(FPOrdEqual)
        NARROW(FPUnordEqual)
        NARROW(FPOrdNotEqual)
        NARROW(FPUnordNotEqual)
        NARROW(FPOrdLessThan)
        NARROW(FPUnordLessThan)
        NARROW(FPOrdGreaterThan)
        NARROW(FPUnordGreaterThan)
        NARROW(FPOrdLessThanEqual)
        NARROW(FPUnordLessThanEqual)
        NARROW(FPOrdGreaterThanEqual)
        NARROW(FPUnordGreaterThanEqual)
        NARROW(FPIsNan)
        NARROW(FPIsInf)
#undef NARROW
    case Opcode::ConvertS32F64:
        return Opcode::ConvertS32F32;
    case Opcode::ConvertF64S32:
        return Opcode::ConvertF32S32;
    case Opcode::ConvertF64U32:
        return Opcode::ConvertF32U32;
    default:
        return std::nullopt;
    }
}

/// A double constant operand becomes the float the narrowing gives for it.
IR::Value NarrowImmediate(const IR::Value& value) {
    // The type test matters because callers pass any operand: integer and float immediates, and
    // results of instructions, must come back unchanged.
    if (value.IsImmediate() && value.Type() == IR::Type::F64) {
        return IR::Value{std::bit_cast<f32>(NarrowDoubleBits(std::bit_cast<u64>(value.F64())))};
    }
    return value;
}

// Goes with ReplaceOpcode: the renamed instruction expects 32-bit operands. Operands computed by
// other instructions become floats when those are lowered, but a double immediate has no
// instruction of its own and must be rewritten in place.
void NarrowImmediateArgs(IR::Inst& inst) {
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        const IR::Value arg = inst.Arg(i);
        const IR::Value narrowed = NarrowImmediate(arg);
        if (narrowed != arg) {
            inst.SetArg(i, narrowed);
        }
    }
}

IR::U32 Bits(IREmitter& ir, const IR::U32& value, u32 offset, u32 count) {
    return ir.BitFieldExtract(value, IREmitter::Imm32(offset), IREmitter::Imm32(count));
}

/// The float bit pattern of the double held in the words (lo, hi).
IR::F32 NarrowDouble(IREmitter& ir, const IR::Value& words) {
    const IR::U32 lo{ir.CompositeExtract(words, 0)};
    const IR::U32 hi{ir.CompositeExtract(words, 1)};
    const IR::U32 sign{ir.ShiftLeftLogical(Bits(ir, hi, 31, 1), IREmitter::Imm32(31u))};
    const IR::U32 exponent = Bits(ir, hi, 20, 11);
    // The upper 23 of the 52 mantissa bits, 20 from hi and 3 from the top of lo.
    const IR::U32 mantissa{
        ir.BitwiseOr(ir.ShiftLeftLogical(Bits(ir, hi, 0, 20), IREmitter::Imm32(3u)),
                     Bits(ir, lo, 29, 3))};
    // Meaningful only for exponents 897 to 1150, which give 1 to 254. Smaller ones wrap around and
    // larger ones spill past 8 bits, so the selects below must replace them.
    const IR::U32 rebased{ir.ISub(exponent, IREmitter::Imm32(kExponentBias))};
    const IR::U32 special{ir.Select(ir.IEqual(exponent, IREmitter::Imm32(2047u)),
                                    IREmitter::Imm32(255u), rebased)};
    const IR::U32 exponent32{
        ir.Select(ir.IEqual(exponent, IREmitter::Imm32(0u)), IREmitter::Imm32(0u), special)};
    const IR::U32 bits{ir.BitwiseOr(
        ir.BitwiseOr(sign, ir.ShiftLeftLogical(exponent32, IREmitter::Imm32(23u))), mantissa)};
    // (e - 1) < 896 unsigned: exponents 1 .. 896; (e - 1151) < 896: 1151 .. 2046.
    const IR::U1 too_small{ir.ILessThan(ir.ISub(exponent, IREmitter::Imm32(1u)),
                                        IREmitter::Imm32(kLowestNormal - 1), false)};
    // Neither test catches the special exponents: 0 wraps to 0xFFFFFFFF in the first, and 2047
    // gives 896 in the second, which is not below 896.
    const IR::U1 too_large{ir.ILessThan(ir.ISub(exponent, IREmitter::Imm32(kFirstTooLarge)),
                                        IREmitter::Imm32(2047u - kFirstTooLarge), false)};
    const IR::U32 infinity{ir.BitwiseOr(sign, IREmitter::Imm32(0x7F800000u))};
    // The bits are computed in every case, even when the shifted exponent has run into the sign,
    // and are discarded here if the exponent is out of range. A too small value leaves just the
    // sign, a signed zero.
    const IR::U32 clamped{ir.Select(too_large, infinity, ir.Select(too_small, sign, bits))};
    return ir.BitCast<IR::F32, IR::U32>(clamped);
}

} // namespace

// The same narrowing as NarrowDouble, but done on the host for immediates. The two must agree bit
// for bit, or a constant would differ from the same double built at run time.
u32 NarrowDoubleBits(u64 double_bits) {
    const u32 lo = static_cast<u32>(double_bits);
    const u32 hi = static_cast<u32>(double_bits >> 32);
    const u32 sign = hi & 0x80000000u;
    const u32 exponent = (hi >> 20) & 0x7FF;
    // Dropping the low 29 bits rounds toward zero: 0.1 is 0x3FB999999999999A as a double and
    // becomes 0x3DCCCCCC, where rounding to nearest would give 0x3DCCCCCD.
    const u32 mantissa = ((hi & 0xFFFFF) << 3) | (lo >> 29);
    if (exponent >= 1 && exponent <= kExponentBias) {
        return sign;
    }
    if (exponent >= kFirstTooLarge && exponent <= 2046) {
        return sign | 0x7F800000u;
    }
    // The range checks above leave 897 to 1150 for the subtraction, so 1.0 with exponent 1023
    // gives 127 and the pattern 0x3F800000.
    const u32 exponent32 = exponent == 0 ? 0 : exponent == 2047 ? 255 : exponent - kExponentBias;
    return sign | (exponent32 << 23) | mantissa;
}

// The inverse of NarrowDoubleBits for any float pattern: narrowing the result gives back
// float_bits. Exponents 0 and 255 map to 0 and 2047, and the others move up by 896. 1.0f,
// 0x3F800000, becomes 0x3FF0000000000000.
u64 WidenFloatBits(u32 float_bits) {
    const u32 sign = float_bits >> 31;
    const u32 exponent = (float_bits >> 23) & 0xFF;
    const u32 mantissa = float_bits & 0x7FFFFF;
    const u32 exponent64 = exponent == 0 ? 0 : exponent == 255 ? 2047 : exponent + kExponentBias;
    const u32 lo = (mantissa & 7) << 29;
    const u32 hi = (sign << 31) | (exponent64 << 20) | (mantissa >> 3);
    // hi is made 64 bits wide before the shift, since shifting a 32-bit value by 32 is undefined.
    return (u64{hi} << 32) | lo;
}

// Emits the steps of WidenFloatBits as instructions and returns the words as (lo, hi), the order
// NarrowDouble reads. No range test is needed, because a double can hold every float exponent.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& f32) {
    const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(IR::F32{f32});
    const IR::U32 sign = Bits(ir, bits, 31, 1);
    const IR::U32 exponent = Bits(ir, bits, 23, 8);
    const IR::U32 mantissa = Bits(ir, bits, 0, 23);
    // For 0 and 255 this sum would be 896 and 1151, ordinary double exponents, so the two selects
    // put 0 and 2047 in their place.
    const IR::U32 rebased{ir.IAdd(exponent, IREmitter::Imm32(kExponentBias))};
    const IR::U32 special{ir.Select(ir.IEqual(exponent, IREmitter::Imm32(255u)),
                                    IREmitter::Imm32(2047u), rebased)};
    const IR::U32 exponent64{
        ir.Select(ir.IEqual(exponent, IREmitter::Imm32(0u)), IREmitter::Imm32(0u), special)};
    const IR::U32 lo{ir.ShiftLeftLogical(Bits(ir, mantissa, 0, 3), IREmitter::Imm32(29u))};
    const IR::U32 hi{ir.BitwiseOr(
        ir.BitwiseOr(ir.ShiftLeftLogical(sign, IREmitter::Imm32(31u)),
                     ir.ShiftLeftLogical(exponent64, IREmitter::Imm32(20u))),
        Bits(ir, mantissa, 3, 20))};
    return ir.CompositeConstruct(lo, hi);
}

// One walk over the blocks, rewriting in place. Replacement code is emitted in front of the
// current instruction, so the walk does not reach it.
void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            const Opcode op = inst.GetOpcode();
            if (const std::optional<Opcode> narrow = NarrowOpcode(op)) {
                inst.ReplaceOpcode(*narrow);
                NarrowImmediateArgs(inst);
                continue;
            }
            switch (op) {
            case Opcode::ConvertF32F64:
            case Opcode::ConvertF64F32:
                // Both sides are floats by now, so the conversion vanishes and its uses take the
                // source directly. Only a double immediate still has to be narrowed.
                inst.ReplaceUsesWith(NarrowImmediate(inst.Arg(0)));
                break;
            case Opcode::PackDouble2x32: {
                IREmitter ir{*block, it};
                inst.ReplaceUsesWith(NarrowDouble(ir, inst.Arg(0)));
                break;
            }
            case Opcode::UnpackDouble2x32: {
                IREmitter ir{*block, it};
                // The operand is a float by now unless it is an immediate, which must be narrowed
                // first because the widening starts from a float.
                inst.ReplaceUsesWith(F32ToPackedF64(ir, NarrowImmediate(inst.Arg(0))));
                break;
            }
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
