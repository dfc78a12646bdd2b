/*
 * Decides whether two sets of runtime state are equal as far as shader compilation is concerned,
 * and names the shader outputs. The top-level comparison checks the common fields first, then
 * hands over to one helper for the software stage and one for the hardware stage, each looking
 * only at the part its stage uses. A field left out of these comparisons does not tell two states
 * apart, so a new field that changes the generated code has to be added here.
 */
#include "shader_recompiler/runtime_info.h"

#include <cstring>

namespace Shader {

// Clears the whole object, padding and stage-specific parts included, and overwrites any member
// defaults. The two stages must be set after the memset, or they would be wiped too.
RuntimeInfo::RuntimeInfo(SwStage sw, HwStage hw) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    stage = sw;
    hw_stage = hw;
}

// Only the low 16 bits of input_enable and input_addr count: 0x10002 and 0x00002 compare as equal.
bool HwFragmentRuntimeInfo::operator==(const HwFragmentRuntimeInfo& other) const {
    if (color_buffers != other.color_buffers ||
        (input_enable & 0xFFFF) != (other.input_enable & 0xFFFF) ||
        (input_addr & 0xFFFF) != (other.input_addr & 0xFFFF) || num_inputs != other.num_inputs ||
        z_export_format != other.z_export_format) {
        return false;
    }
    // num_samples up to motion_output: six bytes.
    if (std::memcmp(&num_samples, &other.num_samples, 6) != 0) {
        return false;
    }
    // num_inputs is already known to be equal on both sides. With 3 inputs, entries 0 to 2 are
    // compared and later ones ignored; a number above the array's size is cut to that size.
    const size_t count = num_inputs < inputs.size() ? num_inputs : inputs.size();
    for (size_t i = 0; i < count; ++i) {
        if (inputs[i] != other.inputs[i]) {
            return false;
        }
    }
    return true;
}

// Picks the part to compare by this object's stage alone, so the caller must have found the stages
// equal first. Stages without a case have nothing more to compare.
bool RuntimeInfo::HasSameSwInfo(const RuntimeInfo& other) const {
    switch (stage) {
    case SwStage::TessellationControl: {
        const auto& a = sw_info.tcs_info;
        const auto& b = other.sw_info.tcs_info;
        return a.output_cp_stride == b.output_cp_stride && a.num_input_cp == b.num_input_cp &&
               a.num_output_cp == b.num_output_cp && a.tess_type == b.tess_type &&
               a.offchip_lds == b.offchip_lds && a.ls_stride == b.ls_stride &&
               a.hs_output_base == b.hs_output_base;
    }
    case SwStage::TessellationEval: {
        const auto& a = sw_info.tes_info;
        const auto& b = other.sw_info.tes_info;
        return a.output_cp_stride == b.output_cp_stride && a.tess_type == b.tess_type &&
               a.tess_topology == b.tess_topology && a.tess_partitioning == b.tess_partitioning;
    }
    case SwStage::Vertex: {
        const auto& a = sw_info.vs_info;
        const auto& b = other.sw_info.vs_info;
        return a.step_rate_0 == b.step_rate_0 && a.step_rate_1 == b.step_rate_1 &&
               a.base_vertex_location == b.base_vertex_location &&
               a.start_instance_location == b.start_instance_location &&
               a.emulated_list == b.emulated_list;
    }
    default:
        return true;
    }
}

bool RuntimeInfo::HasSameHwInfo(const RuntimeInfo& other) const {
    switch (hw_stage) {
    case HwStage::Fs:
        return hw_info.fs_info == other.hw_info.fs_info;
    case HwStage::Vs: {
        const auto& a = hw_info.vs_info;
        const auto& b = other.hw_info.vs_info;
        // The outputs are compared whole, so entries past num_outputs count too, unlike the
        // fragment inputs.
        return a.num_outputs == b.num_outputs && a.outputs == b.outputs &&
               a.emulate_depth_negative_one_to_one == b.emulate_depth_negative_one_to_one &&
               a.clip_disable == b.clip_disable && a.clip_plane_enable == b.clip_plane_enable &&
               a.motion_output == b.motion_output;
    }
    case HwStage::Gs: {
        const auto& a = hw_info.gs_info;
        const auto& b = other.hw_info.gs_info;
        return a.num_outputs == b.num_outputs && a.outputs == b.outputs &&
               a.num_invocations == b.num_invocations && a.output_vertices == b.output_vertices &&
               a.in_primitive == b.in_primitive && a.out_primitive == b.out_primitive &&
               a.copy_shader_hash == b.copy_shader_hash;
    }
    // Both stages keep their state in es_info, of which just the vertex size matters.
    case HwStage::Es:
    case HwStage::Ls:
        return hw_info.es_info.vertex_data_size == other.hw_info.es_info.vertex_data_size;
    case HwStage::Cs: {
        const auto& a = hw_info.cs_info;
        const auto& b = other.hw_info.cs_info;
        // The workgroup memory is sized from shared_memory_size, so a dispatch
        // with more of it must not reuse a module built for less.
        return a.shared_memory_size == b.shared_memory_size &&
               a.workgroup_size == b.workgroup_size && a.tgid_enable == b.tgid_enable;
    }
    // Nothing is compared on this side; for the TessellationControl stage the deciding values are
    // in tcs_info, which HasSameSwInfo covers.
    case HwStage::Hs:
        return true;
    }
    return true;
}

// The stage tests stand first on purpose: && stops at the first difference, so the two helpers run
// only when both objects use the same stage-specific parts.
bool RuntimeInfo::operator==(const RuntimeInfo& other) const {
    return stage == other.stage && hw_stage == other.hw_stage &&
           fp_denorm_mode32 == other.fp_denorm_mode32 &&
           fp_denorm_mode64 == other.fp_denorm_mode64 &&
           fp_round_mode32 == other.fp_round_mode32 && fp_round_mode64 == other.fp_round_mode64 &&
           num_user_data == other.num_user_data && num_input_vgprs == other.num_input_vgprs &&
           num_allocated_vgprs == other.num_allocated_vgprs && HasSameSwInfo(other) &&
           HasSameHwInfo(other);
}

std::string_view NameOf(Output output) {
    constexpr std::string_view kNames[] = {
        "None",      "PointSize", "EdgeFlag",  "KillFlag",  "GsCutFlag", "RenderTargetIndex",
        "ViewportIndex", "CullDist0", "CullDist1", "CullDist2", "CullDist3", "CullDist4",
        "CullDist5", "CullDist6", "CullDist7", "ClipDist0", "ClipDist1", "ClipDist2",
        "ClipDist3", "ClipDist4", "ClipDist5", "ClipDist6", "ClipDist7",
    };
    // The value is the table index, so the names must keep the order of Output: 7 gives CullDist0,
    // 15 gives ClipDist0, and 23 or more gives Unknown. The returned view points at a string
    // literal and stays valid.
    const auto index = static_cast<size_t>(output);
    return index < std::size(kNames) ? kNames[index] : "Unknown";
}

} // namespace Shader
