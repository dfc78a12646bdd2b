/*
 * Answers questions about GPU tiling from two constant tables, one indexed by tile mode and one by
 * macro-tile mode. The public getters go through a checked row lookup and return one column, while
 * the array-mode predicates and the thickness work on the raw enum number. CalculateMacrotileMode
 * ties the two tables together: it reads a tile mode's row, derives a tile split, and turns the
 * resulting size into a row index for the macro-tile getters. There is no mutable state, so the
 * calls may come in any order.
 */
#include "video_core/amdgpu/tiling.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/assert.h"

namespace AmdGpu {

namespace {

struct TileModeRow {
    std::string_view name; ///< empty for a value that is not a tile mode
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    PipeConfig pipe_config;
    PipeConfig alt_pipe_config;
    u32 sample_split;
    u32 tile_split_hw;
};

using A = ArrayMode;
using M = MicroTileMode;
constexpr PipeConfig P2 = PipeConfig::P2;
constexpr PipeConfig P8a = PipeConfig::P8_32x32_8x16;
constexpr PipeConfig P8b = PipeConfig::P8_32x32_16x16;
constexpr PipeConfig P16 = PipeConfig::P16;
// Its zeroed array mode equals ArrayLinearGeneral, a valid value, so the empty name is the one
// field that marks such a row as unused.
constexpr TileModeRow NONE{};

// The row position is the numeric TileMode value, so rows must stay in enum order and the gap at
// 27 to 30 must stay filled, or DisplayLinearGeneral would no longer sit at 31.
constexpr std::array<TileModeRow, 32> TILE_MODES = {{
    {"Depth2DThin64", A::Array2DTiledThin1, M::Depth, P8b, P16, 1, 64},
    {"Depth2DThin128", A::Array2DTiledThin1, M::Depth, P8b, P16, 1, 128},
    {"Depth2DThin256", A::Array2DTiledThin1, M::Depth, P8b, P16, 1, 256},
    {"Depth2DThin512", A::Array2DTiledThin1, M::Depth, P8b, P16, 1, 512},
    {"Depth2DThin1K", A::Array2DTiledThin1, M::Depth, P8b, P16, 1, 1024},
    {"Depth1DThin", A::Array1DTiledThin1, M::Depth, P8b, P16, 1, 64},
    {"Depth2DThinPrt256", A::ArrayPrt2DTiledThin1, M::Depth, P8b, P16, 1, 256},
    {"Depth2DThinPrt1K", A::ArrayPrt2DTiledThin1, M::Depth, P8b, P16, 1, 1024},
    {"DisplayLinearAligned", A::ArrayLinearAligned, M::Display, P8b, P16, 1, 64},
    {"Display1DThin", A::Array1DTiledThin1, M::Display, P8b, P16, 1, 64},
    {"Display2DThin", A::Array2DTiledThin1, M::Display, P8b, P16, 2, 64},
    {"DisplayThinPrt", A::ArrayPrtTiledThin1, M::Display, P8a, P16, 2, 64},
    {"Display2DThinPrt", A::ArrayPrt2DTiledThin1, M::Display, P8b, P16, 2, 64},
    {"Thin1DThin", A::Array1DTiledThin1, M::Thin, P8b, P16, 1, 64},
    {"Thin2DThin", A::Array2DTiledThin1, M::Thin, P8b, P16, 2, 64},
    {"Thin3DThin", A::Array3DTiledThin1, M::Thin, P8a, P16, 2, 64},
    {"ThinThinPrt", A::ArrayPrtTiledThin1, M::Thin, P8a, P16, 2, 64},
    {"Thin2DThinPrt", A::ArrayPrt2DTiledThin1, M::Thin, P8b, P16, 2, 64},
    {"Thin3DThinPrt", A::Array3DTiledThin1, M::Thin, P8b, P16, 2, 64},
    {"Thick1DThick", A::Array1DTiledThick, M::Thick, P8b, P16, 1, 64},
    {"Thick2DThick", A::Array2DTiledThick, M::Thick, P8b, P16, 1, 64},
    {"Thick3DThick", A::Array3DTiledThick, M::Thick, P8a, P16, 1, 64},
    {"ThickThickPrt", A::ArrayPrtTiledThick, M::Thick, P8a, P16, 1, 64},
    {"Thick2DThickPrt", A::ArrayPrt2DTiledThick, M::Thick, P8b, P16, 1, 64},
    {"Thick3DThickPrt", A::ArrayPrt3DTiledThick, M::Thick, P8a, P16, 1, 64},
    {"Thick2DXThick", A::Array2DTiledXThick, M::Thick, P8b, P16, 1, 64},
    {"Thick3DXThick", A::Array3DTiledXThick, M::Thick, P8a, P16, 1, 64},
    NONE,
    NONE,
    NONE,
    NONE,
    {"DisplayLinearGeneral", A::ArrayLinearGeneral, M::Display, P2, P2, 1, 64},
}};

struct MacroTileRow {
    u32 bank_height;
    u32 num_banks;
    u32 macrotile_aspect;
    u32 alt_bank_height;
    u32 alt_num_banks;
    u32 alt_macrotile_aspect;
};

// Indexed by MacroTileMode. CalculateMacrotileMode adds 8 for PRT array modes, so the table is two
// halves of eight rows, and moving a row changes which surfaces get it.
constexpr std::array<MacroTileRow, 16> MACRO_TILE_MODES = {{
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 4, 8, 2},
    {1, 16, 2, 2, 8, 1},
    {1, 16, 2, 2, 8, 1},
    {1, 8, 1, 1, 8, 1},
    {1, 4, 1, 1, 8, 1},
    {1, 2, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {8, 16, 4, 4, 16, 2},
    {4, 16, 4, 4, 8, 2},
    {2, 16, 2, 2, 8, 1},
    {1, 16, 2, 1, 8, 1},
    {1, 8, 1, 1, 4, 1},
    {1, 4, 1, 1, 4, 1},
    {1, 2, 1, 1, 2, 1},
    {1, 2, 1, 1, 2, 1},
}};

const TileModeRow& TileModeOf(TileMode mode) {
    const auto index = static_cast<u32>(mode);
    // The range test must come first, because the name test already reads the table. Values 27 to
    // 30 pass the first test and are caught by the second.
    if (index >= TILE_MODES.size() || TILE_MODES[index].name.empty()) [[unlikely]] {
        UNREACHABLE_MSG("Unknown tile mode = {}", index);
    }
    return TILE_MODES[index];
}

const MacroTileRow& MacroTileModeOf(MacroTileMode mode) {
    const auto index = static_cast<u32>(mode);
    if (index >= MACRO_TILE_MODES.size()) [[unlikely]] {
        UNREACHABLE_MSG("Unknown macro tile mode = {}", index);
    }
    return MACRO_TILE_MODES[index];
}

// Gives the raw number that the predicates below compare with literals. ArrayMode fills 0 to 15
// without gaps, so one bound check is enough.
u32 ArrayModeIndex(ArrayMode mode) {
    const auto index = static_cast<u32>(mode);
    if (index >= 16) [[unlikely]] {
        UNREACHABLE_MSG("Unknown array mode = {}", index);
    }
    return index;
}

} // namespace

// Unlike the other tile-mode getters this skips TileModeOf, so an invalid value yields an empty
// name instead of a fatal stop. The views point at string literals and stay valid for the whole
// run.
std::string_view NameOf(TileMode mode) {
    const auto index = static_cast<u32>(mode);
    return index < TILE_MODES.size() ? TILE_MODES[index].name : std::string_view{};
}

ArrayMode GetArrayMode(TileMode mode) {
    return TileModeOf(mode).array_mode;
}

MicroTileMode GetMicroTileMode(TileMode mode) {
    return TileModeOf(mode).micro_tile_mode;
}

PipeConfig GetPipeConfig(TileMode mode) {
    return TileModeOf(mode).pipe_config;
}

PipeConfig GetAltPipeConfig(TileMode mode) {
    return TileModeOf(mode).alt_pipe_config;
}

u32 GetSampleSplit(TileMode mode) {
    return TileModeOf(mode).sample_split;
}

u32 GetTileSplitHw(TileMode mode) {
    return TileModeOf(mode).tile_split_hw;
}

u32 GetBankWidth(MacroTileMode mode) {
    // Called for its range check alone. The width is 1 for each row and so has no column, but a
    // bad mode still stops here as it does in the sibling getters.
    MacroTileModeOf(mode);
    return 1;
}

u32 GetBankHeight(MacroTileMode mode) {
    return MacroTileModeOf(mode).bank_height;
}

u32 GetNumBanks(MacroTileMode mode) {
    return MacroTileModeOf(mode).num_banks;
}

u32 GetMacrotileAspect(MacroTileMode mode) {
    return MacroTileModeOf(mode).macrotile_aspect;
}

u32 GetAltBankHeight(MacroTileMode mode) {
    return MacroTileModeOf(mode).alt_bank_height;
}

u32 GetAltNumBanks(MacroTileMode mode) {
    return MacroTileModeOf(mode).alt_num_banks;
}

u32 GetAltMacrotileAspect(MacroTileMode mode) {
    return MacroTileModeOf(mode).alt_macrotile_aspect;
}

// Relies on the enum order: 0 to 3 are the linear and 1D modes, and the 2D, 3D and PRT modes start
// at 4.
bool IsMacroTiled(ArrayMode mode) {
    return ArrayModeIndex(mode) >= 4;
}

bool IsPrt(ArrayMode mode) {
    switch (ArrayModeIndex(mode)) {
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 15:
        return true;
    default:
        return false;
    }
}

// Depth in slices of one micro tile: 4 for the Thick modes, 8 for the XThick ones, and 1 for
// linear and Thin1 modes. Both size calculations below multiply by it.
u32 GetMicroTileThickness(ArrayMode mode) {
    switch (ArrayModeIndex(mode)) {
    case 3:
    case 7:
    case 9:
    case 10:
    case 13:
    case 15:
        return 4;
    case 8:
    case 14:
        return 8;
    default:
        return 1;
    }
}

u32 GetPipeCount(PipeConfig config) {
    // There is no default case, so a compiler can warn when a new PipeConfig lacks one. Values
    // outside the enum fall through to the stop below.
    switch (config) {
    case PipeConfig::P2:
        return 2;
    case PipeConfig::P8_32x32_8x16:
    case PipeConfig::P8_32x32_16x16:
        return 8;
    case PipeConfig::P16:
        return 16;
    }
    UNREACHABLE_MSG("Unknown pipe config = {}", static_cast<u32>(config));
}

u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp) {
    // Depth takes its split straight from the table, so bpp and array_mode do not matter here and
    // the clamp is not applied: Depth2DThin64 gives 64, below the lower limit used for other
    // surfaces.
    if (micro_tile_mode == MicroTileMode::Depth) {
        return GetTileSplitHw(tile_mode);
    }
    // One 8 x 8 micro tile of one sample.
    const u32 micro_tile_bytes = GetMicroTileThickness(array_mode) * bpp * 8;
    // For Thin2DThin, whose sample split is 2, 32 bpp gives 256 * 2 = 512. At 8 bpp the product
    // 128 is raised to 256, and at 128 bpp 2048 is cut to 1024.
    return std::clamp(micro_tile_bytes * GetSampleSplit(tile_mode), 256u, 1024u);
}

// The row is the log2 of how many 64-byte units one micro tile fills, counting its samples but
// never more than the tile split. Thin2DThin at 32 bpp with 4 samples has 1024 bytes and a split
// of 512, so 512 / 64 = 8 units and row 3.
MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples) {
    ASSERT_MSG(num_samples >= 1 && num_samples <= 16 && std::has_single_bit(num_samples),
               "Invalid sample count {}", num_samples);
    ASSERT_MSG(bpp >= 1 && bpp <= 128, "Invalid bpp {}", bpp);
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    ASSERT_MSG(IsMacroTiled(array_mode), "Tile mode not macro tiled");

    // 64 pixels of bpp bits make bpp * 8 bytes per slice, so bpp stays in bits and no division can
    // round small formats down to zero.
    const u32 micro_tile_bytes = GetMicroTileThickness(array_mode) * bpp * 8;
    const u32 sample_tile_bytes = micro_tile_bytes * num_samples;
    const u32 tile_split =
        CalculateTileSplit(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp);
    // floor(log2(x)), which is -1 for x = 0; PRT modes use the rows from 8 on.
    const u32 tiles = std::min(sample_tile_bytes, tile_split) / 64;
    // The split is at most 1024 bytes, or 16 units, so the log2 ends at 4 and PRT rows at 12.
    // Thin2DThinPrt at 32 bpp with one sample has 4 units and gets 2 + 8 = 10. A non-PRT thin
    // surface at 4 bpp with one sample has 32 bytes and 0 units; the unsigned subtraction then
    // wraps to 0xFFFFFFFF, which MacroTileModeOf refuses.
    const u32 mode = static_cast<u32>(std::bit_width(tiles)) - 1 + (IsPrt(array_mode) ? 8 : 0);
    return static_cast<MacroTileMode>(mode);
}

} // namespace AmdGpu
