#pragma once

// A compute pipeline: one compiled compute shader with its descriptor-set
// layout and pipeline layout, always built in the constructor. A failed build
// leaves a null handle, and the pipeline cache gives it to no dispatch.

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace Vulkan {

/// The identity of a compute pipeline: the stage key of its program's permutation.
using ComputePipelineKey = u64;

class ComputePipeline : public Pipeline {
public:
    /// What the on-disk cache keeps with a compute pipeline: nothing.
    struct SerializationSupport {};

    /// The module belongs to the program the pipeline cache keeps. With
    /// `layouts` the layouts come from there (Pipeline).
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey key, const Shader::Info& info, vk::ShaderModule module,
                    SerializationSupport& sdata, bool preloading,
                    PipelineLayoutCache* layouts = nullptr);
    ~ComputePipeline() override;

    ComputePipelineKey Key() const { return key; }

private:
    ComputePipelineKey key;
};

} // namespace Vulkan
