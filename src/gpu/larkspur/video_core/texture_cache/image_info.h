#pragma once

// The description of one guest image: Vulkan format, type, size, samples,
// tiling and the byte layout of every mip level in guest memory, built from a
// display buffer, a colour target, a depth target or a texture descriptor;
// the tests that tell one image to be a level or a layer of another; and the
// macro-tile padding rules of the console GPU. Pure computation: no Vulkan
// calls, no locks.

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Shader {
struct ImageResource;
}

namespace VideoCore {

/// A display buffer's attributes as VideoOut registers them: pixel format
/// (the console's value, such as 0x80000000), tiling mode (0 tiled, 1
/// linear), width and height.
struct DisplayBufferAttributes {
    u32 pixel_format = 0;
    u32 tiling_mode = 0;
    u32 width = 0;
    u32 height = 0;
};

/// A level and layer range of an image.
struct SubresourceRange {
    u32 base_level = 0;
    u32 base_layer = 0;
    u32 levels = 1;
    u32 layers = 1;

    friend constexpr bool operator==(const SubresourceRange&, const SubresourceRange&) = default;
};

/// What a padded surface measures: padded pitch and height in texels (or
/// blocks) and bytes.
struct PaddedSize {
    u32 pitch = 0;
    u32 height = 0;
    u64 size = 0;
};

/// One macro tile in texels.
struct MacroTileExtent {
    u32 width = 0;
    u32 height = 0;

    friend constexpr bool operator==(const MacroTileExtent&, const MacroTileExtent&) = default;
};

/// A descriptor's data format after the renames the hardware's aliases need
/// (11_11_10 → 10_11_11, 10_10_10_2 → 2_10_10_10, 5_5_5_1 → 1_5_5_5).
AmdGpu::DataFormat RemapDataFormat(AmdGpu::DataFormat format);

/// A descriptor's number format after the remaps for the Vulkan formats
/// that exist, judged on the data format before its rename. With
/// `color_buffer` only the Unorm, Uscaled, Sscaled and Float rules apply.
AmdGpu::NumberFormat RemapNumberFormat(AmdGpu::NumberFormat format, AmdGpu::DataFormat data_format,
                                       bool color_buffer = false);

/// The layers a texture descriptor's image holds: DEPTH + 1 (times 6 for a
/// cube), 1 for a volume, rounded up to a power of two for a padded image.
u32 DescriptorLayers(const AmdGpu::Image& image);

/// The macro tile of a tile mode for an element size and sample count: the
/// base tiling tables, or the alternative (Neo) ones. {0, 0} for tile modes
/// that are not macro-tiled and for element sizes outside 8 to 128 bits.
/// More than 8 samples is a fatal assertion.
MacroTileExtent GetMacroTileExtents(AmdGpu::TileMode tile_mode, u32 bits, u32 samples, bool alt);

/// One level of a macro-tiled surface: padded to whole macro tiles, or, for
/// a level of a mip chain smaller than the macro tile, to micro tiles.
PaddedSize ImageSizeMacroTiled(u32 pitch, u32 height, u32 thickness, u32 bits, u32 samples,
                               AmdGpu::TileMode tile_mode, u32 mip, bool alt);

struct ImageInfo {
    /// Property bits.
    struct Props {
        static constexpr u32 Volume = 0x1;      ///< a 3D image
        static constexpr u32 Tiled = 0x2;       ///< not a linear surface
        static constexpr u32 Pow2 = 0x4;        ///< padded to powers of two
        static constexpr u32 BlockCoded = 0x8;  ///< block-compressed
        static constexpr u32 Depth = 0x10;
        static constexpr u32 Stencil = 0x20;
    };

    /// One mip level in guest memory: bytes (all layers and samples), padded
    /// row length, padded row count, byte offset from the guest address.
    struct MipInfo {
        u32 size = 0;
        u32 pitch = 0;
        u32 height = 0;
        u32 offset = 0;
    };

    static constexpr u32 MAX_LEVELS = 16;

    ImageInfo() = default;
    /// A display buffer at a guest address. Pixel formats other than the
    /// five 32-bit ones and A16R16G16B16Float are a fatal stop.
    ImageInfo(const DisplayBufferAttributes& attributes, u64 cpu_address);
    /// A display buffer as VideoOut's attribute group holds it.
    template <typename Group>
        requires requires(const Group& group) { group.attribute.pixelFormat; }
    ImageInfo(const Group& group, u64 cpu_address)
        : ImageInfo(DisplayBufferAttributes{static_cast<u32>(group.attribute.pixelFormat),
                                            group.attribute.tilingMode, group.attribute.width,
                                            group.attribute.height},
                    cpu_address) {}
    /// A colour target; a non-zero extent gives the size.
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent extent);
    /// A depth target; `write_buffer` takes the write base addresses.
    ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
              AmdGpu::CbDbExtent extent, bool write_buffer);
    /// A texture descriptor as a shader uses it.
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource);

    /// Recomputes the mip layout and the guest size.
    void UpdateSize();

    /// Compatible formats in either direction, equal samples and bits.
    bool IsCompatible(const ImageInfo& other) const;
    /// The level of `other` that this image is, or -1.
    s32 MipOf(const ImageInfo& other) const;
    /// The layer of level `mip` of `other` that this image is, or -1.
    s32 SliceOf(const ImageInfo& other, s32 mip) const;

    bool IsBlockCoded() const { return props & Props::BlockCoded; }
    bool IsTiled() const { return props & Props::Tiled; }
    bool IsDepth() const { return props & Props::Depth; }
    bool HasStencilAspect() const { return props & Props::Stencil; }
    bool IsVolumeImage() const { return props & Props::Volume; }
    bool IsPow2Padded() const { return props & Props::Pow2; }
    /// False when the game's values name no Vulkan format or no tile mode:
    /// the texture cache makes no image of it and the draw is skipped (the
    /// reason is logged where it was found).
    bool IsSupported() const { return !unsupported; }

    u64 cmask_addr = 0;
    u64 fmask_addr = 0;
    u64 htile_addr = 0;
    u32 htile_clear_mask = ~0u;
    u32 props = 0;
    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    u32 levels = 1;
    u32 layers = 1;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    u32 num_bits = 0;
    u32 num_samples = 1;
    u32 pitch = 0;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    std::array<MipInfo, MAX_LEVELS> mips_layout{};
    u64 guest_address = 0;
    u32 guest_size = 0;
    u8 bank_swizzle = 0;
    bool alt_tile = false;
    bool unsupported = false;
    u64 stencil_addr = 0;
    u32 stencil_size = 0;
};

} // namespace VideoCore
