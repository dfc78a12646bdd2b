#include "device_dispatch.h"

#include <string_view>

namespace fsr4vk {

namespace {

// Major from bit 22 (bits 22 to 28), minor in bits 12 to 21; a major above 1
// is newer than every 1.x, a major of 0 older.
bool api_at_least(uint32_t apiVersion, uint32_t wantMinor) {
    const uint32_t major = (apiVersion >> 22) & 0x7Fu;
    const uint32_t minor = (apiVersion >> 12) & 0x3FFu;
    if (major != 1) {
        return major > 1;
    }
    return minor >= wantMinor;
}

template <typename T>
T load_pair(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, bool coreFirst,
            const char* core, const char* khr) {
    return coreFirst ? load_device_function<T>(device, getDeviceProcAddr, {core, khr})
                     : load_device_function<T>(device, getDeviceProcAddr, {khr, core});
}

} // namespace

std::string missing_entry_point_text(std::initializer_list<const char*> names) {
    std::string text = "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: missing Vulkan device entry point: ";
    bool first = true;
    for (const char* name : names) {
        if (!first) {
            text += " or ";
        }
        text += name;
        first = false;
    }
    const std::string_view lead = names.size() != 0 ? *names.begin() : "";
    const auto has = [&](std::string_view part) { return lead.find(part) != lead.npos; };
    if (has("Descriptor")) {
        text += "; required extension=VK_EXT_descriptor_buffer; required "
                "feature=VkPhysicalDeviceDescriptorBufferFeaturesEXT.descriptorBuffer=VK_TRUE";
    } else if (has("BufferDeviceAddress")) {
        text += "; required API=Vulkan 1.2 or extension VK_KHR_buffer_device_address; required "
                "feature=VkPhysicalDeviceBufferDeviceAddressFeatures.bufferDeviceAddress=VK_TRUE "
                "(or VkPhysicalDeviceVulkan12Features.bufferDeviceAddress)";
    } else if (has("PipelineBarrier2") || has("SetEvent2") || has("WriteTimestamp2") ||
               has("QueueSubmit2")) {
        text += "; required API=Vulkan 1.3 or extension VK_KHR_synchronization2; required "
                "feature=VkPhysicalDeviceSynchronization2Features.synchronization2=VK_TRUE "
                "(or VkPhysicalDeviceVulkan13Features.synchronization2)";
    }
    text += "; enable at vkCreateDevice, then recreate the device. Missing entry point is "
            "observed; the loader does not reveal which feature bit was disabled";
    return text;
}

void DeviceDispatch::load(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                          uint32_t apiVersion, bool loadQueueSubmit2) {
    const bool sync2Core = api_at_least(apiVersion, 3);
    const bool addressCore = api_at_least(apiVersion, 2);
    cmdPipelineBarrier2 = load_pair<PFN_vkCmdPipelineBarrier2>(
        device, getDeviceProcAddr, sync2Core, "vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR");
    cmdSetEvent2 = load_pair<PFN_vkCmdSetEvent2>(device, getDeviceProcAddr, sync2Core,
                                                 "vkCmdSetEvent2", "vkCmdSetEvent2KHR");
    cmdWriteTimestamp2 = load_pair<PFN_vkCmdWriteTimestamp2>(
        device, getDeviceProcAddr, sync2Core, "vkCmdWriteTimestamp2", "vkCmdWriteTimestamp2KHR");
    getBufferDeviceAddress = load_pair<PFN_vkGetBufferDeviceAddress>(
        device, getDeviceProcAddr, addressCore, "vkGetBufferDeviceAddress",
        "vkGetBufferDeviceAddressKHR");
    queueSubmit2 = loadQueueSubmit2
                       ? load_pair<PFN_vkQueueSubmit2>(device, getDeviceProcAddr, sync2Core,
                                                       "vkQueueSubmit2", "vkQueueSubmit2KHR")
                       : nullptr;
}

DescriptorDispatch::DescriptorDispatch(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr) {
    getDescriptorSetLayoutSize = load_device_function<PFN_vkGetDescriptorSetLayoutSizeEXT>(
        device, getDeviceProcAddr, {"vkGetDescriptorSetLayoutSizeEXT"});
    getDescriptorSetLayoutBindingOffset =
        load_device_function<PFN_vkGetDescriptorSetLayoutBindingOffsetEXT>(
            device, getDeviceProcAddr, {"vkGetDescriptorSetLayoutBindingOffsetEXT"});
    getDescriptor = load_device_function<PFN_vkGetDescriptorEXT>(device, getDeviceProcAddr,
                                                                 {"vkGetDescriptorEXT"});
    cmdBindDescriptorBuffers = load_device_function<PFN_vkCmdBindDescriptorBuffersEXT>(
        device, getDeviceProcAddr, {"vkCmdBindDescriptorBuffersEXT"});
    cmdSetDescriptorBufferOffsets = load_device_function<PFN_vkCmdSetDescriptorBufferOffsetsEXT>(
        device, getDeviceProcAddr, {"vkCmdSetDescriptorBufferOffsetsEXT"});
    cmdBindDescriptorBufferEmbeddedSamplers =
        load_device_function<PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT>(
            device, getDeviceProcAddr, {"vkCmdBindDescriptorBufferEmbeddedSamplersEXT"});
}

void validate_descriptor_commands(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr) {
    // vkGetDescriptorEXT first, so that a device without the extension is
    // reported under that name.
    for (const char* name :
         {"vkGetDescriptorEXT", "vkGetDescriptorSetLayoutSizeEXT",
          "vkGetDescriptorSetLayoutBindingOffsetEXT", "vkCmdBindDescriptorBuffersEXT",
          "vkCmdSetDescriptorBufferOffsetsEXT", "vkCmdBindDescriptorBufferEmbeddedSamplersEXT"}) {
        (void)load_device_function<PFN_vkVoidFunction>(device, getDeviceProcAddr, {name});
    }
}

} // namespace fsr4vk
