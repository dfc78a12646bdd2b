#pragma once

// The overlay started once per test process on the installed driver's
// device (lavapipe here), as the presenter starts it.

#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_vulkan.h"
#include "renderer_vulkan/device_test_support.h"

namespace QmOverlayTest {

inline constexpr vk::Format kTargetFormat = vk::Format::eR8G8B8A8Unorm;

/// The device with the overlay started on it (null without a device).
inline Vulkan::Instance* StartedOverlay() {
    static Vulkan::Instance* const instance = []() -> Vulkan::Instance* {
        if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
            return nullptr;
        }
        // Kept to the end of the process, as the overlay's start is.
        auto* made = new Vulkan::DeviceTest::TestInstance();
        QmOverlay::Init(*made->instance, kTargetFormat, 3);
        return made->instance.get();
    }();
    return instance;
}

} // namespace QmOverlayTest
