// The map screen's geometry: placement in the common plane, flat and oblique
// projection, the height grid, the zoom's bounds and the offered areas.

#include "gpu/ui/coop_overlay/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "gpu/ui/map_charts.h"

namespace QmMapGeometry {
namespace {

bool Finite(float a, float b = 0.0f, float c = 0.0f) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

bool UsableScale(float scale) {
    return std::isfinite(scale) && scale > 0.0f;
}

// The methods below divide by the chart's scale or index its pixels only after this test.
bool UsableChart(const QmMapArt::Chart* c) {
    return c != nullptr && c->width > 0 && c->height > 0 && UsableScale(c->scale) &&
           Finite(c->origin_x, c->origin_z);
}

} // namespace

Offset PlacementOffset(std::uint32_t map) {
    // The top byte of the packed id picks the offset for most areas. The offset moves a map's own
    // coordinates into the plane that the maps share.
    switch (map >> 24) {
    case 22:
    case 23:
    case 24:
    case 25:
    case 27:
    case 28:
    case 32: return {0.0f, 0.0f};
    case 26: return {859.0f, 939.0f};
    case 33:
    case 34:
    case 35:
    case 36: return {1414.0f, 620.0f};
    default: break;
    }
    // Ids not settled by the top byte are told apart by their top two bytes; 0x1501 is top byte
    // 21, second byte 1. Any other id gets the default offset.
    switch (map >> 16) {
    case 0x1500: return {-793.0f, 145.0f};
    case 0x1501: return {-891.0f, -165.0f};
    default: return {-900.0f, -800.0f};
    }
}

std::optional<Point> At(const View& view, const Frame& frame, std::uint32_t map, float x, float z, float height) {
    if (!UsableScale(view.scale) || !Finite(x, z) || !Finite(view.centre_x, view.centre_z)) {
        return std::nullopt;
    }
    const Offset o = PlacementOffset(map);
    const Point c = frame.Centre();
    const float rx = x + o.dx - view.centre_x;
    const float rz = z + o.dz - view.centre_z;
    if (!view.oblique) {
        // World z grows up the screen while screen y grows down, hence the subtraction.
        return Point{c.x + rx * view.scale, c.y - rz * view.scale};
    }
    const float ref = std::isnan(view.height_ref) ? 0.0f : view.height_ref;
    // An unknown height, given as not-a-number, is drawn at the reference level; an infinite one
    // is refused by the next test.
    const float h = std::isnan(height) ? ref : height;
    if (!Finite(h, view.yaw, view.pitch)) {
        return std::nullopt;
    }
    const float X = rx * std::cos(view.yaw) - rz * std::sin(view.yaw);
    // After the yaw turn, depth is shortened by the pitch's sine and height lifts the point by its
    // cosine. At pitch 0.87 a point 10 above the reference rises about 6.4 times the scale.
    // Straight down with no yaw, this matches the flat view.
    const float D = (rx * std::sin(view.yaw) + rz * std::cos(view.yaw)) * std::sin(view.pitch) +
                    std::cos(view.pitch) * (h - ref);
    return Point{c.x + X * view.scale, c.y - D * view.scale};
}

// Converts a screen displacement, not a position: neither the frame's nor the view's centre is
// added, and the oblique case assumes no change of height.
std::optional<Point> ScreenToWorld(const View& view, float px, float py) {
    if (!UsableScale(view.scale) || !Finite(px, py)) {
        return std::nullopt;
    }
    if (!view.oblique) {
        return Point{px / view.scale, -py / view.scale};
    }
    const float X = px / view.scale;
    // The floor of 0.2 keeps a very low pitch from blowing up the division; below it the result no
    // longer exactly undoes the projection in At.
    const float Z = -py / view.scale / std::max(std::sin(view.pitch), 0.2f);
    // The yaw rotation of At, turned back.
    return Point{X * std::cos(view.yaw) + Z * std::sin(view.yaw), -X * std::sin(view.yaw) + Z * std::cos(view.yaw)};
}

std::optional<Point> PixelOf(const PlacedChart& placed, float x, float z) {
    const QmMapArt::Chart* c = placed.chart;
    if (!UsableChart(c) || !Finite(x, z)) {
        return std::nullopt;
    }
    const Offset o = PlacementOffset(placed.map);
    // Takes a point of the common plane, so the map's offset comes off first. Rows count down from
    // origin_z, the chart's top edge. The pixel may lie outside the picture, so callers check the
    // bounds themselves.
    return Point{(x - o.dx - c->origin_x) * c->scale, (c->origin_z - (z - o.dz)) * c->scale};
}

bool OpaqueAt(const PlacedChart& placed, float x, float z) {
    const std::optional<Point> p = PixelOf(placed, x, z);
    // The bounds come before the casts below, since converting a negative float to an unsigned
    // index is undefined.
    if (!p || p->x < 0.0f || p->y < 0.0f || p->x >= static_cast<float>(placed.chart->width) ||
        p->y >= static_cast<float>(placed.chart->height)) {
        return false;
    }
    const QmMapArt::Chart& c = *placed.chart;
    const std::size_t i =
        static_cast<std::size_t>(p->x) + static_cast<std::size_t>(c.width) * static_cast<std::size_t>(p->y);
    // The fourth byte of each pixel is its alpha; the size test covers a pixel buffer shorter than
    // width times height.
    return 4 * i + 3 < c.rgba.size() && c.rgba[4 * i + 3] != 0;
}

// The first chart in the span with a height at the point wins, not the highest one, so the
// caller's order decides where charts overlap.
float TopAt(std::span<const PlacedChart> charts, float x, float z) {
    for (const PlacedChart& placed : charts) {
        const std::optional<Point> p = PixelOf(placed, x, z);
        // The negated comparisons also reject not-a-number, and the upper limit keeps the
        // conversion to integers in range.
        if (!p || !(p->x >= 0.0f) || !(p->y >= 0.0f) || p->x > 1e9f || p->y > 1e9f) {
            continue;
        }
        const QmMapArt::Chart& c = *placed.chart;
        // One grid cell covers 2x2 pixels, so pixels 6 and 7 both read cell 3.
        const std::int64_t gx = static_cast<std::int64_t>(std::floor(p->x)) / 2;
        const std::int64_t gz = static_cast<std::int64_t>(std::floor(p->y)) / 2;
        if (gx >= c.grid_width || gz >= c.grid_height) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(gx + gz * static_cast<std::int64_t>(c.grid_width));
        if (i < c.heights.size() && c.heights[i] != QmMapArt::Chart::kNoHeight) {
            // Heights are stored in tenths: 125 means 12.5.
            return static_cast<float>(c.heights[i]) / 10.0f;
        }
    }
    // At draws a not-a-number height at its reference level, so this result can be passed on as it
    // is.
    return std::numeric_limits<float>::quiet_NaN();
}

std::optional<Frame> Extent(std::span<const PlacedChart> charts) {
    std::optional<Frame> r;
    for (const PlacedChart& placed : charts) {
        const QmMapArt::Chart* c = placed.chart;
        if (!UsableChart(c)) {
            continue;
        }
        const Offset o = PlacementOffset(placed.map);
        const float x0 = c->origin_x + o.dx;
        const float x1 = x0 + static_cast<float>(c->width) / c->scale;
        const float z1 = c->origin_z + o.dz;
        // The chart reaches from its origin towards lower z: origin_z 100 with 200 pixels at scale
        // 2 spans 0 to 100 before the offset. The frame's y fields hold z here.
        const float z0 = z1 - static_cast<float>(c->height) / c->scale;
        if (!r) {
            r = Frame{x0, z0, x1, z1};
        } else {
            r->min_x = std::min(r->min_x, x0);
            r->min_y = std::min(r->min_y, z0);
            r->max_x = std::max(r->max_x, x1);
            r->max_y = std::max(r->max_y, z1);
        }
    }
    return r;
}

bool ShowsAreaNames(float scale, float s, std::size_t charts) {
    // With more than one chart, area and district names overlap between s and 1.2 s, so neither
    // kind vanishes before the other appears.
    return scale < 1.2f * s && charts > 1;
}

bool ShowsDistrictNames(float scale, float s) {
    return scale >= s;
}

float ClampScale(float scale, float s) {
    if (!std::isfinite(scale)) {
        // clamp would let not-a-number through, so any non-finite scale becomes the closest zoom.
        // s must not be negative, or the bounds below would be reversed.
        return 12.0f * s;
    }
    return std::clamp(scale, 0.05f * s, 12.0f * s);
}

std::vector<std::uint32_t> Areas(const qmcoop_map& view, bool fog) {
    std::vector<std::uint32_t> areas;
    if (view.map != 0) {
        areas.push_back(view.map);
    }
    // The count comes from the view record, so it is held to the array's real size before it is
    // used as a loop limit.
    const int lamps = std::clamp(view.lamp_count, 0, static_cast<int>(std::size(view.lamps)));
    for (int i = 0; i < lamps; ++i) {
        const qmcoop_map_lamp& lamp = view.lamps[i];
        // Fog hides areas whose lamps are unlit; the current map was added above regardless.
        if (lamp.map != 0 && (lamp.lit != 0 || !fog)) {
            areas.push_back(lamp.map);
        }
    }
    std::sort(areas.begin(), areas.end());
    // unique drops only neighbouring repeats, so it relies on the sort; several lamps can share
    // one map.
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    return areas;
}

std::string FallbackAreaName(std::uint32_t map) {
    char text[16];
    // 0x1A010000 gives "m26_01". Even two bytes of 255 need only nine characters with the
    // terminator.
    std::snprintf(text, sizeof(text), "m%02u_%02u", map >> 24, (map >> 16) & 0xFFu);
    return text;
}

} // namespace QmMapGeometry
