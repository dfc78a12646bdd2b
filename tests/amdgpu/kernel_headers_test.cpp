// Our GPU numbers against the Linux kernel's headers for the same GPU
// generation (Debian's linux-source-6.1): the tiling enumerations, the
// format, type, select and sampler-mode values, and the bit fields of the
// buffer, image and sampler descriptors.

#include <string>

#include <gtest/gtest.h>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"

#if QM_KERNEL_HEADERS
// The enumeration header also defines SEM_FAILED, which <semaphore.h> owns.
#pragma push_macro("SEM_FAILED")
#undef SEM_FAILED
namespace Kernel {
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_enum.h"
} // namespace Kernel
#undef SEM_FAILED
#pragma pop_macro("SEM_FAILED")
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_d.h"
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_sh_mask.h"
#endif

namespace AmdGpu {
namespace {

#if QM_KERNEL_HEADERS

// One pair to compare. The kernel's name is kept as text for failure messages, and some tests also
// parse it to work out what our helper functions should return.
template <typename Ours>
struct ValueCase {
    Ours ours;
    u32 kernel;
    const char* kernel_name;
};
// Looks the name up inside the Kernel namespace but stringizes only the bare name, so the text
// starts with "ARRAY_" or "ADDR_SURF_", as the parsing below expects.
#define K(ours, name) {ours, static_cast<u32>(Kernel::name), #name}

// Takes the array by reference so that its length is deduced. EXPECT_EQ lets the loop go on after
// a mismatch, so one run lists every wrong value by its kernel name.
template <typename Ours, size_t N>
void ExpectSameValues(const ValueCase<Ours> (&cases)[N]) {
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<u32>(c.ours), c.kernel) << c.kernel_name;
    }
}

// Checks the numbers first and then three helper functions, whose expected results are read from
// the kernel's names instead of a second table.
TEST(KernelHeaders, ArrayModes) {
    using A = ArrayMode;
    const ValueCase<A> cases[] = {
        K(A::ArrayLinearGeneral, ARRAY_LINEAR_GENERAL),
        K(A::ArrayLinearAligned, ARRAY_LINEAR_ALIGNED),
        K(A::Array1DTiledThin1, ARRAY_1D_TILED_THIN1),
        K(A::Array1DTiledThick, ARRAY_1D_TILED_THICK),
        K(A::Array2DTiledThin1, ARRAY_2D_TILED_THIN1),
        K(A::ArrayPrtTiledThin1, ARRAY_PRT_TILED_THIN1),
        K(A::ArrayPrt2DTiledThin1, ARRAY_PRT_2D_TILED_THIN1),
        K(A::Array2DTiledThick, ARRAY_2D_TILED_THICK),
        K(A::Array2DTiledXThick, ARRAY_2D_TILED_XTHICK),
        K(A::ArrayPrtTiledThick, ARRAY_PRT_TILED_THICK),
        K(A::ArrayPrt2DTiledThick, ARRAY_PRT_2D_TILED_THICK),
        K(A::ArrayPrt3DTiledThin1, ARRAY_PRT_3D_TILED_THIN1),
        K(A::Array3DTiledThin1, ARRAY_3D_TILED_THIN1),
        K(A::Array3DTiledThick, ARRAY_3D_TILED_THICK),
        K(A::Array3DTiledXThick, ARRAY_3D_TILED_XTHICK),
        K(A::ArrayPrt3DTiledThick, ARRAY_PRT_3D_TILED_THICK),
    };
    ExpectSameValues(cases);
    // The kernel's names say which modes are PRT and how thick they are.
    for (const auto& c : cases) {
        const std::string name = c.kernel_name;
        EXPECT_EQ(IsPrt(c.ours), name.find("_PRT_") != std::string::npos) << name;
        // For example, ARRAY_2D_TILED_XTHICK gives 8, ARRAY_1D_TILED_THICK gives 4, and
        // ARRAY_PRT_TILED_THIN1 and the linear modes give 1. The leading underscore keeps "_THICK"
        // from matching an XTHICK name.
        const u32 thickness = name.ends_with("_XTHICK") ? 8 : name.ends_with("_THICK") ? 4 : 1;
        EXPECT_EQ(GetMicroTileThickness(c.ours), thickness) << name;
        // The PRT test is needed on its own: ARRAY_PRT_TILED_THIN1 is macro tiled but has neither
        // "_2D_" nor "_3D_" in its name. Linear and 1D modes match none of the three and must come
        // out false.
        const bool macro = name.find("_2D_") != std::string::npos ||
                           name.find("_3D_") != std::string::npos ||
                           name.find("_PRT_") != std::string::npos;
        EXPECT_EQ(IsMacroTiled(c.ours), macro) << name;
    }
}

TEST(KernelHeaders, MicroTileModes) {
    using M = MicroTileMode;
    const ValueCase<M> cases[] = {
        K(M::Display, ADDR_SURF_DISPLAY_MICRO_TILING),
        K(M::Thin, ADDR_SURF_THIN_MICRO_TILING),
        K(M::Depth, ADDR_SURF_DEPTH_MICRO_TILING),
        K(M::Rotated, ADDR_SURF_ROTATED_MICRO_TILING),
        K(M::Thick, ADDR_SURF_THICK_MICRO_TILING),
    };
    ExpectSameValues(cases);
}

// Our enumerators may be named differently from the kernel's, as P16 is for
// ADDR_SURF_P16_32x32_8x16; the test compares the values and the pipe counts.
TEST(KernelHeaders, PipeConfigsAndTheirPipeCounts) {
    using P = PipeConfig;
    const ValueCase<P> cases[] = {
        K(P::P2, ADDR_SURF_P2),
        K(P::P8_32x32_8x16, ADDR_SURF_P8_32x32_8x16),
        K(P::P8_32x32_16x16, ADDR_SURF_P8_32x32_16x16),
        K(P::P16, ADDR_SURF_P16_32x32_8x16),
    };
    ExpectSameValues(cases);
    for (const auto& c : cases) {
        // "ADDR_SURF_P<pipes>..."
        const std::string name = c.kernel_name;
        // std::stoul stops at the first character that is not a digit, so the rest of the name
        // does no harm: "ADDR_SURF_P8_32x32_8x16" leaves "8_32x32_8x16", which reads as 8.
        EXPECT_EQ(GetPipeCount(c.ours), std::stoul(name.substr(std::string("ADDR_SURF_P").size())))
            << name;
    }
}

// Covers both halves of a pixel format, the data layout and the number interpretation, and then
// checks that values the kernel reserves have no name on our side.
TEST(KernelHeaders, ImageDataAndNumberFormats) {
    using D = DataFormat;
    const ValueCase<D> data[] = {
        K(D::FormatInvalid, IMG_DATA_FORMAT_INVALID),
        K(D::Format8, IMG_DATA_FORMAT_8),
        K(D::Format16, IMG_DATA_FORMAT_16),
        K(D::Format8_8, IMG_DATA_FORMAT_8_8),
        K(D::Format32, IMG_DATA_FORMAT_32),
        K(D::Format16_16, IMG_DATA_FORMAT_16_16),
        K(D::Format10_11_11, IMG_DATA_FORMAT_10_11_11),
        K(D::Format11_11_10, IMG_DATA_FORMAT_11_11_10),
        K(D::Format10_10_10_2, IMG_DATA_FORMAT_10_10_10_2),
        K(D::Format2_10_10_10, IMG_DATA_FORMAT_2_10_10_10),
        K(D::Format8_8_8_8, IMG_DATA_FORMAT_8_8_8_8),
        K(D::Format32_32, IMG_DATA_FORMAT_32_32),
        K(D::Format16_16_16_16, IMG_DATA_FORMAT_16_16_16_16),
        K(D::Format32_32_32, IMG_DATA_FORMAT_32_32_32),
        K(D::Format32_32_32_32, IMG_DATA_FORMAT_32_32_32_32),
        K(D::Format5_6_5, IMG_DATA_FORMAT_5_6_5),
        K(D::Format1_5_5_5, IMG_DATA_FORMAT_1_5_5_5),
        K(D::Format5_5_5_1, IMG_DATA_FORMAT_5_5_5_1),
        K(D::Format4_4_4_4, IMG_DATA_FORMAT_4_4_4_4),
        K(D::Format8_24, IMG_DATA_FORMAT_8_24),
        K(D::Format24_8, IMG_DATA_FORMAT_24_8),
        K(D::FormatX24_8_32, IMG_DATA_FORMAT_X24_8_32),
        K(D::FormatGB_GR, IMG_DATA_FORMAT_GB_GR),
        K(D::FormatBG_RG, IMG_DATA_FORMAT_BG_RG),
        K(D::Format5_9_9_9, IMG_DATA_FORMAT_5_9_9_9),
        K(D::FormatBc1, IMG_DATA_FORMAT_BC1),
        K(D::FormatBc2, IMG_DATA_FORMAT_BC2),
        K(D::FormatBc3, IMG_DATA_FORMAT_BC3),
        K(D::FormatBc4, IMG_DATA_FORMAT_BC4),
        K(D::FormatBc5, IMG_DATA_FORMAT_BC5),
        K(D::FormatBc6, IMG_DATA_FORMAT_BC6),
        K(D::FormatBc7, IMG_DATA_FORMAT_BC7),
    };
    ExpectSameValues(data);
    // Our gaps are the kernel's reserved values.
    EXPECT_EQ(TryNameOf(static_cast<D>(Kernel::IMG_DATA_FORMAT_RESERVED_15)), "");
    // Counts in a u32 because C++ has no ++ for a plain enumeration; both ends of the reserved
    // range are included.
    for (u32 v = Kernel::IMG_DATA_FORMAT_RESERVED_23; v <= Kernel::IMG_DATA_FORMAT_RESERVED_31;
         ++v) {
        EXPECT_EQ(TryNameOf(static_cast<D>(v)), "") << v;
    }

    using N = NumberFormat;
    // Some names differ on purpose of the pairing: SnormNz and UbnormNz stand against the kernel's
    // _OGL formats, and Unscaled against UBSCALED. Only the values have to agree.
    const ValueCase<N> number[] = {
        K(N::Unorm, IMG_NUM_FORMAT_UNORM),       K(N::Snorm, IMG_NUM_FORMAT_SNORM),
        K(N::Uscaled, IMG_NUM_FORMAT_USCALED),   K(N::Sscaled, IMG_NUM_FORMAT_SSCALED),
        K(N::Uint, IMG_NUM_FORMAT_UINT),         K(N::Sint, IMG_NUM_FORMAT_SINT),
        K(N::SnormNz, IMG_NUM_FORMAT_SNORM_OGL), K(N::Float, IMG_NUM_FORMAT_FLOAT),
        K(N::Srgb, IMG_NUM_FORMAT_SRGB),         K(N::Ubnorm, IMG_NUM_FORMAT_UBNORM),
        K(N::UbnormNz, IMG_NUM_FORMAT_UBNORM_OGL), K(N::Ubint, IMG_NUM_FORMAT_UBINT),
        K(N::Unscaled, IMG_NUM_FORMAT_UBSCALED),
    };
    ExpectSameValues(number);
    EXPECT_EQ(TryNameOf(static_cast<N>(Kernel::IMG_NUM_FORMAT_RESERVED_8)), "");
}

// Goes through the small enumerations that image and sampler descriptors store as raw numbers. A
// wrong value here would make a descriptor field decode to the wrong mode even with its bit
// position right.
TEST(KernelHeaders, ImageTypesSelectsAndSamplerModes) {
    using T = ImageType;
    const ValueCase<T> types[] = {
        K(T::Color1D, SQ_RSRC_IMG_1D),
        K(T::Color2D, SQ_RSRC_IMG_2D),
        K(T::Color3D, SQ_RSRC_IMG_3D),
        K(T::Cube, SQ_RSRC_IMG_CUBE),
        K(T::Color1DArray, SQ_RSRC_IMG_1D_ARRAY),
        K(T::Color2DArray, SQ_RSRC_IMG_2D_ARRAY),
        K(T::Color2DMsaa, SQ_RSRC_IMG_2D_MSAA),
        K(T::Color2DMsaaArray, SQ_RSRC_IMG_2D_MSAA_ARRAY),
    };
    ExpectSameValues(types);

    using S = CompSwizzle;
    // The kernel names the four channel selects X, Y, Z and W; ours call them Red, Green, Blue and
    // Alpha. Zero and One select constants instead of a channel.
    const ValueCase<S> selects[] = {
        K(S::Zero, SQ_SEL_0), K(S::One, SQ_SEL_1),  K(S::Red, SQ_SEL_X),
        K(S::Green, SQ_SEL_Y), K(S::Blue, SQ_SEL_Z), K(S::Alpha, SQ_SEL_W),
    };
    ExpectSameValues(selects);

    using C = ClampMode;
    const ValueCase<C> clamps[] = {
        K(C::Wrap, SQ_TEX_WRAP),
        K(C::Mirror, SQ_TEX_MIRROR),
        K(C::ClampLastTexel, SQ_TEX_CLAMP_LAST_TEXEL),
        K(C::MirrorOnceLastTexel, SQ_TEX_MIRROR_ONCE_LAST_TEXEL),
        K(C::ClampHalfBorder, SQ_TEX_CLAMP_HALF_BORDER),
        K(C::MirrorOnceHalfBorder, SQ_TEX_MIRROR_ONCE_HALF_BORDER),
        K(C::ClampBorder, SQ_TEX_CLAMP_BORDER),
        K(C::MirrorOnceBorder, SQ_TEX_MIRROR_ONCE_BORDER),
    };
    ExpectSameValues(clamps);

    using Dc = DepthCompare;
    // The pairing is by meaning, so an entry moved to another row would fail even though the set
    // of values stayed the same.
    const ValueCase<Dc> compares[] = {
        K(Dc::Never, SQ_TEX_DEPTH_COMPARE_NEVER),
        K(Dc::Less, SQ_TEX_DEPTH_COMPARE_LESS),
        K(Dc::Equal, SQ_TEX_DEPTH_COMPARE_EQUAL),
        K(Dc::LessEqual, SQ_TEX_DEPTH_COMPARE_LESSEQUAL),
        K(Dc::Greater, SQ_TEX_DEPTH_COMPARE_GREATER),
        K(Dc::NotEqual, SQ_TEX_DEPTH_COMPARE_NOTEQUAL),
        K(Dc::GreaterEqual, SQ_TEX_DEPTH_COMPARE_GREATEREQUAL),
        K(Dc::Always, SQ_TEX_DEPTH_COMPARE_ALWAYS),
    };
    ExpectSameValues(compares);

    // AnisoLinear is paired with the kernel's ANISO_BILINEAR; the shorter name means the same
    // filter value.
    const ValueCase<Filter> filters[] = {
        K(Filter::Point, SQ_TEX_XY_FILTER_POINT),
        K(Filter::Bilinear, SQ_TEX_XY_FILTER_BILINEAR),
        K(Filter::AnisoPoint, SQ_TEX_XY_FILTER_ANISO_POINT),
        K(Filter::AnisoLinear, SQ_TEX_XY_FILTER_ANISO_BILINEAR),
    };
    ExpectSameValues(filters);
    const ValueCase<FilterMode> filter_modes[] = {
        K(FilterMode::Blend, SQ_IMG_FILTER_MODE_BLEND),
        K(FilterMode::Min, SQ_IMG_FILTER_MODE_MIN),
        K(FilterMode::Max, SQ_IMG_FILTER_MODE_MAX),
    };
    ExpectSameValues(filter_modes);
    const ValueCase<MipFilter> mip_filters[] = {
        K(MipFilter::None, SQ_TEX_MIP_FILTER_NONE),
        K(MipFilter::Point, SQ_TEX_MIP_FILTER_POINT),
        K(MipFilter::Linear, SQ_TEX_MIP_FILTER_LINEAR),
    };
    ExpectSameValues(mip_filters);
    // Custom is paired with the kernel's REGISTER type, where the colour does not come from one of
    // the three fixed choices.
    const ValueCase<BorderColor> borders[] = {
        K(BorderColor::TransparentBlack, SQ_TEX_BORDER_COLOR_TRANS_BLACK),
        K(BorderColor::OpaqueBlack, SQ_TEX_BORDER_COLOR_OPAQUE_BLACK),
        K(BorderColor::White, SQ_TEX_BORDER_COLOR_OPAQUE_WHITE),
        K(BorderColor::Custom, SQ_TEX_BORDER_COLOR_REGISTER),
    };
    ExpectSameValues(borders);
}
#undef K

// One descriptor field as both sides see it. The kernel's macros supply the mask and shift but no
// word number, so the word is written by hand in each row and has to match the WORD<n> in the
// macro's name.
struct FieldCase {
    const char* name;
    DescriptorField ours;
    u32 word;
    u32 mask;
    u32 shift;
};
// REG is the kernel's SQ_<descriptor>_WORD<n>__<FIELD> prefix.
#define F(ours, n, reg) {#reg, ours, n, reg##_MASK, reg##__SHIFT}

template <size_t N>
void ExpectSameFields(const FieldCase (&cases)[N]) {
    // The shift gives the lowest bit and the mask, compared in place, also gives the width: an
    // 8-bit field at shift 16 has the mask 0x00FF0000. A field of the right width in the wrong
    // dword fails on the word alone.
    for (const FieldCase& c : cases) {
        EXPECT_EQ(c.ours.word, c.word) << c.name;
        EXPECT_EQ(c.ours.shift, c.shift) << c.name;
        EXPECT_EQ(c.ours.Mask(), c.mask) << c.name;
    }
}

// The high address part is left out of the table because its width differs from the kernel's; it
// gets looser checks of its own at the end.
TEST(KernelHeaders, BufferDescriptorFields) {
    using B = Buffer::Fields;
    const FieldCase cases[] = {
        F(B::BaseAddressLo, 0, SQ_BUF_RSRC_WORD0__BASE_ADDRESS),
        F(B::Stride, 1, SQ_BUF_RSRC_WORD1__STRIDE),
        F(B::CacheSwizzle, 1, SQ_BUF_RSRC_WORD1__CACHE_SWIZZLE),
        F(B::SwizzleEnable, 1, SQ_BUF_RSRC_WORD1__SWIZZLE_ENABLE),
        F(B::NumRecords, 2, SQ_BUF_RSRC_WORD2__NUM_RECORDS),
        F(B::DstSelX, 3, SQ_BUF_RSRC_WORD3__DST_SEL_X),
        F(B::DstSelY, 3, SQ_BUF_RSRC_WORD3__DST_SEL_Y),
        F(B::DstSelZ, 3, SQ_BUF_RSRC_WORD3__DST_SEL_Z),
        F(B::DstSelW, 3, SQ_BUF_RSRC_WORD3__DST_SEL_W),
        F(B::NumFormat, 3, SQ_BUF_RSRC_WORD3__NUM_FORMAT),
        F(B::DataFormat, 3, SQ_BUF_RSRC_WORD3__DATA_FORMAT),
        F(B::ElementSize, 3, SQ_BUF_RSRC_WORD3__ELEMENT_SIZE),
        F(B::IndexStride, 3, SQ_BUF_RSRC_WORD3__INDEX_STRIDE),
        F(B::AddTidEnable, 3, SQ_BUF_RSRC_WORD3__ADD_TID_ENABLE),
        F(B::MemoryType, 3, SQ_BUF_RSRC_WORD3__MTYPE),
        F(B::Type, 3, SQ_BUF_RSRC_WORD3__TYPE),
    };
    ExpectSameFields(cases);
    // The console's buffer addresses have 40 bits; the kernel's field is wider.
    EXPECT_EQ(B::BaseAddressHi.shift, SQ_BUF_RSRC_WORD1__BASE_ADDRESS_HI__SHIFT);
    // Tests for a subset, not equality: any bit of ours outside the kernel's field would survive
    // the AND. With masks of 0xFF against 0xFFFF, 0xFF & ~0xFFFF is 0 and passes.
    EXPECT_EQ(B::BaseAddressHi.Mask() & ~u32{SQ_BUF_RSRC_WORD1__BASE_ADDRESS_HI_MASK}, 0u);
}

// Fields whose layout is the same on both sides are compared exactly; the two that differ on the
// console are only checked to stay within bits the kernel's header gives to the address or leaves
// unused.
TEST(KernelHeaders, ImageDescriptorFields) {
    using I = Image::Fields;
    const FieldCase cases[] = {
        F(I::BaseAddressLo, 0, SQ_IMG_RSRC_WORD0__BASE_ADDRESS),
        F(I::MinLod, 1, SQ_IMG_RSRC_WORD1__MIN_LOD),
        F(I::DataFormat, 1, SQ_IMG_RSRC_WORD1__DATA_FORMAT),
        F(I::NumFormat, 1, SQ_IMG_RSRC_WORD1__NUM_FORMAT),
        F(I::Width, 2, SQ_IMG_RSRC_WORD2__WIDTH),
        F(I::Height, 2, SQ_IMG_RSRC_WORD2__HEIGHT),
        F(I::PerfMod, 2, SQ_IMG_RSRC_WORD2__PERF_MOD),
        F(I::Interlaced, 2, SQ_IMG_RSRC_WORD2__INTERLACED),
        F(I::DstSelX, 3, SQ_IMG_RSRC_WORD3__DST_SEL_X),
        F(I::DstSelY, 3, SQ_IMG_RSRC_WORD3__DST_SEL_Y),
        F(I::DstSelZ, 3, SQ_IMG_RSRC_WORD3__DST_SEL_Z),
        F(I::DstSelW, 3, SQ_IMG_RSRC_WORD3__DST_SEL_W),
        F(I::BaseLevel, 3, SQ_IMG_RSRC_WORD3__BASE_LEVEL),
        F(I::LastLevel, 3, SQ_IMG_RSRC_WORD3__LAST_LEVEL),
        F(I::TilingIndex, 3, SQ_IMG_RSRC_WORD3__TILING_INDEX),
        F(I::Pow2Pad, 3, SQ_IMG_RSRC_WORD3__POW2_PAD),
        F(I::Type, 3, SQ_IMG_RSRC_WORD3__TYPE),
        F(I::Depth, 4, SQ_IMG_RSRC_WORD4__DEPTH),
        F(I::Pitch, 4, SQ_IMG_RSRC_WORD4__PITCH),
        F(I::BaseArray, 5, SQ_IMG_RSRC_WORD5__BASE_ARRAY),
        F(I::LastArray, 5, SQ_IMG_RSRC_WORD5__LAST_ARRAY),
        F(I::MinLodWarn, 6, SQ_IMG_RSRC_WORD6__MIN_LOD_WARN),
        F(I::CounterBankId, 6, SQ_IMG_RSRC_WORD6__COUNTER_BANK_ID),
        F(I::LodHwCntEn, 6, SQ_IMG_RSRC_WORD6__LOD_HDW_CNT_EN),
    };
    ExpectSameFields(cases);
    // The console keeps 38 bits of the address (in 256-byte units) and its
    // alternative-tiling bit where the kernel's header has unused bits.
    EXPECT_EQ(I::BaseAddressHi.Mask() & ~u32{SQ_IMG_RSRC_WORD1__BASE_ADDRESS_HI_MASK}, 0u);
    // UNUNSED is how the kernel's header spells the macro, so the name has to stay as it is.
    EXPECT_EQ(I::AltTileMode.Mask() & ~u32{SQ_IMG_RSRC_WORD6__UNUNSED_MASK}, 0u);
}

// All of these fields must match the kernel exactly; unlike the buffer and image tests, this one
// has no exceptions after the table.
TEST(KernelHeaders, SamplerDescriptorFields) {
    using S = Sampler::Fields;
    const FieldCase cases[] = {
        F(S::ClampX, 0, SQ_IMG_SAMP_WORD0__CLAMP_X),
        F(S::ClampY, 0, SQ_IMG_SAMP_WORD0__CLAMP_Y),
        F(S::ClampZ, 0, SQ_IMG_SAMP_WORD0__CLAMP_Z),
        F(S::MaxAnisoRatio, 0, SQ_IMG_SAMP_WORD0__MAX_ANISO_RATIO),
        F(S::DepthCompareFunc, 0, SQ_IMG_SAMP_WORD0__DEPTH_COMPARE_FUNC),
        F(S::ForceUnnormalized, 0, SQ_IMG_SAMP_WORD0__FORCE_UNNORMALIZED),
        F(S::AnisoThreshold, 0, SQ_IMG_SAMP_WORD0__ANISO_THRESHOLD),
        F(S::ForceDegamma, 0, SQ_IMG_SAMP_WORD0__FORCE_DEGAMMA),
        F(S::FilterMode, 0, SQ_IMG_SAMP_WORD0__FILTER_MODE),
        F(S::MinLod, 1, SQ_IMG_SAMP_WORD1__MIN_LOD),
        F(S::MaxLod, 1, SQ_IMG_SAMP_WORD1__MAX_LOD),
        F(S::LodBias, 2, SQ_IMG_SAMP_WORD2__LOD_BIAS),
        F(S::XyMagFilter, 2, SQ_IMG_SAMP_WORD2__XY_MAG_FILTER),
        F(S::XyMinFilter, 2, SQ_IMG_SAMP_WORD2__XY_MIN_FILTER),
        F(S::ZFilter, 2, SQ_IMG_SAMP_WORD2__Z_FILTER),
        F(S::MipFilter, 2, SQ_IMG_SAMP_WORD2__MIP_FILTER),
        F(S::BorderColorPtr, 3, SQ_IMG_SAMP_WORD3__BORDER_COLOR_PTR),
        F(S::BorderColorType, 3, SQ_IMG_SAMP_WORD3__BORDER_COLOR_TYPE),
    };
    ExpectSameFields(cases);
}
#undef F

// Like FieldCase but without a word number: a register field lies within a single 32-bit register,
// which the kernel's macro prefix already names. Only position and width are compared.
struct RegisterFieldCase {
    const char* name;
    RegisterField ours;
    u32 mask;
    u32 shift;
};
// Builds both kernel macro names from one prefix, so a row cannot mix the mask of one field with
// the shift of another.
#define R(ours, reg) {#reg, ours, reg##_MASK, reg##__SHIFT}

template <size_t N>
void ExpectSameRegisterFields(const RegisterFieldCase (&cases)[N]) {
    // As with the descriptor fields, a mismatch does not end the loop, and the message carries the
    // kernel's prefix, which names both register and field.
    for (const RegisterFieldCase& c : cases) {
        EXPECT_EQ(c.ours.shift, c.shift) << c.name;
        EXPECT_EQ(c.ours.Mask(), c.mask) << c.name;
    }
}

// Checks bit fields first and then the place of whole registers, since a correct field read from
// the wrong struct member would still give a wrong value.
TEST(KernelHeaders, ColorTargetRegisterFields) {
    using C = ColorBuffer::Fields;
    const RegisterFieldCase cases[] = {
        R(C::PitchTileMax, CB_COLOR0_PITCH__TILE_MAX),
        R(C::SliceTileMax, CB_COLOR0_SLICE__TILE_MAX),
        R(C::SliceStart, CB_COLOR0_VIEW__SLICE_START),
        R(C::SliceMax, CB_COLOR0_VIEW__SLICE_MAX),
        R(C::Format, CB_COLOR0_INFO__FORMAT),
        R(C::LinearGeneral, CB_COLOR0_INFO__LINEAR_GENERAL),
        R(C::NumberType, CB_COLOR0_INFO__NUMBER_TYPE),
        R(C::CompSwap, CB_COLOR0_INFO__COMP_SWAP),
        R(C::FastClear, CB_COLOR0_INFO__FAST_CLEAR),
        R(C::Compression, CB_COLOR0_INFO__COMPRESSION),
        R(C::BlendBypass, CB_COLOR0_INFO__BLEND_BYPASS),
        R(C::TileModeIndex, CB_COLOR0_ATTRIB__TILE_MODE_INDEX),
        R(C::NumFragments, CB_COLOR0_ATTRIB__NUM_FRAGMENTS),
    };
    ExpectSameRegisterFields(cases);
    // The console's alternative-tiling bit lies in a bit the kernel leaves unnamed.
    constexpr u32 named = CB_COLOR0_INFO__ENDIAN_MASK | CB_COLOR0_INFO__FORMAT_MASK |
                          CB_COLOR0_INFO__LINEAR_GENERAL_MASK | CB_COLOR0_INFO__NUMBER_TYPE_MASK |
                          CB_COLOR0_INFO__COMP_SWAP_MASK | CB_COLOR0_INFO__FAST_CLEAR_MASK |
                          CB_COLOR0_INFO__COMPRESSION_MASK | CB_COLOR0_INFO__BLEND_CLAMP_MASK |
                          CB_COLOR0_INFO__BLEND_BYPASS_MASK | CB_COLOR0_INFO__SIMPLE_FLOAT_MASK |
                          CB_COLOR0_INFO__ROUND_MODE_MASK | CB_COLOR0_INFO__CMASK_IS_LINEAR_MASK |
                          CB_COLOR0_INFO__BLEND_OPT_DONT_RD_DST_MASK |
                          CB_COLOR0_INFO__BLEND_OPT_DISCARD_PIXEL_MASK |
                          CB_COLOR0_INFO__FMASK_COMPRESSION_DISABLE_MASK;
    // A zero result means our bit overlaps none of the fields gathered in named. If the bit were
    // moved onto one of them, the AND would keep it and the test would fail.
    EXPECT_EQ(C::AltTileMode.Mask() & named, 0u);
    // The register block's order.
    EXPECT_EQ(offsetof(ColorBuffer, view) / 4, u32{mmCB_COLOR0_VIEW - mmCB_COLOR0_BASE});
    // Register numbers count dwords while offsetof counts bytes, hence the division by 4: a member
    // at byte 12 has to be the register 3 after CB_COLOR0_BASE. The struct therefore has to start
    // at that base register.
    EXPECT_EQ(offsetof(ColorBuffer, cmask_base) / 4, u32{mmCB_COLOR0_CMASK - mmCB_COLOR0_BASE});
    EXPECT_EQ(offsetof(ColorBuffer, fmask_base) / 4, u32{mmCB_COLOR0_FMASK - mmCB_COLOR0_BASE});
}

// Spans several of our types, because the depth target, its view and the depth control are
// separate structs here, and ends with the layout of the depth block and of the border-colour
// table.
TEST(KernelHeaders, DepthTargetRegisters) {
    using D = DepthBuffer::Fields;
    const RegisterFieldCase cases[] = {
        R(D::ZFormat, DB_Z_INFO__FORMAT),
        R(D::NumSamples, DB_Z_INFO__NUM_SAMPLES),
        R(D::TileModeIndex, DB_Z_INFO__TILE_MODE_INDEX),
        R(D::TileSurfaceEnable, DB_Z_INFO__TILE_SURFACE_ENABLE),
        R(D::StencilFormat, DB_STENCIL_INFO__FORMAT),
        R(D::PitchTileMax, DB_DEPTH_SIZE__PITCH_TILE_MAX),
        R(D::HeightTileMax, DB_DEPTH_SIZE__HEIGHT_TILE_MAX),
        R(D::SliceTileMax, DB_DEPTH_SLICE__SLICE_TILE_MAX),
        R(DepthView::Fields::SliceStart, DB_DEPTH_VIEW__SLICE_START),
        R(DepthView::Fields::SliceMax, DB_DEPTH_VIEW__SLICE_MAX),
        R(DepthView::Fields::ZReadOnly, DB_DEPTH_VIEW__Z_READ_ONLY),
        R(DepthView::Fields::StencilReadOnly, DB_DEPTH_VIEW__STENCIL_READ_ONLY),
        R(DepthControl::Fields::StencilEnable, DB_DEPTH_CONTROL__STENCIL_ENABLE),
        R(DepthControl::Fields::DepthEnable, DB_DEPTH_CONTROL__Z_ENABLE),
        R(DepthControl::Fields::DepthWriteEnable, DB_DEPTH_CONTROL__Z_WRITE_ENABLE),
        R(DepthControl::Fields::DepthBoundsEnable, DB_DEPTH_CONTROL__DEPTH_BOUNDS_ENABLE),
        R(DepthControl::Fields::DepthFunc, DB_DEPTH_CONTROL__ZFUNC),
    };
    ExpectSameRegisterFields(cases);
    // The block runs from DB_DEPTH_INFO to DB_DEPTH_SLICE in register order.
    const auto slot = [](u32 reg) { return reg - mmDB_DEPTH_INFO; };
    // slot gives a register's distance from DB_DEPTH_INFO, the block's first register. Comparing
    // it with the member offsets catches a member that was added, dropped or swapped, which the
    // bit-field table above cannot notice.
    EXPECT_EQ(offsetof(DepthBuffer, z_info) / 4, slot(mmDB_Z_INFO));
    EXPECT_EQ(offsetof(DepthBuffer, stencil_info) / 4, slot(mmDB_STENCIL_INFO));
    EXPECT_EQ(offsetof(DepthBuffer, z_read_base) / 4, slot(mmDB_Z_READ_BASE));
    EXPECT_EQ(offsetof(DepthBuffer, stencil_read_base) / 4, slot(mmDB_STENCIL_READ_BASE));
    EXPECT_EQ(offsetof(DepthBuffer, z_write_base) / 4, slot(mmDB_Z_WRITE_BASE));
    EXPECT_EQ(offsetof(DepthBuffer, stencil_write_base) / 4, slot(mmDB_STENCIL_WRITE_BASE));
    EXPECT_EQ(offsetof(DepthBuffer, depth_size) / 4, slot(mmDB_DEPTH_SIZE));
    EXPECT_EQ(offsetof(DepthBuffer, depth_slice) / 4, slot(mmDB_DEPTH_SLICE));
    // The last register's index plus one is the length of the block, so this fails if anything,
    // padding included, follows depth_slice in the struct.
    EXPECT_EQ(sizeof(DepthBuffer) / 4, slot(mmDB_DEPTH_SLICE) + 1);
    // The border-colour table's two address registers follow each other.
    EXPECT_EQ(u32{mmTA_BC_BASE_ADDR_HI - mmTA_BC_BASE_ADDR},
              offsetof(BorderColorBuffer, base_addr_hi) / 4);
    // Pins the high address register to 8 usable bits on the kernel's side; no value of ours takes
    // part in this check.
    EXPECT_EQ(u32{TA_BC_BASE_ADDR_HI__ADDRESS_MASK}, 0xFFu);
}
#undef R

#else

// Built in place of all the tests above when QM_KERNEL_HEADERS is 0 or not defined. It fails
// instead of skipping, so a setup without the headers cannot look like one where the numbers were
// compared.
TEST(KernelHeaders, Available) {
    FAIL() << "the AMD GPU headers of linux-source-6.1 were not extracted: install the Debian "
              "package linux-source-6.1 (scripts/packages.txt) and configure again";
}

#endif

} // namespace
} // namespace AmdGpu
