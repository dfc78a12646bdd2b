// The co-op HUD for one frame: the free-camera banner, the cutscene-skip
// vote, the invasion notices, the joining cover, the duel result banner and
// the team-trip question and notices. Everything shown comes from the views
// that the frame's poll read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_layout.h"
#include "gpu/ui/coop_overlay/map_names.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/team_screen.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/input_adapter.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzadaUi::State {
namespace {

/// The prompt icon of the pad's options button ("KG_Start").
constexpr int kOptionsIcon = 17;

// The result doubles as a snprintf format in several places below, so both strings of a pair must
// carry the same conversions in the same order.
const char* Tr(const char* english, const char* russian) {
    return QmCoopSettings::MenuText(english, russian);
}

// Alpha is clamped here, so callers may pass a computed fade without checking its range.
ImU32 HudCol(float r, float g, float b, float a) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4{r, g, b, std::clamp(a, 0.0f, 1.0f)});
}
// Takes byte channels and scales them to the 0..1 range HudCol expects, so 222 becomes about
// 0.871. Alpha stays a fraction rather than a byte.
ImU32 HudRgb(int r, int g, int b, float a = 1.0f) {
    return HudCol(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a);
}

/// A peer's text as it may be drawn: valid UTF-8, "Hunter" when empty.
std::string PeerName(const char* bytes, std::size_t size) {
    // strnlen stops at the field's size, so a name that fills its array with no terminator is not
    // read past the end.
    const std::string text = Ui::ValidUtf8(std::string_view(bytes, strnlen(bytes, size)));
    return text.empty() ? std::string("Hunter") : text;
}

/// The banner font: the menu language's, else the game's menu font, else the serif font.
ImFont* BannerFont() {
    return MenuArt::Font();
}

// Centres by measuring the text at the size it will be drawn with. The left edge is floored to a
// whole pixel; `top` is passed on as given.
void CentredShadowed(ImDrawList* list, ImFont* font, float size, float centre_x, float top, Ui::Colour colour,
                     const std::string& text) {
    const float w = Ui::TextWidth(font, size, text);
    Ui::ShadowedText(list, font, size, Ui::Vec2{std::floor(centre_x - w / 2.0f), top}, colour, text);
}

/// The 16:9 box centred in the frame.
void GameBox(float w, float h, float& x, float& y, float& bw, float& bh) {
    // Hands the layout helper the full frame with its origin at 0,0, so x and y come back as frame
    // coordinates that can be drawn at directly.
    const QmHudLayout::Rect box = QmHudLayout::GameBox(QmHudLayout::Rect{0, 0, w, h});
    x = box.x;
    y = box.y;
    bw = box.w;
    bh = box.h;
}

// Two centred lines near the bottom: the title, then a row of pad glyphs followed by the keyboard
// hint. Glyphs and hint are centred as one group, so the glyph width must be known before anything
// in the row is placed.
void FreeCameraBanner(ImDrawList* list, float w, float h) {
    const float s = Ui::base_scale;
    CentredShadowed(list, Ui::Serif(), 20.0f * s, w / 2.0f, 0.88f * h, Ui::Colour{0.86f, 0.84f, 0.78f, 0.90f},
                    Tr("Free camera", "Свободная камера"));
    const float size = 14.0f * s;
    // This is the vertical middle of the hint row, not its top. Glyphs are placed by it directly
    // and the text by y - size / 2. In a 1080 high frame at scale 1 the title starts at 950.4, the
    // middle is 987.4 and the hint text starts at 980.4.
    const float y = 0.88f * h + 30.0f * s + size / 2.0f;
    const std::string line = Tr("or F7: back to your hunter", "или F7: назад к охотнику");
    // With a null draw list this call serves as a measurement: its result is the glyph width used
    // to centre the row. The drawing call below must use the same glyph string and size, or the
    // hint text would no longer line up after the glyphs.
    const float glyphs = Ui::Keys::Glyphs(nullptr, "L3+Square", false, Ui::Vec2{}, size, 1.0f);
    const float gap = 0.3f * size;
    const float total = glyphs + gap + Ui::TextWidth(Ui::Sans(), size, line);
    const float left = std::floor(w / 2.0f - total / 2.0f);
    Ui::Keys::Glyphs(list, "L3+Square", false, Ui::Vec2{left, y}, size, 0.8f);
    Ui::ShadowedText(list, Ui::Sans(), size, Ui::Vec2{left + glyphs + gap, y - size / 2.0f},
                     Ui::Colour{0.86f, 0.84f, 0.78f, 0.80f}, line);
}

// Placed by the 16:9 game box rather than the whole frame, so on a wider display the count and the
// key hint stay within the picture area.
void SkipVoteNotice(ImDrawList* list, float w, float h) {
    const float s = Ui::base_scale;
    const SkipVoteState& vote = SkipVote();
    char text[96];
    std::snprintf(text, sizeof(text), Tr("%d of %d want to skip", "%d из %d хотят пропустить"),
                  static_cast<int>(vote.want), static_cast<int>(vote.watching));
    float bx, by, bw, bh;
    GameBox(w, h, bx, by, bw, bh);
    const float top = by + 0.86f * bh;
    CentredShadowed(list, Ui::Sans(), 18.0f * s, bx + bw / 2.0f, top, Ui::Colour{0.80f, 0.77f, 0.70f, 0.90f}, text);
    // The keyboard skips with the key the bindings give the pad's options
    // (the pad's glyph while no bindings were loaded).
    const std::string key = QmRevuzada::QmPrompts::Key(kOptionsIcon);
    // The hint keeps a bare pointer into `key`, so that string has to stay a named local that
    // outlives the Guide call. An empty key becomes null, which selects the pad glyph.
    const Ui::Keys::Hint hint{"Options", key.empty() ? nullptr : key.c_str(), Tr("Skip", "Пропустить")};
    // Guide takes no font argument, so the banner font is made ImGui's current font around the
    // call. The push needs its matching pop on every path.
    ImGui::PushFont(BannerFont());
    Ui::Keys::Guide(list, std::span<const Ui::Keys::Hint>(&hint, 1), bx, bx + bw, top + 62.0f * s);
    ImGui::PopFont();
}

// Picks the notice in two stages. `first` is the phase: 1 searching, 2 counting down, 3 under way,
// 4 returning. Any other phase falls through to `value`, the outcome. `kind` 1 means the local
// player's world is the one invaded, which switches the wording to the host's side.
std::string InvasionText(const qmcoop_invasion& v) {
    char text[160];
    const bool own = v.kind == 1;
    const std::string name = PeerName(v.name, sizeof(v.name));
    switch (v.first) {
    case 1:
        return Tr("Looking for a world to invade", "Поиск мира для вторжения");
    case 2:
        // Both wordings take exactly one integer, the countdown in `second`, so the choice of side
        // can be made on the format alone.
        std::snprintf(text, sizeof(text),
                      own ? Tr("An invader approaches: %d", "Приближается захватчик: %d")
                          : Tr("Invading in %d", "Вторжение через %d"),
                      static_cast<int>(v.second));
        return text;
    case 3:
        std::snprintf(text, sizeof(text),
                      own ? Tr("Invaded by %s", "Вторжение: %s") : Tr("Invading the world of %s", "Вторжение в мир: %s"),
                      name.c_str());
        // 159 is the most text the 160-byte buffer can hold beside its terminator. Cyrillic
        // letters take two bytes each, so the limit counts bytes, not letters.
        return std::string(Ui::CutUtf8(text, 159));
    case 4:
        return Tr("Returning home", "Возвращение домой");
    default:
        break;
    }
    // Reached only when the phase is none of 1 to 4. Outcomes 1 to 3 are worded by side, 9 and 10
    // are attempts that never became an invasion, and an unlisted value gets the neutral ending.
    switch (v.value) {
    case 1:
        return own ? Tr("Invader defeated", "Захватчик повержен") : Tr("You were defeated", "Вы повержены");
    case 2:
    case 3:
        return own ? Tr("The invader prevailed", "Захватчик победил") : Tr("Your prey has fallen", "Ваша добыча пала");
    case 9:
        return Tr("No world to invade was found", "Мир для вторжения не найден");
    case 10:
        return Tr("The server refused the invasion", "Сервер отказал во вторжении");
    default:
        return Tr("The invasion is over", "Вторжение окончено");
    }
}

// Unlike the skip vote, this is placed by the full frame, 16% down from the top.
void InvasionNotice(ImDrawList* list, float w, float h) {
    CentredShadowed(list, Ui::Sans(), 24.0f * Ui::base_scale, w / 2.0f, 0.16f * h,
                    Ui::Colour{0.77f, 0.16f, 0.13f, 0.95f}, InvasionText(Invasion().view));
}

// Whole percent, rounded down and capped at 100: 3 of 8 gives 37, and 9 of 8 gives 100 instead of
// 112. A total of zero gives 0 and avoids the division. `done` is widened to 64 bits before the
// multiplication so that large byte counts do not wrap.
int Percent(const qmcoop_team_load_row& row) {
    return row.total > 0 ? static_cast<int>(std::min<std::uint64_t>(
                               100, static_cast<std::uint64_t>(row.done) * 100 / row.total))
                         : 0;
}

/// Text drawn with the cover's shadow: 2u down and right, black at alpha 200.
void CoverText(ImDrawList* list, ImFont* font, float size, float centre_x, float top, float u, ImU32 colour,
               const std::string& text) {
    const float x = std::floor(centre_x - Ui::TextWidth(font, size, text) / 2.0f);
    // The shadow must be added first, since a draw list paints in the order of its calls. Both
    // passes share the floored x, which keeps the offset constant.
    list->AddText(font, size, ImVec2{x + 2.0f * u, top + 2.0f * u}, IM_COL32(0, 0, 0, 200), text.c_str());
    list->AddText(font, size, ImVec2{x, top}, colour, text.c_str());
}

/// A piece `width` wide by its native proportions, centred, top at `top`.
void CentredPiece(ImDrawList* list, int piece, float centre_x, float top, float width, float alpha) {
    const MenuArt::Point size = MenuArt::NativeSize(piece);
    // A piece without a native width is skipped; the height below divides by it.
    if (size.x <= 0.0f) {
        return;
    }
    // Keeps the aspect ratio: a piece of 1024 by 256 drawn 640 wide becomes 160 high.
    const float height = width * size.y / size.x;
    MenuArt::Draw(list, piece, {centre_x - width / 2.0f, top}, {centre_x + width / 2.0f, top + height}, alpha);
}

/// The joining cover dressed in the game's menu art.
void JoiningArtCover(ImDrawList* list, float w, float h) {
    const qmcoop_team_load& load = Joining().load;
    // The layout is written for a frame 1080 units high, and u turns those units into pixels.
    // Horizontal positions are measured from the centre, so a wider frame only adds space at the
    // sides.
    const float u = h / 1080.0f;
    const float cx = w / 2.0f;
    const ImU32 text_colour = HudRgb(222, 214, 196);
    const ImU32 status_colour = HudRgb(150, 142, 128);
    const ImU32 accent = HudCol(Ui::accent.r, Ui::accent.g, Ui::accent.b, 1.0f);
    list->AddRectFilled(ImVec2{0, 0}, ImVec2{w, h}, IM_COL32(0, 0, 0, 255));
    // The vignette is drawn only over a backdrop that was really drawn. Otherwise the opaque black
    // fill above remains as the background and still hides the game.
    if (MenuArt::Cover(list, MenuArt::Backdrop, {0, 0}, {w, h}, 1.0f)) {
        MenuArt::Vignette(list, {0, 0}, {w, h}, 0.6f);
    }
    if (MenuArt::Has(MenuArt::LoadingArt)) {
        CentredPiece(list, MenuArt::LoadingArt, cx, 120.0f * u, 640.0f * u, 0.85f);
    }
    ImFont* font = BannerFont();
    CoverText(list, font, 40.0f * u, cx, 290.0f * u, u, text_colour, Tr("The Hunt Begins", "Охота начинается"));
    if (MenuArt::Has(MenuArt::Flourish)) {
        CentredPiece(list, MenuArt::Flourish, cx, 342.0f * u, 420.0f * u, 0.8f);
    }
    // Two clamps of one count: `n` is at least 1 so that the group width stays sensible with no
    // rows, while `rows` may be 0 and then no card is drawn. Both stop at 5, which also bounds the
    // index into load.rows.
    const int n = std::clamp(load.count, 1, 5);
    const int rows = std::clamp(load.count, 0, 5);
    const float card = 300.0f * u, gap = 36.0f * u;
    // Cards plus the gaps between them. Three hunters take 3 * 300 + 2 * 36 = 972 units, so the
    // first card starts 486 left of centre. Five take 1644, which still fits the 1920 units of a
    // 16:9 frame.
    const float group = static_cast<float>(n) * card + static_cast<float>(n - 1) * gap;
    for (int i = 0; i < rows; ++i) {
        const qmcoop_team_load_row& row = load.rows[i];
        const float x0 = cx - group / 2.0f + static_cast<float>(i) * (card + gap);
        const float x1 = x0 + card;
        const float y0 = 480.0f * u;
        const float y1 = 900.0f * u;
        const float mid = (x0 + x1) / 2.0f;
        // Stage 3 means ready. The same test picks the card's highlight, the marked seal and the
        // accent colour of the status, so these change together.
        Ui::HunterCard(list, Ui::Vec2{x0, y0}, Ui::Vec2{x1, y1}, row.stage == 3, 1.0f);
        const float seal = 110.0f * u;
        const MenuArt::Point smin{mid - seal / 2.0f, y0 + 40.0f * u};
        const MenuArt::Point smax{mid + seal / 2.0f, y0 + 40.0f * u + seal};
        MenuArt::Draw(list, row.stage == 3 ? MenuArt::SealMarked : MenuArt::Seal, smin, smax, 1.0f);
        const float rune = 0.58f * seal;
        const float sy = (smin.y + smax.y) / 2.0f;
        // The rune is chosen by the row's position, not by the player, and is centred in the seal
        // at 58% of its size. It stays dim until the row leaves stage 0.
        MenuArt::Rune(list, i, {mid - rune / 2.0f, sy - rune / 2.0f}, {mid + rune / 2.0f, sy + rune / 2.0f},
                      row.stage == 0 ? 0.4f : 1.0f);
        CoverText(list, font, 30.0f * u, mid, y0 + 180.0f * u, u, text_colour, PeerName(row.name, sizeof(row.name)));
        // Stage 0 and any value outside 1 to 3 read as waiting.
        const char* status = row.stage == 1   ? Tr("Loading", "Загрузка")
                             : row.stage == 2 ? Tr("Joining the hunt", "Вступает в охоту")
                             : row.stage == 3 ? Tr("Ready", "Готов")
                                              : Tr("Waiting", "Ожидание");
        CoverText(list, font, 22.0f * u, mid, y0 + 228.0f * u, u, row.stage == 3 ? accent : status_colour, status);
        const int percent = Percent(row);
        // Half of the 248 unit bar, which centres it on the card. The fill grows from this left
        // edge: 37% covers about 91.8 units.
        const float bx = mid - 124.0f * u;
        const float by = y0 + 300.0f * u;
        list->AddRectFilled(ImVec2{bx, by}, ImVec2{bx + 248.0f * u, by + 17.0f * u}, HudRgb(40, 34, 28));
        if (percent > 0) {
            list->AddRectFilled(ImVec2{bx, by}, ImVec2{bx + 248.0f * u * static_cast<float>(percent) / 100.0f,
                                                       by + 17.0f * u},
                                HudRgb(150, 40, 30));
        }
        char text[16];
        std::snprintf(text, sizeof(text), "%d%%", percent);
        CoverText(list, font, 22.0f * u, mid, y0 + 330.0f * u, u, HudRgb(170, 160, 140), text);
    }
    if (MenuArt::Has(MenuArt::Divider)) {
        CentredPiece(list, MenuArt::Divider, cx, 950.0f * u, 520.0f * u, 0.8f);
    }
    CoverText(list, font, 22.0f * u, cx, 1000.0f * u, u, status_colour,
              Tr("The hunt opens for everyone once all hunters are ready",
                 "Охота начнётся, когда все охотники будут готовы"));
}

/// The joining cover: the art cover with the Panel piece, else the plain one.
void JoiningCover(ImDrawList* list, float w, float h) {
    // The accent colours are globals of the UI kit. They are replaced while the cover is drawn and
    // must be put back on every way out, or the rest of the interface would keep the cover's pale
    // tint. A new early return here needs the same two restoring lines.
    const Ui::Colour saved_accent = Ui::accent;
    const Ui::Colour saved_bright = Ui::accent_bright;
    Ui::accent = Ui::Colour{0.757f, 0.769f, 0.773f, 1.0f};
    Ui::accent_bright = Ui::Colour{0.93f, 0.94f, 0.94f, 1.0f};
    if (MenuArt::Has(MenuArt::Panel)) {
        JoiningArtCover(list, w, h);
        Ui::accent = saved_accent;
        Ui::accent_bright = saved_bright;
        return;
    }
    // Read after the swap above, so the plain cover uses the cover's tint rather than the saved
    // accent.
    const ImU32 accent = HudCol(Ui::accent.r, Ui::accent.g, Ui::accent.b, 1.0f);

    const qmcoop_team_load& load = Joining().load;
    // f is the text and spacing unit, 27 pixels at 1080 high. v is the width of a 16:9 area,
    // limited to the frame's width, and vx its left edge: a 2560 by 1080 frame gives v = 1920 and
    // vx = 320.
    const float f = h / 40.0f;
    const float v = std::min(w, 16.0f * h / 9.0f);
    const float vx = (w - v) / 2.0f;
    list->AddRectFilled(ImVec2{0, 0}, ImVec2{w, h}, HudRgb(6, 5, 4));
    ImFont* font = BannerFont();
    const std::string title = Tr("The Hunt Begins", "Охота начинается");
    const float tw = Ui::TextWidth(font, 1.6f * f, title);
    list->AddText(font, 1.6f * f, ImVec2{std::floor(w / 2.0f - tw / 2.0f), 0.16f * h}, accent, title.c_str());
    list->AddRectFilled(ImVec2{vx + 0.18f * v, 0.24f * h}, ImVec2{vx + 0.82f * v, 0.24f * h + 1.0f}, accent);

    const int rows = std::clamp(load.count, 0, 5);
    const float slot = 0.128f * v;
    // Slots are laid side by side around the centre, and each card is inset by f / 2 on both
    // sides, which leaves a gap of f between neighbours. With no rows the loop draws nothing and
    // only title, rule and footer remain.
    const float group_left = w / 2.0f - slot * static_cast<float>(rows) / 2.0f;
    for (int i = 0; i < rows; ++i) {
        const qmcoop_team_load_row& row = load.rows[i];
        const bool ready = row.stage == 3;
        const float x0 = group_left + slot * static_cast<float>(i) + f / 2.0f;
        const float x1 = group_left + slot * static_cast<float>(i + 1) - f / 2.0f;
        const float y0 = 0.30f * h;
        const float y1 = 0.72f * h;
        list->AddRectFilled(ImVec2{x0, y0}, ImVec2{x1, y1}, HudRgb(20, 17, 14), 2.0f);
        list->AddRect(ImVec2{x0, y0}, ImVec2{x1, y1}, ready ? accent : HudRgb(140, 128, 110), 2.0f, 0,
                      ready ? 2.0f : 1.0f);
        const std::string name = PeerName(row.name, sizeof(row.name));
        const float nw = Ui::TextWidth(font, 1.1f * f, name);
        list->AddText(font, 1.1f * f, ImVec2{(x0 + x1) / 2.0f - nw / 2.0f, y0 + 0.45f * (y1 - y0)}, accent,
                      name.c_str());
        const int percent = Percent(row);
        const float by = y0 + 0.84f * (y1 - y0);
        list->AddRectFilled(ImVec2{x0 + f, by}, ImVec2{x1 - f, by + 0.45f * f}, HudRgb(40, 34, 28));
        // The track is inset by f at both ends, so the fill is a share of the card width less 2f.
        // At 1920 by 1080 a card is about 218.8 wide and its track 164.8, so 50% fills 82.4.
        const float fill = (x1 - x0 - 2.0f * f) * static_cast<float>(percent) / 100.0f;
        if (fill > 0.0f) {
            list->AddRectFilled(ImVec2{x0 + f, by}, ImVec2{x0 + f + fill, by + 0.45f * f},
                                ready ? HudRgb(150, 40, 30) : accent);
        }
    }
    const std::string footer =
        Tr("The hunt opens for everyone once all hunters are ready", "Охота начнётся, когда все охотники будут готовы");
    // Size and height are the art cover's 22 and 1000 units, written out here because this cover
    // does not use u. The footer therefore sits at the same height in both.
    const float fw = Ui::TextWidth(font, 22.0f * h / 1080.0f, footer);
    list->AddText(font, 22.0f * h / 1080.0f, ImVec2{w / 2.0f - fw / 2.0f, 1000.0f * h / 1080.0f},
                  HudRgb(150, 142, 128), footer.c_str());
    Ui::accent = saved_accent;
    Ui::accent_bright = saved_bright;
}

// Draws the result as a timed banner that grows slowly while it fades in, holds and fades out. It
// keeps no state of its own: everything follows from the time since `shown_at`, so skipped frames
// do not stretch it.
void DuelBannerDraw(ImDrawList* list, float w, float h) {
    const DuelBannerState& d = DuelBanner();
    // Stays null for a kind, or a team under kind 3, that has no wording; the check below then
    // draws nothing.
    const char* text = nullptr;
    float r = 0, g = 0, b = 0;
    if (d.kind == 1) {
        text = Tr("VICTORY ACHIEVED", "ПОБЕДА ДОСТИГНУТА");
        r = 0.86f, g = 0.70f, b = 0.40f;
    } else if (d.kind == 2) {
        text = Tr("HUNTED DOWN", "ЗАТРАВЛЕН");
        r = 0.62f, g = 0.10f, b = 0.09f;
    } else if (d.kind == 3 && d.team == 1) {
        text = Tr("THE HOLLOWMEREITES PREVAIL", "ХОЛЛОУМИРЦЫ ПОБЕЖДАЮТ");
        r = 0.84f, g = 0.70f, b = 0.42f;
    } else if (d.kind == 3 && d.team == 2) {
        text = Tr("THE HUNTERS PREVAIL", "ОХОТНИКИ ПОБЕЖДАЮТ");
        r = 0.86f, g = 0.26f, b = 0.26f;
    } else if (d.kind == 3 && d.team == 3) {
        text = Tr("ZED AVURE RUZO PREVAIL", "ВЕЛИКИЕ ПОБЕЖДАЮТ");
        r = 0.62f, g = 0.68f, b = 0.96f;
    }
    const double t = GuiTime() - d.shown_at;
    if (text == nullptr || t < 0.0 || t >= 4.5) {
        return;
    }
    const float tf = static_cast<float>(t);
    // Fades in over half a second, holds until 3.5 and fades out over the last second: 0.25 s
    // gives 0.5, 2 s gives 1, 4 s gives 0.5. It reaches 0 at 4.5, the same moment the check above
    // ends the banner, so it does not vanish abruptly.
    const float a = tf < 0.5f ? 2.0f * tf : tf < 3.5f ? 1.0f : std::max(0.0f, 1.0f - (tf - 3.5f));
    ImFont* font = BannerFont();
    // Grows evenly from 8.5% to 9.1% of the frame height, about 91.8 to 98.3 pixels at 1080.
    float size = (std::min(tf, 4.5f) / 4.5f * 0.006f + 0.085f) * h;
    float tw = Ui::TextWidth(font, size, text);
    // Long wordings are shrunk to 86% of the frame width. In a 1920 wide frame the limit is
    // 1651.2, so a text measuring 2000 is scaled by about 0.826. Width follows size in proportion,
    // so `tw` is set without measuring again.
    if (tw > 0.86f * w) {
        size *= 0.86f * w / tw;
        tw = 0.86f * w;
    }
    const float x = w / 2.0f - tw / 2.0f;
    // Uses the size after shrinking, which keeps the banner's middle at the same height whatever
    // its length.
    const float y = 0.255f * h - size / 2.0f;
    // The glow is twelve faint copies set 30 degrees apart on a circle of 5% of the text size. The
    // shadow and the solid text must follow it to end up on top.
    for (int k = 0; k < 12; ++k) {
        const float angle = static_cast<float>(k) * 6.2831853f / 12.0f;
        list->AddText(font, size, ImVec2{x + std::cos(angle) * 0.05f * size, y + std::sin(angle) * 0.05f * size},
                      HudCol(r, g * 0.75f, b * 0.6f, 0.1f * a), text);
    }
    list->AddText(font, size, ImVec2{x + 2.0f, y + 3.0f}, HudCol(0, 0, 0, 0.55f * a), text);
    list->AddText(font, size, ImVec2{x, y}, HudCol(r, g, b, a), text);
}

// Draws the trip question and handles its input in the same pass, so it can only be answered in
// frames where it is drawn. `travel.yes` holds the highlighted choice between frames; arrows, pad
// and pointer all change that one value.
void TravelQuestion(ImDrawList* list, float w, float h) {
    TeamTravelState& travel = TeamTravel();
    const float s = Ui::base_scale;
    // Keys, pad and clicks are ignored in the first frame the question is drawn. Without this, a
    // press that was made for something else in that frame could answer it at once.
    const bool read_input = travel.question_seen >= 1;
    ++travel.question_seen;
    bool confirm = false, cancel = false;
    if (read_input) {
        const int dpad[] = {ImGuiNavInput_DpadLeft, ImGuiNavInput_DpadRight, ImGuiNavInput_DpadUp,
                            ImGuiNavInput_DpadDown};
        // There are only two choices, so any direction simply flips the selection. The results are
        // joined into one flag, and two directions pressed in the same frame still flip it once.
        bool toggle = ImGui::IsKeyPressed(ImGuiKey_LeftArrow, false) || ImGui::IsKeyPressed(ImGuiKey_RightArrow, false) ||
                      ImGui::IsKeyPressed(ImGuiKey_UpArrow, false) || ImGui::IsKeyPressed(ImGuiKey_DownArrow, false);
        const ImGuiIO& io = ImGui::GetIO();
        for (const int input : dpad) {
            // A down duration of exactly 0 marks the frame in which the pad input went down, so
            // holding a direction does not flip the choice again and again. The keys get the same
            // effect from passing false for repeat.
            toggle = toggle || (io.NavInputs[input] > 0.0f && io.NavInputsDownDuration[input] == 0.0f);
        }
        if (toggle) {
            travel.yes = !travel.yes;
        }
        auto pad_pressed = [&](int input) {
            return io.NavInputs[input] > 0.0f && io.NavInputsDownDuration[input] == 0.0f;
        };
        confirm = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter, false) ||
                  ImGui::IsKeyPressed(ImGuiKey_Space, false) || pad_pressed(ImGuiNavInput_Activate);
        cancel = ImGui::IsKeyPressed(ImGuiKey_Escape, false) || pad_pressed(ImGuiNavInput_Cancel);
    }
    list->AddRectFilled(ImVec2{0, 0}, ImVec2{w, h}, HudCol(0, 0, 0, 0.45f));
    const Ui::Vec2 min{w / 2.0f - 340.0f * s, h / 2.0f - 125.0f * s};
    const Ui::Vec2 max{w / 2.0f + 340.0f * s, h / 2.0f + 125.0f * s};
    Ui::HunterCard(list, min, max, false, 1.0f);
    ImFont* font = BannerFont();
    // Text sizes use k and boxes use s. Drawing with an explicit size does not apply ImGui's
    // global font scale, so it has to be multiplied in here.
    const float k = ImGui::GetIO().FontGlobalScale * s;
    // The game's own lamp name; a lamp the game's texts do not name keeps its number.
    std::string title = travel.view.lamp_name < 0 ? Tr("Dedezi'd Arida", "Сон охотника")
                                                   : QmMapCharts::LampName(travel.view.lamp_name);
    if (title.empty()) {
        title = std::string("Lamp ") + std::to_string(travel.view.lamp);
    }
    const ImU32 bright = HudCol(Ui::accent_bright.r, Ui::accent_bright.g, Ui::accent_bright.b, 1.0f);
    const float title_w = Ui::TextWidth(font, 24.0f * k, title);
    list->AddText(font, 24.0f * k, ImVec2{w / 2.0f - title_w / 2.0f, min.y + 40.0f * s}, bright, title.c_str());
    char question[160];
    // Kind 1 asks the local player whether to take the team along, with no time limit shown. Other
    // kinds show a teammate's call with the caller's name and the time value in whole seconds. The
    // button labels below follow the same split.
    if (travel.view.kind == 1) {
        std::snprintf(question, sizeof(question), "%s", Tr("Travel with the team?", "Отправиться всей командой?"));
    } else {
        const std::string name = PeerName(travel.view.name, sizeof(travel.view.name));
        std::snprintf(question, sizeof(question),
                      Tr("%s calls the team here. Go? (%.0f s)", "%s зовёт команду сюда. Идти? (%.0f с)"), name.c_str(),
                      static_cast<double>(travel.view.time_value));
    }
    const std::string q(Ui::CutUtf8(question, 159));
    const float qw = Ui::TextWidth(font, 20.0f * k, q);
    list->AddText(font, 20.0f * k, ImVec2{w / 2.0f - qw / 2.0f, min.y + 78.0f * s}, HudCol(0.80f, 0.77f, 0.70f, 1.0f),
                  q.c_str());
    Ui::Divider(list, min.x + 40.0f * s, max.x - 40.0f * s, min.y + 122.0f * s, 0.7f);
    const char* labels[2] = {travel.view.kind == 1 ? Tr("With the team", "Всей командой") : Tr("Yes", "Да"),
                             travel.view.kind == 1 ? Tr("Alone", "Одному") : Tr("No", "Нет")};
    const float bw = 220.0f * s, bh = 48.0f * s, gap = 30.0f * s;
    // Places the pair around the centre: at scale 1 the first button runs from 235 to 15 left of
    // it, the second from 15 to 235 right of it.
    const float left = w / 2.0f - bw - gap / 2.0f;
    const float bottom = max.y - 40.0f * s;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (int i = 0; i < 2; ++i) {
        const ImVec2 a{left + static_cast<float>(i) * (bw + gap), bottom - bh};
        const ImVec2 b{a.x + bw, bottom};
        // The right and bottom edges are excluded, so a point on them does not count as inside.
        const bool hovered = mouse.x >= a.x && mouse.x < b.x && mouse.y >= a.y && mouse.y < b.y;
        if (hovered) {
            // Hovering selects before the click is tested, so a click confirms the button under
            // the pointer and not the one chosen earlier by key. It runs every frame, so a pointer
            // resting on a button overrides the arrows.
            travel.yes = i == 0;
            if (read_input && ImGui::IsMouseClicked(0)) {
                confirm = true;
            }
        }
        const bool focused = (i == 0) == travel.yes;
        list->AddRectFilled(a, b, HudCol(0.10f, 0.09f, 0.08f, 1.0f), 3.0f * s);
        list->AddRect(a, b, HudCol(0.45f, 0.40f, 0.33f, 1.0f), 3.0f * s);
        if (focused) {
            list->AddRect(ImVec2{a.x + 2.0f * s, a.y + 2.0f * s}, ImVec2{b.x - 2.0f * s, b.y - 2.0f * s},
                          HudCol(Ui::accent_bright.r, Ui::accent_bright.g, Ui::accent_bright.b, 0.8f), 0.0f, 0,
                          1.5f * s);
        }
        const float lw = Ui::TextWidth(font, 22.0f * k, labels[i]);
        list->AddText(font, 22.0f * k, ImVec2{(a.x + b.x) / 2.0f - lw / 2.0f, (a.y + b.y) / 2.0f - 11.0f * k},
                      focused ? bright : HudCol(0.80f, 0.77f, 0.70f, 1.0f), labels[i]);
    }
    // Cancel wins over a confirm in the same frame. The answer is 1 only for a confirm on the
    // first button; cancelling sends the same 0 as the second one.
    if (cancel || confirm) {
        qmcoop_team_travel_answer(confirm && !cancel && travel.yes ? 1 : 0);
        // Clearing the kind closes the question locally, so DrawHud does not draw it again for
        // this view. It comes before UpdateInputFlags so that the flags are worked out with the
        // question already closed.
        travel.view.kind = 0;
        UpdateInputFlags();
    }
}

// The states are tested in order of priority: a running vote hides an earlier refusal or
// cancellation. With none of them set, nothing is drawn.
void TravelNotice(ImDrawList* list, float w, float h) {
    const qmcoop_team_travel& v = TeamTravel().view;
    char text[160];
    const std::string name = PeerName(v.name, sizeof(v.name));
    if (v.flag != 0) {
        std::snprintf(text, sizeof(text), Tr("The team votes on the trip: %.0f s", "Команда голосует: %.0f с"),
                      static_cast<double>(v.time_value));
    } else if (v.answer == 1) {
        std::snprintf(text, sizeof(text), Tr("%s said no: nobody travels", "%s против: никто не отправляется"),
                      name.c_str());
    } else if (v.answer == 2) {
        std::snprintf(text, sizeof(text), Tr("%s's trip is off", "Путь %s отменён"), name.c_str());
    } else {
        return;
    }
    // The same scaling as the question's text: the global font scale is multiplied in by hand
    // because the size is given explicitly.
    const float size = 20.0f * ImGui::GetIO().FontGlobalScale * Ui::base_scale;
    const std::string t(Ui::CutUtf8(text, 159));
    const float tw = Ui::TextWidth(BannerFont(), size, t);
    list->AddText(BannerFont(), size, ImVec2{w / 2.0f - tw / 2.0f, 0.8f * h}, HudCol(0.80f, 0.77f, 0.70f, 0.90f),
                  t.c_str());
}

} // namespace

// Decides which parts may appear together and on which layer. The background list lies under
// ImGui's windows and the foreground list over them, so the joining cover, the duel banner and the
// trip question use the front. An open menu suppresses everything here, the joining cover
// included.
void DrawHud(bool menu_open) {
    if (menu_open) {
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float w = display.x;
    const float h = display.y;
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    ImDrawList* front = ImGui::GetForegroundDrawList();
    const bool team = Team().open;
    const bool joining = Joining().open;
    const bool map = Map().open;
    // True when neither the team screen nor the joining cover is open. The map is tested
    // separately because some parts stay visible over it.
    const bool hud = !team && !joining;

    if (Party().shown) {
        QmRevuzada::Party::Draw();
    } else if (Party().rot_shown && !team && !joining) {
        QmRevuzada::Party::RotLine(back);
    }
    if (hud && !map && Compass().shown) {
        QmRevuzada::Compass::Draw(back);
    }
    if (hud && !map && Pings().shown) {
        QmRevuzada::Pings::Draw(back);
    }
    if (hud && !map && FreeCamera().flying) {
        FreeCameraBanner(back, w, h);
    }
    // The map is not tested here: the vote stays visible while it is open.
    if (SkipVote().shown && !team && !joining) {
        SkipVoteNotice(back, w, h);
    }
    // Hidden by the joining cover and the map, but not by the team screen, which is drawn after
    // it.
    if (Invasion().shown && !joining && !map) {
        InvasionNotice(back, w, h);
    }
    if (team) {
        QmRevuzadaUi::Team::Screen();
    }
    if (joining) {
        JoiningCover(front, w, h);
    }
    // The duel banner and the trip parts need the team screen, the cover and the map all closed.
    // The trip question reads its input while drawing, so it takes no answer during that time
    // either.
    if (!hud || map) {
        return;
    }
    DuelBannerDraw(front, w, h);
    // A non-zero kind is a question awaiting an answer. Once it is 0, whether from the poll or
    // from answering, the same view supplies the passive notice instead.
    if (TeamTravel().shown && TeamTravel().view.kind != 0) {
        TravelQuestion(front, w, h);
    } else if (TeamTravel().shown) {
        TravelNotice(front, w, h);
    }
}

} // namespace QmRevuzadaUi::State
