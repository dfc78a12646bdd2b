#pragma once

// The SPIR-V module under construction for one shader program: the module
// builder with the ids every emitter needs (types, constants, pointer types),
// the shader's interface variables, its resources and push-data block, and a
// few functions of its own. One context lives for one EmitSPIRV call.
//
// Every emitter unit includes this header: keep it free of the IR's
// instruction and block headers.

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/builder/module.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace AmdGpu {
enum class ImageType : u32;
}

namespace Shader::IR {
class Value;
}

namespace Shader::Backend::SPIRV {

using Spirv::Id;

/// A family of vector types or values, indexed by component count 1 to 4
/// (1 is the scalar).
struct VectorIds {
    std::array<Id, 4> ids{};

    Id& operator[](u32 count) { return ids[count - 1]; }
    Id operator[](u32 count) const { return ids[count - 1]; }
};

/// The element types a buffer is viewed as.
enum class PointerType : u32 {
    U8 = 0,
    U16 = 1,
    U32 = 2,
    F32 = 3,
    U64 = 4,
};
inline constexpr size_t kNumBufferViews = 5;

/// Generic varying locations a stage may use (Param0 to Param31).
inline constexpr u32 kMaxVaryingLocations = 32;

class EmitContext final : public Spirv::Module {
public:
    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings);
    ~EmitContext();

    EmitContext(const EmitContext&) = delete;
    EmitContext& operator=(const EmitContext&) = delete;

    /// The id of an IR value: the defining instruction's result, or a
    /// constant (a debug string for a text) for an immediate; 0 for Void.
    Id Def(const IR::Value& value);

    /// Element `index` of the flat constant buffer's u32 view.
    Id EmitFlatbufferLoad(Id index);

    /// Prologue definitions: they emit instructions into the entry function.
    void DefineAmdPerVertexAttribs();
    void DefineWorkgroupIndex();
    void DefineBufferProperties();

    /// Labels placed through the context become the current block label.
    Id AddLabel(Id label);
    Id AddLabel() { return AddLabel(OpLabel()); }

    Id ConstU32(u32 value) { return Constant(U32[1], value); }
    Id ConstS32(s32 value) { return Constant(S32[1], value); }
    Id ConstF32(f32 value) { return Constant(F32[1], value); }
    Id ConstU64(u64 value) { return Constant(U64, value); }

    /// A global variable of a pointer to `type` in `storage`, decorated
    /// BuiltIn when one is given, with the capabilities and extension the
    /// built-in needs in this stage (DeclareBuiltIn); it joins the interface
    /// list.
    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                      Id initializer = {});

    /// Declares what a variable or block member decorated with the built-in
    /// needs in this stage: a module that names a built-in declares its
    /// capabilities whichever of its components the program reads.
    void DeclareBuiltIn(spv::BuiltIn builtin);

    /// Whether the vertex program writes the object-motion outputs (and uses
    /// the physical-storage-buffer addressing model for them).
    bool RecordsVertexMotion() const { return vertex_motion; }

    const Profile& profile;
    const RuntimeInfo& runtime_info;
    Info& info;
    Bindings& bindings;
    const HwStage stage;
    const SwStage l_stage;
    /// The user-data slot of this stage's first register.
    const u32 first_user_data;
    /// The object-motion addresses as they stood when the context was made.
    const u64 motion_params_address;
    const u64 motion_positions_address;

    /// The label of the SPIR-V block being written.
    Id current_block_label{};
    /// Function variables, declared in the entry block when the program has
    /// compare-exchange loops, that carry each lane's replaced value out of
    /// the loop (a stored value keeps the lane's own round).
    Id loop_result_u32{};
    Id loop_result_u64{};
    Id loop_done{};
    /// An IR block's label -> the last SPIR-V block label that it produced.
    std::unordered_map<u32, Id> block_label_map;

    // Types.
    Id void_id{};
    VectorIds U1{};
    Id U8{};
    Id S8{};
    Id U16{};
    Id S16{};
    Id U64{};
    VectorIds F16{};
    VectorIds F32{};
    VectorIds F64{};
    VectorIds S32{};
    VectorIds U32{};

    // Constants.
    Id true_value{};
    Id false_value{};
    Id u8_one_value{};
    Id u8_zero_value{};
    Id u16_zero_value{};
    Id u32_one_value{};
    Id u32_zero_value{};
    Id f32_zero_value{};
    Id u64_one_value{};
    Id u64_zero_value{};
    Id pi_x2{};

    // Pointer and structure types.
    Id input_f32{};
    Id input_u32{};
    Id input_s32{};
    Id output_f32{};
    Id output_u32{};
    Id output_s32{};
    Id full_result_i32x2{};
    Id full_result_u32x2{};
    Id frexp_result_f32{};
    Id frexp_result_f64{};
    Id physical_pointer_type_u32{};
    Id push_u32{};
    Id push_f32{};

    /// Every global variable in declaration order: the entry point's interface.
    std::vector<Id> interfaces;

    /// One generic input or output, or a fragment colour output.
    struct SpirvAttribute {
        Id id{};            ///< the variable; 0 when not declared
        Id pointer_type{};  ///< pointer to one component
        Id component_type{};
        u32 num_components = 0;
        bool is_integer = false;
        bool is_loaded = false;  ///< per_vertex holds the three vertices' values
        bool is_array = false;   ///< an array over vertices
        std::array<Id, 3> per_vertex{};
    };
    std::array<SpirvAttribute, 32> input_params{};
    std::array<SpirvAttribute, 32> output_params{};
    std::array<SpirvAttribute, 8> frag_outputs{};

    // Built-ins and the stages' own variables; 0 where not declared.
    Id output_position{};
    Id clip_distances{};
    Id cull_distances{};
    Id output_point_size{};
    Id output_layer{};  ///< Layer: an input in the fragment stage, an output elsewhere
    Id output_viewport_index{};
    Id primitive_id{};
    Id vertex_index{};
    Id instance_index{};
    Id base_vertex{};
    Id base_instance{};
    Id frag_coord{};
    Id front_facing{};
    Id frag_depth{};
    Id frag_stencil_ref{};
    Id sample_mask_out{};
    Id sample_mask_in{};
    Id helper_invocation{};
    Id sample_index{};
    Id output_tess_level_outer{};
    Id output_tess_level_inner{};
    Id tess_coord{};
    Id patch_vertices{};
    Id invocation_id{};
    Id workgroup_id{};
    Id num_workgroups{};
    Id workgroup_index_id{};  ///< the value "workgroup_index", defined by the prologue
    Id local_invocation_id{};
    Id local_invocation_index{};
    Id subgroup_local_invocation_id{};
    Id subgroup_mask_lt{};
    Id bary_coord{};  ///< BaryCoordKHR
    Id bary_coord_nopersp{};  ///< BaryCoordNoPerspKHR or BaryCoordNoPerspAMD
    Id bary_coord_nopersp_sample{};
    Id bary_coord_smooth{};  ///< the AMD inputs from here on
    Id bary_coord_smooth_centroid{};
    Id bary_coord_smooth_sample{};
    Id bary_coord_pull_model{};
    std::array<Id, 30> patches{};
    Id input_attr_array{};   ///< "in_attrs"
    Id output_attr_array{};  ///< "out_attrs"
    Id gl_in{};
    Id motion_cur{};     ///< vertex outputs at locations 30 and 31
    Id motion_prev{};
    Id motion_in_cur{};  ///< fragment inputs at locations 30 and 31
    Id motion_in_prev{};
    Id motion_vector{};  ///< fragment output at location 7

    /// The push-data block "push_data".
    Id push_data_block{};

    /// One view of a buffer: its variable and the pointer type of one element.
    struct BufferSpv {
        Id id{};
        Id pointer_type{};
    };
    struct BufferDefinition {
        u32 binding = 0;  ///< the buffer's number in the pipeline
        BufferType buffer_type = BufferType::Guest;
        Id offset{};  ///< byte offset within the bound range, and in 16/32/64-bit units
        Id offset_words{};
        Id offset_dwords{};
        Id offset_qwords{};
        std::array<BufferSpv, kNumBufferViews> aliases{};

        const BufferSpv& operator[](PointerType type) const {
            return aliases[static_cast<size_t>(type)];
        }
        BufferSpv& operator[](PointerType type) { return aliases[static_cast<size_t>(type)]; }
    };
    std::vector<BufferDefinition> buffers;
    /// Positions in `buffers`; -1 when the shader has none.
    s32 flatbuf_index = -1;
    s32 bda_pagetable_index = -1;
    s32 fault_buffer_index = -1;

    struct TextureDefinition {
        const VectorIds* data_types = nullptr;  ///< f32, u32 or i32 vectors
        Id id{};
        Id sampled_type{};  ///< the sampled-image type, or the component type of a storage image
        Id pointer_type{};  ///< pointer to one image (UniformConstant)
        Id image_type{};
        AmdGpu::ImageType view_type{};
        bool is_integer = false;
        bool is_storage = false;
        u32 mip_fallback_mode = 0;
        u32 fallback_levels = 1;  ///< the images of the array in mip fall-back mode
    };
    std::vector<TextureDefinition> images;
    std::vector<Id> samplers;
    Id sampler_type{};
    Id sampler_pointer_type{};
    Id image_u32{};  ///< texel pointers of the Image storage class, for atomics
    Id image_f32{};

    /// Shared memory by element type: the variable, the pointer type of one
    /// element and the pointer type of the whole.
    Id shared_memory_u16{};
    Id shared_memory_u32{};
    Id shared_memory_u64{};
    Id shared_u16{};
    Id shared_u32{};
    Id shared_u64{};
    Id shared_memory_u16_type{};
    Id shared_memory_u32_type{};
    Id shared_memory_u64_type{};

    // The context's own functions; 0 where not defined.
    Id f32_to_uf11{};
    Id f32_to_uf10{};
    Id uf11_to_f32{};
    Id uf10_to_f32{};
    Id get_bda_pointer{};
    Id read_const_dynamic{};

private:
    void DefineArithmeticTypes();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineOutputs();
    void DefineVertexBlock();
    void DefineFragmentInputs();
    void DefineFragmentOutputs();
    void DefineSharedMemory();
    void DefineBuffers();
    void DefineImagesAndSamplers();
    void DefineFunctions();

    BufferSpv DefineBuffer(bool is_written, bool is_coherent, u32 element_shift, BufferType type,
                           Id element_type);
    /// An f32x4 generic attribute at a location, named.
    /// One input per fetch-shader attribute, at its semantic, typed by the
    /// number format the pipeline's vertex format reads.
    void DefineVertexAttributes(const Gcn::FetchShaderData& fetch);
    Id DefineGenericAttribute(spv::StorageClass storage, u32 location, u32 locations,
                              std::string_view name, Id type);
    Id DefineFloatToUfloat(u32 mantissa_bits, std::string_view name);
    Id DefineUfloatToFloat(u32 mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConstDynamic();

    /// Runtime arrays of buffer views, one per element type, with their blocks.
    struct BufferArray {
        Id element_type{};
        Id array{};
        Id block{};
    };
    std::vector<BufferArray> buffer_arrays;
    bool vertex_motion = false;
    bool fragment_motion = false;
};

} // namespace Shader::Backend::SPIRV
