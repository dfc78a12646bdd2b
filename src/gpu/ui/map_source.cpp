// Map studio, archive header, light bank, colour grading, map textures,
// light gain and floors.

#include "gpu/ui/map_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "gpu/ui/art_bytes.h"
#include "gpu/ui/game_art.h"

namespace QmMapArt {
namespace {

using QmArtBytes::Holds;
using QmArtBytes::Load;
using QmArtBytes::Read;
using QmArtBytes::Say;

// The readers take a whole file as bytes and report through why, which ends up empty when
// everything was read. ReadArchiveHeader and ReadLights return what they have when an entry runs
// past the end, so a caller must look at why as well as at the result. ReadColorGrade builds the
// table that Graded interpolates in. DecodeTexture builds an image with its chain of halved
// levels, LevelFor picks a level from a scale, and Sample reads it; AverageColor goes straight to
// the compressed blocks instead. Signed file offsets pass through At, so that a bad one becomes a
// position the bounds tests refuse.
constexpr std::size_t kMaxName = 256;
constexpr std::uint32_t kMaxListValues = 1000000;
constexpr int kMaxLists = 64;
constexpr std::uint32_t kMaxArchiveEntries = 1000000;
constexpr std::uint32_t kMaxLights = 10000;

/// An absolute position from a base and a signed offset; a value no file
/// holds when the sum is negative or does not fit.
constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
std::uint64_t At(std::int64_t base, std::int64_t relative) {
    // The builtin reports overflow instead of running into undefined signed arithmetic.
    std::int64_t sum;
    if (__builtin_add_overflow(base, relative, &sum) || sum < 0) {
        return kNowhere;
    }
    return static_cast<std::uint64_t>(sum);
}

std::string Utf16Name(Bytes file, std::uint64_t offset) {
    return QmArtBytes::ReadUtf16Name(file, offset, kMaxName, 0x80);
}

bool IsBc1(std::uint32_t format) {
    return format == 71 || format == 72;
}
bool IsBc7(std::uint32_t format) {
    return format == 98 || format == 99;
}

// Bytes in the order R, G, B, A become 0xAARRGGBB: 10 20 30 FF (hex) gives 0xFF102030.
std::uint32_t Pack(const std::uint8_t* rgba) {
    return std::uint32_t{rgba[3]} << 24 | std::uint32_t{rgba[0]} << 16 |
           std::uint32_t{rgba[1]} << 8 | rgba[2];
}

// Half of a texture: each texel the truncated mean of a 2 x 2 square, the
// square clamped to the last column and row.
Texture Half(const Texture& t, int width, int height) {
    Texture out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // The clamp matters once a side is down to one texel: halving 8 x 1 to 4 x 1 reads row 0
        // twice. With an odd width such as 5 halved to 2, columns 0 to 3 are read and the last one
        // is left out.
        const int y0 = std::min(2 * y, t.height - 1), y1 = std::min(2 * y + 1, t.height - 1);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::min(2 * x, t.width - 1), x1 = std::min(2 * x + 1, t.width - 1);
            const std::uint32_t q[4] = {
                t.pixels[static_cast<std::size_t>(y0) * t.width + x0],
                t.pixels[static_cast<std::size_t>(y0) * t.width + x1],
                t.pixels[static_cast<std::size_t>(y1) * t.width + x0],
                t.pixels[static_cast<std::size_t>(y1) * t.width + x1]};
            std::uint32_t texel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t sum = ((q[0] >> shift) & 0xFF) + ((q[1] >> shift) & 0xFF) +
                                          ((q[2] >> shift) & 0xFF) + ((q[3] >> shift) & 0xFF);
                // Four bytes sum to at most 1020, so the quotient fits in 8 bits and cannot spill
                // into the next channel.
                texel |= (sum / 4) << shift;
            }
            out.pixels[static_cast<std::size_t>(y) * width + x] = texel;
        }
    }
    return out;
}

// A value on 0..255 for the grading grid; anything that is not a number counts as 0.
float ClampChannel(float value) {
    // NaN fails the comparison and takes the 0 branch, which is why the test is not written as a
    // plain clamp.
    return value >= 0.0f ? std::min(value, 255.0f) : 0.0f;
}

float FiniteOrZero(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

} // namespace

// Walks a chain of named offset lists, then resolves the parts against the model list. A damaged
// chain ends the walk but keeps the lists read so far; the result is refused just when the model
// or parts list is absent. A part that cannot be resolved is skipped without a message.
std::optional<MapStudio> ReadMapStudio(Bytes file, std::string_view* why) {
    if (file.size() < 32 || !QmArtBytes::StartsWith(file, "MSB ")) {
        Say(why, "not a map studio file");
        return std::nullopt;
    }
    std::map<std::string, std::vector<std::int64_t>> lists;
    std::uint64_t p = 16;
    // The cap on rounds also ends a chain whose next offsets form a loop.
    for (int read = 0; read < kMaxLists; ++read) {
        if (!Holds(file, p, 16)) {
            break;
        }
        const std::uint32_t count = Load<std::uint32_t>(file, p + 4);
        if (count < 1 || count > kMaxListValues || !Holds(file, p + 16, std::uint64_t{8} * count)) {
            break;
        }
        const std::int64_t name_at = Load<std::int64_t>(file, p + 8);
        // The stored count includes the closing link to the next list: a count of 3 means entries
        // at p + 16 and p + 24 and the link at p + 32.
        std::vector<std::int64_t> entries(count - 1);
        if (count > 1) {
            std::memcpy(entries.data(), file.data() + p + 16, 8 * std::size_t{count - 1});
        }
        const std::int64_t next = Load<std::int64_t>(file, p + 16 + 8 * std::uint64_t{count - 1});
        // A later list with the same name replaces the earlier one.
        lists[Utf16Name(file, At(name_at, 0))] = std::move(entries);
        if (next == 0) {
            break;
        }
        // A negative link becomes kNowhere, which the Holds test at the top of the loop turns into
        // the end of the walk.
        p = At(next, 0);
    }
    const auto models_list = lists.find("MODEL_PARAM_ST");
    const auto parts_list = lists.find("PARTS_PARAM_ST");
    if (models_list == lists.end() || parts_list == lists.end()) {
        Say(why, models_list == lists.end() ? "the map studio has no model list"
                                            : "the map studio has no parts list");
        return std::nullopt;
    }

    std::vector<std::string> models;
    models.reserve(models_list->second.size());
    // Parts refer to models by position, so each entry must add a name, even an empty one;
    // skipping one would shift those after it.
    for (const std::int64_t e : models_list->second) {
        const std::uint64_t entry = At(e, 0);
        models.push_back(Utf16Name(file, At(e, Read<std::int64_t>(file, entry))));
    }

    MapStudio studio;
    for (const std::int64_t o : parts_list->second) {
        const std::uint64_t part = At(o, 0);
        // These 32 bytes cover the name offset at 8 and the model number at 28; the vectors
        // further on go through ReadVec3 with the file itself.
        if (!Holds(file, part, 32)) {
            continue;
        }
        const std::string name = Utf16Name(file, At(o, Load<std::int64_t>(file, part + 8)));
        if (name.empty()) {
            continue;
        }
        Vec3 position, rotation, scale;
        QmArtBytes::ReadVec3(file, part + 40, position.data());
        QmArtBytes::ReadVec3(file, part + 52, rotation.data());
        QmArtBytes::ReadVec3(file, part + 64, scale.data());
        // The first letter of the name decides: c gives a marker, h a collision, m a piece, and
        // other parts are passed over. Markers need no model, so they are taken before the model
        // number is read.
        const char kind = name[0];
        if (kind == 'c') {
            studio.markers.push_back(position);
            continue;
        }
        if (kind != 'h' && kind != 'm') {
            continue;
        }
        const std::int32_t model = Load<std::int32_t>(file, part + 28);
        // The model's name must begin with the same letter as the part's, so an m part that points
        // at an h model is dropped.
        if (model < 0 || static_cast<std::size_t>(model) >= models.size() ||
            models[model].empty() || models[model][0] != kind) {
            continue;
        }
        if (kind == 'm') {
            studio.pieces.push_back({models[model], position, rotation, scale});
            continue;
        }
        int id = -1;
        std::int64_t type_data = 0;
        // The offset at 184 counts from the start of the part, and the 16-bit id lies 8 bytes into
        // the data it leads to. If either read fails, id stays -1.
        if (QmArtBytes::TryRead(file, part + 184, type_data) && type_data > 0) {
            std::int16_t stored = 0;
            if (QmArtBytes::TryRead(file, At(o + 8, type_data), stored)) {
                id = stored;
            }
        }
        // An id of -1, stored or left from a failed read, becomes 0; other negative ids lose their
        // sign, so -5 becomes 5.
        studio.collisions.push_back({models[model], position, rotation, scale,
                                     id == -1 ? 0u : static_cast<std::uint32_t>(std::abs(id))});
    }
    // The point list is optional; its positions join the markers taken from the parts.
    const auto points_list = lists.find("POINT_PARAM_ST");
    if (points_list != lists.end()) {
        for (const std::int64_t r : points_list->second) {
            Vec3 position;
            QmArtBytes::ReadVec3(file, At(r, 20), position.data());
            studio.markers.push_back(position);
        }
    }
    Say(why, "");
    return studio;
}

std::vector<ArchiveEntry> ReadArchiveHeader(Bytes file, std::string_view* why) {
    std::vector<ArchiveEntry> entries;
    if (file.size() < 64 || !QmArtBytes::StartsWith(file, "BHF4")) {
        Say(why, "not a BHF4 archive header");
        return entries;
    }
    const std::uint32_t count = Load<std::uint32_t>(file, 12);
    const std::int64_t entry_size = Load<std::int64_t>(file, 32);
    const bool utf16 = file[48] != 0;
    // The last field read from an entry is the 4-byte name offset at 32, hence the smallest entry
    // size of 36.
    if (count < 1 || count > kMaxArchiveEntries || entry_size < 36) {
        Say(why, "the archive header's count or entry size is out of range");
        return entries;
    }
    const std::uint64_t step = static_cast<std::uint64_t>(entry_size);
    // The reservation follows the file's real size, not its claimed count: 100 bytes with 36-byte
    // entries reserve room for at most 2, even if the header says a million.
    entries.reserve(std::min<std::uint64_t>(count, (file.size() - 64) / step + 1));
    Say(why, "");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Dividing instead of multiplying keeps a huge entry size from overflowing step * i; the
        // first entry is let through because i is 0 there.
        if (i > 0 && step > (file.size() - 64) / i) {
            Say(why, "an archive entry lies past the end");
            break;
        }
        const std::uint64_t at = 64 + step * i;
        if (!Holds(file, at + 8, 8) || !Holds(file, at + 24, 4) || !Holds(file, at + 32, 4)) {
            Say(why, "an archive entry lies past the end");
            break;
        }
        ArchiveEntry entry;
        entry.size = Load<std::uint64_t>(file, at + 8);
        entry.offset = Load<std::uint32_t>(file, at + 24);
        const std::uint32_t name_at = Load<std::uint32_t>(file, at + 32);
        if (utf16) {
            entry.name = Utf16Name(file, name_at);
        } else if (name_at < file.size()) {
            const auto* begin = reinterpret_cast<const char*>(file.data() + name_at);
            // A name without a terminator stops at the end of the file or after kMaxName bytes. A
            // name offset past the end leaves the name empty but keeps the entry, so later entries
            // hold their places.
            const std::size_t room = std::min<std::size_t>(file.size() - name_at, kMaxName);
            entry.name.assign(begin, strnlen(begin, room));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<PointLight> ReadLights(Bytes file, std::string_view* why) {
    std::vector<PointLight> lights;
    if (file.size() < 24) {
        Say(why, "the light bank is too short");
        return lights;
    }
    const std::uint32_t version = Load<std::uint32_t>(file, 0);
    const std::uint32_t count = Load<std::uint32_t>(file, 8);
    const std::int32_t first = Load<std::int32_t>(file, 12);
    const std::uint32_t light_size = Load<std::uint32_t>(file, 20);
    if (version != 2 || count > kMaxLights || first < 0 || light_size < 92) {
        Say(why, "the light bank's header is out of range");
        return lights;
    }
    Say(why, count == 0 ? "the light bank holds no lights" : "");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Both factors are 64-bit, and with the limits checked above neither the product nor the
        // sum can overflow.
        const std::uint64_t b = static_cast<std::uint64_t>(first) + std::uint64_t{light_size} * i;
        // The farthest field is the 4-byte radius at 148, so 152 bytes cover every load below.
        if (!Holds(file, b, 152)) {
            Say(why, "a light lies past the end");
            break;
        }
        const float marker = Load<float>(file, b + 104);
        PointLight light;
        light.radius = Load<float>(file, b + 148);
        std::memcpy(light.position.data(), file.data() + b + 116, 12);
        // Lights with a nonzero marker are passed over, as are those whose radius is not above 0
        // and at most 60; the negated comparison also catches a NaN radius. Skipped lights leave
        // no trace in why, so an empty result can come with an empty reason.
        if (marker != 0.0f || !(light.radius > 0.0f) || light.radius > 60.0f ||
            !std::isfinite(light.position[0])) {
            continue;
        }
        light.color = 0xFF000000u | std::uint32_t{file[b + 89]} << 16 |
                      std::uint32_t{file[b + 90]} << 8 | file[b + 91];
        light.intensity = Load<float>(file, b + 92);
        lights.push_back(light);
    }
    return lights;
}

// Prefers the texture named after the whole stem and falls back to the first whose name shares the
// stem's first three characters. The result has 3 bytes per entry, with red running fastest, then
// green, then blue, which is the order Graded indexes.
std::optional<std::vector<std::uint8_t>> ReadColorGrade(Bytes tpf, std::string_view stem,
                                                        std::string_view* why) {
    const auto textures = QmGameArt::ParseTpf(tpf, why);
    if (!textures) {
        return std::nullopt;
    }
    const std::string exact = std::string(stem) + "_CGrading0001";
    const std::string_view prefix = stem.substr(0, 3);
    const QmGameArt::TpfTexture* chosen = nullptr;
    for (const auto& t : *textures) {
        if (t.name == exact) {
            chosen = &t;  // the last exact name wins
        }
    }
    if (!chosen) {
        for (const auto& t : *textures) {
            if (std::string_view(t.name).substr(0, prefix.size()) == prefix) {
                chosen = &t;
                break;
            }
        }
    }
    if (!chosen) {
        Say(why, "no grading texture for the map");
        return std::nullopt;
    }
    // 16 x 256 texels of 4 bytes make the 16384 bytes that the loops below read.
    if (chosen->width != 16 || chosen->height != 256 || chosen->size < 16384) {
        Say(why, "the grading texture is not 16 x 256 texels");
        return std::nullopt;
    }
    const std::uint8_t* data = tpf.data() + chosen->offset;
    std::vector<std::uint8_t> table(kGradeTableSize);
    for (unsigned j = 0; j < 32; ++j) {
        for (unsigned run = 0; run < 2; ++run) {
            for (unsigned k = 0; k < 64; ++k) {
                // The texels lie in 8 x 8 tiles, two side by side per j, with the bits of x and y
                // interleaved in k: bits 0, 2 and 4 give the column and bits 1, 3 and 5 the row.
                // For j = 1, run = 1, k = 6 the column is 2 + 8 = 10 and the row 8 + 1 = 9, so
                // source texel 198 goes to entry 10 + 16 * 9 = 154.
                const unsigned column =
                    (k & 1) + ((k >> 1) & 2) + ((k >> 2) & 4) + 8 * run;
                const unsigned row = 8 * j + ((k >> 1) & 1) + ((k >> 2) & 2) + ((k >> 3) & 4);
                const std::uint8_t* texel = data + 4 * (j * 128 + run * 64 + k);
                // Three of the four bytes are copied; the alpha is left behind.
                std::memcpy(&table[3 * (column + 16 * row)], texel, 3);
            }
        }
    }
    Say(why, "");
    return table;
}

// Blends the eight grid entries around the colour, weighted by nearness; input and output channels
// run from 0 to 255. A table that is too short, such as an empty one, returns the colour unchanged
// and unclamped.
std::array<float, 3> Graded(std::span<const std::uint8_t> table, const float* rgb) {
    if (table.size() < kGradeTableSize) {
        return {rgb[0], rgb[1], rgb[2]};
    }
    int lower[3];
    float fraction[3];
    for (int c = 0; c < 3; ++c) {
        const float p = ClampChannel(rgb[c]) / 255.0f * 15.0f;
        // The cap at 14 keeps the upper neighbour on the grid: 255 gives p = 15, lower 14 and
        // fraction 1, so the weight falls wholly on step 15. A value of 127.5 gives 7.5, halfway
        // between steps 7 and 8.
        lower[c] = std::min(static_cast<int>(p), 14);
        fraction[c] = p - static_cast<float>(lower[c]);
    }
    std::array<float, 3> out{};
    for (int corner = 0; corner < 8; ++corner) {
        float weight = 1.0f;
        int index[3];
        for (int c = 0; c < 3; ++c) {
            // Bit c of corner chooses the upper or lower neighbour on axis c, and the eight
            // weights sum to 1.
            const int up = (corner >> c) & 1;
            index[c] = lower[c] + up;
            weight *= up ? fraction[c] : 1.0f - fraction[c];
        }
        const std::size_t entry = 3 * static_cast<std::size_t>(index[0] + 16 * index[1] + 256 * index[2]);
        for (int c = 0; c < 3; ++c) {
            out[c] += weight * table[entry + c];
        }
    }
    return out;
}

std::optional<Texture> DecodeTexture(Bytes tpf, int largest_edge, std::string_view* why) {
    const auto textures = QmGameArt::ParseTpf(tpf, why);
    if (!textures) {
        return std::nullopt;
    }
    if (textures->empty()) {
        Say(why, "the TPF holds no texture");
        return std::nullopt;
    }
    const QmGameArt::TpfTexture& t = textures->front();
    const bool bc1 = IsBc1(t.format);
    if (!bc1 && !IsBc7(t.format)) {
        Say(why, "the texture is neither BC1 nor BC7");
        return std::nullopt;
    }
    if (t.width < 4 || t.width > 8192 || t.height < 4 || t.height > 8192) {
        Say(why, "the texture's size is out of range");
        return std::nullopt;
    }
    // Whole blocks are counted, so a width of 10 gives 2 blocks and texels 8 and 9 of each row
    // keep the zero they are filled with below.
    const int bw = static_cast<int>(t.width / 4), bh = static_cast<int>(t.height / 4);
    const std::uint64_t block_size = bc1 ? 8 : 16;
    // The image is only allocated once the file is known to hold its blocks.
    if (t.size < std::uint64_t{static_cast<unsigned>(bw)} * static_cast<unsigned>(bh) * block_size) {
        Say(why, "the texture's data are too short");
        return std::nullopt;
    }
    // Both block counts are rounded up to a multiple of 8: a 16 x 16 BC1 image has 4 x 4 blocks
    // but may span 8 x 8, or 512 bytes. Bytes beyond that do not belong to the top level and are
    // cut off.
    const std::uint64_t padded = ((std::uint64_t(bh) + 7) & ~7ull) * ((std::uint64_t(bw) + 7) & ~7ull) *
                                 block_size;
    const std::vector<std::uint8_t> blocks = QmGameArt::DeswizzleBlocks(
        tpf.subspan(t.offset, std::min<std::uint64_t>(t.size, padded)), bw, bh,
        static_cast<int>(block_size));

    Texture texture;
    texture.width = static_cast<int>(t.width);
    texture.height = static_cast<int>(t.height);
    texture.pixels.assign(static_cast<std::size_t>(texture.width) * texture.height, 0);
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            const std::uint8_t* src = &blocks[(static_cast<std::size_t>(by) * bw + bx) * block_size];
            const QmGameArt::Block block =
                bc1 ? QmGameArt::DecodeBc1Block(src) : QmGameArt::DecodeBc7Block(src);
            for (int k = 0; k < 16; ++k) {
                texture.pixels[static_cast<std::size_t>(4 * by + k / 4) * texture.width + 4 * bx +
                               (k % 4)] = Pack(&block[4 * k]);
            }
        }
    }
    // An edge below 1 could never be reached, as halving stops at 1 texel, and the loop would not
    // end.
    const int edge = std::max(largest_edge, 1);
    while (texture.width > edge || texture.height > edge) {
        texture = Half(texture, std::max(1, texture.width / 2), std::max(1, texture.height / 2));
    }
    const Texture* last = &texture;
    std::vector<Texture> levels;
    // The chain goes on while both sides are at least 5: a 32 x 16 image gets levels of 16 x 8 and
    // 8 x 4.
    while (last->width >= 5 && last->height >= 5) {
        // Half finishes reading *last before push_back may move the vector's storage, and last is
        // set anew right after; holding it across another push_back would leave it dangling.
        levels.push_back(Half(*last, last->width / 2, last->height / 2));
        last = &levels.back();
    }
    texture.levels = std::move(levels);
    Say(why, "");
    return texture;
}

// Bilinear lookup with the texture repeating in both directions. Level 0 is the image itself and
// level n is levels[n - 1]; a level past the end uses the smallest one. An image without its full
// pixels answers 0.
std::uint32_t Texture::Sample(float u, float v, int level) const {
    const Texture& t = level >= 1 && !levels.empty()
                           ? levels[std::min<std::size_t>(static_cast<std::size_t>(level), levels.size()) - 1]
                           : *this;
    if (t.width < 1 || t.height < 1 ||
        t.pixels.size() < static_cast<std::size_t>(t.width) * t.height) {
        return 0;
    }
    // Infinity minus its floor is NaN, and casting that to long would be undefined, so such
    // coordinates become 0.
    u = FiniteOrZero(u);
    v = FiniteOrZero(v);
    // Texel centres lie at half steps. With a width of 4, u = 0 gives x = -0.5, so the last column
    // (3) and column 0 are blended half and half.
    const float x = (u - std::floor(u)) * t.width - 0.5f;
    const float y = (v - std::floor(v)) * t.height - 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    // The remainder of a negative number is negative in C++, so size is added before the second
    // one: -1 with size 4 gives 3.
    const auto wrap = [](long value, int size) { return static_cast<std::size_t>(((value % size) + size) % size); };
    const std::size_t x0 = wrap(static_cast<long>(fx0), t.width), x1 = wrap(static_cast<long>(fx0) + 1, t.width);
    const std::size_t y0 = wrap(static_cast<long>(fy0), t.height), y1 = wrap(static_cast<long>(fy0) + 1, t.height);
    const std::uint32_t q[4] = {t.pixels[y0 * t.width + x0], t.pixels[y0 * t.width + x1],
                                t.pixels[y1 * t.width + x0], t.pixels[y1 * t.width + x1]};
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    std::uint32_t texel = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Starting at one half makes the cast below round to the nearest value.
        float sum = 0.5f;
        for (int i = 0; i < 4; ++i) {
            sum += w[i] * static_cast<float>((q[i] >> shift) & 0xFF);
        }
        texel |= static_cast<std::uint32_t>(std::clamp(sum, 0.0f, 255.0f)) << shift;
    }
    return texel;
}

int Texture::LevelFor(float scale) const {
    // Written as a negation so that NaN gives level 0 along with scales up to 1.
    if (!(scale > 1.0f)) {
        return 0;
    }
    const double level = std::floor(std::log2(static_cast<double>(scale)));
    // The minimum is taken before the cast, so an infinite scale ends at the last level. A scale
    // of 5 gives floor(2.32) = 2, in the numbering Sample uses.
    return static_cast<int>(std::min(level, static_cast<double>(levels.size())));
}

// The alpha-weighted mean colour of the first texture, taken from a sample of its blocks. They are
// read in stored order without deswizzling, since a mean needs no positions. Success has an alpha
// of 255, so 0 can stand for failure.
std::uint32_t AverageColor(Bytes tpf, std::string_view* why) {
    const auto textures = QmGameArt::ParseTpf(tpf, why);
    if (!textures) {
        return 0;
    }
    if (textures->empty() || (!IsBc1(textures->front().format) && !IsBc7(textures->front().format))) {
        Say(why, textures->empty() ? "the TPF holds no texture" : "the texture is neither BC1 nor BC7");
        return 0;
    }
    const QmGameArt::TpfTexture& t = textures->front();
    const bool bc1 = IsBc1(t.format);
    const std::uint64_t block_size = bc1 ? 8 : 16;
    // A side under 4 texels still counts as one block, and data that end early lower the count.
    const std::uint64_t blocks = std::min<std::uint64_t>(
        std::uint64_t{std::max(1u, t.width / 4)} * std::max(1u, t.height / 4), t.size / block_size);
    if (blocks == 0) {
        Say(why, "the texture holds no whole block");
        return 0;
    }
    // Large textures are thinned out: 1024 x 1024 has 65536 blocks, so every 64th is decoded, 1024
    // in all. Below 2048 blocks the stride is 1 and none is skipped.
    const std::uint64_t stride = std::max<std::uint64_t>(1, blocks >> 10);
    double sum[3] = {}, weights = 0;
    for (std::uint64_t i = 0; i < blocks; i += stride) {
        const std::uint8_t* src = tpf.data() + t.offset + i * block_size;
        const QmGameArt::Block block = bc1 ? QmGameArt::DecodeBc1Block(src) : QmGameArt::DecodeBc7Block(src);
        for (int k = 0; k < 16; ++k) {
            // Transparent texels carry no weight, so the colour hidden under them does not tint
            // the mean.
            const double weight = block[4 * k + 3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                sum[c] += weight * block[4 * k + c];
            }
            weights += weight;
        }
    }
    if (!(weights > 0)) {
        Say(why, "the texture is wholly transparent");
        return 0;
    }
    std::uint32_t channel[3];
    for (int c = 0; c < 3; ++c) {
        channel[c] = static_cast<std::uint32_t>(std::clamp(sum[c] / weights, 0.0, 255.0));
    }
    Say(why, "");
    return 0xFF000000u | channel[0] << 16 | channel[1] << 8 | channel[2];
}

// The environment is read on the first call, and call_once makes threads that arrive together wait
// for it; later changes to the variable have no effect. Without the variable the gain is 3, and
// text that does not start with a number gives 0.
float LightGain() {
    static std::once_flag once;
    static float gain = 3.0f;
    std::call_once(once, [] {
        if (const char* value = std::getenv("QM_MAP_LIGHT_GAIN")) {
            gain = std::strtof(value, nullptr);
        }
    });
    return gain;
}

// Keeps the triangles that lie flat enough, judging by the y share of their normal. The input has
// nine floats per triangle, and an incomplete one at the end is ignored.
std::vector<float> Floors(std::span<const float> soup) {
    std::vector<float> kept;
    for (std::size_t i = 0; i + 9 <= soup.size(); i += 9) {
        const float* c = soup.data() + i;
        // The edges are taken in double, so that little is lost when large, nearly equal
        // coordinates are subtracted.
        const double e1[3] = {double(c[3]) - c[0], double(c[4]) - c[1], double(c[5]) - c[2]};
        const double e2[3] = {double(c[6]) - c[0], double(c[7]) - c[1], double(c[8]) - c[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Comparing against 0.45 times the length spares normalising: slopes up to about 63
        // degrees pass, so 45 degrees (0.71) stays and 70 degrees (0.34) goes. The absolute value
        // accepts either winding, and triangles without area fail the first test.
        if (length2 > 0 && std::abs(n[1]) > 0.45 * std::sqrt(length2)) {
            kept.insert(kept.end(), c, c + 9);
        }
    }
    return kept;
}

} // namespace QmMapArt
