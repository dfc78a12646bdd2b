/*
 * Works out on the CPU where each texel of a tiled surface lies, and copies mip chains between
 * tiled and linear memory by that. Tile and Detile both go through ForEachTexel, which walks the
 * texels in linear order and asks Address for the tiled place of each one. Address finds the texel
 * inside its 8 x 8 micro tile with PixelIndex, then either adds a plain tile offset or, for
 * macro-tiled modes, spreads the data over pipes and banks with MacroOf, Pipe and Bank. The tables
 * are constant and no call leaves state behind; a bad tile mode throws.
 */
#include "texture_cache/cpu_tiling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace CpuTiling {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The tile-mode table: array mode, micro-tile mode, pipe configuration,
// sample split, hardware tile split. Rows 27 to 30 are not tile modes.
struct ModeRow {
    u32 array_mode;
    // Chooses the element order: 0 display, 1 and 2 thin, 4 thick. Mode 2 also keeps the samples
    // of a pixel together and takes its split from tile_split_hw.
    u32 micro_mode;
    u32 pipe_config;
    // Enters the tile split for micro modes other than 2; tile_split_hw, in bytes, is read for
    // mode 2 only.
    u32 sample_split;
    u32 tile_split_hw;
};
// Row() knows these rows by the array mode 99. It must never get past Row(), since THICKNESS has
// 16 entries.
constexpr ModeRow NOT_A_MODE{99, 99, 99, 0, 0};
constexpr std::array<ModeRow, 32> MODES{{
    {4, 2, 12, 1, 64},   {4, 2, 12, 1, 128},  {4, 2, 12, 1, 256}, {4, 2, 12, 1, 512},
    {4, 2, 12, 1, 1024}, {2, 2, 12, 1, 64},   {6, 2, 12, 1, 256}, {6, 2, 12, 1, 1024},
    {1, 0, 12, 1, 64},   {2, 0, 12, 1, 64},   {4, 0, 12, 2, 64},  {5, 0, 10, 2, 64},
    {6, 0, 12, 2, 64},   {2, 1, 12, 1, 64},   {4, 1, 12, 2, 64},  {12, 1, 10, 2, 64},
    {5, 1, 10, 2, 64},   {6, 1, 12, 2, 64},   {12, 1, 12, 2, 64}, {3, 4, 12, 1, 64},
    {7, 4, 12, 1, 64},   {13, 4, 10, 1, 64},  {9, 4, 10, 1, 64},  {10, 4, 12, 1, 64},
    {15, 4, 10, 1, 64},  {8, 4, 12, 1, 64},   {14, 4, 10, 1, 64}, NOT_A_MODE,
    NOT_A_MODE,          NOT_A_MODE,          NOT_A_MODE,         {0, 0, 0, 1, 64},
}};

// The macro-tile table (base tiling): bank height, banks, aspect; bank width
// is always 1.
struct MacroRow {
    // Counted in micro tiles, like the bank width. A larger aspect makes the macro tile wider and
    // lower by the same factor.
    u32 bank_height;
    u32 banks;
    u32 aspect;
};
// Indexed by log2(tile bytes / 64), with the second half for the modes of IsPrtMode(). MacroOf
// caps tile bytes at 1024, so it reaches rows 0 to 4 and 8 to 12.
constexpr std::array<MacroRow, 16> MACRO_MODES{{
    {4, 16, 4}, {2, 16, 2}, {1, 16, 2}, {1, 16, 2}, {1, 8, 1}, {1, 4, 1}, {1, 2, 1}, {1, 2, 1},
    {8, 16, 4}, {4, 16, 4}, {2, 16, 2}, {1, 16, 2}, {1, 8, 1}, {1, 4, 1}, {1, 2, 1}, {1, 2, 1},
}};

// Micro-tile thickness by array mode.
constexpr std::array<u32, 16> THICKNESS{1, 1, 1, 4, 1, 1, 1, 4, 8, 4, 4, 1, 1, 4, 8, 4};

// Every use of the mode table comes through here, so an array mode taken from the result is a
// valid index into THICKNESS. 31 passes; 27 to 30, and 32 and above, throw.
const ModeRow& Row(u32 tile_mode) {
    if (tile_mode >= MODES.size() || MODES[tile_mode].array_mode == 99) {
        throw std::invalid_argument("not a tile mode");
    }
    return MODES[tile_mode];
}

bool IsMacro(u32 array_mode) {
    return array_mode >= 4;
}

// These modes use the second half of the macro table, and their pipe and bank pattern starts anew
// in each macro tile.
bool IsPrtMode(u32 array_mode) {
    return array_mode == 5 || array_mode == 6 || array_mode == 9 || array_mode == 10 ||
           array_mode == 11 || array_mode == 15;
}

bool Is3D(u32 array_mode) {
    return array_mode == 12 || array_mode == 13 || array_mode == 14;
}

u32 BitOf(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

// The element orders, bit 0 first: a letter and a bit number per bit.
constexpr std::string_view THIN_ORDER = "x0y0x1y1x2y2";
// One order per column of WidthColumn(), 8 to 128 bits. At 32 bits, x = 3 and y = 1 set x0, x1 and
// y0, the lowest three bits, which gives element 7.
constexpr std::array<std::string_view, 5> DISPLAY_ORDERS{
    "x0x1x2y1y0y2", "x0x1x2y0y1y2", "x0x1y0x2y1y2", "x0y0x1x2y1y2", "y0x0x1x2y1y2"};
// Eight bits address the 256 elements of a tile four slices thick. PixelIndex adds the third z bit
// for tiles of eight.
constexpr std::array<std::string_view, 5> THICK_ORDERS{
    "x0y0x1y1z0z1x2y2", "x0y0x1y1z0z1x2y2", "x0y0x1z0y1z1x2y2", "x0y0z0x1y1z1x2y2",
    "x0y0z0x1y1z1x2y2"};
// 96-bit texels: the thin order, and in thick tiles the z bits above it.
constexpr std::string_view THICK_96_ORDER = "x0y0x1y1x2y2z0z1";

u32 WidthColumn(u32 bits) {
    switch (bits) {
    case 8:
        return 0;
    case 16:
        return 1;
    case 32:
        return 2;
    case 64:
        return 3;
    case 128:
        return 4;
    default:
        throw std::invalid_argument("no element order for this width");
    }
}

// Only the coordinate bits named in the order are read, so callers can pass surface coordinates
// without reducing them to the tile. In THIN_ORDER x = 5, y = 3 gives 1 + 2 + 8 + 16 = 27, and so
// does x = 13, y = 3.
u32 Assemble(std::string_view order, u32 x, u32 y, u32 z) {
    u32 index = 0;
    for (size_t i = 0; i < order.size(); i += 2) {
        const u32 bit = static_cast<u32>(order[i + 1] - '0');
        const u32 value = order[i] == 'x' ? x : order[i] == 'y' ? y : z;
        index |= BitOf(value, bit) << (i / 2);
    }
    return index;
}

struct Macro {
    u32 array_mode;
    u32 pipes;
    u32 pipe_bits;
    u32 pipe_config;
    u32 bank_width;
    u32 bank_height;
    u32 banks;
    u32 bank_bits;
    u32 aspect;
    u32 tile_split;
};

u32 TileSplitOf(u32 tile_mode, u32 bits) {
    const ModeRow& row = Row(tile_mode);
    if (row.micro_mode == 2) {
        return row.tile_split_hw;
    }
    // The bytes that sample_split samples take in one micro tile (64 texels / 8 bits = 8), held
    // between 256 and 1024. With a sample split of 2, 32-bit thin texels give 512, and 8-bit ones
    // give 128, raised to 256.
    const u32 split = row.sample_split * bits * THICKNESS[row.array_mode] * 8;
    return std::clamp(split, 256u, 1024u);
}

Macro MacroOf(const Surface& s) {
    const ModeRow& row = Row(s.tile_mode);
    Macro m{};
    m.array_mode = row.array_mode;
    m.pipe_config = row.pipe_config;
    m.pipes = row.pipe_config == 0 ? 2 : 8;
    m.pipe_bits = row.pipe_config == 0 ? 1 : 3;
    m.tile_split = TileSplitOf(s.tile_mode, s.bits);
    const u32 thickness = THICKNESS[row.array_mode];
    // Picks the macro row by the size of a tile after splitting. One 32-bit sample in a thin tile
    // takes 256 bytes; 256 / 64 = 4, so the row is 2. The 768 bytes of a 96-bit tile give 12,
    // rounded down to row 3.
    const u32 tile_bytes = std::min(s.samples * s.bits * thickness * 8, m.tile_split);
    // log2, rounded down: 96-bit texels give tiles of 12 x 64 bytes.
    u32 mode = static_cast<u32>(std::bit_width(tile_bytes / 64)) - 1;
    if (IsPrtMode(row.array_mode)) {
        mode += 8;
    }
    const MacroRow& macro = MACRO_MODES.at(mode);
    m.bank_width = 1;
    m.bank_height = macro.bank_height;
    m.banks = macro.banks;
    // The bank counts in the table are powers of two, so the trailing zeros are the log2: 16 banks
    // take 4 bits.
    m.bank_bits = static_cast<u32>(std::countr_zero(macro.banks));
    m.aspect = macro.aspect;
    return m;
}

u32 Pipe(const Macro& m, u32 x, u32 y, u32 slice, u32 thickness) {
    const u32 tx = x >> 3;
    const u32 ty = y >> 3;
    u32 bits[3] = {0, 0, 0};
    switch (m.pipe_config) {
    case 0:
        bits[0] = BitOf(tx, 0) ^ BitOf(ty, 0);
        break;
    case 10:
        bits[0] = BitOf(tx, 1) ^ BitOf(ty, 0) ^ BitOf(tx, 2);
        bits[1] = BitOf(tx, 0) ^ BitOf(ty, 1);
        bits[2] = BitOf(tx, 2) ^ BitOf(ty, 2);
        break;
    case 12:
        bits[0] = BitOf(tx, 0) ^ BitOf(ty, 0) ^ BitOf(tx, 1);
        bits[1] = BitOf(tx, 1) ^ BitOf(ty, 1);
        bits[2] = BitOf(tx, 2) ^ BitOf(ty, 2);
        break;
    default:
        break;
    }
    u32 pipe = bits[0] + 2 * bits[1] + 4 * bits[2];
    if (Is3D(m.array_mode)) {
        const u32 step = std::max(1u, m.pipes / 2 - 1);
        // Each depth slice turns the pipes further. With 8 pipes the step is 3, so slices 1, 2 and
        // 3 of a thin surface XOR with 3, 6 and 1; the mask keeps the result a valid pipe.
        pipe ^= (step * (slice / thickness)) & (m.pipes - 1);
    }
    return pipe;
}

u32 Bank(const Macro& m, const Surface& s, u32 x, u32 y, u32 slice, u32 thickness,
         u32 split_slice) {
    // A bank covers one micro tile on each pipe before the next column begins, so with 8 pipes and
    // bank width 1 tx steps every 64 pixels.
    const u32 tx = (x >> 3) / (m.bank_width * m.pipes);
    const u32 ty = (y >> 3) / m.bank_height;
    // X(n) and Y(n) count bits from 3, the first above the micro tile, so X(3) is the lowest bit
    // of tx.
    const auto X = [tx](u32 n) { return BitOf(tx, n - 3); };
    const auto Y = [ty](u32 n) { return BitOf(ty, n - 3); };
    u32 bank = 0;
    switch (m.banks) {
    case 16:
        bank = (X(3) ^ Y(6)) | (X(4) ^ Y(5) ^ Y(6)) << 1 | (X(5) ^ Y(4)) << 2 |
               (X(6) ^ Y(3)) << 3;
        break;
    case 8:
        bank = (X(3) ^ Y(5)) | (X(4) ^ Y(4) ^ Y(5)) << 1 | (X(5) ^ Y(3)) << 2;
        break;
    case 4:
        bank = (X(3) ^ Y(4)) | (X(4) ^ Y(3)) << 1;
        break;
    case 2:
        bank = X(3) ^ Y(3);
        break;
    default:
        break;
    }
    u32 slice_rotation = 0;
    const u32 depth_slice = slice / thickness;
    if (m.array_mode == 4 || m.array_mode == 7 || m.array_mode == 8) {
        slice_rotation = (m.banks / 2 - 1) * depth_slice;
    } else if (Is3D(m.array_mode)) {
        // Multiplied before dividing, so the bank moves on only when the pipe rotation has gone
        // round: with 8 pipes, slice 3 gives 9 / 8 = 1.
        slice_rotation = std::max(1u, m.pipes / 2 - 1) * depth_slice / m.pipes;
    }
    u32 split_rotation = 0;
    if (m.array_mode == 4 || m.array_mode == 6 || m.array_mode == 11 || m.array_mode == 12) {
        split_rotation = (m.banks / 2 + 1) * split_slice;
    }
    // The swizzle and the slice rotation are added, the split rotation is XORed in, and the sum
    // may pass the bank count, so the mask has to come last.
    return ((bank ^ (s.bank_swizzle + slice_rotation)) ^ split_rotation) & (m.banks - 1);
}

// Bits of the sample and of the pixel inside a micro tile of `tile_bits`.
u64 ElementBits(u32 micro_mode, const Surface& s, u32 thickness, u32 x, u32 y, u32 slice,
                u32 sample, u64 tile_bits) {
    const u64 p = PixelIndex(micro_mode, s.bits, thickness, x, y, slice);
    // Mode 2 stores all samples of a pixel side by side; the others store one whole sample plane
    // after another. For 32-bit texels with 4 samples, sample 1 of pixel 5 is at bit 32 + 5 * 128
    // = 672 here, and at 2048 + 160 = 2208 otherwise.
    if (micro_mode == 2) {
        return u64{sample} * s.bits + p * s.bits * s.samples;
    }
    return u64{sample} * (tile_bits / s.samples) + p * s.bits;
}

// Walks every texel of the mips in linear order: fn(linear byte, tiled byte).
template <typename F>
void ForEachTexel(const Surface& s, std::span<const Mip> mips, u64 tiled_size, F&& fn) {
    const u32 bytes = s.bits / 8;
    u64 linear = 0;
    for (const Mip& mip : mips) {
        const u64 texels = mip.size / bytes;
        const u64 per_slice = u64{mip.pitch} * mip.height * s.samples;
        // A mip with no pitch or height has no slices, which also avoids dividing by zero. Rows
        // are walked to the pitch, so padding columns are copied too.
        const u64 slices = per_slice == 0 ? 0 : texels / per_slice;
        for (u32 slice = 0; slice < slices; ++slice) {
            for (u32 y = 0; y < mip.height; ++y) {
                for (u32 x = 0; x < mip.pitch; ++x) {
                    for (u32 sample = 0; sample < s.samples; ++sample) {
                        const u64 address =
                            Address(s, x, y, slice, mip.pitch, mip.height, sample);
                        if (address >= mip.size) {
                            throw std::out_of_range("texel outside its mip");
                        }
                        // Rounded down to a whole texel: with 12-byte texels, byte 256 becomes
                        // 252. Places that are already multiples stay as they are.
                        const u64 tiled = (mip.offset + address) / bytes * bytes;
                        if (tiled + bytes > tiled_size) {
                            throw std::out_of_range("texel outside the surface");
                        }
                        fn(linear, tiled);
                        // The linear side is packed: each mip follows the last texel of the one
                        // before, and mip.offset applies to the tiled side only.
                        linear += bytes;
                    }
                }
            }
        }
    }
}

} // namespace

u32 ArrayModeOf(u32 tile_mode) {
    return Row(tile_mode).array_mode;
}

u32 MicroModeOf(u32 tile_mode) {
    return Row(tile_mode).micro_mode;
}

u32 PixelIndex(u32 micro_mode, u32 bits, u32 thickness, u32 x, u32 y, u32 z) {
    // Handled before the switch because WidthColumn() has no column for 96 bits and would throw.
    if (bits == 96) {
        if (micro_mode != 4) {
            return Assemble(THIN_ORDER, x, y, z);
        }
        const u32 index = Assemble(THICK_96_ORDER, x, y, z);
        return thickness == 8 ? index | BitOf(z, 2) << 8 : index;
    }
    switch (micro_mode) {
    case 0:
        return Assemble(DISPLAY_ORDERS[WidthColumn(bits)], x, y, z);
    case 1:
    case 2:
        return Assemble(THIN_ORDER, x, y, z);
    case 4: {
        const u32 index = Assemble(THICK_ORDERS[WidthColumn(bits)], x, y, z);
        // The order string holds only z0 and z1, so in a tile eight slices thick z2 goes on top as
        // bit 8: slices 4 to 7 use elements 256 to 511.
        return thickness == 8 ? index | BitOf(z, 2) << 8 : index;
    }
    default:
        throw std::invalid_argument("micro-tile mode");
    }
}

u64 Address(const Surface& s, u32 x, u32 y, u32 slice, u32 pitch, u32 height, u32 sample) {
    const ModeRow& row = Row(s.tile_mode);
    const u32 thickness = THICKNESS[row.array_mode];
    const u64 tile_bits = 64ull * thickness * s.bits * s.samples;
    const u64 element = ElementBits(row.micro_mode, s, thickness, x, y, slice, sample, tile_bits) / 8;
    if (!IsMacro(row.array_mode)) {
        const u64 slice_bytes = (u64{pitch} * height * thickness * s.bits * s.samples + 7) / 8;
        // Micro tiles lie row by row. With pitch 64 and thin 32-bit texels, x = 20, y = 9 is in
        // tile 1 * 8 + 2 = 10, so it starts from byte 2560.
        const u64 tile_index = u64{y / 8} * (pitch / 8) + x / 8;
        return (slice / thickness) * slice_bytes + tile_index * (tile_bits / 8) + element;
    }
    const Macro m = MacroOf(s);
    u64 tile_bytes = tile_bits / 8;
    u64 in_tile = element;
    u32 split_slices = 1;
    u32 split_slice = 0;
    // A thin tile larger than the split is cut into pieces, each stored in a slice of its own.
    // 1024 bytes with a split of 512 make two pieces, and byte 700 is byte 188 of the second.
    // Thick tiles are not cut.
    if (tile_bytes > m.tile_split && thickness == 1) {
        split_slices = static_cast<u32>(tile_bytes / m.tile_split);
        split_slice = static_cast<u32>(in_tile / m.tile_split);
        in_tile %= m.tile_split;
        tile_bytes = m.tile_split;
    }
    const u32 macro_pitch = 8 * m.bank_width * m.pipes * m.aspect;
    const u32 macro_height = 8 * m.bank_height * m.banks / m.aspect;
    // The share of a macro tile that falls to one bank of one pipe, since `total` counts bytes
    // within that bank; pipe and bank are put in at the end.
    const u64 macro_bytes =
        tile_bytes * (macro_pitch / 8) * (macro_height / 8) / (m.pipes * m.banks);
    const u64 across = pitch / macro_pitch;
    const u64 slice_bytes = across * (height / macro_height) * macro_bytes;
    const u64 total = slice_bytes * (split_slice + u64{split_slices} * (slice / thickness)) +
                      (u64{y / macro_height} * across + x / macro_pitch) * macro_bytes + in_tile +
                      (u64{(y / 8) % m.bank_height} * m.bank_width +
                       ((x / 8) / m.pipes) % m.bank_width) *
                          tile_bytes;
    u32 px = x;
    u32 py = y;
    if (IsPrtMode(row.array_mode)) {
        px %= macro_pitch;
        py %= macro_height;
    }
    const u64 pipe = Pipe(m, px, py, slice, thickness);
    const u64 bank = Bank(m, s, px, py, slice, thickness, split_slice);
    // The low 8 bits of `total` stay, then come the pipe, the bank and the rest of `total`. With 8
    // pipes and 16 banks, total 700, pipe 5 and bank 3 give 188 + 1280 + 6144 + 65536 = 73148.
    return (total % 256) + (pipe << 8) + (bank << (8 + m.pipe_bits)) +
           ((total / 256) << (8 + m.pipe_bits + m.bank_bits));
}

std::vector<std::uint8_t> Detile(const Surface& s, std::span<const Mip> mips,
                                 std::span<const std::uint8_t> tiled) {
    u64 size = 0;
    for (const Mip& mip : mips) {
        size += mip.size;
    }
    std::vector<std::uint8_t> linear(size);
    const u32 bytes = s.bits / 8;
    ForEachTexel(s, mips, tiled.size(), [&](u64 at, u64 from) {
        std::memcpy(linear.data() + at, tiled.data() + from, bytes);
    });
    return linear;
}

// The reverse of Detile(), with the two offsets swapped in the copy. `linear` must hold all texels
// of the mips, as only the tiled side is range-checked. Tiled bytes that no texel maps to keep
// their value, and a throw part way leaves the earlier texels written.
void Tile(const Surface& s, std::span<const Mip> mips, std::span<const std::uint8_t> linear,
          std::span<std::uint8_t> tiled) {
    const u32 bytes = s.bits / 8;
    ForEachTexel(s, mips, tiled.size(), [&](u64 from, u64 at) {
        std::memcpy(tiled.data() + at, linear.data() + from, bytes);
    });
}

} // namespace CpuTiling
