#pragma once

// Drawing a map area's chart: the triangles of the game's render models
// (FLVER) and collision meshes (Havok packfiles), the play area of a map, the
// placement of its models in the world, which models charts leave out, and
// the canvas on which the chart is rasterised from above and then composed.
//
// The model readers never trust their file: every field is checked against
// the file's length, a record holding an out-of-range index, count or offset
// is skipped, counts are capped, and a call appends at most `triangle_cap`
// triangles.
//
// Triangle soups are nine floats a triangle (x, y, z of three corners), y up.
// Surface codes, one a triangle: 0 for none, 0x01000000 + n for surface n of
// the canvas's `surface_at`, or a flat colour 0xFFRRGGBB. Texture
// coordinates: u, v of the first set and u, v of the second, per corner,
// twelve floats a triangle.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/ui/map_charts.h"
#include "gpu/ui/map_source.h"

namespace QmMapArt {

/// The horizontal rectangle where play happens, and the height above which
/// nothing is drawn.
struct PlayArea {
    float min_x = 0.0f;
    float max_x = 0.0f;
    float min_z = 0.0f;
    float max_z = 0.0f;
    float top_y = 0.0f;
};

/// Most triangles one call of a model reader appends unless told otherwise.
inline constexpr std::size_t kDefaultTriangleCap = 20'000'000;
/// The surface code of flat water.
inline constexpr std::uint32_t kWaterCode = 0xFF4E6672u;

/// The surface code of a surface key (the diffuse texture's name, or the
/// diffuse, second diffuse, blend mask and light map names joined by ";").
using SurfaceResolver = std::function<std::uint32_t(std::string_view)>;

/// Appends the visible triangles of a FLVER model to `positions`, with a
/// surface code per triangle to `codes` and four texture coordinates per
/// corner to `uvs` when those are given. True when the header is valid, even
/// if nothing came out; false too when the cap stopped the append (what was
/// read up to the cap is kept).
bool AppendTriangles(Bytes flver, std::vector<float>& positions, std::vector<std::uint32_t>* codes = nullptr,
                     const SurfaceResolver& resolver = {}, std::vector<float>* uvs = nullptr,
                     std::size_t triangle_cap = kDefaultTriangleCap);

/// Appends the triangles of the compressed mesh shapes of a Havok packfile,
/// placed by the physics bodies that use them. True when the file holds at
/// least one such shape and the cap did not stop the append.
bool AppendCollisionTriangles(Bytes havok, std::vector<float>& positions,
                              std::size_t triangle_cap = kDefaultTriangleCap);

/// The play area around the map's markers: the 1st to 99th percentile of x
/// and z widened by 40, and the 99th percentile of y raised by 25. None
/// without markers.
std::optional<PlayArea> PlayAreaOf(std::span<const Vec3> markers);

/// Whether charts leave the model out: by the number in its name, its size
/// and its triangle density.
bool SkippedModel(std::string_view name, std::span<const float> soup);

/// Appends the model's triangles moved into the world by the piece's
/// transform, those whose centroid lies over the play area and whose lowest
/// corner is below its top, keeping codes and coordinates aligned. The
/// outputs must not be the vectors the input spans view.
void Place(const Piece& piece, std::span<const float> soup, const PlayArea& area, std::vector<float>& positions,
           std::span<const std::uint32_t> codes, std::vector<std::uint32_t>* codes_out,
           std::span<const float> uvs, std::vector<float>* uvs_out);

/// The software rasteriser of charts, looking down the y axis. Pixel column
/// (x - origin_x) x scale, row (origin_z - z) x scale, as on the chart. Per
/// pixel it keeps the highest surface drawn; per 2 x 2 cell up to three
/// storey floors from walkable triangles, and the highest surface drawn just
/// above each floor.
class Canvas {
public:
    static constexpr std::int16_t kNoTop = -32768;
    /// The largest edge a canvas is made with, whatever is asked.
    static constexpr int kLargestSize = 6144;

    Canvas(const PlayArea& area, float largest_scale, int largest_size);
    /// Deep copy of every layer except the storey floors, which are shared.
    Canvas(const Canvas& other);
    Canvas& operator=(const Canvas&) = delete;

    /// Records a storey floor at `height` in floor cell `cell`.
    void AddLevel(std::uint64_t cell, float height);
    /// Refers to the other canvas's storey floors when both have as many slots.
    void ShareFloors(const Canvas& other);
    /// Marks walkable pixels and records storey floors.
    void AddWalkable(std::span<const float> soup);
    /// Draws visible triangles.
    void Add(std::span<const float> soup, std::span<const std::uint32_t> codes, std::span<const float> uvs);
    /// Joins the other canvas's drawing into this one (same size only).
    void Merge(const Canvas& other);
    /// The composed chart, cropped to what was drawn.
    Chart Finish() const;

    std::int32_t floor_columns = 0;
    std::int32_t floor_rows = 0;
    std::shared_ptr<std::vector<float>> floor_heights;
    std::vector<std::int16_t> floor_tops;
    std::vector<std::uint8_t> floor_top_shades;
    std::vector<std::uint32_t> floor_top_colors;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float origin_x = 0.0f;
    float origin_z = 0.0f;
    float scale = 0.0f;
    std::vector<float> pixel_heights;
    std::vector<std::uint8_t> pixel_shades;
    std::vector<std::uint32_t> pixel_colors;
    std::vector<std::uint8_t> walkable;
    bool has_walkable = false;
    std::function<std::shared_ptr<const Surface>(std::uint32_t)> surface_at;
    std::vector<PointLight> lights;
    bool oblique = false;
    bool textured = false;
    std::vector<std::uint8_t> grade;

private:
    void Plot(std::int32_t column, std::int32_t row, float h, std::uint8_t shade, std::uint32_t colour);
};

} // namespace QmMapArt
