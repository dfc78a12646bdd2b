/*
 * Turns what a Vulkan device reports, and what device creation enabled on it, into the record of
 * capabilities and work-arounds that the shader recompiler reads. The Instance overload only
 * gathers the device's records and one environment variable. The other overload makes the
 * decisions, from its arguments alone, so the same input gives the same profile. Features that
 * come from an extension need both the extension's flag and its feature bit, and several of the
 * needs_ fields follow from the driver id instead.
 */
#include "video_core/renderer_vulkan/pipelines/vk_shader_profile.h"

#include <cstdlib>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace Vulkan {

namespace {

// Driver identifiers whose work-arounds the profile carries; 28 is newer than
// the installed Vulkan headers.
constexpr u32 kNvidiaProprietary = 4;
constexpr u32 kDriver28 = 28;

// Profile fields hold 0 or 1. Vulkan's 32-bit booleans convert to bool on the way in, so a nonzero
// value other than 1 still ends up as 1.
u8 Bit(bool value) {
    return value ? 1 : 0;
}

} // namespace

Shader::Profile BuildShaderProfile(const ShaderProfileSource& source, u32 page_bits,
                                   const char* interp_int_fix) {
    const vk::PhysicalDeviceLimits& limits = source.properties.limits;
    const auto& v12 = source.vk12;
    const ReportedFeatures& r = source.reported;
    const DeviceFlags& flags = source.flags;
    const u32 driver = static_cast<u32>(source.driver_id);
    const bool barycentric = flags.fragment_shader_barycentric;

    // Value-initialised, so a profile field that is not assigned below keeps its default and never
    // holds garbage.
    Shader::Profile p{};
    p.max_viewport_width = limits.maxViewportDimensions[0];
    p.max_viewport_height = limits.maxViewportDimensions[1];
    p.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    // A SPIR-V version word keeps the major number in bits 16 to 23 and the minor in bits 8 to 15,
    // so this is version 1.6. It is fixed and not derived from the device.
    p.supported_spirv = 0x00010600;
    p.subgroup_size = source.vk11.subgroupSize;
    p.page_bits = page_bits;
    p.support_int8 = Bit(r.vk12.shaderInt8);
    p.support_int16 = Bit(r.features.shaderInt16);
    p.support_int64 = Bit(r.features.shaderInt64);
    p.support_float16 = Bit(r.vk12.shaderFloat16);
    p.support_float64 = Bit(r.features.shaderFloat64);
    // Anything but eNone counts, so a device that lets only the 32-bit mode differ from the others
    // also gets 1 here. The rounding mode below works the same way.
    p.support_separate_denorm_behavior =
        Bit(v12.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone);
    p.support_separate_rounding_mode =
        Bit(v12.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone);
    p.support_fp16_denorm_preserve = Bit(v12.shaderDenormPreserveFloat16);
    p.support_fp16_denorm_flush = Bit(v12.shaderDenormFlushToZeroFloat16);
    p.support_fp16_round_to_zero = Bit(v12.shaderRoundingModeRTZFloat16);
    p.support_fp32_denorm_preserve = Bit(v12.shaderDenormPreserveFloat32);
    p.support_fp32_denorm_flush = Bit(v12.shaderDenormFlushToZeroFloat32);
    p.support_fp32_round_to_zero = Bit(v12.shaderRoundingModeRTZFloat32);
    p.support_fp64_denorm_preserve = Bit(v12.shaderDenormPreserveFloat64);
    p.support_fp64_denorm_flush = Bit(v12.shaderDenormFlushToZeroFloat64);
    p.support_fp64_round_to_zero = Bit(v12.shaderRoundingModeRTZFloat64);
    p.support_fp16_signed_zero_inf_nan_preserve = Bit(v12.shaderSignedZeroInfNanPreserveFloat16);
    p.support_fp32_signed_zero_inf_nan_preserve = Bit(v12.shaderSignedZeroInfNanPreserveFloat32);
    p.support_fp64_signed_zero_inf_nan_preserve = Bit(v12.shaderSignedZeroInfNanPreserveFloat64);
    p.support_image_load_store_lod = Bit(flags.image_load_store_lod);
    p.support_gcn_shader = Bit(flags.amd_gcn_shader);
    p.support_trinary_minmax = Bit(flags.amd_trinary_minmax);
    p.support_buffer_fp32_atomic_min_max =
        Bit(flags.shader_atomic_float2 && r.atomic_float2.shaderBufferFloat32AtomicMinMax);
    p.support_image_fp32_atomic_min_max =
        Bit(flags.shader_atomic_float2 && r.atomic_float2.shaderImageFloat32AtomicMinMax);
    p.support_buffer_int64_atomics = Bit(r.vk12.shaderBufferInt64Atomics);
    p.support_shared_int64_atomics = Bit(r.vk12.shaderSharedInt64Atomics);
    // The feature bit read is the 16-bit one: a device with the extension but without 16-bit
    // workgroup access gets 0.
    p.support_explicit_workgroup_layout =
        Bit(flags.workgroup_memory_explicit_layout &&
            r.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess);
    p.support_explicit_vertex_parameter = Bit(flags.amd_explicit_vertex_parameter);
    p.support_fragment_barycentric = Bit(barycentric);
    p.support_subgroup_clock = Bit(flags.shader_clock && r.shader_clock.shaderSubgroupClock);
    p.clamp_as_min_max = 0;
    p.lower_left_origin = 0;
    // Needs barycentrics, while the driver default of the integer fix below needs them absent.
    // With no override, driver id 4 therefore gets exactly one of the two.
    p.needs_manual_interpolation = Bit(barycentric && driver == kNvidiaProprietary);
    // A set variable wins over the driver in both directions, and only its first character counts:
    // "1" and "10" give 1, "0" and "true" give 0.
    p.needs_interpolated_integer_fix = interp_int_fix != nullptr
                                           ? Bit(interp_int_fix[0] == '1')
                                           : Bit(!barycentric && driver == kNvidiaProprietary);
    p.needs_lds_barriers = Bit(driver == kNvidiaProprietary || driver == kDriver28);
    // Vulkan wants storage buffer offsets to be multiples of this limit. A limit of 4 gives 0; a
    // limit of 16 gives 1, since a dword-aligned offset such as 20 could not be bound there.
    p.needs_buffer_offsets = Bit(limits.minStorageBufferOffsetAlignment > 4);
    p.needs_unorm8_export_fixup = Bit(driver == kDriver28);
    p.needs_clip_distance_emulation = Bit(driver == kNvidiaProprietary);
    p.support_stencil_export = Bit(flags.shader_stencil_export);
    p.needs_exact_f64_rounding = Bit(source.f64_rounding_on_bits);
    return p;
}

Shader::Profile BuildShaderProfile(const Instance& instance, u32 page_bits) {
    // Holds references to the records and is meant for this one call; the profile that comes back
    // keeps none of them.
    const ShaderProfileSource source{instance.GetProperties(),  instance.GetVk11Properties(),
                                     instance.GetVk12Properties(), instance.Reported(),
                                     instance.Flags(),           instance.GetDriverId(),
                                     instance.F64Rounding().on_bits};
    return BuildShaderProfile(source, page_bits, std::getenv("QM_INTERP_INT_FIX"));
}

} // namespace Vulkan
