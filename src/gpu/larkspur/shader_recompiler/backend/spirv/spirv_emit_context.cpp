/*
 * Sets up the SPIR-V module of one shader stage before its instructions are emitted: types,
 * constants, interface variables, descriptors and helper functions, chosen by what info records as
 * used. The constructor settles object motion and the memory model, then runs the Define methods
 * in an order where later ones read ids that earlier ones left in members. Binding numbers are
 * drawn from the counters in bindings. DefineBufferProperties, DefineAmdPerVertexAttribs,
 * DefineWorkgroupIndex and EmitFlatbufferLoad emit instructions into the open function body, so
 * the constructor leaves them to be called once a block has been opened.
 */
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/spirv_resources.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;
using spv::BuiltIn;
using spv::Decoration;
using spv::StorageClass;

// Locations of the object-motion varyings.
constexpr u32 kMotionCurLocation = 30;
constexpr u32 kMotionPrevLocation = 31;
// An output location of the fragment stage, unlike the two varyings above. It is the place colour
// target 7 would take, so the two cannot be used together.
constexpr u32 kMotionVectorLocation = 7;

// Counts on Param0 and its followers having consecutive values. Callers pass indices from 0 to 31.
Attribute ParamAttribute(u32 index) {
    return static_cast<Attribute>(static_cast<u64>(Attribute::Param0) + index);
}

// Rounds up, mostly to turn a byte stride into vec4 slots: a stride of 40 gives (40 + 15) / 16 =
// 3. Zero stays zero, which the tessellation code takes as a sign to declare no array.
u32 CeilDiv(u32 value, u32 divisor) {
    return (value + divisor - 1) / divisor;
}

/// The number of vertices of the geometry stage's input primitive.
u32 NumVertices(u32 primitive_type) {
    // The result sizes gl_in and the vertex dimension of the geometry inputs, so it has to match
    // the primitive the pipeline feeds in. An unlisted type fails the shader, because no array
    // length could be assumed for it.
    switch (primitive_type) {
    case 1: // point list
        return 1;
    case 2: // line list
    case 3: // line strip
        return 2;
    case 4:  // triangle list
    case 6:  // triangle strip
    case 17: // rect list
        return 3;
    case 10: // line list with adjacency
        return 4;
    case 12: // triangle list with adjacency
        return 6;
    default:
        throw Gcn::UntranslatableShader("Unknown input primitive type {}", primitive_type);
    }
}

/// Fails the shader when a varying would lie past the locations a stage has.
void CheckLocations(u32 location, u32 count, std::string_view name) {
    // location + count is one past the last location taken, so a varying may end exactly at the
    // limit. The message gives the last location needed: location 2 with a count of 3 is reported
    // as 4.
    if (location + count > kMaxVaryingLocations) {
        throw Gcn::UntranslatableShader("{} needs location {}, past the {} a stage has", name,
                                        location + count - 1, kMaxVaryingLocations);
    }
}

std::string_view BufferName(BufferType type) {
    switch (type) {
    case BufferType::Guest:
        return "ssbo";
    case BufferType::Flatbuf:
        return "srt_flatbuf";
    case BufferType::BdaPagetable:
        return "bda_pagetable";
    case BufferType::FaultBuffer:
        return "fault_buffer";
    case BufferType::GdsBuffer:
        return "gds_buffer";
    case BufferType::SharedMemory:
        return "ssbo_shmem";
    case BufferType::ClipPlanes:
        return "clip_planes";
    }
    // Reached for a value outside the enumerators above. The result is a debug name, so a plain
    // fallback does no harm to the module.
    return "buffer";
}

} // namespace

// A shader that cannot be expressed leaves through an UntranslatableShader exception thrown by one
// of the steps below. The motion addresses are loaded once into members, so the module keeps to
// one value even if another thread changes them while it is being built. first_user_data holds the
// user data counter as it stood on entry.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_,
                         Bindings& bindings_)
    : Spirv::Module(profile_.supported_spirv), profile{profile_}, runtime_info{runtime_info_},
      info{info_}, bindings{bindings_}, stage{info_.stage}, l_stage{info_.l_stage},
      first_user_data{bindings_.next_user_data},
      motion_params_address{MotionVectors::params_address.load(std::memory_order_relaxed)},
      motion_positions_address{MotionVectors::positions_address.load(std::memory_order_relaxed)} {
    const auto stores = [this](Attribute attribute) {
        return info.stores[static_cast<size_t>(attribute)] != 0;
    };
    // Motion is recorded by a vertex shader that runs as the hardware VS. One that runs as LS
    // feeds tessellation, which decides the final position later. A positions address of zero also
    // turns motion off.
    if (l_stage == SwStage::Vertex && stage == HwStage::Vs &&
        runtime_info.hw_info.vs_info.motion_output != 0 && motion_positions_address != 0) {
        // The motion varyings take locations 30 and 31; a program whose own
        // parameters land there records no motion.
        const u32 shift =
            profile.needs_clip_distance_emulation && stores(Attribute::ClipDistance) ? 1 : 0;
        vertex_motion = true;
        for (u32 j = 0; j < 32; ++j) {
            // When clip distances are emulated they take location 0 and parameter j moves to j +
            // 1, so parameters 29 and 30 are the ones that collide; without the shift they are 30
            // and 31. DefineOutputs works out the same shift, and the two must stay in step or
            // this check would look at the wrong parameters.
            const u32 location = j + shift;
            if (stores(ParamAttribute(j)) &&
                (location == kMotionCurLocation || location == kMotionPrevLocation)) {
                vertex_motion = false;
            }
        }
        if (!vertex_motion) {
            LOG_WARNING("Render.Vulkan",
                        "Shader {:#x} writes location 30 or 31: it records no object motion",
                        info.pgm_hash);
        }
    }
    // A shader that stores RenderTarget7 keeps that location for its own colour, so
    // fragment_motion stays off and neither the motion inputs nor the motion output is declared.
    if (l_stage == SwStage::Fragment && runtime_info.hw_info.fs_info.motion_output != 0 &&
        !stores(Attribute::RenderTarget7)) {
        const auto& fs = runtime_info.hw_info.fs_info;
        const u32 clip = fs.clip_plane_discard != 0 ? 1 : 0;
        const u32 count = std::min<u32>(fs.num_inputs, 32);
        fragment_motion = true;
        // The walk mirrors DefineFragmentInputs. With clip_plane_discard set, the last input slot
        // stands for the clip distances and is left out, while the other inputs lie one location
        // higher. An input that just supplies a default gets no variable, so its parameter index
        // cannot collide with the motion varyings.
        for (u32 i = 0; i + clip < count; ++i) {
            const PsInput& input = fs.inputs[i];
            const bool pure_default = input.use_default != 0 && input.flat == 0;
            const u32 location = input.param_index + clip;
            if (!pure_default &&
                (location == kMotionCurLocation || location == kMotionPrevLocation)) {
                fragment_motion = false;
            }
        }
        if (!fragment_motion) {
            LOG_WARNING("Render.Vulkan",
                        "Shader {:#x} reads location 30 or 31: it writes no motion vectors",
                        info.pgm_hash);
        }
    }

    // Access through raw 64-bit addresses needs the physical addressing model, and a module has
    // one memory model for all its code. The choice reads vertex_motion, so it has to come after
    // the checks above, which may have cleared it.
    if (info.uses_dma || vertex_motion) {
        SetMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    } else {
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    }
    OpString(fmt::format("{:#x}", info.pgm_hash));
    AddCapability(spv::Capability::Shader);
    // The order of these calls matters. Types and constants come first because the other steps use
    // their ids. Buffers, images and samplers draw binding numbers in this order, and the
    // descriptor layout on the host has to number them alike. Helper functions come last because
    // they look up the page table and fault buffer whose positions DefineBuffers records.
    DefineArithmeticTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

EmitContext::~EmitContext() = default;

Id EmitContext::AddLabel(Id label) {
    // Remembers the block being opened, so that code emitted later can name the block it is in, as
    // an OpPhi must do for its parents. Opening a block through the base class alone would leave
    // this member stale.
    current_block_label = label;
    return Module::AddLabel(label);
}

Id EmitContext::Def(const IR::Value& value) {
    if (!value.IsImmediate()) {
        // A value made by an instruction has its id stored on that instruction, so the instruction
        // must have been emitted before its users ask for it. An empty value gives a default Id
        // rather than an error, and a caller with an optional operand has to test for that.
        return value.IsEmpty() ? Id{} : Id{value.InstValue()->Definition()};
    }
    switch (value.Type()) {
    case IR::Type::U1:
        return value.U1() ? true_value : false_value;
    case IR::Type::U32:
        return ConstU32(value.U32());
    case IR::Type::U64:
        return ConstU64(value.U64());
    case IR::Type::F32:
        return ConstF32(value.F32());
    case IR::Type::F64:
        // The 64-bit float type is declared under info.uses_fp64 alone, so that flag has to cover
        // shaders in which a double appears just as an immediate.
        ASSERT_MSG(F64[1].IsValid(), "F64 immediate in a shader without 64-bit floats");
        return Constant(F64[1], value.F64());
    case IR::Type::StringLiteral:
        return OpString(value.StringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", IR::NameOf(value.Type()));
    }
}

// The common route for global variables of any storage class. Besides creating the variable it
// adds the id to interfaces, which matters beyond inputs and outputs: later SPIR-V versions want
// buffers, images and push constants listed by the entry point too. A built-in also pulls in its
// capability here, so callers need not think of it; a location or binding is left to the caller.
Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin,
                               spv::StorageClass storage, Id initializer) {
    const Id id = AddGlobalVariable(OpTypePointer(storage, type), storage, initializer);
    if (builtin) {
        Decorate(id, Decoration::BuiltIn, {static_cast<u32>(*builtin)});
        DeclareBuiltIn(*builtin);
    }
    interfaces.push_back(id);
    return id;
}

// Adds the capability or extension that a built-in needs. DefineVariable calls it for whole
// variables; the geometry stage calls it directly for the members of gl_PerVertex, which carry
// their built-ins as member decorations. A built-in missing from the switch is taken to need
// nothing beyond Shader, so a new one that needs more has to be added here or the module will not
// validate.
void EmitContext::DeclareBuiltIn(spv::BuiltIn builtin) {
    using spv::Capability;
    const bool fragment = l_stage == SwStage::Fragment;
    const bool geometry = l_stage == SwStage::Geometry;
    switch (builtin) {
    case BuiltIn::SubgroupLocalInvocationId:
    case BuiltIn::SubgroupSize:
        AddCapability(Capability::GroupNonUniform);
        break;
    case BuiltIn::SubgroupEqMask:
    case BuiltIn::SubgroupGeMask:
    case BuiltIn::SubgroupGtMask:
    case BuiltIn::SubgroupLeMask:
    case BuiltIn::SubgroupLtMask:
        AddCapability(Capability::GroupNonUniform);
        AddCapability(Capability::GroupNonUniformBallot);
        break;
    case BuiltIn::SampleId:
    case BuiltIn::SamplePosition:
        AddCapability(Capability::SampleRateShading);
        break;
    case BuiltIn::Layer:
        // Read by a fragment stage as a geometry stage writes it; written
        // by the vertex and tessellation stages with ShaderLayer.
        AddCapability(fragment || geometry ? Capability::Geometry : Capability::ShaderLayer);
        break;
    case BuiltIn::ViewportIndex:
        AddCapability(fragment || geometry ? Capability::MultiViewport
                                           : Capability::ShaderViewportIndex);
        break;
    case BuiltIn::ClipDistance:
        AddCapability(Capability::ClipDistance);
        break;
    case BuiltIn::CullDistance:
        AddCapability(Capability::CullDistance);
        break;
    case BuiltIn::BaseVertex:
    case BuiltIn::BaseInstance:
    case BuiltIn::DrawIndex:
        AddExtension("SPV_KHR_shader_draw_parameters");
        AddCapability(Capability::DrawParameters);
        break;
    case BuiltIn::FragStencilRefEXT:
        AddExtension("SPV_EXT_shader_stencil_export");
        AddCapability(Capability::StencilExportEXT);
        break;
    case BuiltIn::BaryCoordKHR:
    case BuiltIn::BaryCoordNoPerspKHR:
        AddExtension("SPV_KHR_fragment_shader_barycentric");
        AddCapability(Capability::FragmentBarycentricKHR);
        break;
    case BuiltIn::BaryCoordNoPerspAMD:
    case BuiltIn::BaryCoordNoPerspCentroidAMD:
    case BuiltIn::BaryCoordNoPerspSampleAMD:
    case BuiltIn::BaryCoordSmoothAMD:
    case BuiltIn::BaryCoordSmoothCentroidAMD:
    case BuiltIn::BaryCoordSmoothSampleAMD:
    case BuiltIn::BaryCoordPullModelAMD:
        // This extension defines no capability of its own, so declaring the extension is enough,
        // unlike the KHR form above.
        AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        break;
    case BuiltIn::PrimitiveId:
    case BuiltIn::InvocationId:
        // SPIR-V lets either capability enable these two built-ins. Choosing by stage keeps a
        // fragment or geometry shader from asking for tessellation, and a tessellation shader from
        // asking for geometry, which the device may not have enabled.
        AddCapability(fragment || geometry ? Capability::Geometry : Capability::Tessellation);
        break;
    case BuiltIn::TessLevelOuter:
    case BuiltIn::TessLevelInner:
    case BuiltIn::TessCoord:
    case BuiltIn::PatchVertices:
        AddCapability(Capability::Tessellation);
        break;
    default:
        // The rest need only Shader.
        break;
    }
}

// Declares one input for each attribute the fetch shader reads, at the location equal to its
// semantic, and records it in input_params under that same index. The scalar type has to agree
// with the vertex format the pipeline binds, because Vulkan does not convert between float and
// integer inputs. Per-instance stepping changes just the debug name here.
void EmitContext::DefineVertexAttributes(const Gcn::FetchShaderData& fetch) {
    for (const Gcn::VertexAttribute& attribute : fetch.attributes) {
        ASSERT_MSG(attribute.semantic < input_params.size(), "Vertex attribute {} past 31",
                   attribute.semantic);
        const u32 format = Gcn::ReadAttributeSharp(info, attribute)[3];
        // Both formats are fields of the descriptor's fourth word. For 0x74000, dfmt is (0x74000
        // >> 15) & 0xF = 14 and the raw number format is (0x74000 >> 12) & 7 = 4. If the remap
        // leaves that 4 as it is, the attribute is declared as a u32vec4.
        const u32 dfmt = (format >> 15) & 0xF;
        const u32 nfmt = RemapNumberFormat((format >> 12) & 0x7, dfmt);
        const bool is_uint = nfmt == 4;
        const bool is_sint = nfmt == 5;
        const Id vector = is_uint ? U32[4] : is_sint ? S32[4] : F32[4];
        const Id component = is_uint ? U32[1] : is_sint ? S32[1] : F32[1];
        const Id pointer = is_uint ? input_u32 : is_sint ? input_s32 : input_f32;
        const bool per_instance = attribute.instance_data != 0;
        const std::string name = per_instance
                                     ? fmt::format("vs_instance_attr{}", attribute.semantic)
                                     : fmt::format("vs_in_attr{}", attribute.semantic);
        const Id id = DefineGenericAttribute(spv::StorageClass::Input, attribute.semantic, 1,
                                             name, vector);
        // Four components are declared whatever the format holds, since Vulkan fills the missing
        // ones in. Integer inputs are flagged, so that users of the record know the loaded value
        // is not a float.
        input_params[attribute.semantic] = {id, pointer, component, 4, is_uint || is_sint, false,
                                            false};
    }
}

// The locations argument serves the range check alone and has to be kept in step with the type by
// the caller. An array of three vec4 takes three locations, but the outer per-vertex dimension of
// tessellation and geometry arrays takes none and must not be counted.
Id EmitContext::DefineGenericAttribute(spv::StorageClass storage, u32 location, u32 locations,
                                       std::string_view name, Id type) {
    CheckLocations(location, locations, name);
    const Id id = DefineVariable(type, std::nullopt, storage);
    Decorate(id, Decoration::Location, {location});
    Name(id, name);
    return id;
}

void EmitContext::DefineArithmeticTypes() {
    void_id = Name(OpTypeVoid(), "void_id");
    U1[1] = Name(OpTypeBool(), "bool_id");
    U8 = Name(OpTypeInt(8, 0), "u8_id");
    S8 = Name(OpTypeInt(8, 1), "i8_id");
    U16 = Name(OpTypeInt(16, 0), "u16_id");
    S16 = Name(OpTypeInt(16, 1), "i16_id");
    // Half and double floats are declared on demand, because the types themselves require optional
    // device features. When the flags are off, the F16 and F64 ids stay invalid, and code that
    // uses them must be covered by the matching flag.
    if (info.uses_fp16) {
        F16[1] = Name(OpTypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        F64[1] = Name(OpTypeFloat(64), "f64_id");
    }
    F32[1] = Name(OpTypeFloat(32), "f32_id");
    S32[1] = Name(OpTypeInt(32, 1), "i32_id");
    U32[1] = Name(OpTypeInt(32, 0), "u32_id");
    U64 = Name(OpTypeInt(64, 0), "u64_id");
    // Index n of each family is the vector of n components, with the scalar at index 1, so that
    // F32[4] reads as a vec4. The scalars must already exist, since a vector type names its
    // component type.
    for (u32 n = 2; n <= 4; ++n) {
        if (info.uses_fp16) {
            F16[n] = Name(OpTypeVector(F16[1], n), fmt::format("f16vec{}_id", n));
        }
        if (info.uses_fp64) {
            F64[n] = Name(OpTypeVector(F64[1], n), fmt::format("f64vec{}_id", n));
        }
        F32[n] = Name(OpTypeVector(F32[1], n), fmt::format("f32vec{}_id", n));
        S32[n] = Name(OpTypeVector(S32[1], n), fmt::format("i32vec{}_id", n));
        U32[n] = Name(OpTypeVector(U32[1], n), fmt::format("u32vec{}_id", n));
        U1[n] = Name(OpTypeVector(U1[1], n), fmt::format("bvec{}_id", n));
    }

    true_value = OpConstantTrue(U1[1]);
    false_value = OpConstantFalse(U1[1]);
    u8_one_value = Constant(U8, 1u);
    u8_zero_value = Constant(U8, 0u);
    u16_zero_value = Constant(U16, 0u);
    u32_one_value = ConstU32(1);
    u32_zero_value = ConstU32(0);
    f32_zero_value = ConstF32(0.0f);
    u64_one_value = ConstU64(1);
    u64_zero_value = ConstU64(0);
    pi_x2 = ConstF32(std::bit_cast<f32>(0x40C90FDBu));

    // Pointers to single components, for access chains that reach into a vector input or output.
    // The attribute records store one of these next to the variable.
    input_f32 = Name(OpTypePointer(StorageClass::Input, F32[1]), "input_f32");
    input_u32 = Name(OpTypePointer(StorageClass::Input, U32[1]), "input_u32");
    input_s32 = Name(OpTypePointer(StorageClass::Input, S32[1]), "input_s32");
    output_f32 = Name(OpTypePointer(StorageClass::Output, F32[1]), "output_f32");
    output_u32 = Name(OpTypePointer(StorageClass::Output, U32[1]), "output_u32");
    output_s32 = Name(OpTypePointer(StorageClass::Output, S32[1]), "output_s32");
    // Shapes of instructions that return two values at once: the extended multiplies give two
    // words of equal type, and FrexpStruct gives a float with a signed exponent. SPIR-V wants the
    // result type to match member by member.
    full_result_i32x2 = Name(OpTypeStruct({S32[1], S32[1]}), "full_result_i32x2");
    full_result_u32x2 = Name(OpTypeStruct({U32[1], U32[1]}), "full_result_u32x2");
    frexp_result_f32 = Name(OpTypeStruct({F32[1], S32[1]}), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = Name(OpTypeStruct({F64[1], S32[1]}), "frexp_result_f64");
    }
    // DefineReadConstDynamic turns an address into this pointer type. It is declared for DMA
    // shaders alone, for which the constructor has chosen the physical addressing model.
    if (info.uses_dma) {
        physical_pointer_type_u32 = OpTypePointer(StorageClass::PhysicalStorageBuffer, U32[1]);
    }
}

void EmitContext::DefinePushDataBlock() {
    struct Member {
        std::string_view name;
        Id type;
        u32 offset;
    };
    // Names, types and byte offsets have to match the push data the host writes. The block ends at
    // 124 + 4 = 128 bytes, the size Vulkan guarantees for push constants, so a further member
    // could fail on some devices. Member order counts as well: DefineBufferProperties reaches
    // buf_offsets0 by its index 8, and inserting a member before it would shift those reads.
    const Member members[] = {
        {"xoffset", F32[1], 0},      {"yoffset", F32[1], 4},       {"xscale", F32[1], 8},
        {"yscale", F32[1], 12},      {"ud_regs0", U32[4], 16},     {"ud_regs1", U32[4], 32},
        {"ud_regs2", U32[4], 48},    {"ud_regs3", U32[4], 64},     {"buf_offsets0", U32[4], 80},
        {"buf_offsets1", U32[4], 96}, {"buf_offsets2", U32[2], 112}, {"motion_param", U32[1], 120},
        {"scene_size", U32[1], 124},
    };
    std::array<Id, std::size(members)> types;
    for (size_t i = 0; i < std::size(members); ++i) {
        types[i] = members[i].type;
    }
    // The block needs a type id of its own. Block and Offset decorations attach to the type, and a
    // struct shared with other uses of the same shape would carry them there too.
    const Id struct_type = DistinctTypeStruct(std::span<const Id>(types));
    Name(struct_type, "AuxData");
    Decorate(struct_type, Decoration::Block);
    for (u32 i = 0; i < std::size(members); ++i) {
        MemberName(struct_type, i, members[i].name);
        MemberDecorate(struct_type, i, Decoration::Offset, {members[i].offset});
    }
    push_data_block = DefineVariable(struct_type, std::nullopt, StorageClass::PushConstant);
    Name(push_data_block, "push_data");
    push_u32 = OpTypePointer(StorageClass::PushConstant, U32[1]);
    push_f32 = OpTypePointer(StorageClass::PushConstant, F32[1]);
}

void EmitContext::DefineInputs() {
    // A load count of zero means the shader does not read the attribute. Most optional inputs hang
    // on this, which keeps unused built-ins and their capabilities out of the module; their
    // members then stay invalid ids.
    const auto loads = [this](Attribute attribute) {
        return info.loads[static_cast<size_t>(attribute)] != 0;
    };
    // Integer built-ins are Flat in a fragment stage; no other stage
    // interpolates its inputs, and a vertex stage's inputs must not be Flat.
    const bool flat_inputs = l_stage == SwStage::Fragment;
    if (info.uses_lane_id) {
        subgroup_local_invocation_id =
            DefineVariable(U32[1], BuiltIn::SubgroupLocalInvocationId, StorageClass::Input);
        Name(subgroup_local_invocation_id, "gl_SubgroupInvocationID");
        if (flat_inputs) {
            Decorate(subgroup_local_invocation_id, Decoration::Flat);
        }
    }
    if (loads(Attribute::SubgroupLtMask)) {
        subgroup_mask_lt = DefineVariable(U32[4], BuiltIn::SubgroupLtMask, StorageClass::Input);
        Name(subgroup_mask_lt, "gl_SubgroupLtMask");
        if (flat_inputs) {
            Decorate(subgroup_mask_lt, Decoration::Flat);
        }
    }
    const auto u32_input = [this](BuiltIn builtin, std::string_view name) {
        return Name(DefineVariable(U32[1], builtin, StorageClass::Input), name);
    };
    switch (l_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::Vertex:
        // Both indices are declared for a vertex shader without asking whether they are loaded.
        // Neither needs a capability beyond Shader.
        vertex_index = u32_input(BuiltIn::VertexIndex, "gl_VertexIndex");
        instance_index = u32_input(BuiltIn::InstanceIndex, "gl_InstanceIndex");
        if (loads(Attribute::BaseVertex)) {
            base_vertex = u32_input(BuiltIn::BaseVertex, "gl_BaseVertex");
        }
        if (loads(Attribute::BaseInstance)) {
            base_instance = u32_input(BuiltIn::BaseInstance, "gl_BaseInstance");
        }
        // A shader without a fetch shader yields nothing here and gets no vertex attributes.
        if (const auto fetch = Gcn::ParseFetchShader(info)) {
            DefineVertexAttributes(*fetch);
        }
        break;
    case SwStage::TessellationControl: {
        invocation_id = u32_input(BuiltIn::InvocationId, "gl_InvocationID");
        patch_vertices = u32_input(BuiltIn::PatchVertices, "gl_PatchVerticesIn");
        primitive_id = u32_input(BuiltIn::PrimitiveId, "gl_PrimitiveID");
        // The stride is in bytes and the attributes are vec4, so a stride of 40 gives three of
        // them at locations 0 to 2. The outer array of 32 is the vertex dimension, sized for the
        // largest patch, and takes no locations. The vertex stage that runs as LS declares its
        // outputs from its own stride, which has to agree with this one.
        const u32 attrs = CeilDiv(runtime_info.sw_info.tcs_info.ls_stride, 16);
        if (attrs != 0) {
            const Id type = OpTypeArray(OpTypeArray(F32[4], ConstU32(attrs)), ConstU32(32));
            input_attr_array = DefineGenericAttribute(StorageClass::Input, 0, attrs, "in_attrs", type);
        }
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord = Name(DefineVariable(F32[3], BuiltIn::TessCoord, StorageClass::Input),
                          "gl_TessCoord");
        primitive_id = u32_input(BuiltIn::PrimitiveId, "gl_PrimitiveID");
        const u32 attrs = CeilDiv(runtime_info.sw_info.tes_info.output_cp_stride, 16);
        if (attrs != 0) {
            const Id type = OpTypeArray(OpTypeArray(F32[4], ConstU32(attrs)), ConstU32(32));
            input_attr_array = DefineGenericAttribute(StorageClass::Input, 0, attrs, "in_attrs", type);
        }
        // Patch attributes follow the per-vertex ones: with a control point stride of 48, attrs is
        // 3 and patch attribute 2 sits at location 5. The control stage places its outputs by the
        // same sum from its own output_cp_stride, so the two strides have to be equal. Unused
        // patches leave gaps and do not move the later ones.
        for (u32 p = 0; p < patches.size(); ++p) {
            if ((info.uses_patches >> p) & 1) {
                patches[p] = DefineGenericAttribute(StorageClass::Input, attrs + p, 1,
                                                    fmt::format("patch_in{}", p), F32[4]);
                Decorate(patches[p], Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::Geometry: {
        primitive_id = u32_input(BuiltIn::PrimitiveId, "gl_PrimitiveID");
        const auto& gs = runtime_info.hw_info.gs_info;
        const u32 num_vertices = NumVertices(gs.in_primitive);
        // The incoming position, point size and clip distance arrive as members of one block,
        // repeated for each vertex of the primitive. The type is kept distinct because its members
        // are about to be decorated as built-ins.
        const Id per_vertex =
            DistinctTypeStruct({F32[4], F32[1], OpTypeArray(F32[1], ConstU32(1))});
        Name(per_vertex, "gl_PerVertex");
        const std::pair<std::string_view, BuiltIn> members[] = {
            {"gl_Position", BuiltIn::Position},
            {"gl_PointSize", BuiltIn::PointSize},
            {"gl_ClipDistance", BuiltIn::ClipDistance},
        };
        for (u32 i = 0; i < std::size(members); ++i) {
            MemberName(per_vertex, i, members[i].first);
            MemberDecorate(per_vertex, i, Decoration::BuiltIn,
                           {static_cast<u32>(members[i].second)});
            // The variable below is created without a built-in of its own, so DefineVariable would
            // not add these capabilities.
            DeclareBuiltIn(members[i].second);
        }
        Decorate(per_vertex, Decoration::Block);
        gl_in = Name(DefineVariable(OpTypeArray(per_vertex, ConstU32(num_vertices)), std::nullopt,
                                    StorageClass::Input),
                     "gl_in");
        const u32 vertex_size = gs.in_vertex_data_size;
        // One group of four in the vertex size is not counted as an attribute: a size of 20 gives
        // 20 / 4 - 1 = 4. The test for small sizes keeps the unsigned subtraction from wrapping to
        // a huge count when the size is below 4.
        const u32 attrs = vertex_size < 8 ? 0 : vertex_size / 4 - 1;
        // Checks the whole range before the loop, so an oversized vertex fails with one message
        // before any input is declared or recorded.
        CheckLocations(0, attrs, "gs_in_attr");
        const Id type = OpTypeArray(F32[4], ConstU32(num_vertices));
        for (u32 j = 0; j < attrs; ++j) {
            const Id id = DefineGenericAttribute(StorageClass::Input, j, 1,
                                                 fmt::format("gs_in_attr{}", j), type);
            // The last flag marks an input that holds a value for each vertex, which readers must
            // index by vertex before picking a component.
            input_params[j] = {id, input_f32, F32[1], 4, false, false, true};
        }
        break;
    }
    case SwStage::Compute:
        // DefineWorkgroupIndex builds the flat index from the workgroup id and the workgroup
        // counts, so loading WorkgroupIndex alone also brings in both of these inputs.
        if (loads(Attribute::WorkgroupId) || loads(Attribute::WorkgroupIndex)) {
            workgroup_id = Name(DefineVariable(U32[3], BuiltIn::WorkgroupId, StorageClass::Input),
                                "gl_WorkGroupID");
        }
        if (loads(Attribute::WorkgroupIndex)) {
            num_workgroups = Name(
                DefineVariable(U32[3], BuiltIn::NumWorkgroups, StorageClass::Input),
                "gl_NumWorkGroups");
        }
        if (loads(Attribute::LocalInvocationId)) {
            local_invocation_id = Name(
                DefineVariable(U32[3], BuiltIn::LocalInvocationId, StorageClass::Input),
                "gl_LocalInvocationID");
        }
        if (loads(Attribute::LocalInvocationIndex)) {
            local_invocation_index =
                u32_input(BuiltIn::LocalInvocationIndex, "gl_LocalInvocationIndex");
        }
        break;
    }
}

void EmitContext::DefineFragmentInputs() {
    const auto loads = [this](Attribute attribute) {
        return info.loads[static_cast<size_t>(attribute)] != 0;
    };
    const auto& fs = runtime_info.hw_info.fs_info;
    // The two ways to reach barycentrics exclude each other, and the AMD one wins where a device
    // has both. The choice also decides below how per-vertex inputs are typed and decorated, so
    // both flags have to keep their meaning through the whole function.
    const bool amd = profile.support_explicit_vertex_parameter != 0;
    const bool khr = !amd && profile.support_fragment_barycentric != 0;
    const auto input = [this](Id type, BuiltIn builtin, std::string_view name) {
        return Name(DefineVariable(type, builtin, StorageClass::Input), name);
    };
    const auto flat_u32 = [&](BuiltIn builtin, std::string_view name) {
        const Id id = input(U32[1], builtin, name);
        Decorate(id, Decoration::Flat);
        return id;
    };
    // The fragment position is needed for more than its own attribute: motion output asks for it,
    // and so does the pull model when the AMD extension is not there to supply that input
    // directly.
    if (fs.motion_output != 0 || loads(Attribute::FragCoord) ||
        (loads(Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord = input(F32[4], BuiltIn::FragCoord, "gl_FragCoord");
    }
    if (loads(Attribute::IsFrontFace)) {
        front_facing = input(U1[1], BuiltIn::FrontFacing, "gl_FrontFacing");
    }
    if (loads(Attribute::RenderTargetIndex)) {
        output_layer = flat_u32(BuiltIn::Layer, "gl_Layer");
    }
    if (loads(Attribute::SampleIndex)) {
        sample_index = flat_u32(BuiltIn::SampleId, "gl_SampleID");
    }
    if (loads(Attribute::IsHelperInvocation)) {
        helper_invocation = input(U1[1], BuiltIn::HelperInvocation, "gl_HelperInvocation");
    }
    if (loads(Attribute::SampleMask)) {
        sample_mask_in =
            input(OpTypeArray(U32[1], ConstU32(1)), BuiltIn::SampleMask, "gl_SampleMaskIn");
        Decorate(sample_mask_in, Decoration::Flat);
    }
    if (amd) {
        // Pairs each attribute with the member that receives its variable, so that one loop can
        // declare those the shader loads. The pull model has three components where the others
        // have two, so the types cannot be merged.
        const std::tuple<Attribute, Id*, Id, BuiltIn, std::string_view> amd_inputs[] = {
            {Attribute::BaryCoordSmooth, &bary_coord_smooth, F32[2],
             BuiltIn::BaryCoordSmoothAMD, "gl_BaryCoordSmoothAMD"},
            {Attribute::BaryCoordPullModel, &bary_coord_pull_model, F32[3],
             BuiltIn::BaryCoordPullModelAMD, "gl_BaryCoordPullModelAMD"},
            {Attribute::BaryCoordSmoothCentroid, &bary_coord_smooth_centroid, F32[2],
             BuiltIn::BaryCoordSmoothCentroidAMD, "gl_BaryCoordSmoothCentroidAMD"},
            {Attribute::BaryCoordSmoothSample, &bary_coord_smooth_sample, F32[2],
             BuiltIn::BaryCoordSmoothSampleAMD, "gl_BaryCoordSmoothSampleAMD"},
            {Attribute::BaryCoordNoPersp, &bary_coord_nopersp, F32[2],
             BuiltIn::BaryCoordNoPerspAMD, "gl_BaryCoordNoPerspAMD"},
            {Attribute::BaryCoordNoPerspSample, &bary_coord_nopersp_sample, F32[2],
             BuiltIn::BaryCoordNoPerspSampleAMD, "gl_BaryCoordNoPerspSampleAMD"},
        };
        for (const auto& [attribute, target, type, builtin, name] : amd_inputs) {
            if (loads(attribute)) {
                *target = input(type, builtin, name);
            }
        }
    } else if (khr) {
        // KHR has one perspective-correct built-in, so a single variable stands in for the smooth,
        // centroid, sample and pull model forms. Code that reads them has to derive the wanted
        // form from bary_coord, since the separate members stay unset on this path.
        if (loads(Attribute::BaryCoordSmooth) || loads(Attribute::BaryCoordSmoothCentroid) ||
            loads(Attribute::BaryCoordSmoothSample) || loads(Attribute::BaryCoordPullModel)) {
            bary_coord = input(F32[3], BuiltIn::BaryCoordKHR, "gl_BaryCoordEXT");
        }
        // The per-sample form needs the sample number. It may have been declared above for the
        // shader's own use, and a second variable with the same built-in would be invalid.
        if (loads(Attribute::BaryCoordSmoothSample) && !sample_index.IsValid()) {
            sample_index = flat_u32(BuiltIn::SampleId, "gl_SampleID");
        }
        if (loads(Attribute::BaryCoordNoPersp) || loads(Attribute::BaryCoordNoPerspSample)) {
            // One input serves both: a built-in is declared once per entry point.
            bary_coord_nopersp =
                input(F32[3], BuiltIn::BaryCoordNoPerspKHR, "gl_BaryCoordNoPerspEXT");
            bary_coord_nopersp_sample = bary_coord_nopersp;
        }
    }

    // With emulated clip distances, location 0 belongs to them and the last input slot is set
    // aside. For four inputs, slots 0 to 2 are declared at param_index + 1 and slot 3 becomes
    // cldist_attr0. This mirrors the shift in the vertex stage's outputs; if just one side
    // shifted, each parameter would be read from its neighbour.
    const u32 clip = fs.clip_plane_discard != 0 ? 1 : 0;
    const u32 count = std::min<u32>(fs.num_inputs, 32);
    // The input that first took each location: the guest's input controls
    // may point several inputs at one parameter, and a location holds one
    // variable.
    std::array<s32, 64> first_at;
    // Minus one marks a location that no input has taken; otherwise the entry is the index of the
    // input that declared the variable.
    first_at.fill(-1);
    for (u32 i = 0; i + clip < count; ++i) {
        const PsInput& ps_input = fs.inputs[i];
        // Such an input has a constant value and reads nothing from the previous stage. Its record
        // is left without an id, which DefineAmdPerVertexAttribs tests for.
        if (ps_input.use_default != 0 && ps_input.flat == 0) {
            continue;
        }
        const Interpolation interpolation = info.fs_interpolation[i];
        const bool per_vertex = interpolation.type == Qualifier::PerVertex;
        const u32 location = ps_input.param_index + clip;
        // Locations of 64 and up are not tracked here and go straight to the range check in
        // DefineGenericAttribute. Below that, if inputs 2 and 5 both name parameter 3, input 2
        // declares the variable and input 5 takes over its record. They must agree in
        // interpolation, because the decorations belong to the shared variable.
        if (location < first_at.size() && first_at[location] >= 0) {
            const u32 first = static_cast<u32>(first_at[location]);
            const Interpolation taken = info.fs_interpolation[first];
            if (taken.type != interpolation.type || taken.sampling != interpolation.sampling) {
                throw Gcn::UntranslatableShader(
                    "Shader translation has failed: pixel inputs {} and {} read parameter {} "
                    "interpolated in different ways",
                    first, i, ps_input.param_index);
            }
            // Interpolated alike: the same variable serves both.
            input_params[i] = input_params[first];
            continue;
        }
        if (location < first_at.size()) {
            first_at[location] = static_cast<s32>(i);
        }
        // The KHR extension presents a per-vertex input as an array of three values. The AMD one
        // keeps a plain vec4 and picks the vertex by instruction, which DefineAmdPerVertexAttribs
        // does.
        const bool as_array = per_vertex && khr;
        const Id type = as_array ? OpTypeArray(F32[4], ConstU32(3)) : F32[4];
        const Id id = DefineGenericAttribute(
            StorageClass::Input, ps_input.param_index + clip, 1,
            as_array ? fmt::format("fs_in_attr{}_p", i) : fmt::format("fs_in_attr{}", i), type);
        if (per_vertex) {
            Decorate(id, amd ? Decoration::ExplicitInterpAMD : Decoration::PerVertexKHR);
        } else if (interpolation.type == Qualifier::Flat) {
            // Smooth is the default in SPIR-V and has no decoration. A type that is neither
            // per-vertex, flat nor smooth falls to NoPerspective, so a new qualifier would be
            // caught by that branch unless it gets one of its own.
            Decorate(id, Decoration::Flat);
        } else if (interpolation.type != Qualifier::Smooth) {
            Decorate(id, Decoration::NoPerspective);
        }
        if (interpolation.sampling == Qualifier::Centroid) {
            Decorate(id, Decoration::Centroid);
        } else if (interpolation.sampling != Qualifier::None) {
            // Per-sample interpolation needs sample-rate shading.
            AddCapability(spv::Capability::SampleRateShading);
            Decorate(id, Decoration::Sample);
        }
        input_params[i] = {id, input_f32, F32[1], 4, false, false, per_vertex};
    }
    // Fills the slot the loop left out, so the shader's clip test can read the distances as an
    // ordinary attribute. The count test guards the index: with no inputs, count - 1 would wrap.
    if (clip != 0 && count != 0) {
        const Id id = DefineGenericAttribute(StorageClass::Input, 0, 1, "cldist_attr0", F32[4]);
        input_params[count - 1] = {id, input_f32, F32[1], 4, false, false, false};
    }
    // The locations are known to be free because the constructor clears fragment_motion when a
    // shader input would land on one of them. They pair with motion_cur and motion_prev in the
    // vertex stage.
    if (fragment_motion) {
        motion_in_cur = DefineGenericAttribute(StorageClass::Input, kMotionCurLocation, 1,
                                               "motion_in_cur", F32[4]);
        motion_in_prev = DefineGenericAttribute(StorageClass::Input, kMotionPrevLocation, 1,
                                                "motion_in_prev", F32[4]);
    }
}

// Declares the built-in outputs of whichever stage comes before rasterisation; the vertex,
// tessellation evaluation and geometry stages share it. The position is declared even if the
// shader stores none, the others on demand.
void EmitContext::DefineVertexBlock() {
    const auto stores = [this](Attribute attribute) {
        return info.stores[static_cast<size_t>(attribute)] != 0;
    };
    const auto output = [this](Id type, BuiltIn builtin, std::string_view name, Id init = {}) {
        return Name(DefineVariable(type, builtin, StorageClass::Output, init), name);
    };
    output_position = output(F32[4], BuiltIn::Position, "gl_Position");
    // The emulation covers vertex shaders that run as the hardware VS. For those the built-in is
    // left out and DefineOutputs puts a varying into clip_distances instead, so users of that
    // member must know which of the two forms they hold.
    const bool clip_as_attribute = l_stage == SwStage::Vertex && stage == HwStage::Vs &&
                                   profile.needs_clip_distance_emulation != 0;
    const Id distances = OpTypeArray(F32[1], ConstU32(8));
    // Both arrays have eight elements although a shader may write just some of them. An unwritten
    // output is undefined and could clip at random; zero is not negative, so an untouched distance
    // neither clips nor culls.
    const auto zeros = [&] {
        const std::array<Id, 8> elements{f32_zero_value, f32_zero_value, f32_zero_value,
                                         f32_zero_value, f32_zero_value, f32_zero_value,
                                         f32_zero_value, f32_zero_value};
        return OpConstantComposite(distances, std::span<const Id>(elements));
    };
    if (stores(Attribute::ClipDistance) && !clip_as_attribute) {
        clip_distances = output(distances, BuiltIn::ClipDistance, "gl_ClipDistance", zeros());
    }
    if (stores(Attribute::CullDistance)) {
        cull_distances = output(distances, BuiltIn::CullDistance, "gl_CullDistance", zeros());
    }
    if (stores(Attribute::PointSize)) {
        output_point_size = output(F32[1], BuiltIn::PointSize, "gl_PointSize");
    }
    if (stores(Attribute::RenderTargetIndex)) {
        output_layer = output(U32[1], BuiltIn::Layer, "gl_Layer");
    }
    if (stores(Attribute::ViewportIndex)) {
        output_viewport_index = output(U32[1], BuiltIn::ViewportIndex, "gl_ViewportIndex");
    }
}

void EmitContext::DefineOutputs() {
    const auto stores = [this](Attribute attribute) {
        return info.stores[static_cast<size_t>(attribute)] != 0;
    };
    // Parameter j goes to location j + shift but is recorded under j, so code that stores a
    // parameter need not know about the shift. With only_written set, parameters the shader does
    // not store get no variable and their locations stay empty.
    const auto generic_outputs = [&](u32 count, u32 shift, bool only_written) {
        for (u32 j = 0; j < count; ++j) {
            if (only_written && !stores(ParamAttribute(j))) {
                continue;
            }
            const Id id = DefineGenericAttribute(StorageClass::Output, j + shift, 1,
                                                 fmt::format("out_attr{}", j), F32[4]);
            output_params[j] = {id, output_f32, F32[1], 4, false, false, false};
        }
    };
    switch (l_stage) {
    case SwStage::Vertex: {
        DefineVertexBlock();
        // As LS the shader hands its outputs to the control stage as one array starting at
        // location 0, which lines up with in_attrs there. Leaving the case here also skips the
        // numbered parameters and the motion varyings, which would claim locations the array may
        // already hold.
        if (stage == HwStage::Ls) {
            const u32 attrs = CeilDiv(runtime_info.hw_info.ls_info.ls_stride, 16);
            if (attrs != 0) {
                output_attr_array = DefineGenericAttribute(
                    StorageClass::Output, 0, attrs, "out_attrs",
                    OpTypeArray(F32[4], ConstU32(attrs)));
            }
            break;
        }
        // The shift applies when the clip distances are both emulated and written; emulation alone
        // leaves parameter 0 at location 0. The fragment stage shifts by clip_plane_discard, so
        // the runtime info of the two stages has to agree.
        const u32 shift = stage == HwStage::Vs && profile.needs_clip_distance_emulation != 0 &&
                                  stores(Attribute::ClipDistance)
                              ? 1
                              : 0;
        generic_outputs(32, shift, true);
        if (vertex_motion) {
            motion_cur = DefineGenericAttribute(StorageClass::Output, kMotionCurLocation, 1,
                                                "motion_cur", F32[4]);
            motion_prev = DefineGenericAttribute(StorageClass::Output, kMotionPrevLocation, 1,
                                                 "motion_prev", F32[4]);
        }
        // In this form clip_distances is a single vec4 and so carries four distances, where the
        // built-in has eight. It takes the location that the shift freed.
        if (shift != 0) {
            clip_distances =
                DefineGenericAttribute(StorageClass::Output, 0, 1, "cldist_attr0", F32[4]);
        }
        break;
    }
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        const auto& tcs = runtime_info.sw_info.tcs_info;
        // SPIR-V fixes the lengths at four outer and two inner levels, whatever the tessellated
        // domain, and asks for Patch because the levels belong to the patch and not to one control
        // point.
        if (info.stores_tess_level_outer) {
            output_tess_level_outer =
                Name(DefineVariable(OpTypeArray(F32[1], ConstU32(4)), BuiltIn::TessLevelOuter,
                                    StorageClass::Output),
                     "gl_TessLevelOuter");
            Decorate(output_tess_level_outer, Decoration::Patch);
        }
        if (info.stores_tess_level_inner) {
            output_tess_level_inner =
                Name(DefineVariable(OpTypeArray(F32[1], ConstU32(2)), BuiltIn::TessLevelInner,
                                    StorageClass::Output),
                     "gl_TessLevelInner");
            Decorate(output_tess_level_inner, Decoration::Patch);
        }
        const u32 attrs = CeilDiv(tcs.output_cp_stride, 16);
        if (attrs != 0) {
            // Taken as a shader that hands its control points through: output starts at offset 0,
            // the strides match and one output point is set. The array is then sized by the input
            // points, so a patch of three gets three outputs although num_output_cp is 1. If one
            // condition fails, num_output_cp is used as it stands.
            const bool pass_through =
                tcs.hs_output_base == 0 && tcs.ls_stride == tcs.output_cp_stride &&
                tcs.num_output_cp == 1;
            const u32 control_points = pass_through ? tcs.num_input_cp : tcs.num_output_cp;
            // An array of length zero is invalid in SPIR-V, so the shader is refused here rather
            // than by the driver.
            if (control_points == 0) {
                throw Gcn::UntranslatableShader("A hull shader with no output control points");
            }
            output_attr_array = DefineGenericAttribute(
                StorageClass::Output, 0, attrs, "out_attrs",
                OpTypeArray(OpTypeArray(F32[4], ConstU32(attrs)), ConstU32(control_points)));
        }
        for (u32 p = 0; p < patches.size(); ++p) {
            if ((info.uses_patches >> p) & 1) {
                // The same placement as on the input side of the evaluation stage: after the attrs
                // per-vertex locations, at the patch's own index.
                patches[p] = DefineGenericAttribute(StorageClass::Output, attrs + p, 1,
                                                    fmt::format("patch_out{}", p), F32[4]);
                Decorate(patches[p], Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::TessellationEval:
        DefineVertexBlock();
        generic_outputs(32, 0, true);
        break;
    case SwStage::Geometry: {
        DefineVertexBlock();
        // The count comes from the copy shader's data and not from the stores seen in this shader.
        // Every parameter below it is declared, written or not, so the locations have no gaps. The
        // range check first refuses an excessive count as a whole.
        const u32 count = info.gs_copy_data.num_attrs;
        CheckLocations(0, count, "out_attr");
        generic_outputs(count, 0, false);
        break;
    }
    case SwStage::Compute:
        break;
    default:
        UNREACHABLE();
    }
}

void EmitContext::DefineFragmentOutputs() {
    const auto stores = [this](Attribute attribute) {
        return info.stores[static_cast<size_t>(attribute)] != 0;
    };
    const auto& fs = runtime_info.hw_info.fs_info;
    if (stores(Attribute::Depth)) {
        frag_depth =
            Name(DefineVariable(F32[1], BuiltIn::FragDepth, StorageClass::Output), "gl_FragDepth");
    }
    if (stores(Attribute::SampleMask)) {
        sample_mask_out = Name(DefineVariable(OpTypeArray(U32[1], ConstU32(1)),
                                              BuiltIn::SampleMask, StorageClass::Output),
                               "gl_SampleMask");
    }
    // Without stencil export the shader is still translated, but frag_stencil_ref stays invalid,
    // so the code that emits the store has to check the same profile flag or the id.
    if (stores(Attribute::StencilRef) && profile.support_stencil_export != 0) {
        frag_stencil_ref = Name(
            DefineVariable(S32[1], BuiltIn::FragStencilRefEXT, StorageClass::Output),
            "gl_FragStencilRefARB");
    }
    u32 num_targets = 0;
    for (u32 k = 0; k < frag_outputs.size(); ++k) {
        // Relies on the render target attributes being numbered in sequence from RenderTarget0.
        // Targets that are not stored get no output, and the remaining ones keep their own number.
        if (!stores(static_cast<Attribute>(static_cast<u64>(Attribute::RenderTarget0) + k))) {
            continue;
        }
        const u32 number_format = fs.color_buffers[k].NumberFormat();
        const bool is_sint = number_format == 5;
        const bool is_uint = number_format == 4;
        // The output's scalar type has to match the attachment's number format, since Vulkan
        // leaves the written value undefined when the two disagree. Whatever is neither Sint nor
        // Uint counts as float, normalised formats included.
        const VectorIds& family = is_sint ? S32 : is_uint ? U32 : F32;
        const Id id = DefineVariable(family[4], std::nullopt, StorageClass::Output);
        // Dual source blending feeds both colours to one attachment: target 0 becomes location 0,
        // index 0, and target 1 becomes location 0, index 1. Without it, each target has a
        // location of its own and the index is left at its default.
        if (fs.dual_source_blend != 0) {
            Decorate(id, Decoration::Location, {0});
            Decorate(id, Decoration::Index, {k});
        } else {
            Decorate(id, Decoration::Location, {k});
        }
        Name(id, fmt::format("frag_color{}", k));
        frag_outputs[k] = {id,        is_sint   ? output_s32 : is_uint ? output_u32 : output_f32,
                           family[1], 4,
                           is_sint || is_uint};
        ++num_targets;
    }
    if (fragment_motion) {
        // The constructor has made sure that RenderTarget7 is not stored, so the loop above has
        // not taken this location.
        motion_vector = DefineGenericAttribute(StorageClass::Output, kMotionVectorLocation, 1,
                                               "motion_vector", F32[4]);
    }
    // Blending has two source colours, index 0 and index 1, so a third target could not be
    // expressed. The count is known once the loop has run; throwing this late is fine, as the
    // unfinished module is dropped along with the constructor.
    if (fs.dual_source_blend != 0 && num_targets > 2) {
        throw Gcn::UntranslatableShader(
            "Dual source blending enabled, there must be at most two MRT exports");
    }
}

void EmitContext::DefineSharedMemory() {
    // shared_types is a mask of the widths in use: 1 for 16 bits, 2 for 32 and 4 for 64. An empty
    // mask means that no workgroup variable is declared.
    if (info.shared_types == 0) {
        return;
    }
    if (stage != HwStage::Cs) {
        throw Gcn::UntranslatableShader("Shader {:#x} uses shared memory outside a compute stage",
                                        info.pgm_hash);
    }
    // Both sizes are in bytes. The extra part is memory that the translation adds beyond what the
    // guest asked for, so a view has to span the sum.
    const u32 size = runtime_info.hw_info.cs_info.shared_memory_size + info.extra_shared_memory_size;
    // More than one bit means several views of one area. A mask of 6, for instance, asks for a
    // 32-bit and a 64-bit view over the same bytes.
    const bool aliased = std::popcount(static_cast<u32>(info.shared_types)) > 1;
    if (aliased) {
        // Views of several widths over one area: blocks of an explicit
        // layout, which the passes leave only on devices that have it.
        if (profile.support_explicit_workgroup_layout == 0) {
            throw Gcn::UntranslatableShader(
                "Shader {:#x} reads shared memory in several widths, which this device cannot "
                "lay over one another",
                info.pgm_hash);
        }
        AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        AddCapability(spv::Capability::WorkgroupMemoryExplicitLayoutKHR);
        AddCapability(spv::Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
    struct View {
        u8 bit;
        u32 element_size;
        Id element_type;
        std::string_view name;
        Id* variable;
        Id* element_pointer;
        Id* whole_pointer;
    };
    const View views[] = {
        {1, 2, U16, "shared_mem_u16", &shared_memory_u16, &shared_u16, &shared_memory_u16_type},
        {2, 4, U32[1], "shared_mem_u32", &shared_memory_u32, &shared_u32, &shared_memory_u32_type},
        {4, 8, U64, "shared_mem_u64", &shared_memory_u64, &shared_u64, &shared_memory_u64_type},
    };
    for (const View& view : views) {
        if ((info.shared_types & view.bit) == 0) {
            continue;
        }
        // Rounds up so that a partial element at the end can still be reached: 6 bytes as u32 give
        // two elements. At least one is declared, because an array may not have length zero.
        const u32 elements = std::max<u32>(1, CeilDiv(size, view.element_size));
        Id type;
        // Views that overlap need a defined layout, so each is a Block struct whose array starts
        // at byte 0 with an explicit stride. An access chain then needs a leading 0 for the struct
        // member. A lone view is a bare array without layout and is indexed directly, so code that
        // reads shared memory has to handle both shapes.
        if (aliased) {
            const Id array = DistinctTypeArray(view.element_type, ConstU32(elements));
            Decorate(array, Decoration::ArrayStride, {view.element_size});
            type = DistinctTypeStruct({array});
            MemberDecorate(type, 0, Decoration::Offset, {0});
            Decorate(type, Decoration::Block);
        } else {
            type = OpTypeArray(view.element_type, ConstU32(elements));
        }
        *view.whole_pointer = OpTypePointer(StorageClass::Workgroup, type);
        *view.element_pointer = OpTypePointer(StorageClass::Workgroup, view.element_type);
        *view.variable = Name(DefineVariable(type, std::nullopt, StorageClass::Workgroup),
                              view.name);
        // Tells the compiler that another variable may refer to the same memory. Without it, a
        // store through one width and a load through another could be reordered.
        if (aliased) {
            Decorate(*view.variable, Decoration::Aliased);
        }
    }
}

// Declares one typed view of a buffer. It reads next_binding but leaves it alone: the caller moves
// it on once all views are declared, which puts the u32 and f32 views of a buffer at one binding.
// The returned pointer type addresses a single element.
EmitContext::BufferSpv EmitContext::DefineBuffer(bool is_written, bool is_coherent,
                                                 u32 element_shift, BufferType type,
                                                 Id element_type) {
    // The array and its block are made once for each element type and then reused. Decorations sit
    // on the type, so each further block would need a fresh set, and decorating the same ids twice
    // is invalid. The stride follows from the shift: 3 for u64 gives 1 << 3 = 8 bytes.
    auto it = std::find_if(buffer_arrays.begin(), buffer_arrays.end(),
                           [&](const BufferArray& a) { return a.element_type == element_type; });
    if (it == buffer_arrays.end()) {
        BufferArray array{element_type, DistinctTypeRuntimeArray(element_type), {}};
        Decorate(array.array, Decoration::ArrayStride, {1u << element_shift});
        array.block = DistinctTypeStruct({array.array});
        Decorate(array.block, Decoration::Block);
        MemberName(array.block, 0, "data");
        MemberDecorate(array.block, 0, Decoration::Offset, {0});
        buffer_arrays.push_back(array);
        // push_back may have moved the elements, so the iterator from the search is no longer
        // valid and has to be taken again.
        it = buffer_arrays.end() - 1;
    }
    const Id pointer_type = OpTypePointer(StorageClass::StorageBuffer, element_type);
    const Id id = DefineVariable(it->block, std::nullopt, StorageClass::StorageBuffer);
    Decorate(id, Decoration::Binding, {bindings.next_binding});
    Decorate(id, Decoration::DescriptorSet, {0});
    // Coherent concerns the visibility of writes, so a view that is not written is marked
    // NonWritable and nothing more.
    if (!is_written) {
        Decorate(id, Decoration::NonWritable);
    } else if (is_coherent) {
        Decorate(id, Decoration::Coherent);
    }
    if (type == BufferType::Guest) {
        Name(id, fmt::format("ssbo_{}", bindings.next_buffer));
    } else {
        Name(id, BufferName(type));
    }
    return {id, pointer_type};
}

// Fills buffers in the order of info.buffers, so both lists share their indices;
// DefineBufferProperties depends on that. Two counters move here: next_buffer numbers the buffers
// and goes into def.binding, while next_binding numbers descriptors, images and samplers included.
void EmitContext::DefineBuffers() {
    for (const BufferResource& desc : info.buffers) {
        const AmdGpu::Buffer sharp = desc.GetSharp(info);
        const bool is_coherent = desc.buffer_type == BufferType::SharedMemory ||
                                 AmdGpu::Buffer::Fields::MemoryType.Get(sharp.words) == 3;
        // The positions of the special buffers are kept as signed numbers, so a negative value can
        // mean that the shader has none. EmitFlatbufferLoad and DefineGetBdaPointer assert on this
        // before they index.
        const s32 position = static_cast<s32>(buffers.size());
        switch (desc.buffer_type) {
        case BufferType::Flatbuf:
            flatbuf_index = position;
            break;
        case BufferType::BdaPagetable:
            bda_pagetable_index = position;
            break;
        case BufferType::FaultBuffer:
            fault_buffer_index = position;
            break;
        default:
            break;
        }
        BufferDefinition& def = buffers.emplace_back();
        def.binding = bindings.next_buffer++;
        def.buffer_type = desc.buffer_type;
        const auto uses = [&](IR::Type type) { return (desc.used_types & type) != IR::Type::Void; };
        // Lists the views a buffer can have: the IR type that asks for one, its slot in the
        // definition and the log2 of its element size. Slots that used_types does not ask for stay
        // without an id, so the recorded types have to cover every access that is emitted.
        const std::tuple<IR::Type, PointerType, u32, Id> views[] = {
            {IR::Type::U64, PointerType::U64, 3, U64},
            {IR::Type::U32, PointerType::U32, 2, U32[1]},
            {IR::Type::F32, PointerType::F32, 2, F32[1]},
            {IR::Type::U16, PointerType::U16, 1, U16},
            {IR::Type::U8, PointerType::U8, 0, U8},
        };
        for (const auto& [ir_type, view, shift, element] : views) {
            if (uses(ir_type)) {
                def[view] = DefineBuffer(desc.is_written, is_coherent, shift, desc.buffer_type,
                                         element);
            }
        }
        // One step for the whole buffer, however many views it got. A buffer with no used type
        // still consumes its number, which keeps the later bindings in line with the host's count.
        ++bindings.next_binding;
    }
}

void EmitContext::DefineImagesAndSamplers() {
    bool any_atomic = false;
    for (u32 index = 0; index < info.images.size(); ++index) {
        const ImageResource& desc = info.images[index];
        const AmdGpu::Image sharp = desc.GetSharp(info);
        // The component type follows the effective number format, integer or float, because the
        // image type in SPIR-V has to fit the format of the bound view.
        const AmdGpu::NumberFormat number_format = EffectiveNumberFormat(sharp);
        const bool is_uint = number_format == AmdGpu::NumberFormat::Uint;
        const bool is_sint = number_format == AmdGpu::NumberFormat::Sint;
        const VectorIds& family = is_uint ? U32 : is_sint ? S32 : F32;
        const Id image_type = ImageType(*this, desc, family[1]);
        // In this mode the image is declared as an array with one descriptor for each mip level,
        // so that the shader can choose the level by indexing.
        const bool mip_array = desc.mip_fallback == 1;
        // Counts the levels from base to last, both included: 2 to 5 gives four. A base beyond the
        // last level is pulled back to it, so 6 to 5 gives one instead of wrapping around.
        const u32 count = mip_array ? sharp.LastLevel() - std::min(sharp.BaseLevel(), sharp.LastLevel()) + 1 : 1;
        const Id type = mip_array ? OpTypeArray(image_type, ConstU32(count)) : image_type;
        const Id id = DefineVariable(type, std::nullopt, StorageClass::UniformConstant);
        Decorate(id, Decoration::Binding, {bindings.next_binding});
        Decorate(id, Decoration::DescriptorSet, {0});
        Name(id, fmt::format("{}_img{}", NameOf(stage), index));
        // An array is declared at one binding but uses up count binding numbers, so the next
        // resource starts after a gap. The host's layout has to number its bindings by the same
        // rule.
        bindings.next_binding += count;
        // data_types points at a member of this context and not at a copy, so the definition must
        // not outlive the context. A storage image keeps the bare component type in sampled_type,
        // since it is not combined with a sampler.
        images.push_back(TextureDefinition{
            .data_types = &family,
            .id = id,
            .sampled_type = desc.is_written ? family[1] : OpTypeSampledImage(image_type),
            .pointer_type = OpTypePointer(StorageClass::UniformConstant, image_type),
            .image_type = image_type,
            .view_type = ViewType(sharp, desc.is_array),
            .is_integer = is_uint || is_sint,
            .is_storage = desc.is_written,
            .mip_fallback_mode = desc.mip_fallback,
            .fallback_levels = count,
        });
        any_atomic |= desc.is_atomic;
    }
    // Atomics reach a texel through a pointer in the Image storage class. The types are shared by
    // all images, so they are made once after the loop, and only if some image is used atomically.
    if (any_atomic) {
        image_u32 = OpTypePointer(StorageClass::Image, U32[1]);
        image_f32 = OpTypePointer(StorageClass::Image, F32[1]);
    }
    if (info.samplers.empty()) {
        return;
    }
    sampler_type = OpTypeSampler();
    sampler_pointer_type = OpTypePointer(StorageClass::UniformConstant, sampler_type);
    // Samplers have one binding each and follow the images. They are stored in the order of
    // info.samplers, so the same index finds them later.
    for (u32 index = 0; index < info.samplers.size(); ++index) {
        const Id id = DefineVariable(sampler_type, std::nullopt, StorageClass::UniformConstant);
        Decorate(id, Decoration::Binding, {bindings.next_binding++});
        Decorate(id, Decoration::DescriptorSet, {0});
        Name(id, fmt::format("{}_samp{}", NameOf(stage), index));
        samplers.push_back(id);
    }
}

// Reads the small byte offsets that the host passes when a buffer's address had to be rounded down
// for binding. It emits loads, so it has to run inside a function, in a block that dominates the
// buffer accesses using the results. Without needs_buffer_offsets the offset ids stay unset.
void EmitContext::DefineBufferProperties() {
    if (profile.needs_buffer_offsets == 0) {
        return;
    }
    for (u32 i = 0; i < buffers.size(); ++i) {
        BufferDefinition& def = buffers[i];
        if (def.buffer_type != BufferType::Guest) {
            continue;
        }
        const u32 b = def.binding;
        // A number past the table would select some other member of the push data, so the shader
        // is refused instead.
        if (b >= PushData::kNumBufferOffsets) {
            throw Gcn::UntranslatableShader(
                "Buffer {} of the pipeline has no byte offset in the push data (at most {})", b,
                PushData::kNumBufferOffsets);
        }
        // Four offsets share a word and sixteen share a vec4 member. For buffer 21 the member is 8
        // + 21 / 16 = 9, buf_offsets1; the component is (21 / 4) % 4 = 1; and the byte starts at
        // bit (21 % 4) * 8 = 8. An offset is therefore at most 255 bytes.
        const Id word = OpLoad(U32[1], OpAccessChain(push_u32, push_data_block,
                                                     {ConstU32(8 + b / 16), ConstU32((b / 4) % 4)}));
        def.offset = Name(OpBitFieldUExtract(U32[1], word, ConstU32((b % 4) * 8), ConstU32(8)),
                          fmt::format("buf{}_off", b));
        const IR::Type used = info.buffers[i].used_types;
        const auto uses = [used](IR::Type type) { return (used & type) != IR::Type::Void; };
        // The views are indexed in elements, so the byte offset is also prepared in the units of
        // the views in use: 16 bytes are 8 words, 4 dwords or 2 qwords. A unit that no used type
        // needs emits no instruction.
        if (uses(IR::Type::U16)) {
            def.offset_words = Name(OpShiftRightLogical(U32[1], def.offset, ConstU32(1)),
                                    fmt::format("buf{}_word_off", b));
        }
        if (uses(IR::Type::U32) || uses(IR::Type::F32)) {
            def.offset_dwords = Name(OpShiftRightLogical(U32[1], def.offset, ConstU32(2)),
                                     fmt::format("buf{}_dword_off", b));
        }
        if (uses(IR::Type::U64)) {
            def.offset_qwords = Name(OpShiftRightLogical(U32[1], def.offset, ConstU32(3)),
                                     fmt::format("buf{}_qword_off", b));
        }
    }
}

// Reads the three vertex values of each per-vertex input up front for the AMD path. These are
// instructions, so it has to run in the function body ahead of the first use. Afterwards is_loaded
// tells readers to take per_vertex and not to load the variable. Inputs that supply a default or
// are interpolated are passed over.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (profile.support_explicit_vertex_parameter == 0) {
        return;
    }
    const auto& fs = runtime_info.hw_info.fs_info;
    const u32 count = std::min<u32>(fs.num_inputs, 32);
    for (u32 i = 0; i < count; ++i) {
        const PsInput& input = fs.inputs[i];
        SpirvAttribute& record = input_params[i];
        if ((input.use_default != 0 && input.flat == 0) ||
            info.fs_interpolation[i].type != Qualifier::PerVertex || !record.id.IsValid()) {
            continue;
        }
        for (u32 v = 0; v < 3; ++v) {
            record.per_vertex[v] =
                OpInterpolateAtVertexAMD(F32[record.num_components], record.id, ConstU32(v));
        }
        record.is_loaded = true;
    }
}

// Flattens the workgroup id with x running fastest: with counts of 4, 3, 2 the id (1, 2, 1) gives
// 1 + 2 * 4 + 1 * 12 = 21. Both inputs exist only if the shader loads WorkgroupIndex, so it may be
// called just for those shaders, inside the function body.
void EmitContext::DefineWorkgroupIndex() {
    const Id ids = OpLoad(U32[3], workgroup_id);
    const Id x = OpCompositeExtract(U32[1], ids, {0});
    const Id y = OpCompositeExtract(U32[1], ids, {1});
    const Id z = OpCompositeExtract(U32[1], ids, {2});
    const Id counts = OpLoad(U32[3], num_workgroups);
    const Id nx = OpCompositeExtract(U32[1], counts, {0});
    const Id ny = OpCompositeExtract(U32[1], counts, {1});
    const Id xy = OpIAdd(U32[1], x, OpIMul(U32[1], y, nx));
    workgroup_index_id =
        Name(OpIAdd(U32[1], xy, OpIMul(U32[1], z, OpIMul(U32[1], nx, ny))), "workgroup_index");
}

// Reads one dword; index counts dwords, and the leading zero steps into the block's single member.
// The flat buffer must have been declared with a u32 view, and the index is used without a range
// check.
Id EmitContext::EmitFlatbufferLoad(Id index) {
    ASSERT(flatbuf_index >= 0);
    const BufferDefinition& def = buffers[static_cast<size_t>(flatbuf_index)];
    ASSERT(def.buffer_type == BufferType::Flatbuf);
    const BufferSpv& view = def[PointerType::U32];
    return OpLoad(U32[1], OpAccessChain(view.pointer_type, view.id, {u32_zero_value, index}));
}

// Defines helpers that shader code can call, each on demand. get_bda_pointer has to come before
// read_const_dynamic, which calls it. If a dynamic read is flagged but the shader has no DMA, no
// helper is made and read_const_dynamic stays invalid, which callers have to allow for.
void EmitContext::DefineFunctions() {
    if (info.uses_pack_10_11_11) {
        f32_to_uf11 = DefineFloatToUfloat(6, "f32_to_uf11");
        f32_to_uf10 = DefineFloatToUfloat(5, "f32_to_uf10");
    }
    if (info.uses_unpack_10_11_11) {
        uf11_to_f32 = DefineUfloatToFloat(6, "uf11_to_f32");
        uf10_to_f32 = DefineUfloatToFloat(5, "uf10_to_f32");
    }
    if (info.uses_dma) {
        get_bda_pointer = DefineGetBdaPointer();
    }
    if (info.readconst_types & ReadConstType::Immediate) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
    }
    if (info.readconst_types & ReadConstType::Dynamic) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        if (get_bda_pointer.IsValid()) {
            read_const_dynamic = DefineReadConstDynamic();
        }
    }
}

// Packs a float into an unsigned small float with five exponent bits and mantissa_bits of
// mantissa. The function is free of branches: the normal, denormal and special results are
// computed for each input, and a chain of selects picks one. Some unused arms hold meaningless
// numbers, which is harmless because they are dropped. For 1.0 with m = 6 the mantissa is 64,
// masked to 0, the exponent 15, and the result 15 << 6 = 0x3C0.
Id EmitContext::DefineFloatToUfloat(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id func = OpFunction(U32[1], spv::FunctionControlMask::MaskNone,
                               OpTypeFunction(U32[1], {F32[1]}));
    const Id value = OpFunctionParameter(F32[1]);
    Name(func, name);
    AddLabel();
    const Id raw = OpBitcast(U32[1], value);
    const Id biased = OpBitwiseAnd(U32[1], OpShiftRightLogical(U32[1], raw, ConstU32(23)),
                                   ConstU32(0xFF));
    const Id exponent = OpISub(S32[1], OpBitcast(S32[1], biased), ConstS32(127));
    const Id sign = OpShiftRightLogical(U32[1], raw, ConstU32(31));
    // The format has no sign, so anything with the sign bit set becomes zero, negative infinity
    // included.
    const Id is_zero = OpLogicalOr(U1[1], OpIEqual(U1[1], raw, u32_zero_value),
                                   OpIEqual(U1[1], sign, u32_one_value));
    const Id is_nan = OpIsNan(U1[1], value);
    const Id is_inf = OpIsInf(U1[1], value);
    // The smallest normal exponent of the format is -14, so lower values have to be stored as
    // denormals.
    const Id is_denorm = OpSLessThanEqual(U1[1], exponent, ConstS32(-15));

    // Denormals count in steps of 2^-(m + 14). With m = 6 the factor is 2^20, so 2^-15 becomes 32.
    // Rounding can reach 2^m, one more than the mantissa holds; that is the encoding of the
    // smallest normal number and is used as such.
    const Id denorm_scaled = OpFMul(F32[1], value, ConstF32(static_cast<f32>(1u << (m + 14))));
    const Id denorm_mantissa = OpConvertFToU(U32[1], OpRoundEven(F32[1], denorm_scaled));
    const Id denorm_overflow = OpINotEqual(
        U1[1], OpShiftRightLogical(U32[1], denorm_mantissa, ConstU32(m)), u32_zero_value);
    const Id denorm = OpSelect(U32[1], denorm_overflow, ConstU32(1u << m), denorm_mantissa);

    // Scales the value so that the implied one lands on bit m, then rounds. Rounding may carry:
    // 1.995 with m = 6 scales to 127.68 and rounds to 128, which no longer fits. The mantissa is
    // then halved and the exponent raised, which gives exactly 2.0.
    const Id shift = OpISub(S32[1], ConstS32(static_cast<s32>(m)), exponent);
    const Id mantissa = OpConvertFToU(U32[1], OpRoundEven(F32[1], OpLdexp(F32[1], value, shift)));
    const Id overflow = OpUGreaterThanEqual(U1[1], mantissa, ConstU32(2u << m));
    const Id final_mantissa = OpBitwiseAnd(
        U32[1], OpSelect(U32[1], overflow, OpShiftRightLogical(U32[1], mantissa, u32_one_value),
                         mantissa),
        ConstU32((1u << m) - 1));
    const Id raised = OpSelect(S32[1], overflow, OpIAdd(S32[1], exponent, ConstS32(1)), exponent);
    const Id final_exponent = OpBitcast(U32[1], OpIAdd(S32[1], raised, ConstS32(15)));
    const Id normal =
        OpBitFieldInsert(U32[1], final_mantissa, final_exponent, ConstU32(m), ConstU32(5));
    // Finite values of 2^16 and more have no encoding of their own: they take
    // the largest finite one rather than a wrapped exponent.
    const Id too_large = OpFOrdGreaterThanEqual(U1[1], value, ConstF32(65536.0f));
    const Id largest = ConstU32((30u << m) | ((1u << m) - 1));

    // Later selects win, so the order ranks the cases. Infinity also passes the too_large test and
    // has to override it. The zero case comes last so that it also covers negative infinity and
    // NaNs with the sign bit set.
    Id result = OpSelect(U32[1], too_large, largest, normal);
    result = OpSelect(U32[1], is_denorm, denorm, result);
    result = OpSelect(U32[1], is_inf, ConstU32(31u << m), result);
    result = OpSelect(U32[1], is_nan, ConstU32((31u << m) | 1), result);
    result = OpSelect(U32[1], is_zero, u32_zero_value, result);
    OpReturnValue(result);
    OpFunctionEnd();
    return func;
}

// The reverse of DefineFloatToUfloat, again as arms joined by selects. With m = 6 the value 0x3E0
// has exponent 15 and mantissa 32, so the scale is 1 and the result is 1 + 32 / 64 = 1.5.
Id EmitContext::DefineUfloatToFloat(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id func = OpFunction(F32[1], spv::FunctionControlMask::MaskNone,
                               OpTypeFunction(F32[1], {U32[1]}));
    const Id value = OpFunctionParameter(U32[1]);
    Name(func, name);
    AddLabel();
    const Id exponent = OpBitFieldUExtract(U32[1], value, ConstU32(m), ConstU32(5));
    const Id mantissa = OpBitFieldUExtract(U32[1], value, u32_zero_value, ConstU32(m));
    const Id mf = OpConvertUToF(F32[1], mantissa);
    // With exponent 0 there is no implied one: the mantissa is multiplied by 2^-(m + 14), the step
    // the packing side uses.
    const Id denormal =
        OpSelect(F32[1], OpINotEqual(U1[1], mantissa, u32_zero_value),
                 OpFMul(F32[1], ConstF32(1.0f / static_cast<f32>(1u << (m + 14))), mf),
                 f32_zero_value);
    // An exponent of 31 becomes the f32 one of all ones. A zero mantissa gives infinity; any other
    // keeps its bits in the low end and stays a NaN.
    const Id special =
        OpBitcast(F32[1], OpBitwiseOr(U32[1], mantissa, ConstU32(0x7F800000)));
    const Id e = OpISub(S32[1], OpBitcast(S32[1], exponent), ConstS32(15));
    const Id negative = OpSLessThan(U1[1], e, ConstS32(0));
    // The power of two is made by shifting a one. A shift by a negative amount is undefined, so
    // negative exponents shift by -e and take the reciprocal: e = -3 gives 1 / 8. The arm of the
    // other sign is computed too, but the select discards it.
    const Id down = OpFDiv(
        F32[1], ConstF32(1.0f),
        OpConvertUToF(F32[1], OpShiftLeftLogical(U32[1], u32_one_value,
                                                 OpBitcast(U32[1], OpSNegate(S32[1], e)))));
    const Id up = OpConvertUToF(F32[1],
                                OpShiftLeftLogical(U32[1], u32_one_value, OpBitcast(U32[1], e)));
    const Id scale = OpSelect(F32[1], negative, down, up);
    const Id normal = OpFMul(
        F32[1], scale,
        OpFAdd(F32[1], ConstF32(1.0f),
               OpFDiv(F32[1], mf, ConstF32(static_cast<f32>(1u << m)))));
    Id result = OpSelect(F32[1], OpIEqual(U1[1], exponent, ConstU32(31)), special, normal);
    result = OpSelect(F32[1], OpIEqual(U1[1], exponent, u32_zero_value), denormal, result);
    OpReturnValue(result);
    OpFunctionEnd();
    return func;
}

// Translates a guest address into a device address through the page table, which has a 64-bit
// entry for each page. With page_bits of 14, address 0x12345 is page 4 at offset 0x2345. A page
// whose entry is zero gives the result zero and leaves a mark in the fault buffer. Callers have to
// test for zero before they dereference.
Id EmitContext::DefineGetBdaPointer() {
    ASSERT_MSG(bda_pagetable_index >= 0 && fault_buffer_index >= 0,
               "A shader with device addresses needs its page table and fault buffer");
    const BufferSpv& table =
        buffers[static_cast<size_t>(bda_pagetable_index)][PointerType::U64];
    const BufferSpv& faults = buffers[static_cast<size_t>(fault_buffer_index)][PointerType::U32];
    ASSERT(table.id.IsValid() && faults.id.IsValid());
    const u32 page_bits = profile.page_bits;
    ASSERT(page_bits < 32);

    const Id func = OpFunction(U64, spv::FunctionControlMask::MaskNone,
                               OpTypeFunction(U64, {U64}));
    const Id address = OpFunctionParameter(U64);
    Name(func, "get_bda_pointer");
    AddLabel();
    const Id page = OpShiftRightLogical(U64, address, ConstU32(page_bits));
    const Id page32 = OpUConvert(U32[1], page);
    const Id entry =
        OpLoad(U64, OpAccessChain(table.pointer_type, table.id, {u32_zero_value, page32}));
    const Id fault_label = OpLabel();
    const Id available_label = OpLabel();
    const Id merge_label = OpLabel();
    const Id not_resident = OpIEqual(U1[1], entry, u64_zero_value);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(not_resident, fault_label, available_label);

    // The page is not resident: mark it in the fault buffer. Invocations that
    // mark pages of one word at once must not lose each other's bits.
    AddLabel(fault_label);
    // The fault buffer has one bit for each page: page 37 is bit 5 of word 1.
    const Id word = OpShiftRightLogical(U32[1], page32, ConstU32(5));
    const Id bit = OpShiftLeftLogical(U32[1], u32_one_value,
                                      OpBitwiseAnd(U32[1], page32, ConstU32(31)));
    const Id word_pointer = OpAccessChain(faults.pointer_type, faults.id, {u32_zero_value, word});
    // Device scope makes the update atomic against other invocations on the device. The semantics
    // operand is zero because no other memory is ordered by this mark.
    OpAtomicOr(U32[1], word_pointer, ConstU32(static_cast<u32>(spv::Scope::Device)),
               u32_zero_value, bit);
    OpBranch(merge_label);

    AddLabel(available_label);
    const Id offset = OpBitwiseAnd(U64, address, ConstU64((u64{1} << page_bits) - 1));
    const Id device_address = OpIAdd(U64, entry, offset);
    OpBranch(merge_label);

    AddLabel(merge_label);
    // The phi names the blocks that branch here. If one of the two arms is ever split into more
    // blocks, its last block has to be named instead.
    const Id result =
        OpPhi(U64, {u64_zero_value, fault_label, device_address, available_label});
    OpReturnValue(result);
    OpFunctionEnd();
    return func;
}

// Reads a guest dword at run time. The base comes as two words, low first, and the offset counts
// dwords: base (0x1000, 0x2) with offset 3 reads address 0x20000100C. A page that is not resident
// reads as zero, and the lookup has then marked it as a fault.
Id EmitContext::DefineReadConstDynamic() {
    const Id func = OpFunction(U32[1], spv::FunctionControlMask::MaskNone,
                               OpTypeFunction(U32[1], {U32[2], U32[1]}));
    const Id base = OpFunctionParameter(U32[2]);
    const Id offset = OpFunctionParameter(U32[1]);
    Name(func, "read_const_dynamic");
    const Id entry_label = AddLabel();
    const Id lo = OpUConvert(U64, OpCompositeExtract(U32[1], base, {0}));
    const Id hi = OpUConvert(U64, OpCompositeExtract(U32[1], base, {1}));
    const Id base_address = OpBitwiseOr(U64, lo, OpShiftLeftLogical(U64, hi, ConstU32(32)));
    const Id address = OpIAdd(
        U64, base_address, OpUConvert(U64, OpShiftLeftLogical(U32[1], offset, ConstU32(2))));
    const Id pointer = OpFunctionCall(U64, get_bda_pointer, {address});
    const Id read_label = OpLabel();
    const Id merge_label = OpLabel();
    const Id mapped = OpINotEqual(U1[1], pointer, u64_zero_value);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    // The entry block branches straight to the merge when the lookup gives zero, so the load is
    // never run on a null address. That is why entry_label was kept: the phi below needs it as a
    // parent.
    OpBranchConditional(mapped, read_label, merge_label);

    AddLabel(read_label);
    const Id typed = OpConvertUToPtr(physical_pointer_type_u32, pointer);
    // SPIR-V demands an Aligned operand for loads through physical pointers. Four bytes is a
    // promise by the shader, so the base address has to be a multiple of four.
    const Id value = OpLoad(U32[1], typed, spv::MemoryAccessMask::Aligned,
                            {Spirv::Operand::Literal(4)});
    OpBranch(merge_label);

    AddLabel(merge_label);
    const Id result = OpPhi(U32[1], {value, read_label, u32_zero_value, entry_label});
    OpReturnValue(result);
    OpFunctionEnd();
    return func;
}

} // namespace Shader::Backend::SPIRV
