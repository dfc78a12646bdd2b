/*
 * Fills the table of Vulkan functions and uses it to make and release buffers and images that own
 * their memory. CoreDispatch::load has to succeed first, because the factories call through the
 * table without testing its slots. Both factories pick a memory type with choose_buffer_memory;
 * buffers then go through allocate_buffer_memory, which can retry with a second type, while images
 * allocate once. Handles are stored in the record as soon as they exist, so when a step throws,
 * the matching destroy function can release a half-built object.
 */
#include "gpu_memory.h"

#include <string>

namespace fsr4vk {

namespace {

// T is deduced from the slot, and nothing ties it to the name: a wrong string would still compile
// and store a pointer of the wrong signature. For vkCreateBuffer the failure text is "missing
// Vulkan device entry point: vkCreateBuffer".
template <typename T>
void resolve(T& slot, VkDevice device, PFN_vkGetDeviceProcAddr lookup, const char* name) {
    // The lookup returns a generic function pointer, which must be cast back to its real signature
    // before it is called.
    slot = reinterpret_cast<T>(lookup(device, name));
    if (slot == nullptr) {
        throw std::runtime_error(std::string{"missing Vulkan device entry point: "} + name);
    }
}

// A driver's vkGetDeviceProcAddr answers null for physical-device functions;
// the loader's own entry point serves them then.
template <typename T>
void resolve_physical(T& slot, VkDevice device, PFN_vkGetDeviceProcAddr lookup, const char* name,
                      T loaderFunction) {
    // The slot and loaderFunction must agree on T, so a mismatch between those two does not
    // compile; the name remains unchecked.
    slot = reinterpret_cast<T>(lookup(device, name));
    if (slot == nullptr) {
        slot = loaderFunction;
    }
}

} // namespace

// Pointers fetched through a device lookup are valid for that device only, so a table must not be
// shared between devices. If a lookup fails midway, the slots already filled keep their values and
// the later ones stay as they were; a table whose load threw must not be used.
void CoreDispatch::load(VkDevice device, PFN_vkGetDeviceProcAddr lookup) {
    // Tested before the first lookup, which would otherwise be a call through null or with a null
    // device.
    if (device == VK_NULL_HANDLE || lookup == nullptr) {
        throw std::invalid_argument("missing Vulkan device dispatch");
    }
    resolve_physical(getPhysicalDeviceProperties, device, lookup, "vkGetPhysicalDeviceProperties",
                     &vkGetPhysicalDeviceProperties);
    // This query and vkGetPhysicalDeviceFeatures2 are Vulkan 1.1 core functions; taking their
    // addresses requires linking against a loader that exports them.
    resolve_physical(getPhysicalDeviceProperties2, device, lookup,
                     "vkGetPhysicalDeviceProperties2", &vkGetPhysicalDeviceProperties2);
    resolve_physical(getPhysicalDeviceMemoryProperties, device, lookup,
                     "vkGetPhysicalDeviceMemoryProperties", &vkGetPhysicalDeviceMemoryProperties);
    resolve_physical(getPhysicalDeviceQueueFamilyProperties, device, lookup,
                     "vkGetPhysicalDeviceQueueFamilyProperties",
                     &vkGetPhysicalDeviceQueueFamilyProperties);
    resolve_physical(getPhysicalDeviceFeatures2, device, lookup, "vkGetPhysicalDeviceFeatures2",
                     &vkGetPhysicalDeviceFeatures2);
    resolve_physical(enumerateDeviceExtensionProperties, device, lookup,
                     "vkEnumerateDeviceExtensionProperties", &vkEnumerateDeviceExtensionProperties);
    // From here on there is no loader substitute, and the first name without an answer ends the
    // load. These are Vulkan 1.0 commands, so the lookup does not depend on an enabled extension.
    resolve(createBuffer, device, lookup, "vkCreateBuffer");
    resolve(destroyBuffer, device, lookup, "vkDestroyBuffer");
    resolve(getBufferMemoryRequirements, device, lookup, "vkGetBufferMemoryRequirements");
    resolve(allocateMemory, device, lookup, "vkAllocateMemory");
    resolve(freeMemory, device, lookup, "vkFreeMemory");
    resolve(mapMemory, device, lookup, "vkMapMemory");
    resolve(unmapMemory, device, lookup, "vkUnmapMemory");
    resolve(bindBufferMemory, device, lookup, "vkBindBufferMemory");
    resolve(createImage, device, lookup, "vkCreateImage");
    resolve(destroyImage, device, lookup, "vkDestroyImage");
    resolve(getImageMemoryRequirements, device, lookup, "vkGetImageMemoryRequirements");
    resolve(bindImageMemory, device, lookup, "vkBindImageMemory");
    resolve(createImageView, device, lookup, "vkCreateImageView");
    resolve(destroyImageView, device, lookup, "vkDestroyImageView");
    resolve(createSampler, device, lookup, "vkCreateSampler");
    resolve(destroySampler, device, lookup, "vkDestroySampler");
    resolve(createDescriptorSetLayout, device, lookup, "vkCreateDescriptorSetLayout");
    resolve(destroyDescriptorSetLayout, device, lookup, "vkDestroyDescriptorSetLayout");
    resolve(createPipelineLayout, device, lookup, "vkCreatePipelineLayout");
    resolve(destroyPipelineLayout, device, lookup, "vkDestroyPipelineLayout");
    resolve(createShaderModule, device, lookup, "vkCreateShaderModule");
    resolve(destroyShaderModule, device, lookup, "vkDestroyShaderModule");
    resolve(createComputePipelines, device, lookup, "vkCreateComputePipelines");
    resolve(destroyPipeline, device, lookup, "vkDestroyPipeline");
    resolve(createPipelineCache, device, lookup, "vkCreatePipelineCache");
    resolve(destroyPipelineCache, device, lookup, "vkDestroyPipelineCache");
    resolve(createEvent, device, lookup, "vkCreateEvent");
    resolve(destroyEvent, device, lookup, "vkDestroyEvent");
    resolve(getEventStatus, device, lookup, "vkGetEventStatus");
    resolve(resetEvent, device, lookup, "vkResetEvent");
    resolve(createQueryPool, device, lookup, "vkCreateQueryPool");
    resolve(destroyQueryPool, device, lookup, "vkDestroyQueryPool");
    resolve(getQueryPoolResults, device, lookup, "vkGetQueryPoolResults");
    // The vkCmd functions take a command buffer, but they too come from the device lookup, so the
    // command buffers must belong to this device.
    resolve(cmdBindPipeline, device, lookup, "vkCmdBindPipeline");
    resolve(cmdPushConstants, device, lookup, "vkCmdPushConstants");
    resolve(cmdDispatch, device, lookup, "vkCmdDispatch");
    resolve(cmdClearColorImage, device, lookup, "vkCmdClearColorImage");
    resolve(cmdFillBuffer, device, lookup, "vkCmdFillBuffer");
    resolve(cmdResetQueryPool, device, lookup, "vkCmdResetQueryPool");
}

} // namespace fsr4vk

namespace fsr4core {

// One pass in index order, so the lowest matching index wins. Example with typeBits 0b111,
// host-visible required and device-local preferred: type 0, device-local only, is skipped; type 1,
// host-visible, becomes the fallback; type 2, which has both, becomes the preferred one. With
// typeBits 0b011 both answers are 1.
BufferMemoryChoice choose_buffer_memory(const VkPhysicalDeviceMemoryProperties& properties,
                                        uint32_t typeBits, uint32_t required, uint32_t preferred) {
    // Keeps the loop inside the fixed memoryTypes array and the shift below 32, since 1u << 32
    // would be undefined.
    if (properties.memoryTypeCount > VK_MAX_MEMORY_TYPES) {
        throw std::runtime_error("invalid Vulkan memory type count");
    }
    BufferMemoryChoice choice;
    bool haveFallback = false;
    bool havePreferred = false;
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        const uint32_t flags = properties.memoryTypes[i].propertyFlags;
        // Bit i of typeBits says whether the object may live in type i. The flags are compared
        // with the whole mask, because a type holding only some of the required bits is not
        // enough.
        if ((typeBits & (1u << i)) == 0 || (flags & required) != required) {
            continue;
        }
        if (!haveFallback) {
            choice.fallback = i;
            haveFallback = true;
        }
        // When preferred is 0 this holds at once, so the first compatible type becomes both
        // answers.
        if (!havePreferred && (flags & preferred) == preferred) {
            choice.preferred = i;
            havePreferred = true;
        }
    }
    // No compatible type is the device running out of suitable memory, not
    // an index: nothing past the table is ever named.
    if (!haveFallback) {
        // Both indices are still 0, which looks like a usable type, so callers must test result
        // before reading them.
        choice.result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        return choice;
    }
    if (!havePreferred) {
        // Equal indices also tell allocate_buffer_memory that there is no second type to try.
        choice.preferred = choice.fallback;
    }
    return choice;
}

// Accepts a record from any stage of create_buffer, as null members are skipped. The caller must
// make sure that the GPU no longer uses the buffer, since nothing here waits.
void destroy_buffer(const fsr4vk::CoreDispatch& vk, VkDevice device, Buffer& b) noexcept {
    // Unmapping memory that is not mapped is invalid in Vulkan, and buffers made without
    // host-visible as a required flag have no mapping.
    if (b.mapped != nullptr && b.memory != VK_NULL_HANDLE) {
        vk.unmapMemory(device, b.memory);
    }
    if (b.buffer != VK_NULL_HANDLE) {
        vk.destroyBuffer(device, b.buffer, nullptr);
    }
    // Freed after the buffer, so no live buffer is left bound to released memory.
    if (b.memory != VK_NULL_HANDLE) {
        vk.freeMemory(device, b.memory, nullptr);
    }
    // Clearing the handles turns a second call on the same record into a no-op.
    b = Buffer{};
}

// Releases in the reverse order of creation: the view refers to the image, and the image is bound
// to the memory. As with buffers, GPU work using them must have finished.
void destroy_image(const fsr4vk::CoreDispatch& vk, VkDevice device, Image& i) noexcept {
    if (i.view != VK_NULL_HANDLE) {
        vk.destroyImageView(device, i.view, nullptr);
    }
    if (i.image != VK_NULL_HANDLE) {
        vk.destroyImage(device, i.image, nullptr);
    }
    if (i.memory != VK_NULL_HANDLE) {
        vk.freeMemory(device, i.memory, nullptr);
    }
    i = Image{};
}

// Returns a bound buffer, already mapped when requiredFlags contains host-visible. preferredFlags
// only steers the choice of type and is no guarantee; memory_flags of the result tells what was
// obtained. With deviceAddress the caller must also put the device-address bit into usage, as it
// is not added here, and device_address stays 0 because no address is queried.
Buffer create_buffer(const fsr4vk::CoreDispatch& vk, VkPhysicalDevice physicalDevice,
                     VkDevice device, uint64_t size, uint32_t usage, uint32_t requiredFlags,
                     bool deviceAddress, uint32_t preferredFlags) {
    Buffer b;
    b.size = size;
    try {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        check(vk.createBuffer(device, &info, nullptr, &b.buffer), "vkCreateBuffer");
        VkMemoryRequirements requirements{};
        vk.getBufferMemoryRequirements(device, b.buffer, &requirements);
        // Can be larger than size because of the driver's alignment and padding; the allocation
        // uses this value, while the mapping covers just the requested size.
        b.allocation_size = requirements.size;
        VkPhysicalDeviceMemoryProperties properties{};
        vk.getPhysicalDeviceMemoryProperties(physicalDevice, &properties);
        const BufferMemoryChoice choice = choose_buffer_memory(
            properties, requirements.memoryTypeBits, requiredFlags, preferredFlags);
        VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
        flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // Chained only on request, because the flag needs the bufferDeviceAddress feature. The
        // helper copies the allocation info but not what pNext points to, so flags must stay alive
        // until it returns.
        allocation.pNext = deviceAddress ? &flags : nullptr;
        allocation.allocationSize = requirements.size;
        // Whether to map is decided by the required flags alone: with device-local required and
        // host-visible preferred, mapped stays null even if the chosen type is host-visible.
        // b.memory and b.mapped are set on success only, so memory the helper frees after a failed
        // mapping is not freed again by the cleanup.
        const BufferMemoryOutcome outcome = allocate_buffer_memory(
            allocation, choice, (requiredFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0, size,
            b.memory, b.mapped,
            [&](const VkMemoryAllocateInfo& typed, VkDeviceMemory& out) {
                return vk.allocateMemory(device, &typed, nullptr, &out);
            },
            [&](VkDeviceMemory memory, uint64_t length, void*& out) {
                return vk.mapMemory(device, memory, 0, length, 0, &out);
            },
            [&](VkDeviceMemory memory) { vk.freeMemory(device, memory, nullptr); });
        // Covers the case of no compatible type as well, since the helper passes that result on
        // without allocating. It must come before memory_type is used as an index.
        check(outcome.result, "allocate/map buffer memory");
        b.memory_type = outcome.memory_type;
        // Taken from the type really used, which after a retry is the fallback and may lack the
        // preferred bits.
        b.memory_flags = properties.memoryTypes[outcome.memory_type].propertyFlags;
        b.fell_back = outcome.fell_back;
        // Offset 0 meets any alignment because the allocation belongs to this buffer alone. b
        // already owns the memory, so a throw here still releases it.
        check(vk.bindBufferMemory(device, b.buffer, b.memory, 0), "vkBindBufferMemory");
        return b;
    } catch (...) {
        destroy_buffer(vk, device, b);
        // Rethrows the original exception, so the caller sees the failing step and not the
        // cleanup.
        throw;
    }
}

// Makes a single-level, single-layer 2D image in device-local memory together with its view; the
// host gets no mapping.
Image create_image(const fsr4vk::CoreDispatch& vk, VkPhysicalDevice physicalDevice,
                   VkDevice device, uint32_t width, uint32_t height, VkFormat format,
                   uint32_t usage) {
    Image i;
    i.format = format;
    i.width = width;
    i.height = height;
    try {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // The contents are undefined and no barrier is recorded here, so the user must move the
        // image to a working layout before its first access.
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        check(vk.createImage(device, &info, nullptr, &i.image), "vkCreateImage");
        VkMemoryRequirements requirements{};
        vk.getImageMemoryRequirements(device, i.image, &requirements);
        i.allocation_size = requirements.size;
        VkPhysicalDeviceMemoryProperties properties{};
        vk.getPhysicalDeviceMemoryProperties(physicalDevice, &properties);
        const BufferMemoryChoice choice =
            choose_buffer_memory(properties, requirements.memoryTypeBits,
                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
        // Must precede the use of choice.fallback, which would otherwise be a meaningless 0.
        // Unlike the buffer path, this throws directly and does not pass on the VkResult.
        if (choice.result != VK_SUCCESS) {
            throw std::runtime_error("no compatible Vulkan memory type");
        }
        VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = choice.fallback;
        // One attempt only: running out of device memory fails the creation, with no retry in
        // another type.
        check(vk.allocateMemory(device, &allocation, nullptr, &i.memory), "vkAllocateMemory(image)");
        // Has to come before the view, as Vulkan requires a non-sparse image to be bound to memory
        // when a view of it is created.
        check(vk.bindImageMemory(device, i.image, i.memory, 0), "vkBindImageMemory");
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = i.image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        // Colour aspect, level 0 and layer 0, matching the single level and layer above; format
        // must therefore be a colour format, not a depth one.
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        check(vk.createImageView(device, &view, nullptr, &i.view), "vkCreateImageView");
        return i;
    } catch (...) {
        // Handles not yet created are null and skipped, so this one call serves a failure at any
        // step above.
        destroy_image(vk, device, i);
        throw;
    }
}

} // namespace fsr4core
