#pragma once

// The game window: an SDL2 window whose native X11 handles feed the Vulkan
// surface.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/window_system.h"

struct SDL_Window;

namespace Frontend {

class WindowSDL {
public:
    /// Opens a resizable window. A window that cannot be opened, or whose
    /// window system is not X11, gives a headless system info; `IsOpen` says which.
    WindowSDL(std::int32_t width, std::int32_t height, const std::string& title);
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    bool IsOpen() const { return window != nullptr; }
    const WindowSystemInfo& GetWindowInfo() const { return window_info; }
    std::int32_t GetWidth() const { return width.load(std::memory_order_relaxed); }
    std::int32_t GetHeight() const { return height.load(std::memory_order_relaxed); }
    bool IsHdrEnabled() const { return hdr_enabled.load(std::memory_order_relaxed); }
    /// The reason the window could not be opened, empty when it is open.
    const std::string& Error() const { return error; }

private:
    SDL_Window* window = nullptr;
    WindowSystemInfo window_info{};
    std::atomic<std::int32_t> width;
    std::atomic<std::int32_t> height;
    std::atomic<bool> hdr_enabled{false};
    std::string error;
};

} // namespace Frontend
