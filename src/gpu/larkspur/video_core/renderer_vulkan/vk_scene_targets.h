#pragma once

// What the transfer layer asks of the presenter's scene targets (reduced-size
// proxies of the game's scene images): before an image operation, bring the
// newer contents of a proxy back into the image. The scene targets register
// themselves with the runtime for their lifetime.

#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
struct Image;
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

protected:
    Runtime& runtime;
};

} // namespace Vulkan
