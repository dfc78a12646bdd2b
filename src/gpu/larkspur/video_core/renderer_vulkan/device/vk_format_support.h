#pragma once

// The format table: the features of every format the renderer can use, asked
// of the driver once, and the questions the renderer asks of it.

#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

using FormatFeatures = vk::Flags<vk::FormatFeatureFlagBits2>;

/// The renderer's format mappings, whose formats the table holds.
struct FormatLists {
    std::span<const LiverpoolToVK::SurfaceFormatInfo> surface;
    std::span<const LiverpoolToVK::DepthFormatInfo> depth;

    /// The lists of the register-to-Vulkan translation.
    static FormatLists Renderer() {
        return {LiverpoolToVK::SurfaceFormats(), LiverpoolToVK::DepthFormats()};
    }
    /// Every Vulkan format of both lists, in list order, repeats included.
    std::vector<vk::Format> Formats() const;
};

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

/// One warning text for every mapped entry whose format lacks some of the
/// features its list wants: surface entries first, then depth entries; entries
/// of the undefined format are skipped. The table must hold every format.
std::vector<std::string> ShortfallLines(const FormatTable& table, const FormatLists& lists);

/// The start-up line for standard output that counts what the device does
/// without (optional extensions, formats short of features), whose own lines
/// are Info lines; empty when it does without nothing.
std::string DeviceShortfallSummary(size_t extensions, size_t formats);

} // namespace Vulkan
