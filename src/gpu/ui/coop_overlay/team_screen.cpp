// The team screen's frame (state, input, focus, the button and question
// primitives, the view choice) and its lobby view: the header, the member
// cards, hunters online, invitations and open teams, and the row of actions.

#include "gpu/ui/coop_overlay/team_screen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/menu_art.h"

namespace QmRevuzadaUi::Team {

namespace {
// One focus state serves the lobby and, through Focus(), the other views. It remembers the focused
// control by id, so a list that grows or shrinks between frames does not move the focus to a
// neighbour.
FocusState focus_state;
FriendsState friends_state;
SettingsState settings_state;
DuelSetupState duel_state;
// Zero means no question is open. Otherwise it holds the ask given to BeginAsk until Screen
// collects an answer or a cancel.
std::int32_t asking = 0;
// Starts far in the past so that the four second wait in Lists is already over at start: at GUI
// time 0 the difference is 100, not 0.
double quick_pressed = -100.0;
// Both callbacks stay null until SetTextEntry is called. BeginAsk then returns false and Screen
// treats an open question as ended.
TextBegin text_begin = nullptr;
TextPoll text_poll = nullptr;
// The frame's own copy of the lobby, taken and clamped at the start of Screen. The drawing code
// loops over this copy, so its counts stay within the limits set in ClampCounts.
qmcoop_lobby clamped{};
/// How long the lobby waits for the co-op server before it says that the
/// server does not answer.
constexpr double kServerAnswerSeconds = 15.0;
/// The GUI time at which the lobby began to wait for the server; -1 while
/// the server answers.
double reaching_since = -1.0;

ImVec2 V(Ui::Vec2 v) {
    return ImVec2{v.x, v.y};
}
} // namespace

// Returns the state itself, not a copy: what another view writes here is what Press and
// SettleFocus read in the same frame.
FocusState& Focus() {
    return focus_state;
}
FriendsState& Friends() {
    return friends_state;
}
SettingsState& Settings() {
    return settings_state;
}
DuelSetupState& DuelSetup() {
    return duel_state;
}
std::int32_t& Asking() {
    return asking;
}
double& QuickPressed() {
    return quick_pressed;
}

void SetTextEntry(TextBegin begin, TextPoll poll) {
    text_begin = begin;
    text_poll = poll;
}

// Acts on closing and on the change from closed to open. Closing clears filter_active by hand
// because Field, which normally refreshes it, does not run while the screen is hidden; a stale
// true would make Screen swallow the keys on the next opening. Opening sets fresh, so that Actions
// may choose the default focus once.
void NoteOpen(bool open, bool was_open) {
    if (!open) {
        friends_state.open = false;
        friends_state.filter_active = false;
        settings_state.open = false;
    } else if (!was_open) {
        focus_state.fresh = true;
    }
}

namespace Detail {

// Packs a float colour into ImGui's 32 bit form. Alpha is held to 0..1 first, so a caller may pass
// a computed alpha that runs slightly over.
unsigned Col(Ui::Colour c) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4{c.r, c.g, c.b, std::clamp(c.a, 0.0f, 1.0f)});
}

const Ui::Colour kNotice{220.0f / 255.0f, 150.0f / 255.0f, 110.0f / 255.0f, 1.0f};
const Ui::Colour kProblem{0.86f, 0.52f, 0.46f, 0.95f};

// Valid after Screen has filled the copy for the frame; before the first call it is all zeros. The
// reference stays good, but its contents change with the next Screen call, so names taken from it
// should be copied.
const qmcoop_lobby& Lobby() {
    return clamped;
}

// Lobby texts are fixed arrays that may be full to the last byte with no terminator, so the length
// is bounded by the array size before the bytes go through ValidUtf8. The result owns its bytes
// and may be joined or kept.
std::string Peer(const char* bytes, std::size_t size) {
    return Ui::ValidUtf8(std::string_view(bytes, strnlen(bytes, size)));
}

const char* Tr(const char* english, const char* russian) {
    return QmCoopSettings::MenuText(english, russian);
}

float S() {
    return Ui::base_scale;
}

// The panel is centred, with margins of 40 x s at the sides and 20 x s above and below, and its
// width stops at 1600 x s. On a 1920 x 1080 display with s = 1, w is min(1840, 1600) = 1600 and h
// is 1040, giving left 160, right 1760, top 20 and bottom 1060. The examples below use these
// numbers.
Panel ThePanel() {
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    const float s = S();
    Panel p{};
    p.w = std::min(d.x - 80.0f * s, 1600.0f * s);
    p.h = d.y - 40.0f * s;
    p.left = (d.x - p.w) / 2.0f;
    p.top = (d.y - p.h) / 2.0f;
    p.right = p.left + p.w;
    p.bottom = p.top + p.h;
    return p;
}

// Repeat is off, so holding the key counts once. Screen relies on this for Enter and Escape, where
// a repeat would press or close again.
bool KeyPressed(int key) {
    return ImGui::IsKeyPressed(key, false);
}

bool PadPressed(int input) {
    const ImGuiIO& io = ImGui::GetIO();
    // The GUI's keyboard navigation folds Space, Enter and Escape into the
    // pad's Activate, Input and Cancel: those keys held are not the pad.
    const int folded = input == ImGuiNavInput_Activate ? ImGuiKey_Space
                       : input == ImGuiNavInput_Input  ? ImGuiKey_Enter
                       : input == ImGuiNavInput_Cancel ? ImGuiKey_Escape
                                                       : -1;
    // A held key wins over the pad: while Space is down, Activate reports false even if the pad
    // button is pressed too. Without this, Space would count as a pad press as well as a key
    // press.
    if (folded >= 0 && ImGui::IsKeyDown(folded)) {
        return false;
    }
    // The duration is exactly zero just in the first frame of a press, which makes this a single
    // event and not a held state.
    return io.NavInputs[input] > 0.0f && io.NavInputsDownDuration[input] == 0.0f;
}

// Measures with the same font that Text draws with. Centring and right alignment depend on the two
// staying the same.
float Width(float size, const std::string& text) {
    return Ui::TextWidth(Ui::Serif(), size, text);
}

std::string FitText(float size, const std::string& text, float width) {
    return Ui::Fit(Ui::Serif(), size, text, width);
}

// An empty string or a null list draws nothing. The end pointer is passed along, so the length
// comes from the string and not from a terminator.
void Text(ImDrawList* list, float size, Ui::Vec2 pos, Ui::Colour colour, const std::string& text) {
    if (list != nullptr && !text.empty()) {
        list->AddText(Ui::Serif(), size, V(pos), Col(colour), text.data(), text.data() + text.size());
    }
}

// The left edge is rounded down to a whole pixel so that glyphs stay sharp: centre 960 and width
// 201 give 859.5, drawn at 859.
void Centred(ImDrawList* list, float size, float cx, float y, Ui::Colour colour, const std::string& text) {
    Text(list, size, Ui::Vec2{std::floor(cx - Width(size, text) / 2.0f), y}, colour, text);
}

// ImGui scales text per window, so the wanted size is divided by the font's own: size 24 with a 32
// pixel font gives a scale of 0.75. The scale holds until the next call, and Button takes its
// label size from it, so callers set it before drawing buttons.
void FontSize(float size) {
    ImFont* font = ImGui::GetFont();
    if (font != nullptr && font->FontSize > 0.0f) {
        ImGui::SetWindowFontScale(size / font->FontSize);
    }
}

Ui::Colour Parchment(float alpha) {
    return Ui::Colour{0.80f, 0.77f, 0.70f, alpha};
}
Ui::Colour Grey(float alpha) {
    return Ui::Colour{0.48f, 0.46f, 0.42f, alpha};
}
Ui::Colour Accent(float alpha) {
    return Ui::Colour{Ui::accent.r, Ui::accent.g, Ui::accent.b, alpha};
}

// Draws a one line text box and returns true in the frame Enter is pressed in it. The caller's
// buffer keeps the text between frames. The active flag is written on each call, and
// AnyFieldActive uses it to keep typing apart from menu control.
bool Field(const char* id, const char* hint, char* buffer, std::size_t size, Ui::Vec2 pos, float width,
           float height, float text_size, float border_alpha, bool& active) {
    const float s = S();
    FontSize(text_size);
    // ImGui derives a text box's height from the font and the padding, so the padding is worked
    // back from the wanted height. With height 36 and font 19 it is 8.5 - 1 = 7.5, the box is 34
    // tall, and the cursor below is moved down by 1 to centre it. The floor of zero covers a font
    // taller than the box.
    const float pad = std::max(0.0f, (height - ImGui::GetFontSize()) / 2.0f - 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4{0.06f, 0.055f, 0.05f, 0.9f});
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4{Ui::accent.r, Ui::accent.g, Ui::accent.b, border_alpha});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2{8.0f * s, pad});
    ImGui::SetCursorScreenPos(ImVec2{pos.x, pos.y + (height - (ImGui::GetFontSize() + 2.0f * pad)) / 2.0f});
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputTextWithHint(id, hint, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
    // IsItemActive speaks of the last item submitted, so it has to be read before anything else is
    // drawn.
    active = ImGui::IsItemActive();
    // The two pop counts match the two variables and two colours pushed above; adding a push means
    // raising the count.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    return enter;
}

// The menu art's plate is not loaded: the drawn plate.
void RowPlate(ImDrawList* list, float x, float y, float right, float row_h) {
    // The plate reaches 2 x s above the row and stops 4 x s short of the next one. With s = 1 and
    // rows of 42, a row at y = 100 has a plate from 98 to 138 and the next plate starts at 140,
    // which leaves a 2 pixel gap.
    const float s = S();
    list->AddRectFilled(ImVec2{x - 6.0f * s, y - 2.0f * s}, ImVec2{right + 4.0f * s, y + row_h - 4.0f * s},
                        Col(Ui::Colour{0.10f, 0.09f, 0.08f, 0.7f}), 2.0f * s);
    list->AddRect(ImVec2{x - 6.0f * s, y - 2.0f * s}, ImVec2{right + 4.0f * s, y + row_h - 4.0f * s},
                  Col(Accent(0.2f)), 2.0f * s, 0, 1.0f * s);
}

// The span points into the initializer list, whose array lives until the end of the caller's
// statement, so the hints must be used during this call and not stored.
void Guide(ImDrawList* list, std::initializer_list<Ui::Keys::Hint> hints) {
    const Panel p = ThePanel();
    const float s = S();
    FontSize(18.0f * s);
    Ui::Keys::Guide(list, std::span<const Ui::Keys::Hint>(hints.begin(), hints.size()), p.left + 36.0f * s,
                    p.right - 36.0f * s, p.bottom - 46.0f * s);
}

} // namespace Detail

using namespace Detail;

// ---- Controls and focus ----

bool Press(const std::string& id, Ui::Vec2 pos, Ui::Vec2 size, bool enabled, bool& focused) {
    // Registers a control for this frame and reports whether it was pressed by mouse, key or pad.
    // Call it once per control per frame, in drawing order: the position in that order is the
    // index SettleFocus works with. Disabled controls are registered too, with their flag, so that
    // the indexes stay in step.
    FocusState& f = focus_state;
    const int i = f.count++;
    // The ids, the items and the count grow together; SettleFocus uses one index for all three, so
    // none may be added to without the others.
    f.ids.push_back(id);
    f.items.push_back(QmMenuFocus::Item{pos.x, pos.y, pos.x + size.x, pos.y + size.y, enabled});
    ImGui::SetCursorScreenPos(V(pos));
    // The button label below is the same for all controls, so the pushed id is what tells them
    // apart for ImGui. Two controls with one id in a frame would share their click state and their
    // focus.
    ImGui::PushID(id.c_str());
    // ImGui does not accept an invisible button of zero size, hence the least size of one pixel.
    const bool clicked = ImGui::InvisibleButton("##b", ImVec2{std::max(size.x, 1.0f), std::max(size.y, 1.0f)});
    const bool over = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 delta = ImGui::GetIO().MouseDelta;
    // The pointer takes the focus when it moves over a control or clicks an enabled one. A mouse
    // lying still on a control does not, otherwise it would pull the focus back after each arrow
    // key.
    if ((clicked && enabled) || (over && (delta.x != 0.0f || delta.y != 0.0f))) {
        f.hovered = i;
    }
    // With an id known, the id alone decides. The index counts just while no id has been set, as
    // on the very first frame.
    focused = f.id.empty() ? i == f.index : f.id == id;
    if (clicked && enabled) {
        return true;
    }
    return enabled && focused && f.activate;
}

// Adds the look to Press: the fill and border show focus, strength and the disabled state, and the
// label is shortened to the width less 8 x s. The label size is the window's current one, so
// FontSize must have been called before.
bool Button(ImDrawList* list, const std::string& id, const std::string& label, Ui::Vec2 pos, Ui::Vec2 size,
            bool enabled, bool strong) {
    bool focused = false;
    const bool pressed = Press(id, pos, size, enabled, focused);
    const float s = S();
    // The menu art's plate is not loaded: the drawn plate.
    const float fill = focused && strong ? 0.3f : focused ? 0.2f : strong ? 0.12f : 0.05f;
    const ImVec2 a = V(pos), b{pos.x + size.x, pos.y + size.y};
    list->AddRectFilled(a, b, Col(Accent(fill)), 2.0f * s);
    list->AddRect(a, b, Col(Accent(focused ? 0.95f : enabled ? 0.45f : 0.15f)), 2.0f * s, 0, 1.2f * s);
    const float text_size = ImGui::GetFontSize();
    const std::string shown = FitText(text_size, label, size.x - 8.0f * s);
    const Ui::Colour colour = !enabled ? Grey(0.6f) : focused ? Ui::accent_bright : Parchment(1.0f);
    Text(list, text_size,
         Ui::Vec2{std::floor(pos.x + (size.x - Width(text_size, shown)) / 2.0f),
                  std::floor(pos.y + (size.y - text_size) / 2.0f)},
         colour, shown);
    return pressed;
}

// Decides which control has the focus in the next frame. It has to run after all controls of the
// view have registered, since it searches and steps through the finished lists; the frame just
// drawn still shows the old focus.
void SettleFocus() {
    FocusState& f = focus_state;
    // OpenSettings has already named a control of the settings view, which is not among the
    // lobby's controls. Settling now would replace that id with a lobby control, so one call is
    // skipped.
    if (f.skip_settle) {
        f.skip_settle = false;
        return;
    }
    const int n = f.count;
    if (n < 1) {
        return;
    }
    int c = -1;
    for (int i = 0; i < n; ++i) {
        if (!f.id.empty() && f.ids[static_cast<std::size_t>(i)] == f.id) {
            c = i;
            break;
        }
    }
    // The focused control has gone, for example a member's button after that member left. The
    // remembered position is used instead, held to the list: index 7 with five controls left
    // becomes 4.
    if (c < 0) {
        c = std::clamp(f.index, 0, n - 1);
    }
    int next = 0;
    // The pointer goes before the direction keys when both act in one frame.
    if (f.hovered >= 0 && f.hovered < static_cast<int>(f.items.size())) {
        next = f.hovered;
    } else {
        next = QmMenuFocus::Step(f.items, c, f.dir);
    }
    // A step that leads outside the list leaves the focus unchanged.
    if (next < 0 || next >= n) {
        return;
    }
    f.index = next;
    f.id = f.ids[static_cast<std::size_t>(next)];
}

// Opens the text entry for one question. The question is noted only after the entry has opened, so
// a failed opening returns false and leaves nothing to wait for. The answer arrives in a later
// frame, where Screen polls for it.
bool BeginAsk(std::int32_t ask) {
    const char* title = ask == InviteByName ? Tr("Name of the hunter to invite", "Имя охотника для приглашения")
                                            : Tr("Code of the team to join", "Код команды для вступления");
    if (text_begin == nullptr || !text_begin("", title)) {
        return false;
    }
    asking = ask;
    return true;
}

// Picks the text from the most to the least specific: the player's own team first, then the
// hunter's team by its leader, then the bare state. State 0 skips the team text even when a leader
// is known. A hunter in state 2 with team_bit set, leader Ann and two of five members reads
// "Hunting: Ann's team 2/5"; a team with team_flag set and a free place ends in ", open".
std::string TeamStateText(const qmcoop_lobby_entry& e) {
    if (e.same_team != 0) {
        return Tr("In your team", "В вашей команде");
    }
    const std::string leader = Peer(e.team_leader, sizeof(e.team_leader));
    if (!leader.empty() && e.state != 0) {
        const int m = clamped.lobby_value < 1 ? 5 : clamped.lobby_value;
        const char* format = e.state == 2 && e.team_bit != 0 ? Tr("Hunting: %s's team %d/%d", "Охота: команда %s %d/%d")
                             : e.team_flag != 0 && static_cast<int>(e.team_size) < m
                                 ? Tr("%s's team %d/%d, open", "Команда %s %d/%d, открыта")
                                 : Tr("%s's team %d/%d", "Команда %s %d/%d");
        // A very long leader name is cut by snprintf at 127 bytes, so the count at the end of the
        // text can be lost but the buffer cannot overrun.
        char text[128];
        std::snprintf(text, sizeof(text), format, leader.c_str(), static_cast<int>(e.team_size), m);
        return std::string(Ui::CutUtf8(text, sizeof(text) - 1));
    }
    switch (e.state) {
    case 1: return Tr("Choosing", "Выбирает");
    case 2: return Tr("In the hunt", "На охоте");
    default: return Tr("Away", "Нет на месте");
    }
}

Ui::Colour TeamStateColor(const qmcoop_lobby_entry& e) {
    if (e.same_team != 0 || e.state == 2) {
        return Accent(1.0f);
    }
    return e.state == 1 ? Parchment(0.85f) : Grey(1.0f);
}

// Switches to the friends view with the last server search filled in. The activation is cleared
// because this press has been used, and fresh lets the view pick its own first focus.
void OpenFriends() {
    friends_state.open = true;
    friends_state.remove_pending.clear();
    focus_state.activate = false;
    focus_state.fresh = true;
    // At most 39 bytes are asked for, and the array is zeroed before the copy, so the text stays
    // terminated as long as the search array is longer than that.
    const std::string query(Ui::CutUtf8(Peer(clamped.search_query, sizeof(clamped.search_query)), 39));
    std::memset(friends_state.search, 0, sizeof(friends_state.search));
    std::memcpy(friends_state.search, query.data(), query.size());
}

namespace {

void Backdrop(bool menu_open, bool playing) {
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    // Without the menu art's cover and vignette pieces only the fill remains.
    if (!(menu_open && playing)) {
        back->AddRectFilled(ImVec2{0, 0}, d, IM_COL32(0, 0, 0, 255));
    } else {
        back->AddRectFilled(ImVec2{0, 0}, d, IM_COL32(0, 0, 0, 170));
    }
}

/// The card text line: fitted to the card less 28 x s, centred.
void CardLine(ImDrawList* list, float x, float w, float y, float size, Ui::Colour colour, const std::string& text) {
    // With s = 1 a card 250 wide leaves 222 for the text, 14 free on either side.
    Centred(list, size, x + w / 2.0f, y, colour, FitText(size, text, w - 28.0f * S()));
}

/// The co-op art's rectangles of the settings icon and the invitation icon.
constexpr int kSettingsIcon = 13;
constexpr int kInvitationIcon = 11;

// Eight teeth, one each 45 degrees, are quads from 0.32 x d out to 0.42 x d that narrow slightly.
// The thick circle below covers the radii 0.13 x d + s to 0.32 x d + s, so its outer edge overlaps
// the feet of the teeth by s and no gap shows.
void Cog(ImDrawList* list, Ui::Vec2 c, float d, Ui::Colour colour) {
    const float s = S();
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * 6.2831853f / 8.0f;
        auto at = [&](float r, float angle) { return ImVec2{c.x + r * std::cos(angle), c.y + r * std::sin(angle)}; };
        list->AddQuadFilled(at(0.32f * d, a - 0.22f), at(0.42f * d, a - 0.154f), at(0.42f * d, a + 0.154f),
                            at(0.32f * d, a + 0.22f), Col(colour));
    }
    list->AddCircle(V(c), 0.225f * d + s, Col(colour), 24, 0.19f * d);
}

// Tells whether the player is typing in the field that the current view shows. At the top of
// Screen it reads the flags left by the frame before, as the fields have not been drawn yet.
bool AnyFieldActive() {
    return friends_state.open ? friends_state.search_active : friends_state.filter_active;
}

// The focus id belongs to the settings view, which is first drawn in the next frame; skip_settle
// keeps it alive until then.
void OpenSettings() {
    settings_state.open = true;
    focus_state.id = "set_join";
    focus_state.activate = false;
    focus_state.skip_settle = true;
}

struct LobbyLayout {
    float card_top = 0.0f;
    float card_bottom = 0.0f;
};

// Draws the settings button, title, status line and five member cards, and returns the cards' top
// and bottom edges so that Lists can start under them. It runs first, so the settings button has
// index 0 among the lobby's controls.
LobbyLayout Header(ImDrawList* list, const qmcoop_lobby& l) {
    const Panel p = ThePanel();
    const float s = S();
    // Settings button.
    const float d = 58.0f * s;
    const Ui::Vec2 at{p.right - 24.0f * s - d, p.top + 30.0f * s};
    bool focused = false;
    const bool pressed = Press("settings", at, Ui::Vec2{d, d}, true, focused);
    const Ui::Vec2 c{at.x + d / 2.0f, at.y + d / 2.0f};
    if (focused) {
        list->AddCircleFilled(V(c), 0.56f * d, Col(Accent(0.12f)), 40);
        list->AddCircle(V(c), 0.56f * d, Col(Accent(0.7f)), 40, 1.5f * s);
    }
    // The co-op art's settings icon, else a cog of the kit's shapes.
    if (!MenuArt::CoopIcon(list, kSettingsIcon, {c.x, c.y}, (focused ? 0.96f : 0.9f) * d, focused ? 1.0f : 0.72f)) {
        Cog(list, c, d, focused ? Ui::accent_bright : Parchment(0.8f));
    }
    // The pad shortcut is ignored while text is being typed or a question is open, so that the
    // same pad button does not leave the lobby in the middle of an entry.
    const bool triangle = PadPressed(ImGuiNavInput_Input) && !AnyFieldActive() && asking == 0;
    if (pressed || triangle) {
        OpenSettings();
    }

    Centred(list, 40.0f * s, (p.left + p.right) / 2.0f, p.top + 30.0f * s, Ui::accent_bright,
            Tr("The Hunt Together", "Охота вместе"));
    // No flourish piece is loaded: the status line sits at top + 84 x s.
    std::string status;
    // Any answer ends the wait, so a later loss of the server gets the full waiting time again.
    if (l.shown != 0) {
        reaching_since = -1.0;
    }
    if (l.shown == 0) {
        // A server that has not answered for a while is named, with the
        // setting that names it.
        const double now = State::GuiTime();
        // The wait starts on the first frame without an answer, and starts again if the clock
        // reads earlier than the stored start, which would otherwise give a negative wait.
        if (reaching_since < 0.0 || now < reaching_since) {
            reaching_since = now;
        }
        // A wait begun at 100.0 changes its text at 115.0. Without a server name the general text
        // stays, since there is nothing to name.
        if (now - reaching_since >= kServerAnswerSeconds && l.server[0] != '\0') {
            char line[192];
            // The string returned by Peer lives until the end of this statement, long enough for
            // snprintf to copy from it.
            std::snprintf(line, sizeof(line),
                          Tr("The co-op server %s does not answer (QM_LARKNET_SERVER names it)",
                             "Сервер кооператива %s не отвечает (его задаёт QM_LARKNET_SERVER)"),
                          Peer(l.server, sizeof(l.server)).c_str());
            status = line;
        } else {
            status = Tr("Reaching the co-op server...", "Связь с сервером кооператива...");
        }
    } else if (l.in_team == 0) {
        status = Tr("Not in a team: create one or accept an invitation",
                    "Вы не в команде: создайте её или примите приглашение");
    } else {
        // Member 0 is the leader, here and on the cards below, so the team is called by that
        // member's name.
        status = Peer(l.team_members[0].name, sizeof(l.team_members[0].name)) + Tr("'s team", ": команда") + "   " +
                 std::to_string(l.team_member_count) + Tr(" of ", " из ") + std::to_string(l.lobby_value);
        const std::string code = Peer(l.team_code, sizeof(l.team_code));
        // The code is shown to the leader alone, and left out while it is still empty.
        if (l.i_lead != 0 && !code.empty()) {
            status += std::string("   ") + Tr("Team code", "Код команды") + ": " + code;
        }
    }
    Centred(list, 20.0f * s, (p.left + p.right) / 2.0f, p.top + 84.0f * s, Accent(0.85f), status);

    // Member cards, centred with the lists below them as one block.
    const float y0 = p.top + 128.0f * s;
    // The height of the cards and lists together: 210 + 50 + 270 + 30 = 560 with s = 1. On the
    // 1080 high display y0 is 148 and the lower limit 864, so 156 is left over and half of it, 78,
    // puts the cards at 226. On a short display the spare height would be negative; the maximum
    // with zero keeps the cards from rising into the status line.
    const float block = 5.0f * 42.0f * s + 50.0f * s + 270.0f * s + 30.0f * s;
    const float top = y0 + std::max(0.0f, ((p.bottom - 166.0f * s - 30.0f * s) - y0 - block) / 2.0f);
    const float w = 250.0f * s, h = 270.0f * s, gap = 24.0f * s;
    // Five cards and four gaps are 5 x 250 + 4 x 24 = 1346 wide, so in a panel 1600 wide from 160
    // the first card starts at 287.
    const float row = 5.0f * w + 4.0f * gap;
    const float x0 = p.left + (p.w - row) / 2.0f;
    for (int i = 0; i < 5; ++i) {
        const float x = x0 + static_cast<float>(i) * (w + gap);
        // Outside a team all five places count as empty, whatever members are left in the data.
        // The entry taken on the next line is read only for places that are not empty.
        const bool empty = l.in_team == 0 || i >= l.team_member_count;
        const qmcoop_lobby_entry& m = l.team_members[i];
        list->AddRectFilledMultiColor(ImVec2{x, top}, ImVec2{x + w, top + h}, IM_COL32(28, 24, 20, 235),
                                      IM_COL32(28, 24, 20, 235), IM_COL32(10, 9, 8, 235), IM_COL32(10, 9, 8, 235));
        list->AddRect(ImVec2{x, top}, ImVec2{x + w, top + h}, Col(Accent(empty ? 0.18f : 0.55f)), 2.0f * s, 0,
                      1.2f * s);
        Ui::Ornament(list, x + 14.0f * s, x + w - 14.0f * s, top + 12.0f * s);
        // The hunt and being away are tested before readiness, so a ready member who is away still
        // shows grey. The word chosen further down follows the same order, and the two should be
        // changed together.
        const Ui::Colour place = empty            ? Grey(0.35f)
                                 : m.state == 2   ? Accent(1.0f)
                                 : m.state == 0   ? Grey(1.0f)
                                 : m.extra != 0   ? Accent(1.0f)
                                                  : Parchment(0.85f);
        const float cx = x + w / 2.0f, cy = top + 96.0f * s, r = 34.0f * s;
        list->AddQuad(ImVec2{cx, cy - r}, ImVec2{cx + r, cy}, ImVec2{cx, cy + r}, ImVec2{cx - r, cy}, Col(place),
                      2.0f * s);
        // A filled diamond inside the outline marks a taken place; an empty place keeps the
        // outline alone.
        if (!empty) {
            const float k = 0.55f * r;
            list->AddQuadFilled(ImVec2{cx, cy - k}, ImVec2{cx + k, cy}, ImVec2{cx, cy + k}, ImVec2{cx - k, cy},
                                Col(place));
        }
        if (empty) {
            CardLine(list, x, w, top + 156.0f * s, 24.0f * s, Grey(0.7f), Tr("An empty place", "Свободное место"));
            CardLine(list, x, w, top + 194.0f * s, 18.0f * s, Grey(0.6f),
                     Tr("Invite a hunter below", "Пригласите охотника ниже"));
        } else {
            CardLine(list, x, w, top + 156.0f * s, 24.0f * s, Ui::accent_bright, Peer(m.name, sizeof(m.name)));
            const char* word = m.state == 2   ? Tr("In the hunt", "На охоте")
                               : m.state == 0 ? Tr("Away", "Нет на месте")
                               : m.extra != 0 ? Tr("Ready", "Готов")
                                              : Tr("Choosing", "Выбирает");
            CardLine(list, x, w, top + 194.0f * s, 18.0f * s, place, word);
            // This line sits at 222 x s, the height where the other cards carry their remove
            // button (270 - 38 - 12 = 220). Card 0 gets no such button, so the two do not meet.
            if (i == 0) {
                CardLine(list, x, w, top + 222.0f * s, 18.0f * s, Accent(0.75f),
                         Tr("Leader, hosts the hunt", "Лидер, ведёт охоту"));
            }
        }
        Ui::Ornament(list, x + 14.0f * s, x + w - 14.0f * s, top + h - 12.0f * s);
    }
    // The leader's remove buttons.
    if (l.i_lead != 0 && l.team_member_count > 1) {
        FontSize(19.0f * s);
        // Starts at 1 because member 0 is the leader, who cannot be removed here.
        for (int i = 1; i < l.team_member_count; ++i) {
            const float x = x0 + static_cast<float>(i) * (w + gap);
            const std::string member = Peer(l.team_members[i].member, sizeof(l.team_members[i].member));
            const Ui::Vec2 size{170.0f * s, 38.0f * s};
            // The id holds the member's own id and not the card number, so when an earlier member
            // leaves, the focus follows the person and does not slip to whoever moved into the
            // place.
            if (Button(list, "remove" + member, Tr("Remove", "Убрать"),
                       Ui::Vec2{x + (w - size.x) / 2.0f, top + h - size.y - 12.0f * s}, size, true, false)) {
                qmcoop_lobby_request(6, member.c_str());
            }
        }
    }
    return LobbyLayout{top, top + h};
}

// Draws the two columns under the cards: hunters online on the left, invitations and requests on
// the right. Button presses send a request at once, but the rows still show this frame's copy of
// the lobby; a change appears after a later frame has copied the new state.
void Lists(ImDrawList* list, const qmcoop_lobby& l, float card_bottom) {
    const Panel p = ThePanel();
    const float s = S();
    const float x1 = p.left + 36.0f * s;
    // Two equal columns with a gap of 24 x s: (1600 - 72 - 24) / 2 = 752, so with s = 1 they start
    // at x = 196 and x = 972.
    const float c = (p.w - 72.0f * s - 24.0f * s) / 2.0f;
    const float x2 = x1 + c + 24.0f * s;
    const float hy = card_bottom + 30.0f * s;
    const float row_h = 42.0f * s;
    const float bh = row_h - 6.0f * s;
    // While a question is open, the buttons that would start another one or leave the lobby are
    // disabled.
    const bool question = asking != 0;
    const bool online = l.shown != 0;
    const int team_max = l.lobby_value;

    Text(list, 22.0f * s, Ui::Vec2{x1, hy}, Accent(1.0f), Tr("Hunters online", "Охотники в сети"));
    Text(list, 22.0f * s, Ui::Vec2{x2, hy}, Accent(1.0f),
         l.in_team != 0 ? Tr("Invitations", "Приглашения")
                        : Tr("Invitations and open teams", "Приглашения и открытые команды"));
    Ui::ListRule(list, x1, x1 + c, hy + 34.0f * s);
    Ui::ListRule(list, x2, x2 + c, hy + 34.0f * s);

    FontSize(19.0f * s);
    const Ui::Vec2 head{220.0f * s, 36.0f * s};
    const Ui::Vec2 by_name_at{x1 + c - head.x, hy - 4.0f * s};
    if (Button(list, "byname", Tr("Invite by name", "Пригласить по имени"), by_name_at, head,
               l.in_team != 0 && l.team_member_count < 5 && !question, false)) {
        BeginAsk(InviteByName);
    }
    // One place, two buttons: a leader can ask for a new code, anyone else sees "Join by code". A
    // member who does not lead sees that button disabled, as joining needs the player to be
    // outside a team.
    if (l.in_team == 0 || l.i_lead == 0) {
        if (Button(list, "bycode", Tr("Join by code", "Войти по коду"), Ui::Vec2{x2 + c - head.x, hy - 4.0f * s},
                   head, online && l.in_team == 0 && !question, false)) {
            BeginAsk(JoinByCode);
        }
    } else if (Button(list, "newcode", Tr("New code", "Новый код"), Ui::Vec2{x2 + c - head.x, hy - 4.0f * s}, head,
                      true, false)) {
        qmcoop_lobby_request(13, "");
    }
    const int requests = l.request_to_me_count;
    std::string friends_label = Tr("Friends", "Друзья");
    if (requests > 0) {
        friends_label += " (" + std::to_string(requests) + ")";
    }
    // Waiting friend requests make the button strong and put their number in the label, as in
    // "Friends (2)".
    if (Button(list, "friends", friends_label, Ui::Vec2{by_name_at.x - 12.0f * s - 170.0f * s, hy - 4.0f * s},
               Ui::Vec2{170.0f * s, 36.0f * s}, !question && online, requests > 0)) {
        OpenFriends();
    }

    // The online filter and the hunters who match it.
    const bool enter = Field("##online_filter", Tr("Search hunters online", "Поиск охотников в сети"),
                             friends_state.filter, sizeof(friends_state.filter), Ui::Vec2{x1 - 2.0f * s, hy + 50.0f * s},
                             c + 6.0f * s, 36.0f * s, 19.0f * s, 0.45f, friends_state.filter_active);
    FontSize(19.0f * s);
    std::string filter(friends_state.filter, strnlen(friends_state.filter, sizeof(friends_state.filter)));
    // Both sides are lowered byte by byte, so in the C locale A to Z match in either case while
    // Cyrillic letters must be typed in the case of the name. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    std::transform(filter.begin(), filter.end(), filter.begin(),
                   [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    // Holds positions in l.online, so the rows below read the full entries and the order of the
    // lobby is kept.
    std::vector<int> matches;
    for (int i = 0; i < l.online_count; ++i) {
        std::string name(l.online[i].name, strnlen(l.online[i].name, sizeof(l.online[i].name)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
        // An empty filter is found in any name, so with nothing typed the whole list matches.
        if (name.find(filter) != std::string::npos) {
            matches.push_back(i);
        }
    }
    // Enter with a name that matches nobody here carries the search on to the whole server. With
    // at least one match, or without the server, Enter does nothing.
    if (enter && !filter.empty() && matches.empty() && online) {
        const std::string typed(friends_state.filter, strnlen(friends_state.filter, sizeof(friends_state.filter)));
        OpenFriends();
        // OpenFriends has just filled the box with the previous query, so the typed text must be
        // written after it. It is taken from the field and not from the lowered filter, which
        // keeps the player's own letter case; copying one byte less than the array leaves the
        // terminator in place.
        std::memset(friends_state.search, 0, sizeof(friends_state.search));
        std::memcpy(friends_state.search, typed.data(), std::min(typed.size(), sizeof(friends_state.search) - 1));
        qmcoop_lobby_request(22, friends_state.search);
    }
    const float ly = hy + 50.0f * s + 44.0f * s;
    if (l.online_count == 0) {
        Text(list, 19.0f * s, Ui::Vec2{x1, ly + 8.0f * s}, Grey(1.0f),
             Tr("Nobody else is online", "Больше никого нет в сети"));
    } else if (matches.empty()) {
        Text(list, 19.0f * s, Ui::Vec2{x1, ly + 8.0f * s}, Grey(1.0f),
             FitText(19.0f * s,
                     Tr("Nobody here by that name: Enter searches the whole server",
                        "Здесь нет такого имени: Enter ищет по всему серверу"),
                     c - 8.0f * s));
    }
    const float right1 = x1 + c;
    // Four rows fit here against five on the right, because the filter field takes about one row:
    // 94 + 4 x 42 = 262 against 50 + 5 x 42 = 260 below the heading. Further matches are reached
    // by typing more of the name.
    for (std::size_t k = 0; k < matches.size() && k < 4; ++k) {
        const qmcoop_lobby_entry& e = l.online[matches[k]];
        const float y = ly + static_cast<float>(k) * row_h;
        RowPlate(list, x1, y, right1, row_h);
        const std::string member = Peer(e.member, sizeof(e.member));
        // An invitation needs a team with a free place and a hunter who is neither in this team
        // nor listed with another leader.
        const bool invite_ok = l.in_team != 0 && l.team_member_count <= 4 && e.same_team == 0 && e.team_leader[0] == 0;
        if (Button(list, "invite" + member, Tr("Invite", "Позвать"), Ui::Vec2{right1 - 130.0f * s, y},
                   Ui::Vec2{130.0f * s, bh}, invite_ok, false)) {
            qmcoop_lobby_request(2, member.c_str());
        }
        // Kind 1 gets no friend button and a name in the accent colour. Kind 2 shows "Asked",
        // disabled; kind 3 offers "Accept" and kind 0 "Add", and both send the same request.
        if (e.kind != 1) {
            const char* label = e.kind == 2 ? Tr("Asked", "Запрошен") : e.kind == 3 ? Tr("Accept", "Принять")
                                                                                    : Tr("Add", "В друзья");
            if (Button(list, "befriend" + member, label, Ui::Vec2{right1 - 130.0f * s - 6.0f * s - 110.0f * s, y},
                       Ui::Vec2{110.0f * s, bh}, e.kind == 0 || e.kind == 3, false)) {
                qmcoop_lobby_request(19, member.c_str());
            }
        }
        // The text ends left of the two buttons, which take 130 + 6 + 110 = 246, plus a gap of 18.
        // With s = 1, x1 = 196 and right1 = 948, end is 684 and the state may fill 60 percent of
        // the 488 between them, at most about 293. The name then gets what the state leaves, so a
        // long state text cannot squeeze it out.
        const float end = right1 - 264.0f * s;
        const std::string state = FitText(19.0f * s, TeamStateText(e), 0.6f * (end - x1));
        const float state_w = Width(19.0f * s, state);
        Text(list, 19.0f * s, Ui::Vec2{end - state_w, y + 8.0f * s}, TeamStateColor(e), state);
        Text(list, 19.0f * s, Ui::Vec2{x1 + 8.0f * s, y + 8.0f * s}, e.kind == 1 ? Accent(1.0f) : Parchment(1.0f),
             FitText(19.0f * s, Peer(e.name, sizeof(e.name)), end - state_w - 24.0f * s - (x1 + 8.0f * s)));
    }

    // The right column: at most five rows.
    const float ry = hy + 50.0f * s;
    const float right2 = x2 + c;
    int rows = 0;
    // The row counter is shared by all groups below, and the order of the groups is their
    // priority: quick match, invitations, requests, Discord requests, open teams. When five rows
    // are used up, the later groups are not drawn.
    auto row_y = [&](int r) { return ry + static_cast<float>(r) * row_h; };
    // Places an accepting and a declining button at the right end of a row. Both are submitted in
    // each frame and report through the two flags, which the caller acts on after the call.
    auto two_buttons = [&](const std::string& ok_id, const char* ok, bool ok_enabled, const std::string& no_id,
                           const char* no, float y, bool& yes, bool& refused) {
        yes = Button(list, ok_id, ok, Ui::Vec2{right2 - 2.0f * 130.0f * s - 6.0f * s, y}, Ui::Vec2{130.0f * s, bh},
                     ok_enabled, true);
        refused = Button(list, no_id, no, Ui::Vec2{right2 - 130.0f * s, y}, Ui::Vec2{130.0f * s, bh}, true, false);
    };
    // What remains for text beside two buttons: 752 - 260 - 32 = 460 with s = 1.
    const float text_room = c - 2.0f * 130.0f * s - 32.0f * s;
    if (l.lobby_flag != 0 && (l.in_team == 0 || l.solo_flag != 0) && rows < 5) {
        const float y = row_y(rows++);
        RowPlate(list, x2, y, right2, row_h);
        std::string text;
        bool accent = true;
        if (l.in_team == 0) {
            // After a press the row says that it is searching and the button stays disabled for
            // four seconds: pressed at 50.0, it can be pressed again from 54.0. The press is
            // stored from the same ImGui clock that is read here.
            const bool searching = ImGui::GetTime() - quick_pressed < 4.0;
            text = searching ? Tr("Searching for a team", "Поиск команды")
                             : Tr("Join an open team near your level, or open one",
                                  "Вступите в открытую команду вашего уровня или откройте свою");
            accent = searching;
            if (Button(list, "quickmatch", Tr("Quick match", "Быстрый подбор"), Ui::Vec2{right2 - 130.0f * s, y},
                       Ui::Vec2{130.0f * s, bh}, !searching && online, true)) {
                quick_pressed = ImGui::GetTime();
                qmcoop_lobby_request(29, "");
            }
        } else {
            text = std::string(Tr("Quick match: waiting for hunters", "Быстрый подбор: ждём охотников")) + " " +
                   std::to_string(l.team_member_count) + "/" + std::to_string(team_max);
            if (Button(list, "quickcancel", Tr("Cancel", "Отмена"), Ui::Vec2{right2 - 130.0f * s, y},
                       Ui::Vec2{130.0f * s, bh}, true, false)) {
                // The same request as "Leave the team" in Actions: cancelling the quick match
                // gives up the team that was opened for it.
                qmcoop_lobby_request(5, "");
            }
        }
        Text(list, 19.0f * s, Ui::Vec2{x2 + 8.0f * s, y + 8.0f * s}, accent ? Accent(1.0f) : Parchment(1.0f),
             FitText(19.0f * s, text, c - 130.0f * s - 32.0f * s));
    }
    for (int i = 0; i < l.invite_count && rows < 5; ++i) {
        const float y = row_y(rows++);
        const qmcoop_lobby_entry& e = l.invites[i];
        RowPlate(list, x2, y, right2, row_h);
        // For an invitation the member field is what identifies the team: it goes into the button
        // ids and into the join and decline calls.
        const std::string team = Peer(e.member, sizeof(e.member));
        // The co-op art's invitation icon before the text, when it is loaded.
        const bool icon = MenuArt::CoopIcon(list, kInvitationIcon, {x2 + 22.0f * s, y + row_h / 2.0f - 3.0f * s},
                                            26.0f * s, 1.0f);
        // CoopIcon says whether it drew. Without the art the text starts at the usual place; with
        // it, the text moves right by 36 x s and loses that much room.
        const float shift = icon ? 36.0f * s : 0.0f;
        Text(list, 19.0f * s, Ui::Vec2{x2 + 8.0f * s + shift, y + 8.0f * s}, Parchment(1.0f),
             FitText(19.0f * s, Peer(e.name, sizeof(e.name)) + Tr(" calls you to hunt", " зовёт вас на охоту"),
                     text_room - shift));
        bool join = false, decline = false;
        two_buttons("accept" + team, Tr("Join", "Вступить"), l.in_team == 0, "decline" + team,
                    Tr("Decline", "Отклонить"), y, join, decline);
        if (join) {
            // A player already in the game goes straight into the team's hunt; otherwise the
            // invitation is accepted through the lobby.
            if (l.playing != 0) {
                qmcoop_team_join_hunt(team.c_str());
            } else {
                qmcoop_lobby_request(3, team.c_str());
            }
        }
        if (decline) {
            qmcoop_lobby_request(4, team.c_str());
        }
    }
    for (int i = 0; i < l.ask_count && rows < 5; ++i) {
        const float y = row_y(rows++);
        const qmcoop_lobby_entry& e = l.asks[i];
        RowPlate(list, x2, y, right2, row_h);
        const std::string member = Peer(e.member, sizeof(e.member));
        Text(list, 19.0f * s, Ui::Vec2{x2 + 8.0f * s, y + 8.0f * s}, Parchment(1.0f),
             FitText(19.0f * s, Peer(e.name, sizeof(e.name)) + Tr(" asks to join", " просится в команду"), text_room));
        bool yes = false, no = false;
        // Accepting is disabled once the team has as many members as the lobby allows, while
        // declining stays possible.
        two_buttons("askok" + member, Tr("Accept", "Принять"), l.team_member_count < team_max, "askno" + member,
                    Tr("Decline", "Отклонить"), y, yes, no);
        if (yes) {
            qmcoop_lobby_request(26, member.c_str());
        }
        if (no) {
            qmcoop_lobby_request(27, member.c_str());
        }
    }
    int discord = 0;
    if (l.in_team != 0 && rows < 5) {
        qmcoop_lobby_entry asks[4] = {};
        // The returned count is held to 0..4 because it bounds the loop over the four entries
        // above; a negative or larger result must not lead past the array.
        discord = std::clamp(qmcoop_discord_asks(asks, 4), 0, 4);
        for (int i = 0; i < discord && rows < 5; ++i) {
            const float y = row_y(rows++);
            RowPlate(list, x2, y, right2, row_h);
            const std::string user = Peer(asks[i].member, sizeof(asks[i].member));
            Text(list, 19.0f * s, Ui::Vec2{x2 + 8.0f * s, y + 8.0f * s}, Parchment(1.0f),
                 FitText(19.0f * s,
                         Peer(asks[i].name, sizeof(asks[i].name)) +
                             Tr(" asks to join on Discord", " просится в команду в Discord"),
                         text_room));
            bool yes = false, no = false;
            two_buttons("dcok" + user, Tr("Accept", "Принять"), l.team_member_count < team_max, "dcno" + user,
                        Tr("Decline", "Отклонить"), y, yes, no);
            if (yes) {
                qmcoop_discord_answer(user.c_str(), 1);
            }
            if (no) {
                qmcoop_discord_answer(user.c_str(), 0);
            }
        }
    }
    // Remembers how many rows the invitations and requests took, for the "None" text at the end.
    const int before_open = rows;
    if (l.in_team == 0) {
        for (int i = 0; i < l.open_team_count && rows < 5; ++i) {
            const float y = row_y(rows++);
            const qmcoop_open_team& t = l.open_teams[i];
            RowPlate(list, x2, y, right2, row_h);
            const std::string team = Peer(t.team, sizeof(t.team));
            const float bw = 170.0f * s;
            const char* label = t.open != 0    ? Tr("Join", "Вступить")
                                : t.asked != 0 ? Tr("Asked", "Запрошено")
                                               : Tr("Ask to join", "Попроситься");
            // An asked team keeps its button enabled, in the weaker look, since pressing it sends
            // a different request. Only a team that was asked and is not open gets 25; an open one
            // gets 24 even if it was asked before, matching its "Join" label.
            if (Button(list, "askjoin" + team, label, Ui::Vec2{right2 - bw, y}, Ui::Vec2{bw, bh}, true, t.asked == 0)) {
                qmcoop_lobby_request(t.asked != 0 && t.open == 0 ? 25 : 24, team.c_str());
            }
            const std::string count = std::to_string(t.members) + "/" + std::to_string(team_max);
            const float count_x = right2 - bw - 18.0f * s - Width(19.0f * s, count);
            Text(list, 19.0f * s, Ui::Vec2{count_x, y + 8.0f * s}, Accent(1.0f), count);
            // The row is filled from right to left: button, member count, the hunt note if there
            // is one, and the leader's name in what remains. Each part moves the right limit of
            // the next one.
            float name_end = count_x - 14.0f * s;
            if (t.hunting != 0) {
                const std::string hunting = Tr("In the hunt", "На охоте");
                name_end -= Width(19.0f * s, hunting);
                Text(list, 19.0f * s, Ui::Vec2{name_end, y + 8.0f * s}, Grey(1.0f), hunting);
                name_end -= 14.0f * s;
            }
            Text(list, 19.0f * s, Ui::Vec2{x2 + 8.0f * s, y + 8.0f * s}, Parchment(1.0f),
                 FitText(19.0f * s, Peer(t.leader_name, sizeof(t.leader_name)) + Tr("'s team", ": команда"),
                         name_end - x2 - 16.0f * s));
        }
    }
    // "None" stands in the first row's place, so it may appear only when nothing was drawn there.
    // Inside a team the open teams are not listed, and their number does not matter.
    if (before_open == 0 && (l.in_team != 0 || l.open_team_count == 0)) {
        Text(list, 19.0f * s, Ui::Vec2{x2, ry + 8.0f * s}, Grey(1.0f), Tr("None", "Нет"));
    }
}

// Draws the bottom row of actions, the hint and the key guide. The row has two forms: three places
// before the hunt begins, four when the team menu is open. It also sets the default focus, for
// which it uses and clears the fresh flag.
void Actions(ImDrawList* list, const qmcoop_lobby& l) {
    const Panel p = ThePanel();
    const float s = S();
    FocusState& f = focus_state;
    const bool gate = l.team_menu_open == 0;
    const bool in_team = l.in_team != 0, online = l.shown != 0, playing = l.playing != 0;
    const bool in_hunt = l.playing_out != 0;
    // A leader who is in the hunt with others present may not leave the team; the button is
    // disabled and the hint says what to do first.
    const bool hosting = l.i_lead != 0 && in_hunt && l.team_member_count > 1;
    const int places = gate ? 3 : 4;
    const float bw = 260.0f * s, bh = 54.0f * s, gap = 24.0f * s;
    const float y = p.bottom - 180.0f * s;
    // The row is centred for its number of places. With s = 1, three take 3 x 260 + 2 x 24 = 828
    // and start at 546; four take 1112 and start at 404.
    const float x0 = p.left + (p.w - (static_cast<float>(places) * bw + static_cast<float>(places - 1) * gap)) / 2.0f;
    auto at = [&](int i) { return Ui::Vec2{x0 + static_cast<float>(i) * (bw + gap), y}; };
    const Ui::Vec2 size{bw, bh};
    FontSize(24.0f * s);

    // Default focus, before the controls read it.
    if (gate) {
        // Entering a team while this screen is shown counts as a fresh opening, so the focus jumps
        // to "go" once. Later frames leave the player's own choice alone.
        if (in_team && !f.was_in_team) {
            f.fresh = true;
        }
        f.was_in_team = in_team;
        if (in_team && f.fresh) {
            f.fresh = false;
            f.id = "go";
        } else if (f.id.empty()) {
            // The friends button was already drawn in Lists this frame, so it shows the focus from
            // the next frame on.
            f.id = "friends";
        }
    } else if (f.fresh) {
        f.fresh = false;
        // The exact opposite of the condition that enables the hunt button below, so the default
        // focus does not land on it while it is disabled.
        f.id = in_hunt || !in_team || !playing ? "close" : "hunt";
    }

    if (!in_team) {
        if (Button(list, "create", Tr("Create a team", "Создать команду"), at(0), size, online, false)) {
            qmcoop_lobby_request(1, "");
        }
    } else if (Button(list, "leave", Tr("Leave the team", "Покинуть команду"), at(0), size, !hosting, false)) {
        qmcoop_lobby_request(5, "");
    }

    std::string hint;
    if (gate) {
        // A member who does not lead waits for the leader, so the button is disabled. The call
        // passes 1 for a team and 2 for playing alone.
        if (Button(list, "go", Tr("Begin the hunt", "Начать охоту"), at(1), size, l.i_lead != 0 || !in_team, true)) {
            qmcoop_team_choose(in_team ? 1 : 2);
        }
        if (online || in_team) {
            const Ui::Vec2 box = at(2);
            // The world box is drawn directly and not through Press, so it takes no focus and
            // cannot be clicked.
            list->AddRect(V(box), ImVec2{box.x + bw, box.y + bh}, Col(Accent(0.15f)), 2.0f * s, 0, 1.2f * s);
            const float cx = box.x + bw / 2.0f;
            Centred(list, 16.0f * s, cx, box.y + 6.0f * s, Accent(0.6f),
                    FitText(16.0f * s, Tr("The world", "Мир"), bw - 12.0f * s));
            const int w = l.current_world;
            std::string name;
            // The index may point to no listed world; then, as with an empty name, the box reads
            // "A new world".
            if (w >= 0 && w < l.world_count) {
                name = Peer(l.worlds[w].name, sizeof(l.worlds[w].name));
            }
            if (name.empty()) {
                name = Tr("A new world", "Новый мир");
            }
            Centred(list, 21.0f * s, cx, box.y + 6.0f * s + 26.0f * s, Parchment(0.8f),
                    FitText(21.0f * s, name, bw - 12.0f * s));
        }
        if (l.i_lead != 0) {
            // Starts true and skips the leader, so a leader alone counts as ready. A member has to
            // be both ready and present: one with extra set but state 0 makes it false.
            bool all_ready = true;
            for (int i = 1; i < l.team_member_count; ++i) {
                all_ready = all_ready && l.team_members[i].extra != 0 && l.team_members[i].state != 0;
            }
            hint = all_ready || l.team_flag_a != 0
                       ? Tr("Everyone is in: begin the hunt together.", "Все на месте: начинайте охоту вместе.")
                       : Tr("Begin when you like: hunters still choosing join the hunt at once.",
                            "Начинайте, когда захотите: кто ещё выбирает, сразу присоединится.");
        } else if (in_team) {
            hint = Tr("The leader begins the hunt; you join it at once.", "Охоту начинает лидер; вы сразу присоединитесь.");
        } else {
            hint = Tr("Your character plays its own world alone.", "Ваш персонаж играет в своём мире один.");
        }
    } else {
        qmcoop_invasion invasion{};
        const bool invading = qmcoop_invasion_view(&invasion) != 0 && invasion.kind == 2;
        // Invading and joining the hunt share the second place: a player in the game without a
        // team gets the first, anyone else the second.
        if (playing && !in_team) {
            const bool leave = invading && invasion.first != 5;
            if (Button(list, "invade", leave ? Tr("Leave the invasion", "Покинуть вторжение")
                                             : Tr("Invade a hunt", "Вторгнуться в охоту"),
                       at(1), size, online, false)) {
                qmcoop_invade(leave ? 0 : 1);
            }
        } else if (Button(list, "hunt", in_hunt ? Tr("In the hunt", "На охоте") : Tr("Join the hunt", "На охоту"),
                          at(1), size, !in_hunt && in_team && playing, true)) {
            qmcoop_team_join_hunt("");
        }
        // The record starts zeroed, so if nothing is filled in the button reads "Duel" and is
        // disabled. Both forms of the button use one id, which keeps the focus on it when a duel
        // starts or ends.
        qmcoop_duel_view_record duel{};
        qmcoop_duel_view(&duel);
        if (duel.in_duel == 0) {
            if (Button(list, "duel", Tr("Duel", "Дуэль"), at(2), size, duel.may_propose != 0, false)) {
                OpenDuelSetup();
            }
        } else if (Button(list, "duel", Tr("End the duel", "Закончить дуэль"), at(2), size, true, false)) {
            qmcoop_duel_cancel();
            qmcoop_team_menu(0);
        }
        if (Button(list, "close", Tr("Close", "Закрыть"), at(3), size, true, false)) {
            qmcoop_team_menu(0);
        }
        hint = hosting ? Tr("You host the hunt: remove the others before you leave, or quit to the title.",
                            "Вы ведёте охоту: уберите остальных, прежде чем уйти, или выйдите в главное меню.")
               : in_hunt ? Tr("Invite hunters online; they join your hunt where they stand.",
                              "Приглашайте охотников в сети: они присоединятся там, где стоят.")
               : in_team && playing
                   ? Tr("Join the hunt: this character goes into the team's world where it stands.",
                        "На охоту: этот персонаж войдёт в мир команды там, где стоит.")
                   : Tr("Accept an invitation to join a team's hunt, or create a team.",
                        "Примите приглашение в охоту команды или создайте команду.");
    }
    const std::string notice = Peer(l.notice, sizeof(l.notice));
    // A notice from the lobby takes the place of the hint and has its own colour; either text is
    // shortened to one line.
    Centred(list, 18.0f * s, (p.left + p.right) / 2.0f, y + bh + 20.0f * s,
            notice.empty() ? Parchment(0.8f) : kNotice,
            FitText(18.0f * s, notice.empty() ? hint : notice, p.w - 72.0f * s));
    if (gate) {
        Guide(list, {{"Dpad", "Arrows", Tr("Move", "Выбор")},
                     {"Cross", "Enter", Tr("Choose", "Выбрать")},
                     {"Triangle", "", Tr("Team settings", "Настройки команды")},
                     {"L3+R3", "Insert", Tr("Settings", "Настройки")}});
    } else {
        Guide(list, {{"Dpad", "Arrows", Tr("Move", "Выбор")},
                     {"Cross", "Enter", Tr("Choose", "Выбрать")},
                     {"Triangle", "", Tr("Team settings", "Настройки команды")},
                     {"Circle", "Esc", Tr("Close", "Закрыть")}});
    }
}

// The order matters: Header supplies the height at which Lists begins, and SettleFocus needs the
// controls of all three parts.
void DrawLobby(ImDrawList* list, const qmcoop_lobby& l) {
    const LobbyLayout layout = Header(list, l);
    Lists(list, l, layout.card_bottom);
    Actions(list, l);
    SettleFocus();
}

// These counts bound loops over fixed arrays, so they are forced into range once, before any
// drawing: 40 hunters online become 16, and -1 becomes 0. A team size below 1 is read as 5, which
// keeps texts such as "2/5" sensible.
void ClampCounts(qmcoop_lobby& l) {
    l.team_member_count = std::clamp(l.team_member_count, 0, 5);
    l.online_count = std::clamp(l.online_count, 0, 16);
    l.invite_count = std::clamp(l.invite_count, 0, 8);
    l.world_count = std::clamp(l.world_count, 0, 16);
    l.friend_count = std::clamp(l.friend_count, 0, 32);
    l.request_to_me_count = std::clamp(l.request_to_me_count, 0, 8);
    l.my_request_count = std::clamp(l.my_request_count, 0, 8);
    l.found_count = std::clamp(l.found_count, 0, 20);
    l.open_team_count = std::clamp(l.open_team_count, 0, 12);
    l.ask_count = std::clamp(l.ask_count, 0, 8);
    if (l.lobby_value < 1) {
        l.lobby_value = 5;
    }
}

} // namespace

void Screen() {
    // The accent colours are shared by the whole kit. They are changed for this screen and put
    // back at the end, so an early return added in between would leave the rest of the GUI in
    // these colours.
    const Ui::Colour kept_accent = Ui::accent, kept_bright = Ui::accent_bright;
    Ui::accent = Ui::Colour{193.0f / 255.0f, 196.0f / 255.0f, 197.0f / 255.0f, 1.0f};
    Ui::accent_bright = Ui::Colour{0.93f, 0.94f, 0.94f, 1.0f};
    // One frame works on one copy: input, then the chosen view, then the focus for the next frame.
    // Drawing from the live state could show a count and a list that do not belong together.
    clamped = State::Team().lobby;
    ClampCounts(clamped);
    const qmcoop_lobby& l = clamped;
    FocusState& f = focus_state;

    // Direction and activation.
    auto repeat = [](int input) { return ImGui::GetNavInputAmount(input, ImGuiInputReadMode_Repeat) > 0.0f; };
    auto key = [](int k) { return ImGui::IsKeyPressed(k, true); };
    // At most one direction is taken per frame, in the order up, down, left, right, Tab.
    // Directions repeat while held, unlike the activation below.
    f.dir = 0;
    if (key(ImGuiKey_UpArrow) || repeat(ImGuiNavInput_DpadUp) || repeat(ImGuiNavInput_LStickUp)) {
        f.dir = QmMenuFocus::Up;
    } else if (key(ImGuiKey_DownArrow) || repeat(ImGuiNavInput_DpadDown) || repeat(ImGuiNavInput_LStickDown)) {
        f.dir = QmMenuFocus::Down;
    } else if (key(ImGuiKey_LeftArrow) || repeat(ImGuiNavInput_DpadLeft) || repeat(ImGuiNavInput_LStickLeft)) {
        f.dir = QmMenuFocus::Left;
    } else if (key(ImGuiKey_RightArrow) || repeat(ImGuiNavInput_DpadRight) || repeat(ImGuiNavInput_LStickRight)) {
        f.dir = QmMenuFocus::Right;
    } else if (key(ImGuiKey_Tab)) {
        f.dir = QmMenuFocus::Next;
    }
    f.activate = KeyPressed(ImGuiKey_Enter) || KeyPressed(ImGuiKey_KeyPadEnter) || KeyPressed(ImGuiKey_Space) ||
                 PadPressed(ImGuiNavInput_Activate);
    // Press fills these lists again in drawing order, so they are emptied before any control is
    // drawn. The focused id is kept.
    f.count = 0;
    f.ids.clear();
    f.items.clear();
    f.hovered = -1;

    // The open question.
    if (asking != 0) {
        char answer[128] = {};
        // Zero means that the player is still typing. Without a poll function the question counts
        // as cancelled, so it cannot stay open for good.
        const std::int32_t result = text_poll != nullptr ? text_poll(answer, sizeof(answer)) : 2;
        if (result != 0) {
            // The kind of question is saved before it is cleared, since the request below depends
            // on it. An accepted but empty answer sends nothing.
            const std::int32_t ask = asking;
            asking = 0;
            if (result == 1 && answer[0] != '\0') {
                qmcoop_lobby_request(ask == InviteByName ? 14 : 12, answer);
            }
        }
    }
    // While text is typed, arrows, Space and Enter belong to the field; otherwise a space in a
    // name would press the focused button. Enter in the filter still works, because Field reports
    // it by itself.
    if (AnyFieldActive() || asking != 0) {
        f.dir = 0;
        f.activate = false;
    }
    // Escape and Circle close the whole menu from the lobby alone. In another view, or while the
    // filter is being typed in, the press is not taken as closing the menu.
    const bool any_view = duel_state.open || friends_state.open || settings_state.open;
    if (l.team_menu_open != 0 && !any_view && !friends_state.filter_active &&
        (KeyPressed(ImGuiKey_Escape) || PadPressed(ImGuiNavInput_Cancel))) {
        qmcoop_team_menu(0);
    }

    Backdrop(l.team_menu_open != 0, l.playing != 0);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2{0, 0});
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4{0.035f, 0.032f, 0.028f, 1.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The window covers the display and cannot be moved, scrolled or saved. NoNav turns off
    // ImGui's own navigation here, which would otherwise move a second focus beside the one kept
    // by Press and SettleFocus.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoNav;
    ImGui::Begin("##qmport_team", nullptr, flags);
    // Pushed before any FontSize call, because FontSize divides by the size of the current font.
    ImGui::PushFont(Ui::Serif());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const Panel p = ThePanel();
    const float s = S();
    Ui::Divider(list, p.left + 24.0f * s, p.right - 24.0f * s, p.top + 14.0f * s, 0.9f);
    Ui::Divider(list, p.left + 24.0f * s, p.right - 24.0f * s, p.bottom - 14.0f * s, 0.9f);
    qmcoop_team_world_list_asked();

    // One view is drawn per frame: the duel setup first, then friends, then settings. The first
    // two also close the settings, so that leaving them leads back to the lobby and not to
    // settings left open underneath.
    if (duel_state.open) {
        settings_state.open = false;
        DrawDuelSetup(list);
    } else if (friends_state.open) {
        settings_state.open = false;
        DrawFriends(list);
    } else if (settings_state.open) {
        DrawSettings(list);
    } else {
        DrawLobby(list, l);
    }

    // Undoes the last FontSize call. The pops that follow undo the pushes above in reverse order,
    // and End is called whatever Begin returned, as ImGui requires.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    Ui::accent = kept_accent;
    Ui::accent_bright = kept_bright;
}

} // namespace QmRevuzadaUi::Team
