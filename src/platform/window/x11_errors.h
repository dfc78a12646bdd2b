#pragma once

// The X server's errors for the game window. Xlib's own error handler prints
// the error and ends the process with exit(1), which runs the static
// destructors while the renderer's and the guest's threads still use them;
// a window destroyed from outside (a window manager's or xdotool's
// windowclose) makes the window system answer BadWindow to the next request
// that names it. This handler takes that answer as the window being closed,
// and says any other error once per kind and lets the run go on.

#include <cstdint>

namespace Frontend::X11Errors {

/// Installs the handler in place of the one the window system has (once per
/// process; later calls only change the watched window). `window` is the
/// game window's X id.
void Install(std::uintptr_t window);

/// Whether the window system has answered that the watched window is gone.
bool WindowGone();

} // namespace Frontend::X11Errors
