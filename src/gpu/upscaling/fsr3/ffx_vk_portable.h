/*
 * Declares a C-linkage boundary in which callers fill size-prefixed records and opaque contexts
 * carry state from call to call. A caller can ask which effects and device features exist, check
 * its records through validation functions that return issue masks, then create a context, record
 * work into its own command buffers and destroy the context. Frame generation takes two recording
 * steps per frame, prepare and then dispatch, tied together by one frame ID. The assertions at the
 * end fix the binary layout, so a pinned field that moves, or a target whose pointers are not 8
 * bytes wide, stops the build.
 */
#pragma once

// The portable FSR 3.1 API: plain functions over versioned records and Vulkan
// handles, with small result codes. Behind it lie the FidelityFX SDK's Vulkan
// back end, its FSR 3 upscaler and its optical-flow and frame-interpolation
// effects (reached through the SDK seam, fsr3_sdk.h); no SDK type crosses
// this boundary. Records are little-endian at the offsets pinned below; the
// first word of each is the size the caller knows, and a record shorter than
// its minimum is refused.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

extern "C" {

/// Result codes of every function that returns one.
enum : std::int32_t {
    // Failures are negative, and the numbers belong to this API alone: -2 is a short record here
    // but exhausted memory or a failed import in ffx_vk_fsr3_frame_generation.h, so codes need
    // translating between the two.
    FFX_VK_PORTABLE_OK = 0,
    FFX_VK_PORTABLE_ERROR_NULL = -1,          ///< a required pointer or handle is null
    FFX_VK_PORTABLE_ERROR_STRUCT_SIZE = -2,   ///< a record is shorter than its minimum
    FFX_VK_PORTABLE_ERROR_VULKAN = -3,        ///< a Vulkan call failed otherwise
    FFX_VK_PORTABLE_ERROR_INVALID = -4,       ///< validation, magic or call order
    FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY = -5,
    FFX_VK_PORTABLE_ERROR_UNSUPPORTED = -6,
    FFX_VK_PORTABLE_ERROR_SDK = -7,
};

/// Issue bits of the validation functions.
enum : std::uint64_t {
    // One mask can report several problems at once: 4 | 32 = 36 is a zero extent together with a
    // resource size issue. Test with & rather than ==; the next free bit is 32768.
    FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE = 1,
    FFX_VK_PORTABLE_ISSUE_NULL_HANDLE = 2,
    FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT = 4,
    FFX_VK_PORTABLE_ISSUE_RENDER_SIZE = 8,
    FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE = 16,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE = 32,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT = 64,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE = 128,
    FFX_VK_PORTABLE_ISSUE_NON_FINITE = 256,
    FFX_VK_PORTABLE_ISSUE_FRAME_TIME = 512,
    FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE = 1024,
    FFX_VK_PORTABLE_ISSUE_SHARPNESS = 2048,
    FFX_VK_PORTABLE_ISSUE_CAMERA = 4096,
    FFX_VK_PORTABLE_ISSUE_RECTANGLE = 8192,
    FFX_VK_PORTABLE_ISSUE_LUMINANCE = 16384,
};

/// Create flags (upscale and frame generation), all below 256.
enum : std::uint32_t {
    // Combined by OR into the `flags` word of a create record: HDR with inverted depth is 1 | 8 =
    // 9.
    FFX_VK_PORTABLE_FLAG_HDR = 1,
    FFX_VK_PORTABLE_FLAG_DISPLAY_RES_MOTION_VECTORS = 2,
    FFX_VK_PORTABLE_FLAG_JITTERED_MOTION_VECTORS = 4,
    FFX_VK_PORTABLE_FLAG_DEPTH_INVERTED = 8,
    FFX_VK_PORTABLE_FLAG_DEPTH_INFINITE = 16,
    FFX_VK_PORTABLE_FLAG_AUTO_EXPOSURE = 32,
    FFX_VK_PORTABLE_FLAG_DYNAMIC_RESOLUTION = 64,
    FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING = 128,
};

/// Access states of `FfxVkPortableImage`.
enum : std::uint32_t {
    // Unlike the flags above, these are consecutive values of which an image holds one at a time:
    // 3 is storage, not shader read plus compute read. Compare for equality.
    FFX_VK_PORTABLE_STATE_UNDEFINED = 0,
    FFX_VK_PORTABLE_STATE_SHADER_READ = 1,
    FFX_VK_PORTABLE_STATE_COMPUTE_READ = 2,
    FFX_VK_PORTABLE_STATE_STORAGE = 3,
    FFX_VK_PORTABLE_STATE_TRANSFER_SRC = 4,
    FFX_VK_PORTABLE_STATE_TRANSFER_DST = 5,
    FFX_VK_PORTABLE_STATE_COLOR_ATTACHMENT = 6,
    FFX_VK_PORTABLE_STATE_DEPTH_ATTACHMENT = 7,
    FFX_VK_PORTABLE_STATE_PRESENT = 8,
};

// Both context kinds are created from this same record. `reserved` fills bytes 4 to 7, so the
// first 8-byte handle starts at offset 8 without implicit padding; the leading `reserved` word of
// the later records does the same.
struct FfxVkPortableDeviceInfo {
    std::uint32_t size;
    std::uint32_t reserved;
    VkInstance instance;
    VkPhysicalDevice physical_device;
    VkDevice device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
    const VkAllocationCallbacks* allocator;
    VkQueue queue;
    std::uint32_t queue_family_index;
    /// Handed in order to the SDK's device description; 1 is on. The first
    /// also lets owned images take protected memory, the seventh names
    /// debug objects.
    std::uint32_t switches[9];
    // Sits at 60 + 9 * 4 = 96 and ends at 100; the 8-byte alignment of the handles then rounds the
    // record up to 104.
    std::uint32_t upscale;  ///< must be 1 for an upscale context
};

// Has no size word and is embedded by value, so a third member would shift every field that
// follows it in the records that hold it.
struct FfxVkPortableExtent2D {
    std::uint32_t width;
    std::uint32_t height;
};

// Embedded by value, with its own size word inside the outer record. Growing it would still break
// callers, because images lie back to back in the dispatch records and everything after the first
// would move.
struct FfxVkPortableImage {
    std::uint32_t size;
    std::uint32_t reserved;
    VkImage image;  ///< null: absent
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mip_levels;
    std::uint32_t array_layers;
    VkImageUsageFlags usage;
    VkImageAspectFlags aspect;
    // Takes one of the access states above, not a VkImageLayout. The numbers differ: 1 is shader
    // read here, while VK_IMAGE_LAYOUT_GENERAL is 1 in Vulkan.
    std::uint32_t state;
};

// Sizes and flags given once per context; each dispatch then names its own render and upscale
// size. With no handle inside, 4 + 4 + 8 + 8 = 24 bytes need no padding.
struct FfxVkPortableUpscaleCreateInfo {
    std::uint32_t size;
    std::uint32_t flags;
    FfxVkPortableExtent2D max_render_size;
    FfxVkPortableExtent2D upscale_size;
};

// Seven 48-byte images start at offset 16, so the scalars begin at 16 + 7 * 48 = 352. An image
// that is not supplied keeps its place in the record and has a null `image`.
struct FfxVkPortableUpscaleDispatchInfo {
    std::uint32_t size;
    std::uint32_t reserved;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage color;
    FfxVkPortableImage depth;
    FfxVkPortableImage motion_vectors;
    FfxVkPortableImage exposure;
    FfxVkPortableImage reactive;
    FfxVkPortableImage transparency_and_composition;
    FfxVkPortableImage output;
    float jitter_offset[2];
    float motion_vector_scale[2];
    FfxVkPortableExtent2D render_size;
    FfxVkPortableExtent2D upscale_size;
    float frame_time_ms;
    float pre_exposure;
    float camera_near;
    float camera_far;
    float vertical_fov;
    float view_space_to_meters;
    float sharpness;
    std::uint32_t enable_sharpening;
    std::uint32_t reset;
    // Fills bytes 420 to 423, so that the 8-byte `frame_index` lands on 424 without implicit
    // padding.
    std::uint32_t reserved2;
    std::uint64_t frame_index;
};

// Filled by the call, except for `size`, which the caller sets first. The counts are 64-bit, so
// totals past 4 GiB fit.
struct FfxVkPortableMemoryUsage {
    std::uint32_t size;
    std::uint32_t reserved;
    std::uint64_t total_bytes;
    std::uint64_t aliasable_bytes;
};

// Describes a physical device, so it can be queried before a VkDevice exists. Zero-fill it, set
// `size`, and read the rest only after FFX_VK_PORTABLE_OK, as Fsr3DeviceProblem does. Its 24
// members are 4 bytes each, which gives 96 bytes without padding.
struct FfxVkPortableDeviceCapabilities {
    std::uint32_t size;
    std::uint32_t api_version;
    std::uint32_t driver_version;
    std::uint32_t vendor_id;
    std::uint32_t device_id;
    std::uint32_t subgroup_size;
    std::uint32_t min_subgroup_size;
    std::uint32_t max_subgroup_size;
    // Fsr3DeviceProblem reads five of the words from here on, treating 0 as missing and any other
    // value as present.
    std::uint32_t compute_queue;
    std::uint32_t subgroup_operations;
    std::uint32_t subgroup_size_control;
    std::uint32_t compute_full_subgroups;
    std::uint32_t shader_float16;
    std::uint32_t shader_int8;
    std::uint32_t storage_buffer_8bit;
    std::uint32_t uniform_storage_buffer_8bit;
    std::uint32_t integer_dot_product;
    std::uint32_t dot_product_8bit_signed_accelerated;
    std::uint32_t timeline_semaphores;
    std::uint32_t synchronization2;
    std::uint32_t required_formats;
    // Verdicts rather than single features. The availability code requires this one for both uses
    // of FSR 3, and the next one only when frame generation is wanted.
    std::uint32_t fsr3_usable;
    std::uint32_t frame_generation_usable;
    std::uint32_t integer_path_usable;
};

// The prepared frame and the presented frames have separate formats, so the two can differ. The
// image that `source_format` describes is not in the prepare record; it arrives as
// `interpolation_source` in the prepare call.
struct FfxVkPortableFrameGenerationCreateInfo {
    std::uint32_t size;
    std::uint32_t flags;
    FfxVkPortableExtent2D max_render_size;
    FfxVkPortableExtent2D display_size;
    VkFormat source_format;   ///< the real frame that is prepared
    VkFormat present_format;  ///< presented frames and the output
};

// First half of a frame: depth, motion and camera at render size. Two images follow the command
// buffer, so `render_size` sits at 16 + 2 * 48 = 112.
struct FfxVkPortableFrameGenerationPrepareInfo {
    std::uint32_t size;
    std::uint32_t reserved;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage depth;
    FfxVkPortableImage motion_vectors;
    FfxVkPortableExtent2D render_size;
    float jitter_offset[2];
    float motion_vector_scale[2];
    float frame_time_ms;
    // The field of view comes before the meters scale here, while the records in
    // ffx_vk_fsr3_frame_generation.h have them the other way round. Both are floats, so copy by
    // name: a copy by position would swap them without a diagnostic.
    float camera_near;
    float camera_far;
    float vertical_fov;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    std::uint32_t transfer_function;  ///< 0 SDR, 1 PQ, 2 scRGB
    // Four vectors of three tightly packed floats, 12 bytes each, so an array of four-component
    // vectors cannot be copied over them in one piece. They end at 168 + 48 = 216, where `reset`
    // begins.
    float camera_position[3];
    float camera_up[3];
    float camera_right[3];
    float camera_forward[3];
    std::uint32_t reset;
    std::uint32_t reserved2;
    std::uint64_t frame_id;
};

// Second half of a frame, at display size. Frame time, camera range, luminance and transfer
// function appear here as well as in the prepare record, so the caller supplies them twice; jitter
// and motion scale are given only at prepare.
struct FfxVkPortableFrameGenerationDispatchInfo {
    std::uint32_t size;
    std::uint32_t reserved;
    VkCommandBuffer command_buffer;
    FfxVkPortableImage present_color;
    FfxVkPortableImage hudless_color;     ///< optional
    FfxVkPortableImage distortion_field;  ///< optional
    FfxVkPortableImage output;
    FfxVkPortableExtent2D display_size;
    // Offsets are signed but the extents are not. In a 32-bit comparison with `rect_width` a
    // negative offset turns into a large unsigned value, -1 becoming 4294967295, so widen to 64
    // bits before doing bounds arithmetic.
    std::int32_t rect_left;
    std::int32_t rect_top;
    std::uint32_t rect_width;
    std::uint32_t rect_height;
    float frame_time_ms;
    float camera_near;
    float camera_far;
    float vertical_fov;
    float view_space_to_meters;
    float min_luminance;
    float max_luminance;
    std::uint32_t transfer_function;
    std::uint32_t reset;
    std::uint32_t reserved2;
    std::uint64_t frame_id;  ///< must equal the prepared one
};

// Declared but not defined here: callers hold pointers only and cannot size or copy a context, so
// its layout can change without touching them.
typedef struct FfxVkPortableUpscaleContext FfxVkPortableUpscaleContext;
typedef struct FfxVkPortableFrameGenerationContext FfxVkPortableFrameGenerationContext;

// Speaks for the GPU alone. Whether the build holds the effects is a separate question for
// ffxVkPortableSdkEffects, so a good answer here does not yet mean that a context can be created.
std::int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device,
                                                  FfxVkPortableDeviceCapabilities* capabilities);

/// The SDK effects this build can create contexts over: the FSR 3 upscaler,
/// and the optical flow with the frame interpolation. The FidelityFX SDK is
/// not packaged for Linux, so a build without it answers 0, and every
/// creation then answers "unsupported".
enum : std::uint32_t {
    // Bits, not alternatives: a build with both answers 1 | 2 = 3, so test with &.
    FFX_VK_PORTABLE_SDK_UPSCALER = 1,
    FFX_VK_PORTABLE_SDK_FRAME_GENERATION = 2,
};
// Takes no handle, so it can be asked before any Vulkan object exists.
std::uint32_t ffxVkPortableSdkEffects(void);

// The context comes back through `out_context` because the return value carries the result code;
// check the code before using the pointer.
std::int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device,
                                               const FfxVkPortableUpscaleCreateInfo* create,
                                               FfxVkPortableUpscaleContext** out_context);
std::int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                       FfxVkPortableMemoryUsage* usage);
// Records into the caller's command buffer. Submission and its synchronisation stay with the
// caller, as the record names no fence or semaphore.
std::int32_t ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext* context, const FfxVkPortableUpscaleDispatchInfo* dispatch);
// Vulkan forbids destroying resources that pending work still uses, so submitted command buffers
// that hold this context's work must have finished first.
std::int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context);

std::int32_t ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceInfo* device, const FfxVkPortableFrameGenerationCreateInfo* create,
    FfxVkPortableFrameGenerationContext** out_context);
// Comes before the dispatch of the same frame. The real frame is passed outside the record, so the
// prepare validator, which has no parameter for it, cannot report on it.
std::int32_t ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare,
    const FfxVkPortableImage* interpolation_source);
// A dispatch out of order with prepare falls under FFX_VK_PORTABLE_ERROR_INVALID, the code that
// covers call order.
std::int32_t ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch);
std::int32_t ffxVkPortableFrameGenerationContextDestroy(
    FfxVkPortableFrameGenerationContext* context);

// The validators return issue masks, not result codes: the type is unsigned, so a `< 0` test would
// never fire. They need no context and can run before one is created.
std::uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create);
// The create record is passed again because the context's size limits and flags are stated there
// and not in the dispatch record.
std::uint64_t ffxVkPortableValidateUpscaleDispatchInfo(
    const FfxVkPortableUpscaleCreateInfo* create, const FfxVkPortableUpscaleDispatchInfo* dispatch);
std::uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create);
std::uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare);
std::uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch);

/// The name of one issue bit; "unknown" for anything but 0 or a single bit.
const char* ffxVkPortableValidationIssueName(std::uint64_t issue);

} // extern "C"

// Five pointers or handles follow at 8-byte steps, up to `queue` at 48, which ends at 56 where the
// 32-bit words begin.
static_assert(offsetof(FfxVkPortableDeviceInfo, instance) == 8);
static_assert(offsetof(FfxVkPortableDeviceInfo, physical_device) == 16);
static_assert(offsetof(FfxVkPortableDeviceInfo, device) == 24);
static_assert(offsetof(FfxVkPortableDeviceInfo, get_device_proc_addr) == 32);
static_assert(offsetof(FfxVkPortableDeviceInfo, allocator) == 40);
static_assert(offsetof(FfxVkPortableDeviceInfo, queue) == 48);
static_assert(offsetof(FfxVkPortableDeviceInfo, queue_family_index) == 56);
static_assert(offsetof(FfxVkPortableDeviceInfo, switches) == 60);
// 60 + 6 * 4 = 84 pins the seventh switch, the one that names debug objects.
static_assert(offsetof(FfxVkPortableDeviceInfo, switches[6]) == 84);
static_assert(offsetof(FfxVkPortableDeviceInfo, upscale) == 96);
static_assert(sizeof(FfxVkPortableDeviceInfo) == 104);

// Two words, one handle and eight more words: 8 + 8 + 32 = 48. That is a multiple of 8, so images
// can follow one another without gaps.
static_assert(sizeof(FfxVkPortableImage) == 48);
static_assert(offsetof(FfxVkPortableImage, image) == 8);
static_assert(offsetof(FfxVkPortableImage, format) == 16);
static_assert(offsetof(FfxVkPortableImage, mip_levels) == 28);
static_assert(offsetof(FfxVkPortableImage, usage) == 36);
static_assert(offsetof(FfxVkPortableImage, state) == 44);

static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24);
static_assert(offsetof(FfxVkPortableUpscaleCreateInfo, upscale_size) == 16);

static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, command_buffer) == 8);
// From here each image starts 48 bytes after the one before.
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, color) == 16);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, depth) == 64);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, motion_vectors) == 112);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, exposure) == 160);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, reactive) == 208);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, transparency_and_composition) == 256);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, output) == 304);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, jitter_offset) == 352);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, motion_vector_scale) == 360);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, render_size) == 368);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, upscale_size) == 376);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, frame_time_ms) == 384);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, pre_exposure) == 388);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, camera_near) == 392);
// 392 and 404 leave room for three floats, of which the middle and last are not pinned. Exchanging
// `camera_far` and `vertical_fov` would pass these checks, so their order has to be kept by hand.
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, view_space_to_meters) == 404);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, sharpness) == 408);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, enable_sharpening) == 412);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, reset) == 416);
static_assert(offsetof(FfxVkPortableUpscaleDispatchInfo, frame_index) == 424);
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432);

static_assert(sizeof(FfxVkPortableMemoryUsage) == 24);
static_assert(offsetof(FfxVkPortableMemoryUsage, total_bytes) == 8);
static_assert(offsetof(FfxVkPortableMemoryUsage, aliasable_bytes) == 16);

// An added word changes this size and has to go at the end, or older callers would read the wrong
// fields.
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, compute_queue) == 32);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, subgroup_operations) == 36);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, synchronization2) == 76);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, required_formats) == 80);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, fsr3_usable) == 84);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, frame_generation_usable) == 88);
static_assert(offsetof(FfxVkPortableDeviceCapabilities, integer_path_usable) == 92);

static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32);
static_assert(offsetof(FfxVkPortableFrameGenerationCreateInfo, source_format) == 24);
static_assert(offsetof(FfxVkPortableFrameGenerationCreateInfo, present_format) == 28);

static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, command_buffer) == 8);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, depth) == 16);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, motion_vectors) == 64);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, render_size) == 112);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, jitter_offset) == 120);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, motion_vector_scale) == 128);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, frame_time_ms) == 136);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, camera_near) == 140);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, view_space_to_meters) == 152);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, min_luminance) == 156);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, transfer_function) == 164);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, camera_position) == 168);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, reset) == 216);
static_assert(offsetof(FfxVkPortableFrameGenerationPrepareInfo, frame_id) == 224);
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232);

static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, present_color) == 16);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, hudless_color) == 64);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, distortion_field) == 112);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, output) == 160);
// Four images here against two in the prepare record: 16 + 4 * 48 = 208.
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, display_size) == 208);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, rect_left) == 216);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, frame_time_ms) == 232);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, camera_near) == 236);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, min_luminance) == 252);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, transfer_function) == 260);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, reset) == 264);
static_assert(offsetof(FfxVkPortableFrameGenerationDispatchInfo, frame_id) == 272);
// `frame_id` at 272 plus its 8 bytes gives 280, with no tail padding.
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280);
