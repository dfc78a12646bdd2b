#pragma once

// What the renderer needs to know of the game window's window system. Plain
// values only, so that code asking about the window stays free of SDL and X11.

#include <cstdint>

namespace Frontend {

/// Headless means no presentation. Windows is kept for its value; Linux builds
/// present through X11 (Wayland windows are described but not presented yet).
enum class WindowSystemType : std::uint8_t {
    Headless = 0,
    Windows = 1,
    X11 = 2,
    Wayland = 3,
};

struct WindowSystemInfo {
    void* display_connection = nullptr;  ///< X11 or Wayland display, null when headless
    void* render_surface = nullptr;      ///< the X11 Window id as a pointer value, or the wl_surface
    float render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

} // namespace Frontend
