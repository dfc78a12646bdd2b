#pragma once

// Readers of a map's own files, once unpacked from their DCX wrappers: the map
// studio (MSB), the header of a split texture archive (BHF4), the light bank
// (BTL), the colour-grading texture, map textures with their halved levels and
// sampling, the gain of baked light maps, and the floor filter of a triangle
// soup.
//
// Every reader is a pure function of the bytes it is given: no offset, count
// or size from a file is used before it is checked against the file, counts
// are capped, and malformed input gives an empty or shorter result. Where a
// caller passes `why`, it receives a short constant text naming the check that
// failed or that stopped the reading (empty when everything was read). Nothing
// is logged here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QmMapArt {

using Bytes = std::span<const std::uint8_t>;
using Vec3 = std::array<float, 3>;

/// A decoded texture; copies are deep.
struct Texture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// width x height texels, rows from the top; alpha in bits 24-31, red
    /// 16-23, green 8-15, blue 0-7.
    std::vector<std::uint32_t> pixels;
    /// The smaller levels, each half the one before (level 1 first); empty in
    /// the levels themselves.
    std::vector<Texture> levels;

    /// The bilinear texel at (u, v), in texture repeats, of `level` (0 the
    /// texture itself; past the last level the last level).
    std::uint32_t Sample(float u, float v, int level) const;
    /// The level to sample when one output texel covers `scale` base texels.
    int LevelFor(float scale) const;
};

/// The textures of one map material, shared and read only; any may be null.
/// `second` is blended over `base` by the red of `mask` where both are
/// present; `light` is the baked light map, read with the second texture
/// coordinates.
struct Surface {
    std::shared_ptr<const Texture> base;
    std::shared_ptr<const Texture> second;
    std::shared_ptr<const Texture> mask;
    std::shared_ptr<const Texture> light;
};

/// The colour of `surface` at uv = {u, v, lu, lv}: 0xFF000000 | red << 16 |
/// green << 8 | blue. `base` must be present.
std::uint32_t SurfaceColor(const Surface& surface, const float* uv);

struct PointLight {
    Vec3 position{};      ///< map units, y up
    std::uint32_t color = 0;  ///< 0xFF000000 | red << 16 | green << 8 | blue
    float radius = 0;     ///< above 0, at most 60
    float intensity = 0;  ///< as stored in the file
};

struct ArchiveEntry {
    std::string name;
    std::uint32_t offset = 0;  ///< of the file's bytes in the companion data file
    std::uint64_t size = 0;
};

struct Piece {
    std::string model;
    Vec3 position{};
    Vec3 rotation{};  ///< degrees about x, y, z
    Vec3 scale{};
};

struct MapStudio {
    struct Collision {
        std::string model;
        Vec3 position{};
        Vec3 rotation{};
        Vec3 scale{};
        std::uint32_t nameId = 0;  ///< area-name id, 0 when the map gives none
    };

    std::vector<Piece> pieces;
    std::vector<Vec3> markers;  ///< characters first, then points, in file order
    std::vector<Collision> collisions;
};

/// Size of a colour-grading table: 16 x 16 x 16 entries of red, green, blue.
inline constexpr std::size_t kGradeTableSize = 12288;

std::optional<MapStudio> ReadMapStudio(Bytes file, std::string_view* why = nullptr);

/// The files a BHF4 header lists; shorter than its count when the header is
/// cut short (everything before the cut is kept).
std::vector<ArchiveEntry> ReadArchiveHeader(Bytes file, std::string_view* why = nullptr);

/// The usable point lights of a BTL light bank.
std::vector<PointLight> ReadLights(Bytes file, std::string_view* why = nullptr);

/// The 12288-byte grading table from a TPF holding the grading texture of the
/// map whose name stem is `stem`.
std::optional<std::vector<std::uint8_t>> ReadColorGrade(Bytes tpf, std::string_view stem,
                                                        std::string_view* why = nullptr);

/// `rgb` (three floats on a 0..255 scale) graded through `table`, trilinearly;
/// unchanged when the table is shorter than kGradeTableSize.
std::array<float, 3> Graded(std::span<const std::uint8_t> table, const float* rgb);

/// The first texture of a TPF (BC1 or BC7), halved until neither edge exceeds
/// `largest_edge`, with its chain of halved levels.
std::optional<Texture> DecodeTexture(Bytes tpf, int largest_edge, std::string_view* why = nullptr);

/// The alpha-weighted mean colour of the first texture of a TPF, 0 when none
/// can be formed.
std::uint32_t AverageColor(Bytes tpf, std::string_view* why = nullptr);

/// The gain of baked light maps: QM_MAP_LIGHT_GAIN, read once; 3 when unset.
float LightGain();

/// The triangles of a soup (nine floats each) that are flat enough to walk on,
/// facing up or down, in input order.
std::vector<float> Floors(std::span<const float> soup);

} // namespace QmMapArt
