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

/// The SDK's surface formats, at the SDK's own numbers (the back-end bridge
/// maps them to Vulkan formats by number).
enum class SurfaceFormat : std::uint32_t {
    Unknown = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_UINT = 2,
    R32G32B32A32_FLOAT = 3,
    R16G16B16A16_FLOAT = 4,
    R32G32_FLOAT = 6,
    R8_UINT = 7,
    R32_UINT = 8,
    R8G8B8A8_TYPELESS = 9,
    R8G8B8A8_UNORM = 10,
    R8G8B8A8_SRGB = 12,
    B8G8R8A8_UNORM = 14,
    B8G8R8A8_SRGB = 15,
    R11G11B10_FLOAT = 16,
    R10G10B10A2_UNORM = 17,
    R16G16_FLOAT = 18,
    R16G16_UINT = 19,
    R16G16_SINT = 20,
    R16_FLOAT = 21,
    R16_UINT = 22,
    R16_UNORM = 23,
    R16_SNORM = 24,
    R8_UNORM = 25,
    R8G8_UNORM = 26,
    R8G8_UINT = 27,
    R32_FLOAT = 28,
    R16G16B16A16_TYPELESS = 30,
    R32G32_TYPELESS = 31,
    R16G16_TYPELESS = 33,
    R16_TYPELESS = 34,
    R8_TYPELESS = 35,
    R8G8_TYPELESS = 36,
    R32_TYPELESS = 37,
    R32G32_UINT = 38,
    R8_SNORM = 39,
    /// Not one of the SDK's: the portable API's depth images.
    D32_FLOAT = 0x100,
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

/// Resource types of a description.
enum class ResourceType : std::uint32_t {
    Buffer = 0,
    Texture1D = 1,
    Texture2D = 2,
    TextureCube = 3,
    Texture3D = 4,
};

struct ResourceDescription {
    SurfaceFormat format = SurfaceFormat::Unknown;
    std::uint32_t width = 0;  ///< a buffer's byte size
    std::uint32_t height = 0;
    std::uint32_t depth = 1;  ///< array layers
    std::uint32_t mip_count = 1;
    std::uint32_t usage = USAGE_READ_ONLY;
    ResourceType type = ResourceType::Texture2D;
    std::uint32_t flags = 0;
};

/// One resource handed to an effect; a null image is the SDK's empty resource.
struct Resource {
    VkImage image = VK_NULL_HANDLE;
    ResourceDescription description;
    ResourceState state = ResourceState::Common;
    bool undefined_contents = false;
    const char16_t* name = u"";
    /// The back end's own record of the resource (the bridge's resource), or null.
    void* backend_resource = nullptr;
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

// ---- What effects hand a back end ----

enum class HeapType : std::uint32_t { Default = 0, Upload = 1, Readback = 2 };

/// Initial contents of a created resource; `Invalid` is refused.
enum class InitDataType : std::uint32_t { Invalid = 0, Uninitialized = 1, Buffer = 2, Value = 3 };

struct InitData {
    InitDataType type = InitDataType::Uninitialized;
    std::size_t size = 0;
    const void* buffer = nullptr;  ///< `Buffer`: the bytes to copy
    std::uint8_t value = 0;        ///< `Value`: the byte repeated
};

struct CreateResourceDescription {
    HeapType heap = HeapType::Default;
    ResourceDescription description;
    ResourceState initial_state = ResourceState::Common;
    const char16_t* name = u"";
    std::uint32_t id = 0;
    InitData init;
};

/// A constant block staged by the back end: its size in 32-bit words and the
/// back end's record of it.
struct ConstantBuffer {
    std::uint32_t num_32bit_entries = 0;
    void* handle = nullptr;
};

/// One binding of a pipeline's table: binding number and name.
struct BindingSignature {
    std::uint32_t slot = 0;
    std::uint32_t count = 1;
    char16_t name[64]{};
};

inline constexpr std::uint32_t MAX_TABLE_BINDINGS = 64;
inline constexpr std::uint32_t MAX_CONSTANT_BUFFERS = 3;

/// A pipeline as the back end made it, with its bindings sorted by kind.
struct PipelineState {
    void* pipeline = nullptr;
    std::uint32_t srv_texture_count = 0, uav_texture_count = 0;
    std::uint32_t srv_buffer_count = 0, uav_buffer_count = 0;
    std::uint32_t constant_buffer_count = 0;
    BindingSignature srv_textures[MAX_TABLE_BINDINGS];
    BindingSignature uav_textures[MAX_TABLE_BINDINGS];
    BindingSignature srv_buffers[MAX_TABLE_BINDINGS];
    BindingSignature uav_buffers[MAX_TABLE_BINDINGS];
    BindingSignature constant_buffers[MAX_CONSTANT_BUFFERS];
    char16_t name[64]{};
};

/// A compiled pass: its words, its byte size and the entry's stage text.
struct ShaderBlob {
    const std::uint32_t* data = nullptr;
    std::uint32_t size = 0;
    const char* stage = nullptr;
    std::uint32_t reserved[8]{};
};

struct PipelineDescription {
    std::uint32_t flags = 0;
    const char16_t* name = u"";
    ShaderBlob blob;  ///< empty: the pass is picked by `name`
};

enum class GpuJobType : std::uint32_t {
    Clear = 0,
    Copy = 1,
    Compute = 2,
    Barrier = 3,
    Discard = 4,
};

struct ClearJob {
    float color[4]{};
    std::uint32_t target = 0;
};

struct CopyJob {
    std::uint32_t source = 0;
    std::uint32_t source_offset = 0;
    std::uint32_t destination = 0;
    std::uint32_t destination_offset = 0;
    std::uint32_t size = 0;
};

struct BarrierJob {
    std::uint32_t barrier_type = 0;  ///< nonzero: one global memory barrier
    std::uint32_t resource = 0;
    ResourceState current_state = ResourceState::Common;
    ResourceState new_state = ResourceState::Common;
};

struct ComputeJob {
    PipelineState* pipeline = nullptr;
    std::uint32_t dimensions[3]{};
    std::uint32_t srv_texture_count = 0, uav_texture_count = 0;
    std::uint32_t srv_buffer_count = 0, uav_buffer_count = 0;
    std::uint32_t constant_buffer_count = 0;
    std::uint32_t srv_textures[MAX_TABLE_BINDINGS]{};
    std::uint32_t uav_textures[MAX_TABLE_BINDINGS]{};
    std::uint32_t uav_texture_mips[MAX_TABLE_BINDINGS]{};
    std::uint32_t srv_buffers[MAX_TABLE_BINDINGS]{};
    std::uint32_t srv_buffer_offsets[MAX_TABLE_BINDINGS]{};
    std::uint32_t srv_buffer_sizes[MAX_TABLE_BINDINGS]{};
    std::uint32_t uav_buffers[MAX_TABLE_BINDINGS]{};
    std::uint32_t uav_buffer_offsets[MAX_TABLE_BINDINGS]{};
    std::uint32_t uav_buffer_sizes[MAX_TABLE_BINDINGS]{};
    ConstantBuffer constant_buffers[MAX_CONSTANT_BUFFERS];
};

/// One scheduled GPU job, copied whole by the back end.
struct GpuJob {
    GpuJobType type = GpuJobType::Discard;
    ClearJob clear;
    CopyJob copy;
    BarrierJob barrier;
    ComputeJob compute;
};

struct DeviceCapabilities {
    std::uint32_t minimum_shader_model = 0;
    std::uint32_t wave_lane_count_min = 0, wave_lane_count_max = 0;
    bool fp16_supported = false;
    bool raytracing_supported = false;
};

/// The back-end interface made over one scratch block. Effects call
/// `create_backend_context` while their context is created; a back end that
/// runs the effects' GPU work (the FSR 3.1.5 Vulkan bridge) fills the other
/// members too, and the effects create resources, register the caller's
/// images, schedule jobs and execute them through them.
struct BackendInterface {
    CreateBackendContextFn create_backend_context = nullptr;
    void* scratch = nullptr;
    std::size_t scratch_size = 0;
    DeviceDescription device;

    std::uint32_t (*get_sdk_version)(BackendInterface* self) = nullptr;
    ErrorCode (*effect_memory_usage)(BackendInterface* self, std::uint32_t effect_context_id,
                                     std::uint64_t* total, std::uint64_t* aliasable) = nullptr;
    ErrorCode (*device_capabilities)(BackendInterface* self, DeviceCapabilities* out) = nullptr;
    ErrorCode (*destroy_backend_context)(BackendInterface* self,
                                         std::uint32_t effect_context_id) = nullptr;
    ErrorCode (*create_resource)(BackendInterface* self, const CreateResourceDescription* desc,
                                 std::uint32_t effect_context_id, std::uint32_t* out) = nullptr;
    ErrorCode (*register_resource)(BackendInterface* self, const Resource* resource,
                                   std::uint32_t effect_context_id, std::uint32_t* out) = nullptr;
    Resource (*get_resource)(BackendInterface* self, std::uint32_t handle) = nullptr;
    ErrorCode (*unregister_resources)(BackendInterface* self, VkCommandBuffer command_buffer,
                                      std::uint32_t effect_context_id) = nullptr;
    ResourceDescription (*get_resource_description)(BackendInterface* self,
                                                    std::uint32_t handle) = nullptr;
    ErrorCode (*destroy_resource)(BackendInterface* self, std::uint32_t handle,
                                  std::uint32_t effect_context_id) = nullptr;
    ErrorCode (*stage_constant_buffer)(BackendInterface* self, const void* data,
                                       std::uint32_t size, ConstantBuffer* out) = nullptr;
    ErrorCode (*create_pipeline)(BackendInterface* self, std::uint32_t effect, std::uint32_t pass,
                                 std::uint32_t permutation, const PipelineDescription* desc,
                                 std::uint32_t effect_context_id, PipelineState* out) = nullptr;
    ErrorCode (*destroy_pipeline)(BackendInterface* self, PipelineState* state,
                                  std::uint32_t effect_context_id) = nullptr;
    ErrorCode (*schedule_gpu_job)(BackendInterface* self, const GpuJob* job) = nullptr;
    ErrorCode (*execute_gpu_jobs)(BackendInterface* self, VkCommandBuffer command_buffer,
                                  std::uint32_t effect_context_id) = nullptr;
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
