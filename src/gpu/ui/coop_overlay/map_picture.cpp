// The map frame's content: the pictures in the common plane, area and
// district names, lamps, the bloodstain, members, the player's arrow, the
// highlighted lamp, pings with labels placed clear of the others, and the
// cursor; and the lamp and member marks the lists use too.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_draw.h"
#include "gpu/ui/coop_overlay/map_screen.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/coop_overlay/map_names.h"
#include "gpu/ui/map_charts.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzada::Map {
namespace {

namespace St = QmRevuzadaUi::State;
namespace G = QmMapGeometry;
using QmHudDraw::Rgba;
using QmHudDraw::Tr;
using namespace Palette;

constexpr float kLampGold[3] = {1.0f, 0.80f, 0.48f};

ImVec2 V(G::Point p) {
    return ImVec2{p.x, p.y};
}

void AddBox(float x0, float y0, float x1, float y1) {
    std::vector<float>& boxes = St::Map().name_boxes;
    boxes.insert(boxes.end(), {x0, y0, x1, y1});
}

/// Shadowed text centred (left floored) on cx, top at y; its box added.
void Label(ImDrawList* list, ImFont* font, float size, float cx, float y, ImU32 colour, const std::string& text) {
    if (font == nullptr || text.empty()) {
        return;
    }
    const float w = Ui::TextWidth(font, size, text);
    const float left = std::floor(cx - w / 2.0f);
    QmHudDraw::Shadowed(list, font, size, left, y, colour, text);
    AddBox(left, y, left + w, y + size);
}

const qmcoop_map& View() {
    return St::Map().view;
}

bool HasChart(std::uint32_t map) {
    return St::Map().charts.count(map) != 0;
}

int Clamped(int count, std::size_t size) {
    return std::clamp(count, 0, static_cast<int>(size));
}

std::optional<G::Point> AtLamp(const G::Frame& frame, const qmcoop_map_lamp& lamp) {
    return At(frame, lamp.map, lamp.position[0], lamp.third, lamp.position[1]);
}

void Stain(ImDrawList* list, const G::Frame& frame) {
    const qmcoop_map& v = View();
    const std::uint32_t map = v.stain_map;
    if (!QmCoopSettings::Get().bloodstains.load() || v.has_stain == 0 || !HasChart(map)) {
        return;
    }
    const std::optional<G::Point> at = At(frame, map, v.stain[0], v.stain[2], v.stain[1]);
    if (!at) {
        return;
    }
    const float s = Ui::base_scale;
    const float r = 12.0f * s;
    const ImVec2 p = V(*at);
    list->AddCircleFilled(ImVec2{p.x + s, p.y + 1.5f * s}, r + 2.0f * s, Rgba(0, 0, 0, 0.55f), 24);
    const float d = 0.62f * r;
    list->AddCircleFilled(ImVec2{p.x, p.y + 0.28f * r}, d, Ivory(0.95f), 24);
    list->AddTriangleFilled(ImVec2{p.x, p.y - r}, ImVec2{p.x + 0.93f * d, p.y + 0.28f * r - 0.37f * d},
                            ImVec2{p.x - 0.93f * d, p.y + 0.28f * r - 0.37f * d}, Ivory(0.95f));
    Label(list, Ui::Sans(), 13.0f * s, p.x, p.y + r + 3.0f * s, Ivory(0.9f),
          std::to_string(v.echoes));
}

void Player(ImDrawList* list, const G::Frame& frame) {
    const qmcoop_map& v = View();
    if (v.has_mark_a == 0 || v.map == 0) {
        return;
    }
    const std::optional<G::Point> at = At(frame, v.map, v.mark_a[0], v.mark_a[2], v.mark_a[1]);
    if (!at) {
        return;
    }
    const float s = Ui::base_scale;
    const float a = v.has_mark_b != 0 && std::isfinite(v.mark_b) ? v.mark_b : 0.0f;
    const float L = 15.0f * s;
    const ImVec2 p = V(*at);
    const ImVec2 dir{std::sin(a), -std::cos(a)};
    const ImVec2 side{std::cos(a), std::sin(a)};
    const ImVec2 tip{p.x + L * dir.x, p.y + L * dir.y};
    const ImVec2 back{p.x - 0.45f * L * dir.x, p.y - 0.45f * L * dir.y};
    const ImVec2 wing{back.x - 4.0f * s * dir.x, back.y - 4.0f * s * dir.y};
    const ImVec2 right{wing.x + 9.0f * s * side.x, wing.y + 9.0f * s * side.y};
    const ImVec2 left{wing.x - 9.0f * s * side.x, wing.y - 9.0f * s * side.y};
    list->AddCircleFilled(p, 15.0f * s, Rgba(0, 0, 0, 0.35f), 24);
    // Two triangles: the quadrilateral is not convex at its back point.
    list->AddTriangleFilled(tip, right, back, Rgba(0.97f, 0.96f, 0.92f, 1.0f));
    list->AddTriangleFilled(tip, back, left, Rgba(0.97f, 0.96f, 0.92f, 1.0f));
    const ImVec2 outline[4] = {tip, right, back, left};
    list->AddPolyline(outline, 4, Rgba(0.05f, 0.04f, 0.03f, 0.9f), ImDrawFlags_Closed, 1.5f * s);
}

void PingsOnMap(ImDrawList* list, const G::Frame& frame) {
    const St::PingsState& pings = St::Pings();
    if (!pings.shown) {
        return;
    }
    const float s = Ui::base_scale;
    const qmcoop_pings& view = pings.view;
    for (int i = 0; i < Clamped(view.count, std::size(view.pings)); ++i) {
        const qmcoop_ping& ping = view.pings[i];
        if (!HasChart(ping.map) || !std::isfinite(ping.fade)) {
            continue;
        }
        const std::optional<G::Point> at = At(frame, ping.map, ping.position[0], ping.position[2], ping.position[1]);
        if (!at) {
            continue;
        }
        const float t = std::clamp(ping.fade / 1.5f, 0.0f, 1.0f);
        const float r = 11.0f * s;
        Pings::Mark(list, V(*at), r, t);
        const std::string extra = ping.map != View().map ? AreaName(ping.map) : std::string{};
        const std::string label = Pings::Label(ping, false, extra);
        ImFont* font = Ui::Sans();
        if (font == nullptr || label.empty()) {
            continue;
        }
        const float z = 17.0f * s;
        const float w = Ui::TextWidth(font, z, label);
        const std::vector<float>& boxes = St::Map().name_boxes;
        float box[4] = {0, 0, 0, 0};
        qmcoop_ping_label_place(at->x, at->y, r, w, z, boxes.data(), static_cast<std::int32_t>(boxes.size() / 4),
                                4.0f * s, box);
        Pings::Words(list, z, ImVec2{box[0], box[1]}, t, label, 0.0f);
        AddBox(box[0], box[1], box[2], box[3]);
    }
}

void Cursor(ImDrawList* list) {
    const St::MapScreenState& state = St::Map().screen;
    if (state.cursor[0] < 0.0f) {
        return;
    }
    const float s = Ui::base_scale;
    const ImVec2 c{state.cursor[0], state.cursor[1]};
    for (int pass = 0; pass < 2; ++pass) {
        const ImU32 colour = pass == 0 ? Rgba(0, 0, 0, 0.6f) : Ivory(0.95f);
        const float t = pass == 0 ? 3.5f * s : 1.6f * s;
        list->AddCircle(c, 16.0f * s, colour, 32, t);
        const float dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : dirs) {
            list->AddLine(ImVec2{c.x + d[0] * 26.0f * s, c.y + d[1] * 26.0f * s},
                          ImVec2{c.x + d[0] * 14.0f * s, c.y + d[1] * 14.0f * s}, colour, t);
        }
    }
}

} // namespace

namespace Palette {
unsigned Ivory(float a) {
    return Rgba(0.85f, 0.85f, 0.82f, a);
}
unsigned Parchment(float a) {
    return Rgba(0.80f, 0.77f, 0.70f, a);
}
unsigned Grey(float a) {
    return Rgba(0.48f, 0.46f, 0.42f, a);
}
unsigned Gold(float a) {
    return Rgba(kLampGold[0], kLampGold[1], kLampGold[2], a);
}
unsigned Of(Ui::Colour c, float a) {
    return Rgba(c.r, c.g, c.b, a);
}
} // namespace Palette

std::string AreaName(std::uint32_t map) {
    std::string name = QmMapCharts::AreaName(qmcoop_map_area_name_id(map));
    return name.empty() ? G::FallbackAreaName(map) : Ui::ValidUtf8(name);
}

std::vector<std::uint32_t> Areas() {
    return G::Areas(View(), QmCoopSettings::Get().map_fog.load());
}

std::vector<G::PlacedChart> Charts() {
    std::vector<G::PlacedChart> charts;
    for (const auto& [map, texture] : St::Map().charts) {
        if (texture.chart && texture.texture) {
            charts.push_back({map, texture.chart.get()});
        }
    }
    return charts;
}

G::View CurrentView() {
    const St::MapState& m = St::Map();
    G::View view;
    view.centre_x = m.screen.centre_x;
    view.centre_z = m.screen.centre_z;
    view.scale = m.screen.scale;
    view.oblique = m.screen.three_d && (m.sides_ready || m.live_ready);
    view.yaw = m.screen.yaw;
    view.pitch = m.screen.pitch;
    view.height_ref = m.screen.height_ref;
    return view;
}

std::optional<G::Point> At(const G::Frame& frame, std::uint32_t map, float x, float z, float height) {
    return G::At(CurrentView(), frame, map, x, z, height);
}

float TopAt(float x, float z) {
    const std::vector<G::PlacedChart> charts = Charts();
    return G::TopAt(charts, x, z);
}

void LampMark(ImDrawList* list, Ui::Vec2 c, bool selected, float pulse) {
    const float s = Ui::base_scale;
    const float r = 7.0f * s;
    const ImVec2 p{c.x, c.y};
    list->AddCircleFilled(p, 2.4f * r, Gold(0.1f + 0.06f * pulse), 24);
    list->AddRectFilled(ImVec2{c.x - 1.2f * s, c.y}, ImVec2{c.x + 1.2f * s, c.y + 1.6f * r},
                        Rgba(0.23f, 0.21f, 0.20f, 0.95f));
    list->AddCircleFilled(p, r, Rgba(0.10f, 0.07f, 0.05f, 0.9f), 20);
    list->AddCircleFilled(p, 0.68f * r, Gold(0.95f), 20);
    if (selected) {
        list->AddCircle(p, 2.0f * r + 2.0f * s * pulse, Of(Ui::accent, 0.95f), 32, 2.0f * s);
    }
}

void MemberMark(ImDrawList* list, Ui::Vec2 c, int member, bool with_name) {
    const qmcoop_map& v = View();
    if (member < 0 || member >= Clamped(v.member_count, std::size(v.members))) {
        return;
    }
    const qmcoop_map_member& m = v.members[member];
    const float s = Ui::base_scale;
    const float R = 13.0f * s;
    const ImVec2 p{c.x, c.y};
    list->AddCircleFilled(ImVec2{p.x + s, p.y + 1.5f * s}, R + 1.5f * s, Rgba(0, 0, 0, 0.55f), 32);
    list->AddCircleFilled(p, R, Rgba(0.06f, 0.05f, 0.05f, 0.92f), 32);
    const std::string short_name = Ui::ValidUtf8(std::string_view(m.name, strnlen(m.name, sizeof(m.name))));
    const std::string shown = short_name.empty() ? std::string(Tr("Hunter", "Охотник")) : short_name;
    const std::string key(m.board_name, strnlen(m.board_name, sizeof(m.board_name)));
    const St::CompassState::Portrait& portrait = St::Map().portraits[static_cast<std::size_t>(member)];
    const float a = m.state == 3 ? 0.5f : 1.0f;
    if (portrait.ready && portrait.texture && portrait.key == key && m.state != 3) {
        list->AddImage(portrait.texture.id, ImVec2{p.x - 12.0f * s, p.y - 12.0f * s},
                       ImVec2{p.x + 12.0f * s, p.y + 12.0f * s});
    } else if (ImFont* serif = Ui::Serif()) {
        std::string initial = shown.empty() ? std::string("?") : shown.substr(0, Ui::CharLength(shown));
        if (initial.size() == 1 && initial[0] >= 'a' && initial[0] <= 'z') {
            initial[0] = static_cast<char>(initial[0] - 'a' + 'A');
        }
        const float z = 17.0f * s;
        const float w = Ui::TextWidth(serif, z, initial);
        QmHudDraw::Shadowed(list, serif, z, p.x - w / 2.0f, p.y - z / 2.0f, Ivory(a), initial);
    }
    const ImU32 ring = m.state == 2 ? Rgba(0.77f, 0.16f, 0.13f, 0.95f) : Ivory(a);
    list->AddCircle(p, R, ring, 32, 2.0f * s);
    if (with_name) {
        Label(list, Ui::Sans(), 14.0f * s, p.x, p.y + R + 3.0f * s, Ivory(0.95f), shown);
    }
}

void DrawPicture(ImDrawList* list, const G::Frame& frame, const std::vector<const qmcoop_map_lamp*>& lamps,
                 float pulse) {
    St::MapState& m = St::Map();
    const St::MapScreenState& state = m.screen;
    const float s = Ui::base_scale;
    const G::View view = CurrentView();
    const G::Point fc = frame.Centre();
    QmCoopSettings::Values& settings = QmCoopSettings::Get();
    const int map_3d = settings.map_3d.load();

    bool drew = false;
    // Side pictures of the current direction, farthest first.
    if (state.three_d && map_3d != 2 && std::isfinite(view.scale) && view.scale > 0.0f) {
        std::vector<const St::ChartTexture*> sides;
        for (const auto& [key, side] : m.sides) {
            if ((key & 7u) == state.direction && side.texture && side.chart) {
                sides.push_back(&side);
            }
        }
        std::stable_sort(sides.begin(), sides.end(), [](const St::ChartTexture* a, const St::ChartTexture* b) {
            return a->chart->origin_z > b->chart->origin_z;
        });
        const auto [yaw, pitch] = QmMapArt::ViewOf(static_cast<std::int32_t>(state.direction));
        const float ref = std::isnan(state.height_ref) ? 0.0f : state.height_ref;
        for (const St::ChartTexture* side : sides) {
            const QmMapArt::Chart& c = *side->chart;
            if (!(c.scale > 0.0f)) {
                continue;
            }
            const G::Offset o = G::PlacementOffset(side->map & ~7u);
            const float cy = std::cos(yaw), sy = std::sin(yaw);
            const float x = ((o.dx * cy - o.dz * sy) + c.origin_x - (view.centre_x * cy - view.centre_z * sy)) *
                                view.scale + fc.x;
            const float y = fc.y - ((o.dx * sy + o.dz * cy) * std::sin(pitch) + c.origin_z -
                                    ((view.centre_x * sy + view.centre_z * cy) * std::sin(pitch) +
                                     std::cos(pitch) * ref)) *
                                       view.scale;
            const float w = static_cast<float>(c.width) / c.scale * view.scale;
            const float h = static_cast<float>(c.height) / c.scale * view.scale;
            const bool shown = (side->map & ~7u) == state.area;
            list->AddImage(side->texture.id, ImVec2{x, y}, ImVec2{x + w, y + h}, ImVec2{0, 0}, ImVec2{1, 1},
                           Rgba(1, 1, 1, shown ? 1.0f : 0.62f));
            drew = true;
        }
    }
    if (state.three_d && map_3d == 2 && m.live_ready) {
        QmMap3d::Camera camera{frame.min_x, frame.min_y, frame.max_x, frame.max_y, view.centre_x,
                               std::isnan(view.height_ref) ? 0.0f : view.height_ref,
                               view.centre_z, view.yaw, view.pitch, view.scale};
        std::int32_t w = 0, h = 0;
        if (void* live = QmMap3d::Request(camera, &w, &h)) {
            list->AddImage(live, ImVec2{frame.min_x, frame.min_y}, ImVec2{frame.max_x, frame.max_y});
            drew = true;
        }
    }
    const bool preparing = state.three_d && !drew;
    if (!drew) {
        auto flat = [&](const St::ChartTexture& t, float alpha) {
            const QmMapArt::Chart& c = *t.chart;
            if (!(c.scale > 0.0f)) {
                return;
            }
            const auto a = At(frame, t.map, c.origin_x, c.origin_z, view.height_ref);
            const auto b = At(frame, t.map, c.origin_x + static_cast<float>(c.width) / c.scale,
                              c.origin_z - static_cast<float>(c.height) / c.scale, view.height_ref);
            if (a && b) {
                list->AddImage(t.texture.id, V(*a), V(*b), ImVec2{0, 0}, ImVec2{1, 1}, Rgba(1, 1, 1, alpha));
            }
        };
        for (const auto& [map, t] : m.charts) {
            if (map != state.area && t.texture && t.chart) {
                flat(t, 0.62f);
            }
        }
        if (const auto it = m.charts.find(state.area); it != m.charts.end() && it->second.texture && it->second.chart) {
            flat(it->second, 1.0f);
        }
    }

    const std::vector<G::PlacedChart> charts = Charts();
    ImFont* menu_font = MenuArt::Font();
    if (G::ShowsAreaNames(view.scale, s, m.charts.size())) {
        for (const G::PlacedChart& placed : charts) {
            const QmMapArt::Chart& c = *placed.chart;
            const auto at = At(frame, placed.map, c.origin_x + static_cast<float>(c.width) / c.scale / 2.0f,
                               c.origin_z - static_cast<float>(c.height) / c.scale / 2.0f, view.height_ref);
            if (!at) {
                continue;
            }
            const bool shown = placed.map == state.area;
            Label(list, menu_font, (shown ? 24.0f : 20.0f) * s, at->x, at->y,
                  shown ? Of(Ui::accent_bright, 1.0f) : Parchment(0.8f), AreaName(placed.map));
        }
    }
    if (G::ShowsDistrictNames(view.scale, s)) {
        for (const G::PlacedChart& placed : charts) {
            const G::Offset o = G::PlacementOffset(placed.map);
            for (const QmMapArt::DistrictLabel& d : placed.chart->districts) {
                const std::string name = QmMapCharts::AreaName(static_cast<std::int32_t>(d.name_id));
                if (name.empty()) {
                    continue;
                }
                const float h = G::TopAt(charts, d.x + o.dx, d.z + o.dz);
                if (const auto at = At(frame, placed.map, d.x, d.z, h)) {
                    Label(list, menu_font, 17.0f * s, at->x, at->y + 22.0f * s, Parchment(0.85f), Ui::ValidUtf8(name));
                }
            }
        }
    }

    const qmcoop_map& v = View();
    const int lamp_count = Clamped(v.lamp_count, std::size(v.lamps));
    for (int i = 0; i < lamp_count; ++i) {
        const qmcoop_map_lamp& lamp = v.lamps[i];
        if (lamp.lit != 0 && lamp.map != state.area && HasChart(lamp.map)) {
            if (const auto at = AtLamp(frame, lamp)) {
                LampMark(list, {at->x, at->y}, false, 0.0f);
            }
        }
    }
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        if (const auto at = AtLamp(frame, *lamps[i])) {
            LampMark(list, {at->x, at->y}, static_cast<int>(i) == state.row, pulse);
        }
    }
    Stain(list, frame);
    for (int i = 0; i < Clamped(v.member_count, std::size(v.members)); ++i) {
        const qmcoop_map_member& member = v.members[i];
        if (member.has_position == 0 || member.map == 0) {
            continue;
        }
        if (const auto at = At(frame, member.map, member.position[0], member.position[2], member.position[1])) {
            MemberMark(list, {at->x, at->y}, i, true);
        }
    }
    Player(list, frame);

    const qmcoop_map_lamp* highlighted = nullptr;
    if (state.hovered != 0) {
        for (int i = 0; i < lamp_count && highlighted == nullptr; ++i) {
            highlighted = v.lamps[i].id == state.hovered ? &v.lamps[i] : nullptr;
        }
    } else if (state.row >= 0 && static_cast<std::size_t>(state.row) < lamps.size()) {
        highlighted = lamps[static_cast<std::size_t>(state.row)];
    }
    if (highlighted != nullptr) {
        if (const auto at = AtLamp(frame, *highlighted)) {
            LampMark(list, {at->x, at->y}, true, pulse);
            Label(list, menu_font, 20.0f * s, at->x, at->y - 40.0f * s, Of(Ui::accent_bright, 1.0f),
                  Ui::ValidUtf8(QmMapCharts::LampName(highlighted->name)));
        }
    }
    PingsOnMap(list, frame);
    Cursor(list);
    if (preparing) {
        Label(list, menu_font, 22.0f * s, fc.x, frame.min_y + 16.0f * s, Parchment(0.9f),
              Tr("Preparing the 3D view...", "Подготовка 3D-вида..."));
    }
}

} // namespace QmRevuzada::Map
