/*
 * Builds well-formed and deliberately damaged sample files and drives the art, text, font, map and
 * model readers over arbitrary bytes. ValidFiles and Malformations supply named samples, Mutate
 * derives further variants from a file with a seeded Random, and ReadEverything runs one input
 * through the readers. A reader may turn an input down; what counts is that a result it does
 * return keeps its bounds, and ReadEverything returns false when one does not. GuardedBytes places
 * an input directly before an inaccessible page, so that reading past its end faults at once.
 */
#include "game_art/exercise/art_exercise.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/coop_art.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/game_text.h"
#include "gpu/ui/map_canvas.h"
#include "gpu/ui/map_chart_areas.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/map_source.h"

namespace ArtExercise {
namespace {

using ArtWriter::Poke;

// A cap small enough to keep each run short, large enough for every corpus file.
constexpr std::size_t kCap = std::size_t{1} << 20;
// The stem ReadUnpacked asks ReadColorGrade for. GradingArchive builds a texture name from it, so
// the two stay in step when it changes.
constexpr std::string_view kStem = "m21_01_00_00";

// The mask keeps both channels even and within 0 to 126, and the pattern repeats every 64 blocks.
// Block column 70 gives 140, masked to 12.
std::array<std::uint8_t, 16> Colour(int bx, int by) {
    return ArtWriter::SolidBc7(static_cast<std::uint8_t>((bx * 2) & 0x7E),
                               static_cast<std::uint8_t>((by * 6) & 0x7E), 90);
}

Bytes TextureArchive() {
    return ArtWriter::Tpf({ArtWriter::TiledTexture("map_a", 98, 16, 16, Colour),
                           ArtWriter::TiledTexture("map_b", 71, 8, 8, [](int bx, int by) {
                               // The index word repeats 0xE4 per row, so the texels of a row use
                               // indices 0, 1, 2 and 3 and every palette entry is decoded.
                               return ArtWriter::Bc1Block(static_cast<std::uint16_t>(0x1234 * (bx + 1)),
                                                          static_cast<std::uint16_t>(0x0F0F * by), 0xE4E4E4E4u);
                           })});
}

// Only six distinct blocks are repeated over 256 x 128, so the texture compresses well. Its 524288
// bytes of blocks stay under kCap, which lets the archive also pass through InflateDcx in
// ReadEverything.
Bytes GaugeArchive() {
    return ArtWriter::Dcx(ArtWriter::Tpf({ArtWriter::TiledTexture("MENU_Common_00091", 98, 1024, 512,
                                                                  [](int bx, int by) { return Colour(bx % 3, by % 2); })}),
                          1);
}

// Only the second name starts with kStem, and the two tables are built from different arguments,
// so the reader has to choose by name.
Bytes GradingArchive() {
    return ArtWriter::Tpf({ArtWriter::GradingTexture("m21_prefix", ArtWriter::SampleGradeTable(5)),
                           ArtWriter::GradingTexture(std::string(kStem) + "_CGrading0001",
                                                     ArtWriter::SampleGradeTable(9))});
}

// The number after a part's name is an index into `models`, and the parts are deliberately not in
// model order. Malformations pokes parts 1 and 2 by position, so reordering them changes what
// those samples damage.
ArtWriter::Msb MapStudio() {
    ArtWriter::Msb msb;
    msb.models = {"m1000", "h2000", "c0000"};
    msb.parts = {{"c0001", 2, {1, 2, 3}},
                 {"m0002", 0, {4, 5, 6}, {0, 90, 0}, {1, 1, 1}},
                 {"h0003", 1, {7, 8, 9}, {}, {1, 1, 1}, std::int16_t{-12}},
                 {"h0004", 1, {}, {}, {1, 1, 1}}};
    msb.points = {{10, 20, 30}};
    msb.extra_lists = {"EVENT_PARAM_ST"};
    return msb;
}

std::vector<ArtWriter::BtlLight> Lights() {
    return {{10, 20, 30, 1, 0, {1, 2, 3}, 60}, {1, 2, 3, 4, 0, {5, 6, 7}, 5}, {9, 9, 9, 1, 1, {}, 5}};
}

// Three triangles of nine floats: one flat at height 0, one upright in the plane x = 0, and one
// that repeats a corner and so has no area.
Bytes Soup() {
    const float triangles[] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 0, 3};
    Bytes bytes(sizeof(triangles));
    std::memcpy(bytes.data(), triangles, sizeof(triangles));
    return bytes;
}

// Copies by length, so zero bytes inside the view are kept, provided the caller built the view
// with an explicit length.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The signs are tested first because a negative size would turn into a huge one in the cast.
bool SameSize(const QmGameArt::Picture& p) {
    return p.width >= 0 && p.height >= 0 &&
           p.pixels.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
}

// Checks the texture and its chain of smaller levels. The chain is flat: a level must not carry
// levels of its own.
bool TextureShape(const QmMapArt::Texture& t) {
    if (t.pixels.size() != static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height)) {
        return false;
    }
    for (const auto& level : t.levels) {
        if (level.pixels.size() != static_cast<std::size_t>(level.width) * level.height || !level.levels.empty()) {
            return false;
        }
    }
    return true;
}

// Text 102 has an id but no string, 101 has spaces at both ends, and 900 ends in a surrogate pair
// that makes one character. ReadMessages asks for file 30, the first of the two.
Bytes Messages() {
    return ArtWriter::Bnd4({{30, ArtWriter::Fmg({{100, u"Cathedral Ward"}, {101, u" Lamp "}, {102, std::nullopt},
                                                 {900, std::u16string{u'a', 0xD83D, 0xDE00}}})},
                            {19, ArtWriter::Fmg({{2410, u"Area"}})}});
}

// Covers a blank glyph, straight and curved outlines, a second contour of a single line, and two
// glyphs for 'B' with different advances.
ArtWriter::GfxFont MenuFont(std::uint8_t flags = 0x80 | 0x04) {
    using ArtWriter::ShapeOp;
    ArtWriter::GfxFont font;
    font.flags = flags;
    font.glyphs = {
        {ArtWriter::Shape({}), ' ', 5000},
        {ArtWriter::Shape({{ShapeOp::Move, 0, 0}, {ShapeOp::Line, 400, -800}, {ShapeOp::Line, 400, 800}}), 'A', 9000},
        {ArtWriter::Shape({{ShapeOp::Move, 0, 0}, {ShapeOp::Curve, 200, -400, 200, 400}, {ShapeOp::Line, -400, 0},
                           {ShapeOp::Move, 50, 50}, {ShapeOp::Line, 10, 0}}),
         'B', 9000},
        {ArtWriter::Shape({{ShapeOp::Move, 0, 0}, {ShapeOp::Line, 400, -800}, {ShapeOp::Line, 400, 800}}), 'B', 1},
    };
    return font;
}

// The font is put after a 3-byte tag so that a reader has to step over a tag to reach it. One
// sample in Malformations pokes the font's tag header by offset, which counts on that first tag
// taking 5 bytes.
Bytes FontMovie(const ArtWriter::GfxFont& font) {
    return ArtWriter::GfxMovie({{9, {1, 2, 3}}, {75, ArtWriter::DefineFont3(font)}, {0, {}}});
}

Bytes PixelsOf(std::size_t size) {
    Bytes pixels(size);
    for (std::size_t i = 0; i < size; ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 13);
    }
    return pixels;
}

// Thirteen rectangles share one corner and the last ends at 8,8, exactly on the edge of the 8 x 8
// atlas the samples use.
std::vector<std::array<std::uint16_t, 4>> AtlasRects() {
    std::vector<std::array<std::uint16_t, 4>> rects(14, {0, 0, 4, 4});
    rects[13] = {4, 4, 4, 4};
    return rects;
}

// A font file's table directory: every table inside the file, 4-aligned,
// with the checksum of its bytes.
bool FontShape(const std::vector<std::uint8_t>& font) {
    // Font files are big-endian. The helper checks no bounds, so the size test below has to come
    // first.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{font[at]} << 24 | std::uint32_t{font[at + 1]} << 16 | std::uint32_t{font[at + 2]} << 8 |
               font[at + 3];
    };
    // 172 is the 12-byte head plus ten 16-byte table records; bytes 4 and 5 hold the table count,
    // which must be 10.
    if (font.size() < 172 || font[4] != 0 || font[5] != 10) {
        return false;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        const std::uint32_t sum = u32(12 + 16 * i + 4), offset = u32(12 + 16 * i + 8), length = u32(12 + 16 * i + 12);
        // The sum is taken in 64 bits, since a 32-bit offset plus length could wrap and look as if
        // it fitted.
        if (offset % 4 != 0 || std::uint64_t{offset} + length > font.size()) {
            return false;
        }
        std::uint32_t actual = 0;
        // The checksum adds big-endian words modulo 2^32, padding the last one with zeros. A table
        // of 6 bytes ends with the word made of bytes 4, 5, 0, 0.
        for (std::uint32_t at = 0; at < length; at += 4) {
            std::uint32_t word = 0;
            for (std::uint32_t j = 0; j < 4; ++j) {
                word = word << 8 | (at + j < length ? font[offset + at + j] : 0u);
            }
            actual += word;
        }
        if (actual != sum) {
            return false;
        }
    }
    return true;
}

// Tries the bytes both as an archive and as a bare message file, so a sample or mutation of either
// form reaches the parser.
bool ReadMessages(std::span<const std::uint8_t> bytes) {
    bool ok = true;
    const auto files = QmGameArt::Bnd4Files(bytes);
    ok &= files.size() <= 1000;
    for (const auto& [id, file] : files) {
        // The files are views, so each must lie wholly inside the input it was cut from.
        ok &= file.data() >= bytes.data() && file.data() + file.size() <= bytes.data() + bytes.size();
        (void)QmGameArt::ParseFmg(file);
    }
    (void)QmGameArt::GameText(bytes, 30);
    for (const auto& [id, text] : QmGameArt::ParseFmg(bytes)) {
        // Ties the length of a text to the size of the input, whatever counts or offsets the file
        // claims.
        ok &= text.size() <= 2 * bytes.size();
    }
    return ok;
}

// Every reader that takes unpacked bytes.
bool ReadUnpacked(std::span<const std::uint8_t> bytes) {
    bool ok = true;
    if (const auto textures = QmGameArt::ParseTpf(bytes)) {
        // The file gets its own copy of the bytes along with the table, since Piece cuts from
        // both.
        QmGameArt::TpfFile file{Bytes(bytes.begin(), bytes.end()), *textures};
        // Decoding whole textures is slow, so at most four per file are tried.
        for (std::size_t i = 0; i < std::min<std::size_t>(textures->size(), 4); ++i) {
            const auto& t = (*textures)[i];
            // Widened before adding so that an offset near 2^32 cannot wrap back into range.
            ok &= static_cast<std::uint64_t>(t.offset) + t.size <= bytes.size();
            ok &= t.name.size() <= 256;
            if (const auto whole = file.Piece(t.name, {})) {
                // The first texture of the name is the one cut from.
                const auto& first = *std::find_if(textures->begin(), textures->end(),
                                                  [&](const auto& other) { return other.name == t.name; });
                ok &= SameSize(*whole) && whole->width == static_cast<int>(first.width) &&
                      whole->height == static_cast<int>(first.height);
            }
            // The rectangle holds left, top, right and bottom, so {1, 1, 3, 6} is 2 wide and 5
            // high. Rows 1 to 5 cross a block boundary, which a cut starting on the grid would not
            // test.
            if (const auto part = file.Piece(t.name, {1, 1, 3, 6})) {
                ok &= SameSize(*part) && part->width == 2 && part->height == 5;
            }
        }
    }
    if (const auto texture = QmMapArt::DecodeTexture(bytes, 64)) {
        ok &= TextureShape(*texture) && texture->width <= 64 && texture->height <= 64;
        // Runs from one below the first level to one above the last, so Sample has to cope with
        // levels that do not exist. With two smaller levels it is called for -1 to 3.
        for (int level = -1; level <= static_cast<int>(texture->levels.size()) + 1; ++level) {
            (void)texture->Sample(0.3f, -7.7f, level);
        }
        // A huge footprint must select the coarsest level. Level 0 is the texture itself, so the
        // last level's number equals the size of `levels`.
        ok &= texture->LevelFor(1e9f) == static_cast<int>(texture->levels.size());
    }
    (void)QmMapArt::AverageColor(bytes);
    if (const auto table = QmMapArt::ReadColorGrade(bytes, kStem)) {
        ok &= table->size() == QmMapArt::kGradeTableSize;
        // The last channel lies above 255 on purpose, so the table lookup is exercised beyond its
        // normal range.
        const float colour[3] = {12.5f, 255, 300};
        (void)QmMapArt::Graded(*table, colour);
    }
    if (const auto studio = QmMapArt::ReadMapStudio(bytes)) {
        for (const auto& piece : studio->pieces) {
            ok &= !piece.model.empty() && piece.model[0] == 'm' && piece.model.size() <= 256;
        }
        for (const auto& collision : studio->collisions) {
            // 32768 is the largest magnitude a signed 16-bit number can have, so even the lowest
            // one with its sign dropped passes.
            ok &= !collision.model.empty() && collision.model[0] == 'h' && collision.nameId <= 32768;
        }
    }
    const auto entries = QmMapArt::ReadArchiveHeader(bytes);
    ok &= entries.size() <= 1000000;
    for (const auto& entry : entries) {
        ok &= entry.name.size() <= 256;
    }
    for (const auto& light : QmMapArt::ReadLights(bytes)) {
        // A NaN radius fails this too, because every comparison with NaN is false. The top byte of
        // the colour must be fully opaque.
        ok &= light.radius > 0 && light.radius <= 60 && (light.color >> 24) == 0xFF;
    }
    ok &= ReadMessages(bytes);
    return ok;
}

ArtWriter::FlverModel Model() {
    using M = ArtWriter::FlverModel;
    M model;
    // The texture paths mix backslash and slash as well as two extensions, and the second material
    // has no lightmap-style second texture.
    model.materials = {{"M_Rock", {{"x\\rock.tga", "g_DiffuseTexture"}, {"x/lm.dds", "g_DOLTexture1"}}},
                       {"M_Water", {{"x/w.dds", "g_DiffuseTexture"}}}};
    M::Mesh a;
    // A unit square in the ground plane, which the first index set cuts into triangles 0-1-2 and
    // 0-2-3.
    a.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    a.uv_type = 22;
    a.uvs.assign(4, {2048, 1024, -512, 300});
    a.sets = {{{0, 1, 2, 0, 2, 3}}, {{0, 1, 2, 3}, true}, {{3, 2, 1}, false, 0, 32}};
    // The second mesh repeats the geometry with another material and floats in place of integer
    // texture coordinates, so both encodings are read.
    M::Mesh b = a;
    b.material = 1;
    b.uv_type = 1;
    b.uvs.assign(4, {0.5f, 0.25f, 1.0f, 2.0f});
    model.meshes = {a, b};
    return model;
}

std::vector<ArtWriter::HavokMesh> CollisionMeshes() {
    return {{{{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {0x03020100u, 0xADDEADDEu, 0x02020100u}},
            {{{1, 2, 3}, {5, 2, 3}, {5, 2, 7}}, {0x02020100u}}};
}

// Two bodies place mesh 0 and one places mesh 1. Their rotations are the identity, one that is not
// of unit length, and all zeros, so a reader that normalises has to deal with a zero length.
std::vector<ArtWriter::HavokBody> CollisionBodies() {
    return {{0, {10, 0, 0}, {0, 0, 0, 1}}, {0, {0, 5, 0}, {0, 1, 0, 1}}, {1, {1, 1, 1}, {0, 0, 0, 0}}};
}

// The rasteriser and composition over hostile triangles (any float,
// infinities and NaNs included) on a small canvas.
bool DrawEverything(std::span<const float> soup, std::span<const std::uint8_t> bytes) {
    // A few hundred triangles on a canvas of 12 x 12 pixels are enough to
    // reach every branch, and keep the run short under the sanitizers.
    soup = soup.subspan(0, std::min<std::size_t>(soup.size(), 9 * 300));
    QmMapArt::Canvas canvas(QmMapArt::PlayArea{-6, 6, -6, 6, 20}, 1.0f, 12);
    // Copied while the canvas is still empty, so both have the same area and scale when they are
    // merged.
    QmMapArt::Canvas second(canvas);
    auto surface = std::make_shared<QmMapArt::Surface>();
    auto texture = std::make_shared<QmMapArt::Texture>();
    texture->width = 2;
    texture->height = 2;
    texture->pixels = {0xFF102030u, 0x40FFFFFFu, 0x80808080u, 0xFFFFFFFFu};
    surface->base = texture;
    surface->light = texture;
    // Odd triangles codes get a textured surface and even ones null, so both ways of colouring are
    // taken.
    canvas.surface_at = [&](std::uint32_t i) { return i % 2 ? surface : nullptr; };
    // One code per triangle, taken from the raw input. Codes beyond the end of the input stay 0.
    std::vector<std::uint32_t> codes(soup.size() / 9);
    for (std::size_t i = 0; i < codes.size() && 4 * i + 4 <= bytes.size(); ++i) {
        std::memcpy(&codes[i], bytes.data() + 4 * i, 4);
    }
    // Walkable ground goes in before ShareFloors hands it to the second canvas, and both canvases
    // are filled before the merge. The second takes the later half of the soup without codes,
    // which tests Add with empty spans.
    canvas.AddWalkable(soup.subspan(0, soup.size() / 2));
    second.ShareFloors(canvas);
    canvas.Add(soup, codes, soup);
    second.Add(soup.subspan(soup.size() / 2), {}, {});
    canvas.Merge(second);
    canvas.lights.push_back({{0, 1, 0}, 0xFFFFC080u, 5, 2});
    const QmMapArt::Chart chart = canvas.Finish();
    return chart.rgba.size() == static_cast<std::size_t>(chart.width) * static_cast<std::size_t>(chart.height) * 4 &&
           chart.heights.size() == static_cast<std::size_t>(chart.grid_width) * static_cast<std::size_t>(chart.grid_height);
}

// Small but complete: 6 x 5 pixels, two districts and a 3 x 3 grid with three floors per cell, the
// third of them empty. Malformations computes offsets into the saved form from the two districts,
// so adding one means changing that sum.
QmMapArt::Chart SmallChart() {
    QmMapArt::Chart c;
    c.width = 6;
    c.height = 5;
    c.origin_x = -3.0f;
    c.origin_z = 4.0f;
    c.scale = 1.5f;
    c.rgba = PixelsOf(6 * 5 * 4);
    c.districts = {{1, 0.5f, 1.5f}, {2, -1.0f, 2.0f}};
    c.grid_width = 3;
    c.grid_height = 3;
    for (int i = 0; i < 9; ++i) {
        c.heights.push_back(static_cast<std::int16_t>(i * 20 - 60));
        c.floors.insert(c.floors.end(), {static_cast<std::int16_t>(i * 5), static_cast<std::int16_t>(i * 5 - 30),
                                         QmMapArt::Chart::kNoHeight});
        c.floor_colors.insert(c.floor_colors.end(), {0xFF102030u, 0xFF405060u, 0});
    }
    return c;
}

// The shape of a loaded chart, and the work of the map screen on it.
bool ChartShape(const QmMapArt::Chart& c) {
    const std::size_t cells = static_cast<std::size_t>(c.grid_width) * static_cast<std::size_t>(c.grid_height);
    bool ok = c.width >= 1 && c.width <= 8192 && c.height >= 1 && c.height <= 8192 && c.scale > 0 &&
              c.rgba.size() == static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4 &&
              c.districts.size() <= 10000 && c.heights.size() == cells && c.floors.size() == 3 * cells &&
              c.floor_colors.size() == 3 * cells;
    // Cropping and halving build new charts, which must keep pixel and cell counts in line with
    // their own sizes.
    const QmMapArt::Chart cropped = QmMapArt::Cropped(c);
    ok &= cropped.rgba.size() == static_cast<std::size_t>(cropped.width) * static_cast<std::size_t>(cropped.height) * 4;
    ok &= cropped.heights.size() ==
          static_cast<std::size_t>(cropped.grid_width) * static_cast<std::size_t>(cropped.grid_height);
    const QmMapArt::Chart halved = QmMapArt::Halved(c);
    ok &= halved.rgba.size() == static_cast<std::size_t>(halved.width) * static_cast<std::size_t>(halved.height) * 4;
    // Heights far below, within and far above the chart, so that views with no floor, some floors
    // and all floors in range are drawn.
    for (const float y : {-1000.0f, 0.0f, 3.0f, 1e30f}) {
        (void)QmMapArt::UnderRoof(c, c.origin_x + 1.0f, y, c.origin_z - 1.0f);
        for (std::uint64_t cell = 0; cell < cells; ++cell) {
            (void)QmMapArt::ShownHeight(c, cell, y);
        }
        // FloorView writes into the buffer it is given, so each height starts from a fresh copy.
        std::vector<std::uint8_t> rgba = c.rgba;
        QmMapArt::FloorView(c, y, rgba.data());
    }
    return ok;
}

} // namespace

// The names label the samples for whoever runs them. Most bytes come from ArtWriter, but the chart
// comes from the map code's own Save, so it follows changes to that format.
std::vector<NamedFile> ValidFiles() {
    const Bytes textures = TextureArchive();
    return {
        {"dcx text", ArtWriter::Dcx(Text("a file wrapped in DCX, a file wrapped in DCX"))},
        {"dcx stored", ArtWriter::Dcx(Text("stored, not deflated"), 0)},
        {"tpf", textures},
        {"dcx tpf", ArtWriter::Dcx(textures)},
        {"gauge", GaugeArchive()},
        {"grading", GradingArchive()},
        {"map texture", ArtWriter::Tpf({ArtWriter::TiledTexture("t", 98, 64, 32, Colour)})},
        {"map texture bc1", ArtWriter::Tpf({ArtWriter::TiledTexture("t", 72, 12, 20, [](int bx, int by) {
             return ArtWriter::Bc1Block(static_cast<std::uint16_t>(bx * 999), static_cast<std::uint16_t>(by * 777),
                                        0x1B1B1B1Bu);
         })})},
        {"msb", ArtWriter::WriteMsb(MapStudio())},
        {"bhf4 utf16", ArtWriter::Bhf4({{"a.tpf", 0, 100}, {"b.tpf", 100, 50}, {"c.tpf", 150, 1}}, true)},
        {"bhf4 bytes", ArtWriter::Bhf4({{"a.tpf", 0, 100}, {"b.tpf", 100, 50}}, false, 40)},
        {"btl", ArtWriter::Btl(Lights())},
        {"menu text", Text("Press {Cross} then {Foo} and {Circle}{Square} {")},
        {"soup", Soup()},
        {"messages", Messages()},
        {"dcx messages", ArtWriter::Dcx(Messages())},
        {"menu font", FontMovie(MenuFont())},
        {"menu font wide offsets", FontMovie(MenuFont(0x80 | 0x08 | 0x04 | 0x01))},
        {"party icons", ArtWriter::PackedIcons(896, 128, 7, PixelsOf(896 * 128 * 4))},
        {"co-op atlas", ArtWriter::PackedAtlas(8, 8, AtlasRects(), PixelsOf(8 * 8 * 4))},
        {"chart", QmMapArt::Save(SmallChart())},
        {"flver", ArtWriter::Flver(Model())},
        {"havok", ArtWriter::Havok(CollisionMeshes(), CollisionBodies())},
    };
}

// Most samples copy a good file and change one field, so the rest still parses and the reader gets
// as far as the damaged spot. Several may be accepted: a sample only has to leave the checks in
// ReadEverything true.
std::vector<NamedFile> Malformations() {
    std::vector<NamedFile> out;
    const auto add = [&](std::string name, Bytes bytes) { out.push_back({std::move(name), std::move(bytes)}); };

    // DCX
    add("dcx bomb", ArtWriter::DcxOfStream(ArtWriter::ZlibOfZeros(kCap + 1)));
    {
        // The explicit length of 23 keeps the zero bytes, at which a plain string literal would
        // end. The marker starts at byte 16, leaving 7 bytes from there to the end.
        Bytes marker_near_end = Text(std::string_view("DCX\0\0\0\0\0\0\0\0\0\0\0\0\0DCA\0abc", 23));
        add("dcx marker 7 before the end", marker_near_end);
        Bytes cut = ArtWriter::Dcx(Text("cut short, cut short"));
        add("dcx cut", ArtWriter::Cut(cut, cut.size() - 3));
    }
    // TPF
    {
        ArtWriter::TpfLayout layout;
        const Bytes good = ArtWriter::Tpf({ArtWriter::TiledTexture("a", 98, 8, 8, Colour),
                                           ArtWriter::TiledTexture("b", 71, 8, 8, [](int, int) {
                                               return ArtWriter::Bc1Block(1, 2, 3);
                                           })},
                                          &layout);
        Bytes b = good;
        // The two counts, 4097 here and 4096 below, differ by one, and both claim far more entries
        // than the two that exist.
        Poke<std::uint32_t>(b, ArtWriter::kTpfCountAt, 4097);
        add("tpf count 4097", b);
        add("dcx tpf count 4097", ArtWriter::Dcx(b));
        b = good;
        Poke<std::uint32_t>(b, ArtWriter::kTpfCountAt, 4096);
        add("tpf count 4096 short", b);
        b = good;
        // The second field of an entry is the data size. Set to the length of the whole file, it
        // runs past the end from any offset above 0.
        Poke<std::uint32_t>(b, layout.entry_at[1] + 4, static_cast<std::uint32_t>(good.size()));
        add("tpf data past the end", b);
        b = good;
        Poke<std::uint32_t>(b, layout.entry_at[0], static_cast<std::uint32_t>(layout.entry_at[0]));
        add("tpf data over its own entry", b);
        b = good;
        Poke<std::uint32_t>(b, layout.entry_at[1], static_cast<std::uint32_t>(layout.data_at[0]));
        add("tpf two textures share data", b);
        b = good;
        // Names are UTF-16, so one that starts on the last byte has only half a character to read.
        Poke<std::uint32_t>(b, layout.entry_at[0] + 24, static_cast<std::uint32_t>(good.size() - 1));
        add("tpf name on the last byte", b);
        b = good;
        // The name offset points at itself, so the reader takes the entry's own fields as text.
        Poke<std::uint32_t>(b, layout.entry_at[0] + 24, static_cast<std::uint32_t>(layout.entry_at[0] + 24));
        add("tpf name at its own offset", b);
        b = good;
        Poke<std::uint16_t>(b, layout.entry_at[0] + 12, 0xFFFF);
        Poke<std::uint16_t>(b, layout.entry_at[0] + 14, 0xFFFF);
        add("tpf huge texture", b);
        ArtWriter::TpfTexture open_name{ArtWriter::Utf16("no end"), 98, 4, 4, {}};
        open_name.terminate_name = false;
        add("tpf unterminated name", ArtWriter::Tpf({open_name}));
        // Claims 8192 x 8192 texels, 64 MiB of BC7 blocks, but carries 16 bytes. A reader that
        // sizes its output before comparing with the data would allocate far too much.
        add("texture 8192 square with no data", ArtWriter::Tpf({{ArtWriter::Utf16("t"), 98, 8192, 8192, Bytes(16)}}));
        ArtWriter::TpfTexture grading = ArtWriter::GradingTexture(std::string(kStem) + "_CGrading0001",
                                                                  ArtWriter::SampleGradeTable());
        grading.data.resize(16383);
        add("grading short", ArtWriter::Tpf({grading}));
    }
    // MSB
    {
        ArtWriter::MsbLayout layout;
        const Bytes good = ArtWriter::WriteMsb(MapStudio(), &layout);
        // In a list the count is at 4, the name offset at 8, and the 64-bit entry offsets start at
        // 16. The pokes below rely on that.
        const std::size_t models = layout.list_at[1], parts = layout.list_at[3];
        Bytes b = good;
        Poke<std::uint32_t>(b, layout.list_at[0] + 4, 0);
        add("msb list count 0", b);
        b = good;
        Poke<std::uint32_t>(b, parts + 4, 1000000);
        add("msb list count 1000000", b);
        b = good;
        Poke<std::int64_t>(b, layout.list_at[0] + 16, static_cast<std::int64_t>(layout.list_at[0]));
        add("msb list points at itself", b);
        b = good;
        Poke<std::int64_t>(b, models + 8, static_cast<std::int64_t>(good.size() - 2));
        add("msb list name at the end", b);
        b = good;
        for (std::size_t i = 0; i < layout.part_at.size(); ++i) {
            // Makes every part offset lead to part 2, so entries overlap completely and one record
            // is read several times.
            Poke<std::int64_t>(b, parts + 16 + 8 * i, static_cast<std::int64_t>(layout.part_at[2]));
        }
        add("msb parts share one entry", b);
        b = good;
        Poke<std::int64_t>(b, parts + 16, static_cast<std::int64_t>(parts));
        add("msb part at its list head", b);
        b = good;
        // Adding anything to the largest 64-bit offset overflows, so a check written as offset +
        // size <= end would be fooled.
        Poke<std::int64_t>(b, parts + 16, std::numeric_limits<std::int64_t>::max());
        add("msb part offset max", b);
        b = good;
        Poke<std::int32_t>(b, layout.part_at[1] + 28, std::numeric_limits<std::int32_t>::max());
        add("msb model index max", b);
        b = good;
        // This offset counts from the start of the part, so -8 points at bytes in front of it.
        Poke<std::int64_t>(b, layout.part_at[2] + ArtWriter::kPartTypeDataAt, -8);
        add("msb type data before the part", b);
        b = good;
        Poke<std::int64_t>(b, layout.model_at[0], std::numeric_limits<std::int64_t>::min());
        add("msb model name offset min", b);
        ArtWriter::Msb cut = MapStudio();
        cut.cut_last_part_after_position = true;
        add("msb last part cut", ArtWriter::WriteMsb(cut));
    }
    // BHF4
    {
        const Bytes good = ArtWriter::Bhf4({{"a", 0, 1}, {"b", 1, 2}});
        Bytes b = good;
        Poke<std::uint32_t>(b, ArtWriter::kBhf4CountAt, 1000000);
        add("bhf4 count 1000000", b);
        b = good;
        // The entry size is multiplied by the entry number, which overflows from the third entry
        // on unless it is checked first.
        Poke<std::int64_t>(b, ArtWriter::kBhf4EntrySizeAt, std::numeric_limits<std::int64_t>::max());
        add("bhf4 entry size max", b);
        b = good;
        Poke<std::uint32_t>(b, ArtWriter::kBhf4EntriesAt + 32, static_cast<std::uint32_t>(good.size()));
        add("bhf4 name at the end", b);
        b = ArtWriter::Bhf4({{"abc", 0, 1}}, false);
        // Drops the final byte, the one that ends the last name, so the name runs up to the end of
        // the file.
        b.pop_back();
        add("bhf4 byte name unterminated", b);
    }
    // BTL
    {
        Bytes b = ArtWriter::Btl(Lights());
        Poke<std::uint32_t>(b, ArtWriter::kBtlCountAt, 10000);
        add("btl count 10000", b);
        b = ArtWriter::Btl(Lights());
        Poke<std::int32_t>(b, ArtWriter::kBtlFirstAt, static_cast<std::int32_t>(b.size() - 151));
        add("btl first light at the end", b);
        add("btl overlapping lights", ArtWriter::Btl(Lights(), 92));
    }
    // Message archives
    {
        const Bytes good = Messages();
        Bytes b = good;
        // One above the 1000 files that ReadMessages accepts in a result.
        Poke<std::uint32_t>(b, ArtWriter::kBnd4CountAt, 1001);
        add("bnd4 count 1001", b);
        b = good;
        Poke<std::uint64_t>(b, ArtWriter::kBnd4EntrySizeAt, 35);
        add("bnd4 entry size 35", b);
        b = good;
        Poke<std::uint64_t>(b, ArtWriter::kBnd4EntrySizeAt, std::numeric_limits<std::uint64_t>::max());
        add("bnd4 entry size max", b);
        b = good;
        Poke<std::int64_t>(b, ArtWriter::kBnd4EntriesAt + 8, -1);
        add("bnd4 size to the end", b);
        Bytes fmg = ArtWriter::Fmg({{1, u"one"}, {5, u"five"}});
        // Ids 1 and 5 are not adjacent. Raising the last id of the first group makes it claim far
        // more strings than the file has.
        Poke<std::int32_t>(fmg, ArtWriter::kFmgGroupsAt + 8, 100000);
        add("fmg group of 100000 ids", ArtWriter::Bnd4({{30, fmg}}));
        fmg = ArtWriter::Fmg({{1, u"one"}, {5, u"five"}});
        Poke<std::uint32_t>(fmg, ArtWriter::kFmgGroupCountAt, 100000);
        add("fmg 100000 groups", fmg);
        fmg = ArtWriter::Fmg({{1, u"one"}});
        fmg.resize(fmg.size() - 4);
        add("fmg text without its end", fmg);
    }
    // Font movies
    {
        const Bytes body = ArtWriter::DefineFont3(MenuFont());
        // The body starts with a 2-byte id, flags, language and name length, then the name and a
        // 2-byte glyph count. The offset table therefore begins at 7 plus the name length, and the
        // count lies 2 bytes before it.
        const std::size_t table = 7 + MenuFont().name.size();
        Bytes b = body;
        Poke<std::uint16_t>(b, table + 2, 0xFFFF);
        add("font glyph past the tag", ArtWriter::GfxMovie({{75, b}}));
        b = body;
        // The third offset becomes smaller than the second, so subtracting neighbours for a
        // glyph's length would go negative.
        Poke<std::uint16_t>(b, table + 4, 1);
        add("font offsets backwards", ArtWriter::GfxMovie({{75, b}}));
        b = body;
        Poke<std::uint16_t>(b, 5 + MenuFont().name.size(), 0xFFFF);
        add("font 65535 glyphs", ArtWriter::GfxMovie({{75, b}}));
        b = body;
        // Byte 4 is the name length; 255 carries the name beyond this small tag.
        b[4] = 0xFF;
        add("font name past the tag", ArtWriter::GfxMovie({{75, b}}));
        Bytes movie = FontMovie(MenuFont());
        // The font's tag header, after the 8-byte head, a 9-byte frame RECT,
        // the frame rate and count and the 5-byte first tag: the long form,
        // whose length comes from the font's own first bytes.
        Poke<std::uint16_t>(movie, 8 + 9 + 4 + 5, static_cast<std::uint16_t>(75 << 6 | 63));
        add("font long tag length", movie);
        add("font rect of 31 bits", ArtWriter::GfxMovie({{75, body}}, 31));
    }
    // Packed images
    add("party icons width 897", ArtWriter::PackedIcons(897, 128, 7, PixelsOf(897 * 128 * 4)));
    // One byte short of the 896 x 128 x 4 that the header implies.
    add("party icons one byte short", ArtWriter::PackedIcons(896, 128, 7, PixelsOf(896 * 128 * 4 - 1)));
    add("co-op atlas 13 rects", ArtWriter::PackedAtlas(8, 8, std::vector(13, AtlasRects()[0]), PixelsOf(256)));
    {
        auto rects = AtlasRects();
        // 5 + 4 = 9, one past the atlas width of 8.
        rects[13] = {5, 4, 4, 4};
        add("co-op atlas rect past the edge", ArtWriter::PackedAtlas(8, 8, rects, PixelsOf(256)));
        // 65535 x 65535 x 4 is 17179344900 bytes, too much for 32-bit arithmetic, while only 256
        // bytes are supplied.
        add("co-op atlas huge", ArtWriter::PackedAtlas(65535, 65535, AtlasRects(), PixelsOf(256)));
    }
    // Chart files
    {
        const Bytes good = QmMapArt::Save(SmallChart());
        // Takes the bytes by value, so `good` stays intact and calls can be nested to change two
        // fields. The value is written lowest byte first.
        const auto put = [](Bytes b, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
            return b;
        };
        add("chart 8192 square, small stream", put(put(good, 8, 8192), 12, 8192));
        add("chart pixel stream length huge", put(good, 28, 0xFFFFFFF0u));
        // The pixel stream starts at 32 and its length is stored at 28. Only the two low bytes are
        // read, which is enough while the stream of this tiny chart is under 65536 bytes.
        const std::size_t labels = 32 + (good[28] | good[29] << 8);
        add("chart label count huge", put(good, labels, 0xFFFFFFFFu));
        // Skips the 4-byte label count and two labels of 12 bytes. The cell block follows with
        // width, height at 4 and stream length at 8.
        const std::size_t storeys = labels + 4 + 12 * 2;
        add("chart 8192 x 8192 cells", put(put(good, storeys, 8192), storeys + 4, 8192));
        add("chart storey stream length huge", put(good, storeys + 8, 0xFFFFFFFFu));
        // Six bytes into the block is the middle of the height field.
        add("chart cut in the storey block", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(storeys) + 6));
    }
    // Mesh files
    {
        QmMapArt::AreaMesh mesh;
        mesh.positions = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
        mesh.colors = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u};
        mesh.indices = {0, 1, 2, 0, 2, 3};
        const Bytes good = QmMapArt::SaveMesh(mesh);
        add("mesh", good);
        Bytes huge = good;
        // The length after unpacking is at 8 and the length of the packed stream at 12; each gets
        // a value far beyond the file.
        Poke<std::uint32_t>(huge, 8, 0x80000000u);
        add("mesh raw length 2^31", huge);
        Bytes past = good;
        Poke<std::uint32_t>(past, 12, 0xFFFFFFF0u);
        add("mesh stream past the end", past);
    }
    return out;
}

// Feeds the input to the readers both as it is and, if it unpacks, as unpacked bytes, so callers
// need not know which kind of file they hold. Results are folded into one flag instead of
// returning early, so later readers still run after a check has failed.
bool ReadEverything(std::span<const std::uint8_t> input) {
    bool ok = true;
    if (const auto unpacked = QmGameArt::InflateDcx(input, kCap)) {
        ok &= unpacked->size() <= kCap;
        ok &= ReadUnpacked(*unpacked);
    }
    if (const auto gauge = QmGameArt::LoadGaugeArt(input)) {
        ok &= SameSize(*gauge) && gauge->width == 656 && gauge->height == 48;
    }
    ok &= ReadUnpacked(input);
    // 5 x 3 blocks of 16 bytes are 240 bytes; the output size must follow the request even when
    // the input is shorter or empty.
    ok &= QmGameArt::DeswizzleBlocks(input, 5, 3, 16).size() == 240;
    ok &= QmGameArt::DecodeBc7Rect(input, 12, {0, 0, 12, 8}).size() == 96;
    // The block decoders take a bare pointer, so the caller has to supply 16 or 8 readable bytes.
    // Using the last ones puts the block right against the guard page of GuardedBytes.
    if (input.size() >= 16) {
        (void)QmGameArt::DecodeBc7Block(input.data() + input.size() - 16);
        (void)QmGameArt::DecodeBc1Block(input.data() + input.size() - 8);
    }
    // Copied with memcpy because the input may start at any alignment; up to three bytes at the
    // end are dropped.
    std::vector<float> soup(input.size() / sizeof(float));
    if (!soup.empty()) {
        std::memcpy(soup.data(), input.data(), soup.size() * sizeof(float));
    }
    ok &= QmMapArt::Floors(soup).size() <= soup.size();
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    (void)QmGameArt::GameMenuIcons(text);
    if (const auto font = QmGameArt::TtfFromGfxFont(input)) {
        ok &= FontShape(*font);
    }
    if (const auto strip = QmPartyIcons::Decode(input)) {
        ok &= strip->width == 896 && strip->height == 128 && strip->count == 7 &&
              strip->pixels.size() == 896u * 128u;
    }
    if (auto atlas = QmCoopArt::Decode(input)) {
        ok &= atlas->rects.size() == 14 &&
              atlas->pixels.size() == static_cast<std::size_t>(atlas->width) * static_cast<std::size_t>(atlas->height);
        for (const auto& r : atlas->rects) {
            // Zero-sized rectangles are refused, while one that ends exactly on the edge is
            // accepted.
            ok &= r.width > 0 && r.height > 0 && r.x + r.width <= atlas->width && r.y + r.height <= atlas->height;
        }
        QmCoopArt::Greyed(*atlas, 193, 196, 197);
    }
    if (const auto chart = QmMapArt::Load(input)) {
        ok &= ChartShape(*chart);
    }
    if (const auto mesh = QmMapArt::LoadMesh(input)) {
        // Three coordinates per colour means one colour per vertex, and no index may point past
        // the last vertex.
        ok &= mesh->positions.size() == 3 * mesh->colors.size() &&
              std::all_of(mesh->indices.begin(), mesh->indices.end(),
                          [&](std::uint32_t i) { return i < mesh->colors.size(); });
    }
    {
        // Models: the cap bounds what a call appends, whatever the file says.
        constexpr std::size_t kTriangleCap = 100000;
        std::vector<float> positions, uvs;
        std::vector<std::uint32_t> codes;
        (void)QmMapArt::AppendTriangles(input, positions, &codes, [](std::string_view key) {
            // Yields 0 for some keys and a code for others, so a call can see both kinds of
            // answer.
            return key.size() % 3 == 0 ? 0u : 0x01000000u + static_cast<std::uint32_t>(key.size());
        }, &uvs, kTriangleCap);
        // Per triangle there are 9 position floats, one code and 12 texture coordinate floats. The
        // arrays must grow together, or later triangles would take a neighbour's code.
        ok &= positions.size() % 9 == 0 && positions.size() / 9 <= kTriangleCap && codes.size() == positions.size() / 9 &&
              uvs.size() == codes.size() * 12;
        std::vector<float> collision;
        (void)QmMapArt::AppendCollisionTriangles(input, collision, kTriangleCap);
        ok &= collision.size() % 9 == 0 && collision.size() / 9 <= kTriangleCap;
        if (!positions.empty()) {
            (void)QmMapArt::SkippedModel("m1000", positions);
            std::vector<float> placed, placed_uvs;
            std::vector<std::uint32_t> placed_codes;
            QmMapArt::Place({"m1000", {1, 2, 3}, {10, 20, 30}, {1, 1, 1}}, positions, {-50, 50, -50, 50, 50}, placed,
                            codes, &placed_codes, uvs, &placed_uvs);
            // Placing may leave out triangles outside the area but must not add any, and the
            // parallel arrays have to shrink with them.
            ok &= placed.size() <= positions.size() && placed_codes.size() == placed.size() / 9 &&
                  placed_uvs.size() == 12 * placed_codes.size();
        }
    }
    ok &= DrawEverything(soup, input);
    return ok;
}

// Another SplitMix64 step. The sequence depends on the starting state alone, so a failing mutation
// can be repeated from its seed.
std::uint64_t Random::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Applies one to four random edits, each on the result of the one before, so `size` is read anew
// every time. Changing the number or order of draws changes which files a given seed produces.
Bytes Mutate(const Bytes& file, Random& random) {
    Bytes b = file;
    const int steps = 1 + static_cast<int>(random.Below(4));
    for (int step = 0; step < steps; ++step) {
        const std::size_t size = b.size();
        // May equal `size`, which lets the insertion append at the end and lets the truncation
        // leave the file whole.
        const std::size_t at = random.Below(size + 1);
        switch (random.Below(8)) {
        case 0:  // one bit
            if (size) {
                b[random.Below(size)] ^= static_cast<std::uint8_t>(1u << random.Below(8));
            }
            break;
        case 1: {  // one byte at an edge value
            static const std::uint8_t edges[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
            if (size) {
                b[random.Below(size)] = edges[random.Below(std::size(edges))];
            }
            break;
        }
        case 2: {  // a 32-bit count or offset at and past its limits
            const std::uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 4096, 4097, 10000,
                                           1000000, 1000001, static_cast<std::uint32_t>(size),
                                           static_cast<std::uint32_t>(size - 1), static_cast<std::uint32_t>(size + 1),
                                           static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(random.Below(size + 1))};
            if (size >= 4) {
                // The start is below size - 3, so all four bytes fit; in a 4-byte file only
                // position 0 remains.
                Poke<std::uint32_t>(b, random.Below(size - 3), edges[random.Below(std::size(edges))]);
            }
            break;
        }
        case 3: {  // a 64-bit offset: edges, itself, the end, anywhere
            if (size >= 8) {
                // Drawn before the table so that the field can be given its own position, making
                // an offset that points at itself.
                const std::size_t where = random.Below(size - 7);
                const std::int64_t edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max(),
                                              static_cast<std::int64_t>(size), static_cast<std::int64_t>(where),
                                              -static_cast<std::int64_t>(where),
                                              static_cast<std::int64_t>(random.Below(size + 1))};
                Poke<std::int64_t>(b, where, edges[random.Below(std::size(edges))]);
            }
            break;
        }
        case 4:  // truncation
            b.resize(at);
            break;
        case 5: {  // copy a run over another place (overlapping records)
            if (size >= 2) {
                const std::size_t from = random.Below(size), to = random.Below(size);
                // Limits the run so that neither end passes the file. With 100 bytes, from 90 and
                // to 10, at most 10 bytes are copied.
                const std::size_t length = 1 + random.Below(std::min<std::size_t>(64, size - std::max(from, to)));
                // Source and target may overlap, which memmove allows and memcpy does not.
                std::memmove(&b[to], &b[from], length);
            }
            break;
        }
        case 6: {  // insert bytes
            const std::size_t count = 1 + random.Below(16);
            // Inserts 1 to 16 copies of one random byte, shifting what follows so that stored
            // offsets no longer match.
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), count, static_cast<std::uint8_t>(random.Next()));
            break;
        }
        default:  // delete bytes
            if (at < size) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                        b.begin() + static_cast<std::ptrdiff_t>(std::min(size, at + 1 + random.Below(16))));
            }
            break;
        }
    }
    return b;
}

// Maps the bytes between two inaccessible pages and pushes them against the rear one. With
// 4096-byte pages, 5000 bytes need a body of 8192 and a mapping of 16384; the data starts at 7288
// and ends at 12288, where the rear page begins. Empty input has no body, so its pointer lies on
// the rear page itself.
GuardedBytes::GuardedBytes(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t body = (bytes.size() + page - 1) / page * page;
    mapped_ = body + 2 * page;
    void* p = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    base_ = static_cast<std::uint8_t*>(p);
    if (body && mprotect(base_ + page, body, PROT_READ | PROT_WRITE) != 0) {
        // The destructor does not run when a constructor throws, so the mapping is released here.
        munmap(base_, mapped_);
        throw std::bad_alloc();
    }
    std::uint8_t* data = base_ + page + body - bytes.size();
    if (!bytes.empty()) {
        std::memcpy(data, bytes.data(), bytes.size());
        // After the copy the body becomes read-only, so a reader that writes into its input faults
        // as well.
        mprotect(base_ + page, body, PROT_READ);
    }
    data_ = data;
}

// Releases the guard pages together with the body; views of the bytes must not outlive the object.
GuardedBytes::~GuardedBytes() {
    munmap(base_, mapped_);
}

} // namespace ArtExercise
