// Chart composition: a drawn canvas becomes a chart. Median filter over 5 x 5
// blocks, a two-pass chamfer distance to walkable ground, warm light glow,
// height ramp shading, shadows cast from the upper left, edge darkening, a
// fixed per-pixel grain, colour grading, and the storey grid.

#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/ui/map_canvas.h"

namespace QmMapArt {
namespace {

// kLow and kHigh are the ends of the height ramp in red, green, blue order. Style::Colour mixes
// between them, and kEdge is what Finish blends in at steep height steps.
constexpr float kLow[3] = {84, 70, 54};
constexpr float kHigh[3] = {214, 198, 162};
constexpr float kEdge[3] = {38, 29, 22};
// Rise per unit of ground distance that a blocker must exceed to shade a pixel; a larger value
// means shorter shadows.
constexpr float kSunSlope = 0.8390997f;
constexpr float kShadow = 0.72f;
constexpr float kFloorFactor = 0.92f;
constexpr std::uint8_t kBareFloorShade = 200;

// Stores a height in tenths, so 12.34 becomes 123. The clamp comes before the cast because
// converting an out-of-range float to an integer is undefined. Clamping does not catch NaN, so
// callers pass finite heights only.
std::int16_t Tenths(float h) {
    const float t = std::round(h * 10.0f);
    return static_cast<std::int16_t>(std::clamp(t, -32767.0f, 32767.0f));
}

// Colour rules shared by the map pixels and the storey cells, so both get the same ramp, lighting
// and grading. Finish keeps range at 1 or more, which the division in Colour depends on.
struct Style {
    float low_h = 0;
    float range = 1;
    bool textured = false;
    std::span<const std::uint8_t> grade;

    // Builds a height ramp colour, replaces or tints it with the surface colour, then applies
    // light and grading. Halfway up the range t is 0.5 and the ramp gives 149, 134, 108. Heights
    // outside the range take the colour of the nearer end.
    std::array<float, 3> Colour(float height, std::uint8_t shade, std::uint32_t word, float factor) const {
        const float t = std::clamp((height - low_h) / range, 0.0f, 1.0f);
        std::array<float, 3> ramp{};
        for (int k = 0; k < 3; ++k) {
            ramp[k] = kLow[k] + t * (kHigh[k] - kLow[k]);
        }
        std::array<float, 3> base = ramp;
        // A word of 0 means no surface colour, and the ramp stands alone. Opaque black,
        // 0xFF000000, is not 0 and still goes through the tinting below.
        if (word != 0) {
            const float c[3] = {static_cast<float>((word >> 16) & 0xFF), static_cast<float>((word >> 8) & 0xFF),
                                static_cast<float>(word & 0xFF)};
            // Textured colours keep their hue and are only brightened, from 1.15 times at the
            // bottom of the range to 1.4 times at the top.
            if (textured) {
                for (int k = 0; k < 3; ++k) {
                    base[k] = std::clamp(c[k] * (0.25f * t + 1.15f), 0.0f, 255.0f);
                }
            } else {
                // The floor of 1 keeps the division by y valid for black input.
                const float y = std::max(0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2], 1.0f);
                const float target = 95.0f + 120.0f * t;
                for (int k = 0; k < 3; ++k) {
                    // Spreads the channels away from their luma by a quarter, then rescales to the
                    // luma wanted at this height. A grey of 100 at t 0.5 has a target of 155, so v
                    // is 155 and red ends at 0.2 * 149 + 0.8 * 155 = 153.8.
                    const float v = std::clamp(((c[k] - y) * 1.25f + y) * target / y, 0.0f, 255.0f);
                    base[k] = 0.2f * ramp[k] + 0.8f * v;
                }
            }
        }
        std::array<float, 3> out{};
        // Shade 0 still leaves half the light, and shade 255 gives 1.12, slightly brighter than
        // the base colour.
        const float light = static_cast<float>(shade) * 0.62f / 255.0f + 0.5f;
        for (int k = 0; k < 3; ++k) {
            out[k] = std::clamp(base[k] * light * factor, 0.0f, 255.0f);
        }
        // Grading reads a copy dimmed to 80 percent, and 35 percent of the ungraded colour is
        // kept. An empty table skips the step.
        if (!grade.empty()) {
            const float scaled[3] = {0.8f * out[0], 0.8f * out[1], 0.8f * out[2]};
            const std::array<float, 3> g = Graded(grade, scaled);
            for (int k = 0; k < 3; ++k) {
                out[k] = 0.35f * out[k] + 0.65f * g[k];
            }
        }
        return out;
    }
};

// Partially reorders the array it is given, so callers pass scratch copies. The count must be at
// least 1. An even count yields the upper of the two middle values: with four values, the third
// smallest.
template <typename T>
T MedianOf(T* values, std::size_t count) {
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

} // namespace

// Works at full canvas size throughout and crops only at the end, because the masks, glow and
// storey grid all share the canvas indexing. The canvas itself stays unchanged. With mismatched
// heights or no finite sample, the result is a fully transparent chart with no storey data,
// returned uncropped.
Chart Canvas::Finish() const {
    Chart chart;
    chart.width = width;
    chart.height = height;
    chart.origin_x = origin_x;
    chart.origin_z = origin_z;
    chart.scale = scale;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    chart.rgba.assign(pixels * 4, 0);
    if (pixel_heights.size() != pixels) {
        return chart;
    }

    std::vector<float> sample;
    // Every fourth pixel is enough to estimate the height range and keeps the sorting work small.
    for (std::size_t i = 0; i < pixels; i += 4) {
        if (std::isfinite(pixel_heights[i])) {
            sample.push_back(pixel_heights[i]);
        }
    }
    if (sample.empty()) {
        return chart;
    }
    // Nearest-rank percentile: with 101 samples, 0.02 picks index 2 and 0.98 picks index 98.
    // nth_element reorders the samples but keeps the same set, so calling this twice is fine.
    const auto rank = [&](double f) {
        const std::size_t n = sample.size();
        const std::size_t r =
            std::min(n - 1, static_cast<std::size_t>(std::floor(f * static_cast<double>(n - 1) + 0.5)));
        std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(r), sample.end());
        return sample[r];
    };
    Style style;
    style.low_h = rank(0.02);
    const float high_h = rank(0.98);
    // Using the 2nd and 98th percentiles stops a few extreme heights from flattening the ramp. The
    // minimum of 1 avoids dividing by zero on level ground.
    style.range = std::max(high_h - style.low_h, 1.0f);
    style.textured = textured;
    style.grade = grade;

    // Median filter.
    std::vector<float> heights = pixel_heights;
    // The filter reads the pixel_ arrays and writes to these copies, so an already filtered pixel
    // never influences its neighbours.
    std::vector<std::uint8_t> shades = pixel_shades;
    std::vector<std::uint32_t> colours = pixel_colors;
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const float centre = pixel_heights[i];
            if (!std::isfinite(centre)) {
                continue;
            }
            std::array<std::size_t, 25> picked{};
            std::size_t count = 0;
            // The first pass takes only neighbours within 0.75 of the centre height, which keeps
            // ledges sharp. If fewer than 8 qualify, the second pass starts over with all finite
            // neighbours. The centre always qualifies, so count is at least 1 and picked[0] is
            // valid.
            for (int pass = 0; pass < 2 && count < 8; ++pass) {
                count = 0;
                for (int dr = -2; dr <= 2; ++dr) {
                    for (int dc = -2; dc <= 2; ++dc) {
                        const std::int32_t rr = r + dr, cc = c + dc;
                        if (rr < 0 || cc < 0 || rr >= height || cc >= width) {
                            continue;
                        }
                        const std::size_t j = static_cast<std::size_t>(rr) * width + cc;
                        const float h = pixel_heights[j];
                        if (std::isfinite(h) && (pass == 1 || std::abs(h - centre) < 0.75f)) {
                            picked[count++] = j;
                        }
                    }
                }
            }
            std::array<float, 25> hs{};
            std::array<std::uint8_t, 25> ss{};
            for (std::size_t k = 0; k < count; ++k) {
                hs[k] = pixel_heights[picked[k]];
                ss[k] = pixel_shades[picked[k]];
            }
            heights[i] = MedianOf(hs.data(), count);
            shades[i] = MedianOf(ss.data(), count);
            // Packed colours cannot be averaged as single numbers, so the most frequent one wins.
            // The strict comparison lets the first in row order win a tie. Textured canvases keep
            // each pixel's own colour.
            if (!textured) {
                std::uint32_t best = pixel_colors[picked[0]];
                std::size_t best_count = 0;
                for (std::size_t a = 0; a < count; ++a) {
                    const std::uint32_t v = pixel_colors[picked[a]];
                    std::size_t n = 0;
                    for (std::size_t b = 0; b < count; ++b) {
                        n += pixel_colors[picked[b]] == v;
                    }
                    if (n > best_count) {
                        best = v;
                        best_count = n;
                    }
                }
                colours[i] = best;
            }
        }
    }

    // Near walkable ground.
    std::vector<std::uint8_t> near(pixels, 1);
    // Without a mask of matching size every pixel stays marked as near, so nothing is hidden.
    if (has_walkable && walkable.size() == pixels) {
        // Twelve world units expressed in pixels: at scale 2.5 the reach is 30. It never drops
        // below one pixel.
        const std::uint32_t reach = static_cast<std::uint32_t>(std::max(1.0f, std::floor(scale * 12.0f)));
        std::vector<std::uint32_t> d(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            // The start value is far above a normal reach yet leaves room for adding 1 without
            // wrapping.
            d[i] = walkable[i] ? 0 : 0x100000u;
        }
        // This pass carries distances right and down, and the next carries them left and up; both
        // are needed to reach every direction. Steps are horizontal or vertical, so a diagonal
        // neighbour is at distance 2.
        for (std::int32_t r = 0; r < height; ++r) {
            for (std::int32_t c = 0; c < width; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * width + c;
                if (c > 0) {
                    d[i] = std::min(d[i], d[i - 1] + 1);
                }
                if (r > 0) {
                    d[i] = std::min(d[i], d[i - width] + 1);
                }
            }
        }
        for (std::int32_t r = height - 1; r >= 0; --r) {
            for (std::int32_t c = width - 1; c >= 0; --c) {
                const std::size_t i = static_cast<std::size_t>(r) * width + c;
                if (c + 1 < width) {
                    d[i] = std::min(d[i], d[i + 1] + 1);
                }
                if (r + 1 < height) {
                    d[i] = std::min(d[i], d[i + width] + 1);
                }
            }
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            near[i] = d[i] <= reach;
        }
    }

    // Warm lights.
    std::vector<float> glow;
    for (const PointLight& l : lights) {
        const float lr = static_cast<float>((l.color >> 16) & 0xFF) / 255.0f;
        const float lg = static_cast<float>((l.color >> 8) & 0xFF) / 255.0f;
        const float lb = static_cast<float>(l.color & 0xFF) / 255.0f;
        // Accepts only lights with red >= green >= blue and a clear gap from red to blue. Colour
        // 255, 200, 120 passes with a gap of 0.53, while white has none. The negated test also
        // drops a NaN radius.
        if (!(lg <= lr && lb <= lg && lr - lb >= 0.15f && l.radius <= 20.0f)) {
            continue;
        }
        const float reach = l.radius * 1.2f;
        if (!(reach > 0.0f)) {
            continue;
        }
        const float weight = l.intensity < 1.0f ? 60.0f : (l.intensity > 4.0f ? 240.0f : 60.0f * l.intensity);
        // Columns grow with x while rows grow as z falls, hence the swapped subtraction.
        const double cx = (static_cast<double>(l.position[0]) - origin_x) * scale;
        const double cz = (static_cast<double>(origin_z) - l.position[2]) * scale;
        // Must come before the integer casts below, which are undefined for NaN or huge values.
        if (!std::isfinite(cx) || !std::isfinite(cz) || std::abs(cx) > 1e7 || std::abs(cz) > 1e7) {
            continue;
        }
        const auto col = static_cast<std::int64_t>(cx);
        const auto row = static_cast<std::int64_t>(cz);
        // The extra pixel makes up for the fractions lost in truncation.
        const std::int64_t half = static_cast<std::int64_t>(reach * scale) + 1;
        const std::int64_t c0 = std::max<std::int64_t>(0, col - half);
        const std::int64_t c1 = std::min<std::int64_t>(width - 1, col + half);
        const std::int64_t r0 = std::max<std::int64_t>(0, row - half);
        const std::int64_t r1 = std::min<std::int64_t>(height - 1, row + half);
        if (c0 > c1 || r0 > r1) {
            continue;
        }
        // Allocated by the first light whose box touches the canvas; while it is empty, the pixel
        // pass skips glow altogether.
        if (glow.empty()) {
            glow.assign(pixels * 3, 0.0f);
        }
        for (std::int64_t r = r0; r <= r1; ++r) {
            for (std::int64_t c = c0; c <= c1; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c);
                const float h = pixel_heights[i];
                // Ground more than 1.5 above the lamp, such as a roof over it, gets no glow.
                if (!std::isfinite(h) || h > l.position[1] + 1.5f) {
                    continue;
                }
                const float dx = (static_cast<float>(c) + 0.5f) / scale + origin_x - l.position[0];
                const float dz = origin_z - (static_cast<float>(r) + 0.5f) / scale - l.position[2];
                // Height differences count at 0.3, so a lamp 10 units above the floor is treated
                // as 3 away and still lights it.
                const float dy = (h - l.position[1]) * 0.3f;
                const float d = std::sqrt(dx * dx + dz * dz + dy * dy);
                if (d < reach) {
                    // Falls off with the square: halfway out, a weight of 60 adds 15. Overlapping
                    // lights add up.
                    const float g = (1.0f - d / reach) * (1.0f - d / reach) * weight;
                    glow[3 * i] += g * lr;
                    glow[3 * i + 1] += g * lg;
                    glow[3 * i + 2] += g * lb;
                }
            }
        }
    }

    // Pixels.
    const std::int64_t shadow_reach = static_cast<std::int64_t>(scale * 15.0f / 1.4142135f);
    // Holes read as 8 below the low end of the range, which gives drawn ground a dark rim where it
    // meets empty space.
    const auto smoothed = [&](std::int32_t c, std::int32_t r) {
        const float h = heights[static_cast<std::size_t>(r) * width + c];
        return std::isfinite(h) ? h : style.low_h - 8.0f;
    };
    std::vector<std::int16_t> cell_heights(static_cast<std::size_t>(floor_columns) * floor_rows, Chart::kNoHeight);
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            // Skipped pixels stay transparent and add no height to the storey grid.
            if (!std::isfinite(pixel_heights[i]) || !near[i]) {
                continue;
            }
            const float right = smoothed(std::min(c + 1, width - 1), r);
            const float left = smoothed(std::max(c - 1, 0), r);
            const float below = smoothed(c, std::min(r + 1, height - 1));
            const float above = smoothed(c, std::max(r - 1, 0));
            // Steps of up to 2 units across the neighbours leave no edge, 3 gives 0.275, and 4 or
            // more gives the full 0.55.
            const float e =
                std::clamp((std::max(std::abs(below - above), std::abs(right - left)) - 2.0f) * 0.5f, 0.0f, 1.0f) *
                0.55f;
            // The grain is a hash of the pixel position, so the same canvas always gives the same
            // chart. Unsigned wraparound is intended, and the result lies between -1.5 and 1.5.
            std::uint32_t q = (static_cast<std::uint32_t>(c) * 73856093u) ^ (static_cast<std::uint32_t>(r) * 19349663u);
            q = ((q >> 13) ^ q) * 1540483477u;
            const float grain = static_cast<float>(q >> 24) / 255.0f * 3.0f - 1.5f;
            float factor = 1.0f;
            const float own = heights[i];
            if (!oblique) {
                // Capping the steps at r and c keeps the walk towards the upper left inside the
                // canvas.
                const std::int64_t steps = std::min<std::int64_t>({shadow_reach, r, c});
                for (std::int64_t s = 1; s <= steps; ++s) {
                    const float h = heights[static_cast<std::size_t>(r - s) * width + static_cast<std::size_t>(c - s)];
                    // At scale 2, a blocker 4 steps away is 2.83 units off and must stand more
                    // than 2.37 higher to cast a shadow. The first hit settles it.
                    if (std::isfinite(h) &&
                        h - own > static_cast<float>(s) * 1.4142135f / scale * kSunSlope) {
                        factor = kShadow;
                        break;
                    }
                }
            }
            std::array<float, 3> colour = style.Colour(own, shades[i], colours[i], factor);
            // Glow is added after the shadow factor, so lamplight is not dimmed by shadow.
            if (!glow.empty()) {
                for (int k = 0; k < 3; ++k) {
                    colour[k] = std::min(colour[k] + glow[3 * i + k], 255.0f);
                }
            }
            std::uint8_t* p = chart.rgba.data() + 4 * i;
            for (int k = 0; k < 3; ++k) {
                const float v = (1.0f - e) * (colour[k] + grain) + e * kEdge[k];
                p[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            p[3] = 255;
            // Each grid cell spans 2 x 2 pixels and keeps the highest of them; row 5, column 7
            // falls in cell row 2, column 3.
            const std::size_t cell = static_cast<std::size_t>(r / 2) * floor_columns + static_cast<std::size_t>(c / 2);
            if (cell < cell_heights.size()) {
                cell_heights[cell] = std::max(cell_heights[cell], Tenths(own));
            }
        }
    }

    // Storeys.
    chart.grid_width = floor_columns;
    chart.grid_height = floor_rows;
    chart.heights = std::move(cell_heights);
    // Taken from the chart because cell_heights has just been moved from.
    const std::size_t cells = chart.heights.size();
    chart.floors.assign(3 * cells, Chart::kNoHeight);
    chart.floor_colors.assign(3 * cells, 0);
    const std::vector<float>& floors = *floor_heights;
    if (floors.size() == 3 * cells && floor_tops.size() == 3 * cells) {
        for (std::size_t cell = 0; cell < cells; ++cell) {
            if (chart.heights[cell] == Chart::kNoHeight) {
                continue;
            }
            for (int s = 0; s < 3; ++s) {
                const std::size_t k = 3 * cell + s;
                const float f = floors[k];
                // Slots fill from the front, so the first one without a floor ends the list. The
                // storey queries stop at the first kNoHeight in the same way.
                if (!std::isfinite(f)) {
                    break;
                }
                // A floor with nothing recorded on it passes colour 0 and so falls back to the
                // height ramp with a fixed shade.
                const bool topped = floor_tops[k] != kNoTop;
                const std::array<float, 3> c = style.Colour(f, topped ? floor_top_shades[k] : kBareFloorShade,
                                                            topped ? floor_top_colors[k] : 0, kFloorFactor);
                chart.floors[k] = Tenths(f);
                chart.floor_colors[k] = 0xFF000000u | static_cast<std::uint32_t>(c[0]) << 16 |
                                        static_cast<std::uint32_t>(c[1]) << 8 | static_cast<std::uint32_t>(c[2]);
            }
        }
    }
    // Cropping comes last so that pixels and grid are cut together.
    return Cropped(chart);
}

} // namespace QmMapArt
