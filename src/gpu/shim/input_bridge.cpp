// The bridges the runtime host's pad library calls at every read: input
// timing, the reload request, the window's mouse and hotkeys, the mouse
// camera, the mouse sample, the overlay's hold and the prompt texts. They
// stay apart from the start-up entries, so that a program using the pad
// needs none of the graphics libraries.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "gpu/shim/gpu_shim.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/mouse_camera.h"
#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/shim/window_thread.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/overlay/overlay.h"
#include "platform/window/window_sdl.h"

namespace QmGpu {

namespace {

/// A mouse button's name on a key cap; empty for any other name.
std::string_view MouseCapLabel(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kMouse[] = {
        {"leftbutton", "LMB"},        {"rightbutton", "RMB"},          {"middlebutton", "MMB"},
        {"sidebuttonback", "Mouse 4"}, {"sidebuttonforward", "Mouse 5"}, {"mousewheelup", "Wheel up"},
        {"mousewheeldown", "Wheel down"},
    };
    for (const auto& [key, label] : kMouse) {
        if (key == name) {
            return label;
        }
    }
    return {};
}

/// The key-cap text of one prompt's keyboard text (key names joined by
/// blanks, a chord's by "+"): each key by the label its prompt icon prints.
std::string KeyCapLabel(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // For the last key the search finds nothing and min turns that into the text's end. With
        // "a+b" the ends are 1 and 3; at then becomes 4 and the loop stops.
        const std::size_t end = std::min(text.find_first_of(" +", at), text.size());
        const std::string_view key = text.substr(at, end - at);
        if (!key.empty()) {
            std::string label = QmPromptIcons::KeyLabel(key);
            // The prompt icon's label comes first, then the mouse label, then the raw name, so an
            // unknown key still shows something.
            if (label.empty()) {
                label = MouseCapLabel(key);
            }
            out += label.empty() ? std::string(key) : label;
        }
        if (end < text.size()) {
            // Separators are copied as they stand, even where two of them enclose an empty key.
            out += text[end];
        }
        at = end + 1;
    }
    return out;
}
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Adds one read to the running sums and, once the window is long enough, turns them into a line.
// The caller must serialize calls that share a timing record.
std::string NoteInputRead(InputTiming& t, std::int64_t now) {
    // A pump time of 0 gives nothing to measure against, so such a read is left out of both the
    // count and the ages.
    if (const std::int64_t pump = g_last_pump_ns.load(); pump != 0) {
        const std::int64_t age = now - pump;
        t.age_sum += age;
        t.age_max = std::max(t.age_max, age);
        ++t.reads;
    }
    if (t.window_start == 0) {
        t.window_start = now;
    }
    // Without a counted read the window stays open beyond 5 s, which also keeps the divisions by
    // reads below from dividing by zero.
    if (now - t.window_start < 5000000000 || t.reads == 0) {
        return {};
    }
    // The pump counters are cleared only when a line is made, so they keep adding up while the
    // window is open.
    const std::uint32_t pumps = g_pumps.exchange(0);
    const std::int64_t pump_sum = g_pump_sum_ns.exchange(0);
    const std::int64_t pump_max = g_pump_max_ns.exchange(0);
    // The real length of the window is used, not a fixed 5 s: 1250 reads in 5,000,000,000 ns give
    // 250 reads/s.
    const auto per_second = static_cast<std::uint32_t>(
        1000000000.0 * t.reads / static_cast<double>(now - t.window_start));
    // Sums are in nanoseconds, hence the division by 1e6: an age sum of 2,500,000,000 over 1250
    // reads prints as 2.00 ms.
    std::string line = fmt::format(
        "Input: {} pad reads/s, input {:.2f} ms old when read (worst {:.2f}); events taken "
        "every {:.2f} ms (worst {:.2f})\n",
        per_second, static_cast<double>(t.age_sum) / 1e6 / t.reads,
        static_cast<double>(t.age_max) / 1e6,
        pumps != 0 ? static_cast<double>(pump_sum) / 1e6 / pumps : 0.0,
        static_cast<double>(pump_max) / 1e6);
    // The next window opens at this read, which itself was counted in the finished one.
    t = InputTiming{now, 0, 0, 0};
    return line;
}

} // namespace QmGpu

namespace {

// May be null, so the callers below check the result before they use it.
Frontend::WindowSDL* Window() {
    return QmGpu::g_window.load();
}

} // namespace

extern "C" {

void qmgpu_input_note_read(void) {
    if (!QmGpu::InputLogEnabled()) {
        return;
    }
    static std::mutex mutex;
    static QmGpu::InputTiming timing;
    const std::int64_t now = QmGpu::NowNs();
    // The lock covers the shared timing record. The time is taken before it, so waiting for
    // another reader does not count as input age.
    std::scoped_lock lock(mutex);
    const std::string line = QmGpu::NoteInputRead(timing, now);
    if (!line.empty()) {
        std::fputs(line.c_str(), stdout);
    }
}

bool qmgpu_input_reload_requested(void) {
    Frontend::WindowSDL* window = Window();
    return window != nullptr && window->TakeInputReloadRequested();
}

bool qmgpu_input_configure(int enabled, int32_t toggle_scancode, int32_t reload_scancode) {
    Frontend::WindowSDL* window = Window();
    if (window == nullptr) {
        // Without a window nothing is configured and the caller gets its own wish back.
        return enabled != 0;
    }
    return window->ConfigureInput(enabled != 0, toggle_scancode, reload_scancode);
}

bool qmgpu_mouse_camera_configure(int direct, float sensitivity, float x_sign, float y_factor,
                                  int sync) {
    // This only stores the values and returns the direct flag; the game's code is patched by
    // SetEnabled, not here.
    return Core::QuillmoorCam::Instance().Configure(direct != 0, sensitivity, x_sign, y_factor,
                                                    sync != 0);
}

void qmgpu_mouse_take(QmGpuMouse* mouse) {
    if (mouse == nullptr) {
        return;
    }
    Frontend::WindowSDL* window = Window();
    if (window == nullptr) {
        *mouse = QmGpuMouse{};
        return;
    }
    Frontend::MouseInput input;
    window->TakeMouseInput(input);
    mouse->motion_x = input.motion_x;
    mouse->motion_y = input.motion_y;
    mouse->buttons = input.buttons;
    mouse->wheel = input.wheel;
    mouse->captured = input.captured ? 1 : 0;
    const Core::QuillmoorCam& camera = Core::QuillmoorCam::Instance();
    // IsLockedOn is also true when the hook has merely been silent for 101 ms, so the flag is tied
    // to direct mode being enabled as well.
    mouse->locked_on = camera.IsEnabled() && camera.IsLockedOn() ? 1 : 0;
}

bool qmgpu_overlay_captures_input(void) {
    return QmOverlay::CapturesInput();
}

void qmgpu_prompts_configure(const char* const* texts, int32_t count) {
    QmPrompts::Configure(texts, count);
    // The overlay's key caps need a full set: with null texts or another count SetKeys is not
    // called. A single null text within a full set becomes an empty label.
    if (texts != nullptr && count == QmPromptIcons::kIconCount) {
        std::array<std::string, QmPromptIcons::kIconCount> keys;
        for (int i = 0; i < count; ++i) {
            keys[static_cast<std::size_t>(i)] = QmGpu::KeyCapLabel(texts[i] != nullptr ? texts[i] : "");
        }
        QmRevuzada::QmPrompts::SetKeys(keys);
    }
}

void qmgpu_prompts_configure_pad(const char* const* names, int32_t count) {
    QmPrompts::ConfigurePad(names, count);
}

} // extern "C"
