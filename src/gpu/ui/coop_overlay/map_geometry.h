#pragma once

// The map screen's geometry, as pure functions: where an area sits in the
// common world plane, how a world point becomes a screen point in the flat
// or the oblique view and back, the top height under a point, which labels
// a zoom shows, and which areas the screen offers.
//
// Peer data reaches these functions (members' and pings' positions): a
// projection of a non-finite point, or with a non-finite or non-positive
// scale, gives none, so that the caller leaves the mark off.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qmcoop/qmcoop_views.h"

namespace QmMapArt {
struct Chart;
}

namespace QmMapGeometry {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

/// The offset added to an area's own x and z to place it in the common plane.
struct Offset {
    float dx = 0.0f;
    float dz = 0.0f;
};
Offset PlacementOffset(std::uint32_t map);

/// The map frame on screen.
struct Frame {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;
    Point Centre() const { return {(min_x + max_x) / 2.0f, (min_y + max_y) / 2.0f}; }
    float Width() const { return max_x - min_x; }
    float Height() const { return max_y - min_y; }
    bool Holds(Point p) const { return p.x >= min_x && p.x < max_x && p.y >= min_y && p.y < max_y; }
};

/// The view: centre in the common plane, pixels per world unit, and the
/// oblique angles with the reference height (not a number until known).
struct View {
    float centre_x = 0.0f;
    float centre_z = 0.0f;
    float scale = 0.0f;
    bool oblique = false;
    float yaw = 0.0f;
    float pitch = 0.87f;
    float height_ref = 0.0f;
};

/// The screen point of an area-local world point at a height (not a number:
/// the reference height); none for a non-finite point or a bad scale.
std::optional<Point> At(const View& view, const Frame& frame, std::uint32_t map, float x, float z, float height);
/// The world offset in the common plane of a screen offset; none for a bad scale.
std::optional<Point> ScreenToWorld(const View& view, float px, float py);

/// A chart with its packed id; lists of them are in ascending id order.
struct PlacedChart {
    std::uint32_t map = 0;
    const QmMapArt::Chart* chart = nullptr;
};
/// The chart's pixel under a point of the common plane (x, z), or none.
std::optional<Point> PixelOf(const PlacedChart& placed, float x, float z);
/// Whether the chart's pixel under the point is there and not transparent.
bool OpaqueAt(const PlacedChart& placed, float x, float z);
/// The top height in metres under a point of the common plane: the first
/// chart in the list with a height there; not a number when none has.
float TopAt(std::span<const PlacedChart> charts, float x, float z);
/// The rectangle of the common plane that holds every chart, none without one.
std::optional<Frame> Extent(std::span<const PlacedChart> charts);

/// Area names show below 1.2 s with at least two charts; district names from s.
bool ShowsAreaNames(float scale, float s, std::size_t charts);
bool ShowsDistrictNames(float scale, float s);

/// The zoom's bounds: 0.05 s to 12 s pixels per world unit.
float ClampScale(float scale, float s);

/// The areas the screen offers, ascending, without repeats and never 0: the
/// player's map and the map of every lit lamp, or of every lamp without fog.
/// The lamp count is clamped to the record.
std::vector<std::uint32_t> Areas(const qmcoop_map& view, bool fog);

/// "m%02u_%02u" of the top two bytes of a packed id.
std::string FallbackAreaName(std::uint32_t map);

} // namespace QmMapGeometry
