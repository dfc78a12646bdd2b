#pragma once

// What the video-out driver needs of the presenter: frames made from display
// buffers (on the command processor's side, in order with the game's GPU
// work), black and repeated frames, presenting them, the wait for a present
// that reads its display buffer, the swapchain's HDR state and the
// post-processing settings the game changes. The presenter
// implements it; until it exists nothing is shown.

#include "common/types.h"

namespace Vulkan {
struct Frame;
}

namespace Libraries::VideoOut {

struct BufferAttributeGroup;

class VideoOutPresenter {
public:
    virtual ~VideoOutPresenter() = default;

    /// Makes the buffer known as a display surface.
    virtual void RegisterVideoOutSurface(const BufferAttributeGroup& group, VAddr address) = 0;
    /// The buffer at the address is no display surface any more.
    virtual void UnregisterVideoOutSurface(VAddr address) { (void)address; }
    /// A frame made from the display buffer, or null.
    virtual Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, VAddr address) = 0;
    /// A black frame; present_scheduler picks the scheduler the presenter
    /// presents with, else its GPU-side one.
    virtual Vulkan::Frame* PrepareBlankFrame(bool present_scheduler) = 0;
    /// The last presented frame again, or null when there is none (or it had
    /// no picture of its own: it was drawn straight from a display buffer).
    virtual Vulkan::Frame* PrepareLastFrame() = 0;
    /// The mark that WaitDisplayRead takes for a prepared frame: 0 when the
    /// frame holds its own picture; else its present reads the display
    /// buffer when it runs.
    virtual u64 DisplayReadMark(const Vulkan::Frame* frame) const {
        (void)frame;
        return 0;
    }
    /// Waits until the presents up to the mark have submitted their reads of
    /// the display buffers (or given them up); at once for 0.
    virtual void WaitDisplayRead(u64 mark) { (void)mark; }
    /// Stores the frame's low-latency marker.
    virtual void SetLatencyMarker(Vulkan::Frame* frame, u64 marker) = 0;
    virtual void Present(Vulkan::Frame* frame, bool reused, bool game_flip) = 0;

    /// The swapchain can show HDR output.
    virtual bool IsHdrAvailable() const = 0;
    /// Switches the swapchain's HDR state (nothing when unchanged) and the
    /// post-processing HDR setting.
    virtual void SetHdr(bool hdr) = 0;
    /// The post-processing gamma.
    virtual void SetGamma(float gamma) = 0;
};

/// The presenter the library's driver is made with; set where the presenter
/// is made, before the library registers.
void SetPresenter(VideoOutPresenter* presenter);

/// Stops the driver's threads and destroys it (at exit, before the
/// presenter's device is drained).
void StopDriver();
VideoOutPresenter* GetPresenter();

} // namespace Libraries::VideoOut
