#pragma once

// The team screen: the co-op layer's full-screen menu for the team, hunters
// online, invitations, friends, team settings and duels. One set of module
// statics per process; everything runs on the thread that draws the overlay.
// Its four views share one focus model: controls register in drawing order
// with an id text, the focus follows that id from frame to frame, and the
// pad, the keyboard and the mouse (only when it moves) drive the same list.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/ui/coop_overlay/ui_kit.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmcoop_views.h"

namespace QmRevuzadaUi::Team {

struct FocusState {
    int index = 0;
    int count = 0;
    int dir = 0; ///< 0 none, else a QmMenuFocus::Dir
    bool activate = false;
    bool fresh = true;
    std::string id;
    std::vector<std::string> ids;
    std::vector<QmMenuFocus::Item> items;
    int hovered = -1;
    bool was_in_team = false;
    bool skip_settle = false;
};

struct FriendsState {
    bool open = false;
    char search[40] = {};
    bool search_active = false;
    std::string remove_pending;
    double remove_pending_at = 0.0;
    char filter[40] = {};
    bool filter_active = false;
};

struct SettingsState {
    bool open = false;
    std::int32_t join_pending = -1;
    std::int32_t invaders_pending = -1;
    std::int32_t death_pending = -1;
    double changed_at = 0.0;
};

struct DuelSetupState {
    bool open = false;
    bool teams = false;
    std::int32_t count = 0;
    qmcoop_duel_candidate candidates[8] = {};
    std::int32_t team[8] = {};
};

/// The open text-entry question: 0 none, 1 invite by name, 2 join by code.
enum Ask : std::int32_t { None = 0, InviteByName = 1, JoinByCode = 2 };

FocusState& Focus();
FriendsState& Friends();
SettingsState& Settings();
DuelSetupState& DuelSetup();
std::int32_t& Asking();
/// GUI time of the last "Quick match" press.
double& QuickPressed();

/// The port's text entry (the window's question box). Without it (no window)
/// no question opens.
using TextBegin = bool (*)(const char* initial, const char* title);
using TextPoll = std::int32_t (*)(char* buffer, std::uint64_t size);
void SetTextEntry(TextBegin begin, TextPoll poll);

/// The random source of the duel deal; null restores the process's own
/// (a 32-bit Mersenne Twister seeded once from getrandom).
using RandomSource = std::uint32_t (*)();
void SetDealRandom(RandomSource source);

/// Called by the frame's poll after Team::open was refreshed.
void NoteOpen(bool open, bool was_open);

/// One frame of the team screen (inside the GUI frame).
void Screen();

bool Press(const std::string& id, Ui::Vec2 pos, Ui::Vec2 size, bool enabled, bool& focused);
bool Button(ImDrawList* list, const std::string& id, const std::string& label, Ui::Vec2 pos, Ui::Vec2 size,
            bool enabled, bool strong);
void SettleFocus();
bool BeginAsk(std::int32_t ask);
std::string TeamStateText(const qmcoop_lobby_entry& entry);
Ui::Colour TeamStateColor(const qmcoop_lobby_entry& entry);

void OpenFriends();
void OpenDuelSetup();
void DealDuelTeams(bool shuffle);
Ui::Colour DuelTeamColor(std::int32_t team);

// ---- Shared by the views ----
namespace Detail {
/// The lobby record with every count clamped to its array.
const qmcoop_lobby& Lobby();
/// A peer's text of a fixed field, as it may be drawn (valid UTF-8).
std::string Peer(const char* bytes, std::size_t size);
/// Menu text in the chosen language.
const char* Tr(const char* english, const char* russian);
float S();
/// Panel: left, top, right, bottom, width.
struct Panel {
    float left, top, right, bottom, w, h;
};
Panel ThePanel();
/// Pressed in this frame without repeat: keyboard key (ImGuiKey) or pad input (ImGuiNavInput).
bool KeyPressed(int key);
bool PadPressed(int input);
void Text(ImDrawList* list, float size, Ui::Vec2 pos, Ui::Colour colour, const std::string& text);
void Centred(ImDrawList* list, float size, float cx, float y, Ui::Colour colour, const std::string& text);
float Width(float size, const std::string& text);
std::string FitText(float size, const std::string& text, float width);
/// Sets the current GUI font size (for widgets and the kit's own texts).
void FontSize(float size);
Ui::Colour Parchment(float alpha);
Ui::Colour Grey(float alpha);
Ui::Colour Accent(float alpha);
extern const Ui::Colour kNotice;
extern const Ui::Colour kProblem;
/// The hints of the key guide, drawn at the panel's bottom.
void Guide(ImDrawList* list, std::initializer_list<Ui::Keys::Hint> hints);

/// A GUI text field over a text buffer, centred vertically in a band of
/// `height`; true on Enter. `active`: it has the keyboard.
bool Field(const char* id, const char* hint, char* buffer, std::size_t size, Ui::Vec2 pos, float width,
           float height, float text_size, float border_alpha, bool& active);
/// A colour as the GUI packs it.
unsigned Col(Ui::Colour c);
/// A list row's plate from (x, y) to the column's right edge, rows `row_h` apart.
void RowPlate(ImDrawList* list, float x, float y, float right, float row_h);
/// One row of the friends view's lists, leaving room for `buttons` buttons of width `bw`.
void FriendRow(ImDrawList* list, float x, float y, float w, float h, const qmcoop_lobby_entry& entry,
               const std::string& state, Ui::Colour colour, int buttons, float bw);
/// "and more: " with the count n, in the place below a column's last row (nothing for n <= 0).
void AndMore(ImDrawList* list, float x, float y, int n);
/// One focusable settings row; true when pressed while enabled.
bool SettingRow(ImDrawList* list, const std::string& id, const std::string& label, const std::string& value,
                Ui::Vec2 pos, Ui::Vec2 size, bool enabled);
/// The host rules in force, joined for the settings view ("none" without one).
std::string HostRulesLine(const std::int32_t (&rules)[6]);
void DrawFriends(ImDrawList* list);
void DrawSettings(ImDrawList* list);
void DrawDuelSetup(ImDrawList* list);
} // namespace Detail

} // namespace QmRevuzadaUi::Team
