#pragma once

// A graphics pipeline: one graphics key and the compiled programs of its
// stages turned into a Vulkan pipeline with dynamic rendering, the fixed-
// function state, the dynamic-state list, and the auxiliary stages the
// console's primitive types and clip planes need (tessellation stages for
// rectangle and quad lists, a discard-only fragment stage for user clip
// planes without a fragment program). The build runs in the constructor or
// later on a build worker of the pipeline cache.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace Vulkan {

/// Everything about a draw that changes the pipeline it needs: 352 bytes,
/// zero-filled before they are formed, hashed with XXH3-64 and compared byte
/// for byte. Stored raw on disk, so every offset is pinned.
struct GraphicsPipelineKey {
    std::array<u64, Shader::NumSwStages> stage_keys;
    std::array<u32, 32> vertex_formats;
    u32 patch_control_points;
    u32 num_color_attachments;
    std::array<Shader::PsColorBuffer, 8> color_buffers;
    std::array<u32, 8> blend_controls;
    std::array<u32, 8> write_masks;
    u32 cb_shader_mask;
    u32 logic_op;
    u8 num_samples;
    u8 depth_samples;
    std::array<u8, 8> color_samples;
    u8 padding0[2];
    u32 mrt_mask;
    u32 motion_target;
    u32 depth_state;   ///< Z format 0-1, stencil 2, depth clamp 3
    u32 raster_state;  ///< primitive 0-4, polygon mode 5-6, DX clip space 7, provoking last 8, depth clip 9
    u8 padding1[4];

    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
    /// XXH3-64 of the 352 bytes.
    u64 Hash() const;
    bool operator==(const GraphicsPipelineKey& other) const {
        return std::memcmp(this, &other, sizeof(*this)) == 0;
    }

    u32 PrimitiveType() const { return raster_state & 0x1F; }
    u32 PolygonMode() const { return (raster_state >> 5) & 3; }
    bool DxClipSpace() const { return (raster_state >> 7) & 1; }
    bool ProvokingVertexLast() const { return (raster_state >> 8) & 1; }
    bool DepthClipEnable() const { return (raster_state >> 9) & 1; }
    u32 ZFormat() const { return depth_state & 3; }
    bool HasStencil() const { return (depth_state >> 2) & 1; }
    bool DepthClampEnable() const { return (depth_state >> 3) & 1; }
};
static_assert(sizeof(GraphicsPipelineKey) == 352);
static_assert(std::is_trivially_copyable_v<GraphicsPipelineKey>);
static_assert(offsetof(GraphicsPipelineKey, vertex_formats) == 48);
static_assert(offsetof(GraphicsPipelineKey, patch_control_points) == 176);
static_assert(offsetof(GraphicsPipelineKey, num_color_attachments) == 180);
static_assert(offsetof(GraphicsPipelineKey, color_buffers) == 184);
static_assert(offsetof(GraphicsPipelineKey, blend_controls) == 248);
static_assert(offsetof(GraphicsPipelineKey, write_masks) == 280);
static_assert(offsetof(GraphicsPipelineKey, cb_shader_mask) == 312);
static_assert(offsetof(GraphicsPipelineKey, logic_op) == 316);
static_assert(offsetof(GraphicsPipelineKey, num_samples) == 320);
static_assert(offsetof(GraphicsPipelineKey, depth_samples) == 321);
static_assert(offsetof(GraphicsPipelineKey, color_samples) == 322);
static_assert(offsetof(GraphicsPipelineKey, mrt_mask) == 332);
static_assert(offsetof(GraphicsPipelineKey, motion_target) == 336);
static_assert(offsetof(GraphicsPipelineKey, depth_state) == 340);
static_assert(offsetof(GraphicsPipelineKey, raster_state) == 344);

/// The blend state of colour attachment `index` of the key: the console's
/// MIN and MAX forms that Vulkan has no factors for rewritten, squared
/// outputs blended with (ONE, ONE), and colour factors that read an alpha the
/// shader mask drops corrected. All four components are written when the
/// write mask is dynamic.
vk::PipelineColorBlendAttachmentState MakeBlendAttachment(const GraphicsPipelineKey& key, u32 index,
                                                          bool dynamic_write_mask);

/// The key's entry for a vertex attribute whose V# has `word3` as its fourth
/// word (a typed load's own formats already put in): the Vulkan format of its
/// data format (bits 15-18, 7 read as 6 and 8 as 9) and number format (bits
/// 12-14, the scaled and integer forms read as the formats a vertex input
/// takes), undefined for none.
vk::Format KeyVertexFormat(u32 word3);

/// Fills the key's `vertex_formats` in attribute order from the V#s the
/// vertex program's user data leads to. Only for devices without vertex-input
/// dynamic state, where the pipeline's vertex inputs are static state: draws
/// whose attributes differ in format must not share a pipeline there. The
/// stage set-up refuses draws of more than 32 attributes before.
void FillKeyVertexFormats(GraphicsPipelineKey& key, const Shader::Info& vs,
                          const Shader::Gcn::FetchShaderData& fetch);

/// The runtime info of a stage a draw does not run: zero but for its
/// logical stage and the hardware stage that would run it. A draw without a
/// pixel program has this fragment record: no inputs, no discard, no helper
/// inputs.
Shader::RuntimeInfo EmptyRuntimeInfo(Shader::SwStage stage);

/// Whether a pipeline without a fragment program needs the discard-only
/// fragment stage: the profile emulates clip distances and the vertex stage's
/// runtime info has user clip planes (no geometry stage) or clip-distance
/// outputs (no tessellation). All of it is the draw's own state that its
/// key names (the vertex runtime info is part of the vertex stage key), so
/// a pipeline built live and one rebuilt from its record agree.
bool NeedsDiscardFragment(const Shader::Profile& profile, const GraphicsPipelineKey& key,
                          const Shader::RuntimeInfo& vs_runtime);

class GraphicsPipeline : public Pipeline {
public:
    template <typename T>
    using List32 = boost::container::static_vector<T, 32>;

    /// The per-pipeline state kept with the pipeline on disk.
    struct SerializationSupport {
        List32<vk::VertexInputAttributeDescription> vertex_attributes;
        List32<vk::VertexInputBindingDescription> vertex_bindings;
        List32<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        vk::PipelineMultisampleStateCreateInfo multisample_state{};
        std::vector<u32> tess_control_spirv;
        std::vector<u32> tess_eval_spirv;
        std::vector<u32> discard_fragment_spirv;
    };

    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key,
                     vk::PipelineCache pipeline_cache,
                     std::span<const Shader::Info* const, Shader::NumSwStages> infos,
                     std::span<const Shader::RuntimeInfo, Shader::NumSwStages> runtime_infos,
                     std::optional<Shader::Gcn::FetchShaderData> fetch_shader,
                     std::span<const vk::ShaderModule> modules, SerializationSupport& sdata,
                     bool preloading, bool deferred, PipelineLayoutCache* layouts = nullptr);
    ~GraphicsPipeline() override;

    /// Creates the Vulkan pipeline; a failure logs and leaves the handle null.
    void Build(vk::PipelineCache pipeline_cache, const SerializationSupport& sdata,
               bool discard_fragment);
    /// Runs the pending deferred build (once, on a build worker) and marks
    /// the pipeline ready.
    void BuildDeferred();

    /// The vertex inputs of the fetch shader's attributes, read through the
    /// vertex stage's user data.
    template <typename Attribute, typename Binding>
    void GetVertexInputs(List32<Attribute>& attributes, List32<Binding>& bindings,
                         List32<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                         List32<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                         u32 step_rate_1) const;

    const GraphicsPipelineKey& GetKey() const { return key; }
    const std::optional<Shader::Gcn::FetchShaderData>& GetFetchShader() const { return fetch_shader; }
    bool IsReady() const { return ready.load(std::memory_order_acquire); }

private:
    struct DeferredBuild {
        vk::PipelineCache pipeline_cache;
        SerializationSupport sdata;
        bool discard_fragment;
    };

    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    std::array<vk::ShaderModule, Shader::NumSwStages> modules{};
    std::unique_ptr<DeferredBuild> deferred_build;
    std::atomic<bool> ready{true};
    Shader::HwFragmentRuntimeInfo fs_info{};
};

} // namespace Vulkan
