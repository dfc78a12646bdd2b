#include "video_core/renderer_vulkan/vk_dlss.h"

namespace Vulkan {

// Until the bridge loader lands no DLSS object is ever made, so the members
// below are never reached; they keep the calls of instance and device
// creation in place for it.

Dlss* Dlss::Get() {
    return nullptr;
}

void Dlss::AppendInstanceExtensions(std::vector<const char*>&) {}

void Dlss::AppendDeviceExtensions(vk::Instance, vk::PhysicalDevice, std::vector<const char*>&) {}

void Dlss::Disable(std::string_view) {}

void Dlss::Initialize(vk::Instance, vk::PhysicalDevice, vk::Device) {}

} // namespace Vulkan
