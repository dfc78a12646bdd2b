// The menu font conversion: SWF font movies made by the test writer turned
// into TrueType, read back table by table, loaded and rendered by FreeType
// and decompiled by fonttools' ttx.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/coop_art.h"
#include "support/temp_dir.h"

namespace {
namespace gfx_font_test {

using ArtWriter::Bytes;
using ArtWriter::GfxFont;
using ArtWriter::GfxGlyph;
using ArtWriter::GfxTag;
using ArtWriter::ShapeOp;
using Ops = std::vector<ShapeOp>;

// The outlines of this tag are drawn on an em of 1024 units divided into twentieths. Inputs in
// these tests are therefore 20 times the values expected in the TrueType tables.
constexpr std::uint16_t kDefineFont3 = 75;

// Takes an absolute position in the shape, not a step from the current point.
ShapeOp Move(int x, int y) {
    return {ShapeOp::Move, x, y};
}
// Takes a step from the current point.
ShapeOp Line(int dx, int dy) {
    return {ShapeOp::Line, dx, dy};
}
// The control point is relative to the current point and the end point is relative to the control
// point. Curve(200, -400, 200, 400) from (0, 0) has its control at (200, -400) and ends at (400,
// 0).
ShapeOp Curve(int cx, int cy, int ax, int ay) {
    return {ShapeOp::Curve, cx, cy, ax, ay};
}

// 'A' as a triangle, in twentieths with y down: (0, 0), (500, 700), (1000, 0) in font units.
const Ops kLetterA = {Move(0, 0), Line(10000, -14000), Line(10000, 14000), Line(-20000, 0)};

// The advance is in twentieths too, so the default of 12000 becomes 600 font units. An empty list
// of operations makes a glyph without an outline, as for a space.
GfxGlyph Glyph(const Ops& ops, std::uint16_t code, std::int16_t advance = 12000) {
    return {ArtWriter::Shape(ops), code, advance};
}

Bytes Movie(const GfxFont& font, std::vector<GfxTag> before = {}) {
    before.push_back({kDefineFont3, ArtWriter::DefineFont3(font)});
    // Tag code 0 ends the movie.
    before.push_back({0, {}});
    return ArtWriter::GfxMovie(before);
}

std::optional<Bytes> Convert(const GfxFont& font) {
    return QmGameArt::TtfFromGfxFont(Movie(font));
}

// ---- A reader of the written font's tables ----

std::uint32_t U32(const Bytes& b, std::size_t at) {
    // TrueType numbers are big-endian. Reading through at() makes an offset beyond the file throw,
    // so a truncated table fails the test instead of giving stray values.
    return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
           b.at(at + 3);
}
std::uint16_t U16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
std::int16_t S16(const Bytes& b, std::size_t at) {
    return static_cast<std::int16_t>(U16(b, at));
}

struct TableEntry {
    std::uint32_t checksum, offset, length;
};

// Reads the table directory once, on construction; the other methods then find their table through
// At() and decode it on each call. It follows the plain layout that the converter writes and is no
// general TrueType reader.
struct Font {
    Bytes bytes;
    std::map<std::string, TableEntry> tables;
    // The tags in directory order, which the map, being sorted by key, would hide.
    std::vector<std::string> order;

    explicit Font(Bytes file) : bytes(std::move(file)) {
        const std::uint16_t count = U16(bytes, 4);
        for (std::uint16_t i = 0; i < count; ++i) {
            // The directory starts after a 12-byte header and has 16 bytes for each table: tag,
            // checksum, offset, length.
            const std::size_t at = 12 + 16 * i;
            const std::string tag(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
            tables[tag] = {U32(bytes, at + 4), U32(bytes, at + 8), U32(bytes, at + 12)};
            order.push_back(tag);
        }
    }
    // Throws when the table is absent, which fails the calling test.
    std::size_t At(const std::string& tag) const { return tables.at(tag).offset; }

    struct Point {
        bool on;
        int x, y;
    };
    /// The contours of glyph `index`, read back from glyf through loca.
    std::vector<std::vector<Point>> Contours(std::uint16_t index) const {
        // Offsets are read as 32-bit values, the long form of loca. The table has one entry more
        // than there are glyphs, so index + 1 is valid for the last glyph too.
        const std::size_t start = U32(bytes, At("loca") + 4 * index);
        const std::size_t end = U32(bytes, At("loca") + 4 * (index + 1));
        std::vector<std::vector<Point>> contours;
        // Two equal offsets are how TrueType marks a glyph without an outline; there is no glyph
        // header to read then.
        if (start == end) {
            return contours;
        }
        std::size_t at = At("glyf") + start;
        const int n = S16(bytes, at);
        // Skips the contour count just read (2 bytes) and the bounding box (8 bytes).
        at += 10;
        std::vector<int> ends;
        for (int i = 0; i < n; ++i) {
            ends.push_back(U16(bytes, at));
            at += 2;
        }
        // Skips the instruction length and the instructions themselves.
        at += 2 + U16(bytes, at);
        // The end points are inclusive point indices in rising order, so the last one plus 1 is
        // the number of points.
        const int points = ends.empty() ? 0 : ends.back() + 1;
        std::vector<Point> all(static_cast<std::size_t>(points));
        for (auto& p : all) {
            // Bit 0 marks a point on the curve. One flag byte is read for each point and each
            // coordinate as 16 bits: if the converter began to use the repeat flag or the short
            // coordinate forms, this reader would have to learn them too.
            p.on = bytes.at(at++) & 1;
        }
        int v = 0;
        for (auto& p : all) {
            // Coordinates are stored as differences from the previous point, running on across
            // contours, with all x values ahead of all y values. The sum therefore restarts only
            // between the two loops.
            v += S16(bytes, at);
            p.x = v;
            at += 2;
        }
        v = 0;
        for (auto& p : all) {
            v += S16(bytes, at);
            p.y = v;
            at += 2;
        }
        std::size_t first = 0;
        for (const int e : ends) {
            // e is the contour's last point, so the range ends at e + 1 and the next contour
            // starts there.
            contours.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + e + 1);
            first = static_cast<std::size_t>(e) + 1;
        }
        return contours;
    }
    // A record is 4 bytes, advance and left side bearing. Indexing it by glyph works because the
    // font has a full record for each glyph; the table test checks that count in hhea.
    std::uint16_t Advance(std::uint16_t index) const { return U16(bytes, At("hmtx") + 4 * index); }
    // Codes start to end, both included, map to consecutive glyphs beginning with glyph.
    struct Group {
        std::uint32_t start, end, glyph;
        bool operator==(const Group&) const = default;
    };
    std::vector<Group> CmapGroups() const {
        // Takes the first encoding record: its offset field is 8 bytes into cmap and counts from
        // the start of cmap. The subtable is read as format 12, with the group count at 12 and
        // groups of 12 bytes from 16.
        const std::size_t sub = At("cmap") + U32(bytes, At("cmap") + 8);
        std::vector<Group> groups(U32(bytes, sub + 12));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const std::size_t g = sub + 16 + 12 * i;
            groups[i] = {U32(bytes, g), U32(bytes, g + 4), U32(bytes, g + 8)};
        }
        return groups;
    }
};

// ---- FreeType ----

class FreeType {
public:
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    FreeType() { EXPECT_EQ(FT_Init_FreeType(&library_), 0); }
    // The face goes first: closing the library destroys the faces it still owns, and releasing one
    // after that would touch freed memory.
    ~FreeType() {
        if (face_ != nullptr) {
            FT_Done_Face(face_);
        }
        FT_Done_FreeType(library_);
    }
    // FreeType reads a memory face from the caller's buffer without copying it, so the bytes are
    // kept in the object for as long as the face is open. Call it once per object, since the face
    // and its buffer are replaced together. Returns null when FreeType rejects the font.
    FT_Face Load(const Bytes& font) {
        bytes_ = font;
        const FT_Error error =
            FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_);
        return error == 0 ? face_ : nullptr;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    Bytes bytes_;
};

// ---- Cases ----

TEST(GfxFont, UnusableFilesGiveNoFont) {
    GfxFont font;
    font.glyphs = {Glyph(kLetterA, 'A')};
    GfxFont no_layout = font;
    // Leaves out 0x80, the flag for the layout part with ascent, descent and advances.
    no_layout.flags = 0x04;
    GfxFont narrow_codes = font;
    // Leaves out 0x04, the flag for 16-bit character codes.
    narrow_codes.flags = 0x80;
    const Bytes body = ArtWriter::DefineFont3(font);
    Bytes movie = Movie(font);
    Bytes fws = movie;
    // The signature is the one thing changed; the tags behind it stay as they were.
    std::memcpy(fws.data(), "FWS", 3);
    Bytes cws = movie;
    std::memcpy(cws.data(), "CWS", 3);
    // The unchanged movie must convert, so each refusal below comes from the change made for it.
    ASSERT_TRUE(QmGameArt::TtfFromGfxFont(movie));
    EXPECT_TRUE(QmGameArt::TtfFromGfxFont(fws)) << "an uncompressed SWF reads too";

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // In the first row a good font follows the end tag, so a reader that ran past the end would
    // find it. In the fourth row a good font follows one without layout: the first DefineFont3
    // decides and a later one is not tried.
    const std::vector<Case> cases = {
        {"the end tag first", ArtWriter::GfxMovie({{0, {}}, {kDefineFont3, body}})},
        {"no DefineFont3", ArtWriter::GfxMovie({{9, {1, 2, 3}}, {0, {}}})},
        {"no end tag and no font", ArtWriter::GfxMovie({{9, {1, 2, 3}}})},
        {"first DefineFont3 without layout",
         ArtWriter::GfxMovie({{kDefineFont3, ArtWriter::DefineFont3(no_layout)}, {kDefineFont3, body}, {0, {}}})},
        {"codes of 8 bits", Movie(narrow_codes)},
        {"a compressed movie", cws},
        {"twelve bytes", ArtWriter::Cut(movie, 12)},
        {"tag body past the end", ArtWriter::Cut(movie, movie.size() - 3)},
        {"a font of no glyphs", Movie(GfxFont{})},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(QmGameArt::TtfFromGfxFont(c.bytes)) << c.what;
    }
}

// A font whose line (ascent and descent, in twentieths) is under a quarter
// of its em of 1024 units would be drawn at more than four times the size
// asked for, or, with no line at all, at a size of infinity: it is refused
// with one line. Two menu fonts of mutated game files, and the edges.
TEST(GfxFont, AFontWithoutHeightIsRefusedWithOneLine) {
    const auto fixture = [](const char* name) {
        std::ifstream in(std::filesystem::path(QM_FONT_FIXTURES) / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    // The glyph is a good one, so the line height alone decides whether the font is accepted.
    const auto lined = [](std::int16_t ascent, std::int16_t descent) {
        GfxFont font;
        font.glyphs = {Glyph(kLetterA, 'A')};
        font.ascent = ascent;
        font.descent = descent;
        return Movie(font);
    };
    struct Case {
        const char* what;
        Bytes movie;
        std::string line;  ///< the refusal, or empty
    };
    // The line height is ascent plus descent divided by 20, while the two values themselves are
    // printed in twentieths.
    const auto refusal = [](const char* line, const char* ascent, const char* descent) {
        return std::string("Overlay: the game's menu font is not used: its line is ") + line +
               "/1024 of an em high (ascent " + ascent + ", descent " + descent + " twentieths), under a quarter\n";
    };
    // The limit is 1024 / 4 = 256 units. 4000 + 1119 = 5119 twentieths give 255 after dropping the
    // fraction and are refused; one twentieth more gives 5120 / 20 = 256 and passes. In the
    // negative case, (-18000 + 4000) / 20 = -700.
    const std::vector<Case> cases = {
        {"no vertical extent", fixture("font_zero_ascent.gfx"), refusal("0", "0", "0")},
        {"a line of one unit", fixture("font_one_unit_line.gfx"), refusal("1", "4", "20")},
        {"a line of 255 units", lined(20 * 200, 20 * 55 + 19), refusal("255", "4000", "1119")},
        {"a negative ascent", lined(-18000, 4000), refusal("-700", "-18000", "4000")},
        {"a line of 256 units", lined(20 * 200, 20 * 56), ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const std::optional<Bytes> ttf = QmGameArt::TtfFromGfxFont(c.movie);
        // The capture ends before the first assertion, so a fatal failure cannot leave standard
        // output redirected for later tests.
        const std::string printed = testing::internal::GetCapturedStdout();
        // A fixture that cannot be opened reads as empty bytes; this tells that apart from a font
        // refused for its height.
        ASSERT_FALSE(c.movie.empty()) << c.what;
        EXPECT_EQ(ttf.has_value(), c.line.empty()) << c.what;
        EXPECT_EQ(printed, c.line) << c.what;
    }
}

TEST(GfxFont, OffsetTablesPointingBackwardsOrOutsideFailTheWholeFont) {
    GfxFont font;
    font.glyphs = {Glyph(kLetterA, 'A'), Glyph(kLetterA, 'B'), Glyph(kLetterA, 'C')};
    const Bytes body = ArtWriter::DefineFont3(font);
    // The offset table follows the 7 + 4 byte head ("menu").
    const std::size_t table = 7 + font.name.size();
    // Works on a fresh copy each time, so one altered entry never carries over to the next check.
    // The entries are 16 bits wide.
    auto with_entry = [&](std::size_t i, std::uint16_t value) {
        Bytes b = body;
        ArtWriter::Poke<std::uint16_t>(b, table + 2 * i, value);
        return QmGameArt::TtfFromGfxFont(ArtWriter::GfxMovie({{kDefineFont3, b}, {0, {}}}));
    };
    // Entry 1 as the writer stored it, low byte first.
    const std::uint16_t second = static_cast<std::uint16_t>(body[table + 2] | body[table + 3] << 8);
    // Writing the same value back must change nothing, which shows that the patch hits the
    // intended entry and does no other harm.
    EXPECT_TRUE(with_entry(1, second)) << "unchanged";
    EXPECT_FALSE(with_entry(1, static_cast<std::uint16_t>(second + 200))) << "glyph 1 starts after glyph 2";
    // With three glyphs, entries 0 to 2 locate the glyphs and entry 3 the code table behind them.
    EXPECT_FALSE(with_entry(3, 0xFFF0)) << "the code table outside the tag";
    EXPECT_FALSE(with_entry(0, 0xFFF0)) << "glyph 0 outside the tag";
}

TEST(GfxFont, SpaceKeepsItsAdvanceAndCoordinatesRoundHalfAwayFromZero) {
    GfxFont font;
    // The points are (30, 30), (29, 30), (-30, 30) and (-30, -30) in twentieths, chosen so that
    // most coordinates fall halfway between two font units.
    const Ops square = {Move(30, 30), Line(-1, 0), Line(-59, 0), Line(0, -60)};
    font.glyphs = {Glyph({}, ' ', 5010), Glyph(square, 'O', -400)};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    const Font f(*ttf);
    // Glyph 0 is .notdef; the file's glyphs follow in order.
    EXPECT_TRUE(f.Contours(1).empty()) << "a space has no outline";
    EXPECT_EQ(f.Advance(1), 250) << "5010 / 20, toward zero";
    EXPECT_EQ(f.Advance(2), 0) << "a negative advance is 0";
    const auto contours = f.Contours(2);
    ASSERT_EQ(contours.size(), 1u);
    ASSERT_EQ(contours[0].size(), 4u) << "the closing point is dropped";
    // 30 / 20 = 1.5 becomes 2, 29 / 20 = 1.45 becomes 1 and -1.5 becomes -2; y also changes sign,
    // as TrueType has y upwards. Positions are rounded, not steps: the step of -1 would round to 0
    // on its own, yet x goes from 2 to 1.
    const int xs[] = {2, 1, -2, -2}, ys[] = {-2, -2, -2, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(contours[0][i].x, xs[i]) << i;
        EXPECT_EQ(contours[0][i].y, ys[i]) << i;
        EXPECT_TRUE(contours[0][i].on);
    }
    EXPECT_EQ((f.CmapGroups()), (std::vector<Font::Group>{{' ', ' ', 1}, {'O', 'O', 2}}));
}

TEST(GfxFont, CmapGroupsAndDuplicateCodes) {
    GfxFont run;
    run.glyphs = {Glyph(kLetterA, 65), Glyph(kLetterA, 66), Glyph(kLetterA, 67)};
    // Codes and glyph indices both rise by one, so three characters share a single group.
    EXPECT_EQ(Font(*Convert(run)).CmapGroups(), (std::vector<Font::Group>{{65, 67, 1}}));
    GfxFont gap;
    gap.glyphs = {Glyph(kLetterA, 65), Glyph(kLetterA, 67)};
    // The glyphs are consecutive but the codes are not, so the run breaks at the missing 66.
    EXPECT_EQ(Font(*Convert(gap)).CmapGroups(), (std::vector<Font::Group>{{65, 65, 1}, {67, 67, 2}}));
    GfxFont unsorted;
    // Glyphs keep the file's order while groups are sorted by code: 65 and 66 are glyphs 2 and 3
    // and join, but 67 is glyph 1 and needs a group of its own.
    unsorted.glyphs = {Glyph(kLetterA, 67), Glyph(kLetterA, 65), Glyph(kLetterA, 66)};
    EXPECT_EQ(Font(*Convert(unsorted)).CmapGroups(),
              (std::vector<Font::Group>{{65, 66, 2}, {67, 67, 1}}));
    GfxFont twice;
    twice.glyphs = {Glyph(kLetterA, 'X', 4000), Glyph(kLetterA, 'B', 6000), Glyph(kLetterA, 'B', 8000)};
    const auto ttf = Convert(twice);
    ASSERT_TRUE(ttf);
    // 'B' belongs to glyphs 2 and 3; glyph 3 stays in the font but no code leads to it.
    EXPECT_EQ(Font(*ttf).CmapGroups(), (std::vector<Font::Group>{{'B', 'B', 2}, {'X', 'X', 1}}))
        << "the lower glyph index keeps the code";
    FreeType ft;
    FT_Face face = ft.Load(*ttf);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(FT_Get_Char_Index(face, 'B'), 2u);
}

TEST(GfxFont, ContoursOfTrianglesCurvesAndLoneSegments) {
    GfxFont font;
    const Ops triangle = {Move(0, 0), Line(400, 0), Line(-200, -400), Line(-200, 400)};
    // The first contour has just two points, and the second starts at 1000 / 20 = 50, which is how
    // the check below recognises the one that was kept.
    const Ops segment_and_triangle = {Move(0, 0), Line(100, 0), Move(1000, 0), Line(400, 0), Line(-200, -400),
                                      Line(-200, 400)};
    const Ops curve = {Move(0, 0), Curve(200, -400, 200, 400), Line(-400, 0)};
    const Ops segment = {Move(0, 0), Line(100, 20)};
    // The style record stands between two lines without moving the pen, so the outline must
    // continue across it as one contour.
    const Ops styles = {Move(0, 0), Line(400, 0), ArtWriter::ShapeOp{ShapeOp::Styles}, Line(-200, -400)};
    font.glyphs = {Glyph(triangle, 'a'), Glyph(segment_and_triangle, 'b'), Glyph(curve, 'c'), Glyph(segment, 'd'),
                   Glyph(styles, 'e')};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    const Font f(*ttf);
    auto c = f.Contours(1);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].size(), 3u) << "the point repeating the first is dropped";
    c = f.Contours(2);
    ASSERT_EQ(c.size(), 1u) << "the two-point contour is dropped";
    EXPECT_EQ(c[0][0].x, 50);
    c = f.Contours(3);
    ASSERT_EQ(c.size(), 1u);
    // Start, control and end point remain: (0, 0), (10, 20) and (20, 0). The closing line returns
    // to the start and adds no fourth point.
    ASSERT_EQ(c[0].size(), 3u);
    EXPECT_TRUE(c[0][0].on);
    EXPECT_FALSE(c[0][1].on) << "the control point";
    EXPECT_EQ(c[0][1].x, 10);
    EXPECT_EQ(c[0][1].y, 20);
    EXPECT_TRUE(c[0][2].on);
    EXPECT_EQ(c[0][2].x, 20);
    // The glyph itself is not removed, so 'e' is still glyph 5 in the next check.
    EXPECT_TRUE(f.Contours(4).empty()) << "a lone segment leaves an empty outline";
    EXPECT_EQ(f.Contours(5).size(), 1u) << "a style change without move to changes nothing";
}

TEST(GfxFont, UnreadableGlyphsAreLeftOutAndTheRestKept) {
    GfxFont font;
    // No end record: the records fill whole bytes, so no padding reads as one.
    GfxGlyph open = {ArtWriter::Shape(kLetterA, false), 'N', 1000};
    GfxGlyph styled = {ArtWriter::Shape(kLetterA), 'S', 1000};
    // Byte 0 of a shape holds the bit widths for fill and line indices. In byte 1 the top bit is
    // the record type and 0x40 the new-styles flag, which glyph shapes do not support.
    styled.shape[1] |= 0x40;  // the first record asks for new styles
    font.glyphs = {Glyph(kLetterA, 'A'), open, styled, Glyph(kLetterA, 'Z')};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    // The glyphs left out leave no holes: 'Z' was fourth in the file and becomes glyph 2.
    EXPECT_EQ(Font(*ttf).CmapGroups(), (std::vector<Font::Group>{{'A', 'A', 1}, {'Z', 'Z', 2}}));
    EXPECT_EQ(U16(*ttf, Font(*ttf).At("maxp") + 4), 3u) << ".notdef and two glyphs";
}

TEST(GfxFont, WideOffsetsAndBoldFlag) {
    GfxFont font;
    // Layout, 32-bit offsets, 16-bit codes and bold. The outline of glyph 1 can be found only if
    // the offsets are read at their wider size.
    font.flags = 0x80 | 0x08 | 0x04 | 0x01;
    font.glyphs = {Glyph(kLetterA, 'A'), Glyph({}, ' ')};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    const Font f(*ttf);
    EXPECT_EQ(f.Contours(1).size(), 1u);
    EXPECT_EQ(U16(*ttf, f.At("head") + 44), 1u) << "macStyle bold";
    // The weight class: bold must be stated here as well as in head.
    EXPECT_EQ(U16(*ttf, f.At("OS/2") + 4), 700u);
}

// The whole file's layout: ten tables in tag order, each 4-aligned from 172,
// their lengths and checksums right, and the values the metrics carry.
TEST(GfxFont, TablesAreConsistent) {
    GfxFont font;
    // The three codes are far apart and the advances differ, so group count, widest advance and
    // first and last character each have a distinct expected value.
    font.glyphs = {Glyph({}, ' ', 5000), Glyph(kLetterA, 'A', 21000), Glyph(kLetterA, 0x4E2D, 20000)};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    const Font f(*ttf);
    EXPECT_EQ(U32(*ttf, 0), 0x00010000u);
    EXPECT_EQ(f.order, (std::vector<std::string>{"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp",
                                                 "name", "post"}));
    // 12 bytes of header and ten directory entries of 16 bytes: 12 + 160 = 172.
    std::uint32_t next = 172;
    // Lengths fixed by the format or the glyph count. With .notdef there are 4 glyphs: hmtx takes
    // 4 x 4 = 16 bytes and loca, with its extra entry, 5 x 4 = 20. Tables not listed here skip the
    // length check in the loop.
    const std::map<std::string, std::uint32_t> lengths = {{"head", 54}, {"hhea", 36}, {"maxp", 32}, {"OS/2", 86},
                                                          {"post", 32}, {"hmtx", 16}, {"loca", 20}};
    for (const std::string& tag : f.order) {
        const TableEntry& t = f.tables.at(tag);
        EXPECT_EQ(t.offset, next) << tag;
        ASSERT_LE(t.offset + t.length, ttf->size()) << tag;
        std::uint32_t sum = 0;
        // A checksum is the wrapping sum of big-endian 32-bit words, with the last word filled up
        // with zeros when the length is no multiple of 4.
        for (std::uint32_t i = 0; i < t.length; i += 4) {
            std::uint32_t word = 0;
            for (std::uint32_t j = 0; j < 4; ++j) {
                word = word << 8 | (i + j < t.length ? ttf->at(t.offset + i + j) : 0u);
            }
            sum += word;
        }
        EXPECT_EQ(t.checksum, sum) << tag;
        if (lengths.count(tag)) {
            EXPECT_EQ(t.length, lengths.at(tag)) << tag;
        }
        // Rounds up to the next multiple of 4: head, 54 bytes long, occupies 56. The length in the
        // directory stays unpadded.
        next = t.offset + (t.length + 3) / 4 * 4;
    }
    // After the last table, the file must end exactly at its padded end.
    EXPECT_EQ(next, ttf->size());
    // Header and one encoding record take 12 bytes, the format 12 header 16, and each of the three
    // separate codes needs its own group of 12.
    EXPECT_EQ(f.tables.at("cmap").length, 12u + 16u + 12u * 3u);
    const std::size_t head = f.At("head"), hhea = f.At("hhea"), os2 = f.At("OS/2");
    EXPECT_EQ(U16(*ttf, head + 18), 1024u) << "unitsPerEm";
    EXPECT_EQ(S16(*ttf, head + 36), 0) << "xMin";
    EXPECT_EQ(S16(*ttf, head + 40), 1000) << "xMax";
    EXPECT_EQ(S16(*ttf, head + 42), 700) << "yMax";
    EXPECT_EQ(S16(*ttf, head + 50), 1) << "32-bit loca";
    EXPECT_EQ(S16(*ttf, hhea + 4), 900) << "ascender 18000 / 20";
    // The descent is negative here because it lies below the baseline, but usWinDescent further
    // down holds the same distance as a positive number.
    EXPECT_EQ(S16(*ttf, hhea + 6), -200) << "descender";
    EXPECT_EQ(S16(*ttf, hhea + 8), 20) << "lineGap";
    // The widest glyph is 'A' with 21000 / 20.
    EXPECT_EQ(U16(*ttf, hhea + 10), 1050u) << "advanceWidthMax";
    EXPECT_EQ(U16(*ttf, hhea + 34), 4u) << "numberOfHMetrics";
    EXPECT_EQ(U16(*ttf, os2 + 64), 32u) << "first char";
    EXPECT_EQ(U16(*ttf, os2 + 66), 0x4E2Du) << "last char";
    EXPECT_EQ(U16(*ttf, os2 + 74), 900u) << "usWinAscent";
    EXPECT_EQ(U16(*ttf, os2 + 76), 200u) << "usWinDescent";
}

TEST(GfxFont, FreeTypeLoadsRendersAndFindsEveryCode) {
    GfxFont font;
    const std::vector<std::uint16_t> codes = {' ', 'A', 'B', 'C', 'x', 0xE9, 0x4E2D};
    for (const std::uint16_t code : codes) {
        font.glyphs.push_back(Glyph(code == ' ' ? Ops{} : kLetterA, code, 21000));
    }
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    FreeType ft;
    FT_Face face = ft.Load(*ttf);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->num_glyphs, static_cast<FT_Long>(codes.size() + 1));
    EXPECT_EQ(face->units_per_EM, 1024);
    EXPECT_STREQ(face->family_name, "Quillmoor Menu");
    EXPECT_STREQ(face->style_name, "Regular");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Glyph 0 is .notdef, so the character at position i of the list is glyph i + 1.
        EXPECT_EQ(FT_Get_Char_Index(face, codes[i]), i + 1) << codes[i];
    }
    const FT_UInt a = FT_Get_Char_Index(face, 'A');
    // Without scaling, FreeType reports the outline in font units, so the box can be compared
    // exactly with the triangle's corners.
    ASSERT_EQ(FT_Load_Glyph(face, a, FT_LOAD_NO_SCALE), 0);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    EXPECT_EQ(box.xMin, 0);
    EXPECT_EQ(box.yMin, 0);
    EXPECT_EQ(box.xMax, 1000);
    EXPECT_EQ(box.yMax, 700);
    EXPECT_EQ(face->glyph->outline.n_contours, 1);
    EXPECT_EQ(face->glyph->metrics.horiAdvance, 1050);

    // 128 pixels for an em of 1024 units, or 8 units to a pixel.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 1024 / 8), 0);
    // Hinting is off because it could shift the edges and change the bitmap's size.
    ASSERT_EQ(FT_Load_Glyph(face, a, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // 1000 x 700 units at 1/8 of a pixel each: about 125 x 88 pixels.
    EXPECT_NEAR(static_cast<int>(bitmap.width), 125, 2);
    EXPECT_NEAR(static_cast<int>(bitmap.rows), 88, 2);
    // The triangle's middle is covered, its top corners are not.
    const auto at = [&](unsigned x, unsigned y) { return bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x]; };
    // Row 0 is the top of the bitmap, so three quarters down is the broad lower part of the
    // triangle, well inside its edges.
    EXPECT_GT(at(bitmap.width / 2, bitmap.rows * 3 / 4), 200);
    EXPECT_EQ(at(2, 2), 0);
    EXPECT_EQ(at(bitmap.width - 3, 2), 0);
}

TEST(GfxFont, TtxReadsEveryTableWithoutAWarning) {
    // The path is fixed when the tests are configured. An empty one fails this test instead of
    // skipping it, so a missing tool is noticed.
    const char* ttx = QM_TTX;
    if (ttx[0] == '\0') {
        FAIL() << "ttx (Debian package fonttools) was not found when the tests were configured";
    }
    GfxFont font;
    font.glyphs = {Glyph({}, ' ', 5000), Glyph(kLetterA, 'A'), Glyph(kLetterA, 'B'),
                   Glyph({Move(0, 0), Curve(200, -400, 200, 400), Line(-400, 0)}, 'C')};
    const auto ttf = Convert(font);
    ASSERT_TRUE(ttf);
    QmTest::TempDir dir;
    const std::filesystem::path in = dir.path() / "menu.ttf", out = dir.path() / "menu.ttx";
    {
        // The inner block closes the stream, so the whole font is on disk before ttx opens it.
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(ttf->data()), static_cast<std::streamsize>(ttf->size()));
    }
    // Error output is joined to standard output because popen passes on just the latter, and the
    // checks below search the text for warnings.
    const std::string command = std::string(ttx) + " -q -o '" + out.string() + "' '" + in.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[512];
    // Reads until the command closes its end, so it cannot block on a full pipe before pclose
    // waits for its exit status.
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        printed += buffer;
    }
    EXPECT_EQ(pclose(pipe), 0) << printed;
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
    std::ifstream dump(out);
    const std::string xml((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    // ttx writes the OS/2 table as OS_2, since a slash cannot stand in an XML element name.
    for (const char* table : {"<head>", "<hhea>", "<maxp>", "<OS_2>", "<hmtx>", "<cmap>", "<loca>", "<glyf>",
                              "<name>", "<post>"}) {
        EXPECT_NE(xml.find(table), std::string::npos) << table;
    }
    EXPECT_NE(xml.find("Quillmoor Menu"), std::string::npos);
}

} // namespace gfx_font_test
} // namespace
