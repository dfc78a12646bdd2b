// What the co-op overlay does before each GUI frame: the party art, the
// game's menu art and font, the co-op art and the menu language's fonts,
// each loaded lazily on the first frame that needs it and reported once; and
// the retired pictures freed once the renderer has destroyed them.

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_art.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/serif_font_data.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzadaUi {
namespace {

namespace St = State;

void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

St::Picture Register(const std::vector<std::uint32_t>& pixels, int width, int height) {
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
    party.gauge_tried = true;
    if (const auto strip = QmPartyIcons::Decode(QmPartyIcons::Packed())) {
        party.icons = Register(strip->pixels, strip->width, strip->height);
    }
    if (!party.icons) {
        Say("Overlay: the party icons did not decode; drawing plain shapes\n");
    }
    char path[1024];
    if (qmcoop_game_file("dvdroot_ps4/menu/common.tpf.dcx", path, sizeof(path)) == 0) {
        return;
    }
    const std::vector<std::uint8_t> file = MenuArt::ReadGameFile("menu/common.tpf.dcx");
    if (const auto gauge = QmGameArt::LoadGaugeArt(file)) {
        party.gauge = Register(gauge->pixels, gauge->width, gauge->height);
    }
    if (party.gauge) {
        std::printf("Overlay: party HP bars use the game's own art (%dx%d)\n", party.gauge.width,
                    party.gauge.height);
    } else {
        std::printf("Overlay: the game's HP bar art was not found in %s; drawing its own\n", path);
    }
    std::fflush(stdout);
}

/// Adds TrueType bytes to the atlas (into `into` when given), the atlas
/// owning its copy.
ImFont* AddOwnedFont(const std::vector<std::uint8_t>& ttf, float size, bool merge, const ImWchar* glyphs = nullptr,
                     ImFont* into = nullptr) {
    if (ttf.empty()) {
        return nullptr;
    }
    void* copy = IM_ALLOC(ttf.size());
    std::memcpy(copy, ttf.data(), ttf.size());
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    config.MergeMode = merge || into != nullptr;
    config.DstFont = into;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(copy, static_cast<int>(ttf.size()), size, &config, glyphs);
}

ImFont* AddSerif(float size, bool merge, const ImWchar* glyphs = nullptr, ImFont* into = nullptr) {
    const std::span<const unsigned char> serif = SerifFont();
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge || into != nullptr;
    config.DstFont = into;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(serif.data()),
                                                      static_cast<int>(serif.size()), size, &config, glyphs);
}

std::optional<std::vector<std::uint8_t>> GameFont(const char* folder) {
    const std::vector<std::uint8_t> gfx = MenuArt::ReadGameFile(std::string("menu/") + folder + "/font.gfx");
    return gfx.empty() ? std::nullopt : QmGameArt::TtfFromGfxFont(gfx);
}

/// Whether fonts joined the atlas in this frame's preparation.
bool fonts_added = false;

void LoadMenuArt() {
    St::MenuArtState& art = St::MenuArt();
    art.tried = true;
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
            AddSerif(21.0f, true);
            fonts_added = true;
        }
    }
    std::printf("Overlay: the menus use %d of %d pieces of the game's menu art%s\n", count, MenuArt::kPieceCount,
                art.font != nullptr ? " and its menu font" : " (the game's font did not load)");
    std::fflush(stdout);

    St::CoopArtState& coop = St::CoopArt();
    coop.tried = true;
    if (auto atlas = QmCoopArt::Decode(QmCoopArt::Packed()); atlas && atlas->rects.size() == 14) {
        QmCoopArt::Greyed(*atlas, 193, 196, 197);
        coop.texture = Register(atlas->pixels, atlas->width, atlas->height);
        for (const QmCoopArt::Rect& rect : atlas->rects) {
            coop.rects.push_back({rect.x, rect.y, rect.width, rect.height});
        }
    }
    if (!coop.texture) {
        coop.rects.clear();
        Say("Overlay: the co-op art did not decode; the game's menu art is used\n");
    }
}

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
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    switch (language) {
    case QmCoopSettings::Japanese: return atlas.GetGlyphRangesJapanese();
    case QmCoopSettings::Korean: return atlas.GetGlyphRangesKorean();
    case QmCoopSettings::ChineseTraditional: return atlas.GetGlyphRangesChineseFull();
    default: return atlas.GetGlyphRangesChineseSimplifiedCommon();
    }
}

void LoadLanguageFonts(int language) {
    St::MenuArtState& art = St::MenuArt();
    art.language_tried[static_cast<std::size_t>(language)] = true;
    const char* folder = GameFontFolder(language);
    if (folder == nullptr) {
        return;
    }
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const ImWchar* glyphs = LanguageGlyphs(language);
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
        ImFont* added = AddOwnedFont(ttf, 21.0f, font != nullptr, glyphs);
        font = font != nullptr ? font : added;
    }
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

void FreeRetired() {
    std::vector<void*>& dying = St::Map().dying;
    std::erase_if(dying, [](void* picture) { return QmOverlay::Detail::PictureDestroyed(picture); });
}

} // namespace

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
    const int language =
        std::clamp<int>(QmCoopSettings::Get().language.load(), 0, QmCoopSettings::kLanguageCount - 1);
    if (!St::MenuArt().language_tried[static_cast<std::size_t>(language)]) {
        LoadLanguageFonts(language);
    }
    if (fonts_added && !QmOverlay::Detail::RebuildFonts()) {
        Say("Overlay: the font atlas could not be built again; the fonts stay as they were\n");
    }
    FreeRetired();
    // The map screen's pictures come with the chart service; the compass
    // portraits are refreshed whether or not the map screen is open.
    if (St::Compass().shown) {
        QmRevuzada::Compass::RefreshPortraits();
    }
}

void RetirePicture(void* picture) {
    if (picture != nullptr) {
        QmOverlay::Detail::RetirePicture(picture);
        St::Map().dying.push_back(picture);
    }
}

} // namespace QmRevuzadaUi
