/*
 * Turns Vulkan result codes into readable text and failed calls into exceptions. check() lets only
 * VK_SUCCESS through and builds its message from result_description(), which looks the code up in
 * a small table.
 */
#include "vk_result.h"

#include <stdexcept>
#include <utility>

namespace fsr4vk {

namespace {

struct ResultName {
    int value;
    const char* name;
};

constexpr ResultName kResultNames[] = {
    {0, "VK_SUCCESS"},
    {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
    {-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
    {-3, "VK_ERROR_INITIALIZATION_FAILED"},
    {-4, "VK_ERROR_DEVICE_LOST"},
    {-5, "VK_ERROR_MEMORY_MAP_FAILED"},
    {-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
    {-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
    {-10, "VK_ERROR_TOO_MANY_OBJECTS"},
    {-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
    {-12, "VK_ERROR_FRAGMENTED_POOL"},
    {-1000069000, "VK_ERROR_OUT_OF_POOL_MEMORY"},
};

} // namespace

std::string result_description(VkResult result) {
    const int value = static_cast<int>(result);
    const char* name = "UNKNOWN_VK_RESULT";
    // Codes missing from the table keep their number: -6 gives "UNKNOWN_VK_RESULT(-6)".
    for (const auto& entry : kResultNames) {
        if (entry.value == value) {
            name = entry.name;
            break;
        }
    }
    return std::string{name} + "(" + std::to_string(value) + ")";
}

} // namespace fsr4vk

namespace fsr4core {

void check(VkResult result, const char* name) {
    // Positive status codes throw as well, for example VK_EVENT_SET (3) or VK_INCOMPLETE (5), so a
    // caller that expects one must handle it before calling this.
    if (result == VK_SUCCESS) {
        return;
    }
    // Building a std::string from a null pointer is undefined, so a null name becomes an empty one
    // and the message starts with " failed with".
    const std::string call = name != nullptr ? name : "";
    if (result == VK_ERROR_FEATURE_NOT_PRESENT || result == VK_ERROR_EXTENSION_NOT_PRESENT) {
        // Vulkan cannot report which feature bits a device was created with,
        // so the text sends the host to its own device creation.
        throw std::runtime_error(
            "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: " + call + " returned " +
            fsr4vk::result_description(result) +
            "; the driver did not identify the missing bit/extension. See the provider "
            "device-create contract and context=0 negotiation log; inspect the host "
            "VkDeviceCreateInfo. Enabled feature bits cannot be queried after device creation");
    }
    throw std::runtime_error(call + " failed with " + fsr4vk::result_description(result));
}

} // namespace fsr4core
