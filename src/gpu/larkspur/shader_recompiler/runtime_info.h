#pragma once

// The pipeline state that changes the code a program compiles to. The record
// is stored raw with every compiled permutation, so its 280-byte layout is a
// file format: every offset below is pinned.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/types.h"
#include "shader_recompiler/stage.h"

namespace Shader {

/// What one extra position export carries, one byte each.
enum class Output : u8 {
    None = 0,
    PointSize = 1,
    EdgeFlag = 2,
    KillFlag = 3,
    GsCutFlag = 4,
    RenderTargetIndex = 5,
    ViewportIndex = 6,
    CullDist0 = 7,
    ClipDist0 = 15,
};

using OutputMap = std::array<Output, 4>;

/// "PointSize", "ClipDist3", ...; "Unknown" past the last output.
std::string_view NameOf(Output output);

/// The exported component (0-3: R to A) that component `c` of a colour
/// target holds under the target's swizzle `mapping` (a byte per target
/// component, R first): the one its byte selects (4 to 7: R to A), or its
/// own for a constant select.
constexpr u32 ExportedComponentAt(u32 mapping, u32 c) {
    const u32 select = (mapping >> (8 * c)) & 0xFF;
    return select >= 4 ? (select - 4) & 3 : c;
}

/// One colour target as the fragment stage must write it.
struct PsColorBuffer {
    u32 word0;  ///< data format 0-5, number format 6-9, conversion 10-12, export 13-16, squared 17
    u32 comp_mapping;  ///< one swizzle byte per component, R first

    u32 DataFormat() const { return word0 & 0x3F; }
    u32 NumberFormat() const { return (word0 >> 6) & 0xF; }
    u32 NumberConversion() const { return (word0 >> 10) & 0x7; }
    u32 ExportFormat() const { return (word0 >> 13) & 0xF; }
    bool SquaredOutput() const { return (word0 >> 17) & 1; }

    friend bool operator==(const PsColorBuffer&, const PsColorBuffer&) = default;
};
static_assert(sizeof(PsColorBuffer) == 8);

struct PsInput {
    u8 param_index;
    u8 use_default;
    u8 flat;
    u8 default_value;

    friend bool operator==(const PsInput&, const PsInput&) = default;
};
static_assert(sizeof(PsInput) == 4);

struct HwFragmentRuntimeInfo {
    u32 input_enable;
    u32 input_addr;
    u32 num_inputs;
    std::array<PsInput, 32> inputs;
    std::array<PsColorBuffer, 8> color_buffers;
    u32 z_export_format;
    u8 num_samples;
    u8 export_flags;
    u8 front_face_all_bits;
    u8 dual_source_blend;
    u8 clip_plane_discard;
    u8 motion_output;
    u8 reserved[2];

    bool operator==(const HwFragmentRuntimeInfo& other) const;
};

struct HwVertexRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, 3> outputs;
    u8 emulate_depth_negative_one_to_one;
    u8 clip_disable;
    u8 reserved0[2];
    u32 clip_plane_enable;
    u8 motion_output;
};

struct CopyShaderCode {
    u64 address;  ///< host address of the copy shader's words
    u64 size;     ///< in dwords
};

struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, 3> outputs;
    u32 num_invocations;
    u32 output_vertices;
    u32 in_vertex_data_size;
    u32 out_vertex_data_size;
    u32 in_primitive;
    std::array<u32, 4> out_primitive;
    u32 gs_mode;
    CopyShaderCode copy_shader;
    u64 copy_shader_hash;

    std::span<const u32> CopyShaderWords() const {
        return {reinterpret_cast<const u32*>(copy_shader.address),
                static_cast<size_t>(copy_shader.size)};
    }
};

struct HwExportRuntimeInfo {
    u32 vertex_data_size;
};

struct HwLocalRuntimeInfo {
    u32 ls_stride;
};

struct HwComputeRuntimeInfo {
    u32 shared_memory_size;
    std::array<u32, 3> workgroup_size;
    std::array<u8, 3> tgid_enable;
};

struct RuntimeInfo {
    struct TessControlInfo {
        u32 output_cp_stride;
        u32 num_input_cp;
        u32 num_output_cp;
        u32 tess_type;
        u8 offchip_lds;
        u8 reserved[3];
        u32 ls_stride;
        u32 hs_output_base;
    };
    struct TessEvalInfo {
        u32 output_cp_stride;
        u32 tess_type;
        u32 tess_topology;
        u32 tess_partitioning;
    };
    struct VertexInfo {
        u32 step_rate_0;
        u32 step_rate_1;
        u16 base_vertex_location;
        u16 start_instance_location;
        u8 emulated_list;
    };
    union SwInfo {
        TessControlInfo tcs_info;
        TessEvalInfo tes_info;
        VertexInfo vs_info;
        std::array<u8, 28> raw;
    };
    union HwInfo {
        HwFragmentRuntimeInfo fs_info;
        HwVertexRuntimeInfo vs_info;
        HwGeometryRuntimeInfo gs_info;
        HwExportRuntimeInfo es_info;
        HwLocalRuntimeInfo ls_info;
        HwComputeRuntimeInfo cs_info;
        std::array<u64, 27> raw;
    };

    SwStage stage;
    HwStage hw_stage;
    u32 fp_denorm_mode32;
    u32 fp_denorm_mode64;
    u32 fp_round_mode32;
    u32 fp_round_mode64;
    u32 num_user_data;
    u32 num_input_vgprs;
    u32 num_allocated_vgprs;
    SwInfo sw_info;
    HwInfo hw_info;

    /// A zero-filled record for the given stages.
    RuntimeInfo(SwStage sw = SwStage::Vertex, HwStage hw = HwStage::Vs);

    bool HasSameSwInfo(const RuntimeInfo& other) const;
    bool HasSameHwInfo(const RuntimeInfo& other) const;
    bool operator==(const RuntimeInfo& other) const;
};

static_assert(sizeof(RuntimeInfo) == 280);
static_assert(std::is_trivially_copyable_v<RuntimeInfo>);
static_assert(offsetof(RuntimeInfo, num_allocated_vgprs) == 32);
static_assert(offsetof(RuntimeInfo, sw_info) == 36);
static_assert(offsetof(RuntimeInfo, hw_info) == 64);
static_assert(offsetof(RuntimeInfo, sw_info.tcs_info.offchip_lds) == 52);
static_assert(offsetof(RuntimeInfo, sw_info.tcs_info.hs_output_base) == 60);
static_assert(offsetof(RuntimeInfo, sw_info.vs_info.base_vertex_location) == 44);
static_assert(offsetof(RuntimeInfo, sw_info.vs_info.emulated_list) == 48);
static_assert(offsetof(RuntimeInfo, hw_info.fs_info.inputs) == 76);
static_assert(offsetof(RuntimeInfo, hw_info.fs_info.color_buffers) == 204);
static_assert(offsetof(RuntimeInfo, hw_info.fs_info.z_export_format) == 268);
static_assert(offsetof(RuntimeInfo, hw_info.fs_info.motion_output) == 277);
static_assert(offsetof(RuntimeInfo, hw_info.vs_info.clip_plane_enable) == 84);
static_assert(offsetof(RuntimeInfo, hw_info.vs_info.motion_output) == 88);
static_assert(offsetof(RuntimeInfo, hw_info.gs_info.out_primitive) == 100);
static_assert(offsetof(RuntimeInfo, hw_info.gs_info.gs_mode) == 116);
static_assert(offsetof(RuntimeInfo, hw_info.gs_info.copy_shader) == 120);
static_assert(offsetof(RuntimeInfo, hw_info.gs_info.copy_shader_hash) == 136);
static_assert(offsetof(RuntimeInfo, hw_info.cs_info.workgroup_size) == 68);
static_assert(offsetof(RuntimeInfo, hw_info.cs_info.tgid_enable) == 80);

} // namespace Shader
