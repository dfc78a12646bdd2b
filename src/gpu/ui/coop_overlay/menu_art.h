#pragma once

// The game's menu art as the co-op screens draw it: the table of 35 pieces
// cut out of the menu archives, the game files they come from, the fonts of
// the menu languages, and the drawing of a piece (whole, part, cover,
// nine-slice, rune, vignette). Each drawing call says whether it drew, so
// that its caller can draw its own shapes instead. The pure geometry of the
// drawing calls is here too, for tests.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImDrawList;
struct ImFont;

namespace MenuArt {

inline constexpr int kPieceCount = 35;

enum Piece : int {
    Backdrop = 0,
    TitleBackdrop = 1,
    LoadingArt = 2,
    Plate = 3,
    Seal = 6,
    SealMarked = 7,
    Panel = 8,
    Divider = 11,
    Flourish = 12,
    RuneStrip = 14,
    FirstKeyGuide = 15,
};

struct Source {
    const char* archive;  ///< relative to the game's "dvdroot_ps4/" folder
    const char* texture;
    std::int32_t left, top, right, bottom;  ///< four zeros: the whole texture
    bool alpha_from_brightness;
};

/// The 35 rows, in row order.
const std::array<Source, kPieceCount>& Sources();
/// The row of a key-guide texture name among rows 15 to 34, or -1.
int KeyGuidePiece(std::string_view texture_name);

struct Point {
    float x = 0.0f, y = 0.0f;
};
struct Box {
    Point min, max;
};

/// Cover: the source rectangle of a tw x th texture shown over a w x h target
/// without distortion, the overflow cropped equally on both sides.
Box CoverSource(float tw, float th, float w, float h);
struct Slice {
    Box screen, source;
};
/// Nine-slice: the nine parts (top-left, top, top-right, left, centre, right,
/// bottom-left, bottom, bottom-right) of a tw x th texture with source margin
/// m over min..max with screen margin d.
std::array<Slice, 9> NineSlices(Point min, Point max, float tw, float th, float m, float d);
/// The strip cell (source rectangle) of rune `number` in a strip th tall.
Box RuneCell(int number, float th);

/// The largest size of a game file that ReadGameFile reads whole
/// (QM_GAME_FILE_MAX_MB, 256 MiB by default).
std::uint64_t GameFileCap();
/// The whole file "dvdroot_ps4/" + name of the game folder, read in 64 KiB
/// blocks; empty when the folder is unknown, the path does not fit 1024
/// bytes, the file cannot be opened, or it is larger than the cap.
std::vector<std::uint8_t> ReadGameFile(std::string_view name);
/// The font files to try for a menu language (Japanese, Korean and the two
/// Chinese), with face index 0: the language's usual font names in the
/// fonts folder (QM_FONTS_DIR) in order, then the folder's other fonts; with
/// no folder set, fontconfig's font for the language. Empty for the others.
std::vector<std::pair<std::string, int>> SystemFont(int language);
/// The first of SystemFont's files that can be opened, empty when none.
std::string FirstSystemFont(int language);

/// The font for menu text: the menu language's font, else the game's menu
/// font, else the co-op serif font.
ImFont* Font();
bool Has(int piece);
/// The native size of an available piece; zero when it is not available.
Point NativeSize(int piece);
bool Draw(ImDrawList* list, int piece, Point min, Point max, float alpha);
void Part(ImDrawList* list, int piece, Point min, Point max, Point source_min, Point source_max,
          std::uint32_t colour);
bool Cover(ImDrawList* list, int piece, Point min, Point max, float alpha);
bool Nine(ImDrawList* list, int piece, Point min, Point max, float source_margin, float margin,
          float alpha);
void Rune(ImDrawList* list, int number, Point min, Point max, float alpha);

/// Whether the program's own co-op art is loaded (its texture and its 14
/// rectangles).
bool CoopArtLoaded();
/// The pixel size of co-op art rectangle `rect` (0 to 13); zero when the
/// co-op art is not loaded or there is no such rectangle.
Point CoopSize(int rect);
/// A share of co-op art rectangle `rect` over min..max: from `from` to
/// `to`, each a fraction (0 to 1) of the rectangle's width and height, white
/// at alpha. False, nothing drawn, without the co-op art.
bool CoopPart(ImDrawList* list, int rect, Point min, Point max, Point from, Point to, float alpha);
/// Co-op art rectangle `rect` whole, `height` tall with its width in
/// proportion, centred on `centre`. False, nothing drawn, without the co-op art.
bool CoopIcon(ImDrawList* list, int rect, Point centre, float height, float alpha);
void Vignette(ImDrawList* list, Point min, Point max, float strength);

} // namespace MenuArt
