#pragma once

// What the transfer layer asks of the presenter's scene targets (reduced-size
// proxies of the game's scene images): before an image operation, bring the
// newer contents of a proxy back into the image. The scene targets register
// themselves with the runtime for their lifetime.

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
struct Image;
struct ImageViewInfo;
}

namespace Vulkan {

class Runtime;

class SceneTargets {
public:
    /// Registers with the runtime (`Runtime::scene_targets`).
    explicit SceneTargets(Runtime& runtime);
    /// Unregisters.
    virtual ~SceneTargets();
    SceneTargets(const SceneTargets&) = delete;
    SceneTargets& operator=(const SceneTargets&) = delete;

    /// The image is about to be accessed with `access`: a proxy holding
    /// newer contents is copied back first, and a write makes the proxy
    /// stale. Nothing for images that are not scene targets.
    virtual void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) = 0;

    /// The proxy of a target: its view and layout.
    struct ProxyView {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };
    struct Size {
        u32 width = 0;
        u32 height = 0;
    };

    // What the pass setup asks; until the proxies are built nothing is eligible.

    /// The image may be rendered at the reduced size.
    virtual bool Eligible(const VideoCore::Image&) const { return false; }
    /// The image is the scene's depth target.
    virtual bool EligibleScene(const VideoCore::Image&) const { return false; }
    /// The proxy's size of the level.
    virtual Size ProxySize(const VideoCore::Image&, u32) const { return {}; }
    virtual ProxyView Attachment(Common::SlotId, const VideoCore::ImageViewInfo&) { return {}; }
    /// The reduced raster size.
    virtual Size RasterSize() const { return {}; }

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

protected:
    Runtime& runtime;
};

} // namespace Vulkan
