// Finished charts: ".qmmap" bytes, cropping, halving, the storey queries,
// map names and surface colours.

#include <cstring>

#include <gtest/gtest.h>
#include <zlib.h>

#include "gpu/ui/map_charts.h"
#include "gpu/ui/map_source.h"

namespace {
namespace chart_cases {

using namespace QmMapArt;
using ByteVector = std::vector<std::uint8_t>;

// Checks what happens to a chart once it is finished: writing and reading its bytes, cropping,
// halving, and painting the floors a viewer sees below a roof. Sample charts are filled with
// numbered values so that a moved or lost element shows, and files are also put together by hand
// so that one field at a time can be made wrong. A storey cell covers 2 x 2 pixels and has one top
// height and three floor slots, with heights in tenths of a unit; the storey tests rely on this
// layout. The last tests cover map names and surface colours.
Chart Sample(bool storeys) {
    Chart c;
    c.width = 5;
    c.height = 3;
    c.origin_x = -12.5f;
    c.origin_z = 40.25f;
    c.scale = 2.0f;
    for (int i = 0; i < 5 * 3 * 4; ++i) {
        c.rgba.push_back(static_cast<std::uint8_t>(i * 7));
    }
    c.districts = {{0x80000001u, 1.5f, -2.5f}, {7, 3, 4}};
    if (storeys) {
        c.grid_width = 3;
        c.grid_height = 2;
        for (int i = 0; i < 6; ++i) {
            c.heights.push_back(static_cast<std::int16_t>(i * 100 - 300));
            for (int s = 0; s < 3; ++s) {
                c.floors.push_back(s == 2 ? Chart::kNoHeight : static_cast<std::int16_t>(i * 10 - s * 20));
                c.floor_colors.push_back(0xFF000000u | static_cast<std::uint32_t>(i * 0x10203 + s));
            }
        }
    }
    return c;
}

void Put32(ByteVector& b, std::size_t at, std::uint32_t v) {
    // The file stores numbers with the low byte first, whatever the machine's own order. The four
    // bytes are overwritten in place, so the buffer must already reach past them.
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

ByteVector Zlib(const ByteVector& data) {
    // compressBound gives the largest size the stream can need. compress2 then sets length to the
    // size it used, and the buffer is cut to that, because the file records the exact length.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    ByteVector out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(length);
    return out;
}

// A chart file put together field by field: header, pixel stream, labels
// (a count and whole records), the storey block.
struct FileParts {
    // The defaults make a file that loads: 2 x 1 pixels take 8 bytes, and one cell takes 2 for its
    // height, 3 x 2 for its floors and 3 x 4 for their colours, 20 together. The number of labels
    // claimed and the number written are separate, so that a file can promise more than it holds.
    std::uint32_t width = 2, height = 1;
    float scale = 1.0f;
    ByteVector pixels = ByteVector(8, 9);
    std::uint32_t label_count = 0;
    std::uint32_t labels_written = 0;
    std::uint32_t columns = 1, rows = 1;
    ByteVector grid = ByteVector(20, 1);
};

ByteVector Assemble(const FileParts& p) {
    // The header is 32 bytes: eight of magic, then width at 8, height at 12, scale at 24 and the
    // length of the pixel stream at 28. Bytes 16 to 23 stay zero.
    ByteVector b = {'Q', 'M', 'M', 'A', 'P', '9', 0, 0};
    b.resize(32);
    Put32(b, 8, p.width);
    Put32(b, 12, p.height);
    std::uint32_t s = 0;
    std::memcpy(&s, &p.scale, 4);
    Put32(b, 24, s);
    const ByteVector stream = Zlib(p.pixels);
    Put32(b, 28, static_cast<std::uint32_t>(stream.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    // Room for the count and the 12-byte records is added as zeros, then the count is written at
    // the start of that room, found by stepping back from the end. With two records 28 bytes are
    // added and the count lies 28 before the end.
    b.resize(b.size() + 4 + 12 * p.labels_written);
    Put32(b, b.size() - 4 - 12 * p.labels_written, p.label_count);
    const ByteVector grid = Zlib(p.grid);
    const std::size_t at = b.size();
    b.resize(at + 12);
    Put32(b, at, p.columns);
    Put32(b, at + 4, p.rows);
    Put32(b, at + 8, static_cast<std::uint32_t>(grid.size()));
    b.insert(b.end(), grid.begin(), grid.end());
    return b;
}

TEST(ChartFile, SavedChartsLoadEqual) {
    for (const bool storeys : {false, true}) {
        const Chart c = Sample(storeys);
        const ByteVector bytes = Save(c);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::memcmp(bytes.data(), "QMMAP9\0\0", 8), 0);
        const auto back = Load(bytes);
        ASSERT_TRUE(back) << storeys;
        EXPECT_EQ(*back, c) << storeys;
        EXPECT_EQ(back->grid_width, storeys ? 3 : 0);
        // Whatever follows the storey stream is ignored.
        ByteVector longer = bytes;
        longer.push_back(0x55);
        EXPECT_TRUE(Load(longer));
    }
    // The default parts must load, or the refusals in the next test would prove nothing about the
    // field each case changes.
    EXPECT_TRUE(Load(Assemble({})));
}

TEST(ChartFile, MalformedFilesLoadAsNothing) {
    const ByteVector good = Save(Sample(true));
    struct Case {
        const char* what;
        ByteVector bytes;
        bool loads;
    };
    // Builds a file that differs from a loading one in what the given function changes. The
    // streams are compressed after the change, so their stored lengths remain right.
    auto with = [](auto change) {
        FileParts p;
        change(p);
        return Assemble(p);
    };
    ByteVector non_zero = good;
    // Byte 7 is the last of the two zeros that belong to the eight-byte magic.
    non_zero[7] = 1;
    ByteVector stream_past = good;
    // The stream starts at byte 32, so size - 32 bytes are left in the file. A length of size - 31
    // claims one byte too many.
    Put32(stream_past, 28, static_cast<std::uint32_t>(good.size() - 31));
    // Where the width changes, the pixels change with it, so that the limit itself is tested and
    // not a wrong stream size. With two columns the 20 bytes of the grid are half of what is
    // needed. In the last case a label is claimed but not written, so the 12 bytes of the storey
    // header are taken for it and no valid block follows.
    const Case cases[] = {
        {"31 bytes", ByteVector(good.begin(), good.begin() + 31), false},
        {"non-zero after the magic", non_zero, false},
        {"width 0", with([](FileParts& p) { p.width = 0; p.pixels.clear(); }), false},
        {"width 8193", with([](FileParts& p) { p.width = 8193; p.pixels.assign(8193 * 4, 0); }), false},
        {"width 8192", with([](FileParts& p) { p.width = 8192; p.pixels.assign(8192 * 4, 0); }), true},
        {"scale 0", with([](FileParts& p) { p.scale = 0; }), false},
        {"scale NaN", with([](FileParts& p) { p.scale = std::nanf(""); }), false},
        {"pixel stream one byte short", with([](FileParts& p) { p.pixels.pop_back(); }), false},
        {"pixel stream one byte long", with([](FileParts& p) { p.pixels.push_back(0); }), false},
        {"pixel stream past the input", stream_past, false},
        {"three labels, two present", with([](FileParts& p) { p.label_count = 3; p.labels_written = 2; }), false},
        {"label count 0", with([](FileParts& p) { p.label_count = 0; }), true},
        {"two labels", with([](FileParts& p) { p.label_count = 2; p.labels_written = 2; }), true},
        {"columns 0 and any stream", with([](FileParts& p) { p.columns = 0; p.grid = {1, 2, 3}; }), true},
        {"columns 8193", with([](FileParts& p) { p.columns = 8193; }), false},
        {"rows 8193", with([](FileParts& p) { p.rows = 8193; }), false},
        {"storey stream short", with([](FileParts& p) { p.grid.pop_back(); }), false},
        {"storey stream damaged", with([](FileParts& p) { p.columns = 2; }), false},
        {"storey block cut", ByteVector(good.begin(), good.end() - 1), false},
        {"no storey block", with([](FileParts& p) { p.label_count = 1; }), false},
    };
    for (const Case& c : cases) {
        const auto chart = Load(c.bytes);
        EXPECT_EQ(chart.has_value(), c.loads) << c.what;
        // Zero columns mean a chart without storeys, so the three bytes that are no valid stream
        // do not matter. The file still says one row, but the loaded chart has to show zero for
        // both sizes.
        if (chart && std::string_view{c.what} == "columns 0 and any stream") {
            EXPECT_EQ(chart->grid_width, 0);
            EXPECT_EQ(chart->grid_height, 0);
            EXPECT_TRUE(chart->heights.empty());
        }
    }
}

Chart Transparent(std::int32_t w, std::int32_t h) {
    Chart c;
    c.width = w;
    c.height = h;
    c.scale = 4.0f;
    c.origin_x = 10.0f;
    c.origin_z = 20.0f;
    // With zero alpha throughout, the pixels a test sets are the only painted ones. The cast comes
    // first so that the product is not formed in 32 bits.
    c.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return c;
}

TEST(ChartCrop, KeepsAMarginOnEvenEdges) {
    Chart c = Transparent(100, 100);
    // The one painted pixel is at column 9, row 3. Six pixels of margin give a left edge of 3,
    // moved down to the even 2, and a right edge of 9 + 6 + 1 = 16: 14 wide. Above, the margin is
    // cut at row 0, and below it ends at 10.
    c.rgba[(3 * 100 + 9) * 4 + 3] = 200;
    c.grid_width = 50;
    c.grid_height = 50;
    c.heights.resize(2500);
    c.floors.assign(7500, Chart::kNoHeight);
    c.floor_colors.assign(7500, 0);
    // Cells carry their own index as height and as the colour of the third slot, so a copied cell
    // tells where it came from.
    for (std::size_t i = 0; i < 2500; ++i) {
        c.heights[i] = static_cast<std::int16_t>(i);
        c.floor_colors[3 * i + 2] = static_cast<std::uint32_t>(i);
    }
    const Chart out = Cropped(c);
    EXPECT_EQ(out.width, 14);
    EXPECT_EQ(out.height, 10);
    // Two columns cut off at 4 pixels per unit move the origin by 0.5. No rows are cut at the top,
    // where origin_z is measured, so it stays.
    EXPECT_FLOAT_EQ(out.origin_x, 10.0f + 2.0f / 4.0f);
    EXPECT_FLOAT_EQ(out.origin_z, 20.0f);
    EXPECT_EQ(out.rgba[(3 * 14 + 7) * 4 + 3], 200);
    // An even edge never splits a cell of two pixels, so the cells can be copied whole: 14 x 10
    // pixels make 7 x 5 cells, starting at source column 1.
    EXPECT_EQ(out.grid_width, 7);
    EXPECT_EQ(out.grid_height, 5);
    EXPECT_EQ(out.heights[0], 1);           // source cell (1, 0)
    EXPECT_EQ(out.heights[7 + 2], 50 + 3);  // source cell (3, 1)
    EXPECT_EQ(out.floor_colors[3 * 8 + 2], 52u);

    // Without a painted pixel there is nothing to crop to, and the chart comes back unchanged.
    const Chart blank = Transparent(30, 20);
    EXPECT_EQ(Cropped(blank), blank);
}

TEST(ChartHalve, WeighsByAlpha) {
    Chart c = Transparent(5, 3);
    c.districts = {{3, 1, 2}};
    auto px = [&](int col, int row) { return c.rgba.data() + (row * 5 + col) * 4; };
    std::memcpy(px(0, 0), "\x50\x60\x70\xff", 4);
    std::memcpy(px(2, 0), "\x10\x20\x30\xff", 4);
    std::memcpy(px(3, 0), "\x30\x40\x50\xff", 4);
    std::memcpy(px(2, 1), "\x10\x20\x30\xff", 4);
    std::memcpy(px(3, 1), "\x30\x40\x50\xff", 4);
    std::memcpy(px(4, 0), "\xff\xff\xff\xff", 4);  // last column: unused
    std::memcpy(px(0, 2), "\xff\xff\xff\xff", 4);  // last row: unused
    // Colours are weighted by alpha, so transparent neighbours do not darken them: the first block
    // keeps 50 60 70 and only its alpha falls to 255 / 4, rounded to 64. The second block is
    // opaque and averages 10 and 30 to 20. Of 5 x 3 pixels the odd column and row are dropped.
    const Chart out = Halved(c);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 1);
    EXPECT_FLOAT_EQ(out.scale, 2.0f);
    EXPECT_EQ(out.districts, c.districts);
    EXPECT_EQ(out.grid_width, 0);
    const ByteVector expect = {0x50, 0x60, 0x70, 64, 0x20, 0x30, 0x40, 255};
    EXPECT_EQ(out.rgba, expect);
    // One pixel wide or high: the pixel stands in for its missing neighbours.
    Chart thin = Transparent(1, 1);
    std::memcpy(thin.rgba.data(), "\x11\x22\x33\x80", 4);
    const ByteVector one = {0x11, 0x22, 0x33, 0x80};
    EXPECT_EQ(Halved(thin).rgba, one);
}

// A chart of 20 x 20 pixels (10 x 10 cells) at scale 1 from origin (0, 20).
Chart Grid(std::int16_t top) {
    // The origin's z stays at 20 from Transparent, so world z 20 is the top edge and z falls by
    // one per row.
    Chart c = Transparent(20, 20);
    c.scale = 1.0f;
    c.origin_x = 0.0f;
    c.grid_width = 10;
    c.grid_height = 10;
    c.heights.assign(100, top);
    c.floors.assign(300, Chart::kNoHeight);
    c.floor_colors.assign(300, 0);
    return c;
}

TEST(ChartStoreys, UnderRoofCountsFiveOfNine) {
    // The point (10.5, y 0, z 9.5) falls in pixel (10, 10); threshold 30.
    struct Case {
        int higher;
        std::int16_t height;
        bool under;
    };
    // A roof has to be more than three units above the viewer: with the viewer at 0, 31 counts and
    // 30 does not. A cell without a height does not count either, even if the nine samples are of
    // that kind.
    const Case cases[] = {{4, 31, false}, {5, 31, true}, {9, 30, false}, {9, Chart::kNoHeight, false}};
    for (const Case& k : cases) {
        Chart c = Grid(0);
        int marked = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                // Marks the first cells of the 3 x 3 block around cell (5, 5) in reading order,
                // until the wanted number is reached.
                if (marked++ < k.higher) {
                    c.heights[static_cast<std::size_t>((5 + dr) * 10 + 5 + dc)] = k.height;
                }
            }
        }
        EXPECT_EQ(UnderRoof(c, 10.5f, 0.0f, 9.5f), k.under) << k.higher << " " << k.height;
    }
    EXPECT_FALSE(UnderRoof(Grid(500), -100.0f, 0.0f, 500.0f));  // outside the grid
    // In the corner five of the nine samples fall outside the grid and do not count, so the four
    // high ones inside are too few. The next point lies in cell (1, 1), where the nine are inside.
    EXPECT_FALSE(UnderRoof(Grid(500), 0.5f, 0.0f, 19.5f));      // corner: only 4 samples inside
    EXPECT_TRUE(UnderRoof(Grid(500), 2.5f, 0.0f, 17.5f));
}

TEST(ChartStoreys, ShownHeight) {
    struct Case {
        const char* what;
        std::int16_t top;
        std::array<std::int16_t, 3> floors;
        float y;
        std::int16_t shown;
    };
    // Floors up to 1.5 above the viewer can be shown, here up to 45, and the highest of them is
    // taken: 40, not 80. It must also lie well below the top: under a top of 60 it is only two
    // units down, so the top stays. An empty first slot ends the search, even with numbers after
    // it.
    const Case cases[] = {
        {"floor under a roof", 90, {80, 40, Chart::kNoHeight}, 3.0f, 40},
        {"floor near the top", 60, {55, 40, Chart::kNoHeight}, 3.0f, 60},
        {"every floor above", 90, {80, 60, 50}, 3.0f, 90},
        {"no floors", 90, {Chart::kNoHeight, 10, 10}, 3.0f, 90},
        {"no height", Chart::kNoHeight, {10, 0, 0}, 3.0f, Chart::kNoHeight},
        {"NaN viewer", 90, {10, 0, 0}, std::nanf(""), 90},
    };
    for (const Case& k : cases) {
        Chart c = Grid(k.top);
        std::copy(k.floors.begin(), k.floors.end(), c.floors.begin() + 3 * 12);
        EXPECT_EQ(ShownHeight(c, 12, k.y), k.shown) << k.what;
    }
}

TEST(ChartStoreys, FloorViewPaintsHiddenFloorsWithEdges) {
    // Neighbouring floors get an edge between them when they differ by more than 1.2 units, so a
    // step of 12 tenths must not show one and 13 must.
    for (const int step : {12, 13}) {
        Chart c = Grid(200);
        // Left half floor 40, right half floor 40 + step; the viewer at 3.0 (B 45 + step).
        for (int j = 0; j < 10; ++j) {
            for (int i = 0; i < 10; ++i) {
                const std::size_t cell = static_cast<std::size_t>(j * 10 + i);
                c.floors[3 * cell] = static_cast<std::int16_t>(i < 5 ? 40 : 40 + step);
                c.floor_colors[3 * cell] = 0xFF64C8FAu;  // 100, 200, 250
            }
        }
        c.heights[99] = 70;  // floor 53 or 52 within 2.5 units of the top: not painted
        ByteVector rgba = c.rgba;
        // The viewer rises with the step, so that the right half stays within reach: with a step
        // of 12 the limit is 57 and the floor 52.
        FloorView(c, 3.0f + step / 10.0f, rgba.data());
        auto at = [&](int col, int row) { return rgba.data() + (row * 20 + col) * 4; };
        const ByteVector plain = {100, 200, 250, 255};
        const ByteVector edge = {56, 80, 90, 255};
        auto is = [&](int col, int row, const ByteVector& want) {
            return ByteVector(at(col, row), at(col, row) + 4) == want;
        };
        EXPECT_TRUE(is(4, 4, plain)) << step;
        EXPECT_TRUE(is(0, 4, edge)) << step;       // the chart's edge
        // Columns 9 and 10 are the pixels on either side of the border between cells 4 and 5. The
        // edge is one pixel wide on each side, so column 11 is plain again.
        EXPECT_TRUE(is(9, 4, step == 13 ? edge : plain)) << step;
        EXPECT_TRUE(is(10, 4, step == 13 ? edge : plain)) << step;
        EXPECT_TRUE(is(11, 4, plain)) << step;
        EXPECT_TRUE(is(19, 19, {0, 0, 0, 0})) << step;
    }
    // Without storeys nothing is painted.
    Chart none = Transparent(4, 4);
    // This chart has no storey vectors to read, so the call has to leave the buffer as it was.
    ByteVector rgba = none.rgba;
    FloorView(none, 0, rgba.data());
    EXPECT_EQ(rgba, none.rgba);
}

TEST(ChartNames, MapNameOfAnId) {
    // The top byte gives the first number and the next byte the second, both in decimal: 0x18 is
    // 24. The low 16 bits are ignored, and numbers are padded to two digits but not cut, as 255
    // shows.
    EXPECT_EQ(MapNameOf(0x18000000), "m24_00_00_00");
    EXPECT_EQ(MapNameOf(0x1801FFFF), "m24_01_00_00");
    EXPECT_EQ(MapNameOf(0x15010000), "m21_01_00_00");
    EXPECT_EQ(MapNameOf(0xFFFF0000), "m255_255_00_00");
}

std::shared_ptr<const Texture> Flat(std::uint32_t texel) {
    auto t = std::make_shared<Texture>();
    t->width = 1;
    t->height = 1;
    t->pixels = {texel};
    return t;
}

TEST(ChartSurfaces, SurfaceColor) {
    const float uv[4] = {0.3f, 0.6f, 0.2f, 0.9f};
    ::setenv("QM_MAP_LIGHT_GAIN", "3", 1);
    // The colours below depend on the gain, so the test ends here if the setting did not take
    // effect. The variable remains set for the rest of the process.
    ASSERT_FLOAT_EQ(LightGain(), 3.0f);
    struct Case {
        const char* what;
        Surface surface;
        std::uint32_t colour;
    };
    // The textures are base, second, mask and light. Grey light at gain 3 gives 128 / 255 x 3 =
    // 1.5, which is held at full white. The mask's red, 128 / 255, is the share of the second
    // texture: 200 x 0.502 = 100, or 0x64. Without a mask the second texture has no share.
    const Case cases[] = {
        {"white base, grey light", {Flat(0xFFFFFFFF), nullptr, nullptr, Flat(0xFF808080)}, 0xFFFFFFFFu},
        {"black light", {Flat(0xFFFFFFFF), nullptr, nullptr, Flat(0xFF000000)}, 0xFF000000u},
        {"base only", {Flat(0xFF123456)}, 0xFF123456u},
        {"second over base by the mask", {Flat(0xFF000000), Flat(0xFFC8C8C8), Flat(0xFF800000)}, 0xFF646464u},
        {"second without a mask", {Flat(0xFF101010), Flat(0xFFC8C8C8)}, 0xFF101010u},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SurfaceColor(k.surface, uv), k.colour) << k.what;
    }
}

} // namespace chart_cases
} // namespace
