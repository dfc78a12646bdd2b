#pragma once

// Detiling on the host, for a device that is itself the CPU: the conversion
// the tiling shaders make, from the same TilingInfo and specialisation
// parameters and with the same arithmetic, for the layouts games upload most
// (one sample, thin micro tiles, no tile split, 8 to 128 bits but not 96).
// A micro tile is moved row by row as fixed-size runs: texels that lie next
// to each other both in the tile and in the row (two of them in thin tiles,
// up to eight in display tiles); thin 8-, 16- and 32-bit tiles as 16-byte
// loads, shuffles and stores (whole 32-bit macro tiles by 32-byte stores
// where the CPU has AVX2, chosen at run time). Tiles whose rows are shorter
// than a cache line are put together side by side first, so that every
// linear line is written whole. The address of each tile is computed once, from parts hoisted out
// of the row and column loops (the pipe and bank bits are XORs of a column
// and a row part); the scattered tiles of a macro-tiled row are prefetched a
// few ahead. It runs on the calling thread. Texels the shaders skip (past
// the pitch, the mip's bytes or the level's texels) are left alone here too.

#include <span>

#include "common/types.h"
#include "video_core/texture_cache/tile_manager.h"

namespace VideoCore::HostTiling {

/// The widest moves that whole 32-bit macro tiles take where their lines stay
/// in the caches: 16-byte ones (SSE2, every x86-64 CPU) or 32-byte ones
/// (AVX2, where the CPU has it: the default there). Every choice writes the
/// same bytes.
enum class Moves : u8 { Bytes16, Bytes32 };

/// Whether this CPU (and this build) has the moves.
bool Supports(Moves moves);

/// The moves of the calls from now on, on every thread (for tests that take
/// each in turn); false, changing nothing, where Supports is false.
bool UseMoves(Moves moves);

/// The moves the calls take.
Moves CurrentMoves();

/// True when Detile converts an image of these parameters and texel width
/// (bits per block for a block-compressed image).
bool Handles(const TilingParameters& params, u32 bits);

/// Writes the linear bytes of the described mips of `tiled` into `linear`,
/// as the detiling shader of these parameters would. Bytes past either span
/// are neither read nor written. `params` must be one that Handles accepts.
void Detile(const TilingInfo& tiling, const TilingParameters& params, u32 bits,
            std::span<const u8> tiled, std::span<u8> linear);

} // namespace VideoCore::HostTiling
