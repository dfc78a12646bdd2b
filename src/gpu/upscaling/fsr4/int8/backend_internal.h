/*
 * Keeps the whole state of one back-end context in a single fixed-size struct, BackendContext,
 * whose arrays are paired with counts instead of growing on the heap. FfxInterface carries it as
 * an opaque device pointer, and ContextOf turns that back into the struct for the table callbacks.
 * CreateBackendContext builds the pipelines from the module copies, ScheduleJob appends to the job
 * queue, and ExecuteJobs records the queue for the open frame slot and then closes that slot. Jobs
 * and uploads name resources by index, so moving an entry means rewriting the indices that point
 * at it.
 */
#pragma once

// The records of the INT8 back end inside the caller's scratch block, shared
// by its units: creation and frames (backend.cpp), the pass layout check
// (reflect.cpp), pipelines and job recording (jobs.cpp).

#include <cstdint>
#include <vector>

#include "gpu/upscaling/fsr4/int8/fsr4_int8_backend.h"

namespace Fsr4Int8 {

// Also sizes the index map in UnregisterResources, so a resource index has to stay below it.
inline constexpr std::uint32_t MAX_RESOURCES = 192;
inline constexpr std::uint32_t MAX_EXTERNAL = 8;
inline constexpr std::uint32_t MAX_JOBS = 96;
inline constexpr std::uint32_t MAX_UPLOADS = 32;
inline constexpr std::uint32_t SLOTS = 3;
// Bytes of constants per frame slot. Three slots make a staging buffer of 3 * 524288 = 1572864
// bytes, the limit that constant references are checked against.
inline constexpr std::uint32_t WINDOW = 524288;
inline constexpr std::uint32_t STAGING_SIZE = WINDOW * SLOTS;
// One start timestamp plus one for each of PROFILE_ENTRIES dispatches: 1 + 32 = 33. The two
// constants have to change together, or a slot's stamps run into the queries of the next slot.
inline constexpr std::uint32_t QUERIES_PER_SLOT = 33;
inline constexpr std::uint32_t PROFILE_ENTRIES = 32;
// Upper bound in bytes for BackendContext. The static assertion after the struct stops the build
// once larger array limits push it past this value.
inline constexpr std::size_t SCRATCH_SIZE = 3881728;

enum class Descriptor : std::uint32_t { None, Sampler, SampledImage, StorageImage, UniformBuffer,
                                        StorageBuffer };

/// The descriptor type a pass allows at a binding.
Descriptor ExpectedDescriptorType(std::uint32_t pass, std::uint32_t binding);
VkDescriptorType ToVk(Descriptor type);

// Only the first `count` elements of bindings are meaningful, and they are packed, while present
// is indexed by the binding number itself.
struct ReflectedLayout {
    VkDescriptorSetLayoutBinding bindings[FSR4VK_BINDING_COUNT];
    std::uint32_t count = 0;
    std::uint32_t present[FSR4VK_BINDING_COUNT] = {};
};
/// The pass layout check over a module of `size` bytes; `layout` may be null.
VkResult ReflectShaderLayout(const std::uint32_t* code, std::size_t size, std::uint32_t pass,
                             const char* entry_point, ReflectedLayout* layout);

// Device entry points, called through the context. GetPipelineExecutableStatisticsKHR may be null,
// so code tests it before asking for statistics.
struct DeviceFunctions {
#define FSR4VK_DEVICE_FUNCTIONS(X)                                                               \
    X(CreateSampler) X(DestroySampler) X(CreateBuffer) X(DestroyBuffer)                          \
    X(GetBufferMemoryRequirements) X(AllocateMemory) X(FreeMemory) X(BindBufferMemory)           \
    X(BindImageMemory) X(MapMemory) X(UnmapMemory) X(CreateImage) X(DestroyImage)                \
    X(GetImageMemoryRequirements) X(CreateImageView) X(DestroyImageView)                         \
    X(CreateDescriptorPool) X(DestroyDescriptorPool) X(ResetDescriptorPool)                      \
    X(AllocateDescriptorSets) X(UpdateDescriptorSets) X(CreateDescriptorSetLayout)               \
    X(DestroyDescriptorSetLayout) X(CreatePipelineLayout) X(DestroyPipelineLayout)               \
    X(CreateShaderModule) X(DestroyShaderModule) X(CreateComputePipelines) X(DestroyPipeline)    \
    X(CreateQueryPool) X(DestroyQueryPool) X(GetQueryPoolResults) X(DeviceWaitIdle)              \
    X(CmdCopyBuffer) X(CmdPipelineBarrier) X(CmdBindPipeline) X(CmdBindDescriptorSets)           \
    X(CmdDispatch) X(CmdWriteTimestamp) X(CmdResetQueryPool) X(CmdFillBuffer)                    \
    X(CmdClearColorImage)
// Turns a list entry into a member: CreateBuffer becomes `PFN_vkCreateBuffer CreateBuffer;`. The
// list macro itself stays defined after the struct.
#define FSR4VK_DECLARE(name) PFN_vk##name name;
    FSR4VK_DEVICE_FUNCTIONS(FSR4VK_DECLARE)
#undef FSR4VK_DECLARE
    PFN_vkGetPipelineExecutableStatisticsKHR GetPipelineExecutableStatisticsKHR;
};

struct FrameSlot {
    // Copied into PendingUpload::free_after when an upload is recorded in this slot.
    std::uint64_t frame;
    std::uint32_t used;
    std::uint32_t busy;
};

struct ResourceEntry {
    std::uint32_t kind;  ///< 0 free, 1 buffer, 2 image
    VkBuffer buffer;
    VkDeviceMemory memory;
    std::uint64_t buffer_size;
    VkImage image;
    VkImageView view;
    std::uint32_t format;
    std::uint32_t width, height;
    std::uint64_t allocation_size;
    // Nonzero for an entry that belongs to the caller; UnregisterResources drops these and keeps
    // the others.
    std::uint32_t registered;
    std::uint32_t needs_first_transition;
    std::uint32_t state_bits;
    // State left by the last recorded barrier, used as the source half of the next one.
    std::uint32_t layout, stages, access;
    // State in which UnregisterResources hands the image back.
    std::uint32_t home_layout, home_stages, home_access;
    // While this is zero, no barrier is recorded for a registered image.
    std::uint32_t state_known;
    // Set once RecordJobs has moved the image to the general layout, cleared when it is returned
    // home.
    std::uint32_t acquired;
};

struct PendingUpload {
    VkBuffer buffer;
    VkDeviceMemory memory;
    // An index into BackendContext::resources, not an address; UnregisterResources rewrites it
    // when entries move.
    std::uint64_t destination;
    std::uint64_t size;
    std::uint64_t allocation_size;
    // Keeps a later ExecuteJobs from copying the same data again.
    std::uint64_t recorded;
    std::uint64_t free_after;
};

struct PassPipeline {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layout;
    // Nonzero for passes 0 and 13 to 15, whose sets are written by WriteFullSet; passes 1 to 12
    // bind at most four storage buffers.
    std::uint32_t full_pass;
    std::uint32_t present[FSR4VK_BINDING_COUNT];
};

struct ModuleCopy {
    // Null when the pass has no module.
    std::uint32_t* code;
    std::size_t size;
    const char* entry_point;
};

struct BackendContext {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    DeviceFunctions vk;
    VkPhysicalDeviceMemoryProperties memory_properties;
    VkDescriptorPool pools[SLOTS];
    VkSampler sampler;
    VkBuffer staging;
    VkDeviceMemory staging_memory;
    std::uint8_t* staging_mapped;
    std::uint64_t staging_allocation;
    FrameSlot slots[SLOTS];
    // Slot of the frame being recorded, or -1 when none is open.
    std::int32_t open_slot;
    ResourceEntry resources[MAX_RESOURCES];
    // Entries below this count can have kind 0, so readers check the kind as well as the index.
    std::uint32_t resource_count;
    Fsr4VkExternalImageState external[MAX_EXTERNAL];
    std::uint32_t external_count;
    PassPipeline pipelines[FSR4VK_PASS_COUNT];
    Fsr4VkJob jobs[MAX_JOBS];
    std::uint32_t job_count;
    PendingUpload uploads[MAX_UPLOADS];
    std::uint32_t upload_count;
    ModuleCopy modules[FSR4VK_PASS_COUNT];
    void* initializer;
    std::size_t initializer_size;
    void* pre_weights;
    std::size_t pre_weights_size;
    std::uint32_t half_float, int8, dot_product, derivatives;
    VkQueryPool query_pool;
    float timestamp_period;
    // Dispatch stamps written by the slot's last recording, not counting the start stamp.
    std::uint32_t slot_timestamps[SLOTS];
    std::uint32_t slot_passes[SLOTS][PROFILE_ENTRIES];
    double profile_ms[PROFILE_ENTRIES];
    std::uint32_t profile_count[PROFILE_ENTRIES];
    std::uint64_t profiled_frames;
};
static_assert(sizeof(BackendContext) <= SCRATCH_SIZE);

// Yields null for a null table as well as for an unset device word, so a callback needs only one
// test.
inline BackendContext* ContextOf(FfxInterface* table) {
    return table != nullptr ? reinterpret_cast<BackendContext*>(table->device) : nullptr;
}

/// Whether the environment variable begins with '1'.
bool Switch(const char* name);

const char* PassName(std::uint32_t pass);
VkFormat SurfaceFormat(std::uint32_t format);

VkResult MakeBuffer(BackendContext& c, VkDeviceSize size, VkBufferUsageFlags usage,
                    VkMemoryPropertyFlags properties, VkBuffer& buffer, VkDeviceMemory& memory,
                    std::uint64_t& allocation_size);
void DestroyResource(BackendContext& c, ResourceEntry& entry);
void DestroyUpload(BackendContext& c, PendingUpload& upload);
void DestroyPipelines(BackendContext& c);
void ImageBarrier(BackendContext& c, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                  VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages);

// Table slots of jobs.cpp.
std::int32_t CreateBackendContext(FfxInterface*, std::uint32_t, const void*, std::uint32_t*);
std::int32_t DestroyBackendContext(FfxInterface*, std::uint32_t);
std::int32_t UnregisterResources(FfxInterface*, VkCommandBuffer, std::uint32_t);
std::int32_t CreatePipeline(FfxInterface*, std::uint32_t, std::uint32_t, const Fsr4VkPipelineDesc*,
                            std::uint32_t, Fsr4VkPipelineState*);
std::int32_t DestroyPipeline(FfxInterface*, Fsr4VkPipelineState*, std::uint32_t);
std::int32_t ScheduleJob(FfxInterface*, const Fsr4VkJob*);
std::int32_t ExecuteJobs(FfxInterface*, VkCommandBuffer, std::uint32_t);

} // namespace Fsr4Int8
