#pragma once

// The map chart service as the map screen and its picture preparation see
// it: the chart of an area (an RGBA picture with its place in the area's
// world units, its district labels and a grid of top heights), the area's
// 3-D mesh, whether either could not be made, the names of lamps and areas,
// and the three-dimensional map renderer.
//
// Get and GetMesh answer from memory and otherwise queue the key for the
// service's one worker thread, which reads the cache file under the user
// folder's "map" folder or charts the area from the game's files; they never
// wait for it. QmMap3d holds nothing and gives no picture.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace QmMapArt {

/// A district name placed on a chart, in the area's own world units.
struct DistrictLabel {
    std::uint32_t name_id = 0;
    float x = 0.0f;
    float z = 0.0f;

    bool operator==(const DistrictLabel&) const = default;
};

/// The picture of one area. Pixel (i, j) shows the world point
/// (origin_x + i / scale, origin_z - j / scale): world z decreases down the
/// picture.
struct Chart {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float origin_x = 0.0f;
    float origin_z = 0.0f;
    float scale = 0.0f; ///< pixels per world unit
    std::vector<std::uint8_t> rgba; ///< width x height x 4 bytes, rows from the top
    std::vector<DistrictLabel> districts;
    /// The storey grid: one cell per 2 x 2 pixels (cell (i, j) covers pixel
    /// columns 2i, 2i+1 and rows 2j, 2j+1); grid_width and grid_height are 0
    /// and the vectors empty in a chart without storeys.
    std::int32_t grid_width = 0;
    std::int32_t grid_height = 0;
    /// Per cell, the highest surface drawn, in tenths of a unit; kNoHeight where none.
    std::vector<std::int16_t> heights;
    /// Three per cell: the storey floors, highest first, in tenths of a unit;
    /// the first kNoHeight ends the cell's list.
    std::vector<std::int16_t> floors;
    /// Three per cell: the colour of each floor, 0xFF000000 | red << 16 | green << 8 | blue.
    std::vector<std::uint32_t> floor_colors;

    static constexpr std::int16_t kNoHeight = -32768;

    bool operator==(const Chart&) const = default;
};

/// The chart in the ".qmmap" byte format (zlib streams at level 6); empty
/// when compression fails, and then no file is to be written.
std::vector<std::uint8_t> Save(const Chart& chart);
/// The chart held in ".qmmap" bytes; none when they are malformed, truncated
/// or oversized (sizes 1..8192 pixels, at most 8192 x 8192 cells, positive
/// scale, every block inside the input, streams inflating to exactly their
/// size). Nothing is partly loaded.
std::optional<Chart> Load(std::span<const std::uint8_t> file);

/// The chart cut to its drawn pixels plus a margin of 6, with even left and
/// top edges so storey cells stay on pixel pairs; a copy when nothing is drawn.
Chart Cropped(const Chart& chart);
/// The chart at half the width, height and scale, alpha-weighted; no storeys.
Chart Halved(const Chart& chart);

/// Whether at least 5 of 9 samples around (x, z) hold a surface more than
/// 3 units above y.
bool UnderRoof(const Chart& chart, float x, float y, float z);
/// The height to show in `cell` (row x grid_width + column, inside the grid)
/// to a viewer at height y: the viewer's floor when it lies more than 2.5
/// units below the cell's highest surface, else that surface.
std::int16_t ShownHeight(const Chart& chart, std::uint64_t cell, float y);
/// Paints, into `rgba` (a copy of the chart's pixels), the floor of a viewer
/// at height y wherever a roof hides it, with darker edges.
void FloorView(const Chart& chart, float y, std::uint8_t* rgba);

/// "mAA_BB_00_00" from the area (bits 24-31) and block (bits 16-23) of a map id.
std::string MapNameOf(std::uint32_t map);

/// A 3-D area mesh: immutable once made, shared read only.
struct AreaMesh {
    std::vector<float> positions;       ///< x, y, z per vertex, world units
    std::vector<std::uint32_t> colors;  ///< per vertex, the bytes red, green, blue, 255
    std::vector<std::uint32_t> indices; ///< three per triangle, each below the vertex count

    bool operator==(const AreaMesh&) const = default;
};

/// An oblique view: the turn about the vertical axis and the elevation of
/// the line of sight, both in radians.
struct ObliqueView {
    float yaw = 0.0f;
    float tilt = 0.0f;
};

/// The view of a view level (clamped to 1..4): yaw (level - 1) x pi / 2 and
/// tilt 0.87.
ObliqueView ViewOf(std::int32_t level);

} // namespace QmMapArt

namespace QmMapCharts {

using ChartHandle = std::shared_ptr<const QmMapArt::Chart>;
using MeshHandle = std::shared_ptr<const QmMapArt::AreaMesh>;

/// The chart of a chart key (a map id or'ed with a view 0 to 6) when the
/// service holds it; otherwise none, and a key not asked for before is queued
/// for the worker. Key 0 is never served. Never waits.
ChartHandle Get(std::uint32_t key);
/// The area mesh of a map id, as Get with the key map | 7.
MeshHandle GetMesh(std::uint32_t map);
/// The key could be neither read from its cache file nor produced (for a
/// mesh, map | 7).
bool Failed(std::uint32_t key);

/// The cache folder: "map" under QM_GPU_USER_DIR when set and not empty,
/// else under "user".
std::string MapFolder();
/// The cache file of a chart key: the map's name, "_v" and the view when it
/// is not 0, ".qmmap".
std::string CachePath(std::uint32_t key);

/// The lamp name with that text id in the menu language; empty when unknown.
std::string LampName(std::int32_t id);
/// The area name with that text id in the menu language; empty when unknown.
std::string AreaName(std::int32_t id);

/// Hooks for tests of the screens over the process's service: a chart held
/// or a failure noted for a key, keys forgotten (also from the asked set, so
/// they are queued again), the worker held from taking keys.
void Register(std::uint32_t key, ChartHandle chart);
void RegisterFailed(std::uint32_t key);
void Forget(std::uint32_t key);
void ForgetAll();
void HoldWork(bool hold);
/// Keys queued since the last call, oldest first; emptied by the call.
std::vector<std::uint32_t> TakeAsked();

} // namespace QmMapCharts

/// Charts views 0 and 1 of every map of the game folder's map studio folder
/// into the cache folder under `user_folder` (UTF-8 paths), skipping charts
/// whose cache file already loads. 0 when it ran, 1 when the folder holds no
/// map files. Called by tests only; the program neither calls nor exports it.
extern "C" std::int32_t qmport_prepare_map(const char* game_folder, const char* user_folder);

namespace QmMap3d {
/// The camera of the live three-dimensional view.
struct Camera {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;
    float centre_x = 0.0f, height = 0.0f, centre_z = 0.0f;
    float yaw = 0.0f, pitch = 0.0f, scale = 0.0f;
};
/// The renderer of area meshes. This build has none: every member does
/// nothing and answers so that the map screen draws its 2-D charts.
bool Init(const void* instance);
void Upload(std::uint32_t map, QmMapCharts::MeshHandle mesh, QmMapCharts::ChartHandle chart, float a, float b);
bool Has(std::uint32_t map);
/// The live picture for the camera: none (and a zero size) in this build.
void* Request(const Camera& camera, std::int32_t* width, std::int32_t* height);
void Clear();
void Draw(void* command_buffer);
} // namespace QmMap3d
