// The button-prompt icons: key caps, the mouse and the pad buttons drawn with
// the embedded DejaVu Sans, checked at points and by the extent of their ink;
// the tiled block order; the BC7 encoder against the game-art decoder.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/overlay/font_data.h"
#include "support/temp_dir.h"

namespace {

using QmPromptIcons::Picture;
using Rgba = std::array<int, 4>;

// The same colour as kPlate but fully clear. Ink measures colour alone against the plate, so a
// test for the outside must compare all four channels, as At returns them.
constexpr Rgba kOutside{46, 46, 46, 0};
constexpr Rgba kRim{30, 30, 30, 255};
constexpr Rgba kPlate{46, 46, 46, 255};
constexpr Rgba kGlyph{195, 161, 113, 255};
constexpr Rgba kXboxA{96, 168, 58, 255};

// Pixels lie in rows of 32, four bytes each, red first. Nothing checks the range: x and y must be
// 0 to 31. The values become int so that callers can subtract them and get negative differences.
Rgba At(const Picture& p, int x, int y) {
    const std::uint8_t* q = p.data() + (y * 32 + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

/// Ink: opaque and nearer the glyph colour than the plate.
bool Ink(const Picture& p, int x, int y, const Rgba& colour = kGlyph) {
    const Rgba c = At(p, x, y);
    // Both distances are sums over red, green and blue. A rim pixel (30, 30, 30) is 165+131+83 =
    // 379 from the glyph colour and 48 from the plate, so it does not count as ink although it is
    // opaque.
    int near = 0;
    int far = 0;
    for (int k = 0; k < 3; ++k) {
        near += std::abs(c[k] - colour[k]);
        far += std::abs(c[k] - kPlate[k]);
    }
    // A pixel exactly midway is not ink, and neither is a partly covered one at the outer edge,
    // since its alpha is below 255.
    return c[3] == 255 && near < far;
}

// The starting corners lie beyond the opposite edges, so the first ink pixel sets all four through
// min and max. An empty box has Width() = -1 - 32 + 1 = -32, which passes any upper bound; tests
// that set only such bounds need Empty() or a lower bound as well.
struct Box {
    int x0 = 32, y0 = 32, x1 = -1, y1 = -1;  ///< inclusive; x1 < x0 when empty
    int count = 0;
    bool Empty() const { return count == 0; }
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
    // Measured between pixel edges, hence the + 1: columns 14 to 17 give (14 + 17 + 1) / 2 = 16.0,
    // the middle of a 32-pixel picture.
    float CentreX() const { return (x0 + x1 + 1) / 2.0f; }
};

// The search rectangle is inclusive on all sides, and the box found is in coordinates of the whole
// picture, not relative to rx0 and ry0.
Box InkBox(const Picture& p, int rx0 = 0, int ry0 = 0, int rx1 = 31, int ry1 = 31,
           const Rgba& colour = kGlyph) {
    Box b;
    for (int y = ry0; y <= ry1; ++y) {
        for (int x = rx0; x <= rx1; ++x) {
            if (Ink(p, x, y, colour)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
                ++b.count;
            }
        }
    }
    return b;
}

// Reduces a picture to the shape of one colour, so the same letter drawn in two colours gives
// equal masks. Entry k is pixel (k % 32, k / 32).
std::vector<bool> InkMask(const Picture& p, const Rgba& colour) {
    std::vector<bool> mask(32 * 32);
    for (int k = 0; k < 32 * 32; ++k) {
        mask[k] = Ink(p, k % 32, k / 32, colour);
    }
    return mask;
}

class PromptIcons : public ::testing::Test {
protected:
    // The font is state that Draw and DrawPad share, and it is set once for the suite, not before
    // each test. A test that changes it has to put it back, or the tests after it draw without
    // text.
    static void SetUpTestSuite() { ASSERT_TRUE(QmPromptIcons::SetFont(QmOverlay::MainFont())); }

    /// The key cap every keyboard icon sits on, and Finish's colour outside it.
    static void ExpectKeyCap(const Picture& p) {
        EXPECT_EQ(At(p, 0, 0), kOutside);
        EXPECT_EQ(At(p, 31, 31), kOutside);
        EXPECT_EQ(At(p, 16, 1), kRim);
        EXPECT_EQ(At(p, 1, 16), kRim);
        // The top row and both side columns are fully clear, so the rim begins one pixel in, as
        // the two rim points above show.
        for (int k = 0; k < 32; ++k) {
            EXPECT_EQ(At(p, k, 0)[3], 0);
            EXPECT_EQ(At(p, 0, k)[3], 0);
            EXPECT_EQ(At(p, 31, k)[3], 0);
        }
    }
};

TEST_F(PromptIcons, KeyLabels) {
    const struct {
        const char* key;
        const char* label;
    } cases[] = {
        {"space", "Space"}, {"lshift", "Shift"},      {"kpenter", "Enter"}, {"backslash", "\\"},
        {"up", "\u2191"},   {"e", "E"},               {"1", "1"},           {"f7", "F7"},
        {"f12", "F12"},     {"kp5", "Num5"},          {"kpplus", "Num+"},   {"leftbutton", ""},
        {"mouse", ""},      {"mousewheelup", ""},     {"", ""},             {"numlock", "numlock"},
        {"fx", "fx"},
    };
    // Names without a label of their own come back as they are: "numlock", and "fx", where no
    // number follows the f. Mouse words and the empty word give an empty label.
    for (const auto& c : cases) {
        EXPECT_EQ(QmPromptIcons::KeyLabel(c.key), c.label) << c.key;
    }
}

TEST_F(PromptIcons, SingleKeys) {
    // No words: the en dash, a short thin line across the middle.
    const Picture dash = QmPromptIcons::Draw({});
    ExpectKeyCap(dash);
    // Every bound below needs ink to be present: an empty box would pass the height limit with a
    // negative height.
    const Box d = InkBox(dash);
    ASSERT_FALSE(d.Empty());
    EXPECT_LE(d.Height(), 3);
    EXPECT_GE(d.Width(), 5);
    EXPECT_LE(d.Width(), 14);
    EXPECT_NEAR(d.CentreX(), 16.0f, 1.0f);
    EXPECT_GE(d.y0, 13);
    EXPECT_LE(d.y1, 19);
    EXPECT_EQ(At(dash, 16, 3), kPlate);

    // Widths are ranges, not exact values, because they come from rasterised text. They still tell
    // the labels apart from their key names: "kpenter" must come out as wide as "Enter", within 26
    // pixels.
    const struct {
        const char* key;
        int min_width;
        int max_width;
    } words[] = {{"space", 19, 26}, {"f7", 9, 16}, {"kpenter", 17, 26}, {"e", 6, 11}};
    for (const auto& w : words) {
        SCOPED_TRACE(w.key);
        const Picture p = QmPromptIcons::Draw({w.key});
        ExpectKeyCap(p);
        const Box b = InkBox(p);
        EXPECT_GE(b.Width(), w.min_width);
        EXPECT_LE(b.Width(), w.max_width);
        EXPECT_NEAR(b.CentreX(), 16.0f, 1.5f);
        EXPECT_GE(b.Height(), 6);
        EXPECT_LE(b.Height(), 16);
        EXPECT_EQ(At(p, 16, 3), kPlate);
    }
    // Labels that are the same text are the same picture.
    EXPECT_EQ(QmPromptIcons::Draw({"kpenter"}), QmPromptIcons::Draw({"enter"}));
    // The letter's case in the binding must not matter, since the label for "e" is "E".
    EXPECT_EQ(QmPromptIcons::Draw({"e"}), QmPromptIcons::Draw({"E"}));
    // E: a full-height stem on the left, open on the right at mid-height.
    const Picture e = QmPromptIcons::Draw({"e"});
    const Box b = InkBox(e);
    EXPECT_TRUE(Ink(e, b.x0, (b.y0 + b.y1) / 2));
    EXPECT_TRUE(Ink(e, b.x1, b.y0));
    // Two rows above the middle lies between the top and middle bars, so the rightmost column must
    // be bare there. A B or an 8 would have ink on that side.
    EXPECT_FALSE(Ink(e, b.x1, (b.y0 + b.y1) / 2 - 2));
}

TEST_F(PromptIcons, AModifierLineAboveALargeKey) {
    const Picture p = QmPromptIcons::Draw({"lctrl+e"});
    ExpectKeyCap(p);
    // Row 11 is the divide: rows 0 to 10 hold the modifier, rows 12 to 31 the key. The last check
    // of this test shows row 11 empty, so neither box cuts through a letter.
    const Box top = InkBox(p, 0, 0, 31, 10);
    const Box low = InkBox(p, 0, 12, 31, 31);
    ASSERT_FALSE(top.Empty());
    ASSERT_FALSE(low.Empty());
    EXPECT_GE(top.Width(), 12) << "Ctrl";
    EXPECT_LE(top.Height(), 7) << "small";
    EXPECT_GE(low.Height(), 8) << "E at size 13";
    EXPECT_LE(low.Width(), 10);
    EXPECT_GT(low.Height(), top.Height());
    EXPECT_EQ(InkBox(p, 0, 11, 31, 11).count, 0) << "a gap between the lines";
}

TEST_F(PromptIcons, SeveralKeys) {
    // w, a, s, d: one line that fits 26 pixels.
    const Picture wasd = QmPromptIcons::Draw({"w", "a", "s", "d"});
    ExpectKeyCap(wasd);
    const Box b = InkBox(wasd);
    EXPECT_GE(b.Width(), 20);
    EXPECT_LE(b.Width(), 27);
    EXPECT_LE(b.Height(), 12);
    // Two stacked lines would leave a row without ink between them, so ink in every row of the box
    // proves a single line.
    for (int y = b.y0; y <= b.y1; ++y) {
        EXPECT_GT(InkBox(wasd, 0, y, 31, y).count, 0) << "one line, row " << y;
    }
    // Modifiers of a word are dropped: only the key after the last "+".
    EXPECT_EQ(QmPromptIcons::Draw({"lshift+w", "a", "s", "d"}), wasd);

    // Four arrows in a cross, nothing in the middle.
    const Picture cross = QmPromptIcons::Draw({"up", "left", "down", "right"});
    ExpectKeyCap(cross);
    // The four arrows stay clear of the central 4 × 4 pixels, so each can be looked for in a
    // rectangle of its own.
    EXPECT_EQ(InkBox(cross, 14, 14, 17, 17).count, 0);
    const Box up = InkBox(cross, 12, 3, 19, 13);
    const Box down = InkBox(cross, 12, 19, 19, 29);
    const Box left = InkBox(cross, 3, 12, 13, 19);
    const Box right = InkBox(cross, 19, 12, 29, 19);
    for (const Box* arm : {&up, &down, &left, &right}) {
        EXPECT_FALSE(arm->Empty());
    }
    // Proportions show that each arrow has the right axis: a level arrow placed in the upper arm
    // would be wider than high.
    EXPECT_GT(up.Height(), up.Width()) << "an upright arrow";
    EXPECT_GT(left.Width(), left.Height()) << "a level arrow";
}

TEST_F(PromptIcons, TheMouse) {
    const Picture plain = QmPromptIcons::Draw({"mouse"});
    ExpectKeyCap(plain);
    // The outline (glyph) left of the body (plate), the lower body empty.
    EXPECT_EQ(At(plain, 9, 16), kGlyph);
    EXPECT_EQ(At(plain, 12, 20), kPlate);
    // (12, 8) lies in the left button and (19, 8) in the right one. The button pictures below are
    // read at the same two points.
    EXPECT_EQ(At(plain, 12, 8), kPlate) << "left button not filled";
    // Half rim and half plate gives about (30 + 46) / 2 = 38 in red. Lit in the glyph colour, the
    // same pixel is near (46 + 195) / 2 = 120, which is why the wheel test below asks for more
    // than 100.
    EXPECT_LT(At(plain, 17, 9)[0], 50) << "the wheel half-covers this pixel in the rim colour";
    EXPECT_EQ(InkBox(plain, 24, 0, 31, 31).count, 0) << "nothing right of the body";
    EXPECT_EQ(InkBox(plain, 13, 18, 19, 26).count, 0) << "no side-button digit";

    const Picture left = QmPromptIcons::Draw({"leftbutton"});
    EXPECT_EQ(At(left, 12, 8), kGlyph);
    EXPECT_EQ(At(left, 19, 8), kPlate);
    EXPECT_EQ(At(QmPromptIcons::Draw({"rightbutton"}), 19, 8), kGlyph);

    const Picture wheel = QmPromptIcons::Draw({"mousewheelup"});
    EXPECT_GT(At(wheel, 17, 9)[0], 100) << "a lit wheel";
    // The same columns that are empty for the plain mouse, so any ink here belongs to the arrow.
    // The row limits then place it in the upper half, as suits "up".
    const Box arrow = InkBox(wheel, 24, 0, 31, 31);
    ASSERT_FALSE(arrow.Empty()) << "the triangle right of the body";
    EXPECT_GE(arrow.y0, 4);
    EXPECT_LE(arrow.y1, 15);

    const Picture back = QmPromptIcons::Draw({"sidebuttonback"});
    const Box digit = InkBox(back, 12, 16, 20, 27);
    EXPECT_GE(digit.count, 6) << "a 4 in the body";
    EXPECT_EQ(At(back, 12, 8), kPlate);

    // Only mouse words among several: the plain mouse.
    EXPECT_EQ(QmPromptIcons::Draw({"leftbutton", "rightbutton"}), plain);
}

TEST_F(PromptIcons, FinishLeavesThePlateColourOutside) {
    std::vector<Picture> pictures = {QmPromptIcons::Draw({}), QmPromptIcons::Draw({"mouse"})};
    for (int pad = 0; pad < 3; ++pad) {
        for (int icon = 0; icon < QmPromptIcons::kIconCount; ++icon) {
            // DrawPad returns false for an icon that has no picture, and only drawn ones are
            // collected. The picture is not initialised here, so it must not be read after a false
            // result.
            Picture p;
            if (QmPromptIcons::DrawPad(icon, pad, p)) {
                pictures.push_back(p);
            }
        }
    }
    for (const Picture& p : pictures) {
        for (int k = 0; k < 32 * 32; ++k) {
            if (p[k * 4 + 3] == 0) {
                // The colour under clear pixels matters although it is not seen: linear filtering
                // mixes it into neighbouring texels. ASSERT stops at the first wrong pixel instead
                // of reporting hundreds.
                ASSERT_EQ(At(p, k % 32, k / 32), kOutside);
            }
        }
    }
}

TEST_F(PromptIcons, PadButtons) {
    Picture xbox_a;
    Picture switch_b;
    Picture xbox_b;
    Picture switch_a;
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kCancel, QmPromptIcons::kPadXbox, xbox_a));
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kCancel, QmPromptIcons::kPadSwitch, switch_b));
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kOk, QmPromptIcons::kPadXbox, xbox_b));
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kOk, QmPromptIcons::kPadSwitch, switch_a));
    // Cancel is A on Xbox (green) and B on Switch: the same letters as the
    // other set's confirm button, in their own colours.
    EXPECT_EQ(InkMask(xbox_a, kXboxA), InkMask(switch_a, kGlyph));
    // The red literal is the Xbox B's letter colour. Masks must be taken with the colour each set
    // uses, or the letter would not be recognised as ink.
    EXPECT_EQ(InkMask(switch_b, kGlyph), InkMask(xbox_b, Rgba{206, 54, 48, 255}));
    EXPECT_NE(InkMask(xbox_a, kXboxA), InkMask(switch_b, kGlyph));
    // Counts bytes of any channel equal to 195, the red of kGlyph. None may occur in the whole
    // picture, which is stricter than finding no ink of that colour.
    EXPECT_EQ(std::count(xbox_a.begin(), xbox_a.end(), 195), 0) << "no glyph colour";
    EXPECT_GT(InkBox(xbox_a, 0, 0, 31, 31, kXboxA).count, 20);
    // A circular plate: rim at the top middle, nothing in the corners.
    EXPECT_EQ(At(xbox_a, 16, 1), kRim);
    EXPECT_EQ(At(xbox_a, 3, 3)[3], 0);

    // Runs to 3, one past the three known pads, so the fallback for other values also refuses
    // these icons. The fill of 7 shows that a refused call leaves the caller's picture as it was,
    // sampled at byte 100.
    for (int pad = 0; pad < 4; ++pad) {
        Picture untouched;
        untouched.fill(7);
        for (const int icon : {4, 5, 6, 7, 8, 9, 14, 19, 20}) {
            EXPECT_FALSE(QmPromptIcons::DrawPad(icon, pad, untouched)) << icon << " " << pad;
        }
        EXPECT_EQ(untouched[100], 7);
    }
    // A pad value outside the three gets the Switch pictures.
    Picture other;
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kCancel, 7, other));
    EXPECT_EQ(other, switch_b);
}

TEST_F(PromptIcons, ARejectedFontBlanksTheTextsButKeepsTheShapes) {
    Picture cross_before;
    // Drawn while the real font is still set, to have something to compare with once it is gone.
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kCancel, QmPromptIcons::kPadPlayStation,
                                       cross_before));
    const std::vector<unsigned char> junk(4096, 0x5A);
    // A failed SetFont is not without effect: it also drops the font that was set before, as the
    // empty key cap below shows.
    EXPECT_FALSE(QmPromptIcons::SetFont(junk));
    const Picture e = QmPromptIcons::Draw({"e"});
    ExpectKeyCap(e);
    EXPECT_EQ(InkBox(e).count, 0);
    Picture cross;
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kCancel, QmPromptIcons::kPadPlayStation, cross));
    EXPECT_EQ(cross, cross_before) << "lines need no font";
    Picture shoulder;
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kL1, QmPromptIcons::kPadXbox, shoulder));
    EXPECT_EQ(At(shoulder, 16, 16), kPlate) << "the plate without its label";
    EXPECT_EQ(At(shoulder, 16, 5), kRim);
    // Puts the suite's font back for the tests that follow; the line after it proves that text is
    // drawn again.
    EXPECT_TRUE(QmPromptIcons::SetFont(QmOverlay::MainFont()));
    EXPECT_GT(InkBox(QmPromptIcons::Draw({"e"})).count, 10);
}

TEST(PromptEncoding, TiledBlockOffsets) {
    const struct {
        int bx, by, width;
        std::uint32_t offset;
    } cases[] = {{0, 0, 1024, 0},        {1, 0, 1024, 16},      {0, 1, 1024, 32},
                 {8, 0, 1024, 1024},     {0, 8, 1024, 32768},   {165, 30, 1024, 119696},
                 {1, 1, 32, 48},         {7, 7, 32, 1008},      {2, 0, 32, 64}};
    // Inside a tile of 8 × 8 blocks the bits of x and y interleave, x lowest, and tiles follow in
    // rows. For (165, 30) at width 1024 a row has 32 tiles: tile (20, 3) starts at (3 * 32 + 20) *
    // 1024 = 118784, block (5, 6) within it is number 57, and 118784 + 57 * 16 = 119696.
    for (const auto& c : cases) {
        EXPECT_EQ(QmPromptIcons::TiledBlockOffset(c.bx, c.by, c.width), c.offset)
            << c.bx << "," << c.by;
    }
    // The block offsets of an icon and of a HUD area.
    const std::vector<std::uint32_t> icon = QmPrompts::BlockOffsets(-1);
    ASSERT_EQ(icon.size(), 64u);
    EXPECT_EQ(icon[1], 16u);
    EXPECT_EQ(icon[63], 1008u);
    const std::vector<std::uint32_t> area = QmPrompts::BlockOffsets(0);
    // 7 × 8 blocks, that is 28 × 32 pixels. The list runs row by row, so entry 7 is the first
    // block of the second row, (165, 31).
    ASSERT_EQ(area.size(), 56u);
    EXPECT_EQ(area[0], QmPromptIcons::TiledBlockOffset(165, 30, 1024));
    EXPECT_EQ(area[7], QmPromptIcons::TiledBlockOffset(165, 31, 1024));
}

/// A picture whose every block is one colour of its own.
Picture Blocks() {
    Picture p;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* q = p.data() + (y * 32 + x) * 4;
            // Red gives the block's column and green its row; the largest value, 16 + 28 * 7 =
            // 212, fits a byte. A block that lands in the wrong place is therefore recognised by
            // its decoded colour.
            q[0] = static_cast<std::uint8_t>(16 + 28 * (x / 4));
            q[1] = static_cast<std::uint8_t>(16 + 28 * (y / 4));
            q[2] = 90;
            q[3] = 255;
        }
    }
    return p;
}

TEST(PromptEncoding, BlocksLandInTiledOrder) {
    const std::vector<std::uint8_t> encoded = QmPromptIcons::Encode(Blocks());
    ASSERT_EQ(encoded.size(), 1024u);
    const struct {
        int bx, by;
        size_t offset;
    } cases[] = {{0, 0, 0}, {1, 0, 16}, {0, 1, 32}, {1, 1, 48}, {7, 7, 1008}, {4, 2, 384}};
    for (const auto& c : cases) {
        const QmGameArt::Block block = QmGameArt::DecodeBc7Block(encoded.data() + c.offset);
        // Texel 5 is (1, 1) inside the block. Block (4, 2) at offset 384 should give red 128 and
        // green 72; the tolerance of 1 allows for rounding of the stored end colours.
        EXPECT_NEAR(static_cast<int>(block[5 * 4]), 16 + 28 * c.bx, 1) << c.bx << "," << c.by;
        EXPECT_NEAR(static_cast<int>(block[5 * 4 + 1]), 16 + 28 * c.by, 1);
    }
}

TEST(PromptEncoding, TheOutsideBlockInModeSix) {
    Picture outside;
    for (size_t k = 0; k < outside.size(); k += 4) {
        outside[k] = outside[k + 1] = outside[k + 2] = 46;
        outside[k + 3] = 0;
    }
    const std::vector<std::uint8_t> encoded = QmPromptIcons::Encode(outside);
    const std::uint8_t expected[16] = {0xc0, 0xcb, 0xe5, 0x72, 0xb9, 0x5c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The exact bytes are fixed, not only the decoded colour, so another encoding of the same
    // clear block fails here even if it looks identical.
    for (size_t b = 0; b < 64; ++b) {
        ASSERT_TRUE(std::equal(expected, expected + 16, encoded.begin() + b * 16)) << b;
    }
    const QmGameArt::Block block = QmGameArt::DecodeBc7Block(encoded.data());
    EXPECT_EQ(block[0], 46);
    EXPECT_EQ(block[3], 0);
}

/// The largest and mean difference of decoded against drawn pixels, over
/// the opaque ones, and the largest alpha difference over all.
struct Error {
    int colour_max = 0;
    double colour_mean = 0;
    int alpha_max = 0;
};

Error Compare(const Picture& drawn, const std::vector<std::uint8_t>& rgba) {
    Error e;
    long sum = 0;
    long count = 0;
    for (int k = 0; k < 32 * 32; ++k) {
        const int a = drawn[k * 4 + 3];
        // Taken before the skip below, so alpha is compared for every pixel, while colour is
        // judged only where the drawing is opaque.
        e.alpha_max = std::max(e.alpha_max, std::abs(a - rgba[k * 4 + 3]));
        if (a != 255) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(drawn[k * 4 + c] - rgba[k * 4 + c]);
            e.colour_max = std::max(e.colour_max, d);
            sum += d;
            // Counts channels, not pixels, so colour_mean is the mean difference per channel.
            ++count;
        }
    }
    // A drawing without opaque pixels gives a mean of 0 instead of dividing by zero.
    e.colour_mean = count > 0 ? static_cast<double>(sum) / count : 0.0;
    return e;
}

std::vector<std::uint8_t> DecodeIcon(const std::vector<std::uint8_t>& encoded) {
    // Undoes the tiled order first, so that block (bx, by) is simply number by * 8 + bx in the
    // loop below.
    const std::vector<std::uint8_t> linear = QmGameArt::DeswizzleBlocks(encoded, 8, 8, 16);
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            const QmGameArt::Block block = QmGameArt::DecodeBc7Block(&linear[(by * 8 + bx) * 16]);
            for (int k = 0; k < 16; ++k) {
                // Copies texel k of the block to its place in the picture. For bx = 2, by = 1, k =
                // 6 that is pixel (10, 5), at byte (5 * 32 + 10) * 4 = 680.
                std::copy_n(&block[k * 4], 4, &rgba[((by * 4 + k / 4) * 32 + bx * 4 + k % 4) * 4]);
            }
        }
    }
    return rgba;
}

TEST_F(PromptIcons, EncodedIconsDecodeCloseToTheDrawing) {
    std::vector<Picture> pictures = {QmPromptIcons::Draw({}), QmPromptIcons::Draw({"space"}),
                                     QmPromptIcons::Draw({"lctrl+e"}),
                                     QmPromptIcons::Draw({"mousewheelup"}), Blocks()};
    for (int pad = 0; pad < 3; ++pad) {
        for (int icon = 0; icon < QmPromptIcons::kIconCount; ++icon) {
            Picture p;
            if (QmPromptIcons::DrawPad(icon, pad, p)) {
                pictures.push_back(p);
            }
        }
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Error e = Compare(pictures[i], DecodeIcon(QmPromptIcons::Encode(pictures[i])));
        // The mean is held tightly and the maximum loosely: single pixels may be well off, but a
        // shift over the whole icon fails.
        EXPECT_LT(e.colour_mean, 6.0) << i;
        EXPECT_LT(e.colour_max, 120) << i;
        EXPECT_LT(e.alpha_max, 40) << i;
    }
}

TEST_F(PromptIcons, AnIconShrunkIntoAHudArea) {
    Picture circle;
    ASSERT_TRUE(QmPromptIcons::DrawPad(QmPromptIcons::kOk, QmPromptIcons::kPadPlayStation, circle));
    const QmPromptIcons::Area area = QmPromptIcons::HudAreas[0];
    const std::vector<std::uint8_t> blocks = QmPromptIcons::RenderIconArea(circle, area);
    // 56 blocks of 16 bytes, the same number of blocks that BlockOffsets lists for this area.
    ASSERT_EQ(blocks.size(), 896u);
    const std::vector<std::uint32_t> rect =
        QmGameArt::DecodeBc7Rect(blocks, 28, QmGameArt::PixelRect{0, 0, 28, 32});
    ASSERT_EQ(rect.size(), 28u * 32);
    const auto texel = [&](int x, int y) { return rect[y * 28 + x]; };
    // Outside the 26-pixel square (column 0, row 0) and inside it at the
    // ring: the circle's red at the resampled place of (9, 16).
    EXPECT_EQ(texel(0, 0) >> 24, 0u);
    EXPECT_EQ(texel(0, 31) >> 24, 0u);
    // The square starts at (1, 3), centring 26 pixels in 28 × 32. Scaled by 26 / 32, x = 9 becomes
    // 7.3, so 7, and y = 16 becomes 13.
    const std::uint32_t ring = texel(1 + 7, 3 + 13);
    // Texels are packed with red in the lowest byte and alpha in the highest. High red with low
    // green tells the ring from the grey plate and rim, whose channels are equal.
    EXPECT_GT(static_cast<int>(ring & 0xFF), 150);
    EXPECT_LT(static_cast<int>((ring >> 8) & 0xFF), 110);
    EXPECT_GE(ring >> 24, 250u);
    EXPECT_EQ(QmPromptIcons::RenderArea({"e"}, area).size(), 896u);
}

} // namespace

namespace {

// Run by the prompt_trace_tests entry, with QM_PROMPT_TRACE=1 (read once per
// process): each distinct content of at most 256 KiB is printed once and
// dumped to a file named from numbers only in the current folder; a file
// that cannot be created is skipped, the line still printed.
TEST(PromptTrace, DistinctUploadsArePrintedAndDumpedOnce) {
    const char* trace = std::getenv("QM_PROMPT_TRACE");
    if (trace == nullptr || trace[0] != '1') {
        GTEST_SKIP() << "runs with QM_PROMPT_TRACE=1";
    }
    QmTest::TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The dumps go to the current folder, so the test moves into a temporary one. This changes the
    // whole process, hence the saved path.
    std::filesystem::current_path(dir.path());
    QmPrompts::Prompts prompts{QmPrompts::Tables::Game()};
    // Unmapped guest memory reads as zeros.
    const std::uint64_t address = 0x7f0000000000ull;
    const std::uint64_t zeros64 = XXH3_64bits(std::string(64, '\0').data(), 64);
    const std::uint64_t zeros128 = XXH3_64bits(std::string(128, '\0').data(), 128);
    const std::string blocked = fmt::format("prompt-trace-8x8-{:016x}.bin", zeros128);
    // A folder already holds the name the 8x8 dump would use, so creating that file must fail. It
    // has to exist before the uploads.
    std::filesystem::create_directory(dir / blocked);

    testing::internal::CaptureStdout();
    prompts.OnUpload(address, 64, 4, 4, 1, 32);
    // Another address with equal bytes: repeats are recognised by content, so this prints nothing,
    // and the expected line carries the first address.
    prompts.OnUpload(address + 0x1000, 64, 4, 4, 1, 32);  // the same content
    prompts.OnUpload(address, 128, 8, 8, 2, 16);
    // 0x40001 is 262145 bytes, one more than 256 KiB, so it is neither printed nor dumped.
    prompts.OnUpload(address, 0x40001, 1024, 64, 1, 32);  // too large to trace
    const std::string out = testing::internal::GetCapturedStdout();
    // Restored before the checks, because a failing ASSERT returns at once and would leave later
    // tests in the temporary folder.
    std::filesystem::current_path(previous);

    EXPECT_EQ(out, fmt::format("Prompts trace: 4x4 levels 1 bits 32, 64 bytes at {:#x}, hash {:016x}\n"
                               "Prompts trace: 8x8 levels 2 bits 16, 128 bytes at {:#x}, hash {:016x}\n",
                               address, zeros64, address, zeros128));
    const std::filesystem::path dumped = dir / fmt::format("prompt-trace-4x4-{:016x}.bin", zeros64);
    ASSERT_TRUE(std::filesystem::is_regular_file(dumped));
    EXPECT_EQ(QmTest::ReadFile(dumped), std::string(64, '\0'));
    EXPECT_TRUE(std::filesystem::is_directory(dir / blocked)) << "skipped, not replaced";
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    // One dump and the blocking folder. A third entry would mean that the repeated, the oversized
    // or the blocked upload had left a file.
    EXPECT_EQ(files, 2u);
}

} // namespace
