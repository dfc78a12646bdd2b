// The reference tiler against addresses worked out by hand from the address
// library's formulas, one or more for each array-mode class, and its own
// round trips.

#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "texture_cache/cpu_tiling.h"

namespace CpuTiling {
namespace {

// Tile modes by their hardware index.
constexpr std::uint32_t DEPTH_2D_THIN_64 = 0;
constexpr std::uint32_t DEPTH_1D_THIN = 5;
constexpr std::uint32_t DISPLAY_1D_THIN = 9;
constexpr std::uint32_t THIN_1D_THIN = 13;
constexpr std::uint32_t THIN_2D_THIN = 14;
constexpr std::uint32_t THIN_3D_THIN = 15;
constexpr std::uint32_t THIN_THIN_PRT = 16;
constexpr std::uint32_t THICK_1D_THICK = 19;

TEST(CpuTilingPixelIndex, DisplayOrderPutsX1AtBitOneAndY0AtBitTwo) {
    // A 32-bit display-tiled texel at (2, 1): 0b000110.
    EXPECT_EQ(PixelIndex(0, 32, 1, 2, 1, 0), 6u);
    // The thin order of the same texel: y0 at bit 1, x1 at bit 2.
    EXPECT_EQ(PixelIndex(1, 32, 1, 2, 1, 0), 6u);
    EXPECT_EQ(PixelIndex(1, 32, 1, 1, 2, 0), 9u);
    // 8-bit display: x0 x1 x2 y1 y0 y2, so y = 1 lands at bit 4.
    EXPECT_EQ(PixelIndex(0, 8, 1, 0, 1, 0), 16u);
    // 128-bit display: y0 first.
    EXPECT_EQ(PixelIndex(0, 128, 1, 1, 1, 0), 3u);
}

TEST(CpuTilingPixelIndex, ThickTilesTakeTheirZBits) {
    // 32-bit thick: x0 y0 x1 z0 y1 z1 x2 y2.
    EXPECT_EQ(PixelIndex(4, 32, 4, 0, 0, 1), 8u);
    EXPECT_EQ(PixelIndex(4, 32, 4, 0, 0, 2), 32u);
    // Bit 8 is z2 only in extra-thick tiles.
    EXPECT_EQ(PixelIndex(4, 32, 8, 0, 0, 4), 256u);
    EXPECT_EQ(PixelIndex(4, 32, 4, 0, 0, 4), 0u);
}

TEST(CpuTilingPixelIndex, NinetySixBitTexelsOfEveryModeAreDistinct) {
    for (const std::uint32_t mode : {0u, 1u, 2u, 4u}) {
        const std::uint32_t depth = mode == 4 ? 4 : 1;
        std::vector<int> seen(256, 0);
        for (std::uint32_t z = 0; z < depth; ++z) {
            for (std::uint32_t y = 0; y < 8; ++y) {
                for (std::uint32_t x = 0; x < 8; ++x) {
                    ++seen.at(PixelIndex(mode, 96, depth, x, y, z));
                }
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64 * static_cast<int>(depth))
            << "micro-tile mode " << mode;
    }
}

struct HandCase {
    const char* what;
    Surface surface;
    std::uint32_t x, y, slice, pitch, height, sample;
    std::uint64_t address;
};

class CpuTilingAddress : public ::testing::TestWithParam<HandCase> {};

TEST_P(CpuTilingAddress, MatchesTheHandDerivedAddress) {
    const HandCase& c = GetParam();
    EXPECT_EQ(Address(c.surface, c.x, c.y, c.slice, c.pitch, c.height, c.sample), c.address)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    ArrayModeClasses, CpuTilingAddress,
    ::testing::Values(
        // 1D thin, 8 bits: the second micro tile (64 bytes on), index x0 y0 _ y1 = 11.
        HandCase{"1D thin", {THIN_1D_THIN, 8, 1, 0}, 9, 3, 0, 32, 8, 0, 75},
        // 1D thick, 32 bits: slice 5 is in the second thick slab (1024 bytes),
        // index x0 | z0 << 3 = 9, times 4 bytes.
        HandCase{"1D thick", {THICK_1D_THICK, 32, 1, 0}, 1, 0, 5, 8, 8, 0, 1060},
        // Depth micro tiling interleaves samples: sample 1 at 4 bytes, pixel 1 at 8.
        HandCase{"depth samples", {DEPTH_1D_THIN, 32, 2, 0}, 1, 0, 0, 8, 8, 1, 12},
        // Other micro tiling keeps sample planes: sample 1 after 64 texels.
        HandCase{"display samples", {DISPLAY_1D_THIN, 32, 2, 0}, 0, 0, 0, 8, 8, 1, 256},
        // 2D thin, 32 bits: 8 pipes (P8_32x32_16x16), 16 banks, macro tile 128 x 64.
        HandCase{"2D origin", {THIN_2D_THIN, 32, 1, 0}, 0, 0, 0, 128, 64, 0, 0},
        HandCase{"2D in tile", {THIN_2D_THIN, 32, 1, 0}, 1, 1, 0, 128, 64, 0, 12},
        HandCase{"2D next pipe", {THIN_2D_THIN, 32, 1, 0}, 8, 0, 0, 128, 64, 0, 256},
        // y3 flips pipe bit 0 and bank bit 3: 256 + (8 << 11).
        HandCase{"2D next bank", {THIN_2D_THIN, 32, 1, 0}, 0, 8, 0, 128, 64, 0, 16640},
        // Slice 1: 256 bytes on (above the pipe and bank bits) and bank rotation 7.
        HandCase{"2D slice rotation", {THIN_2D_THIN, 32, 1, 0}, 0, 0, 1, 128, 64, 0, 47104},
        // The bank swizzle is xored into the bank.
        HandCase{"2D bank swizzle", {THIN_2D_THIN, 32, 1, 3}, 0, 0, 0, 128, 64, 0, 3 << 11},
        // Depth 2D with a 64-byte tile split: (4, 0) is pixel 16, 64 bytes in,
        // the start of split slice 1, which rotates the bank by 9 and adds one
        // slice of 256 bytes; (2, 0), 16 bytes in, stays in split slice 0.
        HandCase{"tile split", {DEPTH_2D_THIN_64, 32, 1, 0}, 4, 0, 0, 256, 128, 0, 51200},
        HandCase{"before the split", {DEPTH_2D_THIN_64, 32, 1, 0}, 2, 0, 0, 256, 128, 0, 16},
        // PRT: the swizzles see x modulo the macro-tile pitch (128), so the
        // second macro tile keeps bank 0.
        HandCase{"PRT", {THIN_THIN_PRT, 32, 1, 0}, 128, 0, 0, 256, 128, 0, 65536},
        // 3D thin: slice 1 rotates the pipe by 3.
        HandCase{"3D slice rotation", {THIN_3D_THIN, 32, 1, 0}, 0, 0, 1, 128, 64, 0, 33536}));

TEST(CpuTilingRoundTrip, TileOfDetileGivesTheBytesBack) {
    // 2D thin 32-bit, two slices of one 128 x 64 macro tile.
    const Surface surface{THIN_2D_THIN, 32, 1, 5};
    const std::vector<Mip> mips{{128 * 64 * 4 * 2, 128, 64, 0}};
    std::vector<std::uint8_t> tiled(mips[0].size);
    std::mt19937 random{7};
    for (auto& byte : tiled) {
        byte = static_cast<std::uint8_t>(random());
    }
    const std::vector<std::uint8_t> linear = Detile(surface, mips, tiled);
    std::vector<std::uint8_t> again(tiled.size(), 0);
    Tile(surface, mips, linear, again);
    EXPECT_EQ(again, tiled);
}

} // namespace
} // namespace CpuTiling
