// The menu-art table, the game files and fonts it comes from, and the
// drawing of its pieces; the loading is the frame preparation's
// (coop_prepare.cpp).

#include "gpu/ui/coop_overlay/menu_art.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "platform/environment.h"
#include "qmcoop/qmcoop_views.h"

namespace MenuArt {

namespace {

namespace St = QmRevuzadaUi::State;

constexpr const char* kCommon = "menu/common.tpf.dcx";

// A row's position is its piece number: Texture, Draw and KeyGuidePiece all index by it, so a row
// may only be moved together with the piece constants. The array size is fixed by kPieceCount; a
// surplus row fails to compile, but a missing one leaves a blank entry at the end. The key guide
// rows must stay in one run from FirstKeyGuide to the end, because KeyGuidePiece searches just
// that stretch.
constexpr std::array<Source, kPieceCount> kSources = {{
    {kCommon, "MENU_Common_00001", 0, 0, 1920, 1080, false},
    {"menu/title.tpf.dcx", "MENU_Title_00001", 0, 0, 1780, 1024, false},
    {"menu/nowloading.tpf.dcx", "MENU_NowLoading_00001", 440, 420, 1520, 660, true},
    {kCommon, "MENU_Common_00001", 988, 1532, 1562, 1580, false},
    {kCommon, "MENU_Common_00001", 1156, 1228, 1958, 1326, false},
    {kCommon, "MENU_Common_00001", 1144, 1438, 1716, 1530, false},
    {kCommon, "MENU_Common_00001", 482, 1230, 610, 1358, false},
    {kCommon, "MENU_Common_00001", 626, 1230, 760, 1364, false},
    {kCommon, "MENU_Common_00002", 2, 708, 134, 966, false},
    {kCommon, "MENU_Common_00002", 138, 708, 278, 974, false},
    {kCommon, "MENU_Common_00002", 1156, 412, 1582, 502, false},
    {kCommon, "MENU_Common_00003", 12, 14, 368, 46, true},
    {kCommon, "MENU_Common_00003", 42, 58, 438, 106, true},
    {kCommon, "MENU_Common_00001", 482, 1174, 754, 1208, false},
    {kCommon, "MENU_Common_00002", 1570, 4, 1826, 36, false},
    {kCommon, "KG_Cancel", 0, 0, 0, 0, false},
    {kCommon, "KG_OK", 0, 0, 0, 0, false},
    {kCommon, "KG_L_UDLR", 0, 0, 0, 0, false},
    {kCommon, "KG_R_L", 0, 0, 0, 0, false},
    {kCommon, "KG_R_U", 0, 0, 0, 0, false},
    {kCommon, "KG_L1", 0, 0, 0, 0, false},
    {kCommon, "KG_R1", 0, 0, 0, 0, false},
    {kCommon, "KG_L2", 0, 0, 0, 0, false},
    {kCommon, "KG_R2", 0, 0, 0, 0, false},
    {kCommon, "KG_L3", 0, 0, 0, 0, false},
    {kCommon, "KG_R3", 0, 0, 0, 0, false},
    {kCommon, "KG_Start", 0, 0, 0, 0, false},
    {kCommon, "KG_TP_L", 0, 0, 0, 0, false},
    {kCommon, "KG_TP_R", 0, 0, 0, 0, false},
    {kCommon, "KG_L_U", 0, 0, 0, 0, false},
    {kCommon, "KG_L_D", 0, 0, 0, 0, false},
    {kCommon, "KG_L_LR", 0, 0, 0, 0, false},
    {kCommon, "KG_L_UD", 0, 0, 0, 0, false},
    {kCommon, "KG_LS", 0, 0, 0, 0, false},
    {kCommon, "KG_RS", 0, 0, 0, 0, false},
}};

// Turns both an out-of-range piece and a picture that is not loaded into nullptr, so callers need
// one test. The pointer leads into the shared menu-art state and is fetched anew for each drawing
// call.
const St::Picture* Texture(int piece) {
    if (piece < 0 || piece >= kPieceCount) {
        return nullptr;
    }
    const St::Picture& picture = St::MenuArt().textures[static_cast<std::size_t>(piece)];
    return picture ? &picture : nullptr;
}

/// The co-op rectangle that stands for a piece (pieces 6, 7, 11, 12), or -1.
int CoopRectOf(int piece) {
    // The numbers index the rects of the co-op atlas. The -1 sends Has, NativeSize and Draw on to
    // the game's own texture.
    switch (piece) {
    case Seal: return 4;
    case SealMarked: return 5;
    case Divider: return 7;
    case Flourish: return 8;
    default: return -1;
    }
}

// Images added straight to a draw list do not pick up the GUI style's alpha, so it is multiplied
// in here: alpha 0.5 under a style alpha of 0.5 gives 0.25. The context test comes first because
// GetStyle needs a current context.
ImU32 White(float alpha) {
    const float global = ImGui::GetCurrentContext() != nullptr ? ImGui::GetStyle().Alpha : 1.0f;
    return ImGui::ColorConvertFloat4ToU32(ImVec4{1, 1, 1, std::clamp(alpha * global, 0.0f, 1.0f)});
}

/// Usual font names of a language, in order of preference.
std::vector<const char*> UsualFonts(int language) {
    switch (language) {
    case QmCoopSettings::Japanese: return {"YuGothM.ttc", "meiryo.ttc", "msgothic.ttc"};
    case QmCoopSettings::Korean: return {"malgun.ttf", "gulim.ttc"};
    case QmCoopSettings::ChineseTraditional: return {"msjh.ttc", "mingliu.ttc"};
    case QmCoopSettings::ChineseSimplified: return {"msyh.ttc", "simsun.ttc"};
    // An empty list means the language asks for no extra font; SystemFont then returns nothing at
    // once.
    default: return {};
    }
}

const char* FontconfigCode(int language) {
    switch (language) {
    case QmCoopSettings::Japanese: return "ja";
    case QmCoopSettings::Korean: return "ko";
    case QmCoopSettings::ChineseTraditional: return "zh-tw";
    // SystemFont gets here only for languages with usual fonts, so the default stands for
    // Simplified Chinese.
    default: return "zh";
    }
}

} // namespace

const std::array<Source, kPieceCount>& Sources() {
    return kSources;
}

// Exact, case-sensitive match that starts at FirstKeyGuide, so the names of the large menu
// textures are not found. The -1 for an unknown name can be passed on, since Texture rejects it.
int KeyGuidePiece(std::string_view name) {
    for (int row = FirstKeyGuide; row < kPieceCount; ++row) {
        if (name == kSources[static_cast<std::size_t>(row)].texture) {
            return row;
        }
    }
    return -1;
}

// Finds the largest centred part of a tw by th texture with the proportions of the w by h target,
// so filling the target crops instead of stretching. Empty sizes are refused first because the
// ratios divide by them.
Box CoverSource(float tw, float th, float w, float h) {
    if (tw <= 0.0f || th <= 0.0f || w <= 0.0f || h <= 0.0f) {
        return {};
    }
    if (tw / th <= w / h) {
        // The texture is relatively taller than the target, so top and bottom are cut. A 1000x1000
        // texture on 1920x1080 keeps 562.5 rows, so c is 218.75.
        const float c = (th - tw * h / w) / 2.0f;
        return {{0.0f, c}, {tw, th - c}};
    }
    // The texture is relatively wider, so the sides are cut. A 1920x1080 texture on a square
    // target gives c = 420 and keeps x from 420 to 1500.
    const float c = (tw - th * w / h) / 2.0f;
    return {{c, 0.0f}, {tw - c, th}};
}

std::array<Slice, 9> NineSlices(Point min, Point max, float tw, float th, float m, float d) {
    // The screen margin shrinks to half the shorter side so that opposite corners meet but do not
    // cross: with d = 60 on a box 100 wide and at least as high, c is 50 and the middle column has
    // no width. The source margin m is used as given.
    const float c = std::min({d, (max.x - min.x) / 2.0f, (max.y - min.y) / 2.0f});
    const float sx[4] = {0.0f, m, tw - m, tw};
    const float sy[4] = {0.0f, m, th - m, th};
    const float dx[4] = {min.x, min.x + c, max.x - c, max.x};
    const float dy[4] = {min.y, min.y + c, max.y - c, max.y};
    std::array<Slice, 9> slices{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Slices are stored row by row, and neighbours share their edge values, which leaves
            // no gaps between them.
            slices[static_cast<std::size_t>(row * 3 + col)] =
                Slice{{{dx[col], dy[row]}, {dx[col + 1], dy[row + 1]}},
                      {{sx[col], sy[row]}, {sx[col + 1], sy[row + 1]}}};
        }
    }
    return slices;
}

Box RuneCell(int number, float th) {
    // The second modulo brings negative numbers into 0..7, since C++ keeps the sign of the
    // remainder: -1 becomes 7. Cells are squares as wide as the strip is high.
    const float k = static_cast<float>(((number % 8) + 8) % 8);
    return {{k * th, 0.0f}, {(k + 1.0f) * th, th}};
}

std::uint64_t GameFileCap() {
    // Read once, on the first call; later changes to the environment have no effect. The value is
    // widened before the shift because 4096 MiB is 4294967296 bytes, one more than 32 bits can
    // hold.
    static const std::uint64_t cap = [] {
        return static_cast<std::uint64_t>(
                   Platform::Environment::Integer("QM_GAME_FILE_MAX_MB", 256, 1, 4096, "MiB"))
               << 20;
    }();
    return cap;
}

// Returns an empty vector when the path is not resolved, the file does not open or it exceeds
// GameFileCap, so a caller cannot tell these cases from an empty file.
std::vector<std::uint8_t> ReadGameFile(std::string_view name) {
    std::vector<std::uint8_t> bytes;
    const std::string relative = "dvdroot_ps4/" + std::string(name);
    char path[1024];
    if (qmcoop_game_file(relative.c_str(), path, sizeof(path)) == 0) {
        return bytes;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return bytes;
    }
    const std::uint64_t cap = GameFileCap();
    std::vector<std::uint8_t> block(64 * 1024);
    bool over = false;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0) {
            break;
        }
        // Tested before the block is appended, so the result never grows past the cap; a file of
        // exactly the cap's size is still accepted.
        if (bytes.size() + got > cap) {
            over = true;
            break;
        }
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    std::fclose(file);
    if (over) {
        // An oversized file is dropped whole rather than handed on cut short. Clearing alone would
        // keep the capacity, hence the request to shrink.
        bytes.clear();
        bytes.shrink_to_fit();
    }
    return bytes;
}

// Lists candidate files in order of preference, each with face index 0. Paths built from the usual
// names are not checked for existence here; FirstSystemFont does that.
std::vector<std::pair<std::string, int>> SystemFont(int language) {
    std::vector<std::pair<std::string, int>> fonts;
    const std::vector<const char*> usual = UsualFonts(language);
    if (usual.empty()) {
        return fonts;
    }
    const char* folder = std::getenv("QM_FONTS_DIR");
    // An unset or empty variable means asking fontconfig for one match. Once a folder is set, it
    // replaces fontconfig entirely.
    if (folder == nullptr || *folder == '\0') {
        if (std::string found = QmOverlay::Detail::FontconfigFont(FontconfigCode(language)); !found.empty()) {
            fonts.emplace_back(std::move(found), 0);
        }
        return fonts;
    }
    for (const char* name : usual) {
        fonts.emplace_back((std::filesystem::path(folder) / name).string(), 0);
    }
    for (const std::string& file : QmOverlay::Detail::FolderFonts(folder)) {
        // The folder listing can contain the usual fonts again; skipping equal paths keeps each at
        // its preferred, earlier place.
        if (std::none_of(fonts.begin(), fonts.end(), [&](const auto& f) { return f.first == file; })) {
            fonts.emplace_back(file, 0);
        }
    }
    return fonts;
}

std::string FirstSystemFont(int language) {
    for (const auto& [path, face] : SystemFont(language)) {
        // Opening the file weeds out candidates that are absent or unreadable before their content
        // is judged. The handle is closed before LooksLikeFont gets the path.
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            std::fclose(file);
            if (QmOverlay::Detail::LooksLikeFont(path)) {
                return path;
            }
        }
    }
    return {};
}

ImFont* Font() {
    // The setting is used as an array index, so it is clamped to a known language first. The
    // lookup then falls from the language's own font to the shared menu font and last to the serif
    // font.
    const auto language = static_cast<std::size_t>(
        std::clamp<int>(QmCoopSettings::Get().language.load(), 0, QmCoopSettings::kLanguageCount - 1));
    if (ImFont* font = St::MenuArt().language_fonts[language]) {
        return font;
    }
    if (ImFont* font = St::MenuArt().font) {
        return font;
    }
    return Ui::Serif();
}

// For the four pieces with a co-op rectangle, the atlas alone is enough; the game's texture need
// not be loaded.
bool Has(int piece) {
    return (CoopArtLoaded() && CoopRectOf(piece) >= 0) || Texture(piece) != nullptr;
}

Point NativeSize(int piece) {
    // The co-op art is preferred here just as in Draw, so the size used for layout belongs to the
    // picture that gets drawn.
    if (CoopArtLoaded() && CoopRectOf(piece) >= 0) {
        const auto& rect = St::CoopArt().rects[static_cast<std::size_t>(CoopRectOf(piece))];
        const float w = static_cast<float>(rect.width);
        const float h = static_cast<float>(rect.height);
        // The divider is laid out at a fixed width of 356, the width of its rectangle in kSources,
        // whatever the atlas resolution: a 712x40 rectangle reports 356x20. The flourish is fixed
        // by height instead, so 680x68 reports 340x34. The tests for zero avoid a division by
        // zero.
        if (piece == Divider) {
            return {356.0f, w > 0.0f ? 356.0f * h / w : 0.0f};
        }
        if (piece == Flourish) {
            return {h > 0.0f ? 34.0f * w / h : 0.0f, 34.0f};
        }
        return {w, h};
    }
    const St::Picture* texture = Texture(piece);
    return texture != nullptr ? Point{static_cast<float>(texture->width), static_cast<float>(texture->height)}
                              : Point{};
}

// Source corners are in texture pixels and become the 0..1 coordinates the GUI expects. The colour
// is applied as passed, so callers run their alpha through White first. A missing list or texture
// draws nothing.
void Part(ImDrawList* list, int piece, Point min, Point max, Point source_min, Point source_max,
          std::uint32_t colour) {
    const St::Picture* texture = Texture(piece);
    if (list == nullptr || texture == nullptr) {
        return;
    }
    const float tw = static_cast<float>(texture->width);
    const float th = static_cast<float>(texture->height);
    list->AddImage(texture->id, ImVec2{min.x, min.y}, ImVec2{max.x, max.y},
                   ImVec2{source_min.x / tw, source_min.y / th}, ImVec2{source_max.x / tw, source_max.y / th},
                   colour);
}

// The result tells whether art for the piece exists, so a caller can draw a substitute on false.
bool Draw(ImDrawList* list, int piece, Point min, Point max, float alpha) {
    if (CoopArtLoaded() && CoopRectOf(piece) >= 0) {
        const auto& rects = St::CoopArt().rects;
        const auto& rect = rects[static_cast<std::size_t>(CoopRectOf(piece))];
        // Seals are drawn 1.2 times larger than the box, and the marked one also by its width
        // relative to rect 4. If rect 4 is 100 wide and rect 5 is 120, the factor for SealMarked
        // is 1.44. The max guards the division.
        const float factor = piece == Seal || piece == SealMarked
                                 ? 1.2f * static_cast<float>(rect.width) /
                                       static_cast<float>(std::max(1, rects[4].width))
                                 : 1.0f;
        // Scaling around the centre keeps the piece in position while it spills evenly over the
        // given box.
        const Point centre{(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f};
        const float hw = factor * (max.x - min.x) / 2.0f;
        const float hh = factor * (max.y - min.y) / 2.0f;
        return CoopPart(list, CoopRectOf(piece), {centre.x - hw, centre.y - hh}, {centre.x + hw, centre.y + hh},
                        {0, 0}, {1, 1}, alpha);
    }
    const St::Picture* texture = Texture(piece);
    if (texture == nullptr) {
        return false;
    }
    Part(list, piece, min, max, {0, 0},
         {static_cast<float>(texture->width), static_cast<float>(texture->height)}, White(alpha));
    return true;
}

// Fills the box completely, losing the texture's overhanging edges. It uses the game's texture
// alone, never the co-op atlas.
bool Cover(ImDrawList* list, int piece, Point min, Point max, float alpha) {
    const St::Picture* texture = Texture(piece);
    if (texture == nullptr) {
        return false;
    }
    const Box source = CoverSource(static_cast<float>(texture->width), static_cast<float>(texture->height),
                                   max.x - min.x, max.y - min.y);
    Part(list, piece, min, max, source.min, source.max, White(alpha));
    return true;
}

// Stretches a frame without distorting its corners' share of the border: source_margin is measured
// in texture pixels, margin in screen units, and only the latter is limited by the box.
bool Nine(ImDrawList* list, int piece, Point min, Point max, float source_margin, float margin, float alpha) {
    const St::Picture* texture = Texture(piece);
    if (texture == nullptr) {
        return false;
    }
    const ImU32 colour = White(alpha);
    for (const Slice& slice : NineSlices(min, max, static_cast<float>(texture->width),
                                         static_cast<float>(texture->height), source_margin, margin)) {
        Part(list, piece, slice.screen.min, slice.screen.max, slice.source.min, slice.source.max, colour);
    }
    return true;
}

void Rune(ImDrawList* list, int number, Point min, Point max, float alpha) {
    if (list == nullptr || number < 0) {
        return;
    }
    const Point centre{(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f};
    // The rune is a square with 1.2 times the box's width as its side, even if the box is not
    // square.
    const float half = 0.6f * (max.x - min.x);
    // CoopPart fails when the co-op art is not loaded, and only then is the strip used. The atlas
    // has four runes and the strip eight, so number 5 shows rect 1 here but cell 5 there.
    if (CoopPart(list, number % 4, {centre.x - half, centre.y - half}, {centre.x + half, centre.y + half}, {0, 0},
                 {1, 1}, alpha)) {
        return;
    }
    const St::Picture* strip = Texture(RuneStrip);
    if (strip == nullptr) {
        return;
    }
    const Box cell = RuneCell(number, static_cast<float>(strip->height));
    Part(list, RuneStrip, min, max, cell.min, cell.max, White(alpha));
}

bool CoopArtLoaded() {
    // The count is part of the test because fixed indices up to 13 are used on rects; a texture
    // with another number of rectangles counts as not loaded.
    return static_cast<bool>(St::CoopArt().texture) && St::CoopArt().rects.size() == 14;
}

Point CoopSize(int rect) {
    if (!CoopArtLoaded() || rect < 0 || rect >= 14) {
        return {};
    }
    const auto& r = St::CoopArt().rects[static_cast<std::size_t>(rect)];
    return {static_cast<float>(r.width), static_cast<float>(r.height)};
}

// Unlike Part, from and to are fractions of the rectangle, not pixels. With x = 100, width 50 and
// an atlas 1000 wide, from.x = 0.5 gives (100 + 25) / 1000 = 0.125.
bool CoopPart(ImDrawList* list, int rect, Point min, Point max, Point from, Point to, float alpha) {
    if (!CoopArtLoaded() || rect < 0 || rect >= 14) {
        return false;
    }
    const auto& r = St::CoopArt().rects[static_cast<std::size_t>(rect)];
    const St::Picture& atlas = St::CoopArt().texture;
    const float aw = static_cast<float>(atlas.width);
    const float ah = static_cast<float>(atlas.height);
    const float x = static_cast<float>(r.x), y = static_cast<float>(r.y);
    const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
    // A null list skips the drawing but still reports true, since the result speaks of the art
    // being there.
    if (list != nullptr) {
        list->AddImage(atlas.id, ImVec2{min.x, min.y}, ImVec2{max.x, max.y},
                       ImVec2{(x + from.x * w) / aw, (y + from.y * h) / ah},
                       ImVec2{(x + to.x * w) / aw, (y + to.y * h) / ah}, White(alpha));
    }
    return true;
}

bool CoopIcon(ImDrawList* list, int rect, Point centre, float height, float alpha) {
    const Point size = CoopSize(rect);
    // Covers art that is not loaded, a bad index and a rectangle without height, and so protects
    // the division below.
    if (size.y <= 0.0f) {
        return false;
    }
    // The width follows from the rectangle's proportions: a 200x100 rectangle at height 40 is
    // drawn 80 wide.
    const float half_w = height * size.x / size.y / 2.0f;
    const float half_h = height / 2.0f;
    return CoopPart(list, rect, {centre.x - half_w, centre.y - half_h}, {centre.x + half_w, centre.y + half_h},
                    {0, 0}, {1, 1}, alpha);
}

void Vignette(ImDrawList* list, Point min, Point max, float strength) {
    if (list == nullptr) {
        return;
    }
    // Clamped before the conversion so the alpha stays within 0..255; the fraction is cut off, so
    // 0.5 gives 127. White is not involved, so the GUI style's alpha does not fade the vignette.
    const auto a = static_cast<unsigned>(std::clamp(strength, 0.0f, 1.0f) * 255.0f);
    const ImU32 dark = IM_COL32(0, 0, 0, a);
    const ImU32 clear = IM_COL32(0, 0, 0, 0);
    const float w = max.x - min.x;
    const float h = max.y - min.y;
    // Colours: top-left, top-right, bottom-right, bottom-left.
    list->AddRectFilledMultiColor(ImVec2{min.x, min.y}, ImVec2{max.x, min.y + 0.22f * h}, dark, dark, clear, clear);
    list->AddRectFilledMultiColor(ImVec2{min.x, max.y - 0.22f * h}, ImVec2{max.x, max.y}, clear, clear, dark, dark);
    // The side bands run the full height and overlap the top and bottom ones, which makes the
    // corners darkest. On a 1920x1080 area they are 307.2 wide, and the horizontal bands 237.6
    // high.
    list->AddRectFilledMultiColor(ImVec2{min.x, min.y}, ImVec2{min.x + 0.16f * w, max.y}, dark, clear, clear, dark);
    list->AddRectFilledMultiColor(ImVec2{max.x - 0.16f * w, min.y}, ImVec2{max.x, max.y}, clear, dark, dark, clear);
}

} // namespace MenuArt
