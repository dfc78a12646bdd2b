#pragma once

// A reference tiler and detiler on the CPU, for checking the GPU's: GCN
// micro- and macro-tiled addressing written afresh from the hardware tables
// (tile modes, macro-tile modes) and the address library's formulas, sharing
// nothing with the renderer's tables or shaders.
//
// The linear side holds the given mips one after another, each as many bytes
// as in the tiled layout, rows of `pitch` texels, slice after slice, the
// samples of a texel next to each other.

#include <cstdint>
#include <span>
#include <vector>

namespace CpuTiling {

/// What addressing needs of a surface.
struct Surface {
    std::uint32_t tile_mode = 0;  ///< the hardware's tiling index
    std::uint32_t bits = 32;      ///< per texel (per 4x4 block when block-compressed)
    std::uint32_t samples = 1;
    std::uint32_t bank_swizzle = 0;
};

/// One mip in the tiled layout: bytes, padded pitch and height in texels
/// (blocks), offset from the surface's start.
struct Mip {
    std::uint32_t size = 0;
    std::uint32_t pitch = 0;
    std::uint32_t height = 0;
    std::uint32_t offset = 0;
};

/// Columns of the tile-mode table.
std::uint32_t ArrayModeOf(std::uint32_t tile_mode);
std::uint32_t MicroModeOf(std::uint32_t tile_mode);

/// Index of a pixel inside its micro tile.
std::uint32_t PixelIndex(std::uint32_t micro_mode, std::uint32_t bits, std::uint32_t thickness,
                         std::uint32_t x, std::uint32_t y, std::uint32_t z);

/// Byte address of a sample of (x, y, slice) inside a mip of pitch x height.
std::uint64_t Address(const Surface& surface, std::uint32_t x, std::uint32_t y,
                      std::uint32_t slice, std::uint32_t pitch, std::uint32_t height,
                      std::uint32_t sample);

/// The linear bytes of the mips (their sizes summed).
std::vector<std::uint8_t> Detile(const Surface& surface, std::span<const Mip> mips,
                                 std::span<const std::uint8_t> tiled);
/// `tiled` with the texels of the mips written from the linear bytes.
void Tile(const Surface& surface, std::span<const Mip> mips, std::span<const std::uint8_t> linear,
          std::span<std::uint8_t> tiled);

} // namespace CpuTiling
