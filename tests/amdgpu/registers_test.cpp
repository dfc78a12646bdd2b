// Fields of the context registers and a colour target's component mapping.

#include <gtest/gtest.h>

#include "video_core/amdgpu/registers.h"

namespace AmdGpu {
namespace {

ColorBuffer Target(u32 format, u32 number_type, u32 swap) {
    ColorBuffer cb;
    cb.info = (format << 2) | (number_type << 8) | (swap << 11);
    return cb;
}

TEST(ColorBuffer, InfoFields) {
    ColorBuffer cb = Target(10, 6, 2);
    cb.info |= 1u << 16;
    EXPECT_EQ(cb.GetDataFmt(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(cb.NumberType(), 6u);
    EXPECT_EQ(cb.GetNumberFmt(), NumberFormat::Srgb);  // type 6 is sRGB
    EXPECT_EQ(cb.CompSwap(), 2u);
    EXPECT_TRUE(cb.BlendBypass());
    for (const u32 type : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
        EXPECT_EQ(Target(10, type, 0).GetNumberFmt(), static_cast<NumberFormat>(type));
    }
    // The clear words are the 12th and 13th registers of the block.
    EXPECT_EQ(offsetof(ColorBuffer, info), 4 * 4u);
    EXPECT_EQ(offsetof(ColorBuffer, clear_word0), 11 * 4u);
    EXPECT_EQ(offsetof(ColorBuffer, clear_word1), 12 * 4u);
}

TEST(ColorBuffer, SwizzleBySwapModeAndComponentCount) {
    struct Case {
        u32 format;
        u32 swap;
        u32 mapping;
    };
    // Format8 (1), Format8_8 (2), Format32_32_32 (3) and Format8_8_8_8 (4
    // components) keep the table's order, except that Format8 reads red for
    // an alpha select.
    const Case cases[] = {
        {1, 0, 0x00000004},  {1, 1, 0x00000005},  {1, 2, 0x00000006},  {1, 3, 0x00000004},
        {3, 0, 0x00000504},  {3, 1, 0x00000704},  {3, 2, 0x00000405},  {3, 3, 0x00000407},
        {13, 0, 0x00060504}, {13, 1, 0x00070504}, {13, 2, 0x00040506}, {13, 3, 0x00040507},
        {10, 0, 0x07060504}, {10, 1, 0x07040506}, {10, 2, 0x04050607}, {10, 3, 0x06050407},
        // Formats stored in another order.
        {16, 0, 0x00040506},  // Format5_6_5: B, G, R, 0
        {8, 0, 0x04050607},   // Format10_10_10_2: reversed
        {19, 0, 0x04070605},  // Format4_4_4_4: rotated
        // No components: nothing is selected.
        {0, 0, 0x00000000}, {15, 1, 0x00000000}, {31, 3, 0x00000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Target(c.format, 0, c.swap).Swizzle().Raw(), c.mapping)
            << "format " << c.format << " swap " << c.swap;
    }
}

TEST(BlendControl, Fields) {
    // Source colour, max, destination colour; alpha one, subtract, zero;
    // separate alpha and enabled.
    const BlendControl blend{2u | (3u << 5) | (8u << 8) | (1u << 16) | (1u << 21) | (0u << 24) |
                             (1u << 29) | (1u << 30)};
    EXPECT_EQ(blend.ColorSrcFactor(), BlendControl::BlendFactor::SrcColor);
    EXPECT_EQ(blend.ColorFunc(), BlendControl::BlendFunc::Max);
    EXPECT_EQ(blend.ColorDstFactor(), BlendControl::BlendFactor::DstColor);
    EXPECT_EQ(blend.AlphaSrcFactor(), BlendControl::BlendFactor::One);
    EXPECT_EQ(blend.AlphaFunc(), BlendControl::BlendFunc::Subtract);
    EXPECT_EQ(blend.AlphaDstFactor(), BlendControl::BlendFactor::Zero);
    EXPECT_TRUE(blend.SeparateAlphaBlend());
    EXPECT_TRUE(blend.Enable());
    EXPECT_FALSE(BlendControl{0x3FFFFFFF}.Enable());
}

TEST(ColorControl, DefaultContextState) {
    // The CB_COLOR_CONTROL value of the default context: normal mode, copy.
    const ColorControl control{0x00CC0010};
    EXPECT_EQ(control.Mode(), 1u);
    EXPECT_EQ(control.Rop3(), ColorControl::LogicOp::Copy);
}

} // namespace
} // namespace AmdGpu
