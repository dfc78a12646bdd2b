/*
 * Fills zeroed SDL event records and returns them by value; nothing is pushed to SDL's queue, so
 * the caller decides when and in which order they arrive. Fields that a helper does not set, such
 * as window ids and timestamps, stay zero. A press and its release are two separate events.
 */
#pragma once

// The window events the overlay tests hand to QmOverlay::HandleEvent, as the
// window thread would pass them on: keys, a pad's buttons and sticks (pad
// instance 4242), the mouse and typed text.

#include <cmath>
#include <cstdio>

#include <SDL.h>

namespace QmOverlayTest {

inline SDL_Event Key(SDL_Keycode key, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}
inline SDL_Event Pad(SDL_GameControllerButton button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = static_cast<Uint8>(button);
    e.cbutton.which = 4242;
    return e;
}
inline SDL_Event Axis(SDL_GameControllerAxis axis, float value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = static_cast<Uint8>(axis);
    // Full deflection 1.0 gives 32767 and -1.0 gives -32767; 0.5 rounds to 16384. The value has to
    // stay within -1..1 to fit the Sint16.
    e.caxis.value = static_cast<Sint16>(std::lround(value * 32767.0f));
    return e;
}
inline SDL_Event Motion(float x, float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(std::lround(x));
    e.motion.y = static_cast<Sint32>(std::lround(y));
    return e;
}
inline SDL_Event Button(Uint8 button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    return e;
}
inline SDL_Event Click(bool down) {
    return Button(SDL_BUTTON_LEFT, down);
}
inline SDL_Event Wheel(float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    // The cast drops the fraction, so 0.5 becomes 0.
    e.wheel.y = static_cast<Sint32>(y);
    return e;
}
inline SDL_Event Typed(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Longer text is cut to the field, terminator included.
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", text);
    return e;
}

} // namespace QmOverlayTest
