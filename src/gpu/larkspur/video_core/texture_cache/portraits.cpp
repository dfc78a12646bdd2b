/*
 * Recognises square RGBA textures filled with one marker colour, and resamples and mip-maps the
 * pictures that go with them. The functions share no state and work on tightly packed rows of four
 * bytes a pixel, so a byte count of side × side × 4 is the test of a well-formed input.
 * ShownPixels yields the kind of size that FitToScreen takes as its `shown` limit, and MipChain
 * lays out its levels by MipOffset. Bad input is reported through the return value (-1, an empty
 * vector or zeros).
 */
#include "video_core/texture_cache/portraits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QmPortraits {

namespace {

// Rounds before clamping, so 254.6 becomes 255, and the cast never sees a value outside a byte's
// range.
unsigned char Channel(double value) {
    return static_cast<unsigned char>(std::clamp(std::round(value), 0.0, 255.0));
}

} // namespace

int PlaceholderSlot(std::span<const unsigned char> pixels, int size) {
    if (size <= 0 || pixels.size() != static_cast<std::size_t>(size) * size * 4) {
        return -1;
    }
    // The size check above guarantees at least four bytes here. The word is read in host byte
    // order, which matches MarkerWord on a little-endian host.
    std::uint32_t first = 0;
    std::memcpy(&first, pixels.data(), 4);
    int slot = -1;
    for (int s = 0; s < 4; ++s) {
        if (first == MarkerWord(s)) {
            slot = s;
        }
    }
    if (slot < 0) {
        return -1;
    }
    // One differing pixel, alpha included, is enough to reject the texture.
    for (std::size_t at = 4; at < pixels.size(); at += 4) {
        if (std::memcmp(pixels.data() + at, pixels.data(), 4) != 0) {
            return -1;
        }
    }
    return slot;
}

int ShownPixels(int output_height) {
    if (output_height <= 0) {
        return 42;
    }
    // A height of 720 gives 28 and 2160 gives 84. Very small heights round to 0, which FitToScreen
    // raises to 1.
    return static_cast<int>(std::round(output_height * 42.0 / 1080.0));
}

// Sums the levels before `level`, so passing the level count gives the size of the whole chain.
// For size 128, level 2 starts at 65536 + 16384 = 81920.
std::uint64_t MipOffset(int level, int size) {
    std::uint64_t offset = 0;
    for (int l = 0; l < level; ++l) {
        const std::uint64_t side = static_cast<std::uint64_t>(std::max(size >> l, 1));
        offset += side * side * 4;
    }
    return offset;
}

std::vector<unsigned char> FitToScreen(std::span<const unsigned char> pixels, int a, int n,
                                       int shown) {
    if (a <= 0 || n <= 0 || pixels.size() != static_cast<std::size_t>(a) * a * 4) {
        return {};
    }
    if (a == n && shown >= n) {
        return {pixels.begin(), pixels.end()};
    }
    // The intermediate side never exceeds the source, so this stage only shrinks: a = 128, n =
    // 256, shown = 42 gives b = 42.
    const int b = std::clamp(std::min(n, shown), 1, a);
    // Box filter a × a down to b × b: each source pixel weighted by its
    // overlap with the target pixel's square.
    std::vector<double> box(static_cast<std::size_t>(b) * b * 4, 0.0);
    const double step = static_cast<double>(a) / b;
    for (int y = 0; y < b; ++y) {
        const double y0 = y * step;
        const double y1 = (y + 1) * step;
        for (int x = 0; x < b; ++x) {
            const double x0 = x * step;
            const double x1 = (x + 1) * step;
            double sum[4] = {};
            double weight = 0.0;
            // With a = 3 and b = 2 the step is 1.5, so target row 0 takes source row 0 at weight 1
            // and row 1 at 0.5. The bound by `a` keeps a y1 rounded slightly upwards from reading
            // past the last row.
            for (int sy = static_cast<int>(y0); sy < std::min(a, static_cast<int>(std::ceil(y1)));
                 ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                if (wy <= 0.0) {
                    continue;
                }
                for (int sx = static_cast<int>(x0);
                     sx < std::min(a, static_cast<int>(std::ceil(x1))); ++sx) {
                    const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
                    if (wx <= 0.0) {
                        continue;
                    }
                    const double w = wx * wy;
                    const unsigned char* p = pixels.data() + (static_cast<std::size_t>(sy) * a + sx) * 4;
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += p[c] * w;
                    }
                    weight += w;
                }
            }
            for (int c = 0; c < 4; ++c) {
                // The averages stay as doubles, so rounding to bytes happens once, at the output.
                box[(static_cast<std::size_t>(y) * b + x) * 4 + c] =
                    weight > 0.0 ? sum[c] / weight : 0.0;
            }
        }
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(n) * n * 4);
    if (n == b) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = Channel(box[i]);
        }
        return out;
    }
    const auto sample = [&](int t, int& i0, int& i1, double& f) {
        // Maps pixel centre to pixel centre: for b = 42 and n = 128, t = 64 gives 20.664, blending
        // 20 and 21 with f = 0.664. The clamp repeats the edge pixels, as t = 0 would otherwise
        // give -0.336.
        const double s = std::clamp((t + 0.5) * b / n - 0.5, 0.0, static_cast<double>(b - 1));
        i0 = static_cast<int>(s);
        i1 = std::min(i0 + 1, b - 1);
        f = s - i0;
    };
    for (int y = 0; y < n; ++y) {
        int y0, y1;
        double fy;
        sample(y, y0, y1, fy);
        for (int x = 0; x < n; ++x) {
            int x0, x1;
            double fx;
            sample(x, x0, x1, fx);
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int px, int py) {
                    return box[(static_cast<std::size_t>(py) * b + px) * 4 + c];
                };
                const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                out[(static_cast<std::size_t>(y) * n + x) * 4 + c] =
                    Channel(top + (bottom - top) * fy);
            }
        }
    }
    return out;
}

std::vector<unsigned char> MipChain(std::span<const unsigned char> pixels, bool swap, int levels,
                                    int size) {
    if (levels <= 0 || size <= 0) {
        return {};
    }
    std::vector<unsigned char> chain(MipOffset(levels, size), 0);
    if (pixels.size() != static_cast<std::size_t>(size) * size * 4) {
        return chain;
    }
    std::copy(pixels.begin(), pixels.end(), chain.begin());
    for (int l = 1; l < levels; ++l) {
        const int p = std::max(size >> (l - 1), 1);
        const int q = std::max(size >> l, 1);
        const unsigned char* src = chain.data() + MipOffset(l - 1, size);
        unsigned char* dst = chain.data() + MipOffset(l, size);
        for (int y = 0; y < q; ++y) {
            for (int x = 0; x < q; ++x) {
                // The clamp to p - 1 matters once a level is one pixel wide: all four samples then
                // read that same pixel.
                const int xs[2] = {std::min(2 * x, p - 1), std::min(2 * x + 1, p - 1)};
                const int ys[2] = {std::min(2 * y, p - 1), std::min(2 * y + 1, p - 1)};
                for (int c = 0; c < 4; ++c) {
                    // Starting at 2 makes the division by four round to nearest: samples adding up
                    // to 42 give 44 >> 2 = 11, not 10.
                    unsigned sum = 2;
                    for (const int sy : ys) {
                        for (const int sx : xs) {
                            sum += src[(static_cast<std::size_t>(sy) * p + sx) * 4 + c];
                        }
                    }
                    dst[(static_cast<std::size_t>(y) * q + x) * 4 + c] =
                        static_cast<unsigned char>(sum >> 2);
                }
            }
        }
    }
    // Runs after all levels are built, so a single pass covers the whole chain.
    if (swap) {
        for (std::size_t at = 0; at + 3 < chain.size(); at += 4) {
            std::swap(chain[at], chain[at + 2]);
        }
    }
    return chain;
}

} // namespace QmPortraits
