#pragma once

// Writes the game's file formats for tests, from their field tables: DCX,
// TPF (with blocks laid out in the console's tile order), BC1 and BC7 blocks,
// BHF4 headers, map studio files, light banks and colour-grading archives.
// Each writer says where it put its fields so that tests can break them:
// counts and offsets at and past their limits, truncations, overlapping and
// self-referring offsets, names without a terminator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArtWriter {

using Bytes = std::vector<std::uint8_t>;

/// A growing little-endian byte buffer.
class Buffer {
public:
    std::size_t size() const { return bytes_.size(); }
    Bytes& bytes() { return bytes_; }
    Bytes Take() { return std::move(bytes_); }

    template <typename T>
    std::size_t Put(T value) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(&bytes_[at], &value, sizeof(T));
        return at;
    }
    std::size_t PutBytes(const void* data, std::size_t length);
    std::size_t PutText(std::string_view text);  ///< raw bytes, no terminator
    /// UTF-16LE units of `units`, then a 0 unit unless `terminate` is false.
    std::size_t PutUtf16(const std::u16string& units, bool terminate = true);
    std::size_t PutUtf16(std::string_view ascii, bool terminate = true);
    void Zeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }
    void AlignTo(std::size_t alignment);

    template <typename T>
    void PutAt(std::size_t at, T value) {
        std::memcpy(&bytes_.at(at + sizeof(T) - 1) - (sizeof(T) - 1), &value, sizeof(T));
    }

private:
    Bytes bytes_;
};

/// Overwrites sizeof(T) bytes of `bytes` at `at`.
template <typename T>
void Poke(Bytes& bytes, std::size_t at, T value) {
    std::memcpy(&bytes.at(at + sizeof(T) - 1) - (sizeof(T) - 1), &value, sizeof(T));
}

/// The first `length` bytes.
Bytes Cut(const Bytes& bytes, std::size_t length);

// ---- zlib and DCX ----

/// zlib (RFC 1950) of `data` at `level`.
Bytes Zlib(const Bytes& data, int level = 6);
/// zlib of `size` zero bytes, made in small steps (no buffer of that size).
Bytes ZlibOfZeros(std::size_t size, int level = 9);
/// A DCX file wrapping the zlib stream `stream` as it stands.
Bytes DcxOfStream(const Bytes& stream, std::size_t unpacked_size = 0);
/// A DCX file holding `data`, deflated at `level`.
Bytes Dcx(const Bytes& data, int level = 6);
/// Offset of the zlib stream in files made by DcxOfStream.
inline constexpr std::size_t kDcxStreamAt = 0x4C;

// ---- blocks and tiles ----

/// The console's tile order: tiles of 8 x 8 blocks, left to right and top to
/// bottom, Morton order inside a tile; places outside the grid are zeros.
Bytes TileBlocks(const Bytes& row_major, int blocks_across, int blocks_down, int block_size);

/// A BC1 block of two 5:6:5 colours and sixteen 2-bit indices (pixel 0 in bits 0-1).
std::array<std::uint8_t, 8> Bc1Block(std::uint16_t color0, std::uint16_t color1,
                                     std::uint32_t indices);
/// A 5:6:5 colour of 8-bit channels (the top bits of each).
std::uint16_t Rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b);

/// Sets `count` bits of a 16-byte block from bit `first` (bit 0 of byte 0 up).
void SetBits(std::uint8_t* block16, int first, int count, std::uint32_t value);
/// A BC7 mode-5 block of one colour. Red, green and blue must be values that
/// seven bits widen to: 2e for e < 64, 2e + 1 for e >= 64 (so even below 128,
/// odd from 129). Alpha is exact.
std::array<std::uint8_t, 16> SolidBc7(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                      std::uint8_t a = 255);

// ---- TPF ----

struct TpfTexture {
    std::u16string name;
    std::uint32_t format = 98;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Bytes data;
    bool terminate_name = true;  ///< false: the name ends the file, with no 0 unit
};

struct TpfLayout {
    std::vector<std::size_t> entry_at;  ///< of each 36-byte entry
    std::vector<std::size_t> name_at;
    std::vector<std::size_t> data_at;
};

inline constexpr std::size_t kTpfCountAt = 8;
inline constexpr std::size_t kTpfEntryAt = 16;
inline constexpr std::size_t kTpfEntrySize = 36;

/// An unpacked TPF archive: header, entries, names, then the data.
Bytes Tpf(const std::vector<TpfTexture>& textures, TpfLayout* layout = nullptr);
std::u16string Utf16(std::string_view ascii);

/// A texture whose block (bx, by) is `block(bx, by)`, laid out in tiles.
template <typename MakeBlock>
TpfTexture TiledTexture(std::string_view name, std::uint32_t format, int width, int height,
                        MakeBlock block) {
    const int size = format == 71 || format == 72 ? 8 : 16;
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    Bytes rows(static_cast<std::size_t>(bw) * bh * size);
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            const auto b = block(bx, by);
            std::memcpy(&rows[(static_cast<std::size_t>(by) * bw + bx) * size], b.data(), size);
        }
    }
    return {Utf16(name), format, static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height), TileBlocks(rows, bw, bh, size)};
}

// ---- BHF4 ----

struct Bhf4Entry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint64_t size = 0;
};

/// A BHF4 header of `entries` (entry size at least 36), names in UTF-16 or bytes.
Bytes Bhf4(const std::vector<Bhf4Entry>& entries, bool utf16 = true, std::size_t entry_size = 36);
inline constexpr std::size_t kBhf4CountAt = 12;
inline constexpr std::size_t kBhf4EntrySizeAt = 32;
inline constexpr std::size_t kBhf4EntriesAt = 64;

// ---- map studio ----

using Vec3 = std::array<float, 3>;

struct MsbPart {
    std::string name;
    std::int32_t model = 0;
    Vec3 position{};
    Vec3 rotation{};
    Vec3 scale{1, 1, 1};
    std::optional<std::int16_t> name_id;  ///< written into type data when set
};

struct Msb {
    std::vector<std::string> models;
    std::vector<MsbPart> parts;
    std::vector<Vec3> points;
    bool with_models = true;
    bool with_parts = true;
    bool with_points = true;
    /// Extra lists with no entries, written before the models (other kinds).
    std::vector<std::string> extra_lists;
    /// The last part is written at the very end, cut right before its scale.
    bool cut_last_part_after_position = false;
};

struct MsbLayout {
    std::vector<std::size_t> list_at;  ///< head of each list, in file order
    std::vector<std::size_t> model_at;
    std::vector<std::size_t> part_at;
    std::vector<std::size_t> point_at;
};

Bytes WriteMsb(const Msb& msb, MsbLayout* layout = nullptr);
inline constexpr std::size_t kMsbFirstList = 16;
inline constexpr std::size_t kPartTypeDataAt = 184;

// ---- BTL ----

struct BtlLight {
    std::uint8_t r = 255, g = 255, b = 255;
    float intensity = 1;
    float must_be_zero = 0;  ///< the value at B+104
    Vec3 position{};
    float radius = 10;
};

/// A light bank, version 2, lights of `light_size` bytes from offset `first`.
Bytes Btl(const std::vector<BtlLight>& lights, std::uint32_t light_size = 200,
          std::int32_t first = 32);
inline constexpr std::size_t kBtlCountAt = 8;
inline constexpr std::size_t kBtlFirstAt = 12;
inline constexpr std::size_t kBtlSizeAt = 20;

// ---- colour grading ----

/// The 16 x 256 texels (4 bytes each, 16384 bytes) of a grading texture
/// holding `table` (12288 bytes, entry (r, g, b) at 3 (r + 16 g + 256 b)).
Bytes GradingTexels(const Bytes& table);
/// A grading TPF texture named `name` holding `table`.
TpfTexture GradingTexture(std::string_view name, const Bytes& table);
/// A table whose entry (r, g, b) is a distinct function of its coordinates.
Bytes SampleGradeTable(int salt = 0);

// ---- message archives ----

/// An FMG message file: consecutive ids form one group; a text of nullopt
/// writes a string offset of 0 (an id without text).
Bytes Fmg(const std::map<std::uint32_t, std::optional<std::u16string>>& texts);
inline constexpr std::size_t kFmgGroupCountAt = 12;
inline constexpr std::size_t kFmgTableAt = 24;
inline constexpr std::size_t kFmgGroupsAt = 40;

struct Bnd4File {
    std::int32_t id = 0;
    Bytes data;
};
/// A BND4 archive of `files` with entry headers of `entry_size` bytes (at least 32).
Bytes Bnd4(const std::vector<Bnd4File>& files, std::size_t entry_size = 36);
inline constexpr std::size_t kBnd4CountAt = 12;
inline constexpr std::size_t kBnd4EntrySizeAt = 32;
inline constexpr std::size_t kBnd4EntriesAt = 64;

// ---- SWF font movies ----

/// One shape record of a glyph: a move to (x, y), a straight edge by (x, y),
/// or a curve with control delta (x, y) and anchor delta (cx, cy).
struct ShapeOp {
    enum Kind { Move, Line, Curve, Styles } kind = Line;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
};

/// A SWF SHAPE of `ops` (style-index sizes 1 and 0), with its end record
/// unless `end` is false.
Bytes Shape(const std::vector<ShapeOp>& ops, bool end = true);

struct GfxGlyph {
    Bytes shape;  ///< from Shape()
    std::uint16_t code = 0;
    std::int16_t advance = 0;
};

struct GfxFont {
    std::vector<GfxGlyph> glyphs;
    std::uint8_t flags = 0x80 | 0x04;  ///< has layout, wide codes
    std::string name = "menu";
    std::int16_t ascent = 18000, descent = 4000, leading = 400;
};

struct GfxTag {
    std::uint16_t code = 0;
    Bytes body;
};
/// The body of a DefineFont3 tag (code 75) of `font`.
Bytes DefineFont3(const GfxFont& font);
/// A "GFX" movie of `tags` (no end tag is added), with a frame RECT of
/// `rect_bits` bits per field.
Bytes GfxMovie(const std::vector<GfxTag>& tags, int rect_bits = 15);

// ---- packed interface images ----

/// "QMIC": width, height, count, then zlib of `pixels`.
Bytes PackedIcons(std::uint16_t width, std::uint16_t height, std::uint16_t count, const Bytes& pixels);
/// "QMCA": width, height, rect count and rects (x, y, w, h), then zlib of `pixels`.
Bytes PackedAtlas(std::uint16_t width, std::uint16_t height,
                  const std::vector<std::array<std::uint16_t, 4>>& rects, const Bytes& pixels);

/// A FLVER render model: every mesh has a vertex buffer and buffer layout of
/// its own (positions as three floats at 0, then texture coordinates of
/// `uv_type`: 0 none, 1 two pairs of floats, 21 one pair of int16, 22 two
/// pairs of int16, stored as given).
struct FlverModel {
    struct Texture {
        std::string path;
        std::string type;
    };
    struct Material {
        std::string shader;
        std::vector<Texture> textures;
    };
    struct FaceSet {
        std::vector<std::uint32_t> indices;
        bool strip = false;
        std::uint32_t flags = 0;
        std::int32_t index_bits = 16;
    };
    struct Mesh {
        std::int32_t material = 0;
        std::vector<std::array<float, 3>> positions;
        std::vector<std::array<float, 4>> uvs;
        std::uint32_t uv_type = 0;
        std::vector<FaceSet> sets;
    };
    std::uint32_t version = 0x20014;
    std::vector<Material> materials;
    std::vector<Mesh> meshes;
    std::optional<std::int32_t> mesh_count;  ///< written instead of the real count
};
Bytes Flver(const FlverModel& model);

/// A Havok packfile of compressed mesh shapes (packed vertices at scale 1,
/// one section a mesh) and one physics system of bodies.
struct HavokMesh {
    std::vector<std::array<std::uint16_t, 3>> vertices;  ///< each below 2048 (z below 1024)
    std::vector<std::uint32_t> primitives;
};
struct HavokBody {
    std::int32_t mesh = 0;
    std::array<float, 3> position{};
    std::array<float, 4> rotation{0, 0, 0, 1};  ///< quaternion x, y, z, w
};
Bytes Havok(const std::vector<HavokMesh>& meshes, const std::vector<HavokBody>& bodies);

// ---- a sample game folder of two maps ----

inline constexpr std::uint32_t kSampleMapA = 0x18010000u;  ///< m24_01_00_00
inline constexpr std::uint32_t kSampleMapB = 0x18020000u;  ///< m24_02_00_00

struct SampleOptions {
    bool patch = true;            ///< the collision archive's ".patch" pair of map A
    bool stray_piece = true;      ///< a piece of map B over map A, outside B's own area
    bool textures = true;         ///< the split texture archives of area m24
    std::size_t extra_models = 0; ///< more models of map A (with no model file)
    bool roof = false;            ///< map A's moss plate raised 6 units over its first floor, at (5, 6, 5)
};

/// The files of two small maps by their names under the game's data: map
/// studios, render models, collision archives (map A also with a ".patch"
/// pair that replaces its h001000), a light bank, the area's colour grading
/// and its split texture archives (rock_a both in m24_0003 and m24_01_0000,
/// the rock_lm light map as rock_lm_atlas000, moss_b only as moss_b_l).
/// Map A's floors carry district 11 (twice), 10 and 20; map B's carry 12.
std::map<std::string, Bytes> SampleMapFiles(const SampleOptions& options = {});
/// Map A's files alone under another map name (for example m21_00_00_00):
/// its folder, archives and area prefix renamed.
std::map<std::string, Bytes> SampleMapFilesAs(const std::string& name, const SampleOptions& options = {});

} // namespace ArtWriter
