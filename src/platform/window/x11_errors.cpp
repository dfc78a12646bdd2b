/*
 * Replaces Xlib's process-wide error handler and turns errors into flags and one-off log lines.
 * Install records the watched window before it sets the handler; OnError compares the resource of
 * a window error with that record and raises the flag WindowGone reads. Other errors go through a
 * small table, under its own mutex, that lets each kind be printed once.
 */
#include "platform/window/x11_errors.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include <X11/Xlib.h>

namespace Frontend::X11Errors {

namespace {

std::atomic<std::uintptr_t> watched{0};
std::atomic<bool> gone{false};

// The kinds already said: error code and request code.
std::mutex said_mutex;
std::array<std::uint16_t, 64> said{};
std::size_t said_count = 0;

bool FirstOfKind(std::uint16_t kind) {
    std::scoped_lock lock(said_mutex);
    for (std::size_t i = 0; i < said_count; ++i) {
        if (said[i] == kind) {
            return false;
        }
    }
    // A full table makes every further kind count as already said, so at most 64 kinds are printed
    // in a run.
    if (said_count == said.size()) {
        return false;
    }
    said[said_count++] = kind;
    return true;
}

// Runs on the thread whose request met the error, with the display locked:
// it only prints and sets flags.
int OnError(Display*, XErrorEvent* event) {
    const bool window_error = event->error_code == BadWindow || event->error_code == BadDrawable;
    if (window_error && event->resourceid == watched.load(std::memory_order_relaxed)) {
        if (!gone.exchange(true)) {
            std::printf("Window: the window was destroyed from outside; closing\n");
            std::fflush(stdout);
        }
        return 0;
    }
    // Error 3 of request 20 gives 3 * 256 + 20 = 788; the minor code and the resource do not make
    // a new kind.
    const auto kind = static_cast<std::uint16_t>((event->error_code << 8) | event->request_code);
    if (FirstOfKind(kind)) {
        std::printf("Window: X error %u of request %u.%u on resource 0x%lx; ignored\n",
                    static_cast<unsigned>(event->error_code),
                    static_cast<unsigned>(event->request_code),
                    static_cast<unsigned>(event->minor_code), event->resourceid);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

void Install(std::uintptr_t window) {
    watched.store(window, std::memory_order_relaxed);
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(OnError); });
}

bool WindowGone() {
    return gone.load(std::memory_order_relaxed);
}

} // namespace Frontend::X11Errors
