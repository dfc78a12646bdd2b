#pragma once

// The core Vulkan functions of a model instance, and the small factories
// that make its buffers and images with their own memory (no sub-allocation:
// one allocation per object, a fixed number per model).
//
// Device functions come from the host's vkGetDeviceProcAddr, so that the
// provider calls exactly the device the host made (layers included).
// Physical-device queries are asked of the same lookup first; a driver
// answers null for them and the loader's entry points are used instead.

#include <cstdint>
#include <stdexcept>
#include <utility>

#include <vulkan/vulkan.h>

#include "vk_result.h"

namespace fsr4vk {

struct CoreDispatch {
    PFN_vkGetPhysicalDeviceProperties getPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 getPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties getPhysicalDeviceQueueFamilyProperties = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 getPhysicalDeviceFeatures2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties = nullptr;

    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDestroyBuffer destroyBuffer = nullptr;
    PFN_vkGetBufferMemoryRequirements getBufferMemoryRequirements = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkMapMemory mapMemory = nullptr;
    PFN_vkUnmapMemory unmapMemory = nullptr;
    PFN_vkBindBufferMemory bindBufferMemory = nullptr;
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkGetImageMemoryRequirements getImageMemoryRequirements = nullptr;
    PFN_vkBindImageMemory bindImageMemory = nullptr;
    PFN_vkCreateImageView createImageView = nullptr;
    PFN_vkDestroyImageView destroyImageView = nullptr;
    PFN_vkCreateSampler createSampler = nullptr;
    PFN_vkDestroySampler destroySampler = nullptr;
    PFN_vkCreateDescriptorSetLayout createDescriptorSetLayout = nullptr;
    PFN_vkDestroyDescriptorSetLayout destroyDescriptorSetLayout = nullptr;
    PFN_vkCreatePipelineLayout createPipelineLayout = nullptr;
    PFN_vkDestroyPipelineLayout destroyPipelineLayout = nullptr;
    PFN_vkCreateShaderModule createShaderModule = nullptr;
    PFN_vkDestroyShaderModule destroyShaderModule = nullptr;
    PFN_vkCreateComputePipelines createComputePipelines = nullptr;
    PFN_vkDestroyPipeline destroyPipeline = nullptr;
    PFN_vkCreatePipelineCache createPipelineCache = nullptr;
    PFN_vkDestroyPipelineCache destroyPipelineCache = nullptr;
    PFN_vkCreateEvent createEvent = nullptr;
    PFN_vkDestroyEvent destroyEvent = nullptr;
    PFN_vkGetEventStatus getEventStatus = nullptr;
    PFN_vkResetEvent resetEvent = nullptr;
    PFN_vkCreateQueryPool createQueryPool = nullptr;
    PFN_vkDestroyQueryPool destroyQueryPool = nullptr;
    PFN_vkGetQueryPoolResults getQueryPoolResults = nullptr;
    PFN_vkCmdBindPipeline cmdBindPipeline = nullptr;
    PFN_vkCmdPushConstants cmdPushConstants = nullptr;
    PFN_vkCmdDispatch cmdDispatch = nullptr;
    PFN_vkCmdClearColorImage cmdClearColorImage = nullptr;
    PFN_vkCmdFillBuffer cmdFillBuffer = nullptr;
    PFN_vkCmdResetQueryPool cmdResetQueryPool = nullptr;

    /// Fills every slot; throws std::runtime_error with the missing name.
    void load(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr);
};

} // namespace fsr4vk

namespace fsr4core {

struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    void* mapped = nullptr;
    uint32_t memory_type = 0;
    uint32_t memory_flags = 0;
    bool fell_back = false;
    uint64_t device_address = 0;
    uint64_t allocation_size = 0;
};

struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t allocation_size = 0;
};

/// Two memory type indices; result is VK_ERROR_OUT_OF_DEVICE_MEMORY when no
/// type is compatible, and then neither index may be used.
struct BufferMemoryChoice {
    uint32_t fallback = 0;
    uint32_t preferred = 0;
    VkResult result = VK_SUCCESS;
};

struct BufferMemoryOutcome {
    VkResult result = VK_SUCCESS;
    uint32_t memory_type = 0;
    bool fell_back = false;
};

/// The first allowed type holding all required flags (fallback) and the
/// first that also holds the preferred ones (preferred, else the fallback).
/// More than 32 types throws "invalid Vulkan memory type count".
BufferMemoryChoice choose_buffer_memory(const VkPhysicalDeviceMemoryProperties& properties,
                                        uint32_t memoryTypeBits, uint32_t requiredFlags,
                                        uint32_t preferredFlags);

/// Allocates (and maps) with the preferred type, then once with the fallback
/// when the preferred one is out of memory or cannot be mapped. memory and
/// mapped are set only on success.
template <typename Allocate, typename Map, typename Free>
BufferMemoryOutcome allocate_buffer_memory(const VkMemoryAllocateInfo& info,
                                           const BufferMemoryChoice& choice, bool map,
                                           uint64_t mapSize, VkDeviceMemory& memory,
                                           void*& mapped, Allocate&& allocate, Map&& mapMemory,
                                           Free&& freeMemory) {
    memory = VK_NULL_HANDLE;
    mapped = nullptr;
    BufferMemoryOutcome outcome;
    if (choice.result != VK_SUCCESS) {
        outcome.result = choice.result;
        return outcome;
    }
    const auto attempt = [&](uint32_t type) {
        VkMemoryAllocateInfo typed = info;
        typed.memoryTypeIndex = type;
        VkDeviceMemory made = VK_NULL_HANDLE;
        void* pointer = nullptr;
        VkResult result = allocate(typed, made);
        if (result == VK_SUCCESS && map) {
            result = mapMemory(made, mapSize, pointer);
            if (result != VK_SUCCESS) {
                freeMemory(made);
                made = VK_NULL_HANDLE;
                pointer = nullptr;
            }
        }
        if (result == VK_SUCCESS) {
            memory = made;
            mapped = pointer;
        }
        return result;
    };
    outcome.memory_type = choice.preferred;
    outcome.result = attempt(choice.preferred);
    if (choice.preferred != choice.fallback &&
        (outcome.result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
         outcome.result == VK_ERROR_MEMORY_MAP_FAILED)) {
        outcome.memory_type = choice.fallback;
        outcome.fell_back = true;
        outcome.result = attempt(choice.fallback);
    }
    return outcome;
}

Buffer create_buffer(const fsr4vk::CoreDispatch& vk, VkPhysicalDevice physicalDevice,
                     VkDevice device, uint64_t size, uint32_t usage, uint32_t requiredFlags,
                     bool deviceAddress, uint32_t preferredFlags);

Image create_image(const fsr4vk::CoreDispatch& vk, VkPhysicalDevice physicalDevice,
                   VkDevice device, uint32_t width, uint32_t height, VkFormat format,
                   uint32_t usage);

/// Unmaps, destroys and frees what exists, then clears the record.
void destroy_buffer(const fsr4vk::CoreDispatch& vk, VkDevice device, Buffer& buffer) noexcept;
void destroy_image(const fsr4vk::CoreDispatch& vk, VkDevice device, Image& image) noexcept;

/// Appends item; when appending throws, destroys the item first, so nothing
/// is lost between its creation and its owner.
template <typename Container, typename Item, typename Destroy>
void adopt_resource(Container& container, Item&& item, Destroy&& destroy) {
    try {
        container.push_back(item);
    } catch (...) {
        destroy(item);
        throw;
    }
}

} // namespace fsr4core
