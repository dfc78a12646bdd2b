#pragma once

// Whether the device's own 64-bit trunc, round-even, floor, ceil and fract
// are right, asked once at device creation by one small compute program on
// hard inputs (signed zeros, tiny values, halves, values near 2^31 and 2^52,
// infinities, NaN) against the host's answers. Where one is wrong, the shader
// profile's `needs_exact_f64_rounding` makes the back end round 64-bit floats
// with integer work on the bits. QM_F64_ROUNDING=bits or =device forces
// either way.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/emit_spirv_rounding.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class MemoryAllocator;

/// How shaders round 64-bit floats on a device, as device creation decided.
struct F64RoundingFact {
    /// The probe ran and all its results were right.
    bool device_right = false;
    /// The first wrong result ("trunc of -0 gives 0, not -0"), or why the
    /// probe could not run; empty when it answered right or did not run.
    std::string problem;
    /// The probe could not run (the line is a warning, not information).
    bool probe_failed = false;
    /// Shaders round 64-bit floats on the bits (the profile field).
    bool on_bits = false;
    /// The line logged for it.
    std::string line;
};

/// The probe's inputs, one invocation each.
std::span<const f64> RoundingProbeInputs();

/// The host's answer of `op` of `x` (fract: x - floor(x)).
f64 HostRounding(Shader::Backend::SPIRV::RoundingOp op, f64 x);

/// A mark of the settings a device compiles programs under, for a program
/// that must be compiled under them rather than taken from the driver's disk
/// cache: its name, driver version and driver text, and the CPU features a
/// software device was told to use (GALLIUM_OVERRIDE_CPU_CAPS). Mesa keys
/// lavapipe's cache by the number of CPUs the process may use, not by the
/// vector width (which lavapipe's name shows) or those features, so a
/// program compiled at another width in a run with as many CPUs comes back
/// from it unchanged. The probe's program carries the mark.
u32 CompileSettingsMark(const vk::PhysicalDeviceProperties& properties,
                        const vk::PhysicalDeviceVulkan12Properties& vk12_properties);

/// The first wrong result of a probe run, or nullopt when all are right.
/// `results` holds the bits of each operation's result of every input,
/// operation after operation (as the probe program writes them). A NaN
/// answer matches any NaN; fract is judged on finite inputs only.
std::optional<std::string> FirstWrongRounding(std::span<const u64> results);

/// Runs the probe program of `mark` (CompileSettingsMark) once on the queue
/// and returns its results, or nullopt with `error` set when it could not
/// run or did not write the mark back. `preserve`: the device offers
/// shaderSignedZeroInfNanPreserveFloat64.
std::optional<std::vector<u64>> RunRoundingProbe(vk::Device device, vk::Queue queue,
                                                 u32 queue_family, MemoryAllocator& allocator,
                                                 bool preserve, u32 mark, std::string& error);

using RoundingProbeRun = std::function<std::optional<std::vector<u64>>(std::string& error)>;

/// The decision for a device: `switch_text` is QM_F64_ROUNDING (null when
/// unset); `has_float64` whether the device has 64-bit floats (without them
/// the translator narrows every 64-bit operation and nothing is probed);
/// `probe` runs the probe. A probe that cannot run counts as wrong.
F64RoundingFact DecideF64Rounding(const char* switch_text, bool has_float64,
                                  const RoundingProbeRun& probe);

} // namespace Vulkan
