#pragma once

// The seam to the FidelityFX SDK: every call the portable FSR 3.1 API makes
// into the SDK goes through one table of functions, `Fsr3Sdk::Api`. The
// vendor SDK is not packaged for Linux, so the table installed by default is
// the absent SDK, whose context creations all answer "unsupported"; tests
// install a fake of their own.
//
// The types here mirror what the API hands the SDK: its error codes, surface
// formats, resource descriptions and states, the back-end interface over a
// scratch block, and the descriptions of the upscaler, optical-flow and
// frame-interpolation calls. They never leave the portable API's units.

#include <array>
#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace Fsr3Sdk {

/// The SDK's result: 0, or 0x80000000 plus an error index.
using ErrorCode = std::int32_t;
inline constexpr ErrorCode OK = 0;
inline constexpr ErrorCode ErrorIndex(std::uint32_t index) {
    return static_cast<ErrorCode>(0x80000000u + index);
}
inline constexpr ErrorCode ERROR_INVALID_POINTER = ErrorIndex(0);
inline constexpr ErrorCode ERROR_INVALID_SIZE = ErrorIndex(2);
inline constexpr ErrorCode ERROR_OUT_OF_MEMORY = ErrorIndex(7);
inline constexpr ErrorCode ERROR_INCOMPLETE_INTERFACE = ErrorIndex(8);
inline constexpr ErrorCode ERROR_INVALID_ENUM = ErrorIndex(9);
inline constexpr ErrorCode ERROR_INVALID_ARGUMENT = ErrorIndex(10);
inline constexpr ErrorCode ERROR_OUT_OF_RANGE = ErrorIndex(11);
inline constexpr ErrorCode ERROR_NULL_DEVICE = ErrorIndex(12);
inline constexpr ErrorCode ERROR_BACKEND_API_ERROR = ErrorIndex(13);
inline constexpr ErrorCode ERROR_INSUFFICIENT_MEMORY = ErrorIndex(14);

/// The SDK's surface formats that the API uses.
enum class SurfaceFormat : std::uint32_t {
    Unknown = 0,
    R32G32B32A32_FLOAT,
    R16G16B16A16_FLOAT,
    R32G32_FLOAT,
    R8_UINT,
    R32_UINT,
    R8G8B8A8_UNORM,
    R8G8B8A8_SRGB,
    B8G8R8A8_UNORM,
    B8G8R8A8_SRGB,
    R11G11B10_FLOAT,
    R10G10B10A2_UNORM,
    R16G16_FLOAT,
    R16G16_UINT,
    R16G16_SINT,
    R16_FLOAT,
    R16_UINT,
    R16_UNORM,
    R16_SNORM,
    R8_UNORM,
    R8G8_UNORM,
    R32_FLOAT,
    D32_FLOAT,
};

/// The SDK's surface format of a Vulkan format, `Unknown` for one it does
/// not know.
SurfaceFormat FromVkFormat(VkFormat format);

/// Resource usage bits of a description.
enum : std::uint32_t {
    USAGE_READ_ONLY = 0,
    USAGE_RENDER_TARGET = 1,
    USAGE_UAV = 2,
    USAGE_DEPTH_TARGET = 4,
};

/// Resource states, in the order of the portable image's access states.
enum class ResourceState : std::uint32_t {
    Common,
    GenericRead,
    ComputeRead,
    UnorderedAccess,
    CopySource,
    CopyDest,
    RenderTarget,
    DepthAttachment,
    Present,
};

struct ResourceDescription {
    SurfaceFormat format = SurfaceFormat::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;  ///< array layers
    std::uint32_t mip_count = 1;
    std::uint32_t usage = USAGE_READ_ONLY;
};

/// One resource handed to an effect; a null image is the SDK's empty resource.
struct Resource {
    VkImage image = VK_NULL_HANDLE;
    ResourceDescription description;
    ResourceState state = ResourceState::Common;
    bool undefined_contents = false;
    const char16_t* name = u"";
};

/// The Vulkan device description of the back end: device, physical device,
/// entry point, then the API's nine switches in their order.
struct DeviceDescription {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    std::array<std::uint32_t, 9> switches{};
};

struct BackendInterface;
using CreateBackendContextFn = ErrorCode (*)(BackendInterface* interface,
                                             std::uint32_t* effect_context_id);

/// The back-end interface made over one scratch block. Effects call
/// `create_backend_context` while their context is created.
struct BackendInterface {
    CreateBackendContextFn create_backend_context = nullptr;
    void* scratch = nullptr;
    std::size_t scratch_size = 0;
    DeviceDescription device;
};

/// Context storage of an effect, kept inline in the API's own contexts.
struct EffectContext {
    alignas(16) std::array<std::uint64_t, 32> data{};
};

using MessageFn = void (*)(std::uint32_t type, const char16_t* message);
inline constexpr std::uint32_t MESSAGE_ERROR = 0;
inline constexpr std::uint32_t MESSAGE_WARNING = 1;

/// FSR 3 upscaler flags: the API's flags 1 to 64 at the same bits, debug
/// checking at 256.
inline constexpr std::uint32_t UPSCALER_DEBUG_CHECKING = 256;

struct UpscalerDescription {
    std::uint32_t flags = 0;
    std::uint32_t max_render_width = 0;
    std::uint32_t max_render_height = 0;
    std::uint32_t upscale_width = 0;
    std::uint32_t upscale_height = 0;
    MessageFn message = nullptr;
    BackendInterface backend;
};

struct UpscalerDispatch {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Resource color, depth, motion_vectors, exposure, reactive, transparency_and_composition,
        output;
    Resource dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    float jitter_offset[2]{};
    float motion_vector_scale[2]{};
    std::uint32_t render_width = 0, render_height = 0;
    std::uint32_t upscale_width = 0, upscale_height = 0;
    bool enable_sharpening = false;
    float sharpness = 0.0f;
    float frame_time_ms = 0.0f;
    float pre_exposure = 0.0f;
    bool reset = false;
    float camera_near = 0.0f, camera_far = 0.0f, vertical_fov = 0.0f;
    float view_space_to_meters = 0.0f;
};

/// Shared resources of the upscaler: dilated depth, dilated motion vectors,
/// reconstructed previous nearest depth.
struct UpscalerSharedResources {
    std::array<ResourceDescription, 3> descriptions;
};

struct OpticalFlowDescription {
    std::uint32_t flags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    BackendInterface backend;
};

/// Optical-flow vectors and scene-change detection.
struct OpticalFlowSharedResources {
    std::array<ResourceDescription, 2> descriptions;
};

struct OpticalFlowDispatch {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Resource color;
    Resource optical_flow_vector, optical_flow_scd;
    bool reset = false;
    std::uint32_t backbuffer_transfer_function = 0;
    float min_max_luminance[2]{};
};

/// Frame-interpolation flags of the SDK.
inline constexpr std::uint32_t INTERPOLATION_DEPTH_INVERTED = 1;
inline constexpr std::uint32_t INTERPOLATION_DEPTH_INFINITE = 2;
inline constexpr std::uint32_t INTERPOLATION_HDR = 8;
inline constexpr std::uint32_t INTERPOLATION_DISPLAY_RES_MOTION_VECTORS = 16;
inline constexpr std::uint32_t INTERPOLATION_JITTERED_MOTION_VECTORS = 32;
inline constexpr std::uint32_t INTERPOLATION_DEBUG_CHECKING = 128;

struct InterpolationDescription {
    std::uint32_t flags = 0;
    std::uint32_t max_render_width = 0, max_render_height = 0;
    std::uint32_t display_width = 0, display_height = 0;
    SurfaceFormat back_buffer_format = SurfaceFormat::Unknown;
    SurfaceFormat previous_interpolation_source_format = SurfaceFormat::Unknown;
    BackendInterface backend;
};

/// Dilated depth, dilated motion vectors, reconstructed previous depth.
struct InterpolationSharedResources {
    std::array<ResourceDescription, 3> descriptions;
};

struct InterpolationPrepare {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    std::uint32_t render_width = 0, render_height = 0;
    float jitter_offset[2]{};
    float motion_vector_scale[2]{};
    float frame_time_ms = 0.0f;
    float camera_near = 0.0f, camera_far = 0.0f;
    float view_space_to_meters = 0.0f;
    float vertical_fov = 0.0f;
    Resource depth, motion_vectors;
    std::uint64_t frame_id = 0;
    Resource dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    float camera_position[3]{}, camera_up[3]{}, camera_right[3]{}, camera_forward[3]{};
};

struct InterpolationDispatch {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    std::uint32_t display_width = 0, display_height = 0;
    std::uint32_t render_width = 0, render_height = 0;
    Resource present_color, hudless_color, output;
    std::int32_t rect_left = 0, rect_top = 0;
    std::uint32_t rect_width = 0, rect_height = 0;
    Resource optical_flow_vector, optical_flow_scd;
    std::uint32_t optical_flow_width = 0, optical_flow_height = 0;
    float optical_flow_scale[2]{};
    std::uint32_t optical_flow_block_size = 0;
    float frame_time_ms = 0.0f;
    bool reset = false;
    float camera_near = 0.0f, camera_far = 0.0f, vertical_fov = 0.0f;
    float view_space_to_meters = 0.0f;
    std::uint32_t backbuffer_transfer_function = 0;
    float min_max_luminance[2]{};
    std::uint64_t frame_id = 0;
    Resource dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
    Resource distortion_field;
};

/// The SDK as the portable API calls it. `present` is false for the absent
/// SDK: the API then answers every creation with "unsupported" before it
/// allocates anything, and no other entry is called.
struct Api {
    bool present = false;
    std::size_t (*scratch_size)(std::size_t max_contexts) = nullptr;
    ErrorCode (*get_interface)(BackendInterface* out, const DeviceDescription& device,
                               void* scratch, std::size_t scratch_size,
                               std::size_t max_contexts) = nullptr;

    ErrorCode (*upscaler_create)(EffectContext* context, const UpscalerDescription& desc) = nullptr;
    ErrorCode (*upscaler_dispatch)(EffectContext* context, const UpscalerDispatch& dispatch) =
        nullptr;
    ErrorCode (*upscaler_destroy)(EffectContext* context) = nullptr;
    ErrorCode (*upscaler_memory_usage)(EffectContext* context, std::uint64_t* total,
                                       std::uint64_t* aliasable) = nullptr;
    ErrorCode (*upscaler_shared_resources)(EffectContext* context,
                                           UpscalerSharedResources* out) = nullptr;

    ErrorCode (*optical_flow_create)(EffectContext* context,
                                     const OpticalFlowDescription& desc) = nullptr;
    ErrorCode (*optical_flow_shared_resources)(EffectContext* context,
                                               OpticalFlowSharedResources* out) = nullptr;
    ErrorCode (*optical_flow_dispatch)(EffectContext* context,
                                       const OpticalFlowDispatch& dispatch) = nullptr;
    ErrorCode (*optical_flow_destroy)(EffectContext* context) = nullptr;

    ErrorCode (*interpolation_create)(EffectContext* context,
                                      const InterpolationDescription& desc) = nullptr;
    ErrorCode (*interpolation_shared_resources)(EffectContext* context,
                                                InterpolationSharedResources* out) = nullptr;
    ErrorCode (*interpolation_prepare)(EffectContext* context,
                                       const InterpolationPrepare& prepare) = nullptr;
    ErrorCode (*interpolation_dispatch)(EffectContext* context,
                                        const InterpolationDispatch& dispatch) = nullptr;
    ErrorCode (*interpolation_destroy)(EffectContext* context) = nullptr;
};

/// The SDK in use: the one installed last, else the absent SDK.
const Api& Current();

/// Installs `api` (kept by pointer) for every later call; null goes back to
/// the absent SDK. Not synchronised with calls in flight.
void Install(const Api* api);

} // namespace Fsr3Sdk
