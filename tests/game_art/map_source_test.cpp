// Map studio, archive headers, light banks, colour grading, map textures,
// sampling, light gain and floors, over files made by the test writer.

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/map_source.h"
#include "support/process.h"

namespace {

using ArtWriter::Bytes;
using namespace QmMapArt;

// ---- map studio ----

ArtWriter::Msb SampleMsb() {
    ArtWriter::Msb msb;
    // Parts refer to this list by position, so its order matters: 0 is the "m" model, 1 the "h"
    // model, 2 the empty name and 3 the "c" model.
    msb.models = {"m1000", "h2000", "", "c0000"};
    // Each part has a name, a model index, position, rotation, scale and an optional id. Only
    // m0002 becomes a piece and only h0003 to h0007 become collisions; c0001 and c0014 become
    // markers and the others are dropped. Other tests address parts by their place in this list,
    // such as part_at[1] for m0002, so new parts belong at the end.
    msb.parts = {
        {"c0001", 3, {1, 2, 3}},
        {"m0002", 0, {4, 5, 6}, {10, 20, 30}, {2, 2, 2}},
        {"h0003", 1, {7, 8, 9}, {}, {1, 1, 1}, std::int16_t{-1}},
        {"h0004", 1, {}, {}, {1, 1, 1}, std::int16_t{-5}},
        {"h0005", 1, {}, {}, {1, 1, 1}, std::int16_t{-32768}},
        {"h0006", 1, {}, {}, {1, 1, 1}, std::int16_t{7}},
        {"h0007", 1, {}, {}, {1, 1, 1}},                  // no type data: id 0
        {"m0008", 1},                                      // "m" part, "h" model
        {"h0009", 0},                                      // "h" part, "m" model
        {"m0010", 99},                                     // model past the list
        {"m0011", -1},                                     // negative model
        {"m0012", 2},                                      // empty model name
        {"", 0},                                           // no name
        {"x0013", 0},                                      // other kind
        {"c0014", -7, {-1, -2, -3}},                       // characters ignore the model
    };
    msb.points = {{100, 200, 300}, {400, 500, 600}};
    return msb;
}

TEST(MapStudio, ReadsPartsOfEachKindAndPoints) {
    ArtWriter::Msb msb = SampleMsb();
    // Lists of other kinds have to be stepped over without disturbing the three that are read.
    msb.extra_lists = {"EVENT_PARAM_ST", "ROUTE_PARAM_ST"};
    // The preset text shows that a successful read clears the reason and does not merely leave it
    // alone.
    std::string_view why = "unset";
    const auto studio = ReadMapStudio(ArtWriter::WriteMsb(msb), &why);
    ASSERT_TRUE(studio) << why;
    EXPECT_EQ(why, "");
    ASSERT_EQ(studio->pieces.size(), 1u);
    EXPECT_EQ(studio->pieces[0].model, "m1000");
    EXPECT_EQ(studio->pieces[0].position, (Vec3{4, 5, 6}));
    EXPECT_EQ(studio->pieces[0].rotation, (Vec3{10, 20, 30}));
    EXPECT_EQ(studio->pieces[0].scale, (Vec3{2, 2, 2}));

    ASSERT_EQ(studio->collisions.size(), 5u);
    // The id is the stored 16-bit number without its sign: -5 gives 5, and -32768 gives 32768,
    // which needs a wider type than the stored one. The exception is -1, which gives 0, the same
    // as a part without type data.
    const std::uint32_t ids[] = {0, 5, 32768, 7, 0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(studio->collisions[i].model, "h2000");
        EXPECT_EQ(studio->collisions[i].nameId, ids[i]) << i;
    }
    EXPECT_EQ(studio->collisions[0].position, (Vec3{7, 8, 9}));

    // The markers are the positions of the "c" parts in list order, followed by the points.
    EXPECT_EQ(studio->markers,
              (std::vector<Vec3>{{1, 2, 3}, {-1, -2, -3}, {100, 200, 300}, {400, 500, 600}}));
}

// The model and parts lists are required, and each has its own reason when missing. The points
// list is optional: without it the markers come from the "c" parts alone.
TEST(MapStudio, RequiredLists) {
    ArtWriter::Msb msb = SampleMsb();
    msb.with_models = false;
    std::string_view why;
    EXPECT_FALSE(ReadMapStudio(ArtWriter::WriteMsb(msb), &why));
    EXPECT_EQ(why, "the map studio has no model list");

    msb = SampleMsb();
    msb.with_parts = false;
    EXPECT_FALSE(ReadMapStudio(ArtWriter::WriteMsb(msb), &why));
    EXPECT_EQ(why, "the map studio has no parts list");

    msb = SampleMsb();
    msb.with_points = false;
    const auto studio = ReadMapStudio(ArtWriter::WriteMsb(msb));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->markers, (std::vector<Vec3>{{1, 2, 3}, {-1, -2, -3}}));

    // With 31 bytes the file is too short to be recognised at all, so the reason differs from that
    // for a missing list.
    Bytes short_file = ArtWriter::Cut(ArtWriter::WriteMsb(SampleMsb()), 31);
    EXPECT_FALSE(ReadMapStudio(short_file, &why));
    EXPECT_EQ(why, "not a map studio file");
    Bytes wrong = ArtWriter::WriteMsb(SampleMsb());
    wrong[3] = 0;
    EXPECT_FALSE(ReadMapStudio(wrong));
}

TEST(MapStudio, ScalePastTheEndIsZero) {
    ArtWriter::Msb msb = SampleMsb();
    // Model 0 is the "m" model, so this part becomes the second piece and stays last in the file,
    // where the cut falls.
    msb.parts.push_back({"m0099", 0, {1, 1, 1}, {5, 6, 7}, {3, 3, 3}});
    msb.cut_last_part_after_position = true;
    const auto studio = ReadMapStudio(ArtWriter::WriteMsb(msb));
    ASSERT_TRUE(studio);
    ASSERT_EQ(studio->pieces.size(), 2u);
    EXPECT_EQ(studio->pieces[1].position, (Vec3{1, 1, 1}));
    EXPECT_EQ(studio->pieces[1].rotation, (Vec3{5, 6, 7}));
    // The scale lies beyond the end of the file. It reads as zero, not as one, and the part is
    // kept instead of dropped.
    EXPECT_EQ(studio->pieces[1].scale, (Vec3{0, 0, 0}));
}

TEST(MapStudio, ListChainLimits) {
    ArtWriter::MsbLayout layout;
    // The writer reports where each list starts, so that single fields can be overwritten in a
    // copy of the file.
    const Bytes good = ArtWriter::WriteMsb(SampleMsb(), &layout);
    ASSERT_EQ(layout.list_at.size(), 3u);  // models, points, parts

    // A list whose count is out of range ends the chain: the parts are never reached.
    for (const std::uint32_t count : {0u, 1000001u, 0xFFFFFFFFu}) {
        Bytes file = good;
        // The count sits four bytes into the list head. List 1 holds the points, which stand
        // between models and parts, so a chain that stops there misses the required parts.
        ArtWriter::Poke<std::uint32_t>(file, layout.list_at[1] + 4, count);
        EXPECT_FALSE(ReadMapStudio(file)) << count;
    }
    // A next offset that points back at its own list, or past the end, or below 0.
    for (const std::int64_t next : {std::int64_t(layout.list_at[0]), std::int64_t(good.size()),
                                    std::int64_t{-16}, std::numeric_limits<std::int64_t>::max()}) {
        Bytes file = good;
        // A list is a 16-byte head, one 8-byte offset per entry and then the offset of the next
        // list. With four models that slot lies 16 + 8 * 4 = 48 bytes after the start of the list.
        const std::size_t slot = layout.list_at[0] + 16 + 8 * SampleMsb().models.size();
        ArtWriter::Poke<std::int64_t>(file, slot, next);
        EXPECT_FALSE(ReadMapStudio(file)) << next;
    }
    // More than 64 lists before the parts: the parts list is the 67th.
    ArtWriter::Msb many = SampleMsb();
    many.extra_lists.assign(64, "EVENT_PARAM_ST");
    EXPECT_FALSE(ReadMapStudio(ArtWriter::WriteMsb(many)));
    // Models and points also stand before the parts, so 61 extra lists put the parts exactly on
    // the limit of 64.
    many.extra_lists.assign(61, "EVENT_PARAM_ST");
    EXPECT_TRUE(ReadMapStudio(ArtWriter::WriteMsb(many)));  // parts are the 64th
}

// One bad offset costs at most the entry it belongs to, and the rest of the file is still read.
// The untouched sample gives one piece and five collisions, so each row shows what a single change
// takes away or adds.
TEST(MapStudio, HostileEntryOffsets) {
    ArtWriter::MsbLayout layout;
    const Bytes good = ArtWriter::WriteMsb(SampleMsb(), &layout);
    const std::size_t parts = layout.list_at[2];
    const std::size_t models = layout.list_at[0];
    struct Case {
        const char* name;
        std::size_t slot;
        std::int64_t value;
        std::size_t pieces, collisions;
    };
    // Slot parts + 16 + 8 is the offset of part 1, m0002, the only piece, so breaking it gives 0
    // pieces and 5 collisions. Pointing it at part 2 reads h0003 twice, which gives 0 and 6.
    // Breaking the name of model 0 also loses the piece, because m0002 uses that model. A bad type
    // data offset loses no part, since only the id depends on it.
    const Case cases[] = {
        {"part offset past the end", parts + 16 + 8 * 1, std::int64_t(good.size()), 0, 5},
        {"part offset 31 bytes before the end", parts + 16 + 8 * 1, std::int64_t(good.size() - 31), 0, 5},
        {"part offset negative", parts + 16 + 8 * 1, -8, 0, 5},
        {"two parts share one entry", parts + 16 + 8 * 1, std::int64_t(layout.part_at[2]), 0, 6},
        {"model name offset past the end", layout.model_at[0], std::int64_t(good.size()), 0, 5},
        {"model name offset hugely negative", layout.model_at[0], std::numeric_limits<std::int64_t>::min(), 0, 5},
        {"model offset at the list head", models + 16, std::int64_t(models), 0, 5},
        {"type data offset past the end", layout.part_at[3] + ArtWriter::kPartTypeDataAt, 1 << 30, 1, 5},
        {"type data offset negative", layout.part_at[4] + ArtWriter::kPartTypeDataAt, -4, 1, 5},
        {"part name offset past the end", layout.part_at[1] + 8, std::int64_t(good.size()), 0, 5},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        ArtWriter::Poke<std::int64_t>(file, c.slot, c.value);
        const auto studio = ReadMapStudio(file);
        ASSERT_TRUE(studio) << c.name;
        EXPECT_EQ(studio->pieces.size(), c.pieces) << c.name;
        EXPECT_EQ(studio->collisions.size(), c.collisions) << c.name;
    }
    // A broken type data offset counts as a missing id.
    Bytes file = good;
    // Part 3 is h0004, the second collision, which would otherwise have the id 5.
    ArtWriter::Poke<std::int64_t>(file, layout.part_at[3] + ArtWriter::kPartTypeDataAt, 1 << 30);
    EXPECT_EQ(ReadMapStudio(file)->collisions[1].nameId, 0u);
}

TEST(MapStudio, NamesAreCutAt256) {
    ArtWriter::Msb msb = SampleMsb();
    // The stored name has 401 characters. The limit of 256 counts the leading m, so 255 of the x
    // remain.
    msb.models[0] = "m" + std::string(400, 'x');
    const auto studio = ReadMapStudio(ArtWriter::WriteMsb(msb));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->pieces[0].model, "m" + std::string(255, 'x'));
}

// ---- archive headers ----

std::vector<ArtWriter::Bhf4Entry> TenFiles() {
    std::vector<ArtWriter::Bhf4Entry> entries;
    for (std::uint32_t i = 0; i < 10; ++i) {
        // The sizes lie above 32 bits, so a reader that kept only the low half would turn entry 3
        // from 0x100000003 into 3.
        entries.push_back({"m21_01_" + std::to_string(i) + ".tpf", 0x1000 * i, 0x100000000ull + i});
    }
    return entries;
}

TEST(ArchiveHeader, ReadsEntries) {
    for (const bool utf16 : {true, false}) {
        // The entry size is the step from one entry to the next. 36 is the smallest accepted, and
        // larger entries carry extra bytes that must be skipped.
        for (const std::size_t entry_size : {36u, 40u, 64u}) {
            std::string_view why = "unset";
            const auto entries = ReadArchiveHeader(ArtWriter::Bhf4(TenFiles(), utf16, entry_size), &why);
            ASSERT_EQ(entries.size(), 10u) << utf16 << " " << entry_size;
            EXPECT_EQ(why, "");
            EXPECT_EQ(entries[3].name, "m21_01_3.tpf");
            EXPECT_EQ(entries[3].offset, 0x3000u);
            EXPECT_EQ(entries[3].size, 0x100000003ull);
        }
    }
}

// A header that ends early still gives the entries that are complete, together with a reason.
// Callers therefore can't take a non-empty result as proof that the whole list was read.
TEST(ArchiveHeader, CutAfterTheFourthEntry) {
    const Bytes full = ArtWriter::Bhf4(TenFiles());
    std::string_view why;
    const auto entries = ReadArchiveHeader(ArtWriter::Cut(full, ArtWriter::kBhf4EntriesAt + 4 * 36), &why);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(why, "an archive entry lies past the end");
    EXPECT_EQ(entries[3].offset, 0x3000u);
    EXPECT_EQ(entries[3].name, "");  // the names lay after the cut
    // One byte short of the fourth entry's name offset keeps three.
    EXPECT_EQ(ReadArchiveHeader(ArtWriter::Cut(full, ArtWriter::kBhf4EntriesAt + 4 * 36 - 1)).size(), 3u);
}

TEST(ArchiveHeader, HeaderLimits) {
    const Bytes good = ArtWriter::Bhf4(TenFiles());
    struct Case {
        const char* name;
        std::size_t at;
        std::int64_t value;
        // The width of the changed field: the count has four bytes and the entry size has eight.
        int bytes;
        std::size_t entries;
    };
    // A count of 1000000 is still accepted, so reading goes on until the next 36 bytes don't fit.
    // The names behind the real entries are then taken for entries too, which is why the expected
    // number comes from the file size. With a huge entry size the first entry is still read,
    // because the step only matters for the second, which lies past the end.
    const Case cases[] = {
        {"count 0", ArtWriter::kBhf4CountAt, 0, 4, 0},
        {"count 1000001", ArtWriter::kBhf4CountAt, 1000001, 4, 0},
        {"count 1000000 reads what the file holds", ArtWriter::kBhf4CountAt, 1000000, 4,
         (good.size() - ArtWriter::kBhf4EntriesAt) / 36},
        {"entry size 35", ArtWriter::kBhf4EntrySizeAt, 35, 8, 0},
        {"entry size negative", ArtWriter::kBhf4EntrySizeAt, -36, 8, 0},
        {"entry size huge", ArtWriter::kBhf4EntrySizeAt, std::int64_t{1} << 62, 8, 1},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        // Writing with the exact width keeps the neighbouring header fields as they were.
        if (c.bytes == 4) {
            ArtWriter::Poke<std::uint32_t>(file, c.at, static_cast<std::uint32_t>(c.value));
        } else {
            ArtWriter::Poke<std::int64_t>(file, c.at, c.value);
        }
        EXPECT_EQ(ReadArchiveHeader(file).size(), c.entries) << c.name;
    }
    EXPECT_TRUE(ReadArchiveHeader(ArtWriter::Cut(good, 63)).empty());
    Bytes wrong = good;
    wrong[3] = '3';
    EXPECT_TRUE(ReadArchiveHeader(wrong).empty());
}

TEST(ArchiveHeader, UnterminatedNamesStopAtTheEnd) {
    for (const bool utf16 : {true, false}) {
        Bytes file = ArtWriter::Bhf4({{"abc", 1, 2}}, utf16);
        // The only name is the last thing in the file, so removing its terminator, two bytes in
        // UTF-16 and one otherwise, leaves the end of the file as the only stop.
        file.resize(file.size() - (utf16 ? 2 : 1));  // drop the terminator
        const auto entries = ReadArchiveHeader(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "abc");
    }
}

// ---- light banks ----

TEST(Lights, RadiusAndMarkerRules) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values are red, green, blue, intensity, the float at B+104, position and radius. A light
    // is used when its radius is above 0 and at most 60, that float equals zero and the position
    // is finite. NaN fails each of these tests. Only the first and fifth lights pass.
    std::vector<ArtWriter::BtlLight> lights = {
        {10, 20, 30, 1.5f, 0, {1, 2, 3}, 60},   // used
        {1, 1, 1, 1, 0, {}, 60.5f},             // too far
        {1, 1, 1, 1, 0, {}, 0},                 // no reach
        {1, 1, 1, 1, 1e-30f, {}, 10},           // non-zero at B+104
        {40, 50, 60, 2, -0.0f, {4, 5, 6}, 0.5f},  // minus zero counts as zero
        {1, 1, 1, 1, 0, {inf, 0, 0}, 10},       // x not finite
        {1, 1, 1, 1, 0, {nan, 0, 0}, 10},
        {1, 1, 1, 1, 0, {}, nan},
        {1, 1, 1, 1, nan, {}, 10},
    };
    std::string_view why = "unset";
    const auto read = ReadLights(ArtWriter::Btl(lights), &why);
    EXPECT_EQ(why, "");
    ASSERT_EQ(read.size(), 2u);
    // The colour is packed as alpha, red, green, blue with full alpha: 10, 20, 30 become 0A, 14,
    // 1E.
    EXPECT_EQ(read[0].color, 0xFF0A141Eu);
    EXPECT_EQ(read[0].position, (Vec3{1, 2, 3}));
    // A radius of exactly 60 is still inside the limit; the second light with 60.5 is not.
    EXPECT_EQ(read[0].radius, 60.0f);
    EXPECT_EQ(read[0].intensity, 1.5f);
    EXPECT_EQ(read[1].color, 0xFF28323Cu);
    EXPECT_EQ(read[1].position, (Vec3{4, 5, 6}));
}

TEST(Lights, HeaderAndCuts) {
    const std::vector<ArtWriter::BtlLight> three(3);
    const Bytes good = ArtWriter::Btl(three);
    EXPECT_EQ(ReadLights(good).size(), 3u);
    // 92 is the smallest accepted light size, although 152 bytes are read for each light.
    // Neighbours then share bytes, and this is allowed as long as the last one fits in the file.
    EXPECT_EQ(ReadLights(ArtWriter::Btl(three, 92)).size(), 3u);  // overlapping lights
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"version 3", 0, 3},
        {"count 10001", ArtWriter::kBtlCountAt, 10001},
        {"first offset negative", ArtWriter::kBtlFirstAt, 0x80000000u},
        {"light size 91", ArtWriter::kBtlSizeAt, 91},
        {"no lights", ArtWriter::kBtlCountAt, 0},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        ArtWriter::Poke<std::uint32_t>(file, c.at, c.value);
        EXPECT_TRUE(ReadLights(file).empty()) << c.name;
    }
    Bytes many = good;
    // 10000 is the largest accepted count, so the refusal comes only when the fourth light runs
    // past the end. The three lights read before it are kept.
    ArtWriter::Poke<std::uint32_t>(many, ArtWriter::kBtlCountAt, 10000);
    std::string_view why;
    EXPECT_EQ(ReadLights(many, &why).size(), 3u);
    EXPECT_EQ(why, "a light lies past the end");
    // The second light's 152 bytes end one byte after the cut.
    EXPECT_EQ(ReadLights(ArtWriter::Cut(good, 32 + 200 + 151)).size(), 1u);
    // One byte more completes the second light. The remaining 48 bytes of its 200-byte step need
    // not be present.
    EXPECT_EQ(ReadLights(ArtWriter::Cut(good, 32 + 200 + 152)).size(), 2u);
    EXPECT_TRUE(ReadLights(ArtWriter::Cut(good, 23)).empty());
}

// ---- colour grading ----

TEST(ColorGrade, ChoosesTheTexture) {
    // Three different tables, so that the returned bytes tell which texture was chosen.
    const Bytes a = ArtWriter::SampleGradeTable(1), b = ArtWriter::SampleGradeTable(2),
                c = ArtWriter::SampleGradeTable(3);
    const std::string stem = "m21_01_00_00";
    struct Case {
        const char* name;
        std::vector<ArtWriter::TpfTexture> textures;
        std::optional<Bytes> table;
    };
    // An exact name is the stem followed by _CGrading0001, and the last such texture wins. Only
    // when there is none does the first texture whose name starts with the first three characters
    // of the stem, here m21, count. Order therefore works in opposite directions for the two
    // rules.
    const Case cases[] = {
        {"the exact name wins over an earlier prefix",
         {ArtWriter::GradingTexture("m21_other", a), ArtWriter::GradingTexture(stem + "_CGrading0001", b)}, b},
        {"the last exact name wins",
         {ArtWriter::GradingTexture(stem + "_CGrading0001", b), ArtWriter::GradingTexture(stem + "_CGrading0001", c)}, c},
        {"the first prefix when no exact name",
         {ArtWriter::GradingTexture("m20_x", c), ArtWriter::GradingTexture("m21_a", a),
          ArtWriter::GradingTexture("m21_b", b)}, a},
        {"no match", {ArtWriter::GradingTexture("m20_x", c)}, std::nullopt},
        {"no textures", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadColorGrade(ArtWriter::Tpf(c.textures), stem), c.table) << c.name;
    }
    // A stem shorter than three characters is its own prefix.
    EXPECT_EQ(ReadColorGrade(ArtWriter::Tpf({ArtWriter::GradingTexture("m2anything", a)}), "m2"), a);
}

TEST(ColorGrade, RefusesOtherShapes) {
    const Bytes table = ArtWriter::SampleGradeTable();
    // Each of the three textures breaks one condition and keeps the others, and all of them give
    // the same reason.
    ArtWriter::TpfTexture narrow = ArtWriter::GradingTexture("m21_x", table);
    narrow.width = 8;
    ArtWriter::TpfTexture low = ArtWriter::GradingTexture("m21_x", table);
    low.height = 128;
    ArtWriter::TpfTexture thin = ArtWriter::GradingTexture("m21_x", table);
    // 16 x 256 texels of four bytes need 16384 bytes, so this is one byte short.
    thin.data.resize(16383);
    for (const auto& t : {narrow, low, thin}) {
        std::string_view why;
        EXPECT_FALSE(ReadColorGrade(ArtWriter::Tpf({t}), "m21", &why));
        EXPECT_EQ(why, "the grading texture is not 16 x 256 texels");
    }
    EXPECT_FALSE(ReadColorGrade(ArtWriter::Dcx(ArtWriter::Tpf({narrow})), "m21"));  // still wrapped
}

TEST(Graded, Trilinear) {
    const Bytes table = ArtWriter::SampleGradeTable();  // linear in the grid coordinates
    const float colour[3] = {100, 50, 200};
    const auto out = Graded(table, colour);
    // The table has 16 steps per channel, so 0 to 255 is mapped to 0 to 15: 100 becomes about
    // 5.88.
    const float p[3] = {100 / 255.0f * 15, 50 / 255.0f * 15, 200 / 255.0f * 15};
    // The sample table stores 16 * r + b as red, 16 * g + r as green and 16 * b + g as blue.
    // Blending between neighbours reproduces such linear values, so the formula holds between grid
    // points too: red is about 16 * 5.88 + 11.76 = 105.9.
    EXPECT_NEAR(out[0], 16 * p[0] + p[2], 1e-3);
    EXPECT_NEAR(out[1], 16 * p[1] + p[0], 1e-3);
    EXPECT_NEAR(out[2], 16 * p[2] + p[1], 1e-3);

    const float corner[3] = {255, 255, 255};
    Bytes stepped = table;
    // Entries take three bytes, with red running fastest, then green, then blue. This clears the
    // red byte of the direct neighbour of the last entry. If the neighbour had any weight at full
    // white, red would fall below 255.
    stepped[3 * (14 + 16 * 15 + 256 * 15)] = 0;  // entry (14, 15, 15) must carry no weight
    const auto top = Graded(stepped, corner);
    EXPECT_FLOAT_EQ(top[0], 16 * 15 + 15);
    // Values are limited to the range before the lookup: -40 counts as 0, 300 as 255 and NaN as 0.
    // The NaN must not reach the index calculation.
    const float outside[3] = {-40, 300, std::numeric_limits<float>::quiet_NaN()};
    const auto clamped = Graded(table, outside);
    EXPECT_FLOAT_EQ(clamped[0], 0);        // r = 0, b = 0
    EXPECT_FLOAT_EQ(clamped[1], 16 * 15);  // g = 15, r = 0
    EXPECT_FLOAT_EQ(clamped[2], 15);       // b = 0, g = 15
}

TEST(Graded, ShortTableReturnsTheInput) {
    // A full table has 16 * 16 * 16 * 3 = 12288 bytes. With one byte less the colour comes back
    // untouched, and the 300 is not even limited to 255.
    const Bytes table(12287, 9);
    const float colour[3] = {1, 2, 300};
    EXPECT_EQ(Graded(table, colour), (std::array<float, 3>{1, 2, 300}));
}

// ---- textures ----

Bytes TextureTpf(std::uint32_t format, int width, int height) {
    // Every block has one colour that names its place: red is twice the column, green twice the
    // row and blue 50. The mask keeps the values even and below 128, so they repeat after 64
    // blocks. The blocks are BC7 whatever format number is passed, and that number goes into the
    // header.
    return ArtWriter::Tpf({ArtWriter::TiledTexture("t", format, width, height, [&](int bx, int by) {
        return ArtWriter::SolidBc7(static_cast<std::uint8_t>((bx * 2) & 0x7E),
                                   static_cast<std::uint8_t>((by * 2) & 0x7E), 50);
    })});
}

TEST(DecodeTexture, HalvesAndBuildsLevels) {
    // The longer side is halved until it fits the limit: 512 x 128 becomes 256 x 64.
    const auto t = DecodeTexture(TextureTpf(98, 512, 128), 256);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 256);
    EXPECT_EQ(t->height, 64);
    ASSERT_EQ(t->levels.size(), 4u);
    // Each level halves the one before it. The last has a height of 4, and a side below 5 is not
    // halved again.
    const std::pair<int, int> sizes[] = {{128, 32}, {64, 16}, {32, 8}, {16, 4}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t->levels[i].width, sizes[i].first);
        EXPECT_EQ(t->levels[i].height, sizes[i].second);
        EXPECT_EQ(t->levels[i].pixels.size(), std::size_t(sizes[i].first) * sizes[i].second);
        // The levels form one flat list in the top texture and hold none of their own.
        EXPECT_TRUE(t->levels[i].levels.empty());
    }
    // Texel (x, y) of the halved texture covers base block (x / 2, y / 2).
    EXPECT_EQ(t->pixels[0], 0xFF000032u);
    // Texel (9, 5) lies in base block (4, 2), so red is 8 and green is 4.
    EXPECT_EQ(t->pixels[5 * 256 + 9], 0xFF080432u);

    const auto square = DecodeTexture(TextureTpf(98, 64, 64), 256);
    ASSERT_TRUE(square);
    ASSERT_EQ(square->levels.size(), 4u);
    EXPECT_EQ(square->levels[3].width, 4);
}

TEST(DecodeTexture, AveragesAndTruncates) {
    // BC1 block: pixel 0 white, pixel 1 black, pixel 4 two thirds, pixel 5 one third.
    const std::uint32_t indices = 0b00 | 0b01 << 2 | 0b10 << 8 | 0b11 << 10;
    const Bytes tpf = ArtWriter::Tpf({ArtWriter::TiledTexture(
        "t", 71, 8, 4, [&](int, int) { return ArtWriter::Bc1Block(0xFFFF, 0x0000, indices); })});
    // A limit of 8 equals the width, so nothing is halved and the decoded pixels can be checked
    // directly. Index 8 is the first pixel of the second row.
    const auto full = DecodeTexture(tpf, 8);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(full->pixels[1], 0xFF000000u);
    EXPECT_EQ(full->pixels[8], 0xFFAAAAAAu);
    EXPECT_EQ(full->pixels[9], 0xFF555555u);
    const auto half = DecodeTexture(tpf, 4);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->width, 4);
    ASSERT_EQ(half->height, 2);
    EXPECT_EQ(half->pixels[0], 0xFF7F7F7Fu);  // (255 + 0 + 170 + 85) / 4, rounded down
}

TEST(DecodeTexture, ColumnsPastWholeBlocksStayZero) {
    // Only one whole 4 x 4 block fits into 6 x 5 texels. Columns 4 and 5 and row 4 have no block
    // and stay fully transparent.
    const auto t = DecodeTexture(TextureTpf(99, 6, 5), 64);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->width, 6);
    ASSERT_EQ(t->height, 5);
    EXPECT_EQ(t->pixels[3], 0xFF000032u);
    EXPECT_EQ(t->pixels[4], 0u);
    // Row 4 starts at index 4 * 6 = 24.
    EXPECT_EQ(t->pixels[4 * 6], 0u);
    ASSERT_EQ(t->levels.size(), 1u);  // 6 x 5 is at least 5 both ways: one level of 3 x 2
    EXPECT_EQ(t->levels[0].width, 3);
    EXPECT_EQ(t->levels[0].height, 2);
}

TEST(DecodeTexture, Refusals) {
    struct Case {
        const char* name;
        Bytes tpf;
        std::string_view why;
    };
    Bytes short_data = TextureTpf(98, 16, 16);
    // This changes only the data length in the entry. A 16 x 16 BC7 image has 16 blocks of 16
    // bytes, so 255 is one byte short of the 256 needed.
    ArtWriter::Poke<std::uint32_t>(short_data, ArtWriter::kTpfEntryAt + 4, 16 * 16 - 1);
    const Case cases[] = {
        {"format 70", TextureTpf(70, 16, 16), "the texture is neither BC1 nor BC7"},
        {"width 3", TextureTpf(98, 3, 16), "the texture's size is out of range"},
        {"height 8193", TextureTpf(72, 16, 8193), "the texture's size is out of range"},
        {"empty archive", ArtWriter::Tpf({}), "the TPF holds no texture"},
        {"not a TPF", ArtWriter::Bhf4({{"x", 0, 0}}), "not a TPF archive"},
        {"data shorter than the image", short_data, "the texture's data are too short"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        EXPECT_FALSE(DecodeTexture(c.tpf, 256, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // An 8192 x 8192 header with a few bytes of data asks for nothing.
    Bytes huge = ArtWriter::Tpf({{u"t", 98, 8192, 8192, Bytes(64)}});
    // The size itself is within range, so the refusal rests on the data: this image would need 64
    // MiB and has 64 bytes.
    EXPECT_FALSE(DecodeTexture(huge, 256));
}

// Texel centres lie at u = 0.125, 0.375, 0.625 and 0.875 and at v = 0.25 and 0.75. Sampling there
// gives a stored colour, and any other place gives a blend.
Texture Stripes() {
    // 4 x 2 texels; columns 0..3 of red 0, 40, 80, 200; rows differ in blue.
    Texture t;
    t.width = 4;
    t.height = 2;
    for (int y = 0; y < 2; ++y) {
        for (const std::uint32_t red : {0u, 40u, 80u, 200u}) {
            t.pixels.push_back(0xFF000000u | red << 16 | (y ? 100u : 0u));
        }
    }
    return t;
}

TEST(Sample, WrapsAndBlends) {
    const Texture t = Stripes();
    for (const float v : {0.25f, 0.75f, 0.1f}) {
        // Moving by a whole texture to either side gives the same colour, also for negative
        // coordinates.
        EXPECT_EQ(t.Sample(1.25f, v, 0), t.Sample(0.25f, v, 0)) << v;
        EXPECT_EQ(t.Sample(-0.75f, v, 0), t.Sample(0.25f, v, 0)) << v;
    }
    EXPECT_EQ(t.Sample(0.375f, 0.25f, 0), 0xFF280000u);  // the centre of column 1
    // u = 0 lies between the last and the first column.
    EXPECT_EQ(t.Sample(0.0f, 0.25f, 0), 0xFF640000u);
    // v = 0.5 lies between the rows: blue 50, plus the rounding half.
    EXPECT_EQ(t.Sample(0.375f, 0.5f, 0), 0xFF280032u);
    // A texture without texels gives 0, transparent black, and does not touch the empty pixel
    // list.
    EXPECT_EQ(Texture{}.Sample(0.5f, 0.5f, 0), 0u);
    // NaN and values too large to have a useful fraction are treated as 0, so they can't produce
    // an index outside the texture.
    EXPECT_EQ(t.Sample(std::numeric_limits<float>::quiet_NaN(), 0.25f, 0), t.Sample(0.0f, 0.25f, 0));
    EXPECT_EQ(t.Sample(1e30f, -1e30f, 0), t.Sample(0.0f, 0.0f, 0));
}

TEST(Sample, PicksLevels) {
    Texture t = Stripes();
    Texture one;
    one.width = one.height = 1;
    one.pixels = {0xFF010203u};
    Texture two = one;
    two.pixels = {0xFF040506u};
    EXPECT_EQ(t.Sample(0.5f, 0.5f, 3), t.Sample(0.5f, 0.5f, 0));  // no levels: itself
    // Level 0 is the texture itself, so levels[0] is reached as level 1 and levels[1] as level 2.
    // Higher numbers use the last level and negative ones the texture.
    t.levels = {one, two};
    EXPECT_EQ(t.Sample(0.3f, 0.6f, 1), 0xFF010203u);
    EXPECT_EQ(t.Sample(0.3f, 0.6f, 2), 0xFF040506u);
    EXPECT_EQ(t.Sample(0.3f, 0.6f, 99), 0xFF040506u);
    EXPECT_EQ(t.Sample(0.375f, 0.25f, -1), 0xFF280000u);
    // A chosen level without width gives 0; the full texture does not step in for it.
    t.levels[0].width = 0;
    EXPECT_EQ(t.Sample(0.3f, 0.6f, 1), 0u);
}

TEST(LevelFor, Table) {
    Texture t;
    // Only the number of levels matters here, so they can stay empty.
    t.levels.resize(4);
    // The level is the base-two logarithm of the scale, rounded down and kept between 0 and the
    // number of levels: 7.99 gives 2, and 1000 would give 9 but is limited to 4. Scales below 1,
    // negative ones and NaN give 0.
    const std::pair<float, int> cases[] = {
        {1, 0},     {0.5f, 0}, {-3, 0},    {3.9f, 1},
        {4, 2},     {7.99f, 2}, {16, 4},   {1000, 4},
        {std::numeric_limits<float>::infinity(), 4}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [scale, level] : cases) {
        EXPECT_EQ(t.LevelFor(scale), level) << scale;
    }
}

TEST(AverageColor, WeighsByAlpha) {
    Bytes blocks;
    for (const auto& b : {ArtWriter::SolidBc7(100, 0, 0, 255), ArtWriter::SolidBc7(0, 200, 0, 0)}) {
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // The green block has alpha 0 and so no weight, which leaves pure red 100 = 0x64. A plain mean
    // would have halved it and mixed in green.
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 98, 8, 4, blocks}})), 0xFF640000u);
    Bytes opaque;
    for (const auto& b : {ArtWriter::SolidBc7(100, 0, 0, 255), ArtWriter::SolidBc7(0, 200, 0, 255)}) {
        opaque.insert(opaque.end(), b.begin(), b.end());
    }
    // With equal weights the mean is red 50 and green 100, that is 0x32 and 0x64.
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 99, 8, 4, opaque}})), 0xFF326400u);
    // The header promises 64 x 64 blocks; only the two present are read.
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 98, 256, 256, opaque}})), 0xFF326400u);
}

TEST(AverageColor, SamplesEveryFourthOf4096Blocks) {
    Bytes blocks;
    for (int i = 0; i < 4096; ++i) {
        // Every fourth block is pure red and the other three are pure blue. The result is pure red
        // only if exactly the blocks 0, 4, 8 and so on are read; a mean over all of them would be
        // mostly blue.
        const auto b = ArtWriter::Bc1Block(i % 4 ? 0x001F : 0xF800, 0, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 71, 256, 256, blocks}})), 0xFFFF0000u);
}

TEST(AverageColor, Nothing) {
    std::string_view why;
    // A BC1 block has eight bytes, so seven bytes hold none. Each kind of failure returns 0 and is
    // told apart only by its reason.
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 71, 4, 4, Bytes(7)}}), &why), 0u);
    EXPECT_EQ(why, "the texture holds no whole block");
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 28, 4, 4, Bytes(64)}}), &why), 0u);
    EXPECT_EQ(why, "the texture is neither BC1 nor BC7");
    const auto clear = ArtWriter::SolidBc7(10, 10, 10, 0);
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({{u"t", 98, 4, 4, Bytes(clear.begin(), clear.end())}}), &why), 0u);
    EXPECT_EQ(why, "the texture is wholly transparent");
    EXPECT_EQ(AverageColor(ArtWriter::Tpf({}), &why), 0u);
    EXPECT_EQ(AverageColor({}), 0u);
}

// ---- light gain ----

// Runs in a child process with the environment under test (the gain is read once).
TEST(LightGainChild, Reports) {
    const char* expected = std::getenv("QM_TEST_EXPECT_GAIN");
    // In a normal run of the whole test program this variable is not set, and there is nothing to
    // compare with.
    if (!expected) {
        GTEST_SKIP() << "run by LightGain.FromTheEnvironment";
    }
    EXPECT_FLOAT_EQ(LightGain(), std::strtof(expected, nullptr));
    // The second call shows that the remembered value is the same as the first answer.
    EXPECT_FLOAT_EQ(LightGain(), std::strtof(expected, nullptr));
}

TEST(LightGain, FromTheEnvironment) {
    // Each pair is the setting and the expected gain. Unset gives the default 3. Otherwise the
    // leading number counts, so 1.5x gives 1.5, and text without a number gives 0 and not the
    // default.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "3"}, {"0", "0"}, {"2.5", "2.5"}, {"abc", "0"}, {"1.5x", "1.5"},
    };
    for (const auto& [value, expected] : cases) {
        QmTest::ProcessOptions options;
        options.set_env["QM_TEST_EXPECT_GAIN"] = expected;
        if (value) {
            options.set_env["QM_MAP_LIGHT_GAIN"] = value;
        } else {
            // The test program may itself have been started with this variable, and the child
            // would inherit it.
            options.unset_env.push_back("QM_MAP_LIGHT_GAIN");
        }
        // The child is this same test program, started again with a filter for the one test above.
        // A fresh process is needed for each value because a process keeps the first gain it read.
        const auto result =
            QmTest::RunProcess({"/proc/self/exe", "--gtest_filter=LightGainChild.Reports"}, options);
        EXPECT_EQ(result.exit_code, 0) << (value ? value : "unset") << "\n" << result.out;
        // The exit code is also 0 when the child test is skipped or the filter matches nothing.
        // Only this line shows that one test really ran and passed.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    }
}

// ---- floors ----

// A triangle through the origin whose normal is (sqrt(1 - s^2), s, 0): its
// vertical share is s.
std::vector<float> Slope(float share) {
    // The edges (0, 0, 1) and (share, -a, 0) have the cross product (a, share, 0), whose length is
    // 1 since a * a + share * share = 1. The share has to lie between -1 and 1, or the root is
    // NaN.
    const float a = std::sqrt(1 - share * share);
    return {0, 0, 0, 0, 0, 1, share, -a, 0};
}

TEST(Floors, KeepsWalkableTriangles) {
    const std::vector<float> floor = {0, 0, 0, 0, 0, 1, 1, 0, 0};    // normal up
    const std::vector<float> ceiling = {0, 0, 0, 1, 0, 0, 0, 0, 1};  // normal down
    // The normal is (sqrt(3), 1, 0) with length 2, so the vertical share is 1 / 2.
    const std::vector<float> sixty = {0, 0, 0, 0, 0, 1, 1, -std::sqrt(3.0f), 0};
    const std::vector<float> wall = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> repeated = {1, 1, 1, 1, 1, 1, 2, 0, 3};
    const std::vector<float> line = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    struct Case {
        const char* name;
        std::vector<float> triangle;
        bool kept;
    };
    // The limit lies between the shares 0.44 and 0.46. The sign of the normal does not matter, so
    // a ceiling is kept like a floor. The last two triangles have no area and a normal of length
    // zero, and they are dropped.
    const Case cases[] = {
        {"floor", floor, true},          {"ceiling", ceiling, true},
        {"60 degrees", sixty, true},     {"share 0.46", Slope(0.46f), true},
        {"share 0.44", Slope(0.44f), false}, {"share 0.3", Slope(0.3f), false},
        {"wall", wall, false},           {"two equal corners", repeated, false},
        {"corners on a line", line, false},
    };
    // Every triangle is first tested alone and then once more as part of one long list, which
    // shows that the kept ones stay in order and unchanged.
    std::vector<float> soup, expected;
    for (const Case& c : cases) {
        EXPECT_EQ(Floors(c.triangle).size(), c.kept ? 9u : 0u) << c.name;
        soup.insert(soup.end(), c.triangle.begin(), c.triangle.end());
        if (c.kept) {
            expected.insert(expected.end(), c.triangle.begin(), c.triangle.end());
        }
    }
    // Eight floats are one short of a triangle. They would form a flat floor if the missing
    // coordinate were read from beyond the end as 0.
    soup.insert(soup.end(), {0, 0, 0, 0, 0, 1, 1, 0});  // a trailing part is ignored
    EXPECT_EQ(Floors(soup), expected);
    EXPECT_TRUE(Floors({}).empty());
}

} // namespace
