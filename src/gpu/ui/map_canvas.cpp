// The chart rasteriser: play areas, placement of models, the models charts
// leave out, and drawing walkable and visible triangles onto a canvas.
// Triangles are filled by barycentric weights of pixel centres inside their
// clamped bounding box; slivers are walked along their edges.

#include "gpu/ui/map_canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QmMapArt {
namespace {

// Negative infinity marks a pixel or floor slot as empty: finite heights compare greater, so the
// first one wins without a special case, and std::isfinite tells empty slots from used ones.
constexpr float kNone = -std::numeric_limits<float>::infinity();

// Nearest-rank percentile. The vector is taken by value because nth_element reorders it. It must
// not be empty, since n - 1 would wrap; PlayAreaOf returns before that can happen. With 101 values
// and 0.99 the rank is 99, one below the maximum; with 5 values it is 4, the maximum itself.
float ValueAt(std::vector<float> values, double fraction) {
    const std::size_t n = values.size();
    const std::size_t r =
        std::min(n - 1, static_cast<std::size_t>(std::floor(fraction * static_cast<double>(n - 1) + 0.5)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(r), values.end());
    return values[r];
}

// Both ends are inclusive, so a single pixel has c0 == c1 and r0 == r1, and {0, -1, 0, -1} is
// empty.
struct Box {
    std::int32_t c0, c1, r0, r1;
    bool Empty() const { return c1 < c0 || r1 < r0; }
};

// The clamped pixel box of three projected corners; empty when any is not finite.
Box BoxOf(const double* px, const double* py, std::int32_t w, std::int32_t h) {
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(px[k]) || !std::isfinite(py[k])) {
            return {0, -1, 0, -1};
        }
    }
    const auto lo = [](double v) { return std::floor(v); };
    const double minc = lo(std::min({px[0], px[1], px[2]}));
    const double maxc = lo(std::max({px[0], px[1], px[2]}));
    const double minr = lo(std::min({py[0], py[1], py[2]}));
    const double maxr = lo(std::max({py[0], py[1], py[2]}));
    // The comparison is made in double, before the casts, so corners far off the canvas never
    // reach an int32 conversion. With w = 100, a span of 98.2 to 140.7 passes and becomes columns
    // 98 to 99.
    if (maxc < 0 || maxr < 0 || minc > w - 1 || minr > h - 1) {
        return {0, -1, 0, -1};
    }
    Box b;
    b.c0 = static_cast<std::int32_t>(std::max(0.0, minc));
    b.c1 = static_cast<std::int32_t>(std::min(static_cast<double>(w - 1), maxc));
    b.r0 = static_cast<std::int32_t>(std::max(0.0, minr));
    b.r1 = static_cast<std::int32_t>(std::min(static_cast<double>(h - 1), maxr));
    return b;
}

// Barycentric weights of (x, y) for corners (px, py), given twice the area.
void Weights(const double* px, const double* py, double area2, double x, double y, double* w) {
    // Dividing by the signed area makes inside weights positive for either winding, so area2 must
    // keep its sign and must not be zero. For corners (0,0), (4,0), (0,4), area2 is 16 and the
    // point (1,1) gets 0.5, 0.25 and 0.25.
    w[0] = ((px[1] - x) * (py[2] - y) - (px[2] - x) * (py[1] - y)) / area2;
    w[1] = ((px[2] - x) * (py[0] - y) - (px[0] - x) * (py[2] - y)) / area2;
    w[2] = 1.0 - w[0] - w[1];
}

// Picks a mip level from the ratio of texels covered to pixels covered; the square root turns the
// area ratio into a linear one. A 256 by 256 texture with uv_area2 = 1 over pixel_area2 = 4096
// gives a scale of 4, hence level 2.
int LevelOf(const Texture& t, double uv_area2, double pixel_area2) {
    // The lower bound of 0.5 keeps triangles seen edge-on from dividing by zero.
    const double a = std::max(std::abs(pixel_area2), 0.5);
    const double scale =
        std::sqrt(static_cast<double>(t.width) * static_cast<double>(t.height) * std::abs(uv_area2) / a);
    // Written as a negation so that NaN also ends at level 0 instead of reaching the integer cast.
    if (!(scale > 1.0)) {
        return 0;
    }
    const double l = std::log2(scale);
    const double most = static_cast<double>(t.levels.size());
    return static_cast<int>(std::min(l, most));
}

} // namespace

// Bounds come from the 1% and 99% ranks rather than the extremes, so in a large set a few stray
// markers do not stretch the chart. The margins are then added in world units. There is no lower
// height limit, only top_y: if the 99% height is 10, the ceiling is 35.
std::optional<PlayArea> PlayAreaOf(std::span<const Vec3> markers) {
    if (markers.empty()) {
        return std::nullopt;
    }
    std::vector<float> xs, ys, zs;
    xs.reserve(markers.size());
    ys.reserve(markers.size());
    zs.reserve(markers.size());
    for (const Vec3& m : markers) {
        xs.push_back(m[0]);
        ys.push_back(m[1]);
        zs.push_back(m[2]);
    }
    PlayArea a;
    a.min_x = ValueAt(xs, 0.01) - 40.0f;
    a.max_x = ValueAt(xs, 0.99) + 40.0f;
    a.min_z = ValueAt(zs, 0.01) - 40.0f;
    a.max_z = ValueAt(zs, 0.99) + 40.0f;
    a.top_y = ValueAt(ys, 0.99) + 25.0f;
    return a;
}

// Returns true when the model is to be left out. The name must be one character, whatever it is,
// followed by digits only; the geometry is then judged in the model's own units, before Place
// applies a scale.
bool SkippedModel(std::string_view name, std::span<const float> soup) {
    if (name.size() < 2) {
        return true;
    }
    std::uint64_t number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return true;
        }
        // Capping at each digit keeps a very long name from overflowing, and the capped value
        // still lies above 900000, so such a name stays in the skipped range.
        number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(name[i] - '0'), 1u << 30);
    }
    if (number >= 900000 || (number >= 8000 && number <= 9999)) {
        return true;
    }
    if (soup.size() < 9) {
        return true;
    }
    const std::size_t triangles = soup.size() / 9;
    float lo[3] = {soup[0], soup[1], soup[2]};
    float hi[3] = {soup[0], soup[1], soup[2]};
    // Only whole triangles are scanned; leftover floats at the end of the soup are ignored.
    for (std::size_t i = 0; i < triangles * 9; ++i) {
        lo[i % 3] = std::min(lo[i % 3], soup[i]);
        hi[i % 3] = std::max(hi[i % 3], soup[i]);
    }
    // The model must be small on all three axes to be dropped: a post of 1 by 3 by 1 is kept.
    if (hi[0] - lo[0] < 1.5f && hi[1] - lo[1] < 1.5f && hi[2] - lo[2] < 1.5f) {
        return true;
    }
    // 585 floats are 65 triangles. Below that count a single triangle larger than 100 square units
    // rules the model out: legs of 20 and 11 give 110 and skip it, while legs of 20 and 10 give
    // exactly 100 and do not.
    if (soup.size() < 585) {
        for (std::size_t t = 0; t < triangles; ++t) {
            const float* p = soup.data() + 9 * t;
            const float e1[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
            const float e2[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
            const float cx = e1[1] * e2[2] - e1[2] * e2[1];
            const float cy = e1[2] * e2[0] - e1[0] * e2[2];
            const float cz = e1[0] * e2[1] - e1[1] * e2[0];
            if (0.5f * std::sqrt(cx * cx + cy * cy + cz * cz) > 100.0f) {
                return true;
            }
        }
        return false;
    }
    // Denser models are judged by footprint instead. A model 500 by 500 units covers 250000, so it
    // is left out when it has fewer than about 12500 triangles, one per 20 square units.
    const float area = (hi[0] - lo[0]) * (hi[2] - lo[2]);
    return area > 200000.0f && static_cast<float>(triangles) < 0.05f * area;
}

// Moves a model's triangles into world space and appends those inside the area. The outputs grow
// in step: 9 floats, one code and 12 uv floats per kept triangle, so index t in them matches
// triangle t of positions, provided they were aligned on entry. Existing contents are left in
// place.
void Place(const Piece& piece, std::span<const float> soup, const PlayArea& area, std::vector<float>& positions,
           std::span<const std::uint32_t> codes, std::vector<std::uint32_t>* codes_out,
           std::span<const float> uvs, std::vector<float>* uvs_out) {
    if (soup.size() < 9) {
        return;
    }
    constexpr double kRadians = 0.017453292519943295;
    const double rx = piece.rotation[0] * kRadians;
    const double ry = piece.rotation[1] * kRadians;
    const double rz = piece.rotation[2] * kRadians;
    const double cx = std::cos(rx), sx = std::sin(rx);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);
    const double Ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double Rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    const double Rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const auto mul = [](const double (&a)[3][3], const double (&b)[3][3], double (&out)[3][3]) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
            }
        }
    };
    double yz[3][3], yzx[3][3];
    // The product is Ry * Rz * Rx, so a corner is turned about x first, then z, then y. Matrix
    // products do not commute; swapping these calls would tilt pieces that have more than one
    // non-zero angle.
    mul(Ry, Rz, yz);
    mul(yz, Rx, yzx);
    float m[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Scaling column j applies the scale to the model's own axes before the rotation.
            m[i][j] = static_cast<float>(yzx[i][j] * piece.scale[j]);
        }
    }
    const std::size_t triangles = soup.size() / 9;
    for (std::size_t t = 0; t < triangles; ++t) {
        float out[9];
        for (int k = 0; k < 3; ++k) {
            const float* c = soup.data() + 9 * t + 3 * k;
            for (int i = 0; i < 3; ++i) {
                out[3 * k + i] = m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2] + piece.position[i];
            }
        }
        const float mx = (out[0] + out[3] + out[6]) / 3.0f;
        const float mz = (out[2] + out[5] + out[8]) / 3.0f;
        const float low = std::min({out[1], out[4], out[7]});
        // A triangle is kept or dropped whole, by the centre of its corners in x and z and by its
        // lowest corner in y. Kept ones may therefore reach past the area, and Canvas clips them.
        // The negated test also drops triangles whose centre is NaN.
        if (!(mx >= area.min_x && mx <= area.max_x && mz >= area.min_z && mz <= area.max_z && low < area.top_y)) {
            continue;
        }
        positions.insert(positions.end(), out, out + 9);
        if (codes_out) {
            // The lookup uses the source index t, not the output position, because earlier
            // triangles may have been dropped. Missing codes become 0 and missing uvs 0.0, which
            // keeps the outputs aligned.
            codes_out->push_back(t < codes.size() ? codes[t] : 0);
        }
        if (uvs_out) {
            for (std::size_t i = 0; i < 12; ++i) {
                const std::size_t at = 12 * t + i;
                uvs_out->push_back(at < uvs.size() ? uvs[at] : 0.0f);
            }
        }
    }
}

// Chooses pixels per world unit so the longer side fits the size limit, without exceeding
// largest_scale. An area of 200 by 100 with size 1000 and largest_scale 4 gets min(5, 4) = 4, so
// the canvas is 800 by 400.
Canvas::Canvas(const PlayArea& area, float largest_scale, int largest_size) {
    const int size = std::clamp(largest_size, 1, kLargestSize);
    float dx = area.max_x - area.min_x;
    float dz = area.max_z - area.min_z;
    // Extents are forced to at least 1 and to a finite value, so the divisions by the longer side
    // below are well defined.
    dx = std::isfinite(dx) ? std::max(dx, 1.0f) : 1.0f;
    dz = std::isfinite(dz) ? std::max(dz, 1.0f) : 1.0f;
    scale = std::min(static_cast<float>(size) / std::max(dx, dz), largest_scale);
    // A zero or negative largest_scale would give an unusable scale; the plain fit to size is used
    // instead.
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        scale = static_cast<float>(size) / std::max(dx, dz);
    }
    const auto edge = [&](float extent) {
        const float e = std::ceil(extent * scale);
        // Float rounding can push the longer side just past size, and ceil would then add a pixel,
        // so the edge is capped. The comparison comes before the int cast.
        return e >= static_cast<float>(size) ? size : std::max(1, static_cast<int>(e));
    };
    width = edge(dx);
    height = edge(dz);
    origin_x = std::isfinite(area.min_x) ? area.min_x : 0.0f;
    // Row 0 lies at the greatest z, so rows grow as z falls; the projections subtract z from this
    // origin.
    origin_z = std::isfinite(area.max_z) ? area.max_z : 0.0f;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    pixel_heights.assign(pixels, kNone);
    pixel_shades.assign(pixels, 0);
    pixel_colors.assign(pixels, 0);
    walkable.assign(pixels, 0);
    // One floor cell covers 2 by 2 pixels, rounded up so an odd edge still has a cell: 801 columns
    // give 401 cells, and pixel 800 falls in cell 400. Each cell owns three consecutive slots,
    // starting at 3 * cell.
    floor_columns = (width + 1) / 2;
    floor_rows = (height + 1) / 2;
    const std::size_t slots = 3 * static_cast<std::size_t>(floor_columns) * static_cast<std::size_t>(floor_rows);
    floor_heights = std::make_shared<std::vector<float>>(slots, kNone);
    floor_tops.assign(slots, kNoTop);
    floor_top_shades.assign(slots, 0);
    floor_top_colors.assign(slots, 0);
}

// Pixels and floor tops are copied, but floor_heights is a shared pointer, so the copy and its
// source use one array of levels. AddWalkable on either then changes both.
Canvas::Canvas(const Canvas& other) = default;

// Records a walkable height in a cell, keeping up to three levels, highest first, with used slots
// at the front. Plot relies on that packing when it stops at the first empty slot.
void Canvas::AddLevel(std::uint64_t cell, float h) {
    std::vector<float>& f = *floor_heights;
    if (cell >= f.size() / 3 || std::isnan(h)) {
        return;
    }
    float* s = f.data() + 3 * cell;
    for (int i = 0; i < 3 && std::isfinite(s[i]); ++i) {
        // Heights within 1.8 of a level count as the same floor, and the higher one is kept. With
        // levels 10 and 5, a height of 11 raises the first to 11, while 8 becomes a level of its
        // own, giving 10, 8, 5.
        if (std::abs(s[i] - h) < 1.8f) {
            s[i] = std::max(s[i], h);
            return;
        }
    }
    // Inserting shifts lower levels down and drops the third when full: 12 added to 10, 8, 5
    // leaves 12, 10, 8. A new height below three used levels is discarded.
    if (!std::isfinite(s[0]) || h >= s[0]) {
        s[2] = s[1];
        s[1] = s[0];
        s[0] = h;
    } else if (!std::isfinite(s[1]) || h >= s[1]) {
        s[2] = s[1];
        s[1] = h;
    } else if (!std::isfinite(s[2]) || h >= s[2]) {
        s[2] = h;
    }
}

// Adopts the other canvas's levels, replacing this one's own, so that slot i means the same floor
// in both. Floor tops stay separate until Merge. Arrays of a different size are left alone.
void Canvas::ShareFloors(const Canvas& other) {
    if (other.floor_heights && floor_heights && other.floor_heights->size() == floor_heights->size()) {
        floor_heights = other.floor_heights;
    }
}

// Marks walkable pixels and collects the floor levels. Run it before Add: Plot files a surface
// only under levels that already exist, and earlier plots are not revisited.
void Canvas::AddWalkable(std::span<const float> soup) {
    if (!soup.empty()) {
        has_walkable = true;
    }
    const std::size_t triangles = soup.size() / 9;
    for (std::size_t t = 0; t < triangles; ++t) {
        const float* p = soup.data() + 9 * t;
        double px[3], py[3], y[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = (static_cast<double>(p[3 * k]) - origin_x) * scale;
            py[k] = (static_cast<double>(origin_z) - p[3 * k + 2]) * scale;
            y[k] = p[3 * k + 1];
        }
        const Box b = BoxOf(px, py, width, height);
        if (b.Empty()) {
            continue;
        }
        const double area2 = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        const double top = std::max({y[0], y[1], y[2]});
        const double bottom = std::min({y[0], y[1], y[2]});
        // A triangle that is nearly edge-on, or one pixel wide or high, could miss every pixel
        // centre. Its whole box is filled at the top corner's height instead, which also avoids
        // dividing by a near-zero area.
        const bool thin = std::abs(area2) < 1e-9 || b.c0 == b.c1 || b.r0 == b.r1;
        for (std::int32_t r = b.r0; r <= b.r1; ++r) {
            for (std::int32_t c = b.c0; c <= b.c1; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * width + c;
                double h = top;
                if (!thin) {
                    double w[3];
                    Weights(px, py, area2, c + 0.5, r + 0.5, w);
                    // The walkable mark uses a looser tolerance than the height. A weight of -0.03
                    // still marks the pixel, closing gaps between neighbouring triangles, but adds
                    // no floor level there.
                    if (!(w[0] >= -0.05 && w[1] >= -0.05 && w[2] >= -0.05)) {
                        continue;
                    }
                    walkable[i] = 1;
                    if (!(w[0] >= -0.001 && w[1] >= -0.001 && w[2] >= -0.001)) {
                        continue;
                    }
                    // The tolerance allows slightly negative weights, so the height is held within
                    // the range of the corners.
                    h = std::clamp(w[0] * y[0] + w[1] * y[1] + w[2] * y[2], bottom, top);
                }
                walkable[i] = 1;
                AddLevel(static_cast<std::uint64_t>(r / 2) * static_cast<std::uint64_t>(floor_columns) +
                             static_cast<std::uint64_t>(c / 2),
                         static_cast<float>(h));
            }
        }
    }
}

// Offers one surface sample to the pixel and, independently, to the floors beneath it, so a roof
// that wins the pixel does not displace what is recorded for the floors. Column and row must
// already be inside the canvas; the callers clip them.
void Canvas::Plot(std::int32_t column, std::int32_t row, float h, std::uint8_t shade, std::uint32_t colour) {
    const std::size_t i = static_cast<std::size_t>(row) * width + column;
    // The strict comparison keeps the first of two equal heights and rejects NaN.
    if (h > pixel_heights[i]) {
        pixel_heights[i] = h;
        pixel_shades[i] = shade;
        pixel_colors[i] = colour;
    }
    const std::size_t cell = static_cast<std::size_t>(row / 2) * floor_columns + static_cast<std::size_t>(column / 2);
    const std::vector<float>& floors = *floor_heights;
    if (3 * cell + 2 >= floors.size()) {
        return;
    }
    for (int s = 0; s < 3; ++s) {
        const float f = floors[3 * cell + s];
        if (!std::isfinite(f)) {
            break;
        }
        // A sample belongs to a floor from 0.4 below it to 1.2 above: for a floor at 5, from 4.6
        // to 6.2. Higher things over that floor are left out of its layer.
        if (f - 0.4f <= h && h <= f + 1.2f) {
            // Tops are stored in tenths, truncated, and the clamp keeps the cast within int16. A
            // height of 6.27 becomes 62; a later sample in the same tenth does not replace it.
            const auto t = static_cast<std::int16_t>(std::clamp(10.0f * h, -32767.0f, 32767.0f));
            if (t > floor_tops[3 * cell + s]) {
                floor_tops[3 * cell + s] = t;
                floor_top_shades[3 * cell + s] = shade;
                floor_top_colors[3 * cell + s] = colour;
            }
        }
    }
}

void Canvas::Add(std::span<const float> soup, std::span<const std::uint32_t> codes, std::span<const float> uvs) {
    const std::size_t triangles = soup.size() / 9;
    for (std::size_t t = 0; t < triangles; ++t) {
        const float* p = soup.data() + 9 * t;
        const double e1[3] = {static_cast<double>(p[3]) - p[0], static_cast<double>(p[4]) - p[1],
                              static_cast<double>(p[5]) - p[2]};
        const double e2[3] = {static_cast<double>(p[6]) - p[0], static_cast<double>(p[7]) - p[1],
                              static_cast<double>(p[8]) - p[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Triangles without area, or with overflowing or NaN corners, have no usable normal and
        // are dropped before the division below.
        if (!(length2 > 0) || !std::isfinite(length2)) {
            continue;
        }
        // Downward normals are turned up, so the winding of a floor or slope does not alter its
        // shade. Level ground gets 0.78 of full light, a shade of 199.
        if (n[1] < 0) {
            n[0] = -n[0];
            n[1] = -n[1];
            n[2] = -n[2];
        }
        const double light = std::clamp((0.78 * n[1] - 0.45 * n[0] + 0.43 * n[2]) / std::sqrt(length2), 0.0, 1.0);
        const auto shade = static_cast<std::uint8_t>(std::lround(255.0 * light));

        std::uint32_t code = t < codes.size() ? codes[t] : 0;
        std::shared_ptr<const Surface> surface;
        const float* uv = nullptr;
        // Codes in this range are a surface index plus 0x01000000; other codes pass through to the
        // pixel unchanged. If the surface, its base texture or the uvs are lacking, the code falls
        // back to 0.
        if (code >= 0x01000000u && code < 0xFF000000u) {
            if (surface_at) {
                surface = surface_at(code - 0x01000000u);
            }
            if (uvs.size() >= 12 * t + 12) {
                uv = uvs.data() + 12 * t;
            }
            if (!surface || !surface->base || uv == nullptr) {
                surface.reset();
                code = 0;
            }
        }
        double px[3], py[3], y[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = (static_cast<double>(p[3 * k]) - origin_x) * scale;
            py[k] = (static_cast<double>(origin_z) - p[3 * k + 2]) * scale;
            y[k] = p[3 * k + 1];
        }
        const Box b = BoxOf(px, py, width, height);
        if (b.Empty()) {
            continue;
        }
        const double area2 = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        int base_level = 0, second_level = 0, light_level = 0;
        if (surface) {
            // Each corner has four floats: u and v for the base, second and mask textures, then
            // two for the light texture. The two uv sets cover different areas, so the light level
            // is worked out separately.
            const double uv_area = (uv[4] - uv[0]) * (uv[9] - uv[1]) - (uv[8] - uv[0]) * (uv[5] - uv[1]);
            const double light_area = (uv[6] - uv[2]) * (uv[11] - uv[3]) - (uv[10] - uv[2]) * (uv[7] - uv[3]);
            base_level = LevelOf(*surface->base, uv_area, area2);
            if (surface->second) {
                second_level = LevelOf(*surface->second, uv_area, area2);
            }
            if (surface->light) {
                light_level = LevelOf(*surface->light, light_area, area2);
            }
        }
        const auto plot = [&](std::int32_t c, std::int32_t r, double h, double w0, double w1) {
            std::uint32_t colour = code;
            if (surface) {
                const double w2 = 1.0 - w0 - w1;
                const auto at = [&](int k) { return static_cast<float>(w0 * uv[k] + w1 * uv[4 + k] + w2 * uv[8 + k]); };
                const float u = at(0), v = at(1), lu = at(2), lv = at(3);
                const std::uint32_t texel = surface->base->Sample(u, v, base_level);
                // Texels with alpha below 0x60 return before Plot, so they write no height either
                // and whatever lies beneath can still show.
                if ((texel >> 24) < 0x60) {
                    return;
                }
                float ch[3] = {static_cast<float>((texel >> 16) & 0xFF), static_cast<float>((texel >> 8) & 0xFF),
                               static_cast<float>(texel & 0xFF)};
                if (surface->second && surface->mask) {
                    // The mask's red channel blends from base to second: base 100, second 200 and
                    // mask 51 give a weight of 0.2 and a result of 120.
                    const float m = static_cast<float>((surface->mask->Sample(u, v, base_level) >> 16) & 0xFF) / 255.0f;
                    const std::uint32_t second = surface->second->Sample(u, v, second_level);
                    for (int k = 0; k < 3; ++k) {
                        ch[k] += m * (static_cast<float>((second >> (16 - 8 * k)) & 0xFF) - ch[k]);
                    }
                }
                if (surface->light) {
                    const std::uint32_t l = surface->light->Sample(lu, lv, light_level);
                    const float g = LightGain();
                    for (int k = 0; k < 3; ++k) {
                        ch[k] *= g * static_cast<float>((l >> (16 - 8 * k)) & 0xFF) / 255.0f;
                    }
                }
                colour = 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    // The light gain can push a channel past 255; without the clamp it would spill
                    // into the neighbouring channel's bits.
                    colour |= static_cast<std::uint32_t>(std::clamp(ch[k], 0.0f, 255.0f)) << (16 - 8 * k);
                }
            }
            Plot(c, r, static_cast<float>(h), shade, colour);
        };
        const double top = std::max({y[0], y[1], y[2]});
        // A triangle within one pixel may miss its centre, so it is plotted once, at its top
        // height and with the texture taken from its middle.
        if (b.c0 == b.c1 && b.r0 == b.r1) {
            plot(b.c0, b.r0, top, 1.0 / 3.0, 1.0 / 3.0);
        } else if (std::abs(area2) >= 1e-9) {
            for (std::int32_t r = b.r0; r <= b.r1; ++r) {
                for (std::int32_t c = b.c0; c <= b.c1; ++c) {
                    double w[3];
                    Weights(px, py, area2, c + 0.5, r + 0.5, w);
                    // The small negative tolerance lets neighbours overlap slightly, so rounding
                    // leaves no cracks along shared edges.
                    if (w[0] >= -0.02 && w[1] >= -0.02 && w[2] >= -0.02) {
                        plot(c, r, w[0] * y[0] + w[1] * y[1] + w[2] * y[2], w[0], w[1]);
                    }
                }
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const int j = (k + 1) % 3;
                const double dx = px[j] - px[k];
                const double dy = py[j] - py[k];
                const double extent = std::max(std::abs(dx), std::abs(dy));
                // Points at fractions s / (n + 1) of the edge, n its larger
                // extent in pixels; only the stretch of fractions that can
                // land inside the canvas is walked, so the work stays bounded
                // by the canvas whatever the edge's length.
                double f0 = 0.0, f1 = 1.0;
                // Narrows f0 to f1 to where one coordinate lies between lo and hi. With start -50,
                // delta 300 and limits -1 and 100, the fractions become about 0.163 to 0.5. An
                // edge constant in this coordinate and outside the limits sets f1 to -1, which the
                // check after both calls rejects.
                const auto clip = [&](double start, double delta, double lo, double hi) {
                    if (delta == 0.0) {
                        if (!(start > lo && start < hi)) {
                            f1 = -1.0;
                        }
                        return;
                    }
                    double a = (lo - start) / delta, b = (hi - start) / delta;
                    if (a > b) {
                        std::swap(a, b);
                    }
                    f0 = std::max(f0, a);
                    f1 = std::min(f1, b);
                };
                clip(px[k], dx, -1.0, static_cast<double>(width));
                clip(py[k], dy, -1.0, static_cast<double>(height));
                // The extent limit also refuses NaN and keeps the step numbers within int64.
                if (!(f0 <= f1) || !(extent < 1e15)) {
                    continue;
                }
                const double steps = std::floor(extent) + 1.0;  // n + 1
                // The range is widened by a step at each end to absorb rounding; the test inside
                // the loop discards points that fall outside.
                const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(f0 * steps) - 1.0));
                const auto last = static_cast<std::int64_t>(std::min(steps, std::ceil(f1 * steps) + 1.0));
                for (std::int64_t s = first; s <= last; ++s) {
                    const double f = static_cast<double>(s) / steps;
                    const double x = px[k] + dx * f;
                    const double yy = py[k] + dy * f;
                    // Tested in double before the casts. Truncation goes towards zero, so -0.5
                    // lands in column 0.
                    if (x > -1.0 && yy > -1.0 && x < width && yy < height) {
                        const auto c = static_cast<std::int32_t>(x);
                        const auto r = static_cast<std::int32_t>(yy);
                        if (c >= 0 && r >= 0 && c < width && r < height) {
                            plot(c, r, top, 1.0 / 3.0, 1.0 / 3.0);
                        }
                    }
                }
            }
        }
    }
}

// Combines two canvases of equal size pixel by pixel, the higher surface winning and ties keeping
// this one's. A canvas of another size is ignored without notice.
void Canvas::Merge(const Canvas& other) {
    if (other.width != width || other.height != height) {
        return;
    }
    for (std::size_t i = 0; i < pixel_heights.size(); ++i) {
        if (other.pixel_heights[i] > pixel_heights[i]) {
            pixel_heights[i] = other.pixel_heights[i];
            pixel_shades[i] = other.pixel_shades[i];
            pixel_colors[i] = other.pixel_colors[i];
        }
        walkable[i] |= other.walkable[i];
    }
    has_walkable = has_walkable || other.has_walkable;
    // Shared levels need no merging. Otherwise only empty slots are filled, by index and without
    // re-sorting, so levels already here keep their place.
    if (floor_heights != other.floor_heights && floor_heights->size() == other.floor_heights->size()) {
        std::vector<float>& mine = *floor_heights;
        const std::vector<float>& theirs = *other.floor_heights;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (!std::isfinite(mine[i]) && std::isfinite(theirs[i])) {
                mine[i] = theirs[i];
            }
        }
    }
    // Tops are compared slot by slot, which relies on slot i standing for the same floor in both
    // canvases; calling ShareFloors before drawing ensures that.
    if (floor_tops.size() == other.floor_tops.size()) {
        for (std::size_t i = 0; i < floor_tops.size(); ++i) {
            if (other.floor_tops[i] > floor_tops[i]) {
                floor_tops[i] = other.floor_tops[i];
                floor_top_shades[i] = other.floor_top_shades[i];
                floor_top_colors[i] = other.floor_top_colors[i];
            }
        }
    }
}

} // namespace QmMapArt
