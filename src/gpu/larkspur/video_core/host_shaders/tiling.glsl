// Conversion between the console GPU's tiled image layouts and linear rows,
// one invocation per micro tile of a slice of a mip. The
// addressing is that of AMD's GCN address library: the element order inside
// an 8 x 8 micro tile (ComputePixelIndexWithinMicroTile), micro-tiled
// addresses (ComputeSurfaceAddrFromCoordMicroTiled) and macro-tiled ones with
// pipe and bank swizzles (ComputeSurfaceAddrFromCoordMacroTiled,
// ComputePipeFromCoord, ComputeBankFromCoord).
//
// The including source defines TEXEL (the buffer element of one texel) and
// BITS_PER_PIXEL, and enables the storage extension that TEXEL needs; the
// build defines MACRO_TILED for the macro-tiled variant.
//
// Binding 0 is always the tiled side, binding 1 the linear side; IS_TILER
// decides which one is written. The linear side holds the described mips one
// after another, each as many bytes as in the tiled layout, rows of `pitch`
// texels; the samples of a texel lie next to each other.

#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_control_flow_attributes : require

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#ifdef MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 0;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 2;
layout(constant_id = 9) const uint NUM_BANK_BITS = 1;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 64;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 1;

const uint NUM_PIPES = PIPE_CONFIG == 0u ? 2u : 8u;
const uint NUM_PIPE_BITS = PIPE_CONFIG == 0u ? 1u : 3u;
#endif

const uint MICRO_TILE_DISPLAY = 0u;
const uint MICRO_TILE_DEPTH = 2u;
const uint MICRO_TILE_THICK = 4u;
const uint BYTES_PER_PIXEL = BITS_PER_PIXEL / 8u;

struct MipInfo {
    uint size;
    uint pitch;
    uint height;
    uint offset;
};

layout(set = 0, binding = 0, scalar) buffer TiledData {
    TEXEL tiled_data[];
};

layout(set = 0, binding = 1, scalar) buffer LinearData {
    TEXEL linear_data[];
};

layout(set = 0, binding = 2, scalar) uniform TilingInfo {
    uint bank_swizzle;
    uint num_slices;
    uint num_mips;
    MipInfo mips[16];
} info;

uint Bit(uint value, uint bit) {
    return (value >> bit) & 1u;
}

// Bits of x, y and z listed from bit 0 upward.
uint Bits6(uint b0, uint b1, uint b2, uint b3, uint b4, uint b5) {
    return b0 | (b1 << 1) | (b2 << 2) | (b3 << 3) | (b4 << 4) | (b5 << 5);
}

uint ComputePixelIndexWithinMicroTile(uint x, uint y, uint z) {
    const uint x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const uint y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    const uint z0 = Bit(z, 0), z1 = Bit(z, 1), z2 = Bit(z, 2);
    // 96-bit texels take the thin order in every mode; thick tiles put the
    // z bits above it, so that no two texels of a tile share an index.
    if (BITS_PER_PIXEL == 96u) {
        uint index = Bits6(x0, y0, x1, y1, x2, y2);
        if (MICRO_TILE_MODE == MICRO_TILE_THICK) {
            index |= (z0 << 6) | (z1 << 7);
            if (MICRO_TILE_THICKNESS == 8u) {
                index |= z2 << 8;
            }
        }
        return index;
    }
    if (MICRO_TILE_MODE == MICRO_TILE_DISPLAY) {
        switch (BITS_PER_PIXEL) {
        case 8u:
            return Bits6(x0, x1, x2, y1, y0, y2);
        case 16u:
            return Bits6(x0, x1, x2, y0, y1, y2);
        case 32u:
            return Bits6(x0, x1, y0, x2, y1, y2);
        case 64u:
            return Bits6(x0, y0, x1, x2, y1, y2);
        default:
            return Bits6(y0, x0, x1, x2, y1, y2);
        }
    }
    if (MICRO_TILE_MODE == MICRO_TILE_THICK) {
        uint index;
        switch (BITS_PER_PIXEL) {
        case 8u:
        case 16u:
            index = Bits6(x0, y0, x1, y1, z0, z1) | (x2 << 6) | (y2 << 7);
            break;
        case 32u:
            index = Bits6(x0, y0, x1, z0, y1, z1) | (x2 << 6) | (y2 << 7);
            break;
        default:
            index = Bits6(x0, y0, z0, x1, y1, z1) | (x2 << 6) | (y2 << 7);
            break;
        }
        if (MICRO_TILE_THICKNESS == 8u) {
            index |= z2 << 8;
        }
        return index;
    }
    return Bits6(x0, y0, x1, y1, x2, y2);
}

// Byte offset of (sample, pixel) inside one micro tile of `micro_tile_bytes`.
uint ElementOffset(uint x, uint y, uint slice, uint sample_index, uint micro_tile_bytes) {
    const uint pixel_index = ComputePixelIndexWithinMicroTile(x, y, slice);
    uint sample_offset;
    uint pixel_offset;
    if (MICRO_TILE_MODE == MICRO_TILE_DEPTH) {
        sample_offset = sample_index * BITS_PER_PIXEL;
        pixel_offset = pixel_index * BITS_PER_PIXEL * NUM_SAMPLES;
    } else {
        sample_offset = sample_index * (micro_tile_bytes * 8u / NUM_SAMPLES);
        pixel_offset = pixel_index * BITS_PER_PIXEL;
    }
    return (sample_offset + pixel_offset) / 8u;
}

#ifndef MACRO_TILED

uint ComputeSurfaceAddrFromCoordMicroTiled(uint x, uint y, uint slice, uint pitch, uint height,
                                           uint sample_index) {
    const uint thickness = MICRO_TILE_THICKNESS;
    const uint slice_bytes =
        (pitch * height * thickness * BITS_PER_PIXEL * NUM_SAMPLES + 7u) / 8u;
    const uint micro_tile_bytes = 64u * thickness * BITS_PER_PIXEL * NUM_SAMPLES / 8u;
    const uint slice_offset = (slice / thickness) * slice_bytes;
    const uint micro_tile_offset = ((y / 8u) * (pitch / 8u) + x / 8u) * micro_tile_bytes;
    return slice_offset + micro_tile_offset +
           ElementOffset(x, y, slice, sample_index, micro_tile_bytes);
}

// The address of the tile's first byte: the micro-tiled address without the
// element offset, the same for every texel of the tile.
uint MicroTileBase(uint x, uint y, uint slice, uint pitch, uint height) {
    const uint thickness = MICRO_TILE_THICKNESS;
    const uint slice_bytes =
        (pitch * height * thickness * BITS_PER_PIXEL * NUM_SAMPLES + 7u) / 8u;
    const uint micro_tile_bytes = 64u * thickness * BITS_PER_PIXEL * NUM_SAMPLES / 8u;
    return (slice / thickness) * slice_bytes + ((y / 8u) * (pitch / 8u) + x / 8u) * micro_tile_bytes;
}

#else

uint ComputePipeFromCoord(uint x, uint y, uint slice) {
    const uint tx = x / 8u;
    const uint ty = y / 8u;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    uint p0 = 0u, p1 = 0u, p2 = 0u;
    if (PIPE_CONFIG == 0u) {
        p0 = x3 ^ y3;
    } else if (PIPE_CONFIG == 10u) {
        p0 = x4 ^ y3 ^ x5;
        p1 = x3 ^ y4;
        p2 = x5 ^ y5;
    } else if (PIPE_CONFIG == 12u) {
        p0 = x3 ^ y3 ^ x4;
        p1 = x4 ^ y4;
        p2 = x5 ^ y5;
    }
    uint pipe = p0 | (p1 << 1) | (p2 << 2);
    // The 3D array modes rotate the pipe from slice to slice.
    if (ARRAY_MODE == 12u || ARRAY_MODE == 13u || ARRAY_MODE == 14u) {
        pipe ^= (max(1u, NUM_PIPES / 2u - 1u) * (slice / MICRO_TILE_THICKNESS)) &
                (NUM_PIPES - 1u);
    }
    return pipe;
}

uint ComputeBankFromCoord(uint x, uint y, uint slice, uint tile_split_slice) {
    const uint tx = (x / 8u) / (BANK_WIDTH * NUM_PIPES);
    const uint ty = (y / 8u) / BANK_HEIGHT;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
    uint b0 = 0u, b1 = 0u, b2 = 0u, b3 = 0u;
    if (NUM_BANKS == 16u) {
        b0 = x3 ^ y6;
        b1 = x4 ^ y5 ^ y6;
        b2 = x5 ^ y4;
        b3 = x6 ^ y3;
    } else if (NUM_BANKS == 8u) {
        b0 = x3 ^ y5;
        b1 = x4 ^ y4 ^ y5;
        b2 = x5 ^ y3;
    } else if (NUM_BANKS == 4u) {
        b0 = x3 ^ y4;
        b1 = x4 ^ y3;
    } else if (NUM_BANKS == 2u) {
        b0 = x3 ^ y3;
    }
    uint bank = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
    uint slice_rotation = 0u;
    if (ARRAY_MODE == 4u || ARRAY_MODE == 7u || ARRAY_MODE == 8u) {
        slice_rotation = (NUM_BANKS / 2u - 1u) * (slice / MICRO_TILE_THICKNESS);
    } else if (ARRAY_MODE == 12u || ARRAY_MODE == 13u || ARRAY_MODE == 14u) {
        slice_rotation =
            max(1u, NUM_PIPES / 2u - 1u) * (slice / MICRO_TILE_THICKNESS) / NUM_PIPES;
    }
    uint tile_split_rotation = 0u;
    if (ARRAY_MODE == 4u || ARRAY_MODE == 6u || ARRAY_MODE == 11u || ARRAY_MODE == 12u) {
        tile_split_rotation = (NUM_BANKS / 2u + 1u) * tile_split_slice;
    }
    return ((bank ^ (info.bank_swizzle + slice_rotation)) ^ tile_split_rotation) &
           (NUM_BANKS - 1u);
}

bool IsPrt() {
    return ARRAY_MODE == 5u || ARRAY_MODE == 6u || ARRAY_MODE == 9u || ARRAY_MODE == 10u ||
           ARRAY_MODE == 11u || ARRAY_MODE == 15u;
}

uint ComputeSurfaceAddrFromCoordMacroTiled(uint x, uint y, uint slice, uint pitch, uint height,
                                           uint sample_index) {
    const uint thickness = MICRO_TILE_THICKNESS;
    uint micro_tile_bytes = 64u * thickness * BITS_PER_PIXEL * NUM_SAMPLES / 8u;
    uint element_offset = ElementOffset(x, y, slice, sample_index, micro_tile_bytes);
    uint slices_per_tile = 1u;
    uint tile_split_slice = 0u;
    if (micro_tile_bytes > TILE_SPLIT_BYTES && thickness == 1u) {
        slices_per_tile = micro_tile_bytes / TILE_SPLIT_BYTES;
        tile_split_slice = element_offset / TILE_SPLIT_BYTES;
        element_offset %= TILE_SPLIT_BYTES;
        micro_tile_bytes = TILE_SPLIT_BYTES;
    }
    const uint macro_tile_pitch = 8u * BANK_WIDTH * NUM_PIPES * MACRO_TILE_ASPECT;
    const uint macro_tile_height = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_tile_bytes = micro_tile_bytes * (macro_tile_pitch / 8u) *
                                  (macro_tile_height / 8u) / (NUM_PIPES * NUM_BANKS);
    const uint macro_tiles_per_row = pitch / macro_tile_pitch;
    const uint macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    const uint slice_bytes = macro_tiles_per_row * (height / macro_tile_height) * macro_tile_bytes;
    const uint slice_offset =
        slice_bytes * (tile_split_slice + slices_per_tile * (slice / thickness));
    const uint tile_row_index = (y / 8u) % BANK_HEIGHT;
    const uint tile_column_index = ((x / 8u) / NUM_PIPES) % BANK_WIDTH;
    const uint tile_offset = (tile_row_index * BANK_WIDTH + tile_column_index) * micro_tile_bytes;
    const uint total = slice_offset + macro_tile_offset + element_offset + tile_offset;
    if (IsPrt()) {
        x %= macro_tile_pitch;
        y %= macro_tile_height;
    }
    const uint pipe = ComputePipeFromCoord(x, y, slice);
    const uint bank = ComputeBankFromCoord(x, y, slice, tile_split_slice);
    return (total & 255u) | (pipe << 8) | (bank << (8u + NUM_PIPE_BITS)) |
           ((total >> 8) << (8u + NUM_PIPE_BITS + NUM_BANK_BITS));
}

const uint MACRO_MICRO_TILE_BYTES = 64u * MICRO_TILE_THICKNESS * BITS_PER_PIXEL * NUM_SAMPLES / 8u;
// Without a tile split, only the element offset differs between the texels of
// a micro tile: the rest of the sum and the pipe and bank bits are the tile's.
const bool MACRO_TILE_SPLIT = MACRO_MICRO_TILE_BYTES > TILE_SPLIT_BYTES && MICRO_TILE_THICKNESS == 1u;

// The macro-tiled sum of the tile at (x, y) without its element offset.
uint MacroTileBase(uint x, uint y, uint slice, uint pitch, uint height) {
    const uint thickness = MICRO_TILE_THICKNESS;
    const uint micro_tile_bytes = MACRO_MICRO_TILE_BYTES;
    const uint macro_tile_pitch = 8u * BANK_WIDTH * NUM_PIPES * MACRO_TILE_ASPECT;
    const uint macro_tile_height = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_tile_bytes = micro_tile_bytes * (macro_tile_pitch / 8u) *
                                  (macro_tile_height / 8u) / (NUM_PIPES * NUM_BANKS);
    const uint macro_tiles_per_row = pitch / macro_tile_pitch;
    const uint macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    const uint slice_bytes = macro_tiles_per_row * (height / macro_tile_height) * macro_tile_bytes;
    const uint slice_offset = slice_bytes * (slice / thickness);
    const uint tile_row_index = (y / 8u) % BANK_HEIGHT;
    const uint tile_column_index = ((x / 8u) / NUM_PIPES) % BANK_WIDTH;
    const uint tile_offset = (tile_row_index * BANK_WIDTH + tile_column_index) * micro_tile_bytes;
    return slice_offset + macro_tile_offset + tile_offset;
}

// The pipe and bank bits of the tile at (x, y), in their address places.
uint MacroTilePipeBank(uint x, uint y, uint slice) {
    if (IsPrt()) {
        x %= 8u * BANK_WIDTH * NUM_PIPES * MACRO_TILE_ASPECT;
        y %= 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    }
    return (ComputePipeFromCoord(x, y, slice) << 8) |
           (ComputeBankFromCoord(x, y, slice, 0u) << (8u + NUM_PIPE_BITS));
}

uint MacroAddress(uint total, uint pipe_bank) {
    return (total & 255u) | pipe_bank | ((total >> 8) << (8u + NUM_PIPE_BITS + NUM_BANK_BITS));
}

#endif

// One invocation converts one micro tile (8 x 8 texels, all samples) of one
// slice of one mip: the divisions by the pitch, the height and the tile
// counts are paid once per tile, and the texel loops have constant trip
// counts, so the in-tile parts of the addresses fold to constants.
void main() {
    uint tile = gl_GlobalInvocationID.x;
    uint mip = 0u;
    uint mip_texel = 0u;
    uint tiles_x = 0u;
    uint tiles_per_slice = 0u;
    uint mip_texels = 0u;
    while (mip < info.num_mips) {
        mip_texels = info.mips[mip].size / BYTES_PER_PIXEL;
        tiles_x = (info.mips[mip].pitch + 7u) >> 3;
        tiles_per_slice = tiles_x * ((info.mips[mip].height + 7u) >> 3);
        const uint slice_texels = info.mips[mip].pitch * info.mips[mip].height * NUM_SAMPLES;
        const uint slices = slice_texels == 0u ? 0u : (mip_texels + slice_texels - 1u) / slice_texels;
        const uint mip_tiles = tiles_per_slice * slices;
        if (tile < mip_tiles) {
            break;
        }
        tile -= mip_tiles;
        mip_texel += mip_texels;
        ++mip;
    }
    // Past the described mips there is nothing to convert.
    if (mip >= info.num_mips) {
        return;
    }
    const uint pitch = info.mips[mip].pitch;
    const uint height = info.mips[mip].height;
    const uint mip_size = info.mips[mip].size;
    const uint mip_offset = info.mips[mip].offset;
    const uint slice = tile / tiles_per_slice;
    const uint in_slice = tile - slice * tiles_per_slice;
    const uint tile_y = in_slice / tiles_x;
    const uint x0 = (in_slice - tile_y * tiles_x) * 8u;
    const uint y0 = tile_y * 8u;
#ifdef MACRO_TILED
    const uint tile_base = MacroTileBase(x0, y0, slice, pitch, height);
    const uint pipe_bank = MacroTilePipeBank(x0, y0, slice);
#else
    const uint tile_base = MicroTileBase(x0, y0, slice, pitch, height);
    const uint micro_tile_bytes = 64u * MICRO_TILE_THICKNESS * BITS_PER_PIXEL * NUM_SAMPLES / 8u;
#endif
    [[unroll]] for (uint yy = 0u; yy < 8u; ++yy) {
        const uint y = y0 + yy;
        if (y >= height) {
            break;
        }
        const uint row_texel = ((slice * height + y) * pitch + x0) * NUM_SAMPLES;
        [[unroll]] for (uint xx = 0u; xx < 8u; ++xx) {
            const uint x = x0 + xx;
            [[unroll]] for (uint sample_index = 0u; sample_index < NUM_SAMPLES; ++sample_index) {
                const uint texel = row_texel + xx * NUM_SAMPLES + sample_index;
                if (x >= pitch || texel >= mip_texels) {
                    continue;
                }
#ifdef MACRO_TILED
                uint address;
                if (MACRO_TILE_SPLIT) {
                    address = ComputeSurfaceAddrFromCoordMacroTiled(x, y, slice, pitch, height, sample_index);
                } else {
                    address = MacroAddress(
                        tile_base + ElementOffset(xx, yy, slice, sample_index, MACRO_MICRO_TILE_BYTES),
                        pipe_bank);
                }
#else
                const uint address =
                    tile_base + ElementOffset(xx, yy, slice, sample_index, micro_tile_bytes);
#endif
                // A level smaller than one macro tile is padded to micro tiles only, and
                // the macro-tiled swizzle can place its texels past the level's bytes:
                // those are not read or written elsewhere. Detiled, they are zero, so
                // that every linear texel is written.
                if (address >= mip_size) {
                    if (IS_TILER == 0u) {
                        linear_data[mip_texel + texel] = TEXEL(0);
                    }
                    continue;
                }
                const uint tiled_index = (mip_offset + address) / BYTES_PER_PIXEL;
                const uint linear_index = mip_texel + texel;
                if (IS_TILER != 0u) {
                    tiled_data[tiled_index] = linear_data[linear_index];
                } else {
                    linear_data[linear_index] = tiled_data[tiled_index];
                }
            }
        }
    }
}
