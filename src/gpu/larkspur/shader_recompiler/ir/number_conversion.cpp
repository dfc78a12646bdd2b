/*
 * Emits the arithmetic that turns a component as the host holds it into the guest's number format,
 * and back. The read and write functions choose a sequence by conversion; the four-component forms
 * split a vector, run the matching scalar function on each component and rebuild it. Integer cases
 * reinterpret the float's bits before converting on a read, and reinterpret the converted integer
 * as a float on a write. Where a conversion has both directions they share their constants, so a
 * change to one side needs the same change to the other.
 */
#include "shader_recompiler/ir/number_conversion.h"

#include <bit>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Takes the constant as a bit pattern, so the immediate is exact to the last bit.
F32 FloatBits(u32 bits) {
    return IREmitter::Imm32(std::bit_cast<f32>(bits));
}

/// A signed normalised value without zero: (2i + 1) / scale.
F32 ReadSnormNz(IREmitter& ir, const F32& value, f32 scale) {
    // With scale 255, i = 127 gives 255 / 255 = 1, i = -128 gives -255 / 255 = -1 and i = 0 gives
    // 1 / 255, so no integer reads as zero.
    const U32 raw = ir.BitCast<U32, F32>(value);
    const U32 odd = U32{ir.IAdd(ir.IMul(raw, ir.Imm32(2u)), ir.Imm32(1u))};
    return F32{ir.FPDiv(F32{ir.ConvertSToF(32, 32, odd)}, ir.Imm32(scale))};
}

// Solves the formula of ReadSnormNz for i: (value * scale - 1) / 2. With scale 255, 1.0 gives 127
// and -1.0 gives -128; the clamp keeps larger inputs from leaving that range.
F32 WriteSnormNz(IREmitter& ir, const F32& value, f32 scale) {
    const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
    const F32 scaled = F32{ir.FPMul(clamped, ir.Imm32(scale))};
    const F32 halved = F32{ir.FPDiv(F32{ir.FPSub(scaled, ir.Imm32(1.0f))}, ir.Imm32(2.0f))};
    return ir.BitCast<F32, U32>(U32{ir.ConvertFToS(32, halved)});
}

// Needs a four-component vector. Separate statements fix the order of the emitted instructions,
// which C++ would leave open if the conversions were arguments of one call.
template <typename Convert>
Value EachComponent(IREmitter& ir, const Value& value, Convert&& convert) {
    const F32 x = convert(F32{ir.CompositeExtract(value, 0)});
    const F32 y = convert(F32{ir.CompositeExtract(value, 1)});
    const F32 z = convert(F32{ir.CompositeExtract(value, 2)});
    const F32 w = convert(F32{ir.CompositeExtract(value, 3)});
    return ir.CompositeConstruct(x, y, z, w);
}

} // namespace

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                              AmdGpu::NumberConversion conversion) {
    using enum AmdGpu::NumberConversion;
    switch (conversion) {
    case None:
        return value;
    case UintToUscaled:
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value))};
    case SintToSscaled:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32, F32>(value))};
    case UnormToUbnorm:
        // Stretches 0..1 to -1..1: 0.75 becomes 0.5.
        return F32{ir.FPSub(F32{ir.FPMul(value, ir.Imm32(2.0f))}, ir.Imm32(1.0f))};
    case Sint8ToSnormNz:
        return ReadSnormNz(ir, value, 255.0f);
    case Sint16ToSnormNz:
        return ReadSnormNz(ir, value, 65535.0f);
    case Uint32ToUnorm:
        return F32{ir.FPDiv(F32{ir.ConvertUToF(32, 32, ir.BitCast<U32, F32>(value))},
                            FloatBits(0x4F800000u))};
    case GammaToLinear:
        return ApplyGammaToLinear(ir, value);
    }
    UNREACHABLE();
}

F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                               AmdGpu::NumberConversion conversion) {
    using enum AmdGpu::NumberConversion;
    switch (conversion) {
    case None:
        return value;
    case UintToUscaled:
        return ir.BitCast<F32, U32>(U32{ir.ConvertFToU(32, value)});
    case SintToSscaled:
        return ir.BitCast<F32, U32>(U32{ir.ConvertFToS(32, value)});
    case UnormToUbnorm:
        // Undoes the read mapping: 0.5 becomes 0.75.
        return F32{ir.FPDiv(F32{ir.FPAdd(value, ir.Imm32(1.0f))}, ir.Imm32(2.0f))};
    case Sint8ToSnormNz:
        return WriteSnormNz(ir, value, 255.0f);
    case Sint16ToSnormNz:
        return WriteSnormNz(ir, value, 65535.0f);
    case Uint32ToUnorm: {
        // Clamping before the scale makes a negative input store 0 instead of reaching the
        // unsigned conversion.
        const F32 clamped = F32{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(1.0f))};
        const F32 scaled = F32{ir.FPMul(clamped, FloatBits(0x4F800000u))};
        return ir.BitCast<F32, U32>(U32{ir.ConvertFToU(32, scaled)});
    }
    case GammaToLinear:
        break;
    }
    UNREACHABLE();
}

Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                    AmdGpu::NumberConversion conversion) {
    // The scalar function would also leave the components unchanged, but only after the vector had
    // been taken apart and rebuilt.
    if (conversion == AmdGpu::NumberConversion::None) {
        return value;
    }
    return EachComponent(ir, value, [&](const F32& component) {
        return ApplyReadNumberConversion(ir, component, conversion);
    });
}

Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                     AmdGpu::NumberConversion conversion) {
    if (conversion == AmdGpu::NumberConversion::None) {
        return value;
    }
    return EachComponent(ir, value, [&](const F32& component) {
        return ApplyWriteNumberConversion(ir, component, conversion);
    });
}

F32 ApplyGammaToLinear(IREmitter& ir, const F32& value) {
    // The multiplications stand in for divisions by 1.055 and 12.92.
    const F32 shifted = F32{ir.FPMul(F32{ir.FPAdd(value, FloatBits(0x3D6147AEu))},
                                     FloatBits(0x3F72A76Fu))};
    const F32 curve = ir.FPPow(shifted, FloatBits(0x4019999Au));
    const F32 linear = F32{ir.FPMul(value, FloatBits(0x3D9E8391u))};
    // Both pieces are emitted and a select picks one, so no branch is needed; an input equal to
    // the threshold takes the linear piece.
    const U1 above = ir.FPGreaterThan(value, FloatBits(0x3D25AEE6u), true);
    return F32{ir.Select(above, curve, linear)};
}

Value ApplyForceDegamma(IREmitter& ir, const Value& value) {
    const F32 r = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 0)});
    const F32 g = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 1)});
    const F32 b = ApplyGammaToLinear(ir, F32{ir.CompositeExtract(value, 2)});
    const F32 a = F32{ir.CompositeExtract(value, 3)};
    return ir.CompositeConstruct(r, g, b, a);
}

} // namespace Shader::IR
