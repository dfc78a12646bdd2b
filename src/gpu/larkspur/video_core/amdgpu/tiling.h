#pragma once

// The GPU's fixed tiling tables: the properties of every tile mode, macro-tile
// mode, array mode and pipe configuration, and the tile-split and macro-tile
// mode calculations built on them. The texture cache, the tiling code, the
// pipeline layer and the rasterizer all read these. Every function is a pure
// lookup; a value outside its table is a fatal stop.

#include <string_view>

#include "common/types.h"

namespace AmdGpu {

/// The tiling index of a surface (5-bit). 27 to 30 are not tile modes.
enum class TileMode : u32 {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

/// The hardware's ARRAY_MODE: how a surface's elements are laid out.
enum class ArrayMode : u32 {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

/// The element order inside one 8 x 8 micro tile.
enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Rotated = 3,
    Thick = 4,
};

/// The pipe configurations the console's tile modes use.
enum class PipeConfig : u32 {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16 = 16,
};

/// Index of a row of the macro-tile table (0 to 15); 0xFFFFFFFF from
/// CalculateMacrotileMode when no row fits.
enum class MacroTileMode : u32 {};

/// The tile mode's name; empty for a value that is not a tile mode.
std::string_view NameOf(TileMode mode);

// Columns of the tile-mode table; a value that is not a tile mode is a fatal
// stop.
ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
PipeConfig GetPipeConfig(TileMode mode);
PipeConfig GetAltPipeConfig(TileMode mode);
u32 GetSampleSplit(TileMode mode);
/// The hardware tile split of depth surfaces, in bytes.
u32 GetTileSplitHw(TileMode mode);

// Columns of the macro-tile table (base and alternative tiling); values of 16
// or more are a fatal stop.
u32 GetBankWidth(MacroTileMode mode);
u32 GetBankHeight(MacroTileMode mode);
u32 GetNumBanks(MacroTileMode mode);
u32 GetMacrotileAspect(MacroTileMode mode);
u32 GetAltBankHeight(MacroTileMode mode);
u32 GetAltNumBanks(MacroTileMode mode);
u32 GetAltMacrotileAspect(MacroTileMode mode);

// Array-mode properties; values of 16 or more are a fatal stop.
bool IsMacroTiled(ArrayMode mode);
bool IsPrt(ArrayMode mode);
u32 GetMicroTileThickness(ArrayMode mode);

/// Pipes of a configuration; any other value is a fatal stop.
u32 GetPipeCount(PipeConfig config);

/// Bytes of one tile split: the hardware value for depth micro tiling, else
/// one micro tile times the sample split, kept within 256 to 1024.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_tile_mode,
                       u32 bpp);

/// The macro-tile mode of a macro-tiled surface with bpp bits per pixel and
/// num_samples samples (a power of two up to 16). Bad arguments are a fatal
/// stop.
MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples);

} // namespace AmdGpu
