// Finished charts: the ".qmmap" byte format, cropping and halving, the storey
// queries of the map screen, map names and the colour of a map surface.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "gpu/ui/game_art.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/map_source.h"

namespace QmMapArt {
namespace {

// Load compares all eight bytes, so a change to the layout needs a change here to keep older files
// from being misread.
constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'M', 'M', 'A', 'P', '9', 0, 0};
// Bounds the pixel buffer Load will ask for: 8192 x 8192 x 4 bytes is 256 MiB.
constexpr std::int32_t kLargestEdge = 8192;
constexpr std::uint32_t kLargestCells = 8192;
constexpr std::uint32_t kMostLabels = 10000;
// Eight magic bytes plus six 4-byte fields: width, height, two origins, scale and the length of
// the pixel stream.
constexpr std::size_t kHeader = 32;

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Copies the bit pattern, so the value read back is exactly the one saved.
void PutFloat(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    Put32(out, v);
}

// Does no bounds check; the caller must know that four bytes exist at this offset.
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

float GetFloat(std::span<const std::uint8_t> b, std::size_t at) {
    const std::uint32_t v = Get32(b, at);
    float f = 0;
    std::memcpy(&f, &v, 4);
    return f;
}

// Appends the zlib stream of `data` at level 6; false when compression fails.
bool Compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    // compressBound gives the worst-case size; compress2 then replaces length with the real one,
    // and only that part is appended.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> stream(length);
    if (compress2(stream.data(), &length, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) {
        return false;
    }
    // The length goes in front of the stream, since Load needs it to find where the stream ends.
    // Nothing is appended before compression has succeeded.
    Put32(out, static_cast<std::uint32_t>(length));
    out.insert(out.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

// The stream inflated when it gives exactly `size` bytes. The inflater grows
// its output as it goes, so memory stays bounded by what the stream holds.
std::optional<std::vector<std::uint8_t>> InflateExactly(std::span<const std::uint8_t> stream, std::size_t size) {
    auto out = QmGameArt::InflateZlib(stream, size);
    // A short result counts as failure, which lets Load walk the bytes without checking each read.
    if (!out || out->size() != size) {
        return std::nullopt;
    }
    return out;
}

// Goes through an unsigned 16-bit value so negative heights survive: bytes 85 FF give -123.
std::int16_t Get16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

// Every storey query calls this before indexing the grid. Negative sizes are raised to 0 before
// the multiplication, as they would otherwise turn into huge unsigned numbers.
bool HasStoreys(const Chart& c) {
    const std::size_t n = static_cast<std::size_t>(std::max(c.grid_width, 0)) *
                          static_cast<std::size_t>(std::max(c.grid_height, 0));
    return c.grid_width > 0 && c.grid_height > 0 && c.heights.size() >= n && c.floors.size() >= 3 * n &&
           c.floor_colors.size() >= 3 * n;
}

// Rounds down, not towards zero, so -0.5 gives -1 and stays off the chart instead of landing in
// column 0. Huge values and NaN become plus or minus 2^50, which is off any chart yet leaves room
// for small offsets.
std::int64_t FloorIndex(double v) {
    if (!(v > -1e15 && v < 1e15)) {
        return v > 0 ? std::int64_t{1} << 50 : -(std::int64_t{1} << 50);
    }
    return static_cast<std::int64_t>(std::floor(v));
}

// Gives heights in the same tenths as the grid: 1.26 becomes 13. The limits lie beyond any 16-bit
// height and fit a 32-bit long. NaN takes the negative limit, below every stored floor.
long RoundTenths(float v) {
    const float t = v * 10.0f;
    if (!(t > -1e9f && t < 1e9f)) {
        return t > 0 ? 1000000000L : -1000000000L;
    }
    return std::lroundf(t);
}

// The viewer's floor in cell `cell` for the bound `b`: the slot, or -1.
int ViewerSlot(const Chart& c, std::size_t cell, long b) {
    // The first floor not above the bound wins, so this is the nearest floor below only if slots
    // run from highest to lowest. With floors 80 and 40, a bound of 55 picks slot 1 and a bound of
    // 30 picks none.
    for (int s = 0; s < 3; ++s) {
        const std::int16_t f = c.floors[3 * cell + s];
        if (f == Chart::kNoHeight) {
            return -1;
        }
        if (f <= b) {
            return s;
        }
    }
    return -1;
}

} // namespace

// Writes header, pixel stream, labels, grid size and grid stream, in the order Load reads them.
// Returns an empty vector if either compression fails, so callers must check for that before
// storing the result.
std::vector<std::uint8_t> Save(const Chart& chart) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    Put32(out, static_cast<std::uint32_t>(chart.width));
    Put32(out, static_cast<std::uint32_t>(chart.height));
    PutFloat(out, chart.origin_x);
    PutFloat(out, chart.origin_z);
    PutFloat(out, chart.scale);
    // The length that Compress writes first is the last field of the 32-byte header.
    if (!Compress(chart.rgba, out)) {
        return {};
    }
    Put32(out, static_cast<std::uint32_t>(chart.districts.size()));
    for (const DistrictLabel& l : chart.districts) {
        Put32(out, l.name_id);
        PutFloat(out, l.x);
        PutFloat(out, l.z);
    }
    // Heights, then floors, then floor colours, each as one block: 2 + 6 + 12 = 20 bytes for each
    // cell.
    std::vector<std::uint8_t> grid;
    grid.reserve(chart.heights.size() * 2 + chart.floors.size() * 2 + chart.floor_colors.size() * 4);
    for (const std::int16_t h : chart.heights) {
        grid.push_back(static_cast<std::uint8_t>(h));
        grid.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) >> 8));
    }
    for (const std::int16_t f : chart.floors) {
        grid.push_back(static_cast<std::uint8_t>(f));
        grid.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(f) >> 8));
    }
    for (const std::uint32_t c : chart.floor_colors) {
        Put32(grid, c);
    }
    // Written even for a chart without a grid, because Load requires these fields to be present.
    Put32(out, static_cast<std::uint32_t>(chart.grid_width));
    Put32(out, static_cast<std::uint32_t>(chart.grid_height));
    if (!Compress(grid, out)) {
        return {};
    }
    return out;
}

// Rebuilds a chart from bytes written by Save, or returns nothing if a size or stream does not
// fit. Each length is checked against the bytes left before it is used.
std::optional<Chart> Load(std::span<const std::uint8_t> file) {
    // The size test has to come first, since the header reads below are unchecked.
    if (file.size() < kHeader || !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
        return std::nullopt;
    }
    Chart c;
    c.width = static_cast<std::int32_t>(Get32(file, 8));
    c.height = static_cast<std::int32_t>(Get32(file, 12));
    c.origin_x = GetFloat(file, 16);
    c.origin_z = GetFloat(file, 20);
    c.scale = GetFloat(file, 24);
    const std::uint32_t pixel_stream = Get32(file, 28);
    // Sizes above the signed range turn negative and fail the lower limit. The negated scale test
    // rejects NaN too, and comparing with the remaining bytes avoids a sum that could overflow.
    if (c.width < 1 || c.width > kLargestEdge || c.height < 1 || c.height > kLargestEdge || !(c.scale > 0.0f) ||
        pixel_stream > file.size() - kHeader) {
        return std::nullopt;
    }
    auto pixels = InflateExactly(file.subspan(kHeader, pixel_stream),
                                 static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4);
    if (!pixels) {
        return std::nullopt;
    }
    c.rgba = std::move(*pixels);

    // Never beyond the end of the file, thanks to the check above, so the subtractions from
    // file.size() cannot wrap.
    std::size_t at = kHeader + pixel_stream;
    if (file.size() - at >= 4) {
        const std::uint32_t count = Get32(file, at);
        at += 4;
        std::uint32_t read = 0;
        // The count comes from the file, so the loop also stops at the fixed limit and when fewer
        // than 12 bytes remain.
        while (read < count && read < kMostLabels && file.size() - at >= 12) {
            c.districts.push_back({Get32(file, at), GetFloat(file, at + 4), GetFloat(file, at + 8)});
            at += 12;
            ++read;
        }
    }
    if (file.size() - at < 12) {
        return std::nullopt;
    }
    const std::uint32_t columns = Get32(file, at);
    const std::uint32_t rows = Get32(file, at + 4);
    const std::uint32_t grid_stream = Get32(file, at + 8);
    at += 12;
    if (columns > kLargestCells || rows > kLargestCells || grid_stream > file.size() - at) {
        return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(columns) * rows;
    // With no cells the grid stream is ignored and the chart loads without storeys.
    if (n > 0) {
        c.grid_width = static_cast<std::int32_t>(columns);
        c.grid_height = static_cast<std::int32_t>(rows);
        // A grid of 100 x 50 cells must inflate to exactly 100,000 bytes.
        const auto grid = InflateExactly(file.subspan(at, grid_stream), 20 * n);
        if (!grid) {
            return std::nullopt;
        }
        c.heights.resize(n);
        c.floors.resize(3 * n);
        c.floor_colors.resize(3 * n);
        const std::uint8_t* p = grid->data();
        // One pointer runs through all three blocks, so these loops must keep the order used in
        // Save.
        for (std::size_t i = 0; i < n; ++i, p += 2) {
            c.heights[i] = Get16(p);
        }
        for (std::size_t i = 0; i < 3 * n; ++i, p += 2) {
            c.floors[i] = Get16(p);
        }
        for (std::size_t i = 0; i < 3 * n; ++i, p += 4) {
            c.floor_colors[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
    }
    return c;
}

// Cuts away transparent borders but leaves a margin of about six pixels. Pixels, origin and storey
// grid move together, so a world position still finds the same spot. A chart with too few pixel
// bytes or nothing visible is returned as it is.
Chart Cropped(const Chart& chart) {
    const std::int32_t w = chart.width;
    const std::int32_t h = chart.height;
    if (h < 1 || w < 1 || chart.rgba.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        return chart;
    }
    // The box starts inside out, so the first visible pixel sets all four sides, and c1 still
    // below zero afterwards means none was found.
    std::int32_t c0 = w, c1 = -1, r0 = h, r1 = -1;
    for (std::int32_t r = 0; r < h; ++r) {
        for (std::int32_t col = 0; col < w; ++col) {
            if (chart.rgba[(static_cast<std::size_t>(r) * w + col) * 4 + 3] != 0) {
                c0 = std::min(c0, col);
                c1 = std::max(c1, col);
                r0 = std::min(r0, r);
                r1 = std::max(r1, r);
            }
        }
    }
    if (c1 < 0) {
        return chart;
    }
    // The start is kept even because a grid cell covers two pixels; an odd start would shift the
    // grid by half a cell. Column 13 gives 6, column 10 gives 4, and anything below 7 gives 0.
    const std::int32_t e = c0 < 7 ? 0 : (c0 & ~1) - 6;
    const std::int32_t f = r0 < 7 ? 0 : (r0 & ~1) - 6;
    const std::int32_t right = std::min(c1 + 6, w - 1);
    const std::int32_t bottom = std::min(r1 + 6, h - 1);
    Chart out;
    out.width = right - e + 1;
    out.height = bottom - f + 1;
    out.scale = chart.scale;
    // Moving right raises x and moving down lowers z, hence the opposite signs. A cut of 6 pixels
    // at scale 2 moves the origin by 3 units.
    out.origin_x = chart.origin_x + static_cast<float>(e) / chart.scale;
    out.origin_z = chart.origin_z - static_cast<float>(f) / chart.scale;
    out.districts = chart.districts;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (std::int32_t r = 0; r < out.height; ++r) {
        const auto* from = chart.rgba.data() + (static_cast<std::size_t>(r + f) * w + e) * 4;
        std::copy(from, from + static_cast<std::size_t>(out.width) * 4,
                  out.rgba.data() + static_cast<std::size_t>(r) * out.width * 4);
    }
    if (chart.grid_width >= 1 && HasStoreys(chart)) {
        // Rounds up because an odd last column still needs a cell: a width of 101 takes 51. The
        // second bound stops at the cells the source has left after the cut.
        out.grid_width = std::max(0, std::min((out.width + 1) / 2, chart.grid_width - e / 2));
        out.grid_height = std::max(0, std::min((out.height + 1) / 2, chart.grid_height - f / 2));
        if (out.grid_width == 0 || out.grid_height == 0) {
            out.grid_width = out.grid_height = 0;
            return out;
        }
        const std::size_t n = static_cast<std::size_t>(out.grid_width) * out.grid_height;
        out.heights.resize(n);
        out.floors.resize(3 * n);
        out.floor_colors.resize(3 * n);
        for (std::int32_t j = 0; j < out.grid_height; ++j) {
            for (std::int32_t i = 0; i < out.grid_width; ++i) {
                const std::size_t to = static_cast<std::size_t>(j) * out.grid_width + i;
                const std::size_t from =
                    static_cast<std::size_t>(j + f / 2) * chart.grid_width + static_cast<std::size_t>(i + e / 2);
                out.heights[to] = chart.heights[from];
                for (int s = 0; s < 3; ++s) {
                    out.floors[3 * to + s] = chart.floors[3 * from + s];
                    out.floor_colors[3 * to + s] = chart.floor_colors[3 * from + s];
                }
            }
        }
    }
    return out;
}

// Averages 2 x 2 blocks into a chart of half the size and half the scale, with the origin
// unchanged. The storey grid is not carried over, so storey queries on the result find nothing.
Chart Halved(const Chart& chart) {
    Chart out;
    out.width = std::max(1, chart.width / 2);
    out.height = std::max(1, chart.height / 2);
    out.origin_x = chart.origin_x;
    out.origin_z = chart.origin_z;
    out.scale = chart.scale * 0.5f;
    out.districts = chart.districts;
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    const std::int32_t w = chart.width;
    const std::int32_t h = chart.height;
    if (w < 1 || h < 1 || chart.rgba.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        return out;
    }
    // A chart one pixel wide or high has no second column or row: the one it
    // has stands in for it.
    for (std::int32_t r = 0; r < out.height; ++r) {
        for (std::int32_t c = 0; c < out.width; ++c) {
            float sum[3] = {0, 0, 0};
            float weight = 0;
            // The low bit of k selects the column and the high bit the row. An odd last column or
            // row is dropped: a width of 5 gives 2, built from columns 0 to 3.
            for (int k = 0; k < 4; ++k) {
                const std::int32_t x = std::min(2 * c + (k & 1), w - 1);
                const std::int32_t y = std::min(2 * r + (k >> 1), h - 1);
                const std::uint8_t* p = chart.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                const float wk = static_cast<float>(p[3]) / 255.0f;
                // Colours are weighted by alpha so transparent pixels do not darken the borders.
                // One opaque pixel of 200 with three empty ones gives colour 200 and alpha 64.
                weight += wk;
                for (int ch = 0; ch < 3; ++ch) {
                    sum[ch] += wk * static_cast<float>(p[ch]);
                }
            }
            std::uint8_t* q = out.rgba.data() + (static_cast<std::size_t>(r) * out.width + c) * 4;
            // A fully transparent block keeps its zeros, which also avoids dividing by zero.
            if (weight > 0) {
                for (int ch = 0; ch < 3; ++ch) {
                    q[ch] = static_cast<std::uint8_t>(std::clamp(sum[ch] / weight + 0.5f, 0.0f, 255.0f));
                }
            }
            q[3] = static_cast<std::uint8_t>(std::clamp(weight * 0.25f * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

// Samples the viewer's cell and its eight neighbours and needs five that are clearly higher. The
// majority keeps a lone beam or a wall beside the viewer from counting as a roof.
bool UnderRoof(const Chart& chart, float x, float y, float z) {
    if (!HasStoreys(chart)) {
        return false;
    }
    // At y 10 the threshold is 130, so a cell at 131 counts and one at 130 does not.
    const long threshold = RoundTenths(y + 3.0f);
    const std::int64_t c = FloorIndex((static_cast<double>(x) - chart.origin_x) * chart.scale);
    const std::int64_t r = FloorIndex((static_cast<double>(chart.origin_z) - z) * chart.scale);
    int count = 0;
    // Offsets are in pixels, and two pixels make one cell.
    for (int dr = -2; dr <= 2; dr += 2) {
        for (int dc = -2; dc <= 2; dc += 2) {
            const std::int64_t sc = c + dc;
            const std::int64_t sr = r + dr;
            // The sign is tested before halving, because -1 / 2 is 0 and would pass as a valid
            // cell. Samples off the grid count as open sky.
            if (sc < 0 || sr < 0 || sc / 2 >= chart.grid_width || sr / 2 >= chart.grid_height) {
                continue;
            }
            const std::int16_t hgt = chart.heights[static_cast<std::size_t>(sr / 2) * chart.grid_width +
                                                   static_cast<std::size_t>(sc / 2)];
            if (hgt != Chart::kNoHeight && hgt > threshold) {
                ++count;
            }
        }
    }
    return count >= 5;
}

// Height to show for a cell, in tenths: the viewer's own floor when something higher covers it,
// otherwise the top. A NaN y means no viewer height and gives the top.
std::int16_t ShownHeight(const Chart& chart, std::uint64_t cell, float y) {
    if (!HasStoreys(chart) ||
        cell >= static_cast<std::uint64_t>(chart.grid_width) * static_cast<std::uint64_t>(chart.grid_height)) {
        return Chart::kNoHeight;
    }
    const std::int16_t top = chart.heights[cell];
    if (std::isnan(y) || top == Chart::kNoHeight) {
        return top;
    }
    // The allowance of 1.5 still accepts a floor slightly above y, such as a step up.
    const int s = ViewerSlot(chart, cell, RoundTenths(y + 1.5f));
    if (s < 0) {
        return top;
    }
    const std::int16_t floor = chart.floors[3 * cell + s];
    // The floor is used only when the top is more than 2.5 units above it. With a floor of 100, a
    // top of 126 gives 100 while a top of 125 gives 125.
    return floor + 25 < top ? floor : top;
}

// Paints the viewer's storey over an image the caller owns, which must hold chart.width x
// chart.height RGBA pixels. Pixels of cells that are not covered are left alone. A NaN y selects
// no floor, so nothing is painted.
void FloorView(const Chart& chart, float y, std::uint8_t* rgba) {
    if (chart.grid_width < 1 || !HasStoreys(chart) || rgba == nullptr) {
        return;
    }
    const long b = RoundTenths(y + 1.5f);
    const std::int32_t cols = chart.grid_width;
    const std::int32_t rows = chart.grid_height;
    const std::size_t n = static_cast<std::size_t>(cols) * rows;
    // chosen records the floor of every cell that has one, paint only the covered cells. Keeping
    // both avoids an outline where a covered floor runs out level into the open.
    std::vector<std::int16_t> chosen(n, Chart::kNoHeight);
    std::vector<std::int8_t> paint(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const int s = ViewerSlot(chart, i, b);
        if (s < 0) {
            continue;
        }
        const std::int16_t f = chart.floors[3 * i + s];
        chosen[i] = f;
        if (chart.heights[i] != Chart::kNoHeight && f + 25 < chart.heights[i]) {
            paint[i] = static_cast<std::int8_t>(s);
        }
    }
    // A neighbour off the grid, without a chosen floor, or more than 1.2 units higher or lower
    // counts as a break in the floor.
    const auto apart = [&](std::int64_t ci, std::int64_t cj, std::int16_t own) {
        if (ci < 0 || cj < 0 || ci >= cols || cj >= rows) {
            return true;
        }
        const std::int16_t other = chosen[static_cast<std::size_t>(cj) * cols + static_cast<std::size_t>(ci)];
        return other == Chart::kNoHeight || std::abs(static_cast<int>(other) - own) > 12;
    };
    for (std::int32_t j = 0; j < chart.height; ++j) {
        if (j / 2 >= rows) {
            break;
        }
        for (std::int32_t i = 0; i < chart.width; ++i) {
            const std::int32_t ci = i / 2;
            const std::int32_t cj = j / 2;
            if (ci >= cols) {
                break;
            }
            const std::size_t cell = static_cast<std::size_t>(cj) * cols + ci;
            if (paint[cell] < 0) {
                continue;
            }
            const std::int16_t own = chosen[cell];
            // Each pixel looks only across the cell sides it touches: column 7 in cell 3 checks
            // cell 4, column 6 checks cell 2. This makes the outline one pixel wide, half a cell.
            const bool edge = apart(ci + ((i & 1) ? 1 : -1), cj, own) || apart(ci, cj + ((j & 1) ? 1 : -1), own);
            const std::uint32_t colour = chart.floor_colors[3 * cell + paint[cell]];
            const float red = static_cast<float>((colour >> 16) & 0xFF);
            const float green = static_cast<float>((colour >> 8) & 0xFF);
            const float blue = static_cast<float>(colour & 0xFF);
            std::uint8_t* p = rgba + (static_cast<std::size_t>(j) * chart.width + i) * 4;
            if (edge) {
                // The added amounts equal 0.7 times kEdge in map_chart_compose.cpp, so the two
                // should change together. The largest result is about 103, so no clamp is needed.
                p[0] = static_cast<std::uint8_t>(red * 0.3f + 26.6f);
                p[1] = static_cast<std::uint8_t>(green * 0.3f + 20.3f);
                p[2] = static_cast<std::uint8_t>(blue * 0.3f + 15.4f);
            } else {
                p[0] = static_cast<std::uint8_t>(red);
                p[1] = static_cast<std::uint8_t>(green);
                p[2] = static_cast<std::uint8_t>(blue);
            }
            p[3] = 255;
        }
    }
}

// Only the top two bytes matter: 0x0A010000 gives m10_01_00_00. The longest possible name has 14
// characters and fits the buffer.
std::string MapNameOf(std::uint32_t map) {
    char name[16];
    std::snprintf(name, sizeof(name), "m%02u_%02u_00_00", static_cast<unsigned>(map >> 24),
                  static_cast<unsigned>((map >> 16) & 0xFF));
    return name;
}

// Blends the base texture with a second one, then applies baked light. The alpha byte is always
// 0xFF, so even a black surface never returns 0. uv needs four values when a light texture is set:
// the first pair for the surface, the second for the light.
std::uint32_t SurfaceColor(const Surface& surface, const float* uv) {
    if (!surface.base || uv == nullptr) {
        return 0xFF000000u;
    }
    const std::uint32_t base = surface.base->Sample(uv[0], uv[1], 3);
    float c[3] = {static_cast<float>((base >> 16) & 0xFF), static_cast<float>((base >> 8) & 0xFF),
                  static_cast<float>(base & 0xFF)};
    // The mask's red channel sets the share of the second texture: with base 100, second 200 and
    // mask 51, the share is 0.2 and the result 120. Both textures must be present.
    if (surface.second && surface.mask) {
        const float t = static_cast<float>((surface.mask->Sample(uv[0], uv[1], 3) >> 16) & 0xFF) / 255.0f;
        const std::uint32_t second = surface.second->Sample(uv[0], uv[1], 3);
        for (int ch = 0; ch < 3; ++ch) {
            const float s = static_cast<float>((second >> (16 - 8 * ch)) & 0xFF);
            c[ch] = c[ch] + (s - c[ch]) * t;
        }
    }
    if (surface.light) {
        const float g = LightGain();
        const std::uint32_t light = surface.light->Sample(uv[2], uv[3], 1);
        for (int ch = 0; ch < 3; ++ch) {
            c[ch] *= g * (static_cast<float>((light >> (16 - 8 * ch)) & 0xFF) / 255.0f);
        }
    }
    std::uint32_t out = 0xFF000000u;
    // Gain can lift a channel past 255, so it is clamped here; otherwise it would spill into the
    // neighbouring channel's bits.
    for (int ch = 0; ch < 3; ++ch) {
        out |= static_cast<std::uint32_t>(std::clamp(c[ch], 0.0f, 255.0f)) << (16 - 8 * ch);
    }
    return out;
}

} // namespace QmMapArt
