/*
 * Joins the program's C callers to the GPU side: kernel and library registration, start-up,
 * readiness, text entry and import lookup. The registration calls in qmgpu_register_kernel and
 * qmgpu_init fill one shared resolver. qmgpu_init loads the settings first, because the window
 * size depends on them, then starts the window thread and the presenter. The functions that need
 * the window load the published pointer on each call and have an answer ready for when it is still
 * null.
 */
#include "gpu/shim/gpu_shim.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>

#include <SDL.h>
#include <fmt/format.h>

#include "common/assert.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/libraries/videoout/video_out.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/mouse_camera.h"
#include "gpu/shim/net_glue.h"
#include "gpu/shim/presenter_startup.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/shim/window_thread.h"
#include "gpu/ui/coop_overlay/team_screen.h"
#include "gpu/ui/overlay/overlay.h"
#include "platform/window/window_sdl.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/binding/import_key.h"
#include "runtime/memory/address_range.h"

namespace Common {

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

std::pair<std::int32_t, std::int32_t> WindowSize(std::int32_t preset, std::int32_t width,
                                                 std::int32_t height) {
    // Presets 0 to 9 index the two tables of output sizes; any other number, such as -1, keeps the
    // size passed in. The range check is what keeps the table reads in bounds, so it has to follow
    // the tables' length.
    if (preset >= 0 && preset <= 9) {
        return {QmSettings::OutputWidths[preset], QmSettings::OutputHeights[preset]};
    }
    return {width, height};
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
    // From here on c can be read without asking whether a config was given, but its string fields
    // may still be null, so each use of one checks it.
    const QmGpuConfig& c = config != nullptr ? *config : empty;
    QmSettings::Load();
    // The co-op options and the menu language are fixed here, before any
    // thread that shows a co-op text exists.
    (void)QmCoopSettings::Get();
    // The menu's "Apply and restart" starts the program again the runtime's way.
    QmOverlay::SetRestartHandler(&runtime_restart);
    Libraries::Kernel::g_sdk_version = c.sdk_version;
    // A folder already set in the environment wins over the config's, even when it is set to an
    // empty string. The variable is written before BeginWindowThread, since setenv must not run
    // while another thread reads the environment.
    if (c.user_folder != nullptr && std::getenv("QM_GPU_USER_DIR") == nullptr) {
        ::setenv("QM_GPU_USER_DIR", c.user_folder, 1);
    }
    Common::FillElfInfoFrom(c);
    const std::string title = c.title != nullptr ? c.title : "Quillmoor";
    // Needs QmSettings::Load to have run: the stored output_res decides whether the config's own
    // width and height count at all.
    const auto [width, height] = QmGpu::WindowSize(QmSettings::Get().output_res.load(), c.width, c.height);
    // The checks that need no window run while the window thread opens it,
    // and so does the making of the instance and device (StartPresenter).
    QmGpu::BeginDeviceChecks();
    QmGpu::BeginWindowThread(title, width, height);
    // The team screen's questions (invite by name, join by code) use the window's text entry.
    QmRevuzadaUi::Team::SetTextEntry(qmgpu_text_input_begin, qmgpu_text_input_poll);
    Libraries::GnmDriver::RegisterLib(&g_resolver);
    QmGpu::StartPresenter();
    Libraries::VideoOut::RegisterLib(&g_resolver);
    return 0;
}

// Each bit is asked for separately at the time of the call, so a caller can poll this during
// start-up and see the parts come up one by one.
uint32_t qmgpu_ready(void) {
    uint32_t ready = 0;
    if (Window() != nullptr) {
        ready |= QMGPU_READY_WINDOW;
    }
    if (QmGpu::DeviceReady()) {
        ready |= QMGPU_READY_DEVICE;
    }
    if (QmGpu::PresenterReady()) {
        ready |= QMGPU_READY_PRESENTER;
    }
    return ready;
}

// Called by the window thread just before it leaves through _Exit, which runs no destructors or
// exit handlers, so changed settings have to be saved here explicitly.
void qmgpu_orderly_end(void) {
    QmOverlay::SaveChangedSettings();
}

void qmgpu_trophy_unlocked(int32_t id) {
    QmOverlay::TrophyUnlocked(id);
}

bool qmgpu_audio_muted(void) {
    Frontend::WindowSDL* window = Window();
    // The window test comes first because the focus query dereferences the pointer; before the
    // window exists the answer is "not muted".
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
        // With no window the result is 2 and the buffer is left untouched, so a caller must not
        // read text from it in that case.
        return 2;
    }
    std::string text;
    const int32_t state = window->PollTextInput(text);
    if (size != 0 && buffer != nullptr) {
        // One byte is kept for the terminator: with size 8, a text of 10 bytes is cut to 7. The
        // size != 0 test above keeps size - 1 from wrapping round.
        const std::size_t n = std::min<std::uint64_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return state;
}

} // extern "C"

// Import binding's last resolver: the HLE symbol registry.
namespace {
// The result is a view into import_name, not a copy, so it is valid only as long as the caller's
// string.
std::string_view NidOf(const char* import_name) {
    // Most names are an 11-letter NID and '#': no need to measure the rest.
    if (std::memchr(import_name, '\0', Runtime::Binding::kNidLetters) == nullptr &&
        import_name[Runtime::Binding::kNidLetters] == '#') {
        return std::string_view(import_name, Runtime::Binding::kNidLetters);
    }
    const std::string_view name(import_name);
    // Without a '#', find gives npos and substr returns the whole name; "abc#x" gives "abc".
    return name.substr(0, name.find('#'));
}
} // namespace

extern "C" void* qmgpu_resolve(const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(Core::Loader::FindSymbol(NidOf(import_name)));
}

extern "C" void* qmgpu_resolve_data(const char* import_name) {
    if (import_name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(Core::Loader::FindDataSymbol(NidOf(import_name)));
}

extern "C" uint32_t qmgpu_symbol_count(void) {
    return Core::Loader::SymbolCount();
}
