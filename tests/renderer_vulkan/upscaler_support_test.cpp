// Support codes of the probes and the Vulkan provider's device requirements.

#include <cstring>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_compat.h"
#include "video_core/renderer_vulkan/vk_upscaler_support.h"

namespace {

struct CodeCase {
    bool ok;
    const char* stage;
    const char* detail;
    u32 code;
};

class SupportCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SupportCode, FromRecord) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(FsrSupportCode(Fsr411Support{c.ok, c.stage, c.detail}), c.code) << c.stage;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupportCode,
    ::testing::Values(CodeCase{true, "files", "", FSR_SUPPORTED},
                      CodeCase{false, "files", "", FSR_FILES_MISSING},
                      CodeCase{false, "download", "", FSR_FILES_MISSING},
                      CodeCase{false, "driver", "", FSR_DRIVER_MISSING},
                      CodeCase{false, "interop", "", FSR_SHARED_RESOURCES_UNAVAILABLE},
                      CodeCase{false, "adapter", "", FSR_SHARED_RESOURCES_UNAVAILABLE},
                      CodeCase{false, "hardware", "AMD GPU required", FSR_GPU_NOT_SUPPORTED},
                      CodeCase{false, "hardware", "the model is unsupported by selected GPU driver",
                               FSR_GPU_NOT_SUPPORTED},
                      CodeCase{false, "hardware", "no wave matrix", FSR_FEATURE_MISSING},
                      CodeCase{false, "provider", "", FSR_FEATURE_MISSING},
                      CodeCase{false, "disabled", "", FSR_DISABLED},
                      CodeCase{false, "checking", "", FSR_CHECKING},
                      CodeCase{false, "runtime", "", FSR_CHECK_FAILED}),
    [](const auto& info) {
        return std::string{info.param.ok ? "ok" : info.param.stage} + "_" +
               std::to_string(info.index);
    });

TEST(LinuxProbes, SayWhyTheyFindNothing) {
    EXPECT_EQ(FsrSupportCode(ProbeFsrDx12Interop(0x10DE)), FSR_GPU_NOT_SUPPORTED);
    EXPECT_EQ(FsrSupportCode(ProbeFsrDx12Interop(0x1002)), FSR_SHARED_RESOURCES_UNAVAILABLE);
    EXPECT_EQ(FsrSupportCode(ProbeFsr411Dx12({})), FSR_FILES_MISSING);
    EXPECT_FALSE(Fg401WindowsSupported());
    EXPECT_FALSE(Vulkan::Fsr4Vk::FilesPresent());
}

// A fake device for the requirement test, set up by each case.
struct FakeDevice {
    u32 api = VK_API_VERSION_1_3;
    bool extension_query_fails = false;
    std::vector<const char*> extensions{"VK_KHR_compute_shader_derivatives",
                                        "VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer"};
    const char* missing_feature = nullptr;
};
FakeDevice fake;

void VKAPI_CALL FakeProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* p) {
    *p = {};
    p->apiVersion = fake.api;
}

VkResult VKAPI_CALL FakeExtensions(VkPhysicalDevice, const char*, u32* count,
                                   VkExtensionProperties* out) {
    if (fake.extension_query_fails) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (out != nullptr) {
        for (u32 i = 0; i < *count && i < fake.extensions.size(); ++i) {
            out[i] = {};
            std::strcpy(out[i].extensionName, fake.extensions[i]);
        }
    }
    *count = static_cast<u32>(fake.extensions.size());
    return VK_SUCCESS;
}

void VKAPI_CALL FakeFeatures(VkPhysicalDevice, VkPhysicalDeviceFeatures2* f) {
    // Every member asked about is reported, except the one the case names.
    f->features.shaderInt16 = VK_TRUE;
    f->features.shaderStorageImageReadWithoutFormat = VK_TRUE;
    f->features.shaderStorageImageWriteWithoutFormat =
        std::strcmp(fake.missing_feature ? fake.missing_feature : "",
                    "f.features.shaderStorageImageWriteWithoutFormat") != 0;
    for (auto* s = static_cast<VkBaseOutStructure*>(f->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
            auto* v12 = reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(s);
            v12->shaderFloat16 = v12->shaderInt8 = v12->storageBuffer8BitAccess = VK_TRUE;
            v12->runtimeDescriptorArray = v12->descriptorBindingVariableDescriptorCount = VK_TRUE;
            v12->bufferDeviceAddress = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES) {
            auto* v13 = reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(s);
            v13->synchronization2 = v13->shaderIntegerDotProduct = VK_TRUE;
        } else if (s->sType == Vulkan::Compat::STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES) {
            reinterpret_cast<Vulkan::Compat::ComputeShaderDerivativesFeatures*>(s)
                ->computeDerivativeGroupLinear = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT) {
            reinterpret_cast<VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT*>(s)
                ->mutableDescriptorType = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT) {
            reinterpret_cast<VkPhysicalDeviceDescriptorBufferFeaturesEXT*>(s)->descriptorBuffer =
                std::strcmp(fake.missing_feature ? fake.missing_feature : "",
                            "descriptors.descriptorBuffer") != 0;
        }
    }
}

std::optional<std::string> Requirement() {
    return Fsr411VulkanRequirement(VK_NULL_HANDLE, FakeProperties, FakeExtensions, FakeFeatures);
}

TEST(ProviderRequirement, FirstUnmetInOrder) {
    fake = {};
    EXPECT_EQ(Requirement(), std::nullopt);

    fake = {};
    fake.api = VK_API_VERSION_1_2;
    fake.extension_query_fails = true;  // never reached
    EXPECT_EQ(Requirement(), "Vulkan 1.3");

    fake = {};
    fake.extension_query_fails = true;
    EXPECT_EQ(Requirement(), "Vulkan extension query");

    fake = {};
    fake.extensions = {"VK_KHR_compute_shader_derivatives"};
    EXPECT_EQ(Requirement(), "VK_EXT_mutable_descriptor_type");

    fake = {};
    fake.missing_feature = "descriptors.descriptorBuffer";
    EXPECT_EQ(Requirement(), "descriptors.descriptorBuffer");

    fake = {};
    fake.missing_feature = "f.features.shaderStorageImageWriteWithoutFormat";
    EXPECT_EQ(Requirement(), "f.features.shaderStorageImageWriteWithoutFormat");
}

} // namespace
