// Shader modules: made on the installed driver, the create info they are made
// with, and the stop that names a failing result.

#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "renderer_vulkan/fake_entry.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {
namespace {

VkShaderModuleCreateInfo seen{};
VkResult fake_result = VK_SUCCESS;

VKAPI_ATTR VkResult VKAPI_CALL FakeCreateShaderModule(VkDevice, const VkShaderModuleCreateInfo* info,
                                                     const VkAllocationCallbacks* callbacks,
                                                     VkShaderModule* module) {
    seen = *info;
    EXPECT_EQ(callbacks, nullptr);
    *module = reinterpret_cast<VkShaderModule>(uintptr_t{0x5EED});
    return fake_result;
}

using Fake = FakeEntry<&vk::DispatchLoaderDynamic::vkCreateShaderModule, PFN_vkCreateShaderModule>;

TEST(CompileSPV, HandsTheWordsToTheDriver) {
    const std::vector<u32> words(5128, 0x07230203);
    const Fake fake{FakeCreateShaderModule};
    fake_result = VK_SUCCESS;
    const vk::Device device{reinterpret_cast<VkDevice>(uintptr_t{0xD0})};
    const vk::ShaderModule module = CompileSPV(words, device);
    EXPECT_EQ(static_cast<VkShaderModule>(module), reinterpret_cast<VkShaderModule>(uintptr_t{0x5EED}));
    EXPECT_EQ(seen.sType, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    EXPECT_EQ(seen.pNext, nullptr);
    EXPECT_EQ(seen.flags, 0u);
    EXPECT_EQ(seen.codeSize, 20512u);
    EXPECT_EQ(seen.pCode, words.data());
}

TEST(CompileSPV, AFailureStopsWithTheResultsName) {
    const std::vector<u32> words(16, 0);
    const vk::Device device{reinterpret_cast<VkDevice>(uintptr_t{0xD0})};
    EXPECT_EXIT(
        {
            const Fake fake{FakeCreateShaderModule};
            fake_result = VK_ERROR_OUT_OF_HOST_MEMORY;
            (void)CompileSPV(words, device);
        },
        ::testing::ExitedWithCode(23),
        "Assertion Failed!\nFailed to compile SPIR-V shader: ErrorOutOfHostMemory");
    EXPECT_EXIT(
        {
            const Fake fake{FakeCreateShaderModule};
            fake_result = static_cast<VkResult>(-12345);
            (void)CompileSPV(words, device);
        },
        ::testing::ExitedWithCode(23), "Failed to compile SPIR-V shader: invalid \\( ffffcfc7 \\)");
}

class CompileSPVOnDevice : public DeviceTest::DeviceFixture {};

TEST_F(CompileSPVOnDevice, MakesAModuleTheCallerDestroys) {
    // A compute module that does nothing: OpCapability Shader, the memory
    // model, an entry point with its local size, and an empty main.
    const std::vector<u32> words{
        0x07230203, 0x00010000, 0, 6, 0,
        0x00020011, 1,                            // OpCapability Shader
        0x0003000E, 0, 1,                         // OpMemoryModel Logical GLSL450
        0x0005000F, 5, 1, 0x6E69616D, 0,          // OpEntryPoint GLCompute %1 "main"
        0x00060010, 1, 17, 1, 1, 1,               // OpExecutionMode %1 LocalSize 1 1 1
        0x00020013, 2,                            // %2 = OpTypeVoid
        0x00030021, 3, 2,                         // %3 = OpTypeFunction %2
        0x00050036, 2, 1, 0, 3,                   // %1 = OpFunction %2 None %3
        0x000200F8, 4,                            // %4 = OpLabel
        0x000100FD,                               // OpReturn
        0x00010038,                               // OpFunctionEnd
    };
    const vk::ShaderModule module = CompileSPV(words, device);
    EXPECT_TRUE(static_cast<bool>(module));
    device.destroyShaderModule(module);
}

} // namespace
} // namespace Vulkan
