#pragma once

// The FSR 1 upscaling pass of the presenter: EASU and, optionally, RCAS on
// compute, into a ring of image pairs with one entry per presentation pool
// frame. Off, or without upscaling to do, it hands back its input; its
// pipelines are made only once it has upscaling to do.

#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {
class MemoryAllocator;
}

namespace Vulkan::HostPasses {

class FsrPass {
public:
    struct Settings {
        bool enable = true;
        bool use_rcas = true;
        /// Sharpness attenuation in stops; 0 is the sharpest.
        float rcas_attenuation = 0.25f;
    };

    /// The shaders' push-constant block, 80 bytes.
    struct Constants {
        u32 const0[4];
        u32 const1[4];
        u32 const2[4];
        u32 const3[4];
        u32 sample[4];
    };
    static_assert(sizeof(Constants) == 80);

    struct Img {
        u8 id = 0;
        bool dirty = false;
        VideoCore::UniqueImage intermediary_image;
        vk::ImageView intermediary_image_view;
        VideoCore::UniqueImage output_image;
        vk::ImageView output_image_view;
    };

    FsrPass() = default;
    ~FsrPass();
    FsrPass(const FsrPass&) = delete;
    FsrPass& operator=(const FsrPass&) = delete;

    /// Takes the device and the ring's size; the pipelines and the ring are
    /// made by the first Render that upscales.
    void Create(vk::Device device, MemoryAllocator* allocator, u32 image_count);
    /// Whether a Render with these settings and sizes upscales (otherwise it
    /// hands back its input and records nothing).
    static bool Upscales(const Settings& settings, vk::Extent2D input_size,
                         vk::Extent2D output_size);
    /// Whether the pipelines have been made.
    bool PipelinesMade() const { return !images.empty(); }
    /// Records the upscale of `input` (shader-read-only-optimal) to
    /// `output_size` and returns the view to sample next, in the
    /// shader-read-only-optimal layout; `input` itself when the pass is off or
    /// the output is larger in neither dimension.
    vk::ImageView Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);
    /// Sets the size the ring's images are made for and marks every entry dirty.
    void ResizeAndInvalidate(u32 width, u32 height);

    /// The EASU constants for the two sizes, and the RCAS constants.
    static Constants EasuConstants(vk::Extent2D input_size, vk::Extent2D output_size, bool hdr,
                                   bool use_rcas);
    static Constants RcasConstants(float attenuation, bool hdr);

    /// How many times a ring entry's images were made.
    u64 ImagesMade() const { return images_made; }
    /// The image behind the view the last Render that upscaled returned
    /// (null before the first).
    vk::Image LastOutput() const { return last_output; }

private:
    void MakePipelines();
    void CreateImages(Img& img);
    void DestroyImages(Img& img);

    vk::Device device{};
    MemoryAllocator* allocator = nullptr;
    u32 image_count = 0;
    vk::DescriptorSetLayout descriptor_set_layout{};
    vk::Sampler sampler{};
    vk::PipelineLayout pipeline_layout{};
    vk::Pipeline easu_pipeline{};
    vk::Pipeline rcas_pipeline{};
    vk::Extent2D output_size{0, 0};
    u32 next_image = 0;
    std::vector<Img> images;
    u64 images_made = 0;
    vk::Image last_output{};
};

} // namespace Vulkan::HostPasses
