// The co-op overlay's frame: fonts, the per-frame poll of the co-op views,
// the routing of window events into the GUI or to the co-op actions, and the
// flags that tell the port overlay when a co-op screen holds the game.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <SDL.h>
#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/map_screen.h"
#include "gpu/ui/coop_overlay/serif_font_data.h"
#include "gpu/ui/coop_overlay/team_screen.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/input_adapter.h"
#include "gpu/ui/map_charts.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "runtime/pad/coop_pad.h"

namespace QmRevuzadaUi::State {
// The object is built on the first call, so other static objects may use it without depending on
// the order of start-up.
Frame& Ui() {
    static Frame frame;
    return frame;
}
// Each use defines an accessor to one instance shared by its callers and built on the first call.
// The instances have no lock of their own; what other threads may ask is published through the
// atomics below.
#define QM_COOP_STATE(Type, Name) \
    Type& Name() {                \
        static Type state;        \
        return state;             \
    }
QM_COOP_STATE(FreeCameraState, FreeCamera)
QM_COOP_STATE(PartyState, Party)
QM_COOP_STATE(PingsState, Pings)
QM_COOP_STATE(CompassState, Compass)
QM_COOP_STATE(SkipVoteState, SkipVote)
QM_COOP_STATE(InvasionState, Invasion)
QM_COOP_STATE(TeamTravelState, TeamTravel)
QM_COOP_STATE(DuelBannerState, DuelBanner)
QM_COOP_STATE(TeamState, Team)
QM_COOP_STATE(JoiningState, Joining)
QM_COOP_STATE(MapState, Map)
QM_COOP_STATE(MenuArtState, MenuArt)
QM_COOP_STATE(CoopArtState, CoopArt)
#undef QM_COOP_STATE

void ForgetArt(bool retire_pictures) {
    // With true, each texture id is handed to RetirePicture before the records are wiped. With
    // false, as Ready calls it, the ids are dropped without being retired and the list of dying
    // pictures is emptied as well. Both ways end in the same blank state, so a picture record
    // added to one of these states needs a place in the first branch and in the reset below.
    if (retire_pictures) {
        for (const Picture& picture : MenuArt().textures) {
            RetirePicture(picture.id);
        }
        RetirePicture(CoopArt().texture.id);
        RetirePicture(Party().icons.id);
        RetirePicture(Party().gauge.id);
        for (CompassState::Portrait& portrait : Compass().portraits) {
            RetirePicture(portrait.texture.id);
        }
        for (CompassState::Portrait& portrait : Map().portraits) {
            RetirePicture(portrait.texture.id);
        }
        // Charts and sides have the same shape, so one loop over two pointers serves both.
        for (auto* pictures : {&Map().charts, &Map().sides}) {
            for (const auto& [map, chart] : *pictures) {
                RetirePicture(chart.texture.id);
            }
        }
    } else {
        Map().dying.clear();
    }
    Map().charts.clear();
    Map().sides.clear();
    Map().portraits = {};
    // NaN equals no number, itself included, so no floor value can pass for the one already drawn.
    Map().drawn_floors = std::numeric_limits<float>::quiet_NaN();
    MenuArt() = MenuArtState{};
    CoopArt() = CoopArtState{};
    Party().gauge_tried = false;
    Party().icons = {};
    Party().gauge = {};
    Compass().portraits = {};
}

std::atomic<bool>& LoadingCoverFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {
// Copies of the screen states that can be read without touching the state objects.
// UpdateInputFlags is their only writer, so they are as old as its last call.
std::atomic<bool> coop_holds_game{false};
std::atomic<bool> coop_takes_events{false};
std::atomic<bool> coop_team_open{false};
std::atomic<bool> coop_map_open{false};
std::atomic<bool> coop_map_available{false};
} // namespace

void UpdateInputFlags() {
    // A team travel view with kind 0 is a notice without a question and takes no input.
    const bool question = TeamTravel().shown && TeamTravel().view.kind != 0;
    coop_takes_events.store(Map().open || Team().open || question);
    // Joining holds the game but is missing from the line above: the game waits while events are
    // not taken for the GUI. The stores are separate, so a reader on another thread may briefly
    // see a mix of old and new values.
    coop_holds_game.store(Joining().open || Team().open || Map().open || question);
    coop_team_open.store(Team().open);
    coop_map_open.store(Map().open);
    // The `open` of the map's view is distinct from the `open` of the screen: it tells that the
    // map may be opened, and the M key depends on it.
    coop_map_available.store(Map().view.open != 0);
}

bool TeamOpenFlag() {
    return coop_team_open.load();
}
bool MapOpenFlag() {
    return coop_map_open.load();
}
bool MapAvailableFlag() {
    return coop_map_available.load();
}

bool HoldsGameFlag() {
    return coop_holds_game.load();
}
bool TakesEventsFlag() {
    return coop_takes_events.load();
}

namespace {
// Null until SetClock is called, and null again if it is given null; GuiTime then falls back to
// the GUI's own time.
std::atomic<Clock> gui_clock{nullptr};
} // namespace

void SetClock(Clock clock) {
    gui_clock.store(clock);
}

double GuiTime() {
    if (const Clock clock = gui_clock.load()) {
        return clock();
    }
    // ImGui::GetTime needs a current context, so without one the time is 0.
    return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0;
}

bool DuelBannerShowing(double now) {
    const DuelBannerState& d = DuelBanner();
    // A banner shown at 10.0 stays until just before 14.5. The first test hides it if the clock
    // has gone back behind its start.
    return now >= d.shown_at && now - d.shown_at < 4.5;
}
} // namespace QmRevuzadaUi::State

namespace QmRevuzada::QmPrompts {
namespace {
// The glyph set of the device last pressed: 2 for keyboard and mouse, otherwise what GlyphSetOfPad
// gives.
std::atomic<int> coop_prompts_shown{0};
}
int Shown() {
    return coop_prompts_shown.load();
}
void SetShown(int set) {
    coop_prompts_shown.exchange(set);
}
} // namespace QmRevuzada::QmPrompts

namespace QmRevuzadaUi {
namespace {

namespace St = State;

float CoopPixelDensity(SDL_Window* window) {
    if (window == nullptr) {
        return 1.0f;
    }
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    // A window 1280 units wide with 2560 pixels gives 2. A width of 0 on either side falls back to
    // 1, because a density of 0 would pull each mouse position to the corner.
    const float density = w > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 0.0f;
    return density > 0.0f ? density : 1.0f;
}

QmOverlay::InputAdapter& CoopInput() {
    return QmOverlay::Detail::St().input;
}

/// Gives the GUI the mouse position of the window with the mouse focus.
void SyncMouse() {
    // Needed when a screen opens: until then motion events went to the game, so the GUI's position
    // is out of date and the first click could land elsewhere. Without a focused window the old
    // position stays.
    SDL_Window* window = SDL_GetMouseFocus();
    if (window == nullptr) {
        return;
    }
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    // SDL gives the position in window units while the GUI works in pixels, hence the factor.
    const float k = CoopPixelDensity(window);
    CoopInput().MousePos(static_cast<float>(x) * k, static_cast<float>(y) * k);
}

/// The glyph set of a pad type: 1 Xbox, 0 PlayStation, 3 Nintendo, 0 others.
int GlyphSetOfPad(SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
        return 1;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return 3;
    default:
        return 0;
    }
}

} // namespace

/// The GUI key index of a mapped SDL key, or -1. Letters and the minus and
/// equals keys, which this GUI version has no key for, sit after the
/// adapter's modifiers.
int CoopGuiKey(std::int32_t key) {
    switch (key) {
    case SDLK_BACKSPACE: return ImGuiKey_Backspace;
    case SDLK_TAB: return ImGuiKey_Tab;
    case SDLK_RETURN: return ImGuiKey_Enter;
    case SDLK_ESCAPE: return ImGuiKey_Escape;
    case SDLK_SPACE: return ImGuiKey_Space;
    case SDLK_DELETE: return ImGuiKey_Delete;
    case SDLK_HOME: return ImGuiKey_Home;
    case SDLK_PAGEUP: return ImGuiKey_PageUp;
    case SDLK_END: return ImGuiKey_End;
    case SDLK_PAGEDOWN: return ImGuiKey_PageDown;
    case SDLK_LEFT: return ImGuiKey_LeftArrow;
    case SDLK_RIGHT: return ImGuiKey_RightArrow;
    case SDLK_UP: return ImGuiKey_UpArrow;
    case SDLK_DOWN: return ImGuiKey_DownArrow;
    case SDLK_KP_ENTER: return ImGuiKey_KeyPadEnter;
    case SDLK_a: return ImGuiKey_A;
    case SDLK_c: return ImGuiKey_C;
    case SDLK_v: return ImGuiKey_V;
    case SDLK_x: return ImGuiKey_X;
    case SDLK_z: return ImGuiKey_Z;
    case SDLK_LCTRL: return QmOverlay::InputKey::LeftCtrl;
    case SDLK_RCTRL: return QmOverlay::InputKey::RightCtrl;
    case SDLK_LSHIFT: return QmOverlay::InputKey::LeftShift;
    case SDLK_RSHIFT: return QmOverlay::InputKey::RightShift;
    case SDLK_LALT: return QmOverlay::InputKey::LeftAlt;
    case SDLK_RALT: return QmOverlay::InputKey::RightAlt;
    // These indices follow directly after the modifiers and must stay distinct, since a screen can
    // ask for such a key only by its number. A new key goes after Count + 8.
    case SDLK_MINUS: return QmOverlay::InputKey::Count;
    case SDLK_EQUALS: return QmOverlay::InputKey::Count + 1;
    case SDLK_d: return QmOverlay::InputKey::Count + 2;
    case SDLK_e: return QmOverlay::InputKey::Count + 3;
    case SDLK_f: return QmOverlay::InputKey::Count + 4;
    case SDLK_m: return QmOverlay::InputKey::Count + 5;
    case SDLK_q: return QmOverlay::InputKey::Count + 6;
    case SDLK_s: return QmOverlay::InputKey::Count + 7;
    case SDLK_w: return QmOverlay::InputKey::Count + 8;
    // HandleEvent gives the GUI nothing for such a key, yet still takes the event while a screen
    // is open.
    default: return -1;
    }
}

/// The GUI navigation input of a mapped pad button, or -1.
int CoopPadInput(std::uint8_t button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return ImGuiNavInput_Activate;
    case SDL_CONTROLLER_BUTTON_B: return ImGuiNavInput_Cancel;
    case SDL_CONTROLLER_BUTTON_X: return ImGuiNavInput_Menu;
    case SDL_CONTROLLER_BUTTON_Y: return ImGuiNavInput_Input;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return ImGuiNavInput_FocusPrev;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return ImGuiNavInput_FocusNext;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return ImGuiNavInput_DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return ImGuiNavInput_DpadRight;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ImGuiNavInput_DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ImGuiNavInput_DpadDown;
    // Back, Start, the sticks and the touchpad have no navigation role in
    // this GUI version: taken, nothing given.
    case SDL_CONTROLLER_BUTTON_BACK:
    case SDL_CONTROLLER_BUTTON_START:
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
    // COUNT is not negative, so these buttons pass HandleEvent's test for unmapped ones and can be
    // noted for the map screen. A second test against COUNT then keeps them from the navigation
    // inputs.
    case SDL_CONTROLLER_BUTTON_TOUCHPAD: return ImGuiNavInput_COUNT;
    default: return -1;
    }
}

void AddFonts() {
    ImGuiIO& io = ImGui::GetIO();
    // The first font already in the atlas becomes the sans font, so the caller must have added it
    // before. With an empty atlas it is null.
    ImFont* sans = io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr;
    const std::span<const unsigned char> serif = SerifFont();
    ImFontConfig config;
    // The bytes belong to SerifFont, not to the atlas, which would otherwise try to free them.
    // They must outlive the atlas. The const_cast below is there only because the call takes a
    // plain pointer.
    config.FontDataOwnedByAtlas = false;
    ImFont* serif_font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(serif.data()),
                                                        static_cast<int>(serif.size()), 21.0f, &config);
    St::Ui().sans_font = sans;
    St::Ui().serif_font = serif_font;
    Ui::SetFonts(sans, serif_font);
}

void Ready() {
    // Nothing is retired here. The art is forgotten before `initialized` lets Visible and
    // HandleEvent work with it.
    St::ForgetArt(false);
    St::Ui().initialized = true;
    // The glyph set is chosen now rather than at the first key guide, so that
    // an unusable QM_ICONS_SET is said at start.
    (void)::Ui::Keys::GlyphSet();
}

bool Visible() {
    // More than a question: each call polls the co-op views and rewrites the states that Draw and
    // HandleEvent rely on. Settings go out first, views come in, and the flags are published last.
    QmCoopSettings::Values& settings = QmCoopSettings::Get();
    qmcoop_set_free_camera(settings.free_camera.load() ? 1 : 0);
    St::Frame& ui = St::Ui();
    // Before Ready each panel and screen is marked closed and the flags are published all the
    // same, so a stale flag cannot keep holding the game or swallowing events.
    if (!ui.initialized) {
        St::FreeCamera().flying = false;
        St::Party().shown = St::Party().rot_shown = false;
        St::Pings().shown = St::Compass().shown = St::SkipVote().shown = false;
        St::Invasion().shown = St::TeamTravel().shown = false;
        St::Team().open = false;
        Team::NoteOpen(false, St::Team().was_open);
        St::Joining().open = false;
        St::LoadingCoverFlag().exchange(false);
        St::Map().was_open = St::Map().open;
        St::Map().open = false;
        St::UpdateInputFlags();
        return false;
    }
    St::FreeCamera().flying = qmcoop_free_camera_on() != 0;
    St::Party().shown = qmcoop_party_panel(&St::Party().panel) != 0;

    const bool pings_on = settings.team_pings.load();
    qmcoop_set_team_pings(pings_on ? 1 : 0);
    St::PingsState& pings = St::Pings();
    // With the setting off the view is not read at all, so the old pings are cleared below; other
    // code that looks at the view then finds none.
    pings.shown = pings_on && qmcoop_pings_view(&pings.view) != 0;
    if (!pings.shown) {
        pings.view = {};
    }
    // The loops use this count as an index limit, so it is held to the four entries here.
    pings.view.count = std::clamp(pings.view.count, 0, 4);

    St::CompassState& compass = St::Compass();
    const bool compass_on = settings.compass.load();
    compass.shown = compass_on && qmcoop_compass_view(&compass.view) != 0;
    compass.view.count = std::clamp(compass.view.count, 0, 4);
    // Blanking the stain makes both the test below and the drawing treat it as absent, without
    // either knowing the setting.
    if (!settings.bloodstains.load()) {
        compass.view.stain = {};
    }
    // A compass with no member and no stain to point at stays hidden, unless the pings below bring
    // it back.
    compass.shown = compass.shown && (compass.view.count > 0 || compass.view.stain.present != 0);
    // Pings alone can bring up the compass when at least one of them is on the strip. The drawing
    // code takes the heading from the compass view, so a blank view is given the pings' heading;
    // blanking it also removes markers left from an earlier poll.
    if (compass_on && !compass.shown && pings.shown && pings.view.has_heading != 0) {
        bool on_strip = false;
        for (int i = 0; i < pings.view.count; ++i) {
            on_strip = on_strip || pings.view.pings[i].on_strip != 0;
        }
        if (on_strip) {
            compass.view = {};
            compass.view.heading = pings.view.heading;
            compass.shown = true;
        }
    }

    St::SkipVoteState& vote = St::SkipVote();
    vote.shown = qmcoop_cutscene_vote(&vote.want, &vote.watching) != 0;
    St::Invasion().shown = qmcoop_invasion_view(&St::Invasion().view) != 0;
    St::Party().rot_shown = qmcoop_rot_view(&St::Party().rot) != 0;
    // As with the pings, a count is cut to the limit its users expect: five for the rot view, four
    // for the party panel.
    St::Party().rot.count = std::clamp(St::Party().rot.count, 0, 5);
    St::Party().panel.count = std::clamp(St::Party().panel.count, 0, 4);

    St::TeamTravelState& travel = St::TeamTravel();
    // Both old values must be read before the view is overwritten, as the two comparisons below
    // depend on them.
    const bool question_before = travel.shown && travel.view.kind != 0;
    const int32_t kind_before = travel.view.kind;
    travel.shown = qmcoop_team_travel_view(&travel.view) != 0;
    if (!travel.shown) {
        // Clearing sets the kind to 0, so a later question of the same kind counts as new again.
        travel.view = {};
    }
    // A different question starts with yes selected and its seen count at 0, so an answer half
    // made for the last one does not carry over.
    if (travel.view.kind != kind_before) {
        travel.yes = true;
        travel.question_seen = 0;
    }
    // A question makes the GUI take the mouse, which it did not follow while the game had it.
    if (!question_before && travel.shown && travel.view.kind != 0) {
        SyncMouse();
    }

    St::DuelBannerState& duel = St::DuelBanner();
    int32_t kind = 0, team = 0;
    uint32_t serial = 0;
    qmcoop_duel_banner(&kind, &team, &serial);
    // The serial tells a new banner from the one already handled. If the first poll finds serial
    // 5, it is recorded but not shown, as that banner may be old; serial 6 is then shown. Serial 1
    // on the first poll is shown at once.
    if (serial != duel.serial_seen) {
        const bool seen_before = duel.serial_seen != 0;
        duel.serial_seen = serial;
        if (kind != 0 && (serial < 2 || seen_before || duel.shown_at >= 0.0)) {
            duel.kind = kind;
            duel.team = team;
            duel.shown_at = St::GuiTime();
        }
    }

    St::TeamState& team_screen = St::Team();
    // Saved before the new value is read, so that the step from shut to open can be seen further
    // down. The map does the same.
    team_screen.was_open = team_screen.open;
    // The screen counts as open only when the lobby could be read too, so it is not drawn from an
    // unfilled lobby.
    team_screen.open = qmcoop_team_screen() != 0 && qmcoop_lobby_view(&team_screen.lobby) != 0;
    Team::NoteOpen(team_screen.open, team_screen.was_open);

    St::JoiningState& joining = St::Joining();
    joining.open = qmcoop_team_load_view(&joining.load) != 0;
    joining.load.count = std::clamp(joining.load.count, 0, 5);
    St::LoadingCoverFlag().exchange(joining.open);

    St::MapState& map = St::Map();
    map.was_open = map.open;
    map.open = qmcoop_map_screen() != 0;
    // Includes the first poll after closing, so the view is read once more in its shut state.
    bool read = map.open || map.was_open;
    if (!read) {
        ++map.shut_reads;
        // While the map is shut its view is read on every 120th poll only, about every two seconds
        // at 60 frames per second. That is enough to keep the flag for the M key current.
        read = map.shut_reads % 120 == 0;
    }
    if (read) {
        qmcoop_map_view(&map.view, map.open ? 1 : 0);
        ++map.view_reads;
        // The three counts are cut to the limits of their lists as soon as the view is read,
        // before the charts or the screen use it.
        map.view.member_count = std::clamp(map.view.member_count, 0, 4);
        map.view.lamp_count = std::clamp(map.view.lamp_count, 0, 80);
        map.view.area_count = std::clamp(map.view.area_count, 0, 24);
        // The chart is made ready before the screen opens.
        if (!map.open && map.view.open != 0 && map.view.map != 0) {
            QmMapCharts::Get(map.view.map);
        }
    }
    if (map.open && !map.was_open) {
        // The opening step alone sets these; the map screen then rebuilds and starts its opening
        // once, not in each frame.
        SyncMouse();
        map.rebuild = true;
        map.screen.opening = true;
    }
    if (team_screen.open && !team_screen.was_open) {
        SyncMouse();
    }
    // Must come after the polls of travel, team, joining and map, since it copies their results.
    // Earlier it would publish the previous frame.
    St::UpdateInputFlags();

    // True when anything at all has to be drawn. Free camera flight counts too, although it opens
    // no screen.
    return St::Party().shown || St::Party().rot_shown || pings.shown || compass.shown || vote.shown ||
           St::Invasion().shown || travel.shown || St::DuelBannerShowing(St::GuiTime()) || team_screen.open ||
           joining.open || map.open || St::FreeCamera().flying;
}

bool HoldsGame() {
    return St::HoldsGameFlag();
}

bool TakesEvents() {
    return St::TakesEventsFlag();
}

bool LoadingCover() {
    return St::LoadingCoverFlag().load();
}

float Scale(float scale, float width) {
    // The team screen needs 1680 units of width, so the scale is capped to fit: at 1920 pixels a
    // scale of 1.5 becomes about 1.14, while 1.0 stays. The cap only lowers the scale.
    return St::Team().open ? std::min(scale, width / 1680.0f) : scale;
}

void Draw(bool menu_open) {
    St::Ui().menu_open = menu_open;
    // The menu state is stored first because it is part of the shared frame. The map screen is
    // drawn after the HUD.
    St::DrawHud(menu_open);
    if (St::Map().open) {
        QmRevuzada::Map::Screen();
    }
}

bool HandleEvent(const SDL_Event& event, bool prompt_active) {
    St::Frame& ui = St::Ui();
    // The result tells the caller whether the overlay took the event. Before Ready no event is
    // taken.
    if (!ui.initialized) {
        return false;
    }
    ui.prompt_active = prompt_active;
    // Only presses change the glyph set, and they do so even if the event is left to the game.
    // Mouse movement and sticks do not, so a drifting stick cannot flip the key guides.
    if (event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN) {
        QmRevuzada::QmPrompts::SetShown(2);
    } else if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        QmRevuzada::QmPrompts::SetShown(
            GlyphSetOfPad(SDL_GameControllerGetType(SDL_GameControllerFromInstanceID(event.cbutton.which))));
    }
    // Read once, so one event is judged by one answer even if the flag changes meanwhile.
    const bool takes = TakesEvents();
    QmOverlay::InputAdapter& input = CoopInput();
    QmCoopSettings::Values& settings = QmCoopSettings::Get();

    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool down = event.type == SDL_KEYDOWN;
        // The hotkeys react to the first press only, not to key repeat, and rest while a prompt is
        // active.
        if (down && event.key.repeat == 0 && !prompt_active) {
            // The setting is an index into the key names, so it is clamped before use.
            const int ping = std::clamp(settings.ping_key.load(), 0, 11);
            if (!takes && settings.team_pings.load() &&
                key == SDL_GetKeyFromName(QmCoopSettings::PingKeyNames[static_cast<std::size_t>(ping)])) {
                qmcoop_ping_aim();
                // Unlike the other hotkeys, the ping key is left to the game as well.
                return false;
            }
            if (key == SDLK_F7 && !takes && settings.free_camera.load()) {
                qmcoop_free_camera_toggle();
                return true;
            }
            // Not bound to `takes`, because F2 must also close the team screen, which itself takes
            // events. With the map open it is taken without effect; without a readable lobby it is
            // handled like an ordinary key.
            if (key == SDLK_F2) {
                // Only the result of the call matters here, not the contents. Being static keeps
                // the structure off the stack.
                static qmcoop_lobby lobby;
                if (qmcoop_lobby_view(&lobby) != 0) {
                    if (St::TeamOpenFlag()) {
                        qmcoop_team_menu(0);
                    } else if (!St::MapOpenFlag()) {
                        qmcoop_team_menu(2);
                    }
                    return true;
                }
            }
            // While a screen takes events, M falls through to the GUI as an ordinary key instead.
            if (key == SDLK_m && !takes && St::MapAvailableFlag()) {
                qmcoop_map_menu(2);
                return true;
            }
        }
        const int gui_key = CoopGuiKey(key);
        if (takes) {
            const Uint16 mod = event.key.keysym.mod;
            // Modifiers go in before the key, so a shortcut such as Ctrl+V is seen complete.
            input.Mods((mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0);
            if (gui_key >= 0) {
                input.Key(gui_key, down);
            }
            return true;
        }
        // A key pressed in a screen may be released after it has closed. The GUI is told of the
        // release, or it would believe the key still held; the event itself goes on to the game.
        if (!down && gui_key >= 0) {
            input.Key(gui_key, false);
        }
        return false;
    }
    case SDL_TEXTINPUT:
        if (takes) {
            input.Text(event.text.text);
            return true;
        }
        return false;
    case SDL_MOUSEMOTION:
        if (takes) {
            // The density comes from the window the event names, as windows on different displays
            // can differ.
            const float k = CoopPixelDensity(SDL_GetWindowFromID(event.motion.windowID));
            input.MousePos(static_cast<float>(event.motion.x) * k, static_cast<float>(event.motion.y) * k);
            return true;
        }
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The GUI numbers its buttons left 0, right 1, middle 2, which is not SDL's order. Other
        // buttons are kept from the game while a screen is open but not passed on.
        const int button = event.button.button == SDL_BUTTON_LEFT     ? 0
                           : event.button.button == SDL_BUTTON_MIDDLE ? 2
                           : event.button.button == SDL_BUTTON_RIGHT  ? 1
                                                                      : -1;
        if (button < 0) {
            return takes;
        }
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (takes) {
            input.MouseButton(button, down);
            return true;
        }
        // The same rule as for keys: a release reaches the GUI even when no screen is open.
        if (!down) {
            input.MouseButton(button, false);
        }
        return false;
    }
    case SDL_MOUSEWHEEL:
        if (takes) {
            input.Wheel(static_cast<float>(event.wheel.x), static_cast<float>(event.wheel.y));
            return true;
        }
        return false;
    case SDL_CONTROLLERAXISMOTION: {
        if (!takes) {
            return false;
        }
        // The lowest value, -32768, would come out slightly below -1, hence the clamp.
        const float v = std::clamp(static_cast<float>(event.caxis.value) / 32767.0f, -1.0f, 1.0f);
        // A dead zone of 0.2, with the rest stretched to start at 0: 0.2 gives 0, 0.6 gives 0.5
        // and 1.0 gives 1.0.
        const float m = std::fabs(v) > 0.2f ? (std::fabs(v) - 0.2f) / 0.8f : 0.0f;
        int negative = -1, positive = -1;
        // The GUI version has no right stick: while the map screen is open
        // the screen reads its own record of it.
        if (St::MapOpenFlag() && (event.caxis.axis == SDL_CONTROLLER_AXIS_RIGHTX ||
                                  event.caxis.axis == SDL_CONTROLLER_AXIS_RIGHTY)) {
            float* right = St::Map().pad.right;
            // The four entries are left, right, up and down, each a strength from 0 to 1. An x
            // value of -0.6 sets entry 0 to 0.5 and entry 1 to 0.
            const int first = event.caxis.axis == SDL_CONTROLLER_AXIS_RIGHTX ? 0 : 2;
            right[first] = v < 0.0f ? m : 0.0f;
            right[first + 1] = v > 0.0f ? m : 0.0f;
            return true;
        }
        switch (event.caxis.axis) {
        // Outside the map screen the right stick drives the same inputs as the left one.
        case SDL_CONTROLLER_AXIS_LEFTX:
        case SDL_CONTROLLER_AXIS_RIGHTX:
            negative = ImGuiNavInput_LStickLeft;
            positive = ImGuiNavInput_LStickRight;
            break;
        case SDL_CONTROLLER_AXIS_LEFTY:
        case SDL_CONTROLLER_AXIS_RIGHTY:
            negative = ImGuiNavInput_LStickUp;
            positive = ImGuiNavInput_LStickDown;
            break;
        // The GUI version has no L2 and R2: the triggers take the two tweak
        // inputs, which no button drives, so that they stay apart from L1 and R1.
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            // Up to 0.3 a trigger counts as released; above that its value is passed as it is,
            // without the stretching used for the sticks.
            input.Analog(ImGuiNavInput_TweakSlow, v > 0.3f ? v : 0.0f);
            return true;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            input.Analog(ImGuiNavInput_TweakFast, v > 0.3f ? v : 0.0f);
            return true;
        default:
            return true;
        }
        // Both directions are written each time, so a stick that swings across the centre clears
        // the side it came from.
        input.Analog(negative, v < 0.0f ? m : 0.0f);
        input.Analog(positive, v > 0.0f ? m : 0.0f);
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const int nav = CoopPadInput(event.cbutton.button);
        if (nav < 0) {
            return takes;
        }
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        // Presses only: a mark set here stays when the button is released, so a tap between two
        // frames is not lost.
        if (down && takes && St::MapOpenFlag()) {
            // Buttons the GUI version has no key for, kept for the map screen.
            const int extra = event.cbutton.button == SDL_CONTROLLER_BUTTON_BACK          ? St::MapPadState::Back
                              : event.cbutton.button == SDL_CONTROLLER_BUTTON_TOUCHPAD    ? St::MapPadState::Back
                              : event.cbutton.button == SDL_CONTROLLER_BUTTON_START       ? St::MapPadState::Start
                              : event.cbutton.button == SDL_CONTROLLER_BUTTON_LEFTSTICK   ? St::MapPadState::LeftStick
                              : event.cbutton.button == SDL_CONTROLLER_BUTTON_RIGHTSTICK  ? St::MapPadState::RightStick
                                                                                          : -1;
            if (extra >= 0) {
                St::Map().pad.pressed[extra] = true;
            }
        }
        // Presses need an open screen, while releases pass regardless, so no input stays held in
        // the GUI after closing.
        if (nav < ImGuiNavInput_COUNT && (takes || !down)) {
            input.GamepadKey(nav, down);
        }
        return takes;
    }
    default:
        return false;
    }
}

} // namespace QmRevuzadaUi
