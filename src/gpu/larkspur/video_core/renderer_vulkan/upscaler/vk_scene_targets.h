#pragma once

// What the renderer asks of the scene targets: reduced-size proxies of the
// game's render targets, rendered into and sampled instead of the game's
// images while the raster size is reduced, and kept coherent with them. The
// transfer layer calls NativeAccess before it touches a game image at native
// size. The scene targets register themselves with the runtime for their
// lifetime (vk_scene_proxies.h builds them; this interface keeps the callers
// free of their headers).

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace VideoCore {
struct Image;
struct ImageViewInfo;
}

namespace Vulkan {

class Runtime;

class SceneTargets {
public:
    /// Registers with the runtime (`Runtime::scene_targets`), remembering
    /// the scene targets registered before.
    explicit SceneTargets(Runtime& runtime);
    /// Unregisters, putting back the ones registered before when this one is
    /// still the runtime's.
    virtual ~SceneTargets();
    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    /// The image is about to be accessed with `access`: a proxy holding
    /// newer contents is copied back first, and a write makes the proxy
    /// stale. Nothing for images that are not scene targets.
    virtual void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) = 0;

    /// The proxy of a target: its view, the layout it is in, its image and
    /// the image's usage. A null view means no proxy.
    struct ProxyView {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        vk::Image image{};
        vk::ImageUsageFlags usage{};
    };
    struct Size {
        u32 width = 0;
        u32 height = 0;
    };

    // What the pass setup asks; until the proxies are built nothing is eligible.

    /// The image may be rendered at the reduced size.
    virtual bool Eligible(const VideoCore::Image&) const { return false; }
    /// Eligible and of the full 1920 x 1080 size: a target of the 3D scene.
    virtual bool EligibleScene(const VideoCore::Image&) const { return false; }
    /// The proxy's size of the level.
    virtual Size ProxySize(const VideoCore::Image&, u32) const { return {}; }
    /// Makes sure the level of an eligible image has its proxy (made, not
    /// yet filled). False when no proxy could be allocated: the image is then
    /// no longer eligible until the raster size changes, and the pass renders
    /// at native size.
    virtual bool Reserve(Common::SlotId, u32) { return false; }
    /// The proxy to render into for the view's level, filled first when
    /// stale; the game image becomes stale. Reserve first.
    virtual ProxyView Attachment(Common::SlotId, const VideoCore::ImageViewInfo&) { return {}; }
    /// The reduced raster size.
    virtual Size RasterSize() const { return {}; }

    // What the upscaler asks.

    /// Changes the raster size: dirty proxies are copied back first, then
    /// every proxy is dropped. False, changing nothing, for the current size.
    virtual bool SetSize(Size) { return false; }
    /// Level 0's proxy in the GENERAL layout for a pass that reads it with
    /// `stage` and `access`; a null view when it has none.
    virtual ProxyView Read(Common::SlotId, const VideoCore::ImageViewInfo&,
                           vk::PipelineStageFlags2, vk::AccessFlags2) {
        return {};
    }

    // What texture binding asks; until the proxies are built none is sampled.

    /// The proxy to sample for a read of the image through `view`; a null
    /// view when the image itself must be read.
    virtual ProxyView SampleProxy(VideoCore::Image&, const VideoCore::ImageViewInfo&) {
        return {};
    }
    /// The proxy still holds the image's levels [base, base + levels).
    virtual bool ProxyCurrent(const VideoCore::Image&, u32, u32) const { return false; }
    /// Prepares the proxy's level for sampling; the layout it is read in.
    virtual vk::ImageLayout PrepareSample(VideoCore::Image&, u32) {
        return vk::ImageLayout::eShaderReadOnlyOptimal;
    }
    /// Changes whenever a proxy is made, dropped or resized.
    virtual u64 Generation() const { return 0; }

    /// The frame's scene-debug switch (set at each frame start): while on,
    /// every proxy copy prints a line.
    virtual void SetSceneDebug(bool) {}

protected:
    Runtime& runtime;

private:
    SceneTargets* previous = nullptr;
};

} // namespace Vulkan
