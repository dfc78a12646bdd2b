#include "gpu/shim/pending.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <memory>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/videoout/presenter.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/netctl.h"
#include "gpu/shim/game_info.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_switches.h"
#include "video_core/texture_cache/host_compatibility.h"

void QmSettings::Load() {
    Get() = QmSettings{};
}

QmSettings& QmSettings::Get() {
    static QmSettings settings;
    return settings;
}

namespace QmOverlay {
bool CapturesInput() {
    return false;
}
bool HandleEvent(const SDL_Event&) {
    return false;
}
void UpdateTextInput(SDL_Window*) {}
void SetTextEntry(bool, const std::string&, const std::string&) {}
void TrophyUnlocked(std::int32_t) {}
} // namespace QmOverlay

namespace QmPrompts {
void OnInput(int) {}
void OnControllerConnected(int) {}
void Apply() {}
} // namespace QmPrompts

namespace QmMouse {
void Start() {}
void Stop() {}
void SetPadInUse(bool) {}
void SetActive(bool) {}
} // namespace QmMouse

namespace Core {

QuillmoorCam& QuillmoorCam::Instance() {
    static QuillmoorCam camera;
    return camera;
}

bool QuillmoorCam::Configure(bool direct, float, float, float, bool) {
    configured = direct;
    return direct;
}

bool QuillmoorCam::SetEnabled(bool) {
    return false;
}

bool QuillmoorCam::IsLockedOn() {
    return false;
}

void QuillmoorCam::Shutdown() {}

} // namespace Core

namespace Libraries::AvPlayer {
void RegisterLib(Core::Loader::SymbolsResolver*) {}
} // namespace Libraries::AvPlayer

namespace {

// Until the presenter lands, the device lives here.
std::unique_ptr<Vulkan::Instance> g_instance;

// Until the presenter lands: every flip is taken and counted, nothing is shown.
class PendingPresenter final : public Libraries::VideoOut::VideoOutPresenter {
public:
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup&,
                                 VAddr) override {}
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                VAddr) override {
        return Token();
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override { return Token(); }
    Vulkan::Frame* PrepareLastFrame() override { return nullptr; }
    void SetLatencyMarker(Vulkan::Frame*, u64) override {}
    void Present(Vulkan::Frame*, bool, bool) override {}
    bool IsHdrAvailable() const override { return false; }
    void SetHdr(bool) override {}
    void SetGamma(float) override {}

private:
    // A frame that is never looked into.
    Vulkan::Frame* Token() { return reinterpret_cast<Vulkan::Frame*>(&token); }
    u64 token = 0;
};

// The presenter's three schedulers on the graphics queue, made with the
// device; only the first replays its commands on the recorder thread.
// Declared after the instance, so that they go first.
std::array<std::unique_ptr<Vulkan::Scheduler>, 3> g_schedulers;
} // namespace

namespace QmGpu {

// Brings up the Vulkan device on the published window, checks that it can
// present there, and keeps it; hands VideoOut its presenter.
void StartPresenterStandIn() {
    Frontend::WindowSDL* window = g_window.load();
    ASSERT_MSG(window != nullptr, "The graphics libraries need the window");
    g_instance = std::make_unique<Vulkan::Instance>(
        window->GetWindowInfo(), EmulatorSettingsImpl::GetGpuId(),
        EmulatorSettingsImpl::IsVkValidationEnabled(), false,
        Vulkan::FormatLists::Renderer());
    ASSERT_MSG(g_instance->HasDevice(), "The Vulkan device could not be created");
    for (size_t i = 0; i < g_schedulers.size(); ++i) {
        g_schedulers[i] = std::make_unique<Vulkan::Scheduler>(*g_instance, i == 0);
    }
    VideoCore::CheckFormatTable(Vulkan::FormatLists::Renderer());
    if (window->GetWindowInfo().type == Frontend::WindowSystemType::X11) {
        const vk::SurfaceKHR surface = Vulkan::CreateSurface(g_instance->GetInstance(), *window);
        const auto [result, supported] = g_instance->GetPhysicalDevice().getSurfaceSupportKHR(
            g_instance->GetQueueFamilyIndex(), surface);
        LOG_INFO("Render.Vulkan", "Window surface: presentation {}",
                 result == vk::Result::eSuccess && supported ? "supported" : "not supported");
        g_instance->GetInstance().destroySurfaceKHR(surface);
    }
    static PendingPresenter presenter;
    Libraries::VideoOut::SetPresenter(&presenter);
}

} // namespace QmGpu

namespace Libraries::VideoOut {
void OnFrameStatsFlip() {}
} // namespace Libraries::VideoOut

namespace EmulatorSettingsImpl {

namespace {
// The leading decimal number of a text; false when it has none.
bool LeadingNumber(const char* text, long long& value) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE;
}
} // namespace

bool IsVrr() {
    static const bool vrr = Flag("QM_VRR", false);
    return vrr;
}

std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz) {
    long long value = 0;
    const bool vblank_free = LeadingNumber(vblank_hz, value) && value <= 0;
    std::uint32_t limit = 0;
    if (LeadingNumber(fps_limit, value) && value >= 0) {
        limit = static_cast<std::uint32_t>(std::min<long long>(value, 0xFFFFFFFFll));
    } else if (vblank_free) {
        limit = std::min<std::uint32_t>(refresh_hz, 120);
    }
    if (vrr && vblank_free) {
        const std::uint32_t margin = refresh_hz / 40 >= 4 ? refresh_hz / 40 : 3;
        const std::uint32_t cap =
            std::min<std::uint32_t>(refresh_hz > margin ? refresh_hz - margin : 0, 120);
        if (limit == 0 || limit > cap) {
            limit = cap;
        }
    }
    return limit;
}

std::uint32_t GetFrameLimit() {
    static const std::uint32_t limit = [] {
        const char* vblank = std::getenv("QM_VBLANK_HZ");
        long long value = 0;
        // The display is asked only when the limit follows it.
        const bool needs_refresh = LeadingNumber(vblank, value) && value <= 0;
        return FrameLimitFor(std::getenv("QM_FPS_LIMIT"), vblank, IsVrr(),
                             needs_refresh ? QmGpu::DisplayRefreshHz() : 60);
    }();
    return limit;
}

} // namespace EmulatorSettingsImpl

namespace Vulkan::LowLatency {
void FrameSubmitted() {}
std::uint64_t RenderSubmitEnd() {
    return 0;
}
bool PacesFrames() {
    return false;
}
} // namespace Vulkan::LowLatency

namespace Vulkan::FrameCapture {
void AddDisplayBuffer(std::uint64_t) {}
void OnFlip(std::uint64_t) {}
} // namespace Vulkan::FrameCapture

void qmnet_register(Core::Loader::SymbolsResolver* resolver) {
    // The HTTP, SSL and NP libraries join here when they land.
    Libraries::Net::RegisterLib(resolver);
    Libraries::NetCtl::RegisterLib(resolver);
}

extern "C" void qmcoop_window_closing(void) {
    LOG_INFO("Core", "Window closing: no co-op layer to report on");
}

namespace QmGpu {
bool DeviceReady() {
    return g_instance != nullptr && g_instance->HasDevice();
}
} // namespace QmGpu
