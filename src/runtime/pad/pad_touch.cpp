// Touchpad clicks and gestures: a short press clicks the touched side for
// 120 ms, 250 ms after its release; two presses within 250 ms ask for a
// ping; a 450 ms hold opens the co-op map. A controller without a touchpad
// uses its back button, and back with d-pad left or right clicks that side.

#include "runtime/pad/coop_pad.h"
#include "runtime/pad/pad_internal.h"

namespace Runtime::Pad {
namespace {

// Half of 942, the largest y that Touchpad reports.
constexpr std::uint16_t kClickY = 471;
constexpr std::uint16_t kClickX[3] = {480, 960, 1440};  // left, centre, right

int SdlTouchpads(void* controller) {
    return SDL_GameControllerGetNumTouchpads(static_cast<SDL_GameController*>(controller));
}
int SdlFingers(void* controller) {
    return SDL_GameControllerGetNumTouchpadFingers(static_cast<SDL_GameController*>(controller), 0);
}
Finger SdlFinger(void* controller, int index) {
    Uint8 down = 0;
    float x = 0;
    float y = 0;
    SDL_GameControllerGetTouchpadFinger(static_cast<SDL_GameController*>(controller), 0, index, &down, &x, &y,
                                        nullptr);
    return {down != 0, x, y};
}
constexpr FingerSource kSdlFingers{SdlTouchpads, SdlFingers, SdlFinger};
// Touch data goes through this pointer so that it can be replaced; the buttons are still read from
// SDL directly.
const FingerSource* g_fingers = &kSdlFingers;

std::uint16_t Scale(float v, int top) {
    if (v <= 0.0f) {
        return 0;
    }
    if (v >= 1.0f) {
        return static_cast<std::uint16_t>(top);
    }
    return static_cast<std::uint16_t>(static_cast<int>(v * static_cast<float>(top) + 0.5f));
}

// Replaces whatever touches are present with a single finger; where is an index into kClickX.
void Click(PadState& s, int where) {
    s.buttons |= PAD_TOUCHPAD;
    s.touch_count = 1;
    s.touches[0] = PadTouch{kClickX[where], kClickY, 0, {0, 0, 0}};
}

void NoClick(PadState& s) {
    s.buttons &= ~PAD_TOUCHPAD;
    s.touch_count = 0;
}

// Reads past the hiding in ControllerButton, which in back mode would conceal the very buttons the
// emulation needs.
bool RawButton(SDL_GameController* controller, int button) {
    return SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0;
}

} // namespace

// Null restores SDL's source. Only the pointer is kept, so the source must outlive its use.
void SetFingerSource(const FingerSource* source) {
    g_fingers = source != nullptr ? source : &kSdlFingers;
}

// Turns the back button into a touchpad substitute when the controller has no touchpad and no
// other output is bound to that button.
void BackModifier(PadLibrary& pad, const input_config& c) {
    SampleHost& host = pad.host;
    host.back_mode = false;
    host.back_held = false;
    if (host.controller == nullptr || g_fingers->touchpads(host.controller) > 0) {
        return;
    }
    for (int o = 0; o < INPUT_OUTPUT_COUNT; ++o) {
        // A back button bound to the left touchpad click does not stand in the way, since the
        // emulation covers that use.
        if (o == INPUT_TOUCHPAD_LEFT) {
            continue;
        }
        for (int s = 0; s < c.binding_counts[o]; ++s) {
            const input_binding& b = c.bindings[o][s];
            if (b.kind == INPUT_KIND_BUTTON && b.code == SDL_CONTROLLER_BUTTON_BACK) {
                return;
            }
        }
    }
    host.back_mode = true;
    host.back_held = RawButton(host.controller, SDL_CONTROLLER_BUTTON_BACK);
}

// Turns presses into delayed clicks and gestures. Presses released at 1,000,000 us wait until
// 1,250,000 for a second one, then click until 1,370,000.
void Touchpad(PadLibrary& pad, const input_config& c, PadState& s) {
    const SampleHost& host = pad.host;
    GestureState& g = pad.gesture;
    if (SDL_GameController* controller = host.controller) {
        // In back mode the back button enters through back_press below, where its use with the
        // d-pad can be told apart.
        if ((!host.back_mode && RawButton(controller, SDL_CONTROLLER_BUTTON_BACK)) ||
            RawButton(controller, SDL_CONTROLLER_BUTTON_TOUCHPAD)) {
            s.buttons |= PAD_TOUCHPAD;
        }
        if (g_fingers->touchpads(controller) > 0) {
            const int fingers = g_fingers->fingers(controller);
            for (int i = 0; i < fingers && s.touch_count < 2; ++i) {
                const Finger f = g_fingers->finger(controller, i);
                if (!f.down) {
                    continue;
                }
                PadTouch& t = s.touches[s.touch_count++];
                t = PadTouch{Scale(f.x, 1919), Scale(f.y, 942), static_cast<std::uint8_t>(i), {0, 0, 0}};
            }
        }
        const bool dpad_side = RawButton(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
                               RawButton(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        bool back_press = false;
        if (host.back_mode) {
            if (host.back_held && !g.back_was) {
                g.back_dpad = false;
            }
            // The first d-pad press during a hold wipes the gesture, including a waiting or
            // running click, so that the hold cannot also become a tap, ping or map.
            if (host.back_held && !g.back_dpad && dpad_side) {
                g.back_dpad = true;
                const bool back_was = g.back_was;
                g = GestureState{};
                g.back_was = back_was;
                g.back_dpad = true;
            }
            // Once the d-pad was used, the rest of the hold is no press, even after the d-pad is
            // let go.
            back_press = host.back_held && !g.back_dpad;
            g.back_was = host.back_held;
        }
        const bool pressed = (s.buttons & PAD_TOUCHPAD) != 0 || back_press;
        // The first finger decides the side; without a finger it is the left.
        const int side = s.touch_count > 0 && s.touches[0].x >= 960 ? 1 : 0;
        const std::uint64_t now = s.timestamp;
        // Settled before the press is looked at, so a press arriving after the wait starts a new
        // gesture instead of completing a ping.
        if (g.pending_tap != 0 && g.pending_tap <= now) {
            g.tap_end = g.pending_tap + 120000;
            g.tap_side = g.pending_side;
            g.pending_tap = 0;
        }
        if (pressed) {
            // 0 means no press, so a clock of 0 is stored as 1.
            if (g.press_start == 0) {
                g.press_start = now != 0 ? now : 1;
                g.handled = false;
                g.press_side = side;
                // The first tap is still waiting, so this is the second of two. Marking it handled
                // keeps its release from clicking and a long hold from opening the map.
                if (g.pending_tap != 0) {
                    g.pending_tap = 0;
                    g.handled = true;
                    qmcoop_ping_aim();
                }
            }
            if (!g.handled && now - g.press_start > 449999) {
                g.handled = true;
                qmcoop_map_from_pad();
            }
            // Nothing is shown while the pad is down, because what the press means is known only
            // later.
            NoClick(s);
        } else {
            if (g.press_start != 0) {
                if (!g.handled) {
                    g.pending_tap = now + 250000;
                    g.pending_side = g.press_side;
                }
                g.press_start = 0;
            }
            if (now < g.tap_end) {
                Click(s, g.tap_side == 1 ? 2 : 0);
            } else {
                // This also drops fingers that merely rest on the pad.
                NoClick(s);
            }
        }
        // This click acts at once, without the wait. If both sides are down, the right one wins.
        if (host.back_mode && host.back_held && dpad_side && s.touch_count == 0) {
            Click(s, RawButton(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ? 2 : 0);
        }
    }
    // Bound outputs skip the gestures and work without a controller. A later one overrides an
    // earlier one, so the centre wins over both sides.
    if (OutputHeld(host, c, INPUT_TOUCHPAD_LEFT)) {
        Click(s, 0);
    }
    if (OutputHeld(host, c, INPUT_TOUCHPAD_RIGHT)) {
        Click(s, 2);
    }
    if (OutputHeld(host, c, INPUT_TOUCHPAD_CENTER)) {
        Click(s, 1);
    }
}

} // namespace Runtime::Pad
