// What the co-op overlay does before each GUI frame: the party art, the
// game's menu art and font, the co-op art and the menu language's fonts,
// each loaded lazily on the first frame that needs it and reported once; the
// retired pictures freed once the renderer has destroyed them; and, while
// the map screen is open, its pictures: one per wanted map with its fog and,
// under a roof, the floor at the player's height, the side pictures and the
// meshes of the live view.

#include <algorithm>
#include <cmath>
#include <set>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_art.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/map_geometry.h"
#include "gpu/ui/coop_overlay/map_screen.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/serif_font_data.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzadaUi {
namespace {

namespace St = State;

// Lines must bring their own newline, since fputs adds none; the flush makes each one appear at
// once even when stdout is a pipe or a file.
void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

/// The art's load lines said in this process.
std::set<std::string>& SaidArtLines() {
    // Shared by SayArt, which fills it, and State::ForgetSaidArtLines, which empties it so that
    // the lines can be said again.
    static std::set<std::string> said;
    return said;
}

/// An art line, said once per process: a new start of the renderer loads
/// the art again, and its lines are not repeated.
void SayArt(const std::string& line) {
    // The whole text is the key: insert reports true only for a text not yet in the set, so a line
    // with another count or size in it is still said.
    if (SaidArtLines().insert(line).second) {
        Say(line.c_str());
    }
}

// Makes a picture of 32-bit pixels, or an empty Picture when the sizes do not fit or the renderer
// gives no id. Callers test the result as a bool and fall back to plain shapes. A 4 by 2 picture
// must come with exactly 8 pixels.
St::Picture Register(const std::vector<std::uint32_t>& pixels, int width, int height) {
    // The sign test has to come first: a negative size cast to size_t would turn into a huge
    // number.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return {};
    }
    void* id = QmOverlay::Detail::RegisterPicture(reinterpret_cast<const unsigned char*>(pixels.data()), width,
                                                  height);
    return id != nullptr ? St::Picture{id, width, height} : St::Picture{};
}

void LoadPartyArt() {
    St::PartyState& party = St::Party();
    // Set before any loading, so a failed load is not repeated on every frame by BeforeFrame.
    party.gauge_tried = true;
    int count = 0;
    if (const auto strip = QmPartyIcons::Decode(QmPartyIcons::Packed())) {
        party.icons = Register(strip->pixels, strip->width, strip->height);
        count = strip->count;
    }
    if (party.icons) {
        SayArt("Overlay: party icons use the program's own art (" + std::to_string(count) + " icons of " +
               std::to_string(party.icons.height) + "x" + std::to_string(party.icons.height) + ")\n");
    } else {
        SayArt("Overlay: the party icons did not decode; drawing plain shapes\n");
    }
    char path[1024];
    // Without a path the function ends here: the icons are already in place, the gauge stays empty
    // and no line about it is said. The path itself serves only the message below; the bytes are
    // read by the shorter menu path.
    if (qmcoop_game_file("dvdroot_ps4/menu/common.tpf.dcx", path, sizeof(path)) == 0) {
        return;
    }
    const std::vector<std::uint8_t> file = MenuArt::ReadGameFile("menu/common.tpf.dcx");
    if (const auto gauge = QmGameArt::LoadGaugeArt(file)) {
        party.gauge = Register(gauge->pixels, gauge->width, gauge->height);
    }
    if (party.gauge) {
        SayArt("Overlay: party HP bars use the game's own art (" + std::to_string(party.gauge.width) + "x" +
               std::to_string(party.gauge.height) + ")\n");
    } else {
        SayArt(std::string("Overlay: the game's HP bar art was not found in ") + path + "; drawing its own\n");
    }
}

/// Adds TrueType bytes to the atlas (into `into` when given), the atlas
/// owning its copy.
ImFont* AddOwnedFont(const std::vector<std::uint8_t>& ttf, float size, bool merge, const ImWchar* glyphs = nullptr,
                     ImFont* into = nullptr) {
    if (ttf.empty()) {
        return nullptr;
    }
    // The atlas frees owned font data with the GUI's own allocator, so the copy must come from
    // IM_ALLOC. The caller's vector may then go away as soon as this returns.
    void* copy = IM_ALLOC(ttf.size());
    std::memcpy(copy, ttf.data(), ttf.size());
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    // A target font forces merging. Merging without a target joins the font added to the atlas
    // last, so callers that rely on that must not add another font in between.
    config.MergeMode = merge || into != nullptr;
    config.DstFont = into;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(copy, static_cast<int>(ttf.size()), size, &config, glyphs);
}

// Adds the built-in serif font without copying it. The atlas reads the bytes where they lie, so
// they must outlive it; the const_cast is there because the GUI's function takes a plain pointer.
ImFont* AddSerif(float size, bool merge, const ImWchar* glyphs = nullptr, ImFont* into = nullptr) {
    const std::span<const unsigned char> serif = SerifFont();
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge || into != nullptr;
    config.DstFont = into;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(serif.data()),
                                                      static_cast<int>(serif.size()), size, &config, glyphs);
}

// The TrueType font inside a folder's font.gfx; nothing when the file yields no bytes or no font
// can be taken out of it.
std::optional<std::vector<std::uint8_t>> GameFont(const char* folder) {
    const std::vector<std::uint8_t> gfx = MenuArt::ReadGameFile(std::string("menu/") + folder + "/font.gfx");
    return gfx.empty() ? std::nullopt : QmGameArt::TtfFromGfxFont(gfx);
}

/// Whether fonts joined the atlas in this frame's preparation.
bool fonts_added = false;

/// The one line that says what the co-op menus are drawn with: the
/// program's own co-op art, the pieces of the game's menu art and its menu
/// font that loaded, and the overlay's own shapes and fonts where they did
/// not.
std::string ArtLine(int pieces, bool game_font, bool coop_art) {
    std::string line = "Overlay: the co-op menus are drawn with ";
    if (coop_art) {
        line += "the program's own co-op art (cards, seals, runes, dividers and icons), ";
    }
    if (pieces > 0) {
        // The wording depends on what came before: "plain shapes for the rest" only makes sense
        // once the co-op art has been named, hence the separate branch for neither art.
        line += std::to_string(pieces) + " of " + std::to_string(MenuArt::kPieceCount) +
                " pieces of the game's menu art";
    } else if (coop_art) {
        line += "plain shapes for the rest (no piece of the game's menu art was found)";
    } else {
        line += "their own plain shapes (no piece of the game's menu art was found)";
    }
    line += game_font ? " and the game's menu font" : " and the built-in fonts";
    if (!coop_art) {
        line += "; the co-op art is not used (it did not decode)";
    }
    return line + "\n";
}

// Loads three things in turn: the pieces of the game's menu art, the game's menu font and the
// co-op art, then says one line about them all. Each may fail alone, leaving its part of the state
// empty.
void LoadMenuArt() {
    St::MenuArtState& art = St::MenuArt();
    art.tried = true;
    // Each archive is kept by name for the length of this call, so rows that cut pieces from the
    // same archive read it once; all are released on return.
    std::map<std::string, std::optional<QmGameArt::TpfFile>> archives;
    int count = 0;
    for (std::size_t row = 0; row < MenuArt::Sources().size(); ++row) {
        const MenuArt::Source& source = MenuArt::Sources()[row];
        std::optional<QmGameArt::TpfFile>& archive = archives[source.archive];
        if (!archive) {
            // One that failed is tried again for each of its rows.
            archive = QmGameArt::TpfFile::Read(MenuArt::ReadGameFile(source.archive));
        }
        if (!archive) {
            // A skipped row leaves its texture empty, and the others keep their places: textures
            // are indexed by the row in Sources, not by the order of loading.
            continue;
        }
        auto piece =
            archive->Piece(source.texture, QmGameArt::PixelRect{source.left, source.top, source.right, source.bottom});
        if (!piece) {
            continue;
        }
        if (source.alpha_from_brightness) {
            for (std::uint32_t& pixel : piece->pixels) {
                const std::uint32_t r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
                // Replaces alpha by the brightest colour channel and keeps the colour, so black
                // becomes transparent. For example 0xFF204080 has channels 0x80, 0x40 and 0x20;
                // the largest is 0x80, and the pixel becomes 0x80204080.
                pixel = (pixel & 0x00FFFFFFu) | (std::max({r, g, b}) << 24);
            }
        }
        art.textures[row] = Register(piece->pixels, piece->width, piece->height);
        count += art.textures[row] ? 1 : 0;
    }
    art.loaded = count;
    if (const auto ttf = GameFont("engus")) {
        art.font = AddOwnedFont(*ttf, 21.0f, false);
        if (art.font != nullptr) {
            // Merges into the game font added just above, filling in characters that font lacks;
            // it has to follow that call directly.
            AddSerif(21.0f, true);
            fonts_added = true;
        }
    }
    St::CoopArtState& coop = St::CoopArt();
    coop.tried = true;
    // The atlas is taken whole or not at all: with any other number of rects nothing is
    // registered, and ArtLine reports the co-op art as not used.
    if (auto atlas = QmCoopArt::Decode(QmCoopArt::Packed()); atlas && atlas->rects.size() == 14) {
        QmCoopArt::Greyed(*atlas, 193, 196, 197);
        coop.texture = Register(atlas->pixels, atlas->width, atlas->height);
        for (const QmCoopArt::Rect& rect : atlas->rects) {
            coop.rects.push_back({rect.x, rect.y, rect.width, rect.height});
        }
    }
    if (!coop.texture) {
        // Keeps texture and rects together: when there is no texture, there are no rects either.
        coop.rects.clear();
    }
    SayArt(ArtLine(count, art.font != nullptr, static_cast<bool>(coop.texture)));
}

// The game's font folder for a language, or null for a language that needs no further fonts.
// Japanese shares the "engus" folder, which LoadLanguageFonts checks so as not to add that font
// twice.
const char* GameFontFolder(int language) {
    switch (language) {
    case QmCoopSettings::Japanese: return "engus";
    case QmCoopSettings::Korean: return "korkr";
    case QmCoopSettings::ChineseTraditional: return "zhotw";
    case QmCoopSettings::ChineseSimplified: return "zhocn";
    default: return nullptr;
    }
}

/// The GUI's glyph ranges of a language: the atlas holds these of every source.
const ImWchar* LanguageGlyphs(int language) {
    // Only languages with a font folder get here, so the default case stands for simplified
    // Chinese. The ranges are static tables of the GUI library and stay valid until the atlas is
    // built.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    switch (language) {
    case QmCoopSettings::Japanese: return atlas.GetGlyphRangesJapanese();
    case QmCoopSettings::Korean: return atlas.GetGlyphRangesKorean();
    case QmCoopSettings::ChineseTraditional: return atlas.GetGlyphRangesChineseFull();
    default: return atlas.GetGlyphRangesChineseSimplifiedCommon();
    }
}

// Builds one 21-pixel font for the language out of several merged sources, then adds the same
// characters to the overlay's own fonts. `language` indexes the state's arrays, so it must be in
// range; BeforeFrame clamps it.
void LoadLanguageFonts(int language) {
    St::MenuArtState& art = St::MenuArt();
    art.language_tried[static_cast<std::size_t>(language)] = true;
    const char* folder = GameFontFolder(language);
    if (folder == nullptr) {
        return;
    }
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const ImWchar* glyphs = LanguageGlyphs(language);
    // The language's own font goes first because, for a character found in several merged sources,
    // the earlier one wins; the English font then only fills gaps.
    std::vector<std::vector<std::uint8_t>> game;
    if (auto own = GameFont(folder)) {
        game.push_back(std::move(*own));
    }
    if (std::string_view(folder) != "engus") {
        if (auto english = GameFont("engus")) {
            game.push_back(std::move(*english));
        }
    }
    const std::string system = MenuArt::FirstSystemFont(language);
    auto add_system = [&](float size, ImFont* into) {
        ImFontConfig config;
        config.MergeMode = true;
        config.DstFont = into;
        atlas.AddFontFromFileTTF(system.c_str(), size, &config, glyphs);
    };
    // Sources in order: the game's fonts, DejaVu Serif, the system font.
    ImFont* font = nullptr;
    for (const auto& ttf : game) {
        // The first source that loads starts a new font and later ones merge into it. If the first
        // fails, `font` is still null and the next source starts the font instead.
        ImFont* added = AddOwnedFont(ttf, 21.0f, font != nullptr, glyphs);
        font = font != nullptr ? font : added;
    }
    // With no game font loaded, the serif becomes the base font itself instead of being merged.
    ImFont* serif = AddSerif(21.0f, font != nullptr, glyphs);
    font = font != nullptr ? font : serif;
    if (!system.empty()) {
        add_system(21.0f, font);
    }
    art.language_fonts[static_cast<std::size_t>(language)] = font;
    // The first source and the system font into the overlay's own fonts.
    for (ImFont* target : {St::Ui().sans_font, St::Ui().serif_font}) {
        if (target == nullptr) {
            continue;
        }
        // The target is named here, because these fonts were added earlier and merging into the
        // last font would reach the wrong one.
        if (!game.empty()) {
            AddOwnedFont(game.front(), 18.0f, true, glyphs, target);
        } else {
            AddSerif(18.0f, true, glyphs, target);
        }
        if (!system.empty()) {
            add_system(18.0f, target);
        }
    }
    fonts_added = true;
    std::printf("Overlay: %s text from the game's %s font%s%s\n",
                QmCoopSettings::LanguageCode(static_cast<QmCoopSettings::MenuLanguage>(language)), folder,
                system.empty() ? "" : " and ", system.c_str());
    std::fflush(stdout);
}

/// The largest chart edge a picture is made of.
constexpr std::int32_t kLargestChart = 8192;

// What the pixel loops rely on: a finite, positive scale to divide by, finite origins, and four
// bytes for each pixel. A chart of 100 by 50 must hold 20000 bytes.
bool UsableChart(const QmMapArt::Chart& c) {
    return c.width > 0 && c.height > 0 && c.width <= kLargestChart && c.height <= kLargestChart &&
           std::isfinite(c.scale) && c.scale > 0.0f && std::isfinite(c.origin_x) && std::isfinite(c.origin_z) &&
           c.rgba.size() == static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4;
}

// One buffer allocated on first use and kept, so that building a picture does not allocate it
// again. Each ApplyFog call overwrites it.
std::vector<qmcoop_map_cell>& ExploredBuffer() {
    static std::vector<qmcoop_map_cell> buffer(65536);
    return buffer;
}

/// Fog over a chart's pixels: cells two world units square, raised near the
/// explored spots, the lit lamps of the area and (on the player's map) the
/// player; each pixel's alpha scaled by the grid sampled bilinearly.
void ApplyFog(std::uint32_t map, const QmMapArt::Chart& c, std::vector<std::uint8_t>& rgba) {
    // The scale is in pixels per world unit. A chart 1024 pixels wide at scale 4 covers 256 units,
    // so 128 cells, plus 2 so that the last pixels still have a neighbour to blend with.
    const int gw = static_cast<int>(static_cast<float>(c.width) / c.scale / 2.0f) + 2;
    const int gh = static_cast<int>(static_cast<float>(c.height) / c.scale / 2.0f) + 2;
    // Above 16777216 cells no grid is made and the pixels keep their alpha.
    if (gw <= 0 || gh <= 0 || static_cast<std::int64_t>(gw) * gh > (1 << 24)) {
        return;
    }
    std::vector<float> grid(static_cast<std::size_t>(gw) * static_cast<std::size_t>(gh), 0.0f);
    // Radius and soft edge are in cells of two units. With radius 20 and soft 7 a spot is fully
    // clear up to 13 cells (26 units), half clear at 16.5 and fogged from 20 cells (40 units) on.
    auto raise = [&](float x, float z, float radius, float soft) {
        if (!std::isfinite(x) || !std::isfinite(z)) {
            return;
        }
        const float cx = (x - c.origin_x) / 2.0f;
        // Turned round because picture rows run downwards while z grows upwards; origin_z is the z
        // of the top row, origin_x the x of the left column.
        const float cz = (c.origin_z - z) / 2.0f;
        const int r = static_cast<int>(radius);
        // Leaves out spots whose circle cannot reach the grid, before the centre is converted to
        // int, where a very large float would not fit.
        if (cx < -radius || cz < -radius || cx > static_cast<float>(gw) + radius ||
            cz > static_cast<float>(gh) + radius) {
            return;
        }
        for (int j = std::max(0, static_cast<int>(cz) - r); j <= std::min(gh - 1, static_cast<int>(cz) + r); ++j) {
            for (int i = std::max(0, static_cast<int>(cx) - r); i <= std::min(gw - 1, static_cast<int>(cx) + r); ++i) {
                const float d = std::hypot(static_cast<float>(i) - cx, static_cast<float>(j) - cz);
                if (d <= radius) {
                    float& cell = grid[static_cast<std::size_t>(j) * static_cast<std::size_t>(gw) +
                                       static_cast<std::size_t>(i)];
                    // Taking the larger value lets circles overlap without a later, weaker edge
                    // fogging what an earlier one cleared.
                    cell = std::max(cell, std::clamp((radius - d) / soft, 0.0f, 1.0f));
                }
            }
        }
    };
    std::vector<qmcoop_map_cell>& spots = ExploredBuffer();
    // A negative result counts as no spots, and the count cannot exceed what the buffer holds.
    const int count = std::clamp(qmcoop_map_explored(map, spots.data(), static_cast<std::int32_t>(spots.size())), 0,
                                 static_cast<int>(spots.size()));
    for (int k = 0; k < count; ++k) {
        // Explored spots are squares of eight units, and the half moves to the middle: index 3
        // gives 28.
        raise((static_cast<float>(spots[static_cast<std::size_t>(k)].x) + 0.5f) * 8.0f,
              (static_cast<float>(spots[static_cast<std::size_t>(k)].z) + 0.5f) * 8.0f, 20.0f, 7.0f);
    }
    const qmcoop_map& view = St::Map().view;
    for (int k = 0; k < std::clamp(view.lamp_count, 0, 80); ++k) {
        const qmcoop_map_lamp& lamp = view.lamps[k];
        // The upper 16 bits name the area, so a lamp counts on each map of its area: 0x18000010
        // and 0x18000020 match.
        if (lamp.lit != 0 && (lamp.map & 0xFFFF0000u) == (map & 0xFFFF0000u)) {
            raise(lamp.position[0], lamp.third, 30.0f, 10.5f);
        }
    }
    // The player clears fog only on the exact map they are on, unlike the lamps, which go by area.
    if (view.map == map && view.has_mark_a != 0) {
        raise(view.mark_a[0], view.mark_a[2], 20.0f, 7.0f);
    }
    // Reads beyond the edge repeat the border cell, so i + 1 and j + 1 below need no checks.
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, gw - 1);
        j = std::clamp(j, 0, gh - 1);
        return grid[static_cast<std::size_t>(j) * static_cast<std::size_t>(gw) + static_cast<std::size_t>(i)];
    };
    for (int y = 0; y < c.height; ++y) {
        const float v = static_cast<float>(y) / c.scale / 2.0f;
        const int j = static_cast<int>(v);
        const float fv = v - static_cast<float>(j);
        for (int x = 0; x < c.width; ++x) {
            // The same mapping as in `raise`, from the pixel's side: at scale 4, pixel 10 lies at
            // 1.25, so cell 1 counts for 0.75 and cell 2 for 0.25.
            const float u = static_cast<float>(x) / c.scale / 2.0f;
            const int i = static_cast<int>(u);
            const float fu = u - static_cast<float>(i);
            const float g = (at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) +
                            (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv;
            // Offset 3 is the alpha byte; colours stay as they are, and pixels that were already
            // transparent remain so.
            std::uint8_t& alpha = rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                        static_cast<std::size_t>(x)) * 4 + 3];
            alpha = static_cast<std::uint8_t>(std::lround(static_cast<float>(alpha) * std::clamp(g, 0.0f, 1.0f)));
        }
    }
}

/// A picture of a ready chart: the floors at `floors` drawn over it where
/// roofs hide them (not-a-number: the roofs as charted), and the fog when
/// asked.
St::ChartTexture MakeChartTexture(std::uint32_t map, QmMapCharts::ChartHandle chart, float floors, bool fog) {
    St::ChartTexture made;
    if (!chart || !UsableChart(*chart)) {
        return made;
    }
    // Works on a copy, because the chart is shared through its handle and must stay as charted for
    // later pictures. Floors go in before the fog, so the fog covers them too.
    std::vector<std::uint8_t> rgba = chart->rgba;
    if (!std::isnan(floors)) {
        QmMapArt::FloorView(*chart, floors, rgba.data());
    }
    if (fog) {
        ApplyFog(map, *chart, rgba);
    }
    void* id = QmOverlay::Detail::RegisterPicture(rgba.data(), chart->width, chart->height);
    if (id == nullptr) {
        return made;
    }
    made.map = map;
    // Moved only now, since the steps above still read the chart; from here on its size is read
    // through `made`.
    made.chart = std::move(chart);
    made.texture = St::Picture{id, made.chart->width, made.chart->height};
    return made;
}

// Not-a-number compares unequal even to itself, so test for it with isnan and not with ==.
constexpr float kRoofs = std::numeric_limits<float>::quiet_NaN();

/// What the pictures are to show: the floors at the player's height while
/// the view has the player's position and the floor mode asks for floors,
/// or is automatic and the player stands under a roof of the chart of the
/// player's map; otherwise the roofs (not-a-number).
float WantedFloors(const St::MapState& m) {
    const qmcoop_map& v = m.view;
    if (v.has_mark_a == 0 || !std::isfinite(v.mark_a[0]) || !std::isfinite(v.mark_a[1]) ||
        !std::isfinite(v.mark_a[2])) {
        return kRoofs;
    }
    const float h = v.mark_a[1];
    switch (m.screen.floor_mode) {
    case 2: return h;
    case 0: {
        QmMapCharts::ChartHandle chart;
        // A chart already pictured is used first; otherwise the store is asked. While it has none
        // ready the roofs are shown, and the next frame asks again.
        if (const auto it = m.charts.find(v.map); it != m.charts.end()) {
            chart = it->second.chart;
        } else if (v.map != 0) {
            chart = QmMapCharts::Get(v.map);
        }
        return chart && QmMapArt::UnderRoof(*chart, v.mark_a[0], h, v.mark_a[2]) ? h : kRoofs;
    }
    default: return kRoofs;
    }
}

void RetireAll(std::map<std::uint32_t, St::ChartTexture>& pictures) {
    for (const auto& [key, picture] : pictures) {
        RetirePicture(picture.texture.id);
    }
    pictures.clear();
}

/// The map screen's pictures (while it is open): rebuilt when asked, one
/// per wanted map as its chart becomes ready, and the side pictures of the
/// current direction.
void PrepareMap() {
    St::MapState& m = St::Map();
    QmCoopSettings::Values& settings = QmCoopSettings::Get();
    const bool fog = settings.map_fog.load();
    const float floors = WantedFloors(m);
    // Switching between roofs and floors counts as a change, as does a height at least 1 away from
    // the one last drawn. From 10.0, a step to 10.6 keeps the pictures and 11.0 redraws them; slow
    // climbs add up because the drawn height stays put.
    const bool changed = std::isnan(floors) ? !std::isnan(m.drawn_floors)
                                            : std::isnan(m.drawn_floors) || std::fabs(m.drawn_floors - floors) >= 1.0f;
    if (fog != m.drawn_fog) {
        m.drawn_fog = fog;
        m.rebuild = true;
    }
    // Until the view has lamps nothing is rebuilt; the request is not lost, because drawn_floors
    // and the rebuild flag change only inside this block.
    if ((changed || m.rebuild) && m.view.lamp_count > 0) {
        if (changed) {
            m.drawn_floors = floors;
            if (std::isnan(floors)) {
                Say("Map: shows the roofs\n");
            } else {
                std::printf("Map: shows the floors at %.1f m\n", floors);
                std::fflush(stdout);
            }
        }
        m.rebuild = false;
        // Only the charts go. The side pictures are made without floors or fog, so neither change
        // affects them.
        RetireAll(m.charts);
    }
    for (int i = 0; i < std::clamp(m.view.member_count, 0, 4); ++i) {
        const qmcoop_map_member& member = m.view.members[i];
        QmRevuzada::Compass::RefreshPortrait(m.portraits[static_cast<std::size_t>(i)],
                                             std::string(member.board_name, strnlen(member.board_name,
                                                                                   sizeof(member.board_name))));
    }
    // Duplicates do no harm: the set below drops them, and the building loop skips maps that
    // already have a picture.
    std::vector<std::uint32_t> wanted;
    if (m.screen.area != 0) {
        wanted.push_back(m.screen.area);
    }
    for (const std::uint32_t area : QmRevuzada::Map::Areas()) {
        wanted.push_back(area);
    }
    if (St::Pings().shown) {
        for (int i = 0; i < std::clamp(St::Pings().view.count, 0, 4); ++i) {
            if (const std::uint32_t map = St::Pings().view.pings[i].map; map != 0) {
                wanted.push_back(map);
            }
        }
    }
    const std::set<std::uint32_t> wanted_set(wanted.begin(), wanted.end());
    for (auto it = m.charts.begin(); it != m.charts.end();) {
        if (wanted_set.count(it->first) == 0) {
            RetirePicture(it->second.texture.id);
            it = m.charts.erase(it);
        } else {
            ++it;
        }
    }
    const int cleared = std::clamp(m.view.area_count, 0, 24);
    for (const std::uint32_t map : wanted) {
        if (m.charts.count(map) != 0) {
            continue;
        }
        QmMapCharts::ChartHandle chart = QmMapCharts::Get(map);
        if (!chart) {
            continue;
        }
        // An area in the view's list is drawn without fog, on all its maps.
        const bool clear = std::find(m.view.areas, m.view.areas + cleared, map & 0xFFFF0000u) != m.view.areas + cleared;
        // Uses the stored height and not this frame's, so a picture made later matches those
        // already drawn.
        St::ChartTexture made = MakeChartTexture(map, std::move(chart), m.drawn_floors, fog && !clear);
        // A failed picture leaves no entry, so it is tried again on the next frame.
        if (made.texture) {
            m.charts[map] = std::move(made);
        }
    }

    const int map_3d = settings.map_3d.load();
    if (map_3d == 0) {
        m.screen.three_d = false;
    }
    // The direction sits in the low three bits of a side picture's key, so a map's id must have
    // them clear: 0x18000010 with direction 3 gives 0x18000013, and masking with ~7 gives the map
    // back.
    const std::uint32_t direction = std::clamp<std::uint32_t>(m.screen.direction, 1, 4);
    for (auto it = m.sides.begin(); it != m.sides.end();) {
        const std::uint32_t map = it->first & ~7u;
        // Goes when the 3D view is off, when the map has lost its chart picture or when the view
        // has turned.
        if (!m.screen.three_d || m.charts.count(map) == 0 || (it->first & 7u) != direction) {
            RetirePicture(it->second.texture.id);
            it = m.sides.erase(it);
        } else {
            ++it;
        }
    }
    if (map_3d == 2) {
        // The live view's meshes, asked for every pictured map ahead of
        // need, handed over with the area's offset in the common plane.
        for (const auto& [map, picture] : m.charts) {
            // A mesh that is not ready comes back empty and is asked for again next frame; once
            // uploaded, it is not sent twice.
            if (!QmMap3d::Has(map)) {
                if (QmMapCharts::MeshHandle mesh = QmMapCharts::GetMesh(map)) {
                    const QmMapGeometry::Offset o = QmMapGeometry::PlacementOffset(map);
                    QmMap3d::Upload(map, std::move(mesh), picture.chart, o.dx, o.dz);
                }
            }
        }
    } else {
        QmMap3d::Clear();
        for (const auto& [map, picture] : m.charts) {
            if (m.sides.count(map | direction) != 0) {
                continue;
            }
            // Asked ahead of need (setting 1); made into a picture once the
            // view is on.
            QmMapCharts::ChartHandle side = map_3d == 1 ? QmMapCharts::Get(map | direction) : nullptr;
            if (side && m.screen.three_d) {
                St::ChartTexture made = MakeChartTexture(map | direction, std::move(side), kRoofs, false);
                if (made.texture) {
                    m.sides[map | direction] = std::move(made);
                }
            }
        }
    }
    // True as soon as one side picture of the current direction exists, not when all of them do.
    m.sides_ready = false;
    for (const auto& [key, side] : m.sides) {
        m.sides_ready = m.sides_ready || (key & 7u) == direction;
    }
    m.live_ready = map_3d == 2 && QmMap3d::Has(m.screen.area);
}

void FreeRetired() {
    std::vector<void*>& dying = St::Map().dying;
    // The test is asked again for each picture on every frame, and an entry leaves the list only
    // once it answers true.
    std::erase_if(dying, [](void* picture) { return QmOverlay::Detail::PictureDestroyed(picture); });
}

} // namespace

// Runs the loaders in a fixed order: art and fonts first, then one atlas rebuild, then the
// pictures. The atlas has to be changed before the GUI frame starts using it.
void BeforeFrame(bool menu_open, float scale, float width, float height) {
    St::Frame& ui = St::Ui();
    ui.menu_open = menu_open;
    ui.width = width;
    ui.height = height;
    Ui::base_scale = scale;
    St::PartyState& party = St::Party();
    party.game[0] = 0.0f;
    party.game[1] = 0.0f;
    party.game[2] = width;
    party.game[3] = height;
    // The shift and the game's rectangle above go back to their defaults on every frame, so a
    // value from an earlier frame does not linger.
    qmcoop_set_hud_shift(0, 0);
    fonts_added = false;

    const bool joining = St::Joining().open;
    if (!party.gauge_tried && (party.shown || joining || menu_open)) {
        LoadPartyArt();
    }
    if (!St::MenuArt().tried && (St::Team().open || joining || St::Map().open || menu_open || party.shown ||
                                 St::SkipVote().shown)) {
        LoadMenuArt();
    }
    // The stored setting may lie outside the known languages, and the result indexes arrays.
    const int language =
        std::clamp<int>(QmCoopSettings::Get().language.load(), 0, QmCoopSettings::kLanguageCount - 1);
    if (!St::MenuArt().language_tried[static_cast<std::size_t>(language)]) {
        LoadLanguageFonts(language);
    }
    // One rebuild serves both loaders; it is skipped on frames in which neither added a font.
    if (fonts_added && !QmOverlay::Detail::RebuildFonts()) {
        Say("Overlay: the font atlas could not be built again; the fonts stay as they were\n");
    }
    // Outside the map test, so that pictures retired before the map closed are still freed
    // afterwards.
    FreeRetired();
    if (St::Map().open) {
        PrepareMap();
    }
    if (St::Compass().shown) {
        QmRevuzada::Compass::RefreshPortraits();
    }
}

void State::ForgetSaidArtLines() {
    SaidArtLines().clear();
}

// Hands the picture to the renderer and remembers it until FreeRetired sees it destroyed, since
// frames already under way may still draw it. Null is ignored, so empty pictures can be passed.
void RetirePicture(void* picture) {
    if (picture != nullptr) {
        QmOverlay::Detail::RetirePicture(picture);
        St::Map().dying.push_back(picture);
    }
}

} // namespace QmRevuzadaUi
