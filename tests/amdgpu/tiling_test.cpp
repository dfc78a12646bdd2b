// The GPU's tiling tables and the tile-split and macro-tile calculations.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {
namespace {

// The expected answers for one tile mode. The enum columns are plain numbers, so the test also
// pins the numeric value of each enumerator and not just its name.
struct TileModeRow {
    u32 value;
    std::string_view name;
    u32 array_mode;
    u32 micro_tile_mode;
    u32 pipe_config;
    u32 alt_pipe_config;
    u32 sample_split;
    u32 tile_split;
};

// Values 27 to 30 have no row because they are not modes. The sample_split column is the factor
// CalculateTileSplit applies to colour tiles, and tile_split is in bytes; the depth cases further
// down expect exactly that number.
constexpr TileModeRow kTileModes[] = {
    {0, "Depth2DThin64", 4, 2, 12, 16, 1, 64},
    {1, "Depth2DThin128", 4, 2, 12, 16, 1, 128},
    {2, "Depth2DThin256", 4, 2, 12, 16, 1, 256},
    {3, "Depth2DThin512", 4, 2, 12, 16, 1, 512},
    {4, "Depth2DThin1K", 4, 2, 12, 16, 1, 1024},
    {5, "Depth1DThin", 2, 2, 12, 16, 1, 64},
    {6, "Depth2DThinPrt256", 6, 2, 12, 16, 1, 256},
    {7, "Depth2DThinPrt1K", 6, 2, 12, 16, 1, 1024},
    {8, "DisplayLinearAligned", 1, 0, 12, 16, 1, 64},
    {9, "Display1DThin", 2, 0, 12, 16, 1, 64},
    {10, "Display2DThin", 4, 0, 12, 16, 2, 64},
    {11, "DisplayThinPrt", 5, 0, 10, 16, 2, 64},
    {12, "Display2DThinPrt", 6, 0, 12, 16, 2, 64},
    {13, "Thin1DThin", 2, 1, 12, 16, 1, 64},
    {14, "Thin2DThin", 4, 1, 12, 16, 2, 64},
    {15, "Thin3DThin", 12, 1, 10, 16, 2, 64},
    {16, "ThinThinPrt", 5, 1, 10, 16, 2, 64},
    {17, "Thin2DThinPrt", 6, 1, 12, 16, 2, 64},
    {18, "Thin3DThinPrt", 12, 1, 12, 16, 2, 64},
    {19, "Thick1DThick", 3, 4, 12, 16, 1, 64},
    {20, "Thick2DThick", 7, 4, 12, 16, 1, 64},
    {21, "Thick3DThick", 13, 4, 10, 16, 1, 64},
    {22, "ThickThickPrt", 9, 4, 10, 16, 1, 64},
    {23, "Thick2DThickPrt", 10, 4, 12, 16, 1, 64},
    {24, "Thick3DThickPrt", 15, 4, 10, 16, 1, 64},
    {25, "Thick2DXThick", 8, 4, 12, 16, 1, 64},
    {26, "Thick3DXThick", 14, 4, 10, 16, 1, 64},
    {31, "DisplayLinearGeneral", 0, 0, 0, 0, 1, 64},
};

// The rows hold no enumerators, so a mode is made by casting its value. The trace names the row in
// a failure, as the comparisons themselves only show numbers.
TEST(TileModes, EveryRowOfTheTable) {
    for (const TileModeRow& row : kTileModes) {
        const auto mode = static_cast<TileMode>(row.value);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NameOf(mode), row.name);
        EXPECT_EQ(static_cast<u32>(GetArrayMode(mode)), row.array_mode);
        EXPECT_EQ(static_cast<u32>(GetMicroTileMode(mode)), row.micro_tile_mode);
        EXPECT_EQ(static_cast<u32>(GetPipeConfig(mode)), row.pipe_config);
        EXPECT_EQ(static_cast<u32>(GetAltPipeConfig(mode)), row.alt_pipe_config);
        EXPECT_EQ(GetSampleSplit(mode), row.sample_split);
        EXPECT_EQ(GetTileSplitHw(mode), row.tile_split);
    }
}

// Covers the gap in the table (27 to 30), the first value past its end (32) and the largest u32.
// NameOf answers these with an empty name, unlike the column getters, which end the process.
TEST(TileModes, ValuesThatAreNotModesHaveNoName) {
    for (const u32 value : {27u, 28u, 29u, 30u, 32u, 0xFFFFFFFFu}) {
        EXPECT_EQ(NameOf(static_cast<TileMode>(value)), "") << value;
    }
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test program. It
// checks the exit code 23 and searches the child's error output for the text, which is why a part
// of the message is enough.
TEST(TileModesDeathTest, ColumnsOfANonModeStop) {
    EXPECT_EXIT(GetArrayMode(static_cast<TileMode>(27)), ::testing::ExitedWithCode(23),
                "Unreachable code!\nUnknown tile mode = 27");
    EXPECT_EXIT(GetTileSplitHw(static_cast<TileMode>(32)), ::testing::ExitedWithCode(23),
                "Unknown tile mode = 32");
    EXPECT_EXIT(GetSampleSplit(static_cast<TileMode>(30)), ::testing::ExitedWithCode(23),
                "Unknown tile mode = 30");
}

TEST(MacroTileModes, EveryRowOfTheTable) {
    struct Row {
        u32 bank_height, banks, aspect, alt_bank_height, alt_banks, alt_aspect;
    };
    // Indexed by macro tile mode. Rows 8 to 15 are the ones CalculateMacrotileMode picks for PRT
    // tile modes, as in its cases 11 and 7 below. Bank width has no column because it is 1 in
    // every row.
    constexpr Row rows[16] = {
        {4, 16, 4, 4, 8, 2}, {2, 16, 2, 4, 8, 2}, {1, 16, 2, 2, 8, 1}, {1, 16, 2, 2, 8, 1},
        {1, 8, 1, 1, 8, 1},  {1, 4, 1, 1, 8, 1},  {1, 2, 1, 1, 4, 1},  {1, 2, 1, 1, 2, 1},
        {8, 16, 4, 4, 16, 2}, {4, 16, 4, 4, 8, 2}, {2, 16, 2, 2, 8, 1}, {1, 16, 2, 1, 8, 1},
        {1, 8, 1, 1, 4, 1},  {1, 4, 1, 1, 4, 1},  {1, 2, 1, 1, 2, 1},  {1, 2, 1, 1, 2, 1},
    };
    for (u32 i = 0; i < 16; ++i) {
        const auto mode = static_cast<MacroTileMode>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(GetBankWidth(mode), 1u);
        EXPECT_EQ(GetBankHeight(mode), rows[i].bank_height);
        EXPECT_EQ(GetNumBanks(mode), rows[i].banks);
        EXPECT_EQ(GetMacrotileAspect(mode), rows[i].aspect);
        EXPECT_EQ(GetAltBankHeight(mode), rows[i].alt_bank_height);
        EXPECT_EQ(GetAltNumBanks(mode), rows[i].alt_banks);
        EXPECT_EQ(GetAltMacrotileAspect(mode), rows[i].alt_aspect);
    }
}

// 16 is the first value past the table. 0xFFFFFFFF is also what CalculateMacrotileMode gives when
// no row fits, so passing that result on to a getter unchecked ends the process. The message
// prints it unsigned, as 4294967295.
TEST(MacroTileModesDeathTest, SixteenAndAboveStop) {
    EXPECT_EXIT(GetNumBanks(static_cast<MacroTileMode>(16)), ::testing::ExitedWithCode(23),
                "Unreachable code!\nUnknown macro tile mode = 16");
    EXPECT_EXIT(GetBankWidth(static_cast<MacroTileMode>(0xFFFFFFFF)),
                ::testing::ExitedWithCode(23), "Unknown macro tile mode = 4294967295");
}

TEST(ArrayModes, MacroTilingPrtAndThickness) {
    // Pairs of array mode and thickness in slices. Modes that are not listed are expected to be 1
    // thick.
    const std::pair<u32, u32> thick[] = {{3, 4}, {7, 4}, {9, 4}, {10, 4}, {13, 4},
                                         {15, 4}, {8, 8}, {14, 8}};
    for (u32 value = 0; value < 16; ++value) {
        const auto mode = static_cast<ArrayMode>(value);
        SCOPED_TRACE(value);
        // Modes 0 to 3, the linear and 1D ones, are the only ones that are not macro tiled.
        // CalculateMacrotileMode refuses tile modes that use them.
        EXPECT_EQ(IsMacroTiled(mode), value >= 4);
        // The PRT modes are not one range, so they are listed. Mode 12 is not among them, although
        // the tile mode named Thin3DThinPrt uses it: the answer follows the array mode, not the
        // tile mode's name.
        const bool prt = value == 5 || value == 6 || value == 9 || value == 10 || value == 11 ||
                         value == 15;
        EXPECT_EQ(IsPrt(mode), prt);
        u32 thickness = 1;
        for (const auto& [v, t] : thick) {
            if (v == value) {
                thickness = t;
            }
        }
        EXPECT_EQ(GetMicroTileThickness(mode), thickness);
    }
}

// Each of the three functions must reject a value past 15 itself, so each is called with a
// different one and has to report that number.
TEST(ArrayModesDeathTest, SixteenAndAboveStop) {
    EXPECT_EXIT(IsMacroTiled(static_cast<ArrayMode>(16)), ::testing::ExitedWithCode(23),
                "Unreachable code!\nUnknown array mode = 16");
    EXPECT_EXIT(IsPrt(static_cast<ArrayMode>(20)), ::testing::ExitedWithCode(23),
                "Unknown array mode = 20");
    EXPECT_EXIT(GetMicroTileThickness(static_cast<ArrayMode>(99)), ::testing::ExitedWithCode(23),
                "Unknown array mode = 99");
}

TEST(PipeConfigs, PipeCounts) {
    EXPECT_EQ(GetPipeCount(PipeConfig::P2), 2u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_8x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_16x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P16), 16u);
    // Ties the enumerator to the 16 in the alt_pipe_config column of the tile mode table.
    EXPECT_EQ(static_cast<u32>(PipeConfig::P16), 16u);
}

// 11 lies between 10 and 12, which the tile mode table both uses, so a range check would not do:
// the function has to know the exact values.
TEST(PipeConfigsDeathTest, OtherValuesStop) {
    EXPECT_EXIT(GetPipeCount(static_cast<PipeConfig>(11)), ::testing::ExitedWithCode(23),
                "Unreachable code!\nUnknown pipe config = 11");
    EXPECT_EXIT(GetPipeCount(static_cast<PipeConfig>(4)), ::testing::ExitedWithCode(23),
                "Unknown pipe config = 4");
}

// For a micro-tile mode other than Depth, the split is the bytes of an 8x8 tile (8 * bpp *
// thickness) times the sample split, kept within 256 to 1024. Thick2DThick at 16 bpp gives 8 * 16
// * 4 * 1 = 512. Depth takes the table's value with no clamping, so 64 stays 64.
TEST(CalculateTileSplit, DepthUsesTheHardwareValueOthersAreClamped) {
    struct Case {
        TileMode tile_mode;
        u32 bpp;
        u32 expected;
    };
    const Case cases[] = {
        {TileMode::Depth2DThin64, 128, 64},    // depth: the table, whatever the size
        {TileMode::Depth2DThin1K, 8, 1024},
        {TileMode::Depth2DThinPrt256, 32, 256},
        {TileMode::Thin2DThin, 8, 256},        // 64 x 2 = 128 is raised to 256
        {TileMode::Thin2DThin, 16, 256},       // 128 x 2 = 256
        {TileMode::Thin2DThin, 32, 512},       // 256 x 2
        {TileMode::Thin2DThin, 64, 1024},      // 512 x 2
        {TileMode::Thin2DThin, 128, 1024},     // 1024 x 2 is cut to 1024
        {TileMode::Thin1DThin, 32, 256},       // sample split 1
        {TileMode::Thick2DThick, 8, 256},      // thickness 4: 256 x 1
        {TileMode::Thick2DThick, 16, 512},
        {TileMode::Thick2DXThick, 16, 1024},   // thickness 8: 1024
        {TileMode::DisplayLinearGeneral, 1, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", NameOf(c.tile_mode), c.bpp));
        // Here both modes come from the tile mode itself, so the three arguments agree; the calls
        // after the loop make them differ.
        EXPECT_EQ(CalculateTileSplit(c.tile_mode, GetArrayMode(c.tile_mode),
                                     GetMicroTileMode(c.tile_mode), c.bpp),
                  c.expected);
    }
    // The array and micro-tile modes given are the ones used.
    EXPECT_EQ(CalculateTileSplit(TileMode::Thin2DThin, ArrayMode::Array2DTiledThick,
                                 MicroTileMode::Thin, 32),
              1024u);
    // The micro-tile mode passed in chooses the depth path, even for a colour tile mode. The
    // result is then Thin2DThin's own table value, 64, where the Thin path gives 512 at 32 bpp.
    EXPECT_EQ(CalculateTileSplit(TileMode::Thin2DThin, ArrayMode::Array2DTiledThin1,
                                 MicroTileMode::Depth, 32),
              64u);
}

// The result is the base-2 logarithm of min(tile bytes * samples, tile split) / 64, plus 8 for a
// PRT mode. For Thin2DThinPrt at 32 bpp with 4 samples, min(256 * 4, 512) / 64 = 8, whose
// logarithm is 3, and 3 + 8 = 11. At 4 bpp the quotient is 0 and the result is 0xFFFFFFFF; adding
// 8 to that wraps round to 7 on a PRT mode.
TEST(CalculateMacrotileMode, ExamplesAndEdges) {
    struct Case {
        TileMode tile_mode;
        u32 bpp;
        u32 samples;
        u32 expected;
    };
    const Case cases[] = {
        {TileMode::Thin2DThin, 32, 1, 2},        // min(256, 512) / 64 = 4
        {TileMode::Depth2DThin64, 16, 1, 0},     // min(128, 64) / 64 = 1
        {TileMode::Thin2DThinPrt, 32, 4, 11},    // min(1024, 512) / 64 = 8, PRT
        {TileMode::Display2DThin, 8, 1, 0},      // min(64, 256) / 64 = 1
        {TileMode::Display2DThin, 128, 1, 4},    // min(1024, 1024) / 64 = 16
        {TileMode::Display2DThin, 128, 16, 4},   // the split bounds it
        {TileMode::Depth2DThin1K, 32, 8, 4},     // min(2048, 1024) / 64 = 16
        {TileMode::Thick2DThick, 16, 2, 3},      // min(1024, 512) / 64 = 8
        {TileMode::Thin2DThin, 4, 1, 0xFFFFFFFF}, // 32 / 64 = 0: no row
        {TileMode::Thin2DThinPrt, 4, 1, 7},      // the same on a PRT mode
        {TileMode::Thin3DThin, 64, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", NameOf(c.tile_mode), c.bpp, c.samples));
        // Compared as a number because 0xFFFFFFFF is an expected result and is not one of the
        // sixteen macro tile modes.
        EXPECT_EQ(static_cast<u32>(CalculateMacrotileMode(c.tile_mode, c.bpp, c.samples)),
                  c.expected);
    }
}

// The accepted cases above use 1, 2, 4, 8 and 16 samples. 3 lies between two of those, 0 is below
// them and 32 is the next power of two.
TEST(CalculateMacrotileModeDeathTest, BadArgumentsStop) {
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 3), ::testing::ExitedWithCode(23),
                "Assertion Failed!\nInvalid sample count 3");
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 0), ::testing::ExitedWithCode(23),
                "Invalid sample count 0");
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 32),
                ::testing::ExitedWithCode(23), "Invalid sample count 32");
    // The valid bpp range ends at 128, which the cases above accept; 0 and 129 are the nearest
    // values outside it.
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin2DThin, 0, 1), ::testing::ExitedWithCode(23),
                "Invalid bpp 0");
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin2DThin, 129, 1),
                ::testing::ExitedWithCode(23), "Invalid bpp 129");
    // Thin1DThin has array mode 2, which is not macro tiled, so there is no macro tile mode to
    // give.
    EXPECT_EXIT(CalculateMacrotileMode(TileMode::Thin1DThin, 32, 1), ::testing::ExitedWithCode(23),
                "Assertion Failed!\nTile mode not macro tiled");
    // A value that is not a tile mode stops with the table lookup's message, not with one of the
    // assertions above.
    EXPECT_EXIT(CalculateMacrotileMode(static_cast<TileMode>(27), 32, 1),
                ::testing::ExitedWithCode(23), "Unknown tile mode = 27");
}

} // namespace
} // namespace AmdGpu
