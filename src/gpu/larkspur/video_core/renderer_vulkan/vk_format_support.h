#pragma once

// The format table: the features of every format the renderer can use, asked
// of the driver once, and the questions the renderer asks of it.

#include <functional>
#include <span>
#include <unordered_map>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

using FormatFeatures = vk::Flags<vk::FormatFeatureFlagBits2>;

class FormatTable {
public:
    using Query = std::function<vk::FormatProperties3(vk::Format)>;

    /// Queries each distinct format once, plus the formats the device layer
    /// itself uses and every fallback target.
    void Fill(std::span<const vk::Format> formats, const Query& query);

    /// Optimal-tiling and buffer features; a format never queried is a fatal stop.
    FormatFeatures GetFormatFeatureFlags(vk::Format format) const;
    bool IsFormatSupported(vk::Format format, FormatFeatures wanted) const;
    vk::Format GetSupportedFormat(vk::Format format, FormatFeatures wanted) const;
    bool Contains(vk::Format format) const { return properties.contains(format); }

private:
    std::unordered_map<vk::Format, vk::FormatProperties3> properties;
};

} // namespace Vulkan
