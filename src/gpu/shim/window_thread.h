#pragma once

// The window thread "qm:window": owns the game window for the whole run,
// publishes it, pumps its events about once a millisecond and ends the
// process when the window closes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace Frontend {
class WindowHooks;
class WindowSDL;
}

namespace QmGpu {

/// The published window, null before the window thread made it.
extern std::atomic<Frontend::WindowSDL*> g_window;

/// Event-pump counters, kept while the input log is on.
extern std::atomic<std::int64_t> g_last_pump_ns;
extern std::atomic<std::uint32_t> g_pumps;
extern std::atomic<std::int64_t> g_pump_sum_ns;
extern std::atomic<std::int64_t> g_pump_max_ns;

/// The program's hooks of the game window: its calls into the overlay, the
/// button prompts and the mouse camera, as the window thread gives them.
Frontend::WindowHooks& ProgramWindowHooks();

/// QM_LATENCY_LOG or QM_FRAME_STATS beginning with '1', read once.
bool InputLogEnabled();

/// Starts the detached window thread; WaitForWindow returns once it has
/// published the window, so that work which needs no window goes in between.
/// A window that cannot be opened ends the process (exit code 23).
void BeginWindowThread(const std::string& title, std::int32_t width, std::int32_t height);
void WaitForWindow();

/// Hands the window thread SDL's quit event, after which it closes down and
/// ends the process. False when there is no window to hand it to.
bool PostQuit();

/// Folds one pump at now_ns into the counters.
void NotePump(std::int64_t now_ns);

} // namespace QmGpu
