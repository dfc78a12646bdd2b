// The pixel rules of the party portrait slots: the marker colour, the size on
// the screen, the picture fitted to a slot and its mip chain.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/portraits.h"

namespace {

using namespace QmPortraits;

std::vector<unsigned char> Filled(int size, std::array<unsigned char, 4> pixel) {
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 4);
    for (size_t at = 0; at < pixels.size(); at += 4) {
        std::memcpy(pixels.data() + at, pixel.data(), 4);
    }
    return pixels;
}

TEST(Portraits, PlaceholderSlotIsOneMarkerColourThroughout) {
    EXPECT_EQ(PlaceholderSlot(Filled(64, {0x3D, 0xC2, 0x3D, 0xFF}), 64), 2);
    EXPECT_EQ(PlaceholderSlot(Filled(128, {0x3D, 0xC0, 0x3D, 0xFF}), 128), 0);
    EXPECT_EQ(PlaceholderSlot(Filled(64, {0x3D, 0xC4, 0x3D, 0xFF}), 64), -1);  // no slot 4
    EXPECT_EQ(PlaceholderSlot(Filled(64, {0x3D, 0xC1, 0x3D, 0xFE}), 64), -1);
    auto off = Filled(64, {0x3D, 0xC3, 0x3D, 0xFF});
    off[4 * 1000 + 1] ^= 1;  // one pixel a shade off
    EXPECT_EQ(PlaceholderSlot(off, 64), -1);
    EXPECT_EQ(PlaceholderSlot(Filled(64, {0x3D, 0xC3, 0x3D, 0xFF}), 32), -1);  // wrong size
    EXPECT_EQ(MarkerWord(1), 0xFF3DC13Du);
}

TEST(Portraits, ShownPixelsFollowTheOutputHeight) {
    const struct {
        int height, pixels;
    } cases[] = {{-4, 42}, {0, 42}, {720, 28}, {1080, 42}, {1440, 56}, {1600, 62}, {2160, 84}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShownPixels(c.height), c.pixels) << c.height;
    }
}

TEST(Portraits, MipChainLayoutAndBoxes) {
    EXPECT_EQ(MipOffset(0, 128), 0u);
    EXPECT_EQ(MipOffset(-1, 128), 0u);
    EXPECT_EQ(MipOffset(7, 128), 87376u);
    EXPECT_EQ(MipOffset(8, 128), 87380u);

    // A 4 × 4 picture whose red channel is its pixel index, green constant.
    std::vector<unsigned char> pixels(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        pixels[4 * i + 0] = static_cast<unsigned char>(i * 10);
        pixels[4 * i + 1] = 7;
        pixels[4 * i + 2] = 200;
        pixels[4 * i + 3] = 255;
    }
    const auto chain = MipChain(pixels, false, 3, 4);
    ASSERT_EQ(chain.size(), MipOffset(3, 4));
    const unsigned char* level1 = chain.data() + MipOffset(1, 4);
    // Texel (1, 0) of level 1 averages indices 2, 3, 6, 7: (20+30+60+70+2)>>2.
    EXPECT_EQ(level1[4 * 1 + 0], (20 + 30 + 60 + 70 + 2) >> 2);
    EXPECT_EQ(level1[4 * 1 + 1], 7);
    const unsigned char* level2 = chain.data() + MipOffset(2, 4);
    EXPECT_EQ(level2[2], 200);

    const auto swapped = MipChain(pixels, true, 3, 4);
    for (size_t at = 0; at < chain.size(); at += 4) {
        EXPECT_EQ(swapped[at], chain[at + 2]);
        EXPECT_EQ(swapped[at + 2], chain[at]);
        EXPECT_EQ(swapped[at + 1], chain[at + 1]);
    }
    // A picture of the wrong size gives zeros; no levels, nothing.
    const auto zeros = MipChain(std::vector<unsigned char>(12), false, 8, 128);
    ASSERT_EQ(zeros.size(), 87380u);
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 87380);
    EXPECT_TRUE(MipChain(pixels, false, 0, 4).empty());
}

TEST(Portraits, FitToScreenShrinksToTheShownSizeThenScalesUp) {
    // Left half black, right half white.
    std::vector<unsigned char> picture(128 * 128 * 4);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            for (int c = 0; c < 4; ++c) {
                picture[(y * 128 + x) * 4 + c] = x < 64 ? 0 : 255;
            }
        }
    }
    // The same size, shown at least as large: the picture itself.
    EXPECT_EQ(FitToScreen(picture, 128, 128, 128), picture);
    EXPECT_EQ(FitToScreen(picture, 128, 128, 200), picture);

    // 64 shown at 84: box-filtered straight to 64 (2 × 2 means).
    const auto half = FitToScreen(picture, 128, 64, 84);
    ASSERT_EQ(half.size(), 64u * 64 * 4);
    EXPECT_EQ(half[(10 * 64 + 31) * 4], 0);
    EXPECT_EQ(half[(10 * 64 + 32) * 4], 255);

    // 128 shown at 42: through 42 × 42, so the edge is blurred over several
    // columns, while the far columns keep their colour.
    const auto fitted = FitToScreen(picture, 128, 128, 42);
    ASSERT_EQ(fitted.size(), picture.size());
    EXPECT_EQ(fitted[(50 * 128 + 0) * 4], 0);
    EXPECT_EQ(fitted[(50 * 128 + 127) * 4], 255);
    const unsigned char edge = fitted[(50 * 128 + 64) * 4];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
    int blurred = 0;
    for (int x = 0; x < 128; ++x) {
        const unsigned char v = fitted[(50 * 128 + x) * 4];
        blurred += v != 0 && v != 255;
    }
    EXPECT_GE(blurred, 3);

    // A uniform picture stays uniform at any size.
    const auto grey = FitToScreen(Filled(128, {90, 90, 90, 90}), 128, 128, 56);
    EXPECT_EQ(std::count(grey.begin(), grey.end(), 90), static_cast<long>(grey.size()));

    // Wrong sizes: nothing.
    EXPECT_TRUE(FitToScreen(std::vector<unsigned char>(100), 128, 128, 42).empty());
    EXPECT_TRUE(FitToScreen(picture, 128, 0, 42).empty());
}

} // namespace
