#pragma once

// Device-level functions that the provider does not link: synchronization 2,
// buffer device addresses and VK_EXT_descriptor_buffer. They are fetched from
// the host's device through the vkGetDeviceProcAddr the host hands over. A
// missing entry point is the only trace of a device created without the
// extension or feature the provider needs, so the error names the likely cause.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include <vulkan/vulkan.h>

namespace fsr4vk {

/// The error text for a function none of whose names resolved, with the hint
/// chosen by the first name.
std::string missing_entry_point_text(std::initializer_list<const char*> names);

/// The first of the names that the device resolves, as T. Throws
/// std::invalid_argument "missing Vulkan device dispatch" for a null device or
/// lookup function (trying no name), std::runtime_error when no name resolves.
template <typename T>
T load_device_function(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                       std::initializer_list<const char*> names) {
    if (device == VK_NULL_HANDLE || getDeviceProcAddr == nullptr) {
        throw std::invalid_argument("missing Vulkan device dispatch");
    }
    for (const char* name : names) {
        if (const PFN_vkVoidFunction function = getDeviceProcAddr(device, name)) {
            return reinterpret_cast<T>(function);
        }
    }
    throw std::runtime_error(missing_entry_point_text(names));
}

/// Synchronization 2 and buffer device address functions. A plain value:
/// filled once by load(), read-only afterwards.
struct DeviceDispatch {
    PFN_vkCmdPipelineBarrier2 cmdPipelineBarrier2 = nullptr;
    PFN_vkCmdSetEvent2 cmdSetEvent2 = nullptr;
    PFN_vkCmdWriteTimestamp2 cmdWriteTimestamp2 = nullptr;
    PFN_vkGetBufferDeviceAddress getBufferDeviceAddress = nullptr;
    PFN_vkQueueSubmit2 queueSubmit2 = nullptr;  ///< only with loadQueueSubmit2

    /// Loads the slots in order, the core name first from the API version
    /// that made it core (1.3, or 1.2 for the buffer address), else the KHR
    /// name first. The first slot that cannot be loaded throws; later slots
    /// are not tried.
    void load(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, uint32_t apiVersion,
              bool loadQueueSubmit2);
};

/// The six VK_EXT_descriptor_buffer functions, each under its one name.
struct DescriptorDispatch {
    PFN_vkGetDescriptorSetLayoutSizeEXT getDescriptorSetLayoutSize = nullptr;
    PFN_vkGetDescriptorSetLayoutBindingOffsetEXT getDescriptorSetLayoutBindingOffset = nullptr;
    PFN_vkGetDescriptorEXT getDescriptor = nullptr;
    PFN_vkCmdBindDescriptorBuffersEXT cmdBindDescriptorBuffers = nullptr;
    PFN_vkCmdSetDescriptorBufferOffsetsEXT cmdSetDescriptorBufferOffsets = nullptr;
    PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT cmdBindDescriptorBufferEmbeddedSamplers =
        nullptr;

    /// Loads the six in slot order; the first missing one throws.
    DescriptorDispatch(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr);
};

/// Checks that the device offers the six descriptor-buffer functions,
/// vkGetDescriptorEXT first, and throws at the first missing one.
void validate_descriptor_commands(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr);

} // namespace fsr4vk
