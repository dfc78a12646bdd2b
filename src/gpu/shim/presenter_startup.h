#pragma once

// The presenter's start-up: qmgpu_init makes the presenter on the published
// window (the Vulkan device, the swapchain, the rasterizer with the GPU
// caches) and hands it to VideoOut; the exit handler registered then stops
// the video-out driver and takes the presenter down before the driver's
// libraries go. The GPU caches are reached through the presenter.

namespace VideoCore {
class BufferCache;
class MemoryTracker;
class TextureCache;
} // namespace VideoCore

namespace QmGpu {
/// Begins the device's checks that need no window (the FSR 4 provider's
/// package check) on a thread of their own; qmgpu_init calls it before the
/// window thread starts, and the presenter's device takes their answers.
void BeginDeviceChecks();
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
