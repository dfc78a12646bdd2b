// Charting map areas from a synthetic game folder (the writer's two sample
// maps): material colours, the chart driver, area meshes and mesh files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/map_chart_areas.h"
#include "support/process.h"

namespace {
namespace area_cases {

using namespace QmMapArt;
using Files = std::map<std::string, ArtWriter::Bytes>;

/// Readers over a set of files, recording every name read.
struct Folder {
    // Both readers capture this, so a Folder must stay where it was built and outlive whatever
    // holds copies of its readers. The mutex member already rules out copying, which is why the
    // helpers take it by reference.
    explicit Folder(Files f) : files(std::move(f)) {
        file = [this](const std::string& name) {
            Note(name);
            const auto it = files.find(name);
            // A missing file reads as empty rather than failing, but the attempt has already been
            // recorded by Note.
            return it == files.end() ? std::vector<std::uint8_t>{} : it->second;
        };
        range = [this](const std::string& name, std::uint64_t offset, std::uint64_t length) {
            Note(name);
            const auto it = files.find(name);
            // Testing the offset first keeps the subtraction below from wrapping.
            if (it == files.end() || offset >= it->second.size()) {
                return std::vector<std::uint8_t>{};
            }
            // A range that runs past the end is shortened: in a 100-byte file, offset 90 with
            // length 20 gives 10 bytes, and offset 100 gives none.
            const std::uint64_t n = std::min<std::uint64_t>(length, it->second.size() - offset);
            return std::vector<std::uint8_t>(it->second.begin() + static_cast<std::ptrdiff_t>(offset),
                                             it->second.begin() + static_cast<std::ptrdiff_t>(offset + n));
        };
    }
    void Note(const std::string& name) {
        // The chart code reads from several worker threads, so the two records share one lock. The
        // files map needs none, as the readers do nothing but look names up in it.
        std::scoped_lock lock(mutex);
        reads.push_back(name);
        if (name.find(".flver.dcx") != std::string::npos) {
            // Keeps the distinct threads that read a model, which is how the thread count test
            // sees how many workers took part.
            model_threads.insert(std::this_thread::get_id());
        }
    }
    std::vector<std::string> Reads(std::string_view containing) {
        std::scoped_lock lock(mutex);
        std::vector<std::string> out;
        for (const std::string& r : reads) {
            if (r.find(containing) != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

    Files files;
    FileReader file;
    RangeReader range;
    std::mutex mutex;
    std::vector<std::string> reads;
    std::set<std::thread::id> model_threads;
};

// Fixes the settings the tests do not vary, so that two results differ just by folder, map, thread
// count or level.
std::optional<Chart> Plan(Folder& f, std::uint32_t map, int threads = 2, int level = 0) {
    return ChartArea(map, f.file, 6.0f, 6144, threads, f.range, true, level);
}

// Charts the two sample maps into one chart, with the same settings as Plan at level 0.
std::optional<Chart> Both(Folder& f, int threads = 2) {
    const std::uint32_t maps[] = {ArtWriter::kSampleMapA, ArtWriter::kSampleMapB};
    return ChartAreas(maps, f.file, 6.0f, 6144, threads, f.range, true, 0, nullptr);
}

// Drops the top byte, so 0xFFA16030 compares as 0xA16030.
std::uint32_t Rgb(std::uint32_t color) {
    return color & 0xFFFFFFu;
}

// ---- material colours ----

TEST(TextureColors, AnEmptyRangeReaderIndexesNothingAndGivesCodeZero) {
    Folder f(ArtWriter::SampleMapFiles());
    const RangeReader none;
    TextureColors colors(f.file, none);
    EXPECT_EQ(colors.Resolve("rock_a;;;rock_lm", true), 0u);
    EXPECT_EQ(colors.Resolve("rock_a", false), 0u);
    EXPECT_EQ(colors.SurfaceOf("rock_a"), -1);
    EXPECT_EQ(colors.Load("rock_a"), nullptr);
    // The driver does not index the archives without a range reader.
    ASSERT_TRUE(ChartArea(ArtWriter::kSampleMapA, f.file, 6.0f, 6144, 1, none, true, 0));
    // The folder does hold such archives and the file reader could serve them, so an empty list
    // shows that they were never asked for.
    EXPECT_TRUE(f.Reads(".tpfbhd").empty());
}

TEST(TextureColors, ArchiveNamesAreTriedInPrefixOrder) {
    // With no files at all every lookup misses, so the search runs through its complete list of
    // names.
    Folder f(Files{});
    TextureColors colors(f.file, f.range);
    colors.IndexArchives("m24_01_00_00");
    std::vector<std::string> expected;
    // The map's own block, 01, comes straight after the bare area and is not repeated in the run
    // from 00 to 09. Eleven prefixes with ten numbers each give 110 names, and the two gi_env
    // names make 112.
    for (const char* prefix : {"m24", "m24_01", "m24_00", "m24_02", "m24_03", "m24_04", "m24_05", "m24_06",
                               "m24_07", "m24_08", "m24_09"}) {
        for (int c = 0; c < 10; ++c) {
            expected.push_back(std::string{"map/m24/"} + prefix + "_000" + std::to_string(c) + ".tpfbhd");
        }
    }
    expected.push_back("map/m24/gi_env_m24.tpfbhd");
    expected.push_back("map/m24/gi_env_m24_01.tpfbhd");
    EXPECT_EQ(expected.size(), 112u);
    // Comparing the whole list checks the order and also that no name is read twice.
    EXPECT_EQ(f.reads, expected);
    EXPECT_TRUE(colors.Archive().empty());
}

TEST(TextureColors, TheFirstArchiveInPrefixOrderWins) {
    Folder f(ArtWriter::SampleMapFiles());
    TextureColors colors(f.file, f.range);
    colors.IndexArchives("m24_01_00_00");
    const auto archive = colors.Archive();
    ASSERT_EQ(archive.count("rock_a.tpf.dcx"), 1u);
    // The index is built from the .tpfbhd header but points to the .tpfbdt file of the same name,
    // where the data lies.
    EXPECT_EQ(archive.at("rock_a.tpf.dcx").path, "map/m24/m24_0003.tpfbdt") << "m24 comes before m24_01";
    EXPECT_EQ(archive.at("moss_b_l.tpf.dcx").path, "map/m24/m24_01_0000.tpfbdt");
    const auto rock = colors.Load("rock_a");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(Rgb(rock->pixels[0]), 0xA16030u);
    EXPECT_EQ(colors.Load("rock_a"), rock) << "decoded once";
}

TEST(TextureColors, AMissingBaseGivesNoSurfaceAndTheAverageColourStands) {
    Files files = ArtWriter::SampleMapFiles();
    // An entry that runs past its data file: listed, but never decodes.
    files["map/m24/m24_01_0001.tpfbhd"] = ArtWriter::Bhf4({{"cut_d.tpf.dcx", 0, 4096}});
    // The header lists 4096 bytes from offset 0, but the data file has 16.
    files["map/m24/m24_01_0001.tpfbdt"] = ArtWriter::Bytes(16, 0);
    Folder f(std::move(files));
    TextureColors colors(f.file, f.range);
    colors.IndexArchives("m24_01_00_00");
    struct Case {
        const char* key;
        bool textured;
        std::int32_t surface;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"stone_c", true, -1, 0},                       // in no archive
        {"cut_d;x;y;z", true, -1, 0},                   // listed, data cut short
        {"moss_b", false, 1, 0xFF28833Cu},              // the "_l" texture's average
        {"rock_a;;;rock_lm", false, 0, 0xFFA16030u},    // not textured: the base's average
        {"rock_a;;;rock_lm", true, 0, 0x01000000u},
        {"moss_b", true, 1, 0x01000001u},
    };
    // The table order matters. The untextured moss_b gives its average colour and takes no surface
    // index, so the textured rock_a gets 0 and the textured moss_b gets 1. Their codes are
    // 0x01000000 plus that index, while an average colour has 0xFF in its top byte.
    for (const Case& c : cases) {
        EXPECT_EQ(colors.Resolve(c.key, c.textured), c.code) << c.key;
    }
    // Kept in a second loop because SurfaceOf can hand out an index for a key that was never
    // resolved, as the light map test below relies on. Asking earlier could change the numbering.
    for (const Case& c : cases) {
        EXPECT_EQ(colors.SurfaceOf(c.key), c.surface) << c.key;
    }
    const auto rock = colors.SurfaceAt(0);
    ASSERT_NE(rock, nullptr);
    // The two middle fields of "rock_a;;;rock_lm" are empty, so the surface has neither a second
    // texture nor a mask. The fourth field names the light map.
    EXPECT_EQ(rock->second, nullptr);
    EXPECT_EQ(rock->mask, nullptr);
    EXPECT_EQ(colors.SurfaceAt(2), nullptr) << "an index equal to the count";
}

TEST(TextureColors, LightMapsAreTheAtlasLOrElseTheAtlas) {
    // With a gain of zero no light map is loaded, and the light pointers read below would be null.
    ASSERT_GT(LightGain(), 0.0f);
    Files files = ArtWriter::SampleMapFiles();
    Folder plain(files);
    TextureColors colors(plain.file, plain.range);
    colors.IndexArchives("m24_01_00_00");
    ASSERT_GE(colors.SurfaceOf("rock_a;;;rock_lm"), 0);
    EXPECT_EQ(Rgb(colors.SurfaceAt(0)->light->pixels[0]), 0x818181u) << "rock_lm_atlas000";

    files["map/m24/m24_02_0000.tpfbhd"] = {};
    // A solid grey of 60 gives 0x3C3C3C, which cannot be confused with the sample atlas's
    // 0x818181, so the colour tells which texture was taken.
    ArtWriter::Bytes packed = ArtWriter::Dcx(ArtWriter::Tpf(
        {ArtWriter::TiledTexture("lm", 98, 8, 8, [](int, int) { return ArtWriter::SolidBc7(60, 60, 60); })}));
    files["map/m24/m24_0000.tpfbhd"] = ArtWriter::Bhf4({{"rock_lm_atlas000_l.tpf.dcx", 0, packed.size()}});
    files["map/m24/m24_0000.tpfbdt"] = packed;
    Folder small(files);
    // Needs a fresh object, because the first one has already indexed the old folder and resolved
    // this key.
    TextureColors preferred(small.file, small.range);
    preferred.IndexArchives("m24_01_00_00");
    ASSERT_GE(preferred.SurfaceOf("rock_a;;;rock_lm"), 0);
    EXPECT_EQ(Rgb(preferred.SurfaceAt(0)->light->pixels[0]), 0x3C3C3Cu) << "rock_lm_atlas000_l first";
}

// Runs in a child process with QM_MAP_LIGHT_GAIN=0 (the gain is read once).
TEST(TextureColorsChild, NoLightMapsWithoutGain) {
    // In an ordinary run the gain may already have been read, so setting the variable here would
    // come too late. The marker variable tells the child process from that run.
    if (std::getenv("QM_TEST_NO_LIGHT_GAIN") == nullptr) {
        GTEST_SKIP() << "run by TextureColors.LightMapsOnlyWithAPositiveGain";
    }
    ASSERT_EQ(LightGain(), 0.0f);
    Folder f(ArtWriter::SampleMapFiles());
    TextureColors colors(f.file, f.range);
    colors.IndexArchives("m24_01_00_00");
    ASSERT_GE(colors.SurfaceOf("rock_a;;;rock_lm"), 0);
    EXPECT_EQ(colors.SurfaceAt(0)->light, nullptr);
}

TEST(TextureColors, LightMapsOnlyWithAPositiveGain) {
    // Starts this same test program again through /proc/self/exe, filtered to the one child test.
    // One variable lets that test run and the other sets the gain it checks.
    QmTest::ProcessOptions options;
    options.set_env["QM_TEST_NO_LIGHT_GAIN"] = "1";
    options.set_env["QM_MAP_LIGHT_GAIN"] = "0";
    const auto result =
        QmTest::RunProcess({"/proc/self/exe", "--gtest_filter=TextureColorsChild.NoLightMapsWithoutGain"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    // The exit code is also 0 when the child test skips itself or the filter matches nothing. Just
    // the count of one passed test proves that it ran.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// ---- the chart driver ----

TEST(ChartAreas, MapsWithoutStudioPiecesOrMarkersGiveNoChart) {
    Files files;
    ArtWriter::Msb no_pieces;
    no_pieces.models = {"m001000"};
    no_pieces.points = {{0, 0, 0}, {10, 0, 10}};
    files["map/MapStudio/m30_01_00_00.msb.dcx"] = ArtWriter::Dcx(ArtWriter::WriteMsb(no_pieces));
    ArtWriter::Msb no_markers;
    no_markers.models = {"m001000"};
    no_markers.parts = {{"m001000_0000", 0, {0, 0, 0}}};
    files["map/MapStudio/m30_02_00_00.msb.dcx"] = ArtWriter::Dcx(ArtWriter::WriteMsb(no_markers));
    Folder f(std::move(files));
    // The bytes of a map number are the parts of its name: 0x1E is 30, so 0x1E010000 is
    // m30_01_00_00. The first number has no file, the second has markers but no pieces, and the
    // third has a piece but no markers.
    const std::uint32_t cases[] = {0x1E000000u, 0x1E010000u, 0x1E020000u};
    for (const std::uint32_t map : cases) {
        EXPECT_FALSE(Plan(f, map)) << std::hex << map;
    }
    // An empty list of maps is refused, and so is a list in which no map can be charted.
    EXPECT_FALSE(ChartAreas({}, f.file, 6.0f, 6144, 1, f.range, true, 0, nullptr));
    EXPECT_FALSE(ChartAreas(cases, f.file, 6.0f, 6144, 1, f.range, true, 0, nullptr));
}

TEST(ChartAreas, ThreadCountsAreClampedToOneAndSixteen) {
    struct Case {
        int threads;
        std::size_t used;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{3, 3}, Case{40, 16}}) {
        // A worker that reads no model would not be counted, so thirty extra models give even
        // sixteen workers something to read.
        Folder f(ArtWriter::SampleMapFiles({.extra_models = 30}));
        ASSERT_TRUE(Plan(f, ArtWriter::kSampleMapA, c.threads));
        EXPECT_EQ(f.model_threads.size(), c.used) << c.threads;
        if (c.used == 1) {
            EXPECT_EQ(*f.model_threads.begin(), std::this_thread::get_id()) << "on the caller";
        }
    }
}

TEST(ChartAreas, ViewLevels) {
    struct Case {
        int level;
        float yaw;
    };
    // The yaw grows by a quarter turn per level and stops at three: level 2 gives one quarter,
    // level 4 gives three, and level 6 still gives three. The products are written out so that the
    // exact float comparison below sees the same rounding.
    const Case cases[] = {{1, 0.0f}, {2, 1.5707963f}, {3, 2 * 1.5707963f}, {4, 3 * 1.5707963f},
                          {5, 3 * 1.5707963f}, {6, 3 * 1.5707963f}};
    for (const Case& c : cases) {
        EXPECT_EQ(ViewOf(c.level).yaw, c.yaw) << c.level;
        EXPECT_EQ(ViewOf(c.level).tilt, 0.87f) << c.level;
    }
    const auto v = ToView(ViewOf(2), 10.0f, 3.0f, 0.0f);
    // At a quarter turn the x of 10 becomes almost pure depth, so v[0] is near 0. The tilt then
    // mixes depth and height: v[1] is about 7.64 + 1.93 = 9.58, and v[2] about 2.29 - 6.45 =
    // -4.16. The z of 0 adds nothing.
    const float d = 10.0f * std::sin(1.5707963f);
    EXPECT_FLOAT_EQ(v[0], 10.0f * std::cos(1.5707963f));
    EXPECT_FLOAT_EQ(v[1], d * std::sin(0.87f) + 3.0f * std::cos(0.87f));
    EXPECT_FLOAT_EQ(v[2], 3.0f * std::sin(0.87f) - d * std::cos(0.87f));

    Folder f(ArtWriter::SampleMapFiles());
    const auto plan = Plan(f, ArtWriter::kSampleMapA, 2, 0);
    const auto below = Plan(f, ArtWriter::kSampleMapA, 2, -3);
    ASSERT_TRUE(plan && below);
    EXPECT_EQ(*plan, *below) << "0 and below are the plan";
    const auto east = Plan(f, ArtWriter::kSampleMapA, 2, 4);
    const auto further = Plan(f, ArtWriter::kSampleMapA, 2, 6);
    const auto north = Plan(f, ArtWriter::kSampleMapA, 2, 1);
    ASSERT_TRUE(east && further && north);
    EXPECT_EQ(*east, *further) << "4 and up are one view";
    // The other views must differ in their pixels, or a level that was ignored would pass the
    // equality checks above.
    EXPECT_NE(east->rgba, north->rgba);
    EXPECT_NE(north->rgba, plan->rgba);
}

TEST(ChartAreas, LabelsAreMergedAscendingAndThePatchWins) {
    Folder patched(ArtWriter::SampleMapFiles());
    const auto a = Plan(patched, ArtWriter::kSampleMapA);
    ASSERT_TRUE(a);
    // District 11's two placements of the patched 20-unit floor; 10 and 20 add none.
    EXPECT_EQ(a->districts, (std::vector<DistrictLabel>{{11, 30.0f, 10.0f}}));
    Folder base(ArtWriter::SampleMapFiles({.patch = false}));
    const auto unpatched = Plan(base, ArtWriter::kSampleMapA);
    ASSERT_TRUE(unpatched);
    // The same district lands at another place without the patch, which shows that the patched
    // floor replaces the base one instead of being averaged with it.
    EXPECT_EQ(unpatched->districts, (std::vector<DistrictLabel>{{11, 40.0f, 20.0f}}));
    const auto both = Both(patched);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->districts.size(), 2u);
    EXPECT_EQ(both->districts[0].name_id, 11u);
    // Label 12 comes in with the second map, as the first map alone gave just 11.
    EXPECT_EQ(both->districts[1].name_id, 12u);
    EXPECT_FLOAT_EQ(both->districts[1].x, 120.0f);
}

TEST(ChartAreas, APieceOutsideItsOwnMapsAreaIsNotDrawn) {
    Folder stray(ArtWriter::SampleMapFiles());
    Folder clean(ArtWriter::SampleMapFiles({.stray_piece = false}));
    const auto with = Both(stray);
    const auto without = Both(clean);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->rgba, without->rgba);
    // The raised plate would show over map A had the first map's area been used.
    EXPECT_GT(with->width, 0);
}

TEST(ChartAreas, TexturesPaintAndThreadCountsDrawTheSameChart) {
    Folder f(ArtWriter::SampleMapFiles());
    const auto one = Both(f, 1);
    const auto four = Both(f, 4);
    const auto sixteen = Both(f, 16);
    ASSERT_TRUE(one && four && sixteen);
    // Compares the saved bytes, so the outcome must not depend on which worker finished first.
    EXPECT_EQ(Save(*one), Save(*four));
    EXPECT_EQ(Save(*one), Save(*sixteen));
    Folder bare(ArtWriter::SampleMapFiles({.textures = false}));
    const auto untextured = Both(bare, 1);
    ASSERT_TRUE(untextured);
    EXPECT_NE(untextured->rgba, one->rgba) << "the rock and moss colours show";
}

// ---- meshes ----

TEST(MeshBuilder, RepeatedTrianglesAreDroppedWithTheFirstWinding) {
    MeshBuilder b;
    b.cell = 0.5f;
    const std::uint32_t grey[3] = {0xFF808080u, 0xFF808080u, 0xFF808080u};
    const float first[9] = {0, 0, 0, 4, 0, 0, 4, 0, 4};
    // The same three corners as first, starting from the third, so it is the same triangle listed
    // in another order.
    const float turned[9] = {4, 0, 4, 0, 0, 0, 4, 0, 0};
    // All three corners fall into the first 0.5 cell and weld into one vertex, which leaves no
    // triangle.
    const float flat[9] = {0.1f, 0, 0.1f, 0.2f, 0, 0.2f, 0.3f, 0, 0.1f};
    b.Add(first, grey);
    b.Add(turned, grey);
    b.Add(flat, grey);
    EXPECT_EQ(b.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    // The vertex at the origin is hit once by first, once by turned and three times by flat, which
    // makes 5. The other two are hit twice each.
    EXPECT_EQ(b.counts, (std::vector<std::uint32_t>{5, 2, 2})) << "the dropped corners still count";
}

TEST(MeshBuilder, WeldCells) {
    struct Case {
        float x0, x1;
        bool same;
    };
    // A corner's cell is its coordinate divided by 0.5 and rounded down: 0.49 is in cell 0 and
    // 0.51 in cell 1. Rounding toward zero would wrongly join -0.01 and 0.01. Cell numbers repeat
    // after 2^21, so 1048576, which is cell 2097152, meets cell 0 again, while 1048576.5 lands in
    // cell 1.
    const Case cases[] = {{0.49f, 0.51f, false}, {0.01f, 0.49f, true}, {-0.01f, 0.01f, false},
                          {0.0f, 1048576.0f, true}, {0.0f, 1048576.5f, false}};
    for (const Case& c : cases) {
        MeshBuilder b;
        b.cell = 0.5f;
        const float p0[3] = {c.x0, 1.0f, 2.0f};
        const float p1[3] = {c.x1, 1.0f, 2.0f};
        EXPECT_EQ(b.Corner(p0, 0) == b.Corner(p1, 0), c.same) << c.x0 << " " << c.x1;
    }
    MeshBuilder b;
    b.cell = 0.5f;
    const float p0[3] = {0.01f, 0, 0};
    const float p1[3] = {0.49f, 0, 0};
    b.Corner(p0, 0);
    b.Corner(p1, 0);
    // A welded vertex sits at the mean of its corners, (0.01 + 0.49) / 2, and not at the first
    // corner or the middle of the cell by rule.
    EXPECT_FLOAT_EQ(b.Finish().positions[0], 0.25f);
}

TEST(MeshBuilder, FinishGivesRgbaBytes) {
    MeshBuilder b;
    const float p[3] = {1, 1, 1};
    // The three colours share red 0x64, which is 100, and have blue 10, 15 and 20, whose mean is
    // 15. Their top bytes differ, yet the result is opaque, so alpha is not averaged.
    b.Corner(p, 0x00640000u | 10);
    b.Corner(p, 0xFF640000u | 15);
    b.Corner(p, 0x7F640000u | 20);
    const AreaMesh mesh = b.Finish();
    ASSERT_EQ(mesh.colors.size(), 1u);
    std::uint8_t bytes[4];
    // Copied out as bytes because the order in memory is what is checked: red comes first here,
    // although the input colours hold red in bits 16 to 23.
    std::memcpy(bytes, &mesh.colors[0], 4);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{100, 0, 15, 255}));
}

// A mesh file of a raw block given whole, R and C as written.
ArtWriter::Bytes MeshFile(const ArtWriter::Bytes& raw, std::optional<std::uint32_t> r = std::nullopt) {
    const ArtWriter::Bytes stream = ArtWriter::Zlib(raw);
    ArtWriter::Bytes file = {'Q', 'M', 'M', 'E', 'S', 'H', '1', 0};
    file.resize(16);
    // The raw size R is at 8, the packed size C at 12 and the stream from 16 on. Passing r lets
    // the header claim a size that the block does not have.
    ArtWriter::Poke<std::uint32_t>(file, 8, r.value_or(static_cast<std::uint32_t>(raw.size())));
    ArtWriter::Poke<std::uint32_t>(file, 12, static_cast<std::uint32_t>(stream.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

ArtWriter::Bytes Raw(std::uint32_t v, std::vector<std::uint32_t> indices) {
    // Two counts, then 16 bytes per vertex, left zero, then four bytes per index. Three vertices
    // and three indices make 8 + 48 + 12 = 68 bytes.
    ArtWriter::Bytes raw(8 + 16 * v + 4 * indices.size());
    ArtWriter::Poke<std::uint32_t>(raw, 0, v);
    ArtWriter::Poke<std::uint32_t>(raw, 4, static_cast<std::uint32_t>(indices.size()));
    for (std::size_t k = 0; k < indices.size(); ++k) {
        ArtWriter::Poke<std::uint32_t>(raw, 8 + 16 * v + 4 * k, indices[k]);
    }
    return raw;
}

TEST(MeshFiles, SaveAndLoadAndMalformedFiles) {
    Folder f(ArtWriter::SampleMapFiles());
    const auto mesh = MeshOf(ArtWriter::kSampleMapA, f.file, 4, f.range, 0.5f);
    ASSERT_TRUE(mesh);
    EXPECT_GT(mesh->indices.size(), 0u);
    const std::vector<std::uint8_t> file = SaveMesh(*mesh);
    EXPECT_EQ(ArtWriter::Bytes(file.begin(), file.begin() + 8), (ArtWriter::Bytes{'Q', 'M', 'M', 'E', 'S', 'H', '1', 0}));
    // The round trip has to give back an equal mesh, not merely one that loads.
    EXPECT_EQ(LoadMesh(file), mesh);

    const auto empty = LoadMesh(MeshFile(Raw(0, {})));
    // The two counts alone are the smallest block that loads; the R = 7 case below is one byte
    // short of them.
    ASSERT_TRUE(empty) << "R = 8";
    EXPECT_TRUE(empty->positions.empty() && empty->indices.empty());
    EXPECT_TRUE(LoadMesh(MeshFile(Raw(3, {0, 1, 2}))));
    struct Case {
        const char* what;
        ArtWriter::Bytes file;
    };
    ArtWriter::Bytes wrong_magic = MeshFile(Raw(3, {0, 1, 2}));
    // The last magic byte is zero in a good file, so this checks that the comparison covers all
    // eight bytes.
    wrong_magic[7] = '1';
    ArtWriter::Bytes miscounted = Raw(3, {0, 1, 2});
    // Claims four indices, which would need 72 bytes, in a block of 68.
    ArtWriter::Poke<std::uint32_t>(miscounted, 4, 4);
    const Case bad[] = {
        {"an index equal to V", MeshFile(Raw(3, {0, 1, 3}))},
        {"R = 7", MeshFile(ArtWriter::Bytes(7, 0))},
        {"15 bytes", ArtWriter::Cut(MeshFile(Raw(0, {})), 15)},
        {"R past 2^31", MeshFile(Raw(0, {}), 0x80000001u)},
        {"R above the stream", MeshFile(Raw(0, {}), 12)},
        {"counts do not add up", MeshFile(miscounted)},
        {"C past the input", ArtWriter::Cut(MeshFile(Raw(3, {0, 1, 2})), 30)},
        {"wrong magic", wrong_magic},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(LoadMesh(c.file)) << c.what;
    }
    Folder nothing(Files{});
    EXPECT_FALSE(MeshOf(ArtWriter::kSampleMapA, nothing.file, 2, nothing.range, 0.5f));
}

TEST(MeshFiles, AMapWhoseEveryModelIsSkippedHasNoMesh) {
    Files files = ArtWriter::SampleMapFiles();
    ArtWriter::FlverModel tiny;
    tiny.materials = {{"M_Rock", {}}};
    ArtWriter::FlverModel::Mesh square;
    square.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    square.sets = {{{0, 1, 2, 0, 2, 3}}};
    tiny.meshes = {square};
    // Replaces the sample's model file of this name with a single 1 x 1 square, which MeshOf
    // leaves out.
    files["map/m24_02_00_00/m24_02_00_00_003000.flver.dcx"] = ArtWriter::Dcx(ArtWriter::Flver(tiny));
    Folder f(std::move(files));
    EXPECT_TRUE(Plan(f, ArtWriter::kSampleMapB)) << "its floors still chart";
    EXPECT_FALSE(MeshOf(ArtWriter::kSampleMapB, f.file, 2, f.range, 0.5f));
    // The other map in the same folder still gives a mesh, so the refusal above comes from the
    // replaced model and not from the folder.
    EXPECT_TRUE(MeshOf(ArtWriter::kSampleMapA, f.file, 2, f.range, 0.5f));
}

} // namespace area_cases
} // namespace
