#pragma once

// Which Vulkan formats may stand in for each other when the texture cache
// serves a request with an image it already holds: every format the renderer
// creates images in belongs to compatibility classes, a set of bits.

#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
struct FormatLists;
}

namespace VideoCore {

/// Class bits: mostly Vulkan's texel-block-size classes, one bit each; a
/// block-compressed format adds a bit of its own to the bit of its block's
/// size; every depth and stencil format has a bit of its own.
using CompatibilityClass = u32;

/// The class of a format; a format outside the table is a fatal stop.
CompatibilityClass GetCompatibilityClass(vk::Format format);

/// True when the format is in the table.
bool IsInFormatTable(vk::Format format);

/// Equal formats, or every class bit of `second` also set in `first`. Not
/// symmetric: BC1 accepts R16G16B16A16, not the reverse; Undefined as the
/// second format is accepted by every first format.
bool IsVulkanFormatCompatible(vk::Format first, vk::Format second);

/// The formats of the renderer's lists, and the depth formats they promote
/// to, that the table lacks (each once, in list order).
std::vector<vk::Format> MissingFromFormatTable(const Vulkan::FormatLists& lists);

/// The start-up check: every format of the lists and every promoted depth
/// format is in the table, else a fatal stop that names the first missing one.
void CheckFormatTable(const Vulkan::FormatLists& lists);

} // namespace VideoCore
