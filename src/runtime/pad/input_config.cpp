/*
 * Turns the text of an input config file into a fixed-size input_config record of options and
 * bindings, and creates or completes that file on disk. ParseWhole resets the record and walks the
 * text twice: the first pass takes option lines, the second takes binding lines, because a binding
 * is checked against the hotkeys the first pass settled. A binding goes from name lookup through
 * ResolveInput to AddBinding, and each rejected line is counted in ignored_lines. Key names become
 * scancodes during the parse, so the result depends on the keyboard layout and the menu key of
 * that moment. The resolved menu key is cached in g_menu_key until ForgetMenuKey clears it.
 */
#include "runtime/pad/input_config.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "common/string_util.h"
#include "platform/window/window_sdl.h"

namespace Runtime::Input {
namespace {

// The included file has to expand to nothing but string literals, which the compiler joins into
// one. Block() searches this text for exact heading and closing lines, so an edit there must keep
// those lines as ControllerBlock and KeyboardBlock spell them.
constexpr const char kDefaultText[] =
#include "runtime/pad/input_default_text.inc"
    ;

// The position of a name is its output id, the same index that bindings and binding_counts use, so
// the order is part of the record's meaning. A list shorter than INPUT_OUTPUT_COUNT would still
// compile and leave null pointers at the end, which input_output_from_name would then compare. The
// two hotkey_ names are also option names, so ParseTextPass never passes them on as bindings.
constexpr const char* kOutputNames[INPUT_OUTPUT_COUNT] = {
    "cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2", "l3", "r3", "options",
    "pad_up", "pad_down", "pad_left", "pad_right", "touchpad_left", "touchpad_center",
    "touchpad_right", "axis_left_x_minus", "axis_left_x_plus", "axis_left_y_minus",
    "axis_left_y_plus", "axis_right_x_minus", "axis_right_x_plus", "axis_right_y_minus",
    "axis_right_y_plus", "axis_left_x", "axis_left_y", "axis_right_x", "axis_right_y",
    "leftjoystick_halfmode", "rightjoystick_halfmode", "hotkey_toggle_mouse_to_joystick",
    "hotkey_reload_inputs",
};

// The values are SDL key codes, which name a character or function; ScancodeOfKey turns them into
// the physical positions kept in a binding. Two names may share a value, as lmeta and lwin do.
constexpr NamedValue kKeyNames[] = {
    {"a", SDLK_a}, {"b", SDLK_b}, {"c", SDLK_c}, {"d", SDLK_d}, {"e", SDLK_e}, {"f", SDLK_f},
    {"g", SDLK_g}, {"h", SDLK_h}, {"i", SDLK_i}, {"j", SDLK_j}, {"k", SDLK_k}, {"l", SDLK_l},
    {"m", SDLK_m}, {"n", SDLK_n}, {"o", SDLK_o}, {"p", SDLK_p}, {"q", SDLK_q}, {"r", SDLK_r},
    {"s", SDLK_s}, {"t", SDLK_t}, {"u", SDLK_u}, {"v", SDLK_v}, {"w", SDLK_w}, {"x", SDLK_x},
    {"y", SDLK_y}, {"z", SDLK_z},
    {"0", SDLK_0}, {"1", SDLK_1}, {"2", SDLK_2}, {"3", SDLK_3}, {"4", SDLK_4}, {"5", SDLK_5},
    {"6", SDLK_6}, {"7", SDLK_7}, {"8", SDLK_8}, {"9", SDLK_9},
    {"f1", SDLK_F1}, {"f2", SDLK_F2}, {"f3", SDLK_F3}, {"f4", SDLK_F4}, {"f5", SDLK_F5},
    {"f6", SDLK_F6}, {"f7", SDLK_F7}, {"f8", SDLK_F8}, {"f9", SDLK_F9}, {"f10", SDLK_F10},
    {"f11", SDLK_F11}, {"f12", SDLK_F12},
    {"escape", SDLK_ESCAPE}, {"backspace", SDLK_BACKSPACE}, {"delete", SDLK_DELETE},
    {"insert", SDLK_INSERT}, {"home", SDLK_HOME}, {"end", SDLK_END}, {"pgup", SDLK_PAGEUP},
    {"pgdown", SDLK_PAGEDOWN}, {"tab", SDLK_TAB}, {"capslock", SDLK_CAPSLOCK},
    {"enter", SDLK_RETURN},
    {"lshift", SDLK_LSHIFT}, {"rshift", SDLK_RSHIFT}, {"lctrl", SDLK_LCTRL}, {"rctrl", SDLK_RCTRL},
    {"lalt", SDLK_LALT}, {"ralt", SDLK_RALT}, {"lmeta", SDLK_LGUI}, {"rmeta", SDLK_RGUI},
    {"lwin", SDLK_LGUI}, {"rwin", SDLK_RGUI},
    {"space", SDLK_SPACE}, {"up", SDLK_UP}, {"down", SDLK_DOWN}, {"left", SDLK_LEFT},
    {"right", SDLK_RIGHT},
    {"kp0", SDLK_KP_0}, {"kp1", SDLK_KP_1}, {"kp2", SDLK_KP_2}, {"kp3", SDLK_KP_3},
    {"kp4", SDLK_KP_4}, {"kp5", SDLK_KP_5}, {"kp6", SDLK_KP_6}, {"kp7", SDLK_KP_7},
    {"kp8", SDLK_KP_8}, {"kp9", SDLK_KP_9},
    {"kpperiod", SDLK_KP_PERIOD}, {"kpcomma", SDLK_KP_COMMA}, {"kpslash", SDLK_KP_DIVIDE},
    {"kpasterisk", SDLK_KP_MULTIPLY}, {"kpminus", SDLK_KP_MINUS}, {"kpplus", SDLK_KP_PLUS},
    {"kpequals", SDLK_KP_EQUALS}, {"kpenter", SDLK_KP_ENTER},
    {"grave", SDLK_BACKQUOTE}, {"minus", SDLK_MINUS}, {"equals", SDLK_EQUALS},
    {"lbracket", SDLK_LEFTBRACKET}, {"rbracket", SDLK_RIGHTBRACKET}, {"backslash", SDLK_BACKSLASH},
    {"semicolon", SDLK_SEMICOLON}, {"apostrophe", SDLK_QUOTE}, {"comma", SDLK_COMMA},
    {"period", SDLK_PERIOD}, {"slash", SDLK_SLASH},
    {"printscreen", SDLK_PRINTSCREEN}, {"scrolllock", SDLK_SCROLLLOCK}, {"pausebreak", SDLK_PAUSE},
};
static_assert(std::size(kKeyNames) == 106);

// These are SDL's own mouse button numbers, from left (1) to the second side button (5).
constexpr NamedValue kMouseButtonNames[] = {
    {"leftbutton", 1}, {"middlebutton", 2}, {"rightbutton", 3}, {"sidebuttonback", 4},
    {"sidebuttonforward", 5},
};
// SDL reports the wheel as amounts of motion and has no button numbers for it, so these codes have
// meaning only together with INPUT_KIND_WHEEL.
constexpr NamedValue kMouseWheelNames[] = {
    {"mousewheelup", 0}, {"mousewheeldown", 1}, {"mousewheelleft", 2}, {"mousewheelright", 3},
};
// Controller buttons and axes by SDL's numbers (the PlayStation names of
// the south, east, west and north buttons; paddle 1 to 4 are upper right,
// upper left, lower right, lower left).
constexpr NamedValue kCButtonNames[] = {
    {"cross", SDL_CONTROLLER_BUTTON_A}, {"circle", SDL_CONTROLLER_BUTTON_B},
    {"square", SDL_CONTROLLER_BUTTON_X}, {"triangle", SDL_CONTROLLER_BUTTON_Y},
    {"l1", SDL_CONTROLLER_BUTTON_LEFTSHOULDER}, {"r1", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {"l3", SDL_CONTROLLER_BUTTON_LEFTSTICK}, {"r3", SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {"options", SDL_CONTROLLER_BUTTON_START}, {"back", SDL_CONTROLLER_BUTTON_BACK},
    {"share", SDL_CONTROLLER_BUTTON_BACK}, {"pad_up", SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"pad_down", SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"pad_left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"pad_right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {"lpaddle_high", SDL_CONTROLLER_BUTTON_PADDLE2}, {"lpaddle_low", SDL_CONTROLLER_BUTTON_PADDLE4},
    {"rpaddle_high", SDL_CONTROLLER_BUTTON_PADDLE1}, {"rpaddle_low", SDL_CONTROLLER_BUTTON_PADDLE3},
    {"l4", SDL_CONTROLLER_BUTTON_PADDLE2}, {"l5", SDL_CONTROLLER_BUTTON_PADDLE4},
    {"r4", SDL_CONTROLLER_BUTTON_PADDLE1}, {"r5", SDL_CONTROLLER_BUTTON_PADDLE3},
    {"qam", SDL_CONTROLLER_BUTTON_MISC1},
};
static_assert(std::size(kCButtonNames) == 24);
// SDL treats the triggers as axes, which is why l2 and r2 stand here and not among the buttons.
constexpr NamedValue kAxisNames[] = {
    {"l2", SDL_CONTROLLER_AXIS_TRIGGERLEFT}, {"r2", SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"axis_left_x", SDL_CONTROLLER_AXIS_LEFTX}, {"axis_left_y", SDL_CONTROLLER_AXIS_LEFTY},
    {"axis_right_x", SDL_CONTROLLER_AXIS_RIGHTX}, {"axis_right_y", SDL_CONTROLLER_AXIS_RIGHTY},
};
// One direction of a stick axis. The axis number alone would not tell minus from plus, so
// direction (-1 or 1) travels with it into the binding.
struct HalfAxisName {
    const char* name;
    std::int32_t axis;
    std::int8_t direction;
};
// Axes 0 to 3 are SDL's left x, left y, right x and right y. SDL counts y downwards, so a y minus
// row means the stick pushed up.
constexpr HalfAxisName kHalfAxisNames[] = {
    {"axis_left_x_minus", 0, -1}, {"axis_left_x_plus", 0, 1},
    {"axis_left_y_minus", 1, -1}, {"axis_left_y_plus", 1, 1},
    {"axis_right_x_minus", 2, -1}, {"axis_right_x_plus", 2, 1},
    {"axis_right_y_minus", 3, -1}, {"axis_right_y_plus", 3, 1},
};

constexpr std::int32_t kScancodeInsert = 73;
constexpr std::int32_t kScancodeF9 = 66;
// Bytes of a raw line that are looked at, counted before blanks are removed. The rest of a longer
// line is dropped and is not read as a line of its own.
constexpr std::size_t kLineKeep = 256;
// Longest accepted key or value after blanks, comment and colon suffix are gone. For a combination
// it covers the whole list with its commas.
constexpr std::size_t kSideMax = 47;

// Cached menu key: -1 means not resolved yet, 0 means there is no menu key, anything above is a
// scancode.
std::atomic<std::int32_t> g_menu_key{-1};

// Gives every option its value for a file that doesn't mention it. The memset also clears the
// binding counts and ignored_lines, so a record can be parsed into again, and it requires
// input_config to stay a plain struct without owning members.
void Reset(input_config& r) {
    std::memset(&r, 0, sizeof(r));
    r.mouse_params[0] = 0.5f;
    r.mouse_params[1] = 1.0f;
    r.mouse_params[2] = 0.125f;
    r.mouse_camera_sensitivity = 1.0f;
    r.mouse_sensitivity_y = 1.0f;
    r.mouse_camera_sync = 1;
    r.mouse_lock_switch = 60;
    for (input_deadzone& zone : r.deadzones) {
        zone = {1, 127};
    }
    r.stick_socd = 1;
    r.stick_release_delay_ms = 60;
    r.stick_turn_rate = 900;
    // The hotkeys are held as scancodes, like the codes of key bindings, because
    // IsReservedScancode compares the two directly.
    r.hotkey_toggle_mouse = 64;
    r.hotkey_reload = 65;
}

// Keeps empty parts: "a,,b" gives three parts and an empty text gives one, so the result is never
// empty and a stray comma shows up as an empty part that the callers reject. The parts point into
// the given text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// The number has to fill the whole text: "12x" fails, and so does "+5", since from_chars takes no
// plus sign. A value too large for 32 bits fails as well.
bool ParseInt(std::string_view text, std::int32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool ParseFloat(std::string_view text, float& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The range test is written as a negated "inside" so that NaN, which from_chars can read, fails
// it; testing value < lo || value > hi would let NaN through. The output changes only on success,
// so a bad line leaves the earlier setting in place.
bool ParseFloatIn(std::string_view text, float lo, float hi, float& out) {
    float value = 0.0f;
    if (!ParseFloat(text, value) || !(value >= lo && value <= hi)) {
        return false;
    }
    out = value;
    return true;
}

// Both bounds are allowed values. Parsing goes into a local first, so the output keeps its old
// value when the number is bad or out of range.
bool ParseIntIn(std::string_view text, std::int32_t lo, std::int32_t hi, std::int32_t& out) {
    std::int32_t value = 0;
    if (!ParseInt(text, value) || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

bool ParseOnOff(std::string_view text, std::int32_t& out) {
    if (EqualsCaseInsensitive(text, "on")) {
        out = 1;
        return true;
    }
    if (EqualsCaseInsensitive(text, "off")) {
        out = 0;
        return true;
    }
    return false;
}

// The scancode of a key on SDL's default (US) layout. Keys without a
// character carry their scancode in the key code; the rest are the table's
// characters.
std::int32_t DefaultLayoutScancode(std::int32_t key) {
    // SDL builds such a key code as the scancode with one marker bit set, so clearing the bit
    // gives the scancode back. F1, the arrows and the keypad take this way.
    if ((key & SDLK_SCANCODE_MASK) != 0) {
        return key & ~SDLK_SCANCODE_MASK;
    }
    if (key >= SDLK_a && key <= SDLK_z) {
        return SDL_SCANCODE_A + (key - SDLK_a);
    }
    // SDL's scancodes run 1 to 9 and then 0, while the characters begin with 0. Key 3 becomes
    // SDL_SCANCODE_1 + 2, but 0 would land below SDL_SCANCODE_1 and therefore has its own row in
    // the table.
    if (key >= SDLK_1 && key <= SDLK_9) {
        return SDL_SCANCODE_1 + (key - SDLK_1);
    }
    struct Pair {
        std::int32_t key;
        SDL_Scancode scancode;
    };
    static constexpr Pair kCharacterKeys[] = {
        {SDLK_0, SDL_SCANCODE_0},          {SDLK_RETURN, SDL_SCANCODE_RETURN},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE}, {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE},
        {SDLK_TAB, SDL_SCANCODE_TAB},      {SDLK_SPACE, SDL_SCANCODE_SPACE},
        {SDLK_MINUS, SDL_SCANCODE_MINUS},  {SDLK_EQUALS, SDL_SCANCODE_EQUALS},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET}, {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET},
        {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH}, {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON},
        {SDLK_QUOTE, SDL_SCANCODE_APOSTROPHE}, {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE},
        {SDLK_COMMA, SDL_SCANCODE_COMMA},  {SDLK_PERIOD, SDL_SCANCODE_PERIOD},
        {SDLK_SLASH, SDL_SCANCODE_SLASH},  {SDLK_DELETE, SDL_SCANCODE_DELETE},
    };
    for (const Pair& pair : kCharacterKeys) {
        if (pair.key == key) {
            return pair.scancode;
        }
    }
    return SDL_SCANCODE_UNKNOWN;
}

// With the window, SDL's keyboard knows the player's layout; before it
// exists (or without it, --cpu-only) the names resolve on the default one.
std::int32_t ScancodeOfKey(std::int32_t key) {
    // The layout decides the position: on a French AZERTY keyboard "a" gives the key that a US
    // layout calls Q, while the fallback gives the US position of A. A key the current layout
    // lacks also goes to the fallback.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        const auto scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key));
        if (scancode != SDL_SCANCODE_UNKNOWN) {
            return static_cast<std::int32_t>(scancode);
        }
    }
    return DefaultLayoutScancode(key);
}

// Accepts one plain key name; combinations, mouse inputs and controller inputs fail. The output is
// untouched on failure, so the hotkey stays as it was.
bool ParseHotkey(std::string_view value, std::int32_t& out) {
    std::int32_t key = 0;
    if (value.find(',') != std::string_view::npos || !LookupName(kKeyNames, value, key)) {
        return false;
    }
    const std::int32_t scancode = ScancodeOfKey(key);
    // Scancode 0 means the key could not be placed. F9 and the menu key are refused here, just as
    // ParseBindingLine refuses them for bindings.
    if (scancode == 0 || IsUnconditionallyReserved(scancode)) {
        return false;
    }
    out = scancode;
    return true;
}

// Pass 1: one option line; false for a bad value. Returns through `known`
// whether the key is an option at all.
bool ParseOption(input_config& r, std::string_view key, std::string_view value, bool& known) {
    // Stays true through each option branch and is cleared only after the last comparison. A known
    // option with a bad value thus returns false with known set, which pass 1 counts and pass 2
    // skips. A new option must return from within its own branch.
    known = true;
    if (EqualsCaseInsensitive(key, "mouse_to_joystick")) {
        if (EqualsCaseInsensitive(value, "left")) {
            r.mouse_to_stick = 1;
        } else if (EqualsCaseInsensitive(value, "right")) {
            r.mouse_to_stick = 2;
        } else {
            return false;
        }
        return true;
    }
    if (EqualsCaseInsensitive(key, "mouse_movement_params")) {
        const auto parts = Split(value, ',');
        // All three numbers are checked in a local array before any is stored, so a bad third
        // number can't leave the record half changed.
        float p[3]{};
        if (parts.size() != 3 || !ParseFloatIn(parts[0], 0.0f, 1.0f, p[0]) ||
            !ParseFloatIn(parts[1], 0.01f, 20.0f, p[1]) || !ParseFloatIn(parts[2], 0.0f, 1.0f, p[2])) {
            return false;
        }
        std::memcpy(r.mouse_params, p, sizeof(p));
        return true;
    }
    if (EqualsCaseInsensitive(key, "analog_deadzone")) {
        const auto parts = Split(value, ',');
        if (parts.size() != 3) {
            return false;
        }
        // The position in this list is the index into deadzones. For example, "l2,10,127" sets
        // deadzones[2] to {10, 127}.
        constexpr const char* kZones[] = {"leftjoystick", "rightjoystick", "l2", "r2"};
        int zone = -1;
        for (int i = 0; i < 4; ++i) {
            if (EqualsCaseInsensitive(parts[0], kZones[i])) {
                zone = i;
            }
        }
        std::int32_t lo = 0;
        std::int32_t hi = 0;
        if (zone < 0 || !ParseIntIn(parts[1], 1, 127, lo) || !ParseIntIn(parts[2], 1, 127, hi) ||
            lo > hi) {
            return false;
        }
        r.deadzones[zone] = {lo, hi};
        return true;
    }
    if (EqualsCaseInsensitive(key, "mouse_camera")) {
        if (EqualsCaseInsensitive(value, "direct")) {
            r.mouse_camera = 1;
        } else if (EqualsCaseInsensitive(value, "stick")) {
            r.mouse_camera = 0;
        } else {
            return false;
        }
        return true;
    }
    if (EqualsCaseInsensitive(key, "mouse_camera_sensitivity")) {
        return ParseFloatIn(value, 0.05f, 20.0f, r.mouse_camera_sensitivity);
    }
    if (EqualsCaseInsensitive(key, "mouse_invert_x")) {
        return ParseOnOff(value, r.mouse_invert_x);
    }
    if (EqualsCaseInsensitive(key, "mouse_invert_y")) {
        return ParseOnOff(value, r.mouse_invert_y);
    }
    if (EqualsCaseInsensitive(key, "mouse_camera_sync")) {
        return ParseOnOff(value, r.mouse_camera_sync);
    }
    if (EqualsCaseInsensitive(key, "mouse_sensitivity_y")) {
        return ParseFloatIn(value, 0.1f, 10.0f, r.mouse_sensitivity_y);
    }
    if (EqualsCaseInsensitive(key, "mouse_lock_switch")) {
        float threshold = 0.0f;
        if (!ParseFloatIn(value, 0.0f, 2000.0f, threshold)) {
            return false;
        }
        // Fractions are accepted and cut off: 60.9 is stored as 60.
        r.mouse_lock_switch = static_cast<std::int32_t>(threshold);
        return true;
    }
    if (EqualsCaseInsensitive(key, "stick_socd")) {
        if (EqualsCaseInsensitive(value, "last")) {
            r.stick_socd = 1;
        } else if (EqualsCaseInsensitive(value, "neutral")) {
            r.stick_socd = 0;
        } else {
            return false;
        }
        return true;
    }
    if (EqualsCaseInsensitive(key, "stick_release_delay_ms")) {
        return ParseIntIn(value, 0, 200, r.stick_release_delay_ms);
    }
    if (EqualsCaseInsensitive(key, "stick_circular")) {
        return ParseOnOff(value, r.stick_circular);
    }
    if (EqualsCaseInsensitive(key, "stick_turn_rate")) {
        return ParseIntIn(value, 0, 5000, r.stick_turn_rate);
    }
    if (EqualsCaseInsensitive(key, "hotkey_toggle_mouse_to_joystick")) {
        return ParseHotkey(value, r.hotkey_toggle_mouse);
    }
    if (EqualsCaseInsensitive(key, "hotkey_reload_inputs")) {
        return ParseHotkey(value, r.hotkey_reload);
    }
    known = false;
    return false;
}

// Pass 2: one binding line; false when it is to be counted as ignored.
bool ParseBindingLine(input_config& r, std::string_view key, std::string_view value) {
    int output = 0;
    // The lookup takes a C string, and the view points into the middle of a line without a
    // terminator, so the name is copied.
    const std::string name(key);
    if (!input_output_from_name(name.c_str(), &output)) {
        return false;
    }
    const auto inputs = Split(value, ',');
    if (inputs.size() > 3) {
        return false;
    }
    input_binding resolved[3]{};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].empty() || !ResolveInput(inputs[i], resolved[i])) {
            return false;
        }
        // This needs the hotkeys of the whole file, including those set on later lines, and is the
        // reason that options are read in a pass of their own. One reserved key rejects the whole
        // line, also when it is only part of a combination.
        if (resolved[i].kind == INPUT_KIND_KEY && IsReservedScancode(resolved[i].code, r)) {
            return false;
        }
    }
    if (inputs.size() == 1) {
        // "unmapped" as the only input is a valid line that adds nothing. It doesn't remove
        // bindings that other lines gave the same output.
        if (resolved[0].kind == INPUT_KIND_NONE) {
            return true;
        }
        return AddBinding(r, output, resolved[0]);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Combinations take only kinds from INPUT_KIND_KEY to INPUT_KIND_BUTTON, so this test
        // depends on the order of those constants. A new kind placed between them would be
        // accepted here.
        if (resolved[i].kind < INPUT_KIND_KEY || resolved[i].kind > INPUT_KIND_BUTTON) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            // The same input twice, as in "lctrl,lctrl", would be a combination in name only, so
            // the line is refused.
            if (resolved[i].kind == resolved[j].kind && resolved[i].code == resolved[j].code) {
                return false;
            }
        }
    }
    // The first input becomes the binding itself and the others its extras: "lctrl,lshift,a" gives
    // lctrl with extra_count 2 and the extras lshift and a.
    input_binding chord = resolved[0];
    chord.direction = 0;
    chord.extra_count = static_cast<std::uint8_t>(inputs.size() - 1);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        chord.extras[i - 1] = {resolved[i].kind, resolved[i].code};
    }
    return AddBinding(r, output, chord);
}

void ParseTextPass(input_config& r, std::string_view text, int pass) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view raw = text.substr(pos, std::min(end - pos, kLineKeep));
        pos = end + 1;
        std::string line;
        for (const char c : raw) {
            // Blanks go everywhere, also inside names, so later steps never trim. This removes the
            // carriage return of Windows line ends too.
            if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                line.push_back(c);
            }
        }
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
            line.resize(hash);
        }
        if (line.empty()) {
            continue;
        }
        const std::size_t eq = line.find('=');
        std::string_view left;
        std::string_view right;
        if (eq != std::string::npos) {
            left = std::string_view(line).substr(0, eq);
            right = std::string_view(line).substr(eq + 1);
            // Whatever follows the last colon is dropped on either side, so "cross = a:b" reads as
            // cross = a.
            if (const std::size_t c = left.rfind(':'); c != std::string_view::npos) {
                left = left.substr(0, c);
            }
            if (const std::size_t c = right.rfind(':'); c != std::string_view::npos) {
                right = right.substr(0, c);
            }
        }
        if (eq == std::string::npos || left.empty() || right.empty() || left.size() > kSideMax ||
            right.size() > kSideMax) {
            // Both passes meet every malformed line; counting in the second alone keeps each at
            // one.
            if (pass == 2) {
                ++r.ignored_lines;
            }
            continue;
        }
        input_config probe;
        bool known = false;
        if (pass == 1) {
            // A key that is no option is passed over without counting, since it may be a binding;
            // pass 2 judges it.
            if (!ParseOption(r, left, right, known) && known) {
                ++r.ignored_lines;
            }
            continue;
        }
        // Pass 2 skips the option lines; the probe only tells them apart.
        Reset(probe);
        // Parsing into the probe keeps the options of r as pass 1 left them. The return value
        // doesn't matter, because a bad option was already counted there.
        ParseOption(probe, left, right, known);
        if (known) {
            continue;
        }
        if (!ParseBindingLine(r, left, right)) {
            ++r.ignored_lines;
        }
    }
}

// The order is fixed: Reset would wipe parsed values if it came later, and the binding pass relies
// on the finished options. Within the text, a later line for an option replaces an earlier one,
// while bindings for an output add up.
void ParseWhole(input_config& r, std::string_view text) {
    Reset(r);
    ParseTextPass(r, text, 1);
    ParseTextPass(r, text, 2);
}

// Cuts the default text from the first match of `from` to the end of the first following match of
// `last_line`. Both must occur in it: if `from` is missing, start is npos and substr throws
// std::out_of_range.
std::string_view Block(std::string_view from, std::string_view last_line) {
    const std::string_view text(kDefaultText);
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(last_line, start) + last_line.size();
    return text.substr(start, end - start);
}

} // namespace

std::span<const NamedValue> KeyNames() {
    return kKeyNames;
}
std::span<const NamedValue> MouseButtonNames() {
    return kMouseButtonNames;
}
std::span<const NamedValue> MouseWheelNames() {
    return kMouseWheelNames;
}
std::span<const NamedValue> ControllerButtonNames() {
    return kCButtonNames;
}
std::span<const NamedValue> AxisNames() {
    return kAxisNames;
}

bool EqualsCaseInsensitive(std::string_view a, std::string_view b) {
    return Common::EqualsIgnoringCase(a, b);
}

// The first matching row wins, and the value is left alone when none matches.
bool LookupName(std::span<const NamedValue> table, std::string_view name, std::int32_t& value) {
    for (const NamedValue& row : table) {
        if (EqualsCaseInsensitive(row.name, name)) {
            value = row.value;
            return true;
        }
    }
    return false;
}

// Tries the tables in turn, so a name present in two of them would resolve to the earlier kind.
// The binding is cleared first: "unmapped" succeeds with it still empty, and after a failure its
// contents are not to be used.
bool ResolveInput(std::string_view text, input_binding& b) {
    b = input_binding{};
    std::int32_t value = 0;
    if (EqualsCaseInsensitive(text, "unmapped")) {
        return true;
    }
    if (LookupName(kKeyNames, text, value)) {
        b.kind = INPUT_KIND_KEY;
        b.code = ScancodeOfKey(value);
        // Zero is SDL's unknown scancode; refusing it keeps a key that couldn't be placed out of
        // the record.
        return b.code != 0;
    }
    if (LookupName(kMouseButtonNames, text, value)) {
        b.kind = INPUT_KIND_MOUSE_BUTTON;
        b.code = value;
        return true;
    }
    if (LookupName(kMouseWheelNames, text, value)) {
        b.kind = INPUT_KIND_WHEEL;
        b.code = value;
        return true;
    }
    if (LookupName(kCButtonNames, text, value)) {
        b.kind = INPUT_KIND_BUTTON;
        b.code = value;
        return true;
    }
    if (LookupName(kAxisNames, text, value)) {
        b.kind = INPUT_KIND_AXIS;
        b.code = value;
        return true;
    }
    for (const HalfAxisName& row : kHalfAxisNames) {
        if (EqualsCaseInsensitive(row.name, text)) {
            b.kind = INPUT_KIND_HALF_AXIS;
            b.code = row.axis;
            b.direction = row.direction;
            return true;
        }
    }
    return false;
}

// Adds the binding behind those the output already has. The caller must pass a valid output id,
// since it indexes the arrays unchecked. False means that all INPUT_SLOTS are taken, and the
// parser then counts the line as ignored.
bool AddBinding(input_config& r, int output, const input_binding& b) {
    const std::uint8_t count = r.binding_counts[output];
    for (std::uint8_t i = 0; i < count; ++i) {
        const input_binding& have = r.bindings[output][i];
        // Direction matters for half axes alone. Extras are compared position by position, so
        // "a,b" and "b,a" are different bindings and take two slots.
        bool same = have.kind == b.kind && have.code == b.code && have.extra_count == b.extra_count &&
                    (b.kind != INPUT_KIND_HALF_AXIS || have.direction == b.direction);
        for (std::uint8_t e = 0; same && e < b.extra_count; ++e) {
            same = have.extras[e].kind == b.extras[e].kind && have.extras[e].code == b.extras[e].code;
        }
        // A repeated binding counts as added but uses no slot, so a file may state the same line
        // twice without losing room or raising ignored_lines.
        if (same) {
            return true;
        }
    }
    if (count >= INPUT_SLOTS) {
        return false;
    }
    r.bindings[output][count] = b;
    r.binding_counts[output] = static_cast<std::uint8_t>(count + 1);
    return true;
}

// Resolves the menu key on first use and answers from the cache after that. No name gives Insert,
// "none" gives 0, and a name SDL doesn't know falls back to Insert.
std::int32_t MenuKeyScancode() {
    std::int32_t key = g_menu_key.load();
    if (key >= 0) {
        return key;
    }
    const std::string value = Frontend::MenuKeyName();
    if (value.empty()) {
        key = kScancodeInsert;
    } else if (SDL_strcasecmp(value.c_str(), "none") == 0) {
        key = 0;
    } else {
        // This expects SDL's own key names, not those of kKeyNames: "PageUp" is found, while
        // "pgup" ends up as Insert.
        key = static_cast<std::int32_t>(SDL_GetScancodeFromName(value.c_str()));
        if (key == SDL_SCANCODE_UNKNOWN) {
            key = kScancodeInsert;
        }
    }
    g_menu_key.store(key);
    return key;
}

// Makes the next query read the name again. Records parsed earlier keep the bindings that were
// accepted under the old key until they are parsed anew.
void ForgetMenuKey() {
    g_menu_key.store(-1);
}

// Keys that no config line can claim, whatever hotkeys the file sets. The test for 0 keeps a
// switched-off menu key from matching the unknown scancode.
bool IsUnconditionallyReserved(std::int32_t scancode) {
    const std::int32_t menu = MenuKeyScancode();
    return scancode == kScancodeF9 || (menu != 0 && scancode == menu);
}

// Adds the record's own hotkeys to the fixed keys, so the answer is final only once pass 1 has run
// on that record.
bool IsReservedScancode(std::int32_t scancode, const input_config& r) {
    return IsUnconditionallyReserved(scancode) ||
           (r.hotkey_toggle_mouse != 0 && scancode == r.hotkey_toggle_mouse) ||
           (r.hotkey_reload != 0 && scancode == r.hotkey_reload);
}

// Built once on the first call and kept for the life of the program, so the returned view stays
// valid. The extra newline leaves a blank line before whatever is appended next.
std::string_view ControllerBlock() {
    static const std::string block = std::string(Block("# Controller", "axis_right_y = axis_right_y\n")) + "\n";
    return block;
}

std::string_view KeyboardBlock() {
    static const std::string block = std::string(Block("# Keyboard", "axis_right_y_plus = down\n")) + "\n";
    return block;
}

} // namespace Runtime::Input

using namespace Runtime::Input;

extern "C" {

// An explicit QM_INPUT_CONFIG wins; otherwise the file lies beside the settings file, so a
// QM_CONFIG of "conf/game.ini" gives "conf/input.ini". An empty variable counts as unset. Returns
// 0 and writes nothing when the buffer is null or too small for the path and its terminator.
int input_config_path(char* buffer, size_t size) {
    std::string path;
    if (const char* explicit_path = std::getenv("QM_INPUT_CONFIG");
        explicit_path != nullptr && explicit_path[0] != '\0') {
        path = explicit_path;
    } else {
        const char* settings = std::getenv("QM_CONFIG");
        const std::string settings_path = settings != nullptr && settings[0] != '\0' ? settings : "qmport.ini";
        const std::size_t cut = settings_path.find_last_of("/\\");
        if (cut == std::string::npos || cut == 0) {
            path = "input.ini";
        } else {
            path = settings_path.substr(0, cut) + "/input.ini";
        }
    }
    if (buffer == nullptr || path.size() + 1 > size) {
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

void input_config_defaults(input_config* record) {
    ParseWhole(*record, kDefaultText);
}

// A null text is parsed as an empty one: the options get their Reset values and there are no
// bindings, unlike input_config_defaults, which also reads the default bindings.
void input_config_parse(input_config* record, const char* text) {
    ParseWhole(*record, text != nullptr ? text : "");
}

const char* input_config_default_text(void) {
    return kDefaultText;
}

// Ignores case. A null name gives 0, and id may be null when the caller only asks whether the name
// exists; it is written on a match only.
int input_output_from_name(const char* name, int* id) {
    for (int i = 0; i < INPUT_OUTPUT_COUNT; ++i) {
        if (name != nullptr && EqualsCaseInsensitive(kOutputNames[i], name)) {
            if (id != nullptr) {
                *id = i;
            }
            return 1;
        }
    }
    return 0;
}

const char* input_output_name(int id) {
    return id >= 0 && id < INPUT_OUTPUT_COUNT ? kOutputNames[id] : "?";
}

// Fills the record in every case. Returns 1 when the file was read, and 0 when it could not be
// opened or memory ran out during reading; the record then holds the built-in defaults.
int input_config_load(input_config* record, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    bool created_here = false;
    if (file == nullptr) {
        if (std::FILE* created = std::fopen(path, "wb")) {
            const std::size_t size = std::strlen(kDefaultText);
            created_here = std::fwrite(kDefaultText, 1, size, created) == size;
            // fclose comes first in the condition so that it runs even after a short write. Its
            // result counts because buffered bytes may reach the disk only here, and a full disk
            // then shows up as a failed close.
            created_here = std::fclose(created) == 0 && created_here;
        }
        file = std::fopen(path, "rb");
    }
    if (file == nullptr) {
        std::fprintf(stderr, "Input config: cannot create or open %s; using built-in defaults\n", path);
        input_config_defaults(record);
        return 0;
    }
    std::string text;
    try {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            if (text.size() + n > text.capacity()) {
                text.reserve(2 * (text.size() + n));
            }
            text.append(chunk, n);
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        input_config_defaults(record);
        return 0;
    }
    std::fclose(file);
    ParseWhole(*record, text);

    bool controller = false;
    bool keyboard = false;
    for (int o = 0; o < INPUT_OUTPUT_COUNT; ++o) {
        for (int s = 0; s < record->binding_counts[o]; ++s) {
            const std::int32_t kind = record->bindings[o][s].kind;
            // Relies on the constants from INPUT_KIND_BUTTON to INPUT_KIND_HALF_AXIS being the
            // controller kinds. Mouse and wheel bindings count for neither side, so a file with
            // nothing but mouse lines gets both default blocks. For a combination only the first
            // input is looked at.
            controller |= kind >= INPUT_KIND_BUTTON && kind <= INPUT_KIND_HALF_AXIS;
            keyboard |= kind == INPUT_KIND_KEY;
        }
    }
    // The default text is complete as it stands: it is never added to, even
    // when some of its names did not resolve.
    if ((controller && keyboard) || created_here || text == kDefaultText) {
        return 1;
    }
    // If the file doesn't end with a newline, the first one closes its last line; without it the
    // added text would run into that line. The other newline leaves a blank line between the two.
    std::string addition = text.empty() || text.back() == '\n' ? "\n" : "\n\n";
    addition += "# Added by qmport: this file had no controller or keyboard lines\n";
    if (!controller) {
        addition += ControllerBlock();
    }
    if (!keyboard) {
        addition += KeyboardBlock();
    }
    // The joined text is parsed from the start because ParseWhole resets the record, and parsing
    // the addition alone would lose the player's lines. Those come first and so keep their slots
    // ahead of the defaults. Since this happens before the file is touched, the bindings work even
    // if the append fails, for instance on a read-only file.
    ParseWhole(*record, text + addition);
    // Append mode leaves the player's own text as it is and only adds to its end.
    if (std::FILE* append = std::fopen(path, "ab")) {
        std::fwrite(addition.data(), 1, addition.size(), append);
        std::fclose(append);
    }
    const char* what = !controller && !keyboard ? "controller or keyboard" : !controller ? "controller" : "keyboard";
    std::fprintf(stderr, "Input config: %s had no %s bindings; added the defaults\n", path, what);
    return 1;
}

} // extern "C"
