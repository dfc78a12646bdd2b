// The party panel over the running game: member rows with their rings,
// bars and supplies, the duel countdown, the co-op hint, the player's own
// down and spectating states, the revive prompt and the rot line; and the
// glyphs, rings and gauges it draws with. Everything comes from the views
// the frame's poll read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_draw.h"
#include "gpu/ui/coop_overlay/hud_layout.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/game_art.h"
#include "platform/environment.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzada::Party {

namespace {

namespace St = QmRevuzadaUi::State;
namespace L = QmHudLayout;
using QmHudDraw::AlphaOf;
using QmHudDraw::Centred;
using QmHudDraw::Frame;
using QmHudDraw::kPi;
using QmHudDraw::Rgba;
using QmHudDraw::Shadowed;
using QmHudDraw::Tr;

// Warm off-white for text, borders and neutral bars; callers vary the alpha alone.
ImU32 Bone(float a) {
    return Rgba(0.86f, 0.84f, 0.78f, a);
}
ImU32 Blood(float a) {
    return Rgba(0.77f, 0.16f, 0.13f, a);
}
// The alpha runs on the same 0 to 255 scale as the colour parts, so a caller writes 170 * a with a
// from 0 to 1; a = 0.5 gives 85. It is clamped before the cast so that an overshoot can't spill
// into the other channels of the packed colour.
ImU32 Bytes(int r, int g, int b, float a255) {
    return IM_COL32(r, g, b, static_cast<int>(std::clamp(a255, 0.0f, 255.0f)));
}

/// A cell of the party icon strip over a square.
void IconCell(ImDrawList* list, int cell, ImVec2 c, float side, float alpha) {
    // The strip is one row of seven equal cells, so cell 2 samples from 2/7 to 3/7 of its width.
    // Nothing here tests that the picture is loaded: callers check St::Party().icons first and
    // pass a cell from 0 to 6.
    const St::Picture& icons = St::Party().icons;
    const float h = side / 2.0f;
    list->AddImage(icons.id, ImVec2{c.x - h, c.y - h}, ImVec2{c.x + h, c.y + h},
                   ImVec2{static_cast<float>(cell) / 7.0f, 0}, ImVec2{static_cast<float>(cell + 1) / 7.0f, 1},
                   Rgba(1, 1, 1, alpha));
}

/// An open arc clockwise from the top over `share` of the circle.
void Arc(ImDrawList* list, ImVec2 c, float radius, float share, int segments, ImU32 colour, float thickness) {
    const float f = L::Unit(share);
    // Returns before any path point is added, so an empty share leaves nothing behind in the draw
    // list's path.
    if (f <= 0.0f) {
        return;
    }
    // Screen y grows downwards, so a growing angle runs clockwise and -kPi / 2 is the top. A share
    // of 0.25 ends at angle 0, the right-hand side. The 0 flag in PathStroke keeps the path open;
    // a closed one would join the two ends with a chord.
    list->PathArcTo(c, radius, -kPi / 2.0f, -kPi / 2.0f + 2.0f * kPi * f, segments);
    list->PathStroke(colour, 0, thickness);
}

// One letter names the set in use: 'k' draws key caps, 'p' allows the game's own button pictures,
// and 'x' draws face buttons as letters. A pad set without a picture or a letter falls back to
// drawn shapes in ButtonGlyph.
char GlyphSet() {
    return Ui::Keys::GlyphSet();
}

/// The key cap of a party button in the keyboard's set: the key the
/// bindings give it, or "?" without one.
std::string KeyCapText(int button) {
    // The false asks for the keyboard binding; ButtonGlyph passes true for the pad's. With no
    // binding the text comes from the button's prompt icon, and "?" is the last resort, so the cap
    // is never blank.
    std::string text = L::FirstBinding(button, false);
    if (text.empty()) {
        text = QmRevuzada::QmPrompts::Key(L::PromptIconOf(button));
    }
    return text.empty() ? std::string("?") : text;
}

/// The key-guide menu-art piece of a party button, or -1 when not available:
/// the game's own pictures are PlayStation buttons, shown in that set only.
int GamePictureOf(int button) {
    if (GlyphSet() != 'p') {
        return -1;
    }
    const std::string_view texture = QmGameArt::KeyGuideTexture(button);
    const int piece = texture.empty() ? -1 : MenuArt::KeyGuidePiece(texture);
    // A known piece number is not enough, the art must also have that piece. Callers take -1 as
    // the sign to draw or measure their own shape.
    return piece >= 0 && MenuArt::Has(piece) ? piece : -1;
}

// Darkest along cx and fading to nothing at cx - half and cx + half. It takes two mirrored
// rectangles because ImGui blends colours between the four corners alone; their order is top left,
// top right, bottom right, bottom left.
void BackdropBand(ImDrawList* list, float cx, float half, float y0, float y1, float alpha) {
    const ImU32 dark = Rgba(0, 0, 0, alpha);
    const ImU32 clear = Rgba(0, 0, 0, 0);
    list->AddRectFilledMultiColor(ImVec2{cx - half, y0}, ImVec2{cx, y1}, clear, dark, dark, clear);
    list->AddRectFilledMultiColor(ImVec2{cx, y0}, ImVec2{cx + half, y1}, dark, clear, clear, dark);
}

// The track is 180 by 4 units times s, centred on cx, and fills from the left: hold = 0.25 at s =
// 1 fills 45 pixels. The optional frame lies one scaled pixel outside the track, so it doesn't
// cover the fill.
void HoldBar(ImDrawList* list, float cx, float top, float s, float hold, ImU32 fill, bool frame) {
    const float w = 180.0f * s;
    const ImVec2 a{cx - w / 2.0f, top};
    const ImVec2 b{cx + w / 2.0f, top + 4.0f * s};
    list->AddRectFilled(a, b, Rgba(0, 0, 0, 0.6f));
    const float f = L::Unit(hold);
    if (f > 0.0f) {
        list->AddRectFilled(a, ImVec2{a.x + w * f, b.y}, fill);
    }
    if (frame) {
        list->AddRect(ImVec2{a.x - s, a.y - s}, ImVec2{b.x + s, b.y + s}, Bone(0.45f), 0.0f, 0, s);
    }
}

// The team numbers match the names chosen in DuelBanner, so a new team needs a case in both
// places. Any other number takes the neutral colour.
ImU32 DuelTeamColour(std::uint32_t team) {
    switch (team) {
    case 1: return Rgba(0.84f, 0.70f, 0.42f, 1.0f);
    case 2: return Rgba(0.86f, 0.26f, 0.26f, 1.0f);
    case 3: return Rgba(0.62f, 0.68f, 0.96f, 1.0f);
    default: return Bone(0.85f);
    }
}

// Fills its own record from the duel view on every call and does not use the party state. A shown
// countdown takes precedence over the defeat line; with neither, nothing is drawn.
void DuelBanner(ImDrawList* list, const L::Rect& g, float s) {
    qmcoop_duel_view_record duel{};
    qmcoop_duel_view(&duel);
    const float cx = g.x + 0.5f * g.w;
    const float y = g.y + 0.22f * g.h;
    // The parts hang from y, here at s = 1: the heading 34 above it, the number or word at y, the
    // bar from 86 to 90 below and the team line at 100. A larger number would need the bar and
    // team line moved too.
    if (duel.countdown_shown != 0) {
        ImFont* font = MenuArt::Font();
        std::string large;
        float size = 0.0f;
        // While fighting is 0 the heading, the team line and the number show; afterwards a single
        // word replaces them. The bar below is drawn in both cases.
        if (duel.fighting == 0) {
            Centred(list, font, 22.0f * s, cx, y - 34.0f * s, Bone(0.85f), Tr("The duel begins", "Дуэль начинается"));
            // Own team 0 draws no line at all, while a number above 3 reaches the last name in the
            // chain and gets the neutral colour from DuelTeamColour.
            if (duel.team_duel != 0 && duel.own_team != 0) {
                const char* team = duel.own_team == 1   ? Tr("The Hollowmereites", "Холлоумирцы")
                                   : duel.own_team == 2 ? Tr("The Hunters", "Охотники")
                                   : duel.own_team == 3 ? Tr("Zed Avure Ruzo", "Великие")
                                                        : Tr("Not in this duel", "Не участвует");
                const std::string line = std::string(Tr("Your team:", "Ваша команда:")) + " " + team;
                Centred(list, font, 22.0f * s, cx, y + 100.0f * s, DuelTeamColour(duel.own_team), line);
            }
            char number[16];
            std::snprintf(number, sizeof(number), "%d", static_cast<int>(duel.countdown));
            large = L::Cut(number, 7);
            size = 72.0f * s;
        } else {
            large = Tr("Fight", "Бой");
            size = 60.0f * s;
        }
        Centred(list, font, size, cx, y, Bone(1.0f), large);
        const float w = 320.0f * s;
        const ImVec2 a{cx - w / 2.0f, y + 86.0f * s};
        const ImVec2 b{cx + w / 2.0f, y + 90.0f * s};
        list->AddRectFilled(a, b, Rgba(0, 0, 0, 0.6f));
        const float f = L::Unit(duel.countdown_bar);
        if (f > 0.0f) {
            list->AddRectFilled(a, ImVec2{a.x + w * f, b.y}, Bone(0.9f));
        }
        list->AddRect(ImVec2{a.x - s, a.y - s}, ImVec2{b.x + s, b.y + s}, Bone(0.45f), 0.0f, 0, s);
    } else if (duel.phase == 5) {
        Centred(list, Ui::Serif(), 22.0f * s, cx, y, Bone(0.85f),
                Tr("Defeated: the duel goes on without you", "Вы побеждены: дуэль идёт без вас"));
    }
}

// A function static, because the hint's timing has to outlive the frame while everything else in
// Draw is worked out afresh.
L::HintClock& HintClock() {
    static L::HintClock clock;
    return clock;
}

void CoopHint(ImDrawList* list, const L::Rect& b, float u) {
    // An empty result means that the hint is not due, and nothing is drawn. Otherwise the one
    // value scales the alpha of every part, so glyphs and text fade together.
    const std::optional<float> alpha = L::HintAlpha(HintClock(), St::GuiTime());
    if (!alpha) {
        return;
    }
    const float a = *alpha;
    ImFont* font = MenuArt::Font();
    // u is the game box's height over 1080, so the offsets here count lines of a 1080-line picture
    // and keep their place at other sizes.
    const float x0 = b.x + 61.0f * u;
    const float y = b.y + 640.0f * u;
    const bool keyboard = GlyphSet() == 'k';
    // Glyphs returns the width it took, and x moves past it plus a gap, so the text follows the
    // caps whatever their size.
    float x = x0 + Ui::Keys::Glyphs(list, keyboard ? "F2" : "L3+R3", keyboard, Ui::Vec2{x0, y}, 30.0f * u, a) +
              8.0f * u;
    if (!keyboard) {
        Shadowed(list, font, 20.0f * u, x, y - 11.0f * u, Bone(0.9f * a), ",");
        // The right-hand side still reads the old x, so the glyph starts 10 units on from the
        // comma's left edge, and x then moves by those same 10 units, the glyph's width and a gap
        // of 8.
        x += 10.0f * u + Ui::Keys::Glyphs(list, "Square", false, Ui::Vec2{x + 10.0f * u, y}, 30.0f * u, a) + 8.0f * u;
    }
    Shadowed(list, font, 22.0f * u, x, y - 12.0f * u, Bone(a), Tr("Co-op menu", "Кооп-меню"));
    Shadowed(list, font, 17.0f * u, x0, y + 22.0f * u, Bone(0.75f * a),
             Tr("Your team, invites and duels", "Ваша команда, приглашения и дуэли"));
}

// The name is a fixed array that may be filled to the end without a terminator, so strnlen bounds
// the read. Bytes that are not valid UTF-8 are dealt with before drawing, and an empty result
// becomes a generic name so that the row never lacks one.
std::string RowName(const qmcoop_party_member& row) {
    const std::string name = Ui::ValidUtf8(std::string_view(row.name, strnlen(row.name, sizeof(row.name))));
    return name.empty() ? std::string(Tr("Hunter", "Охотник")) : name;
}

// Stands in for GameHpBar when the gauge picture is missing. Here y is the top of the member's
// row, not of the bar, which lies 33 to 40 units below it. The bar is 240 units wide: f = 0.25 at
// s = 1 puts the split 60 pixels from the left, red before it and grey after.
void OwnHpBar(ImDrawList* list, float left, float y, float s, float f, float r) {
    const float w = 240.0f * s;
    const float top = y + 33.0f * s;
    const float bottom = y + 40.0f * s;
    const float split = left + w * f;
    list->AddRectFilled(ImVec2{left - s, top - s}, ImVec2{left + w + s, bottom + s}, Rgba(0, 0, 0, 0.75f * r));
    if (split < left + w) {
        const float e = 0.8f * r;
        list->AddRectFilledMultiColor(ImVec2{split, top}, ImVec2{left + w, bottom}, Rgba(0.36f, 0.36f, 0.38f, e),
                                      Rgba(0.30f, 0.30f, 0.32f, e), Rgba(0.22f, 0.22f, 0.24f, e),
                                      Rgba(0.26f, 0.26f, 0.28f, e));
    }
    if (f > 0.0f) {
        list->AddRectFilledMultiColor(ImVec2{left, top}, ImVec2{split, bottom}, Rgba(0.50f, 0.07f, 0.06f, r),
                                      Rgba(0.80f, 0.20f, 0.14f, r), Rgba(0.60f, 0.10f, 0.08f, r),
                                      Rgba(0.38f, 0.04f, 0.04f, r));
    }
    // The bright edge marks the split of a partly filled bar; at 0 or 1 it would lie on the end of
    // the frame.
    if (f > 0.0f && f < 1.0f) {
        list->AddLine(ImVec2{split, top}, ImVec2{split, bottom}, Rgba(1.0f, 0.86f, 0.80f, 0.9f * r), 1.5f * s);
    }
    list->AddRect(ImVec2{left - s, top - s}, ImVec2{left + w + s, bottom + s}, Rgba(0.80f, 0.80f, 0.84f, 0.45f * r),
                  0.0f, 0, s);
}

// Rows start at 0.225 of the box height and step by 64 units. RotLine repeats both numbers to land
// below the last row, so they must change together.
void MemberRows(ImDrawList* list, const qmcoop_party_view& panel, const L::Rect& b, float s, float p) {
    const float x0 = b.x + 48.0f * s;
    float y = std::round(b.y + 0.225f * b.h);
    const ImU32 dead_colour = Rgba(0.48f, 0.46f, 0.42f, 1.0f);
    // The count is clamped before it indexes members, and Draw and RotLine use the same 0 to 4
    // range.
    for (int i = 0; i < std::clamp(panel.count, 0, 4); ++i, y += 64.0f * s) {
        const qmcoop_party_member& row = panel.members[i];
        const bool here = row.on_this_map != 0;
        const float r = here ? 1.0f : 0.55f;
        // State 2 is down, 3 and 4 are dead, and any other value is drawn as alive. Draw reads the
        // player's own state with the same 2 for down, and 4 for spectating.
        const bool down = row.state == 2;
        const bool dead = row.state == 3 || row.state == 4;
        // p swings between 0 and 1, so the red behind a downed member pulses from 0.55 to 0.75
        // alpha, less for someone on another map because r scales it.
        const ImU32 back = down ? Rgba(0.46f, 0.04f, 0.06f, (0.55f + 0.2f * p) * r) : Rgba(0.03f, 0.03f, 0.03f, 0.62f * r);
        const ImU32 clear = Rgba(0, 0, 0, 0);
        list->AddRectFilledMultiColor(ImVec2{x0 + 8.0f * s, y}, ImVec2{x0 + 330.0f * s, y + 54.0f * s}, back, clear,
                                      clear, back);
        const ImVec2 c{x0 + 34.0f * s, y + 27.0f * s};
        const float share = qmcoop_revive_share(row.revive_hits, row.revive_needed);
        if (St::Party().icons) {
            // Down and dead win over being elsewhere: a downed member on another map still gets
            // cell 1, merely fainter. Cell 3 is left for the living who are elsewhere.
            IconCell(list, down ? 1 : dead ? 2 : here ? 0 : 3, c, 48.0f * s, r);
            if (down) {
                Arc(list, c, 17.25f * s, share, 64, Blood((0.8f + 0.2f * p) * r), 2.625f * s);
            }
        } else if (down) {
            // Without the icon strip the same states are drawn as shapes: the ring for down, a
            // cross for dead and a diamond for alive.
            ReviveRing(list, Ui::Vec2{c.x, c.y}, 21.0f * s, row.revive_hits, row.revive_needed, (0.8f + 0.2f * p) * r);
        } else if (dead) {
            const ImU32 cross = Rgba(0.48f, 0.46f, 0.42f, r);
            list->AddLine(ImVec2{c.x - 7 * s, c.y - 7 * s}, ImVec2{c.x + 7 * s, c.y + 7 * s}, cross, 2.0f * s);
            list->AddLine(ImVec2{c.x + 7 * s, c.y - 7 * s}, ImVec2{c.x - 7 * s, c.y + 7 * s}, cross, 2.0f * s);
        } else {
            list->AddQuadFilled(ImVec2{c.x, c.y - 7 * s}, ImVec2{c.x + 7 * s, c.y}, ImVec2{c.x, c.y + 7 * s},
                                ImVec2{c.x - 7 * s, c.y}, Bone(r));
        }
        const std::string name = RowName(row);
        const ImU32 name_colour = down   ? Rgba(1.0f, 0.86f, 0.82f, r)
                                  : dead ? Rgba(0.48f, 0.46f, 0.42f, r)
                                         : Rgba(0.95f, 0.94f, 0.92f, r);
        Shadowed(list, Ui::Serif(), 21.0f * s, x0 + 64.0f * s, y + 4.0f * s, name_colour, name);
        // The counts end at 304 units, which is the right end of the health bar below: it starts
        // at 64 and is 240 wide.
        SupplyCounts(list, x0 + 304.0f * s, y + 15.0f * s, s, row.supplies[0], row.supplies[1], r);
        if (!here) {
            // Placed after the measured width of the name, so the font and size given to TextWidth
            // must match those the name was drawn with above.
            Shadowed(list, Ui::Sans(), 13.0f * s, x0 + 64.0f * s + Ui::TextWidth(Ui::Serif(), 21.0f * s, name) + 10.0f * s,
                     y + 10.0f * s, Rgba(0.48f, 0.46f, 0.42f, 0.95f), Tr("elsewhere", "в другом месте"));
        }
        // A downed or dead member shows a word where the health bar would be; the downed one adds
        // how far the revive has come.
        if (down || dead) {
            char text[160];
            if (down) {
                std::snprintf(text, sizeof(text), "%s  %d%%", Tr("Down", "Повержен"), L::Percent(share));
            } else {
                std::snprintf(text, sizeof(text), "%s", Tr("Dead", "Погиб"));
            }
            Shadowed(list, Ui::Sans(), 14.0f * s, x0 + 64.0f * s, y + 30.0f * s,
                     down ? Rgba(1.0f, 0.52f, 0.46f, r) : (dead_colour & ~IM_COL32_A_MASK) | (Rgba(0, 0, 0, r) & IM_COL32_A_MASK),
                     L::Cut(text, 63));
        } else {
            const float f = L::HealthShare(row.hp, row.max_hp);
            // A false result means there is no gauge picture and nothing was drawn, so the plain
            // bar takes the same place.
            if (!GameHpBar(list, Ui::Vec2{x0 + 64.0f * s, y + 30.0f * s}, 240.0f * s, 13.0f * s, f, r)) {
                OwnHpBar(list, x0 + 64.0f * s, y, s, f, r);
            }
        }
    }
}

// Four red gradients fade inwards from the screen's edges. The depth comes from the height for the
// sides as well, so all four are equally thick, and they overlap in the corners, which look
// denser.
void OwnDown(ImDrawList* list, const qmcoop_party_view& panel, const L::Rect& g, const L::Rect& b, float s, float p) {
    const float depth = 0.24f * g.h;
    const ImU32 edge = Rgba(0.30f, 0.0f, 0.0f, 0.5f + 0.12f * p);
    const ImU32 in = Rgba(0.30f, 0.0f, 0.0f, 0.0f);
    list->AddRectFilledMultiColor(ImVec2{g.x, g.y}, ImVec2{g.x + g.w, g.y + depth}, edge, edge, in, in);
    list->AddRectFilledMultiColor(ImVec2{g.x, g.y + g.h - depth}, ImVec2{g.x + g.w, g.y + g.h}, in, in, edge, edge);
    list->AddRectFilledMultiColor(ImVec2{g.x, g.y}, ImVec2{g.x + depth, g.y + g.h}, edge, in, in, edge);
    list->AddRectFilledMultiColor(ImVec2{g.x + g.w - depth, g.y}, ImVec2{g.x + g.w, g.y + g.h}, in, edge, edge, in);
    const float cx = g.x + 0.5f * g.w;
    // Everything below hangs from this line. For a box 1080 high starting at 0 and s = 1 it is
    // 691.2 - 156, rounded to 535.
    const float yd = std::round(b.y + 0.64f * b.h - 156.0f * s);
    ReviveRing(list, Ui::Vec2{cx, yd}, 40.0f * s, panel.target_revive_hits, panel.target_revive_needed,
               0.85f + 0.15f * p);
    if (!HudBanner()) {
        Centred(list, Ui::Serif(), 30.0f * s, cx, yd + 54.0f * s, Bone(1.0f), Tr("You are down", "Вы повержены"));
    }
    // When the game shows its own party prompt, these two lines are left out and Draw adds just
    // the button glyph to that prompt. The hold bar below appears either way.
    if (panel.game_party_prompt_shown == 0) {
        Centred(list, Ui::Serif(), 18.0f * s, cx, yd + 94.0f * s, Rgba(0.80f, 0.77f, 0.70f, 0.9f),
                Tr("A party member can raise you by striking you", "Союзник может поднять вас, нанося вам удары"));
        const float z = 15.0f * s;
        const char* hold = Tr("Hold", "Удерживайте");
        const char* give = Tr("to give up", ", чтобы сдаться");
        const float wh = Ui::TextWidth(Ui::Sans(), z, hold);
        const float wg = Ui::TextWidth(Ui::Sans(), z, give);
        // Called for its width: the far-off position and zero alpha leave nothing to see. The
        // height must equal that of the drawing call below, or the line would be off centre.
        const float wb = ButtonGlyph(nullptr, 1, Ui::Vec2{-10000, -10000}, 1.25f * z, 0.0f);
        const float g2 = 0.35f * z;
        float x = cx - (wh + g2 + wb + g2 + wg) / 2.0f;
        if (St::Party().icons) {
            IconCell(list, 5, ImVec2{cx - (30.0f * s + wh + wg) / 2.0f - 30.0f * s, yd + 137.0f * s}, 28.0f * s, 0.95f);
        }
        const float top = yd + 128.0f * s;
        Shadowed(list, Ui::Sans(), z, x, top, Bone(0.85f), hold);
        x += wh + g2;
        // A glyph is placed by its vertical centre and text by its top, hence the shift of 0.55 of
        // the text size. ButtonGlyph sets its own labels by the same ratio.
        x += ButtonGlyph(list, 1, Ui::Vec2{x, top + 0.55f * z}, 1.25f * z, 0.85f) + g2;
        Shadowed(list, Ui::Sans(), z, x, top, Bone(0.85f), give);
    }
    HoldBar(list, cx, yd + 152.0f * s, s, panel.progress, Blood(1.0f), true);
}

void OwnSpectating(ImDrawList* list, const qmcoop_party_view& panel, const L::Rect& g, float s) {
    const float cx = g.x + 0.5f * g.w;
    const float y = g.y + 0.07f * g.h;
    BackdropBand(list, cx, 280.0f * s, y - 8.0f * s, y + 70.0f * s, 0.55f);
    std::string title;
    if (panel.has_spectated_name != 0) {
        std::string name = Ui::ValidUtf8(
            std::string_view(panel.spectated_name, strnlen(panel.spectated_name, sizeof(panel.spectated_name))));
        if (name.empty()) {
            name = Tr("Hunter", "Охотник");
        }
        char text[256];
        // The translated string is the format itself, so each language must hold exactly one %s
        // and no other conversion.
        std::snprintf(text, sizeof(text), Tr("Spectating %s", "Наблюдение: %s"), name.c_str());
        title = L::Cut(text, 95);
    } else {
        title = Tr("No teammate stands here", "Здесь не стоит ни один союзник");
    }
    Centred(list, Ui::Serif(), 24.0f * s, cx, y, Bone(1.0f), title);
    // A part with button -1 is text; one with a button of 0 or more is a glyph and needs no text.
    const GlyphPart parts[] = {{nullptr, 4},
                               {"/", -1},
                               {nullptr, 5},
                               {Tr("Next teammate", "Следующий союзник"), -1},
                               {"   ", -1},
                               {nullptr, 1},
                               {Tr("hold to wake at your lamp", "удерживайте, чтобы очнуться у своего фонаря"), -1}};
    GlyphLine(list, Ui::Sans(), 15.0f * s, cx, y + 36.0f * s, Bone(0.85f), parts);
    // The same progress field fills the bar in OwnDown, so one hold drives both states; here it
    // has no frame.
    HoldBar(list, cx, y + 62.0f * s, s, panel.progress, Bone(0.9f), false);
}

// Indexes members without a check of its own. Draw calls it after testing that revive_target lies
// from 0 up to the clamped count.
void RevivePrompt(ImDrawList* list, const qmcoop_party_view& panel, const L::Rect& g, const L::Rect& b, float s) {
    const qmcoop_party_member& row = panel.members[panel.revive_target];
    char text[256];
    // Both translations must take the name first and the whole-number percentage second, in the
    // order of the arguments; %%  prints a plain percent sign.
    std::snprintf(text, sizeof(text), Tr("strike to revive %s  %d%%", "ударьте, чтобы поднять %s  %d%%"),
                  RowName(row).c_str(), L::Percent(qmcoop_revive_share(row.revive_hits, row.revive_needed)));
    const std::string line = L::Cut(text, 95);
    ImFont* font = Ui::Serif();
    const float z = 21.0f * s;
    const float cx = g.x + 0.5f * g.w;
    const float y = std::round(b.y + 0.74f * b.h);
    const float wt = Ui::TextWidth(font, z, line);
    const float hw = (220.0f * s + wt) / 2.0f;
    BackdropBand(list, cx, hw, y - 10.0f * s, y + 38.0f * s, 0.62f);
    Ui::Ornament(list, cx - hw, cx + hw, y - 10.0f * s);
    Ui::Ornament(list, cx - hw, cx + hw, y + 38.0f * s);
    const float gh = 1.15f * z;
    const float gap = 0.3f * z;
    const float w5 = ButtonGlyph(nullptr, 5, Ui::Vec2{-10000, -10000}, gh, 0.0f);
    const float w7 = ButtonGlyph(nullptr, 7, Ui::Vec2{-10000, -10000}, gh, 0.0f);
    const float ws = Ui::TextWidth(font, z, "/");
    // This sum has to list the same widths and gaps by which x advances below, including the
    // double gap before the text; otherwise the prompt drifts off centre.
    float x = cx - (w5 + gap + ws + gap + w7 + 2 * gap + wt) / 2.0f;
    if (St::Party().icons) {
        IconCell(list, 4, ImVec2{x - 30.0f * s, y + 14.0f * s}, 40.0f * s, 1.0f);
    }
    const float glyph_y = y + 2.0f * s + 0.55f * z;
    x += ButtonGlyph(list, 5, Ui::Vec2{x, glyph_y}, gh, 1.0f) + gap;
    Shadowed(list, font, z, x, y + 2.0f * s, Bone(1.0f), "/");
    x += ws + gap;
    x += ButtonGlyph(list, 7, Ui::Vec2{x, glyph_y}, gh, 1.0f) + 2 * gap;
    Shadowed(list, font, z, x, y + 2.0f * s, Bone(1.0f), line);
}

// Puts a glyph beside the prompt that the game draws itself: button 1 when the player is down,
// button 5 otherwise. The glyph's right edge is the fixed point, so its width must be known before
// its left edge.
void NativePromptGlyph(ImDrawList* list, const qmcoop_party_view& panel, const L::Rect& b) {
    const int button = panel.own_state == 2 ? 1 : 5;
    const float u = b.h / 1080.0f;
    const float z = 28.0f * u;
    float w = z;
    // Repeats the width rules of ButtonGlyph, so a change there is needed here too. A picture or
    // face button is z wide. A key cap at z = 28 with text 10 wide would need 24 and stays at 28;
    // text 20 wide makes it 34.
    if (GamePictureOf(button) < 0) {
        if (GlyphSet() == 'k') {
            w = std::max(z, 0.5f * z + Ui::TextWidth(Ui::Sans(), 0.62f * z, KeyCapText(button)));
        } else if (const auto label = L::ShoulderLabel(L::FirstBinding(button, true), GlyphSet())) {
            w = Ui::TextWidth(Ui::Sans(), 0.6f * z, *label) + 0.6f * z;
        }
    }
    // The right edge sits at 704.15 of 1920 across the box. With a box 1920 wide starting at 0 and
    // w = 28, the glyph starts at 676.15.
    ButtonGlyph(list, button, Ui::Vec2{b.x + b.w * 704.15f / 1920.0f - w, b.y + 810.5f * u}, z, 1.0f);
}

} // namespace

bool HudBanner() {
    // The static reads the environment on the first call and keeps the answer, so a later change
    // of the variable has no effect on the running process.
    static const bool banner = Platform::Environment::Exact("QM_PARTY_HUD", true);
    return banner;
}

// r is the outer radius, and the rest scales with it. The base is cell 6 of the strip or two plain
// circles, then the progress arc, then the percentage, each over the one before.
void ReviveRing(ImDrawList* list, Ui::Vec2 centre, float r, std::uint32_t hits, std::uint32_t needed, float a) {
    if (list == nullptr) {
        return;
    }
    const ImVec2 c{centre.x, centre.y};
    const float share = qmcoop_revive_share(hits, needed);
    if (St::Party().icons) {
        IconCell(list, 6, c, 2.0f * r, a);
    } else {
        list->AddCircleFilled(c, r, Rgba(0.03f, 0.03f, 0.03f, 0.85f * a), 48);
        // The plain ring shares the arc's centre line, 0.75 being 48/64, and is a touch thicker
        // than its 12/64, so a full arc covers it almost wholly.
        list->AddCircle(c, 0.75f * r, Rgba(0.23f, 0.21f, 0.20f, a), 48, 0.19f * r);
    }
    // With r = 40 the arc runs at radius 30 and is 7.5 thick.
    Arc(list, c, 48.0f * r / 64.0f, share, 64, Blood(a), 12.0f * r / 64.0f);
    char text[16];
    std::snprintf(text, sizeof(text), "%d%%", L::Percent(share));
    const std::string percent = L::Cut(text, 7);
    const float z = 0.42f * r;
    Centred(list, Ui::Serif(), z, c.x, c.y - 0.55f * z, Bone(a), percent);
}

// Places both numbers and their drawn icons against a right edge, centred on cy. The texts are
// measured first because the layout needs their widths to find the anchors.
void SupplyCounts(ImDrawList* list, float right, float cy, float k, std::uint32_t vials, std::uint32_t bullets,
                  float a) {
    if (list == nullptr) {
        return;
    }
    ImFont* font = MenuArt::Font();
    const float z = 20.0f * k;
    char vials_text[16], bullets_text[16];
    std::snprintf(vials_text, sizeof(vials_text), "%u", vials);
    std::snprintf(bullets_text, sizeof(bullets_text), "%u", bullets);
    const std::string v = L::Cut(vials_text, 11), bl = L::Cut(bullets_text, 11);
    const float wv = Ui::TextWidth(font, z, v);
    const float wb = Ui::TextWidth(font, z, bl);
    // The layout takes the bullets' width before the vials', the reverse of this function's own
    // parameters; swapping them would still compile.
    const L::Supplies at = L::SupplyCounts(right, k, wb, wv);
    const float height = font != nullptr ? z : 0.0f;
    const float top = std::floor(cy - height / 2.0f);
    // Right-aligns a number and rounds its left edge down to a whole pixel, as top already is. The
    // shadow goes first, 1.5 units down and right, so the number lies over it.
    auto number = [&](const std::string& text, float right_edge, float width) {
        const float x = std::floor(right_edge - width);
        list->AddText(font, z, ImVec2{x + 1.5f * k, top + 1.5f * k}, Bytes(0, 0, 0, 170 * a), text.c_str());
        list->AddText(font, z, ImVec2{x, top}, Bytes(193, 196, 197, 235 * a), text.c_str());
    };
    number(bl, at.bullets_right, wb);
    // The bullet is a body 6 wide and 10 high with a round cap of radius 3 on its top edge.
    // Together they span from 6.5 units above cy to 6.5 below, so the shape is centred.
    const float bx = at.bullet_left;
    list->AddRectFilled(ImVec2{bx, cy - 3.5f * k}, ImVec2{bx + 6 * k, cy + 6.5f * k}, Bytes(150, 154, 160, 240 * a), k);
    list->AddCircleFilled(ImVec2{bx + 3 * k, cy - 3.5f * k}, 3 * k, Bytes(205, 208, 212, 250 * a));
    number(v, at.vials_right, wv);
    // The vial's neck ends 2 units above cy and its body's circle begins 3 above, so the two
    // overlap without a gap. The outline comes last and stays visible over both.
    const float vx = at.vial_centre;
    list->AddRectFilled(ImVec2{vx - 1.6f * k, cy - 9 * k}, ImVec2{vx + 1.6f * k, cy - 2 * k}, Bytes(170, 170, 176, 240 * a));
    list->AddCircleFilled(ImVec2{vx, cy + 2 * k}, 5 * k, Bytes(150, 24, 22, 245 * a));
    list->AddCircle(ImVec2{vx, cy + 2 * k}, 5 * k, Bytes(205, 208, 212, 200 * a), 0, k);
}

// Returns whether the gauge picture is there, not whether anything was drawn; a null list
// therefore still gives true. MemberRows relies on false to draw its own bar.
bool GameHpBar(ImDrawList* list, Ui::Vec2 pos, float w, float h, float f, float a) {
    const St::Picture& gauge = St::Party().gauge;
    if (!gauge) {
        return false;
    }
    if (list == nullptr) {
        return true;
    }
    const L::Gauge parts = L::GameHpBar(L::Point{pos.x, pos.y}, w, h, f);
    // The layout gives source rectangles in picture pixels, while ImGui wants 0 to 1, hence the
    // division by the picture's size: x = 32 in a picture 128 wide becomes 0.25.
    const float gw = static_cast<float>(gauge.width), gh = static_cast<float>(gauge.height);
    auto part = [&](const L::GaugePart& p) {
        list->AddImage(gauge.id, ImVec2{p.screen.min.x, p.screen.min.y}, ImVec2{p.screen.max.x, p.screen.max.y},
                       ImVec2{p.source.min.x / gw, p.source.min.y / gh}, ImVec2{p.source.max.x / gw, p.source.max.y / gh},
                       Rgba(1, 1, 1, a));
    };
    part(parts.left);
    part(parts.middle);
    part(parts.right);
    // The fill goes over the three frame parts, so it must be drawn after them.
    if (parts.has_fill) {
        part(parts.fill);
    }
    return true;
}

// Draws a button h high with its left edge at pos.x and its vertical centre at pos.y, and returns
// the width for the caller to advance by. It tries the game's picture, then a key cap, then a
// shoulder label, then a round face button; the first that applies wins.
float ButtonGlyph(ImDrawList* list, int b, Ui::Vec2 pos, float h, float a) {
    const float x = pos.x, cy = pos.y;
    if (const int piece = GamePictureOf(b); piece >= 0) {
        MenuArt::Draw(list, piece, {x, cy - h / 2.0f}, {x + h, cy + h / 2.0f}, a);
        return h;
    }
    const ImU32 fill = Rgba(0.05f, 0.04f, 0.04f, 0.85f * a);
    const ImU32 border = Rgba(0.86f, 0.84f, 0.78f, 0.7f * a);
    const ImU32 symbol = Rgba(0.86f, 0.84f, 0.78f, a);
    const float line = std::max(0.06f * h, 1.0f);
    const char set = GlyphSet();
    // Returns the width with or without a list, so measuring and drawing go through the same
    // numbers and can't disagree.
    auto plate = [&](float w, float rounding, const std::string& text, float size, float inset) {
        if (list != nullptr) {
            list->AddRectFilled(ImVec2{x, cy - h / 2}, ImVec2{x + w, cy + h / 2}, fill, rounding);
            list->AddRect(ImVec2{x, cy - h / 2}, ImVec2{x + w, cy + h / 2}, border, rounding, 0, line);
            list->AddText(Ui::Sans(), size, ImVec2{x + inset, cy - 0.55f * size}, symbol, text.c_str());
        }
        return w;
    };
    if (set == 'k') {
        const std::string text = KeyCapText(b);
        // At least square, and otherwise the text plus a quarter of h on both sides: h = 20 with
        // text 30 wide gives 40, and the inset passed below is 5.
        const float w = std::max(h, Ui::TextWidth(Ui::Sans(), 0.62f * h, text) + h / 2.0f);
        return plate(w, 0.18f * h, text, 0.62f * h, 0.25f * h);
    }
    const std::string name = L::FirstBinding(b, true);
    // Bindings with a label become a pill whose width follows the text; those without one go on to
    // the round button, which is h wide.
    if (const auto label = L::ShoulderLabel(name, set)) {
        return plate(Ui::TextWidth(Ui::Sans(), 0.6f * h, *label) + 0.6f * h, h / 2.0f, *label, 0.6f * h, 0.3f * h);
    }
    if (list == nullptr) {
        return h;
    }
    const ImVec2 c{x + h / 2.0f, cy};
    list->AddCircleFilled(c, h / 2.0f, fill);
    list->AddCircle(c, h / 2.0f, border, 0, line);
    // Keeps a name that is exactly one of a, b, x or y. A missing binding or a longer name yields
    // '\0', which shows as "?" in any pad set.
    const char letter = name.size() == 1 && std::strchr("abxy", name[0]) != nullptr ? name[0] : '\0';
    if (set == 'x' || letter == '\0') {
        const char text[2] = {letter != '\0' ? static_cast<char>(letter - 'a' + 'A') : '?', '\0'};
        const float size = 0.7f * h;
        const float w = Ui::TextWidth(Ui::Sans(), size, text);
        list->AddText(Ui::Sans(), size, ImVec2{c.x - w / 2.0f, cy - 0.55f * size}, letter == 'b' ? Blood(a) : symbol,
                      text);
        return h;
    }
    const float q = h / 4.0f;
    const float t = std::max(0.09f * h, 1.5f);
    // Only a, b, x and y get here, so default is y. They become a cross, a circle, a square and a
    // triangle, reaching about q from the centre: 10 pixels for h = 40.
    switch (letter) {
    case 'a':
        list->AddLine(ImVec2{c.x - q, cy - q}, ImVec2{c.x + q, cy + q}, symbol, t);
        list->AddLine(ImVec2{c.x + q, cy - q}, ImVec2{c.x - q, cy + q}, symbol, t);
        break;
    case 'b': list->AddCircle(c, q, symbol, 0, t); break;
    case 'x': list->AddRect(ImVec2{c.x - 0.9f * q, cy - 0.9f * q}, ImVec2{c.x + 0.9f * q, cy + 0.9f * q}, symbol, 0, 0, t); break;
    default:
        list->AddTriangle(ImVec2{c.x, cy - q}, ImVec2{c.x + q, cy + 0.75f * q}, ImVec2{c.x - q, cy + 0.75f * q}, symbol, t);
        break;
    }
    return h;
}

// Works in two passes: it measures every part, lets the layout turn the widths into left edges
// around cx, then draws. It returns the first left edge, or cx for an empty line, so a caller can
// put something in front.
float GlyphLine(ImDrawList* list, ImFont* font, float z, float cx, float y, std::uint32_t colour,
                std::span<const GlyphPart> parts) {
    std::vector<float> widths;
    for (const GlyphPart& part : parts) {
        // The glyph height of 1.25 * z must be the same in both passes. A text part with a null
        // pointer measures as an empty string, keeps its entry so the indexes still match, and is
        // skipped when drawing.
        widths.push_back(part.button >= 0 ? ButtonGlyph(nullptr, part.button, Ui::Vec2{-10000, -10000}, 1.25f * z, 0.0f)
                                          : Ui::TextWidth(font, z, part.text != nullptr ? part.text : ""));
    }
    const std::vector<float> lefts = L::GlyphLine(widths, z, cx);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].button >= 0) {
            // Glyphs bring their own colours, so just the alpha is taken from the line's colour.
            ButtonGlyph(list, parts[i].button, Ui::Vec2{lefts[i], y + 0.55f * z}, 1.25f * z, AlphaOf(colour));
        } else if (parts[i].text != nullptr) {
            Shadowed(list, font, z, lefts[i], y, colour, parts[i].text);
        }
    }
    return lefts.empty() ? cx : lefts.front();
}

void RotLine(ImDrawList* list) {
    const St::PartyState& party = St::Party();
    if (!party.rot_shown || list == nullptr) {
        return;
    }
    const float s = Ui::base_scale;
    const L::Rect b = L::GameBox(Frame());
    // Bounds the span over the values array, whatever count the record holds.
    const int count = std::clamp(party.rot.count, 0, 5);
    const std::string text = L::RotText(std::span<const int>(party.rot.values, static_cast<std::size_t>(count)));
    float y = std::round(b.y + 0.225f * b.h);
    const int rows = std::clamp(party.panel.count, 0, 4);
    if (party.shown && rows > 0) {
        // Under the overlay's own rows the line moves by their step: two rows at s = 1 add 128.
        // Under the game's own list it follows that list's spacing in 1080-line units: two rows
        // give 95 * 2 + 300 = 490. With no rows it takes the place of the first.
        y = party.panel.game_party_list_shown == 0 ? y + static_cast<float>(rows) * 64.0f * s
                                                   : b.y + (95.0f * static_cast<float>(rows) + 300.0f) * (b.h / 1080.0f);
    }
    Shadowed(list, Ui::Sans(), 15.0f * s, b.x + 56.0f * s, y, Rgba(0.86f, 0.52f, 0.46f, 0.95f), text);
}

void Draw() {
    // The background list lies behind all ImGui windows, so an open menu covers the panel.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const St::PartyState& party = St::Party();
    const qmcoop_party_view& panel = party.panel;
    const float s = Ui::base_scale;
    const L::Rect g = Frame();
    const L::Rect b = L::GameBox(g);
    const float u = b.h / 1080.0f;
    // A shared pulse from 0 to 1 that repeats about every 1.57 seconds, 2 pi over 4. Rows and the
    // down screen take the same value and so beat together.
    const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(St::GuiTime()));
    RotLine(list);
    DuelBanner(list, g, s);
    CoopHint(list, b, u);
    if (panel.game_party_list_shown == 0) {
        MemberRows(list, panel, b, s, p);
    } else if (panel.game_party_supplies_shown == 0) {
        // When the game lists the party itself without supplies, the counts are added to its
        // lines, for at most three members, and are placed in 1080-line units to match that list.
        for (int i = 0; i < std::min(std::clamp(panel.count, 0, 4), 3); ++i) {
            SupplyCounts(list, b.x + 300.0f * u, b.y + L::NativeSupplyLine(i) * u, u, panel.members[i].supplies[0],
                         panel.members[i].supplies[1], 1.0f);
        }
    }
    // The player's own state comes first: someone down or spectating never sees the revive prompt
    // for another member. A negative revive_target means there is no one to raise, and the upper
    // bound guards the index in RevivePrompt.
    if (panel.own_state == 2) {
        OwnDown(list, panel, g, b, s, p);
    } else if (panel.own_state == 4) {
        OwnSpectating(list, panel, g, s);
    } else if (panel.revive_target >= 0 && panel.revive_target < std::clamp(panel.count, 0, 4) &&
               panel.game_party_prompt_shown == 0) {
        RevivePrompt(list, panel, g, b, s);
    }
    if (panel.game_party_prompt_shown != 0) {
        NativePromptGlyph(list, panel, b);
    }
}

} // namespace QmRevuzada::Party
