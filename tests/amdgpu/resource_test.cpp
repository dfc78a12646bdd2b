// The texture and sampler descriptors' derived values: destination selects,
// bank swizzle, anisotropy, LOD fields; the border-colour table address.

#include <gtest/gtest.h>

#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {
namespace {

using IF = Image::Fields;
using SF = Sampler::Fields;

// Builds a descriptor in which every field not set here stays zero. The address is stored in units
// of 256 bytes, so its low eight bits are lost: bits 8 to 39 go into the low field and bits from
// 40 up into the high one. 0x5A300 is stored as 0x5A3 and 0.
Image Texture(DataFormat format, TileMode tile, u64 address, bool alt) {
    Image image{};
    IF::DataFormat.Set(image.words, static_cast<u32>(format));
    IF::TilingIndex.Set(image.words, static_cast<u32>(tile));
    IF::BaseAddressLo.Set(image.words, static_cast<u32>(address >> 8));
    IF::BaseAddressHi.Set(image.words, static_cast<u32>(address >> 40));
    IF::AltTileMode.Set(image.words, alt ? 1 : 0);
    IF::Type.Set(image.words, static_cast<u32>(ImageType::Color2D));
    return image;
}

TEST(ImageDescriptor, DstSelectFollowsTheFormatsComponentOrder) {
    Image image = Texture(DataFormat::Format5_6_5, TileMode::Thin1DThin, 0, false);
    IF::DstSelX.Set(image.words, 4);
    IF::DstSelY.Set(image.words, 5);
    IF::DstSelZ.Set(image.words, 6);
    // A constant in W shows that the red and blue swap leaves the fourth select alone.
    IF::DstSelW.Set(image.words, 1);
    // 5_6_5 swaps red and blue.
    EXPECT_EQ(image.DstSelect(),
              (CompMapping{CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red, CompSwizzle::One}));
    // Only the format changes and the stored selects stay 4, 5, 6, 1, so the different result
    // shows that DstSelect applies the remap when it is read.
    IF::DataFormat.Set(image.words, static_cast<u32>(DataFormat::Format8_8_8_8));
    EXPECT_EQ(image.DstSelect(),
              (CompMapping{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue, CompSwizzle::One}));
}

TEST(ImageDescriptor, BankSwizzleOfAltTiledMacroTiledImages) {
    // BASE_ADDRESS counts 256 bytes: 0x5A3 units → (0x5A3 >> 4) = 0x5A.
    constexpr u64 ADDRESS = 0x5A3ull << 8;
    const Image image = Texture(DataFormat::Format8_8_8_8, TileMode::Display2DThin, ADDRESS, true);
    const u32 banks =
        GetAltNumBanks(CalculateMacrotileMode(TileMode::Display2DThin, 32, 1));
    // The literal mask 7 below holds only for eight banks, so the test stops here if the tiling
    // tables give another count.
    ASSERT_EQ(banks, 8u);
    // 0x5A & 7 is 2. That is not zero, so the zero results below can't come from the address.
    // Without the shift by 4 the answer would be 0x5A3 & 7 = 3.
    EXPECT_EQ(image.GetBankSwizzle(), 0x5A & 7);
    // Not alt-tiled, micro-tiled, an invalid format, a tiling index without a
    // tile mode: no swizzle.
    EXPECT_EQ(Texture(DataFormat::Format8_8_8_8, TileMode::Display2DThin, ADDRESS, false)
                  .GetBankSwizzle(),
              0);
    // The tile mode is the only change from the image that gave 2. The cases around it likewise
    // change one argument each, so each condition is shown to give zero by itself.
    EXPECT_EQ(Texture(DataFormat::Format8_8_8_8, TileMode::Thin1DThin, ADDRESS, true)
                  .GetBankSwizzle(),
              0);
    EXPECT_EQ(Texture(DataFormat::FormatInvalid, TileMode::Display2DThin, ADDRESS, true)
                  .GetBankSwizzle(),
              0);
    EXPECT_EQ(Texture(DataFormat::Format8_8_8_8, static_cast<TileMode>(29), ADDRESS, true)
                  .GetBankSwizzle(),
              0);
    // BC1 counts 4 bits per element, which fill no macro-tile row; BC2 counts 8.
    EXPECT_EQ(Texture(DataFormat::FormatBc1, TileMode::Thin2DThin, ADDRESS, true).GetBankSwizzle(),
              0);
    // The 8 is BC2's bits per element, not its 128 bits per block. Passing the block size could
    // pick another macro-tile mode and with it another bank count.
    const u32 bc_banks = GetAltNumBanks(CalculateMacrotileMode(TileMode::Thin2DThin, 8, 1));
    EXPECT_EQ(Texture(DataFormat::FormatBc2, TileMode::Thin2DThin, ADDRESS, true).GetBankSwizzle(),
              0x5A & (bc_banks - 1));
}

TEST(ImageDescriptor, LayerAndLodFields) {
    Image image{};
    IF::MinLod.Set(image.words, 0xABC);
    // First and last layer get different values, so reading one field for the other would show.
    IF::BaseArray.Set(image.words, 5);
    IF::LastArray.Set(image.words, 9);
    IF::Pow2Pad.Set(image.words, 1);
    IF::Type.Set(image.words, static_cast<u32>(ImageType::Color2DMsaaArray));
    EXPECT_EQ(image.MinLod(), 0xABCu);
    EXPECT_EQ(image.BaseArray(), 5u);
    EXPECT_EQ(image.LastArray(), 9u);
    EXPECT_TRUE(image.Pow2Pad());
    EXPECT_TRUE(image.IsMsaa());
    // This bit was never set, so it also shows that the writes above didn't spill into it.
    EXPECT_FALSE(image.AltTileMode());
}

TEST(SamplerDescriptor, AnisotropyAndLodFields) {
    Sampler sampler{};
    const float expected[] = {1, 2, 4, 8, 16, 16, 16, 16};
    for (u32 ratio = 0; ratio < 8; ++ratio) {
        // The same sampler is reused, so Set has to clear the old bits first. If it only added
        // bits, ratio 2 after ratio 1 would read as 3 and answer 8 instead of 4.
        SF::MaxAnisoRatio.Set(sampler.words, ratio);
        // The reserved ratios 5 to 7 answer 16 (with a warning), never a stop.
        EXPECT_EQ(sampler.MaxAniso(), expected[ratio]) << ratio;
    }
    // The bias is a signed 14-bit number with 8 fraction bits. All ones is -1, and -1 / 256 =
    // -0.00390625.
    SF::LodBias.Set(sampler.words, 0x3FFF);
    EXPECT_EQ(sampler.LodBiasRaw(), -1);
    EXPECT_EQ(sampler.LodBias(), -0.00390625f);
    // This is the largest positive bias, just under 32. The next pattern, 0x2000, sets only the
    // sign bit and gives -8192 / 256 = -32.
    SF::LodBias.Set(sampler.words, 0x1FFF);
    EXPECT_EQ(sampler.LodBias(), 8191.0f / 256.0f);
    SF::LodBias.Set(sampler.words, 0x2000);
    EXPECT_EQ(sampler.LodBias(), -32.0f);
    // The LOD limits come back as raw field values, unlike LodBias, which is scaled.
    SF::MinLod.Set(sampler.words, 0x100);
    SF::MaxLod.Set(sampler.words, 0xFFF);
    EXPECT_EQ(sampler.MinLod(), 0x100u);
    EXPECT_EQ(sampler.MaxLod(), 0xFFFu);

    // The ratio field still holds 7 from the loop, so the answer depends on the filters and not on
    // the ratio.
    EXPECT_FALSE(sampler.IsAnisotropic());
    SF::XyMinFilter.Set(sampler.words, static_cast<u32>(Filter::AnisoLinear));
    EXPECT_TRUE(sampler.IsAnisotropic());
    // Minification goes back to a plain filter, so magnification alone has to make the sampler
    // anisotropic. Either one is enough.
    SF::XyMinFilter.Set(sampler.words, static_cast<u32>(Filter::Bilinear));
    SF::XyMagFilter.Set(sampler.words, static_cast<u32>(Filter::AnisoPoint));
    EXPECT_TRUE(sampler.IsAnisotropic());
    EXPECT_EQ(sampler.XyMinFilter(), Filter::Bilinear);

    SF::BorderColorPtr.Set(sampler.words, 0xABC);
    SF::BorderColorType.Set(sampler.words, 3);
    SF::MipFilter.Set(sampler.words, 2);
    EXPECT_EQ(sampler.BorderColorPtr(), 0xABCu);
    EXPECT_EQ(sampler.BorderColorType(), BorderColor::Custom);
    EXPECT_EQ(sampler.GetMipFilter(), MipFilter::Linear);
}

TEST(BorderColorBuffer, AddressInUnitsOf256Bytes) {
    EXPECT_EQ((BorderColorBuffer{0x123456, 0}).Address(), 0x12345600u);
    // The low register moves up by 8 bits and the high one by 40, giving a 48-bit address. The low
    // part has to be widened to 64 bits before the shift, or its top byte would be lost.
    EXPECT_EQ((BorderColorBuffer{0xFFFFFFFF, 0xFF}).Address(), 0xFFFFFFFFFF00u);
    // Bits above the high register's eight are not part of the address.
    EXPECT_EQ((BorderColorBuffer{0x1, 0x100}).Address(), 0x100u);
}

} // namespace
} // namespace AmdGpu
