// BC7 encoding of the prompt icons: each block tries mode 6 (colour and
// alpha together, 4-bit indices) and mode 5 (colour and alpha apart, 2-bit
// indices) and keeps the smaller error; blocks go into the console's tiled
// order (8 x 8-block tiles, Morton order inside a tile).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/shim/prompts/qmport_prompts.h"

namespace QmPromptIcons {
namespace {

// Weights out of 64. Both tables are symmetric (entry k and its mirror add up to 64), which lets
// the encoders swap endpoints and mirror the indices without changing a decoded pixel.
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
constexpr int kWeights2[4] = {0, 21, 43, 64};

// Bits are written from bit 0 of byte 0 upward, as BC7 numbers them.
class BitWriter {
public:
    // Put only ORs in set bits, so the 16 bytes must start at zero. Both modes write exactly 128
    // bits, which fills them.
    explicit BitWriter(std::uint8_t* out) : out_(out) { std::memset(out_, 0, 16); }
    void Put(unsigned value, int bits) {
        for (int b = 0; b < bits; ++b, ++at_) {
            if ((value >> b) & 1u) {
                out_[at_ >> 3] |= static_cast<std::uint8_t>(1u << (at_ & 7));
            }
        }
    }

private:
    std::uint8_t* out_;
    int at_ = 0;
};

// The 32 rounds to nearest: 0 and 255 at weight 21 give (5355 + 32) >> 6 = 84. Weights 0 and 64
// return the endpoints exactly.
int Interpolate(int e0, int e1, int w) {
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

struct Pixels {
    int p[16][4];
};

// bx and by count blocks, width counts pixels. Nothing is bounds-checked, so the picture must hold
// the whole 4 x 4 block.
Pixels ReadBlock(const std::uint8_t* rgba, int width, int bx, int by) {
    Pixels px{};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t* s = rgba + ((by * 4 + y) * width + bx * 4 + x) * 4;
            for (int c = 0; c < 4; ++c) {
                px.p[y * 4 + x][c] = s[c];
            }
        }
    }
    return px;
}

// The farthest pair over the listed pixels, first pair kept on ties.
template <int Channels>
void FarthestPair(const Pixels& px, const int* list, int count, int& a, int& b) {
    // Starting below zero lets the first pair, a pixel with itself at distance 0, be taken, so a
    // flat block still gets valid endpoints. The list needs at least one entry.
    long best = -1;
    a = list[0];
    b = list[0];
    for (int i = 0; i < count; ++i) {
        for (int j = i; j < count; ++j) {
            long d = 0;
            for (int c = 0; c < Channels; ++c) {
                const long e = px.p[list[i]][c] - px.p[list[j]][c];
                d += e * e;
            }
            if (d > best) {
                best = d;
                a = list[i];
                b = list[j];
            }
        }
    }
}

// Tries the four combinations of the endpoints' lowest bits, rewrites out whenever one beats the
// best so far, and returns the summed squared error. The first combination is always written.
long Mode6(const Pixels& px, std::uint8_t* out) {
    int all[16];
    for (int i = 0; i < 16; ++i) {
        all[i] = i;
    }
    int i0 = 0;
    int i1 = 0;
    FarthestPair<4>(px, all, 16, i0, i1);
    long best = -1;
    for (int p0 = 0; p0 < 2; ++p0) {
        for (int p1 = 0; p1 < 2; ++p1) {
            int q0[4];
            int q1[4];
            int e0[4];
            int e1[4];
            for (int c = 0; c < 4; ++c) {
                // An endpoint is seven bits per channel plus one low bit shared by its four
                // channels. With low bit 1, 255 gives 127 and decodes to 255; with 0 it would
                // reach 128, so the clamp holds it at 127, which decodes to 254.
                q0[c] = std::clamp((px.p[i0][c] + 1 - p0) >> 1, 0, 127);
                q1[c] = std::clamp((px.p[i1][c] + 1 - p1) >> 1, 0, 127);
                e0[c] = 2 * q0[c] + p0;
                e1[c] = 2 * q1[c] + p1;
            }
            int index[16];
            long error = 0;
            for (int i = 0; i < 16; ++i) {
                long least = -1;
                for (int k = 0; k < 16; ++k) {
                    long e = 0;
                    for (int c = 0; c < 4; ++c) {
                        const long d = Interpolate(e0[c], e1[c], kWeights4[k]) - px.p[i][c];
                        e += d * d;
                    }
                    if (least < 0 || e < least) {
                        least = e;
                        index[i] = k;
                    }
                }
                error += least;
            }
            if (best >= 0 && error >= best) {
                continue;
            }
            best = error;
            int pa = p0;
            int pb = p1;
            // The first pixel's index is stored in 3 bits with its top bit taken as zero. Swapping
            // the endpoints and mirroring the indices gets it below 8: index 11 (weight 47)
            // becomes 4 (weight 17), the same blend from the other end.
            if (index[0] >= 8) {
                std::swap(q0, q1);
                std::swap(pa, pb);
                for (int& k : index) {
                    k = 15 - k;
                }
            }
            BitWriter w(out);
            // The mode is told by the position of the lowest set bit: six zeros, then a one.
            w.Put(1u << 6, 7);
            for (int c = 0; c < 4; ++c) {
                w.Put(static_cast<unsigned>(q0[c]), 7);
                w.Put(static_cast<unsigned>(q1[c]), 7);
            }
            w.Put(static_cast<unsigned>(pa), 1);
            w.Put(static_cast<unsigned>(pb), 1);
            w.Put(static_cast<unsigned>(index[0]), 3);
            for (int i = 1; i < 16; ++i) {
                w.Put(static_cast<unsigned>(index[i]), 4);
            }
        }
    }
    return best;
}

// Colour endpoints come from the farthest pair of visible pixels, alpha endpoints from the block's
// lowest and highest alpha, and each gets its own 2-bit indices.
long Mode5(const Pixels& px, std::uint8_t* out) {
    int list[16];
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        if (px.p[i][3] > 8) {
            list[count++] = i;
        }
    }
    // With every pixel at alpha 8 or less, all sixteen are listed, since FarthestPair reads the
    // first entry unconditionally.
    if (count == 0) {
        for (int i = 0; i < 16; ++i) {
            list[i] = i;
        }
        count = 16;
    }
    int c0 = 0;
    int c1 = 0;
    FarthestPair<3>(px, list, count, c0, c1);
    int a0 = 255;
    int a1 = 0;
    for (int i = 0; i < 16; ++i) {
        a0 = std::min(a0, px.p[i][3]);
        a1 = std::max(a1, px.p[i][3]);
    }
    int q0[3];
    int q1[3];
    int colour[4][3];
    for (int c = 0; c < 3; ++c) {
        q0[c] = std::min(127, (px.p[c0][c] + 1) >> 1);
        q1[c] = std::min(127, (px.p[c1][c] + 1) >> 1);
        // There is no shared low bit here: the top bit of the seven is repeated at the bottom, so
        // 127 decodes to 255 and 50 to 100.
        const int e0 = 2 * q0[c] + (q0[c] >> 6);
        const int e1 = 2 * q1[c] + (q1[c] >> 6);
        for (int k = 0; k < 4; ++k) {
            colour[k][c] = Interpolate(e0, e1, kWeights2[k]);
        }
    }
    const int alpha[4] = {a0, (43 * a0 + 21 * a1 + 32) >> 6, (21 * a0 + 43 * a1 + 32) >> 6, a1};
    int ci[16];
    int ai[16];
    long error = 0;
    for (int i = 0; i < 16; ++i) {
        long least = -1;
        for (int k = 0; k < 4; ++k) {
            long e = 0;
            for (int c = 0; c < 3; ++c) {
                const long d = colour[k][c] - px.p[i][c];
                e += d * d;
            }
            if (least < 0 || e < least) {
                least = e;
                ci[i] = k;
            }
        }
        long least_alpha = -1;
        for (int k = 0; k < 4; ++k) {
            const long d = alpha[k] - px.p[i][3];
            if (least_alpha < 0 || d * d < least_alpha) {
                least_alpha = d * d;
                ai[i] = k;
            }
        }
        // Transparent pixels cost nothing for their colour.
        error += least * px.p[i][3] / 255 + least_alpha;
    }
    // Only one bit is stored for the first pixel's index, so it must be 0 or 1. Colour and alpha
    // are swapped independently because their indices are separate.
    if (ci[0] >= 2) {
        std::swap(q0, q1);
        for (int& k : ci) {
            k = 3 - k;
        }
    }
    if (ai[0] >= 2) {
        std::swap(a0, a1);
        for (int& k : ai) {
            k = 3 - k;
        }
    }
    BitWriter w(out);
    w.Put(1u << 5, 6);
    // Zero rotation: alpha stays in the alpha channel.
    w.Put(0, 2);
    for (int c = 0; c < 3; ++c) {
        w.Put(static_cast<unsigned>(q0[c]), 7);
        w.Put(static_cast<unsigned>(q1[c]), 7);
    }
    w.Put(static_cast<unsigned>(a0), 8);
    w.Put(static_cast<unsigned>(a1), 8);
    w.Put(static_cast<unsigned>(ci[0]), 1);
    for (int i = 1; i < 16; ++i) {
        w.Put(static_cast<unsigned>(ci[i]), 2);
    }
    w.Put(static_cast<unsigned>(ai[0]), 1);
    for (int i = 1; i < 16; ++i) {
        w.Put(static_cast<unsigned>(ai[i]), 2);
    }
    return error;
}

void EncodeBlock(const std::uint8_t* rgba, int width, int bx, int by, std::uint8_t* out) {
    const Pixels px = ReadBlock(rgba, width, bx, by);
    std::uint8_t six[16];
    std::uint8_t five[16];
    const long e6 = Mode6(px, six);
    const long e5 = Mode5(px, five);
    // Ties go to mode 6. Mode 5 scales colour error by alpha while mode 6 counts it in full, so
    // see-through blocks lean towards mode 5.
    std::memcpy(out, e5 < e6 ? five : six, 16);
}

// Interleaves the low three bits of each coordinate, x in the even places and y in the odd: block
// (3, 5) gives 1 + 2 + 4 + 32 = 39.
int MortonIndex(int bx, int by) {
    const int x = bx & 7;
    const int y = by & 7;
    return (x & 1) | ((y & 1) << 1) | ((x & 2) << 1) | ((y & 2) << 2) | ((x & 4) << 2) |
           ((y & 4) << 3);
}

std::uint8_t Rounded(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

} // namespace

// width is in pixels, and a tile is 32 pixels across and 1024 bytes long. At width 64, block (9,
// 8) lies in tile 3 at Morton index 1: 3072 + 16 = 3088.
std::uint32_t TiledBlockOffset(int bx, int by, int width) {
    const int tile = (width / 32) * (by / 8) + bx / 8;
    return static_cast<std::uint32_t>(tile * 1024 + MortonIndex(bx, by) * 16);
}

// Reads a 32 x 32 RGBA picture and fills one tile, placing blocks where TiledBlockOffset puts them
// for tile 0.
std::vector<std::uint8_t> Encode(const Picture& picture) {
    std::vector<std::uint8_t> out(1024);
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            EncodeBlock(picture.data(), 32, bx, by, out.data() + MortonIndex(bx, by) * 16);
        }
    }
    return out;
}

// Shrinks the 32 x 32 picture to 26 x 26, centres it in the area and encodes the result. Blocks
// come out row by row, not tiled as in Encode. An area that is not a positive multiple of 4 each
// way gives an empty result.
std::vector<std::uint8_t> RenderIconArea(const Picture& picture, Area area) {
    const int width = area.width;
    const int height = area.height;
    if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0) {
        return {};
    }
    std::vector<std::uint8_t> shrunk(static_cast<size_t>(width) * height * 4, 0);
    const float s = 32.0f / 26.0f;
    // Negative when the area is narrower than the icon: width 24 gives -1, and the bounds check
    // below then crops a column on each side.
    const int left = (width - 26) / 2;
    const int top = (height - 26) / 2;
    constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (int i = 0; i < 26; ++i) {
        for (int j = 0; j < 26; ++j) {
            const int col = left + j;
            const int row = top + i;
            if (col < 0 || row < 0 || col >= width || row >= height) {
                continue;
            }
            double sum[3] = {0, 0, 0};
            double weight = 0;
            double alpha = 0;
            for (const float oy : kOffsets) {
                // Each output pixel averages 4 x 4 sample points, and the min keeps the source row
                // inside the picture.
                const int sy = std::min(31, static_cast<int>((static_cast<float>(i) + oy) * s));
                for (const float ox : kOffsets) {
                    const int sx = std::min(31, static_cast<int>((static_cast<float>(j) + ox) * s));
                    const std::uint8_t* p = picture.data() + (sy * 32 + sx) * 4;
                    for (int c = 0; c < 3; ++c) {
                        // Colour is weighted by alpha, so transparent source pixels do not bleed
                        // into the icon's edges.
                        sum[c] += p[c] * p[3] / 255.0;
                    }
                    weight += p[3] / 255.0;
                    alpha += p[3];
                }
            }
            std::uint8_t* o = shrunk.data() + (static_cast<size_t>(row) * width + col) * 4;
            for (int c = 0; c < 3; ++c) {
                // The weight divides the alpha back out of the colour; where it is zero there is
                // nothing to divide, so a fixed grey is used.
                o[c] = weight > 0 ? Rounded(sum[c] / weight) : 46;
            }
            o[3] = Rounded(alpha / 16.0);
        }
    }
    // Gives that grey to the untouched border and to pixels whose alpha rounded down to zero,
    // which may still hold a colour. Mode 6 would otherwise spend precision on colours nobody
    // sees.
    for (size_t k = 0; k < shrunk.size(); k += 4) {
        if (shrunk[k + 3] == 0) {
            shrunk[k] = shrunk[k + 1] = shrunk[k + 2] = 46;
        }
    }
    const int across = width / 4;
    const int down = height / 4;
    std::vector<std::uint8_t> out(static_cast<size_t>(across) * down * 16);
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            EncodeBlock(shrunk.data(), width, bx, by, out.data() + (by * across + bx) * 16);
        }
    }
    return out;
}

// The picture is drawn before the area is checked, so an unsuitable area still costs the drawing
// and returns empty.
std::vector<std::uint8_t> RenderArea(const std::vector<std::string>& words, Area area) {
    return RenderIconArea(Draw(words), area);
}

} // namespace QmPromptIcons
