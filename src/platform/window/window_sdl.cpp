/*
 * Opens an SDL window for Vulkan rendering and turns SDL's event queue into window state, mouse
 * input, text entry and the choice of button prompts. The constructor picks a video driver from
 * the environment and records a reason when a step fails. After that PollEvents drives everything:
 * it starts a requested text entry, drains the queue through HandleEvent, then settles mouse
 * capture, cursor and camera from what the events left behind. Other threads reach this state
 * through atomics and two mutexes, one for the mouse record and one for the text entry. Pad slots,
 * capture and cursor flags have no lock, so they belong to the polling thread.
 */
#include "platform/window/window_sdl.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>

#include "common/logging/log.h"
#include "platform/environment.h"
#include "platform/window/x11_errors.h"

namespace QmPadUse {

namespace {
// The result is an int because -32768 has no positive counterpart in 16 bits.
int Magnitude(std::int16_t value) {
    return value < 0 ? -static_cast<int>(value) : value;
}
} // namespace

bool Pads::SticksPushed(int threshold) const {
    for (const Pad& pad : slots) {
        if (pad.id == 0) {
            continue;
        }
        // Axes 0 to 3 are the two sticks in SDL's numbering. The triggers, 4 and 5, are left out
        // here and count only in Active.
        for (int axis = 0; axis < 4; ++axis) {
            if (Magnitude(pad.axes[axis]) > threshold) {
                return true;
            }
        }
    }
    return false;
}

bool Pads::Active() const {
    for (const Pad& pad : slots) {
        if (pad.id == 0) {
            continue;
        }
        if (pad.buttons != 0) {
            return true;
        }
        for (const std::int16_t value : pad.axes) {
            // Far lower than the stick threshold, so a light push or a half-pulled trigger already
            // marks the pad as in use, while the small drift of a resting stick does not.
            if (Magnitude(value) > 4000) {
                return true;
            }
        }
    }
    return false;
}

// Looks for the pad's own slot before taking a free one. With a single pass, a pad in the second
// slot would claim the first as soon as that one was freed, and would then hold two. Null means
// all slots belong to other pads.
Pad* Pads::SlotFor(std::uint32_t id) {
    for (Pad& pad : slots) {
        if (pad.id == id) {
            return &pad;
        }
    }
    for (Pad& pad : slots) {
        if (pad.id == 0) {
            pad.id = id;
            return &pad;
        }
    }
    return nullptr;
}

void Pads::Remove(std::uint32_t id) {
    for (Pad& pad : slots) {
        if (pad.id == id) {
            // A fresh Pad has id 0, which frees the slot, and no buttons or axes, so a pad
            // unplugged with a button held does not keep Active true.
            pad = Pad{};
        }
    }
}

} // namespace QmPadUse

namespace Frontend {

namespace {

// A wheel notch has no release event, so it is reported as held for this long after it arrives.
constexpr std::uint64_t kWheelHoldMs = 33;
// Compared with the sum of both axes of one motion event: a move of 2 and 1 counts as use of the
// mouse, a move of 1 and 1 does not.
constexpr float kMouseUseThreshold = 3.0f;
constexpr int kStickPushThreshold = 12000;
// An axis must pass this before the prompts switch to the pad. It applies to triggers as well as
// sticks.
constexpr int kPadAxisInput = 16000;

// Borderless is SDL's desktop fullscreen. Exclusive starts out the same way and is switched over
// once the window exists.
enum class Mode { Window, Borderless, Exclusive };

/// The display the video drivers tried, for the message of a failed start.
std::string DisplayTried() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 != nullptr && x11[0] != '\0';
    const bool has_wayland = wayland != nullptr && wayland[0] != '\0';
    if (has_x11) {
        std::string text = std::string{"cannot open display "} + x11;
        return has_wayland ? text + " or Wayland display " + wayland : text;
    }
    if (has_wayland) {
        return std::string{"cannot open Wayland display "} + wayland;
    }
    return "cannot open a display: DISPLAY and WAYLAND_DISPLAY are not set";
}

/// Whether a local X server answers on display `number` (its socket in
/// /tmp/.X11-unix, abstract or on disk).
bool LocalXServerAnswers(std::string_view number) {
    // For display 0 this is /tmp/.X11-unix/X0, the name X servers listen under.
    const std::string path = "/tmp/.X11-unix/X" + std::string{number};
    for (const bool abstract : {true, false}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name begins with a zero byte, so the text moves up by one; the zeroed
        // address already supplies that byte.
        const std::size_t at = abstract ? 1 : 0;
        std::memcpy(address.sun_path + at, path.data(),
                    std::min(path.size(), sizeof(address.sun_path) - 1 - at));
        // The length must be exact. An abstract name consists of every byte the length covers, so
        // passing the whole structure would add trailing zeros and name a different socket.
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
        const bool answered =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (answered) {
            return true;
        }
    }
    return false;
}

/// For a local DISPLAY that names a screen (":N.S") whose server answers:
/// the screen it does not have; empty otherwise.
std::string MissingScreen(std::string_view display) {
    // For ":0.1" the host is empty, the number is "0" and the screen is "1". If a server answers
    // on display 0, "1" is returned as the screen it lacks. This presumes that opening the display
    // has already failed, since the screen itself is not asked for here.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    const std::string_view host = display.substr(0, colon);
    // Only an empty host or "unix" means the local socket. For "host:0.1" nothing can be learned
    // from /tmp/.X11-unix.
    if (!host.empty() && host != "unix") {
        return {};
    }
    const std::string_view rest = display.substr(colon + 1);
    const std::size_t dot = rest.find('.');
    // ":0" names no screen, and ":.1" and ":0." lack one half; none of them gives a screen to
    // report.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= rest.size()) {
        return {};
    }
    const std::string_view number = rest.substr(0, dot);
    if (number.find_first_not_of("0123456789") != std::string_view::npos ||
        !LocalXServerAnswers(number)) {
        return {};
    }
    return std::string{rest.substr(dot + 1)};
}

/// Why the display the environment names did not open, naming the variable.
std::string NoDisplayReason() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string reason;
    if (x11 != nullptr && x11[0] != '\0') {
        if (const std::string screen = MissingScreen(x11); !screen.empty()) {
            reason = std::string{"DISPLAY is "} + x11 + ", whose X server answers but has no screen " +
                     screen;
        } else {
            reason = std::string{"DISPLAY is "} + x11 + ", where no X server answers";
        }
    } else {
        reason = "DISPLAY is not set";
    }
    if (wayland != nullptr && wayland[0] != '\0') {
        reason += std::string{"; WAYLAND_DISPLAY is "} + wayland + ", where no Wayland compositor answers";
    }
    return reason;
}

/// The SDL video driver of the one display the environment names, for SDL's
/// driver hint; empty with both named (SDL's own choice between them); null
/// when it names none.
const char* DisplayDriver() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool has_x11 = x11 != nullptr && x11[0] != '\0';
    const bool has_wayland = wayland != nullptr && wayland[0] != '\0';
    if (has_x11) {
        return has_wayland ? "" : "x11";
    }
    return has_wayland ? "wayland" : nullptr;
}

Mode ModeFromEnvironment() {
    // QM_WINDOW_MODE decides alone when it is set, and QM_FULLSCREEN is then not read. The number
    // returned is the position in the list, with 0 (window) as the fallback. QM_FULLSCREEN can ask
    // for borderless only.
    if (std::getenv("QM_WINDOW_MODE") != nullptr) {
        switch (Platform::Environment::Choice("QM_WINDOW_MODE", {"window", "borderless", "fullscreen"},
                                              0)) {
        case 1: return Mode::Borderless;
        case 2: return Mode::Exclusive;
        default: return Mode::Window;
        }
    }
    return Platform::Environment::Bit("QM_FULLSCREEN", false) ? Mode::Borderless : Mode::Window;
}

const char* ControllerTypeName(SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360: return "xbox360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "xboxone";
    case SDL_CONTROLLER_TYPE_PS3: return "ps3";
    case SDL_CONTROLLER_TYPE_PS4: return "ps4";
    case SDL_CONTROLLER_TYPE_PS5: return "ps5";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "switchpro";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "joyconleft";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "joyconright";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "joyconpair";
    case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "luna";
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "stadia";
    case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return "shield";
    default: return "unknown";
    }
}

PromptDevice DeviceOfType(SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
        return PromptDevice::PlayStation;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return PromptDevice::Nintendo;
    // Also takes SDL's unknown type, so a pad that cannot be identified gets Xbox prompts.
    default:
        return PromptDevice::Xbox;
    }
}

// Pads are kept by instance id + 1, so that 0 stays "free".
std::uint32_t PadId(SDL_JoystickID instance) {
    return static_cast<std::uint32_t>(instance) + 1;
}

} // namespace

std::pair<std::int32_t, std::int32_t> FitToDesktop(std::int32_t width, std::int32_t height,
                                                   std::int32_t usable_width,
                                                   std::int32_t usable_height) {
    // With no usable size on either side there is no ratio to take, and the request passes through
    // unchanged.
    if (width <= 0 || height <= 0 || usable_width <= 0 || usable_height <= 0) {
        return {width, height};
    }
    // Keeps the aspect ratio, holds back 40 of the usable height and never enlarges. A request of
    // 1280x720 on a usable 1024x768 gives ratios 0.8 and 728/720, so the scale is 0.8 and the
    // result 1024x576.
    const double scale =
        std::min({static_cast<double>(usable_width) / width,
                  static_cast<double>(usable_height - 40) / height, 1.0});
    // The lower limits apply to each side separately and win over the fit: 1280x720 on a usable
    // 600x400 scales to 600x337 and comes back as 640x360.
    return {std::max(640, static_cast<std::int32_t>(width * scale)),
            std::max(360, static_cast<std::int32_t>(height * scale))};
}

// The first number is the rate to show, the second the rate to use, which is at least 60. A report
// of 59.94 gives 60 and 60, 144 gives 144 and 144, and 30 gives 30 and 60. Zero, SDL's value for
// an unknown rate, gives 60 and 60.
std::pair<std::uint32_t, std::uint32_t> RefreshFromReported(float hz) {
    if (hz > 0.0f) {
        const auto rounded = static_cast<std::uint32_t>(hz + 0.5f);
        return {rounded, rounded > 60 ? rounded : 60};
    }
    return {60, 60};
}

std::string MenuKeyName() {
    const char* value = std::getenv("QM_MENU_KEY");
    // "none" comes back as it was typed, so the caller can tell it from an unset variable, which
    // gives an empty text.
    if (value == nullptr || value[0] == '\0' || SDL_strcasecmp(value, "none") == 0) {
        return value != nullptr ? value : "";
    }
    // A name is accepted when SDL knows it either as a scancode or as a key. Otherwise it is
    // reported and treated as unset.
    if (SDL_GetScancodeFromName(value) == SDL_SCANCODE_UNKNOWN && SDL_GetKeyFromName(value) == SDLK_UNKNOWN) {
        Platform::Environment::SayUnusable("QM_MENU_KEY", value,
                                           "a key name as SDL names keys (Insert, F10, Home, ...) or none",
                                           "Insert");
        return "";
    }
    return value;
}

void EraseLastCharacter(std::string& text) {
    // UTF-8 continuation bytes go first, then the lead byte. An e with an acute accent (C3 A9)
    // loses A9 in the loop and C3 below; a plain letter loses just its one byte.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty()) {
        text.pop_back();
    }
}

// Predicts the system without starting SDL, by the constructor's own order: SDL_VIDEODRIVER first,
// then the displays named. Only a plain "x11" gives X11. With DISPLAY and WAYLAND_DISPLAY both set
// the choice is left to SDL, so the answer is Headless.
WindowSystemType WindowSDL::ExpectedSystem() {
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const char* driver_name = chosen != nullptr && chosen[0] != '\0' ? chosen : DisplayDriver();
    return driver_name != nullptr && std::string_view{driver_name} == "x11" ? WindowSystemType::X11
                                                                            : WindowSystemType::Headless;
}

// Throws nothing for a failed start: error and failure hold the reason, and the early returns
// leave window null. An unsupported driver is recorded too, but the rest still runs, MouseStart
// included, which the destructor pairs with MouseStop because the window exists. Null hooks are
// replaced by default_hooks, so the other methods call them without a check.
WindowSDL::WindowSDL(std::int32_t width_, std::int32_t height_, const std::string& title_,
                     WindowHooks* hooks_)
    : hooks(hooks_ != nullptr ? hooks_ : &default_hooks), width(width_), height(height_),
      title(title_) {
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool driver_chosen = chosen != nullptr && chosen[0] != '\0';
    // A driver chosen through SDL_VIDEODRIVER skips the display test, since drivers such as SDL's
    // dummy one need no display.
    if (!driver_chosen) {
        const char* driver_of_display = DisplayDriver();
        if (driver_of_display == nullptr) {
            error = "DISPLAY is not set";
            failure = Failure::NoDisplay;
            return;
        }
        // Empty means both displays are named; no hint is set and SDL picks between them.
        if (driver_of_display[0] != '\0') {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, driver_of_display);
        }
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        error = std::string{SDL_GetError()} + " (" + DisplayTried() + ")";
        failure = Failure::VideoInit;
        // For a driver the user chose, SDL's own message stays. Otherwise the message is replaced
        // by one that names the environment variable at fault.
        if (!driver_chosen) {
            error = NoDisplayReason();
            failure = Failure::NoDisplay;
        }
        return;
    }
    video_initialised = true;
    const Mode mode = ModeFromEnvironment();
    std::int32_t w = width_;
    std::int32_t h = height_;
    // Only a plain window is fitted to the desktop, because a fullscreen one takes the display's
    // size anyway. If the usable bounds cannot be read, the requested size stands.
    if (mode == Mode::Window && w > 0 && h > 0) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            std::tie(w, h) = FitToDesktop(w, h, usable.w, usable.h);
        }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN;
    if (mode != Mode::Window) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                              flags);
    if (window == nullptr) {
        error = SDL_GetError();
        failure = Failure::Create;
        return;
    }
    // The window is already desktop fullscreen here, so a failure in any step leaves it
    // borderless. The display mode is set before the switch because SDL applies the window's mode
    // on entering real fullscreen. The chain stops at the first failure, so SDL_GetError describes
    // that step.
    if (mode == Mode::Exclusive) {
        SDL_DisplayMode desktop{};
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0 &&
            SDL_SetWindowDisplayMode(window, &desktop) == 0 &&
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0) {
            std::printf("Window: exclusive fullscreen, %dx%d @ %.0f Hz\n", desktop.w, desktop.h,
                        static_cast<double>(desktop.refresh_rate));
        } else {
            std::printf("Window: exclusive fullscreen unavailable, borderless instead: %s\n",
                        SDL_GetError());
        }
    }
    if (const char* name = SDL_GetCurrentVideoDriver()) {
        driver = name;
    }
    SDL_SysWMinfo wm;
    // SDL reads this version to know which layout of the structure the caller was built with, so
    // it must be filled in before the call.
    SDL_VERSION(&wm.version);
    const bool have_wm = SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE;
    if (have_wm && wm.subsystem == SDL_SYSWM_X11) {
        window_info.type = WindowSystemType::X11;
        window_info.display_connection = wm.info.x11.display;
        // X11 names a window by an integer id, which is carried inside the pointer; nothing may
        // dereference it.
        window_info.render_surface =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(wm.info.x11.window));
        X11Errors::Install(static_cast<std::uintptr_t>(wm.info.x11.window));
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    } else if (have_wm && wm.subsystem == SDL_SYSWM_WAYLAND) {
        window_info.type = WindowSystemType::Wayland;
        window_info.display_connection = wm.info.wl.display;
        window_info.render_surface = wm.info.wl.surface;
#endif
    } else {
        error = "Unsupported SDL video driver " + driver;
        failure = Failure::Driver;
    }
    int pixel_w = 0;
    int pixel_h = 0;
    // Pixels, not window units: on a scaled display the two differ. If either side reads 0, the
    // requested size is kept.
    SDL_Vulkan_GetDrawableSize(window, &pixel_w, &pixel_h);
    if (pixel_w > 0 && pixel_h > 0) {
        width.store(pixel_w);
        height.store(pixel_h);
    }
    LOG_INFO("Frontend", "Window {}x{} on {}", GetWidth(), GetHeight(), driver);
    // HDR is reported by the Windows video driver only; it stays off here.
    hooks->MouseStart();
}

WindowSDL::~WindowSDL() {
    // The two flags undo just what the constructor reached. The hooks stop while the window still
    // exists, and the SDL subsystems go last.
    if (window != nullptr) {
        hooks->MouseStop();
        hooks->CameraShutdown();
        SDL_DestroyWindow(window);
    }
    if (video_initialised) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    }
}

PromptDevice WindowSDL::DeviceOf(std::uint32_t joystick_id) const {
    // Takes back the 1 that PadId added. A pad that is no longer open gives null and ends up with
    // Xbox prompts.
    SDL_GameController* pad =
        SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(joystick_id - 1));
    return DeviceOfType(pad != nullptr ? SDL_GameControllerGetType(pad)
                                       : SDL_CONTROLLER_TYPE_UNKNOWN);
}

bool WindowSDL::PollEvents() {
    std::optional<TextShown> begun;
    {
        // BeginTextInput only leaves a request. SDL's text input and the title change are started
        // here, on the thread that polls events.
        std::scoped_lock lock(text_mutex);
        if (text_requested) {
            text_requested = false;
            text_active = true;
            SDL_StartTextInput();
            begun = UpdateTextTitle();
        }
    }
    if (begun) {
        ShowTextEntry(*begun);
    }
    bool entry_active;
    {
        std::scoped_lock lock(text_mutex);
        entry_active = text_active;
    }
    // While an entry runs, the overlay gets no say over SDL's text input, which the entry has
    // switched on.
    if (!entry_active) {
        hooks->OverlayUpdateTextInput(window);
    }
    // Read from the slots at every poll, because a stick held still sends no events. During the
    // loop HandleEvent only raises these two flags, so a button pressed and released within one
    // poll still counts as pad use.
    pad_active = pads.Active();
    sticks_pushed = pads.SticksPushed(kStickPushThreshold);
    mouse_used = false;
    pad_input_seen = false;

    bool any_event = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        any_event = true;
        HandleEvent(event);
    }

    hooks->MouseSetPadInUse(sticks_pushed || pads.SticksPushed(kStickPushThreshold));
    // Decided after the whole queue is read, so a pad event that arrives later in the same batch
    // still overrules an earlier mouse move.
    if (any_event && mouse_used && !pad_active) {
        hooks->PromptsOnInput(PromptDevice::KeyboardMouse);
    }
    // Must come before the cursor and the camera: UpdateCursor does nothing while captured, and
    // UpdateMouseCamera starts the camera only once captured is true.
    UpdateMouseCapture();
    if (!captured) {
        if (mouse_used && !pad_active) {
            UpdateCursor(false, true);
        } else if (pad_input_seen) {
            UpdateCursor(true, false);
        }
    }
    hooks->PromptsApply();
    UpdateMouseCamera();
    hooks->MouseSetActive(captured && hooks->CameraDirect());
    if (X11Errors::WindowGone()) {
        // Destroyed from outside: closed as by the user.
        is_open.store(false);
    }
    return is_open.load();
}

// Passes one event through the stages a to g in order. A hotkey, a text entry or the overlay may
// consume it and return, which hides it from the later stages. Device use, pad state and focus
// come first, so they are tracked whoever consumes the event.
void WindowSDL::HandleEvent(const SDL_Event& event) {
    // a. Which device is in use.
    switch (event.type) {
    case SDL_KEYDOWN:
        // Repeats of a held key are skipped, or they would keep pulling the prompts back from a
        // pad in use.
        if (event.key.repeat == 0) {
            hooks->PromptsOnInput(PromptDevice::KeyboardMouse);
        }
        break;
    case SDL_MOUSEMOTION:
        if (std::fabs(static_cast<float>(event.motion.xrel)) +
                std::fabs(static_cast<float>(event.motion.yrel)) >=
            kMouseUseThreshold) {
            mouse_used = true;
            // SDL2 gives every mouse the id 0, so no device can be told apart
            // from injected motion: the note is printed for any motion then.
            static bool said = false;
            if (sticks_pushed && !said) {
                said = true;
                std::printf("Input: mouse motion from Steam's Desktop Layout (or another "
                            "program) while the controller is used: ignored. Its key presses "
                            "still reach the game: turn Steam Input off for this game or the "
                            "Desktop Layout off in Steam's controller settings\n");
            }
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
        mouse_used = true;
        break;
    case SDL_CONTROLLERAXISMOTION: {
        const std::uint32_t id = PadId(event.caxis.which);
        if (std::abs(static_cast<int>(event.caxis.value)) > kPadAxisInput) {
            hooks->PromptsOnInput(DeviceOf(id));
            pad_input_seen = true;
        }
        if (event.caxis.axis < 6) {
            // Null when every slot is taken. Such a pad can still switch the prompts above, but
            // its axes are not kept.
            if (QmPadUse::Pad* pad = pads.SlotFor(id)) {
                pad->axes[event.caxis.axis] = event.caxis.value;
            }
        }
        // Once true the flags stay true for this poll, even if the stick returns to the centre in
        // a later event.
        pad_active = pad_active || pads.Active();
        sticks_pushed = sticks_pushed || pads.SticksPushed(kStickPushThreshold);
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
        const std::uint32_t id = PadId(event.cbutton.which);
        hooks->PromptsOnInput(DeviceOf(id));
        // Button n is bit n. The limit keeps the shift within 32 bits, beyond which it would be
        // undefined.
        if (QmPadUse::Pad* pad = pads.SlotFor(id); pad != nullptr && event.cbutton.button < 32) {
            pad->buttons |= 1u << event.cbutton.button;
        }
        pad_active = true;
        pad_input_seen = true;
        break;
    }
    case SDL_CONTROLLERBUTTONUP: {
        const std::uint32_t id = PadId(event.cbutton.which);
        if (QmPadUse::Pad* pad = pads.SlotFor(id); pad != nullptr && event.cbutton.button < 32) {
            pad->buttons &= ~(1u << event.cbutton.button);
        }
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
        // SDL2 sends controller events only for opened controllers.
        if (SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which)) {
            const char* name = SDL_GameControllerName(pad);
            const SDL_GameControllerType type = SDL_GameControllerGetType(pad);
            std::printf("Prompts: controller %s: %s\n", name != nullptr ? name : "",
                        ControllerTypeName(type));
            hooks->PromptsOnControllerConnected(DeviceOfType(type));
        }
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        pads.Remove(PadId(event.cdevice.which));
        if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(event.cdevice.which)) {
            SDL_GameControllerClose(pad);
        }
        break;
    default:
        break;
    }

    // b. Hotkeys.
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
        const std::int32_t scancode = event.key.keysym.scancode;
        // While the mouse is disabled by configuration, the toggle key is no hotkey and goes on to
        // the later stages.
        if (scancode == toggle_scancode.load() && mouse_enabled.load()) {
            mouse_active.store(!mouse_active.load());
            return;
        }
        if (scancode == reload_scancode.load()) {
            reload_requested.store(true);
            return;
        }
    }

    // c. Focus.
    if (event.type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            has_focus.store(true);
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            has_focus.store(false);
        }
    }

    // d. The mouse record, while captured.
    if (captured) {
        // True when motion belongs in the mouse record: the direct camera is off, or it is locked
        // on. Otherwise motion is left out of the record, as it also is while a stick is pushed.
        const bool camera_free = !hooks->CameraDirect() || hooks->CameraLockedOn();
        if (event.type == SDL_MOUSEMOTION && camera_free && !sticks_pushed) {
            std::scoped_lock lock(mouse_mutex);
            mouse.motion_x += static_cast<float>(event.motion.xrel);
            mouse.motion_y += static_cast<float>(event.motion.yrel);
        } else if (event.type == SDL_MOUSEBUTTONUP && event.button.button >= 1 &&
                   event.button.button <= 32) {
            std::scoped_lock lock(mouse_mutex);
            // Releases are recorded even while a pad is active, unlike presses. Otherwise a button
            // pressed before the pad was touched would stay down in the record. SDL counts buttons
            // from 1, so the left one is bit 0.
            mouse.buttons &= ~(1u << (event.button.button - 1));
        } else if (event.type == SDL_MOUSEBUTTONDOWN && !pad_active && event.button.button >= 1 &&
                   event.button.button <= 32) {
            std::scoped_lock lock(mouse_mutex);
            mouse.buttons |= 1u << (event.button.button - 1);
        } else if (event.type == SDL_MOUSEWHEEL && !pad_active) {
            const std::uint64_t until = SDL_GetTicks64() + kWheelHoldMs;
            std::scoped_lock lock(mouse_mutex);
            // Slots 0 to 3 are up, down, left and right, and become the same bits in
            // TakeMouseInput. A further notch in the same direction restarts its hold time.
            if (event.wheel.y > 0) {
                wheel_expiry_ms[0] = until;
            } else if (event.wheel.y < 0) {
                wheel_expiry_ms[1] = until;
            }
            if (event.wheel.x < 0) {
                wheel_expiry_ms[2] = until;
            } else if (event.wheel.x > 0) {
                wheel_expiry_ms[3] = until;
            }
        }
    }

    // e. A text entry takes the keyboard.
    std::optional<TextShown> entry;
    {
        std::scoped_lock lock(text_mutex);
        // Every key press is consumed while an entry is active, including keys that do nothing
        // here, because entry is set and the function returns below. Of the pad buttons only A and
        // B are taken.
        if (text_active) {
            if (event.type == SDL_TEXTINPUT) {
                text += event.text.text;
                entry = UpdateTextTitle();
            } else if (event.type == SDL_KEYDOWN) {
                switch (event.key.keysym.scancode) {
                // State 1 means accepted and 2 cancelled. The entry is ended before
                // UpdateTextTitle runs, so the snapshot reads inactive and the plain title
                // returns.
                case SDL_SCANCODE_ESCAPE: EndTextEntry(2); break;
                case SDL_SCANCODE_RETURN:
                case SDL_SCANCODE_KP_ENTER: EndTextEntry(1); break;
                case SDL_SCANCODE_BACKSPACE: EraseLastCharacter(text); break;
                default: break;
                }
                entry = UpdateTextTitle();
            } else if (event.type == SDL_CONTROLLERBUTTONDOWN &&
                       (event.cbutton.button == SDL_CONTROLLER_BUTTON_A ||
                        event.cbutton.button == SDL_CONTROLLER_BUTTON_B)) {
                EndTextEntry(event.cbutton.button == SDL_CONTROLLER_BUTTON_A ? 1 : 2);
                entry = UpdateTextTitle();
            }
        }
    }
    // Shown only after the block above has released the text mutex.
    if (entry) {
        ShowTextEntry(*entry);
        return;
    }

    // f. The overlay.
    if (hooks->OverlayHandleEvent(event)) {
        return;
    }

    // g. The window itself.
    if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            int w = 0;
            int h = 0;
            // The event carries window units; the stored size is in pixels, so it is asked for
            // again.
            SDL_Vulkan_GetDrawableSize(window, &w, &h);
            width.store(w);
            height.store(h);
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            // A minimised window has nothing to show: it reads 0 x 0 until
            // it comes back.
            width.store(0);
            height.store(0);
            break;
        case SDL_WINDOWEVENT_RESTORED: {
            int w = 0;
            int h = 0;
            SDL_Vulkan_GetDrawableSize(window, &w, &h);
            width.store(w);
            height.store(h);
            break;
        }
        case SDL_WINDOWEVENT_CLOSE:
            // Only marks the window as closed. PollEvents returns false after the queue is
            // drained, and the SDL window lives until the destructor.
            is_open.store(false);
            break;
        default:
            break;
        }
    } else if (event.type == SDL_QUIT) {
        is_open.store(false);
    }
}

// With the text mutex held.
void WindowSDL::EndTextEntry(std::int32_t state) {
    // The text itself is kept, so PollTextInput can still hand over the final version together
    // with the state.
    text_state = state;
    text_active = false;
    SDL_StopTextInput();
}

void WindowSDL::BeginTextInput(const std::string& initial_text, const std::string& prompt_) {
    std::scoped_lock lock(text_mutex);
    text = initial_text;
    prompt = prompt_;
    // Back to 0 (still running) at once, so a caller that polls before the entry has started does
    // not read the previous entry's result.
    text_state = 0;
    text_requested = true;
}

std::int32_t WindowSDL::PollTextInput(std::string& text_out) {
    std::scoped_lock lock(text_mutex);
    text_out = text;
    return text_state;
}

// Hands over the record and clears the motion, so each movement is delivered once; with two
// readers they would split it. Buttons persist until released.
void WindowSDL::TakeMouseInput(MouseInput& out) {
    const std::uint64_t now = SDL_GetTicks64();
    std::scoped_lock lock(mouse_mutex);
    std::uint32_t wheel = 0;
    for (std::size_t i = 0; i < wheel_expiry_ms.size(); ++i) {
        // A notch at 1000 ms expires at 1033: a call at 1032 still reports it, a call at 1033 does
        // not. Several calls inside that span see the same notch.
        if (now < wheel_expiry_ms[i]) {
            wheel |= 1u << i;
        }
    }
    mouse.wheel = wheel;
    out = mouse;
    mouse.motion_x = 0.0f;
    mouse.motion_y = 0.0f;
}

bool WindowSDL::ConfigureInput(bool enabled, std::int32_t toggle, std::int32_t reload) {
    toggle_scancode.store(toggle);
    reload_scancode.store(reload);
    mouse_enabled.store(enabled);
    if (enabled) {
        // Only the first enabling call switches the mouse on. Later calls with it enabled keep
        // what the toggle key chose, and enabling after a disabling call leaves it off until that
        // key is pressed.
        if (!configured_once.exchange(true)) {
            mouse_active.store(true);
        }
    } else {
        mouse_active.store(false);
    }
    return enabled;
}

bool WindowSDL::TakeInputReloadRequested() {
    // Reads and clears in one step, so a key press that lands between the two cannot be lost.
    return reload_requested.exchange(false);
}

bool WindowSDL::WantsMouseCapture() const {
    return mouse_active.load() && has_focus.load() && !hooks->OverlayCapturesInput();
}

void WindowSDL::UpdateMouseCapture() {
    const bool want = WantsMouseCapture();
    // Acts only on a change; resetting the record at every poll would discard motion not yet
    // taken.
    if (want == captured) {
        return;
    }
    captured = want;
    SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE);
    if (!want) {
        // Also undoes a hide that UpdateCursor made before the capture, and keeps cursor_hidden in
        // step with SDL.
        SDL_ShowCursor(SDL_ENABLE);
        cursor_hidden = false;
    }
    std::scoped_lock lock(mouse_mutex);
    mouse.motion_x = 0.0f;
    mouse.motion_y = 0.0f;
    // Buttons are let go by hand, because a release that arrives after capture ends is not
    // recorded and the button would stay down.
    mouse.buttons = 0;
    mouse.wheel = 0;
    mouse.captured = want;
    if (!want) {
        // Without this, TakeMouseInput could report a wheel notch for a few more milliseconds
        // after the capture ended.
        wheel_expiry_ms.fill(0);
    }
}

void WindowSDL::UpdateCursor(bool hide, bool show) {
    if (captured) {
        return;
    }
    // Showing wins over hiding when both are asked for. cursor_hidden limits the SDL calls to real
    // changes.
    if (show) {
        if (cursor_hidden) {
            SDL_ShowCursor(SDL_ENABLE);
            cursor_hidden = false;
        }
    } else if (hide && !cursor_hidden) {
        SDL_ShowCursor(SDL_DISABLE);
        cursor_hidden = true;
    }
}

void WindowSDL::UpdateMouseCamera() {
    if (hooks->CameraConfigured() && mouse_enabled.load() && mouse_active.load()) {
        // A refused start is remembered, so it is not tried again at every poll; the memory is
        // cleared once the mouse is switched off or the camera is no longer configured. Losing
        // capture does not stop a running camera, since PollEvents reports it as inactive instead.
        if (!hooks->CameraDirect() && !camera_start_failed && captured) {
            camera_start_failed = !hooks->CameraSetEnabled(true);
        }
        return;
    }
    camera_start_failed = false;
    if (hooks->CameraDirect()) {
        hooks->CameraSetEnabled(false);
    }
}

// With the text mutex held.
WindowSDL::TextShown WindowSDL::UpdateTextTitle() {
    if (window != nullptr) {
        if (text_active) {
            // With title "Game", prompt "Name" and text "Bob", the part after the title reads
            // "Name: Bob_", the underscore standing in for a cursor.
            const std::string shown =
                title + " \xE2\x80\x94 " + prompt + ": " + text + "_  (Enter = OK, Esc = cancel)";
            SDL_SetWindowTitle(window, shown.c_str());
        } else {
            SDL_SetWindowTitle(window, title.c_str());
        }
    }
    // A snapshot taken under the mutex, so the caller can show it after letting the mutex go.
    return TextShown{text_active, prompt, text};
}

// Without the text mutex: the overlay takes its own lock, under which its
// frame polls the entry.
void WindowSDL::ShowTextEntry(const TextShown& shown) {
    if (window != nullptr) {
        hooks->OverlaySetTextEntry(shown.active, shown.prompt, shown.text);
    }
}

} // namespace Frontend

std::uint32_t QmDisplayRefreshHz() {
    // The display is asked and the line printed at the first call only; a later change of refresh
    // rate is not followed. A failed query counts as 0 Hz and gives 60.
    static const std::uint32_t rate = [] {
        SDL_DisplayMode mode{};
        const float hz = SDL_GetCurrentDisplayMode(0, &mode) == 0
                             ? static_cast<float>(mode.refresh_rate)
                             : 0.0f;
        const auto [shown, used] = Frontend::RefreshFromReported(hz);
        // The line shows the rounded display rate, while the return value is raised to at least
        // 60: a 30 Hz display prints 30 and returns 60.
        std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", shown);
        std::fflush(stdout);
        return used;
    }();
    return rate;
}
