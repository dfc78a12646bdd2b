#pragma once

// The least versions of what the shim and the graphics libraries call in
// parts that are built later: the network libraries,
// the co-op layer's close hook, the low-latency marks and the frame
// statistics (the overlay's entries come from gpu/ui/overlay/overlay.h). Each keeps the name and meaning its owner gives it;
// the definitions in presenter_startup.cpp do no more than start-up and the video-out
// driver need.

#include <array>
#include <cstdint>
#include <string>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"

struct SDL_Window;
union SDL_Event;

namespace Core::Loader {
class SymbolsResolver;
}

// The button prompts are in gpu/shim/prompts/qmport_prompts.h.

namespace Libraries::VideoOut {
/// The frame statistics report's flip hook (QM_FRAME_STATS), on the present thread.
void OnFrameStatsFlip();
} // namespace Libraries::VideoOut

// The game's submit-and-flip and the video-out driver reach the pacing here.
#include "video_core/renderer_vulkan/vk_low_latency.h"

/// The network, HTTP, SSL and NP libraries, in their fixed order.
void qmnet_register(Core::Loader::SymbolsResolver* resolver);

extern "C" void qmcoop_window_closing(void);
// The co-op layer's pad entries (runtime/pad/coop_pad.h) have neutral
// definitions in coop_pad_defaults.cpp.

namespace VideoCore {
class BufferCache;
class MemoryTracker;
class TextureCache;
} // namespace VideoCore

namespace QmGpu {
/// Makes the presenter on the published window (the Vulkan device, the
/// swapchain, the rasterizer with the GPU caches) and hands it to VideoOut.
/// qmgpu_init calls it after the GnmDriver registration.
void StartPresenter();
/// The Vulkan device made on the published window (true once it exists).
bool DeviceReady();
/// The presenter exists and VideoOut has it.
bool PresenterReady();
/// The page states of the GPU caches, made with the device (null before).
VideoCore::MemoryTracker* CacheTracker();
/// The buffer cache, made with the device (null before).
VideoCore::BufferCache* BufferCache();
/// The texture cache, made with the device after the buffer cache (null before).
VideoCore::TextureCache* TextureCache();
} // namespace QmGpu
