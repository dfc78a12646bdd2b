// DCX, TPF, tiled blocks, block decoding, pieces, gauge art and icon names,
// over files made by the test writer.

#include <gtest/gtest.h>

#include "game_art/writer/art_writer.h"
#include "gpu/ui/game_art.h"

namespace {

using ArtWriter::Bytes;
using namespace QmGameArt;

// Puts red in the lowest byte and alpha in the highest, the order the decoded pixels are compared
// in: Rgba(10, 0, 0) is 0xFF00000A. Alpha defaults to opaque, so an expected transparent pixel is
// written as plain 0.
std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// Copies the full length of the view, without a terminator. Bytes after an embedded NUL survive
// only when the caller builds the view with an explicit length, as the marker strings below do.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ---- DCX ----

TEST(Dcx, InflatesTheWrappedFile) {
    const Bytes data = Text("a wrapped file, a wrapped file, a wrapped file");
    std::string_view why = "unset";
    // `why` starts as "unset", so the later comparison with "" shows that a successful call clears
    // the reason instead of leaving it alone.
    const auto out = InflateDcx(ArtWriter::Dcx(data), kDefaultInflateCap, &why);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, data);
    EXPECT_EQ(why, "");
    EXPECT_EQ(*InflateDcx(ArtWriter::Dcx({})), Bytes{});  // an empty file stays empty
}

TEST(Dcx, UsesTheFirstMarker) {
    // The wrapped file itself holds a second marker with a valid stream after it.
    Bytes inner = Text(std::string_view("DCA\0\0\0\0\x08", 8));
    // The inner file imitates the outer layout: four marker bytes, four more bytes, then a
    // complete zlib stream.
    const Bytes second = ArtWriter::Zlib(Text("the second stream"));
    inner.insert(inner.end(), second.begin(), second.end());
    const auto out = InflateDcx(ArtWriter::Dcx(inner, 0));
    ASSERT_TRUE(out);
    // Taking the last marker instead of the first would yield "the second stream" here, so the
    // whole inner file must come back, its own marker included.
    EXPECT_EQ(*out, inner);
}

// One refused input: `name` labels a failure in the test output, and `why` must equal the reader's
// reason word for word.
struct DcxCase {
    const char* name;
    Bytes file;
    std::string_view why;
};

// `after_marker` counts from the first byte of the marker to the end of the file, so it includes
// the marker's own four bytes and must be at least 4.
Bytes MarkerNearEnd(std::size_t after_marker) {
    Bytes file = Text(std::string_view("DCX\0", 4));
    file.resize(20, 0);
    const Bytes marker = Text(std::string_view("DCA\0", 4));
    file.insert(file.end(), marker.begin(), marker.end());
    // The marker sits at offset 20, so the file is 24 bytes long before this. With 7 it grows to
    // 27 (three filler bytes), with 8 to 28 (four filler bytes).
    file.resize(file.size() + after_marker - 4, 0x11);
    return file;
}

TEST(Dcx, RefusesMalformedFiles) {
    const Bytes good = ArtWriter::Dcx(Text("some bytes to pack, some bytes to pack"));
    Bytes damaged = good;
    // A zlib stream opens with a two-byte header, so offset 2 within it is the first byte of
    // deflate data. The header stays intact and the damage shows only while inflating.
    damaged[ArtWriter::kDcxStreamAt + 2] ^= 0xFF;
    Bytes wrong_magic = good;
    wrong_magic[2] = 'Y';
    Bytes bad_adler = good;
    // A zlib stream ends with the Adler-32 of the unpacked data. Changing its last bit leaves the
    // packed data readable, so only a reader that compares the checksum notices.
    bad_adler.back() ^= 1;
    // The cases pin the order of the checks as well as their limits. Eight bytes from the marker's
    // start are enough to locate the stream, which is then empty and reported as ending early;
    // seven are not enough even for that.
    const DcxCase cases[] = {
        {"empty", {}, "not a DCX file"},
        {"15 bytes", ArtWriter::Cut(good, 15), "not a DCX file"},
        {"wrong magic", wrong_magic, "not a DCX file"},
        {"no marker", ArtWriter::Cut(good, 0x44), "no DCA marker"},
        {"marker 7 bytes before the end", MarkerNearEnd(7), "the DCA marker lies too close to the end"},
        {"marker 8 bytes before the end", MarkerNearEnd(8), "the compressed stream ends early"},
        {"cut inside the stream", ArtWriter::Cut(good, good.size() - 6), "the compressed stream ends early"},
        {"damaged stream", damaged, "the compressed stream is damaged"},
        {"wrong checksum", bad_adler, "the compressed stream is damaged"},
    };
    for (const DcxCase& c : cases) {
        std::string_view why;
        EXPECT_FALSE(InflateDcx(c.file, kDefaultInflateCap, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(Dcx, EveryTruncationFails) {
    const Bytes good = ArtWriter::Dcx(Text("truncate me at every length, truncate me at every length"));
    // The loop stops one short of the full size, so its last input lacks just the final checksum
    // byte. A reader that accepts the data once all output has appeared, without finishing the
    // stream, would fail here.
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(InflateDcx(ArtWriter::Cut(good, length))) << length;
    }
}

TEST(Dcx, StopsAtTheCap) {
    // A tiny file that unpacks to 1,048,576 zeros. The cap is inclusive: that number passes and
    // 1,048,575 is refused.
    const Bytes file = ArtWriter::DcxOfStream(ArtWriter::ZlibOfZeros(1 << 20));
    std::string_view why;
    EXPECT_TRUE(InflateDcx(file, 1 << 20, &why));  // exactly the cap is allowed
    EXPECT_FALSE(InflateDcx(file, (1 << 20) - 1, &why));
    EXPECT_EQ(why, "the file unpacks to more than the allowed size");
    EXPECT_FALSE(InflateDcx(file, 0));
    // A cap of 0 still admits an empty file, because zero bytes do not exceed it.
    EXPECT_TRUE(InflateDcx(ArtWriter::Dcx({}), 0));
}

// ---- TPF ----

TEST(Tpf, ReadsEntriesInOrder) {
    ArtWriter::TpfLayout layout;
    // `layout` receives the positions the writer chose, which the parsed offsets are checked
    // against. The first texture holds 32 bytes although two BC1 blocks need only 16: parsing
    // reports the stored size and does not derive it from the dimensions.
    const Bytes archive = ArtWriter::Tpf({{u"first", 71, 8, 4, Bytes(32, 1)},
                                          {u"second", 98, 16, 12, Bytes(192, 2)}},
                                         &layout);
    const auto textures = ParseTpf(archive);
    ASSERT_TRUE(textures);
    ASSERT_EQ(textures->size(), 2u);
    EXPECT_EQ((*textures)[0].name, "first");
    EXPECT_EQ((*textures)[0].format, 71u);
    EXPECT_EQ((*textures)[0].width, 8u);
    EXPECT_EQ((*textures)[0].height, 4u);
    EXPECT_EQ((*textures)[0].offset, layout.data_at[0]);
    EXPECT_EQ((*textures)[0].size, 32u);
    EXPECT_EQ((*textures)[1].name, "second");
    EXPECT_EQ((*textures)[1].offset, layout.data_at[1]);
    EXPECT_EQ((*textures)[1].size, 192u);
}

TEST(Tpf, CountLimits) {
    Bytes empty = ArtWriter::Tpf({});
    ASSERT_EQ(empty.size(), 16u);
    const auto none = ParseTpf(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    Bytes many = empty;
    ArtWriter::Poke<std::uint32_t>(many, ArtWriter::kTpfCountAt, 4097);
    // Makes room for all 4097 entries of 36 bytes after the 16-byte header, so the refusal can
    // only come from the count limit and not from a short file.
    many.resize(16 + 36 * 4097, 0);
    std::string_view why;
    EXPECT_FALSE(ParseTpf(many, &why));
    EXPECT_EQ(why, "the TPF archive lists more than 4096 textures");
    ArtWriter::Poke<std::uint32_t>(many, ArtWriter::kTpfCountAt, 4096);
    EXPECT_TRUE(ParseTpf(many));  // 4096 empty entries fit
    // One byte less than 4096 entries need (147,471 instead of 147,472), with a count that is
    // itself allowed. This reaches the second check.
    many.resize(16 + 36 * 4096 - 1);
    EXPECT_FALSE(ParseTpf(many, &why));
    EXPECT_EQ(why, "the TPF entries run past the end");
}

TEST(Tpf, Names) {
    ArtWriter::TpfTexture accented{u"A\u00e9B", 71, 4, 4, Bytes(8)};
    // Names are UTF-16 in the archive and come back with each character above 0x7F as '?'. U+0080
    // is the lowest such value, so it tests the edge of the range.
    ArtWriter::TpfTexture wide{u"\u4e2dx\u0080", 71, 4, 4, Bytes(8)};
    ArtWriter::TpfTexture open_name{u"unended", 71, 4, 4, {}};
    open_name.terminate_name = false;
    const auto textures = ParseTpf(ArtWriter::Tpf({accented, wide, open_name}));
    ASSERT_TRUE(textures);
    EXPECT_EQ((*textures)[0].name, "A?B");
    EXPECT_EQ((*textures)[1].name, "?x?");
    EXPECT_EQ((*textures)[2].name, "unended");  // read up to the end of the file

    ArtWriter::TpfLayout layout;
    Bytes moved = ArtWriter::Tpf({accented, accented}, &layout);
    // The name offset lies 24 bytes into an entry. One name now starts exactly at the end of the
    // file, the other at the largest 32-bit value, where adding even a small length in 32 bits
    // would wrap.
    ArtWriter::Poke<std::uint32_t>(moved, layout.entry_at[0] + 24, static_cast<std::uint32_t>(moved.size()));
    ArtWriter::Poke<std::uint32_t>(moved, layout.entry_at[1] + 24, 0xFFFFFFFF);
    const auto outside = ParseTpf(moved);
    ASSERT_TRUE(outside);
    // A name outside the file only becomes empty and the archive stays usable, unlike texture data
    // outside the file, which makes the whole parse fail.
    EXPECT_EQ((*outside)[0].name, "");
    EXPECT_EQ((*outside)[1].name, "");
}

TEST(Tpf, LongNamesAreCut) {
    const auto textures = ParseTpf(ArtWriter::Tpf({{std::u16string(300, u'n'), 71, 4, 4, Bytes(8)}}));
    ASSERT_TRUE(textures);
    // 300 characters come back as the first 256; an overlong name is shortened and not refused.
    EXPECT_EQ((*textures)[0].name, std::string(256, 'n'));
}

TEST(Tpf, DataPastTheEndSpoilsTheArchive) {
    ArtWriter::TpfLayout layout;
    const Bytes good = ArtWriter::Tpf({{u"a", 71, 4, 4, Bytes(8)}, {u"b", 71, 4, 4, Bytes(8)}}, &layout);
    struct Case {
        const char* name;
        std::uint32_t offset, size;
        bool ok;
    };
    const std::uint32_t end = static_cast<std::uint32_t>(good.size());
    // A range may end exactly at the end of the file, even when it is empty. In the last case
    // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, which would look like a valid end, so the check has
    // to survive the overflow.
    const Case cases[] = {
        {"ends at the end", end - 8, 8, true},
        {"one byte past", end - 8, 9, false},
        {"empty at the end", end, 0, true},
        {"offset past the end", end + 1, 0, false},
        {"sum overflows 32 bits", 0xFFFFFFF8u, 16, false},
    };
    for (const Case& c : cases) {
        Bytes archive = good;
        // Only the second entry is changed: data offset at +0, size at +4. The first stays valid,
        // so a refusal shows that one bad entry is enough to reject the archive.
        ArtWriter::Poke<std::uint32_t>(archive, layout.entry_at[1] + 0, c.offset);
        ArtWriter::Poke<std::uint32_t>(archive, layout.entry_at[1] + 4, c.size);
        std::string_view why;
        EXPECT_EQ(ParseTpf(archive, &why).has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(why, "a texture's data run past the end") << c.name;
        }
    }
}

// ---- tiles and blocks ----

TEST(Deswizzle, TwoByTwoBlocksTakeTheFirstFourOfTheTile) {
    // One full tile is 8 x 8 = 64 blocks, here of two bytes each. The first byte is the block's
    // index in tile order, and the constant second byte shows that a block's bytes move together.
    Bytes src(64 * 2);
    for (int i = 0; i < 64; ++i) {
        src[2 * i] = static_cast<std::uint8_t>(i);
        src[2 * i + 1] = 0xA0;
    }
    // Output is row by row, so the tile's blocks 0 and 1 form the top row and 2 and 3 the one
    // below. The other 60 blocks of the tile fall outside the 2 x 2 grid and are dropped.
    const Bytes out = DeswizzleBlocks(src, 2, 2, 2);
    EXPECT_EQ(out, (Bytes{0, 0xA0, 1, 0xA0, 2, 0xA0, 3, 0xA0}));
}

TEST(Deswizzle, UndoesTheTileOrder) {
    // Covers whole tiles (16 x 16, 24 x 8) and grids whose tiles at the right or bottom edge are
    // partly used, such as 9 x 17, which needs 2 x 3 tiles.
    for (const auto& [bw, bh] : {std::pair{16, 16}, {24, 8}, {5, 11}, {1, 1}, {9, 17}}) {
        Bytes rows(static_cast<std::size_t>(bw) * bh * 4);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Multiplying by 7 gives 256 different bytes before repeating, and `i / 256` shifts
            // each further run, so blocks exchanged between distant places do not compare equal by
            // accident.
            rows[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        EXPECT_EQ(DeswizzleBlocks(ArtWriter::TileBlocks(rows, bw, bh, 4), bw, bh, 4), rows)
            << bw << " x " << bh;
    }
}

TEST(Deswizzle, ShortSourcesLeaveZeros) {
    Bytes rows(16 * 16, 0xEE);
    const Bytes tiled = ArtWriter::TileBlocks(rows, 16, 16, 1);
    // 16 x 16 one-byte blocks fill four tiles of 64. Keeping 67 bytes leaves the first tile and
    // three blocks of the next.
    const Bytes out = DeswizzleBlocks(ArtWriter::Cut(tiled, 64 + 3), 16, 16, 1);
    ASSERT_EQ(out.size(), 256u);
    // The first tile and three blocks of the second are there, the rest is zero.
    int filled = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            filled += out[y * 16 + x] == 0xEE;
        }
    }
    // The exact count rules out stray writes elsewhere; the checks below then fix where the last
    // three blocks landed.
    EXPECT_EQ(filled, 67);
    EXPECT_EQ(out[8], 0xEE);       // the second tile's first block at (8, 0),
    EXPECT_EQ(out[16 + 8], 0xEE);  // its third at (8, 1)
    EXPECT_EQ(out[16 + 9], 0);     // and not its fourth
    EXPECT_EQ(out[2 * 16 + 8], 0);
    // A zero or negative dimension gives an empty result, even though the source has data.
    EXPECT_TRUE(DeswizzleBlocks(tiled, 0, 16, 1).empty());
    EXPECT_TRUE(DeswizzleBlocks(tiled, 16, -1, 1).empty());
}

TEST(Bc1, ColourModes) {
    // colour 0 above colour 1: thirds, rounded down.
    const auto four = DecodeBc1Block(ArtWriter::Bc1Block(0xFFFF, 0x0000, 0b11100100).data());
    // Each pixel takes four bytes, so 0, 4, 8 and 12 are the reds of the first four pixels, which
    // use indices 0 to 3. Index 2 gives (2 * 255 + 0) / 3 = 170 and index 3 gives 255 / 3 = 85.
    // Byte 15 is pixel 3's alpha, which stays opaque in this mode.
    EXPECT_EQ(four[0], 255);
    EXPECT_EQ(four[4], 0);
    EXPECT_EQ(four[8], 170);
    EXPECT_EQ(four[12], 85);
    EXPECT_EQ(four[15], 255);
    // Equal colours: three-colour mode, index 3 is transparent black.
    const std::uint16_t c = ArtWriter::Rgb565(0xF8, 0xFC, 0x00);
    // The low byte 0xE4 gives the first row indices 0, 1, 2, 3, and the remaining ones set index 3
    // for the other twelve pixels. Index 2 is the average of two equal colours, hence the same
    // yellow.
    const auto three = DecodeBc1Block(ArtWriter::Bc1Block(c, c, 0xFFFFFFE4).data());
    EXPECT_EQ(std::vector<int>(three.begin(), three.begin() + 16),
              (std::vector<int>{255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0, 0}));
    for (int i = 4; i < 16; ++i) {
        EXPECT_EQ(std::vector<int>(three.begin() + 4 * i, three.begin() + 4 * i + 4),
                  (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(Bc7, NoModeDecodesToTransparentBlack) {
    std::uint8_t block[16];
    std::memset(block, 0xFF, sizeof(block));
    // A BC7 block's mode is the position of the lowest set bit of its first byte, so a zero byte
    // names no mode. The other bytes are all ones, so zeros in the output cannot be copied from
    // the input.
    block[0] = 0;
    const Block out = DecodeBc7Block(block);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(Bc7, SolidBlocks) {
    // Four different channel values, so swapped channels or a lost alpha would show.
    const auto block = ArtWriter::SolidBc7(2, 100, 201, 77);
    const Block out = DecodeBc7Block(block.data());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[4 * i + 0], 2);
        EXPECT_EQ(out[4 * i + 1], 100);
        EXPECT_EQ(out[4 * i + 2], 201);
        EXPECT_EQ(out[4 * i + 3], 77);
    }
}

// ---- pieces ----

// A texture whose block (bx, by) is one colour made from its place.
std::uint32_t BlockColour(int bx, int by) {
    return Rgba(static_cast<std::uint8_t>(bx * 2), static_cast<std::uint8_t>(by * 2), 100);
}
// Encodes what BlockColour predicts, so the two formulas must change together. The art writer
// calls it with block coordinates, not pixels.
auto ColourBlock = [](int bx, int by) {
    return ArtWriter::SolidBc7(static_cast<std::uint8_t>(bx * 2), static_cast<std::uint8_t>(by * 2), 100);
};

TpfFile PieceFile(int width = 24, int height = 20) {
    // "tex" comes second, so a lookup has to pass another texture first, and the tests below can
    // edit it as `textures[1]`. The default 24 x 20 pixels are 6 x 5 blocks, less than one tile.
    const Bytes dcx = ArtWriter::Dcx(ArtWriter::Tpf(
        {{u"other", 71, 4, 4, Bytes(8)},
         ArtWriter::TiledTexture("tex", 98, width, height, ColourBlock)}));
    auto file = TpfFile::Read(dcx);
    EXPECT_TRUE(file);
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed read is
    // recorded above and an empty file is returned.
    return file ? std::move(*file) : TpfFile{};
}

TEST(Piece, EmptyRectIsTheWholeTexture) {
    const TpfFile file = PieceFile();
    const auto picture = file.Piece("tex", {});
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 24);
    ASSERT_EQ(picture->height, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(picture->pixels[y * 24 + x], BlockColour(x / 4, y / 4)) << x << "," << y;
        }
    }
}

TEST(Piece, OnePixelDecodesItsBlock) {
    const TpfFile file = PieceFile();
    // Rectangles are left, top, right, bottom, with right and bottom excluded. This one is the
    // single pixel (5, 6), in block (5 / 4, 6 / 4) = (1, 1).
    const auto picture = file.Piece("tex", {5, 6, 6, 7});
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1);
    ASSERT_EQ(picture->height, 1);
    EXPECT_EQ(picture->pixels[0], BlockColour(1, 1));

    // Columns 3 to 8 of row 2 cross two block borders: column 3 is in block 0, 4 to 7 in block 1,
    // and 8 in block 2.
    const auto strip = file.Piece("tex", {3, 2, 9, 3});
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->pixels, (std::vector<std::uint32_t>{BlockColour(0, 0), BlockColour(1, 0),
                                                         BlockColour(1, 0), BlockColour(1, 0),
                                                         BlockColour(1, 0), BlockColour(2, 0)}));
}

TEST(Piece, OddSizesAndBc1) {
    const std::uint16_t white = 0xFFFF;
    // 6 x 5 pixels take 2 x 2 blocks, so the right and bottom blocks are only partly visible. Both
    // endpoints are equal, which selects the three-colour mode; all-one indices then make block
    // column 1 transparent.
    const Bytes dcx = ArtWriter::Dcx(ArtWriter::Tpf({ArtWriter::TiledTexture(
        "bc1", 71, 6, 5, [&](int bx, int by) { return ArtWriter::Bc1Block(white, white, bx == 1 ? ~0u : 0); })}));
    const auto file = TpfFile::Read(dcx);
    ASSERT_TRUE(file);
    const auto picture = file->Piece("bc1", {});
    ASSERT_TRUE(picture);
    // 30 is 6 * 5: the picture is cropped to the texture's size and not padded to the 8 x 8 pixels
    // of its blocks.
    ASSERT_EQ(picture->pixels.size(), 30u);
    EXPECT_EQ(picture->pixels[0], Rgba(255, 255, 255));
    EXPECT_EQ(picture->pixels[5], 0u);  // column 5 lies in block 1: index 3, transparent black
    EXPECT_EQ(picture->pixels[4 * 6], Rgba(255, 255, 255));
}

TEST(Piece, Refusals) {
    const TpfFile file = PieceFile();
    struct Case {
        const char* name;
        std::string_view texture;
        PixelRect rect;
        std::string_view why;
    };
    // Right and bottom may equal the texture's size but not exceed it, and names must match in
    // full, including case.
    const Case cases[] = {
        {"right = width + 1", "tex", {0, 0, 25, 4}, "the rectangle lies outside the texture"},
        {"bottom = height + 1", "tex", {0, 0, 4, 21}, "the rectangle lies outside the texture"},
        {"negative left", "tex", {-1, 0, 4, 4}, "the rectangle lies outside the texture"},
        {"no such name", "Tex", {}, "no texture of that name"},
        {"a prefix is not the name", "te", {}, "no texture of that name"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        EXPECT_FALSE(file.Piece(c.texture, c.rect, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    EXPECT_TRUE(file.Piece("tex", {20, 16, 24, 20}));  // the last block

    // The fields are altered after parsing, so Piece has to check format, size and dimensions
    // itself and cannot lean on ParseTpf.
    TpfFile broken = file;
    broken.textures[1].format = 72;
    std::string_view why;
    EXPECT_FALSE(broken.Piece("tex", {}, &why));
    EXPECT_EQ(why, "the texture is neither BC1 nor BC7");
    // Restores the valid format; otherwise the format error would hide the size check that
    // follows.
    broken = file;
    // 6 x 5 BC7 blocks of 16 bytes are 480 bytes, so 479 is refused and 480 accepted. A texture
    // smaller than a tile need not carry the full tile of 1024 bytes.
    broken.textures[1].size = 6 * 5 * 16 - 1;
    EXPECT_FALSE(broken.Piece("tex", {}, &why));
    EXPECT_EQ(why, "the texture's data are too short");
    broken.textures[1].size = 6 * 5 * 16;
    EXPECT_TRUE(broken.Piece("tex", {}));
    broken.textures[1].width = 0;
    EXPECT_FALSE(broken.Piece("tex", {}, &why));
    EXPECT_EQ(why, "the texture has no pixels");
}

TEST(Bc7Rect, PixelsPastTheDataStayZero) {
    Bytes blocks;
    for (int i = 0; i < 3; ++i) {
        const auto b = ArtWriter::SolidBc7(static_cast<std::uint8_t>(10 * i), 0, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // Two blocks a row: the third block starts the second row, the fourth is missing.
    const auto pixels = DecodeBc7Rect(blocks, 8, {3, 3, 6, 5});
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{Rgba(0, 0, 0), Rgba(10, 0, 0), Rgba(10, 0, 0),
                                                  Rgba(20, 0, 0), 0, 0}));
    // Left equals right, so the rectangle has no columns and the result is empty.
    EXPECT_TRUE(DecodeBc7Rect(blocks, 8, {3, 3, 3, 5}).empty());
}

// ---- gauge art ----

Bytes GaugeFile(std::string_view name, std::uint32_t format, int width, int height) {
    // The first texture's name differs from the wanted one only in its last digit, so a loose
    // match would pick the wrong texture.
    return ArtWriter::Dcx(ArtWriter::Tpf(
        {{u"MENU_Common_00090", 98, 4, 4, Bytes(16)},
         ArtWriter::TiledTexture(name, format, width, height, [](int bx, int by) {
             // A 1024-pixel width has 256 block columns, and `bx * 2` would exceed a byte. The
             // mask keeps even values up to 126, so the colours repeat every 64 blocks, or 256
             // pixels.
             return ArtWriter::SolidBc7(static_cast<std::uint8_t>((bx * 2) & 0x7E),
                                        static_cast<std::uint8_t>(by * 2), 60);
         })}), 1);
}

TEST(GaugeArt, ReadsTheBarArt) {
    const auto picture = LoadGaugeArt(GaugeFile("MENU_Common_00091", 98, 1024, 512));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 656);
    ASSERT_EQ(picture->height, 48);
    ASSERT_EQ(picture->pixels.size(), 656u * 48u);
    int wrong = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 656; ++x) {
            // Expected colours come from picture coordinates used directly, so the art must start
            // at the texture's top row. Mismatches are counted, giving one failure for 31,488
            // pixels instead of one for each.
            wrong += picture->pixels[y * 656 + x] !=
                     Rgba(static_cast<std::uint8_t>(((x / 4) * 2) & 0x7E),
                          static_cast<std::uint8_t>((y / 4) * 2), 60);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(GaugeArt, Refusals) {
    struct Case {
        const char* name;
        Bytes file;
        std::string_view why;
    };
    // The last two cases show that the reasons of the inner readers reach the caller unchanged: a
    // bare TPF fails at unwrapping, while a valid wrapper around other content fails at parsing.
    const Case cases[] = {
        {"other name", GaugeFile("MENU_Common_00092", 98, 1024, 512), "no texture MENU_Common_00091"},
        {"BC1", GaugeFile("MENU_Common_00091", 71, 1024, 512),
         "MENU_Common_00091 is not a 1024 x 512 BC7 texture"},
        {"half height", GaugeFile("MENU_Common_00091", 98, 1024, 256),
         "MENU_Common_00091 is not a 1024 x 512 BC7 texture"},
        {"not DCX", ArtWriter::Tpf({}), "not a DCX file"},
        {"not TPF", ArtWriter::Dcx(Text("TPX something else")), "not a TPF archive"},
    };
    for (const Case& c : cases) {
        std::string_view why;
        EXPECT_FALSE(LoadGaugeArt(c.file, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// ---- icon names ----

TEST(KeyGuide, IconNumbers) {
    // -1 and 25 lie just outside the accepted numbers and give an empty name. Several numbers
    // share an icon: 15 and 16 give the same one, and so do 17, 18 and 20.
    const std::pair<int, std::string_view> cases[] = {
        {-1, ""},         {0, "KG_Cancel"}, {1, "KG_OK"},    {9, "KG_R3"},   {10, "KG_Start"},
        {14, "KG_L_D"},   {15, "KG_L_LR"},  {16, "KG_L_LR"}, {17, "KG_LS"},  {18, "KG_LS"},
        {20, "KG_LS"},    {21, "KG_RS"},    {24, "KG_RS"},   {25, ""},
    };
    for (const auto& [number, texture] : cases) {
        EXPECT_EQ(KeyGuideTexture(number), texture) << number;
    }
}

TEST(KeyGuide, ButtonNames) {
    // Button names match exactly: a different case, a trailing space or an empty name gives an
    // empty texture name.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Cross", "KG_Cancel"}, {"Options", "KG_Start"}, {"UpDown", "KG_L_UD"},
        {"Dpad", "KG_L_UDLR"},  {"RS", "KG_RS"},         {"cross", ""},
        {"", ""},               {"Cross ", ""},
    };
    for (const auto& [button, texture] : cases) {
        EXPECT_EQ(KeyGuideTextureNamed(button), texture) << button;
    }
}

TEST(KeyGuide, MenuIconTags) {
    const std::string cancel = "<img src=\"KG_Cancel\" vspace='-8'>";
    const std::string ok = "<img src=\"KG_OK\" vspace='-8'>";
    const std::string square = "<img src=\"KG_R_L\" vspace='-8'>";
    // Only a known name between braces is replaced; unknown names and unpaired braces stay as
    // written. In "{{Cross}}" the outer braces are kept as text and the inner pair becomes the
    // tag, so a failed match at one brace must not skip the next.
    const std::pair<std::string_view, std::string> cases[] = {
        {"Press {Cross} to go", "Press " + cancel + " to go"},
        {"{Foo}", "{Foo}"},
        {"a lone { here", "a lone { here"},
        {"{Circle}{Square}", ok + square},
        {"{{Cross}}", "{" + cancel + "}"},
        {"{Cross", "{Cross"},
        {"", ""},
        {"}{", "}{"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(GameMenuIcons(text), expected) << text;
    }
}

} // namespace
