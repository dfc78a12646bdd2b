#pragma once

// The rounding instructions as the float unit writes them on a device that
// rounds right, and the compute program with which device creation asks
// whether the device's own 64-bit ones are right. A library of its own
// (qm_shader_rounding, on the module builder only), so that the device layer
// runs the probe without the rest of the back end.

#include <vector>

#include "common/types.h"

// The builder's header stays out of the device layer's units, whose window
// headers define names that the SPIR-V header's enumerations use.
namespace Spirv {
class Module;
struct Id;
} // namespace Spirv

namespace Shader::Backend::SPIRV {

/// The rounding operations, in the order of the probe's results.
enum class RoundingOp : u32 { Trunc, RoundEven, Floor, Ceil, Fract };
inline constexpr u32 kRoundingOpCount = 5;

/// The GLSL.std.450 instruction of `op` on `value`, of the float type `type`.
Spirv::Id PlainRounding(Spirv::Module& module, Spirv::Id type, RoundingOp op, Spirv::Id value);

/// The words of the probe: one workgroup of `count` invocations; invocation
/// i reads double i of the storage buffer at binding 0 and writes operation
/// k of it (PlainRounding) to double k * count + i of the storage buffer at
/// binding 1, both in set 0, and every invocation writes `mark` (as a
/// double) to double kRoundingOpCount * count there: a program of its own
/// for each mark, so that a driver's disk cache never answers for it with
/// code compiled under settings of another mark. `preserve` adds the
/// signed-zero, infinity and NaN preserve mode for 64 bits, as the back end
/// does where the device offers it.
std::vector<u32> EmitF64RoundingProbe(u32 count, bool preserve, u32 mark);

} // namespace Shader::Backend::SPIRV
