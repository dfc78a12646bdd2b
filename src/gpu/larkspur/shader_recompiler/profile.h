#pragma once

// What the Vulkan device offers to shader compilation and which driver
// work-arounds compilation applies. The 64 bytes are stored raw in the
// on-disk cache, so the layout is fixed.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/types.h"

namespace Shader {

struct Profile {
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 max_shared_memory_size = 0;
    u32 supported_spirv = 0x00010600;
    u32 subgroup_size = 0;
    u32 page_bits = 0;
    u8 support_int8 = 0;
    u8 support_int16 = 0;
    u8 support_int64 = 0;
    u8 support_float16 = 0;
    u8 support_float64 = 0;
    u8 support_separate_denorm_behavior = 0;
    u8 support_separate_rounding_mode = 0;
    u8 support_fp16_denorm_preserve = 0;
    u8 support_fp16_denorm_flush = 0;
    u8 support_fp16_round_to_zero = 0;
    u8 support_fp32_denorm_preserve = 0;
    u8 support_fp32_denorm_flush = 0;
    u8 support_fp32_round_to_zero = 0;
    u8 support_fp64_denorm_preserve = 0;
    u8 support_fp64_denorm_flush = 0;
    u8 support_fp64_round_to_zero = 0;
    u8 support_fp16_signed_zero_inf_nan_preserve = 0;
    u8 support_fp32_signed_zero_inf_nan_preserve = 0;
    u8 support_fp64_signed_zero_inf_nan_preserve = 0;
    u8 support_image_load_store_lod = 0;
    u8 support_gcn_shader = 0;
    u8 support_trinary_minmax = 0;
    u8 support_buffer_fp32_atomic_min_max = 0;
    u8 support_image_fp32_atomic_min_max = 0;
    u8 support_buffer_int64_atomics = 0;
    u8 support_shared_int64_atomics = 0;
    u8 support_explicit_workgroup_layout = 0;
    u8 support_explicit_vertex_parameter = 0;
    u8 support_fragment_barycentric = 0;
    u8 support_subgroup_clock = 0;
    u8 clamp_as_min_max = 0;
    u8 lower_left_origin = 0;
    u8 needs_manual_interpolation = 0;
    u8 needs_interpolated_integer_fix = 0;
    u8 needs_lds_barriers = 0;
    u8 needs_buffer_offsets = 0;
    u8 needs_unorm8_export_fixup = 0;
    u8 needs_clip_distance_emulation = 0;
    u8 support_stencil_export = 0;
    /// The device's own 64-bit trunc, round-even, floor, ceil and fract are
    /// wrong (its probe at device creation, or QM_F64_ROUNDING): the back end
    /// computes them with integer work on the bits. Old caches hold 0 here.
    u8 needs_exact_f64_rounding = 0;

    /// All 64 bytes decide: code emitted for one rounding way is not reused
    /// under the other.
    bool operator==(const Profile& other) const {
        return std::memcmp(this, &other, sizeof(Profile)) == 0;
    }
};

static_assert(sizeof(Profile) == 64);
static_assert(std::is_trivially_copyable_v<Profile>);
static_assert(offsetof(Profile, page_bits) == 20);
static_assert(offsetof(Profile, support_int8) == 24);
static_assert(offsetof(Profile, support_fp64_signed_zero_inf_nan_preserve) == 42);
static_assert(offsetof(Profile, support_image_load_store_lod) == 43);
static_assert(offsetof(Profile, support_subgroup_clock) == 53);
static_assert(offsetof(Profile, needs_clip_distance_emulation) == 61);
static_assert(offsetof(Profile, support_stencil_export) == 62);
static_assert(offsetof(Profile, needs_exact_f64_rounding) == 63);

} // namespace Shader
