#pragma once

// The GPU's resource descriptors as shaders read them from memory: the
// buffer descriptor (V#, four words), the image descriptor (T#, eight words)
// and the sampler descriptor (S#, four words), with the fields the renderer
// reads and the modes of the sampler's fields.

#include <array>
#include <string_view>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

/// One bit field of a descriptor: the 32-bit word that holds it, its first
/// bit and its width.
struct DescriptorField {
    u32 word;
    u32 shift;
    u32 width;

    constexpr u32 Mask() const {
        return (width >= 32 ? ~0u : (1u << width) - 1u) << shift;
    }
    template <size_t N>
    constexpr u32 Get(const std::array<u32, N>& words) const {
        return (words[word] & Mask()) >> shift;
    }
    template <size_t N>
    constexpr void Set(std::array<u32, N>& words, u32 value) const {
        words[word] = (words[word] & ~Mask()) | ((value << shift) & Mask());
    }
};

/// The buffer descriptor (V#).
struct Buffer {
    static constexpr size_t NumWords = 4;
    std::array<u32, NumWords> words{};

    struct Fields {
        static constexpr DescriptorField BaseAddressLo{0, 0, 32};
        static constexpr DescriptorField BaseAddressHi{1, 0, 8}; ///< 40-bit address
        static constexpr DescriptorField Stride{1, 16, 14};
        static constexpr DescriptorField CacheSwizzle{1, 30, 1};
        static constexpr DescriptorField SwizzleEnable{1, 31, 1};
        static constexpr DescriptorField NumRecords{2, 0, 32};
        static constexpr DescriptorField DstSelX{3, 0, 3};
        static constexpr DescriptorField DstSelY{3, 3, 3};
        static constexpr DescriptorField DstSelZ{3, 6, 3};
        static constexpr DescriptorField DstSelW{3, 9, 3};
        static constexpr DescriptorField NumFormat{3, 12, 3};
        static constexpr DescriptorField DataFormat{3, 15, 4};
        static constexpr DescriptorField ElementSize{3, 19, 2};
        static constexpr DescriptorField IndexStride{3, 21, 2};
        static constexpr DescriptorField AddTidEnable{3, 23, 1};
        static constexpr DescriptorField MemoryType{3, 27, 3};
        static constexpr DescriptorField Type{3, 30, 2};
    };

    /// What a buffer that cannot be located reads as: base address 1, no
    /// records.
    static constexpr Buffer Null() { return {{1, 0, 0, 0}}; }

    constexpr u64 BaseAddress() const {
        return Fields::BaseAddressLo.Get(words) | u64{Fields::BaseAddressHi.Get(words)} << 32;
    }
    constexpr u32 GetStride() const { return Fields::Stride.Get(words); }
    constexpr u32 NumRecords() const { return Fields::NumRecords.Get(words); }
    constexpr bool SwizzleEnabled() const { return Fields::SwizzleEnable.Get(words) != 0; }
    constexpr AmdGpu::DataFormat GetDataFmt() const {
        return static_cast<AmdGpu::DataFormat>(Fields::DataFormat.Get(words));
    }
    constexpr NumberFormat GetNumberFmt() const {
        return static_cast<NumberFormat>(Fields::NumFormat.Get(words));
    }
    /// The destination selects x, y, z, w.
    constexpr CompMapping DstSelect() const {
        return {static_cast<CompSwizzle>(Fields::DstSelX.Get(words)),
                static_cast<CompSwizzle>(Fields::DstSelY.Get(words)),
                static_cast<CompSwizzle>(Fields::DstSelZ.Get(words)),
                static_cast<CompSwizzle>(Fields::DstSelW.Get(words))};
    }
    /// The descriptor type; 0 for a buffer.
    constexpr u32 GetType() const { return Fields::Type.Get(words); }

    friend constexpr bool operator==(const Buffer&, const Buffer&) = default;
};
static_assert(sizeof(Buffer) == 16);

/// The image descriptor's TYPE (4-bit); 0 to 7 are not images.
enum class ImageType : u32 {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

/// The name that logs print for an image type ("Color2DArray"); empty for a
/// value without one.
std::string_view NameOf(ImageType type);

/// The image descriptor (T#). A shader may read only its first four words.
struct Image {
    static constexpr size_t NumWords = 8;
    std::array<u32, NumWords> words{};

    struct Fields {
        static constexpr DescriptorField BaseAddressLo{0, 0, 32};
        static constexpr DescriptorField BaseAddressHi{1, 0, 6}; ///< in 256-byte units
        static constexpr DescriptorField MinLod{1, 8, 12};
        static constexpr DescriptorField DataFormat{1, 20, 6};
        static constexpr DescriptorField NumFormat{1, 26, 4};
        static constexpr DescriptorField Width{2, 0, 14};  ///< width - 1
        static constexpr DescriptorField Height{2, 14, 14}; ///< height - 1
        static constexpr DescriptorField PerfMod{2, 28, 3};
        static constexpr DescriptorField Interlaced{2, 31, 1};
        static constexpr DescriptorField DstSelX{3, 0, 3};
        static constexpr DescriptorField DstSelY{3, 3, 3};
        static constexpr DescriptorField DstSelZ{3, 6, 3};
        static constexpr DescriptorField DstSelW{3, 9, 3};
        static constexpr DescriptorField BaseLevel{3, 12, 4};
        static constexpr DescriptorField LastLevel{3, 16, 4};
        static constexpr DescriptorField TilingIndex{3, 20, 5};
        static constexpr DescriptorField Pow2Pad{3, 25, 1};
        static constexpr DescriptorField Type{3, 28, 4};
        static constexpr DescriptorField Depth{4, 0, 13}; ///< depth or layers - 1
        static constexpr DescriptorField Pitch{4, 13, 14}; ///< pitch - 1
        static constexpr DescriptorField BaseArray{5, 0, 13};
        static constexpr DescriptorField LastArray{5, 13, 13};
        static constexpr DescriptorField MinLodWarn{6, 0, 12};
        static constexpr DescriptorField CounterBankId{6, 12, 8};
        static constexpr DescriptorField LodHwCntEn{6, 20, 1};
        static constexpr DescriptorField AltTileMode{6, 24, 1};
    };

    /// What an image that cannot be located reads as: a 1 x 1 2D image with
    /// identity selects and tiling index 13, in 8_8_8_8 unorm, or in 32 float
    /// for a depth image.
    static constexpr Image Null(bool depth) {
        return {{0, depth ? 0x1C400000u : 0x00A00000u, 0, 0x90D00FACu, 0, 0, 0, 0}};
    }

    /// The guest address.
    constexpr u64 BaseAddress() const {
        return (Fields::BaseAddressLo.Get(words) | u64{Fields::BaseAddressHi.Get(words)} << 32)
               << 8;
    }
    constexpr AmdGpu::DataFormat GetDataFmt() const {
        return static_cast<AmdGpu::DataFormat>(Fields::DataFormat.Get(words));
    }
    constexpr NumberFormat GetNumberFmt() const {
        return static_cast<NumberFormat>(Fields::NumFormat.Get(words));
    }
    constexpr u32 Width() const { return Fields::Width.Get(words) + 1; }
    constexpr u32 Height() const { return Fields::Height.Get(words) + 1; }
    constexpr u32 BaseLevel() const { return Fields::BaseLevel.Get(words); }
    constexpr u32 LastLevel() const { return Fields::LastLevel.Get(words); }
    constexpr u32 TilingIndex() const { return Fields::TilingIndex.Get(words); }
    constexpr ImageType GetType() const { return static_cast<ImageType>(Fields::Type.Get(words)); }
    constexpr u32 DepthField() const { return Fields::Depth.Get(words); }
    constexpr u32 Pitch() const { return Fields::Pitch.Get(words) + 1; }
    /// MIN_LOD as the descriptor holds it: unsigned 4.8 fixed point.
    constexpr u32 MinLod() const { return Fields::MinLod.Get(words); }
    constexpr bool Pow2Pad() const { return Fields::Pow2Pad.Get(words) != 0; }
    constexpr u32 BaseArray() const { return Fields::BaseArray.Get(words); }
    constexpr u32 LastArray() const { return Fields::LastArray.Get(words); }
    constexpr bool AltTileMode() const { return Fields::AltTileMode.Get(words) != 0; }
    constexpr bool IsMsaa() const {
        const ImageType type = GetType();
        return type == ImageType::Color2DMsaa || type == ImageType::Color2DMsaaArray;
    }

    /// The destination selects x, y, z, w as the shader sees them: the
    /// descriptor's selects, adjusted for data formats stored in another
    /// component order.
    CompMapping DstSelect() const;

    /// The bank swizzle of an alternative-tiled, macro-tiled image: bits of
    /// the base address over the bank count of its macro-tile mode; 0 for
    /// any other image, and for descriptors whose data format or tiling index
    /// names nothing.
    u8 GetBankSwizzle() const;

    friend constexpr bool operator==(const Image&, const Image&) = default;
};
static_assert(sizeof(Image) == 32);

/// S# CLAMP_X/Y/Z (3-bit).
enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

/// S# DEPTH_COMPARE_FUNC (3-bit).
enum class DepthCompare : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

/// S# XY_MAG_FILTER / XY_MIN_FILTER (2-bit).
enum class Filter : u32 {
    Point = 0,
    Bilinear = 1,
    AnisoPoint = 2,
    AnisoLinear = 3,
};

/// S# FILTER_MODE (2-bit): how the texels of a footprint are combined.
enum class FilterMode : u32 {
    Blend = 0,
    Min = 1,
    Max = 2,
};

/// S# MIP_FILTER (2-bit).
enum class MipFilter : u32 {
    None = 0,
    Point = 1,
    Linear = 2,
};

/// S# BORDER_COLOR_TYPE (2-bit).
enum class BorderColor : u32 {
    TransparentBlack = 0,
    OpaqueBlack = 1,
    White = 2,
    Custom = 3, ///< the colour of the border-colour table
};

/// The sampler descriptor (S#).
struct Sampler {
    static constexpr size_t NumWords = 4;
    std::array<u32, NumWords> words{};

    struct Fields {
        static constexpr DescriptorField ClampX{0, 0, 3};
        static constexpr DescriptorField ClampY{0, 3, 3};
        static constexpr DescriptorField ClampZ{0, 6, 3};
        static constexpr DescriptorField MaxAnisoRatio{0, 9, 3};
        static constexpr DescriptorField DepthCompareFunc{0, 12, 3};
        static constexpr DescriptorField ForceUnnormalized{0, 15, 1};
        static constexpr DescriptorField AnisoThreshold{0, 16, 3};
        static constexpr DescriptorField ForceDegamma{0, 20, 1};
        static constexpr DescriptorField FilterMode{0, 29, 2};
        static constexpr DescriptorField MinLod{1, 0, 12};
        static constexpr DescriptorField MaxLod{1, 12, 12};
        static constexpr DescriptorField LodBias{2, 0, 14};
        static constexpr DescriptorField XyMagFilter{2, 20, 2};
        static constexpr DescriptorField XyMinFilter{2, 22, 2};
        static constexpr DescriptorField ZFilter{2, 24, 2};
        static constexpr DescriptorField MipFilter{2, 26, 2};
        static constexpr DescriptorField BorderColorPtr{3, 0, 12};
        static constexpr DescriptorField BorderColorType{3, 30, 2};
    };

    /// The hardware's maximum anisotropy of MAX_ANISO_RATIO: 1, 2, 4, 8 or 16
    /// for 0 to 4. The reserved values 5 to 7 give 16 with a warning.
    float MaxAniso() const;
    /// MIN_LOD and MAX_LOD as the descriptor holds them: unsigned 4.8 fixed point.
    constexpr u32 MinLod() const { return Fields::MinLod.Get(words); }
    constexpr u32 MaxLod() const { return Fields::MaxLod.Get(words); }
    /// LOD_BIAS: signed 6.8 fixed point, sign-extended.
    constexpr s32 LodBiasRaw() const {
        const u32 raw = Fields::LodBias.Get(words);
        return static_cast<s32>(raw << 18) >> 18;
    }
    constexpr float LodBias() const { return static_cast<float>(LodBiasRaw()) / 256.0f; }
    constexpr Filter XyMagFilter() const {
        return static_cast<Filter>(Fields::XyMagFilter.Get(words));
    }
    constexpr Filter XyMinFilter() const {
        return static_cast<Filter>(Fields::XyMinFilter.Get(words));
    }
    constexpr AmdGpu::MipFilter GetMipFilter() const {
        return static_cast<AmdGpu::MipFilter>(Fields::MipFilter.Get(words));
    }
    constexpr bool IsAnisotropic() const {
        const auto aniso = [](Filter f) {
            return f == Filter::AnisoPoint || f == Filter::AnisoLinear;
        };
        return aniso(XyMagFilter()) || aniso(XyMinFilter());
    }
    constexpr u32 BorderColorPtr() const { return Fields::BorderColorPtr.Get(words); }
    constexpr BorderColor BorderColorType() const {
        return static_cast<BorderColor>(Fields::BorderColorType.Get(words));
    }

    constexpr ClampMode ClampX() const { return static_cast<ClampMode>(Fields::ClampX.Get(words)); }
    constexpr ClampMode ClampY() const { return static_cast<ClampMode>(Fields::ClampY.Get(words)); }
    constexpr ClampMode ClampZ() const { return static_cast<ClampMode>(Fields::ClampZ.Get(words)); }
    constexpr u32 MaxAnisoRatio() const { return Fields::MaxAnisoRatio.Get(words); }
    constexpr u32 AnisoThreshold() const { return Fields::AnisoThreshold.Get(words); }
    constexpr DepthCompare DepthCompareFunc() const {
        return static_cast<DepthCompare>(Fields::DepthCompareFunc.Get(words));
    }

    friend constexpr bool operator==(const Sampler&, const Sampler&) = default;
};
static_assert(sizeof(Sampler) == 16);

} // namespace AmdGpu
