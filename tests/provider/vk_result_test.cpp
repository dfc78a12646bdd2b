// Printable Vulkan results and the check every model-instance call passes.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vk_result.h"

namespace {

struct DescriptionCase {
    int value;
    const char* text;
};

TEST(VkResultTest, DescriptionsNameTheResultAndItsValue) {
    const DescriptionCase cases[] = {
        {0, "VK_SUCCESS(0)"},
        {-1, "VK_ERROR_OUT_OF_HOST_MEMORY(-1)"},
        {-4, "VK_ERROR_DEVICE_LOST(-4)"},
        {-7, "VK_ERROR_EXTENSION_NOT_PRESENT(-7)"},
        {-12, "VK_ERROR_FRAGMENTED_POOL(-12)"},
        {-1000069000, "VK_ERROR_OUT_OF_POOL_MEMORY(-1000069000)"},
        {-6, "UNKNOWN_VK_RESULT(-6)"},    // a gap in the table
        {-9, "UNKNOWN_VK_RESULT(-9)"},
        {5, "UNKNOWN_VK_RESULT(5)"},      // positive status codes too
        {-1000001004, "UNKNOWN_VK_RESULT(-1000001004)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsr4vk::result_description(static_cast<VkResult>(c.value)), c.text) << c.value;
    }
}

struct CheckCase {
    int value;
    std::string text;
};

TEST(VkResultTest, CheckPassesSuccessAndNamesEveryOtherResult) {
    EXPECT_NO_THROW(fsr4core::check(VK_SUCCESS, "vkCreateEvent"));
    const std::string missing =
        "; the driver did not identify the missing bit/extension. See the provider device-create "
        "contract and context=0 negotiation log; inspect the host VkDeviceCreateInfo. Enabled "
        "feature bits cannot be queried after device creation";
    const CheckCase cases[] = {
        {5, "vkResetEvent failed with UNKNOWN_VK_RESULT(5)"},
        {-2, "vkResetEvent failed with VK_ERROR_OUT_OF_DEVICE_MEMORY(-2)"},
        {-4, "vkResetEvent failed with VK_ERROR_DEVICE_LOST(-4)"},
        {-7, "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: vkResetEvent returned "
             "VK_ERROR_EXTENSION_NOT_PRESENT(-7)" + missing},
        {-8, "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: vkResetEvent returned "
             "VK_ERROR_FEATURE_NOT_PRESENT(-8)" + missing},
    };
    for (const auto& c : cases) {
        try {
            fsr4core::check(static_cast<VkResult>(c.value), "vkResetEvent");
            ADD_FAILURE() << c.value << " passed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

} // namespace
