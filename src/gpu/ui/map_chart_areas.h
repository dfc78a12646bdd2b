#pragma once

// Charting map areas from the game's files: the chart driver that reads a
// map's studio, collisions, models, lights, grading and texture archives
// through two readers and rasterises them on up to 16 threads; the material
// colours it paints with; and the area meshes built from the same placed
// triangles, with their ".qmmesh" file.
//
// Readers: a file reader gives a file's whole bytes by its name relative to
// the game's data (empty when missing); a range reader gives at most `length`
// bytes of a file from `offset`. Both are called from several threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/ui/map_charts.h"
#include "gpu/ui/map_source.h"

namespace QmMapArt {

using FileReader = std::function<std::vector<std::uint8_t>(const std::string&)>;
using RangeReader = std::function<std::vector<std::uint8_t>(const std::string&, std::uint64_t, std::uint64_t)>;

/// Welds the corners of triangles into vertices by a grid of `cell` units,
/// averaging their positions and colours, and keeps each triangle once.
class MeshBuilder {
public:
    /// The vertex of the grid cell holding p; the corner (colour 0xAARRGGBB)
    /// joins its averages.
    std::uint32_t Corner(const float* p, std::uint32_t color);
    /// Adds a triangle (nine floats, three colours) unless two corners weld
    /// together or the same three vertices were kept before.
    void Add(const float* p, const std::uint32_t* colors);
    /// Adds the other builder's triangles, welded again on this grid.
    void Merge(const MeshBuilder& other);
    /// The mesh of the kept triangles, colours as RGBA bytes.
    AreaMesh Finish() const;

    float cell = 0.5f;
    std::unordered_map<std::uint64_t, std::uint32_t> corners;
    std::vector<double> sums;  ///< x, y, z, red, green, blue per vertex
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> indices;
    std::unordered_set<std::uint64_t> triangles;
};

/// The mesh in the ".qmmesh" format; empty when compression fails.
std::vector<std::uint8_t> SaveMesh(const AreaMesh& mesh);
/// The mesh of ".qmmesh" bytes; none when they are short, of another magic,
/// of a raw length outside 8..2^31, a compressed length past the input, do
/// not inflate to exactly the raw length, whose counts do not add up, or that
/// hold an index out of range.
std::optional<AreaMesh> LoadMesh(std::span<const std::uint8_t> file);

/// The world point (x, y, z) in the view: x and z in the oblique chart's
/// plane, then the height in the view.
std::array<float, 3> ToView(const ObliqueView& view, float x, float y, float z);

/// The material colours of one charting call: the texture archives of its
/// maps indexed by name, the textures, surfaces and average colours made so
/// far. Shared by the driver's workers under one lock, never held while a
/// reader runs or a texture is decoded.
class TextureColors {
public:
    struct Where {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    TextureColors(const FileReader& file_reader, const RangeReader& range_reader);
    TextureColors(const TextureColors&) = delete;
    TextureColors& operator=(const TextureColors&) = delete;

    /// Finds the split texture archives of the map (e.g. m24_01_00_00) and
    /// enters their files; the first archive to list a name keeps it.
    void IndexArchives(std::string_view map_name);
    /// The surface code of a surface key: a surface (0x01000000 + index) when
    /// textures are wanted and the base texture loads, else the base
    /// texture's average colour, else 0.
    std::uint32_t Resolve(std::string_view key, bool textured);
    /// The index of the key's surface, -1 when its base texture is missing.
    std::int32_t SurfaceOf(std::string_view key);
    /// The decoded texture of that name, null when missing or not decodable.
    std::shared_ptr<const Texture> Load(const std::string& name);
    /// The surface of an index; null past the last one.
    std::shared_ptr<const Surface> SurfaceAt(std::uint32_t index);

    /// Files found in the indexed archives, by their name in the header.
    std::map<std::string, Where> Archive();

private:
    const FileReader& file_reader_;
    const RangeReader& range_reader_;
    std::mutex lock_;
    std::map<std::string, Where> archive_;
    std::map<std::string, std::uint32_t> averages_;
    std::map<std::string, std::int32_t> texture_index_;
    std::vector<std::shared_ptr<const Texture>> textures_;
    std::map<std::string, std::int32_t, std::less<>> surface_index_;
    std::vector<std::shared_ptr<const Surface>> surfaces_;
};

/// The chart of the map areas, drawn by `threads` workers (clamped to 1..16;
/// 0 and below run one on the caller), from above or, for a view level of 1
/// and up, in that oblique view. With builders, the placed model triangles go
/// to them (one per worker) instead of the canvases. None when no map has a
/// studio with pieces and markers.
std::optional<Chart> ChartAreas(std::span<const std::uint32_t> maps, const FileReader& file_reader, float scale,
                                int largest_edge, int threads, const RangeReader& range_reader, bool textures,
                                int view_level, std::vector<MeshBuilder>* builders);
std::optional<Chart> ChartArea(std::uint32_t map, const FileReader& file_reader, float scale, int largest_edge,
                               int threads, const RangeReader& range_reader, bool textures, int view_level);
/// The area mesh of a map, corners welded by `cell`; none when the map cannot
/// be charted or keeps no triangle.
std::optional<AreaMesh> MeshOf(std::uint32_t map, const FileReader& file_reader, int threads,
                               const RangeReader& range_reader, float cell);

} // namespace QmMapArt
