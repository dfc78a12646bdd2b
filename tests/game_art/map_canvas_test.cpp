// The chart canvas: sizing, storey floors, walkable and visible triangles,
// joining canvases, and the composition of the chart; play areas, placement
// and the models charts leave out.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "gpu/ui/map_canvas.h"

namespace {
namespace canvas_cases {

using namespace QmMapArt;
// Checks how triangles become canvas pixels and storey floors, and how Finish composes these into
// a chart. Walkable triangles mark pixels and add floor levels; drawn triangles set pixel heights,
// shades and colours and are matched against the levels already present, so floors go in before
// the surfaces that lie on them. Canvas heights are floats in world units, with minus infinity for
// none, while floor tops and chart heights are whole tenths of a unit. The last tests check the
// play area, the placing of pieces and the skipping of models on plain vectors, without a canvas.
constexpr float kNone = -std::numeric_limits<float>::infinity();

// A canvas of w x h pixels at scale 1: pixel (c, r) shows world x c + 0.5, z h - r - 0.5.
Canvas Pixels(int w, int h) {
    // The area's fifth value is its top height, kept far above the heights used here. At scale 1
    // the size limit of 6144 does not come into play, so a test can name a pixel by its world
    // position.
    return Canvas(PlayArea{0, static_cast<float>(w), 0, static_cast<float>(h), 100}, 1.0f, 6144);
}

// Two triangles over the world rectangle [x0, x1] x [z0, z1] at height y.
std::vector<float> Quad(float x0, float z0, float x1, float z1, float y) {
    // The triangles share the diagonal from (x0, z0) to (x1, z1) and give 18 floats, nine per
    // triangle, so a caller passes two colour codes with them. The corner order makes the normal
    // point down, which is harmless because floors are shaded alike from both sides.
    return {x0, y, z0, x1, y, z0, x1, y, z1, x0, y, z0, x1, y, z1, x0, y, z1};
}

TEST(Canvas, SizeFollowsTheAreaAndTheLimits) {
    struct Case {
        PlayArea area;
        float largest_scale;
        int largest_size;
        float scale;
        int width, height;
    };
    // The scale is the requested one unless the longer side would pass the size limit. In the
    // second row 1000 units have to fit 1024 pixels, so the scale drops to 1.024 and the depth
    // becomes 250 x 1.024 = 256. The last row asks for 100000 pixels but is held to 6144, which
    // gives 6144 / 1000000 = 0.006144.
    const Case cases[] = {
        {{0, 1000, 0, 250, 0}, 6, 6144, 6.0f, 6000, 1500},
        {{0, 1000, 0, 250, 0}, 6, 1024, 1.024f, 1024, 256},
        {{5, 5, 7, 7, 0}, 6, 6144, 6.0f, 6, 6},          // one point: one unit
        {{5, 5, 7, 7, 0}, 6, 0, 1.0f, 1, 1},             // largest size below 1
        {{0, 1e6f, 0, 1e6f, 0}, 6, 100000, 0.006144f, 6144, 6144},  // past the largest size
    };
    for (const Case& c : cases) {
        const Canvas canvas(c.area, c.largest_scale, c.largest_size);
        EXPECT_FLOAT_EQ(canvas.scale, c.scale) << c.largest_size;
        EXPECT_EQ(canvas.width, c.width) << c.largest_size;
        EXPECT_EQ(canvas.height, c.height) << c.largest_size;
        // A floor cell covers 2 x 2 pixels and an odd last column still needs a cell, hence the
        // rounding up. The vector holds three height slots per cell.
        EXPECT_EQ(canvas.floor_columns, (c.width + 1) / 2);
        EXPECT_EQ(canvas.floor_heights->size(), 3u * canvas.floor_columns * canvas.floor_rows);
        // The origin is the top left corner of the picture: x grows with the column, but z falls
        // as the row grows, so the largest z belongs to row 0.
        EXPECT_EQ(canvas.origin_x, c.area.min_x);
        EXPECT_EQ(canvas.origin_z, c.area.max_z);
    }
}

TEST(Canvas, StoreyFloorsMergeSortAndDrop) {
    struct Case {
        std::vector<float> added;
        std::array<float, 3> slots;
    };
    // Slots run from the highest floor to the lowest, whatever the order of adding. Levels 1.5
    // apart become one floor at the higher height, while levels 2 apart stay separate. In the last
    // row the slots are full with 30, 20, 10 when 15 arrives; it ranks above 10, so 10 is lost.
    const Case cases[] = {
        {{10.0f, 11.5f}, {11.5f, kNone, kNone}},
        {{11.5f, 10.0f}, {11.5f, kNone, kNone}},
        {{10.0f, 12.0f}, {12.0f, 10.0f, kNone}},
        {{10.0f, 20.0f, 30.0f, 5.0f}, {30.0f, 20.0f, 10.0f}},   // a fourth below is dropped
        {{10.0f, 20.0f, 30.0f, 40.0f}, {40.0f, 30.0f, 20.0f}},  // one above pushes the lowest out
        {{10.0f, 30.0f, 20.0f}, {30.0f, 20.0f, 10.0f}},
        {{30.0f, 10.0f, 20.0f, 15.0f}, {30.0f, 20.0f, 15.0f}},
    };
    for (const Case& c : cases) {
        Canvas canvas = Pixels(4, 4);
        for (const float h : c.added) {
            canvas.AddLevel(3, h);
        }
        // Cell 3 owns the slots 3 x 3 to 3 x 3 + 2, that is 9 to 11.
        const std::vector<float>& f = *canvas.floor_heights;
        EXPECT_EQ((std::array<float, 3>{f[9], f[10], f[11]}), c.slots) << c.added.size() << " " << c.added[0];
    }
    // A 4 x 4 canvas has four cells, so index 99 must not be written through. A NaN has no place
    // in the slot order and has to leave the slot empty.
    Canvas canvas = Pixels(4, 4);
    canvas.AddLevel(99, 1.0f);  // past the grid: nothing
    canvas.AddLevel(0, std::nanf(""));
    EXPECT_EQ((*canvas.floor_heights)[0], kNone);
}

TEST(Canvas, WalkableTrianglesMarkPixelsAndFloors) {
    Canvas canvas = Pixels(8, 8);
    // One pixel row (row 1, z 6..7), columns 1..5, rising to 3 at its far corner.
    canvas.AddWalkable(std::vector<float>{1.2f, 1.0f, 6.9f, 5.8f, 3.0f, 6.5f, 1.2f, 2.0f, 6.1f});
    EXPECT_TRUE(canvas.has_walkable);
    // Row 1 starts at index 8 and its pixel centres lie at z 6.5. On that line the triangle spans
    // x 1.2 to 5.8, which takes in the centres 1.5 to 5.5, so columns 1 to 5 are marked.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(canvas.walkable[8 + c], c >= 1 && c <= 5) << c;
    }
    // The floor takes the height of the triangle's highest corner, not the height interpolated at
    // the pixel. Near column 1 the slope is only about 1.6 high, yet the cell gets 3.
    EXPECT_EQ((*canvas.floor_heights)[3 * 0], 3.0f);  // cell (0, 0) has column 1
    EXPECT_EQ((*canvas.floor_heights)[3 * 2], 3.0f);  // cell (2, 0) has columns 4, 5

    // In pixels the triangle (0, 0), (10.7, 0), (0, 10.7): the centre (6.5, 4.5)
    // has the weight 1 - 11 / 10.7 = -0.028 for the first corner.
    Canvas edge = Pixels(16, 16);
    edge.AddWalkable(std::vector<float>{0, 2.0f, 16.0f, 10.7f, 2.0f, 16.0f, 0, 2.0f, 16.0f - 10.7f});
    // A centre slightly outside still counts as walkable, so that thin gaps between neighbouring
    // triangles do not leave unmarked pixels. The weight -0.028 is within the tolerance; one
    // column further on, 1 - 12 / 10.7 = -0.12 is not.
    EXPECT_EQ(edge.walkable[4 * 16 + 6], 1);
    EXPECT_EQ(edge.walkable[4 * 16 + 7], 0);  // weight -0.12
    // The tolerance holds for the walkable mark but not for the floor. Pixel (6, 4) is marked
    // above, yet its cell (3, 2) gets no level because the pixel's centre is outside the triangle.
    EXPECT_EQ((*edge.floor_heights)[3 * (2 * 8 + 2)], 2.0f);  // cell (2, 2) holds inside pixels
    EXPECT_EQ((*edge.floor_heights)[3 * (2 * 8 + 3)], kNone);  // cell (3, 2) only the one outside
}

TEST(Canvas, SlopeLight) {
    struct Case {
        const char* what;
        std::vector<float> triangle;
        std::uint8_t shade;
    };
    // Floors get the same shade for both corner orders, whereas for a wall the order decides which
    // side faces the light: the side towards -x is lit and the side towards +x is dark. Seen from
    // above a wall has no area, as its corners share x 4, but it must still cover some pixels.
    const Case cases[] = {
        {"floor facing up", {1, 0, 7, 7, 0, 7, 1, 0, 1}, 199},
        {"floor facing down", {1, 0, 7, 1, 0, 1, 7, 0, 7}, 199},
        {"wall facing +x", {4, 0, 1, 4, 9, 7, 4, 0, 7}, 0},
        {"wall facing -x", {4, 0, 1, 4, 0, 7, 4, 9, 7}, 115},
    };
    for (const Case& c : cases) {
        Canvas canvas = Pixels(8, 8);
        canvas.Add(c.triangle, std::vector<std::uint32_t>{0xFF112233u}, {});
        // No case expects shade 1, so a triangle that draws nothing cannot pass by chance. The
        // shade of the last drawn pixel is compared after the loop, while the colour is checked at
        // each drawn pixel.
        std::uint8_t shade = 1;
        bool drawn = false;
        for (std::size_t i = 0; i < canvas.pixel_heights.size(); ++i) {
            if (std::isfinite(canvas.pixel_heights[i])) {
                drawn = true;
                shade = canvas.pixel_shades[i];
                EXPECT_EQ(canvas.pixel_colors[i], 0xFF112233u) << c.what;
            }
        }
        EXPECT_TRUE(drawn) << c.what;
        EXPECT_EQ(shade, c.shade) << c.what;
    }
}

std::shared_ptr<const Texture> FlatTexture(std::uint32_t texel) {
    // With a single texel, sampling gives the same colour at whatever texture coordinates the
    // triangle carries, so the tests need not work out positions in the texture.
    auto t = std::make_shared<Texture>();
    t->width = 1;
    t->height = 1;
    t->pixels = {texel};
    return t;
}

TEST(Canvas, TexturedTrianglesDiscardThinAlpha) {
    struct Case {
        std::uint32_t texel;
        bool with_base;
        bool drawn;
        std::uint32_t colour;
    };
    // The two alphas sit on either side of the cut: 0x5F is discarded and 0x60 is drawn. A texel
    // that passes is stored opaque, so 0x60405060 becomes 0xFF405060.
    const Case cases[] = {
        {0x5F405060u, true, false, 0},
        {0x60405060u, true, true, 0xFF405060u},
        {0, false, true, 0},  // no base: drawn without a colour of its own
    };
    for (const Case& c : cases) {
        Canvas canvas = Pixels(8, 8);
        auto surface = std::make_shared<Surface>();
        if (c.with_base) {
            surface->base = FlatTexture(c.texel);
        }
        // The code 0x01000004 has to arrive here as 4: its top byte marks a surface and is not
        // part of the index. The lambda refers to the local surface, so it may be called only
        // within this pass of the loop.
        canvas.surface_at = [&](std::uint32_t i) { return i == 4 ? surface : nullptr; };
        // Cell 0 needs a floor before Add runs, because Add records a floor top only for a surface
        // close to a known level. Here the surface lies 0.5 above the floor, which is stored as 5
        // tenths.
        canvas.AddLevel(0, 0.0f);
        // Each of the two triangles takes 12 texture values, two coordinate pairs for each of its
        // three corners, which makes 24.
        canvas.Add(Quad(0, 0, 8, 8, 0.5f), std::vector<std::uint32_t>{0x01000004u, 0x01000004u},
                   std::vector<float>(24, 0.5f));
        EXPECT_EQ(std::isfinite(canvas.pixel_heights[0]), c.drawn) << std::hex << c.texel;
        EXPECT_EQ(canvas.pixel_colors[0], c.colour) << std::hex << c.texel;
        EXPECT_EQ(canvas.floor_tops[0], c.drawn ? 5 : Canvas::kNoTop) << std::hex << c.texel;
    }
}

TEST(Canvas, FloorTopsLieJustAboveTheFloor) {
    struct Case {
        float surface;
        std::int16_t top;
    };
    // For a floor at 10 a surface 1.2 above or 0.4 below is accepted, but 1.5 above and 0.5 below
    // are already too far. An accepted height is stored in tenths, so 11.2 becomes 112.
    const Case cases[] = {{11.0f, 110}, {11.2f, 112}, {11.5f, Canvas::kNoTop}, {9.6f, 96}, {9.5f, Canvas::kNoTop}};
    for (const Case& c : cases) {
        Canvas canvas = Pixels(4, 4);
        canvas.AddLevel(0, 10.0f);
        // The rectangle covers x 0 to 2 and z 2 to 4, which are columns 0 and 1 of rows 0 and 1:
        // exactly the pixels of cell 0.
        canvas.Add(Quad(0, 2, 2, 4, c.surface), std::vector<std::uint32_t>{0xFF010203u, 0xFF010203u}, {});
        EXPECT_EQ(canvas.floor_tops[0], c.top) << c.surface;
        EXPECT_EQ(canvas.floor_top_colors[0], c.top == Canvas::kNoTop ? 0u : 0xFF010203u) << c.surface;
    }
}

TEST(Canvas, MergeJoinsSameSizedCanvases) {
    Canvas a = Pixels(4, 4);
    Canvas b(a);
    // This compares the pointers, not the heights: a copied canvas refers to the same floor
    // vector, while its pixels are its own.
    EXPECT_EQ(a.floor_heights, b.floor_heights);  // copies share floors
    b.Add(Quad(0, 0, 4, 4, 3.0f), std::vector<std::uint32_t>{0xFFAA0000u, 0xFFAA0000u}, {});
    b.AddWalkable(Quad(0, 0, 1, 1, 0.0f));
    Canvas other = Pixels(6, 4);
    other.Add(Quad(0, 0, 6, 4, 9.0f), {}, {});
    // A canvas of another size has no matching pixels, so merging it must change nothing. The
    // height 9 would show in pixel 0 if it were taken over.
    a.Merge(other);
    EXPECT_FALSE(std::isfinite(a.pixel_heights[0]));
    a.Merge(b);
    EXPECT_EQ(a.pixel_heights[0], 3.0f);
    EXPECT_EQ(a.pixel_colors[5], 0xFFAA0000u);
    EXPECT_TRUE(a.has_walkable);
    // The walkable square covers world x 0 to 1 and z 0 to 1, the bottom left pixel, whose index
    // is 3 x 4 + 0 = 12.
    EXPECT_EQ(a.walkable[12], 1);

    Canvas c = Pixels(4, 4);
    Canvas d = Pixels(4, 4);
    d.AddLevel(1, 4.0f);
    c.AddLevel(1, 8.0f);
    // Slots are joined by position and not re-sorted. Cell 1 holds 8 in its first slot, so the
    // other canvas's 4 from the same slot is dropped instead of moving to the second one, as
    // AddLevel would place it. Cell 0 is empty in c and later takes 2 from d.
    c.Merge(d);  // not shared: empty slots take the other's
    EXPECT_EQ((*c.floor_heights)[3], 8.0f);
    EXPECT_EQ((*c.floor_heights)[4], kNone);
    d.AddLevel(0, 2.0f);
    c.Merge(d);
    EXPECT_EQ((*c.floor_heights)[0], 2.0f);
    Canvas e = Pixels(4, 4);
    // Sharing swaps in the other canvas's vector when the sizes agree. With 6 x 6 against 4 x 4
    // pixels the cell indices would mean other places, so f keeps its own floors.
    e.ShareFloors(d);
    EXPECT_EQ(e.floor_heights, d.floor_heights);
    Canvas f = Pixels(6, 6);
    f.ShareFloors(d);
    EXPECT_NE(f.floor_heights, d.floor_heights);
}

// ---- composition ----

// A flat canvas: every pixel at height `y` with shade 128 and no colour.
Canvas Flat(int w, int h, float y) {
    // Heights and shades are written straight into the vectors, past Add, so the canvas has
    // neither floors nor walkable pixels until a test adds them.
    Canvas canvas = Pixels(w, h);
    std::fill(canvas.pixel_heights.begin(), canvas.pixel_heights.end(), y);
    std::fill(canvas.pixel_shades.begin(), canvas.pixel_shades.end(), std::uint8_t{128});
    return canvas;
}

const std::uint8_t* PixelOf(const Chart& c, int column, int row) {
    // The chart stores rows from the top, four bytes per pixel in the order red, green, blue,
    // alpha. The index uses the chart's own width, which may be smaller than the canvas's after
    // cropping. There is no range check, and the pointer is valid only while the chart lives.
    return c.rgba.data() + (static_cast<std::size_t>(row) * c.width + column) * 4;
}

TEST(ChartComposition, NoSampledHeightGivesABlankChart) {
    Canvas canvas = Pixels(8, 8);
    // Finish looks at a sample of the pixels to find the heights, and these five are not in it.
    // The canvas thus has some heights and still gives a blank chart, which keeps its full 8 x 8
    // size (256 zero bytes) and has no storey grid.
    for (const int i : {1, 2, 3, 5, 18}) {
        canvas.pixel_heights[i] = 4.0f;
    }
    const Chart chart = canvas.Finish();
    EXPECT_EQ(chart.width, 8);
    EXPECT_EQ(chart.height, 8);
    EXPECT_EQ(chart.rgba, std::vector<std::uint8_t>(256, 0));
    EXPECT_EQ(chart.grid_width, 0);
}

TEST(ChartComposition, OnlyNearWalkableGroundIsPainted) {
    Canvas canvas = Flat(40, 4, 0.0f);
    canvas.AddWalkable(std::vector<float>{0.1f, 0, 3.9f, 0.9f, 0, 3.9f, 0.5f, 0, 3.1f});  // pixel (0, 0)
    const Chart chart = canvas.Finish();
    EXPECT_EQ(chart.width, 19);  // cropped to 12 + 6 + 1
    // Painting reaches 12 pixels from walkable ground, measured as a straight distance. Pixel (11,
    // 1) is sqrt(122) = 11.05 away and painted; (12, 1) is sqrt(145) = 12.04 away and stays
    // transparent.
    EXPECT_EQ(PixelOf(chart, 12, 0)[3], 255);
    EXPECT_EQ(PixelOf(chart, 13, 0)[3], 0);
    EXPECT_EQ(PixelOf(chart, 11, 1)[3], 255);
    EXPECT_EQ(PixelOf(chart, 12, 1)[3], 0);

    // Without walkable pixels there is nothing to measure the distance from, so the whole canvas
    // is painted.
    const Chart everywhere = Flat(40, 4, 0.0f).Finish();
    for (std::size_t i = 3; i < everywhere.rgba.size(); i += 4) {
        EXPECT_EQ(everywhere.rgba[i], 255);
    }
}

TEST(ChartComposition, GrainStaysWithinItsRange) {
    const Chart chart = Flat(16, 16, 0.0f).Finish();
    // The ramp's low colour under shade 128.
    const float light = 128 * 0.62f / 255 + 0.5f;
    // The light is about 0.811, so red is 84 x 0.811 = 68.1. Grain moves a channel by at most 1.5,
    // and storing it as a byte cuts off the fraction, so the lower bound is rounded down: red may
    // lie between 66 and 69.
    const float base[3] = {84 * light, 70 * light, 54 * light};
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            for (int k = 0; k < 3; ++k) {
                const float v = PixelOf(chart, c, r)[k];
                EXPECT_GE(v, std::floor(base[k] - 1.5f)) << c << " " << r;
                EXPECT_LE(v, base[k] + 1.5f) << c << " " << r;
            }
        }
    }
}

TEST(ChartComposition, OnlyWarmNearLightsGlow) {
    // One unlit chart serves for the four cases. Comparing it byte by byte works only because the
    // grain is repeatable: the same canvas has to give the same pixels each time.
    const Chart dark = Flat(16, 16, 0.0f).Finish();
    struct Case {
        const char* what;
        std::uint32_t colour;
        float radius;
        bool glows;
    };
    // A light glows when its colour has more red than blue and its radius is small. Warm is 255
    // red against 128 blue; blue has this reversed, and in grey the channels are equal. The last
    // case differs from the first by its radius alone.
    const Case cases[] = {
        {"warm", 0xFFFFC080u, 5, true},
        {"blue", 0xFF8080FFu, 5, false},
        {"grey", 0xFF808080u, 5, false},
        {"radius 25", 0xFFFFC080u, 25, false},
    };
    for (const Case& c : cases) {
        Canvas canvas = Flat(16, 16, 0.0f);
        canvas.lights.push_back({{8.0f, 1.0f, 8.0f}, c.colour, c.radius, 2.0f});
        const Chart lit = canvas.Finish();
        EXPECT_EQ(lit.rgba != dark.rgba, c.glows) << c.what;
        if (c.glows) {
            EXPECT_GT(PixelOf(lit, 8, 8)[0], PixelOf(dark, 8, 8)[0] + 50) << c.what;
        }
    }
}

TEST(ChartComposition, ShadowsFallExceptInObliqueViews) {
    // A block of height 50 stands in the top left corner. Shadows fall down and to the right, so
    // pixel (6, 6), on the diagonal through the block, is shaded. The diagonal from (9, 2) leaves
    // the canvas at (7, 0) without meeting the block.
    Canvas canvas = Flat(10, 10, 0.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            canvas.pixel_heights[static_cast<std::size_t>(r) * 10 + c] = 50.0f;
        }
    }
    Canvas oblique(canvas);
    oblique.oblique = true;
    const Chart lit = oblique.Finish();
    const Chart shaded = canvas.Finish();
    // Both charts have the same ground colour here, so dividing them leaves the shadow factor. The
    // tolerance covers the rounding to whole bytes: one step in about 68 is 0.015.
    const float ratio = static_cast<float>(PixelOf(shaded, 6, 6)[0]) / PixelOf(lit, 6, 6)[0];
    EXPECT_NEAR(ratio, 0.72f, 0.03f);
    EXPECT_EQ(PixelOf(shaded, 9, 2)[0], PixelOf(lit, 9, 2)[0]);  // nothing higher up-left
}

TEST(ChartComposition, AShortGradeScalesColours) {
    Canvas canvas = Flat(8, 8, 0.0f);
    const Chart plain = canvas.Finish();
    // Three values are too few for a colour table, so they are not looked up or used per channel:
    // red, green and blue are scaled by the same 0.87. Finish must leave the canvas unchanged, as
    // it runs a second time on it.
    canvas.grade = {1, 2, 3};
    const Chart graded = canvas.Finish();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(PixelOf(graded, 3, 3)[k], 0.87f * PixelOf(plain, 3, 3)[k], 2.0f) << k;
    }
}

TEST(ChartComposition, StoreyGrid) {
    Canvas canvas = Flat(4, 4, 5.0f);
    canvas.AddLevel(0, 2.0f);
    canvas.AddLevel(0, 4.5f);
    // Cell 0 holds the floors 4.5 and 2.0, so index 1 is the lower one. It gets a surface at 2.5
    // by hand, while slot 0 stays without a top; the two ways of colouring a floor are thus
    // compared within one cell.
    canvas.floor_tops[1] = 25;
    canvas.floor_top_shades[1] = 255;
    canvas.floor_top_colors[1] = 0xFF808080u;
    const Chart chart = canvas.Finish();
    ASSERT_EQ(chart.grid_width, 2);
    ASSERT_EQ(chart.grid_height, 2);
    EXPECT_EQ(chart.heights, std::vector<std::int16_t>(4, 50));
    EXPECT_EQ(chart.floors[0], 45);
    EXPECT_EQ(chart.floors[1], 20);
    EXPECT_EQ(chart.floors[2], Chart::kNoHeight);
    EXPECT_EQ(chart.floors[3], Chart::kNoHeight);
    // Slot 0 without a surface: shade 200 and the pure ramp (its low end).
    EXPECT_EQ(chart.floor_colors[0], 0xFF4C3F30u);
    EXPECT_NE(chart.floor_colors[1], chart.floor_colors[0]);
    EXPECT_EQ(chart.floor_colors[2], 0u);
}

// A small map: ground with a path, a two-storey house, a coloured tower, a
// ramp, walkable floors and a warm lamp. Its chart is compared with the
// picture checked in beside this test.
Chart SmallMap() {
    // 48 x 32 units at scale 2 give 96 x 64 pixels. The walkable floors go in first, because the
    // surfaces added later are matched against them, and the upper floor at height 4 lies exactly
    // on its level.
    Canvas canvas(PlayArea{0, 48, 0, 32, 60}, 2.0f, 6144);
    std::vector<float> walk = Quad(2, 2, 46, 30, 0.0f);
    const std::vector<float> upstairs = Quad(20, 10, 30, 20, 4.0f);
    walk.insert(walk.end(), upstairs.begin(), upstairs.end());
    canvas.AddWalkable(walk);
    std::vector<float> soup;
    std::vector<std::uint32_t> codes;
    // Triangles and codes must stay parallel, with one code per nine floats. A rectangle has 18
    // floats and so adds its code twice.
    const auto add = [&](std::vector<float> q, std::uint32_t code) {
        soup.insert(soup.end(), q.begin(), q.end());
        codes.insert(codes.end(), q.size() / 9, code);
    };
    add(Quad(0, 0, 48, 32, 0.0f), 0);
    // The path lies 0.05 above the ground so that it wins the comparison of heights. The roof at 8
    // reaches one unit past the upper floor on its four sides and hides it from above.
    add(Quad(4, 14, 44, 17, 0.05f), 0xFF9A8A60u);
    add(Quad(20, 10, 30, 20, 4.0f), 0xFF7A5A40u);
    add(Quad(19, 9, 31, 21, 8.0f), 0xFF8A3020u);
    add(Quad(36, 22, 42, 28, 12.0f), 0xFF506070u);
    add({6, 0, 4, 14, 6, 4, 14, 6, 10, 6, 0, 4, 14, 6, 10, 6, 0, 10}, 0xFF60704Au);
    canvas.Add(soup, codes, {});
    canvas.lights.push_back({{10.0f, 1.0f, 24.0f}, 0xFFFFB060u, 6.0f, 3.0f});
    return canvas.Finish();
}

TEST(ChartComposition, SmallMapMatchesItsPicture) {
    const Chart chart = SmallMap();
    const std::string path = std::string{QM_GAME_ART_DATA} + "/small_map.qmmap";
    // With the variable set the chart is also written to the named file, to make a new picture.
    // The temporary stream closes at the end of the statement, so the bytes are complete before
    // the picture is read below, even if both are the same file.
    if (const char* out = std::getenv("QM_WRITE_CHART")) {
        const std::vector<std::uint8_t> bytes = Save(chart);
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto expected = Load(bytes);
    ASSERT_TRUE(expected) << path;
    EXPECT_EQ(chart.width, expected->width);
    EXPECT_EQ(chart.height, expected->height);
    EXPECT_EQ(chart.origin_x, expected->origin_x);
    EXPECT_EQ(chart.origin_z, expected->origin_z);
    // The loop below indexes both vectors, so a difference in size has to end the test here.
    ASSERT_EQ(chart.rgba.size(), expected->rgba.size());
    // Differing bytes are counted and reported once; a check inside the loop could print thousands
    // of failures.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < chart.rgba.size(); ++i) {
        differ += chart.rgba[i] != expected->rgba[i];
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(chart.heights, expected->heights);
    EXPECT_EQ(chart.floors, expected->floors);
    EXPECT_EQ(chart.floor_colors, expected->floor_colors);

    // The upper floor of the house shows through its roof to a viewer on it;
    // open ground is left as it is.
    EXPECT_TRUE(UnderRoof(chart, 25.0f, 4.0f, 15.0f));
    EXPECT_FALSE(UnderRoof(chart, 25.0f, 8.0f, 15.0f));
    EXPECT_FALSE(UnderRoof(chart, 10.0f, 0.0f, 28.0f));
    // FloorView paints into the buffer it is given, so it works on a copy and the chart stays
    // available for comparison. The buffer needs the full size of the chart's pixels.
    std::vector<std::uint8_t> upstairs = chart.rgba;
    FloorView(chart, 4.0f, upstairs.data());
    const auto changed = [&](int column, int row) {
        const std::size_t i = (static_cast<std::size_t>(row) * chart.width + column) * 4;
        return !std::equal(upstairs.begin() + i, upstairs.begin() + i + 4, chart.rgba.begin() + i);
    };
    // The centre of the house, world (25, 15), is column (25 - 0) x 2 = 50 and row (32 - 15) x 2 =
    // 34. Pixel (5, 5) is open ground near the corner.
    const int column = static_cast<int>((25.0f - chart.origin_x) * chart.scale);
    const int row = static_cast<int>((chart.origin_z - 15.0f) * chart.scale);
    EXPECT_TRUE(changed(column, row));
    EXPECT_FALSE(changed(5, 5));
}

// ---- play area, placement, skipped models ----

TEST(PlayArea, PercentilesOfTheMarkers) {
    EXPECT_FALSE(PlayAreaOf({}));
    std::vector<Vec3> markers;
    // With 101 markers the sorted value at index p is the p-th percentile. The x values run
    // downwards, so they must be sorted first. The limits are the values at 1 and 99 widened by
    // 40: x gives 1 - 40 = -39 and 99 + 40 = 139, z gives 2 - 40 and 198 + 40. The top is 25 above
    // the highest y: 9 + 25 = 34.
    for (int i = 0; i <= 100; ++i) {
        markers.push_back({static_cast<float>(100 - i), static_cast<float>(i % 10), static_cast<float>(i * 2)});
    }
    const auto a = PlayAreaOf(markers);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->min_x, -39.0f);
    EXPECT_EQ(a->max_x, 139.0f);
    EXPECT_EQ(a->min_z, -38.0f);
    EXPECT_EQ(a->max_z, 238.0f);
    EXPECT_EQ(a->top_y, 34.0f);
    // A single marker is its own low and high percentile, so the area is 40 units to either side
    // of it and the top is 2 + 25 = 27.
    const auto one = PlayAreaOf(std::vector<Vec3>{{1, 2, 3}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->min_x, -39.0f);
    EXPECT_EQ(one->top_y, 27.0f);
}

TEST(Placement, MovesAndKeepsTrianglesOverTheArea) {
    const PlayArea area{0, 10, 0, 10, 5};
    struct Case {
        const char* what;
        Piece piece;
        std::vector<float> soup;
        bool kept;
        std::vector<float> placed;
    };
    // The centroid decides over the area, and its border counts as inside: x 0, 1, 2 moved by 9
    // average 10, the maximum, and the triangle stays although a corner reaches 11. The top is
    // strict: a lowest corner at exactly 5 drops the triangle. In the last row the scale comes
    // before the move: (1, 1, 1) becomes (2, 3, 4), then (3, 3, 5).
    const Case cases[] = {
        {"centroid on max x", {{}, {9, 0, 0}}, {0, 0, 0, 1, 0, 0, 2, 0, 3}, true, {9, 0, 0, 10, 0, 0, 11, 0, 3}},
        {"centroid past max x", {{}, {9.1f, 0, 0}}, {0, 0, 0, 1, 0, 0, 2, 0, 3}, false, {}},
        {"lowest corner at top", {{}, {0, 5, 0}}, {1, 0, 1, 2, 1, 1, 1, 2, 2}, false, {}},
        {"lowest corner below top", {{}, {0, 4.9f, 0}}, {1, 0, 1, 2, 1, 1, 1, 2, 2}, true,
         {1, 4.9f, 1, 2, 5.9f, 1, 1, 6.9f, 2}},
        {"turned 90 about y", {{}, {5, 0, 5}, {0, 90, 0}, {1, 1, 1}}, {1, 0, 0, 0, 0, 1, 0, 1, 0}, true,
         {5, 0, 4, 6, 0, 5, 5, 1, 5}},
        {"scaled", {{}, {1, 0, 1}, {}, {2, 3, 4}}, {1, 1, 1, 0, 0, 0, 0, 0, 0}, true, {3, 3, 5, 1, 0, 1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        Piece piece = c.piece;
        // A zero scale would collapse the triangle onto the piece's position, so it is read here
        // as no scaling.
        if (piece.scale == Vec3{}) {
            piece.scale = {1, 1, 1};
        }
        std::vector<float> positions;
        std::vector<std::uint32_t> codes;
        std::vector<float> uvs;
        Place(piece, c.soup, area, positions, std::vector<std::uint32_t>{7}, &codes, std::vector<float>{1, 2}, &uvs);
        // Positions, codes and texture values have to stay in step, so a dropped triangle must not
        // leave its code behind.
        ASSERT_EQ(positions.size(), c.kept ? 9u : 0u) << c.what;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            EXPECT_NEAR(positions[i], c.placed[i], 1e-5f) << c.what << " " << i;
        }
        EXPECT_EQ(codes, c.kept ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{}) << c.what;
        if (c.kept) {
            // A triangle needs 12 texture values but was given two. The rest are filled with zeros
            // so that the triangles after it would still find theirs at the right place.
            std::vector<float> want(12, 0.0f);
            want[0] = 1;
            want[1] = 2;
            EXPECT_EQ(uvs, want) << c.what;
        }
    }
}

std::vector<float> Box(float sx, float sy, float sz, int triangles = 1, float area = 0) {
    // One triangle spans the whole box. The extra ones are tiny and lie in its corner, so they
    // raise the count without changing the box.
    std::vector<float> soup = {0, 0, 0, sx, sy, 0, 0, 0, sz};
    if (area > 0) {
        soup = {0, 0, 0, sx, 0, 0, 0, sy, sz};
    }
    for (int i = 1; i < triangles; ++i) {
        soup.insert(soup.end(), {0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f});
    }
    return soup;
}

TEST(SkippedModels, ByNameSizeAndDensity) {
    struct Case {
        const char* name;
        std::vector<float> soup;
        bool skipped;
    };
    // The first four names are skipped whatever their shape: a number such as 8500, a longer one,
    // a letter in place of a digit, or no digits. For other names the shape decides. A model at
    // most 1.4 units in each direction is too small, but a height of 2 saves it. Few triangles are
    // judged by area (30 x 30 / 2 = 450 against 14 x 14 / 2 = 98); from 65 on the count is set
    // against the footprint.
    const Case cases[] = {
        {"m8500", Box(5, 5, 5), true},
        {"m900123", Box(5, 5, 5), true},
        {"mA100", Box(5, 5, 5), true},
        {"m", Box(5, 5, 5), true},
        {"m7999", Box(5, 5, 5), false},
        {"m7999", Box(1.0f, 0.5f, 1.4f), true},
        {"m7999", Box(1.0f, 2.0f, 1.0f), false},
        {"m7999", {0, 0, 0, 5, 0, 0}, true},                      // fewer than nine floats
        {"m1000", {0, 0, 0, 30, 0, 0, 0, 0, 30}, true},           // one triangle of area 450
        {"m1000", {0, 0, 0, 14, 0, 0, 0, 0, 14}, false},          // area 98
        {"m1000", Box(1000, 1, 1000, 64), true},                  // 64 triangles: the area rule
        {"m1000", Box(1000, 1, 1000, 65), true},                  // 65 over 1000000: sparse
        {"m1000", Box(100, 1, 100, 65), false},                   // 65 over 10000: dense enough
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SkippedModel(c.name, c.soup), c.skipped) << c.name << " " << c.soup.size();
    }
}

} // namespace canvas_cases
} // namespace
