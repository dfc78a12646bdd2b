// The shader's environment: user data, constant reads, attributes of every
// stage, tessellation data, patch constants and typed buffer accesses.

#include <bit>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;

// Attribute numbers are turned into indices by arithmetic: the number less kParam0 or
// kRenderTarget0 selects the record in the context's arrays. This holds only while the parameters,
// and likewise the render targets, have consecutive numbers in the enum.
constexpr u64 kParam0 = static_cast<u64>(Attribute::Param0);
constexpr u64 kParam31 = static_cast<u64>(Attribute::Param31);
constexpr u64 kRenderTarget0 = static_cast<u64>(Attribute::RenderTarget0);
constexpr u64 kRenderTarget7 = static_cast<u64>(Attribute::RenderTarget7);
// Patches below this are the tessellation levels; from it on, four generic
// components to a patch variable.
constexpr u64 kFirstGenericPatch = 6;

// Both ends belong to the range. The test has to precede any subtraction of kParam0, as the
// unsigned difference would wrap for smaller numbers.
bool IsParam(Attribute attribute) {
    const auto value = static_cast<u64>(attribute);
    return value >= kParam0 && value <= kParam31;
}

/// A variable the stage must have declared for this access.
Id Require(Id id, Attribute attribute) {
    // An invalid id means that the context holds no such variable. Throwing here ends the
    // translation with the attribute's name in the message, before the id can get into an
    // instruction.
    if (!id.IsValid()) {
        throw Gcn::UntranslatableShader("The shader accesses {}, which its stage does not provide",
                                        IR::NameOf(attribute));
    }
    return id;
}

// `pointer_type` must have the storage class of `variable` and point to `type`: input_f32 or
// input_u32 for inputs, output_f32 for outputs. A mismatch makes the module invalid.
Id LoadElement(EmitContext& ctx, Id pointer_type, Id type, Id variable, u32 element) {
    return ctx.OpLoad(type, ctx.OpAccessChain(pointer_type, variable, {ctx.ConstU32(element)}));
}

// `member` counts the members of the push data block, not its words, and must name a plain u32,
// since the access chain ends there. User data needs a second index and is read in
// EmitGetUserData.
Id PushDataMember(EmitContext& ctx, u32 member) {
    return ctx.OpLoad(ctx.U32[1],
                      ctx.OpAccessChain(ctx.push_u32, ctx.push_data_block, {ctx.ConstU32(member)}));
}

/// The stored component type of an output attribute and whether values are
/// bitcast to it.
std::pair<Id, bool> OutputAttrComponentType(EmitContext& ctx, Attribute attribute) {
    // The cases have to match those of OutputAttrPointer, because EmitSetAttribute stores a value
    // of this type through that pointer. An attribute added to one function needs its entry in the
    // other.
    const auto value = static_cast<u64>(attribute);
    if (value >= kRenderTarget0 && value <= kRenderTarget7) {
        const auto& record = ctx.frag_outputs[value - kRenderTarget0];
        return {record.component_type, record.is_integer};
    }
    if (IsParam(attribute)) {
        // Parameters of the Ls stage are elements of one float array, so there is no record to
        // consult and nothing to cast.
        if (ctx.stage == HwStage::Ls) {
            return {ctx.F32[1], false};
        }
        const auto& record = ctx.output_params[value - kParam0];
        return {record.component_type, record.is_integer};
    }
    switch (attribute) {
    case Attribute::Depth:
    case Attribute::Position0:
    case Attribute::ClipDistance:
    case Attribute::CullDistance:
    case Attribute::PointSize:
        return {ctx.F32[1], false};
    // For integer outputs the bits are kept and not converted: a layer of 2 arrives as the bits
    // 0x00000002 and is stored as 2.
    case Attribute::RenderTargetIndex:
    case Attribute::ViewportIndex:
    case Attribute::SampleMask:
        return {ctx.U32[1], true};
    // Signed, unlike the integers above, so the cast for this output goes to another type.
    case Attribute::StencilRef:
        return {ctx.S32[1], true};
    default:
        UNREACHABLE_MSG("Write attribute {}", IR::NameOf(attribute));
    }
}

/// The pointer a component of an output attribute is stored through.
Id OutputAttrPointer(EmitContext& ctx, Attribute attribute, u32 comp) {
    const auto value = static_cast<u64>(attribute);
    const auto element = [&](Id pointer_type, Id variable) {
        return ctx.OpAccessChain(pointer_type, variable, {ctx.ConstU32(comp)});
    };
    // A record with one component is a scalar variable, which cannot be indexed. Its own id is
    // then the pointer, and `comp` has no effect.
    const auto record_element = [&](const EmitContext::SpirvAttribute& record) {
        return record.num_components == 1 ? record.id : element(record.pointer_type, record.id);
    };
    if (value >= kRenderTarget0 && value <= kRenderTarget7) {
        const auto& record = ctx.frag_outputs[value - kRenderTarget0];
        Require(record.id, attribute);
        return record_element(record);
    }
    if (IsParam(attribute)) {
        const u32 param = static_cast<u32>(value - kParam0);
        if (ctx.stage == HwStage::Ls) {
            // This array is indexed by parameter and component. In the control stage
            // output_attr_array has the vertex as a further, first index; see
            // EmitSetTcsGenericAttribute.
            return ctx.OpAccessChain(ctx.output_f32, Require(ctx.output_attr_array, attribute),
                                     {ctx.ConstU32(param), ctx.ConstU32(comp)});
        }
        const auto& record = ctx.output_params[param];
        if (!record.id.IsValid()) {
            // A stage without parameter outputs (compute, say) or a parameter
            // its output map does not declare.
            throw Gcn::UntranslatableShader(
                "Shader translation has failed: the {} program writes {}, which it does not "
                "declare",
                NameOf(ctx.stage), IR::NameOf(attribute));
        }
        return record_element(record);
    }
    switch (attribute) {
    case Attribute::Depth:
        return Require(ctx.frag_depth, attribute);
    case Attribute::Position0:
        // For the position `comp` selects x to w; for the clip and cull distances below it is the
        // element of the distance array.
        return element(ctx.output_f32, Require(ctx.output_position, attribute));
    case Attribute::ClipDistance:
        return element(ctx.output_f32, Require(ctx.clip_distances, attribute));
    case Attribute::CullDistance:
        return element(ctx.output_f32, Require(ctx.cull_distances, attribute));
    case Attribute::RenderTargetIndex:
        return Require(ctx.output_layer, attribute);
    case Attribute::ViewportIndex:
        return Require(ctx.output_viewport_index, attribute);
    case Attribute::PointSize:
        return Require(ctx.output_point_size, attribute);
    case Attribute::StencilRef:
        return Require(ctx.frag_stencil_ref, attribute);
    case Attribute::SampleMask:
        // The sample mask is an array in SPIR-V, whose first word covers samples 0 to 31. `comp`
        // is not used.
        return ctx.OpAccessChain(ctx.output_u32, Require(ctx.sample_mask_out, attribute),
                                 {ctx.u32_zero_value});
    default:
        UNREACHABLE_MSG("Write attribute {}", IR::NameOf(attribute));
    }
}

/// The patch variable and element of a generic patch constant.
std::pair<Id, u32> GenericPatch(EmitContext& ctx, IR::Patch patch) {
    const auto value = static_cast<u64>(patch);
    // For a tessellation level the subtraction wraps to a huge number, but the test below refuses
    // such a patch before anything is indexed. Patch 17 gives (17 - 6) / 4 = 2 and component 11 %
    // 4 = 3.
    const u64 index = (value - kFirstGenericPatch) / 4;
    if (value < kFirstGenericPatch || index >= ctx.patches.size() ||
        !ctx.patches[index].IsValid()) {
        throw Gcn::UntranslatableShader("Patch constant {} is out of range", IR::NameOf(patch));
    }
    return {ctx.patches[index], static_cast<u32>((value - kFirstGenericPatch) % 4)};
}

// Typed buffer accesses: N elements of one view from `address` on, the
// buffer's offset in units of the view added first.
struct BufferAccess {
    // A reference, so an access must not outlive the view it was made from. LoadBuffer and
    // StoreBuffer keep it for one call only.
    const EmitContext::BufferSpv& spv;
    Id address;
};

template <PointerType view>
BufferAccess AccessBuffer(EmitContext& ctx, u32 handle, Id address) {
    ASSERT(handle < ctx.buffers.size());
    const auto& buffer = ctx.buffers[handle];
    // Each view counts in its own element size, so the offset exists once per unit: 16 bytes are 8
    // in the U16 view, 4 in the U32 view and 2 in the U64 view. The F32 view shares the dword
    // offset.
    const Id offset = view == PointerType::U8    ? buffer.offset
                      : view == PointerType::U16 ? buffer.offset_words
                      : view == PointerType::U64 ? buffer.offset_qwords
                                                 : buffer.offset_dwords;
    // An invalid id means that there is no offset to add, and the addition is left out of the
    // shader.
    if (offset.IsValid()) {
        address = ctx.OpIAdd(ctx.U32[1], address, offset);
    }
    const auto& spv = buffer[view];
    // The shader can reach the buffer only through views the context has set up. An absent one is
    // treated as an internal error, not as an untranslatable shader.
    ASSERT_MSG(spv.id.IsValid(), "Buffer {} has no view of this type", handle);
    return {spv, address};
}

Id ElementPointer(EmitContext& ctx, const BufferAccess& access, u32 i) {
    // The first element needs no addition, so scalar accesses use the address as it is.
    const Id index =
        i == 0 ? access.address : ctx.OpIAdd(ctx.U32[1], access.address, ctx.ConstU32(i));
    // Index 0 selects the array inside the buffer's block, the second index the element in that
    // array.
    return ctx.OpAccessChain(access.spv.pointer_type, access.spv.id, {ctx.u32_zero_value, index});
}

template <PointerType view, u32 N>
Id LoadBuffer(EmitContext& ctx, u32 handle, Id address, Id element_type, Id result_type) {
    // The address is resolved once, so the buffer's offset is added a single time, whatever N is.
    // Three elements from address 10 on are read at 10, 11 and 12; the address need not be a
    // multiple of the vector's size.
    const BufferAccess access = AccessBuffer<view>(ctx, handle, address);
    std::array<Id, N> elements;
    for (u32 i = 0; i < N; ++i) {
        elements[i] = ctx.OpLoad(element_type, ElementPointer(ctx, access, i));
    }
    // A scalar is returned as loaded, since OpCompositeConstruct builds composites only.
    // `result_type` matters just for N above 1.
    if constexpr (N == 1) {
        return elements[0];
    } else {
        return ctx.OpCompositeConstruct(result_type, std::span<const Id>(elements));
    }
}

template <PointerType view, u32 N>
void StoreBuffer(EmitContext& ctx, u32 handle, Id address, Id value, Id element_type) {
    const BufferAccess access = AccessBuffer<view>(ctx, handle, address);
    for (u32 i = 0; i < N; ++i) {
        // With N == 1 the value is a scalar, from which no component can be extracted.
        const Id element = N == 1 ? value : ctx.OpCompositeExtract(element_type, value, {i});
        ctx.OpStore(ElementPointer(ctx, access, i), element);
    }
}

} // namespace

Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    const u32 r = static_cast<u32>(reg);
    // A stage has 16 user-data registers; a program whose user SGPR count
    // claims more reads registers the draw never sets.
    if (r >= PushData::kNumUserData) {
        throw Gcn::UntranslatableShader(
            "User data register s{} lies past the {} user-data registers of a stage", r,
            PushData::kNumUserData);
    }
    // Push data holds only the registers in ud_mask, packed in ascending order, so the number of
    // mask bits below a register is its place. With mask 0b1101, s3 has two registers below it;
    // with first_user_data 4 it takes slot 6.
    const u32 below = ctx.info.ud_mask & ((1u << r) - 1);
    const u32 slot = ctx.first_user_data + static_cast<u32>(std::popcount(below));
    // The test of the register number does not cover this: the start at first_user_data can move
    // even a low register past the last slot.
    if (slot >= PushData::kNumUserData) {
        throw Gcn::UntranslatableShader(
            "User data register {} lands in slot {}, past the {} of the push data", r, slot,
            PushData::kNumUserData);
    }
    // The slots lie four to a vector, from member 4 of the block on: slot 6 is component 2 of
    // member 5.
    const Id pointer = ctx.OpAccessChain(ctx.push_u32, ctx.push_data_block,
                                         {ctx.ConstU32(4 + slot / 4), ctx.ConstU32(slot % 4)});
    return ctx.Name(ctx.OpLoad(ctx.U32[1], pointer), fmt::format("ud_{}", r));
}

Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    // The flags hold the value's place in the flat buffer, and 0 also marks a read without a known
    // place.
    const u32 flat_offset = inst->Flags<u32>();
    // A read whose offset is known only at run time goes through guest memory.
    // The function exists exactly when direct memory access is switched on
    // and the shader makes such reads.
    if (flat_offset == 0 && ctx.read_const_dynamic.IsValid()) {
        return ctx.OpFunctionCall(ctx.U32[1], ctx.read_const_dynamic, {base, offset});
    }
    // `base` and `offset` play no part on this path. Where the function does not exist, a flat
    // offset of 0 is loaded like any other.
    return ctx.EmitFlatbufferLoad(ctx.ConstU32(flat_offset));
}

Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index) {
    ASSERT(handle < ctx.buffers.size());
    const auto& buffer = ctx.buffers[handle];
    // `index` counts dwords, so the offset has to be the one in dwords too. It must be added
    // before the access chain is built.
    if (buffer.offset_dwords.IsValid()) {
        index = ctx.OpIAdd(ctx.U32[1], index, buffer.offset_dwords);
    }
    const auto& spv = buffer[PointerType::U32];
    ASSERT(spv.id.IsValid());
    return ctx.OpLoad(ctx.U32[1],
                      ctx.OpAccessChain(spv.pointer_type, spv.id, {ctx.u32_zero_value, index}));
}

Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attribute, u32 comp, u32 index) {
    const auto value = static_cast<u64>(attribute);
    if (IsParam(attribute)) {
        const auto& record = ctx.input_params[value - kParam0];
        // This check comes ahead of all four ways of reading below, so none of them meets an
        // undeclared parameter.
        Require(record.id, attribute);
        Id result;
        // An array record has one value per vertex, chosen by `index`. If the vertices are loaded
        // already, they are values and only an extract is needed; otherwise the element is
        // addressed in the variable, first by vertex, then by component.
        if (record.is_array) {
            if (record.is_loaded) {
                ASSERT(index < record.per_vertex.size());
                result = ctx.OpCompositeExtract(ctx.F32[1], record.per_vertex[index], {comp});
            } else {
                ASSERT(record.num_components > 1);
                result = ctx.OpLoad(record.component_type,
                                    ctx.OpAccessChain(record.pointer_type, record.id,
                                                      {ctx.ConstU32(index), ctx.ConstU32(comp)}));
            }
        } else {
            ASSERT(!record.is_loaded);
            // A scalar input cannot be indexed, so `comp` is ignored for it. `index` has no
            // meaning here, as the input is not per vertex.
            result = record.num_components == 1
                         ? ctx.OpLoad(record.component_type, record.id)
                         : LoadElement(ctx, record.pointer_type, record.component_type, record.id,
                                       comp);
        }
        // The caller gets an f32 in either case; an integer input is handed over as its bits, the
        // counterpart of the cast in EmitSetAttribute.
        return record.is_integer ? ctx.OpBitcast(ctx.F32[1], result) : result;
    }
    // The generic barycentric extension supplies three weights with a sum of 1, and the guest's
    // pair is the second and third of them. Component 0 therefore becomes 1, and component 1
    // becomes 2. The pull model case adds its own 1.
    if (value >= static_cast<u64>(Attribute::BaryCoordNoPersp) &&
        value <= static_cast<u64>(Attribute::BaryCoordSmoothSample) &&
        ctx.profile.support_fragment_barycentric != 0) {
        ++comp;
    }
    // With the AMD extension each interpolation mode has a variable of its own. Without it the
    // smooth modes all derive from the one variable bary_coord, by a plain load or by an
    // interpolation instruction.
    const bool amd = ctx.profile.support_explicit_vertex_parameter != 0;
    const auto generic_bary = [&](Id vector) { return ctx.OpCompositeExtract(ctx.F32[1], vector, {comp}); };
    switch (attribute) {
    case Attribute::Position0:
        ASSERT(ctx.l_stage == SwStage::Geometry);
        // The indices are the vertex of the input primitive, member 0 of its block, which is the
        // position, and the component.
        return ctx.OpLoad(ctx.F32[1],
                          ctx.OpAccessChain(ctx.input_f32, Require(ctx.gl_in, attribute),
                                            {ctx.ConstU32(index), ctx.u32_zero_value,
                                             ctx.ConstU32(comp)}));
    case Attribute::FragCoord: {
        const Id coord = LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                                     Require(ctx.frag_coord, attribute), comp);
        // Depth and w do not depend on the size of the render target, so they are returned without
        // scaling.
        if (comp > 1) {
            return coord;
        }
        // The coordinate in a 1920 x 1080 frame whatever size the scene is
        // rendered at.
        const Id scene_size = PushDataMember(ctx, 12);
        // One push data word carries both sizes: the width in the low 16 bits and the height in
        // the high 16 bits.
        const Id size = comp == 0 ? ctx.OpBitwiseAnd(ctx.U32[1], scene_size, ctx.ConstU32(0xFFFF))
                                  : ctx.OpShiftRightLogical(ctx.U32[1], scene_size, ctx.ConstU32(16));
        const u32 frame = comp == 0 ? 1920 : 1080;
        // A size of 0 would be a division by zero below, so the frame's own size replaces it and
        // the scale becomes 1. For a width of 3840 the scale is 1920 / 3840 = 0.5, and an x of
        // 1000.5 turns into 500.25.
        const Id chosen = ctx.OpSelect(ctx.U32[1], ctx.OpIEqual(ctx.U1[1], size, ctx.u32_zero_value),
                                       ctx.ConstU32(frame), size);
        const Id scale = ctx.OpFDiv(ctx.F32[1], ctx.ConstF32(static_cast<f32>(frame)),
                                    ctx.OpConvertUToF(ctx.F32[1], chosen));
        return ctx.OpFMul(ctx.F32[1], coord, scale);
    }
    case Attribute::BaryCoordNoPersp:
        return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                           Require(ctx.bary_coord_nopersp, attribute), comp);
    case Attribute::BaryCoordNoPerspSample:
        return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                           Require(ctx.bary_coord_nopersp_sample, attribute), comp);
    case Attribute::BaryCoordSmooth:
        if (amd) {
            return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                               Require(ctx.bary_coord_smooth, attribute), comp);
        }
        return generic_bary(ctx.OpLoad(ctx.F32[3], Require(ctx.bary_coord, attribute)));
    case Attribute::BaryCoordSmoothCentroid:
        if (amd) {
            return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                               Require(ctx.bary_coord_smooth_centroid, attribute), comp);
        }
        // The interpolation instructions take the input variable itself, not a value loaded from
        // it, as they evaluate it again at another position.
        return generic_bary(
            ctx.OpInterpolateAtCentroid(ctx.F32[3], Require(ctx.bary_coord, attribute)));
    case Attribute::BaryCoordSmoothSample:
        if (amd) {
            return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                               Require(ctx.bary_coord_smooth_sample, attribute), comp);
        }
        // The position is that of the sample being shaded, so this path also needs the sample
        // index declared; Require names that attribute if it is absent.
        return generic_bary(ctx.OpInterpolateAtSample(
            ctx.F32[3], Require(ctx.bary_coord, attribute),
            ctx.OpLoad(ctx.U32[1], Require(ctx.sample_index, Attribute::SampleIndex))));
    case Attribute::BaryCoordPullModel: {
        ASSERT_MSG(comp <= 2, "Invalid BaryCoordPullModel component {}", comp);
        if (amd) {
            return LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                               Require(ctx.bary_coord_pull_model, attribute), comp);
        }
        // In Vulkan the w of the fragment coordinate is already 1/w. Components 0, 1 and 2 thus
        // become i/w, j/w and 1/w, where i and j are the second and third weight.
        const Id w = LoadElement(ctx, ctx.input_f32, ctx.F32[1],
                                 Require(ctx.frag_coord, Attribute::FragCoord), 3);
        if (comp == 2) {
            return w;
        }
        const Id bary = ctx.OpLoad(ctx.F32[3], Require(ctx.bary_coord, attribute));
        return ctx.OpFMul(ctx.F32[1], ctx.OpCompositeExtract(ctx.F32[1], bary, {comp + 1}), w);
    }
    case Attribute::TessellationEvaluationPointU:
        // U and V are separate attributes, so the element is fixed by the case and `comp` is not
        // used.
        return LoadElement(ctx, ctx.input_f32, ctx.F32[1], Require(ctx.tess_coord, attribute), 0);
    case Attribute::TessellationEvaluationPointV:
        return LoadElement(ctx, ctx.input_f32, ctx.F32[1], Require(ctx.tess_coord, attribute), 1);
    default:
        UNREACHABLE_MSG("Read attribute {}", IR::NameOf(attribute));
    }
}

Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attribute, u32 comp) {
    ASSERT(comp == 0);
    switch (attribute) {
    case Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.U1[1], Require(ctx.helper_invocation, attribute));
    case Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.U1[1], Require(ctx.front_facing, attribute));
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", IR::NameOf(attribute));
    }
}

Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attribute, u32 comp) {
    // Scalars go through `load`, which ignores `comp`; vectors go through `element`, where it
    // selects the component. Both refuse a variable that the stage does not declare.
    const auto load = [&](Id variable) {
        return ctx.OpLoad(ctx.U32[1], Require(variable, attribute));
    };
    const auto element = [&](Id variable) {
        return LoadElement(ctx, ctx.input_u32, ctx.U32[1], Require(variable, attribute), comp);
    };
    switch (attribute) {
    case Attribute::RenderTargetIndex:
        return load(ctx.output_layer);
    case Attribute::VertexId:
        return load(ctx.vertex_index);
    case Attribute::PrimitiveId:
        return load(ctx.primitive_id);
    case Attribute::InstanceId:
        return load(ctx.instance_index);
    case Attribute::SampleIndex:
        return load(ctx.sample_index);
    case Attribute::WorkgroupId:
        return element(ctx.workgroup_id);
    case Attribute::WorkgroupIndex:
        // The id is a value already and not a variable, so it is returned without a load.
        return Require(ctx.workgroup_index_id, attribute);
    case Attribute::LocalInvocationId:
        return element(ctx.local_invocation_id);
    case Attribute::LocalInvocationIndex:
        return load(ctx.local_invocation_index);
    case Attribute::InvocationId:
        ASSERT(ctx.l_stage == SwStage::Geometry || ctx.l_stage == SwStage::TessellationControl);
        return load(ctx.invocation_id);
    case Attribute::PatchVertices:
        ASSERT(ctx.l_stage == SwStage::TessellationControl);
        return load(ctx.patch_vertices);
    case Attribute::PackedHullInvocationInfo: {
        ASSERT(ctx.l_stage == SwStage::TessellationControl);
        const auto& tcs = ctx.runtime_info.sw_info.tcs_info;
        // With one output control point, no output base and equal strides for input and output
        // points, the shader gets 0 whichever invocation runs, and not an id that would shift its
        // addresses.
        if (tcs.hs_output_base == 0 && tcs.ls_stride == tcs.output_cp_stride &&
            tcs.num_output_cp == 1) {
            return ctx.u32_zero_value;
        }
        // The invocation id starts at bit 8 and the eight bits below it read as 0: invocation 3
        // gives 0x300.
        return ctx.OpShiftLeftLogical(ctx.U32[1], load(ctx.invocation_id), ctx.ConstU32(8));
    }
    case Attribute::SampleMask:
        // As on the output side, the mask is an array and its first word is used.
        return ctx.OpLoad(ctx.U32[1], ctx.OpAccessChain(ctx.input_u32,
                                                        Require(ctx.sample_mask_in, attribute),
                                                        {ctx.u32_zero_value}));
    case Attribute::SubgroupLtMask:
        return element(ctx.subgroup_mask_lt);
    case Attribute::BaseVertex:
        return load(ctx.base_vertex);
    case Attribute::BaseInstance:
        return load(ctx.base_instance);
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", IR::NameOf(attribute));
    }
}

void EmitSetAttribute(EmitContext& ctx, IR::Attribute attribute, Id value, u32 comp) {
    const auto number = static_cast<u64>(attribute);
    if (number >= kRenderTarget0 && number <= kRenderTarget7 && comp < 3) {
        // Squared colours emulate the scaled minimum and maximum blending.
        const u64 target = number - kRenderTarget0;
        // Only components 0 to 2 are squared, so alpha keeps its value. This has to happen before
        // the cast further down, as OpFMul works on floats: 0.5 is written as 0.25.
        if (ctx.runtime_info.hw_info.fs_info.color_buffers[target].SquaredOutput()) {
            value = ctx.OpFMul(ctx.F32[1], value, value);
        }
    }
    // Without the export the write is dropped. The test must stay ahead of OutputAttrPointer,
    // which throws if the variable for the stencil reference is not declared.
    if (attribute == Attribute::StencilRef && ctx.profile.support_stencil_export == 0) {
        return;
    }
    // The pointer is fetched first because that call refuses undeclared outputs, while the type
    // lookup reads the records without checking them.
    const Id pointer = OutputAttrPointer(ctx, attribute, comp);
    const auto [component_type, is_integer] = OutputAttrComponentType(ctx, attribute);
    ctx.OpStore(pointer, is_integer ? ctx.OpBitcast(component_type, value) : value);
}

Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex_index, Id attr_index, Id comp_index) {
    // Vertex, attribute and component are ids here, so the shader may compute them at run time.
    // EmitGetAttribute takes numbers known during translation instead.
    ASSERT(ctx.input_attr_array.IsValid());
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.input_f32, ctx.input_attr_array,
                                                    {vertex_index, attr_index, comp_index}));
}

Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex_index, Id attr_index,
                                    Id comp_index) {
    // The vertex may belong to another invocation of the same patch. Its output can be relied on
    // only after a control barrier, which this function does not emit.
    ASSERT(ctx.output_attr_array.IsValid());
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.output_f32, ctx.output_attr_array,
                                                    {vertex_index, attr_index, comp_index}));
}

void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr_index, Id comp_index) {
    ASSERT(ctx.output_attr_array.IsValid() && ctx.invocation_id.IsValid());
    // An invocation of a control shader may write per-vertex outputs only at its own index. The
    // vertex is therefore no parameter but comes from the built-in invocation id.
    const Id invocation = ctx.OpLoad(ctx.U32[1], ctx.invocation_id);
    ctx.OpStore(ctx.OpAccessChain(ctx.output_f32, ctx.output_attr_array,
                                  {invocation, attr_index, comp_index}),
                value);
}

Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    const auto [variable, element] = GenericPatch(ctx, patch);
    // Patch constants are outputs of the control stage, which can read them back, and inputs
    // elsewhere. The pointer type has to follow that storage class. Tessellation levels cannot be
    // read this way, as GenericPatch throws for them.
    const Id pointer_type =
        ctx.l_stage == SwStage::TessellationControl ? ctx.output_f32 : ctx.input_f32;
    return LoadElement(ctx, pointer_type, ctx.F32[1], variable, element);
}

void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    const auto number = static_cast<u64>(patch);
    Id pointer;
    // Generic patches are sorted out first, so the two branches below see only numbers under 6,
    // the tessellation levels.
    if (number >= kFirstGenericPatch) {
        const auto [variable, element] = GenericPatch(ctx, patch);
        pointer = ctx.OpAccessChain(ctx.output_f32, variable, {ctx.ConstU32(element)});
    } else if (number <= static_cast<u64>(IR::Patch::TessellationLodBottom)) {
        ASSERT(ctx.output_tess_level_outer.IsValid());
        // The number of an outer level is used unchanged as its element, so these levels must come
        // first in the enum and in the order of the built-in array.
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.output_tess_level_outer,
                                    {ctx.ConstU32(static_cast<u32>(number))});
    } else {
        ASSERT(ctx.output_tess_level_inner.IsValid());
        // Interior levels are counted from TessellationLodInteriorU, which is element 0.
        const u32 element =
            static_cast<u32>(number - static_cast<u64>(IR::Patch::TessellationLodInteriorU));
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.output_tess_level_inner,
                                    {ctx.ConstU32(element)});
    }
    ctx.OpStore(pointer, value);
}

// In all these loads `address` counts elements of the view: 5 means byte 5 here, byte 10 in the
// U16 view and byte 20 in the U32 view, before the buffer's offset. The result has the view's type
// and is not widened.
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U8, 1>(ctx, handle, address, ctx.U8, ctx.U8);
}
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U16, 1>(ctx, handle, address, ctx.U16, ctx.U16);
}
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U32, 1>(ctx, handle, address, ctx.U32[1], ctx.U32[1]);
}
// The vector forms go through the same scalar view, with one load per component.
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U32, 2>(ctx, handle, address, ctx.U32[1], ctx.U32[2]);
}
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U32, 3>(ctx, handle, address, ctx.U32[1], ctx.U32[3]);
}
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U32, 4>(ctx, handle, address, ctx.U32[1], ctx.U32[4]);
}
// Reads one 64-bit scalar, not two dwords, so the address counts units of eight bytes.
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::U64, 1>(ctx, handle, address, ctx.U64, ctx.U64);
}
// The F32 view yields floats directly, so no cast follows. Its addresses count dwords, as those of
// the U32 view do.
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::F32, 1>(ctx, handle, address, ctx.F32[1], ctx.F32[1]);
}
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::F32, 2>(ctx, handle, address, ctx.F32[1], ctx.F32[2]);
}
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::F32, 3>(ctx, handle, address, ctx.F32[1], ctx.F32[3]);
}
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadBuffer<PointerType::F32, 4>(ctx, handle, address, ctx.F32[1], ctx.F32[4]);
}
// Format loads must have been replaced by other instructions before the backend runs; one that
// arrives here is an internal error.
Id EmitLoadBufferFormatF32(EmitContext&, IR::Inst*, u32, Id) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

// `value` must already have the element type of the view, here an 8-bit integer and not a u32 that
// holds a byte, because OpStore converts nothing.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U8, 1>(ctx, handle, address, value, ctx.U8);
}
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U16, 1>(ctx, handle, address, value, ctx.U16);
}
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U32, 1>(ctx, handle, address, value, ctx.U32[1]);
}
// The components are written by separate stores at consecutive addresses, so another invocation
// may see a vector that is only partly written.
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U32, 2>(ctx, handle, address, value, ctx.U32[1]);
}
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U32, 3>(ctx, handle, address, value, ctx.U32[1]);
}
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U32, 4>(ctx, handle, address, value, ctx.U32[1]);
}
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::U64, 1>(ctx, handle, address, value, ctx.U64);
}
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::F32, 1>(ctx, handle, address, value, ctx.F32[1]);
}
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::F32, 2>(ctx, handle, address, value, ctx.F32[1]);
}
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::F32, 3>(ctx, handle, address, value, ctx.F32[1]);
}
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreBuffer<PointerType::F32, 4>(ctx, handle, address, value, ctx.F32[1]);
}
// As with the format load, this instruction must be gone from the IR by now.
void EmitStoreBufferFormatF32(EmitContext&, IR::Inst*, u32, Id, Id) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

// The IR replaces register and goto-variable accesses by values.
Id EmitGetScalarRegister(EmitContext&) {
    // Getting to this or one of the functions below means that an access survived the passes that
    // turn it into values.
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetScalarRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetVectorRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetVectorRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetVirtualRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetVirtualRegister(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetGotoVariable(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetGotoVariable(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

} // namespace Shader::Backend::SPIRV
