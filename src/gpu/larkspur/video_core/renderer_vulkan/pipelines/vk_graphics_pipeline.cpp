/*
 * Turns a graphics pipeline key and its shader stages into a Vulkan pipeline for dynamic
 * rendering. The constructor makes the layouts, fills sdata with vertex input, multisampling and
 * helper SPIR-V unless it is preloading, and then calls Build or leaves that to BuildDeferred.
 * Build translates the key into Vulkan state, makes temporary modules for helper stages and
 * creates the handle; a failure is logged and leaves the handle unset. The ready flag marks the
 * end of a deferred build. KeyVertexFormat serves both the key and the vertex input, so that the
 * two agree on formats.
 */
#include <algorithm>

#include <xxhash.h>

#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_aux_shaders.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"

namespace Vulkan {

namespace {

// Both list types are drawn as tessellation patches, of three control points for a rectangle and
// four for a quad. The constructor emits the tessellation stages the guest doesn't supply, and
// Build adds them to the pipeline.
constexpr u32 kRectList = 0x11;
constexpr u32 kQuadList = 0x13;

using BlendFactor = vk::BlendFactor;
using BlendOp = vk::BlendOp;

// Vulkan ignores the blend factors for these two operations, which is why MakeBlendAttachment has
// to look at the factors itself whenever this returns true.
bool IsMinMax(BlendOp op) {
    return op == BlendOp::eMin || op == BlendOp::eMax;
}

/// With QM_DUMP_SHADERS, an auxiliary stage the pipeline adds, named by its
/// kind and the hash of its words.
void DumpAuxiliary(const std::vector<u32>& words, std::string_view kind) {
    PipelineCache::DumpShader(
        words, fmt::format("aux_{}_{:016x}.spv", kind,
                           XXH3_64bits(words.data(), words.size() * sizeof(u32))));
}

} // namespace

// Gives a record that carries just the stage and its hardware stage. The constructor uses it in
// place of the fragment record when there is no fragment program, so that stale fragment state
// can't influence the pipeline.
Shader::RuntimeInfo EmptyRuntimeInfo(Shader::SwStage stage) {
    using Shader::HwStage;
    using Shader::SwStage;
    switch (stage) {
    case SwStage::Fragment:
        return Shader::RuntimeInfo{stage, HwStage::Fs};
    case SwStage::TessellationControl:
        return Shader::RuntimeInfo{stage, HwStage::Hs};
    case SwStage::Geometry:
        return Shader::RuntimeInfo{stage, HwStage::Gs};
    case SwStage::Compute:
        return Shader::RuntimeInfo{stage, HwStage::Cs};
    // Vertex and tessellation evaluation both end up here, as hardware vertex stages.
    default:
        return Shader::RuntimeInfo{stage, HwStage::Vs};
    }
}

// Tells whether a pipeline without a fragment program needs one added that does nothing but
// discard. That is so when clip distances are emulated and the vertex stage clips, either through
// enabled clip planes or through clip distances it exports.
bool NeedsDiscardFragment(const Shader::Profile& profile, const GraphicsPipelineKey& key,
                          const Shader::RuntimeInfo& vs_runtime) {
    // The hardware stage is checked before vs_info is read below, because the hardware record is
    // that of a vertex stage in this case alone.
    if (!profile.needs_clip_distance_emulation || vs_runtime.hw_stage != Shader::HwStage::Vs) {
        return false;
    }
    const auto& vs = vs_runtime.hw_info.vs_info;
    bool clip_outputs = false;
    // The bound of 3 keeps the loop within the output groups examined here even if the record
    // claims more. An output counts when it is one of the eight values from ClipDist0 on:
    // ClipDist0 + 7 does, ClipDist0 + 8 doesn't.
    for (u32 g = 0; g < std::min<u32>(vs.num_outputs, 3); ++g) {
        for (const Shader::Output out : vs.outputs[g]) {
            const auto v = static_cast<u32>(out);
            clip_outputs = clip_outputs || (v >= static_cast<u32>(Shader::Output::ClipDist0) &&
                                            v < static_cast<u32>(Shader::Output::ClipDist0) + 8);
        }
    }
    const bool has_gs = key.stage_keys[static_cast<size_t>(Shader::SwStage::Geometry)] != 0;
    const bool has_ls = key.stage_keys[static_cast<size_t>(Shader::SwStage::TessellationControl)] != 0;
    return ((vs.clip_plane_enable & 0x3F) != 0 && !has_gs) || (clip_outputs && !has_ls);
}

// Hashes the raw bytes of the key, padding included. Keys that should match must therefore be
// equal byte for byte, so a key has to start out zeroed and may hold no pointers or other values
// that differ between runs.
u64 GraphicsPipelineKey::Hash() const {
    return XXH3_64bits(this, sizeof(*this));
}

// Derives the Vulkan format from the fourth word of a buffer descriptor, the one both format
// fields are read from here; the other words can stay zero. A combination without a Vulkan format
// gives eUndefined.
vk::Format KeyVertexFormat(u32 word3) {
    AmdGpu::Buffer buffer{};
    buffer.words[3] = word3;
    const u32 dfmt = static_cast<u32>(buffer.GetDataFmt());
    const u32 nfmt = static_cast<u32>(buffer.GetNumberFmt());
    // The number format is remapped with the data format as it was read, not with the remapped
    // one, so the two calls don't depend on each other's order.
    return LiverpoolToVK::SurfaceFormat(
               static_cast<AmdGpu::DataFormat>(Shader::RemapDataFormat(dfmt)),
               static_cast<AmdGpu::NumberFormat>(Shader::RemapNumberFormat(nfmt, dfmt)))
        .value_or(vk::Format::eUndefined);
}

// Stores one format per fetched attribute, in attribute order. Entries past the last attribute are
// not touched, so the caller must hand in a key where they are already cleared, or equal draws
// would get different hashes.
void FillKeyVertexFormats(GraphicsPipelineKey& key, const Shader::Info& vs,
                          const Shader::Gcn::FetchShaderData& fetch) {
    // The stage set-up has refused a draw of more attributes than the key holds.
    for (size_t i = 0; i < fetch.attributes.size() && i < key.vertex_formats.size(); ++i) {
        const std::array<u32, 4> sharp = Shader::Gcn::ReadAttributeSharp(vs, fetch.attributes[i]);
        key.vertex_formats[i] = static_cast<u32>(KeyVertexFormat(sharp[3]));
    }
}

// Builds the blend state of colour slot `i` in steps that depend on their order: translate the
// factors, simplify min/max on alpha, override the colour factors for squared output, and finally
// correct for a shader without alpha.
vk::PipelineColorBlendAttachmentState MakeBlendAttachment(const GraphicsPipelineKey& key, u32 i,
                                                          bool dynamic_write_mask) {
    const AmdGpu::BlendControl control{key.blend_controls[i]};
    // A factor or operation without a Vulkan counterpart falls back to one or to add, so a strange
    // register value still gives a valid pipeline.
    const auto factor = [&](AmdGpu::BlendControl::BlendFactor f) {
        return LiverpoolToVK::BlendFactor(f).value_or(BlendFactor::eOne);
    };
    const auto op = [&](AmdGpu::BlendControl::BlendFunc f) {
        return LiverpoolToVK::BlendOp(f).value_or(BlendOp::eAdd);
    };
    const BlendFactor src = factor(control.ColorSrcFactor());
    const BlendFactor dst = factor(control.ColorDstFactor());
    const BlendOp color_op = op(control.ColorFunc());
    // Alpha follows colour unless the control word asks for separate blending.
    BlendFactor alpha_src = src;
    BlendFactor alpha_dst = dst;
    BlendOp alpha_op = color_op;
    if (control.SeparateAlphaBlend()) {
        alpha_src = factor(control.AlphaSrcFactor());
        alpha_dst = factor(control.AlphaDstFactor());
        alpha_op = op(control.AlphaFunc());
    }
    // Min and max with one factor at zero can be written as a plain add. With source one and
    // destination zero, max(src, 0) is src, so the factors become one and zero; min(src, 0) is 0,
    // so both become zero. This holds for alpha that isn't negative. The second branch does the
    // same for the destination.
    if (IsMinMax(alpha_op)) {
        const bool max = alpha_op == BlendOp::eMax;
        if (alpha_src == BlendFactor::eOne && alpha_dst == BlendFactor::eZero) {
            alpha_op = BlendOp::eAdd;
            alpha_src = max ? BlendFactor::eOne : BlendFactor::eZero;
            alpha_dst = BlendFactor::eZero;
        } else if (alpha_src == BlendFactor::eZero && alpha_dst == BlendFactor::eOne) {
            alpha_op = BlendOp::eAdd;
            alpha_src = BlendFactor::eZero;
            alpha_dst = max ? BlendFactor::eOne : BlendFactor::eZero;
        }
    }
    const bool squared = key.color_buffers[i].SquaredOutput();
    const bool both_one = src == BlendFactor::eOne && dst == BlendFactor::eOne;
    const bool alpha_both_one = alpha_src == BlendFactor::eOne && alpha_dst == BlendFactor::eOne;
    // The draw isn't refused in this case: the operation is used as it is, and Vulkan leaves the
    // factors out of the result. Squared colour output is exempt because it is handled below.
    if ((IsMinMax(color_op) && !both_one && !squared) || (IsMinMax(alpha_op) && !alpha_both_one)) {
        LOG_WARNING("Render.Vulkan", "Unimplemented use of min/max blend op with blend factor not equal to one.");
    }
    vk::PipelineColorBlendAttachmentState state{};
    state.blendEnable = control.Enable();
    state.srcColorBlendFactor = src;
    state.dstColorBlendFactor = dst;
    state.colorBlendOp = color_op;
    state.srcAlphaBlendFactor = alpha_src;
    state.dstAlphaBlendFactor = alpha_dst;
    state.alphaBlendOp = alpha_op;
    // When the write mask is dynamic, the value here is ignored and the real one comes from the
    // command buffer. Otherwise the low four bits of the slot's mask are used, one per channel.
    state.colorWriteMask = dynamic_write_mask
                               ? vk::ColorComponentFlags{0xF}
                               : vk::ColorComponentFlags{key.write_masks[i] & 0xF};
    if (squared) {
        LOG_WARNING("Render.Vulkan", "Emulating scaled min/max blend with squared shader output on attachment {}", i);
        // The shader's output already includes the scaling, so the factors are set to one and min
        // or max compares the values as they arrive.
        state.srcColorBlendFactor = BlendFactor::eOne;
        state.dstColorBlendFactor = BlendFactor::eOne;
    }
    // Each slot has four bits in the mask, with alpha the highest of them: for slot 2 that is bit
    // 4 * 2 + 3 = 11.
    if (((key.cb_shader_mask >> (4 * i + 3)) & 1) == 0) {
        // The shader writes no alpha: factors reading it read 1.
        const auto correct = [](BlendFactor f, BlendFactor current) {
            // With alpha taken as 1, source alpha is one and one minus source alpha is zero. Other
            // factors keep the value already in the state, including the ones set for squared
            // output.
            return f == BlendFactor::eSrcAlpha           ? BlendFactor::eOne
                   : f == BlendFactor::eOneMinusSrcAlpha ? BlendFactor::eZero
                                                          : current;
        };
        state.srcColorBlendFactor = correct(src, state.srcColorBlendFactor);
        state.dstColorBlendFactor = correct(dst, state.dstColorBlendFactor);
    }
    return state;
}

// Prepares what Build needs and either builds at once or stores the arguments for later. The order
// matters: layouts come before Build, which puts pipeline_layout in the create info, and fs_info
// is set before the helper tessellation shaders are emitted from it.
GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, std::span<const Shader::Info* const, Shader::NumSwStages> infos,
    std::span<const Shader::RuntimeInfo, Shader::NumSwStages> runtime_infos,
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader_, std::span<const vk::ShaderModule> modules_,
    SerializationSupport& sdata, bool preloading, bool deferred, PipelineLayoutCache* layouts)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false, layouts},
      key{key_},
      fetch_shader{std::move(fetch_shader_)} {
    // The pointers are kept, so the Info records have to outlive the pipeline. A null entry stands
    // for a stage the pipeline doesn't have.
    for (size_t i = 0; i < stages.size(); ++i) {
        stages[i] = infos[i];
    }
    for (size_t i = 0; i < modules.size() && i < modules_.size(); ++i) {
        modules[i] = modules_[i];
    }

    // One binding list and one slot count run through the stages in index order, so that all of
    // them share a single descriptor-set layout.
    DescriptorSetLayoutBindings bindings;
    u32 slots = 0;
    for (const Shader::Info* info : stages) {
        if (info != nullptr) {
            AddStageBindings(*info, bindings, slots);
        }
    }
    CreateLayouts(bindings, slots, "graphics");
    const std::string debug = GetDebugString();
    if (layout_cache == nullptr) {
        // A shared layout keeps no one pipeline's name.
        SetObjectName(instance.GetDevice(), pipeline_layout, "Graphics PipelineLayout {}", debug);
    }

    const auto fs_index = static_cast<size_t>(Shader::SwStage::Fragment);
    const auto vs_index = static_cast<size_t>(Shader::SwStage::Vertex);
    // Without a fragment program nothing of the fragment record is read: the
    // pipeline has no sample shading, the helper stages pass no inputs, and
    // the discard-only stage follows the vertex stage's clip state.
    const bool has_fragment = stages[fs_index] != nullptr || modules[fs_index];
    const Shader::RuntimeInfo fs_runtime =
        has_fragment ? runtime_infos[fs_index] : EmptyRuntimeInfo(Shader::SwStage::Fragment);
    fs_info = fs_runtime.hw_info.fs_info;
    const u32 prim = key.PrimitiveType();
    // When preloading, the vertex input, multisample state and tessellation SPIR-V are used as
    // they arrive in sdata. State added to this branch must therefore reach sdata some other way
    // for a preloaded pipeline.
    if (!preloading) {
        // With dynamic vertex input the lists in sdata stay empty, because the layout is set while
        // recording draws. Otherwise it is baked in here; guest_buffers is just a by-product that
        // this caller drops.
        if (!instance.Flags().vertex_input_dynamic_state) {
            List32<AmdGpu::Buffer> guest_buffers;
            const auto& vs = runtime_infos[vs_index].sw_info.vs_info;
            GetVertexInputs(sdata.vertex_attributes, sdata.vertex_bindings, sdata.divisors,
                            guest_buffers, vs.step_rate_0, vs.step_rate_1);
        }
        const auto& limits = instance.GetProperties().limits;
        // One sample count has to suit colour, depth and stencil alike, so the device's masks are
        // intersected. If colour allows 1, 2, 4 and 8, depth 1, 2 and 4, and stencil 1 and 4, then
        // 1 and 4 remain.
        const vk::SampleCountFlags supported = limits.framebufferColorSampleCounts &
                                               limits.framebufferDepthSampleCounts &
                                               limits.framebufferStencilSampleCounts;
        sdata.multisample_state = vk::PipelineMultisampleStateCreateInfo{};
        sdata.multisample_state.rasterizationSamples =
            LiverpoolToVK::NumSamples(key.num_samples, supported);
        sdata.multisample_state.sampleShadingEnable = (fs_runtime.hw_info.fs_info.input_addr & 0x11) != 0;
        sdata.multisample_state.minSampleShading = 0.0f;
        if (prim == kRectList || prim == kQuadList) {
            const auto tcs = static_cast<size_t>(Shader::SwStage::TessellationControl);
            const auto tes = static_cast<size_t>(Shader::SwStage::TessellationEval);
            using Shader::Backend::SPIRV::AuxShaderType;
            // A helper stage is emitted just where the guest has none of its own. It is given
            // fs_info because it sits between the vertex and fragment stages and has to hand on
            // the inputs the fragment shader reads.
            if (stages[tcs] == nullptr) {
                sdata.tess_control_spirv = Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                    prim == kQuadList ? AuxShaderType::QuadListTCS : AuxShaderType::RectListTCS,
                    fs_info);
                DumpAuxiliary(sdata.tess_control_spirv, prim == kQuadList ? "quad_tcs" : "rect_tcs");
            }
            if (stages[tes] == nullptr) {
                sdata.tess_eval_spirv = Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                    AuxShaderType::PassthroughTES, fs_info);
                DumpAuxiliary(sdata.tess_eval_spirv, "tes");
            }
        }
    }
    // The decision isn't kept in sdata, so it travels to Build as an argument, directly or through
    // the deferred record.
    const bool discard_fragment =
        !has_fragment && NeedsDiscardFragment(profile, key, runtime_infos[vs_index]);
    // The discard-only program is not kept in the cache's key record: a
    // pipeline rebuilt from its record emits it again from the vertex
    // stage's outputs.
    if (discard_fragment && (!preloading || sdata.discard_fragment_spirv.empty())) {
        sdata.discard_fragment_spirv = Shader::Backend::SPIRV::EmitDiscardFragmentShader(
            runtime_infos[vs_index].hw_info.vs_info.outputs);
        DumpAuxiliary(sdata.discard_fragment_spirv, "discard_fs");
    }
    if (deferred) {
        // The arguments of Build are set aside because the constructor returns before the build
        // takes place. The Vulkan pipeline cache handle must still be valid when BuildDeferred
        // runs.
        deferred_build = std::make_unique<DeferredBuild>(DeferredBuild{pipeline_cache, sdata, discard_fragment});
        ready.store(false, std::memory_order_release);
        return;
    }
    Build(pipeline_cache, sdata, discard_fragment);
}

GraphicsPipeline::~GraphicsPipeline() = default;

// Finishes a pipeline constructed as deferred, then drops the stored arguments. A second call
// finds nothing to build and just sets the flag again; two calls must not run at the same time,
// since deferred_build is not locked.
void GraphicsPipeline::BuildDeferred() {
    if (deferred_build) {
        Build(deferred_build->pipeline_cache, deferred_build->sdata, deferred_build->discard_fragment);
        deferred_build.reset();
    }
    // The release order makes the handle written by Build visible to a thread that sees true
    // through an acquire load. The flag is set after a failed build too, so it means that the
    // build is over, not that there is a pipeline to bind.
    ready.store(true, std::memory_order_release);
}

// Fills the create info from the key, sdata and the device's features. The Vulkan structures point
// at one another and at locals of this function, so those locals must stay in scope until the
// create call. Each early return leaves `pipeline` unset.
void GraphicsPipeline::Build(vk::PipelineCache pipeline_cache, const SerializationSupport& sdata,
                             bool discard_fragment) {
    const std::string debug = GetDebugString();
    const vk::Device device = instance.GetDevice();
    const DeviceFlags& flags = instance.Flags();
    const ReportedFeatures& features = instance.Reported();
    const auto fail = [&](std::string_view why) {
        LOG_ERROR("Render.Vulkan", "Failed to create graphics pipeline {}: {}; its draws are skipped",
                  debug, why);
    };

    // Vertex input.
    vk::PipelineVertexInputDivisorStateCreateInfoEXT divisor_state{
        static_cast<u32>(sdata.divisors.size()), sdata.divisors.data()};
    vk::PipelineVertexInputStateCreateInfo vertex_input{
        {}, static_cast<u32>(sdata.vertex_bindings.size()), sdata.vertex_bindings.data(),
        static_cast<u32>(sdata.vertex_attributes.size()), sdata.vertex_attributes.data()};
    // Vulkan doesn't accept a divisor structure with a count of zero, so it is chained just when
    // some binding advances per instance.
    if (!sdata.divisors.empty()) {
        vertex_input.pNext = &divisor_state;
    }

    // Input assembly and tessellation.
    const u32 prim = key.PrimitiveType();
    const auto topology = LiverpoolToVK::PrimitiveType(static_cast<AmdGpu::PrimitiveType>(prim));
    // The returns here and for the polygon mode come before any helper module is made and so have
    // nothing to clean up.
    if (!topology) {
        fail("its primitive type has no Vulkan topology");
        return;
    }
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{{}, *topology, false};
    // A rectangle has three control points and a quad four, whatever the key says; other
    // primitives use the guest's count. Vulkan ignores this state when there are no tessellation
    // stages.
    const vk::PipelineTessellationStateCreateInfo tessellation{
        {}, prim == kRectList ? 3u : prim == kQuadList ? 4u : key.patch_control_points};

    // Rasterization.
    const auto polygon_mode = LiverpoolToVK::PolygonMode(static_cast<AmdGpu::PolygonMode>(key.PolygonMode()));
    if (!polygon_mode) {
        fail("its polygon mode has no Vulkan counterpart");
        return;
    }
    // In Vulkan, turning on depth clamp also turns off depth clipping unless the depth-clip
    // structure is chained. If the guest wants both and the device lacks that extension, clamping
    // is given up so that clipping still happens.
    const bool depth_clamp = key.DepthClampEnable() && (!key.DepthClipEnable() || flags.depth_clip_enable);
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.depthClampEnable = depth_clamp;
    raster.polygonMode = *polygon_mode;
    // Cull mode, front face and line width are dynamic states, so the values here are
    // placeholders.
    raster.cullMode = vk::CullModeFlagBits::eNone;
    raster.frontFace = vk::FrontFace::eCounterClockwise;
    raster.lineWidth = 1.0f;
    // Points at the pNext field to fill next, so each optional structure can be appended whether
    // or not the one before it was.
    const void** raster_next = const_cast<const void**>(&raster.pNext);
    vk::PipelineRasterizationProvokingVertexStateCreateInfoEXT provoking{
        key.ProvokingVertexLast() ? vk::ProvokingVertexModeEXT::eLastVertex
                                  : vk::ProvokingVertexModeEXT::eFirstVertex};
    vk::PipelineRasterizationDepthClipStateCreateInfoEXT depth_clip{{}, key.DepthClipEnable()};
    if (flags.provoking_vertex) {
        *raster_next = &provoking;
        raster_next = const_cast<const void**>(&provoking.pNext);
    }
    if (flags.depth_clip_enable) {
        *raster_next = &depth_clip;
    }

    // The viewport and scissor counts stay zero, as Vulkan requires when both are dynamic together
    // with their counts.
    vk::PipelineViewportStateCreateInfo viewport{};
    // The control's flag asks for a clip-space depth from -1 to 1, so it is the reverse of the
    // guest's DX setting, where depth runs from 0 to 1.
    const vk::PipelineViewportDepthClipControlCreateInfoEXT clip_control{!key.DxClipSpace()};
    if (flags.depth_clip_control) {
        viewport.pNext = &clip_control;
    }

    // Dynamic state.
    boost::container::static_vector<vk::DynamicState, 32> dynamic{
        vk::DynamicState::eViewportWithCount, vk::DynamicState::eScissorWithCount,
        vk::DynamicState::eBlendConstants, vk::DynamicState::eDepthTestEnable,
        vk::DynamicState::eDepthWriteEnable, vk::DynamicState::eDepthCompareOp,
        vk::DynamicState::eDepthBiasEnable, vk::DynamicState::eDepthBias,
        vk::DynamicState::eStencilTestEnable, vk::DynamicState::eStencilReference,
        vk::DynamicState::eStencilCompareMask, vk::DynamicState::eStencilWriteMask,
        vk::DynamicState::eStencilOp, vk::DynamicState::eCullMode, vk::DynamicState::eFrontFace,
        vk::DynamicState::eRasterizerDiscardEnable, vk::DynamicState::eLineWidth,
        vk::DynamicState::ePrimitiveRestartEnable};
    // The list begins with 18 states and the branches below add at most four, which fits its
    // capacity of 32. A state listed here must be set on the command buffer before a draw with
    // this pipeline.
    const bool depth_bounds = features.features.depthBounds;
    if (depth_bounds) {
        dynamic.push_back(vk::DynamicState::eDepthBoundsTestEnable);
        dynamic.push_back(vk::DynamicState::eDepthBounds);
    }
    // The extension alone isn't enough, as each of its states has a feature bit of its own. The
    // same value is later given to MakeBlendAttachment, so the state and the list agree.
    const bool dynamic_write_mask = flags.extended_dynamic_state3 &&
                                    features.dynamic_state3.extendedDynamicState3ColorWriteMask;
    if (dynamic_write_mask) {
        dynamic.push_back(vk::DynamicState::eColorWriteMaskEXT);
    }
    if (flags.vertex_input_dynamic_state) {
        dynamic.push_back(vk::DynamicState::eVertexInputEXT);
    } else if (!sdata.vertex_bindings.empty()) {
        // Taking the stride from the command buffer makes the stride in the binding descriptions
        // irrelevant to the pipeline. It is requested just when there are bindings to have one.
        dynamic.push_back(vk::DynamicState::eVertexInputBindingStride);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_info{{}, static_cast<u32>(dynamic.size()),
                                                          dynamic.data()};

    // Stages, with the auxiliary modules made for this creation only.
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, Shader::NumSwStages> shader_stages;
    // Three is the most that can be made: tessellation control, tessellation evaluation and the
    // discard-only fragment stage.
    boost::container::static_vector<vk::ShaderModule, 3> own_modules;
    // Shared by the stages that want it and declared outside the lambda, since they point to it
    // until the pipeline has been created.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    const auto add_stage = [&](vk::ShaderStageFlagBits bit, vk::ShaderModule module) {
        vk::PipelineShaderStageCreateInfo stage{{}, bit, module, "main"};
        if (WantsSubgroupSize64(instance, bit)) {
            stage.pNext = &subgroup_size;
        }
        shader_stages.push_back(stage);
    };
    const auto own = [&](const std::vector<u32>& words) {
        own_modules.push_back(CompileSPV(words, device));
        return own_modules.back();
    };
    const auto module_of = [&](Shader::SwStage s) { return modules[static_cast<size_t>(s)]; };
    const bool emulated_list = prim == kRectList || prim == kQuadList;
    if (module_of(Shader::SwStage::Vertex)) {
        add_stage(vk::ShaderStageFlagBits::eVertex, module_of(Shader::SwStage::Vertex));
    }
    if (module_of(Shader::SwStage::Geometry)) {
        add_stage(vk::ShaderStageFlagBits::eGeometry, module_of(Shader::SwStage::Geometry));
    }
    // The guest's module wins over the helper. The same holds for the evaluation and fragment
    // stages below.
    if (module_of(Shader::SwStage::TessellationControl)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl,
                  module_of(Shader::SwStage::TessellationControl));
    } else if (emulated_list && !sdata.tess_control_spirv.empty()) {
        add_stage(vk::ShaderStageFlagBits::eTessellationControl, own(sdata.tess_control_spirv));
    }
    if (module_of(Shader::SwStage::TessellationEval)) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation,
                  module_of(Shader::SwStage::TessellationEval));
    } else if (emulated_list && !sdata.tess_eval_spirv.empty()) {
        add_stage(vk::ShaderStageFlagBits::eTessellationEvaluation, own(sdata.tess_eval_spirv));
    }
    if (module_of(Shader::SwStage::Fragment)) {
        add_stage(vk::ShaderStageFlagBits::eFragment, module_of(Shader::SwStage::Fragment));
    } else if (discard_fragment && !sdata.discard_fragment_spirv.empty()) {
        add_stage(vk::ShaderStageFlagBits::eFragment, own(sdata.discard_fragment_spirv));
    }
    // Must run on each way out from here on, or the helper modules would leak. Modules passed in
    // by the caller are not in this list and are left alone.
    const auto destroy_own = [&] {
        for (const vk::ShaderModule module : own_modules) {
            device.destroyShaderModule(module);
        }
    };

    // Attachment formats.
    vk::Format depth_format = vk::Format::eUndefined;
    // A target with stencil but no depth still needs a combined format, so either one is enough to
    // look it up. The rendering info below then names it for just the aspects that are present.
    if (key.ZFormat() != 0 || key.HasStencil()) {
        const auto format = LiverpoolToVK::DepthFormat(
            static_cast<AmdGpu::DepthBuffer::ZFormat>(key.ZFormat()),
            key.HasStencil() ? AmdGpu::DepthBuffer::StencilFormat::Stencil8
                             : AmdGpu::DepthBuffer::StencilFormat::Invalid);
        if (!format) {
            destroy_own();
            fail("its depth format has no Vulkan format");
            return;
        }
        depth_format = instance.GetSupportedFormat(*format, vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    }
    // The cap matches the eight entries of the local arrays.
    const u32 num_attachments = std::min<u32>(key.num_color_attachments, 8);
    std::array<vk::Format, 8> color_formats{};
    for (u32 i = 0; i < num_attachments; ++i) {
        // The slots between a motion pass's targets and its motion attachment
        // (slot 7) are empty: no format, nothing written.
        if (key.motion_target != 0 && i < 7 && ((key.mrt_mask >> i) & 1) == 0) {
            // For example, with a motion target, eight attachments and an mrt_mask of 0x83, slots
            // 2 to 6 are skipped while 0, 1 and 7 get formats. The blending loop recognises
            // skipped slots by this undefined format.
            color_formats[i] = vk::Format::eUndefined;
            continue;
        }
        const Shader::PsColorBuffer& cb = key.color_buffers[i];
        const auto format = LiverpoolToVK::SurfaceFormat(static_cast<AmdGpu::DataFormat>(cb.DataFormat()),
                                                         static_cast<AmdGpu::NumberFormat>(cb.NumberFormat()));
        if (!format) {
            destroy_own();
            fail("a colour target's format has no Vulkan format");
            return;
        }
        // The result may be a substitute that the device supports better. If even that can't be a
        // colour attachment, the code warns and still tries to create the pipeline.
        color_formats[i] = instance.GetSupportedFormat(*format, vk::FormatFeatureFlagBits2::eColorAttachment);
        if (!instance.IsFormatSupported(color_formats[i], vk::FormatFeatureFlagBits2::eColorAttachment)) {
            LOG_WARNING("Render.Vulkan", "color buffer format {} does not support COLOR_ATTACHMENT_BIT",
                        vk::to_string(color_formats[i]));
        }
    }
    std::array<vk::SampleCountFlagBits, 8> color_sample_counts{};
    vk::AttachmentSampleCountInfoAMD sample_counts{};
    const bool mixed_samples = flags.nv_framebuffer_mixed_samples || flags.amd_mixed_attachment_samples;
    const auto& limits = instance.GetProperties().limits;
    // With mixed samples each attachment states its own count, which may differ from the
    // rasterization count. A count of zero in the key is raised to one before the translation.
    if (mixed_samples) {
        for (u32 i = 0; i < num_attachments; ++i) {
            color_sample_counts[i] = LiverpoolToVK::NumSamples(
                std::max<u32>(key.color_samples[i], 1), limits.framebufferColorSampleCounts);
        }
        sample_counts.colorAttachmentCount = num_attachments;
        sample_counts.pColorAttachmentSamples = color_sample_counts.data();
        sample_counts.depthStencilAttachmentSamples = LiverpoolToVK::NumSamples(
            std::max<u32>(key.depth_samples, 1),
            limits.framebufferDepthSampleCounts & limits.framebufferStencilSampleCounts);
    }
    vk::PipelineRenderingCreateInfo rendering{
        0, num_attachments, color_formats.data(),
        key.ZFormat() != 0 ? depth_format : vk::Format::eUndefined,
        key.HasStencil() ? depth_format : vk::Format::eUndefined};
    if (mixed_samples) {
        rendering.pNext = &sample_counts;
    }

    // Blending.
    std::array<vk::PipelineColorBlendAttachmentState, 8> attachments{};
    for (u32 i = 0; i < num_attachments; ++i) {
        attachments[i] = MakeBlendAttachment(key, i, dynamic_write_mask);
        // Nothing may be written to a slot without a format, whatever mask the key holds for it.
        if (color_formats[i] == vk::Format::eUndefined) {
            attachments[i].colorWriteMask = {};
        }
    }
    // Vulkan turns blending off for all attachments while a logic operation is enabled. It is
    // therefore enabled just when the device has the feature and the key holds something other
    // than 0xCC; an operation that can't be translated becomes a copy.
    const bool logic_op = features.features.logicOp && key.logic_op != 0xCC;
    vk::PipelineColorBlendStateCreateInfo blend{};
    blend.logicOpEnable = logic_op;
    blend.logicOp = logic_op ? LiverpoolToVK::LogicOp(static_cast<AmdGpu::ColorControl::LogicOp>(key.logic_op))
                                   .value_or(vk::LogicOp::eCopy)
                             : vk::LogicOp::eCopy;
    blend.attachmentCount = num_attachments;
    blend.pAttachments = attachments.data();
    blend.blendConstants = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};

    // Depth and stencil: every test is dynamic, but the two depth-bounds
    // states only when the device has them; otherwise the defaults stand.
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // The depth-stencil pointer may be null just when the extended dynamic state 3 extension is
    // there and every state it would hold is dynamic, depth bounds included.
    const bool all_depth_dynamic = flags.extended_dynamic_state3 && depth_bounds;

    vk::GraphicsPipelineCreateInfo create{};
    create.pNext = &rendering;
    create.stageCount = static_cast<u32>(shader_stages.size());
    create.pStages = shader_stages.data();
    // The pointer is null when vertex input is dynamic, as the layout then comes from the command
    // buffer.
    create.pVertexInputState = flags.vertex_input_dynamic_state ? nullptr : &vertex_input;
    create.pInputAssemblyState = &input_assembly;
    create.pTessellationState = &tessellation;
    create.pViewportState = &viewport;
    create.pRasterizationState = &raster;
    create.pMultisampleState = &sdata.multisample_state;
    create.pDepthStencilState = all_depth_dynamic ? nullptr : &depth_stencil;
    create.pColorBlendState = &blend;
    create.pDynamicState = &dynamic_info;
    create.layout = pipeline_layout;
    // The timer lives inside the lambda so that it covers the driver's compile and none of the
    // set-up around it.
    auto [result, handle] = [&] {
        const CompileTimer counted;
        return device.createGraphicsPipeline(pipeline_cache, create);
    }();
    // The helper modules are no longer needed once the call has returned, whether or not it
    // succeeded.
    destroy_own();
    if (result == vk::Result::eSuccess) {
        pipeline = handle;
        SetObjectName(device, pipeline, "Graphics Pipeline {}", debug);
        return;
    }
    fail(vk::to_string(result));
    if (handle) {
        device.destroyPipeline(handle);
    }
}

// Appends the vertex input for the attributes of the fetch shader, in static or dynamic descriptor
// types. Attributes, bindings and guest buffers grow in step, so entry i of each belongs to the
// same attribute. The lists aren't cleared first, and without a fetch shader or vertex stage they
// are left as they are.
template <typename Attribute, typename Binding>
void GraphicsPipeline::GetVertexInputs(List32<Attribute>& attributes, List32<Binding>& bindings,
                                       List32<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                                       List32<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                                       u32 step_rate_1) const {
    const Shader::Info* vs = stages[static_cast<size_t>(Shader::SwStage::Vertex)];
    if (!fetch_shader || vs == nullptr) {
        return;
    }
    constexpr bool kDynamic = std::is_same_v<Binding, vk::VertexInputBindingDescription2EXT>;
    for (const Shader::Gcn::VertexAttribute& attr : fetch_shader->attributes) {
        // The V# as the fetch reads it: an unreadable table gives a null one.
        AmdGpu::Buffer buffer{};
        buffer.words = Shader::Gcn::ReadAttributeSharp(*vs, attr);
        // The same conversion as in FillKeyVertexFormats, so the format baked into the pipeline is
        // the one its key was made with for that descriptor.
        const vk::Format format = KeyVertexFormat(buffer.words[3]);
        const u32 location = attr.semantic;
        const u32 mode = attr.instance_data;
        // Mode 1 steps by step_rate_0 and mode 2 by step_rate_1: with mode 1 and a rate of 3,
        // instances 0 to 2 read the first element and 3 to 5 the second. Other modes get 1, the
        // value Vulkan expects for per-vertex bindings.
        const u32 divisor = mode == 1 ? step_rate_0 : mode == 2 ? step_rate_1 : 1;
        Attribute description{};
        description.location = location;
        // Each attribute gets a binding of its own with the number of its location, so the offset
        // is zero. Attributes interleaved in one guest buffer become separate bindings.
        description.binding = location;
        description.format = format;
        description.offset = 0;
        attributes.push_back(description);
        Binding binding{};
        binding.binding = location;
        binding.stride = buffer.GetStride();
        binding.inputRate = mode == 0 ? vk::VertexInputRate::eVertex : vk::VertexInputRate::eInstance;
        // The dynamic binding type has a divisor field. The static one hasn't, so its divisors go
        // into a separate list that holds entries for per-instance bindings and can be shorter
        // than the others.
        if constexpr (kDynamic) {
            binding.divisor = divisor;
        } else if (mode != 0) {
            divisors.push_back({location, divisor});
        }
        bindings.push_back(binding);
        guest_buffers.push_back(buffer);
    }
}

// The template's body is in this source file, so the two forms that callers elsewhere can link to
// are instantiated here. This one has the static types the constructor uses.
template void GraphicsPipeline::GetVertexInputs(
    List32<vk::VertexInputAttributeDescription>&, List32<vk::VertexInputBindingDescription>&,
    List32<vk::VertexInputBindingDivisorDescriptionEXT>&, List32<AmdGpu::Buffer>&, u32, u32) const;
// This form has the types that vkCmdSetVertexInputEXT takes, for devices with dynamic vertex
// input.
template void GraphicsPipeline::GetVertexInputs(
    List32<vk::VertexInputAttributeDescription2EXT>&, List32<vk::VertexInputBindingDescription2EXT>&,
    List32<vk::VertexInputBindingDivisorDescriptionEXT>&, List32<AmdGpu::Buffer>&, u32, u32) const;

} // namespace Vulkan
