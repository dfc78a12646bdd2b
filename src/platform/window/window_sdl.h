#pragma once

// The game window: an SDL2 window whose native handles feed the Vulkan
// surface, with the event pump of the window thread (keyboard, mouse, game
// controllers, text entry) and the thread-safe operations other threads use.
// Only the thread that created the window calls PollEvents.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/window_system.h"

struct SDL_Window;
union SDL_Event;

namespace QmPadUse {

/// One game controller's last state, as the window saw it.
struct Pad {
    std::uint32_t id = 0;  ///< 0 = free; else the controller's instance id + 1
    std::array<std::int16_t, 6> axes{};  ///< left x, left y, right x, right y, triggers
    std::uint32_t buttons = 0;           ///< bit n for controller button n
};

struct Pads {
    std::array<Pad, 4> slots{};

    /// True when a stick axis of a used slot is past the threshold.
    bool SticksPushed(int threshold) const;
    /// A used slot with a button held or an axis past 4000.
    bool Active() const;
    /// The slot of the controller, or a free one that takes it; null when all
    /// four are taken by others.
    Pad* SlotFor(std::uint32_t id);
    void Remove(std::uint32_t id);
};

} // namespace QmPadUse

namespace Frontend {

/// What the mouse did since the last take.
struct MouseInput {
    float motion_x = 0.0f;
    float motion_y = 0.0f;
    std::uint32_t buttons = 0;  ///< bit n-1 for mouse button n
    std::uint32_t wheel = 0;    ///< bit 0 up, 1 down, 2 left, 3 right
    bool captured = false;
};

/// Prompt devices: keyboard and mouse, PlayStation, Xbox or other, Nintendo.
enum class PromptDevice : int { KeyboardMouse = 0, PlayStation = 1, Xbox = 2, Nintendo = 3 };

/// The window's calls into the overlay, the button prompts and the mouse
/// camera. Every default does nothing (no overlay, no camera).
class WindowHooks {
public:
    virtual ~WindowHooks() = default;
    virtual bool OverlayCapturesInput() { return false; }
    /// True when the overlay used the event.
    virtual bool OverlayHandleEvent(const SDL_Event&) { return false; }
    virtual void OverlayUpdateTextInput(SDL_Window*) {}
    virtual void OverlaySetTextEntry(bool, const std::string&, const std::string&) {}
    virtual void PromptsOnInput(PromptDevice) {}
    virtual void PromptsOnControllerConnected(PromptDevice) {}
    virtual void PromptsApply() {}
    virtual void MouseStart() {}
    virtual void MouseStop() {}
    virtual void MouseSetPadInUse(bool) {}
    virtual void MouseSetActive(bool) {}
    virtual bool CameraConfigured() { return false; }
    virtual bool CameraDirect() { return false; }
    virtual bool CameraLockedOn() { return false; }
    /// Switches the camera's direct mode; false when it could not start.
    virtual bool CameraSetEnabled(bool) { return false; }
    virtual void CameraShutdown() {}
};

/// The size a window of width x height gets on a desktop whose usable area
/// is usable_width x usable_height: scaled down to fit with 40 pixels left
/// for a task bar, keeping the aspect, never below 640 x 360, never grown.
std::pair<std::int32_t, std::int32_t> FitToDesktop(std::int32_t width, std::int32_t height,
                                                   std::int32_t usable_width,
                                                   std::int32_t usable_height);

/// The rate for a reported display refresh (0 or less: unknown): the rounded
/// value to print and the rate to use, at least 60.
std::pair<std::uint32_t, std::uint32_t> RefreshFromReported(float hz);

/// Backspace on UTF-8 text: drops the last character.
void EraseLastCharacter(std::string& text);

/// QM_MENU_KEY for its readers (the pad's reserved scancode, the overlay's
/// key): empty when unset or empty (Insert), or when SDL knows no key of
/// that name (said once, with Insert used instead); else the value, "none"
/// included (any case), for the reader to look up.
std::string MenuKeyName();

class WindowSDL {
public:
    /// The window system a window opened now would be on, as the environment
    /// decides it before SDL is asked: X11 when SDL_VIDEODRIVER is "x11", or
    /// when it is unset or empty and only DISPLAY names a display; Headless
    /// when that is not known beforehand (SDL's choice, Wayland, no display).
    static WindowSystemType ExpectedSystem();

    /// NoDisplay: no X (or Wayland) display to open the window on, while
    /// SDL_VIDEODRIVER leaves the choice of driver to the window; Error then
    /// names DISPLAY and what it holds.
    enum class Failure { Ok, VideoInit, Create, Driver, NoDisplay };

    /// Opens a resizable window (or a fullscreen one, as QM_WINDOW_MODE and
    /// QM_FULLSCREEN ask). A window that cannot be opened, or whose window
    /// system cannot be presented on, leaves `GetFailure` set and `Error`
    /// saying why; the window information is then headless. Unless
    /// SDL_VIDEODRIVER names one, only the drivers of the displays named in
    /// DISPLAY and WAYLAND_DISPLAY are tried: SDL's off-screen driver cannot
    /// show a Vulkan window.
    WindowSDL(std::int32_t width, std::int32_t height, const std::string& title,
              WindowHooks* hooks = nullptr);
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    bool IsOpen() const { return window != nullptr; }
    const WindowSystemInfo& GetWindowInfo() const { return window_info; }
    std::int32_t GetWidth() const { return width.load(std::memory_order_relaxed); }
    std::int32_t GetHeight() const { return height.load(std::memory_order_relaxed); }
    bool IsHdrEnabled() const { return hdr_enabled.load(std::memory_order_relaxed); }
    bool HasFocus() const { return has_focus.load(std::memory_order_relaxed); }
    /// The reason the window could not be opened, empty when it is open.
    const std::string& Error() const { return error; }
    Failure GetFailure() const { return failure; }
    /// The SDL video driver's name ("(none)" without one).
    const std::string& DriverName() const { return driver; }
    SDL_Window* GetSdlWindow() const { return window; }

    /// One pump of the event queue; returns the open flag.
    bool PollEvents();

    /// Starts a text entry at the next pump (any thread).
    void BeginTextInput(const std::string& initial_text, const std::string& prompt);
    /// The text so far and the state: 0 editing, 1 accepted, 2 cancelled.
    std::int32_t PollTextInput(std::string& text_out);

    /// Takes the summed motion (which restarts from zero), the buttons, the
    /// wheel directions held and the captured flag (any thread).
    void TakeMouseInput(MouseInput& out);
    /// Stores the mouse switch and the two hotkeys; the first enabling turns
    /// the mouse on. Returns enabled.
    bool ConfigureInput(bool enabled, std::int32_t toggle_scancode, std::int32_t reload_scancode);
    bool TakeInputReloadRequested();
    bool WantsMouseCapture() const;
    bool IsMouseCaptured() const { return captured; }
    bool IsCursorHidden() const { return cursor_hidden; }
    const QmPadUse::Pads& GetPads() const { return pads; }

private:
    void HandleEvent(const SDL_Event& event);
    void UpdateMouseCapture();
    void UpdateCursor(bool hide, bool show);
    void UpdateMouseCamera();
    /// What the overlay shows of the text entry: taken under the text mutex,
    /// handed to the overlay after it is let go (the overlay's frame polls
    /// the entry under its own lock, so the two are never held together).
    struct TextShown {
        bool active = false;
        std::string prompt;
        std::string text;
    };
    TextShown UpdateTextTitle();
    void ShowTextEntry(const TextShown& shown);
    void EndTextEntry(std::int32_t state);
    PromptDevice DeviceOf(std::uint32_t joystick_id) const;

    WindowHooks default_hooks;
    WindowHooks* hooks;

    std::atomic<std::int32_t> width;
    std::atomic<std::int32_t> height;
    std::atomic<bool> is_open{true};
    std::atomic<bool> hdr_enabled{false};

    std::mutex text_mutex;
    bool text_requested = false;
    bool text_active = false;
    std::int32_t text_state = 0;
    std::string text;
    std::string prompt;
    std::string title;

    SDL_Window* window = nullptr;
    WindowSystemInfo window_info{};

    std::mutex mouse_mutex;
    MouseInput mouse{};
    std::array<std::uint64_t, 4> wheel_expiry_ms{};  ///< up, down, left, right

    std::atomic<bool> mouse_enabled{false};
    std::atomic<bool> mouse_active{false};
    std::atomic<bool> configured_once{false};
    std::atomic<std::int32_t> toggle_scancode{-1};
    std::atomic<std::int32_t> reload_scancode{-1};
    std::atomic<bool> reload_requested{false};
    std::atomic<bool> has_focus{true};
    bool captured = false;
    bool cursor_hidden = false;
    QmPadUse::Pads pads;
    bool camera_start_failed = false;

    // Per pump.
    bool pad_active = false;
    bool sticks_pushed = false;
    bool mouse_used = false;
    bool pad_input_seen = false;

    std::string error;
    std::string driver = "(none)";
    Failure failure = Failure::Ok;
    bool video_initialised = false;
};

} // namespace Frontend

/// The display refresh rate frame pacing follows: the primary display's
/// current mode, rounded, never below 60 (60 when it cannot be read).
/// Computed at the first call, which prints it, and kept.
std::uint32_t QmDisplayRefreshHz();
