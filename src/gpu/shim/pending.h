#pragma once

// The least versions of what the shim and the graphics libraries call in
// parts that are built later: the overlay and button prompts,
// the mouse camera and raw mouse, the presenter and the AvPlayer library, the
// network libraries, the co-op layer's close hook, the low-latency marks and
// the frame statistics. Each keeps the name and meaning its owner gives it;
// the definitions in pending.cpp do no more than start-up and the video-out
// driver need.

#include <array>
#include <cstdint>
#include <string>

#include "gpu/shim/settings/qm_settings.h"

struct SDL_Window;
union SDL_Event;

namespace Core::Loader {
class SymbolsResolver;
}

namespace QmOverlay {
bool CapturesInput();
bool HandleEvent(const SDL_Event& event);
void UpdateTextInput(SDL_Window* window);
void SetTextEntry(bool active, const std::string& prompt, const std::string& text);
void TrophyUnlocked(std::int32_t id);
} // namespace QmOverlay

namespace QmPrompts {
void OnInput(int device);
void OnControllerConnected(int device);
void Apply();
} // namespace QmPrompts

namespace QmMouse {
void Start();
void Stop();
void SetPadInUse(bool in_use);
void SetActive(bool active);
} // namespace QmMouse

namespace Core {

/// The mouse camera. Until it lands its direct mode cannot start.
class QuillmoorCam {
public:
    static QuillmoorCam& Instance();
    bool Configure(bool direct, float sensitivity, float x_sign, float y_factor, bool sync);
    bool IsConfigured() const { return configured; }
    bool IsEnabled() const { return false; }
    bool SetEnabled(bool on);
    static bool IsLockedOn();
    static void Shutdown();

private:
    bool configured = false;
};

} // namespace Core

namespace Libraries::AvPlayer {
void RegisterLib(Core::Loader::SymbolsResolver* resolver);
}
namespace Libraries::VideoOut {
/// The frame statistics report's flip hook; the report is not built yet.
void OnFrameStatsFlip();
} // namespace Libraries::VideoOut

namespace Vulkan::LowLatency {
/// Records that the game submitted a frame: nothing while low latency is not built.
void FrameSubmitted();
/// The marker of the oldest submitted frame: 0 while low latency is not built.
std::uint64_t RenderSubmitEnd();
/// Whether the low-latency mode paces frames itself: not yet.
bool PacesFrames();
} // namespace Vulkan::LowLatency

/// The network, HTTP, SSL and NP libraries (Net and NetCtl so far).
void qmnet_register(Core::Loader::SymbolsResolver* resolver);

extern "C" void qmcoop_window_closing(void);

namespace VideoCore {
class MemoryTracker;
}

namespace QmGpu {
/// Until the presenter lands: brings up the Vulkan device on the published
/// window and hands VideoOut a presenter that takes every flip and shows
/// nothing. qmgpu_init calls it after the GnmDriver registration.
void StartPresenterStandIn();
/// The Vulkan device made on the published window (true once it exists).
bool DeviceReady();
/// The page states of the GPU caches, made with the device (null before).
VideoCore::MemoryTracker* CacheTracker();
} // namespace QmGpu
