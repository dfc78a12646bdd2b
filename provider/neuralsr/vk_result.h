#pragma once

// Printable Vulkan results and the one check every Vulkan call of a model
// instance passes its result through.

#include <string>

#include <vulkan/vulkan.h>

namespace fsr4vk {

/// The result's name, "(", the value as a signed decimal, ")". Values outside
/// the provider's table, positive status codes included, are
/// "UNKNOWN_VK_RESULT".
std::string result_description(VkResult result);

} // namespace fsr4vk

namespace fsr4core {

/// Returns on VK_SUCCESS; otherwise throws std::runtime_error naming the call
/// (or its purpose) and the result. A missing feature or extension gets the
/// "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: " text that points the host to its
/// device creation.
void check(VkResult result, const char* name);

} // namespace fsr4core
