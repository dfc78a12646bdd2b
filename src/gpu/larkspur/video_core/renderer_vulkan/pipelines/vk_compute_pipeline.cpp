/*
 * Builds a compute pipeline in the constructor: the shader's resources give the descriptor-set and
 * pipeline layouts, and the module is then compiled against them through the given Vulkan pipeline
 * cache.
 */
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"

namespace Vulkan {

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey key_,
                                 const Shader::Info& info, vk::ShaderModule module,
                                 SerializationSupport&, bool, PipelineLayoutCache* layouts)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, true, layouts},
      key{key_} {
    // The address is kept, not a copy, so `info` has to outlive the pipeline.
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &info;
    const std::string debug = GetDebugString();

    DescriptorSetLayoutBindings bindings;
    u32 slots = 0;
    AddStageBindings(info, bindings, slots);
    CreateLayouts(bindings, slots, "compute");
    const vk::Device device = instance.GetDevice();
    // A layout from the shared cache may serve several pipelines, so it isn't named after one of
    // them.
    if (layout_cache == nullptr) {
        SetObjectName(device, pipeline_layout, "Compute PipelineLayout {}", debug);
    }

    // Declared outside the condition because the stage points to it until the create call returns.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    vk::PipelineShaderStageCreateInfo stage{{}, vk::ShaderStageFlagBits::eCompute, module, "main"};
    if (WantsSubgroupSize64(instance, vk::ShaderStageFlagBits::eCompute)) {
        stage.pNext = &subgroup_size;
    }
    const vk::ComputePipelineCreateInfo create{{}, stage, pipeline_layout};
    // The lambda limits the timer's life to the driver's compile.
    auto [result, handle] = [&] {
        const CompileTimer counted;
        return device.createComputePipeline(pipeline_cache, create);
    }();
    if (result == vk::Result::eSuccess) {
        pipeline = handle;
        SetObjectName(device, pipeline, "Compute Pipeline {}", debug);
        return;
    }
    // A failure is logged rather than thrown, and `pipeline` is left unassigned.
    LOG_ERROR("Render.Vulkan", "Failed to create compute pipeline {}: {}; its dispatches are skipped",
              debug, vk::to_string(result));
    if (handle) {
        device.destroyPipeline(handle);
    }
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
