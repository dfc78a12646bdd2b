// Pad sampling: held inputs and chords, buttons, triggers, the four
// directions with their SOCD rule, the left stick's release hold and turn
// shaping, full axes, dead zones, mouse to stick and half mode.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/pad/pad_internal.h"

namespace Runtime::Pad {
namespace {

constexpr double kPi = std::numbers::pi;

// A missing controller reads as an axis at rest. SDL's range is -32768 to 32767, which the callers
// shift down to their own scale.
int AxisValue(const SampleHost& host, std::int32_t axis) {
    if (host.controller == nullptr) {
        return 0;
    }
    return SDL_GameControllerGetAxis(host.controller, static_cast<SDL_GameControllerAxis>(axis));
}

// In back mode the back button, and d-pad left and right while it is held, belong to the touchpad
// emulation in Touchpad. Hiding them here keeps bindings from firing on the same press.
bool ControllerButton(const SampleHost& host, std::int32_t button) {
    if (host.controller == nullptr) {
        return false;
    }
    if (host.back_mode) {
        if (button == SDL_CONTROLLER_BUTTON_BACK) {
            return false;
        }
        if (host.back_held &&
            (button == SDL_CONTROLLER_BUTTON_DPAD_LEFT || button == SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) {
            return false;
        }
    }
    return SDL_GameControllerGetButton(host.controller, static_cast<SDL_GameControllerButton>(button)) != 0;
}

// The range is symmetric, so a value can be negated freely and still fits a byte after 128 is
// added.
int Clamp127(int v) {
    return std::clamp(v, -127, 127);
}

// A chord's inputs, its own first.
bool ChordContains(const input_binding& chord, std::int32_t kind, std::int32_t code) {
    if (chord.kind == kind && chord.code == code) {
        return true;
    }
    for (int e = 0; e < chord.extra_count; ++e) {
        if (chord.extras[e].kind == kind && chord.extras[e].code == code) {
            return true;
        }
    }
    return false;
}

// Tests the inputs alone and ignores longer chords. SampleInput needs this form to build the chord
// list that BindingHeld then consults.
bool AllHeld(const SampleHost& host, const input_binding& b) {
    if (!InputHeld(host, b.kind, b.code, b.direction)) {
        return false;
    }
    for (int e = 0; e < b.extra_count; ++e) {
        if (!InputHeld(host, b.extras[e].kind, b.extras[e].code, 0)) {
            return false;
        }
    }
    return true;
}

// Joins the two opposite directions of one axis. Each time marks when its side left zero, with 0
// for released. If minus began at 1000 and plus at 5000, the "last" rule returns plus; without
// that rule -127 and 127 add up to 0.
int Socd(SocdTimes& t, int minus, int plus, bool last, std::uint64_t now) {
    if (minus == 0) {
        t.minus = 0;
    } else if (t.minus == 0) {
        t.minus = now;
    }
    if (plus == 0) {
        t.plus = 0;
    } else if (t.plus == 0) {
        t.plus = now;
    }
    // Equal times mean both sides began in the same sample; neither is newer, so they fall through
    // to the sum.
    if (last && minus != 0 && plus != 0 && t.minus != t.plus) {
        return t.minus > t.plus ? minus : plus;
    }
    return minus + plus;
}

// Keys and buttons yield exactly these values, while a partly moved half axis usually lies between
// them.
bool IsDigital(int v) {
    return v == -127 || v == 0 || v == 127;
}

// The left pair after the release step: holds the last digital direction
// for the release delay after every key is up.
void LeftRelease(StickState& st, const input_config& c, int& x, int& y, std::uint64_t now, bool& shape) {
    shape = true;
    if (x == 0 && y == 0) {
        const int delay = c.stick_release_delay_ms;
        // Only a digital direction is held. The delay counts from the last sample that was not
        // zero: with 50 ms the direction stays out until 50,000 us have passed since then.
        if (delay >= 1 && (st.last_x != 0 || st.last_y != 0) && IsDigital(st.last_x) && IsDigital(st.last_y) &&
            now - st.last_us < static_cast<std::uint64_t>(delay) * 1000u) {
            x = st.last_x;
            y = st.last_y;
            return;
        }
        // Forgetting the direction ends the hold, and dropping the angle lets the next press start
        // at its own direction instead of turning from the old one.
        st.last_x = st.last_y = 0;
        st.angle_valid = false;
        shape = false;
        return;
    }
    // Saved before LeftShape changes the pair. A shaped diagonal such as 90, 90 would fail the
    // IsDigital test and could not be held.
    st.last_x = x;
    st.last_y = y;
    st.last_us = now;
}

// Symmetric about zero: 2.5 gives 3 and -2.5 gives -3, so opposite directions get equal lengths.
int RoundHalfAway(double v) {
    return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// Circular gate and turn-rate limit of a digital left direction.
void LeftShape(StickState& st, const input_config& c, int& x, int& y, std::uint64_t now) {
    // True for the eight key directions only. Anything else is left as it is and forgets the
    // angle.
    const bool digital = ((x == -127 || x == 127) && IsDigital(y)) || (x == 0 && (y == -127 || y == 127));
    if (!digital) {
        st.angle_valid = false;
        return;
    }
    double theta = std::atan2(static_cast<double>(y), static_cast<double>(x));
    const int rate = c.stick_turn_rate;
    // With no rate, or on the first sample after rest, the direction is taken at once. If the
    // circular gate is off too, the pair already has its final value.
    if (rate < 1 || !st.angle_valid) {
        st.angle = theta;
        st.angle_us = now;
        st.angle_valid = true;
        if (c.stick_circular == 0 && rate < 1) {
            return;
        }
    } else {
        // The shortest signed turn, from -pi up to pi. Adding 3 pi keeps the argument of fmod
        // positive: from 170 to -170 degrees, -340 + 540 = 200, less 180 is a turn of 20 degrees.
        const double delta = std::fmod(theta - st.angle + 3 * kPi, 2 * kPi) - kPi;
        // Degrees per second times elapsed microseconds, in radians: a rate of 360 over 8000 us
        // allows 2.88 degrees. The cap of 30 degrees keeps a long gap between samples from
        // becoming a jump.
        const double step = std::min(static_cast<double>(now - st.angle_us) * (rate * kPi / 180.0) / 1000000.0,
                                     kPi / 6);
        double direction = 0;
        // Up to about 170 degrees the shorter way round is taken. Closer to a full reversal the
        // sign of delta could flip on rounding, so the way is chosen from the current angle
        // instead.
        if (std::fabs(delta) <= 2.9670597283903604) {
            direction = delta > 0 ? 1.0 : -1.0;
        } else {
            // This sine equals the cosine of the current angle. Reversals from a horizontal or
            // diagonal direction thus pass through negative y; from straight up or down it is near
            // zero and the turn goes through positive x.
            const double s = std::sin(st.angle + kPi / 2);
            if (s < -0.000000001) {
                direction = 1.0;
            } else if (s > 0.000000001) {
                direction = -1.0;
            } else {
                direction = std::cos(st.angle + kPi / 2) > 0 ? 1.0 : -1.0;
            }
        }
        // A partial turn is brought back into atan2's range for the next difference. When the step
        // covers the rest, theta stays exactly on the target.
        if (step < std::fabs(delta)) {
            const double turned = st.angle + direction * step;
            theta = std::atan2(std::sin(turned), std::cos(turned));
        }
        st.angle = theta;
        st.angle_us = now;
    }
    // The circular gate keeps a radius of 127, so a diagonal becomes 90, 90. Otherwise the longer
    // component is stretched to 127 and a diagonal stays 127, 127.
    const double scale =
        c.stick_circular != 0 ? 127.0 : 127.0 / std::max(std::fabs(std::cos(theta)), std::fabs(std::sin(theta)));
    x = Clamp127(RoundHalfAway(std::cos(theta) * scale));
    y = Clamp127(RoundHalfAway(std::sin(theta) * scale));
}

} // namespace

// The raw state of one input. The range checks keep the array index and the shifts within bounds,
// and an unknown kind or absent device counts as released.
bool InputHeld(const SampleHost& host, std::int32_t kind, std::int32_t code, std::int8_t direction) {
    switch (kind) {
    case INPUT_KIND_KEY:
        return host.keys != nullptr && code > 0 && code < SDL_NUM_SCANCODES && host.keys[code] != 0;
    case INPUT_KIND_MOUSE_BUTTON:
        // Button numbers start at 1, so button 1 is bit 0.
        return code >= 1 && code <= 32 && (host.mouse_buttons & (1u << (code - 1))) != 0;
    case INPUT_KIND_WHEEL:
        return code >= 0 && code < 32 && (host.wheel & (1u << code)) != 0;
    case INPUT_KIND_BUTTON:
        return ControllerButton(host, code);
    case INPUT_KIND_AXIS: {
        if (host.controller == nullptr) {
            return false;
        }
        const int v = AxisValue(host, code);
        // A trigger rests at 0 rather than in the middle. 3968 >> 7 is 31, the first value that
        // SampleInput counts as a pressed trigger.
        if (code == SDL_CONTROLLER_AXIS_TRIGGERLEFT || code == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
            return v >= 3968;
        }
        // Either direction counts for a whole axis, from about half of its travel.
        return std::abs(v >> 8) >= 65;
    }
    case INPUT_KIND_HALF_AXIS: {
        if (host.controller == nullptr) {
            return false;
        }
        const int v = AxisValue(host, code) >> 8;
        return direction > 0 ? v >= 65 : v <= -65;
    }
    default:
        return false;
    }
}

bool BindingHeld(const SampleHost& host, const input_binding& b) {
    if (!AllHeld(host, b)) {
        return false;
    }
    // Axis kinds take no part in the chord rule.
    if (b.kind < INPUT_KIND_KEY || b.kind > INPUT_KIND_BUTTON) {
        return true;
    }
    // A held chord with more inputs that contains all of this binding's
    // inputs takes the press: "lshift+e" fires alone, not "lshift" or "e".
    for (const input_binding* chord : host.held_chords) {
        // Only a strictly longer chord can take the press, so two held chords of equal length both
        // fire.
        if (chord == &b || chord->extra_count <= b.extra_count) {
            continue;
        }
        bool covers = ChordContains(*chord, b.kind, b.code);
        for (int e = 0; covers && e < b.extra_count; ++e) {
            covers = ChordContains(*chord, b.extras[e].kind, b.extras[e].code);
        }
        if (covers) {
            return false;
        }
    }
    return true;
}

bool OutputHeld(const SampleHost& host, const input_config& c, int output) {
    for (int s = 0; s < c.binding_counts[output]; ++s) {
        if (BindingHeld(host, c.bindings[output][s])) {
            return true;
        }
    }
    return false;
}

// Adds up the bindings on a 0 to 255 scale, then applies the trigger's dead zone. Whole axes add
// their position; the other kinds add a full pull while held.
int TriggerOutputValue(const SampleHost& host, const input_config& c, int output, int zone) {
    int sum = 0;
    for (int s = 0; s < c.binding_counts[output]; ++s) {
        const input_binding& b = c.bindings[output][s];
        if (b.kind == INPUT_KIND_AXIS) {
            if (host.controller != nullptr) {
                // 32767 >> 7 is 255, so a full pull just fits.
                sum += std::max(0, AxisValue(host, b.code) >> 7);
            }
        } else if (BindingHeld(host, b)) {
            sum += 255;
        }
    }
    sum = std::min(sum, 255);
    const input_deadzone& dz = c.deadzones[zone];
    // This zone is treated as no dead zone, and the sum passes through unscaled.
    if (dz.min == 1 && dz.max == 127) {
        return sum;
    }
    // The limits are on a 0 to 127 scale. A zone of 10 to 100 becomes 20 to 200, and a sum of 110
    // gives 90 * 255 / 180 = 127.
    const int hi = dz.max * 255 / 127;
    const int lo = dz.min * 255 / 127;
    // Tested first, so the division below runs only when hi is greater than lo.
    if (sum >= hi) {
        return 255;
    }
    if (sum > lo) {
        return (sum - lo) * 255 / (hi - lo);
    }
    return 0;
}

// The sign turns keys and half axes toward the output's side; a whole axis carries its own sign
// and is added unchanged. The clamp keeps two keys on one output at 127, which IsDigital still
// accepts.
int AxisOutputValue(const SampleHost& host, const input_config& c, int output, int sign) {
    int sum = 0;
    for (int s = 0; s < c.binding_counts[output]; ++s) {
        const input_binding& b = c.bindings[output][s];
        if (b.kind >= INPUT_KIND_KEY && b.kind <= INPUT_KIND_BUTTON) {
            if (BindingHeld(host, b)) {
                sum += sign * 127;
            }
        } else if (b.kind == INPUT_KIND_AXIS) {
            sum += host.controller != nullptr ? AxisValue(host, b.code) >> 8 : 0;
        } else if (b.kind == INPUT_KIND_HALF_AXIS && host.controller != nullptr) {
            const int v = AxisValue(host, b.code) >> 8;
            const int magnitude = b.direction > 0 ? std::max(0, v) : std::max(0, -v);
            sum += sign * magnitude;
        }
    }
    return Clamp127(sum);
}

// Stretches the span between the limits over the full range: with a zone of 10 to 110, 60 becomes
// 50 * 127 / 100 = 63 and -60 becomes -63. Both limits are tested before the division, so it
// cannot divide by zero.
int ApplyDeadzone(int v, const input_deadzone& zone) {
    const int a = std::abs(v);
    if (a <= zone.min) {
        return 0;
    }
    if (a >= zone.max) {
        return v < 0 ? -127 : 127;
    }
    const int scaled = (a - zone.min) * 127 / (zone.max - zone.min);
    return v < 0 ? -scaled : scaled;
}

// Fills one sample. Buttons are only added here and Touchpad counts up touches, so the state must
// arrive with both cleared, and with its timestamp set because the gestures are timed by it.
void SampleInput(PadLibrary& pad, PadState& state) {
    const input_config& c = Config(pad);
    SampleHost& host = pad.host;
    QmGpuMouse mouse{};
    // One mouse reading serves both the bindings and MouseToStick below.
    qmgpu_mouse_take(&mouse);
    host.keys = KeyboardState();
    host.controller = pad.controller;
    // Without capture the mouse counts as having nothing pressed.
    host.mouse_buttons = mouse.captured != 0 ? mouse.buttons : 0;
    host.wheel = mouse.captured != 0 ? mouse.wheel : 0;
    host.back_mode = false;
    host.back_held = false;
    host.held_chords.clear();

    // Must come before any binding is tested, because ControllerButton depends on the two back
    // flags.
    BackModifier(pad, c);

    // The list has to be complete before the first OutputHeld call; otherwise an early output
    // would fire although a longer chord covers it. The entries point into the configuration and
    // are rebuilt for each sample.
    for (int o = 0; o < INPUT_OUTPUT_COUNT; ++o) {
        for (int s = 0; s < c.binding_counts[o]; ++s) {
            const input_binding& b = c.bindings[o][s];
            if (b.extra_count > 0 && AllHeld(host, b)) {
                host.held_chords.push_back(&b);
            }
        }
    }

    struct ButtonOutput {
        int output;
        std::uint32_t bit;
    };
    // L2 and R2 are absent because their bits follow from the analog values below; the touchpad
    // bit is left to Touchpad.
    constexpr ButtonOutput kButtons[] = {
        {INPUT_CROSS, PAD_CROSS},     {INPUT_CIRCLE, PAD_CIRCLE}, {INPUT_SQUARE, PAD_SQUARE},
        {INPUT_TRIANGLE, PAD_TRIANGLE}, {INPUT_L1, PAD_L1},       {INPUT_R1, PAD_R1},
        {INPUT_L3, PAD_L3},           {INPUT_R3, PAD_R3},         {INPUT_OPTIONS, PAD_OPTIONS},
        {INPUT_PAD_UP, PAD_UP},       {INPUT_PAD_DOWN, PAD_DOWN}, {INPUT_PAD_LEFT, PAD_LEFT},
        {INPUT_PAD_RIGHT, PAD_RIGHT},
    };
    for (const ButtonOutput& b : kButtons) {
        if (OutputHeld(host, c, b.output)) {
            state.buttons |= b.bit;
        }
    }

    state.l2 = static_cast<std::uint8_t>(TriggerOutputValue(host, c, INPUT_L2, 2));
    state.r2 = static_cast<std::uint8_t>(TriggerOutputValue(host, c, INPUT_R2, 3));
    if (state.l2 > 30) {
        state.buttons |= PAD_L2;
    }
    if (state.r2 > 30) {
        state.buttons |= PAD_R2;
    }

    const std::uint64_t now = NowUs();
    int v[4];
    // The pairs are left x, left y, right x and right y. The arithmetic relies on the minus and
    // plus outputs lying two apart in that order.
    for (int pair = 0; pair < 4; ++pair) {
        const int minus = AxisOutputValue(host, c, INPUT_AXIS_LEFT_X_MINUS + 2 * pair, -1);
        const int plus = AxisOutputValue(host, c, INPUT_AXIS_LEFT_X_PLUS + 2 * pair, 1);
        v[pair] = Socd(pad.sticks.socd[pair], minus, plus, c.stick_socd == 1, now);
    }
    bool shape = true;
    LeftRelease(pad.sticks, c, v[0], v[1], now, shape);
    if (shape) {
        LeftShape(pad.sticks, c, v[0], v[1], now);
    }
    // Whole axes join after the shaping, so a real stick is neither held on release nor limited in
    // its turn rate.
    for (int a = 0; a < 4; ++a) {
        v[a] = Clamp127(v[a] + AxisOutputValue(host, c, INPUT_AXIS_LEFT_X + a, 1));
    }
    for (int a = 0; a < 4; ++a) {
        // Both axes of a stick share a zone: 0 for the left, 1 for the right.
        v[a] = ApplyDeadzone(v[a], c.deadzones[a / 2]);
    }
    // Added after the dead zones, which would otherwise swallow small mouse movements.
    MouseToStick(pad.mouse, c, mouse, v, now);
    // Half mode comes last so that it also halves the mouse's share: 127 becomes 63.
    if (OutputHeld(host, c, INPUT_LEFT_HALFMODE)) {
        v[0] /= 2;
        v[1] /= 2;
    }
    if (OutputHeld(host, c, INPUT_RIGHT_HALFMODE)) {
        v[2] /= 2;
        v[3] /= 2;
    }
    // 128 is the centre, so -127 to 127 maps to 1 to 255.
    state.left_x = static_cast<std::uint8_t>(v[0] + 128);
    state.left_y = static_cast<std::uint8_t>(v[1] + 128);
    state.right_x = static_cast<std::uint8_t>(v[2] + 128);
    state.right_y = static_cast<std::uint8_t>(v[3] + 128);

    // Runs last because it may remove or replace the touchpad bit and the touches.
    Touchpad(pad, c, state);
}

} // namespace Runtime::Pad
