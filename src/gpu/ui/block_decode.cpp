// BC1 and BC7 block decoding and the console's tiled block order.

#include <algorithm>
#include <cstring>
#include <utility>

#include "gpu/ui/game_art.h"

namespace QmGameArt {
namespace {

// BC7 modes 0..7: subsets, partition bits, rotation bits, index-selection
// bits, colour bits, alpha bits, p-bits per endpoint, p-bits per subset,
// bits of the first and of the second index set.
struct Bc7Mode {
    int subsets;
    int partition_bits;
    int rotation_bits;
    int selection_bits;
    int color_bits;
    int alpha_bits;
    // Used as yes/no flags, and no mode sets both: either each endpoint has its own extra low bit,
    // or the two endpoints of a subset share one.
    int endpoint_pbits;
    int shared_pbits;
    int index_bits;
    // Zero except in modes 4 and 5, which store separate indices for colour and alpha.
    int index2_bits;
};

// The row number is the mode. Each row must account for all 128 bits of a block: mode 0 takes 1
// mode bit, 4 partition bits, 72 colour bits (3 subsets x 2 endpoints x 3 channels x 4), 6 p-bits
// and 45 index bits (16 x 3, less one for each of 3 anchors).
constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two-subset partitions: bit i set when pixel i belongs to subset 1.
constexpr std::uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset partitions: the subset of each pixel, row by row.
constexpr std::uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// Anchor pixel of subset 1 of the two-subset partitions.
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2,  8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};

// Anchor pixels of subsets 1 and 2 of the three-subset partitions.
constexpr std::uint8_t kAnchor3a[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3, 8,  15, 3,  3,
    6,  10, 5,  8,  8,  6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3, 15, 5,
    15, 15, 15, 15, 3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
// Each anchor must lie in its own subset: partition 0 has anchors 3 and 15, and its row in
// kPartitions3 gives pixel 3 to subset 1 and pixel 15 to subset 2.
constexpr std::uint8_t kAnchor3b[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Interpolation weights in 64ths, picked by a pixel's index. The first is 0 and the last 64, so
// the extreme indices reproduce the endpoints exactly.
constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const std::uint8_t* WeightsFor(int bits) {
    // Any width other than 2 or 3 gets the 16-entry table; the modes use only widths 2, 3 and 4.
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Reads the 128 bits of a block from bit 0 of byte 0 upwards.
class BlockBits {
public:
    explicit BlockBits(const std::uint8_t* block) {
        // memcpy allows a block at any alignment. Taking byte 0 as the lowest bits relies on a
        // little-endian host.
        std::memcpy(&lo_, block, 8);
        std::memcpy(&hi_, block + 8, 8);
    }

    // Returns the next count bits, first bit lowest, and moves on. Fields are read strictly in
    // stream order, so a Take that is left out or moved shifts every later field of the block.
    unsigned Take(int count) {
        if (count == 0) {
            return 0;
        }
        std::uint64_t value;
        if (pos_ >= 64) {
            value = hi_ >> (pos_ - 64);
        } else if (pos_ + count <= 64) {
            value = lo_ >> pos_;
        } else {
            // The field straddles the two words: at position 62 with count 5, two bits come from
            // lo_ and three from hi_, moved up by 2. Position 64 and above went to the first
            // branch, so neither shift reaches the undefined width of 64.
            value = (lo_ >> pos_) | (hi_ << (64 - pos_));
        }
        pos_ += count;
        return static_cast<unsigned>(value & ((1u << count) - 1));
    }

    void Skip(int count) { pos_ += count; }

private:
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
    int pos_ = 0;
};

std::uint8_t Widen(unsigned value, int bits) {
    // Fills the freed low bits with the value's own top bits, so that 0 stays 0 and the maximum
    // becomes 255. For 5 bits, 21 gives 168 | 5 = 173, and 31 gives 248 | 7 = 255. Works for
    // widths 4 to 8, as a smaller one would make the right shift negative; at 8 the value is
    // unchanged.
    return static_cast<std::uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

std::uint8_t Blend(unsigned e0, unsigned e1, unsigned weight) {
    // Adding 32, half of 64, rounds to nearest: endpoints 10 and 20 with weight 21 give (430 + 420
    // + 32) >> 6 = 13. Two byte endpoints cannot exceed 255 here.
    return static_cast<std::uint8_t>(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

} // namespace

// Reads exactly 8 bytes, two RGB565 colours and then sixteen 2-bit indices, and returns 16 RGBA
// pixels of four bytes each, row by row. The caller must guarantee the 8 bytes.
Block DecodeBc1Block(const std::uint8_t* block8) {
    std::uint16_t c[2];
    std::memcpy(c, block8, 4);
    std::uint32_t indices;
    std::memcpy(&indices, block8 + 4, 4);
    std::uint8_t colors[4][4];
    for (int i = 0; i < 2; ++i) {
        const unsigned r5 = c[i] >> 11, g6 = (c[i] >> 5) & 0x3F, b5 = c[i] & 0x1F;
        colors[i][0] = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
        colors[i][1] = static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4));
        colors[i][2] = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
        colors[i][3] = 255;
    }
    for (int ch = 0; ch < 3; ++ch) {
        const unsigned a = colors[0][ch], b = colors[1][ch];
        // The order of the two raw 16-bit colours selects the palette. When the first is larger
        // there are two blends at thirds: channel values 255 and 0 give 170 and 85. Otherwise,
        // equality included, there is one midpoint (128 for the same pair) and a black fourth
        // entry.
        if (c[0] > c[1]) {
            colors[2][ch] = static_cast<std::uint8_t>((2 * a + b) / 3);
            colors[3][ch] = static_cast<std::uint8_t>((a + 2 * b) / 3);
        } else {
            colors[2][ch] = static_cast<std::uint8_t>((a + b + 1) / 2);
            colors[3][ch] = 0;
        }
    }
    colors[2][3] = 255;
    // In the three-colour case index 3 means a fully transparent pixel, so its alpha is 0 as well
    // as its colour.
    colors[3][3] = c[0] > c[1] ? 255 : 0;
    Block out;
    for (int i = 0; i < 16; ++i) {
        // Pixel 0 uses the lowest two index bits and pixel 15 the highest two.
        std::memcpy(&out[i * 4], colors[(indices >> (2 * i)) & 3], 4);
    }
    return out;
}

// Reads exactly 16 bytes and returns pixels in the same layout as DecodeBc1Block. The fields are
// taken in the order the format stores them: partition, rotation, selection, endpoints, p-bits,
// indices.
Block DecodeBc7Block(const std::uint8_t* block16) {
    Block out{};
    // This test also protects the next step: __builtin_ctz is undefined for 0.
    if (block16[0] == 0) {
        return out;  // no valid mode: transparent black
    }
    // The mode is the number of zero bits below the lowest set bit: a first byte of 0x40 is mode
    // 6. The mode field itself is mode + 1 bits long, hence the Skip below.
    const int mode = __builtin_ctz(block16[0]);
    const Bc7Mode& m = kBc7Modes[mode];
    BlockBits bits(block16);
    bits.Skip(mode + 1);
    const unsigned partition = bits.Take(m.partition_bits);
    const unsigned rotation = bits.Take(m.rotation_bits);
    const unsigned selection = bits.Take(m.selection_bits);

    // endpoints[subset][0 or 1][channel]
    unsigned endpoints[3][2][4] = {};
    // The stream holds one channel for all subsets before the next channel starts, so the channel
    // loop has to be the outer one. Alpha follows after all three colours.
    for (int ch = 0; ch < 3; ++ch) {
        for (int s = 0; s < m.subsets; ++s) {
            endpoints[s][0][ch] = bits.Take(m.color_bits);
            endpoints[s][1][ch] = bits.Take(m.color_bits);
        }
    }
    if (m.alpha_bits) {
        for (int s = 0; s < m.subsets; ++s) {
            endpoints[s][0][3] = bits.Take(m.alpha_bits);
            endpoints[s][1][3] = bits.Take(m.alpha_bits);
        }
    }
    const int channels = m.alpha_bits ? 4 : 3;
    int color_precision = m.color_bits;
    int alpha_precision = m.alpha_bits;
    if (m.endpoint_pbits || m.shared_pbits) {
        unsigned pbits[3][2] = {};
        for (int s = 0; s < m.subsets; ++s) {
            if (m.endpoint_pbits) {
                pbits[s][0] = bits.Take(1);
                pbits[s][1] = bits.Take(1);
            } else {
                // One stored bit serves both endpoints of the subset.
                pbits[s][0] = pbits[s][1] = bits.Take(1);
            }
        }
        for (int s = 0; s < m.subsets; ++s) {
            for (int e = 0; e < 2; ++e) {
                for (int ch = 0; ch < channels; ++ch) {
                    // The p-bit becomes the new lowest bit, and reaches alpha only in modes that
                    // store it. In mode 6 a 7-bit value of 100 with p-bit 1 becomes the 8-bit
                    // value 201, which is why the precisions go up by one below, before Widen uses
                    // them.
                    endpoints[s][e][ch] = (endpoints[s][e][ch] << 1) | pbits[s][e];
                }
            }
        }
        ++color_precision;
        if (m.alpha_bits) {
            ++alpha_precision;
        }
    }
    for (int s = 0; s < m.subsets; ++s) {
        for (int e = 0; e < 2; ++e) {
            for (int ch = 0; ch < 3; ++ch) {
                endpoints[s][e][ch] = Widen(endpoints[s][e][ch], color_precision);
            }
            // Modes without alpha bits are opaque.
            endpoints[s][e][3] = m.alpha_bits ? Widen(endpoints[s][e][3], alpha_precision) : 255;
        }
    }

    std::uint8_t subset_of[16] = {};
    // No pixel index reaches 16, so an anchor left at this value never matches in the index loop.
    unsigned anchor1 = 16, anchor2 = 16;  // 16: no such subset
    if (m.subsets == 2) {
        for (int i = 0; i < 16; ++i) {
            subset_of[i] = (kPartitions2[partition] >> i) & 1;
        }
        anchor1 = kAnchor2[partition];
    } else if (m.subsets == 3) {
        std::memcpy(subset_of, kPartitions3[partition], 16);
        anchor1 = kAnchor3a[partition];
        anchor2 = kAnchor3b[partition];
    }

    unsigned index1[16];
    for (unsigned i = 0; i < 16; ++i) {
        const bool anchor = i == 0 || i == anchor1 || i == anchor2;
        // The top index bit of each subset's anchor pixel is known to be 0 and is not stored, so
        // the anchor takes one bit fewer. In mode 6 that makes 3 + 15 x 4 = 63 bits.
        index1[i] = bits.Take(m.index_bits - (anchor ? 1 : 0));
    }
    unsigned index2[16] = {};
    if (m.index2_bits) {
        for (unsigned i = 0; i < 16; ++i) {
            // Only modes with a single subset have a second index set, so pixel 0 is its only
            // anchor.
            index2[i] = bits.Take(m.index2_bits - (i == 0 ? 1 : 0));
        }
    }

    // Which index set and width the colour and the alpha use.
    const unsigned* color_index = index1;
    const unsigned* alpha_index = index1;
    int color_index_bits = m.index_bits;
    int alpha_index_bits = m.index_bits;
    if (m.index2_bits) {
        // Mode 4 can swap the roles: its sets are 2 and 3 bits wide, and with the selection bit
        // set colour uses the 3-bit one while alpha keeps the 2-bit one. Mode 5 has no such bit,
        // so selection is 0 and colour uses the first set.
        if (selection) {
            color_index = index2;
            color_index_bits = m.index2_bits;
        } else {
            alpha_index = index2;
            alpha_index_bits = m.index2_bits;
        }
    }
    // Width and index set must be switched together: a 3-bit index looked up in the 4-entry table
    // would read past its end.
    const std::uint8_t* color_weights = WeightsFor(color_index_bits);
    const std::uint8_t* alpha_weights = WeightsFor(alpha_index_bits);

    for (int i = 0; i < 16; ++i) {
        const unsigned(&e)[2][4] = endpoints[subset_of[i]];
        std::uint8_t* px = &out[i * 4];
        const unsigned cw = color_weights[color_index[i]];
        for (int ch = 0; ch < 3; ++ch) {
            px[ch] = Blend(e[0][ch], e[1][ch], cw);
        }
        px[3] = Blend(e[0][3], e[1][3], alpha_weights[alpha_index[i]]);
        if (rotation) {
            // Done after blending, because the stored alpha channel really belongs to another one:
            // rotation 1 exchanges alpha with red, 2 with green and 3 with blue.
            std::swap(px[3], px[rotation - 1]);
        }
    }
    return out;
}

// Puts blocks stored in 8 x 8 tiles into plain row order. Tiles follow each other left to right,
// then top to bottom, and the 64 blocks inside a tile run in Z order. The result is always the
// full size asked for, or empty when a dimension is not positive.
std::vector<std::uint8_t> DeswizzleBlocks(Bytes src, int blocks_across, int blocks_down,
                                          int block_size) {
    if (blocks_across <= 0 || blocks_down <= 0 || block_size <= 0) {
        return {};
    }
    // Widened before multiplying, so the size of the output is not computed in int.
    const std::size_t bw = static_cast<std::size_t>(blocks_across);
    const std::size_t bh = static_cast<std::size_t>(blocks_down);
    const std::size_t bs = static_cast<std::size_t>(block_size);
    std::vector<std::uint8_t> out(bw * bh * bs);
    // Rounded up, as a partly covered tile is still stored whole: 10 blocks across need 2 tiles.
    const std::size_t tiles_across = (bw + 7) / 8;
    const std::size_t tiles_down = (bh + 7) / 8;
    std::size_t from = 0;
    for (std::size_t ty = 0; ty < tiles_down; ++ty) {
        for (std::size_t tx = 0; tx < tiles_across; ++tx) {
            for (unsigned k = 0; k < 64; ++k, from += bs) {
                // The first comparison keeps the subtraction from wrapping round, and a last block
                // that is only partly there is not copied.
                if (from > src.size() || src.size() - from < bs) {
                    return out;  // the source ends here; the rest stays zero
                }
                // The even bits of k form x and the odd bits y. For k = 13 (binary 001101), bits 0
                // and 2 give x = 3 and bit 3 gives y = 2 within the tile.
                const std::size_t x = 8 * tx + (k & 1) + ((k >> 1) & 2) + ((k >> 2) & 4);
                const std::size_t y = 8 * ty + ((k >> 1) & 1) + ((k >> 2) & 2) + ((k >> 3) & 4);
                // Padding blocks beyond the right or bottom edge are dropped, yet from still moves
                // past them, which keeps the following tiles aligned. With 10 blocks across,
                // columns 10 to 15 of the second tile are skipped this way.
                if (x < bw && y < bh) {
                    std::memcpy(&out[(y * bw + x) * bs], src.data() + from, bs);
                }
            }
        }
    }
    return out;
}

} // namespace QmGameArt
