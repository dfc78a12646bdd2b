#pragma once

// FSR 3.1.6 frame generation on Vulkan: one generated frame between two real
// frames, made by the SDK's optical-flow and frame-interpolation effects
// (reached through fsr3_sdk.h) running on the FSR 3.1.5 Vulkan bridge. The
// context owns the five images the effects share between their passes and
// imports the caller's images for one frame at a time, keeping them until the
// caller retires that frame.
//
// Per frame: RecordPrepare with a new frame ID, then RecordDispatch with the
// same ID, both into command buffers recorded before the caller submits;
// once the GPU has finished the frame, RetireFrame with its ID (or a later
// one). Destroy only when the GPU is idle. One thread drives a context.
//
// Results: 0 success, -1 refused arguments, -2 exhausted memory or a failed
// import, -3 any other SDK error.

#include <cstdint>

#include <vulkan/vulkan_core.h>

extern "C" {

struct FfxVkFsr3_3_1_6FrameGenerationContext;

/// One caller image; a null image means none.
struct FfxVkFsr3_3_1_6FrameGenerationImage {
    VkImage image;
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    VkImageLayout layout;
    VkImageUsageFlags usage;
    std::uint32_t reserved;
};

struct FfxVkFsr3_3_1_6FrameGenerationCreateInfo {
    VkPhysicalDevice physical_device;
    VkDevice device;
    std::uint32_t max_render_width;
    std::uint32_t max_render_height;
    std::uint32_t display_width;
    std::uint32_t display_height;
    VkFormat format;  ///< VK_FORMAT_R8G8B8A8_UNORM or VK_FORMAT_R16G16B16A16_SFLOAT
};

struct FfxVkFsr3_3_1_6FrameGenerationPrepareInfo {
    VkCommandBuffer command_buffer;
    FfxVkFsr3_3_1_6FrameGenerationImage color;
    FfxVkFsr3_3_1_6FrameGenerationImage depth;
    FfxVkFsr3_3_1_6FrameGenerationImage motion_vectors;
    std::uint32_t render_width;
    std::uint32_t render_height;
    float jitter_x, jitter_y;
    float motion_vector_scale_x, motion_vector_scale_y;
    float frame_time_ms;
    float min_luminance, max_luminance;
    std::uint32_t transfer_function;  ///< 0 SDR, 1 PQ, 2 scRGB
    float camera_near, camera_far, view_space_to_meters, vertical_fov;
    float camera_position[3], camera_up[3], camera_right[3], camera_forward[3];
    std::uint64_t frame_id;
    std::uint32_t reset;
};

struct FfxVkFsr3_3_1_6FrameGenerationDispatchInfo {
    VkCommandBuffer command_buffer;
    FfxVkFsr3_3_1_6FrameGenerationImage present_color;
    FfxVkFsr3_3_1_6FrameGenerationImage output;
    FfxVkFsr3_3_1_6FrameGenerationImage distortion_field;  ///< optional
    std::uint32_t display_width;
    std::uint32_t display_height;
    std::uint32_t rect_left, rect_top, rect_width, rect_height;  ///< all 0: the whole display
    float frame_time_ms;
    float camera_near, camera_far, view_space_to_meters, vertical_fov;
    float min_luminance, max_luminance;
    std::uint32_t transfer_function;
    std::uint64_t frame_id;
    std::uint32_t reset;
};

struct FfxVkFsr3_3_1_6FrameGenerationMemoryUsage {
    std::uint64_t total_bytes;
    std::uint64_t aliasable_bytes;
};

std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextCreate(
    const FfxVkFsr3_3_1_6FrameGenerationCreateInfo* info,
    FfxVkFsr3_3_1_6FrameGenerationContext** out);
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(
    FfxVkFsr3_3_1_6FrameGenerationContext* context,
    FfxVkFsr3_3_1_6FrameGenerationMemoryUsage* out);
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(
    FfxVkFsr3_3_1_6FrameGenerationContext* context,
    const FfxVkFsr3_3_1_6FrameGenerationPrepareInfo* info);
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(
    FfxVkFsr3_3_1_6FrameGenerationContext* context,
    const FfxVkFsr3_3_1_6FrameGenerationDispatchInfo* info);
/// Releases the imports of every frame up to `completed_frame_id`; 0, or -1 for null.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(
    FfxVkFsr3_3_1_6FrameGenerationContext* context, std::uint64_t completed_frame_id);
void ffxVkFsr3_3_1_6FrameGenerationContextDestroy(FfxVkFsr3_3_1_6FrameGenerationContext* context);

} // extern "C"

struct FfxVkFsr3_3_1_5Bridge;

/// The bridge a context runs on, for tests that look at its slots; null for null.
FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_6FrameGenerationContextBridge(
    FfxVkFsr3_3_1_6FrameGenerationContext* context);
