#pragma once

// One frame's inputs and output as the temporal upscaler hands them to an
// FSR 4 back end (the FSR 4 front names these Fsr4Upscaler::Image and
// Fsr4Upscaler::Frame). Plain records: the caller owns every image and view
// they name, and a back end never destroys them.

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace Vulkan {

/// One image handed to a back end.
struct Fsr4Image {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    u32 width = 0;
    u32 height = 0;
    /// 0 (undefined) where the caller leaves the format to the back end (the
    /// motion vectors: two 16-bit floats per pixel).
    VkFormat format = VK_FORMAT_UNDEFINED;
    /// 1 for colour images, 2 for the depth image.
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
};

/// One frame's inputs and output.
struct Fsr4Frame {
    /// In and out: a back end that submits or finishes work while recording
    /// stores the scheduler's new current command buffer here, and the caller
    /// goes on recording into whatever this holds after the call.
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Fsr4Image color;   ///< scene colour at render size
    Fsr4Image depth;   ///< scene depth at render size, not inverted (aspect 2)
    Fsr4Image motion;  ///< motion vectors at render size, in render pixels, without jitter
    /// The upscaled result at output size (its width and height are the
    /// output size). In and out: a back end may substitute its own image.
    Fsr4Image output;
    u32 render_width = 0;
    u32 render_height = 0;
    /// 0 Native AA, 1 Quality, 2 Balanced, 3 Performance, 4 Ultra Performance.
    s32 preset = 0;
    float jitter[2]{};      ///< render pixels, with the sign the back ends use
    float frame_time = 0;   ///< milliseconds since the previous frame
    float camera_near = 0;
    float camera_far = 0;
    float vertical_fov = 0;  ///< radians
    float sharpness = 0;     ///< 0 to 1
    bool sharpen = false;    ///< sharpening runs only with this and sharpness above 0
    bool reset = false;      ///< discard the history
    bool auto_exposure = false;
    bool hdr = false;  ///< linear HDR colour; clear for non-linear display colour
};

} // namespace Vulkan
