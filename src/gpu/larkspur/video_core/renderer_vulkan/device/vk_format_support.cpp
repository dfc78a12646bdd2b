/*
 * Asks the driver, through a callback, what each format can do and answers later support questions
 * from the stored map. The mapping lists are flattened by Formats, Fill turns them into map
 * entries, and the query methods read that map without going back to the driver, so Fill has to
 * run first. ShortfallLines compares the map with what the mapping entries want, and the number of
 * its lines is what DeviceShortfallSummary takes as its format count.
 */
#include "video_core/renderer_vulkan/device/vk_format_support.h"

#include <fmt/format.h>

#include "common/assert.h"

namespace Vulkan {

namespace {

constexpr vk::Format MISC_FORMATS[] = {
    vk::Format::eA2R10G10B10UnormPack32, vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,           vk::Format::eD24UnormS8Uint,
    // The fallback targets, so that a fallback never asks an unqueried format.
    vk::Format::eR8Srgb,                 vk::Format::eR8Unorm,
    vk::Format::eR8G8Srgb,               vk::Format::eR8G8Unorm,
    vk::Format::eD16UnormS8Uint,         vk::Format::eD32SfloatS8Uint,
};

} // namespace

std::vector<vk::Format> FormatLists::Formats() const {
    std::vector<vk::Format> formats;
    formats.reserve(surface.size() + depth.size());
    for (const auto& entry : surface) {
        formats.push_back(entry.vk_format);
    }
    for (const auto& entry : depth) {
        formats.push_back(entry.vk_format);
    }
    return formats;
}

void FormatTable::Fill(std::span<const vk::Format> formats, const Query& query) {
    properties.max_load_factor(1.0f);
    const auto add = [&](vk::Format format) {
        // The lookup comes before the query because the arguments of `emplace` are evaluated even
        // for a key that is present, so a repeated format would reach the driver again.
        if (format != vk::Format::eUndefined && !properties.contains(format)) {
            properties.emplace(format, query(format));
        }
    };
    for (const vk::Format format : formats) {
        add(format);
    }
    for (const vk::Format format : MISC_FORMATS) {
        add(format);
    }
}

FormatFeatures FormatTable::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = properties.find(format);
    // A missing entry stops the run instead of reading as "no features", which would look the same
    // as a real lack of support.
    ASSERT_MSG(it != properties.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    // Linear-tiling features are left out, so a feature the driver offers for linear images alone
    // counts as lacking here.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

bool FormatTable::IsFormatSupported(vk::Format format, FormatFeatures wanted) const {
    // The undefined format is not stored by Fill, so it has to be answered before the lookup,
    // which would assert. GetSupportedFormat therefore hands it back unchanged.
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return (GetFormatFeatureFlags(format) & wanted) == wanted;
}

vk::Format FormatTable::GetSupportedFormat(vk::Format format, FormatFeatures wanted) const {
    if (IsFormatSupported(format, wanted)) {
        return format;
    }
    std::span<const vk::Format> candidates;
    static constexpr vk::Format R8[] = {vk::Format::eR8Unorm};
    static constexpr vk::Format R8G8[] = {vk::Format::eR8G8Unorm};
    // The order is the preference: when D16S8 falls short, D24S8 is tried first and D32S8 after
    // it. A target added here must also be in MISC_FORMATS, or the check below may hit the
    // assertion.
    static constexpr vk::Format D16S8[] = {vk::Format::eD24UnormS8Uint,
                                           vk::Format::eD32SfloatS8Uint};
    switch (format) {
    case vk::Format::eR8Srgb:
        candidates = R8;
        break;
    case vk::Format::eR8G8Srgb:
        candidates = R8G8;
        break;
    case vk::Format::eD16UnormS8Uint:
        candidates = D16S8;
        break;
    default:
        break;
    }
    for (const vk::Format candidate : candidates) {
        if (IsFormatSupported(candidate, wanted)) {
            return candidate;
        }
    }
    // Without a fitting candidate the caller gets its own format back, so the result alone does
    // not prove support.
    return format;
}

std::vector<std::string> ShortfallLines(const FormatTable& table, const FormatLists& lists) {
    std::vector<std::string> lines;
    // `subject` is a callable, so the entry's description is formatted only when there is a
    // shortfall to report.
    const auto check = [&](vk::Format format, FormatFeatures wanted, const auto& subject) {
        if (format == vk::Format::eUndefined) {
            return;
        }
        // Keeps the wanted bits the format does not have: wanting sampled and storage where only
        // sampled is offered leaves storage.
        if (const FormatFeatures lacking = wanted & ~table.GetFormatFeatureFlags(format)) {
            lines.push_back(
                fmt::format("{} is not fully supported (vk_format={}, missing features={})",
                            subject(), vk::to_string(format), vk::to_string(lacking)));
        }
    };
    for (const auto& entry : lists.surface) {
        check(entry.vk_format, entry.flags, [&] {
            return fmt::format("Surface format data_format={}, number_format={}",
                               static_cast<u32>(entry.data_format),
                               static_cast<u32>(entry.number_format));
        });
    }
    for (const auto& entry : lists.depth) {
        check(entry.vk_format, entry.flags, [&] {
            return fmt::format("Depth format z_format={}, stencil_format={}",
                               static_cast<u32>(entry.z_format),
                               static_cast<u32>(entry.stencil_format));
        });
    }
    return lines;
}

std::string DeviceShortfallSummary(size_t extensions, size_t formats) {
    if (extensions == 0 && formats == 0) {
        return {};
    }
    std::string parts;
    if (extensions != 0) {
        parts = fmt::format("{} optional extension{} unavailable", extensions, extensions == 1 ? "" : "s");
    }
    if (formats != 0) {
        // The separator depends on the first part: 1 and 3 give "1 optional extension unavailable,
        // 3 formats not fully supported", while 0 and 3 start directly with the formats.
        parts += fmt::format("{}{} format{} not fully supported", parts.empty() ? "" : ", ", formats,
                             formats == 1 ? "" : "s");
    }
    return fmt::format("GPU: {}; the renderer does without them (QM_GPU_LOG=info lists them)\n", parts);
}

} // namespace Vulkan
