#pragma once

// The fields of a guest image's description that the frame capture reads:
// guest address, pixel format and size, under the texture cache's name and
// field names. The texture cache's own `VideoCore::ImageInfo`
// (video_core/texture_cache/image_info.h) takes this header's place when it
// lands; the two must not both be built.

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

struct ImageInfo {
    vk::Format pixel_format = vk::Format::eUndefined;
    u32 width = 1;
    u32 height = 1;
    u64 guest_address = 0;
};

} // namespace VideoCore
