#pragma once

// The platform layer under the device: the loader, the instance with its
// layers and extensions, the debug messenger, the window surface and debug
// names of Vulkan objects.

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"
#include "platform/window_system.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

constexpr const char* VALIDATION_LAYER_NAME = "VK_LAYER_KHRONOS_validation";
constexpr const char* CRASH_DIAGNOSTIC_LAYER_NAME = "VK_LAYER_LUNARG_crash_diagnostic";

using UniqueInstance = vk::UniqueHandle<vk::Instance, vk::DispatchLoaderDynamic>;
using UniqueDebugMessenger = vk::UniqueHandle<vk::DebugUtilsMessengerEXT, vk::DispatchLoaderDynamic>;

/// Opens the loader on first use; fatal on any failure.
UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                              bool enable_crash_diagnostic);
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils);
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);
UniqueDebugMessenger CreateDebugCallback(vk::Instance instance);
/// The caller owns the surface. Fatal on failure or without presentation.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window);

/// Whether the instance was created with VK_EXT_debug_utils.
bool DebugUtilsEnabled();

/// The name of a result as Vulkan-Hpp spells it ("ErrorInitializationFailed").
std::string ResultName(vk::Result result);

/// A message text fixed at compile time, as a template argument.
template <size_t N>
struct StringLiteral {
    constexpr StringLiteral(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) {
            value[i] = text[i];
        }
    }
    char value[N];
};

/// Returns on success; any other result, the positive ones (not ready,
/// time-out, incomplete, suboptimal) included, is a fatal stop that names it
/// after the message.
template <StringLiteral message = "">
void Check(vk::Result result) {
    if (result != vk::Result::eSuccess) [[unlikely]] {
        if constexpr (message.value[0] == '\0') {
            LOG_CRITICAL("Debug", "Assertion Failed!\nvk::Result={}", ResultName(result));
        } else {
            LOG_CRITICAL("Debug", "Assertion Failed!\n{}: vk::Result={}", message.value,
                         ResultName(result));
        }
        assert_fail_impl();
    }
}

template <typename T>
concept VulkanHandleType = requires { T::objectType; } && vk::isVulkanHandleType<T>::value;

void SetObjectNameRaw(vk::Device device, vk::ObjectType type, u64 handle, std::string_view name);

template <VulkanHandleType T>
void SetObjectName(vk::Device device, const T& handle, std::string_view name) {
    SetObjectNameRaw(device, static_cast<vk::ObjectType>(T::objectType),
                     reinterpret_cast<u64>(static_cast<typename T::CType>(handle)), name);
}

template <VulkanHandleType T, typename... Args>
void SetObjectName(vk::Device device, const T& handle, fmt::format_string<Args...> format,
                   Args&&... args) {
    SetObjectName(device, handle, std::string_view{fmt::format(format, std::forward<Args>(args)...)});
}

} // namespace Vulkan
