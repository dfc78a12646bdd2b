#pragma once

// Create infos of the memory tests: 2D RGBA8 images and plain buffers.

#include <vulkan/vulkan_core.h>

namespace Vulkan::MemoryTest {

inline VkBufferCreateInfo BufferInfo(VkDeviceSize size, VkBufferUsageFlags usage) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    return info;
}

/// One mip level, one layer, one sample, R8G8B8A8_UNORM: width x height x 4 bytes.
inline VkImageCreateInfo ImageInfo(uint32_t width, uint32_t height, VkImageTiling tiling,
                                   VkImageUsageFlags usage) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = tiling;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

} // namespace Vulkan::MemoryTest
