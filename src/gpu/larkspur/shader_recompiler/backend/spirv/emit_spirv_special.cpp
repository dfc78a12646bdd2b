// The stage prologue and epilogue of every program, barriers, fragment
// demotion, geometry emission, debug printing and the memory-time counter.
//
// The epilogue holds the stage fix-ups, in this order: the vertex positions
// recorded for object motion, the fragment motion vector, and the vertex
// hardware stage's depth-range emulation and clip-space conversion or
// offset. Motion recording sees the position as the program left it.

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

// Members of the push-data block "push_data".
constexpr u32 kXOffset = 0;
constexpr u32 kYOffset = 1;
constexpr u32 kXScale = 2;
constexpr u32 kYScale = 3;
constexpr u32 kMotionParam = 11;

/// Motion parameter records are 32 bytes, stored positions 16.
constexpr u64 kMotionRecordSize = 32;
constexpr u64 kPositionSlotSize = 16;
/// Below this w a motion position is not trusted (the bits 0x3727C5AC).
constexpr f32 kMotionMinW = 0.00001f;

Id PushF32(EmitContext& ctx, u32 member) {
    return ctx.OpLoad(ctx.F32[1],
                      ctx.OpAccessChain(ctx.push_f32, ctx.push_data_block, {ctx.ConstU32(member)}));
}

Id PushU32(EmitContext& ctx, u32 member) {
    return ctx.OpLoad(ctx.U32[1],
                      ctx.OpAccessChain(ctx.push_u32, ctx.push_data_block, {ctx.ConstU32(member)}));
}

Id Component(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, {index});
}

/// A 16-byte aligned load or store through a physical-storage-buffer pointer.
Id LoadPhysical(EmitContext& ctx, Id type, Id pointer_type, Id address) {
    return ctx.OpLoad(type, ctx.OpConvertUToPtr(pointer_type, address),
                      spv::MemoryAccessMask::Aligned, {Spirv::Operand::Literal(16)});
}

void StorePhysical(EmitContext& ctx, Id pointer_type, Id address, Id value) {
    ctx.OpStore(ctx.OpConvertUToPtr(pointer_type, address), value,
                spv::MemoryAccessMask::Aligned, {Spirv::Operand::Literal(16)});
}

/// Opens a selection on `condition` whose body is the next block; returns
/// the body's label and leaves the merge label to close it with.
std::pair<Id, Id> OpenSelection(EmitContext& ctx, Id condition) {
    const Id body = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, body, merge);
    ctx.AddLabel(body);
    return {body, merge};
}

void CloseSelection(EmitContext& ctx, Id merge) {
    ctx.OpBranch(merge);
    ctx.AddLabel(merge);
}

/// Writes the position as the program left it to the draw's current slot and
/// reads the previous one, when the draw's motion record asks for them.
void RecordVertexMotion(EmitContext& ctx) {
    const Id position =
        ctx.output_position.IsValid()
            ? ctx.OpLoad(ctx.F32[4], ctx.output_position)
            : ctx.OpConstantComposite(ctx.F32[4], {ctx.f32_zero_value, ctx.f32_zero_value,
                                                   ctx.f32_zero_value, ctx.f32_zero_value});
    const Id u32x4_pointer = ctx.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.U32[4]);
    const Id f32x4_pointer = ctx.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, ctx.F32[4]);

    const Id param = ctx.OpUConvert(ctx.U64, PushU32(ctx, kMotionParam));
    const Id record_offset = ctx.OpIMul(ctx.U64, param, ctx.ConstU64(kMotionRecordSize));
    const Id words0 = LoadPhysical(
        ctx, ctx.U32[4], u32x4_pointer,
        ctx.OpIAdd(ctx.U64, ctx.ConstU64(ctx.motion_params_address), record_offset));
    const Id words1 = LoadPhysical(
        ctx, ctx.U32[4], u32x4_pointer,
        ctx.OpIAdd(ctx.U64, ctx.ConstU64(ctx.motion_params_address + 16), record_offset));
    const auto word = [&](Id words, u32 index) {
        return ctx.OpCompositeExtract(ctx.U32[1], words, {index});
    };
    const Id write_slot = word(words0, 0);
    const Id read_slot = word(words0, 1);
    const Id vertices = word(words0, 2);
    const Id flags = word(words0, 3);
    const Id first_vertex = word(words1, 0);
    const Id first_instance = word(words1, 1);
    const Id instances = word(words1, 2);

    const Id v = ctx.OpISub(ctx.U32[1], ctx.OpLoad(ctx.U32[1], ctx.vertex_index), first_vertex);
    const Id i =
        ctx.OpISub(ctx.U32[1], ctx.OpLoad(ctx.U32[1], ctx.instance_index), first_instance);
    const Id in_range = ctx.OpLogicalAnd(ctx.U1[1], ctx.OpULessThan(ctx.U1[1], v, vertices),
                                         ctx.OpULessThan(ctx.U1[1], i, instances));
    const Id slot = ctx.OpIAdd(ctx.U32[1], v, ctx.OpIMul(ctx.U32[1], i, vertices));
    const auto flag = [&](u32 bit) {
        const Id set = ctx.OpINotEqual(
            ctx.U1[1], ctx.OpBitwiseAnd(ctx.U32[1], flags, ctx.ConstU32(bit)), ctx.u32_zero_value);
        return ctx.OpLogicalAnd(ctx.U1[1], in_range, set);
    };
    const Id write = flag(1);
    const Id read = flag(2);
    const auto slot_address = [&](Id first) {
        const Id index = ctx.OpUConvert(ctx.U64, ctx.OpIAdd(ctx.U32[1], first, slot));
        return ctx.OpIAdd(ctx.U64, ctx.ConstU64(ctx.motion_positions_address),
                          ctx.OpIMul(ctx.U64, index, ctx.ConstU64(kPositionSlotSize)));
    };

    const auto [store_label, store_merge] = OpenSelection(ctx, write);
    StorePhysical(ctx, f32x4_pointer, slot_address(write_slot), position);
    CloseSelection(ctx, store_merge);

    const auto [load_label, load_merge] = OpenSelection(ctx, read);
    const Id previous_loaded = LoadPhysical(ctx, ctx.F32[4], f32x4_pointer, slot_address(read_slot));
    CloseSelection(ctx, load_merge);
    const Id previous =
        ctx.OpPhi(ctx.F32[4], {position, store_merge, previous_loaded, load_label});

    // z tells the fragment side whether the previous position is real.
    const Id read_flag = ctx.OpSelect(ctx.F32[1], read, ctx.ConstF32(1.0f), ctx.f32_zero_value);
    ctx.OpStore(ctx.motion_cur, position);
    ctx.OpStore(ctx.motion_prev, ctx.OpCompositeInsert(ctx.F32[4], read_flag, previous, {2}));
    (void)store_label;
}

/// The screen-space motion between the interpolated previous and current
/// positions; zero where either is not in front of the camera.
void WriteMotionVector(EmitContext& ctx) {
    const Id current = ctx.OpLoad(ctx.F32[4], ctx.motion_in_cur);
    const Id previous = ctx.OpLoad(ctx.F32[4], ctx.motion_in_prev);
    const Id cw = Component(ctx, current, 3);
    const Id rw = Component(ctx, previous, 3);
    const auto delta = [&](u32 axis, u32 scale_member) {
        const Id r = ctx.OpFDiv(ctx.F32[1], Component(ctx, previous, axis), rw);
        const Id c = ctx.OpFDiv(ctx.F32[1], Component(ctx, current, axis), cw);
        return ctx.OpFMul(ctx.F32[1], ctx.OpFSub(ctx.F32[1], r, c), PushF32(ctx, scale_member));
    };
    const Id dx = delta(0, kXScale);
    const Id dy = delta(1, kYScale);
    const Id min_w = ctx.ConstF32(kMotionMinW);
    const Id valid =
        ctx.OpLogicalAnd(ctx.U1[1], ctx.OpFOrdGreaterThan(ctx.U1[1], rw, min_w),
                         ctx.OpFOrdGreaterThan(ctx.U1[1], cw, min_w));
    const auto pick = [&](Id value) {
        return ctx.OpSelect(ctx.F32[1], valid, value, ctx.f32_zero_value);
    };
    const Id frag_z = Component(ctx, ctx.OpLoad(ctx.F32[4], ctx.frag_coord), 2);
    ctx.OpStore(ctx.motion_vector,
                ctx.OpCompositeConstruct(ctx.F32[4], {pick(dx), pick(dy),
                                                      pick(Component(ctx, previous, 2)), frag_z}));
}

/// z <- (z + w) / 2: the guest's depth range of [-1, 1] onto Vulkan's [0, 1].
void ConvertDepthMode(EmitContext& ctx) {
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id z = Component(ctx, position, 2);
    const Id w = Component(ctx, position, 3);
    const Id converted =
        ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], z, w), ctx.ConstF32(0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.F32[4], converted, position, {2}));
}

/// Window coordinates to normalized device coordinates, for one viewport.
void ConvertPositionToClipSpace(EmitContext& ctx) {
    if (ctx.info.stores[static_cast<size_t>(IR::Attribute::ViewportIndex)] != 0) {
        FAIL_SHADER("Assertion Failed!\nMulti-viewport with shader clip space conversion not yet "
                    "implemented.");
    }
    const u32 half_width = std::min<u32>(ctx.profile.max_viewport_width / 2, 8192);
    const u32 half_height = std::min<u32>(ctx.profile.max_viewport_height / 2, 8192);
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const auto convert = [&](u32 axis, u32 scale_member, u32 offset_member, u32 half) {
        const Id scaled =
            ctx.OpFMul(ctx.F32[1], Component(ctx, position, axis), PushF32(ctx, scale_member));
        const Id window = ctx.OpFAdd(ctx.F32[1], scaled, PushF32(ctx, offset_member));
        return ctx.OpFSub(ctx.F32[1],
                          ctx.OpFDiv(ctx.F32[1], window, ctx.ConstF32(static_cast<f32>(half))),
                          ctx.ConstF32(1.0f));
    };
    const Id x = convert(0, kXScale, kXOffset, half_width);
    const Id y = convert(1, kYScale, kYOffset, half_height);
    ctx.OpStore(ctx.output_position,
                ctx.OpCompositeConstruct(ctx.F32[4], {x, y, Component(ctx, position, 2),
                                                      Component(ctx, position, 3)}));
}

/// The draw's clip-space offset: x += xoffset * w, y += yoffset * w.
void ApplyClipSpaceOffset(EmitContext& ctx) {
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id w = Component(ctx, position, 3);
    const auto offset = [&](u32 axis, u32 member) {
        return ctx.OpFAdd(ctx.F32[1], Component(ctx, position, axis),
                          ctx.OpFMul(ctx.F32[1], PushF32(ctx, member), w));
    };
    const Id x = offset(0, kXOffset);
    const Id y = offset(1, kYOffset);
    ctx.OpStore(ctx.output_position,
                ctx.OpCompositeConstruct(ctx.F32[4], {x, y, Component(ctx, position, 2), w}));
}

Id Constant32(EmitContext& ctx, spv::Scope scope) {
    return ctx.ConstU32(static_cast<u32>(scope));
}

} // namespace

void EmitPrologue(EmitContext& ctx) {
    if (ctx.stage == HwStage::Fs) {
        ctx.DefineAmdPerVertexAttribs();
    }
    if (ctx.info.loads[static_cast<size_t>(IR::Attribute::WorkgroupIndex)] != 0) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext& ctx) {
    if (ctx.motion_cur.IsValid()) {
        RecordVertexMotion(ctx);
    }
    if (ctx.motion_vector.IsValid()) {
        WriteMotionVector(ctx);
    }
    if (ctx.stage != HwStage::Vs) {
        return;
    }
    const auto& vs = ctx.runtime_info.hw_info.vs_info;
    if (vs.emulate_depth_negative_one_to_one != 0 && ctx.output_position.IsValid()) {
        ConvertDepthMode(ctx);
    }
    if (vs.clip_disable != 0) {
        if (ctx.output_position.IsValid()) {
            ConvertPositionToClipSpace(ctx);
        }
    } else if (ctx.output_position.IsValid()) {
        ApplyClipSpaceOffset(ctx);
    }
}

void EmitBarrier(EmitContext& ctx) {
    const bool tess_control = ctx.l_stage == SwStage::TessellationControl;
    if (!tess_control && ctx.l_stage != SwStage::Compute) {
        // Only a compute or tessellation-control stage has a workgroup to
        // wait for; no module of another stage can hold the barrier.
        FAIL_SHADER(fmt::format("Shader translation has failed: s_barrier in a {} program",
                                NameOf(ctx.stage)));
    }
    const Id memory = Constant32(ctx, tess_control ? spv::Scope::Invocation : spv::Scope::Workgroup);
    const auto semantics = tess_control ? spv::MemorySemanticsMask::MaskNone
                                        : spv::MemorySemanticsMask::AcquireRelease |
                                              spv::MemorySemanticsMask::WorkgroupMemory;
    ctx.OpControlBarrier(Constant32(ctx, spv::Scope::Workgroup), memory,
                         ctx.ConstU32(static_cast<u32>(semantics)));
}

namespace {
/// AcquireRelease | UniformMemory | WorkgroupMemory | AtomicCounterMemory |
/// ImageMemory.
constexpr u32 kAllMemory = 0xD48;
} // namespace

void EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    ctx.OpMemoryBarrier(Constant32(ctx, spv::Scope::Workgroup), ctx.ConstU32(kAllMemory));
}

void EmitDeviceMemoryBarrier(EmitContext& ctx) {
    ctx.OpMemoryBarrier(Constant32(ctx, spv::Scope::Device), ctx.ConstU32(kAllMemory));
}

void EmitDiscard(EmitContext& ctx) {
    // Demoted, not terminated: the invocation still takes part in derivatives
    // and subgroup operations.
    ctx.OpDemoteToHelperInvocationEXT();
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    const auto [body, merge] = OpenSelection(ctx, condition);
    (void)body;
    ctx.OpDemoteToHelperInvocationEXT();
    CloseSelection(ctx, merge);
}

namespace {
/// Vertices and primitives are emitted only by a geometry stage; a guest's
/// s_sendmsg GS in any other program has no module that could hold it.
void RequireGeometryStage(EmitContext& ctx, const char* message) {
    if (ctx.l_stage != SwStage::Geometry) {
        FAIL_SHADER(fmt::format("Shader translation has failed: s_sendmsg GS {} in a {} program",
                                message, NameOf(ctx.stage)));
    }
}
} // namespace

void EmitEmitVertex(EmitContext& ctx) {
    RequireGeometryStage(ctx, "emit");
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    RequireGeometryStage(ctx, "cut");
    ctx.OpEndPrimitive();
}

void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3) {
    const u32 count = std::min<u32>(inst->Flags<u32>(), 4);
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    ctx.OpDebugPrintf(format, std::span<const Id>(args.data(), count));
}

Id EmitMemtime(EmitContext& ctx) {
    if (ctx.profile.support_subgroup_clock) {
        return ctx.OpReadClockKHR(ctx.U64, Constant32(ctx, spv::Scope::Subgroup));
    }
    return ctx.ConstU64(1);
}

} // namespace Shader::Backend::SPIRV
