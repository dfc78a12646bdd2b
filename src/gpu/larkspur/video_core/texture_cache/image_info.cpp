/*
 * Turns the register or descriptor values of one surface into its format, size and guest memory
 * layout, and tells whether one surface is a level or a layer of another. Each constructor settles
 * tile mode and format before the layout, because padding and element size depend on them. Display
 * buffers and textures then get their levels from UpdateSize, while colour and depth targets fill
 * in a single level from the sizes in their registers. MipOf and SliceOf compare these stored
 * layouts; SliceOf takes a level number such as the one MipOf returns.
 */
#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_time.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;

// Also works for alignments that are not powers of two: AlignUp(100, 48) is 147 / 48 * 48 = 144.
// The alignment must not be 0.
constexpr u32 AlignUp(u32 value, u32 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

constexpr u32 NextPow2(u32 value) {
    return value < 2 ? 1 : std::bit_ceil(value);
}

bool IsNeoMode() {
    return Libraries::Kernel::sceKernelIsNeoMode() != 0;
}

/// The tile mode of a register or descriptor field; a value that names no
/// tile mode marks the description unsupported.
bool SetTileMode(ImageInfo& info, u32 index) {
    info.tile_mode = static_cast<TileMode>(index);
    if (AmdGpu::NameOf(info.tile_mode).empty()) {
        LOG_ERROR("Render.Vulkan", "Unknown tile mode = {}", index);
        // The constructors carry on after a false result, so the linear pair keeps both modes
        // valid for the code that still runs, and GetArrayMode is not asked about an unknown
        // index.
        info.unsupported = true;
        info.tile_mode = TileMode::DisplayLinearAligned;
        info.array_mode = ArrayMode::ArrayLinearAligned;
        return false;
    }
    info.array_mode = AmdGpu::GetArrayMode(info.tile_mode);
    return true;
}

/// The Vulkan format of a remapped pair; an unsupported pair (logged by the
/// translation) marks the description unsupported.
bool SetSurfaceFormat(ImageInfo& info, DataFormat data_format, NumberFormat number_format) {
    const auto format = Vulkan::LiverpoolToVK::SurfaceFormat(data_format, number_format);
    if (!format) {
        info.unsupported = true;
        return false;
    }
    info.pixel_format = *format;
    return true;
}

/// 32 bits of a formats' bits per block; the gaps count as none.
u32 BitsOf(DataFormat format) {
    const u32 bits = AmdGpu::NumBitsPerBlock(format);
    return bits == 0xFFFFFFFF ? 0 : bits;
}

/// Pads a linear-aligned level: the row to whole 64-byte groups of at least
/// 8 elements, then until the level is a whole number of 256-byte groups.
PaddedSize LinearAlignedSize(u32 pitch, u32 height, u32 bits, u32 samples) {
    // Bits are 0 only for a format without elements; nothing is divided by 0.
    const u32 bytes = std::max(1u, (bits + 7) / 8);
    // For 32-bit elements the step is 16 and the group 64 elements. A 100 x 3 level starts at
    // pitch 112, where 3 * 112 = 336 leaves 16 over, so it grows to 128: 384 elements, 1536 bytes.
    const u32 step = std::max(8u, 64 / bytes);
    const u32 group = std::max(64u, 256 / bytes);
    u32 padded = AlignUp(pitch, step);
    while ((height * samples * padded) % group != 0) {
        padded += step;
    }
    return {padded, height, (u64{height} * samples * padded * bits + 7) / 8};
}

/// Pads a micro-tiled level to 8 x 8 tiles, then widens it until the slice,
/// times the thickness, is a whole number of 256-byte groups.
PaddedSize MicroTiledSize(u32 pitch, u32 height, u32 thickness, u32 bits, u32 samples) {
    // An 8 x 8 level of 8-bit elements takes 64 bytes, so with thickness 1 it widens to pitch 32
    // and 256 bytes; with thickness 4 it fits at once. The size returned covers one slice, and
    // UpdateSize multiplies it by the depth.
    u32 padded_pitch = AlignUp(pitch, 8);
    const u32 padded_height = AlignUp(height, 8);
    const auto slice = [&] { return padded_pitch * padded_height * bits * samples / 8; };
    u32 slice_size = slice();
    while ((thickness * slice_size) % 256 != 0) {
        padded_pitch += 8;
        slice_size = slice();
    }
    return {padded_pitch, padded_height, slice_size};
}

// The macro-tile extents per table (base, alt), sample class (log2 samples,
// 0 to 3), tile mode (0 to 26) and bit class (log2 bits - 3, 0 to 4).
constexpr u32 NUM_TILE_MODES = 27;
constexpr u32 NUM_SAMPLE_CLASSES = 4;
constexpr u32 NUM_BIT_CLASSES = 5;
using ExtentTable =
    std::array<std::array<std::array<MacroTileExtent, NUM_BIT_CLASSES>, NUM_TILE_MODES>,
               NUM_SAMPLE_CLASSES>;

// Derives the extent from the bank and pipe layout of the tile mode, counted in micro tiles of 8 x
// 8. With 8 pipes, 16 banks, an aspect of 2 and bank width and height of 1, it is 8 * 8 * 2 = 128
// by 8 * 16 / 2 = 64 texels.
MacroTileExtent ComputeMacroTileExtent(TileMode tile_mode, u32 bits, u32 samples, bool alt) {
    const ArrayMode array_mode = AmdGpu::GetArrayMode(tile_mode);
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return {};
    }
    const u32 thickness = AmdGpu::GetMicroTileThickness(array_mode);
    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(tile_mode);
    const u32 tile_bytes = samples * bits * thickness * 8;
    const u32 tile_split = AmdGpu::CalculateTileSplit(tile_mode, array_mode, micro, bits);
    // In these tables Thin3DThinPrt counts as partially resident too.
    const bool prt = AmdGpu::IsPrt(array_mode) || tile_mode == TileMode::Thin3DThinPrt;
    // The index is log2 of the micro tile's bytes in units of 64, capped by the tile split, and
    // partially resident modes start at 8. A 32-bit single-sample thin tile has 256 bytes, so with
    // a split of at least that the index is bit_width(4) - 1 = 2, or 10 when partially resident.
    const u32 index = static_cast<u32>(std::bit_width(std::min(tile_bytes, tile_split) / 64)) -
                      1 + (prt ? 8 : 0);
    const auto mode = static_cast<AmdGpu::MacroTileMode>(index);
    const u32 pipes = AmdGpu::GetPipeCount(alt ? AmdGpu::GetAltPipeConfig(tile_mode)
                                              : AmdGpu::GetPipeConfig(tile_mode));
    const u32 bank_width = AmdGpu::GetBankWidth(mode);
    const u32 bank_height = alt ? AmdGpu::GetAltBankHeight(mode) : AmdGpu::GetBankHeight(mode);
    const u32 banks = alt ? AmdGpu::GetAltNumBanks(mode) : AmdGpu::GetNumBanks(mode);
    const u32 aspect =
        alt ? AmdGpu::GetAltMacrotileAspect(mode) : AmdGpu::GetMacrotileAspect(mode);
    return {8 * bank_width * pipes * aspect, 8 * bank_height * banks / aspect};
}

// Fills the table for 1 to 8 samples and 8 to 128 bits. The loop indices are the logarithms that
// GetMacroTileExtents looks up with, so the two must change together. Modes that are not
// macro-tiled get {0, 0}.
ExtentTable BuildExtentTable(bool alt) {
    ExtentTable table{};
    for (u32 s = 0; s < NUM_SAMPLE_CLASSES; ++s) {
        for (u32 t = 0; t < NUM_TILE_MODES; ++t) {
            for (u32 b = 0; b < NUM_BIT_CLASSES; ++b) {
                table[s][t][b] =
                    ComputeMacroTileExtent(static_cast<TileMode>(t), 8u << b, 1u << s, alt);
            }
        }
    }
    return table;
}

// Both tables are built on the first call, whichever one is asked for. C++ makes the
// initialisation of function-local statics thread-safe, so no lock is needed here.
const ExtentTable& ExtentTableOf(bool alt) {
    static const ExtentTable base = BuildExtentTable(false);
    static const ExtentTable alternative = BuildExtentTable(true);
    return alt ? alternative : base;
}

} // namespace

DataFormat RemapDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    default:
        return format;
    }
}

NumberFormat RemapNumberFormat(NumberFormat format, DataFormat data_format, bool color_buffer) {
    switch (format) {
    case NumberFormat::Unorm:
        switch (data_format) {
        case DataFormat::Format32:
        case DataFormat::Format32_32:
        case DataFormat::Format32_32_32:
        case DataFormat::Format32_32_32_32:
            return NumberFormat::Uint;
        default:
            return format;
        }
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
        return NumberFormat::Sint;
    case NumberFormat::Float:
        return data_format == DataFormat::Format8 ? NumberFormat::Uint : format;
    case NumberFormat::SnormNz:
        return color_buffer ? format : NumberFormat::Sint;
    case NumberFormat::Srgb:
        if (color_buffer) {
            return format;
        }
        switch (data_format) {
        case DataFormat::FormatBc4:
        case DataFormat::FormatBc5:
        case DataFormat::FormatBc6:
            return NumberFormat::Unorm;
        default:
            return format;
        }
    case NumberFormat::Ubnorm:
        return color_buffer ? format : NumberFormat::Unorm;
    default:
        return format;
    }
}

u32 DescriptorLayers(const AmdGpu::Image& image) {
    const ImageType type = image.GetType();
    if (type == ImageType::Color3D) {
        return 1;
    }
    u32 layers = image.DepthField() + 1;
    if (type == ImageType::Cube) {
        // The faces are multiplied in before the rounding: one padded cube has 6 layers and gets
        // 8. CubeViewLayers later leaves the two padding layers out.
        layers *= 6;
    }
    if (image.Pow2Pad() && layers != 1) {
        layers = std::bit_ceil(layers);
    }
    return layers;
}

MacroTileExtent GetMacroTileExtents(TileMode tile_mode, u32 bits, u32 samples, bool alt) {
    ASSERT_MSG(samples <= 8, "Unexpected sample count {}", samples);
    const u32 tile_index = static_cast<u32>(tile_mode);
    // With 0 samples or fewer than 8 bits, the subtractions below would wrap to huge indices. The
    // assertion above keeps the sample class within 0 to 3.
    if (tile_index >= NUM_TILE_MODES || bits < 8 || samples == 0) {
        return {};
    }
    const u32 bit_class = static_cast<u32>(std::bit_width(bits)) - 1 - 3;
    if (bit_class >= NUM_BIT_CLASSES) {
        return {};
    }
    const u32 sample_class = static_cast<u32>(std::bit_width(samples)) - 1;
    return ExtentTableOf(alt)[sample_class][tile_index][bit_class];
}

PaddedSize ImageSizeMacroTiled(u32 pitch, u32 height, u32 thickness, u32 bits, u32 samples,
                               TileMode tile_mode, u32 mip, bool alt) {
    const MacroTileExtent extent = GetMacroTileExtents(tile_mode, bits, samples, alt);
    // A zero extent would divide by zero in AlignUp. Tile modes that are not macro-tiled return
    // one, so UpdateSize checks IsMacroTiled before it calls this.
    ASSERT_MSG(extent.width != 0 && extent.height != 0, "Invalid macro tile extent for {} bits",
               bits);
    // Take a 128 x 64 macro tile, 32 bits, one sample and thickness 1. Level 0 at 100 x 50 is
    // padded to 128 x 64, 32768 bytes. Level 1 at 50 x 25 is smaller than the tile and becomes 56
    // x 32 in micro tiles, 7168 bytes. Falling short in one direction is enough for the switch.
    if (mip == 0 || (pitch >= extent.width && height >= extent.height)) {
        const u32 padded_pitch = AlignUp(pitch, extent.width);
        const u32 padded_height = AlignUp(height, extent.height);
        return {padded_pitch, padded_height,
                (u64{bits} * samples * padded_pitch * padded_height + 7) / 8};
    }
    return MicroTiledSize(pitch, height, thickness, bits, samples);
}

ImageInfo::ImageInfo(const DisplayBufferAttributes& attributes, u64 cpu_address) {
    const bool tiled = attributes.tiling_mode == 0;
    tile_mode = tiled ? TileMode::Display2DThin : TileMode::DisplayLinearAligned;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    if (tiled) {
        props |= Props::Tiled;
    }
    num_bits = 32;
    switch (attributes.pixel_format) {
    case 0x80000000: // A8R8G8B8Srgb
    case 0x80002200: // A8B8G8R8Srgb
        pixel_format = vk::Format::eR8G8B8A8Srgb;
        break;
    case 0x88000000: // A2R10G10B10Srgb
    case 0x88060000: // A2R10G10B10
    case 0x88740000: // A2R10G10B10Bt2020Pq
        pixel_format = vk::Format::eA2B10G10R10UnormPack32;
        break;
    case 0xC1060000: // A16R16G16B16Float
        pixel_format = vk::Format::eR16G16B16A16Sfloat;
        num_bits = 64;
        break;
    default:
        UNREACHABLE_MSG("Unknown format={}", attributes.pixel_format);
    }
    type = ImageType::Color2D;
    width = attributes.width;
    height = attributes.height;
    // Tiled rows are padded to 128 texels, so a width of 1366 gets a pitch of 1408. UpdateSize
    // reads the pitch, element size and array mode, so it has to come last.
    pitch = tiled ? AlignUp(width, 128) : width;
    guest_address = cpu_address;
    UpdateSize();
}

ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent extent) {
    const bool linear_general = buffer.IsLinearGeneral();
    const u32 tile_index = linear_general ? static_cast<u32>(TileMode::DisplayLinearGeneral)
                                          : buffer.TileModeIndex();
    SetTileMode(*this, tile_index);
    if (!linear_general && tile_index != static_cast<u32>(TileMode::DisplayLinearAligned) &&
        tile_index != static_cast<u32>(TileMode::DisplayLinearGeneral)) {
        props |= Props::Tiled;
    }
    const DataFormat raw_format = buffer.GetDataFmt();
    const DataFormat data_format = RemapDataFormat(raw_format);
    const NumberFormat number_format =
        RemapNumberFormat(buffer.GetNumberFmt(), raw_format, /*color_buffer=*/true);
    SetSurfaceFormat(*this, data_format, number_format);
    num_samples = 1u << buffer.NumFragmentsLog2();
    num_bits = BitsOf(data_format);
    type = ImageType::Color2D;

    const u32 register_width = (buffer.PitchTileMax() + 1) * 8;
    // A tile is 8 x 8 texels, so the tile count times 64 over the row width gives the rows.
    // PitchTileMax 239 and SliceTileMax 32639 give 1920 x 1088; an extent of 1920 x 1080 then
    // changes width and height, while the memory layout keeps the 1088 rows.
    const u32 register_height = (buffer.SliceTileMax() + 1) * 64 / register_width;
    width = extent.Valid() ? extent.Width() : register_width;
    height = extent.Valid() ? extent.Height() : register_height;
    depth = 1;
    pitch = register_width;
    layers = buffer.SliceMax() + 1;
    if (buffer.FastClearEnabled()) {
        cmask_addr = buffer.CmaskAddress();
    }
    if (buffer.CompressionEnabled()) {
        fmask_addr = buffer.FmaskAddress();
    }
    // For a linear-general target the low byte of the view register is a byte offset into memory,
    // which is why ImageViewInfo starts such a target at layer 0.
    guest_address = buffer.BaseAddress() + (linear_general ? (buffer.view & 0xFF) : 0);

    if (IsTiled()) {
        // Eight times the bits is the byte size of 64 texels, 256 for 32-bit elements. For 32640
        // tiles that makes 8355840 bytes per layer and sample, the same as 1920 * 1088 * 4.
        const u32 micro_tile_bytes = (8 * num_bits) / 64 * 64;
        guest_size = micro_tile_bytes * (buffer.SliceTileMax() + 1) * num_samples * layers;
    } else {
        const PaddedSize padded =
            LinearAlignedSize(pitch, register_height, num_bits, num_samples);
        guest_size = static_cast<u32>(layers * padded.size);
    }
    mips_layout[0] = {guest_size, pitch, register_height, 0};
    alt_tile = IsNeoMode() && buffer.AltTileMode();
}

ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
                     AmdGpu::CbDbExtent extent, bool write_buffer) {
    SetTileMode(*this, buffer.TileModeIndex());
    const auto format =
        Vulkan::LiverpoolToVK::DepthFormat(buffer.GetZFormat(), buffer.GetStencilFormat());
    if (format) {
        pixel_format = *format;
    } else {
        unsupported = true;
    }
    type = ImageType::Color2D;
    props |= Props::Tiled | Props::Depth;
    const bool has_stencil =
        buffer.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid;
    if (has_stencil) {
        props |= Props::Stencil;
    }
    num_samples = 1u << buffer.NumSamplesLog2();
    // Stencil is not counted in, because it has its own address and size below.
    num_bits = buffer.GetZFormat() == AmdGpu::DepthBuffer::ZFormat::Z32Float ? 32 : 16;

    const u32 register_width = (buffer.PitchTileMax() + 1) * 8;
    const u32 register_height = (buffer.HeightTileMax() + 1) * 8;
    width = extent.Valid() ? extent.Width() : register_width;
    height = extent.Valid() ? extent.Height() : register_height;
    pitch = register_width;
    layers = num_slices;
    htile_addr = buffer.TileSurfaceEnabled() ? htile_address : 0;
    guest_address = write_buffer ? buffer.ZWriteAddress() : buffer.ZReadAddress();
    stencil_addr = write_buffer ? buffer.StencilWriteAddress() : buffer.StencilReadAddress();
    stencil_size = pitch * register_height;
    if (unsupported) {
        // No layout for a target that will not be made.
        return;
    }
    guest_size = buffer.GetDepthSliceSize() * layers;
    mips_layout[0] = {guest_size, pitch, register_height, 0};
}

ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    SetTileMode(*this, image.TilingIndex());
    const DataFormat raw_format = image.GetDataFmt();
    const DataFormat data_format = RemapDataFormat(raw_format);
    const NumberFormat number_format = RemapNumberFormat(image.GetNumberFmt(), raw_format);
    if (SetSurfaceFormat(*this, data_format, number_format) && resource.is_depth) {
        const auto depth_format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(pixel_format);
        if (depth_format) {
            pixel_format = *depth_format;
            props |= Props::Depth;
        } else {
            unsupported = true;
        }
    }

    const ImageType descriptor_type = image.GetType();
    // Cubes, arrays and multisampled textures collapse to the plain 2D or 1D type, as `layers` and
    // `num_samples` hold the rest. MipOf, SliceOf and IsViewTypeCompatible work on these reduced
    // types.
    switch (descriptor_type) {
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        type = ImageType::Color2D;
        break;
    case ImageType::Color1DArray:
        type = ImageType::Color1D;
        break;
    default:
        type = descriptor_type;
        break;
    }
    if (type == ImageType::Color3D) {
        props |= Props::Volume;
    }
    if (tile_mode != TileMode::DisplayLinearAligned &&
        tile_mode != TileMode::DisplayLinearGeneral) {
        props |= Props::Tiled;
    }
    if (image.Pow2Pad()) {
        props |= Props::Pow2;
    }
    // Relies on BC1 to BC7 being consecutive in the enum. The flag makes UpdateSize count in 4 x 4
    // blocks, while width, height and pitch stay in texels here.
    if (raw_format >= DataFormat::FormatBc1 && raw_format <= DataFormat::FormatBc7) {
        props |= Props::BlockCoded;
    }
    width = image.Width();
    height = image.Height();
    depth = descriptor_type == ImageType::Color3D ? image.DepthField() + 1 : 1;
    pitch = image.Pitch();
    const bool msaa = image.IsMsaa();
    // For a multisampled texture the last-level field holds log2 of the samples: a value of 2
    // means 4 samples and one level, but 3 levels otherwise.
    levels = msaa ? 1 : image.LastLevel() + 1;
    num_samples = msaa ? 1u << image.LastLevel() : 1;
    layers = DescriptorLayers(image);
    guest_address = image.BaseAddress();
    alt_tile = IsNeoMode() && image.AltTileMode();
    if (unsupported) {
        // The format has no element size to lay out.
        return;
    }
    num_bits = BitsOf(data_format);
    bank_swizzle = image.GetBankSwizzle();
    UpdateSize();
}

// Pads each level by the tiling rules and packs the levels one after another, the running total
// being the next offset. It has to run again whenever one of its inputs changes, such as pitch,
// levels, layers or tiling. A 256 x 256 micro-tiled texture of 64-bit blocks has 64 x 64 blocks,
// 32768 bytes, at level 0, then 32 x 32 blocks, 8192 bytes, at offset 32768.
void ImageInfo::UpdateSize() {
    guest_size = 0;
    if (num_bits == 0) {
        // A format without elements takes no guest memory.
        mips_layout = {};
        return;
    }
    const u32 num_levels = std::min(levels, MAX_LEVELS);
    for (u32 mip = 0; mip < num_levels; ++mip) {
        u32 mip_pitch = pitch >> mip;
        u32 mip_height = height >> mip;
        u32 mip_depth = depth >> mip;
        if (IsBlockCoded()) {
            mip_pitch = (mip_pitch + 3) / 4;
            mip_height = (mip_height + 3) / 4;
        }
        if (IsPow2Padded()) {
            // Shifting comes before rounding: a pitch of 100 gives 128 at level 0, and 50 rounded
            // to 64 at level 1.
            mip_pitch = NextPow2(mip_pitch);
            mip_height = NextPow2(mip_height);
            mip_depth = NextPow2(mip_depth);
        } else {
            mip_pitch = std::max(mip_pitch, 1u);
            mip_height = std::max(mip_height, 1u);
            mip_depth = std::max(mip_depth, 1u);
        }
        PaddedSize padded;
        switch (array_mode) {
        case ArrayMode::ArrayLinearAligned:
            padded = LinearAlignedSize(mip_pitch, mip_height, num_bits, num_samples);
            break;
        case ArrayMode::ArrayLinearGeneral:
            UNREACHABLE_MSG("Unhandled array mode: ArrayLinearGeneral");
        default: {
            const u32 thickness = AmdGpu::GetMicroTileThickness(array_mode);
            // A thick micro tile holds several slices, so the depth is filled up to whole tiles:
            // with thickness 4, a depth of 5 takes the memory of 8 slices.
            mip_depth = AlignUp(mip_depth, thickness);
            if (AmdGpu::IsMacroTiled(array_mode)) {
                ASSERT_MSG(!IsBlockCoded(), "Block-compressed image {:#x} is macro tiled",
                           guest_address);
                padded = ImageSizeMacroTiled(mip_pitch, mip_height, thickness, num_bits,
                                             num_samples, tile_mode, mip, alt_tile);
            } else {
                padded = MicroTiledSize(mip_pitch, mip_height, thickness, num_bits, num_samples);
            }
            break;
        }
        }
        MipInfo& info = mips_layout[mip];
        info.pitch = padded.pitch;
        info.height = padded.height;
        if (IsBlockCoded()) {
            // Converts blocks back to texels. The pitch is already at least 8 blocks, so the
            // minimum of 32 matters for the height of small linear levels, where one row of blocks
            // gives 4. The byte size comes from the padded blocks and is not affected.
            info.pitch = std::max(padded.pitch * 4, 32u);
            info.height = std::max(padded.height * 4, 32u);
        }
        info.size = static_cast<u32>(mip_depth * layers * padded.size);
        info.offset = guest_size;
        guest_size += info.size;
    }
}

bool ImageInfo::IsCompatible(const ImageInfo& other) const {
    return (IsVulkanFormatCompatible(pixel_format, other.pixel_format) ||
            IsVulkanFormatCompatible(other.pixel_format, pixel_format)) &&
           num_samples == other.num_samples && num_bits == other.num_bits;
}

// Finds the level whose memory holds this image's address at the start of a layer, then checks
// pitch, dimensions and type. Levels do not overlap, so at most one can hold the address, and a
// mismatch in dimensions or type ends the search.
s32 ImageInfo::MipOf(const ImageInfo& other) const {
    if (!IsCompatible(other) || array_mode != other.array_mode || levels != 1 ||
        other.levels < 1) {
        return -1;
    }
    const u32 own_pitch = IsBlockCoded() ? pitch / 4 : pitch;
    const u32 other_levels = std::min(other.levels, MAX_LEVELS);
    for (u32 mip = 0; mip < other_levels; ++mip) {
        const MipInfo& level = other.mips_layout[mip];
        const u64 start = other.guest_address + level.offset;
        const u64 slice = level.size / std::max(other.layers, 1u);
        // With a level at 0x18000 of 0x2000 bytes and 2 layers, a slice is 0x1000 bytes, so
        // 0x18000 and 0x19000 match and 0x18800 does not. The zero test must precede the
        // remainder.
        if (guest_address < start || guest_address >= start + level.size || slice == 0 ||
            (guest_address - start) % slice != 0) {
            continue;
        }
        const u32 level_pitch = other.IsBlockCoded() ? level.pitch / 4 : level.pitch;
        if (own_pitch != level_pitch) {
            continue;
        }
        // The extra shift of 2 compares in blocks, so an uncompressed image 32 wide can match
        // level 1 of a block-compressed one 256 wide: 256 >> 3 is 32.
        const u32 shift = mip + (other.IsBlockCoded() ? 2 : 0);
        const u32 own_shift = IsBlockCoded() ? 2 : 0;
        if (std::max(other.width >> shift, 1u) != std::max(width >> own_shift, 1u) ||
            std::max(other.height >> shift, 1u) != std::max(height >> own_shift, 1u)) {
            return -1;
        }
        // A 2D image can use a volume's slices as its layers, but must cover the whole level:
        // depth 16 at level 1 needs exactly 8 layers.
        if (other.type == ImageType::Color3D && type == ImageType::Color2D) {
            return std::max(other.depth >> mip, 1u) == layers ? static_cast<s32>(mip) : -1;
        }
        return other.type == type ? static_cast<s32>(mip) : -1;
    }
    return -1;
}

// Checks format, dimensions and pitch against the level, then divides the distance from the
// level's start by this image's own byte size. With one slice of 0x1000 bytes that starts 0x3000
// past the level, the result is 3. A `mip` of -1 from a failed MipOf gives -1 again.
s32 ImageInfo::SliceOf(const ImageInfo& other, s32 mip) const {
    if (!IsCompatible(other) || type != other.type || mip < 0 ||
        static_cast<u32>(mip) >= MAX_LEVELS) {
        return -1;
    }
    const u32 shift = static_cast<u32>(mip) + (other.IsBlockCoded() ? 2 : 0);
    const u32 own_shift = IsBlockCoded() ? 2 : 0;
    if (std::max(other.width >> shift, 1u) != std::max(width >> own_shift, 1u) ||
        std::max(other.height >> shift, 1u) != std::max(height >> own_shift, 1u)) {
        return -1;
    }
    const MipInfo& level = other.mips_layout[mip];
    const u32 other_pitch_shift = other.IsBlockCoded() ? 2 : 0;
    if (std::max(level.pitch >> other_pitch_shift, 1u) != std::max(pitch >> own_shift, 1u)) {
        return -1;
    }
    const u32 slice = level.size / std::max(other.layers, 1u);
    if (slice == 0 || guest_size == 0 || guest_size % slice != 0) {
        return -1;
    }
    // Signed, so that an image lying before the level gives a negative offset and is refused,
    // instead of wrapping to a huge one.
    const s64 offset = static_cast<s64>(guest_address) - static_cast<s64>(other.guest_address) -
                       static_cast<s64>(level.offset);
    if (offset < 0 || offset % guest_size != 0) {
        return -1;
    }
    return static_cast<s32>(offset / guest_size);
}

} // namespace VideoCore
