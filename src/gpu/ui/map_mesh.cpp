// Area meshes: corners welded on a grid with averaged positions and colours,
// each triangle kept once, and the ".qmmesh" file (a 16-byte header and one
// zlib stream of the vertex and index block).

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "gpu/ui/game_art.h"
#include "gpu/ui/map_chart_areas.h"

namespace QmMapArt {
namespace {

// Triangles enter through Add, which has Corner turn their corners into vertex numbers; Merge
// sends another builder's triangles down the same path, and Finish divides the running sums into
// averages. The vertex number ties the builder's state together: it is a corner's place in counts
// and, times six, in sums, and the index list holds these numbers. SaveMesh and LoadMesh turn a
// finished mesh into bytes and back, so both must agree on the header: magic at byte 0, raw size
// at 8, stream size at 12. ViewOf and ToView stand apart and turn points into a tilted view.
constexpr char kMeshMagic[8] = {'Q', 'M', 'M', 'E', 'S', 'H', '1', '\0'};
constexpr std::size_t kMeshHeader = 16;
constexpr std::uint64_t kLargestRaw = std::uint64_t{1} << 31;

// The grid coordinate of one axis; a value no 64-bit integer holds (or NaN)
// counts as cell 0.
std::int64_t GridOf(float value, float cell) {
    const float g = std::floor(value / cell);
    // The bound lies just under 2^63 (about 9.22e18), which keeps the cast defined; NaN fails the
    // comparison too.
    return std::fabs(g) < 9.0e18f ? static_cast<std::int64_t>(g) : 0;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

void Copy(void* to, const void* from, std::size_t size) {
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector's data()
    // may be null.
    if (size != 0) {
        std::memcpy(to, from, size);
    }
}

} // namespace

ObliqueView ViewOf(std::int32_t level) {
    // Levels 1 to 4 give a yaw of 0, 1, 2 or 3 quarter turns; level 0 counts as 1 and level 9 as
    // 4.
    const std::int32_t l = std::clamp(level, 1, 4);
    return {static_cast<float>(l - 1) * 1.5707963f, 0.87f};
}

std::array<float, 3> ToView(const ObliqueView& view, float x, float y, float z) {
    const float s = std::sin(view.yaw);
    const float c = std::cos(view.yaw);
    const float st = std::sin(view.tilt);
    const float ct = std::cos(view.tilt);
    // The yaw turns x and z about the y axis first; d is the turned z, which the tilt then mixes
    // with the height y.
    const float d = x * s + z * c;
    const float vx = x * c - z * s;
    const float vy = y * st - d * ct;
    const float vz = d * st + y * ct;
    // The order is vx, vz, vy. With yaw 0 and tilt 0.87 the point (0, 1, 0) gives about (0, 0.64,
    // 0.76).
    return {vx, vz, vy};
}

std::uint32_t MeshBuilder::Corner(const float* p, std::uint32_t color) {
    const auto gx = static_cast<std::uint64_t>(GridOf(p[0], cell));
    const auto gy = static_cast<std::uint64_t>(GridOf(p[1], cell));
    const auto gz = static_cast<std::uint64_t>(GridOf(p[2], cell));
    // Each axis keeps 21 bits of its cell number, and the xor flips the top bit of each field,
    // which adds 2^20 to the cell: -1 becomes 0x0FFFFF and 0 becomes 0x100000. Cells from -2^20 to
    // 2^20 - 1 on each axis thus have keys of their own.
    const std::uint64_t key =
        ((gx & 0x1FFFFF) | (gy & 0x1FFFFF) << 21 | (gz & 0x1FFFFF) << 42) ^ 0x4000020000100000ull;
    auto [it, added] = corners.try_emplace(key, static_cast<std::uint32_t>(counts.size()));
    if (added) {
        // sums and counts must grow together, since the new vertex number was taken from the size
        // of counts.
        sums.insert(sums.end(), 6, 0.0);
        counts.push_back(0);
    }
    const std::uint32_t v = it->second;
    double* s = sums.data() + static_cast<std::size_t>(v) * 6;
    s[0] += p[0];
    s[1] += p[1];
    s[2] += p[2];
    s[3] += (color >> 16) & 0xFF;
    s[4] += (color >> 8) & 0xFF;
    s[5] += color & 0xFF;
    ++counts[v];
    return v;
}

void MeshBuilder::Add(const float* p, const std::uint32_t* colors) {
    // The corners are summed before the tests below, so a triangle that is then dropped still adds
    // to its cells' averages.
    const std::uint32_t a = Corner(p, colors[0]);
    const std::uint32_t b = Corner(p + 3, colors[1]);
    const std::uint32_t c = Corner(p + 6, colors[2]);
    if (a == b || b == c || a == c) {
        return;
    }
    // Sorting makes the key independent of winding and starting corner: (5, 2, 9) and (9, 5, 2)
    // give the same key. The indices stored are those of the first arrival, in its own order.
    std::uint64_t s[3] = {a, b, c};
    std::sort(s, s + 3);
    const std::uint64_t key = s[0] * 0x9E3779B97F4A7C15ull ^ s[1] * 0xC2B2AE3D27D4EB4Full ^ s[2];
    if (!triangles.insert(key).second) {
        return;
    }
    indices.insert(indices.end(), {a, b, c});
}

void MeshBuilder::Merge(const MeshBuilder& other) {
    if (other.indices.size() < 3) {
        return;
    }
    for (std::size_t t = 0; t + 3 <= other.indices.size(); t += 3) {
        float p[9];
        std::uint32_t colors[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = other.indices[t + k];
            // A corner goes in as its average, once for each triangle that uses it, and is welded
            // again on this builder's own grid.
            const double n = std::max<std::uint32_t>(1, other.counts[v]);
            const double* s = other.sums.data() + static_cast<std::size_t>(v) * 6;
            p[3 * k] = static_cast<float>(s[0] / n);
            p[3 * k + 1] = static_cast<float>(s[1] / n);
            p[3 * k + 2] = static_cast<float>(s[2] / n);
            colors[k] = 0xFF000000u | static_cast<std::uint32_t>(s[3] / n) << 16 |
                        static_cast<std::uint32_t>(s[4] / n) << 8 | static_cast<std::uint32_t>(s[5] / n);
        }
        Add(p, colors);
    }
}

AreaMesh MeshBuilder::Finish() const {
    AreaMesh mesh;
    mesh.positions.reserve(counts.size() * 3);
    mesh.colors.reserve(counts.size());
    for (std::size_t v = 0; v < counts.size(); ++v) {
        const double n = std::max<std::uint32_t>(1, counts[v]);
        const double* s = sums.data() + v * 6;
        mesh.positions.push_back(static_cast<float>(s[0] / n));
        mesh.positions.push_back(static_cast<float>(s[1] / n));
        mesh.positions.push_back(static_cast<float>(s[2] / n));
        // Red and blue change places here: the sums hold red in s[3] and blue in s[5], so corners
        // of 0xFF102030 come out as 0xFF302010. Merge keeps the input order, because its colours
        // go back through Corner.
        mesh.colors.push_back(0xFF000000u | static_cast<std::uint32_t>(s[5] / n) << 16 |
                              static_cast<std::uint32_t>(s[4] / n) << 8 | static_cast<std::uint32_t>(s[3] / n));
    }
    mesh.indices = indices;
    return mesh;
}

std::vector<std::uint8_t> SaveMesh(const AreaMesh& mesh) {
    const std::size_t v = mesh.colors.size();
    const std::size_t i = mesh.indices.size();
    // The raw block is two counts, 12 bytes of position and 4 of colour per vertex, then 4 per
    // index: 3 vertices and 3 indices take 8 + 48 + 12 = 68 bytes.
    if (mesh.positions.size() != v * 3 || 8 + 16 * v + 4 * i > kLargestRaw) {
        return {};
    }
    std::vector<std::uint8_t> raw(8 + 16 * v + 4 * i);
    PutU32(raw.data(), static_cast<std::uint32_t>(v));
    PutU32(raw.data() + 4, static_cast<std::uint32_t>(i));
    Copy(raw.data() + 8, mesh.positions.data(), 12 * v);
    Copy(raw.data() + 8 + 12 * v, mesh.colors.data(), 4 * v);
    Copy(raw.data() + 8 + 16 * v, mesh.indices.data(), 4 * i);
    // compress2 takes the room in length and leaves the bytes written there, so the file is sized
    // for the worst case and cut down at the end.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> file(kMeshHeader + length);
    if (compress2(file.data() + kMeshHeader, &length, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        return {};
    }
    std::memcpy(file.data(), kMeshMagic, 8);
    PutU32(file.data() + 8, static_cast<std::uint32_t>(raw.size()));
    PutU32(file.data() + 12, static_cast<std::uint32_t>(length));
    file.resize(kMeshHeader + length);
    return file;
}

std::optional<AreaMesh> LoadMesh(std::span<const std::uint8_t> file) {
    if (file.size() < kMeshHeader || std::memcmp(file.data(), kMeshMagic, 8) != 0) {
        return std::nullopt;
    }
    const std::uint64_t r = ReadU32(file.data() + 8);
    const std::uint64_t c = ReadU32(file.data() + 12);
    // The subtraction cannot wrap, because the file was found to hold a header above; bytes after
    // the stream are tolerated.
    if (r < 8 || r > kLargestRaw || c > file.size() - kMeshHeader) {
        return std::nullopt;
    }
    // The raw length is the inflation's cap: a stream that would give more is refused.
    const auto raw = QmGameArt::InflateZlib(file.subspan(kMeshHeader, c), static_cast<std::size_t>(r));
    if (!raw || raw->size() != r) {
        return std::nullopt;
    }
    const std::uint64_t v = ReadU32(raw->data());
    const std::uint64_t i = ReadU32(raw->data() + 4);
    // The counts are 64-bit here, so the sum cannot overflow, and its match with r bounds the
    // three resizes and copies below.
    if (16 * v + 4 * i + 8 != r) {
        return std::nullopt;
    }
    AreaMesh mesh;
    mesh.positions.resize(3 * v);
    mesh.colors.resize(v);
    mesh.indices.resize(i);
    Copy(mesh.positions.data(), raw->data() + 8, 12 * v);
    Copy(mesh.colors.data(), raw->data() + 8 + 12 * v, 4 * v);
    Copy(mesh.indices.data(), raw->data() + 8 + 16 * v, 4 * i);
    // An index must name a loaded vertex; one bad index refuses the whole mesh.
    if (std::any_of(mesh.indices.begin(), mesh.indices.end(), [&](std::uint32_t x) { return x >= v; })) {
        return std::nullopt;
    }
    return mesh;
}

} // namespace QmMapArt
