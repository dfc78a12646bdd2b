// The compass (a strip at the top or bottom of the frame, or a ring around
// its centre) with the members, the bloodstain and the pings, the pings
// over the game, and the members' portraits on the compass.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_draw.h"
#include "gpu/ui/coop_overlay/hud_layout.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzada {
namespace {

namespace St = QmRevuzadaUi::State;
namespace L = QmHudLayout;
using QmHudDraw::Frame;
using QmHudDraw::kPi;
using QmHudDraw::Rgba;
using QmHudDraw::Shadowed;
using QmHudDraw::Tr;

ImU32 Ivory(float a) {
    return Rgba(0.85f, 0.85f, 0.82f, a);
}
// Swings between 0 and 1 about every 1.57 seconds. It depends on the GUI time alone, so markers
// drawn at the same moment pulse together.
float Pulse() {
    return 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(St::GuiTime()));
}
bool Finite(float a, float b = 0.0f, float c = 0.0f) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}
void CentredText(ImDrawList* list, ImFont* font, float z, float cx, float y, ImU32 colour, const std::string& text) {
    QmHudDraw::Centred(list, font, z, cx, y, colour, text);
}

// The sign of `side` gives the direction and 0 draws nothing. With side -1, offset 18 and half 6,
// the base stands 18 left of p and the tip 24 left.
void Arrow(ImDrawList* list, ImVec2 p, int side, float offset, float half, ImU32 colour) {
    if (side == 0) {
        return;
    }
    const float x0 = p.x + static_cast<float>(side) * offset;
    list->AddTriangleFilled(ImVec2{x0, p.y - half}, ImVec2{x0, p.y + half},
                            ImVec2{x0 + static_cast<float>(side) * half, p.y}, colour);
}

// ---- pings ----

void Chevron(ImDrawList* list, ImVec2 c, float r, float angle, float a) {
    const float s = Ui::base_scale;
    // u points along the angle and v is u turned by a quarter turn. At angle 0 the tip lies to the
    // right of the mark and the base runs vertically, 5 scaled units outside the radius r.
    const ImVec2 u{std::cos(angle), std::sin(angle)};
    const ImVec2 v{-u.y, u.x};
    const ImVec2 b{c.x + (r + 5.0f * s) * u.x, c.y + (r + 5.0f * s) * u.y};
    const float k = 7.0f * s;
    const ImVec2 p1{b.x + k * v.x, b.y + k * v.y};
    const ImVec2 tip{b.x + k * u.x, b.y + k * u.y};
    const ImVec2 p3{b.x - k * v.x, b.y - k * v.y};
    // The dark stroke goes first; the light fill then covers its inner half and leaves an even
    // edge outside.
    list->AddTriangle(p1, tip, p3, Rgba(0.02f, 0.02f, 0.02f, 0.9f * 0.78f * a), 3.0f * s);
    list->AddTriangleFilled(p1, tip, p3, Ivory(0.95f * 0.78f * a));
}

} // namespace

std::string Pings::Label(const qmcoop_ping& ping, bool with_distance, const std::string& extra) {
    // The default name is written into a copy because the ping belongs to the caller and is const.
    qmcoop_ping named = ping;
    // strnlen bounds the read to the array, so a label without a closing zero is still measured
    // correctly.
    if (strnlen(named.label, sizeof(named.label)) == 0) {
        // The limit of one byte less than the array leaves room for the closing zero, which the
        // memcpy of size + 1 carries along.
        const std::string hunter = L::Cut(Tr("Hunter", "Охотник"), sizeof(named.label) - 1);
        std::memcpy(named.label, hunter.c_str(), hunter.size() + 1);
    }
    char out[128] = {};
    qmcoop_ping_label(&named, with_distance ? 1 : 0, ping.screen[0], extra.c_str(), out, sizeof(out));
    return Ui::ValidUtf8(std::string_view(out, strnlen(out, sizeof(out))));
}

// Draws both dark shapes before the light ones. The dark ring is 6 units wide and the light one 3
// on the same radius, which leaves a 1.5 unit edge on each side; the dot's dark disc is larger by
// the same 1.5.
void Pings::Mark(ImDrawList* list, ImVec2 c, float r, float a) {
    const float s = Ui::base_scale;
    const ImU32 outline = Rgba(0.02f, 0.02f, 0.02f, 0.9f * 0.78f * a);
    list->AddCircle(c, r, outline, 32, 6.0f * s);
    list->AddCircleFilled(c, 0.32f * r + 1.5f * s, outline, 16);
    list->AddCircle(c, r, Ivory(0.78f * a), 32, 3.0f * s);
    list->AddCircleFilled(c, 0.32f * r, Ivory(0.78f * a), 16);
}

void Pings::Words(ImDrawList* list, float z, ImVec2 p, float a, const std::string& text, float align) {
    ImFont* font = Ui::Sans();
    if (font == nullptr || text.empty()) {
        return;
    }
    const float left = std::floor(p.x - Ui::TextWidth(font, z, text) * align);
    // The outline is a tenth of the text size but at least one pixel, so it stays visible in small
    // text: size 17 gives 1.7, size 8 gives 1.
    const float d = std::max(0.1f * z, 1.0f);
    const ImU32 outline = Rgba(0.02f, 0.02f, 0.02f, 0.9f * 0.78f * a);
    const float offsets[8][2] = {{-d, 0}, {d, 0}, {0, -d}, {0, d}, {-d, -d}, {d, -d}, {-d, d}, {d, d}};
    for (const auto& o : offsets) {
        list->AddText(font, z, ImVec2{left + o[0], p.y + o[1]}, outline, text.c_str());
    }
    list->AddText(font, z, ImVec2{left, p.y}, Ivory(0.97f * 0.78f * a), text.c_str());
}

namespace {
using Pings::Mark;
using Pings::Words;

// Screens out numbers that would put NaN or far-off coordinates into the draw list. The strip
// position is in thousandths, so the range is -1 to 1 once Strip divides it. The spot fields are
// left to Pings::Draw, which tests them itself.
bool PingUsable(const qmcoop_ping& ping) {
    return Finite(ping.screen[0], ping.screen[1], ping.fade) && ping.strip_position >= -1000 &&
           ping.strip_position <= 1000;
}

void OnCompassAt(ImDrawList* list, ImVec2 p, const qmcoop_ping& ping, int side) {
    const float s = Ui::base_scale;
    const float a = L::PingAlpha(ping.fade);
    Mark(list, p, 8.0f * s, a);
    // The chevron is drawn to the right at angle 0 and to the left at pi. Side 0, which the ring
    // passes for each ping, draws none.
    if (side != 0) {
        Chevron(list, p, 8.0f * s, side < 0 ? kPi : 0.0f, a);
    }
    // The text top is 31 scaled units above the centre: 8 for the ring's radius and 23 for the
    // line of text with its gap.
    Words(list, 15.0f * s, ImVec2{p.x, p.y - 8.0f * s - 23.0f * s}, a, Pings::Label(ping, true), 0.5f);
}

// ---- markers ----

void StainMarker(ImDrawList* list, ImVec2 p, const qmcoop_compass_stain& stain, int side) {
    const float s = Ui::base_scale;
    const float r = 11.0f * s;
    list->AddCircleFilled(ImVec2{p.x + s, p.y + 1.5f * s}, r + 2.0f * s, Rgba(0, 0, 0, 0.351f), 24);
    // The stain is a drop made of a disc and a triangle. The disc sits 0.28 r below p, and the
    // triangle's lower corners, 0.93 d sideways and 0.37 d up from the disc's centre, fall on its
    // edge because 0.93² + 0.37² is about 1. Changing one factor alone would open a notch in the
    // outline.
    const float d = 0.62f * r;
    list->AddCircleFilled(ImVec2{p.x, p.y + 0.28f * r}, d, Ivory(0.741f), 24);
    list->AddTriangleFilled(ImVec2{p.x, p.y - r}, ImVec2{p.x + 0.93f * d, p.y + 0.28f * r - 0.37f * d},
                            ImVec2{p.x - 0.93f * d, p.y + 0.28f * r - 0.37f * d}, Ivory(0.741f));
    Arrow(list, p, side, r + 4.0f * s, 5.0f * s, Ivory(0.702f));
    CentredText(list, Ui::Sans(), 12.0f * s, p.x, p.y + r + 3.0f * s, Ivory(0.663f), L::Distance(stain.place[1]));
}

// Draws one member in one of two ways: a cell of the icon strip for a downed or dead member when
// the strip is loaded, otherwise a disc with the portrait or an initial. The disc is also the
// fallback for downed and dead members while the strip is absent, so both branches handle the
// revive arc.
void Marker(ImDrawList* list, ImVec2 p, int slot, const qmcoop_compass_marker& m, int side) {
    const float s = Ui::base_scale;
    const float q = Pulse();
    const bool down = m.state == 2;
    const bool dead = m.state == 3;
    const float r = down ? 17.0f * s : 13.0f * s;
    const ImU32 ring = down ? Rgba(0.77f, 0.16f, 0.13f, (0.75f + 0.25f * q) * 0.78f) : Ivory(dead ? 0.39f : 0.78f);
    const float revive = L::Unit(m.revive_share);
    list->AddCircleFilled(ImVec2{p.x + s, p.y + 1.5f * s}, r + 1.5f * s, Rgba(0, 0, 0, 0.429f), 32);
    const St::Picture& icons = St::Party().icons;
    if (icons && (down || dead)) {
        // The strip holds seven icons side by side, so one cell is a seventh of the texture width:
        // downed takes 1/7 to 2/7 and dead takes 2/7 to 3/7. The image is 2.6 r wide for 128 icon
        // pixels, which is the scale used for the arc below.
        const float h = 1.3f * r;
        list->AddImage(icons.id, ImVec2{p.x - h, p.y - h}, ImVec2{p.x + h, p.y + h},
                       ImVec2{(down ? 1.0f : 2.0f) / 7.0f, 0}, ImVec2{(down ? 2.0f : 3.0f) / 7.0f, 1},
                       Rgba(1, 1, 1, down ? 0.78f : 0.468f));
        if (down && revive > 0.0f) {
            // The arc starts at the top and runs clockwise, because y grows downwards; a share of
            // 0.25 ends at the right. Radius 46 and width 7 are in icon pixels: at r = 17 they
            // come to about 15.9 and 2.4.
            list->PathArcTo(p, 2.6f * r * 46.0f / 128.0f, -kPi / 2.0f, -kPi / 2.0f + 2.0f * kPi * revive, 64);
            list->PathStroke(Rgba(0.77f, 0.16f, 0.13f, (0.8f + 0.2f * q) * 0.78f), 0, 2.6f * r * 7.0f / 128.0f);
        }
    } else {
        list->AddCircleFilled(p, r, Rgba(0.06f, 0.05f, 0.05f, 0.6864f), 32);
        // `slot` is the marker's index in the view, the same index RefreshPortraits fills. Members
        // can change places between a refresh and a draw, so the key is compared too; on a
        // mismatch the initial is shown instead of someone else's face.
        const St::CompassState::Portrait& portrait = St::Compass().portraits[static_cast<std::size_t>(slot)];
        const std::string key(m.member_key, strnlen(m.member_key, sizeof(m.member_key)));
        if (!dead && portrait.ready && portrait.texture && portrait.key == key) {
            list->AddImage(portrait.texture.id, ImVec2{p.x - (r - s), p.y - (r - s)}, ImVec2{p.x + (r - s), p.y + (r - s)},
                           ImVec2{0, 0}, ImVec2{1, 1}, Rgba(1, 1, 1, 0.78f));
        } else {
            // Also the path for dead members, whose portrait is withheld even when it is ready.
            const std::string initial =
                L::Initial(std::string_view(m.name, strnlen(m.name, sizeof(m.name))), Tr("Hunter", "Охотник"));
            ImFont* serif = Ui::Serif();
            const float z = 17.0f * s;
            const float w = Ui::TextWidth(serif, z, initial);
            Shadowed(list, serif, z, p.x - w / 2.0f, p.y - z / 2.0f, Ivory(dead ? 0.39f : 0.78f), initial);
        }
        // Drawn after the portrait so that the ring covers its edge. Here the revive arc goes
        // outside the ring, at r + 3, where the portrait cannot hide it.
        list->AddCircle(p, r, ring, 32, 2.0f * s);
        if (down && revive > 0.0f) {
            list->PathArcTo(p, r + 3.0f * s, -kPi / 2.0f, -kPi / 2.0f + 2.0f * kPi * revive, 48);
            list->PathStroke(Rgba(0.77f, 0.16f, 0.13f, 0.702f), 0, 3.0f * s);
        }
    }
    Arrow(list, p, side, r + 5.0f * s, 6.0f * s, ring);
    char text[40];
    const float metres = m.place[1];
    if (down) {
        // Below 10 metres one decimal is shown, as in "40%  7.3 m"; from 10 on whole metres, as in
        // "40%  12 m".
        std::snprintf(text, sizeof(text), metres < 10.0f ? "%d%%  %.1f m" : "%d%%  %.0f m", L::Percent(revive),
                      static_cast<double>(metres));
        CentredText(list, Ui::Sans(), 13.0f * s, p.x, p.y + r + 3.0f * s, Rgba(1.0f, 0.52f, 0.46f, 0.78f), text);
    } else {
        CentredText(list, Ui::Sans(), 13.0f * s, p.x, p.y + r + 3.0f * s, Ivory(dead ? 0.468f : 0.741f),
                    L::Distance(metres));
    }
}

// `extent` is the place along the strip, -1 for the left end and 1 for the right; place[0] is the
// bearing used by the ring and place[1] the distance in the caption. The ring applies the same
// test although it does not use `extent`.
bool MarkerUsable(const qmcoop_compass_marker& m) {
    return Finite(m.place[0], m.place[1], m.extent) && m.extent >= -1.0f && m.extent <= 1.0f;
}
bool StainUsable(const qmcoop_compass_stain& stain) {
    return stain.present != 0 && Finite(stain.place[0], stain.place[1], stain.extent) && stain.extent >= -1.0f &&
           stain.extent <= 1.0f;
}

void Strip(ImDrawList* list, const L::Rect& g, float y) {
    const float s = Ui::base_scale;
    const qmcoop_compass& view = St::Compass().view;
    const float cx = g.x + 0.5f * g.w;
    const float w = 280.0f * s;
    const ImU32 backing = Rgba(0.02f, 0.02f, 0.02f, 0.39f);
    const ImU32 clear = Rgba(0.02f, 0.02f, 0.02f, 0.0f);
    // The corner colours go clockwise from the upper left. Two rectangles are needed because the
    // backing is darkest in the middle and clear at both ends.
    list->AddRectFilledMultiColor(ImVec2{cx - w, y - 10 * s}, ImVec2{cx, y + 10 * s}, clear, backing, backing, clear);
    list->AddRectFilledMultiColor(ImVec2{cx, y - 10 * s}, ImVec2{cx + w, y + 10 * s}, backing, clear, clear, backing);
    // One line has one colour, so the fade is made of 24 pieces, each weighted by the sine at its
    // middle. Piece 1 gets an alpha of about 0.04 and the two middle pieces about 0.62.
    for (int k = 1; k <= 24; ++k) {
        const float x0 = cx - w + 2.0f * w * static_cast<float>(k - 1) / 24.0f;
        const float x1 = cx - w + 2.0f * w * static_cast<float>(k) / 24.0f;
        list->AddLine(ImVec2{x0, y}, ImVec2{x1, y},
                      Ivory(0.624f * std::sin(kPi * static_cast<float>(2 * k - 1) / 48.0f)), s);
    }
    for (const L::Tick& tick : L::StripTicks(view.heading, cx, s)) {
        // The half-width w is mapped to a quarter turn, so the cosine fades ticks towards the
        // ends. A tick halfway out, 140 units from the centre, gets 0.71 of the full alpha.
        const float d = (tick.x - cx) / w * (kPi / 2.0f);
        const float reach = tick.long_tick ? 6.0f * s : 3.5f * s;
        list->AddLine(ImVec2{tick.x, y - reach}, ImVec2{tick.x, y + reach}, Ivory(0.585f * std::cos(d)),
                      tick.long_tick ? 1.5f * s : s);
    }
    list->AddTriangleFilled(ImVec2{cx - 5 * s, y - 14 * s}, ImVec2{cx + 5 * s, y - 14 * s}, ImVec2{cx, y - 7 * s},
                            Ivory(0.702f));
    // The drawing order decides what stays readable where marks overlap: the stain is lowest,
    // pings lie over it and members come on top.
    if (StainUsable(view.stain)) {
        StainMarker(list, ImVec2{L::StripX(cx, s, view.stain.extent), y}, view.stain,
                    L::Side(view.stain.flag != 0, view.stain.extent));
    }
    const St::PingsState& pings = St::Pings();
    if (pings.shown) {
        // The count is clamped again at each loop, so an odd value cannot index past the four
        // entries.
        for (int i = 0; i < std::clamp(pings.view.count, 0, 4); ++i) {
            const qmcoop_ping& ping = pings.view.pings[i];
            if (ping.flags[1] != 0 && PingUsable(ping)) {
                // Thousandths become a share of the half-width: -250 gives -0.25. A ping's
                // `on_strip` has the opposite sense to the `flag` of members and the stain, hence
                // the == 0.
                const float strip = static_cast<float>(ping.strip_position) / 1000.0f;
                OnCompassAt(list, ImVec2{L::StripX(cx, s, strip), y}, ping, L::Side(ping.on_strip == 0, strip));
            }
        }
    }
    for (int i = 0; i < std::clamp(view.count, 0, 4); ++i) {
        const qmcoop_compass_marker& m = view.markers[i];
        if (MarkerUsable(m)) {
            Marker(list, ImVec2{L::StripX(cx, s, m.extent), y}, i, m, L::Side(m.flag != 0, m.extent));
        }
    }
}

// The ring has a place for each bearing, so nothing falls off an end and side 0 is passed
// throughout: no arrows and no chevrons. The order of stain, pings and members matches Strip.
void Reticle(ImDrawList* list, const L::Rect& g) {
    const float s = Ui::base_scale;
    const qmcoop_compass& view = St::Compass().view;
    const L::Point c{g.x + 0.5f * g.w, g.y + 0.5f * g.h};
    const float rr = 150.0f * s;
    list->AddCircle(ImVec2{c.x, c.y}, rr, Ivory(0.1404f), 96, s);
    auto at = [&](float bearing) {
        const L::Point p = L::ReticlePoint(c, rr, bearing);
        return ImVec2{p.x, p.y};
    };
    if (StainUsable(view.stain)) {
        StainMarker(list, at(view.stain.place[0]), view.stain, 0);
    }
    const St::PingsState& pings = St::Pings();
    if (pings.shown) {
        for (int i = 0; i < std::clamp(pings.view.count, 0, 4); ++i) {
            const qmcoop_ping& ping = pings.view.pings[i];
            if (ping.flags[1] != 0 && PingUsable(ping)) {
                // A ping keeps its bearing in screen[1], while the stain and the members keep
                // theirs in place[0].
                OnCompassAt(list, at(ping.screen[1]), ping, 0);
            }
        }
    }
    for (int i = 0; i < std::clamp(view.count, 0, 4); ++i) {
        if (MarkerUsable(view.markers[i])) {
            Marker(list, at(view.markers[i].place[0]), i, view.markers[i], 0);
        }
    }
}

// Holds exactly one portrait, 128 x 128 x 4 bytes, and is reused for each refresh. As one shared
// buffer it allows one refresh at a time.
std::vector<std::uint8_t>& PortraitBuffer() {
    static std::vector<std::uint8_t> buffer(65536);
    return buffer;
}

void RefreshPortrait(St::CompassState::Portrait& portrait, const std::string& key) {
    std::uint32_t version = 0;
    // The null buffer of size 0 asks for the version only, so an unchanged portrait costs one call
    // and no pixels.
    qmcoop_member_portrait(key.c_str(), nullptr, 0, &version);
    if (portrait.key == key && portrait.version == static_cast<std::int32_t>(version)) {
        return;
    }
    // Key and version are stored before the load is tried. A portrait that is absent or fails to
    // load is therefore not tried again until its key or version changes.
    portrait.key = key;
    portrait.version = static_cast<std::int32_t>(version);
    // From here until a new texture exists Marker draws the initial. The old texture stays on
    // record so that it can still be retired later.
    portrait.ready = false;
    std::vector<std::uint8_t>& buffer = PortraitBuffer();
    if (version == 0 || qmcoop_member_portrait(key.c_str(), buffer.data(), buffer.size(), &version) == 0) {
        return;
    }
    // The renderer has no texture updates: a new version is a new texture,
    // the old one retired.
    void* made = QmOverlay::Detail::RegisterPicture(buffer.data(), 128, 128);
    if (made == nullptr) {
        return;
    }
    // Retired only once the new texture exists; the id would be lost if the record were
    // overwritten first.
    QmRevuzadaUi::RetirePicture(portrait.texture.id);
    portrait.texture = St::Picture{made, 128, 128};
    portrait.ready = true;
}

} // namespace

namespace Compass {

void Draw(ImDrawList* list) {
    const L::Rect g = Frame();
    // `y` is the strip's centre line: 150 scaled units above the frame's bottom, or 52 below its
    // top. A setting that matches neither named case gets the top strip.
    switch (QmCoopSettings::Get().compass_position.load()) {
    case QmCoopSettings::CompassReticle: Reticle(list, g); break;
    case QmCoopSettings::CompassBottom: Strip(list, g, g.y + g.h - 150.0f * Ui::base_scale); break;
    default: Strip(list, g, g.y + 52.0f * Ui::base_scale); break;
    }
}

void RefreshPortrait(QmRevuzadaUi::State::CompassState::Portrait& portrait, const std::string& key) {
    // The qualified name reaches the function in the unnamed namespace. Without it the call would
    // find this wrapper and recurse without end.
    QmRevuzada::RefreshPortrait(portrait, key);
}

// Slots beyond the current count are left as they are; Marker's key check keeps a leftover
// portrait off another member.
void RefreshPortraits() {
    const qmcoop_compass& view = St::Compass().view;
    for (int i = 0; i < std::clamp(view.count, 0, 4); ++i) {
        const qmcoop_compass_marker& m = view.markers[i];
        // Slot i here and slot i in Marker must mean the same marker, so both walk the view in its
        // own order.
        QmRevuzada::RefreshPortrait(St::Compass().portraits[static_cast<std::size_t>(i)],
                        std::string(m.member_key, strnlen(m.member_key, sizeof(m.member_key))));
    }
}

} // namespace Compass

namespace Pings {

void Draw(ImDrawList* list) {
    const float s = Ui::base_scale;
    const L::Rect g = Frame();
    const qmcoop_pings& view = St::Pings().view;
    for (int i = 0; i < std::clamp(view.count, 0, 4); ++i) {
        const qmcoop_ping& ping = view.pings[i];
        // spot_value is tested only when spot_flag is set, because only then is it used, as the
        // chevron's angle. Otherwise a zero stands in and a NaN there does not drop the ping.
        if (ping.flags[1] == 0 || ping.has_spot == 0 || !Finite(ping.spot[0], ping.spot[1], ping.fade) ||
            !Finite(ping.screen[0], ping.spot_flag != 0 ? ping.spot_value : 0.0f)) {
            continue;
        }
        const float a = L::PingAlpha(ping.fade);
        const float r = 10.0f * s;
        // The mark and its label are placed together, so the label's top comes from the result and
        // not from a fixed offset as on the compass.
        const L::PingPlace place =
            L::PlacePing(g, s, L::Point{ping.spot[0], ping.spot[1]}, ping.spot_flag != 0, ping.spot_value);
        const ImVec2 c{place.mark.x, place.mark.y};
        Mark(list, c, r, a);
        if (ping.spot_flag != 0) {
            Chevron(list, c, r, ping.spot_value, a);
        }
        Words(list, 17.0f * s, ImVec2{c.x, place.label_top}, a, Label(ping, true), 0.5f);
    }
}

} // namespace Pings

} // namespace QmRevuzada
