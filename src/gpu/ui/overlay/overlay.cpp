// The overlay's events, visibility rule, menu openers and the feeds that fill
// what it draws (warnings, video memory, text entry, trophies, present times
// and the process's load).

#include "gpu/ui/overlay/overlay.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <thread>

#include <SDL.h>
#include <imgui.h>

#include "common/process_memory.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "platform/environment.h"
#include "platform/window/window_sdl.h"

namespace QmOverlay {

namespace Detail {
// One instance serves the whole overlay and is built at the first call. Its locks split the work:
// imgui_mutex covers the GUI context, the input queue, dirty and the text entry strings,
// trophy_mutex the trophy queue, warn_mutex the warning. The two open flags and the memory figures
// are atomics and are read without a lock.
State& St() {
    static State state;
    return state;
}
} // namespace Detail

namespace {

using Detail::Clock;
using Detail::St;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because this form of std::equal reads as many characters
    // of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold, hence the
               // casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Zero is the answer for "none" and means that no key opens the menu. SDLK_UNKNOWN is zero as
// well, so a name SDL does not know is turned into Insert here; otherwise a misspelt name would
// switch the key off.
SDL_Keycode ReadMenuKey() {
    const std::string value = Frontend::MenuKeyName();
    if (value.empty()) {
        return SDLK_INSERT;
    }
    if (EqualsNoCase(value, "none")) {
        return 0;
    }
    const SDL_Keycode key = SDL_GetKeyFromName(value.c_str());
    return key == SDLK_UNKNOWN ? SDLK_INSERT : key;
}

int ReadMenuPadCombo() {
    // Unset, empty or another value: both stick buttons.
    static constexpr int kCombos[] = {1, 2, 0};
    // The array turns the position of the matched word into the code that the callers test: 1 for
    // both stick buttons, 2 for Back with Start, 0 for no combo.
    return kCombos[Platform::Environment::Choice("QM_MENU_PAD", {"l3+r3", "back+start", "off"}, 0,
                                                 true)];
}

SDL_Keycode MenuKey() {
    // The setting is read at the first call and kept, so a later change of it has no effect until
    // the program starts again.
    static const SDL_Keycode key = ReadMenuKey();
    return key;
}

int MenuPadCombo() {
    static const int combo = ReadMenuPadCombo();
    return combo;
}

bool FirstCharNotZero(const char* name) {
    return Platform::Environment::Bit(name, true);
}

// The GUI's key for the keys the menu takes, or -1.
int GuiKeyOf(SDL_Keycode key) {
    switch (key) {
    case SDLK_BACKSPACE:
        return ImGuiKey_Backspace;
    case SDLK_TAB:
        return ImGuiKey_Tab;
    case SDLK_RETURN:
        return ImGuiKey_Enter;
    case SDLK_ESCAPE:
        return ImGuiKey_Escape;
    case SDLK_SPACE:
        return ImGuiKey_Space;
    case SDLK_DELETE:
        return ImGuiKey_Delete;
    case SDLK_HOME:
        return ImGuiKey_Home;
    case SDLK_PAGEUP:
        return ImGuiKey_PageUp;
    case SDLK_END:
        return ImGuiKey_End;
    case SDLK_PAGEDOWN:
        return ImGuiKey_PageDown;
    case SDLK_LEFT:
        return ImGuiKey_LeftArrow;
    case SDLK_RIGHT:
        return ImGuiKey_RightArrow;
    case SDLK_UP:
        return ImGuiKey_UpArrow;
    case SDLK_DOWN:
        return ImGuiKey_DownArrow;
    case SDLK_KP_ENTER:
        return ImGuiKey_KeyPadEnter;
    case SDLK_LCTRL:
        return InputKey::LeftCtrl;
    case SDLK_RCTRL:
        return InputKey::RightCtrl;
    case SDLK_LSHIFT:
        return InputKey::LeftShift;
    case SDLK_RSHIFT:
        return InputKey::RightShift;
    case SDLK_LALT:
        return InputKey::LeftAlt;
    case SDLK_RALT:
        return InputKey::RightAlt;
    default:
        return -1;
    }
}

// The GUI's navigation input of a pad button of the same role, or -1 (Back
// and Start have none in this GUI version).
int NavInputOf(Uint8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return ImGuiNavInput_Activate;
    case SDL_CONTROLLER_BUTTON_B:
        return ImGuiNavInput_Cancel;
    case SDL_CONTROLLER_BUTTON_X:
        return ImGuiNavInput_Menu;
    case SDL_CONTROLLER_BUTTON_Y:
        return ImGuiNavInput_Input;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        return ImGuiNavInput_FocusPrev;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        return ImGuiNavInput_FocusNext;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return ImGuiNavInput_DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return ImGuiNavInput_DpadRight;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return ImGuiNavInput_DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return ImGuiNavInput_DpadDown;
    default:
        return -1;
    }
}

// Factor from window units, in which SDL reports the mouse, to pixels. A window 1280 units and
// 2560 pixels wide gives 2.0, so a pointer at 100 lands at 200. Only the widths are compared. An
// unknown window or a zero width gives 1.0, which also avoids a division by zero.
float PixelDensity(Uint32 window_id) {
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    if (window == nullptr) {
        return 1.0f;
    }
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    if (w <= 0 || pw <= 0) {
        return 1.0f;
    }
    const float density = static_cast<float>(pw) / static_cast<float>(w);
    return density > 0.0f ? density : 1.0f;
}

// The trophy test hook; trophy_mutex held.
void RunTrophyTestLocked() {
    static const std::string value = [] {
        const char* text = std::getenv("QM_TROPHY_TEST");
        return std::string{text != nullptr ? text : ""};
    }();
    Detail::State& s = St();
    // An overlay_ready still at its default value means the waiting time has not begun. Once
    // fired, the hook stays off for the rest of the run.
    if (value.empty() || s.trophy_test_fired || s.overlay_ready == Clock::time_point{}) {
        return;
    }
    static const double after = [] {
        return Platform::Environment::Real("QM_TROPHY_TEST_AT",
                                           [](double seconds) { return seconds >= 0; },
                                           "a number of seconds from 0 up", "30")
            .value_or(30.0);
    }();
    if (Clock::now() - s.overlay_ready < std::chrono::duration<double>(after)) {
        return;
    }
    s.trophy_test_fired = true;
    const char* p = value.c_str();
    // Reads whole numbers with anything between them: for "5,12" strtol takes 5, finds no number
    // at the comma, steps over that one character and then takes 12.
    while (*p != '\0') {
        char* end = nullptr;
        const long id = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        Detail::QueueTrophyLocked(static_cast<std::int32_t>(id));
        p = end;
    }
}

} // namespace

namespace Detail {

// The caller holds imgui_mutex, as the input queue, dirty and the GUI context are touched here.
// HandleEvent already has the lock and so calls this form instead of SetMenuOpen.
void SetMenuOpenLocked(bool open) {
    State& s = St();
    // exchange yields the old state in the same step, so the closing work below runs on a real
    // change from open to closed and not when a closed menu is closed again.
    const bool was = s.menu_open.exchange(open);
    if (s.initialized && ImGui::GetCurrentContext() != nullptr) {
        ImGui::GetIO().MouseDrawCursor = open;
    }
    if (was && !open) {
        // Once the menu is closed, HandleEvent no longer passes releases to the adapter. A key
        // held at that moment would otherwise still count as down when the menu next opens.
        s.input.ReleaseAll();
        // Changes made in the menu are collected in dirty and written once at closing;
        // SaveChangedSettings does the same without closing. The flag is cleared first, so a
        // second close does not save again.
        if (s.dirty) {
            s.dirty = false;
            QmSettings::Save();
        }
    }
}

void QueueTrophyLocked(std::int32_t id) {
    // The note enters with started false, and its five seconds in Visible do not run until that
    // flag is set. The caller holds trophy_mutex.
    St().trophy_queue.push_back(TrophyNote{id, false, {}});
}

} // namespace Detail

// Builds the hint from the settings in force: with the defaults it names the Insert key, then " /
// L3+R3". With both openers off, the fixed text at the end is returned, so the result is never
// empty.
std::string MenuOpeners() {
    std::string text;
    if (MenuKey() != 0) {
        text = SDL_GetKeyName(MenuKey());
    }
    if (MenuPadCombo() != 0) {
        if (!text.empty()) {
            text += " / ";
        }
        text += MenuPadCombo() == 1 ? "L3+R3" : "Select+Start";
    }
    return text.empty() ? std::string{"the launcher only"} : text;
}

bool MenuOpen() {
    return St().menu_open.load();
}

void SetMenuOpen(bool open) {
    std::scoped_lock lock{St().imgui_mutex};
    Detail::SetMenuOpenLocked(open);
}

void MarkSettingsChanged() {
    std::scoped_lock lock{St().imgui_mutex};
    St().dirty = true;
}

void SaveChangedSettings() {
    std::scoped_lock lock{St().imgui_mutex};
    if (St().dirty) {
        St().dirty = false;
        QmSettings::Save();
    }
}

// Returns true when the overlay has used the event and the game should not get it. With the menu
// open, keyboard, text, mouse and pad button events are consumed even if the GUI has no use for
// them; with it closed, whatever does not open the menu goes to QmRevuzadaUi, whose answer is
// passed on. The lock is held throughout, including during those calls.
bool HandleEvent(const SDL_Event& event) {
    Detail::State& s = St();
    std::scoped_lock lock{s.imgui_mutex};
    if (!s.initialized) {
        return false;
    }
    const bool open = s.menu_open.load();
    const bool text_entry = s.text_entry_active.load();
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool down = event.type == SDL_KEYDOWN;
        if (down && event.key.repeat == 0 && MenuKey() != 0 && key == MenuKey()) {
            // Closing works at all times, while opening is refused as long as LoadingCover holds.
            // The key press is consumed in either case.
            if (open) {
                Detail::SetMenuOpenLocked(false);
            } else if (!QmRevuzadaUi::LoadingCover()) {
                Detail::SetMenuOpenLocked(true);
            }
            return true;
        }
        // This comes after the menu key test, so if Escape is itself the menu key, the branch
        // above has already handled the press.
        if (down && event.key.repeat == 0 && key == SDLK_ESCAPE && open) {
            Detail::SetMenuOpenLocked(false);
            return true;
        }
        if (open) {
            const Uint16 mod = event.key.keysym.mod;
            // Modifiers are queued before the key, so the GUI never sees the key in an earlier
            // frame than the modifiers that belong to it.
            s.input.Mods((mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0);
            const int gui_key = GuiKeyOf(key);
            if (gui_key >= 0) {
                s.input.Key(gui_key, down);
            }
            // Return presses the focused control as Space does (this GUI
            // version gives Return only to text fields).
            if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && event.key.repeat == 0) {
                // GamepadKey queues every call, unlike Key, so the test above keeps auto-repeat
                // from filling frame after frame with further Activate changes.
                s.input.GamepadKey(ImGuiNavInput_Activate, down);
            }
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    }
    case SDL_TEXTINPUT:
        if (open) {
            s.input.Text(event.text.text);
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    case SDL_MOUSEMOTION:
        if (open) {
            // The GUI position is in pixels, so on a high-density display the raw coordinates
            // would put the pointer short of where the user sees it.
            const float density = PixelDensity(event.motion.windowID);
            s.input.MousePos(static_cast<float>(event.motion.x) * density,
                             static_cast<float>(event.motion.y) * density);
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (open) {
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            // SDL numbers the middle button before the right one, the GUI the other way round, so
            // the number cannot be passed straight on. Other buttons are swallowed without effect.
            switch (event.button.button) {
            case SDL_BUTTON_LEFT:
                s.input.MouseButton(0, down);
                break;
            case SDL_BUTTON_MIDDLE:
                s.input.MouseButton(2, down);
                break;
            case SDL_BUTTON_RIGHT:
                s.input.MouseButton(1, down);
                break;
            default:
                break;
            }
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    case SDL_MOUSEWHEEL:
        if (open) {
            s.input.Wheel(event.wheel.preciseX, event.wheel.preciseY);
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_BACK:
            // The four held flags are kept up to date whether the menu is open or closed, since
            // the same combo does both opening and closing.
            s.back_down = down;
            break;
        case SDL_CONTROLLER_BUTTON_START:
            s.start_down = down;
            break;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK:
            s.l3_down = down;
            break;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
            s.r3_down = down;
            break;
        default:
            break;
        }
        const int combo = MenuPadCombo();
        // Whichever button of the pair goes down second completes the combo. That press is
        // consumed, while the first one has already taken the normal way below.
        if (down && ((combo == 1 && s.l3_down && s.r3_down) ||
                     (combo == 2 && s.back_down && s.start_down))) {
            if (open || !QmRevuzadaUi::LoadingCover()) {
                Detail::SetMenuOpenLocked(!open);
            }
            return true;
        }
        if (open) {
            const int input = NavInputOf(event.cbutton.button);
            if (input >= 0) {
                s.input.GamepadKey(input, down);
            }
            return true;
        }
        return QmRevuzadaUi::HandleEvent(event, text_entry);
    }
    case SDL_CONTROLLERAXISMOTION:
        // The two left stick axes are the lowest axis numbers, so this one comparison leaves out
        // the right stick and the triggers.
        if (open && event.caxis.axis <= SDL_CONTROLLER_AXIS_LEFTY) {
            // The left stick moves the GUI's navigation; the event stays the game's.
            const float value = static_cast<float>(event.caxis.value) / 32767.0f;
            const bool x = event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX;
            // One signed axis feeds two one-sided inputs, and Analog clamps the negative one to 0.
            // A raw X of -16384 is about -0.5, giving 0.5 to the left input and 0 to the right
            // one. SDL's Y grows downwards, so a negative value means up.
            s.input.Analog(x ? ImGuiNavInput_LStickLeft : ImGuiNavInput_LStickUp, -value);
            s.input.Analog(x ? ImGuiNavInput_LStickRight : ImGuiNavInput_LStickDown, value);
            return false;
        }
        return open ? false : QmRevuzadaUi::HandleEvent(event, text_entry);
    default:
        // Events of other types, such as those of the window, are left to the caller while the
        // menu is open.
        return open ? false : QmRevuzadaUi::HandleEvent(event, text_entry);
    }
}

// Brings SDL's text input in line with what the GUI asks for. It has to be called repeatedly,
// because WantTextInput changes as fields gain and lose focus.
void UpdateTextInput(SDL_Window* window) {
    Detail::State& s = St();
    bool wanted = false;
    {
        std::scoped_lock lock{s.imgui_mutex};
        // The initialized test comes first because GetIO needs a GUI context. The lock ends with
        // this block, so it is not held during the SDL calls below.
        wanted = s.initialized && (s.menu_open.load() || QmRevuzadaUi::TakesEvents()) &&
                 ImGui::GetIO().WantTextInput;
    }
    if (window == nullptr) {
        return;
    }
    // SDL is called on a difference alone, so repeated calls with an unchanged wish do nothing.
    const bool active = SDL_IsTextInputActive() == SDL_TRUE;
    if (wanted && !active) {
        SDL_StartTextInput();
    } else if (!wanted && active) {
        SDL_StopTextInput();
    }
}

bool ReadoutsOn() {
    const QmSettings::Values& v = QmSettings::Get();
    return v.show_fps || v.show_frame_times || v.show_latency || v.show_vram || v.show_gpu ||
           v.show_cpu || v.show_ram || v.show_fps_graph;
}

// Uses the atomic flags and takes no lock itself, so it does not wait for a thread that holds
// imgui_mutex.
bool CapturesInput() {
    const Detail::State& s = St();
    return s.menu_open.load() || s.text_entry_active.load() || QmRevuzadaUi::HoldsGame();
}

// Tells whether there is anything to draw, and on the way drops trophies whose time is over. The
// three locks are taken one after another and never nested, so no lock order arises between them.
bool Visible() {
    Detail::State& s = St();
    bool trophy = false;
    {
        std::scoped_lock lock{s.trophy_mutex};
        RunTrophyTestLocked();
        const Clock::time_point now = Clock::now();
        // Only the front is examined: a note not yet started stops the loop and holds back those
        // behind it. One started at 10 s is dropped by the first call from 15 s on, and several
        // can go in one call.
        while (!s.trophy_queue.empty() && s.trophy_queue.front().started &&
               now - s.trophy_queue.front().start >= std::chrono::seconds{5}) {
            s.trophy_queue.pop_front();
        }
        trophy = !s.trophy_queue.empty();
    }
    const bool coop = QmRevuzadaUi::Visible();
    bool initialized = false;
    {
        std::scoped_lock lock{s.imgui_mutex};
        initialized = s.initialized;
    }
    // Tested after the trophy step, so that the test hook and the expiry run even while nothing
    // can be drawn.
    if (!initialized) {
        return false;
    }
    if (trophy || coop || s.menu_open.load() || s.text_entry_active.load()) {
        return true;
    }
    {
        std::scoped_lock lock{s.warn_mutex};
        // An expired warning is not cleared, just no longer counted, so LastWarning can still
        // return it.
        if (!s.warn_headline.empty() && Clock::now() < s.warn_until) {
            return true;
        }
    }
    return ReadoutsOn();
}

// The flag and both strings change under one lock, so a reader that holds imgui_mutex sees them
// together. The flag is atomic besides, for CapturesInput and Visible, which read it without that
// lock.
void SetTextEntry(bool active, const std::string& prompt, const std::string& text) {
    Detail::State& s = St();
    std::scoped_lock lock{s.imgui_mutex};
    s.text_entry_active.store(active);
    s.text_entry_prompt = prompt;
    s.text_entry_text = text;
}

void TrophyUnlocked(std::int32_t id) {
    static const bool popups = FirstCharNotZero("QM_TROPHY_POPUPS");
    // Negative numbers are dropped. The overlay need not be initialized: a trophy that comes early
    // waits in the queue.
    if (id < 0 || !popups) {
        return;
    }
    std::scoped_lock lock{St().trophy_mutex};
    Detail::QueueTrophyLocked(id);
}

std::size_t QueuedTrophies() {
    std::scoped_lock lock{St().trophy_mutex};
    return St().trophy_queue.size();
}

// There is room for one warning: a new one replaces the text of the last and starts the ten
// seconds afresh.
void Warn(const std::string& headline, const std::string& detail, float fraction) {
    Detail::State& s = St();
    std::scoped_lock lock{s.warn_mutex};
    s.warn_headline = headline;
    s.warn_detail = detail;
    s.warn_fraction = fraction;
    s.warn_until = Clock::now() + std::chrono::seconds{10};
    // The count lets a reader of LastWarning tell a repeated warning from the old one even when
    // the texts are the same.
    ++s.warn_count;
}

WarnRecord LastWarning() {
    Detail::State& s = St();
    std::scoped_lock lock{s.warn_mutex};
    return WarnRecord{s.warn_headline, s.warn_detail, s.warn_fraction, s.warn_count};
}

// Each figure is stored atomically by itself, with no lock around the group, and the count goes up
// after all of them.
void SetVramUsage(std::uint64_t used, std::uint64_t limit, std::uint64_t pressure,
                  std::uint64_t critical, std::uint64_t card_free) {
    Detail::State& s = St();
    s.vram_used.store(used);
    s.vram_limit.store(limit);
    s.vram_pressure.store(pressure);
    s.vram_critical.store(critical);
    s.vram_card_free.store(card_free);
    s.vram_count.fetch_add(1);
}

VramRecord LastVramUsage() {
    const Detail::State& s = St();
    // The figures are loaded one by one, so the record is not a snapshot of a single update.
    return VramRecord{s.vram_used.load(),     s.vram_limit.load(),     s.vram_pressure.load(),
                      s.vram_critical.load(), s.vram_card_free.load(), s.vram_count.load()};
}

std::uint64_t PresentsNoted() {
    // Relaxed order is enough for a bare counter; it must not be used to conclude that other
    // fields written by NotePresent are visible.
    return St().presents.load(std::memory_order_relaxed);
}

namespace {

// Processor time used by all threads of the process together, in microseconds: 2 s and 500000000
// ns give 2500000. If the clock fails, user and system time from getrusage are added up instead;
// -1 means that both failed.
std::int64_t ProcessCpuMicros() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) {
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return -1;
    }
    return (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// MemAvailable of /proc/meminfo in bytes (0 when it cannot be read).
std::uint64_t AvailableMemory() {
    std::ifstream in{"/proc/meminfo"};
    std::string name;
    std::uint64_t kib = 0;
    std::string unit;
    // Each pass takes a name, a number and a unit. That fits the lines at the top of the file,
    // where MemAvailable stands, ahead of the huge page counters that have no unit. The kernel's
    // kB is 1024 bytes.
    while (in >> name >> kib >> unit) {
        if (name == "MemAvailable:") {
            return kib * 1024;
        }
    }
    return 0;
}

} // namespace

// To be called once per present, and from one thread at a time, since the statics below are
// changed without a lock.
void NotePresent() {
    Detail::State& s = St();
    s.presents.fetch_add(1, std::memory_order_relaxed);
    const Clock::time_point now = Clock::now();
    // The first present has no predecessor and yields 0, which the range test below keeps out of
    // the average and the history.
    s.last_present_ms =
        s.last_present == Clock::time_point{}
            ? 0.0f
            : std::chrono::duration<float, std::milli>(now - s.last_present).count();
    s.last_present = now;
    const float sample = s.last_present_ms;
    // Gaps of a second or more count as pauses; a single one would distort the average for many
    // frames.
    if (sample > 0.0f && sample < 1000.0f) {
        // The first sample sets the average; after that each one moves it by a twentieth of the
        // difference. From 16 ms, a frame of 36 ms gives 15.2 + 1.8 = 17 ms.
        s.frame_ms_avg = s.frame_ms_avg == 0.0f ? sample : 0.95f * s.frame_ms_avg + 0.05f * sample;
        s.frame_history[s.frame_history_next] = sample;
        // The history is a ring: the index wraps to overwrite the oldest sample, while the count
        // stops at kHistory.
        s.frame_history_next = (s.frame_history_next + 1) % Detail::kHistory;
        s.frame_history_count = std::min<std::size_t>(s.frame_history_count + 1, Detail::kHistory);
    }

    static Clock::time_point last_step{};
    static std::int64_t last_busy = -1;
    static Clock::time_point last_busy_at{};
    // Load figures are renewed about four times a second, so the files under /proc are not read at
    // every frame.
    if (last_step == Clock::time_point{} || now - last_step > std::chrono::nanoseconds{249999999}) {
        last_step = now;
        const std::int64_t busy = ProcessCpuMicros();
        if (busy >= 0) {
            // A share needs two readings, so the first step merely records a starting point. After
            // a failed reading the old point stays, and the next share covers the longer span.
            if (last_busy >= 0 && now > last_busy_at) {
                const double elapsed =
                    std::chrono::duration<double, std::micro>(now - last_busy_at).count();
                // hardware_concurrency may return 0 when the number is unknown, hence the lower
                // bound of 1 for the division.
                const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
                // Percent of the whole machine, not of one core: 1000000 µs of work within 250000
                // µs on 8 threads is 4 busy threads, so 50.
                s.load.cpu.store(static_cast<float>(100.0 * static_cast<double>(busy - last_busy) /
                                                    elapsed / threads));
            }
            last_busy = busy;
            last_busy_at = now;
        }
        s.load.ram_used.store(QmProcessMemory::Get().working_set_bytes);
        s.load.ram_free.store(AvailableMemory());
        // No portable counter of the GPU's load exists: the readout shows "--".
    }

    static const bool fps_log = Platform::Environment::Bit("QM_FPS_LOG", false);
    if (fps_log) {
        // The window opens at the first logged present and lasts at least five seconds, so the
        // division below is never by zero. 300 presents in 5 s print as 60.0 FPS.
        static Clock::time_point window_start = now;
        static std::uint64_t count = 0;
        static float slowest = 0.0f;
        ++count;
        if (sample > 0.0f && sample < 1000.0f) {
            slowest = std::max(slowest, sample);
        }
        const double seconds = std::chrono::duration<double>(now - window_start).count();
        if (seconds >= 5.0) {
            std::printf("Frame rate: %.1f FPS, slowest frame %.1f ms\n",
                        static_cast<double>(count) / seconds, static_cast<double>(slowest));
            // Output to a pipe or a file is buffered, so without the flush the line could show up
            // much later.
            std::fflush(stdout);
            window_start = now;
            count = 0;
            slowest = 0.0f;
        }
    }
}

// Reads the file once and keeps the result; the reference stays valid until the program ends. It
// is empty if the file cannot be read or has no such line.
const std::string& Detail::CpuName() {
    static const std::string name = [] {
        std::ifstream in{"/proc/cpuinfo"};
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 can match at the start of the line alone. Every processor has
            // its own entry, and the first one found is used.
            if (line.rfind("model name", 0) == 0) {
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    // Skips the blanks after the colon. A line with nothing behind it gives an
                    // empty name, as substr would throw on npos.
                    std::size_t start = line.find_first_not_of(" \t", colon + 1);
                    return start == std::string::npos ? std::string{} : line.substr(start);
                }
            }
        }
        return std::string{};
    }();
    return name;
}

} // namespace QmOverlay
