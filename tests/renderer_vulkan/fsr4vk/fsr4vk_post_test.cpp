// The provider post-shader patch, forced to a test module: the rewrite, the
// vkGetDeviceProcAddr handed to the provider, and the replacement
// vkCreateShaderModule with its fallbacks.

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "fsr4vk/fake_package.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_post.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_provider.h"

namespace Vulkan::Fsr4VkPost {
namespace {

// The "real" device functions the wrapper falls through to.
std::vector<std::vector<u32>> created;
bool reject_changed = false;
size_t original_words = 0;

VKAPI_ATTR VkResult VKAPI_CALL FakeCreate(VkDevice, const VkShaderModuleCreateInfo* info,
                                          const VkAllocationCallbacks*, VkShaderModule* module) {
    created.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
    if (reject_changed && info->codeSize / 4 != original_words) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    *module = reinterpret_cast<VkShaderModule>(std::uintptr_t{created.size()});
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FakeDestroy(VkDevice, VkShaderModule, const VkAllocationCallbacks*) {}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL FakeProcAddr(VkDevice, const char* name) {
    if (std::strcmp(name, "vkCreateShaderModule") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeCreate);
    }
    if (std::strcmp(name, "vkDestroyShaderModule") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&FakeDestroy);
    }
    return nullptr;
}

std::vector<u32> TestModule(size_t words) {
    std::vector<u32> module(words);
    std::iota(module.begin(), module.end(), 100u);
    return module;
}

constexpr u32 kBound[] = {7084};
constexpr u32 kTwo[] = {1, 2};
constexpr u32 kThree[] = {9, 9, 9};
constexpr Edit kEdits[] = {{3, 1, kBound}, {10, 0, kTwo}, {20, 2, kThree}};

KnownModule Known(const std::vector<u32>& module) {
    const XXH128_hash_t hash = XXH3_128bits(module.data(), module.size() * 4);
    return KnownModule{static_cast<u32>(module.size()), hash.low64, hash.high64, kEdits};
}

std::vector<u32> Expected(const std::vector<u32>& module) {
    std::vector<u32> out(module.begin(), module.begin() + 3);
    out.push_back(7084);
    out.insert(out.end(), module.begin() + 4, module.begin() + 10);
    out.insert(out.end(), {1, 2});
    out.insert(out.end(), module.begin() + 10, module.begin() + 20);
    out.insert(out.end(), {9, 9, 9});
    out.insert(out.end(), module.begin() + 22, module.end());
    return out;
}

VkResult Create(const std::vector<u32>& words) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = words.size() * 4;
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    const PFN_vkGetDeviceProcAddr wrapped = WrapDeviceProcAddr(&FakeProcAddr);
    const auto create = reinterpret_cast<PFN_vkCreateShaderModule>(
        wrapped(VK_NULL_HANDLE, "vkCreateShaderModule"));
    return create(VK_NULL_HANDLE, &info, nullptr, &module);
}

class PostPatch : public testing::Test {
protected:
    void SetUp() override {
        created.clear();
        reject_changed = false;
        original_words = module.size();
        WrapDeviceProcAddr(&FakeProcAddr);
    }

    std::vector<u32> module = TestModule(40);
    KnownModule known = Known(module);
};

TEST(PostEligible, OnlyItsConfiguration) {
    EXPECT_TRUE(Eligible(0x1002, 0x7550, 3840, 2160, 2560, 1440, 1, false));
    EXPECT_FALSE(Eligible(0x1002, 0x7550, 3840, 2160, 2560, 1440, 2, false));  // Balanced
    EXPECT_FALSE(Eligible(0x1002, 0x7550, 3840, 2160, 2560, 1440, 1, true));   // HDR
    EXPECT_FALSE(Eligible(0x1002, 0x7551, 3840, 2160, 2560, 1440, 1, false));
    EXPECT_FALSE(Eligible(0x10005, 0x7550, 3840, 2160, 2560, 1440, 1, false));  // lavapipe's vendor
    EXPECT_FALSE(Eligible(0x1002, 0x7550, 2560, 1440, 1707, 960, 1, false));
    EXPECT_EQ(ProviderPostModule(), nullptr);
}

TEST_F(PostPatch, RewriteAppliesTheEditsInOrder) {
    EXPECT_EQ(Rewrite(module, known), Expected(module));
    EXPECT_TRUE(Rewrite(TestModule(39), known).empty());
    EXPECT_TRUE(Rewrite(TestModule(41), known).empty());
    std::vector<u32> other = module;
    other[5] ^= 1;
    EXPECT_TRUE(Rewrite(other, known).empty());
}

TEST_F(PostPatch, WrapperAnswersOnlyShaderModuleCreation) {
    const PFN_vkGetDeviceProcAddr wrapped = WrapDeviceProcAddr(&FakeProcAddr);
    EXPECT_EQ(reinterpret_cast<void*>(wrapped(VK_NULL_HANDLE, "vkCreateShaderModule")),
              reinterpret_cast<void*>(&CreateProviderShaderModule));
    EXPECT_EQ(reinterpret_cast<void*>(wrapped(VK_NULL_HANDLE, "vkDestroyShaderModule")),
              reinterpret_cast<void*>(&FakeDestroy));
}

TEST_F(PostPatch, RewritesTheKnownModuleOnlyOnTheFlaggedThreadDuringThePatch) {
    WrapDeviceProcAddr(&FakeProcAddr);
    {
        ProviderShaderPatch patch{&known};
        ASSERT_TRUE(patch.Engaged());
        const RewriteScope scope{true};
        testing::internal::CaptureStdout();
        EXPECT_EQ(Create(module), VK_SUCCESS);
        EXPECT_EQ(Create(TestModule(12)), VK_SUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Upscaler: fsr4vk coalesced output stores (4K Quality SDR)\n");
        {
            const RewriteScope off{false};
            EXPECT_EQ(Create(module), VK_SUCCESS);
        }
    }
    // After the dispatch the same module passes unchanged.
    EXPECT_EQ(Create(module), VK_SUCCESS);
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(created[0], Expected(module));
    EXPECT_EQ(created[1], TestModule(12));
    EXPECT_EQ(created[2], module);
    EXPECT_EQ(created[3], module);
}

TEST_F(PostPatch, RejectedRewriteFallsBackToTheOriginal) {
    reject_changed = true;
    ProviderShaderPatch patch{&known};
    const RewriteScope scope{true};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Create(module), VK_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Upscaler: fsr4vk optimized module rejected; using original shader\n");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1], module);
}

TEST_F(PostPatch, NoKnownModuleMeansNoPatch) {
    testing::internal::CaptureStdout();
    {
        ProviderShaderPatch patch{nullptr};
        EXPECT_FALSE(patch.Engaged());
        const RewriteScope scope{patch.Engaged()};
        EXPECT_EQ(Create(module), VK_SUCCESS);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Upscaler: fsr4vk post import unavailable; using original shader\n");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], module);
}

// The stand-in provider makes its module during its dispatch through the
// vkGetDeviceProcAddr of its context, as the real one does.
TEST_F(PostPatch, ProviderModulesGoThroughTheHandedLookup) {
    Fsr4VkTest::FakePackage package;
    Fsr4VkProvider provider;
    ASSERT_TRUE(provider.Load(package.folder, FakeProviderTable())) << provider.Problem();
    FakeProviderState* const state = package.State();
    ASSERT_NE(state, nullptr);
    *state = FakeProviderState{};
    Fsr4VkDeviceFacts facts;
    facts.get_device_proc_addr = WrapDeviceProcAddr(&FakeProcAddr);
    ASSERT_TRUE(provider.CreateContext(3840, 2160, false, facts));
    state->dispatch_module = module.data();
    state->dispatch_module_words = static_cast<u32>(module.size());
    const unsigned char description[432]{};
    {
        ProviderShaderPatch patch{&known};
        const RewriteScope scope{patch.Engaged()};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(provider.Dispatch(description));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Upscaler: fsr4vk coalesced output stores (4K Quality SDR)\n");
    }
    EXPECT_TRUE(provider.Dispatch(description));
    EXPECT_EQ(state->module_result, VK_SUCCESS);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0], Expected(module));
    EXPECT_EQ(created[1], module);
    provider.DestroyContext();
}

} // namespace
} // namespace Vulkan::Fsr4VkPost
