/*
 * Lays out the records and constants through which host and provider talk across the C boundary. A
 * descriptor begins with FfxHeader, so a reader can look at the type id through the header alone,
 * pick the matching struct and only then cast; next leads on to further descriptors of the same
 * request. Results come back in two ways: written into the record itself, or through pointers into
 * memory that the host supplies. The resource record and the allocation callbacks carry no header,
 * since one is embedded in a dispatch and the other is passed as an argument of its own.
 */
#pragma once

// The FidelityFX API as the provider reads it: descriptor headers, the type
// ids of the descriptors it answers, return codes and version ids. Layouts
// are those of 64-bit Windows (8-byte pointers, 8-byte aligned), which match
// x86-64 Linux; each record is pinned by static asserts.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan.h>

namespace fsr4vk {

/// The head of every descriptor.
struct FfxHeader {
    // Must be read before the rest of the record: the struct behind the pointer, and so its size,
    // is known only from this id.
    uint64_t type;
    FfxHeader* next;
};
// Descriptor bodies therefore start at byte 16, which the offset asserts below build on.
static_assert(sizeof(FfxHeader) == 16);

// Return codes. The provider never answers 1 (error) or 7 (type too new).
inline constexpr uint32_t kFfxOk = 0;
// These numbers cross the library boundary as plain uint32_t, so they must keep their values even
// though the names are internal.
inline constexpr uint32_t kFfxUnknownDescriptorType = 2;
inline constexpr uint32_t kFfxRuntimeError = 3;
inline constexpr uint32_t kFfxNoProvider = 4;
inline constexpr uint32_t kFfxOutOfMemory = 5;
inline constexpr uint32_t kFfxInvalidArgument = 6;

/// The longest valid descriptor chain.
inline constexpr std::size_t kMaxChainLength = 64;

// Published descriptor types.
inline constexpr uint64_t kTypeCreateUpscale = 0x00010000;
// Ids with a zero upper half concern the API in general; those starting at 0x00010000 belong to
// upscaling.
inline constexpr uint64_t kTypeBackendVk = 3;
inline constexpr uint64_t kTypeQueryVersions = 4;
inline constexpr uint64_t kTypeVersionOverride = 5;
inline constexpr uint64_t kTypeQueryContextVersion = 6;
inline constexpr uint64_t kTypeDispatchUpscale = 0x00010001;
inline constexpr uint64_t kTypeQueryUpscaleRatio = 0x00010002;
inline constexpr uint64_t kTypeQueryRenderSize = 0x00010003;
inline constexpr uint64_t kTypeQueryJitterPhaseCount = 0x00010004;
inline constexpr uint64_t kTypeQueryJitterOffset = 0x00010005;
inline constexpr uint64_t kTypeConfigureKeyValue = 0x00010007;
inline constexpr uint64_t kTypeQueryGpuMemory = 0x00010008;
inline constexpr uint64_t kTypeQueryGpuMemoryForParams = 0x00010009;
inline constexpr uint64_t kTypeQueryResourceRequirements = 0x0001000A;

// Private descriptor types: eight letters read as one big-endian u64.
inline constexpr uint64_t kTypeVkApi = 0x46535234564B4150ull;          // FSR4VKAP
// The first letter pair lies in the top bytes, so on little-endian x86-64 a memory dump shows the
// letters reversed: FSR4DEVC appears as CVED4RSF.
inline constexpr uint64_t kTypeDeviceCreation = 0x4653523444455643ull; // FSR4DEVC
inline constexpr uint64_t kTypeDeviceQuery = 0x4653523444455651ull;    // FSR4DEVQ
inline constexpr uint64_t kTypeNativeInputQuery = 0x465352344E494E51ull; // FSR4NINQ
inline constexpr uint64_t kTypePresetCaps = 0x4653523450434150ull;     // FSR4PCAP
inline constexpr uint64_t kTypePresetSet = 0x4653523450534554ull;      // FSR4PSET
inline constexpr uint64_t kTypePresetResult = 0x4653523450525354ull;   // FSR4PRST
// This id and the next start with FVXD rather than FSR4, so a test on the upper 32 bits alone
// would not catch the whole private set.
inline constexpr uint64_t kTypeDevicePrepare = 0x4656584450524550ull;  // FVXDPREP
inline constexpr uint64_t kTypeDeviceRelease = 0x4656584452454C53ull;  // FVXDRELS
// Differs from the native input query only in the last letter, D against Q, so the two must be
// compared as whole 64-bit values.
inline constexpr uint64_t kTypeNativeMotionFormat = 0x465352344E494E44ull; // FSR4NIND

// Version ids: 0xF5A5CA1E above a Vulkan-style version number.
inline constexpr uint64_t kVersion402 = 0xF5A5CA1E01000002ull;
// The low word packs major from bit 22, minor from bit 12 and patch below: 0x01001001 gives 4, 1
// and 1, while 0x00C01004 gives 3, 1 and 4.
inline constexpr uint64_t kVersion411 = 0xF5A5CA1E01001001ull;
inline constexpr uint64_t kVersion314 = 0xF5A5CA1E00C01004ull;  ///< accepted, yields 4.0.2
// The leading space is part of the string, so an exact comparison or a length count has to include
// it.
inline constexpr const char* kVersionName402 = " 4.0.2 VK INT8";
inline constexpr const char* kVersionName411 = " 4.1.1 VK INT8";

/// The host's Vulkan API version when it names none (1.1).
inline constexpr uint32_t kDefaultApiVersion = 0x00401000;

using FfxMessageCallback = void (*)(uint32_t type, const wchar_t* text);

// Five 32-bit words end at byte 36, and the 8-byte callback pointer then starts at 40 after four
// bytes of padding. Adding or widening a field would move the callback, which the assert catches
// at compile time.
struct FfxCreateUpscale {
    FfxHeader header;
    uint32_t flags;
    uint32_t max_render_width;
    uint32_t max_render_height;
    uint32_t max_upscale_width;
    uint32_t max_upscale_height;
    FfxMessageCallback message;
};
static_assert(offsetof(FfxCreateUpscale, flags) == 16 &&
              offsetof(FfxCreateUpscale, max_upscale_height) == 32 &&
              offsetof(FfxCreateUpscale, message) == 40);

// Carries the handles and the device lookup together; the lookup has the type that
// CoreDispatch::load takes, along with the device it belongs to.
struct FfxBackendVk {
    FfxHeader header;
    VkDevice device;
    VkPhysicalDevice physical_device;
    PFN_vkGetDeviceProcAddr get_device_proc_addr;
};
static_assert(offsetof(FfxBackendVk, device) == 16 &&
              offsetof(FfxBackendVk, get_device_proc_addr) == 32);

struct FfxVersionOverride {
    FfxHeader header;
    uint64_t version_id;
};
static_assert(offsetof(FfxVersionOverride, version_id) == 16);

// The record only points at the answer: count, ids and names refer to storage outside it, with ids
// and names as parallel arrays of different element types.
struct FfxQueryVersions {
    FfxHeader header;
    uint64_t create_type;
    const void* device;
    uint64_t* count;
    uint64_t* ids;
    const char** names;
};
static_assert(offsetof(FfxQueryVersions, count) == 32 && offsetof(FfxQueryVersions, names) == 48);

// Here the answer fields lie inside the record, which is why the query entry point takes a
// non-const descriptor while configure and dispatch take const ones.
struct FfxQueryContextVersion {
    FfxHeader header;
    uint64_t version_id;
    const char* version_name;
};
static_assert(offsetof(FfxQueryContextVersion, version_name) == 24);

// quality_mode ends at byte 20, so four bytes of padding precede the pointer at 24.
struct FfxQueryUpscaleRatio {
    FfxHeader header;
    uint32_t quality_mode;
    float* ratio;
};
static_assert(offsetof(FfxQueryUpscaleRatio, ratio) == 24);

// Three 32-bit inputs end at byte 28; the output pointers follow at 32 and 40.
struct FfxQueryRenderSize {
    FfxHeader header;
    uint32_t display_width;
    uint32_t display_height;
    uint32_t quality_mode;
    uint32_t* render_width;
    uint32_t* render_height;
};
static_assert(offsetof(FfxQueryRenderSize, quality_mode) == 24 &&
              offsetof(FfxQueryRenderSize, render_width) == 32 &&
              offsetof(FfxQueryRenderSize, render_height) == 40);

// The two widths fill bytes 16 to 23 exactly, so the pointer at 24 needs no padding.
struct FfxQueryJitterPhaseCount {
    FfxHeader header;
    uint32_t render_width;
    uint32_t display_width;
    int32_t* phase_count;
};
static_assert(offsetof(FfxQueryJitterPhaseCount, phase_count) == 24);

// index and phase_count are signed, so negative and zero values can be expressed and arrive here
// unfiltered.
struct FfxQueryJitterOffset {
    FfxHeader header;
    int32_t index;
    int32_t phase_count;
    float* x;
    float* y;
};
static_assert(offsetof(FfxQueryJitterOffset, x) == 24 && offsetof(FfxQueryJitterOffset, y) == 32);

struct FfxQueryGpuMemory {
    FfxHeader header;
    // Points at two consecutive 64-bit values, so the storage behind it must hold 16 bytes.
    uint64_t* bytes;  ///< total, then aliasable
};

struct FfxQueryGpuMemoryForParams {
    FfxHeader header;
    // Holds the place of parameters that the provider does not interpret; its 32 bytes put output
    // at 16 + 32 = 48, so the length is part of the layout.
    unsigned char unread[32];
    void* output;
};
static_assert(offsetof(FfxQueryGpuMemoryForParams, output) == 48);

struct FfxQueryResourceRequirements {
    FfxHeader header;
    uint64_t required;
    uint64_t optional;
};
static_assert(offsetof(FfxQueryResourceRequirements, optional) == 24);

/// FSR4VKAP, FSR4DEVQ, FSR4NINQ, FSR4PCAP, FSR4PSET, FSR4PRST: one 32-bit word.
struct FfxWord {
    // One struct serves several type ids, so the meaning of value depends on header.type and the
    // struct alone does not identify the request.
    FfxHeader header;
    uint32_t value;
};
static_assert(offsetof(FfxWord, value) == 16);

// Its three words end at byte 28, and the 8-byte alignment of the header rounds the size up to 32.
struct FfxDeviceCreation {
    FfxHeader header;
    uint32_t flags;
    uint32_t api_version;
    uint32_t queue_family_index;
};
static_assert(offsetof(FfxDeviceCreation, queue_family_index) == 24);

// Both function pointers work on a VkPhysicalDevice, so they can be called before a VkDevice
// exists. The single 32-bit api_version at 32 is followed by four bytes of padding, which puts
// get_features2 at 40.
struct FfxDevicePrepare {
    FfxHeader header;
    VkPhysicalDevice physical_device;
    const VkDeviceCreateInfo* host_create_info;
    uint32_t api_version;
    PFN_vkGetPhysicalDeviceFeatures2 get_features2;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions;
    const VkDeviceCreateInfo* output_create_info;
    void* handle;
    const char* message;
};
static_assert(offsetof(FfxDevicePrepare, api_version) == 32 &&
              offsetof(FfxDevicePrepare, get_features2) == 40 &&
              offsetof(FfxDevicePrepare, output_create_info) == 56 &&
              offsetof(FfxDevicePrepare, handle) == 64 && offsetof(FfxDevicePrepare, message) == 72);

struct FfxDeviceRelease {
    FfxHeader header;
    // An opaque pointer of the same type as the handle in FfxDevicePrepare.
    void* handle;
};

/// A resource of a dispatch: the host's VkImage and its FidelityFX metadata,
/// the only description of the image the provider has.
struct FfxApiResource {
    // An untyped pointer-sized slot, so the compiler cannot check what kind of handle is stored
    // here.
    void* resource;
    uint32_t type;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t mip_count;
    uint32_t flags;
    uint32_t usage;
    uint32_t state;
    // Fills bytes 44 to 47 explicitly, so that the size is 8 + 10 * 4 = 48 and the records inside
    // a dispatch follow one another without gaps.
    uint32_t padding;
};
static_assert(sizeof(FfxApiResource) == 48 && offsetof(FfxApiResource, state) == 0x28);

// Seven resource records of 0x30 bytes start at 0x18, which puts output, the seventh, at 0x18 + 6
// * 0x30 = 0x138 and the jitter pair at 0x168. Inserting or reordering a resource would make the
// later ones read as each other.
struct FfxDispatchUpscale {
    FfxHeader header;
    VkCommandBuffer command_list;
    FfxApiResource color;
    FfxApiResource depth;
    FfxApiResource motion_vectors;
    FfxApiResource exposure;
    FfxApiResource reactive;
    FfxApiResource transparency_and_composition;
    FfxApiResource output;
    float jitter_offset[2];
    float motion_vector_scale[2];
    uint32_t render_size[2];
    uint32_t upscale_size[2];
    // Occupies one byte; three bytes of padding bring sharpness to 0x18C. The same happens after
    // reset, with camera_near at 0x19C.
    bool enable_sharpening;
    float sharpness;
    float frame_time_delta;
    float pre_exposure;
    bool reset;
    float camera_near;
    float camera_far;
    float camera_fov_angle_vertical;
    float view_space_to_meters_factor;
    uint32_t flags;
};
static_assert(offsetof(FfxDispatchUpscale, color) == 0x18 &&
              offsetof(FfxDispatchUpscale, output) == 0x138 &&
              offsetof(FfxDispatchUpscale, jitter_offset) == 0x168 &&
              offsetof(FfxDispatchUpscale, render_size) == 0x178 &&
              offsetof(FfxDispatchUpscale, enable_sharpening) == 0x188 &&
              offsetof(FfxDispatchUpscale, sharpness) == 0x18C &&
              offsetof(FfxDispatchUpscale, pre_exposure) == 0x194 &&
              offsetof(FfxDispatchUpscale, reset) == 0x198 &&
              offsetof(FfxDispatchUpscale, flags) == 0x1AC && sizeof(FfxDispatchUpscale) == 0x1B0);

/// FSR4NIND: the VkFormat with which the host made its motion-vector image.
struct FfxNativeMotionFormat {
    FfxHeader header;
    uint32_t vk_format;
};
static_assert(offsetof(FfxNativeMotionFormat, vk_format) == 16);

/// Allocation callbacks of create and destroy.
struct FfxAllocationCallbacks {
    // Handed back unchanged as the first argument of both functions. release receives no size, so
    // an allocator that needs it must keep it itself.
    void* user;
    void* (*alloc)(void* user, uint64_t size);
    void (*release)(void* user, void* memory);
};

} // namespace fsr4vk
