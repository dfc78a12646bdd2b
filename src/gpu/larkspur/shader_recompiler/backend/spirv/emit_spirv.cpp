// One IR program to one SPIR-V module: the entry function over the structured
// syntax list, the dispatch of every instruction to its emitter, the entry
// point with its execution modes, capabilities, float controls and phis.

#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <array>
#include <atomic>
#include <bit>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Backend::SPIRV {

namespace {

using IR::Attribute;
using spv::Capability;
using spv::ExecutionMode;

// The adapter between an IR instruction and its emitter: it converts the
// arguments to the emitter's parameter kinds, in parameter order, calls it and
// records a returned id as the instruction's definition.
template <typename Func>
struct FuncTraits;

// Matches plain function pointers and exposes the return type, the parameter count and each
// parameter type by index. The count includes the leading context, so an emitter declared as
// (EmitContext&, const IR::Value&) has kNumArgs 2, and its first IR argument is parameter 1.
template <typename R, typename... Args>
struct FuncTraits<R (*)(Args...)> {
    using ReturnType = R;
    static constexpr size_t kNumArgs = sizeof...(Args);
    template <size_t I>
    using ArgType = std::tuple_element_t<I, std::tuple<Args...>>;
};

// Converts one IR argument to the C++ type the emitter declared for it. That declared type decides
// everything: an Id parameter gets the SPIR-V id through ctx.Def, while u32, bool, Attribute,
// Patch and ScalarReg parameters read the payload of the value directly, so the IR must supply an
// argument of that kind there.
template <typename ArgType>
ArgType Arg(EmitContext& ctx, const IR::Value& arg) {
    if constexpr (std::is_same_v<ArgType, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<ArgType, IR::Value>) {
        // Hands the IR value over unconverted, for emitters that inspect it or call ctx.Def on it
        // themselves, as EmitConditionRef does.
        return arg;
    } else if constexpr (std::is_same_v<ArgType, u32>) {
        return arg.U32();
    } else if constexpr (std::is_same_v<ArgType, bool>) {
        return arg.U1();
    } else if constexpr (std::is_same_v<ArgType, IR::Attribute>) {
        return arg.Attribute();
    } else if constexpr (std::is_same_v<ArgType, IR::Patch>) {
        return arg.Patch();
    } else if constexpr (std::is_same_v<ArgType, IR::ScalarReg>) {
        return arg.ScalarReg();
    } else {
        // The condition depends on ArgType, so it fires when this branch is instantiated and not
        // when the template is merely parsed. An emitter with an unsupported parameter type thus
        // stops the build.
        static_assert(!sizeof(ArgType), "no conversion for this emitter parameter");
    }
}

template <auto func, bool with_inst, size_t... I>
void InvokeWith(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    using Traits = FuncTraits<decltype(func)>;
    constexpr size_t kFirst = with_inst ? 2 : 1;
    // A braced list evaluates its elements in order, so the constants of
    // immediates are made in argument order.
    std::tuple<std::decay_t<typename Traits::template ArgType<I + kFirst>>...> args{
        Arg<std::decay_t<typename Traits::template ArgType<I + kFirst>>>(ctx, inst->Arg(I))...};
    const auto call = [&] {
        if constexpr (with_inst) {
            return func(ctx, inst, std::get<I>(args)...);
        } else {
            return func(ctx, std::get<I>(args)...);
        }
    };
    if constexpr (std::is_same_v<typename Traits::ReturnType, Id>) {
        // Later instructions reach this result through the definition, so it must be recorded
        // before any of them is emitted. An emitter that returns void leaves the definition as it
        // was.
        inst->SetDefinition(call().value);
    } else {
        call();
    }
}

template <auto func>
void Invoke(EmitContext& ctx, IR::Inst* inst) {
    using Traits = FuncTraits<decltype(func)>;
    static_assert(Traits::kNumArgs >= 1, "an emitter takes the context first");
    // An emitter that takes the context alone is handled apart, because asking for ArgType<1>
    // would be out of range of its parameter tuple and would not compile. Arguments the
    // instruction may carry are ignored in this case.
    if constexpr (Traits::kNumArgs == 1) {
        InvokeWith<func, false>(ctx, inst, std::index_sequence<>{});
    } else {
        constexpr bool kWithInst = std::is_same_v<typename Traits::template ArgType<1>, IR::Inst*>;
        // An IR::Inst* as second parameter is a request for the instruction itself and takes up no
        // IR argument. The number of IR arguments read is the parameter count less these leading
        // ones, so an emitter's signature must agree with the argument count of its opcode.
        constexpr size_t kFirst = kWithInst ? 2 : 1;
        InvokeWith<func, kWithInst>(ctx, inst,
                                    std::make_index_sequence<Traits::kNumArgs - kFirst>{});
    }
}

void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    // The opcode list expands to one case per opcode, each bound to the function named Emit plus
    // the opcode name. A new entry in the list therefore needs an emitter of that name declared,
    // or this switch does not compile. Every case returns, so the line after the switch is reached
    // only by a value outside the list.
    switch (inst->GetOpcode()) {
#define OPCODE(name, ...)                                                                         \
    case IR::Opcode::name:                                                                        \
        return Invoke<&Emit##name>(ctx, inst);
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    UNREACHABLE_MSG("Invalid opcode {}", static_cast<u32>(inst->GetOpcode()));
}

// Maps the IR type stored in a phi's flags to the SPIR-V type id for its result. The index into
// U1, U32 and F32 is the component count, so U32[1] is the scalar and U32[3] the three-component
// vector. A type not listed here is a fatal error; a new kind of phi needs its case added.
Id TypeId(const EmitContext& ctx, IR::Type type) {
    switch (type) {
    case IR::Type::U1:
        return ctx.U1[1];
    case IR::Type::U32:
        return ctx.U32[1];
    case IR::Type::U64:
        return ctx.U64;
    case IR::Type::F32:
        return ctx.F32[1];
    case IR::Type::U32x2:
        return ctx.U32[2];
    case IR::Type::U32x3:
        return ctx.U32[3];
    case IR::Type::U32x4:
        return ctx.U32[4];
    default:
        UNREACHABLE_MSG("Phi node type {}", IR::NameOf(type));
    }
}

void DefineLoopResults(EmitContext& ctx, const IR::Program& program);

// Walks the structured syntax list once and writes blocks and terminators in list order.
// current_block is the IR block whose SPIR-V block is still open, or null once a terminator has
// been written. That one pointer keeps each block to exactly one terminator.
void Traverse(EmitContext& ctx, const IR::Program& program) {
    IR::Block* current_block = nullptr;
    bool entry_placed = false;
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        using Type = IR::AbstractSyntaxNode::Type;
        const auto label = [](const IR::Block* block) { return Id{block->definition}; };
        switch (node.type) {
        case Type::Block: {
            IR::Block* const block = node.data.block;
            const Id block_label = label(block);
            // SPIR-V has no fall-through: a block must end in a terminator before the next label.
            // When two Block nodes A and B follow each other, A is still open here and gets an
            // explicit branch to B.
            if (current_block != nullptr) {
                ctx.OpBranch(block_label);
            }
            current_block = block;
            ctx.AddLabel(block_label);
            // Function-storage variables must stand at the start of the function's first block, so
            // they are made right after the first label is placed and before any instruction of
            // the program is emitted.
            if (!entry_placed) {
                entry_placed = true;
                DefineLoopResults(ctx, program);
            }
            for (IR::Inst& inst : block->Instructions()) {
                IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
                EmitInst(ctx, &inst);
            }
            // An emitter may open further SPIR-V blocks, as a compare-exchange loop does, so the
            // block that is open now need not be the one placed above. If label 7 was placed and
            // the instructions ended in label 21, the map holds 7 -> 21, and PatchPhiNodes names
            // 21 as the parent.
            ctx.block_label_map[block_label.value] = ctx.current_block_label;
            break;
        }
        // The merge instruction must come directly before the branch, so resolving the condition
        // between the two must not append anything to the code. There is no else arm: a false
        // condition goes straight to the merge block.
        case Type::If:
            ctx.OpSelectionMerge(label(node.data.if_node.merge),
                                 spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node.data.if_node.cond),
                                    label(node.data.if_node.body),
                                    label(node.data.if_node.merge));
            break;
        // The body may already have ended in a break, return or other terminator. Then
        // current_block is null, and a second branch here would stand outside any block.
        case Type::EndIf:
            if (current_block != nullptr) {
                ctx.OpBranch(label(node.data.end_if.merge));
            }
            break;
        // Ends the loop header block, which the preceding Block node has placed. The header holds
        // the merge declaration and a plain branch into the body; the condition is tested by the
        // Repeat node at the bottom.
        case Type::Loop:
            ctx.OpLoopMerge(label(node.data.loop.merge), label(node.data.loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(label(node.data.loop.body));
            break;
        // Closes the loop from its last block: true takes the back edge to the header, false
        // leaves through the merge block.
        case Type::Repeat:
            ctx.OpBranchConditional(ctx.Def(node.data.repeat.cond),
                                    label(node.data.repeat.loop_header),
                                    label(node.data.repeat.merge));
            break;
        // True leaves the loop and false goes on at the skip block. No selection merge is
        // declared, since the exit target is the merge block of the enclosing loop.
        case Type::Break:
            ctx.OpBranchConditional(ctx.Def(node.data.break_node.cond),
                                    label(node.data.break_node.merge),
                                    label(node.data.break_node.skip));
            break;
        case Type::Return:
            ctx.OpReturn();
            break;
        case Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
        // Each node other than Block leaves no open block behind, so the next Block node places
        // its label without first writing a branch.
        if (node.type != Type::Block) {
            current_block = nullptr;
        }
    }
}

/// The function variables of the compare-exchange loops, in the entry
/// block, when an instruction needs one.
void DefineLoopResults(EmitContext& ctx, const IR::Program& program) {
    // All blocks are scanned ahead of emission, because an instruction deep in the program may
    // need a variable that can be declared in the entry block only. At most one result variable is
    // made per width, and all loops of that width share it.
    bool u32_loop = false;
    bool u64_loop = false;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            switch (inst.GetOpcode()) {
            // These operations are counted as loops whatever their operands are, unlike the
            // wrapping increments and decrements below, which depend on their limit.
            case IR::Opcode::SharedAtomicRSub32:
            case IR::Opcode::SharedAtomicMskOr32:
            case IR::Opcode::BufferAtomicRSub32:
            case IR::Opcode::BufferAtomicMskOr32:
                u32_loop = true;
                break;
            case IR::Opcode::BufferAtomicRSub64:
            case IR::Opcode::BufferAtomicMskOr64:
            case IR::Opcode::SharedAtomicRSub64:
            case IR::Opcode::SharedAtomicMskOr64:
                u64_loop = true;
                break;
            // The wrapping steps, where the limit is not the whole range.
            case IR::Opcode::SharedAtomicInc32:
            case IR::Opcode::SharedAtomicDec32:
            case IR::Opcode::BufferAtomicInc32:
            case IR::Opcode::BufferAtomicDec32:
            case IR::Opcode::ImageAtomicInc32:
            case IR::Opcode::ImageAtomicDec32:
                // The flag is tested first, so the limit is not examined once a loop is known to
                // be needed. An increment or decrement whose limit is the whole range asks for no
                // variable.
                u32_loop = u32_loop || !LimitIsWholeRange(inst);
                break;
            case IR::Opcode::SharedAtomicInc64:
            case IR::Opcode::SharedAtomicDec64:
            case IR::Opcode::BufferAtomicInc64:
            case IR::Opcode::BufferAtomicDec64:
                u64_loop = u64_loop || !LimitIsWholeRange(inst);
                break;
            default:
                break;
            }
        }
    }
    if (u32_loop) {
        ctx.loop_result_u32 = ctx.AddLocalVariable(
            ctx.OpTypePointer(spv::StorageClass::Function, ctx.U32[1]), spv::StorageClass::Function);
    }
    if (u64_loop) {
        ctx.loop_result_u64 = ctx.AddLocalVariable(
            ctx.OpTypePointer(spv::StorageClass::Function, ctx.U64), spv::StorageClass::Function);
    }
    // Both widths share this one flag variable. Its id also serves as a record that loops exist:
    // SetupCapabilities checks loop_done.IsValid() to declare the vote capability, so it must stay
    // unset when no loop is needed.
    if (u32_loop || u64_loop) {
        ctx.loop_done = ctx.AddLocalVariable(
            ctx.OpTypePointer(spv::StorageClass::Function, ctx.U1[1]), spv::StorageClass::Function);
    }
}

// Opens the function, gives every block a label id and then emits the bodies. Returns the function
// id, which the entry point and all execution modes refer to.
Id DefineMain(EmitContext& ctx, const IR::Program& program) {
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.Name(main, "main");
    // Labels are allocated before anything is emitted because branches, merge declarations and
    // phis name blocks that come later in the list. The id is kept in block->definition, so each
    // block that the syntax list refers to must also be in program.blocks.
    for (IR::Block* const block : program.blocks) {
        block->definition = ctx.OpLabel().value;
    }
    Traverse(ctx, program);
    ctx.OpFunctionEnd();
    return main;
}

// Tests whether any of the selected component bits is set in the attribute's store mask. With the
// default 0xFF any of the low eight bits counts; a mask of 0x2 would look at bit 1 alone.
bool Stores(const Info& info, Attribute attribute, u8 components = 0xFF) {
    return (info.stores[static_cast<size_t>(attribute)] & components) != 0;
}

// Translates the input primitive code to an execution mode; several codes share one mode. A code
// not listed abandons the shader with an exception, so no module is returned for it.
spv::ExecutionMode GeometryInputPrimitive(u32 primitive_type) {
    switch (primitive_type) {
    case 1:
        return ExecutionMode::InputPoints;
    case 2:
    case 3:
        return ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return ExecutionMode::Triangles;
    case 10:
        return ExecutionMode::InputLinesAdjacency;
    case 12:
        return ExecutionMode::InputTrianglesAdjacency;
    default:
        throw Gcn::UntranslatableShader("Unknown input primitive type {}", primitive_type);
    }
}

// Picks the execution model from the logical stage and records the modes that stage requires.
// Modes may be added before the entry point they belong to, since the module keeps them in their
// own section and Assemble() puts the sections in order.
void DefineEntryPoint(EmitContext& ctx, const Info& info, Id main) {
    const RuntimeInfo& runtime_info = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (info.l_stage) {
    case SwStage::Fragment:
        model = spv::ExecutionModel::Fragment;
        ctx.AddExecutionMode(main, ctx.profile.lower_left_origin != 0
                                       ? ExecutionMode::OriginLowerLeft
                                       : ExecutionMode::OriginUpperLeft);
        // SPIR-V requires this mode for a fragment shader that writes its own depth. It is left
        // out otherwise, because declaring it can cost the device its early depth tests.
        if (Stores(info, Attribute::Depth)) {
            ctx.AddExecutionMode(main, ExecutionMode::DepthReplacing);
        }
        if (info.has_discard) {
            ctx.AddCapability(Capability::DemoteToHelperInvocation);
        }
        break;
    case SwStage::TessellationControl: {
        model = spv::ExecutionModel::TessellationControl;
        ctx.AddCapability(Capability::Tessellation);
        const auto& tcs = runtime_info.sw_info.tcs_info;
        // When all three conditions hold, the patch keeps its input size. With hs_output_base 0,
        // equal strides, num_output_cp 1 and num_input_cp 3, OutputVertices becomes 3; if the
        // strides differ, it stays 1.
        const bool pass_through = tcs.hs_output_base == 0 &&
                                  tcs.ls_stride == tcs.output_cp_stride && tcs.num_output_cp == 1;
        ctx.AddExecutionMode(main, ExecutionMode::OutputVertices,
                             {pass_through ? tcs.num_input_cp : tcs.num_output_cp});
        break;
    }
    case SwStage::TessellationEval: {
        model = spv::ExecutionModel::TessellationEvaluation;
        const auto& tes = runtime_info.sw_info.tes_info;
        // Primitive, spacing and winding are declared on the evaluation stage here, and the
        // control stage above declares only its vertex count. An unknown primitive or spacing
        // value throws.
        switch (tes.tess_type) {
        case 0:
            ctx.AddExecutionMode(main, ExecutionMode::Isolines);
            break;
        case 1:
            ctx.AddExecutionMode(main, ExecutionMode::Triangles);
            break;
        case 2:
            ctx.AddExecutionMode(main, ExecutionMode::Quads);
            break;
        default:
            throw Gcn::UntranslatableShader("Tessellation primitive {}", tes.tess_type);
        }
        switch (tes.tess_partitioning) {
        case 0: // Integer
            ctx.AddExecutionMode(main, ExecutionMode::SpacingEqual);
            break;
        case 1: // Pow2
            LOG_WARNING("Render.Vulkan", "Tessellation partitioning Pow2 has no Vulkan "
                                         "equivalent, falling back to SpacingEqual");
            ctx.AddExecutionMode(main, ExecutionMode::SpacingEqual);
            break;
        case 2: // FracOdd
            ctx.AddExecutionMode(main, ExecutionMode::SpacingFractionalOdd);
            break;
        case 3: // FracEven
            ctx.AddExecutionMode(main, ExecutionMode::SpacingFractionalEven);
            break;
        default:
            throw Gcn::UntranslatableShader("Tessellation spacing {}", tes.tess_partitioning);
        }
        // Only topology 3 selects counter-clockwise order; every other value gives clockwise.
        ctx.AddExecutionMode(main, tes.tess_topology == 3 ? ExecutionMode::VertexOrderCcw
                                                          : ExecutionMode::VertexOrderCw);
        break;
    }
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry: {
        model = spv::ExecutionModel::Geometry;
        const auto& gs = runtime_info.hw_info.gs_info;
        ctx.AddExecutionMode(main, GeometryInputPrimitive(gs.in_primitive));
        // Only the first entry of out_primitive is consulted, and it sets the one output mode of
        // the entry point.
        switch (gs.out_primitive[0]) {
        case 0:
            ctx.AddExecutionMode(main, ExecutionMode::OutputPoints);
            break;
        case 1:
            ctx.AddExecutionMode(main, ExecutionMode::OutputLineStrip);
            break;
        case 2:
            ctx.AddExecutionMode(main, ExecutionMode::OutputTriangleStrip);
            break;
        default:
            throw Gcn::UntranslatableShader("Unknown output primitive type {}",
                                            gs.out_primitive[0]);
        }
        ctx.AddExecutionMode(main, ExecutionMode::OutputVertices, {gs.output_vertices});
        ctx.AddExecutionMode(main, ExecutionMode::Invocations, {gs.num_invocations});
        break;
    }
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime_info.hw_info.cs_info.workgroup_size;
        ctx.AddExecutionMode(main, ExecutionMode::LocalSize, {size[0], size[1], size[2]});
        break;
    }
    default:
        UNREACHABLE_MSG("Stage {}", static_cast<u32>(info.l_stage));
    }
    // The interface list is taken as it stands now, so any variable that emission adds to it must
    // be there already. This is one reason the function body is written before the entry point.
    ctx.AddEntryPoint(model, main, "main", ctx.interfaces);
}

// Turns the usage flags of the shader into capabilities and extensions. It must run after
// DefineMain, which sets ctx.loop_done. The module keeps both as sets, so a capability may be
// requested from several places without being written twice.
void SetupCapabilities(EmitContext& ctx, const Info& info) {
    const Profile& profile = ctx.profile;
    // Declared for every shader whatever it uses, so the device has to support all of these for
    // any module to be accepted.
    for (const Capability capability :
         {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8,
          Capability::Int16, Capability::Int64, Capability::StorageBuffer8BitAccess,
          Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    ctx.AddExtension("SPV_KHR_float_controls");
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    // A storage image's capabilities come with its type (ImageType), for
    // images written and images of atomics alike.
    if (info.has_image_gather) {
        ctx.AddCapability(Capability::ImageGatherExtended);
    }
    // Each kind of use is paired with its own device flag. A shader with image min/max on a device
    // that supports only the buffer form declares nothing here.
    if ((info.uses_image_atomic_float_min_max && profile.support_image_fp32_atomic_min_max != 0) ||
        (info.uses_buffer_atomic_float_min_max && profile.support_buffer_fp32_atomic_min_max != 0)) {
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
        ctx.AddCapability(Capability::AtomicFloat32MinMaxEXT);
    }
    // The capabilities a built-in variable needs come with its declaration
    // (EmitContext::DeclareBuiltIn): the lane index, the lanes-below mask,
    // the sample index, the layer, the viewport index, the stencil
    // reference and the clip and cull distances.
    if (info.uses_lane_id || info.uses_group_quad || info.uses_group_shuffle ||
        info.uses_group_ballot || info.uses_group_vote) {
        ctx.AddCapability(Capability::GroupNonUniform);
    }
    // The compare-exchange loops leave by a vote.
    if (info.uses_group_vote || ctx.loop_done.IsValid()) {
        ctx.AddCapability(Capability::GroupNonUniform);
        ctx.AddCapability(Capability::GroupNonUniformVote);
    }
    if (info.uses_group_quad) {
        ctx.AddCapability(Capability::GroupNonUniformQuad);
    }
    if (info.uses_group_shuffle) {
        ctx.AddCapability(Capability::GroupNonUniformShuffle);
    }
    if (info.uses_group_ballot) {
        ctx.AddCapability(Capability::GroupNonUniformBallot);
    }
    // A missing clock only logs a warning and the translation goes on, in contrast to the 64-bit
    // atomics further down, which give up on the shader.
    if (info.uses_shader_clock) {
        if (profile.support_subgroup_clock != 0) {
            ctx.AddExtension("SPV_KHR_shader_clock");
            ctx.AddCapability(Capability::ShaderClockKHR);
        } else {
            LOG_WARNING("Render.Recompiler",
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }
    const SwStage l_stage = info.l_stage;
    if (l_stage == SwStage::Geometry) {
        ctx.AddCapability(Capability::Geometry);
    }
    if (l_stage == SwStage::Vertex) {
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
    }
    if (info.stage == HwStage::Fs) {
        const auto& fs = ctx.runtime_info.hw_info.fs_info;
        // The AMD extension wins when the device offers both, and the KHR one is then not
        // declared. With neither, no barycentric extension is declared at all.
        const bool amd = profile.support_explicit_vertex_parameter != 0;
        const bool khr = !amd && profile.support_fragment_barycentric != 0;
        if (amd) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (khr) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(Capability::FragmentBarycentricKHR);
            ctx.AddCapability(Capability::InterpolationFunction);
        }
        // Either of bits 0 and 4 is enough: an input_addr of 0x10 asks for sample-rate shading,
        // while 0x22 & 0x11 is 0 and does not.
        if ((fs.input_addr & 0x11) != 0) {
            ctx.AddCapability(Capability::SampleRateShading);
        }
    }
    if (l_stage == SwStage::TessellationControl || l_stage == SwStage::TessellationEval) {
        ctx.AddCapability(Capability::Tessellation);
    }
    if (info.uses_dma || ctx.RecordsVertexMotion()) {
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
        ctx.AddCapability(Capability::PhysicalStorageBufferAddresses);
    }
    // Shared memory of several widths declares its explicit layout with its
    // blocks (EmitContext::DefineSharedMemory).
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        if (info.uses_buffer_int64_atomics && profile.support_buffer_int64_atomics == 0) {
            throw Gcn::UntranslatableShader(
                "Shader requires support for atomic Int64 buffer operations that your Vulkan "
                "instance does not advertise");
        }
        if (info.uses_shared_int64_atomics && profile.support_shared_int64_atomics == 0) {
            throw Gcn::UntranslatableShader(
                "Shader requires support for atomic Int64 shared memory operations that your "
                "Vulkan instance does not advertise");
        }
        ctx.AddCapability(Capability::Int64Atomics);
    }
}

// The float-control warnings that would repeat for every shader: each is
// printed once per process, whichever thread compiles.
enum class FloatWarning : u32 {
    Fp32DenormFlush,
    DenormModesDiffer,
    Fp16DenormFlush,
    Fp64DenormFlush,
    Fp16DenormPreserve,
    Fp64DenormPreserve,
    Fp32RoundToZero,
    RoundModesDiffer,
    Fp16RoundToZero,
    Fp64RoundToZero,
    Fp32InfNanPreserve,
    Fp16InfNanPreserve,
    Fp64InfNanPreserve,
    Count,
};

// The size comes from Count. One string too many fails to compile, but one too few leaves an empty
// text at the end without any error.
constexpr std::array<std::string_view, static_cast<size_t>(FloatWarning::Count)> kFloatWarnings{
    "Float32 denorm flushing is not supported by the GPU",
    "Float32 and Float16/64 denorm modes are different but the GPU does not support that",
    "Float16 denorm flushing is not supported by the GPU",
    "Float64 denorm flushing is not supported by the GPU",
    "Float16 denorm preserving is not supported by the GPU",
    "Float64 denorm preserving is not supported by the GPU",
    "Float32 rounding to zero is not supported by the GPU",
    "Float32 and Float16/64 rounding modes are different but the GPU does not support that",
    "Float16 rounding to zero is not supported by the GPU",
    "Float64 rounding to zero is not supported by the GPU",
    "Float32 signed zero/inf/nan preserve mode is not supported by the GPU",
    "Float16 signed zero/inf/nan preserve mode is not supported by the GPU",
    "Float64 signed zero/inf/nan preserve mode is not supported by the GPU",
};

// Shared by all threads that compile shaders and never reset, so a warning stays silent for the
// rest of the process.
std::array<std::atomic<bool>, static_cast<size_t>(FloatWarning::Count)> g_float_warned{};

void WarnOnce(FloatWarning warning) {
    const auto index = static_cast<size_t>(warning);
    // A float mode the device lacks is its own fact, which nobody can
    // change: an Info line, once per process.
    if (!g_float_warned[index].exchange(true, std::memory_order_relaxed)) {
        LOG_INFO("Render.Vulkan", "{}", kFloatWarnings[index]);
    }
}

/// Sets the float mode of `width` bits: the execution mode with its capability
/// when the device supports it, else the once-only warning.
void FloatMode(EmitContext& ctx, Id main, bool supported, Capability capability,
               ExecutionMode mode, u32 width, FloatWarning warning) {
    // The mode is written only together with its capability, as SPIR-V demands. The width is the
    // mode's literal operand, so one capability can serve separate modes for 16, 32 and 64 bits.
    if (supported) {
        ctx.AddCapability(capability);
        ctx.AddExecutionMode(main, mode, {width});
    } else {
        WarnOnce(warning);
    }
}

// Gives the text for a log line: mode 1 reads "PlusInf", and a value of 4 or more reads "Unknown"
// instead of indexing past the table.
std::string_view RoundModeName(u32 mode) {
    constexpr std::string_view kNames[] = {"NearestEven", "PlusInf", "MinInf", "ToZero"};
    return mode < std::size(kNames) ? kNames[mode] : "Unknown";
}

// Declares denormal, rounding and signed-zero behaviour per float width. The fields ending in 32
// govern 32-bit floats and those ending in 64 govern both 16 and 64 bits. What the device cannot
// do is logged and left at its default; nothing here rejects a shader.
void SetupFloatMode(EmitContext& ctx, const Info& info, Id main) {
    const Profile& p = ctx.profile;
    const RuntimeInfo& ri = ctx.runtime_info;
    const bool wide = info.uses_fp16 || info.uses_fp64;

    // Denormals.
    if (ri.fp_denorm_mode32 == 0) {
        FloatMode(ctx, main, p.support_fp32_denorm_flush, Capability::DenormFlushToZero,
                  ExecutionMode::DenormFlushToZero, 32, FloatWarning::Fp32DenormFlush);
    } else {
        LOG_WARNING("Render.Vulkan", "Unknown FP denorm mode {}", ri.fp_denorm_mode32);
    }
    if (wide) {
        // Without separate control the 32-bit setting takes precedence. With mode32 0, mode64 3
        // and no such support, the flush for 32 bits stands and nothing is declared for 16 and 64
        // bits.
        if (ri.fp_denorm_mode64 != ri.fp_denorm_mode32 && !p.support_separate_denorm_behavior) {
            WarnOnce(FloatWarning::DenormModesDiffer);
        } else if (ri.fp_denorm_mode64 == 0) {
            FloatMode(ctx, main, p.support_fp16_denorm_flush, Capability::DenormFlushToZero,
                      ExecutionMode::DenormFlushToZero, 16, FloatWarning::Fp16DenormFlush);
            FloatMode(ctx, main, p.support_fp64_denorm_flush, Capability::DenormFlushToZero,
                      ExecutionMode::DenormFlushToZero, 64, FloatWarning::Fp64DenormFlush);
        } else if (ri.fp_denorm_mode64 == 3) {
            FloatMode(ctx, main, p.support_fp16_denorm_preserve, Capability::DenormPreserve,
                      ExecutionMode::DenormPreserve, 16, FloatWarning::Fp16DenormPreserve);
            FloatMode(ctx, main, p.support_fp64_denorm_preserve, Capability::DenormPreserve,
                      ExecutionMode::DenormPreserve, 64, FloatWarning::Fp64DenormPreserve);
        } else {
            LOG_WARNING("Render.Vulkan", "Unknown Float16/64 denorm mode {}", ri.fp_denorm_mode64);
        }
    }

    // Rounding.
    switch (ri.fp_round_mode32) {
    case 0: // NearestEven, the SPIR-V default
        break;
    case 3: // ToZero
        FloatMode(ctx, main, p.support_fp32_round_to_zero, Capability::RoundingModeRTZ,
                  ExecutionMode::RoundingModeRTZ, 32, FloatWarning::Fp32RoundToZero);
        break;
    default:
        LOG_WARNING("Render.Vulkan", "Unimplemented FP rounding mode {}",
                    RoundModeName(ri.fp_round_mode32));
        break;
    }
    if (wide) {
        // The same precedence as for denormals: if the modes differ and the device cannot separate
        // them, the 16 and 64-bit rounding stays undeclared. Equal modes need no such support, so
        // two values of 3 pass on to the next branch.
        if (ri.fp_round_mode64 != ri.fp_round_mode32 && !p.support_separate_rounding_mode) {
            WarnOnce(FloatWarning::RoundModesDiffer);
        } else if (ri.fp_round_mode64 == 3) {
            // Each width is declared only if the shader uses it, which also keeps the once-only
            // warning from being spent on a width that does not matter here.
            if (info.uses_fp16) {
                FloatMode(ctx, main, p.support_fp16_round_to_zero, Capability::RoundingModeRTZ,
                          ExecutionMode::RoundingModeRTZ, 16, FloatWarning::Fp16RoundToZero);
            }
            if (info.uses_fp64) {
                FloatMode(ctx, main, p.support_fp64_round_to_zero, Capability::RoundingModeRTZ,
                          ExecutionMode::RoundingModeRTZ, 64, FloatWarning::Fp64RoundToZero);
            }
        } else if (ri.fp_round_mode64 != 0) {
            LOG_WARNING("Render.Vulkan", "Unknown Float16/64 rounding mode {}",
                        ri.fp_round_mode64);
        }
    }

    // Signed zero, infinity and NaN.
    if (p.support_fp16_signed_zero_inf_nan_preserve || p.support_fp32_signed_zero_inf_nan_preserve ||
        p.support_fp64_signed_zero_inf_nan_preserve) {
        ctx.AddCapability(Capability::SignedZeroInfNanPreserve);
    }
    const auto preserve = [&](bool supported, u32 width, FloatWarning warning) {
        if (supported) {
            ctx.AddExecutionMode(main, ExecutionMode::SignedZeroInfNanPreserve, {width});
        } else {
            WarnOnce(warning);
        }
    };
    // Checked for every shader, while 16 and 64 bits are checked only when the shader has such
    // floats.
    preserve(p.support_fp32_signed_zero_inf_nan_preserve, 32, FloatWarning::Fp32InfNanPreserve);
    if (info.uses_fp16) {
        preserve(p.support_fp16_signed_zero_inf_nan_preserve, 16,
                 FloatWarning::Fp16InfNanPreserve);
    }
    if (info.uses_fp64) {
        preserve(p.support_fp64_signed_zero_inf_nan_preserve, 64,
                 FloatWarning::Fp64InfNanPreserve);
    }
}

/// Fills the deferred phis: each operand's value, and as its parent the last
/// SPIR-V block that its predecessor IR block produced. The phis were made in
/// the order the traversal met them, which is the order of the block list.
void PatchPhiNodes(const IR::Program& program, EmitContext& ctx) {
    const IR::BlockList& blocks = program.blocks;
    size_t block_index = 0;
    IR::Block::iterator cursor{};
    bool started = false;
    // Moves cursor to the next phi in block order, the first call starting at the head of the
    // first block. Suppose block A has no phi and block B starts with two: the first call passes
    // over A and stops at B's first phi, the second steps to its neighbour, and a third leaves B
    // and searches the blocks after it.
    const auto next_phi = [&] {
        if (!started) {
            started = true;
            if (!blocks.empty()) {
                cursor = blocks[0]->begin();
            }
        } else if (block_index < blocks.size()) {
            ++cursor;
        }
        // The end test comes first because the end iterator must not be dereferenced. The first
        // instruction that is not a phi finishes the block, so the phis of a block have to stand
        // together at its head.
        while (block_index < blocks.size() &&
               (cursor == blocks[block_index]->end() ||
                cursor->GetOpcode() != IR::Opcode::Phi)) {
            if (++block_index < blocks.size()) {
                cursor = blocks[block_index]->begin();
            }
        }
    };
    ctx.PatchDeferredPhi([&](size_t index, Id parent) -> std::pair<Id, Id> {
        // The callback is not told which phi it serves; pair index 0 marks the start of a new one.
        // The walk stays in step only if every phi has at least one operand and was emitted in
        // block list order.
        if (index == 0) {
            next_phi();
        }
        ASSERT(block_index < blocks.size());
        // The recorded parent is the label EmitPhi took from the predecessor's definition. It is
        // looked up here because the last SPIR-V block of a predecessor is known only after that
        // predecessor was emitted, which for a loop's back edge is after the phi itself.
        const auto it = ctx.block_label_map.find(parent.value);
        ASSERT_MSG(it != ctx.block_label_map.end(), "Phi operand from a block never emitted");
        // The pair index is also the argument index, since EmitPhi recorded the parents in
        // argument order.
        return {ctx.Def(cursor->Arg(index)), it->second};
    });
}

} // namespace

// Translates one program and returns the words of the finished module. The order matters: the body
// comes first because it settles the labels, value ids and loop variables that the later steps
// read, and the phis are patched last, when every value and block they can name exists. An
// unsupported shader leaves by exception.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings) {
    Info& info = program.info;
    EmitContext ctx{profile, runtime_info, info, bindings};
    const Id main = DefineMain(ctx, program);
    DefineEntryPoint(ctx, info, main);
    SetupCapabilities(ctx, info);
    SetupFloatMode(ctx, info, main);
    PatchPhiNodes(program, ctx);
    // Moves the caller's counter on by the number of bits set in ud_mask, so a mask of 0b1011 adds
    // 3. If translation throws earlier, this step is not reached.
    bindings.next_user_data += static_cast<u32>(std::popcount(info.ud_mask));
    return ctx.Assemble();
}

// Writes a phi with its parents only. Operand values may not be emitted yet, as with a value
// carried round a loop, so PatchPhiNodes supplies them at the end. The parent labels are available
// even for later blocks because DefineMain allocated them all up front.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const size_t num_args = inst->NumArgs();
    boost::container::small_vector<Id, 32> parents;
    parents.reserve(num_args);
    for (size_t i = 0; i < num_args; ++i) {
        parents.push_back(Id{inst->PhiBlock(i)->definition});
    }
    // A phi carries its result type in the instruction flags, so whoever creates one in the IR
    // must set them.
    const Id type = TypeId(ctx, inst->Flags<IR::Type>());
    return ctx.DeferredOpPhi(type, std::span<const Id>(parents.data(), parents.size()));
}

// Takes only the context, so Invoke skips the instruction's arguments, and returns nothing, so no
// definition is recorded.
void EmitVoid(EmitContext&) {}

Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    // Writes no instruction of its own: the result shares the id of the operand. An id of 0 means
    // the operand has not been emitted yet, and passing it on would put an invalid id into every
    // user.
    const Id id = ctx.Def(value);
    ASSERT_MSG(id.IsValid(), "Forward identity declaration");
    return id;
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return EmitConditionRef(ctx, value);
}

// The IR hands the back end its condition, mask and M0 registers as values.
Id EmitGetScc(EmitContext&) {
    // This emitter and the ones below give EmitInst a function to bind to each such opcode.
    // Reaching one means that a register access was still in the IR when the program came to the
    // back end, which is fatal.
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetExec(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetVcc(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetVccLo(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetVccHi(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
Id EmitGetM0(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
// The setters take the context alone, so Invoke reaches the fatal error without first converting
// the value that was to be stored.
void EmitSetScc(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetExec(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetVcc(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetVccLo(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetVccHi(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}
void EmitSetM0(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

} // namespace Shader::Backend::SPIRV
