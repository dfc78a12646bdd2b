#pragma once

// The co-op overlay's module state: one set per process, zeroed at start-up.
// `Visible` refills the view records once per presented frame; `Draw` and the
// event routing read them. Flags read from other threads are whole bytes.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qmcoop/qmcoop_views.h"

struct ImFont;
struct ImDrawList;

namespace QmMapArt {
struct Chart;
}

namespace QmRevuzadaUi::State {

struct Frame {
    bool initialized = false;
    ImFont* sans_font = nullptr;
    ImFont* serif_font = nullptr;
    bool prompt_active = false;
    bool menu_open = false;
    float width = 0.0f;
    float height = 0.0f;
};

/// A picture registered with the overlay's renderer, with its pixel size.
struct Picture {
    void* id = nullptr;
    int width = 0;
    int height = 0;
    explicit operator bool() const { return id != nullptr; }
};

struct MenuArtState {
    bool tried = false;
    std::array<Picture, 35> textures{};
    int loaded = 0; ///< pieces that loaded
    ImFont* font = nullptr;
    std::array<bool, 20> language_tried{};
    std::array<ImFont*, 20> language_fonts{};
};
struct CoopArtState {
    struct Rect {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    bool tried = false;
    Picture texture;
    std::vector<Rect> rects;
};

struct FreeCameraState {
    bool flying = false;
};
struct PartyState {
    bool gauge_tried = false;
    Picture icons;
    Picture gauge;
    float game[4] = {0, 0, 0, 0}; ///< the frame rectangle: x, y, width, height
    bool shown = false;
    qmcoop_party_view panel{};
    bool rot_shown = false;
    qmcoop_rot rot{};
};
struct PingsState {
    bool shown = false;
    qmcoop_pings view{};
};
struct CompassState {
    bool shown = false;
    qmcoop_compass view{};
    /// A member's portrait on the compass, one per marker slot.
    struct Portrait {
        Picture texture;
        std::string key;
        std::int32_t version = 0;
        bool ready = false;
    };
    std::array<Portrait, 4> portraits{};
};
struct SkipVoteState {
    bool shown = false;
    std::uint32_t want = 0;
    std::uint32_t watching = 0;
};
struct InvasionState {
    bool shown = false;
    qmcoop_invasion view{};
};
struct TeamTravelState {
    bool shown = false;
    qmcoop_team_travel view{};
    bool yes = true;
    std::int32_t question_seen = 0;
};
struct DuelBannerState {
    std::uint32_t serial_seen = 0;
    std::int32_t kind = 0;
    std::int32_t team = 0;
    double shown_at = -100.0;
};
struct TeamState {
    bool open = false;
    bool was_open = false;
    qmcoop_lobby lobby{};
};
struct JoiningState {
    bool open = false;
    qmcoop_team_load load{};
};
/// A map picture: the chart it was made from (kept while the picture lives).
struct ChartTexture {
    std::uint32_t map = 0;
    std::shared_ptr<const QmMapArt::Chart> chart;
    Picture texture;
};
/// The map screen's own state, kept between openings.
struct MapScreenState {
    std::uint32_t area = 0;
    float centre_x = 0.0f, centre_z = 0.0f;
    float scale = 0.0f; ///< 0 or less: the next frame fits the view to the area
    std::int32_t row = 0;
    std::int32_t asked = 0; ///< lamp id of the open travel question
    bool travel_focused = true;
    std::string status;
    double status_until = 0.0;
    bool opening = true;
    bool area_chosen = false;
    double opened_at = 0.0;
    float cursor[2] = {-1.0f, -1.0f};
    std::int32_t hovered = 0;
    std::int32_t floor_mode = 0; ///< 0 automatic, 1 roofs, 2 floors
    bool three_d = false;
    float yaw = 0.0f, pitch = 0.87f;
    float height_ref = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t direction = 1;
};
/// Pad input the GUI version has no key for, taken while the map screen is
/// open: the right stick (left, right, up, down; 0..1 past the dead zone)
/// and presses of Back, Start, L3 and R3 since the last map frame.
struct MapPadState {
    float right[4] = {0, 0, 0, 0};
    bool pressed[4] = {false, false, false, false};
    enum Button : int { Back = 0, Start, LeftStick, RightStick };
};
struct MapState {
    bool open = false;
    bool was_open = false;
    std::int32_t shut_reads = 0;
    std::int32_t view_reads = 0; ///< how many times the view was read
    qmcoop_map view{};
    bool rebuild = false;
    /// Retired pictures waiting for the renderer to destroy them.
    std::vector<void*> dying;
    /// The pictures of the maps the screen may show, by packed id, and the
    /// side pictures by packed id or'ed with the direction.
    std::map<std::uint32_t, ChartTexture> charts;
    std::map<std::uint32_t, ChartTexture> sides;
    std::array<CompassState::Portrait, 4> portraits{};
    float drawn_floors = std::numeric_limits<float>::quiet_NaN();
    bool drawn_fog = true;
    bool sides_ready = false;
    bool live_ready = false;
    MapScreenState screen;
    bool three_d_kept = false;
    bool first_opening_seen = false;
    double mouse_moved_at = -10.0;
    double last_frame_at = -1.0;
    /// Label boxes of this frame: min x, min y, max x, max y.
    std::vector<float> name_boxes;
    MapPadState pad;
};

Frame& Ui();
FreeCameraState& FreeCamera();
PartyState& Party();
PingsState& Pings();
CompassState& Compass();
SkipVoteState& SkipVote();
InvasionState& Invasion();
TeamTravelState& TeamTravel();
DuelBannerState& DuelBanner();
TeamState& Team();
JoiningState& Joining();
MapState& Map();
MenuArtState& MenuArt();
CoopArtState& CoopArt();
std::atomic<bool>& LoadingCoverFlag();
/// What HoldsGame and TakesEvents answer to other threads, recomputed on the
/// presenting thread whenever the screens' state changes.
void UpdateInputFlags();
bool HoldsGameFlag();
bool TakesEventsFlag();
/// The team screen and map screen are open; a map is available (window thread reads).
bool TeamOpenFlag();
bool MapOpenFlag();
bool MapAvailableFlag();

/// The duel banner shows (less than 4.5 s of GUI time since it started).
bool DuelBannerShowing(double now);
/// The GUI time (seconds); 0 before the GUI exists. A clock set with
/// SetClock stands in for it (null: the GUI's own again).
double GuiTime();
using Clock = double (*)();
void SetClock(Clock clock);

/// Forgets every picture and font of the art, so that the next frames try
/// them again: after a new start of the renderer (whose predecessor took the
/// pictures with it), or, retiring the pictures, to start over.
void ForgetArt(bool retire_pictures = false);
/// The art's load lines are said once per process (a new start of the
/// renderer loads the art again without repeating them); this forgets the
/// lines said, so that the next loads say theirs again.
void ForgetSaidArtLines();
/// Draws the HUD banners and notices (inside the GUI frame).
void DrawHud(bool menu_open);

} // namespace QmRevuzadaUi::State

namespace QmRevuzada::QmPrompts {
/// The glyph set shown: 0 PlayStation, 1 Xbox, 2 keyboard, 3 Nintendo Switch;
/// the keyboard's until the window thread installs the button prompts' set
/// (the device used last, or the fixed set of the button_prompts setting)
/// after each pass of its loop.
int Shown();
void SetShown(int set);
/// The keys the input bindings bind to the game's 20 prompt icons, as key-cap
/// labels ("Space", "E", "W A S D"); set each time the bindings are loaded.
void SetKeys(const std::array<std::string, 20>& keys);
/// The label of icon `icon` (0..19, the prompt textures' order: 0 cross,
/// 10 circle, 15 square, 16 triangle, 17 options, ...); empty without one.
std::string Key(int icon);
} // namespace QmRevuzada::QmPrompts

namespace QmRevuzadaUi {
/// Retires a picture of the co-op overlay: out of use at once, freed by a
/// later frame's preparation once the renderer has destroyed it.
void RetirePicture(void* picture);
/// The GUI key index of a mapped SDL key (the key table), or -1. Letters and
/// the minus and equals keys, which this GUI version has no key for, take
/// indices after the input adapter's modifiers.
int CoopGuiKey(std::int32_t sdl_key);
/// The GUI navigation input of a mapped pad button, ImGuiNavInput_COUNT for a
/// mapped button without one in this GUI version, or -1 for an unmapped one.
int CoopPadInput(std::uint8_t button);
} // namespace QmRevuzadaUi
