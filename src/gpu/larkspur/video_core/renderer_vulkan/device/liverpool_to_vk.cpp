/*
 * Translates guest GPU register values into Vulkan ones: formats, clear colours, sample counts,
 * fixed-function and sampler state. Surface formats are written as rows, spread at compile time
 * into a flat table, and looked up strictly by TrySurfaceFormat or with fallbacks by
 * SurfaceFormat. A clear colour goes from its two words through ConvertClearColor and the
 * component selectors in ClearValueOf; StoredClearColor then adapts it to an sRGB target.
 * Functions that return an optional leave it empty for a value with no counterpart, so callers
 * have to check before use.
 */
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/device/number_utils.h"

// Logs why a value has no Vulkan counterpart and answers unsupported.
#define QM_UNSUPPORTED(...)                                                                    \
    do {                                                                                       \
        LOG_ERROR("Render.Vulkan", __VA_ARGS__);                                               \
        return std::nullopt;                                                                   \
    } while (0)

namespace Vulkan::LiverpoolToVK {

namespace {

using DF = AmdGpu::DataFormat;
using NF = AmdGpu::NumberFormat;
using F2 = vk::FormatFeatureFlagBits2;
using vk::Format;

// The feature sets that the surface rows want.
constexpr vk::FormatFeatureFlags2 FULL =
    F2::eSampledImage | F2::eStorageImage | F2::eVertexBuffer | F2::eColorAttachment |
    F2::eTransferSrc | F2::eTransferDst | F2::eStorageReadWithoutFormat |
    F2::eStorageWriteWithoutFormat;
// Taken by the 16-bit packed colour rows, which are not offered as vertex attributes.
constexpr vk::FormatFeatureFlags2 PACKED = FULL & ~vk::FormatFeatureFlags2{F2::eVertexBuffer};
// Has no attachment or storage bits. The three-component 32-bit rows take it, so they serve as
// vertex data and sampled texels but not as render targets.
constexpr vk::FormatFeatureFlags2 VERTEX =
    F2::eSampledImage | F2::eVertexBuffer | F2::eTransferSrc | F2::eTransferDst;
// Taken by the sRGB rows that are not block compressed. Storage is left out because sRGB formats
// commonly lack storage image support in Vulkan.
constexpr vk::FormatFeatureFlags2 RENDER =
    F2::eSampledImage | F2::eColorAttachment | F2::eTransferSrc | F2::eTransferDst;
// For data that is read and copied but not rendered to, such as the block-compressed and
// shared-exponent rows.
constexpr vk::FormatFeatureFlags2 SAMPLED =
    F2::eSampledImage | F2::eTransferSrc | F2::eTransferDst;

// Each row ties one guest pair to a Vulkan format and the features wanted of it. Some pairs are
// not literal: BC6 uses Unorm and Snorm to tell the unsigned from the signed float blocks, and
// SnormNz on four 16-bit components shares the Snorm format. A pair without a row is one that
// SurfaceFormat has to replace with a fallback.
constexpr SurfaceFormatInfo SURFACE_FORMATS[] = {
    {DF::FormatInvalid, NF::Unorm, Format::eUndefined, FULL},
    {DF::FormatInvalid, NF::Snorm, Format::eUndefined, FULL},
    {DF::FormatInvalid, NF::Uscaled, Format::eUndefined, VERTEX},
    {DF::FormatInvalid, NF::Sscaled, Format::eUndefined, VERTEX},
    {DF::FormatInvalid, NF::Uint, Format::eUndefined, FULL},
    {DF::FormatInvalid, NF::Sint, Format::eUndefined, FULL},
    {DF::FormatInvalid, NF::SnormNz, Format::eUndefined, VERTEX},
    {DF::FormatInvalid, NF::Float, Format::eUndefined, FULL},
    {DF::FormatInvalid, NF::Srgb, Format::eUndefined, RENDER},
    {DF::FormatInvalid, NF::Ubnorm, Format::eUndefined, SAMPLED},
    {DF::FormatInvalid, NF::UbnormNz, Format::eUndefined, SAMPLED},
    {DF::FormatInvalid, NF::Ubint, Format::eUndefined, SAMPLED},
    {DF::FormatInvalid, NF::Unscaled, Format::eUndefined, SAMPLED},
    {DF::Format8, NF::Unorm, Format::eR8Unorm, FULL},
    {DF::Format8, NF::Snorm, Format::eR8Snorm, FULL},
    {DF::Format8, NF::Uint, Format::eR8Uint, FULL},
    {DF::Format8, NF::Sint, Format::eR8Sint, FULL},
    {DF::Format8, NF::Srgb, Format::eR8Srgb, RENDER},
    {DF::Format16, NF::Unorm, Format::eR16Unorm, FULL},
    {DF::Format16, NF::Snorm, Format::eR16Snorm, FULL},
    {DF::Format16, NF::Uint, Format::eR16Uint, FULL},
    {DF::Format16, NF::Sint, Format::eR16Sint, FULL},
    {DF::Format16, NF::Float, Format::eR16Sfloat, FULL},
    {DF::Format8_8, NF::Unorm, Format::eR8G8Unorm, FULL},
    {DF::Format8_8, NF::Snorm, Format::eR8G8Snorm, FULL},
    {DF::Format8_8, NF::Uint, Format::eR8G8Uint, FULL},
    {DF::Format8_8, NF::Sint, Format::eR8G8Sint, FULL},
    {DF::Format8_8, NF::Srgb, Format::eR8G8Srgb, RENDER},
    {DF::Format32, NF::Uint, Format::eR32Uint, FULL},
    {DF::Format32, NF::Sint, Format::eR32Sint, FULL},
    {DF::Format32, NF::Float, Format::eR32Sfloat, FULL},
    {DF::Format16_16, NF::Unorm, Format::eR16G16Unorm, FULL},
    {DF::Format16_16, NF::Snorm, Format::eR16G16Snorm, FULL},
    {DF::Format16_16, NF::Uint, Format::eR16G16Uint, FULL},
    {DF::Format16_16, NF::Sint, Format::eR16G16Sint, FULL},
    {DF::Format16_16, NF::Float, Format::eR16G16Sfloat, FULL},
    {DF::Format10_11_11, NF::Float, Format::eB10G11R11UfloatPack32, FULL},
    {DF::Format2_10_10_10, NF::Unorm, Format::eA2B10G10R10UnormPack32, FULL},
    {DF::Format2_10_10_10, NF::Snorm, Format::eA2B10G10R10SnormPack32, FULL},
    {DF::Format2_10_10_10, NF::Uint, Format::eA2B10G10R10UintPack32, FULL},
    {DF::Format2_10_10_10, NF::Sint, Format::eA2B10G10R10SintPack32, FULL},
    {DF::Format8_8_8_8, NF::Unorm, Format::eR8G8B8A8Unorm, FULL},
    {DF::Format8_8_8_8, NF::Snorm, Format::eR8G8B8A8Snorm, FULL},
    {DF::Format8_8_8_8, NF::Uint, Format::eR8G8B8A8Uint, FULL},
    {DF::Format8_8_8_8, NF::Sint, Format::eR8G8B8A8Sint, FULL},
    {DF::Format8_8_8_8, NF::Srgb, Format::eR8G8B8A8Srgb, RENDER},
    {DF::Format32_32, NF::Uint, Format::eR32G32Uint, FULL},
    {DF::Format32_32, NF::Sint, Format::eR32G32Sint, FULL},
    {DF::Format32_32, NF::Float, Format::eR32G32Sfloat, FULL},
    {DF::Format16_16_16_16, NF::Unorm, Format::eR16G16B16A16Unorm, FULL},
    {DF::Format16_16_16_16, NF::Snorm, Format::eR16G16B16A16Snorm, FULL},
    {DF::Format16_16_16_16, NF::Uint, Format::eR16G16B16A16Uint, FULL},
    {DF::Format16_16_16_16, NF::Sint, Format::eR16G16B16A16Sint, FULL},
    {DF::Format16_16_16_16, NF::SnormNz, Format::eR16G16B16A16Snorm, VERTEX},
    {DF::Format16_16_16_16, NF::Float, Format::eR16G16B16A16Sfloat, FULL},
    {DF::Format32_32_32, NF::Uint, Format::eR32G32B32Uint, VERTEX},
    {DF::Format32_32_32, NF::Sint, Format::eR32G32B32Sint, VERTEX},
    {DF::Format32_32_32, NF::Float, Format::eR32G32B32Sfloat, VERTEX},
    {DF::Format32_32_32_32, NF::Uint, Format::eR32G32B32A32Uint, FULL},
    {DF::Format32_32_32_32, NF::Sint, Format::eR32G32B32A32Sint, FULL},
    {DF::Format32_32_32_32, NF::Float, Format::eR32G32B32A32Sfloat, FULL},
    {DF::Format5_6_5, NF::Unorm, Format::eR5G6B5UnormPack16, PACKED},
    {DF::Format1_5_5_5, NF::Unorm, Format::eA1R5G5B5UnormPack16, PACKED},
    {DF::Format5_5_5_1, NF::Unorm, Format::eR5G5B5A1UnormPack16, PACKED},
    {DF::Format4_4_4_4, NF::Unorm, Format::eB4G4R4A4UnormPack16, PACKED},
    {DF::Format5_9_9_9, NF::Float, Format::eE5B9G9R9UfloatPack32, SAMPLED},
    {DF::FormatBc1, NF::Unorm, Format::eBc1RgbaUnormBlock, SAMPLED},
    {DF::FormatBc1, NF::Srgb, Format::eBc1RgbaSrgbBlock, SAMPLED},
    {DF::FormatBc2, NF::Unorm, Format::eBc2UnormBlock, SAMPLED},
    {DF::FormatBc2, NF::Srgb, Format::eBc2SrgbBlock, SAMPLED},
    {DF::FormatBc3, NF::Unorm, Format::eBc3UnormBlock, SAMPLED},
    {DF::FormatBc3, NF::Srgb, Format::eBc3SrgbBlock, SAMPLED},
    {DF::FormatBc4, NF::Unorm, Format::eBc4UnormBlock, SAMPLED},
    {DF::FormatBc4, NF::Snorm, Format::eBc4SnormBlock, SAMPLED},
    {DF::FormatBc5, NF::Unorm, Format::eBc5UnormBlock, SAMPLED},
    {DF::FormatBc5, NF::Snorm, Format::eBc5SnormBlock, SAMPLED},
    {DF::FormatBc6, NF::Unorm, Format::eBc6HUfloatBlock, SAMPLED},
    {DF::FormatBc6, NF::Snorm, Format::eBc6HSfloatBlock, SAMPLED},
    {DF::FormatBc7, NF::Unorm, Format::eBc7UnormBlock, SAMPLED},
    {DF::FormatBc7, NF::Srgb, Format::eBc7SrgbBlock, SAMPLED},
};
// Adding or removing a row means changing this count as well.
static_assert(std::size(SURFACE_FORMATS) == 80);

using Z = AmdGpu::DepthBuffer::ZFormat;
using S = AmdGpu::DepthBuffer::StencilFormat;

// Covers every pairing of the depth and stencil kinds named here. Stencil without depth gets the
// D32 combined format, the same one as Z32Float with stencil, so its depth part exists but carries
// no guest data. No depth and no stencil is a valid row whose answer is eUndefined.
constexpr DepthFormatInfo DEPTH_FORMATS[] = {
    {Z::Invalid, S::Invalid, Format::eUndefined, F2::eDepthStencilAttachment},
    {Z::Invalid, S::Stencil8, Format::eD32SfloatS8Uint, F2::eDepthStencilAttachment},
    {Z::Z16, S::Invalid, Format::eD16Unorm, F2::eDepthStencilAttachment},
    {Z::Z16, S::Stencil8, Format::eD16UnormS8Uint, F2::eDepthStencilAttachment},
    {Z::Z32Float, S::Invalid, Format::eD32Sfloat, F2::eDepthStencilAttachment},
    {Z::Z32Float, S::Stencil8, Format::eD32SfloatS8Uint, F2::eDepthStencilAttachment},
};

// These two bounds size the lookup table: 64 × 16 = 1024 entries of four bytes, the 4096 bytes
// asserted after it.
constexpr u32 NUM_DATA_FORMATS = 64;
constexpr u32 NUM_NUMBER_FORMATS = 16;

// Row-major position: data format 10 with number format 4 lands at 10 × 16 + 4 = 164. Callers must
// pass InTable first, because a number format of 16 would run into the next data format: (1, 16)
// and (2, 0) both give 32.
constexpr u32 TableIndex(DF data_format, NF number_format) {
    return static_cast<u32>(data_format) * NUM_NUMBER_FORMATS + static_cast<u32>(number_format);
}

// The guest values come from register fields and may lie outside the enumerators, so both are
// tested as unsigned numbers before they index anything.
constexpr bool InTable(DF data_format, NF number_format) {
    return static_cast<u32>(data_format) < NUM_DATA_FORMATS &&
           static_cast<u32>(number_format) < NUM_NUMBER_FORMATS;
}

// [data format][number format], 4 KiB; unset entries are eUndefined.
constexpr auto SURFACE_FORMAT_TABLE = [] {
    // Value initialisation sets each entry to zero, which is eUndefined in Vulkan; pairs without a
    // row therefore need no separate marker.
    std::array<Format, NUM_DATA_FORMATS * NUM_NUMBER_FORMATS> table{};
    for (const SurfaceFormatInfo& row : SURFACE_FORMATS) {
        // Should two rows name the same pair, the later one would win without a diagnostic.
        table[TableIndex(row.data_format, row.number_format)] = row.vk_format;
    }
    return table;
}();
static_assert(sizeof(SURFACE_FORMAT_TABLE) == 4096);

} // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run and
// can be kept.
std::span<const SurfaceFormatInfo> SurfaceFormats() {
    return SURFACE_FORMATS;
}

std::span<const DepthFormatInfo> DepthFormats() {
    return DEPTH_FORMATS;
}

// The strict lookup: no fallback and no log. eUndefined covers three cases alike, namely a value
// outside the table, a pair without a row and an invalid data format.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format) {
    if (!InTable(data_format, number_format)) [[unlikely]] {
        return Format::eUndefined;
    }
    return SURFACE_FORMAT_TABLE[TableIndex(data_format, number_format)];
}

// The forgiving lookup. An exact row is returned as it is, and an invalid data format gives
// eUndefined as a proper answer, since it stands for no surface. Other pairs without a row borrow
// a format of the same data format, so the texel size still fits even though the values are read
// differently. The result is empty only if the pair is outside the table or no fallback exists.
std::optional<vk::Format> SurfaceFormat(AmdGpu::DataFormat data_format,
                                        AmdGpu::NumberFormat number_format) {
    const u32 df = static_cast<u32>(data_format);
    const u32 nf = static_cast<u32>(number_format);
    if (!InTable(data_format, number_format)) [[unlikely]] {
        QM_UNSUPPORTED("Unknown data_format={} and num_format={}", df, nf);
    }
    const u32 index = TableIndex(data_format, number_format);
    Format format = SURFACE_FORMAT_TABLE[index];
    if (data_format == DF::FormatInvalid || format != Format::eUndefined) {
        return format;
    }
    // The first hit wins, so the order matters. Format16 with Srgb has no row and becomes eR16Uint
    // at once, while Format5_9_9_9 with Unorm passes over Uint and Unorm and ends at its Float
    // row.
    for (const NF fallback : {NF::Uint, NF::Unorm, NF::Float}) {
        format = SURFACE_FORMAT_TABLE[TableIndex(data_format, fallback)];
        if (format != Format::eUndefined) {
            break;
        }
    }
    // One report per pair, however many threads meet it at once.
    static std::atomic<bool> reported[NUM_DATA_FORMATS * NUM_NUMBER_FORMATS];
    // The exchange hands false to exactly one thread per pair, and that thread logs. Relaxed order
    // is enough because the flag guards no other data.
    const bool first = !reported[index].exchange(true, std::memory_order_relaxed);
    if (first) {
        LOG_ERROR("Render.Vulkan", "Unknown data_format={} and num_format={}, using {}", df, nf,
                  vk::to_string(format));
    }
    // No fallback had a row either. The answer is empty each time, but the log line appears only
    // for the first caller.
    if (format == Format::eUndefined) {
        if (first) {
            LOG_ERROR("Render.Vulkan", "Unknown data_format={} and num_format={}", df, nf);
        }
        return std::nullopt;
    }
    return format;
}

// A linear search is enough for six rows. An answer of eUndefined is not a failure here: it is
// what the row with neither depth nor stencil holds, and a caller has to tell it apart from an
// empty result.
std::optional<vk::Format> DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                                      AmdGpu::DepthBuffer::StencilFormat stencil_format) {
    for (const DepthFormatInfo& row : DEPTH_FORMATS) {
        if (row.z_format == z_format && row.stencil_format == stencil_format) {
            return row.vk_format;
        }
    }
    QM_UNSUPPORTED("Unknown z_format={} and stencil_format={}", static_cast<u32>(z_format),
                   static_cast<u32>(stencil_format));
}

// Maps a colour format to the depth format of the same bit width, for a depth surface that is
// described as a colour one. Both 32-bit kinds go to D32 float. A format that is already a depth
// format falls into the default and gives eUndefined.
vk::Format TryPromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case Format::eR16Unorm:
        return Format::eD16Unorm;
    case Format::eR32Uint:
    case Format::eR32Sfloat:
        return Format::eD32Sfloat;
    default:
        return Format::eUndefined;
    }
}

// Same mapping as TryPromoteFormatToDepth, for callers to whom a miss is an error worth logging.
std::optional<vk::Format> PromoteFormatToDepth(vk::Format format) {
    const Format depth = TryPromoteFormatToDepth(format);
    if (depth == Format::eUndefined) {
        QM_UNSUPPORTED("Unexpected depth format {}", vk::to_string(format));
    }
    return depth;
}

namespace {

// Clear components are kept as raw 32-bit words, so integer and float formats can share one array
// until the end.
constexpr u32 FloatBits(float value) {
    return std::bit_cast<u32>(value);
}

// Bits first..last of a word, as an unsigned and as a sign-extended field.
constexpr u32 Field(u32 word, u32 first, u32 last) {
    // The mask comes from the width: bits 10 to 20 are 11 bits, so it is 0x7FF. A field must be
    // narrower than 32 bits, because shifting 1u by 32 is undefined.
    return (word >> first) & ((1u << (last - first + 1)) - 1);
}
constexpr s32 SignedField(u32 word, u32 first, u32 last) {
    // Moves the field's top bit up to bit 31 so that the arithmetic shift back copies the sign.
    // For a 10-bit field unused is 22: 0x3FF becomes 0xFFC00000 and then -1, and 0x200 comes back
    // as -512.
    const u32 unused = 31 - (last - first);
    return static_cast<s32>(Field(word, first, last) << unused) >> unused;
}

// Keeps the two's complement bits, so -1 travels as 0xFFFFFFFF and reads as -1 again through a
// signed clear colour.
constexpr u32 IntBits(s32 value) {
    return static_cast<u32>(value);
}

// The four 32-bit components of a clear colour before the mapping, or false
// when the number format has no conversion for the data format.
bool ConvertClearColor(DF data_format, NF number_format, u32 w0, u32 w1, std::array<u32, 4>& c) {
    using namespace NumberUtils;
    // Bytes are taken from the low end up: a first word of 0x11223344 gives b[0] = 0x44 and b[3] =
    // 0x11. The second word is not needed, as byte formats hold at most four components.
    const u8 b[4] = {static_cast<u8>(w0), static_cast<u8>(w0 >> 8), static_cast<u8>(w0 >> 16),
                     static_cast<u8>(w0 >> 24)};
    // Halves run on into the second word, which supplies components 2 and 3 of a four-component
    // format.
    const u16 h[4] = {static_cast<u16>(w0), static_cast<u16>(w0 >> 16), static_cast<u16>(w1),
                      static_cast<u16>(w1 >> 16)};
    // Sint fields are sign-extended, so that the clear value is representable
    // in the target's signed format.
    const auto bytes = [&](u32 count) {
        for (u32 i = 0; i < count; ++i) {
            switch (number_format) {
            case NF::Uint:
                c[i] = b[i];
                break;
            case NF::Sint:
                c[i] = IntBits(static_cast<s8>(b[i]));
                break;
            case NF::Snorm:
                c[i] = FloatBits(S8ToSnorm(static_cast<s8>(b[i])));
                break;
            case NF::Unorm:
            // sRGB bytes are only scaled to 0..1 here and stay encoded. Going to linear is the
            // work of StoredClearColor, which knows the target's format; doing it here as well
            // would apply the curve twice.
            case NF::Srgb:
                c[i] = FloatBits(U8ToUnorm(b[i]));
                break;
            default:
                return false;
            }
        }
        return true;
    };
    const auto halves = [&](u32 count) {
        for (u32 i = 0; i < count; ++i) {
            switch (number_format) {
            case NF::Unorm:
                c[i] = FloatBits(U16ToUnorm(h[i]));
                break;
            case NF::Snorm:
                c[i] = FloatBits(S16ToSnorm(static_cast<s16>(h[i])));
                break;
            case NF::Uint:
                c[i] = h[i];
                break;
            case NF::Sint:
                c[i] = IntBits(static_cast<s16>(h[i]));
                break;
            case NF::Float:
                c[i] = FloatBits(Uf16ToF32(h[i]));
                break;
            default:
                return false;
            }
        }
        return true;
    };
    // Full-width components need no conversion, whichever of the three number formats applies:
    // float bits are already float bits. Only the first count entries are copied, so the padding
    // zeros of a short list do not overwrite the starting alpha.
    const auto words = [&](std::array<u32, 4> values, u32 count) {
        if (number_format != NF::Uint && number_format != NF::Sint && number_format != NF::Float) {
            return false;
        }
        for (u32 i = 0; i < count; ++i) {
            c[i] = values[i];
        }
        return true;
    };
    // Four fields of 10, 10, 10 and 2 bits in either order: `first` holds the
    // lowest bit of each component's field.
    const auto ten_ten_ten_two = [&](std::array<u32, 4> first, std::array<u32, 4> width) {
        for (u32 i = 0; i < 4; ++i) {
            // The last bit is inclusive, as Field expects: a field starting at 20 with width 10
            // ends at 29.
            const u32 last = first[i] + width[i] - 1;
            // The two-bit field needs its own normalisation, since its largest unsigned value is 3
            // where a ten-bit field's is 1023.
            const bool two = width[i] == 2;
            switch (number_format) {
            case NF::Unorm: {
                const u32 field = Field(w0, first[i], last);
                c[i] = FloatBits(two ? U2ToUnorm(static_cast<u8>(field))
                                     : U10ToUnorm(static_cast<u16>(field)));
                break;
            }
            case NF::Snorm: {
                const s32 field = SignedField(w0, first[i], last);
                c[i] = FloatBits(two ? S2ToSnorm(static_cast<s8>(field))
                                     : S10ToSnorm(static_cast<s16>(field)));
                break;
            }
            case NF::Uint:
                c[i] = Field(w0, first[i], last);
                break;
            case NF::Sint:
                c[i] = IntBits(SignedField(w0, first[i], last));
                break;
            default:
                return false;
            }
        }
        return true;
    };

    // A case writes only the components its format has; the others keep the caller's starting
    // values. Format8_8 thus leaves c[2] at zero and c[3] at one. The component order is that of
    // the bits, lowest field first, and the selectors in ClearValueOf rearrange it afterwards.
    switch (data_format) {
    case DF::Format8:
        if (number_format == NF::Uint) {
            c[0] = w0;
            return true;
        }
        return bytes(1);
    case DF::Format16:
        if (number_format == NF::Uint) {
            c[0] = w0;
            return true;
        }
        return halves(1);
    case DF::Format8_8:
        return bytes(2);
    case DF::Format32:
        return words({w0}, 1);
    case DF::Format16_16:
        return halves(2);
    // The two small-float layouts do not look at the number format. They differ in where the
    // ten-bit float sits: in the top bits here, in the lowest bits in the next case.
    case DF::Format10_11_11:
        c[0] = FloatBits(Uf11ToF32(static_cast<u16>(Field(w0, 0, 10))));
        c[1] = FloatBits(Uf11ToF32(static_cast<u16>(Field(w0, 11, 21))));
        c[2] = FloatBits(Uf10ToF32(static_cast<u16>(Field(w0, 22, 31))));
        return true;
    case DF::Format11_11_10:
        c[0] = FloatBits(Uf10ToF32(static_cast<u16>(Field(w0, 0, 9))));
        c[1] = FloatBits(Uf11ToF32(static_cast<u16>(Field(w0, 10, 20))));
        c[2] = FloatBits(Uf11ToF32(static_cast<u16>(Field(w0, 21, 31))));
        return true;
    case DF::Format10_10_10_2:
        // Here the two-bit field is the lowest and so becomes c[0], with the ten-bit fields
        // starting at bits 2, 12 and 22. In Format2_10_10_10 it is the highest and becomes c[3].
        return ten_ten_ten_two({0, 2, 12, 22}, {2, 10, 10, 10});
    case DF::Format2_10_10_10:
        return ten_ten_ten_two({0, 10, 20, 30}, {10, 10, 10, 2});
    case DF::Format8_8_8_8:
        return bytes(4);
    case DF::Format32_32:
        return words({w0, w1}, 2);
    case DF::Format16_16_16_16:
        return halves(4);
    case DF::Format32_32_32_32:
        // Only 64 bits of clear colour exist for a 128-bit format.
        return words({w0, w0, w0, w1}, 4);
    // This and the other 16-bit packed cases below treat their fields as unsigned normalised
    // whatever the number format says, which matches their Unorm-only rows in the surface table.
    case DF::Format5_6_5:
        c[0] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 0, 4))));
        c[1] = FloatBits(U6ToUnorm(static_cast<u8>(Field(w0, 5, 10))));
        c[2] = FloatBits(U5ToUnorm(static_cast<u8>(w0 >> 11)));
        return true;
    case DF::Format1_5_5_5:
        c[0] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 0, 4))));
        c[1] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 5, 9))));
        c[2] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 10, 14))));
        c[3] = FloatBits(w0 >= 0x8000 ? 1.0f : 0.0f);
        return true;
    case DF::Format5_5_5_1:
        // The single bit is the lowest one here and becomes c[0]; in Format1_5_5_5 it is the
        // highest and becomes c[3].
        c[0] = FloatBits((w0 & 1) != 0 ? 1.0f : 0.0f);
        c[1] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 1, 5))));
        c[2] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 6, 10))));
        c[3] = FloatBits(U5ToUnorm(static_cast<u8>(Field(w0, 11, 15))));
        return true;
    case DF::Format4_4_4_4:
        c[0] = FloatBits(U4ToUnorm(static_cast<u8>(Field(w0, 0, 3))));
        c[1] = FloatBits(U4ToUnorm(static_cast<u8>(Field(w0, 4, 7))));
        c[2] = FloatBits(U4ToUnorm(static_cast<u8>(Field(w0, 8, 11))));
        c[3] = FloatBits(U4ToUnorm(static_cast<u8>(w0 >> 12)));
        return true;
    default:
        // Returning true keeps the caller from logging a second time about the number format. No
        // component has been written, so the colour stays at its starting value.
        LOG_ERROR("Render.Vulkan", "Unsupported color buffer format: {}", data_format);
        return true;
    }
}

} // namespace

// Turns the two clear words into the value Vulkan clears with, in three steps: unpack by format,
// pick components by the mapping, and pack the bits again. A pair that cannot be unpacked is
// logged and clears to the starting colour, so that alone does not fail the clear; an unsupported
// selector leaves the result empty.
std::optional<vk::ClearValue> ClearValueOf(AmdGpu::DataFormat data_format,
                                           AmdGpu::NumberFormat number_format, u32 word0, u32 word1,
                                           AmdGpu::CompMapping mapping) {
    const bool integer = number_format == NF::Uint || number_format == NF::Sint;
    // Zero colour with an alpha of one, where one is the integer 1 or the float bits 0x3F800000
    // depending on how the target reads it.
    const std::array<u32, 4> start{0, 0, 0, integer ? 1u : FloatBits(1.0f)};
    std::array<u32, 4> c = start;
    if (!ConvertClearColor(data_format, number_format, word0, word1, c)) {
        LOG_ERROR("Render.Vulkan", "Unsupported number type {} for format {}", number_format,
                  data_format);
        c = start;
    }
    // Integer components are carried as float bit patterns only so that the same selector routine
    // serves them. They must not be used in float arithmetic on the way.
    const std::array<float, 4> components{std::bit_cast<float>(c[0]), std::bit_cast<float>(c[1]),
                                          std::bit_cast<float>(c[2]), std::bit_cast<float>(c[3])};
    std::array<u32, 4> out{};
    const AmdGpu::CompSwizzle selectors[4] = {mapping.r, mapping.g, mapping.b, mapping.a};
    for (u32 i = 0; i < 4; ++i) {
        const std::optional<float> value =
            AmdGpu::CompMapping::ApplySingle(components, selectors[i]);
        if (!value) {
            QM_UNSUPPORTED("Unsupported component selector {} in a clear colour",
                           static_cast<u32>(selectors[i]));
        }
        out[i] = std::bit_cast<u32>(*value);
    }
    // The clear colour is a union, so the words stored here are what is read as float, signed or
    // unsigned later, according to the format's type.
    return vk::ClearValue{vk::ClearColorValue{out}};
}

std::optional<vk::ClearValue> ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer) {
    return ClearValueOf(color_buffer.GetDataFmt(), color_buffer.GetNumberFmt(),
                        color_buffer.clear_word0, color_buffer.clear_word1,
                        color_buffer.Swizzle());
}

// Decodes through a table built on the first call. C++ makes that initialisation run once even
// when several threads arrive together, and later calls only read.
float SrgbByteToLinear(u8 byte) {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (u32 i = 0; i < 256; ++i) {
            // Standard sRGB decoding, with a straight part near black. Byte 10 is 0.0392 and is
            // divided by 12.92, giving about 0.0030; byte 11 is 0.0431 and already takes the power
            // curve.
            const double encoded = i / 255.0;
            values[i] = static_cast<float>(encoded <= 0.04045
                                               ? encoded / 12.92
                                               : std::pow((encoded + 0.055) / 1.055, 2.4));
        }
        return values;
    }();
    return table[byte];
}

// Vulkan takes clear colours for sRGB formats as linear and encodes them on writing, while the
// value passed in already holds what should end up in memory. For the 8-bit sRGB formats the
// colour is therefore decoded first, so that the encoding brings back the same byte. Other formats
// get the value unchanged.
vk::ClearValue StoredClearColor(const vk::ClearValue& value, vk::Format format) {
    switch (format) {
    case Format::eR8Srgb:
    case Format::eR8G8Srgb:
    case Format::eR8G8B8Srgb:
    case Format::eB8G8R8Srgb:
    case Format::eR8G8B8A8Srgb:
    case Format::eB8G8R8A8Srgb:
    case Format::eA8B8G8R8SrgbPack32:
        break;
    default:
        return value;
    }
    vk::ClearValue out = value;
    // Only the three colour channels are converted; alpha is linear in sRGB formats.
    for (u32 i = 0; i < 3; ++i) {
        const float stored = value.color.float32[i];
        // The comparison is false for NaN, which clears as 0.
        const float clamped = stored > 0.0f ? std::min(stored, 1.0f) : 0.0f;
        // Snaps to the nearest byte before decoding, as that is all the target can store. For 0.5
        // the product is 127.5, lround gives 128, and the linear value becomes about 0.216.
        const auto byte = static_cast<u8>(std::lround(clamped * 255.0f));
        out.color.float32[i] = SrgbByteToLinear(byte);
    }
    return out;
}

// Accepts the powers of two from 1 to 16 and nothing else; zero or an odd count ends in the
// unreachable check, so it must not be passed on from an unchecked register.
vk::SampleCountFlagBits RawNumSamples(u32 samples) {
    switch (samples) {
    case 1:
        return vk::SampleCountFlagBits::e1;
    case 2:
        return vk::SampleCountFlagBits::e2;
    case 4:
        return vk::SampleCountFlagBits::e4;
    case 8:
        return vk::SampleCountFlagBits::e8;
    case 16:
        return vk::SampleCountFlagBits::e16;
    default:
        UNREACHABLE_MSG("Invalid sample count {}", samples);
    }
}

// Gives the requested count if the device supports it, otherwise the next lower supported one. The
// input has to satisfy RawNumSamples, and halving keeps it valid.
vk::SampleCountFlagBits NumSamples(u32 samples, vk::SampleCountFlags supported) {
    vk::SampleCountFlagBits count = RawNumSamples(samples);
    if ((supported & count) || samples < 2) {
        return count;
    }
    // With 8 requested and only 1 and 4 supported, the first halving gives 4 and the loop ends. At
    // 1 it stops without asking for support, so samples never reaches zero.
    do {
        samples /= 2;
        count = RawNumSamples(samples);
    } while (!(supported & count) && samples != 1);
    return count;
}

std::optional<vk::StencilOp> StencilOp(AmdGpu::StencilFunc op) {
    using F = AmdGpu::StencilFunc;
    switch (op) {
    case F::Keep:
        return vk::StencilOp::eKeep;
    case F::Zero:
        return vk::StencilOp::eZero;
    case F::Ones:
        // Vulkan has no operation that sets all bits. Replace writes the reference value, which
        // gives the same result only when that reference is all ones.
        LOG_WARNING("Render.Vulkan", "Unsupported stencil op {}, using Replace.",
                    static_cast<u32>(op));
        return vk::StencilOp::eReplace;
    // Vulkan has a single replace operation with one reference value per face, so the difference
    // between these two sources is lost here.
    case F::ReplaceTest:
    case F::ReplaceOp:
        return vk::StencilOp::eReplace;
    case F::AddClamp:
        return vk::StencilOp::eIncrementAndClamp;
    case F::SubClamp:
        return vk::StencilOp::eDecrementAndClamp;
    case F::Invert:
        return vk::StencilOp::eInvert;
    case F::AddWrap:
        return vk::StencilOp::eIncrementAndWrap;
    case F::SubWrap:
        return vk::StencilOp::eDecrementAndWrap;
    case F::And:
    case F::Or:
    case F::Xor:
    case F::Nand:
    case F::Nor:
    case F::Xnor:
        // Vulkan has no bitwise stencil operations apart from invert. Keep leaves the stored
        // stencil value as it was, and the draw can go on.
        LOG_WARNING("Render.Vulkan", "Unsupported bitwise stencil op {}, using Keep.",
                    static_cast<u32>(op));
        return vk::StencilOp::eKeep;
    }
    // Reached only by a value that no case names.
    QM_UNSUPPORTED("Unknown stencil op: {}", static_cast<u32>(op));
}

namespace {

// GPU compare functions share Vulkan's numbering.
std::optional<vk::CompareOp> CompareOpOf(u32 value, const char* what) {
    // eAlways is 7, the last core compare operation, so this bound admits exactly 0 to 7 and makes
    // the cast below valid. The text in what only tells the log which register was at fault.
    if (value > static_cast<u32>(vk::CompareOp::eAlways)) {
        QM_UNSUPPORTED("Unknown {}: {}", what, value);
    }
    return static_cast<vk::CompareOp>(value);
}

} // namespace

std::optional<vk::CompareOp> CompareOp(AmdGpu::CompareFunc func) {
    return CompareOpOf(static_cast<u32>(func), "compare function");
}

std::optional<vk::CompareOp> DepthCompare(AmdGpu::DepthCompare compare) {
    return CompareOpOf(static_cast<u32>(compare), "depth compare");
}

// Tells whether face culling applies to a primitive type: true for those that form polygons with a
// front and a back, false for points, lines and rectangles. None and LineLoop get an answer here
// although PrimitiveType rejects them. An unknown value gives an empty result without a log line.
std::optional<bool> IsPrimitiveCulled(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    switch (type) {
    case P::None:
    case P::PointList:
    case P::LineList:
    case P::LineStrip:
    case P::AdjLineList:
    case P::AdjLineStrip:
    case P::RectList:
    case P::LineLoop:
        return false;
    case P::TriangleList:
    case P::TriangleFan:
    case P::TriangleStrip:
    case P::PatchPrimitive:
    case P::AdjTriangleList:
    case P::AdjTriangleStrip:
    case P::QuadList:
    case P::QuadStrip:
    case P::Polygon:
        return true;
    }
    // PrimitiveType names the value when the draw asks for its topology.
    return std::nullopt;
}

std::optional<vk::PrimitiveTopology> PrimitiveType(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    using T = vk::PrimitiveTopology;
    switch (type) {
    case P::PointList:
        return T::ePointList;
    case P::LineList:
        return T::eLineList;
    case P::LineStrip:
        return T::eLineStrip;
    case P::TriangleList:
        return T::eTriangleList;
    case P::TriangleFan:
        return T::eTriangleFan;
    case P::TriangleStrip:
        return T::eTriangleStrip;
    case P::PatchPrimitive:
        return T::ePatchList;
    case P::AdjLineList:
        return T::eLineListWithAdjacency;
    case P::AdjLineStrip:
        return T::eLineStripWithAdjacency;
    case P::AdjTriangleList:
        return T::eTriangleListWithAdjacency;
    case P::AdjTriangleStrip:
        return T::eTriangleStripWithAdjacency;
    // Vulkan has no rectangle or quad lists, so both are drawn as patches. A patch topology needs
    // tessellation stages in the pipeline, which the caller has to provide for these types too.
    case P::RectList:
    case P::QuadList:
        return T::ePatchList;
    case P::QuadStrip:
        // A triangle strip over the same vertices covers the same area, as each pair of vertices
        // extends the shape in the same zigzag order.
        LOG_WARNING("Render.Vulkan", "Unimplemented primitive type, using TriangleStrip.");
        return T::eTriangleStrip;
    case P::Polygon:
        // A fan from the first vertex fills a convex polygon completely.
        return T::eTriangleFan;
    // Listed without a topology so that they reach the report below, together with values outside
    // the enumeration.
    case P::None:
    case P::LineLoop:
        break;
    }
    QM_UNSUPPORTED("Unimplemented primitive type: {}", static_cast<u32>(type));
}

std::optional<vk::PolygonMode> PolygonMode(AmdGpu::PolygonMode mode) {
    switch (mode) {
    case AmdGpu::PolygonMode::Point:
        return vk::PolygonMode::ePoint;
    case AmdGpu::PolygonMode::Line:
        return vk::PolygonMode::eLine;
    case AmdGpu::PolygonMode::Fill:
        return vk::PolygonMode::eFill;
    }
    QM_UNSUPPORTED("Unknown polygon mode: {}", static_cast<u32>(mode));
}

std::optional<vk::CullModeFlagBits> CullMode(AmdGpu::CullMode mode) {
    switch (mode) {
    case AmdGpu::CullMode::None:
        return vk::CullModeFlagBits::eNone;
    case AmdGpu::CullMode::Front:
        return vk::CullModeFlagBits::eFront;
    case AmdGpu::CullMode::Back:
        return vk::CullModeFlagBits::eBack;
    case AmdGpu::CullMode::FrontAndBack:
        return vk::CullModeFlagBits::eFrontAndBack;
    }
    QM_UNSUPPORTED("Unknown cull mode: {}", static_cast<u32>(mode));
}

std::optional<vk::FrontFace> FrontFace(AmdGpu::FrontFace face) {
    switch (face) {
    case AmdGpu::FrontFace::CounterClockwise:
        return vk::FrontFace::eCounterClockwise;
    case AmdGpu::FrontFace::Clockwise:
        return vk::FrontFace::eClockwise;
    }
    QM_UNSUPPORTED("Unknown front face: {}", static_cast<u32>(face));
}

std::optional<vk::BlendFactor> BlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using F = AmdGpu::BlendControl::BlendFactor;
    using B = vk::BlendFactor;
    switch (factor) {
    case F::Zero:
        return B::eZero;
    case F::One:
        return B::eOne;
    case F::SrcColor:
        return B::eSrcColor;
    case F::OneMinusSrcColor:
        return B::eOneMinusSrcColor;
    case F::SrcAlpha:
        return B::eSrcAlpha;
    case F::OneMinusSrcAlpha:
        return B::eOneMinusSrcAlpha;
    case F::DstAlpha:
        return B::eDstAlpha;
    case F::OneMinusDstAlpha:
        return B::eOneMinusDstAlpha;
    case F::DstColor:
        return B::eDstColor;
    case F::OneMinusDstColor:
        return B::eOneMinusDstColor;
    case F::SrcAlphaSaturate:
        return B::eSrcAlphaSaturate;
    case F::ConstantColor:
        return B::eConstantColor;
    case F::OneMinusConstantColor:
        return B::eOneMinusConstantColor;
    case F::Src1Color:
        return B::eSrc1Color;
    case F::OneMinusSrc1Color:
        return B::eOneMinusSrc1Color;
    case F::Src1Alpha:
        return B::eSrc1Alpha;
    case F::OneMinusSrc1Alpha:
        return B::eOneMinusSrc1Alpha;
    case F::ConstantAlpha:
        return B::eConstantAlpha;
    case F::OneMinusConstantAlpha:
        return B::eOneMinusConstantAlpha;
    }
    QM_UNSUPPORTED("Unknown blend factor: {}", static_cast<u32>(factor));
}

// These four factors read the fragment shader's second colour output. In Vulkan they require the
// dualSrcBlend feature and limit the number of colour attachments, so a pipeline has to know about
// them beforehand.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using F = AmdGpu::BlendControl::BlendFactor;
    return factor == F::Src1Color || factor == F::OneMinusSrc1Color || factor == F::Src1Alpha ||
           factor == F::OneMinusSrc1Alpha;
}

std::optional<vk::BlendOp> BlendOp(AmdGpu::BlendControl::BlendFunc func) {
    using F = AmdGpu::BlendControl::BlendFunc;
    switch (func) {
    case F::Add:
        return vk::BlendOp::eAdd;
    case F::Subtract:
        return vk::BlendOp::eSubtract;
    case F::Min:
        return vk::BlendOp::eMin;
    case F::Max:
        return vk::BlendOp::eMax;
    case F::ReverseSubtract:
        return vk::BlendOp::eReverseSubtract;
    }
    QM_UNSUPPORTED("Unknown blend op: {}", static_cast<u32>(func));
}

std::optional<vk::LogicOp> LogicOp(AmdGpu::ColorControl::LogicOp op) {
    using O = AmdGpu::ColorControl::LogicOp;
    using L = vk::LogicOp;
    switch (op) {
    case O::Clear:
        return L::eClear;
    case O::Nor:
        return L::eNor;
    case O::AndInverted:
        return L::eAndInverted;
    case O::CopyInverted:
        return L::eCopyInverted;
    case O::AndReverse:
        return L::eAndReverse;
    case O::Invert:
        return L::eInvert;
    case O::Xor:
        return L::eXor;
    case O::Nand:
        return L::eNand;
    case O::And:
        return L::eAnd;
    case O::Equiv:
        return L::eEquivalent;
    case O::Noop:
        return L::eNoOp;
    case O::OrInverted:
        return L::eOrInverted;
    case O::Copy:
        return L::eCopy;
    case O::OrReverse:
        return L::eOrReverse;
    case O::Or:
        return L::eOr;
    case O::Set:
        return L::eSet;
    case O::PatternXor:
        // Vulkan's logic operations take no pattern, so the pattern is dropped and a plain xor of
        // source and destination remains.
        LOG_WARNING("Render.Vulkan", "Unimplemented logic op {:#x}, using closest equivalent",
                    static_cast<u32>(op));
        return L::eXor;
    }
    QM_UNSUPPORTED("Unknown logic op {}", static_cast<u32>(op));
}

std::optional<vk::SamplerAddressMode> ClampMode(AmdGpu::ClampMode mode) {
    using C = AmdGpu::ClampMode;
    using A = vk::SamplerAddressMode;
    // Logs the guest mode and passes the substitute through, which lets the inexact cases below
    // stay one line each. It logs at each call, not once per mode.
    const auto closest = [mode](A answer) {
        LOG_WARNING("Render.Vulkan", "Unimplemented clamp mode {}, using closest equivalent.",
                    static_cast<u32>(mode));
        return answer;
    };
    switch (mode) {
    case C::Wrap:
        return A::eRepeat;
    case C::Mirror:
        return A::eMirroredRepeat;
    case C::ClampLastTexel:
        return A::eClampToEdge;
    case C::MirrorOnceLastTexel:
        return A::eMirrorClampToEdge;
    case C::ClampHalfBorder:
        // Vulkan has no half-border modes. This one keeps its border colour, while the mirrored
        // ones below fall back to the edge texel, because Vulkan offers no mode that mirrors once
        // and then uses a border.
        return closest(A::eClampToBorder);
    case C::MirrorOnceHalfBorder:
        return closest(A::eMirrorClampToEdge);
    case C::ClampBorder:
        return A::eClampToBorder;
    case C::MirrorOnceBorder:
        return closest(A::eMirrorClampToEdge);
    }
    QM_UNSUPPORTED("Unknown clamp mode: {}", static_cast<u32>(mode));
}

// The anisotropic variants give the same filter as the plain ones. Anisotropy is a separate
// sampler setting in Vulkan, so the caller has to derive it from the guest value itself.
std::optional<vk::Filter> Filter(AmdGpu::Filter filter) {
    switch (filter) {
    case AmdGpu::Filter::Point:
    case AmdGpu::Filter::AnisoPoint:
        return vk::Filter::eNearest;
    case AmdGpu::Filter::Bilinear:
    case AmdGpu::Filter::AnisoLinear:
        return vk::Filter::eLinear;
    }
    QM_UNSUPPORTED("Unknown filter: {}", static_cast<u32>(filter));
}

// The minimum and maximum modes need sampler reduction support from the device, and such a sampler
// must be created with the reduction mode structure chained in.
std::optional<vk::SamplerReductionMode> FilterMode(AmdGpu::FilterMode mode) {
    switch (mode) {
    case AmdGpu::FilterMode::Blend:
        return vk::SamplerReductionMode::eWeightedAverage;
    case AmdGpu::FilterMode::Min:
        return vk::SamplerReductionMode::eMin;
    case AmdGpu::FilterMode::Max:
        return vk::SamplerReductionMode::eMax;
    }
    QM_UNSUPPORTED("Unknown filter mode: {}", static_cast<u32>(mode));
}

std::optional<vk::SamplerMipmapMode> MipFilter(AmdGpu::MipFilter filter) {
    switch (filter) {
    // Vulkan has no mipmap mode that turns mips off, so None is answered like Point. A caller that
    // must stay on one level has to limit the sampler's level of detail range.
    case AmdGpu::MipFilter::None:
    case AmdGpu::MipFilter::Point:
        return vk::SamplerMipmapMode::eNearest;
    case AmdGpu::MipFilter::Linear:
        return vk::SamplerMipmapMode::eLinear;
    }
    QM_UNSUPPORTED("Unknown mip filter: {}", static_cast<u32>(filter));
}

// The float variants are returned throughout, whatever the sampled format.
std::optional<vk::BorderColor> BorderColor(AmdGpu::BorderColor color) {
    switch (color) {
    case AmdGpu::BorderColor::TransparentBlack:
        return vk::BorderColor::eFloatTransparentBlack;
    case AmdGpu::BorderColor::OpaqueBlack:
        return vk::BorderColor::eFloatOpaqueBlack;
    case AmdGpu::BorderColor::White:
        return vk::BorderColor::eFloatOpaqueWhite;
    case AmdGpu::BorderColor::Custom:
        // This value needs the custom border colour extension, and the colour itself has to be
        // chained to the sampler's creation info.
        return vk::BorderColor::eFloatCustomEXT;
    }
    QM_UNSUPPORTED("Unknown border color: {}", static_cast<u32>(color));
}

std::optional<vk::ComponentSwizzle> ComponentSwizzle(AmdGpu::CompSwizzle swizzle) {
    using C = AmdGpu::CompSwizzle;
    switch (swizzle) {
    case C::Zero:
        return vk::ComponentSwizzle::eZero;
    case C::One:
        return vk::ComponentSwizzle::eOne;
    case C::Red:
        return vk::ComponentSwizzle::eR;
    case C::Green:
        return vk::ComponentSwizzle::eG;
    case C::Blue:
        return vk::ComponentSwizzle::eB;
    case C::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    QM_UNSUPPORTED("Unknown component swizzle: {}", static_cast<u32>(swizzle));
}

// All four selectors are converted before the check, so each unknown one is logged and not just
// the first. One failure leaves the whole mapping empty.
std::optional<vk::ComponentMapping> ComponentMapping(AmdGpu::CompMapping mapping) {
    const auto r = ComponentSwizzle(mapping.r);
    const auto g = ComponentSwizzle(mapping.g);
    const auto b = ComponentSwizzle(mapping.b);
    const auto a = ComponentSwizzle(mapping.a);
    if (!r || !g || !b || !a) {
        return std::nullopt;
    }
    return vk::ComponentMapping{*r, *g, *b, *a};
}

} // namespace Vulkan::LiverpoolToVK

#undef QM_UNSUPPORTED
