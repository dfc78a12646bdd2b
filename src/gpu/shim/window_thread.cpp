/*
 * Runs the game window on its own detached thread, from creation to the end of the process.
 * BeginWindowThread starts it; the thread creates the window, publishes it under a mutex and wakes
 * WaitForWindow, then pumps events until PollEvents returns false. Window events reach the
 * overlay, prompts and mouse camera through one hooks object. Each pump is timed into atomic
 * counters that other threads may read, and PostQuit lets other code end the loop through SDL's
 * event queue.
 */
#include "gpu/shim/window_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <SDL.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "gpu/shim/gpu_shim.h"
#include "gpu/shim/mouse_camera.h"
#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/overlay/overlay.h"
#include "platform/environment.h"
#include "platform/window/window_sdl.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"

namespace QmGpu {

// Goes from null to the window once and is not reset here; as the window is never destroyed, a
// non-null pointer loaded from it stays usable until the process ends.
std::atomic<Frontend::WindowSDL*> g_window{nullptr};
// 0 stands for "no pump yet". This one is updated on every pump, even with the input log off; the
// three counters below change only with the log on.
std::atomic<std::int64_t> g_last_pump_ns{0};
std::atomic<std::uint32_t> g_pumps{0};
std::atomic<std::int64_t> g_pump_sum_ns{0};
std::atomic<std::int64_t> g_pump_max_ns{0};

namespace {

std::mutex g_window_mutex;
std::condition_variable g_window_cv;
// The condition WaitForWindow sleeps on, read and written under g_window_mutex.
bool g_window_ready = false;

bool FirstIsOne(const char* name) {
    return Platform::Environment::Bit(name, false);
}

std::int64_t NowNs() {
    // The steady clock never runs backwards, so the difference of two readings taken in order
    // cannot be negative; a wall clock could jump.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The co-op overlay's number of a prompt set (0 PlayStation, 1 Xbox,
/// 2 keyboard, 3 Switch) for the button prompts' own (QmPrompts::Device).
int OverlayGlyphSet(int prompt_set) {
    // The two sides number their sets differently, so a set is translated by case rather than
    // cast; a set not listed is shown as 0.
    switch (prompt_set) {
    case QmPrompts::kKeyboard: return 2;
    case QmPrompts::kXbox: return 1;
    case QmPrompts::kSwitch: return 3;
    default: return 0;
    }
}

// The window's calls into the overlay, the prompts and the mouse camera.
class ShimWindowHooks final : public Frontend::WindowHooks {
public:
    bool OverlayCapturesInput() override { return QmOverlay::CapturesInput(); }
    bool OverlayHandleEvent(const SDL_Event& event) override {
        return QmOverlay::HandleEvent(event);
    }
    void OverlayUpdateTextInput(SDL_Window* window) override { QmOverlay::UpdateTextInput(window); }
    void OverlaySetTextEntry(bool active, const std::string& prompt,
                             const std::string& text) override {
        QmOverlay::SetTextEntry(active, prompt, text);
    }
    void PromptsOnInput(Frontend::PromptDevice device) override {
        // The device crosses over by its numeric value, so the numbers of Frontend::PromptDevice
        // must agree with those QmPrompts expects.
        QmPrompts::OnInput(static_cast<int>(device));
    }
    void PromptsOnControllerConnected(Frontend::PromptDevice device) override {
        QmPrompts::OnControllerConnected(static_cast<int>(device));
    }
    // The co-op overlay's glyphs show the set the button prompts installed.
    void PromptsApply() override {
        // Apply comes before Shown is read, so a set it installs reaches the co-op overlay in the
        // same call.
        QmPrompts::Apply();
        QmRevuzada::QmPrompts::SetShown(OverlayGlyphSet(QmPrompts::Process().Shown()));
    }
    void MouseStart() override { QmMouse::Start(); }
    void MouseStop() override { QmMouse::Stop(); }
    void MouseSetPadInUse(bool in_use) override { QmMouse::SetPadInUse(in_use); }
    void MouseSetActive(bool active) override { QmMouse::SetActive(active); }
    bool CameraConfigured() override { return Core::QuillmoorCam::Instance().IsConfigured(); }
    bool CameraDirect() override { return Core::QuillmoorCam::Instance().IsEnabled(); }
    bool CameraLockedOn() override { return Core::QuillmoorCam::Instance().IsLockedOn(); }
    bool CameraSetEnabled(bool on) override { return Core::QuillmoorCam::Instance().SetEnabled(on); }
    void CameraShutdown() override { Core::QuillmoorCam::Instance().Shutdown(); }
};

[[noreturn]] void WindowThread(std::string title, std::int32_t width, std::int32_t height) {
    Common::SetCurrentThreadName("qm:window");
    runtime_fault_attach_thread();
    // Never destroyed: the thread ends the process.
    auto* window = new Frontend::WindowSDL(width, height, title, &ProgramWindowHooks());
    // Checked before publishing, so that waiting threads are not handed a window that failed to
    // open.
    switch (window->GetFailure()) {
    case Frontend::WindowSDL::Failure::Ok:
        break;
    case Frontend::WindowSDL::Failure::VideoInit:
        UNREACHABLE_MSG("Failed to initialize SDL video: {}", window->Error());
    case Frontend::WindowSDL::Failure::Create:
        ASSERT_MSG(false, "Failed to create window: {}", window->Error());
        break;
    case Frontend::WindowSDL::Failure::Driver:
        UNREACHABLE_MSG("Unsupported SDL video driver {}", window->DriverName());
    case Frontend::WindowSDL::Failure::NoDisplay:
        // A mistake of the set-up, not of the program: said in the user's
        // terms, with the exit code of a window that cannot open.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "STOP: no X display was found (%s): the game window needs one. Run "
                     "qm-runner under a virtual X server with xvfb-run -a, or, for a program "
                     "that draws nothing, add --cpu-only to run without the GPU side and its "
                     "window\n",
                     window->Error().c_str());
        std::fflush(stderr);
        // _Exit does not flush the C streams, which is why both are flushed by hand above.
        std::_Exit(23);
    }
    {
        // The flag changes under the mutex so that a waiter which has just found it false, but is
        // not asleep yet, cannot miss the notification. The pointer is stored first, so whoever
        // WaitForWindow releases finds it non-null.
        std::scoped_lock lock(g_window_mutex);
        g_window.store(window);
        g_window_ready = true;
    }
    g_window_cv.notify_all();
    while (window->PollEvents()) {
        NotePump(NowNs());
        // Yields for about a millisecond between pumps; without it the loop would keep a core
        // busy.
        SDL_Delay(1);
    }
    LOG_INFO("Frontend", "Window closed by user");
    // The settings are saved and the co-op layer told while the process is still whole. The _Exit
    // below then ends it without running static destructors, which other threads could still be
    // depending on.
    qmgpu_orderly_end();
    qmcoop_window_closing();
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

Frontend::WindowHooks& ProgramWindowHooks() {
    static ShimWindowHooks hooks;
    return hooks;
}

bool InputLogEnabled() {
    // The environment is consulted at the first call only; changing either variable later has no
    // effect.
    static const bool enabled = FirstIsOne("QM_LATENCY_LOG") || FirstIsOne("QM_FRAME_STATS");
    return enabled;
}

void NotePump(std::int64_t now_ns) {
    // The time is swapped in before the early return, so the first pump only sets the starting
    // point. Three pumps therefore count as two intervals: at 5,000,000, 6,200,000 and 7,300,000
    // ns they add 1,200,000 and 1,100,000.
    const std::int64_t last = g_last_pump_ns.exchange(now_ns);
    if (last == 0 || !InputLogEnabled()) {
        return;
    }
    const std::int64_t interval = now_ns - last;
    g_pump_sum_ns.fetch_add(interval);
    g_pumps.fetch_add(1);
    std::int64_t worst = g_pump_max_ns.load();
    // A failed exchange reloads worst with the current maximum, so the loop ends either when this
    // interval is stored or when a value at least as large is already there.
    while (interval > worst && !g_pump_max_ns.compare_exchange_weak(worst, interval)) {
    }
}

bool PostQuit() {
    if (g_window.load() == nullptr) {
        return false;
    }
    SDL_Event event{};
    event.type = SDL_QUIT;
    // SDL_PushEvent may be called from any thread and returns 1 only when the event was queued; a
    // filtered event or an error gives false here.
    return SDL_PushEvent(&event) == 1;
}

void BeginWindowThread(const std::string& title, std::int32_t width, std::int32_t height) {
    // std::thread copies the title into the new thread, so the caller's string may go away as soon
    // as this returns.
    std::thread thread(WindowThread, title, width, height);
    thread.detach();
}

void WaitForWindow() {
    std::unique_lock lock(g_window_mutex);
    // Returns at once when the window is already published; the predicate also sends spurious
    // wake-ups back to sleep.
    g_window_cv.wait(lock, [] { return g_window_ready; });
}

} // namespace QmGpu
