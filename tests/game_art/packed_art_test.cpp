// The packed party-icon strip and co-op art atlas, over images made by the
// test writer, and the grey recolouring of the atlas.

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/coop_art.h"

namespace {
namespace packed_art_test {

using ArtWriter::Bytes;
using Rects = std::vector<std::array<std::uint16_t, 4>>;

// The cast keeps the low 8 bits. Since i * 7 repeats after 256 bytes, i / 4096 moves the run on by
// one in each 4096-byte block: byte 0 is 0, byte 4096 is 1. Data shifted by a whole block would
// therefore still compare as different.
Bytes Pattern(std::size_t size) {
    Bytes pixels(size);
    for (std::size_t i = 0; i < size; ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    }
    return pixels;
}

TEST(PartyIcons, DecodesOnlyTheExactStrip) {
    // Seven icons of 128 pixels make 896 columns, so the strip is 896 * 128 * 4 = 458752 bytes;
    // the size cases below miss that by one on either side.
    const Bytes pixels = Pattern(896 * 128 * 4);
    const auto strip = QmPartyIcons::Decode(ArtWriter::PackedIcons(896, 128, 7, pixels));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 896);
    EXPECT_EQ(strip->height, 128);
    EXPECT_EQ(strip->count, 7);
    // The element count has to hold before the memcmp, which reads 458752 bytes out of 114688
    // four-byte pixels and would run past a shorter strip.
    ASSERT_EQ(strip->pixels.size(), 896u * 128u);
    EXPECT_EQ(std::memcmp(strip->pixels.data(), pixels.data(), pixels.size()), 0) << "red, green, blue, alpha in memory";

    Bytes longer = pixels;
    longer.push_back(1);
    Bytes bad_magic = ArtWriter::PackedIcons(896, 128, 7, pixels);
    // The last of the four magic bytes is the one changed, so a comparison that stopped after
    // three would let this through.
    bad_magic[3] = 'A';
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A case changes one thing against the strip accepted above. The 897-wide and 127-high strips
    // bring pixel data of their own matching size, so it is the dimension that gets them refused
    // and not a byte count that disagrees with the header.
    const std::vector<Case> cases = {
        {"width 897", ArtWriter::PackedIcons(897, 128, 7, Pattern(897 * 128 * 4))},
        {"height 127", ArtWriter::PackedIcons(896, 127, 7, Pattern(896 * 127 * 4))},
        {"six icons", ArtWriter::PackedIcons(896, 128, 6, pixels)},
        {"458751 bytes", ArtWriter::PackedIcons(896, 128, 7, Pattern(458751))},
        {"458753 bytes", ArtWriter::PackedIcons(896, 128, 7, longer)},
        {"magic", bad_magic},
        {"stream cut", ArtWriter::Cut(ArtWriter::PackedIcons(896, 128, 7, pixels), 200)},
        {"header only", ArtWriter::Cut(ArtWriter::PackedIcons(896, 128, 7, pixels), 10)},
        {"nine bytes", ArtWriter::Cut(ArtWriter::PackedIcons(896, 128, 7, pixels), 9)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(QmPartyIcons::Decode(c.bytes)) << c.what;
    }
    EXPECT_FALSE(QmPartyIcons::Decode({}));
}

// Red sits in the lowest byte and alpha in the highest, so 0x4D3CA0C8 has alpha 0x4D = 77.
std::uint8_t Alpha(std::uint32_t pixel) {
    return static_cast<std::uint8_t>(pixel >> 24);
}

/// A warm tone as the grey recolouring takes it (gold, orange, brown).
bool Warm(std::uint32_t pixel) {
    const int r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
    // Red must lead, then green, then blue; a spread of 13 keeps near-greys out, and the last test
    // keeps reds out by asking that green not lie too close to blue. For gold (200, 160, 60) it is
    // 10 * 40 = 400 against 7 * 140 = 980, so warm; for (120, 50, 30) it is 700 against 630, so
    // not.
    return r >= g && g >= b && r - b >= 13 && 10 * (r - g) < 7 * (r - b);
}

// The strip the program holds, read by the program's reader: seven icons of
// 128 x 128 side by side, each inside its own square (its first and last
// columns clear, so that a cell's edges take nothing of its neighbours), and
// the icon of a member elsewhere (cell 3) the icon of a member here (cell 0)
// in the grey the co-op art's gold takes.
TEST(PartyIcons, TheProgramsStripIsSevenIconsTheFourthTheFirstGreyed) {
    // Checked apart from decoding, so that a build with no strip embedded reads differently from a
    // strip the reader refuses.
    ASSERT_FALSE(QmPartyIcons::Packed().empty());
    const auto strip = QmPartyIcons::Decode(QmPartyIcons::Packed());
    ASSERT_TRUE(strip) << "the embedded strip decodes";
    EXPECT_EQ(strip->width, 896);
    EXPECT_EQ(strip->height, 128);
    EXPECT_EQ(strip->count, 7);
    // Rows run across all seven cells, so a step down is 896 pixels and a step to the next cell
    // 128: cell 3, x 5, y 2 is 1792 + 384 + 5 = 2181.
    auto at = [&](int cell, int x, int y) { return strip->pixels[static_cast<std::size_t>(y * 896 + cell * 128 + x)]; };
    for (int cell = 0; cell < 7; ++cell) {
        std::size_t opaque = 0;
        for (int y = 0; y < 128; ++y) {
            EXPECT_EQ(Alpha(at(cell, 0, y)), 0) << "cell " << cell << " row " << y;
            EXPECT_EQ(Alpha(at(cell, 127, y)), 0) << "cell " << cell << " row " << y;
            for (int x = 0; x < 128; ++x) {
                opaque += Alpha(at(cell, x, y)) == 255 ? 1 : 0;
            }
        }
        // Just the fully opaque pixels were counted, not soft edges; 500 is about 3 percent of a
        // cell's 16384.
        EXPECT_GT(opaque, 500u) << "cell " << cell << " has a mark of its own";
    }
    // Only the pixels of these two atlases are filled, in the same row order, so the comparison at
    // the end is pixel against pixel. Width, height and rectangles are left alone because the
    // recolouring is asked for colours alone.
    QmCoopArt::Atlas here;
    QmCoopArt::Atlas elsewhere;
    std::size_t warm = 0, still_warm = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            here.pixels.push_back(at(0, x, y));
            elsewhere.pixels.push_back(at(3, x, y));
            // Fully clear pixels are skipped, as a colour left under zero alpha is never seen and
            // should not count as gold.
            warm += Alpha(at(0, x, y)) > 0 && Warm(at(0, x, y)) ? 1 : 0;
            still_warm += Alpha(at(3, x, y)) > 0 && Warm(at(3, x, y)) ? 1 : 0;
        }
    }
    EXPECT_GT(warm, 1000u) << "the member here is marked in bone and gold";
    EXPECT_EQ(still_warm, 0u) << "the member elsewhere in grey";
    // The recolouring works in place on the copy of cell 0; the copy of cell 3 stays as decoded
    // and serves as the expected result, alpha and clear pixels included.
    QmCoopArt::Greyed(here, 193, 196, 197);
    EXPECT_EQ(here.pixels, elsewhere.pixels) << "cell 3 is cell 0 greyed with the overlay's tint";
}

// The program's atlas layout: 2048 x 2048 and its 14 rectangles.
const Rects kAtlasRects = {{799, 736, 256, 256},  {1057, 736, 256, 256}, {1315, 736, 256, 256},
                           {1573, 736, 256, 256}, {414, 736, 383, 383},  {0, 736, 412, 412},
                           {0, 0, 526, 734},      {0, 1408, 1020, 84},   {740, 1150, 752, 121},
                           {425, 1150, 159, 159}, {258, 1150, 165, 165}, {586, 1150, 152, 152},
                           {528, 0, 1232, 700},   {0, 1150, 256, 256}};

TEST(CoopArt, DecodesTheAtlasAndItsRectangles) {
    // One byte value fills all the pixels, because this part looks at the layout and the pixel
    // count; the tiny atlas below checks the channel order.
    const auto atlas = QmCoopArt::Decode(ArtWriter::PackedAtlas(2048, 2048, kAtlasRects, Bytes(2048 * 2048 * 4, 9)));
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->width, 2048);
    // Stops here on a wrong count, since the lines below index up to rectangle 12.
    ASSERT_EQ(atlas->rects.size(), 14u);
    EXPECT_EQ(atlas->rects[12].x, 528);
    EXPECT_EQ(atlas->rects[12].width, 1232);
    EXPECT_EQ(atlas->rects[7].y, 1408);
    EXPECT_EQ(atlas->rects[7].height, 84);
    EXPECT_EQ(atlas->pixels.size(), 2048u * 2048u);

    const auto tiny = QmCoopArt::Decode(ArtWriter::PackedAtlas(1, 1, Rects(14, {0, 0, 1, 1}), {1, 2, 3, 4}));
    ASSERT_TRUE(tiny) << "a 1 x 1 atlas with fourteen (0, 0, 1, 1)";
    // Shifts bind tighter than the ors, so bytes 1, 2, 3, 4 make 0x04030201, the first byte being
    // the lowest.
    const std::uint32_t expected = 1u | 2u << 8 | 3u << 16 | 4u << 24;
    EXPECT_EQ(tiny->pixels, std::vector<std::uint32_t>{expected});
}

// The unchanged 1 x 1 atlas with these fourteen rectangles and four bytes is accepted in the test
// before, so a refusal here comes from the one thing a case alters.
TEST(CoopArt, RefusesBrokenHeadersAndRectangles) {
    const Bytes one = {1, 2, 3, 4};
    const Rects fourteen(14, {0, 0, 1, 1});
    Rects past_right = fourteen;
    // Starts at 1 and ends at 2 in an atlas 1 wide. It is the last rectangle, so a bounds check
    // that ends one short would miss it.
    past_right[13] = {1, 0, 1, 1};
    Rects past_bottom = fourteen;
    past_bottom[3] = {0, 0, 1, 2};
    Rects empty_rect = fourteen;
    // A width of 0 stays within the edges (0 + 0 <= 1), so the bounds check alone would pass it
    // and emptiness needs a test of its own.
    empty_rect[0] = {0, 0, 0, 1};
    const Bytes good = ArtWriter::PackedAtlas(1, 1, fourteen, one);
    Bytes magic = good;
    magic[0] = 'X';
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The header ends at 122 bytes: a cut at 121 leaves it a byte short, a cut at 122 leaves it
    // whole with nothing to unpack. The stream cases unpack to 3 and 5 bytes where one pixel takes
    // exactly 4.
    const std::vector<Case> cases = {
        {"13 rectangles", ArtWriter::PackedAtlas(1, 1, Rects(13, {0, 0, 1, 1}), one)},
        {"rectangle 13 one pixel past the right edge", ArtWriter::PackedAtlas(1, 1, past_right, one)},
        {"a rectangle past the bottom", ArtWriter::PackedAtlas(1, 1, past_bottom, one)},
        {"a rectangle of width 0", ArtWriter::PackedAtlas(1, 1, empty_rect, one)},
        {"width 0", ArtWriter::PackedAtlas(0, 1, fourteen, {})},
        {"121-byte header", ArtWriter::Cut(good, 121)},
        {"header without a stream", ArtWriter::Cut(good, 122)},
        {"stream one byte short", ArtWriter::PackedAtlas(1, 1, fourteen, {1, 2, 3})},
        {"stream one byte long", ArtWriter::PackedAtlas(1, 1, fourteen, {1, 2, 3, 4, 5})},
        {"magic", magic},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(QmCoopArt::Decode(c.bytes)) << c.what;
    }
}

// The atlas the program holds, read by the program's reader: 2048 x 2048
// with the fourteen rectangles in their order, art in every rectangle and
// nothing outside them, gold for the overlay's grey to recolour, and a card
// (rectangle 6) whose edge parts can be stretched: rows of its top edge and
// columns of its left edge the same all along.
TEST(CoopArt, TheProgramsAtlasHasItsFourteenRectanglesAndArtOnlyInThem) {
    ASSERT_FALSE(QmCoopArt::Packed().empty());
    const auto atlas = QmCoopArt::Decode(QmCoopArt::Packed());
    ASSERT_TRUE(atlas) << "the embedded atlas decodes";
    // These stop the test on failure because the code below takes 2048 as the row length and walks
    // fourteen rectangles without checking again.
    ASSERT_EQ(atlas->width, 2048);
    ASSERT_EQ(atlas->height, 2048);
    ASSERT_EQ(atlas->rects.size(), 14u);
    for (std::size_t k = 0; k < 14; ++k) {
        const QmCoopArt::Rect& r = atlas->rects[k];
        EXPECT_EQ((std::array<std::int32_t, 4>{r.x, r.y, r.width, r.height}),
                  (std::array<std::int32_t, 4>{kAtlasRects[k][0], kAtlasRects[k][1], kAtlasRects[k][2],
                                               kAtlasRects[k][3]}))
            << "rectangle " << k;
    }
    auto at = [&](int x, int y) { return atlas->pixels[static_cast<std::size_t>(y) * 2048 + static_cast<std::size_t>(x)]; };
    // One byte for each pixel, set when a rectangle covers it. It shows overlaps while the
    // rectangles are walked and, afterwards, which pixels belong to none.
    std::vector<std::uint8_t> inside(2048 * 2048, 0);
    for (std::size_t k = 0; k < 14; ++k) {
        const QmCoopArt::Rect& r = atlas->rects[k];
        std::size_t opaque = 0, warm = 0;
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                // A reference, so setting it to 1 marks the map itself; finding a 1 already there
                // means an earlier rectangle covers this pixel too.
                std::uint8_t& mark = inside[static_cast<std::size_t>(y) * 2048 + static_cast<std::size_t>(x)];
                EXPECT_EQ(mark, 0) << "rectangle " << k << " overlaps another at " << x << ", " << y;
                mark = 1;
                opaque += Alpha(at(x, y)) > 128 ? 1 : 0;
                warm += Alpha(at(x, y)) > 128 && Warm(at(x, y)) ? 1 : 0;
            }
        }
        // At least 2 percent must be more than half opaque: for rectangle 9, 159 * 159 / 50 = 505
        // pixels.
        EXPECT_GT(opaque, static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) / 50)
            << "rectangle " << k << " holds art";
        if (k == 4 || k == 5 || k == 6 || k == 7 || k == 8) {
            EXPECT_GT(warm, 500u) << "rectangle " << k << " has gold";
        }
    }
    std::size_t outside = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        // Here the faintest alpha counts, unlike the threshold of 128 inside the rectangles.
        outside += inside[i] == 0 && Alpha(atlas->pixels[i]) != 0 ? 1 : 0;
    }
    EXPECT_EQ(outside, 0u) << "nothing is drawn outside the rectangles";

    const QmCoopArt::Rect& card = atlas->rects[6];
    // For the 526 x 734 card at (0, 0) this is columns 105 to 156, compared over the top 734 * 115
    // / 1000 = 84 rows. Multiplying before dividing matters, as 734 / 1000 alone would be 0.
    const int edge_x0 = card.x + card.width / 5, edge_x1 = card.x + card.width * 3 / 10;
    for (int y = card.y; y < card.y + card.height * 115 / 1000; ++y) {
        for (int x = edge_x0; x < edge_x1; ++x) {
            ASSERT_EQ(at(x, y), at(edge_x0, y)) << "the top edge's row " << y - card.y << " at " << x - card.x;
        }
    }
    // Rows 293 to 439, compared over the left 526 * 16 / 100 = 84 columns; a difference inside
    // this span would show as a smear once the part is stretched.
    const int edge_y0 = card.y + card.height * 2 / 5, edge_y1 = card.y + card.height * 3 / 5;
    for (int x = card.x; x < card.x + card.width * 16 / 100; ++x) {
        for (int y = edge_y0; y < edge_y1; ++y) {
            ASSERT_EQ(at(x, y), at(x, edge_y0)) << "the left edge's column " << x - card.x << " at " << y - card.y;
        }
    }
}

// The channels are widened before shifting; a plain uint8_t would become a signed int, which 255
// << 24 does not fit.
std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

TEST(CoopArt, GreyedTurnsOnlyWarmTonesToTheTint) {
    QmCoopArt::Atlas atlas;
    atlas.pixels = {Rgba(255, 0, 0, 255),   Rgba(255, 255, 255, 255), Rgba(128, 128, 128, 10),
                    Rgba(0, 0, 255, 255),   Rgba(200, 160, 60, 77),   Rgba(255, 215, 0, 255),
                    Rgba(100, 100, 88, 255), Rgba(120, 50, 30, 255)};
    const std::vector<std::uint32_t> before = atlas.pixels;
    // For the gold pixel the channels come to about 175.3, 178.0 and 178.9 before the half is
    // added, and dropping the fraction then gives 175, 178 and 179.
    QmCoopArt::Greyed(atlas, 193, 196, 197);
    // Red leads by far, yet 10 * 255 = 2550 is not below 7 * 255 = 1785, so the hue test leaves it
    // alone.
    EXPECT_EQ(atlas.pixels[0], before[0]) << "pure red";
    EXPECT_EQ(atlas.pixels[1], before[1]) << "white";
    EXPECT_EQ(atlas.pixels[2], before[2]) << "grey";
    EXPECT_EQ(atlas.pixels[3], before[3]) << "blue";
    // Gold (200, 160, 60): Y = 160.56, each channel tint x Y / 176.79 + 0.5.
    EXPECT_EQ(atlas.pixels[4], Rgba(175, 178, 179, 77)) << "the tint's grey, alpha kept";
    EXPECT_NE(atlas.pixels[5], before[5]) << "(255, 215, 0) is warm";
    // 100 - 88 is 12, one short of the spread needed.
    EXPECT_EQ(atlas.pixels[6], before[6]) << "red minus blue below 13";
    EXPECT_EQ(atlas.pixels[7], before[7]) << "green not far enough from blue";
}

} // namespace packed_art_test
} // namespace
