#include "gpu/shim/gpu_shim.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL.h>
#include <fmt/format.h>

#include "common/assert.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/libraries/videoout/video_out.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/hle_symbols.h"
#include "gpu/shim/pending.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    static ElfInfo info;
    return info;
}

const std::string& ElfInfo::Title() const {
    ASSERT(initialized);
    return title;
}

void FillElfInfoFrom(const QmGpuConfig& config) {
    ElfInfo& info = ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = config.title_id != nullptr ? config.title_id : "UNKNOWN";
    info.title = config.title != nullptr ? config.title : "";
    info.sdk_version = config.sdk_version;
    info.psf_attributes = config.attributes;
}

} // namespace Common

namespace QmGpu {

namespace {
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

std::pair<std::int32_t, std::int32_t> WindowSize(std::int32_t preset, std::int32_t width,
                                                 std::int32_t height) {
    if (preset >= 0 && preset <= 9) {
        return {QmSettings::OutputWidths[preset], QmSettings::OutputHeights[preset]};
    }
    return {width, height};
}

std::string NoteInputRead(InputTiming& t, std::int64_t now) {
    if (const std::int64_t pump = g_last_pump_ns.load(); pump != 0) {
        const std::int64_t age = now - pump;
        t.age_sum += age;
        t.age_max = std::max(t.age_max, age);
        ++t.reads;
    }
    if (t.window_start == 0) {
        t.window_start = now;
    }
    if (now - t.window_start < 5000000000 || t.reads == 0) {
        return {};
    }
    const std::uint32_t pumps = g_pumps.exchange(0);
    const std::int64_t pump_sum = g_pump_sum_ns.exchange(0);
    const std::int64_t pump_max = g_pump_max_ns.exchange(0);
    const auto per_second = static_cast<std::uint32_t>(
        1000000000.0 * t.reads / static_cast<double>(now - t.window_start));
    std::string line = fmt::format(
        "Input: {} pad reads/s, input {:.2f} ms old when read (worst {:.2f}); events taken "
        "every {:.2f} ms (worst {:.2f})\n",
        per_second, static_cast<double>(t.age_sum) / 1e6 / t.reads,
        static_cast<double>(t.age_max) / 1e6,
        pumps != 0 ? static_cast<double>(pump_sum) / 1e6 / pumps : 0.0,
        static_cast<double>(pump_max) / 1e6);
    t = InputTiming{now, 0, 0, 0};
    return line;
}

} // namespace QmGpu

namespace {

Core::Loader::SymbolsResolver g_resolver;

Frontend::WindowSDL* Window() {
    return QmGpu::g_window.load();
}

} // namespace

extern "C" {

void qmgpu_register_kernel(void) {
    Libraries::Kernel::StartKernelService();
    Libraries::Kernel::RegisterEventQueue(&g_resolver);
    Libraries::AvPlayer::RegisterLib(&g_resolver);
    qmnet_register(&g_resolver);
}

int qmgpu_init(const QmGpuConfig* config) {
    static const QmGpuConfig empty{};
    const QmGpuConfig& c = config != nullptr ? *config : empty;
    QmSettings::Load();
    // The co-op options and the menu language are fixed here, before any
    // thread that shows a co-op text exists.
    (void)QmCoopSettings::Get();
    Libraries::Kernel::g_sdk_version = c.sdk_version;
    if (c.user_folder != nullptr && std::getenv("QM_GPU_USER_DIR") == nullptr) {
        ::setenv("QM_GPU_USER_DIR", c.user_folder, 1);
    }
    Common::FillElfInfoFrom(c);
    const std::string title = c.title != nullptr ? c.title : "Quillmoor";
    const auto [width, height] = QmGpu::WindowSize(QmSettings::Get().output_res.load(), c.width, c.height);
    QmGpu::StartWindowThread(title, width, height);
    Libraries::GnmDriver::RegisterLib(&g_resolver);
    QmGpu::StartPresenterStandIn();
    Libraries::VideoOut::RegisterLib(&g_resolver);
    return 0;
}

uint32_t qmgpu_ready(void) {
    uint32_t ready = 0;
    if (Window() != nullptr) {
        ready |= QMGPU_READY_WINDOW;
    }
    if (QmGpu::DeviceReady()) {
        ready |= QMGPU_READY_DEVICE;
    }
    return ready;
}

void qmgpu_input_note_read(void) {
    if (!QmGpu::InputLogEnabled()) {
        return;
    }
    static std::mutex mutex;
    static QmGpu::InputTiming timing;
    const std::int64_t now = QmGpu::NowNs();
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
        return enabled != 0;
    }
    return window->ConfigureInput(enabled != 0, toggle_scancode, reload_scancode);
}

bool qmgpu_mouse_camera_configure(int direct, float sensitivity, float x_sign, float y_factor,
                                  int sync) {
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
    mouse->locked_on = camera.IsEnabled() && Core::QuillmoorCam::IsLockedOn() ? 1 : 0;
}

bool qmgpu_overlay_captures_input(void) {
    return QmOverlay::CapturesInput();
}

void qmgpu_trophy_unlocked(int32_t id) {
    QmOverlay::TrophyUnlocked(id);
}

bool qmgpu_audio_muted(void) {
    Frontend::WindowSDL* window = Window();
    return window != nullptr && QmSettings::Get().mute_unfocused.load() && !window->HasFocus();
}

bool qmgpu_text_input_begin(const char* initial_text, const char* prompt) {
    Frontend::WindowSDL* window = Window();
    if (window == nullptr) {
        return false;
    }
    window->BeginTextInput(initial_text != nullptr ? initial_text : "",
                           prompt != nullptr ? prompt : "Text");
    return true;
}

int32_t qmgpu_text_input_poll(char* buffer, uint64_t size) {
    Frontend::WindowSDL* window = Window();
    if (window == nullptr) {
        return 2;
    }
    std::string text;
    const int32_t state = window->PollTextInput(text);
    if (size != 0 && buffer != nullptr) {
        const std::size_t n = std::min<std::uint64_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return state;
}

} // extern "C"
