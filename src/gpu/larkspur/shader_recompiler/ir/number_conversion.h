#pragma once

// The IR sequences that carry a value between a format the host reads or
// writes natively and the number format the guest's descriptor names. Each
// function appends at the emitter's insertion point and returns the result;
// every value travels as a 32-bit float, integers as their bit patterns.

#include "shader_recompiler/ir/ir_emitter.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

/// The value the shader sees for one component the host read.
[[nodiscard]] F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value,
                                            AmdGpu::NumberConversion conversion);

/// The value the host stores for one component the shader wrote. A gamma
/// conversion has no write form: asking for one is a fatal stop.
[[nodiscard]] F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value,
                                             AmdGpu::NumberConversion conversion);

/// Four components at once; with no conversion the value itself comes back
/// and nothing is emitted.
[[nodiscard]] Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value,
                                                  AmdGpu::NumberConversion conversion);
[[nodiscard]] Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value,
                                                   AmdGpu::NumberConversion conversion);

/// The sRGB decoding curve of one component.
[[nodiscard]] F32 ApplyGammaToLinear(IREmitter& ir, const F32& value);

/// The sRGB decoding of red, green and blue; alpha passes unchanged.
[[nodiscard]] Value ApplyForceDegamma(IREmitter& ir, const Value& value);

} // namespace Shader::IR
