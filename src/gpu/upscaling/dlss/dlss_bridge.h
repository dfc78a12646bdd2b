#pragma once

// The boundary to the DLSS bridge library: its one export, the function table
// it hands out and the records that cross into it. Everything here is laid
// out byte for byte as the bridge reads it (little-endian, no padding between
// fields), so the layout is pinned by the asserts below.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

extern "C" {

/// The bridge's name beside the program, and the NVIDIA runtime it needs there.
inline constexpr const char* QM_DLSS_BRIDGE_FILE = "libqmport_dlss.so";
inline constexpr const char* QM_DLSS_RUNTIME_FILE = "libnvidia-ngx-dlss.so";
/// The bridge's one export: no arguments, returns the table (or null).
inline constexpr const char* QM_DLSS_GET_API = "QmDlssGetApi";

// Records in 4-byte packing: the frame records end on a 4-byte boundary.
#pragma pack(push, 4)

struct QmDlssResource {
    VkImage image;
    VkImageView view;
    VkImageSubresourceRange subresource;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
};

struct QmDlssFeatureDesc {
    std::uint32_t render_width;
    std::uint32_t render_height;
    std::uint32_t output_width;
    std::uint32_t output_height;
    std::uint32_t quality;
    std::uint32_t reserved[2];
    std::uint32_t hdr_input;
};

struct QmDlssFrame {
    QmDlssResource color;
    QmDlssResource depth;
    QmDlssResource motion_vectors;
    QmDlssResource output;
    float jitter_x;
    float jitter_y;
    std::uint32_t reset;
    float frame_time_ms;
    float sharpness;
};

struct QmDlssFrameGenDesc {
    std::uint32_t output_width;
    std::uint32_t output_height;
    std::uint32_t format;
    std::uint32_t render_width;
    std::uint32_t render_height;
};

struct QmDlssFrameGenFrame {
    QmDlssResource real_frame;
    QmDlssResource depth;
    QmDlssResource motion_vectors;
    QmDlssResource output;
    QmDlssResource hudless;
    float jitter_x;
    float jitter_y;
    float camera_near;
    float camera_far;
    float vertical_fov;
    std::uint32_t depth_inverted;
    std::uint32_t reset;
    std::uint32_t generated_count;
    std::uint32_t generated_index;
    std::uint32_t camera_valid;
    float projection[16];
    float clip_to_prev_clip[16];
    float prev_clip_to_clip[16];
};

#pragma pack(pop)

/// Messages of the bridge: level nonzero for a warning, then the text.
typedef std::int32_t (*QmDlssLogFn)(std::int32_t level, const char* text);

/// The bridge's function table. Results typed int are nonzero on success.
/// Folder arguments are NUL-terminated UTF-16 paths.
struct QmDlssApi {
    std::uint32_t version;  ///< 1, or 2 with the frame-generation slots
    std::int32_t (*configure)(const char16_t* program_folder, const char16_t* data_folder,
                              QmDlssLogFn log);
    std::int32_t (*instance_extensions)(std::uint32_t* count, const VkExtensionProperties** list);
    std::int32_t (*device_extensions)(VkInstance instance, VkPhysicalDevice physical_device,
                                      std::uint32_t* count, const VkExtensionProperties** list);
    std::int32_t (*initialize)(VkInstance instance, VkPhysicalDevice physical_device,
                               VkDevice device, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                               PFN_vkGetDeviceProcAddr get_device_proc_addr);
    std::int32_t (*create_feature)(VkCommandBuffer cmd, const QmDlssFeatureDesc* desc);
    std::int32_t (*evaluate)(VkCommandBuffer cmd, const QmDlssFrame* frame);
    void (*release_feature)();
    void (*shutdown)();
    std::int32_t (*frame_gen_max_count)();
    std::int32_t (*create_frame_gen)(VkCommandBuffer cmd, const QmDlssFrameGenDesc* desc);
    std::int32_t (*evaluate_frame_gen)(VkCommandBuffer cmd, const QmDlssFrameGenFrame* frame);
    void (*release_frame_gen)();
};

typedef const QmDlssApi* (*QmDlssGetApiFn)();

} // extern "C"

static_assert(sizeof(QmDlssResource) == 48);
static_assert(offsetof(QmDlssResource, view) == 8);
static_assert(offsetof(QmDlssResource, subresource) == 16);
static_assert(offsetof(QmDlssResource, format) == 36);
static_assert(offsetof(QmDlssResource, width) == 40);
static_assert(offsetof(QmDlssResource, height) == 44);

static_assert(sizeof(QmDlssFeatureDesc) == 32);
static_assert(offsetof(QmDlssFeatureDesc, quality) == 16);
static_assert(offsetof(QmDlssFeatureDesc, hdr_input) == 28);

static_assert(sizeof(QmDlssFrame) == 212);
static_assert(offsetof(QmDlssFrame, depth) == 48);
static_assert(offsetof(QmDlssFrame, motion_vectors) == 96);
static_assert(offsetof(QmDlssFrame, output) == 144);
static_assert(offsetof(QmDlssFrame, jitter_x) == 192);
static_assert(offsetof(QmDlssFrame, reset) == 200);
static_assert(offsetof(QmDlssFrame, frame_time_ms) == 204);
static_assert(offsetof(QmDlssFrame, sharpness) == 208);

static_assert(sizeof(QmDlssFrameGenDesc) == 20);

static_assert(sizeof(QmDlssFrameGenFrame) == 472);
static_assert(offsetof(QmDlssFrameGenFrame, hudless) == 192);
static_assert(offsetof(QmDlssFrameGenFrame, jitter_x) == 240);
static_assert(offsetof(QmDlssFrameGenFrame, vertical_fov) == 256);
static_assert(offsetof(QmDlssFrameGenFrame, depth_inverted) == 260);
static_assert(offsetof(QmDlssFrameGenFrame, reset) == 264);
static_assert(offsetof(QmDlssFrameGenFrame, generated_count) == 268);
static_assert(offsetof(QmDlssFrameGenFrame, generated_index) == 272);
static_assert(offsetof(QmDlssFrameGenFrame, camera_valid) == 276);
static_assert(offsetof(QmDlssFrameGenFrame, projection) == 280);
static_assert(offsetof(QmDlssFrameGenFrame, clip_to_prev_clip) == 344);
static_assert(offsetof(QmDlssFrameGenFrame, prev_clip_to_clip) == 408);

static_assert(offsetof(QmDlssApi, configure) == 8);
static_assert(offsetof(QmDlssApi, release_frame_gen) == 8 + 11 * sizeof(void*));
