#pragma once

// The FSR 3.1.5 Vulkan bridge: this system's own Vulkan implementation of the
// FidelityFX SDK's back-end interface (fsr3_sdk.h's `BackendInterface`). The
// bridge owns every Vulkan object the effects ask for, imports the caller's
// images without owning them, tracks each image's layout and SDK state,
// records the effects' GPU jobs into the caller's command buffer, builds
// compute pipelines from SPIR-V with its own reflection, and frees per-frame
// objects once the caller reports the frame finished on the GPU.
//
// Vulkan calls go through the process-wide dispatcher, which must be set up
// for the device. One mutex per bridge guards its lists and frame tag; Vulkan
// objects are made and recorded outside it.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace Fsr3Sdk {
struct BackendInterface;
struct Resource;
} // namespace Fsr3Sdk

extern "C" {

struct FfxVkFsr3_3_1_5Bridge;
struct BridgeResource;
/// How the frame-generation context refers to an imported or shared image.
using FfxVkFsr3_3_1_5Resource = BridgeResource*;

/// Results of the module functions.
enum : std::int32_t {
    FFX_VK_FSR3_BRIDGE_OK = 0,
    FFX_VK_FSR3_BRIDGE_ERROR_NULL = -1,
    FFX_VK_FSR3_BRIDGE_ERROR_STRUCT_SIZE = -2,
    FFX_VK_FSR3_BRIDGE_ERROR_VULKAN = -3,
    FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED = -4,
    FFX_VK_FSR3_BRIDGE_ERROR_OUT_OF_MEMORY = -5,
    FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED = -6,
    FFX_VK_FSR3_BRIDGE_ERROR_NOT_FOUND = -7,
};

/// Descriptor classes of a reflected binding.
enum : std::uint32_t {
    FFX_VK_FSR3_BINDING_SAMPLED_IMAGE = 0,
    FFX_VK_FSR3_BINDING_STORAGE_IMAGE = 1,
    FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ = 2,
    FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE = 3,
    FFX_VK_FSR3_BINDING_SAMPLER = 4,
    FFX_VK_FSR3_BINDING_UNIFORM_BUFFER = 5,
};

inline constexpr std::uint32_t FFX_VK_FSR3_MAX_BINDINGS = 32;
inline constexpr std::uint32_t FFX_VK_FSR3_NAME_CHARS = 64;  ///< 63 and the terminator

struct FfxVkFsr3_3_1_5ReflectedBinding {
    std::uint32_t binding;
    std::uint32_t descriptor_class;
    char name[FFX_VK_FSR3_NAME_CHARS];
};

/// A caller's image for `ffxVkFsr3_3_1_5BridgeImportImage`.
struct BridgeImageImport {
    VkImage image;
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mip_levels;
    std::uint32_t array_layers;
    VkImageLayout layout;
    std::uint32_t state;  ///< the SDK resource state (Fsr3Sdk::ResourceState)
    VkImageUsageFlags usage;
};

/// A compute pipeline made from SPIR-V; filled by `ffxVkFsr3_3_1_5CreatePipeline`.
struct FfxVkFsr3_3_1_5Pipeline {
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    VkShaderModule module;
    VkDescriptorSetLayout set_layout;
    VkPipelineLayout layout;
    VkPipeline pipeline;
    std::uint32_t binding_count;
    FfxVkFsr3_3_1_5ReflectedBinding bindings[FFX_VK_FSR3_MAX_BINDINGS];
    VkSampler samplers[FFX_VK_FSR3_MAX_BINDINGS];
};

struct FfxVkFsr3_3_1_5PipelineCreateInfo {
    std::uint32_t size;  ///< at least 40
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    const std::uint32_t* words;
    std::size_t word_count;
};

/// One write of a descriptor set, matched to a binding by name.
struct FfxVkFsr3_3_1_5DescriptorWrite {
    const char* name;
    VkImageView view;
    VkImageLayout layout;
    VkBuffer buffer;
    VkDeviceSize offset;
    VkDeviceSize range;
};

struct FfxVkFsr3_3_1_5DescriptorSet {
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    VkDescriptorPool pool;
    VkDescriptorSet set;
    std::uint64_t frame_tag;
};

// ---- The bridge ----

FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridge(VkDevice device,
                                                   const VkAllocationCallbacks* allocator);
FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(
    VkPhysicalDevice physical_device, VkDevice device, const VkAllocationCallbacks* allocator);
/// Destroys every object of the bridge; the GPU must be done with them.
void ffxVkFsr3_3_1_5DestroyBridge(FfxVkFsr3_3_1_5Bridge* bridge);

void ffxVkFsr3_3_1_5BridgeBeginFrame(FfxVkFsr3_3_1_5Bridge* bridge, std::uint64_t frame_tag);
/// Frees the constant buffers and descriptor sets tagged 1 to `completed_tag`.
void ffxVkFsr3_3_1_5BridgeRetireFrame(FfxVkFsr3_3_1_5Bridge* bridge, std::uint64_t completed_tag);

BridgeResource* ffxVkFsr3_3_1_5BridgeImportImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                                 const BridgeImageImport* import);
/// Frees the resource's slot and views; its image only when the bridge owns it.
void ffxVkFsr3_3_1_5BridgeReleaseImportedImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                               BridgeResource* resource);
Fsr3Sdk::Resource ffxVkFsr3_3_1_5BridgeResolveResource(FfxVkFsr3_3_1_5Bridge* bridge,
                                                       BridgeResource* resource);
VkImage ffxVkFsr3_3_1_5BridgeGetNativeImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                            BridgeResource* resource);
/// The resource's current layout (VK_IMAGE_LAYOUT_UNDEFINED when not one of the bridge's).
VkImageLayout ffxVkFsr3_3_1_5BridgeGetImageLayout(FfxVkFsr3_3_1_5Bridge* bridge,
                                                  BridgeResource* resource);

/// Fills `out` with the bridge's members and `bridge` in the scratch field.
void ffxVkFsr3_3_1_5BridgeInstallInterface(FfxVkFsr3_3_1_5Bridge* bridge,
                                           Fsr3Sdk::BackendInterface* out);
std::uint32_t ffxVkFsr3_3_1_5BridgeGetSDKVersion(Fsr3Sdk::BackendInterface* self);

// ---- Modules, pipelines and descriptor sets ----

/// File name of an embedded upscaler pass, null when not in the table.
const char* ffxVkFsr3_3_1_5GetModule(std::uint32_t pass, std::uint32_t permutation);
std::int32_t ffxVkFsr3_3_1_5GetEmbeddedModule(std::uint32_t pass, std::uint32_t permutation,
                                              const std::uint32_t** out_words,
                                              std::size_t* out_word_count);
std::int32_t ffxVkFsr3_3_1_5CreatePipeline(const FfxVkFsr3_3_1_5PipelineCreateInfo* info,
                                           FfxVkFsr3_3_1_5Pipeline* out);
void ffxVkFsr3_3_1_5DestroyPipeline(FfxVkFsr3_3_1_5Pipeline* pipeline);
std::int32_t ffxVkFsr3_3_1_5CreateDescriptorSet(const FfxVkFsr3_3_1_5Pipeline* pipeline,
                                                const FfxVkFsr3_3_1_5DescriptorWrite* writes,
                                                std::uint32_t write_count,
                                                FfxVkFsr3_3_1_5DescriptorSet* out);
void ffxVkFsr3_3_1_5DestroyDescriptorSet(FfxVkFsr3_3_1_5DescriptorSet* set);
/// The module's bindings sorted by number; `count` holds the capacity on entry
/// and the number found on return.
std::int32_t ffxVkFsr3_3_1_5ReflectSpirv(const std::uint32_t* words, std::size_t word_count,
                                         FfxVkFsr3_3_1_5ReflectedBinding* out,
                                         std::uint32_t* count);
std::int32_t ffxVkFsr3_3_1_5ReflectComputeEntryPoint(const std::uint32_t* words,
                                                     std::size_t word_count,
                                                     char out_name[FFX_VK_FSR3_NAME_CHARS]);
/// A module supplied as bytes: refused (-4) unless its size is a nonzero
/// multiple of 4; then reflected as words.
std::int32_t ffxVkFsr3_3_1_5ReflectSpirvBytes(const void* bytes, std::size_t byte_count,
                                              FfxVkFsr3_3_1_5ReflectedBinding* out,
                                              std::uint32_t* count);

// ---- Hooks of the SDK's FSR 3.1.6 effects ----

std::int32_t ffxVk316FrameInterpolationGetPermutationBlobByIndex(std::uint32_t pass,
                                                                 std::uint32_t permutation,
                                                                 void* out_blob);
std::int32_t ffxVk316OpticalflowGetPermutationBlobByIndex(std::uint32_t pass,
                                                          std::uint32_t permutation,
                                                          void* out_blob);
bool ffxVk316FrameInterpolationIsWave64(std::uint32_t permutation);
bool ffxVk316OpticalflowIsWave64(std::uint32_t permutation);
std::int32_t ffxVk315SafeReleasePipeline(Fsr3Sdk::BackendInterface* interface, void* state,
                                         std::uint32_t effect_context_id);
std::int32_t ffxVk315SafeReleaseResource(Fsr3Sdk::BackendInterface* interface,
                                         std::uint32_t handle, std::uint32_t effect_context_id);
std::int32_t ffxVk315SafeReleaseCopyResource(Fsr3Sdk::BackendInterface* interface,
                                             std::uint32_t handle,
                                             std::uint32_t effect_context_id);
void ffxVk315SetPrintMessageCallback(void* callback);
void ffxVk315PrintMessage(std::uint32_t type, const char16_t* message);
/// Byte size of a resource description; alignment 1. SDK error codes.
std::int32_t GetResourceSizeFromDescription(const void* description, std::uint64_t* out_size,
                                            std::uint64_t* out_alignment);

} // extern "C"

namespace Fsr3Bridge {

/// One compiled pass of a table: file name and words (none when the table is
/// not supplied).
struct Module {
    const char* file;
    const std::uint32_t* words;
    std::size_t word_count;
};

/// Largest module file read from the supplied folder.
inline constexpr std::size_t MODULE_FILE_LIMIT = 4u << 20;

/// Reads the modules named in `modules` from `folder` into their words, each
/// opened without following links, at most `MODULE_FILE_LIMIT` bytes, a
/// multiple of 4 and beginning with the SPIR-V magic; a refused file leaves
/// its entry empty and logs its name. Returns how many were read.
std::size_t LoadModuleFolder(const char* folder, Module* modules, std::size_t count);

/// The embedded tables: the upscaler passes (11), the frame-interpolation
/// passes (11) and the optical-flow passes (7).
Module* UpscalerModules();
Module* InterpolationModules();
Module* OpticalFlowModules();

} // namespace Fsr3Bridge
