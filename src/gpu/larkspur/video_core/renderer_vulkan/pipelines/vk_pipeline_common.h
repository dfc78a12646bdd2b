#pragma once

// The base of graphics and compute pipelines: the pipeline, its layout and
// its descriptor-set layout, the shader infos of its stages, and the binding
// of a draw's or dispatch's resources. Every pipeline has one descriptor set
// (set 0) and one 128-byte push-constant range at offset 0. Its descriptors
// are pushed when they fit the device's push-descriptor limit, else a set is
// committed from the descriptor heap, written at once and bound. Pipelines
// built with a layout cache share their two layouts with every pipeline of
// the cache whose bindings agree (Vulkan's layout compatibility): a change
// between them keeps the bound descriptors and push constants.

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/stage.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Shader {
struct Info;
struct Profile;
struct PushData;
} // namespace Shader

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;

/// The Vulkan stage bit of each logical stage (fragment, tessellation
/// control, tessellation evaluation, vertex, geometry, compute).
inline constexpr std::array<vk::ShaderStageFlagBits, Shader::NumSwStages> LogicalStageToStageBit{
    vk::ShaderStageFlagBits::eFragment,
    vk::ShaderStageFlagBits::eTessellationControl,
    vk::ShaderStageFlagBits::eTessellationEvaluation,
    vk::ShaderStageFlagBits::eVertex,
    vk::ShaderStageFlagBits::eGeometry,
    vk::ShaderStageFlagBits::eCompute,
};

using DescriptorSetLayoutBindings = boost::container::small_vector<vk::DescriptorSetLayoutBinding, 32>;

/// The descriptor-set layouts and pipeline layouts of the pipelines built
/// with it, one pair for each set of bindings (their numbers, types, counts
/// and stages), push-descriptor choice and push-constant stages. It outlives
/// those pipelines and destroys the layouts when it goes. Safe from several
/// threads (pipelines are built on the preload workers).
class PipelineLayoutCache {
public:
    struct Layouts {
        vk::DescriptorSetLayout set;
        vk::PipelineLayout pipeline;
    };

    explicit PipelineLayoutCache(const Instance& instance);
    ~PipelineLayoutCache();
    PipelineLayoutCache(const PipelineLayoutCache&) = delete;
    PipelineLayoutCache& operator=(const PipelineLayoutCache&) = delete;

    /// The layouts of those bindings, made the first time (set 0 of the
    /// bindings, push descriptors when asked, one push-constant range of the
    /// push data at offset 0 for `push_stages`); fatal on failure, `what`
    /// naming the pipeline kind.
    Layouts Get(const DescriptorSetLayoutBindings& bindings, bool push_descriptors,
                vk::ShaderStageFlags push_stages, const char* what);
    /// Makes such a pair, owned by the caller; fatal on failure.
    static Layouts Make(vk::Device device, const DescriptorSetLayoutBindings& bindings,
                        bool push_descriptors, vk::ShaderStageFlags push_stages, const char* what);
    /// The pairs made so far.
    size_t Size() const;

private:
    const Instance& instance;
    mutable std::mutex mutex;
    std::map<std::vector<u32>, Layouts> layouts;
};

class Pipeline {
public:
    /// The pipeline cache is not kept. With `layouts` the pipeline takes its
    /// layouts from there, else it makes its own.
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             const Shader::Profile& profile, vk::PipelineCache pipeline_cache, bool is_compute,
             PipelineLayoutCache* layouts = nullptr);
    /// Destroys the pipeline, and the descriptor-set and pipeline layouts
    /// when they are its own.
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    vk::Pipeline Handle() const { return pipeline; }
    vk::PipelineLayout GetLayout() const { return pipeline_layout; }
    vk::DescriptorSetLayout GetDescriptorSetLayout() const { return desc_layout; }
    const std::array<const Shader::Info*, Shader::NumSwStages>& GetStages() const { return stages; }
    bool UsesPushDescriptors() const { return uses_push_descriptors; }
    bool IsCompute() const { return is_compute; }
    vk::PipelineBindPoint BindPoint() const {
        return is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    }
    vk::ShaderStageFlags PushStageFlags() const {
        return is_compute ? vk::ShaderStageFlagBits::eCompute : vk::ShaderStageFlagBits::eAllGraphics;
    }

    /// Records the push data and the descriptor writes for the next draw or
    /// dispatch on the scheduler. Recorded commands hold copies, so the
    /// caller may reuse its vector and info arrays as soon as this returns.
    /// Without push descriptors every write's target set is filled in the
    /// caller's vector.
    void BindResources(std::vector<vk::WriteDescriptorSet>& set_writes,
                       const Shader::PushData& push_data) const;
    /// The push data alone, as BindResources records it.
    void PushConstants(const Shader::PushData& push_data) const;
    /// The descriptor writes alone, as BindResources records them (nothing
    /// without writes).
    void PushDescriptors(std::vector<vk::WriteDescriptorSet>& set_writes) const;

    /// The names of the pipeline's shaders in logical-stage order, joined by ",".
    std::string GetDebugString() const;

    /// Appends the bindings of one stage's resources from binding n on:
    /// buffers, then images (one slot per mip level for mip fall-back
    /// arrays), then samplers, all with the stage's bit.
    static void AddStageBindings(const Shader::Info& info, DescriptorSetLayoutBindings& bindings,
                                 u32& n);

protected:
    /// Decides push descriptors (n slots below the device's limit) and makes
    /// the descriptor-set layout and the pipeline layout (set 0 and the
    /// push-constant range), or with a layout cache takes them from there;
    /// `what` names the pipeline kind in the fatal message.
    void CreateLayouts(const DescriptorSetLayoutBindings& bindings, u32 slots, const char* what);

    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    const Shader::Profile& profile;
    vk::Pipeline pipeline;
    vk::PipelineLayout pipeline_layout;
    vk::DescriptorSetLayout desc_layout;
    PipelineLayoutCache* layout_cache = nullptr;
    std::array<const Shader::Info*, Shader::NumSwStages> stages{};
    bool uses_push_descriptors = false;
    bool is_compute = false;
};

/// Whether the device wants a required subgroup size of 64 chained to a stage
/// of that kind: the subgroup-size control feature, a maximum of at least 64
/// and the stage in the device's required-subgroup-size stages.
bool WantsSubgroupSize64(const Instance& instance, vk::ShaderStageFlagBits stage);

} // namespace Vulkan
