#pragma once

// The FSR 4.1.1 model replayed on the renderer's Vulkan device from its
// captured passes: 29 compute passes (SPIR-V) and an initializer read from
// an asset folder (folder/variant/file, variants t1080_m0, t1080_m1,
// t2160_m0, t2160_m1), reflected by binding name and recorded through push
// descriptors into the caller's command buffer. Not thread-safe; the caller
// keeps at most 8 frames in flight and the GPU idle before destruction.

#include <cstdint>
#include <memory>
#include <string>

#include <vulkan/vulkan_core.h>

namespace Fsr411 {

struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// One frame's inputs; the images are in the general layout when the
/// commands run, and only their views are bound.
struct Frame {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Image colour, depth, motion, output;  ///< output's size is the output size
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint8_t model_switch = 0;  ///< 1: the "_m1" variant
    float jitter_x = 0, jitter_y = 0;
    float motion_scale_x = 1, motion_scale_y = 1;
    float pre_exposure = 1;
    float sharpness = 0;
    std::uint8_t sharpen = 0;
    std::uint8_t reset = 0;
    std::uint8_t auto_exposure = 0;
};

/// The names of the 29 passes in recording order.
extern const char* const kPasses[29];

class Upscaler {
public:
    /// Loads nothing yet; `folder` is the asset folder.
    Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string folder);
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    /// Records one upscale (loading the variant for the output size and
    /// model switch first when it changed). False with the reason in Error().
    bool Record(const Frame& frame);
    /// The last failure; emptied at the start of every Record.
    const std::string& Error() const;
    /// "<variant> output <width>x<height>" of the loaded model.
    std::string Describe() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Fsr411
