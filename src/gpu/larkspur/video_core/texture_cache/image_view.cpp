/*
 * Describes how a shader or a render target looks at an image, then creates the Vulkan view for
 * it. The ImageViewInfo constructors work from registers or descriptors alone, with the same
 * format remaps and layer count as ImageInfo, so that view and image agree. ImageView joins that
 * description with the real image, which can override format and aspect, and owns the resulting
 * handle until it is destroyed. It does not look at `unsupported`, so that has to be tested before
 * a view is made.
 */
#include "video_core/texture_cache/image_view.h"

#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

namespace {

using AmdGpu::ImageType;

/// The Unorm form of an sRGB format, which storage views need.
vk::Format StorageFormat(vk::Format format) {
    switch (format) {
    case vk::Format::eR8Srgb:
        return vk::Format::eR8Unorm;
    case vk::Format::eR8G8Srgb:
        return vk::Format::eR8G8Unorm;
    case vk::Format::eR8G8B8A8Srgb:
        return vk::Format::eR8G8B8A8Unorm;
    case vk::Format::eB8G8R8A8Srgb:
        return vk::Format::eB8G8R8A8Unorm;
    case vk::Format::eA8B8G8R8SrgbPack32:
        return vk::Format::eA8B8G8R8UnormPack32;
    default:
        return format;
    }
}

/// The layer range of a colour or depth target's view: SLICE_MAX is the last
/// layer; a last layer below the first covers the first alone.
void SetTargetLayers(ImageViewInfo& view, u32 base_layer, u32 slice_max) {
    view.range.base_layer = base_layer;
    // Slices 2 to 5 give 4 layers and an array view. The comparison also keeps the unsigned
    // subtraction from wrapping when the last slice is below the first.
    view.range.layers = slice_max >= base_layer ? slice_max - base_layer + 1 : 1;
    view.type = view.range.layers > 1 ? ImageType::Color2DArray : ImageType::Color2D;
}

} // namespace

// Widens the requested layers to whole cubes and keeps them inside the image. With 16 layers, 12
// of them in whole cubes, a request for 7 to 8 starts at layer 6 and covers 6 layers; a request
// for 7 to 15 rounds up to 12 and is cut to the 6 that remain.
CubeLayers CubeViewLayers(u32 total_layers, u32 base_array, u32 last_array) {
    constexpr u32 Faces = 6;
    // Layers padded past the last whole cube (POW2_PAD) are never viewed.
    const u32 whole = std::max(total_layers / Faces, 1u) * Faces;
    CubeLayers cube;
    cube.base_layer = std::min(base_array / Faces * Faces, whole - Faces);
    if (base_array >= total_layers) {
        LOG_WARNING("Render.Vulkan",
                    "cube view: BASE_ARRAY {} is past the image's {} layers, viewing layer {}",
                    base_array, total_layers, cube.base_layer);
    }
    const u32 wanted = last_array + 1 > cube.base_layer ? last_array + 1 - cube.base_layer : 0;
    const u32 rounded = (wanted + Faces - 1) / Faces * Faces;
    // The base was held to `whole - Faces`, so the upper bound is at least 6, as std::clamp
    // requires. A last layer below the base gives 0 wanted layers and still one cube.
    cube.layers = std::clamp(rounded, Faces, whole - cube.base_layer);
    return cube;
}

vk::ImageViewType ConvertImageViewType(ImageType type) {
    switch (type) {
    case ImageType::Color1D:
        return vk::ImageViewType::e1D;
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return vk::ImageViewType::e2D;
    case ImageType::Color3D:
        return vk::ImageViewType::e3D;
    case ImageType::Color1DArray:
        return vk::ImageViewType::e1DArray;
    case ImageType::Color2DArray:
        return vk::ImageViewType::e2DArray;
    default:
        UNREACHABLE();
    }
}

// Image types arrive here already reduced to plain 1D, 2D or 3D by ImageInfo. A 2D view of a
// volume is accepted, since Vulkan can show its slices as layers.
bool IsViewTypeCompatible(ImageType view_type, ImageType image_type) {
    switch (view_type) {
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        return image_type == ImageType::Color2D || image_type == ImageType::Color3D;
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return image_type == ImageType::Color1D;
    case ImageType::Color3D:
        return image_type == ImageType::Color3D;
    default:
        UNREACHABLE();
    }
}

ImageViewInfo::ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    is_storage = resource.is_written;
    const AmdGpu::DataFormat raw_format = image.GetDataFmt();
    AmdGpu::NumberFormat number_format = RemapNumberFormat(image.GetNumberFmt(), raw_format);
    // Vulkan implementations generally offer no storage access through sRGB formats, so a written
    // texture is viewed as Unorm.
    if (is_storage && number_format == AmdGpu::NumberFormat::Srgb) {
        number_format = AmdGpu::NumberFormat::Unorm;
    }
    const auto surface =
        Vulkan::LiverpoolToVK::SurfaceFormat(RemapDataFormat(raw_format), number_format);
    if (!surface) {
        unsupported = true;
    } else if (resource.is_depth) {
        const auto depth_format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(*surface);
        unsupported = !depth_format;
        format = depth_format.value_or(*surface);
    } else {
        format = *surface;
    }

    const ImageType descriptor_type = image.GetType();
    const bool msaa = image.IsMsaa();
    const u32 total_layers = DescriptorLayers(image);
    range.base_level = image.BaseLevel();
    range.base_layer = std::min(total_layers - 1, image.BaseArray());
    // Signed, so that a last level below the base gives 0 or less and falls back to one level;
    // levels 2 to 5 give 4. For a multisampled texture the last level is log2 of the samples and
    // must not be counted.
    const s32 levels = static_cast<s32>(image.LastLevel()) + 1 - static_cast<s32>(image.BaseLevel());
    range.levels = msaa || levels <= 0 ? 1 : static_cast<u32>(levels);

    const bool arrayed = descriptor_type == ImageType::Cube ||
                         (resource.is_array && (descriptor_type == ImageType::Color1DArray ||
                                                descriptor_type == ImageType::Color2DArray ||
                                                descriptor_type == ImageType::Color2DMsaaArray));
    if (descriptor_type == ImageType::Cube) {
        const CubeLayers cube = CubeViewLayers(total_layers, image.BaseArray(), image.LastArray());
        range.base_layer = cube.base_layer;
        range.layers = cube.layers;
    } else if (arrayed) {
        // Uses the unclamped base: with 4 layers, a base of 1 and a last layer of 9 give 3 layers,
        // while a base of 5 gives -1 and so one layer, at the base clamped to 3 above.
        const s32 layers = static_cast<s32>(std::min(total_layers, image.LastArray() + 1)) -
                           static_cast<s32>(image.BaseArray());
        range.layers = layers <= 0 ? 1 : static_cast<u32>(layers);
    } else {
        range.layers = 1;
    }
    // The shader's declaration decides between an array and a single-layer view, whatever the
    // descriptor says. A cube becomes a 2D array with its faces as layers, so ConvertImageViewType
    // needs no case for it.
    switch (descriptor_type) {
    case ImageType::Cube:
        type = ImageType::Color2DArray;
        break;
    case ImageType::Color1DArray:
        type = resource.is_array ? descriptor_type : ImageType::Color1D;
        break;
    case ImageType::Color2DArray:
        type = resource.is_array ? descriptor_type : ImageType::Color2D;
        break;
    case ImageType::Color2DMsaaArray:
        type = resource.is_array ? descriptor_type : ImageType::Color2DMsaa;
        break;
    default:
        type = descriptor_type;
        break;
    }
    min_lod = image.MinLod();
    // Vulkan requires the identity swizzle for storage views, so the descriptor's channel
    // selection is left out for them.
    if (!is_storage) {
        const auto swizzle = Vulkan::LiverpoolToVK::ComponentMapping(image.DstSelect());
        if (swizzle) {
            mapping = *swizzle;
        } else {
            unsupported = true;
        }
    }
}

ImageViewInfo::ImageViewInfo(const AmdGpu::ColorBuffer& buffer) {
    SetTargetLayers(*this, buffer.IsLinearGeneral() ? 0 : buffer.SliceStart(), buffer.SliceMax());
    const AmdGpu::DataFormat raw_format = buffer.GetDataFmt();
    const auto surface = Vulkan::LiverpoolToVK::SurfaceFormat(
        RemapDataFormat(raw_format),
        RemapNumberFormat(buffer.GetNumberFmt(), raw_format, /*color_buffer=*/true));
    if (surface) {
        format = *surface;
    } else {
        unsupported = true;
    }
}

ImageViewInfo::ImageViewInfo(const AmdGpu::DepthBuffer& buffer, AmdGpu::DepthView view,
                             AmdGpu::DepthControl control) {
    const auto depth =
        Vulkan::LiverpoolToVK::DepthFormat(buffer.GetZFormat(), buffer.GetStencilFormat());
    if (depth) {
        format = *depth;
    } else {
        unsupported = true;
    }
    // For a depth target this flag carries the depth-write enable. In ImageView it keeps the
    // storage bit of the image's usage, while StorageFormat leaves depth formats alone.
    is_storage = control.DepthWriteEnabled();
    SetTargetLayers(*this, view.SliceStart(), view.SliceMax());
}

ImageView::ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info_,
                     const Image& image)
    : info{info_}, device{instance.GetDevice()} {
    using U = vk::ImageUsageFlagBits;
    // A view takes over the image's usage unless told otherwise. Dropping the storage bit lets a
    // sampled or target view use a format, such as sRGB, that has no storage support.
    vk::ImageViewUsageCreateInfo usage_info{image.usage_flags};
    if (!info.is_storage) {
        usage_info.usage &= ~vk::ImageUsageFlags{U::eStorage};
    }
    // Declared outside the condition because `usage_info` points to it until the view is created.
    vk::ImageViewMinLodCreateInfoEXT min_lod_info{};
    if (info.min_lod != 0 && instance.Flags().image_view_min_lod) {
        const float last_level = static_cast<float>(info.range.base_level + info.range.levels - 1);
        // The descriptor counts in 1/256 of a level, so 384 means 1.5. Vulkan does not allow a
        // minimum beyond the view's last level, hence the cap.
        min_lod_info.minLod = std::min(last_level, static_cast<float>(info.min_lod) / 256.0f);
        usage_info.pNext = &min_lod_info;
    }

    format = info.format;
    aspect = image.aspect_mask;
    // A depth image has to be viewed in its own format, so a one-channel colour format or a plain
    // depth format is replaced by it and narrowed to the depth aspect. Other formats, such as a
    // combined depth-stencil one, keep all the image's aspects.
    if (image.aspect_mask & vk::ImageAspectFlagBits::eDepth) {
        switch (format) {
        case vk::Format::eR16Unorm:
        case vk::Format::eR32Uint:
        case vk::Format::eR32Sfloat:
        case vk::Format::eD16Unorm:
        case vk::Format::eD32Sfloat:
            format = image.GetFormat();
            aspect = vk::ImageAspectFlagBits::eDepth;
            break;
        default:
            break;
        }
    }
    // Eight-bit formats select the stencil aspect instead. When the depth case has already put in
    // the image's format, that format is tested here.
    if (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) {
        switch (format) {
        case vk::Format::eR8Unorm:
        case vk::Format::eR8Uint:
        case vk::Format::eS8Uint:
            format = image.GetFormat();
            aspect = vk::ImageAspectFlagBits::eStencil;
            break;
        default:
            break;
        }
    }
    if (info.is_storage) {
        format = StorageFormat(format);
    }
    // Comes last, so that the support check sees the format left by the aspect and storage
    // substitutions.
    format = instance.GetSupportedFormat(format, image.format_features);

    // A mismatch is only logged, and creation still goes ahead.
    if (!IsViewTypeCompatible(info.type, image.info.type)) {
        LOG_ERROR("Render.Vulkan", "image view type {} is incompatible with image type {}",
                  NameOf(info.type), NameOf(image.info.type));
    }
    const vk::ImageViewCreateInfo create_info{
        {},
        image.GetImage(),
        ConvertImageViewType(info.type),
        format,
        info.mapping,
        {aspect, info.range.base_level, info.range.levels, info.range.base_layer,
         info.range.layers},
        &usage_info};
    auto [result, view] = device.createImageView(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               Vulkan::ResultName(result));
    image_view = view;
    const char* aspect_name = (aspect & vk::ImageAspectFlagBits::eDepth)     ? "Depth"
                              : (aspect & vk::ImageAspectFlagBits::eStencil) ? "Stencil"
                                                                             : "Color";
    Vulkan::SetObjectName(device, image_view, "ImageView {}x{}x{} {:#x}:{:#x} {}:{} {}:{} ({})",
                          image.info.width, image.info.height, image.info.depth,
                          image.info.guest_address, image.info.guest_size, info.range.base_level,
                          info.range.base_level + info.range.levels - 1, info.range.base_layer,
                          info.range.base_layer + info.range.layers - 1, aspect_name);
}

// The device must still exist here, and Vulkan requires that the GPU has finished all work that
// uses the view.
ImageView::~ImageView() {
    if (image_view) {
        device.destroyImageView(image_view);
    }
}

} // namespace VideoCore
