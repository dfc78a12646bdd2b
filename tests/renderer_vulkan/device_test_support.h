#pragma once

// What the tests on the installed driver (lavapipe here) share: whether a
// device exists, the instance made as start-up makes it, and the check of a
// child run under the validation layer.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace Vulkan::DeviceTest {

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

/// The headless instance with the validation switch of the environment (a
/// headless instance has the surface extension that the device's swapchain
/// extension needs, so no window is made).
struct TestInstance {
    TestInstance()
        : instance{std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1,
                                              EmulatorSettingsImpl::IsVkValidationEnabled(), false,
                                              FormatLists::Renderer())} {
        // As the program has it once its shader profile is made: the 64-bit
        // rounding probe has answered and its buffers are gone, so the
        // allocator holds only what a test makes.
        (void)instance->F64Rounding();
    }

    std::unique_ptr<Instance> instance;
};

/// A test on the device of the environment; skipped without any device.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        test_instance = std::make_unique<TestInstance>();
        instance = test_instance->instance.get();
        ASSERT_TRUE(instance->HasDevice());
        device = instance->GetDevice();
        allocator = instance->GetAllocator();
        ASSERT_NE(allocator, nullptr);
    }

    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
        }
        test_instance.reset();
    }

    std::unique_ptr<TestInstance> test_instance;
    Instance* instance = nullptr;
    vk::Device device;
    MemoryAllocator* allocator = nullptr;
};

/// A buffer from the allocator, destroyed with the object.
struct TestBuffer {
    TestBuffer(MemoryAllocator& allocator_, VkDeviceSize size, VkBufferUsageFlags usage,
               const AllocationCreateInfo& request)
        : allocator{allocator_} {
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = size;
        create.usage = usage;
        EXPECT_EQ(allocator.CreateBuffer(create, request, &buffer, &allocation, &info), VK_SUCCESS);
    }
    ~TestBuffer() { allocator.DestroyBuffer(buffer, allocation); }
    TestBuffer(const TestBuffer&) = delete;
    TestBuffer& operator=(const TestBuffer&) = delete;

    vk::Buffer Handle() const { return vk::Buffer{buffer}; }
    std::uint8_t* Mapped() const { return static_cast<std::uint8_t*>(info.mapped); }

    MemoryAllocator& allocator;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info;
};

/// An image from the allocator, destroyed with the object.
struct TestImage {
    TestImage(MemoryAllocator& allocator_, const VkImageCreateInfo& create,
              const AllocationCreateInfo& request)
        : allocator{allocator_} {
        EXPECT_EQ(allocator.CreateImage(create, request, &image, &allocation, &info), VK_SUCCESS);
    }
    ~TestImage() { allocator.DestroyImage(image, allocation); }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    vk::Image Handle() const { return vk::Image{image}; }

    MemoryAllocator& allocator;
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info;
};

/// Host-visible, coherent and mapped: what staging and read-back buffers ask for.
inline AllocationCreateInfo HostMapped() {
    return {AllocationFlag::HostRandomAccess | AllocationFlag::Mapped, MemoryUsage::AutoPreferHost,
            0, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
}

inline AllocationCreateInfo DeviceLocal() {
    return {0, MemoryUsage::AutoPreferDevice};
}

/// Standard output into standard error, unbuffered, where death tests read it.
inline void StdoutToStderr() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

/// A child's output as a failure message quotes it: its skip marks are
/// lowered, since CTest takes the mark anywhere in a test's output to mean
/// the test itself was skipped (a failure would read as a skip).
inline std::string ChildOutput(std::string text) {
    const std::string mark = "[  SKIPPED ]";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), "[  skipped ]");
    }
    return text;
}

/// One part of a validation run whose cases together take long: the child
/// runs every `count`th of them, from the `index`th on (GoogleTest's own
/// sharding), so that the parts are cases of their own, spread over the
/// processes CTest runs the program in.
struct ValidationPart {
    int index = 0;
    int count = 1;
};

inline void PrintTo(const ValidationPart& part, std::ostream* out) {
    *out << "part " << part.index + 1 << " of " << part.count;
}

/// The validation parts of a program, for INSTANTIATE_TEST_SUITE_P: each
/// instance runs one part, named "part1of4" and so on.
inline auto ValidationParts(int count) {
    std::vector<ValidationPart> parts;
    for (int i = 0; i < count; ++i) {
        parts.push_back({i, count});
    }
    return testing::ValuesIn(parts);
}

inline std::string ValidationPartName(const testing::TestParamInfo<ValidationPart>& info) {
    return "part" + std::to_string(info.param.index + 1) + "of" + std::to_string(info.param.count);
}

/// Runs the tests of this program that `filter` selects again in a child with
/// the validation layer on (and `extra_env`), expects `passed` of them to
/// pass, and reports every validation message and every error line as a
/// finding, but lines holding one of `expected_lines` (the tests' own logged
/// errors). With a `part`, the child runs that part of the selected cases
/// (`passed` is then the number the filter selects, all passing) and expects
/// its share of them to pass.
inline void ExpectCleanValidationRun(const std::string& filter, int passed,
                                     const std::map<std::string, std::string>& extra_env = {},
                                     const std::vector<std::string>& expected_lines = {},
                                     ValidationPart part = {}) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_VK_VALIDATION", "1"}, {"QM_GPU_LOG", "info"}};
    for (const auto& [key, value] : extra_env) {
        options.set_env[key] = value;
    }
    if (part.count > 1) {
        options.set_env["GTEST_TOTAL_SHARDS"] = std::to_string(part.count);
        options.set_env["GTEST_SHARD_INDEX"] = std::to_string(part.index);
        // GoogleTest gives the selected cases to the parts in turn.
        passed = (passed - part.index + part.count - 1) / part.count;
    }
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter},
        options);
    ASSERT_EQ(result.exit_code, 0) << ChildOutput(result.out) << ChildOutput(result.err);
    EXPECT_NE(result.out.find("[  PASSED  ] " + std::to_string(passed) + " test"),
              std::string::npos)
        << ChildOutput(result.out);
    EXPECT_NE(result.err.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"),
              std::string::npos)
        << result.err;
    // The installed layer predates the layer-settings extension; instance
    // creation says so in one error line of its own.
    std::vector<std::string> known{"Settings for layer VK_LAYER_KHRONOS_validation not available"};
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
}

} // namespace Vulkan::DeviceTest
