/*
 * Wraps a Vulkan presenter held by reference and hands each overridden call on with the same
 * arguments and result, adding no state or locking. Frame pointers pass through unchanged, so a
 * frame prepared here is the presenter's own and goes back to it through Present. An override in a
 * derived class replaces the forward, so it has to call the presenter itself if the work is still
 * to happen.
 */
#pragma once

// The presenter behind the video-out driver's seam, every call passed on:
// a test derives from it to note or hold back the calls it looks at.

#include "core/libraries/videoout/presenter.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

namespace Vulkan {

class PresenterForwarder : public Libraries::VideoOut::VideoOutPresenter {
public:
    explicit PresenterForwarder(Presenter& presenter_) : presenter{presenter_} {}

    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                 VAddr address) override {
        presenter.RegisterVideoOutSurface(group, address);
    }
    void UnregisterVideoOutSurface(VAddr address) override {
        presenter.UnregisterVideoOutSurface(address);
    }
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                        VAddr address) override {
        return presenter.PrepareFrame(group, address);
    }
    Frame* PrepareBlankFrame(bool on_present_thread) override {
        return presenter.PrepareBlankFrame(on_present_thread);
    }
    Frame* PrepareLastFrame() override { return presenter.PrepareLastFrame(); }
    u64 DisplayReadMark(const Frame* frame) const override {
        return presenter.DisplayReadMark(frame);
    }
    void WaitDisplayRead(u64 mark) override { presenter.WaitDisplayRead(mark); }
    void SetLatencyMarker(Frame* frame, u64 marker) override {
        presenter.SetLatencyMarker(frame, marker);
    }
    void Present(Frame* frame, bool reshown, bool from_flip) override {
        presenter.Present(frame, reshown, from_flip);
    }
    bool IsHdrAvailable() const override { return presenter.IsHdrAvailable(); }
    void SetHdr(bool hdr) override { presenter.SetHdr(hdr); }
    void SetGamma(float gamma) override { presenter.SetGamma(gamma); }

    // Not owned, so the presenter has to outlive this object. Its concrete type lets derived
    // classes reach functions beyond the forwarded ones, such as LastPresented.
    Presenter& presenter;
};

} // namespace Vulkan
