#pragma once

// The pad read's parts and the state they keep between reads. Everything
// here is used under the pad mutex only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <SDL.h>

#include "gpu/shim/gpu_shim.h"
#include "runtime/pad/input_config.h"
#include "runtime/pad/pad.h"

namespace Runtime::Pad {

/// The sampling's view of the host inputs at one read.
struct SampleHost {
    const std::uint8_t* keys = nullptr;  ///< by scancode, null without video
    SDL_GameController* controller = nullptr;
    std::uint32_t mouse_buttons = 0;     ///< bit n-1 for button n
    std::uint32_t wheel = 0;             ///< bit 0 up, 1 down, 2 left, 3 right
    bool back_mode = false;              ///< controller without a touchpad, back free
    bool back_held = false;
    std::vector<const input_binding*> held_chords;
};

/// Times (µs) at which the negative and positive side became active.
struct SocdTimes {
    std::uint64_t minus = 0;
    std::uint64_t plus = 0;
};

struct StickState {
    SocdTimes socd[4];
    int last_x = 0;
    int last_y = 0;
    std::uint64_t last_us = 0;
    double angle = 0.0;
    std::uint64_t angle_us = 0;
    bool angle_valid = false;
};

struct MouseState {
    std::uint64_t last_sample_us = 0;
    double smoothed_x = 0.0;
    double smoothed_y = 0.0;
    double switch_x = 0.0;
    double switch_y = 0.0;
    int was_locked = -1;
    double locked_motion = 0.0;
    std::uint64_t flick_ready_us = 0;
    std::uint64_t flick_until_us = 0;
    int flick_x = 0;
    int flick_y = 0;
};

struct GestureState {
    bool back_was = false;
    bool back_dpad = false;
    std::uint64_t press_start = 0;
    bool handled = false;
    int press_side = 0;
    std::uint64_t tap_end = 0;
    int tap_side = 0;
    std::uint64_t pending_tap = 0;
    int pending_side = 0;
};

struct ReplaySample {
    std::uint32_t time_ms;
    std::uint32_t buttons;
    std::uint8_t lx, ly, rx, ry, l2, r2;
    std::uint8_t reserved[2];
};
static_assert(sizeof(ReplaySample) == 16);

struct RecordState {
    bool record_read = false;
    std::string record_path;
    bool f9_was_down = false;
    std::FILE* record_file = nullptr;
    std::uint64_t record_start_us = 0;
    std::uint32_t last_written[7]{};  ///< buttons, four sticks, L2, R2

    bool inject_read = false;
    std::string inject_path;
    std::uint64_t inject_look_us = 0;
    bool inject_seen = false;
    std::int64_t inject_mtime_ns = 0;
    std::int64_t inject_size = -1;
    std::uint32_t buttons = 0;
    int sticks[4] = {-1, -1, -1, -1};
    int touch_side = -1;

    int armed = 0;  ///< 0 off, 1 playing, 2 finished
    bool reload_replay = false;
    std::uint64_t replay_start_us = 0;
    std::size_t replay_next = 0;
    std::vector<ReplaySample> samples;
};

struct PadLibrary {
    bool initialized = false;
    bool opened = false;
    std::uint64_t reads = 0;
    SDL_GameController* controller = nullptr;
    int layer = 0;  ///< 0 not tried, 1 ready, 2 failed for good
    std::uint8_t connected_count = 0;
    input_config* loaded = nullptr;
    input_config* defaults = nullptr;
    bool config_initialized = false;
    bool hold_after_capture = false;
    int next_touch_id = 1;
    bool touch_down[2]{};
    std::uint8_t touch_ids[2]{};
    std::uint64_t touch_start_us = 0;

    SampleHost host;
    StickState sticks;
    MouseState mouse;
    GestureState gesture;
    RecordState record;
};

PadLibrary& Library();
/// SDL's key-state array while its video subsystem is up (or the test's).
const std::uint8_t* KeyboardState();
const input_config& Config(const PadLibrary& pad);

// Sampling of buttons, triggers and sticks (with mouse and touchpad inside).
bool InputHeld(const SampleHost& host, std::int32_t kind, std::int32_t code, std::int8_t direction);
bool BindingHeld(const SampleHost& host, const input_binding& binding);
/// Any binding of the output held.
bool OutputHeld(const SampleHost& host, const input_config& config, int output);
int TriggerOutputValue(const SampleHost& host, const input_config& config, int output, int zone);
int AxisOutputValue(const SampleHost& host, const input_config& config, int output, int sign);
int ApplyDeadzone(int value, const input_deadzone& zone);
/// Fills buttons, triggers, sticks and touches of the record.
void SampleInput(PadLibrary& pad, PadState& state);

/// Mouse to stick and lock-on switching on the signed stick values.
void MouseToStick(MouseState& mouse, const input_config& config, const QmGpuMouse& sample,
                  int sticks[4], std::uint64_t now_us);

/// The back-modifier flags of one sampling.
void BackModifier(PadLibrary& pad, const input_config& config);
/// Touchpad clicks and gestures, last step of the sampling.
void Touchpad(PadLibrary& pad, const input_config& config, PadState& state);

/// Recording, file injection, replay, then the injected values.
void RecordAndInject(PadLibrary& pad, PadState& state);
void CloseRecording(RecordState& record);

/// Builds the prompt texts of a configuration and hands them on.
void ConfigurePrompts(const input_config& config);

} // namespace Runtime::Pad
