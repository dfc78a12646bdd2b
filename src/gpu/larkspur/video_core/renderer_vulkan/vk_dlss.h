#pragma once

// The DLSS back end as instance and device creation meet it: the instance
// extensions it needs, the device extensions for the chosen GPU, turning it
// off when the device cannot be made with them, and its start on the new
// device. The bridge loader behind it belongs to the upscaler back ends.

#include <string_view>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Dlss {
public:
    /// The process-wide DLSS back end, or null when there is none. This build
    /// has no bridge loader yet, so there never is one (the same answer as
    /// when the bridge's files are missing).
    static Dlss* Get();

    /// Appends the instance extensions DLSS needs that are not yet listed.
    void AppendInstanceExtensions(std::vector<const char*>& extensions);
    /// Appends the device extensions DLSS needs on this GPU.
    void AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                std::vector<const char*>& extensions);
    /// Turns DLSS off for the rest of the run with the reason.
    void Disable(std::string_view reason);
    /// Starts DLSS on the created device.
    void Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device);
};

} // namespace Vulkan
