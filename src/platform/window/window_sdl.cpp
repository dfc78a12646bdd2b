#include "platform/window/window_sdl.h"

#include <cstdint>

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>

namespace Frontend {

WindowSDL::WindowSDL(std::int32_t width_, std::int32_t height_, const std::string& title)
    : width(width_), height(height_) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return;
    }
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              width_, height_, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
        window_info.type = WindowSystemType::X11;
        window_info.display_connection = wm.info.x11.display;
        window_info.render_surface =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(wm.info.x11.window));
    } else {
        error = "the window system is not X11";
    }
    int pixel_w = 0;
    int pixel_h = 0;
    SDL_Vulkan_GetDrawableSize(window, &pixel_w, &pixel_h);
    if (pixel_w > 0 && pixel_h > 0) {
        width.store(pixel_w);
        height.store(pixel_h);
    }
}

WindowSDL::~WindowSDL() {
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

} // namespace Frontend
