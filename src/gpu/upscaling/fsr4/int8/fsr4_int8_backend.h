#pragma once

// The FSR 4 INT8 Vulkan back end: sixteen compute passes of the model, the
// images and buffers it keeps between frames, three frames in flight with a
// descriptor pool and a 512 KiB constant window each, and a queue of GPU
// jobs recorded into the caller's command buffer. The upscaler context
// (fsr4_v07_context.h) reaches it only through the FfxInterface table that
// ffxFsr4VkCreateContext fills; the FSR 4 front creates it, announces its
// images per frame, opens and retires frames and destroys it.
//
// Public functions return VkResult values; the table callbacks return the
// FidelityFX SDK's error codes (FSR4VK_FFX_*). Not thread-safe: one
// recording thread per context.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

extern "C" {

enum : std::int32_t {
    FSR4VK_FFX_OK = 0,
    FSR4VK_FFX_INVALID_POINTER = static_cast<std::int32_t>(0x80000000u),
    FSR4VK_FFX_INVALID_SIZE = static_cast<std::int32_t>(0x80000002u),
    FSR4VK_FFX_INVALID_ENUM = static_cast<std::int32_t>(0x80000009u),
    FSR4VK_FFX_INVALID_ARGUMENT = static_cast<std::int32_t>(0x8000000Au),
    FSR4VK_FFX_OUT_OF_RANGE = static_cast<std::int32_t>(0x8000000Bu),
    FSR4VK_FFX_BACKEND_API_ERROR = static_cast<std::int32_t>(0x8000000Du),
};

inline constexpr std::uint32_t FSR4VK_PASS_COUNT = 16;
inline constexpr std::uint32_t FSR4VK_BINDING_COUNT = 44;
inline constexpr std::uint32_t FSR4VK_EFFECT_ID = 22;
inline constexpr std::uint32_t FSR4VK_INVALID_INDEX = 0xFFFFFFFFu;
/// Resource states of the FidelityFX API that registration checks.
inline constexpr std::uint32_t FSR4VK_STATE_UNORDERED_ACCESS = 2;
inline constexpr std::uint32_t FSR4VK_STATE_COMPUTE_READ = 4;

/// One pass's SPIR-V module. A pass without a module has a null pointer and size 0.
struct Fsr4VkPassModule {
    const std::uint32_t* code;
    std::size_t size;          ///< bytes
    const char* entry_point;   ///< null: "main"
};

/// Physical-device queries of the back end: null members (or a null table)
/// take the Vulkan loader's. Tests answer the feature query here.
struct Fsr4VkDeviceQueries {
    PFN_vkGetPhysicalDeviceFeatures2 get_features2;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions;
    PFN_vkGetPhysicalDeviceFormatProperties get_format_properties;
    PFN_vkGetPhysicalDeviceProperties get_properties;
    PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties;
};

struct Fsr4VkCreateDesc {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    Fsr4VkPassModule passes[FSR4VK_PASS_COUNT];
    const void* initializer;
    std::size_t initializer_size;
    const void* pre_weights;
    std::size_t pre_weights_size;
    void* scratch;
    std::size_t scratch_size;
    /// Optional (null: the loader's), after the published fields.
    const Fsr4VkDeviceQueries* queries;
};

/// The caller's announcement of one of its images for the frame (48 bytes).
struct Fsr4VkExternalImageState {
    std::uint32_t size;  ///< 48
    std::uint32_t reserved;
    VkImage image;
    VkImageView view;
    std::uint32_t current_layout;
    std::uint32_t current_stages;
    std::uint32_t current_access;
    std::uint32_t home_layout;
    std::uint32_t home_stages;
    std::uint32_t home_access;
};
static_assert(sizeof(Fsr4VkExternalImageState) == 48);

/// The FidelityFX API's resource record: handle (a VkImageView for
/// textures, a VkBuffer for buffers), description, state bits.
struct Fsr4ApiResourceDescription {
    std::uint32_t type;  ///< 0 buffer, 1 one-, 2 two-dimensional texture
    std::uint32_t format;
    std::uint32_t width;  ///< byte size for buffers
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t mip_count;
    std::uint32_t flags;
    std::uint32_t usage;
};
struct Fsr4ApiResource {
    void* resource;
    Fsr4ApiResourceDescription description;
    std::uint32_t state;
};
static_assert(sizeof(Fsr4ApiResource) == 48);

struct Fsr4VkResourceCreateDesc {
    std::uint32_t type;  ///< 0 buffer, 1 one-, 2 two-dimensional texture
    std::uint32_t format;  ///< FidelityFX surface format
    std::uint32_t width;
    std::uint32_t height;
    const void* initial_data;
    std::uint64_t size;
};

struct Fsr4VkConstantRef {
    std::uint64_t offset;  ///< into the constant staging buffer
    std::uint64_t reserved;  ///< always 0
    std::uint32_t size;
};

enum : std::uint32_t { FSR4VK_JOB_CLEAR = 0, FSR4VK_JOB_COPY = 1, FSR4VK_JOB_COMPUTE = 2 };

inline constexpr std::uint32_t FSR4VK_MAX_SRV_TEXTURES = 32;
inline constexpr std::uint32_t FSR4VK_MAX_UAV_TEXTURES = 16;
inline constexpr std::uint32_t FSR4VK_MAX_BUFFERS = 4;
inline constexpr std::uint32_t FSR4VK_MAX_CONSTANTS = 3;

struct Fsr4VkClearJob {
    float colour[4];
    std::uint32_t target;
};
struct Fsr4VkCopyJob {
    std::uint32_t source, source_offset, destination, destination_offset, size;
};
struct Fsr4VkComputeJob {
    std::uint32_t pipeline;  ///< pass number + 1
    std::uint32_t uav_texture_count, srv_texture_count, srv_buffer_count, uav_buffer_count,
        constant_count;
    std::uint32_t uav_buffer_binding;  ///< binding identifier of UAV buffer 0
    std::uint32_t dispatch[3];
    std::uint32_t srv_textures[FSR4VK_MAX_SRV_TEXTURES];  ///< slot j at binding j
    std::uint32_t uav_textures[FSR4VK_MAX_UAV_TEXTURES];  ///< slot j at binding 21 + j
    std::uint32_t srv_buffers[FSR4VK_MAX_BUFFERS];
    std::uint32_t uav_buffers[FSR4VK_MAX_BUFFERS];
    Fsr4VkConstantRef constants[FSR4VK_MAX_CONSTANTS];
};
struct Fsr4VkJob {
    std::uint32_t kind;
    union {
        Fsr4VkClearJob clear;
        Fsr4VkCopyJob copy;
        Fsr4VkComputeJob compute;
    };
};

/// A resource as the get-resource slot answers it.
struct Fsr4VkResourceHandle {
    void* handle;  ///< VkBuffer or VkImageView
    std::uint32_t index;
};
struct Fsr4VkResourceInfo {
    std::uint32_t type;  ///< 0 buffer, 2 two-dimensional texture
    std::uint32_t format;  ///< 0
    std::uint32_t width;  ///< byte size for buffers
    std::uint32_t height, depth, mip_count;
};
struct Fsr4VkMemoryUsage {
    std::uint64_t total;
    std::uint64_t aliasable;
};
struct Fsr4VkDeviceCaps {
    std::uint32_t minimum_model;  ///< 100
    std::uint32_t wave_lane_min, wave_lane_max;
    std::uint32_t half_float;
    std::uint32_t int8_dot;
    std::uint32_t raytracing;
    std::uint32_t reserved[2];
};
/// The pipeline naming slot's optional description.
struct Fsr4VkPipelineDesc {
    const wchar_t* name;
    std::uint32_t pass;
    /// Optional second record: counts; null gives 2 SRV and 2 UAV buffers.
    const struct Fsr4VkPipelineCounts* counts;
};
struct Fsr4VkPipelineCounts {
    std::uint32_t srv_textures, uav_textures, srv_buffers, uav_buffers, constants;
};
struct Fsr4VkPipelineState {
    std::uint32_t handle;  ///< pass + 1
    std::uint32_t uav_textures, srv_textures, srv_buffers, uav_buffers, constants;
};

struct FfxInterface;
struct Fsr4VkBackendContext;

/// The FidelityFX SDK's back-end table: 21 callbacks, then the scratch
/// block, its size and the device word (the back-end context).
struct FfxInterface {
    std::uint32_t (*cbGetSDKVersion)(FfxInterface*);
    std::int32_t (*cbGetEffectGpuMemUsage)(FfxInterface*, std::uint32_t, Fsr4VkMemoryUsage*);
    std::int32_t (*cbCreateBackendCtx)(FfxInterface*, std::uint32_t effect, const void* config,
                                       std::uint32_t* effect_context);
    std::int32_t (*cbGetDeviceCaps)(FfxInterface*, Fsr4VkDeviceCaps*);
    std::int32_t (*cbDestroyBackendCtx)(FfxInterface*, std::uint32_t effect_context);
    std::int32_t (*cbCreateRes)(FfxInterface*, const Fsr4VkResourceCreateDesc*, std::uint32_t,
                                std::uint32_t* index);
    std::int32_t (*cbRegisterRes)(FfxInterface*, const Fsr4ApiResource*, std::uint32_t,
                                  std::uint32_t* index);
    Fsr4VkResourceHandle (*cbGetRes)(FfxInterface*, std::uint32_t index);
    std::int32_t (*cbUnregisterRes)(FfxInterface*, VkCommandBuffer, std::uint32_t);
    std::int32_t (*cbRegStaticRes)(FfxInterface*, const void*, std::uint32_t);
    Fsr4VkResourceInfo (*cbGetResDesc)(FfxInterface*, std::uint32_t index);
    std::int32_t (*cbDestroyRes)(FfxInterface*, std::uint32_t index, std::uint32_t);
    std::int32_t (*cbMapRes)(FfxInterface*, std::uint32_t index, void** data);
    std::int32_t (*cbUnmapRes)(FfxInterface*, std::uint32_t index);
    std::int32_t (*cbStageCbuf)(FfxInterface*, const void* data, std::uint32_t size,
                                Fsr4VkConstantRef* out);
    std::int32_t (*cbCreatePipeline)(FfxInterface*, std::uint32_t effect, std::uint32_t pass,
                                     const Fsr4VkPipelineDesc*, std::uint32_t,
                                     Fsr4VkPipelineState* out);
    std::int32_t (*cbDestroyPipeline)(FfxInterface*, Fsr4VkPipelineState*, std::uint32_t);
    std::int32_t (*cbScheduleJob)(FfxInterface*, const Fsr4VkJob*);
    std::int32_t (*cbExecuteJobs)(FfxInterface*, VkCommandBuffer, std::uint32_t);
    std::int32_t (*cbSwapChain)(FfxInterface*, const void*);
    void (*cbRegCbAlloc)(FfxInterface*, const void*);
    void* scratch;
    std::size_t scratch_size;
    Fsr4VkBackendContext* device;
};
static_assert(sizeof(FfxInterface) == 24 * sizeof(void*));

std::size_t ffxFsr4VkGetScratchMemorySize();
VkResult ffxFsr4VkCreateContext(const Fsr4VkCreateDesc* desc, FfxInterface* out);
void ffxFsr4VkDestroyContext(Fsr4VkBackendContext* context);
VkResult ffxFsr4VkValidateShaderLayout(const Fsr4VkPassModule* module, std::uint32_t pass);
VkResult ffxFsr4VkBeginFrame(FfxInterface* table, std::uint64_t frame);
VkResult ffxFsr4VkRetireFrame(FfxInterface* table, std::uint64_t completed);
VkResult ffxFsr4VkSetExternalImageState(FfxInterface* table, const Fsr4VkExternalImageState*);
VkImage ffxFsr4VkGetImage(FfxInterface* table, std::uint32_t index);
std::uint32_t ffxFsr4VkGetWidth(FfxInterface* table, std::uint32_t index);
std::uint32_t ffxFsr4VkGetHeight(FfxInterface* table, std::uint32_t index);
std::uint32_t ffxFsr4VkNeedsInitialTransition(FfxInterface* table, std::uint32_t index);
void ffxFsr4VkMarkImageInitialized(FfxInterface* table, std::uint32_t index);
const void* ffxFsr4VkGetModelInitializer(FfxInterface* table, std::uint64_t* size);
const void* ffxFsr4VkGetPrePassWeights(FfxInterface* table, std::uint64_t* size);

} // extern "C"
