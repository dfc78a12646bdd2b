// Guest image descriptions: the four sources, the tiled size rules and their
// edge cases, the macro-tile extents against the hardware's formula over the
// tiling tables, and the level and layer tests.

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace VideoCore {
namespace {

using AmdGpu::ArrayMode;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;
using TF = AmdGpu::Image::Fields;

/// A texture descriptor with the fields the tests set.
struct Texture {
    // Zeroed, so a field that a test leaves alone reads as 0: LastLevel 0 is one level, Depth 0
    // one slice or one cube, and BaseLevel, BaseArray and Pow2Pad are off.
    AmdGpu::Image image{};

    Texture(DataFormat data, NumberFormat number, u32 width, u32 height, TileMode tile,
            ImageType type = ImageType::Color2D) {
        // Goes through Set, so each argument lands in the descriptor's own bit field. Width,
        // height and pitch are stored minus one, which makes 0 an invalid argument here: the
        // unsigned subtraction would wrap.
        Set(TF::DataFormat, static_cast<u32>(data));
        Set(TF::NumFormat, static_cast<u32>(number));
        Set(TF::Width, width - 1);
        Set(TF::Height, height - 1);
        Set(TF::Pitch, width - 1);
        Set(TF::TilingIndex, static_cast<u32>(tile));
        Set(TF::Type, static_cast<u32>(type));
        // Selectors 4 to 7 name R, G, B and A, so the default swizzle is the identity. The view
        // tests override single selectors.
        Set(TF::DstSelX, 4);
        Set(TF::DstSelY, 5);
        Set(TF::DstSelZ, 6);
        Set(TF::DstSelW, 7);
    }
    // Takes the raw field value, with no minus-one adjustment: Set(TF::Depth, 2) describes 3
    // slices. A later call replaces what the constructor or an earlier call stored, and the
    // returned reference allows chaining.
    Texture& Set(AmdGpu::DescriptorField field, u32 value) {
        field.Set(image.words, value);
        return *this;
    }
    // The descriptor holds the address in units of 256 bytes, split over two words: bits 8 to 39
    // go to the low field and bits 40 up to the high one. The low eight bits are lost, so tests
    // have to pass 256-byte aligned addresses. 0x123456700 is stored as 0x1234567 and 0.
    Texture& Address(u64 address) {
        Set(TF::BaseAddressLo, static_cast<u32>(address >> 8));
        Set(TF::BaseAddressHi, static_cast<u32>(address >> 40));
        return *this;
    }
    // The shader resource is otherwise left at its defaults, so is_depth alone decides whether the
    // format is promoted to its depth form.
    ImageInfo Info(bool depth = false) const {
        Shader::ImageResource resource{};
        resource.is_depth = depth;
        return ImageInfo{image, resource};
    }
};

TEST(DisplayBufferInfo, TiledAndLinearBuffers) {
    // The attributes are pixel format, tiling mode, width and height. Tiling mode 0 describes a
    // tiled buffer and 1 a linear one.
    const ImageInfo tiled{DisplayBufferAttributes{0x80000000, 0, 1920, 1080}, 0x10000000};
    EXPECT_EQ(tiled.pitch, 1920u);
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_EQ(tiled.array_mode, ArrayMode::Array2DTiledThin1);
    EXPECT_EQ(tiled.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_TRUE(tiled.IsTiled());
    EXPECT_EQ(tiled.num_bits, 32u);
    // Whole 128 x 64 macro tiles.
    EXPECT_EQ(tiled.mips_layout[0].height, 1088u);
    // 1920 is already 15 macro tiles of 128, while 1080 grows to 17 tiles of 64, or 1088 rows. The
    // size covers the padded rows, although the image keeps its visible height.
    EXPECT_EQ(tiled.guest_size, 1920u * 1088 * 4);
    EXPECT_EQ(tiled.guest_address, 0x10000000u);

    // For a tiled buffer the image's own pitch is padded: 1000 goes up to 8 macro tiles of 128, or
    // 1024. The linear buffer below keeps its pitch of 1000 and pads the level's layout instead.
    const ImageInfo narrow{DisplayBufferAttributes{0x80002200, 0, 1000, 600}, 0};
    EXPECT_EQ(narrow.pitch, 1024u);
    EXPECT_EQ(narrow.pixel_format, vk::Format::eR8G8B8A8Srgb);

    const ImageInfo linear{DisplayBufferAttributes{0x88060000, 1, 1000, 2}, 0};
    EXPECT_EQ(linear.pitch, 1000u);
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearAligned);
    EXPECT_FALSE(linear.IsTiled());
    EXPECT_EQ(linear.pixel_format, vk::Format::eA2B10G10R10UnormPack32);
    // 1000 → 1008 in 16-element steps, → 1024 until two rows fill whole
    // 64-element groups.
    EXPECT_EQ(linear.mips_layout[0].pitch, 1024u);
    // At a pitch of 1008, two rows are 2016 elements, or 31.5 groups of 64. At 1024 they are 2048
    // elements, exactly 32 groups, so the padding stops there.
    EXPECT_EQ(linear.guest_size, 2u * 1024 * 4);
}

TEST(DisplayBufferInfo, EveryPixelFormatAndTheHalfFloatOne) {
    for (const u32 format : {0x88000000u, 0x88060000u, 0x88740000u}) {
        EXPECT_EQ(ImageInfo(DisplayBufferAttributes{format, 0, 64, 64}, 0).pixel_format,
                  vk::Format::eA2B10G10R10UnormPack32)
            << std::hex << format;
    }
    // VideoOut accepts this one; it is described, not a stop.
    const ImageInfo wide{DisplayBufferAttributes{0xC1060000, 0, 1920, 1080}, 0};
    // Twice the bits per texel leave the macro tile at 128 x 64, so the rows are padded to 1088
    // just as at 32 bits.
    EXPECT_EQ(wide.pixel_format, vk::Format::eR16G16B16A16Sfloat);
    EXPECT_EQ(wide.num_bits, 64u);
    EXPECT_EQ(wide.guest_size, 1920u * 1088 * 8);

    // The attribute group as VideoOut holds it.
    struct Attribute {
        // These types are local to the test, so the constructor that accepts them has to be a
        // template and reads the members by name. Renaming a member here can stop the test from
        // compiling.
        u32 pixelFormat, tilingMode, aspectRatio, width, height;
    };
    struct Group {
        bool occupied;
        Attribute attribute;
    };
    const ImageInfo from_group{Group{true, {0x80000000, 1, 0, 640, 360}}, 0x2000};
    EXPECT_EQ(from_group.width, 640u);
    EXPECT_EQ(from_group.pitch, 640u);
    EXPECT_EQ(from_group.guest_address, 0x2000u);

    // EXPECT_EXIT runs the statement in a child process, so the exit with code 23 does not end the
    // test run. The message prints the format in decimal: 0x12345678 is 305419896. The constructor
    // is called with parentheses because the preprocessor would split a bare braced list at its
    // commas.
    EXPECT_EXIT(ImageInfo(DisplayBufferAttributes{0x12345678, 0, 64, 64}, 0),
                ::testing::ExitedWithCode(23), "Unknown format=305419896");
}

TEST(UpdateSize, PaddingEdgeCases) {
    // Linear aligned, 32 bits, 100 x 1: 16-element steps from 112 to 128.
    const ImageInfo linear =
        Texture(DataFormat::Format32, NumberFormat::Float, 100, 1, TileMode::DisplayLinearAligned)
            .Info();
    EXPECT_EQ(linear.pixel_format, vk::Format::eR32Sfloat);
    EXPECT_EQ(linear.mips_layout[0].pitch, 128u);
    // One row of 112 elements does not fill whole groups of 64, but 128 does, and 128 elements of
    // 4 bytes are 512 bytes.
    EXPECT_EQ(linear.mips_layout[0].size, 512u);
    EXPECT_EQ(linear.guest_size, 512u);

    // 1D thin, 8 bits, 8 x 8: the 64-byte slice grows to 256 bytes.
    const ImageInfo thin =
        Texture(DataFormat::Format8, NumberFormat::Unorm, 8, 8, TileMode::Thin1DThin).Info();
    EXPECT_EQ(thin.array_mode, ArrayMode::Array1DTiledThin1);
    // The slice grows through its pitch, not its height: 8 x 8 single bytes are 64 bytes, and 32 x
    // 8 are the 256 that a slice needs.
    EXPECT_EQ(thin.mips_layout[0].pitch, 32u);
    EXPECT_EQ(thin.mips_layout[0].height, 8u);
    EXPECT_EQ(thin.guest_size, 256u);

    // BC1 16 x 16 on 1D thin: 4 x 4 blocks padded to 8 x 8 blocks, stored as 32 texels.
    const ImageInfo bc1 =
        Texture(DataFormat::FormatBc1, NumberFormat::Unorm, 16, 16, TileMode::Thin1DThin).Info();
    EXPECT_TRUE(bc1.IsBlockCoded());
    EXPECT_EQ(bc1.num_bits, 64u);
    EXPECT_EQ(bc1.mips_layout[0].pitch, 32u);
    EXPECT_EQ(bc1.mips_layout[0].height, 32u);
    // Sizes count blocks, not texels: 8 x 8 blocks of 8 bytes are 512 bytes, already a multiple of
    // 256, so the pitch needs no further growth. The layout's 32 is those 8 blocks times 4 texels.
    EXPECT_EQ(bc1.guest_size, 512u);
}

TEST(UpdateSize, MacroTiledLevelsFallBackToMicroTiles) {
    // Thin2DThin at 64 bits has a 128 x 64 macro tile.
    ASSERT_EQ(GetMacroTileExtents(TileMode::Thin2DThin, 64, 1, false), (MacroTileExtent{128, 64}));
    Texture chain(DataFormat::Format16_16_16_16, NumberFormat::Float, 256, 256,
                  TileMode::Thin2DThin);
    // LastLevel is the index of the last level, so 4 gives five levels: 256, 128, 64, 32 and 16
    // texels wide.
    chain.Set(TF::LastLevel, 4);
    const ImageInfo info = chain.Info();
    // An assertion that stops the test, since the checks below index mips_layout by level.
    ASSERT_EQ(info.levels, 5u);
    EXPECT_EQ(info.mips_layout[0].pitch, 256u);
    EXPECT_EQ(info.mips_layout[0].size, 256u * 256 * 8);
    // Level 1 (128 x 128) still covers whole macro tiles.
    EXPECT_EQ(info.mips_layout[1].pitch, 128u);
    EXPECT_EQ(info.mips_layout[1].offset, 256u * 256 * 8);
    // Level 3 (32 x 32) is below the macro tile: micro-tile padding.
    EXPECT_EQ(info.mips_layout[3].pitch, 32u);
    EXPECT_EQ(info.mips_layout[3].height, 32u);
    EXPECT_EQ(info.mips_layout[3].size, 32u * 32 * 8);
    // The levels lie back to back: each offset is the sum of the sizes before it, with no gap, and
    // the final sum is the guest size. This ties together the levels padded to macro tiles and
    // those padded to micro tiles.
    u32 total = 0;
    for (u32 level = 0; level < info.levels; ++level) {
        EXPECT_EQ(info.mips_layout[level].offset, total) << level;
        total += info.mips_layout[level].size;
    }
    EXPECT_EQ(info.guest_size, total);

    // Level 0 of a 32 x 32 texture is padded to the whole macro tile.
    const ImageInfo small = Texture(DataFormat::Format16_16_16_16, NumberFormat::Float, 32, 32,
                                    TileMode::Thin2DThin)
                                .Info();
    // Unlike level 3 of the chain above, which has the same 32 x 32 size, a base level does not
    // fall back to micro tiles. It takes one whole macro tile of 128 x 64 texels at 8 bytes, or
    // 65536 bytes.
    EXPECT_EQ(small.mips_layout[0].pitch, 128u);
    EXPECT_EQ(small.mips_layout[0].height, 64u);
    EXPECT_EQ(small.guest_size, 128u * 64 * 8);

    // Thick modes pad the depth to their thickness.
    Texture volume(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 16, 16, TileMode::Thick1DThick,
                   ImageType::Color3D);
    volume.Set(TF::Depth, 2);  // 3 deep → 4
    // A volume's Depth field goes to depth and leaves layers at 1. The image reports the real
    // depth of 3, while its size counts the 4 slices of one thick tile: 4 x 16 x 16 texels of 4
    // bytes, or 4096 bytes.
    const ImageInfo thick = volume.Info();
    EXPECT_TRUE(thick.IsVolumeImage());
    EXPECT_EQ(thick.depth, 3u);
    EXPECT_EQ(thick.layers, 1u);
    EXPECT_EQ(thick.guest_size, 4u * 16 * 16 * 4);
}

TEST(TextureInfo, DescriptorFields) {
    Texture cube(DataFormat::Format8_8_8_8, NumberFormat::Srgb, 64, 64, TileMode::Thin1DThin,
                 ImageType::Cube);
    cube.Set(TF::Pow2Pad, 1).Address(0x123456700);
    const ImageInfo info = cube.Info();
    // The image itself is a plain 2D image with layers. That it is a cube matters again when a
    // view is made from the same descriptor.
    EXPECT_EQ(info.type, ImageType::Color2D);
    EXPECT_EQ(info.layers, 8u);  // 6 faces rounded up to a power of two
    EXPECT_TRUE(info.IsPow2Padded());
    EXPECT_EQ(info.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(info.guest_address, 0x123456700u);
    EXPECT_FALSE(info.alt_tile);  // the base console model

    Texture array(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 64, 64, TileMode::Thin1DThin,
                  ImageType::Color2DArray);
    // Without padding, the layer count is the Depth field plus one, here 3. POW2_PAD raises it to
    // the next power of two, 4.
    array.Set(TF::Depth, 2);
    EXPECT_EQ(array.Info().layers, 3u);  // not padded without POW2_PAD
    array.Set(TF::Pow2Pad, 1);
    EXPECT_EQ(array.Info().layers, 4u);

    Texture msaa(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 64, 64, TileMode::Thin1DThin,
                 ImageType::Color2DMsaa);
    // For a multisampled type this field holds the base-2 logarithm of the sample count instead of
    // the last level. The value 2 gives 1 << 2 = 4 samples, and the image has a single level.
    msaa.Set(TF::LastLevel, 2);
    const ImageInfo ms = msaa.Info();
    EXPECT_EQ(ms.num_samples, 4u);
    EXPECT_EQ(ms.levels, 1u);
    EXPECT_EQ(ms.type, ImageType::Color2D);

    // As with cubes, the array form is dropped from the image's type: Color1DArray becomes
    // Color1D, and the layer count carries the rest.
    const ImageInfo line = Texture(DataFormat::Format8, NumberFormat::Unorm, 64, 1,
                                   TileMode::DisplayLinearAligned, ImageType::Color1DArray)
                               .Info();
    EXPECT_EQ(line.type, ImageType::Color1D);

    // A depth texture takes the promoted format.
    const ImageInfo depth = Texture(DataFormat::Format32, NumberFormat::Float, 64, 64,
                                    TileMode::Depth2DThin64)
                                .Info(true);
    EXPECT_EQ(depth.pixel_format, vk::Format::eD32Sfloat);
    EXPECT_TRUE(depth.IsDepth());
}

TEST(TextureInfo, FormatRemaps) {
    struct Case {
        DataFormat data;
        NumberFormat number;
        vk::Format format;
    };
    // Pairs that need a substitute number format, next to pairs that do not. Unorm at 32 bits per
    // component becomes Uint because Vulkan has no such normalised format. Scaled formats become
    // plain integers of the same sign, and Srgb survives where the data format has an sRGB form,
    // as BC7 does and BC4 does not.
    const Case cases[] = {
        {DataFormat::Format32, NumberFormat::Unorm, vk::Format::eR32Uint},
        {DataFormat::Format32_32_32_32, NumberFormat::Unorm, vk::Format::eR32G32B32A32Uint},
        {DataFormat::Format8_8_8_8, NumberFormat::Uscaled, vk::Format::eR8G8B8A8Uint},
        {DataFormat::Format8_8_8_8, NumberFormat::Sscaled, vk::Format::eR8G8B8A8Sint},
        {DataFormat::Format16_16, NumberFormat::SnormNz, vk::Format::eR16G16Sint},
        {DataFormat::Format8, NumberFormat::Float, vk::Format::eR8Uint},
        {DataFormat::FormatBc4, NumberFormat::Srgb, vk::Format::eBc4UnormBlock},
        {DataFormat::FormatBc7, NumberFormat::Srgb, vk::Format::eBc7SrgbBlock},
        {DataFormat::Format8_8_8_8, NumberFormat::Ubnorm, vk::Format::eR8G8B8A8Unorm},
        {DataFormat::Format11_11_10, NumberFormat::Float, vk::Format::eB10G11R11UfloatPack32},
        {DataFormat::Format10_10_10_2, NumberFormat::Unorm, vk::Format::eA2B10G10R10UnormPack32},
        {DataFormat::Format5_5_5_1, NumberFormat::Unorm, vk::Format::eA1R5G5B5UnormPack16},
    };
    for (const Case& c : cases) {
        // The 8 x 8 micro-tiled texture is the same for every row, so a failure points at the
        // format pair alone. The message prints the two enum values as data/number.
        EXPECT_EQ(Texture(c.data, c.number, 8, 8, TileMode::Thin1DThin).Info().pixel_format,
                  c.format)
            << static_cast<u32>(c.data) << "/" << static_cast<u32>(c.number);
    }
    // The colour-target subset: sRGB stays sRGB, SnormNz and Ubnorm stay.
    EXPECT_EQ(RemapNumberFormat(NumberFormat::Srgb, DataFormat::FormatBc4, true),
              NumberFormat::Srgb);
    // With the last argument true the colour-target rules apply. The same Ubnorm becomes Unorm for
    // a texture, as the table above shows for Format8_8_8_8.
    EXPECT_EQ(RemapNumberFormat(NumberFormat::Ubnorm, DataFormat::Format8, true),
              NumberFormat::Ubnorm);
    // This substitution applies to textures and targets alike; the first row of the table is the
    // texture side.
    EXPECT_EQ(RemapNumberFormat(NumberFormat::Unorm, DataFormat::Format32, true),
              NumberFormat::Uint);
}

TEST(TextureInfo, GameValuesWithoutVulkanCounterpartAreMarkedUnsupported) {
    // A pair without a format, a tiling index that names no tile mode, a
    // depth texture in a format without a depth form.
    const ImageInfo pair =
        Texture(DataFormat::Format8_24, NumberFormat::Unorm, 8, 8, TileMode::Thin1DThin).Info();
    EXPECT_FALSE(pair.IsSupported());
    // Sizing is skipped for an unsupported image, so its guest size stays 0 and it covers no guest
    // memory.
    EXPECT_EQ(pair.guest_size, 0u);
    const ImageInfo tile = Texture(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 8, 8,
                                   static_cast<TileMode>(28))
                               .Info();
    EXPECT_FALSE(tile.IsSupported());
    const ImageInfo depth =
        Texture(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 8, 8, TileMode::Thin1DThin)
            .Info(true);
    EXPECT_FALSE(depth.IsSupported());
    // Data format 50 is past every table.
    EXPECT_FALSE(Texture(static_cast<DataFormat>(50), NumberFormat::Unorm, 8, 8,
                         TileMode::Thin1DThin)
                     .Info()
                     .IsSupported());
    // The invalid data format describes an empty image, without a division by zero.
    const ImageInfo empty = Texture(DataFormat::FormatInvalid, NumberFormat::Unorm, 100, 1,
                                    TileMode::DisplayLinearAligned)
                                .Info();
    // Empty and unsupported are different results. This image has an undefined format and no size
    // but still counts as supported, so code that wants to skip it has to look at the format or
    // the size, not at IsSupported.
    EXPECT_TRUE(empty.IsSupported());
    EXPECT_EQ(empty.pixel_format, vk::Format::eUndefined);
    EXPECT_EQ(empty.guest_size, 0u);

    // Built by hand so that UpdateSize is called directly with this array mode. It computes no
    // size for linear general but ends the process, so a caller with such a surface must not pass
    // that mode on to it.
    ImageInfo general;
    general.array_mode = ArrayMode::ArrayLinearGeneral;
    general.num_bits = 32;
    EXPECT_EXIT(general.UpdateSize(), ::testing::ExitedWithCode(23),
                "Unhandled array mode: ArrayLinearGeneral");
}

TEST(ColorTargetInfo, RegisterFields) {
    AmdGpu::ColorBuffer cb;
    using CF = AmdGpu::ColorBuffer::Fields;
    // Base addresses are in units of 256 bytes, so 0x1234 is byte address 0x123400. The metadata
    // addresses set below use the same unit.
    cb.base_address = 0x1234;
    // The pitch counts tiles of 8 texels, minus one. 1920 / 8 - 1 = 239 is stored and (239 + 1) *
    // 8 gives back 1920.
    cb.pitch = CF::PitchTileMax.Set(0, 1920 / 8 - 1);
    // The registers hold no height. It follows from the slice size in tiles of 64 texels, minus
    // one: 32399 is stored, and 32400 * 64 / 1920 = 1080.
    cb.slice = CF::SliceTileMax.Set(0, 1920 * 1080 / 64 - 1);
    // Set returns the given word with one field replaced, so nesting the calls fills two fields.
    // The image has SliceMax + 1 = 3 layers counted from slice 0; the start of 1 does not shorten
    // it and matters only for a view of the target.
    cb.view = CF::SliceMax.Set(CF::SliceStart.Set(0, 1), 2);
    cb.info = CF::Format.Set(0, 10) | CF::NumberType.Set(0, 6) | CF::FastClear.Set(0, 1) |
              CF::Compression.Set(0, 1) | CF::AltTileMode.Set(0, 1);
    // NumFragments is a base-2 logarithm: 2 stands for 4 samples.
    cb.attrib = CF::TileModeIndex.Set(0, 10) | CF::NumFragments.Set(0, 2);
    cb.cmask_base = 0x40;
    cb.fmask_base = 0x80;
    // A zero extent means that no size was given, so width and height come from the pitch and
    // slice registers.
    const ImageInfo info{cb, AmdGpu::CbDbExtent{}};
    EXPECT_EQ(info.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(info.tile_mode, TileMode::Display2DThin);
    EXPECT_TRUE(info.IsTiled());
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    EXPECT_EQ(info.pitch, 1920u);
    EXPECT_EQ(info.layers, 3u);
    EXPECT_EQ(info.num_samples, 4u);
    EXPECT_EQ(info.cmask_addr, 0x4000u);
    EXPECT_EQ(info.fmask_addr, 0x8000u);
    EXPECT_EQ(info.guest_address, 0x123400u);
    EXPECT_FALSE(info.alt_tile);  // only in Neo mode
    // One 8 x 8 micro tile of 32 bits is 256 bytes.
    EXPECT_EQ(info.guest_size, 256u * (1920 * 1080 / 64) * 4 * 3);
    // No rounding up to the 64-row macro tile happens here, unlike for the display buffer with the
    // same tile mode, which gets 1088 rows. The registers already describe the allocated slice, so
    // its height is taken as it stands.
    EXPECT_EQ(info.mips_layout[0].height, 1080u);

    // The extent gives the size; the layout keeps the registers' height.
    const ImageInfo sized{cb, AmdGpu::CbDbExtent{(720u << 16) | 1280u}};
    // The extent packs the height into the upper 16 bits and the width into the lower 16. It
    // changes what the image reports as its size but not how many bytes it occupies.
    EXPECT_EQ(sized.width, 1280u);
    EXPECT_EQ(sized.height, 720u);
    EXPECT_EQ(sized.mips_layout[0].height, 1080u);

    // Linear general: tile mode 31, the view's low byte added to the address,
    // the pitch padded for the size only.
    AmdGpu::ColorBuffer linear;
    linear.base_address = 0x100;
    linear.pitch = CF::PitchTileMax.Set(0, 100 / 4 - 1);  // 200 wide
    linear.slice = CF::SliceTileMax.Set(0, 6);  // 7 × 64 / 200 → 2 rows
    // For linear general surfaces this is a byte offset, not a slice range: 0x100 * 256 + 0x10 =
    // 0x10010.
    linear.view = 0x10;
    linear.info = CF::Format.Set(0, 4) | CF::NumberType.Set(0, 7) | CF::LinearGeneral.Set(0, 1);
    const ImageInfo general{linear, AmdGpu::CbDbExtent{}};
    EXPECT_EQ(general.tile_mode, TileMode::DisplayLinearGeneral);
    EXPECT_FALSE(general.IsTiled());
    EXPECT_EQ(general.pixel_format, vk::Format::eR32Sfloat);
    EXPECT_EQ(general.guest_address, 0x10010u);
    // The division rounds down: 7 * 64 = 448 texels over a pitch of 200 are 2 whole rows.
    EXPECT_EQ(general.height, 2u);
    EXPECT_EQ(general.mips_layout[0].pitch, 200u);
    // The pitch goes up in steps of 16 from 200: at 208 two rows are 416 elements, 6.5 groups of
    // 64, and at 224 they are 448, exactly 7 groups. The layout still reports 200.
    EXPECT_EQ(general.guest_size, 2u * 224 * 4);
}

TEST(DepthTargetInfo, RegisterFieldsAndSliceSize) {
    AmdGpu::DepthBuffer db;
    using DF = AmdGpu::DepthBuffer::Fields;
    // ZFormat 3 is 32-bit float depth. NumSamples is a base-2 logarithm, so 1 means two samples.
    // TileSurfaceEnable decides whether the image takes the htile address it is given.
    db.z_info = DF::ZFormat.Set(0, 3) | DF::NumSamples.Set(0, 1) | DF::TileModeIndex.Set(0, 2) |
                DF::TileSurfaceEnable.Set(0, 1);
    db.stencil_info = DF::StencilFormat.Set(0, 1);
    db.depth_size = DF::PitchTileMax.Set(0, 1920 / 8 - 1) | DF::HeightTileMax.Set(0, 1080 / 8 - 1);
    db.depth_slice = DF::SliceTileMax.Set(0, 1920 * 1080 / 64 - 1);
    // The four bases differ so that the checks can tell which one was picked. The constructor's
    // last argument chooses the write bases over the read bases, for depth and stencil together.
    db.z_read_base = 0x100;
    db.z_write_base = 0x200;
    db.stencil_read_base = 0x300;
    db.stencil_write_base = 0x400;
    // One slice with all its samples: 1920 * 1080 texels of 4 bytes, twice. The number of slices
    // is not part of it; the image's guest size multiplies by that.
    EXPECT_EQ(db.GetDepthSliceSize(), 1920u * 1080 * 4 * 2);

    const ImageInfo read{db, 2, 0x9000, AmdGpu::CbDbExtent{}, false};
    EXPECT_EQ(read.pixel_format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(read.IsDepth());
    EXPECT_TRUE(read.HasStencilAspect());
    EXPECT_TRUE(read.IsTiled());
    EXPECT_EQ(read.tile_mode, TileMode::Depth2DThin256);
    EXPECT_EQ(read.num_samples, 2u);
    // The bits of the depth plane alone. The stencil plane has its own address and size, although
    // the Vulkan format combines both.
    EXPECT_EQ(read.num_bits, 32u);
    EXPECT_EQ(read.width, 1920u);
    EXPECT_EQ(read.height, 1080u);
    EXPECT_EQ(read.layers, 2u);
    EXPECT_EQ(read.htile_addr, 0x9000u);
    EXPECT_EQ(read.guest_address, 0x10000u);
    EXPECT_EQ(read.stencil_addr, 0x30000u);
    // One byte per texel, counting neither the two samples nor the two slices, whereas the guest
    // size below counts both.
    EXPECT_EQ(read.stencil_size, 1920u * 1080);
    EXPECT_EQ(read.guest_size, 1920u * 1080 * 4 * 2 * 2);

    const ImageInfo write{db, 1, 0x9000, AmdGpu::CbDbExtent{}, true};
    EXPECT_EQ(write.guest_address, 0x20000u);
    EXPECT_EQ(write.stencil_addr, 0x40000u);

    db.z_info = DF::ZFormat.Set(0, 1);
    db.stencil_info = 0;
    // The rewritten z_info has no tile surface and one sample, and the stencil format is now 0.
    // The image therefore ignores the htile address that is still passed in and takes the format
    // without stencil.
    const ImageInfo z16{db, 1, 0x9000, AmdGpu::CbDbExtent{}, false};
    EXPECT_EQ(z16.pixel_format, vk::Format::eD16Unorm);
    EXPECT_EQ(z16.num_bits, 16u);
    EXPECT_EQ(z16.htile_addr, 0u);  // no tile surface
    EXPECT_EQ(z16.guest_size, 1920u * 1080 * 2);

    db.z_info = DF::ZFormat.Set(0, 2);  // Z24: no Vulkan format
    // A depth format without a Vulkan counterpart only marks the image as unsupported. Asking for
    // the slice size with no depth format at all, as below, ends the process.
    EXPECT_FALSE(ImageInfo(db, 1, 0, AmdGpu::CbDbExtent{}, false).IsSupported());
    db.z_info = 0;
    EXPECT_EXIT(db.GetDepthSliceSize(), ::testing::ExitedWithCode(23), "Invalid depth format");
}

TEST(MacroTileExtents, TellingEntries) {
    struct Case {
        TileMode mode;
        u32 bits;
        bool alt;
        MacroTileExtent extent;
    };
    // Depth2DThin64 has one extent for all element sizes because its tile split caps a micro tile
    // at 64 bytes, and 8 x 8 elements of 8 bits already fill that. For Display2DThin the extent
    // shrinks as elements grow, since larger micro tiles need fewer of them per macro tile.
    const Case cases[] = {
        {TileMode::Display2DThin, 8, false, {256, 128}},
        {TileMode::Display2DThin, 16, false, {128, 128}},
        {TileMode::Display2DThin, 32, false, {128, 64}},
        {TileMode::Display2DThin, 64, false, {128, 64}},
        {TileMode::Display2DThin, 128, false, {64, 64}},
        {TileMode::Thin3DThinPrt, 8, false, {256, 256}},
        {TileMode::Depth2DThin64, 8, false, {256, 128}},
        {TileMode::Depth2DThin64, 16, false, {256, 128}},
        {TileMode::Depth2DThin64, 32, false, {256, 128}},
        {TileMode::Depth2DThin64, 64, false, {256, 128}},
        {TileMode::Depth2DThin64, 128, false, {256, 128}},
        {TileMode::Display2DThin, 8, true, {256, 128}},
        {TileMode::Display2DThin, 16, true, {256, 128}},
        {TileMode::Display2DThin, 32, true, {128, 128}},
        {TileMode::Display2DThin, 64, true, {128, 128}},
        {TileMode::Display2DThin, 128, true, {128, 64}},
        {TileMode::Thin3DThinPrt, 128, true, {128, 32}},
        // Not macro-tiled.
        {TileMode::Thin1DThin, 32, false, {0, 0}},
        {TileMode::DisplayLinearAligned, 32, false, {0, 0}},
        {TileMode::Depth1DThin, 32, true, {0, 0}},
        // 96-bit elements use the 64-bit class.
        {TileMode::Display2DThin, 96, false, {128, 64}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMacroTileExtents(c.mode, c.bits, 1, c.alt), c.extent)
            << AmdGpu::NameOf(c.mode) << " " << c.bits << (c.alt ? " alt" : "");
    }
    // The accepted sample counts are 1, 2, 4 and 8. Any other ends the process instead of reading
    // past the table.
    EXPECT_EXIT(GetMacroTileExtents(TileMode::Display2DThin, 32, 16, false),
                ::testing::ExitedWithCode(23), "Unexpected sample count 16");
}

// Every entry from the hardware's rule, through the macro-tile mode that the
// tiling tables compute (with Thin3DThinPrt counted as partially resident).
TEST(MacroTileExtents, EveryEntryFollowsTheHardwareRule) {
    // Counts the macro-tiled entries compared. Without it the test would still pass if the mode
    // check sent every entry down the branch that skips the formula.
    u32 checked = 0;
    for (const bool alt : {false, true}) {
        for (u32 samples = 1; samples <= 8; samples *= 2) {
            for (u32 t = 0; t <= 26; ++t) {
                const auto mode = static_cast<TileMode>(t);
                for (u32 bits = 8; bits <= 128; bits *= 2) {
                    // Doubling visits 8, 16, 32, 64 and 128 bits; the 96-bit case is left to the
                    // hand-written table above.
                    const MacroTileExtent extent = GetMacroTileExtents(mode, bits, samples, alt);
                    if (!AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(mode))) {
                        EXPECT_EQ(extent, (MacroTileExtent{})) << t;
                        continue;
                    }
                    u32 index =
                        static_cast<u32>(AmdGpu::CalculateMacrotileMode(mode, bits, samples));
                    // The tile mode alone does not make the calculation pick the partially
                    // resident half of the macro-tile modes, so the test moves the index there
                    // itself. Dropping this step would compare the entry with the parameters of
                    // the wrong half.
                    if (mode == TileMode::Thin3DThinPrt) {
                        index += 8;
                    }
                    const auto macro = static_cast<AmdGpu::MacroTileMode>(index);
                    // The second table belongs to a configuration with 16 pipes instead of 8. It
                    // also has its own aspect, bank height and bank count, while the bank width
                    // comes from one function for both.
                    const u32 pipes = alt ? 16 : 8;
                    const u32 aspect = alt ? AmdGpu::GetAltMacrotileAspect(macro)
                                           : AmdGpu::GetMacrotileAspect(macro);
                    const u32 bank_height =
                        alt ? AmdGpu::GetAltBankHeight(macro) : AmdGpu::GetBankHeight(macro);
                    const u32 banks =
                        alt ? AmdGpu::GetAltNumBanks(macro) : AmdGpu::GetNumBanks(macro);
                    // Micro tiles are 8 texels wide and high. Pipes and bank width spread them
                    // across, banks and bank height spread them down, and the aspect trades height
                    // for width. For 2D thin at 32 bits, with 8 pipes, 16 banks, an aspect of 2
                    // and bank width and height 1, this gives 8 * 8 * 2 = 128 by 8 * 16 / 2 = 64.
                    const MacroTileExtent expected{8 * AmdGpu::GetBankWidth(macro) * pipes * aspect,
                                                   8 * bank_height * banks / aspect};
                    EXPECT_EQ(extent, expected)
                        << AmdGpu::NameOf(mode) << " " << bits << " bits " << samples
                        << " samples" << (alt ? " alt" : "");
                    ++checked;
                }
            }
        }
    }
    // 22 macro-tiled modes × 5 sizes × 4 sample counts × 2 tables.
    EXPECT_EQ(checked, 22u * 5 * 4 * 2);
}

/// A linear R8G8B8A8 image described by hand.
ImageInfo Linear(u64 address, u32 width, u32 height, u32 depth_or_layers, ImageType type,
                 u32 levels) {
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.type = type;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.num_bits = 32;
    info.levels = levels;
    // The count goes to depth for a volume and to layers otherwise, and the other one keeps its
    // default. The Volume flag has to be set along with the depth, since the type alone does not
    // carry it.
    if (type == ImageType::Color3D) {
        info.depth = depth_or_layers;
        info.props |= ImageInfo::Props::Volume;
    } else {
        info.layers = depth_or_layers;
    }
    info.guest_address = address;
    // Has to come after the fields above: it derives the level layouts and the guest size from
    // them, and MipOf and SliceOf rely on both.
    info.UpdateSize();
    return info;
}

TEST(MipOf, LevelOfAVolumeMatchesOnItsDepth) {
    constexpr u64 BASE = 0x100000;
    // MipOf is called on the smaller image with the larger one as its argument. It returns the
    // matching level, or -1 when there is none.
    const ImageInfo volume = Linear(BASE, 64, 64, 8, ImageType::Color3D, 2);
    ASSERT_EQ(volume.mips_layout[1].offset, 64u * 64 * 4 * 8);
    ASSERT_EQ(volume.mips_layout[1].size, 32u * 32 * 4 * 4);
    const u64 level1 = BASE + volume.mips_layout[1].offset;
    // Level 1 is 4 deep: a 2D image of 4 layers there is level 1, of 2 layers it is not.
    EXPECT_EQ(Linear(level1, 32, 32, 4, ImageType::Color2D, 1).MipOf(volume), 1);
    // The address and the 32 x 32 size match, so the layer count alone causes the refusal.
    EXPECT_EQ(Linear(level1, 32, 32, 2, ImageType::Color2D, 1).MipOf(volume), -1);
    // Slice 2 of that level does not start a level-sized step of a volume.
    EXPECT_EQ(Linear(level1 + 2 * 32 * 32 * 4, 32, 32, 4, ImageType::Color2D, 1).MipOf(volume), -1);
    // Level 0 itself; a size that differs; an image with levels of its own.
    EXPECT_EQ(Linear(BASE, 64, 64, 8, ImageType::Color3D, 1).MipOf(volume), 0);
    EXPECT_EQ(Linear(level1, 16, 16, 4, ImageType::Color2D, 1).MipOf(volume), -1);
    EXPECT_EQ(Linear(level1, 32, 32, 4, ImageType::Color2D, 2).MipOf(volume), -1);
    // Outside the image.
    EXPECT_EQ(Linear(BASE + volume.guest_size, 32, 32, 4, ImageType::Color2D, 1).MipOf(volume), -1);
}

TEST(SliceOf, LayersOfAnArrayLevel) {
    // High enough that one layer can be subtracted below without wrapping the unsigned address.
    constexpr u64 BASE = 0x200000;
    const ImageInfo array = Linear(BASE, 64, 64, 4, ImageType::Color2D, 1);
    const u32 layer = 64 * 64 * 4;
    ASSERT_EQ(array.guest_size, 4 * layer);
    // The slice is the address distance divided by the size of the smaller image: 32768 / 16384 =
    // 2. The second argument is the level of the larger image to search.
    EXPECT_EQ(Linear(BASE + 2 * layer, 64, 64, 1, ImageType::Color2D, 1).SliceOf(array, 0), 2);
    EXPECT_EQ(Linear(BASE, 64, 64, 1, ImageType::Color2D, 1).SliceOf(array, 0), 0);
    // An address difference that is not a multiple of the smaller image's size.
    EXPECT_EQ(Linear(BASE + layer + 4096, 64, 64, 1, ImageType::Color2D, 1).SliceOf(array, 0), -1);
    // Below the image; another width; another type.
    EXPECT_EQ(Linear(BASE - layer, 64, 64, 1, ImageType::Color2D, 1).SliceOf(array, 0), -1);
    EXPECT_EQ(Linear(BASE, 32, 64, 1, ImageType::Color2D, 1).SliceOf(array, 0), -1);
    EXPECT_EQ(Linear(BASE, 64, 64, 1, ImageType::Color1D, 1).SliceOf(array, 0), -1);
}

TEST(IsCompatible, FormatsInEitherDirectionWithEqualSamplesAndBits) {
    ImageInfo a = Linear(0, 8, 8, 1, ImageType::Color2D, 1);
    ImageInfo b = a;
    b.pixel_format = vk::Format::eB8G8R8A8Srgb;
    EXPECT_TRUE(a.IsCompatible(b));
    b.pixel_format = vk::Format::eBc1RgbaUnormBlock;  // 64-bit blocks, not 32
    // Just the format was changed, so b still says 32 bits per element. The refusal comes from the
    // format classes and not from comparing num_bits.
    EXPECT_FALSE(a.IsCompatible(b));
    // Starts again from a, so that the sample count is the one difference left.
    b = a;
    b.num_samples = 4;
    EXPECT_FALSE(a.IsCompatible(b));
}

TEST(ImageViewInfo, FromTextureDescriptor) {
    Texture cube(DataFormat::Format8_8_8_8, NumberFormat::Srgb, 64, 64, TileMode::Thin1DThin,
                 ImageType::Cube);
    // Levels 2 to 5 make four levels. BaseArray 1 and LastArray 9 fit no cube boundary: the base
    // moves back to layer 0, and the count ends at the single cube the image has.
    cube.Set(TF::LastLevel, 5).Set(TF::BaseLevel, 2).Set(TF::BaseArray, 1);
    cube.Set(TF::LastArray, 9).Set(TF::MinLod, 0x180);
    cube.Set(TF::DstSelX, 6).Set(TF::DstSelZ, 4).Set(TF::DstSelW, 1);
    Shader::ImageResource resource{};
    const ImageViewInfo view{cube.image, resource};
    EXPECT_EQ(view.type, ImageType::Color2DArray);
    EXPECT_EQ(view.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(view.range, (SubresourceRange{2, 0, 4, 6}));  // the whole cube
    EXPECT_EQ(view.min_lod, 0x180u);
    EXPECT_EQ(view.mapping, (vk::ComponentMapping{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG,
                                                  vk::ComponentSwizzle::eR,
                                                  vk::ComponentSwizzle::eOne}));
    EXPECT_FALSE(view.is_storage);

    // Storage: Unorm for sRGB, identity selects.
    resource.is_written = true;
    // Same descriptor, now written by the shader. Vulkan requires an identity swizzle for storage
    // images and sRGB formats commonly lack storage support, so the selectors set above are
    // dropped and the format loses its sRGB encoding.
    const ImageViewInfo storage{cube.image, resource};
    EXPECT_TRUE(storage.is_storage);
    EXPECT_EQ(storage.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(storage.mapping, vk::ComponentMapping{});

    // An array type without an array declaration views one layer; a base
    // array past the layers is clamped; levels before the base give one.
    Texture array(DataFormat::Format32, NumberFormat::Float, 16, 16, TileMode::Thin1DThin,
                  ImageType::Color2DArray);
    array.Set(TF::Depth, 3).Set(TF::BaseArray, 7).Set(TF::LastArray, 3).Set(TF::BaseLevel, 3);
    Shader::ImageResource plain{};
    const ImageViewInfo single{array.image, plain};
    EXPECT_EQ(single.type, ImageType::Color2D);
    // The Depth field of 3 gives 4 layers, so base array 7 is clamped to layer 3. LastLevel is
    // still 0, below base level 3, and the level count is held at one instead of going negative.
    EXPECT_EQ(single.range, (SubresourceRange{3, 3, 1, 1}));
    plain.is_array = true;
    plain.is_depth = true;
    const ImageViewInfo arrayed{array.image, plain};
    EXPECT_EQ(arrayed.type, ImageType::Color2DArray);
    EXPECT_EQ(arrayed.range.layers, 1u);  // min(4, 4) − 7 is not positive
    EXPECT_EQ(arrayed.format, vk::Format::eD32Sfloat);

    // A selector that names no component marks the view unsupported.
    Texture odd(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 8, 8, TileMode::Thin1DThin);
    odd.Set(TF::DstSelY, 2);
    // Parentheses again, because the braces of the resource and the comma before it sit inside a
    // macro argument.
    EXPECT_FALSE(ImageViewInfo(odd.image, Shader::ImageResource{}).IsSupported());
}

// Cube views span whole cubes, whatever LAST_ARRAY counts.
TEST(ImageViewInfo, CubeViewsSpanWholeCubes) {
    struct Case {
        const char* name;
        u32 depth, pow2, base_array, last_array;
        u32 base_layer, layers;
    };
    // The base is clamped to the image and rounded down to a multiple of 6, and the end is rounded
    // up to a whole cube as long as it fits. LAST_ARRAY 7 asks for 8 layers and gets 12; base 40
    // is clamped to 11 and starts at 6. With 32 padded layers a sixth cube would need 36, so the
    // view stops at 30.
    const Case cases[] = {
        {"one cube, LAST_ARRAY 0", 0, 0, 0, 0, 0, 6},
        {"one cube, LAST_ARRAY 5", 0, 0, 0, 5, 0, 6},
        {"one cube, LAST_ARRAY 11 stays in the image", 0, 0, 0, 11, 0, 6},
        {"one cube padded to 8 layers", 0, 1, 0, 7, 0, 6},
        {"two cubes, LAST_ARRAY 0", 1, 0, 0, 0, 0, 6},
        {"two cubes, LAST_ARRAY 5", 1, 0, 0, 5, 0, 6},
        {"two cubes, LAST_ARRAY 11", 1, 0, 0, 11, 0, 12},
        {"two cubes, LAST_ARRAY 7 rounds up", 1, 0, 0, 7, 0, 12},
        {"two cubes from the second", 1, 0, 6, 11, 6, 6},
        {"a base inside a cube starts that cube", 1, 0, 8, 11, 6, 6},
        {"BASE_ARRAY past the end views the last cube", 1, 0, 40, 41, 6, 6},
        {"three cubes padded to 32 layers, all asked for", 2, 1, 0, 31, 0, 30},
        {"three cubes padded to 32 layers, LAST_ARRAY 17", 2, 1, 0, 17, 0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Texture cube(DataFormat::Format8_8_8_8, NumberFormat::Unorm, 16, 16,
                     TileMode::Thin1DThin, ImageType::Cube);
        // For a cube, Depth counts cubes minus one, so 2 means 18 layers, which POW2_PAD raises to
        // 32.
        cube.Set(TF::Depth, c.depth).Set(TF::Pow2Pad, c.pow2);
        cube.Set(TF::BaseArray, c.base_array).Set(TF::LastArray, c.last_array);
        const ImageViewInfo view{cube.image, Shader::ImageResource{}};
        EXPECT_EQ(view.type, ImageType::Color2DArray);
        EXPECT_EQ(view.range.base_layer, c.base_layer);
        EXPECT_EQ(view.range.layers, c.layers);
        EXPECT_EQ(view.range.layers % 6, 0u);
        // Holds for every row whatever the expected numbers say: a view must not reach past the
        // layers that the descriptor gives its image, padding included.
        EXPECT_LE(view.range.base_layer + view.range.layers, DescriptorLayers(cube.image));
    }
}

TEST(ImageViewInfo, FromTargets) {
    using CF = AmdGpu::ColorBuffer::Fields;
    AmdGpu::ColorBuffer cb;
    // Slices 2 to 5 are both included, so the view starts at layer 2 and has 5 - 2 + 1 = 4 layers.
    cb.view = CF::SliceMax.Set(CF::SliceStart.Set(0, 2), 5);
    cb.info = CF::Format.Set(0, 10) | CF::NumberType.Set(0, 0);
    const ImageViewInfo color{cb};
    EXPECT_EQ(color.type, ImageType::Color2DArray);
    EXPECT_EQ(color.range, (SubresourceRange{0, 2, 1, 4}));
    EXPECT_EQ(color.format, vk::Format::eR8G8B8A8Unorm);
    // For linear general the start bits belong to the address offset, so the view begins at layer
    // 0 and spans SliceMax + 1 = 6 layers.
    cb.info |= CF::LinearGeneral.Set(0, 1);
    EXPECT_EQ(ImageViewInfo{cb}.range, (SubresourceRange{0, 0, 1, 6}));
    cb.view = 0;
    EXPECT_EQ(ImageViewInfo{cb}.type, ImageType::Color2D);

    using DF = AmdGpu::DepthBuffer::Fields;
    AmdGpu::DepthBuffer db;
    db.z_info = DF::ZFormat.Set(0, 1);
    AmdGpu::DepthView view{AmdGpu::DepthView::Fields::SliceMax.Set(0, 0)};
    const ImageViewInfo depth{db, view, AmdGpu::DepthControl{0x4}};
    EXPECT_EQ(depth.format, vk::Format::eD16Unorm);
    // For a depth view this flag tells whether the target is written, taken from the depth control
    // register rather than from a shader resource.
    EXPECT_TRUE(depth.is_storage);  // depth writes on
    EXPECT_EQ(depth.type, ImageType::Color2D);
    EXPECT_EQ(depth.range, (SubresourceRange{0, 0, 1, 1}));
    // A last slice below the first covers the first alone.
    view.raw = AmdGpu::DepthView::Fields::SliceStart.Set(0, 3);
    EXPECT_EQ(ImageViewInfo(db, view, AmdGpu::DepthControl{}).range, (SubresourceRange{0, 3, 1, 1}));
}

TEST(ViewTypes, ConversionAndCompatibility) {
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1D), vk::ImageViewType::e1D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2D), vk::ImageViewType::e2D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color3D), vk::ImageViewType::e3D);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color1DArray), vk::ImageViewType::e1DArray);
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DArray), vk::ImageViewType::e2DArray);
    // Vulkan has no separate view type for multisampling; the sample count belongs to the image.
    EXPECT_EQ(ConvertImageViewType(ImageType::Color2DMsaa), vk::ImageViewType::e2D);
    // Views of cubes are described as 2D arrays before they get here, so a cube type reaching the
    // conversion is a programming error and ends the process.
    EXPECT_EXIT(ConvertImageViewType(ImageType::Cube), ::testing::ExitedWithCode(23),
                "Unreachable code!");

    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DArray, ImageType::Color3D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color2DMsaa, ImageType::Color2D));
    EXPECT_TRUE(IsViewTypeCompatible(ImageType::Color1DArray, ImageType::Color1D));
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color1D, ImageType::Color2D));
    // The order of the arguments matters: the view type comes first and the image type second. A
    // 2D array view of a volume is accepted above, but a 3D view of a 2D image is not.
    EXPECT_FALSE(IsViewTypeCompatible(ImageType::Color3D, ImageType::Color2D));
    EXPECT_EXIT(IsViewTypeCompatible(ImageType::Cube, ImageType::Color2D),
                ::testing::ExitedWithCode(23), "Unreachable code!");
}

} // namespace
} // namespace VideoCore
