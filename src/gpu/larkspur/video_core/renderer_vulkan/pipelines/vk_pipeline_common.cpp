/*
 * Builds the descriptor-set and pipeline layouts that pipelines use, and records their push
 * constants and descriptor writes for a draw or dispatch. A pipeline's layouts are settled in
 * CreateLayouts, from bindings that AddStageBindings numbers stage by stage, and come either from
 * a shared cache guarded by a mutex or from a pair the pipeline owns. That step also fixes whether
 * descriptors are pushed or go through a heap set, and PushDescriptors follows the choice on each
 * call. CreateLayouts must therefore run before anything is bound.
 */
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace Vulkan {

PipelineLayoutCache::PipelineLayoutCache(const Instance& instance_) : instance{instance_} {}

// Takes no lock and does not wait for the device, so the pipelines built with the cache, and the
// threads building them, must be done before it goes.
PipelineLayoutCache::~PipelineLayoutCache() {
    const vk::Device device = instance.GetDevice();
    for (const auto& [key, pair] : layouts) {
        device.destroyPipelineLayout(pair.pipeline);
        device.destroyDescriptorSetLayout(pair.set);
    }
}

PipelineLayoutCache::Layouts PipelineLayoutCache::Get(const DescriptorSetLayoutBindings& bindings,
                                                      bool push_descriptors,
                                                      vk::ShaderStageFlags push_stages,
                                                      const char* what) {
    // No binding has immutable samplers: number, type, count and stages say
    // all of it.
    std::vector<u32> key;
    // Two words for the call and four for each binding: three bindings give 14. Order counts, so
    // the same bindings listed in another order get a pair of their own.
    key.reserve(2 + 4 * bindings.size());
    key.push_back(push_descriptors ? 1 : 0);
    key.push_back(static_cast<u32>(push_stages));
    for (const vk::DescriptorSetLayoutBinding& binding : bindings) {
        ASSERT(binding.pImmutableSamplers == nullptr);
        key.push_back(binding.binding);
        key.push_back(static_cast<u32>(binding.descriptorType));
        key.push_back(binding.descriptorCount);
        key.push_back(static_cast<u32>(binding.stageFlags));
    }
    // Held through Make as well, so two threads asking for the same new bindings cannot both
    // create a pair and leak one when emplace finds the key taken. The key is built before the
    // lock since it needs only the arguments.
    std::scoped_lock lock{mutex};
    if (const auto found = layouts.find(key); found != layouts.end()) {
        return found->second;
    }
    const Layouts made = Make(instance.GetDevice(), bindings, push_descriptors, push_stages, what);
    layouts.emplace(std::move(key), made);
    return made;
}

PipelineLayoutCache::Layouts PipelineLayoutCache::Make(vk::Device device,
                                                       const DescriptorSetLayoutBindings& bindings,
                                                       bool push_descriptors,
                                                       vk::ShaderStageFlags push_stages,
                                                       const char* what) {
    vk::DescriptorSetLayoutCreateInfo set_info{};
    // Vulkan forbids allocating a set from a layout with this flag and pushing into one without
    // it, which is why the choice is part of the cache key.
    if (push_descriptors) {
        set_info.flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR;
    }
    set_info.bindingCount = static_cast<u32>(bindings.size());
    set_info.pBindings = bindings.data();
    auto [set_result, set] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}",
               what, vk::to_string(set_result));
    // PushConstants later pushes the same size at the same offset. Its stages must match these
    // too, as Vulkan wants every stage of an overlapping range named in the push; CreateLayouts
    // and PushConstants both take them from PushStageFlags.
    const vk::PushConstantRange range{push_stages, 0, sizeof(Shader::PushData)};
    const vk::PipelineLayoutCreateInfo layout_info{{}, 1, &set, 1, &range};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create {} pipeline layout: {}",
               what, vk::to_string(layout_result));
    return {set, layout};
}

size_t PipelineLayoutCache::Size() const {
    std::scoped_lock lock{mutex};
    return layouts.size();
}

Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   const Shader::Profile& profile_, vk::PipelineCache, bool is_compute_,
                   PipelineLayoutCache* layouts)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_},
      layout_cache{layouts}, is_compute{is_compute_} {}

// Null handles are skipped, so this also works when a derived constructor throws before its
// layouts or pipeline exist.
Pipeline::~Pipeline() {
    const vk::Device device = instance.GetDevice();
    // The layout cache's layouts stay for the other pipelines of that cache.
    if (desc_layout && layout_cache == nullptr) {
        device.destroyDescriptorSetLayout(desc_layout);
    }
    if (pipeline_layout && layout_cache == nullptr) {
        device.destroyPipelineLayout(pipeline_layout);
    }
    if (pipeline) {
        device.destroyPipeline(pipeline);
    }
}

// The caller passes the same n for each stage of a pipeline, which keeps the bindings unique
// across stages. With n at 0, two buffers, one image of three levels and one sampler take bindings
// 0, 1, 2 and 5, and n ends at 6.
void Pipeline::AddStageBindings(const Shader::Info& info, DescriptorSetLayoutBindings& bindings,
                                u32& n) {
    const vk::ShaderStageFlags stage_bit = LogicalStageToStageBit[static_cast<u32>(info.l_stage)];
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        bindings.push_back({n++, vk::DescriptorType::eStorageBuffer, 1, stage_bit});
    }
    for (const Shader::ImageResource& image : info.images) {
        u32 count = 1;
        if (image.mip_fallback == 1) {
            const AmdGpu::Image sharp = image.GetSharp(info);
            // Levels from base to last, both included: base 2 and last 5 give 4. A base above the
            // last level is pulled down to it, which gives 1 instead of zero or a wrapped count.
            count = sharp.LastLevel() - std::min(sharp.BaseLevel(), sharp.LastLevel()) + 1;
        }
        bindings.push_back({n, image.is_written ? vk::DescriptorType::eStorageImage
                                                : vk::DescriptorType::eSampledImage,
                            count, stage_bit});
        n += count;
    }
    for (size_t i = 0; i < info.samplers.size(); ++i) {
        bindings.push_back({n++, vk::DescriptorType::eSampler, 1, stage_bit});
    }
}

void Pipeline::CreateLayouts(const DescriptorSetLayoutBindings& bindings, u32 slots,
                             const char* what) {
    // The comparison is strict: with a limit of 32, 31 slots are pushed and 32 go to the heap. The
    // limit counts descriptors, not bindings, so an image array weighs in with its whole count.
    uses_push_descriptors = slots < instance.GetPushDescriptorProperties().maxPushDescriptors;
    const PipelineLayoutCache::Layouts layouts =
        layout_cache != nullptr
            ? layout_cache->Get(bindings, uses_push_descriptors, PushStageFlags(), what)
            : PipelineLayoutCache::Make(instance.GetDevice(), bindings, uses_push_descriptors,
                                        PushStageFlags(), what);
    desc_layout = layouts.set;
    pipeline_layout = layouts.pipeline;
}

std::string Pipeline::GetDebugString() const {
    std::string text;
    for (const Shader::Info* info : stages) {
        // Stages the pipeline does not have are null; with none set the text stays empty.
        if (info == nullptr) {
            continue;
        }
        const std::string name = PipelineCache::GetShaderName(info->stage, info->pgm_hash, {});
        text = text.empty() ? name : fmt::format("{},{}", text, name);
    }
    return text;
}

void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& set_writes,
                             const Shader::PushData& push_data) const {
    PushConstants(push_data);
    PushDescriptors(set_writes);
}

void Pipeline::PushConstants(const Shader::PushData& push_data) const {
    const vk::PipelineLayout layout = pipeline_layout;
    const vk::ShaderStageFlags stage_flags = PushStageFlags();
    // The handles and the push data are captured by value, so the command reads neither this
    // object nor the caller's data when it runs later.
    scheduler.Record([layout, stage_flags, push = push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, stage_flags, 0, sizeof(push), &push);
    });
}

void Pipeline::PushDescriptors(std::vector<vk::WriteDescriptorSet>& set_writes) const {
    if (set_writes.empty()) {
        return;
    }
    const vk::PipelineLayout layout = pipeline_layout;
    const vk::PipelineBindPoint bind_point = BindPoint();
    if (!uses_push_descriptors) {
        const vk::DescriptorSet set = desc_heap.Commit(desc_layout);
        for (vk::WriteDescriptorSet& write : set_writes) {
            write.dstSet = set;
        }
        // The writes are consumed within this call, ahead of the recorded bind, so the command
        // needs only the set's handle.
        instance.GetDevice().updateDescriptorSets(set_writes, {});
        scheduler.Record([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
        });
        return;
    }
    if (!scheduler.UsesRecorder() ||
        Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::DeferredRecording)) {
        // The command buffer takes in the writes during the call, so the caller's arrays can be
        // used directly.
        scheduler.CommandBuffer().pushDescriptorSetKHR(bind_point, layout, 0, set_writes);
        return;
    }
    // The deferred command must not point into the caller's memory: the
    // writes and everything they name go into the record chunk.
    u64 reserve = 64 * set_writes.size() + 64;
    for (const vk::WriteDescriptorSet& write : set_writes) {
        reserve += u64{write.descriptorCount} * 56 + 32;
    }
    // A write takes 64 bytes, and a descriptor at most 56 for a buffer info, an image info and a
    // texel view together; the rest is room to spare. Two writes of 1 and 3 descriptors reserve
    // 192 + 88 + 200 = 480 bytes.
    scheduler.ReserveRecordData(reserve);
    const auto copy = [&](const auto* items, u32 count) {
        using T = std::remove_cvref_t<decltype(*items)>;
        // An array that the descriptor type does not use must be null, as a non-null pointer is
        // read here for the full count.
        if (items == nullptr || count == 0) {
            return items;
        }
        void* at = scheduler.AllocateRecordData(sizeof(T) * count);
        ASSERT(at != nullptr);
        std::memcpy(at, items, sizeof(T) * count);
        return static_cast<const T*>(at);
    };
    auto* writes = static_cast<vk::WriteDescriptorSet*>(
        scheduler.AllocateRecordData(sizeof(vk::WriteDescriptorSet) * set_writes.size()));
    ASSERT(writes != nullptr);
    std::memcpy(static_cast<void*>(writes), set_writes.data(),
                sizeof(vk::WriteDescriptorSet) * set_writes.size());
    for (size_t i = 0; i < set_writes.size(); ++i) {
        vk::WriteDescriptorSet& write = writes[i];
        // After the block copy these pointers still lead to the caller's arrays, so each is
        // replaced by its copy before the command is recorded.
        write.pBufferInfo = copy(write.pBufferInfo, write.descriptorCount);
        write.pImageInfo = copy(write.pImageInfo, write.descriptorCount);
        write.pTexelBufferView = copy(write.pTexelBufferView, write.descriptorCount);
    }
    const u32 count = static_cast<u32>(set_writes.size());
    scheduler.Record([bind_point, layout, writes, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, writes);
    });
}

bool WantsSubgroupSize64(const Instance& instance, vk::ShaderStageFlagBits stage) {
    const auto& props = instance.GetVk13Properties();
    return instance.Reported().vk13.subgroupSizeControl && props.maxSubgroupSize >= 64 &&
           (props.requiredSubgroupSizeStages & stage) == stage;
}

} // namespace Vulkan
