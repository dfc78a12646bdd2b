#pragma once

// A fake device description for the decisions of device creation: the
// required extensions and features and one graphics and compute family.

#include "video_core/renderer_vulkan/device/vk_device_plan.h"

namespace Vulkan {

inline DeviceDescription BaseDeviceDescription(u32 vendor_id) {
    DeviceDescription d;
    d.extensions = {"VK_KHR_swapchain", "VK_KHR_push_descriptor", "VK_EXT_vertex_attribute_divisor",
                    "VK_EXT_robustness2"};
    d.api_version = VK_API_VERSION_1_3;
    d.vendor_id = vendor_id;
    d.device_name = "Fake GPU";
    vk::QueueFamilyProperties family{};
    family.queueFlags = vk::QueueFlagBits::eGraphics | vk::QueueFlagBits::eCompute;
    family.queueCount = 1;
    d.queue_families = {family};
    d.reported.robustness2.robustBufferAccess2 = VK_TRUE;
    d.reported.robustness2.robustImageAccess2 = VK_TRUE;
    d.reported.robustness2.nullDescriptor = VK_TRUE;
    d.reported.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor = VK_TRUE;
    return d;
}

} // namespace Vulkan
