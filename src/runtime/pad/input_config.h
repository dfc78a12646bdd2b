#pragma once

// The input bindings file "input.ini": where it lies, its line grammar, the
// names of every output (a pad control the game sees) and every input (key,
// mouse button, wheel direction, controller button or axis), the option
// lines, the built-in default text, and the parsed record every input part
// reads. SDL's key lookups need SDL's video subsystem (its key map).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_OUTPUT_COUNT 34
#define INPUT_SLOTS 4

/// Output ids (position in the output name table).
enum input_output_id {
    INPUT_CROSS = 0,
    INPUT_CIRCLE,
    INPUT_SQUARE,
    INPUT_TRIANGLE,
    INPUT_L1,
    INPUT_R1,
    INPUT_L2,
    INPUT_R2,
    INPUT_L3,
    INPUT_R3,
    INPUT_OPTIONS,
    INPUT_PAD_UP,
    INPUT_PAD_DOWN,
    INPUT_PAD_LEFT,
    INPUT_PAD_RIGHT,
    INPUT_TOUCHPAD_LEFT,
    INPUT_TOUCHPAD_CENTER,
    INPUT_TOUCHPAD_RIGHT,
    INPUT_AXIS_LEFT_X_MINUS,
    INPUT_AXIS_LEFT_X_PLUS,
    INPUT_AXIS_LEFT_Y_MINUS,
    INPUT_AXIS_LEFT_Y_PLUS,
    INPUT_AXIS_RIGHT_X_MINUS,
    INPUT_AXIS_RIGHT_X_PLUS,
    INPUT_AXIS_RIGHT_Y_MINUS,
    INPUT_AXIS_RIGHT_Y_PLUS,
    INPUT_AXIS_LEFT_X,
    INPUT_AXIS_LEFT_Y,
    INPUT_AXIS_RIGHT_X,
    INPUT_AXIS_RIGHT_Y,
    INPUT_LEFT_HALFMODE,
    INPUT_RIGHT_HALFMODE,
    INPUT_HOTKEY_TOGGLE_MOUSE,
    INPUT_HOTKEY_RELOAD,
};

/// Binding kinds.
enum input_kind {
    INPUT_KIND_NONE = 0,
    INPUT_KIND_KEY = 1,          ///< code: SDL scancode
    INPUT_KIND_MOUSE_BUTTON = 2, ///< code: SDL mouse button 1..5
    INPUT_KIND_WHEEL = 3,        ///< code: 0 up, 1 down, 2 left, 3 right
    INPUT_KIND_BUTTON = 4,       ///< code: controller button
    INPUT_KIND_AXIS = 5,         ///< code: controller axis
    INPUT_KIND_HALF_AXIS = 6,    ///< code: controller axis, direction ±1
};

typedef struct input_extra {
    int32_t kind;
    int32_t code;
} input_extra;

typedef struct input_binding {
    int32_t kind;
    int32_t code;
    int8_t direction;    ///< half axis only: +1 or -1
    uint8_t extra_count; ///< 0..2 further inputs held together (a chord)
    input_extra extras[2];
} input_binding;

typedef struct input_deadzone {
    int32_t min;
    int32_t max;
} input_deadzone;

typedef struct input_config {
    input_binding bindings[INPUT_OUTPUT_COUNT][INPUT_SLOTS];
    uint8_t binding_counts[INPUT_OUTPUT_COUNT];
    float mouse_params[3];         ///< p1 (kept only), p2 speed scale, p3 boost
    int32_t mouse_to_stick;        ///< 0 off, 1 left, 2 right
    int32_t mouse_camera;          ///< 0 "stick", 1 "direct"
    float mouse_camera_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    float mouse_sensitivity_y;
    int32_t mouse_camera_sync;
    int32_t mouse_lock_switch;     ///< counts; 0 = no lock-on switching
    input_deadzone deadzones[4];   ///< left stick, right stick, L2, R2
    int32_t stick_socd;            ///< 1 "last", 0 "neutral"
    int32_t stick_release_delay_ms;
    int32_t stick_circular;
    int32_t stick_turn_rate;       ///< degrees per second, 0 unlimited
    int32_t hotkey_toggle_mouse;   ///< SDL scancode
    int32_t hotkey_reload;         ///< SDL scancode
    uint32_t ignored_lines;
} input_config;

/// The file's path: QM_INPUT_CONFIG, else "input.ini" beside the settings
/// file (QM_CONFIG or "qmport.ini"). False when it does not fit.
int input_config_path(char* buffer, size_t size);
/// Reads the file, creating it with the default text when missing, and adds
/// the controller or keyboard block a file lacks. 1 when the file was read,
/// 0 when the record holds the built-in defaults instead.
int input_config_load(input_config* record, const char* path);
void input_config_defaults(input_config* record);
void input_config_parse(input_config* record, const char* text);
const char* input_config_default_text(void);
int input_output_from_name(const char* name, int* id);
/// The output's name, or "?".
const char* input_output_name(int id);

#ifdef __cplusplus
} // extern "C"

#include <span>
#include <string_view>

namespace Runtime::Input {

struct NamedValue {
    const char* name;
    std::int32_t value;
};

/// The input name tables, in search order within each.
std::span<const NamedValue> KeyNames();          ///< value: SDL key code
std::span<const NamedValue> MouseButtonNames();
std::span<const NamedValue> MouseWheelNames();
std::span<const NamedValue> ControllerButtonNames();
std::span<const NamedValue> AxisNames();

bool LookupName(std::span<const NamedValue> table, std::string_view name, std::int32_t& value);
/// One input name to {kind, code, direction}; false for an unknown name or a
/// key without a scancode.
bool ResolveInput(std::string_view text, input_binding& binding);
/// Appends unless an identical binding is there (true then, nothing added);
/// false when the output already has four.
bool AddBinding(input_config& record, int output, const input_binding& binding);
bool EqualsCaseInsensitive(std::string_view a, std::string_view b);

/// Insert unless QM_MENU_KEY names another key or "none" (0); read once.
std::int32_t MenuKeyScancode();
/// Re-reads QM_MENU_KEY at the next call (tests).
void ForgetMenuKey();
bool IsUnconditionallyReserved(std::int32_t scancode);
bool IsReservedScancode(std::int32_t scancode, const input_config& record);

/// The controller and keyboard blocks that a file without them is given.
std::string_view ControllerBlock();
std::string_view KeyboardBlock();

} // namespace Runtime::Input
#endif
