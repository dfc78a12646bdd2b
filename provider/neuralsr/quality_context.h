/*
 * Declares the upscaler in two layers. The class in fsr4core holds the Vulkan objects, the model's
 * buffers and images, and the per-frame slots; the fsr4 part holds pass tables and two free
 * recorders that receive what they need as plain handles, addresses and function pointers.
 * Construction takes the model files and the largest extents, and record() then takes one frame's
 * images and constants at a time. Since recording and GPU execution are apart in time, a slot's
 * descriptors, constants and views must stay unchanged until the GPU has finished with them.
 */
#pragma once

// One instance of the INT8 upscaling model on the host's device: the pass
// pipelines, the initializer and weights, the history and exposure images,
// and eight frame slots (descriptor buffers, constants, completion event)
// so that eight upscales can be in flight at once. Recording writes into the
// host's command buffer only; the host submits it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "descriptor_layout.h"
#include "device_dispatch.h"
#include "gpu_memory.h"
#include "provider_api.h"

namespace fsr4core {

// The fixed underlying type lets any 32-bit value be cast to this enum, so a value outside 0 to 3
// can reach color_space_name.
enum class ColorSpace : uint32_t { Linear = 0, Nonlinear = 1, Srgb = 2, Pq = 3 };

/// "linear", "nonlinear", "srgb", "pq"; throws std::invalid_argument for
/// any other value.
const char* color_space_name(ColorSpace space);

/// The constant block the shaders read (104 bytes).
struct OptimizedConstants {
    float outputTexelSize[2];
    float upscaleRatio[2];
    float renderScale[2];
    float jitter[2];
    float motionScale[2];
    float maxOutputExtent[2];
    float maxRenderExtent[2];
    // Keeps outputExtent at 0x40; without these 8 bytes it would move to 0x38.
    uint32_t reserved0[2];
    uint32_t outputExtent[2];
    uint32_t resetHistory;
    uint32_t renderExtent[2];
    float preExposureValue;
    float previousPreExposure;
    uint32_t reserved1[3];
};
// The members are 4-byte scalars without padding. Seven float pairs and reserved0 fill 64 bytes,
// so outputExtent starts at 0x40, and resetHistory at 0x48 puts renderExtent at 0x4C. That is no
// multiple of 8: an 8-byte aligned vector type in its place would move to 0x50 and shift the
// fields behind it.
static_assert(sizeof(OptimizedConstants) == 104);
static_assert(offsetof(OptimizedConstants, outputExtent) == 0x40 &&
              offsetof(OptimizedConstants, resetHistory) == 0x48 &&
              offsetof(OptimizedConstants, preExposureValue) == 0x54 &&
              offsetof(OptimizedConstants, previousPreExposure) == 0x58);

/// The built-in exposure pass used when the host supplies its exposure.
extern const std::vector<uint32_t>& external_exposure_spirv();

class QualityContext final : public fsr4vk::ContextModel {
public:
    struct Frame {
        Buffer sampler_descriptors;
        Buffer image_descriptors;
        Buffer buffer_descriptors;
        Buffer constants;
        // An event can be set by the recorded commands themselves, which suits a recorder that
        // leaves submission to the host and so has no fence of its own.
        VkEvent event = VK_NULL_HANDLE;
        bool in_flight = false;
        bool descriptors_written = false;
        bool profile_pending = false;
        uint32_t query_base = 0;
        uint32_t output_size[2]{};
        uint32_t render_size[2]{};
        uint64_t number = 0;
        uint32_t color_space = 0;
        // These are raw handles: clearing the vector destroys no view, and a view must outlive the
        // GPU work that uses it.
        std::vector<VkImageView> views;
    };

    // The two optional flags have three states, so a caller that does not know a setting (nullopt)
    // differs from one that knows it is off (false). The destructor does not run for an object
    // whose constructor throws, so raw handles made before a failure are freed only by an explicit
    // release.
    QualityContext(VkPhysicalDevice physicalDevice, VkDevice device,
                   const std::filesystem::path& modelDir,
                   const std::filesystem::path& initializersFile,
                   const std::filesystem::path& weightsFile, bool generalLayout,
                   PFN_vkGetDeviceProcAddr getDeviceProcAddr, uint32_t maxRenderWidth,
                   uint32_t maxRenderHeight, uint32_t maxOutputWidth, uint32_t maxOutputHeight,
                   uint32_t apiVersion, bool externalExposure, bool fsr411,
                   std::optional<bool> robustBufferAccess,
                   std::optional<bool> nativeMixedDotEnabled,
                   std::function<void(const std::string&)> log, uint32_t queueFamilyIndex);
    ~QualityContext() override;
    // A copy would hold the same Vulkan handles and the same FILE pointer, and both objects would
    // then free them. Deleting the copies also suppresses the implicit moves, so a context stays
    // at one address.
    QualityContext(const QualityContext&) = delete;
    QualityContext& operator=(const QualityContext&) = delete;

    void release() noexcept;
    bool set_color_space(ColorSpace space);
    uint64_t owned_allocation_bytes() const override;
    VkPipeline create_pipeline(const std::vector<uint32_t>& spirv, const char* name);

    // The constants arrive by value, so filling in or changing fields while recording does not
    // alter the caller's block.
    void record(VkCommandBuffer commandBuffer, Image color, Image depth, Image motionVectors,
                Image exposure, Image output, OptimizedConstants constants);
    // An exception leaving this function would end the process through std::terminate, so failures
    // have to be handled inside it.
    void collect_profile(Frame& frame) noexcept;

    // Read by the dispatch for its log lines and by tests.
    bool native_mixed_dot = false;
    std::vector<Buffer> buffers;
    std::vector<Image> images;
    std::array<Frame, 8> frames{};
    uint64_t frame_index = 0;
    // Returns a reference into this object, which is valid only as long as the context lives.
    const fsr4vk::DescriptorLayout& layout() const { return descriptor_layout; }
    const std::filesystem::path& profile_file() const { return profile_path; }
    uint32_t model_width() const { return model_size[0]; }
    uint32_t model_height() const { return model_size[1]; }

private:
    void build(const std::filesystem::path& modelDir, const std::filesystem::path& initializersFile,
               const std::filesystem::path& weightsFile, uint32_t maxRenderWidth,
               uint32_t maxRenderHeight, uint32_t maxOutputWidth, uint32_t maxOutputHeight,
               std::optional<bool> robustBufferAccess, std::optional<bool> nativeMixedDotEnabled,
               uint32_t queueFamilyIndex);
    void start_profile(const std::filesystem::path& modelDir, uint32_t queueFamilyIndex);
    void create_binding_model();
    // For vkGetDescriptorEXT the size must be the one the device reports for that descriptor type;
    // it differs between devices and cannot be a constant.
    void write_descriptor(Buffer& target, uint64_t set, uint32_t index,
                          const VkDescriptorGetInfoEXT& info, uint64_t size);
    void write_image(Buffer& target, uint32_t index, VkImageView view, bool storage);
    void bind_descriptor_buffers(VkCommandBuffer cb, const std::array<uint64_t, 3>& addresses);
    uint64_t address_of(Buffer& buffer);
    VkImageView view_for(Frame& frame, Image& image);
    // The 64-bit stage and access flags belong to synchronization2, so they go with
    // vkCmdPipelineBarrier2 and not with the older barrier call.
    void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                 VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                 VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess);
    void log_line(const std::string& text) const;

    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    fsr4vk::CoreDispatch vk{};
    fsr4vk::DeviceDispatch device_dispatch{};
    std::optional<fsr4vk::DescriptorDispatch> descriptor_dispatch;
    fsr4vk::DescriptorLayout descriptor_layout{};
    VkSampler sampler = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    // A set layout with embedded samplers needs no descriptor buffer behind it, so there can be
    // more layouts than the three buffer addresses.
    std::array<VkDescriptorSetLayout, 4> set_layouts{};
    std::vector<VkShaderModule> shader_modules;
    std::vector<VkPipeline> pass_pipelines;
    std::vector<VkPipeline> owned_pipelines;
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    std::function<void(const std::string&)> log;
    std::array<VkPipeline, 8> color_pipelines{};
    std::filesystem::path colors_dir;
    ColorSpace color_space = ColorSpace::Linear;
    std::vector<uint8_t> weights;
    bool fsr411 = false;
    uint32_t model_size[2] = {1920, 1080};
    bool has_history = false;
    bool general_layout = false;
    bool external_exposure = false;
    VkQueryPool query_pool = VK_NULL_HANDLE;
    // Nanoseconds per timestamp tick: at 10.0, a difference of 250000 ticks is 2.5 ms.
    double timestamp_period_ns = 0.0;
    std::filesystem::path profile_path;
    std::FILE* profile_stream = nullptr;  ///< opened exclusively, owner-only
    uint32_t queries_per_frame = 0;
    // All bits set is no real family index; it equals VK_QUEUE_FAMILY_IGNORED.
    uint32_t queue_family = 0xFFFFFFFFu;
    // In Vulkan, 0 means that the queue family cannot write timestamps.
    uint32_t timestamp_valid_bits = 0;
    uint32_t last_query_base = 0;
    uint64_t frame_counter = 0;
    std::string preset;
    float last_pre_exposure = 0.0f;
};

} // namespace fsr4core

namespace fsr4 {

struct QualityPass {
    const char* name;
    const char* legacy_module;
    uint32_t groups_1080p[2];
    uint32_t push[2];
    // Must not exceed 2, the room in push.
    uint32_t push_count;
};

extern const std::array<QualityPass, 14> kQualityPasses;
extern const std::array<const char*, 27> k411PassNames;
extern const std::array<uint32_t, 13> k411BorderDivisors;
extern const std::array<uint32_t, 17> k411TensorDivisors;

/// Group counts of one 4.1.1 pass, x in the low half.
uint64_t fsr411_dispatch(uint32_t pass, uint32_t width, uint32_t height, uint32_t modelWidth,
                         uint32_t modelHeight);

/// The functions a pass recorder calls besides the descriptor-buffer ones.
struct PassFunctions {
    PFN_vkCmdBindPipeline bindPipeline;
    PFN_vkCmdPushConstants pushConstants;
    PFN_vkCmdDispatch dispatch;
};

// The span only borrows the pipeline handles. The Vulkan entry points come in as arguments, so the
// recorder depends on no globally loaded functions.
void record_quality_frame(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                          std::span<const VkPipeline> pipelines,
                          const std::array<uint64_t, 3>& descriptorBufferAddresses,
                          uint64_t constantsAddress, VkImage history0, VkImage history1,
                          VkImage intermediate, PFN_vkCmdBindDescriptorBuffersEXT bindBuffers,
                          PFN_vkCmdSetDescriptorBufferOffsetsEXT setOffsets,
                          PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT bindSamplers,
                          VkQueryPool queryPool, uint32_t firstQuery, uint32_t outputWidth,
                          uint32_t outputHeight, PFN_vkCmdPipelineBarrier2 pipelineBarrier,
                          PFN_vkCmdWriteTimestamp2 writeTimestamp, const PassFunctions& pass);

// Differs from record_quality_frame in taking the model extent as well, the pair that
// fsr411_dispatch needs for its group counts.
void record_fsr411_frame(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                         std::span<const VkPipeline> pipelines,
                         const std::array<uint64_t, 3>& descriptorBufferAddresses,
                         uint64_t constantsAddress, VkImage history0, VkImage history1,
                         VkImage intermediate, PFN_vkCmdBindDescriptorBuffersEXT bindBuffers,
                         PFN_vkCmdSetDescriptorBufferOffsetsEXT setOffsets,
                         PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT bindSamplers,
                         VkQueryPool queryPool, uint32_t firstQuery, uint32_t outputWidth,
                         uint32_t outputHeight, uint32_t modelWidth, uint32_t modelHeight,
                         PFN_vkCmdPipelineBarrier2 pipelineBarrier,
                         PFN_vkCmdWriteTimestamp2 writeTimestamp, const PassFunctions& pass);

} // namespace fsr4
