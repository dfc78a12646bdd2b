#pragma once

// Shared by the tests that run on the installed Vulkan driver (lavapipe
// here): whether any device exists, the renderer's instance made as start-up
// makes it, and a child run of the same test program with the Khronos
// validation layer on that must stay silent.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include "platform/window/window_sdl.h"
#include "support/process.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_switches.h"

namespace QmTest {

/// Whether the loader finds any Vulkan device at all; tests skip only without one.
inline bool VulkanDeviceExists() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance probe = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &probe) != VK_SUCCESS) {
        return false;
    }
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(probe, &count, nullptr);
    vkDestroyInstance(probe, nullptr);
    return count != 0;
}

/// The renderer's instance with the renderer's format lists. Under the
/// validation layer (QM_VK_VALIDATION) it is made on a window of its own, as
/// start-up makes it, so that the swapchain extension has its surface
/// extensions on the instance; `window` keeps that window and must outlive
/// the instance.
inline std::unique_ptr<Vulkan::Instance> MakeTestInstance(
    std::unique_ptr<Frontend::WindowSDL>& window, const char* title) {
    const bool validation = EmulatorSettingsImpl::IsVkValidationEnabled();
    if (validation) {
        window = std::make_unique<Frontend::WindowSDL>(64, 64, title);
    }
    return std::make_unique<Vulkan::Instance>(
        window ? window->GetWindowInfo() : Frontend::WindowSystemInfo{}, -1, validation, false,
        Vulkan::FormatLists::Renderer());
}

/// Runs this test program again with QM_VK_VALIDATION=1 (and `extra_env`) on
/// the tests `filter` selects, and expects exit code 0, `passed` passing
/// tests, the layer enabled and no message of the layer but the two that
/// instance creation always draws. Lines holding one of `expected_lines`
/// (the tests' own logged errors) are let through. Returns the child's result.
inline ProcessResult ExpectCleanValidationRun(const std::string& filter, int passed,
                                              const std::map<std::string, std::string>& extra_env = {},
                                              const std::vector<std::string>& expected_lines = {}) {
    ProcessOptions options;
    options.set_env = {{"QM_VK_VALIDATION", "1"}, {"QM_GPU_LOG", "info"}};
    for (const auto& [key, value] : extra_env) {
        options.set_env[key] = value;
    }
    options.timeout_seconds = 110;
    const ProcessResult result = RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] " + std::to_string(passed) + " test"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"),
              std::string::npos)
        << result.err;
    // The installed layer predates the layer-settings extension, so it
    // refuses the settings record that instance creation always chains; that
    // message and the "not available" line about it belong to instance
    // creation. Anything else is a finding.
    std::vector<std::string> known{"VUID-VkInstanceCreateInfo-pNext-pNext",
                                   "Settings for layer VK_LAYER_KHRONOS_validation not available"};
    known.insert(known.end(), expected_lines.begin(), expected_lines.end());
    std::istringstream lines{result.err};
    std::string line;
    while (std::getline(lines, line)) {
        if (std::any_of(known.begin(), known.end(), [&line](const std::string& part) {
                return line.find(part) != std::string::npos;
            })) {
            continue;
        }
        for (const char* mark : {"VUID-", "UNASSIGNED-", "<Error>", "<Critical>"}) {
            EXPECT_EQ(line.find(mark), std::string::npos) << line;
        }
    }
    return result;
}

} // namespace QmTest
