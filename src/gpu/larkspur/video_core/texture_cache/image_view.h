#pragma once

// A view of a cached image: its description from a texture descriptor, a
// colour target or a depth target, and the Vulkan image view made from it.

#include "common/types.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace Shader {
struct ImageResource;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

struct Image;

struct ImageViewInfo {
    ImageViewInfo() = default;
    /// A texture descriptor as a shader uses it.
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);
    ImageViewInfo(const AmdGpu::ColorBuffer& buffer);
    ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                  AmdGpu::DepthControl control);

    /// False when the game's formats or selectors name no Vulkan value; the
    /// draw is skipped (the reason is logged where it was found).
    bool IsSupported() const { return !unsupported; }

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    SubresourceRange range;
    vk::ComponentMapping mapping{};
    /// The descriptor's MIN_LOD (unsigned 4.8 fixed point), 0 when none.
    u32 min_lod = 0;
    bool is_storage = false;
    bool unsupported = false;

    friend bool operator==(const ImageViewInfo& a, const ImageViewInfo& b) {
        return a.type == b.type && a.format == b.format && a.range == b.range &&
               a.mapping == b.mapping && a.min_lod == b.min_lod && a.is_storage == b.is_storage;
    }
};

/// The layers a cube or cube-array view spans.
struct CubeLayers {
    u32 base_layer = 0;
    u32 layers = 6;
    friend bool operator==(const CubeLayers&, const CubeLayers&) = default;
};

/// A cube view always spans whole cubes: its first layer starts a cube, and
/// it holds a multiple of six layers, at least six, reaching LAST_ARRAY and
/// staying within the image's `total_layers`. A BASE_ARRAY past the image
/// views its last whole cube (logged).
CubeLayers CubeViewLayers(u32 total_layers, u32 base_array, u32 last_array);

/// The Vulkan view type of a view's image type; Cube, Color2DMsaaArray and
/// Invalid are a fatal stop.
vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);

/// Whether a view of `view_type` fits an image of `image_type`; a Cube or
/// Invalid view type is a fatal stop.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

class ImageView {
public:
    /// Creates the view on the image's current backing image. Creation
    /// failures are a fatal assertion.
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;

    vk::ImageView Handle() const { return image_view; }
    /// The aspect the view was made with (Depth, Stencil or Color).
    vk::ImageAspectFlags Aspect() const { return aspect; }
    /// The format the view was made with.
    vk::Format Format() const { return format; }

    ImageViewInfo info;

private:
    vk::Device device;
    vk::ImageView image_view;
    vk::ImageAspectFlags aspect;
    vk::Format format = vk::Format::eUndefined;
};

} // namespace VideoCore
