// Material colours of map pieces: the split texture archives (".tpfbhd"
// headers, ".tpfbdt" data) of a map's area indexed by file name, textures
// decoded at most 256 texels on their larger edge, surfaces of a material's
// four textures, and average colours from the small "_l" textures.
//
// A miss is handled by look-up, release, work, re-lock and re-check: the lock
// is never held while a texture is read or decoded, and when two threads make
// the same entry the first to re-lock keeps its result.

#include <algorithm>
#include <cstdio>

#include "gpu/ui/game_art.h"
#include "gpu/ui/map_chart_areas.h"

namespace QmMapArt {
namespace {

// Turns a material key into one 32-bit value: a tagged index of a textured surface, or an average
// colour. Indexing comes first and fills a map from file name to byte range; after that a key is
// split into texture names, each name is looked up in the map, and its bytes are read, inflated
// and decoded. Misses are stored like results, so a name asked for before its archive is indexed
// stays a miss. One lock guards the index and the caches.
constexpr int kTextureEdge = 256;

// The order of the names is their precedence, because the index keeps the first entry it gets for
// a file. For "m10_01_00_00" the prefixes are m10, m10_01, m10_00 and then m10_02 to m10_09:
// eleven, which with ten suffixes each and the two gi_env names give 112 candidates.
std::vector<std::string> ArchiveCandidates(std::string_view map_name) {
    const std::string a{map_name.substr(0, 3)};
    const std::string a6{map_name.substr(0, 6)};
    std::vector<std::string> prefixes{a, a6};
    for (int n = 0; n <= 9; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof(suffix), "_%02d", n);
        if (a + suffix != a6) {
            prefixes.push_back(a + suffix);
        }
    }
    std::vector<std::string> names;
    for (const std::string& p : prefixes) {
        for (int c = 0; c <= 9; ++c) {
            char suffix[8];
            std::snprintf(suffix, sizeof(suffix), "_%04d", c);
            names.push_back(p + suffix);
        }
    }
    names.push_back("gi_env_" + a);
    names.push_back("gi_env_" + a6);
    return names;
}

} // namespace

TextureColors::TextureColors(const FileReader& file_reader, const RangeReader& range_reader)
    : file_reader_(file_reader), range_reader_(range_reader) {}

void TextureColors::IndexArchives(std::string_view map_name) {
    const std::string a{map_name.substr(0, 3)};
    const auto header_of = [&](const std::string& name) { return "map/" + a + "/" + name + ".tpfbhd"; };
    std::vector<std::string> found;
    for (const std::string& name : ArchiveCandidates(map_name)) {
        // A map name of three characters or fewer makes both prefixes equal, so a candidate can
        // come up twice.
        if (std::find(found.begin(), found.end(), name) != found.end()) {
            continue;
        }
        if (!file_reader_(header_of(name)).empty()) {
            found.push_back(name);
        }
    }
    // Indexing runs before any worker starts, so holding the lock while the
    // headers are read again takes nothing from them.
    std::scoped_lock hold(lock_);
    for (const std::string& name : found) {
        const std::vector<std::uint8_t> header = file_reader_(header_of(name));
        for (const ArchiveEntry& e : ReadArchiveHeader(header)) {
            // try_emplace leaves an existing entry alone: a file listed by several archives is
            // served from the earliest candidate.
            archive_.try_emplace(e.name, Where{"map/" + a + "/" + name + ".tpfbdt", e.offset, e.size});
        }
    }
}

// Returns a copy made under the lock, so the caller can walk it without holding anything.
std::map<std::string, TextureColors::Where> TextureColors::Archive() {
    std::scoped_lock hold(lock_);
    return archive_;
}

std::shared_ptr<const Texture> TextureColors::Load(const std::string& name) {
    if (name.empty() || !range_reader_) {
        return nullptr;
    }
    Where where;
    {
        std::scoped_lock hold(lock_);
        // A negative index marks a name that was not found or did not decode; it gives null
        // without another search or read.
        if (const auto it = texture_index_.find(name); it != texture_index_.end()) {
            return it->second < 0 ? nullptr : textures_[static_cast<std::size_t>(it->second)];
        }
        // The plain name is preferred and "_l" is the fallback, the reverse of the order Resolve
        // uses for averages.
        auto it = archive_.find(name + ".tpf.dcx");
        if (it == archive_.end()) {
            it = archive_.find(name + "_l.tpf.dcx");
        }
        if (it == archive_.end()) {
            texture_index_[name] = -1;
            return nullptr;
        }
        where = it->second;
    }
    std::optional<Texture> decoded;
    const std::vector<std::uint8_t> packed = range_reader_(where.path, where.offset, where.size);
    if (const auto tpf = QmGameArt::InflateDcx(packed)) {
        decoded = DecodeTexture(*tpf, kTextureEdge);
    }
    std::scoped_lock hold(lock_);
    // Another thread may have stored this name during the decode; returning its texture keeps one
    // shared copy per name.
    if (const auto it = texture_index_.find(name); it != texture_index_.end()) {
        return it->second < 0 ? nullptr : textures_[static_cast<std::size_t>(it->second)];
    }
    if (!decoded) {
        texture_index_[name] = -1;
        return nullptr;
    }
    textures_.push_back(std::make_shared<const Texture>(std::move(*decoded)));
    texture_index_[name] = static_cast<std::int32_t>(textures_.size() - 1);
    return textures_.back();
}

std::int32_t TextureColors::SurfaceOf(std::string_view key) {
    {
        std::scoped_lock hold(lock_);
        if (const auto it = surface_index_.find(key); it != surface_index_.end()) {
            return it->second;
        }
    }
    // The key is up to four names split at ';': base, second, mask, light. "a;;c" gives "a", "",
    // "c" and an empty light name; the fourth part takes the whole rest of the key. An empty name
    // loads as null.
    std::string parts[4];
    std::size_t at = 0;
    for (int k = 0; k < 4 && at <= key.size(); ++k) {
        const std::size_t end = k == 3 ? std::string_view::npos : key.find(';', at);
        parts[k] = std::string{key.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)};
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    // Load takes the lock itself, so the lock above has to be released before this point.
    Surface surface{Load(parts[0]), Load(parts[1]), Load(parts[2]), nullptr};
    // With a gain of zero or less the light map is neither read nor decoded.
    if (!parts[3].empty() && LightGain() > 0.0f) {
        surface.light = Load(parts[3] + "_atlas000_l");
        if (!surface.light) {
            surface.light = Load(parts[3] + "_atlas000");
        }
    }
    std::scoped_lock hold(lock_);
    if (const auto it = surface_index_.find(key); it != surface_index_.end()) {
        return it->second;
    }
    // SurfaceColor needs a base, so a key without one is stored as -1 even if its other textures
    // loaded.
    if (!surface.base) {
        surface_index_.emplace(std::string{key}, -1);
        return -1;
    }
    surfaces_.push_back(std::make_shared<const Surface>(std::move(surface)));
    const auto index = static_cast<std::int32_t>(surfaces_.size() - 1);
    surface_index_.emplace(std::string{key}, index);
    return index;
}

// A textured result is 0x01000000 with the surface index in the low 24 bits, so index 5 gives
// 0x01000005. A key without a usable surface falls through to the average colour of its base
// texture.
std::uint32_t TextureColors::Resolve(std::string_view key, bool textured) {
    if (textured) {
        const std::int32_t index = SurfaceOf(key);
        if (index >= 0) {
            return 0x01000000u | (static_cast<std::uint32_t>(index) & 0xFFFFFFu);
        }
    }
    if (!range_reader_) {
        return 0;
    }
    const std::string base{key.substr(0, key.find(';'))};
    Where where;
    {
        std::scoped_lock hold(lock_);
        if (const auto it = averages_.find(base); it != averages_.end()) {
            return it->second;
        }
        // The small "_l" texture is enough for an average and costs less to read and decode.
        auto it = archive_.find(base + "_l.tpf.dcx");
        if (it == archive_.end()) {
            it = archive_.find(base + ".tpf.dcx");
        }
        if (it == archive_.end()) {
            averages_[base] = 0;
            return 0;
        }
        where = it->second;
    }
    // Stays 0 when the bytes do not inflate; that 0 is stored too, so the texture is not tried
    // again.
    std::uint32_t color = 0;
    const std::vector<std::uint8_t> packed = range_reader_(where.path, where.offset, where.size);
    if (const auto tpf = QmGameArt::InflateDcx(packed)) {
        color = AverageColor(*tpf);
    }
    std::scoped_lock hold(lock_);
    averages_[base] = color;
    return color;
}

// Takes the bare index, without the 0x01000000 tag Resolve adds; an index past the end gives null.
std::shared_ptr<const Surface> TextureColors::SurfaceAt(std::uint32_t index) {
    std::scoped_lock hold(lock_);
    return index < surfaces_.size() ? surfaces_[index] : nullptr;
}

} // namespace QmMapArt
