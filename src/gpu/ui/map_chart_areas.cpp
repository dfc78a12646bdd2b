// The chart driver: reads what a chart of one or more map areas needs through
// the two readers, gives canvas 0 the walkable floors, lights and grading,
// deals the models out in turn over up to 16 workers (each with its own
// canvas, or its own mesh builder for area meshes), then merges and composes
// the chart and places the district labels at the area-weighted middle of
// their floors.

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "gpu/ui/game_art.h"
#include "gpu/ui/map_canvas.h"
#include "gpu/ui/map_chart_areas.h"

namespace QmMapArt {
namespace {

// Also the clamp MeshOf uses, so the builders it makes match the workers ChartAreas starts.
constexpr int kMostThreads = 16;

// One map that has both pieces and markers. Models keep pointers into these, so the list of
// sources must not change once the models are gathered.
struct Source {
    std::string name;
    std::vector<Piece> pieces;
    std::vector<Vec3> markers;
    std::vector<MapStudio::Collision> collisions;
    PlayArea area;
};

// One model file of one source with the pieces that use it, so the file is read and decoded once
// however often it is placed. The pointers borrow from the Source.
struct Model {
    const Source* source = nullptr;
    std::string model;
    std::vector<const Piece*> pieces;
};

// DCX-wrapped bytes unpacked (empty when they do not unpack); other bytes as they are.
std::vector<std::uint8_t> Unpacked(std::vector<std::uint8_t> bytes) {
    // A missing file (empty bytes) fails the length test and comes back empty, the same as bytes
    // that do not unpack, so callers handle both alike.
    if (bytes.size() >= 4 && bytes[0] == 'D' && bytes[1] == 'C' && bytes[2] == 'X' && bytes[3] == 0) {
        auto inflated = QmGameArt::InflateDcx(bytes);
        return inflated ? std::move(*inflated) : std::vector<std::uint8_t>{};
    }
    return bytes;
}

// The name without its leading letter: "m24_01_00_00" gives "24_01_00_00". The guard matters
// because substr(1) throws on an empty string.
std::string Tail(const std::string& name) {
    return name.empty() ? std::string{} : name.substr(1);
}

// ToView returns the two plane coordinates first and the height last, while soups keep the height
// in the middle, hence the swapped indices. The result is complete before p is overwritten.
void Rotate(const ObliqueView& view, float* p) {
    const auto v = ToView(view, p[0], p[1], p[2]);
    p[0] = v[0];
    p[1] = v[2];
    p[2] = v[1];
}

void RotateAll(const ObliqueView& view, std::vector<float>& soup) {
    for (std::size_t i = 0; i + 3 <= soup.size(); i += 3) {
        Rotate(view, soup.data() + i);
    }
}

// Running sums for one district label. x and z are weighted by area and become a position only
// when divided by it at the end.
struct LabelSum {
    double x = 0.0;
    double z = 0.0;
    double area = 0.0;
};

// Adds each triangle's centroid times its area. Corners (0,0,0), (6,0,0), (0,0,6) have area 18 and
// corner x sum 6, so sum.x grows by 18 x 6 / 3 = 36, and 36 / 18 gives back the centroid's x of 2.
void AddLabel(LabelSum& sum, std::span<const float> placed) {
    for (std::size_t t = 0; t + 9 <= placed.size(); t += 9) {
        const float* p = placed.data() + t;
        const float ux = p[3] - p[0], uy = p[4] - p[1], uz = p[5] - p[2];
        const float vx = p[6] - p[0], vy = p[7] - p[1], vz = p[8] - p[2];
        const float cx = uy * vz - uz * vy;
        const float cy = uz * vx - ux * vz;
        const float cz = ux * vy - uy * vx;
        // Half the length of the cross product is the true area, slopes included, so a steep floor
        // weighs more than its outline seen from above. A degenerate triangle adds nothing.
        const float a = 0.5f * std::sqrt(cx * cx + cy * cy + cz * cz);
        const float ax = a * (p[0] + p[3] + p[6]);
        const float az = a * (p[2] + p[5] + p[8]);
        sum.x += ax / 3.0;
        sum.z += az / 3.0;
        sum.area += a;
    }
}

// The collision files of a map's archive pair (base, then ".patch"), by
// their name after the last separator and before the first full stop.
std::map<std::string, std::vector<std::uint8_t>> CollisionFiles(const std::string& name,
                                                                const FileReader& file_reader) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    // The patch archive comes second so that its files replace base files of the same key. Offsets
    // in a header count only within the data file of the same suffix.
    for (const char* suffix : {"", ".patch"}) {
        const std::string stem = "map/" + name + "/h" + Tail(name);
        const std::vector<std::uint8_t> header = file_reader(stem + ".hkxbhd" + suffix);
        if (header.empty()) {
            continue;
        }
        const std::vector<std::uint8_t> data = file_reader(stem + ".hkxbdt" + suffix);
        for (const ArchiveEntry& e : ReadArchiveHeader(header)) {
            // Written without offset + size, which could wrap around. The size test must come
            // first, or the subtraction would wrap: with 100 bytes of data and a size of 30,
            // offsets up to 70 pass.
            if (e.size > data.size() || e.offset > data.size() - e.size) {
                continue;
            }
            // "a/b/h0001.hkx.dcx" becomes "h0001". A name without a full stop is kept whole, since
            // find then gives npos.
            std::string key = e.name;
            if (const std::size_t slash = key.find_last_of("\\/"); slash != std::string::npos) {
                key = key.substr(slash + 1);
            }
            key = key.substr(0, key.find('.'));
            files[key].assign(data.begin() + e.offset, data.begin() + static_cast<std::ptrdiff_t>(e.offset + e.size));
        }
    }
    return files;
}

} // namespace

// None is returned only from step 1, when no map could be used. The steps depend on their order:
// floors before they are shared, lights tested before they are turned, workers joined before the
// merge.
std::optional<Chart> ChartAreas(std::span<const std::uint32_t> maps, const FileReader& file_reader, float scale,
                                int largest_edge, int threads, const RangeReader& range_reader, bool textures,
                                int view_level, std::vector<MeshBuilder>* builders) {
    // Declared before the canvases, so it is destroyed after them: their surface_at callbacks
    // refer to it. It holds references to both readers itself.
    TextureColors colors(file_reader, range_reader);
    // 1. Sources.
    std::vector<Source> sources;
    PlayArea chart_area;
    for (const std::uint32_t map : maps) {
        const std::string name = MapNameOf(map);
        const std::vector<std::uint8_t> studio_bytes = Unpacked(file_reader("map/MapStudio/" + name + ".msb.dcx"));
        std::optional<MapStudio> studio = ReadMapStudio(studio_bytes);
        if (!studio || studio->pieces.empty()) {
            continue;
        }
        const std::optional<PlayArea> area = PlayAreaOf(studio->markers);
        if (!area) {
            continue;
        }
        // The first usable map sets the area outright. Widening the zeroed default instead would
        // pull in the world's origin: x from 100 to 200 would become 0 to 200.
        if (sources.empty()) {
            chart_area = *area;
        } else {
            chart_area.min_x = std::min(chart_area.min_x, area->min_x);
            chart_area.min_z = std::min(chart_area.min_z, area->min_z);
            chart_area.max_x = std::max(chart_area.max_x, area->max_x);
            chart_area.max_z = std::max(chart_area.max_z, area->max_z);
            chart_area.top_y = std::max(chart_area.top_y, area->top_y);
        }
        // Each source keeps its own area for cutting its models and lights, while chart_area, the
        // union, sizes the canvas.
        sources.push_back({name, std::move(studio->pieces), std::move(studio->markers),
                           std::move(studio->collisions), *area});
        if (range_reader) {
            colors.IndexArchives(name);
        }
    }
    if (sources.empty()) {
        return std::nullopt;
    }
    // 2. Models, by name in byte order within each source.
    std::vector<Model> models;
    for (const Source& source : sources) {
        // The sorted map makes the order of models, and so their split over the workers, the same
        // on each run with the same thread count.
        std::map<std::string, std::vector<const Piece*>> by_name;
        for (const Piece& piece : source.pieces) {
            by_name[piece.model].push_back(&piece);
        }
        for (auto& [model, pieces] : by_name) {
            models.push_back({&source, model, std::move(pieces)});
        }
    }
    // 3. Threads and view.
    const int t_count = std::clamp(threads, 1, kMostThreads);
    std::optional<ObliqueView> view;
    if (view_level >= 1) {
        view = ViewOf(view_level);
    }
    // 4. Canvases.
    PlayArea canvas_area = chart_area;
    // An oblique chart needs the rectangle covering the whole play volume as seen in the view, so
    // the eight corners of the box are projected and bounded. The bottom lies 40 below the lowest
    // marker: a lowest y of 12 gives -28.
    if (view) {
        float low_y = chart_area.top_y;
        for (const Source& source : sources) {
            for (const Vec3& m : source.markers) {
                low_y = std::min(low_y, m[1]);
            }
        }
        low_y -= 40.0f;
        float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, z0 = x0, z1 = -x0;
        for (const float x : {chart_area.min_x, chart_area.max_x}) {
            for (const float y : {low_y, chart_area.top_y}) {
                for (const float z : {chart_area.min_z, chart_area.max_z}) {
                    const auto v = ToView(*view, x, y, z);
                    x0 = std::min(x0, v[0]);
                    x1 = std::max(x1, v[0]);
                    z0 = std::min(z0, v[1]);
                    z1 = std::max(z1, v[1]);
                }
            }
        }
        // The height limit is lifted because heights here are view heights. The world's top_y has
        // already been applied by Place, before the triangles are turned.
        canvas_area = {x0, x1, z0, z1, std::numeric_limits<float>::max()};
    }
    const Canvas prototype(canvas_area, scale, largest_edge);
    std::vector<std::unique_ptr<Canvas>> canvases;
    for (int k = 0; k < t_count; ++k) {
        // Copies of one prototype have the same size, which Merge requires.
        canvases.push_back(std::make_unique<Canvas>(prototype));
        canvases.back()->oblique = view.has_value();
    }
    Canvas& first = *canvases[0];
    // 5. Floors and labels.
    std::map<std::int32_t, LabelSum> labels;
    // Bounds wide enough that collision floors are not cut to the play area, so labels weigh whole
    // floors.
    const PlayArea open{-1e9f, 1e9f, -1e9f, 1e9f, 1e9f};
    for (const Source& source : sources) {
        const auto files = CollisionFiles(source.name, file_reader);
        std::map<std::string, std::vector<float>> floors_by_model;
        for (const MapStudio::Collision& collision : source.collisions) {
            // Floors are worked out once per collision model and source, then placed for each
            // collision using it. A missing file is cached too, as an empty soup.
            auto cached = floors_by_model.find(collision.model);
            if (cached == floors_by_model.end()) {
                auto file = files.find(collision.model);
                if (file == files.end()) {
                    // The second spelling includes the map: "h000100" in m24_01_00_00 is looked up
                    // as "h24_01_00_00_000100".
                    file = files.find("h" + Tail(source.name) + "_" + Tail(collision.model));
                }
                std::vector<float> triangles;
                if (file != files.end()) {
                    AppendCollisionTriangles(Unpacked(file->second), triangles);
                }
                cached = floors_by_model.emplace(collision.model, Floors(triangles)).first;
            }
            const Piece placement{collision.model, collision.position, collision.rotation, collision.scale};
            std::vector<float> placed;
            Place(placement, cached->second, open, placed, {}, nullptr, {}, nullptr);
            // A copy, because only the canvas wants view coordinates. Labels are summed from the
            // unturned floors and so stay in world coordinates, even for an oblique chart.
            std::vector<float> walkable = placed;
            if (view) {
                RotateAll(*view, walkable);
            }
            first.AddWalkable(walkable);
            // Ids below 1 and multiples of ten get no label: 21 counts, 20 does not. Collisions
            // sharing an id add to one sum, across sources as well.
            if (collision.nameId >= 1 && collision.nameId % 10 != 0) {
                AddLabel(labels[static_cast<std::int32_t>(collision.nameId)], placed);
            }
        }
    }
    // 6. The other canvases read canvas 0's floors.
    for (int k = 1; k < t_count; ++k) {
        canvases[static_cast<std::size_t>(k)]->ShareFloors(first);
    }
    // 7. Lights over each source's own area.
    for (const Source& source : sources) {
        const std::vector<std::uint8_t> bank =
            Unpacked(file_reader("map/" + source.name + "/" + source.name + "_0000.btl.dcx"));
        for (PointLight light : ReadLights(bank)) {
            const Vec3& p = light.position;
            // Tested in world coordinates, so this must precede Rotate, which changes the very
            // position p refers to.
            if (p[0] < source.area.min_x || p[0] > source.area.max_x || p[2] < source.area.min_z ||
                p[2] > source.area.max_z) {
                continue;
            }
            if (view) {
                Rotate(*view, light.position.data());
            }
            // Canvas 0 alone gets the lights and the grading, as it is the one that composes the
            // chart.
            first.lights.push_back(light);
        }
    }
    // 8. Textured drawing reads the surfaces.
    if (textures) {
        for (auto& canvas : canvases) {
            canvas->surface_at = [&colors](std::uint32_t index) { return colors.SurfaceAt(index); };
            canvas->textured = true;
        }
    }
    // 9. Colour grading of the first source's area.
    {
        // For m24_01_00_00 this reads map/m24/m24_cgrading.tpf.dcx and asks for the table of
        // "m24_01". On failure the grade stays as it was.
        const std::string& n = sources[0].name;
        const std::string a = n.substr(0, 3);
        const std::vector<std::uint8_t> packed = file_reader("map/" + a + "/" + a + "_cgrading.tpf.dcx");
        if (const auto tpf = QmGameArt::InflateDcx(packed)) {
            if (auto table = ReadColorGrade(*tpf, n.substr(0, 6))) {
                first.grade = std::move(*table);
            }
        }
    }
    // 10. Workers: models k, k + T, k + 2T, ... go to worker k.
    const auto resolver = [&colors, textures](std::string_view key) { return colors.Resolve(key, textures); };
    // Each worker writes only to its own canvas or builder and reads the sources and models, which
    // no longer change. What they share for writing is the colour store, which has its own lock.
    const auto worker = [&](int k) {
        Canvas& canvas = *canvases[static_cast<std::size_t>(k)];
        MeshBuilder* builder = builders != nullptr && static_cast<std::size_t>(k) < builders->size()
                                   ? &(*builders)[static_cast<std::size_t>(k)]
                                   : nullptr;
        // A worker without a builder leaves its models out, so callers must pass at least as many
        // builders as there are workers.
        if (builders != nullptr && builder == nullptr) {
            return;
        }
        for (std::size_t m = static_cast<std::size_t>(k); m < models.size(); m += static_cast<std::size_t>(t_count)) {
            const Model& model = models[m];
            const std::string& n = model.source->name;
            const std::vector<std::uint8_t> flver =
                Unpacked(file_reader("map/" + n + "/" + n + "_" + Tail(model.model) + ".flver.dcx"));
            std::vector<float> positions;
            std::vector<std::uint32_t> codes;
            std::vector<float> uvs;
            // False also when the triangle cap was hit, so such a model is left out whole rather
            // than drawn in part.
            if (!AppendTriangles(flver, positions, &codes, resolver, textures ? &uvs : nullptr)) {
                continue;
            }
            if (SkippedModel(model.model, positions)) {
                continue;
            }
            for (const Piece* piece : model.pieces) {
                std::vector<float> placed;
                std::vector<std::uint32_t> placed_codes;
                std::vector<float> placed_uvs;
                // Place drops triangles outside the source's area, so codes and coordinates go
                // through it as well to stay in step with the positions.
                Place(*piece, positions, model.source->area, placed, codes, &placed_codes, uvs,
                      textures ? &placed_uvs : nullptr);
                if (view) {
                    RotateAll(*view, placed);
                }
                if (builder == nullptr) {
                    canvas.Add(placed, placed_codes, placed_uvs);
                    continue;
                }
                // Triangle t owns nine floats of positions, one code and twelve of coordinates:
                // for t = 2 they start at 18, 2 and 24.
                for (std::size_t t = 0; t * 9 + 9 <= placed.size(); ++t) {
                    const std::uint32_t code = t < placed_codes.size() ? placed_codes[t] : 0;
                    std::shared_ptr<const Surface> surface;
                    // Surface codes carry the index in their low 24 bits: 0x01000005 is surface 5.
                    // Flat colours have 0xFF on top and fall outside this range.
                    if (code >= 0x01000000u && code <= 0x01FFFFFFu) {
                        surface = colors.SurfaceAt(code & 0xFFFFFFu);
                    }
                    std::uint32_t corner[3];
                    if (surface && surface->base && placed_uvs.size() >= t * 12 + 12) {
                        for (int c = 0; c < 3; ++c) {
                            corner[c] = SurfaceColor(*surface, placed_uvs.data() + t * 12 + 4 * c);
                        }
                    } else {
                        // Triangles without a surface code become mid grey, as 0 would be a fully
                        // transparent black.
                        corner[0] = corner[1] = corner[2] = code == 0 ? 0xFF808080u : code;
                    }
                    builder->Add(placed.data() + t * 9, corner);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < t_count; ++k) {
        pool.emplace_back(worker, k);
    }
    // The caller does worker 0's share itself, so a count of one starts no thread.
    worker(0);
    // Canvases have no lock, so merging has to wait until each worker has ended.
    for (std::thread& t : pool) {
        t.join();
    }
    // 11. Merge and compose.
    for (int k = 1; k < t_count; ++k) {
        first.Merge(*canvases[static_cast<std::size_t>(k)]);
    }
    Chart chart = first.Finish();
    // 12. Labels in ascending id order.
    for (const auto& [id, sum] : labels) {
        // A district whose floors have no area has no middle, and dividing would give NaN.
        if (sum.area > 0.0) {
            chart.districts.push_back({static_cast<std::uint32_t>(id), static_cast<float>(sum.x / sum.area),
                                       static_cast<float>(sum.z / sum.area)});
        }
    }
    return chart;
}

std::optional<Chart> ChartArea(std::uint32_t map, const FileReader& file_reader, float scale, int largest_edge,
                               int threads, const RangeReader& range_reader, bool textures, int view_level) {
    const std::uint32_t maps[1] = {map};
    return ChartAreas(maps, file_reader, scale, largest_edge, threads, range_reader, textures, view_level, nullptr);
}

std::optional<AreaMesh> MeshOf(std::uint32_t map, const FileReader& file_reader, int threads,
                               const RangeReader& range_reader, float cell) {
    const int t_count = std::clamp(threads, 1, kMostThreads);
    MeshBuilder empty;
    empty.cell = cell;
    std::vector<MeshBuilder> builders(static_cast<std::size_t>(t_count), empty);
    const std::uint32_t maps[1] = {map};
    // The chart itself is discarded, so its canvas is kept tiny. Textures are on to colour the
    // corners, and view level 0 keeps the mesh in world coordinates.
    if (!ChartAreas(maps, file_reader, 0.01f, 64, t_count, range_reader, true, 0, &builders)) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < builders.size(); ++k) {
        builders[0].Merge(builders[k]);
    }
    // Three indices make one triangle, so fewer means that nothing was kept.
    if (builders[0].indices.size() < 3) {
        return std::nullopt;
    }
    return builders[0].Finish();
}

} // namespace QmMapArt
