/*
 * Builds request records by value from a few shared helpers, so a test can alter its copy without
 * affecting another. Image and command buffer handles are made from plain integers and name no
 * Vulkan object, so these records suit checks that look at fields and must not reach a real driver
 * call. The create and dispatch records agree with one another: 960x540 for rendering, 1920x1080
 * for output, and matching formats and frame ids. A change to one of these values has to be
 * carried through to its counterparts.
 */
#pragma once

// Records of the portable FSR 3.1 API that pass validation, for tests to
// break one field at a time.

#include "gpu/upscaling/fsr3/ffx_vk_portable.h"

namespace Fsr3Test {

// The cast relies on `VkImage` being a pointer type, as it is on 64-bit targets.
inline VkImage Handle(std::uintptr_t value) {
    return reinterpret_cast<VkImage>(value);
}

// Describes an image with one mip and one layer, in the shader-read state. Callers pass a
// different `handle` for each image in a record, so the resources do not alias.
inline FfxVkPortableImage Image(std::uintptr_t handle, VkFormat format, std::uint32_t width,
                                std::uint32_t height, VkImageUsageFlags usage,
                                VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
    FfxVkPortableImage image{};
    image.size = sizeof(image);
    image.image = Handle(handle);
    image.format = format;
    image.width = width;
    image.height = height;
    image.mip_levels = 1;
    image.array_layers = 1;
    image.usage = usage;
    image.aspect = aspect;
    image.state = FFX_VK_PORTABLE_STATE_SHADER_READ;
    return image;
}

// Stands for an optional image that is not supplied: the handle is null, but `size` is still
// filled in as for a present image.
inline FfxVkPortableImage Absent() {
    FfxVkPortableImage image{};
    image.size = sizeof(image);
    return image;
}

constexpr VkImageUsageFlags SAMPLED = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags STORAGE = VK_IMAGE_USAGE_STORAGE_BIT;
constexpr VkImageUsageFlags SOURCE = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

inline VkCommandBuffer Cmd() {
    return reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0xC0DE});
}

// The initialiser is positional, so it depends on the field order of the struct. The default 33
// sets bits 0 and 5; the extents give a ratio of exactly 2 per axis.
inline FfxVkPortableUpscaleCreateInfo UpscaleCreate(std::uint32_t flags = 33) {
    return {sizeof(FfxVkPortableUpscaleCreateInfo), flags, {960, 540}, {1920, 1080}};
}

inline FfxVkPortableUpscaleDispatchInfo UpscaleDispatch() {
    FfxVkPortableUpscaleDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = Cmd();
    d.color = Image(0x11, VK_FORMAT_R16G16B16A16_SFLOAT, 960, 540, SAMPLED);
    d.depth = Image(0x12, VK_FORMAT_D32_SFLOAT, 960, 540, SAMPLED, VK_IMAGE_ASPECT_DEPTH_BIT);
    d.motion_vectors = Image(0x13, VK_FORMAT_R16G16_SFLOAT, 960, 540, SAMPLED);
    d.exposure = Absent();
    d.reactive = Absent();
    d.transparency_and_composition = Absent();
    // The one image in this record with storage usage, since it is the one written to. Its extent
    // equals `upscale_size`, while the inputs match `render_size`.
    d.output = Image(0x17, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080, STORAGE | SAMPLED);
    d.jitter_offset[0] = 0.25f;
    d.jitter_offset[1] = -0.25f;
    // The scale equals the render size on each axis, so a test that changes `render_size` may need
    // to change this as well.
    d.motion_vector_scale[0] = 960.0f;
    d.motion_vector_scale[1] = 540.0f;
    d.render_size = {960, 540};
    d.upscale_size = {1920, 1080};
    d.frame_time_ms = 16.6f;
    d.pre_exposure = 1.0f;
    d.camera_near = 0.1f;
    d.camera_far = 1000.0f;
    d.vertical_fov = 1.0f;
    d.view_space_to_meters = 1.0f;
    d.sharpness = 0.5f;
    d.enable_sharpening = 1;
    return d;
}

inline FfxVkPortableFrameGenerationCreateInfo FrameGenCreate(std::uint32_t flags = 8) {
    return {sizeof(FfxVkPortableFrameGenerationCreateInfo), flags, {960, 540}, {1920, 1080},
            VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
}

// The default `frame_id` is the same 7 as in `FrameGenDispatch`, so a prepare and a dispatch made
// with defaults refer to one frame. Tests of mismatched frames pass different ids.
inline FfxVkPortableFrameGenerationPrepareInfo FrameGenPrepare(std::uint64_t frame_id = 7) {
    FfxVkPortableFrameGenerationPrepareInfo p{};
    p.size = sizeof(p);
    p.command_buffer = Cmd();
    p.depth = Image(0x21, VK_FORMAT_D32_SFLOAT, 960, 540, SAMPLED, VK_IMAGE_ASPECT_DEPTH_BIT);
    p.motion_vectors = Image(0x22, VK_FORMAT_R16G16_SFLOAT, 960, 540, SAMPLED);
    p.render_size = {960, 540};
    p.motion_vector_scale[0] = 960.0f;
    p.motion_vector_scale[1] = 540.0f;
    p.frame_time_ms = 16.6f;
    p.camera_near = 0.1f;
    p.camera_far = 1000.0f;
    p.vertical_fov = 1.0f;
    p.view_space_to_meters = 1.0f;
    p.min_luminance = 0.0f;
    p.max_luminance = 1.0f;
    p.frame_id = frame_id;
    return p;
}

inline FfxVkPortableImage Source() {
    return Image(0x31, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, SOURCE);
}

// The source and output share the format and extent given in `FrameGenCreate`, and the rectangle
// covers the full display size. Fields not assigned here stay zero from the value initialisation.
inline FfxVkPortableFrameGenerationDispatchInfo FrameGenDispatch(std::uint64_t frame_id = 7) {
    FfxVkPortableFrameGenerationDispatchInfo d{};
    d.size = sizeof(d);
    d.command_buffer = Cmd();
    d.present_color = Source();
    d.hudless_color = Absent();
    d.distortion_field = Absent();
    d.output = Image(0x34, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, STORAGE | SAMPLED);
    d.display_size = {1920, 1080};
    d.rect_width = 1920;
    d.rect_height = 1080;
    d.frame_time_ms = 16.6f;
    d.camera_near = 0.1f;
    d.camera_far = 1000.0f;
    d.vertical_fov = 1.0f;
    d.view_space_to_meters = 1.0f;
    d.min_luminance = 0.0f;
    d.max_luminance = 1.0f;
    d.frame_id = frame_id;
    return d;
}

} // namespace Fsr3Test
