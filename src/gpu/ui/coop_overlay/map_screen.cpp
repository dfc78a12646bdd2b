// The map screen's frame: opening, the first area, keys and pad, the area
// switch, fitting, continuous movement and zoom with the pull towards a
// near lamp, area following, pings, the view keys, the lamp and hunter
// lists, the key guide and the travel question.

#include "gpu/ui/coop_overlay/map_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>

#include <SDL.h>
#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_draw.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/map_names.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzada::Map {
namespace {

namespace St = QmRevuzadaUi::State;
namespace G = QmMapGeometry;
using QmHudDraw::Rgba;
using QmHudDraw::Tr;
using namespace Palette;

Layout last_layout;


bool Key(int key, bool repeat) {
    return key >= 0 && ImGui::IsKeyPressed(key, repeat);
}
bool Letter(SDL_Keycode key) {
    return Key(QmRevuzadaUi::CoopGuiKey(key), false);
}
bool Held(SDL_Keycode key) {
    const int k = QmRevuzadaUi::CoopGuiKey(key);
    return k >= 0 && ImGui::IsKeyDown(k);
}
float HeldValue(SDL_Keycode key) {
    return Held(key) ? 1.0f : 0.0f;
}

/// A pad input pressed in this frame (with key repeat when asked). The GUI's
/// keyboard navigation folds Space, Enter and Escape into Activate, Input and
/// Cancel: those keys held are not the pad.
bool Nav(int input, bool repeat = false) {
    const ImGuiIO& io = ImGui::GetIO();
    const int folded = input == ImGuiNavInput_Activate ? ImGuiKey_Space
                       : input == ImGuiNavInput_Input  ? ImGuiKey_Enter
                       : input == ImGuiNavInput_Cancel ? ImGuiKey_Escape
                                                       : -1;
    if ((folded >= 0 && ImGui::IsKeyDown(folded)) || !(io.NavInputs[input] > 0.0f)) {
        return false;
    }
    const float t = io.NavInputsDownDuration[input];
    if (t == 0.0f) {
        return true;
    }
    if (!repeat || t < io.KeyRepeatDelay || io.KeyRepeatRate <= 0.0f) {
        return false;
    }
    const float prev = io.NavInputsDownDurationPrev[input];
    return prev < io.KeyRepeatDelay || std::floor((t - io.KeyRepeatDelay) / io.KeyRepeatRate) !=
                                           std::floor((prev - io.KeyRepeatDelay) / io.KeyRepeatRate);
}
float NavValue(int input) {
    return std::clamp(ImGui::GetIO().NavInputs[input], 0.0f, 1.0f);
}

bool MouseIn(const G::Frame& frame) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && frame.Holds({p.x, p.y});
}

const char* TravelRefusal(std::int32_t check) {
    switch (check) {
    case 1: return Tr("That lamp is not lit", "Эта лампа не зажжена");
    case 2: return Tr("Not now", "Не сейчас");
    case 3: return Tr("Not while you are down", "Нельзя, пока вы повержены");
    case 4: return Tr("Not during a boss fight", "Нельзя во время битвы с боссом");
    case 5: return Tr("Already travelling", "Уже в пути");
    default: return "";
    }
}

void Text(ImDrawList* list, ImFont* font, float size, float x, float y, ImU32 colour, std::string_view text) {
    if (font != nullptr && !text.empty()) {
        list->AddText(font, size, ImVec2{x, y}, colour, text.data(), text.data() + text.size());
    }
}
void CentredText(ImDrawList* list, ImFont* font, float size, float cx, float y, ImU32 colour, std::string_view text) {
    if (font != nullptr) {
        Text(list, font, size, std::floor(cx - Ui::TextWidth(font, size, text) / 2.0f), y, colour, text);
    }
}

const qmcoop_map_lamp* LampById(const qmcoop_map& view, std::int32_t id) {
    const int count = std::clamp(view.lamp_count, 0, static_cast<int>(std::size(view.lamps)));
    for (int i = 0; i < count; ++i) {
        if (view.lamps[i].id == id) {
            return &view.lamps[i];
        }
    }
    return nullptr;
}

struct Frame {
    float W = 0, H = 0, s = 1, PW = 0, L = 0, R = 0, T = 0, B = 0, C = 0;
};

void Ask(St::MapScreenState& st, std::int32_t lamp) {
    st.asked = lamp;
    st.travel_focused = true;
}

void SetStatus(St::MapScreenState& st, const char* text, double now) {
    st.status = text;
    st.status_until = now + 3.0;
}

void CentreOn(St::MapScreenState& st, std::uint32_t map, float x, float z) {
    if (!std::isfinite(x) || !std::isfinite(z)) {
        return;
    }
    const G::Offset o = G::PlacementOffset(map);
    st.centre_x = x + o.dx;
    st.centre_z = z + o.dz;
}

void AddToCentre(St::MapScreenState& st, std::optional<G::Point> world) {
    if (world && std::isfinite(world->x) && std::isfinite(world->y)) {
        st.centre_x += world->x;
        st.centre_z += world->y;
    }
}

} // namespace

const Layout& LastLayout() {
    return last_layout;
}

void Screen() {
    St::MapState& m = St::Map();
    St::MapScreenState& st = m.screen;
    const qmcoop_map& view = m.view;
    ImGuiIO& io = ImGui::GetIO();
    QmCoopSettings::Values& settings = QmCoopSettings::Get();
    const int map_3d = settings.map_3d.load();
    const double now = St::GuiTime();
    const float dt = m.last_frame_at >= 0.0 ? static_cast<float>(std::clamp(now - m.last_frame_at, 0.0, 0.1)) : 0.0f;
    m.last_frame_at = now;
    const float s = Ui::base_scale;

    // 1-2. Pulse, areas, opening.
    const float pulse = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(now));
    const std::vector<std::uint32_t> areas = Areas();
    if (st.opening) {
        if (!m.first_opening_seen) {
            m.first_opening_seen = true;
            m.three_d_kept = map_3d != 0;
        }
        st = St::MapScreenState{};
        st.opening = false;
        st.area_chosen = false;
        st.opened_at = now;
        st.three_d = m.three_d_kept;
        // The right stick's record is only written while the screen is open:
        // what it held at the last closing is gone.
        m.pad = St::MapPadState{};
    }
    const St::MapPadState pad = m.pad;
    m.pad.pressed[0] = m.pad.pressed[1] = m.pad.pressed[2] = m.pad.pressed[3] = false;

    // 3. The first area.
    if (!st.area_chosen && (view.has_mark_a != 0 || now - st.opened_at > 1.5)) {
        st.area_chosen = true;
        st.area = view.map != 0 ? view.map : (areas.empty() ? 0u : areas.front());
        st.scale = 0.0f;
    }

    // 4-6. Keys, back, close and the area switch.
    const bool up = Key(ImGuiKey_UpArrow, true) || Nav(ImGuiNavInput_DpadUp, true);
    const bool down = Key(ImGuiKey_DownArrow, true) || Nav(ImGuiNavInput_DpadDown, true);
    const bool left = Key(ImGuiKey_LeftArrow, true) || Nav(ImGuiNavInput_DpadLeft, true);
    const bool right = Key(ImGuiKey_RightArrow, true) || Nav(ImGuiNavInput_DpadRight, true);
    const bool confirm = Key(ImGuiKey_Enter, false) || Key(ImGuiKey_KeyPadEnter, false) ||
                         Key(ImGuiKey_Space, false) || Nav(ImGuiNavInput_Activate);
    const bool question_open = st.asked != 0;
    const bool back = Key(ImGuiKey_Escape, false) || Nav(ImGuiNavInput_Cancel);
    if (back && !question_open) {
        qmcoop_map_menu(0);
        return;
    }
    bool stay = back && question_open;
    if (!question_open) {
        if (Letter(SDLK_m) || pad.pressed[St::MapPadState::Back]) {
            qmcoop_map_menu(0);
            return;
        }
        const bool previous = Nav(ImGuiNavInput_FocusPrev) || Letter(SDLK_q) || Key(ImGuiKey_PageUp, false);
        const bool next = Nav(ImGuiNavInput_FocusNext) || Letter(SDLK_e) || Key(ImGuiKey_PageDown, false);
        if (!areas.empty() && (previous || next)) {
            const auto it = std::find(areas.begin(), areas.end(), st.area);
            const int n = static_cast<int>(areas.size());
            int index = it != areas.end() ? static_cast<int>(it - areas.begin()) : 0;
            index = (index + (next ? 1 : -1) + n) % n;
            st.area = areas[static_cast<std::size_t>(index)];
            st.scale = 0.0f;
            st.row = 0;
        }
    }

    // 7. The lamp list of the shown area.
    const int lamp_count = std::clamp(view.lamp_count, 0, static_cast<int>(std::size(view.lamps)));
    std::vector<const qmcoop_map_lamp*> lamps;
    for (int i = 0; i < lamp_count; ++i) {
        if (view.lamps[i].lit != 0 && view.lamps[i].map == st.area) {
            lamps.push_back(&view.lamps[i]);
        }
    }
    if (!lamps.empty()) {
        st.row = std::clamp(st.row, 0, static_cast<int>(lamps.size()) - 1);
    }

    // 8. Backdrop and window.
    Frame f;
    f.W = io.DisplaySize.x;
    f.H = io.DisplaySize.y;
    f.s = s;
    f.PW = std::min(f.W - 60.0f * s, 1760.0f * s);
    f.L = (f.W - f.PW) / 2.0f;
    f.R = f.L + f.PW;
    f.T = 20.0f * s;
    f.B = f.H - 20.0f * s;
    f.C = f.L + f.PW / 2.0f;
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2{0, 0}, ImVec2{f.W, f.H}, IM_COL32(0, 0, 0, 175));
    const bool backdrop = MenuArt::Has(MenuArt::Backdrop);
    ImGui::SetNextWindowPos(ImVec2{0, 0});
    ImGui::SetNextWindowSize(ImVec2{f.W, f.H});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2{0, 0});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, backdrop ? ImVec4{0, 0, 0, 0} : ImVec4{0.035f, 0.032f, 0.028f, 1.0f});
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    ImGui::Begin("##qmport_map", nullptr, flags);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (backdrop) {
        MenuArt::Cover(list, MenuArt::Backdrop, {0, 0}, {f.W, f.H}, 1.0f);
        MenuArt::Vignette(list, {0, 0}, {f.W, f.H}, 0.75f);
    }

    // 9. Header.
    ImFont* menu_font = MenuArt::Font();
    Ui::Divider(list, f.L + 24.0f * s, f.R - 24.0f * s, f.T + 14.0f * s, 0.9f);
    Ui::Divider(list, f.L + 24.0f * s, f.R - 24.0f * s, f.B - 14.0f * s, 0.9f);
    const std::string title = st.area != 0 ? AreaName(st.area) : std::string(Tr("Map", "Карта"));
    const float title_size = 40.0f * s;
    const float title_w = Ui::TextWidth(menu_font, title_size, title);
    const float title_left = std::floor(f.C - title_w / 2.0f);
    Text(list, menu_font, title_size, title_left, f.T + 30.0f * s, Of(Ui::accent_bright, 1.0f), title);
    float x = title_left + title_w + 24.0f * s;
    const int cleared = std::clamp(view.area_count, 0, static_cast<int>(std::size(view.areas)));
    for (int i = 0; i < cleared; ++i) {
        if (view.areas[i] != (st.area & 0xFFFF0000u)) {
            continue;
        }
        if (const St::Picture& icons = St::Party().icons) {
            const ImVec2 c{x + 4.0f * s, f.T + 54.0f * s};
            list->AddImage(icons.id, ImVec2{c.x - 17.0f * s, c.y - 17.0f * s}, ImVec2{c.x + 17.0f * s, c.y + 17.0f * s},
                           ImVec2{2.0f / 7.0f, 0}, ImVec2{3.0f / 7.0f, 1}, Rgba(1, 1, 1, 0.8f));
        }
        x += 30.0f * s;
    }
    if (areas.size() >= 2) {
        const bool keyboard = Ui::Keys::GlyphSet() == 'k';
        const char* first = keyboard ? "Q" : "L1";
        const char* second = keyboard ? "E" : "R1";
        const float size = 30.0f * s;
        const float y = f.T + 54.0f * s;
        const float w = Ui::Keys::Glyphs(nullptr, first, keyboard, {0, y}, size, 0.9f);
        Ui::Keys::Glyphs(list, first, keyboard, {title_left - 24.0f * s - w, y}, size, 0.9f);
        Ui::Keys::Glyphs(list, second, keyboard, {x, y}, size, 0.9f);
    }
    float flourish = 0.0f;
    if (const MenuArt::Point native = MenuArt::NativeSize(MenuArt::Flourish); native.x > 0.0f && native.y > 0.0f) {
        const float w = 0.9f * native.x * s;
        flourish = native.y * w / native.x;
        MenuArt::Draw(list, MenuArt::Flourish, {f.C - w / 2.0f, f.T + 78.0f * s},
                      {f.C + w / 2.0f, f.T + 78.0f * s + flourish}, 0.8f);
    }
    const G::Frame frame{f.L + 40.0f * s, f.T + 104.0f * s + flourish, f.R - 500.0f * s, f.B - 100.0f * s};
    const G::Point fc = frame.Centre();
    const float x0 = frame.max_x + 46.0f * s;

    // 10. Fit.
    const auto shown_chart = m.charts.find(st.area);
    const bool has_chart =
        shown_chart != m.charts.end() && shown_chart->second.chart && shown_chart->second.texture;
    if (has_chart && st.scale <= 0.0f) {
        const QmMapArt::Chart& c = *shown_chart->second.chart;
        if (c.scale > 0.0f && c.width > 0 && c.height > 0) {
            const float ww = static_cast<float>(c.width) / c.scale;
            const float wh = static_cast<float>(c.height) / c.scale;
            const float fit = 0.95f * std::min(frame.Width() / ww, frame.Height() / wh);
            const G::Offset o = G::PlacementOffset(st.area);
            st.scale = G::ClampScale(fit, s);
            st.centre_x = c.origin_x + ww / 2.0f + o.dx;
            st.centre_z = c.origin_z - wh / 2.0f + o.dz;
            if (view.has_mark_a != 0 && view.map == st.area && std::isfinite(view.mark_a[0]) &&
                std::isfinite(view.mark_a[2])) {
                st.scale = G::ClampScale(std::max(3.0f * s, fit), s);
                CentreOn(st, view.map, view.mark_a[0], view.mark_a[2]);
            }
        }
    }

    const std::vector<G::PlacedChart> charts = Charts();
    const bool free_turning = st.three_d && map_3d == 2;
    const ImVec2 mouse = io.MousePos;
    const bool mouse_in = MouseIn(frame);

    // 11. Continuous control.
    if (!question_open && st.scale > 0.0f) {
        if (st.three_d) {
            if (map_3d != 2) {
                const QmMapArt::ObliqueView view = QmMapArt::ViewOf(static_cast<std::int32_t>(st.direction));
                st.yaw = view.yaw;
                st.pitch = view.tilt;
            } else {
                auto clamp_pitch = [](float p) { return p < 0.35f ? 0.35f : std::min(p, 1.5707f); };
                st.pitch = clamp_pitch(st.pitch - 0.9f * (pad.right[3] - pad.right[2]) * dt);
                st.yaw += 1.8f * ((pad.right[1] - pad.right[0]) + (HeldValue(SDLK_x) - HeldValue(SDLK_z))) * dt;
                if (mouse_in && ImGui::IsMouseDragging(1)) {
                    st.pitch = clamp_pitch(st.pitch + 0.004f * io.MouseDelta.y);
                    st.yaw += 0.006f * io.MouseDelta.x;
                }
            }
        }
        G::View v = CurrentView();
        const qmcoop_map_lamp* near = nullptr;
        float near_d = 56.0f * s;
        G::Point near_at{};
        for (int i = 0; i < lamp_count; ++i) {
            const qmcoop_map_lamp& lamp = view.lamps[i];
            if (lamp.lit == 0 || m.charts.count(lamp.map) == 0) {
                continue;
            }
            if (const auto at = G::At(v, frame, lamp.map, lamp.position[0], lamp.third, lamp.position[1])) {
                const float d = std::hypot(at->x - fc.x, at->y - fc.y);
                if (d < near_d) {
                    near_d = d;
                    near = &lamp;
                    near_at = *at;
                }
            }
        }
        const float mx = (NavValue(ImGuiNavInput_LStickRight) - NavValue(ImGuiNavInput_LStickLeft)) +
                         (HeldValue(SDLK_d) - HeldValue(SDLK_a));
        const float my = (NavValue(ImGuiNavInput_LStickDown) - NavValue(ImGuiNavInput_LStickUp)) +
                         (HeldValue(SDLK_s) - HeldValue(SDLK_w));
        if (std::fabs(mx) > 0.15f || std::fabs(my) > 0.15f) {
            const float k = 700.0f * s * dt * (near != nullptr ? 0.55f : 1.0f);
            AddToCentre(st, G::ScreenToWorld(v, mx * k, my * k));
        } else if (near != nullptr && !io.MouseDown[0]) {
            const float k = std::min(1.0f, 10.0f * dt);
            AddToCentre(st, G::ScreenToWorld(v, (near_at.x - fc.x) * k, (near_at.y - fc.y) * k));
        }
        v = CurrentView();
        if (mouse_in && ImGui::IsMouseDragging(0)) {
            AddToCentre(st, G::ScreenToWorld(v, -io.MouseDelta.x, -io.MouseDelta.y));
        }
        float z = free_turning ? 1.0f : std::exp2(-1.6f * (pad.right[3] - pad.right[2]) * dt);
        if (io.NavInputs[ImGuiNavInput_TweakFast] > 0.0f || Held(SDLK_EQUALS)) {
            z *= std::exp2(1.5f * dt);
        }
        if (io.NavInputs[ImGuiNavInput_TweakSlow] > 0.0f || Held(SDLK_MINUS)) {
            z /= std::exp2(1.5f * dt);
        }
        if (mouse_in && io.MouseWheel != 0.0f && std::isfinite(io.MouseWheel)) {
            z *= std::pow(1.25f, std::clamp(io.MouseWheel, -20.0f, 20.0f));
        }
        st.scale = G::ClampScale(st.scale * z, s);
        if (const auto extent = G::Extent(charts)) {
            st.centre_x = std::clamp(st.centre_x, extent->min_x, extent->max_x);
            st.centre_z = std::clamp(st.centre_z, extent->min_y, extent->max_y);
        }
        const float t = G::TopAt(charts, st.centre_x, st.centre_z);
        if (!std::isnan(t)) {
            st.height_ref =
                std::isnan(st.height_ref) ? t : st.height_ref + std::min(1.0f, 4.0f * dt) * (t - st.height_ref);
        }
        const auto shown = std::find_if(charts.begin(), charts.end(),
                                        [&](const G::PlacedChart& c) { return c.map == st.area; });
        if (shown == charts.end() || !G::OpaqueAt(*shown, st.centre_x, st.centre_z)) {
            for (const G::PlacedChart& c : charts) {
                if (c.map != st.area && G::OpaqueAt(c, st.centre_x, st.centre_z)) {
                    st.area = c.map;
                    st.row = 0;
                    break;
                }
            }
        }
    }

    // 12. Actions.
    if (!question_open) {
        const G::View v = CurrentView();
        if (settings.team_pings.load()) {
            std::optional<G::Point> at;
            if (ImGui::IsMouseReleased(1) && mouse_in &&
                io.MouseDragMaxDistanceSqr[1] < (6.0f * s) * (6.0f * s)) {
                at = G::Point{mouse.x, mouse.y};
            } else if (Nav(ImGuiNavInput_Menu)) {
                at = st.cursor[0] >= 0.0f ? G::Point{st.cursor[0], st.cursor[1]} : fc;
            }
            const std::optional<G::Point> offset = at ? G::ScreenToWorld(v, at->x - fc.x, at->y - fc.y) : std::nullopt;
            if (offset) {
                const float px = st.centre_x + offset->x;
                const float pz = st.centre_z + offset->y;
                std::vector<qmcoop_ping_area> records;
                for (const G::PlacedChart& c : charts) {
                    const G::Offset o = G::PlacementOffset(c.map);
                    const QmMapArt::Chart& ch = *c.chart;
                    records.push_back({c.map, ch.origin_x + o.dx,
                                       ch.origin_x + static_cast<float>(ch.width) / ch.scale + o.dx,
                                       ch.origin_z - static_cast<float>(ch.height) / ch.scale + o.dz,
                                       ch.origin_z + o.dz, o.dx, o.dz});
                }
                float h = G::TopAt(charts, px, pz);
                if (std::isnan(h)) {
                    h = view.has_mark_a != 0 && std::isfinite(view.mark_a[1]) ? view.mark_a[1] : 0.0f;
                }
                if (qmcoop_ping_map(records.data(), static_cast<std::int32_t>(records.size()), st.area, px, pz, h) ==
                    0) {
                    std::printf("Map: no area under the ping at (%.1f, %.1f)\n", px, pz);
                    std::fflush(stdout);
                }
            }
        }
        if ((pad.pressed[St::MapPadState::Start] || Letter(SDLK_c)) && view.has_mark_a != 0 && view.map != 0) {
            CentreOn(st, view.map, view.mark_a[0], view.mark_a[2]);
        }
        if ((pad.pressed[St::MapPadState::RightStick] || Letter(SDLK_f)) && view.has_mark_a != 0) {
            st.floor_mode = std::isnan(m.drawn_floors) ? 2 : 1;
        }
        if (pad.pressed[St::MapPadState::LeftStick] || Letter(SDLK_v)) {
            if (map_3d == 0 && !st.three_d) {
                SetStatus(st,
                          Tr("Turn on the 3D map in the settings (Insert, Display)",
                             "Включите 3D-карту в настройках (Insert, Изображение)"),
                          now);
            } else {
                st.three_d = m.three_d_kept = !st.three_d;
                std::printf("Map: %s view\n", st.three_d ? "3D" : "flat");
                std::fflush(stdout);
            }
        }
        if ((Nav(ImGuiNavInput_Input) || Key(ImGuiKey_Tab, false)) && !charts.empty()) {
            if (const auto extent = G::Extent(charts)) {
                const float ex = std::max(1.0f, extent->Width());
                const float ez = std::max(1.0f, extent->Height());
                st.scale = std::max(0.05f * s, 0.95f * std::min(frame.Width() / ex, frame.Height() / ez));
                st.scale = G::ClampScale(st.scale, s);
                st.centre_x = (extent->min_x + extent->max_x) / 2.0f;
                st.centre_z = (extent->min_y + extent->max_y) / 2.0f;
            }
        }
        if (!lamps.empty() && (up || down || left || right)) {
            st.row = std::clamp(st.row + (down || right ? 1 : -1), 0, static_cast<int>(lamps.size()) - 1);
            const qmcoop_map_lamp& lamp = *lamps[static_cast<std::size_t>(st.row)];
            CentreOn(st, lamp.map, lamp.position[0], lamp.third);
            st.cursor[0] = fc.x;
            st.cursor[1] = fc.y;
        }
        st.cursor[0] = fc.x;
        st.cursor[1] = fc.y;
        if (mouse_in) {
            if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) {
                m.mouse_moved_at = now;
            }
            if (now - m.mouse_moved_at < 2.0) {
                st.cursor[0] = mouse.x;
                st.cursor[1] = mouse.y;
            }
        }
        const G::View after = CurrentView();
        st.hovered = 0;
        float best = 30.0f * s;
        for (int i = 0; i < lamp_count; ++i) {
            const qmcoop_map_lamp& lamp = view.lamps[i];
            if (lamp.lit == 0 || m.charts.count(lamp.map) == 0) {
                continue;
            }
            if (const auto at = G::At(after, frame, lamp.map, lamp.position[0], lamp.third, lamp.position[1])) {
                const float d = std::hypot(at->x - st.cursor[0], at->y - st.cursor[1]);
                if (d < best) {
                    best = d;
                    st.hovered = lamp.id;
                }
            }
        }
        const bool clicked = ImGui::IsMouseClicked(0) && mouse_in;
        if ((clicked || confirm) && st.hovered != 0) {
            Ask(st, st.hovered);
        } else if (confirm && !lamps.empty()) {
            Ask(st, lamps[static_cast<std::size_t>(st.row)]->id);
        }
    }

    // 13. The map frame.
    MenuArt::Nine(list, MenuArt::Panel, {frame.min_x - 14.0f * s, frame.min_y - 14.0f * s},
                  {frame.max_x + 14.0f * s, frame.max_y + 14.0f * s}, 14.0f, 12.0f * s, 0.95f);
    list->AddRectFilled(ImVec2{frame.min_x, frame.min_y}, ImVec2{frame.max_x, frame.max_y},
                        Rgba(0.045f, 0.04f, 0.035f, 0.92f));
    list->PushClipRect(ImVec2{frame.min_x, frame.min_y}, ImVec2{frame.max_x, frame.max_y}, true);
    m.name_boxes.clear();
    if (has_chart && st.scale > 0.0f) {
        DrawPicture(list, frame, lamps, pulse);
    } else {
        const float size = 24.0f * s;
        if (st.area != 0 && QmMapCharts::Failed(st.area)) {
            CentredText(list, menu_font, size, fc.x, fc.y - size / 2.0f, Grey(1.0f),
                        Tr("No map of this place", "Для этого места нет карты"));
        } else {
            std::string text = Tr("Charting the area", "Составляется карта");
            const int dots = static_cast<int>(2.0 * now) % 4;
            text.append(static_cast<std::size_t>(std::max(dots, 0)), '.');
            CentredText(list, menu_font, size, fc.x, fc.y - size / 2.0f, Parchment(0.85f), text);
        }
    }
    list->PopClipRect();
    MenuArt::Vignette(list, {frame.min_x, frame.min_y}, {frame.max_x, frame.max_y}, 0.35f);

    // 14. Lists: lamps, then hunters.
    const float width = 430.0f * s;
    Text(list, menu_font, 22.0f * s, x0, frame.min_y, Of(Ui::accent, 1.0f), Tr("Lamps", "Лампы"));
    Ui::ListRule(list, x0, x0 + width, frame.min_y + 34.0f * s);
    float y = frame.min_y + 46.0f * s;
    if (lamps.empty()) {
        Text(list, menu_font, 19.0f * s, x0 + 8.0f * s, y + 8.0f * s, Grey(1.0f),
             Tr("No lamp lit here", "Здесь нет зажжённых ламп"));
        y += 40.0f * s;
    }
    for (std::size_t i = 0; i < lamps.size() && y + 40.0f * s < frame.max_y - 150.0f * s; ++i, y += 40.0f * s) {
        const ImVec2 a{x0 - 6.0f * s, y - 2.0f * s};
        const ImVec2 b{x0 + 434.0f * s, y + 36.0f * s};
        MenuArt::Nine(list, MenuArt::Plate, {a.x, a.y}, {b.x, b.y}, 10.0f, 6.0f * s, 0.8f);
        ImGui::SetCursorScreenPos(a);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("##lamp", ImVec2{b.x - a.x, b.y - a.y}) && !question_open) {
            st.row = static_cast<int>(i);
            Ask(st, lamps[i]->id);
        } else if (ImGui::IsItemHovered() && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
            st.row = static_cast<int>(i);
        }
        ImGui::PopID();
        const bool selected = static_cast<int>(i) == st.row;
        if (selected) {
            list->AddRectFilled(ImVec2{a.x + 2.0f * s, a.y + 2.0f * s}, ImVec2{b.x - 2.0f * s, b.y - 2.0f * s},
                                Of(Ui::accent, 0.1f));
            list->AddRect(ImVec2{a.x + 2.0f * s, a.y + 2.0f * s}, ImVec2{b.x - 2.0f * s, b.y - 2.0f * s},
                          Of(Ui::accent, 0.9f), 0.0f, 0, 1.5f * s);
        }
        LampMark(list, {x0 + 14.0f * s, y + 16.0f * s}, !selected, 0.0f);
        const std::string name = Ui::Fit(menu_font, 19.0f * s, Ui::ValidUtf8(QmMapCharts::LampName(lamps[i]->name)),
                                         390.0f * s);
        Text(list, menu_font, 19.0f * s, x0 + 34.0f * s, y + 8.0f * s,
             selected ? Of(Ui::accent_bright, 1.0f) : Parchment(1.0f), name);
    }
    const int members = std::clamp(view.member_count, 0, static_cast<int>(std::size(view.members)));
    last_layout.where.clear();
    if (members > 0) {
        y += 18.0f * s;
        Text(list, menu_font, 22.0f * s, x0, y, Of(Ui::accent, 1.0f), Tr("Hunters", "Охотники"));
        Ui::ListRule(list, x0, x0 + width, y + 34.0f * s);
        y += 46.0f * s;
        for (int i = 0; i < members && y + 40.0f * s < frame.max_y; ++i, y += 40.0f * s) {
            const qmcoop_map_member& member = view.members[i];
            MemberMark(list, {x0 + 14.0f * s, y + 10.0f * s}, i, false);
            const std::string short_name =
                Ui::ValidUtf8(std::string_view(member.name, strnlen(member.name, sizeof(member.name))));
            const float size = 18.0f * s;
            Text(list, menu_font, size, x0 + 38.0f * s, y + s, Parchment(1.0f),
                 Ui::Fit(menu_font, size, short_name.empty() ? Tr("Hunter", "Охотник") : short_name, 0.45f * width));
            const std::string where = Ui::Fit(
                menu_font, size, member.map == 0 ? std::string(Tr("Away", "Не в мире")) : AreaName(member.map),
                0.5f * width);
            last_layout.where.push_back(where);
            Text(list, menu_font, size, x0 + width - Ui::TextWidth(menu_font, size, where), y + s,
                 member.map != 0 && member.map == view.map ? Ivory(0.95f) : Grey(1.0f), where);
        }
    }

    // 15. Footer: the status or the key guide.
    last_layout.status.clear();
    if (!st.status.empty() && now < st.status_until) {
        last_layout.status = st.status;
        CentredText(list, menu_font, 20.0f * s, f.C, frame.max_y + 8.0f * s, IM_COL32(220, 150, 110, 255), st.status);
    } else {
        std::vector<Ui::Keys::Hint> hints;
        hints.push_back({"L1 R1", "Q E", Tr("Area", "Область")});
        hints.push_back({"LS", "WASD", Tr("Move", "Сдвиг")});
        hints.push_back({free_turning ? "L2 R2" : "RS", "- =", Tr("Zoom", "Масштаб")});
        if (free_turning) {
            hints.push_back({"RS", "Z X", Tr("Turn", "Поворот")});
        }
        hints.push_back({"Options", "C", Tr("You", "Вы")});
        hints.push_back({"Square", "RMB", Tr("Ping", "Метка")});
        hints.push_back({"Triangle", "Tab", Tr("Whole map", "Вся карта")});
        hints.push_back({"R3", "F", std::isnan(m.drawn_floors) ? Tr("Floors", "Этажи") : Tr("Roofs", "Крыши")});
        if (st.three_d) {
            hints.push_back({"L3", "V", Tr("Flat", "Плоско")});
        } else if (map_3d != 0) {
            hints.push_back({"L3", "V", "3D"});
        }
        hints.push_back({"Cross", "Enter", Tr("Travel", "В путь")});
        hints.push_back({"Circle", "Esc", Tr("Close", "Закрыть")});
        Ui::Keys::Guide(list, hints, f.L + 40.0f * s, f.R - 40.0f * s, f.B - 46.0f * s);
        last_layout.guide.clear();
        for (const Ui::Keys::Hint& h : hints) {
            last_layout.guide.emplace_back(h.label);
        }
    }

    // 16. The travel question.
    if (st.asked != 0) {
        if (question_open && (up || down || left || right)) {
            st.travel_focused = !st.travel_focused;
        }
        const qmcoop_map_lamp* lamp = LampById(view, st.asked);
        if (lamp == nullptr) {
            st.asked = 0;
        } else {
            ImDrawList* top = ImGui::GetForegroundDrawList();
            top->AddRectFilled(ImVec2{0, 0}, ImVec2{f.W, f.H}, Rgba(0, 0, 0, 0.45f));
            const Ui::Vec2 cmin{f.W / 2.0f - 320.0f * s, f.H / 2.0f - 115.0f * s};
            const Ui::Vec2 cmax{f.W / 2.0f + 320.0f * s, f.H / 2.0f + 115.0f * s};
            Ui::HunterCard(top, cmin, cmax, false, 1.0f);
            CentredText(top, menu_font, 24.0f * s, f.W / 2.0f, cmin.y + 44.0f * s, Of(Ui::accent_bright, 1.0f),
                        Ui::ValidUtf8(QmMapCharts::LampName(lamp->name)));
            CentredText(top, menu_font, 20.0f * s, f.W / 2.0f, cmin.y + 80.0f * s, Parchment(1.0f),
                        Tr("Travel to this lamp?", "Отправиться к этой лампе?"));
            Ui::Divider(top, cmin.x + 40.0f * s, cmax.x - 40.0f * s, cmin.y + 122.0f * s, 0.7f);
            bool travel = question_open && confirm && st.travel_focused;
            stay = stay || (question_open && confirm && !st.travel_focused);
            const float bw = 200.0f * s, bh = 48.0f * s, gap = 30.0f * s;
            const float bx = f.W / 2.0f - (2.0f * bw + gap) / 2.0f;
            const float by = cmin.y + 146.0f * s;
            const char* labels[2] = {Tr("Travel", "В путь"), Tr("Stay", "Остаться")};
            for (int i = 0; i < 2; ++i) {
                const ImVec2 a{bx + static_cast<float>(i) * (bw + gap), by};
                const ImVec2 b{a.x + bw, a.y + bh};
                MenuArt::Nine(top, MenuArt::Plate, {a.x, a.y}, {b.x, b.y}, 12.0f, 9.0f * s, 1.0f);
                ImGui::SetCursorScreenPos(a);
                ImGui::PushID(i);
                const bool pressed = ImGui::InvisibleButton("##ask", ImVec2{bw, bh});
                if (ImGui::IsItemHovered() && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
                    st.travel_focused = i == 0;
                }
                if (pressed) {
                    st.travel_focused = i == 0;
                    (i == 0 ? travel : stay) = true;
                }
                ImGui::PopID();
                const bool focused = st.travel_focused == (i == 0);
                if (focused) {
                    top->AddRect(ImVec2{a.x + 2.0f * s, a.y + 2.0f * s}, ImVec2{b.x - 2.0f * s, b.y - 2.0f * s},
                                 Of(Ui::accent, 0.9f), 0.0f, 0, 1.5f * s);
                }
                const float size = 22.0f * s;
                CentredText(top, menu_font, size, (a.x + b.x) / 2.0f, a.y + (bh - size) / 2.0f,
                            focused ? Of(Ui::accent_bright, 1.0f) : Parchment(1.0f), labels[i]);
            }
            if (travel && st.travel_focused) {
                const std::int32_t check = view.travel_check;
                const std::int32_t id = st.asked;
                st.asked = 0;
                if (check == 0) {
                    qmcoop_map_travel(id);
                    qmcoop_map_menu(0);
                } else {
                    SetStatus(st, TravelRefusal(check), now);
                }
            } else if (stay) {
                st.asked = 0;
            }
        }
    }

    last_layout.frame = frame;
    last_layout.list_x = x0;
    last_layout.list_top = frame.min_y;
    last_layout.title_top = f.T + 30.0f * s;
    last_layout.title_left = title_left;
    last_layout.title_right = title_left + title_w;
    last_layout.title = title;
    last_layout.footer_top = frame.max_y + 8.0f * s;
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

} // namespace QmRevuzada::Map
