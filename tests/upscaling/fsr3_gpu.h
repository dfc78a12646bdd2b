/*
 * Wraps raw Vulkan calls in small owning objects and in free functions that record work into a
 * command buffer. A round trip runs `Begin`, `Upload`, the work under test, `Readback` and then
 * `Submit`, after which the staging buffer's mapped memory holds the result. `GpuImage::layout` is
 * the state these steps share: `Transition` takes it as the old layout and stores the new one
 * while recording, so command buffers must execute in the order they were recorded. Vulkan errors
 * are reported through GoogleTest, and the device must outlive the objects made from it.
 */
#pragma once

// What the bridge and frame-generation tests do on the device: images with
// memory of their own, a command buffer recorded and waited for, and RGBA8
// pixels put into and read back from an image.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr3Gpu {

// The function pointers are empty until the dispatcher has been initialised for the instance and
// device, so that must happen before anything here is used.
inline const vk::DispatchLoaderDynamic& D() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Picks the first type that is both permitted by the `allowed` bit mask and has at least the
// `wanted` flags. With `allowed` 0b0110, type 0 is skipped and types 1 and 2 are tried in that
// order. If none fits, the test is marked failed but 0 is still returned, so the caller carries
// on.
inline std::uint32_t MemoryType(VkPhysicalDevice gpu, std::uint32_t allowed,
                                VkMemoryPropertyFlags wanted) {
    VkPhysicalDeviceMemoryProperties properties{};
    D().vkGetPhysicalDeviceMemoryProperties(gpu, &properties);
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    ADD_FAILURE() << "no memory type";
    return 0;
}

/// A 2D image with device-local memory of its own.
struct GpuImage {
    // Creation, allocation and binding must come in this order, since the size and permitted
    // memory types are known only once the image exists. The checks are EXPECT because
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor.
    GpuImage(VkPhysicalDevice gpu_, VkDevice device_, VkFormat format_, std::uint32_t width_,
          std::uint32_t height_, VkImageUsageFlags usage_)
        : device{device_}, format{format_}, width{width_}, height{height_}, usage{usage_} {
        VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        create.imageType = VK_IMAGE_TYPE_2D;
        create.format = format;
        create.extent = {width, height, 1};
        create.mipLevels = 1;
        create.arrayLayers = 1;
        create.samples = VK_SAMPLE_COUNT_1_BIT;
        create.tiling = VK_IMAGE_TILING_OPTIMAL;
        create.usage = usage;
        EXPECT_EQ(D().vkCreateImage(device, &create, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements requirements{};
        D().vkGetImageMemoryRequirements(device, image, &requirements);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = MemoryType(gpu_, requirements.memoryTypeBits,
                                              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(D().vkAllocateMemory(device, &allocate, nullptr, &memory), VK_SUCCESS);
        EXPECT_EQ(D().vkBindImageMemory(device, image, memory, 0), VK_SUCCESS);
    }
    // The GPU must have finished with the image by now; `Commands::Submit` gives that guarantee by
    // waiting. The image goes before the memory it is bound to.
    ~GpuImage() {
        D().vkDestroyImage(device, image, nullptr);
        D().vkFreeMemory(device, memory, nullptr);
    }
    GpuImage(const GpuImage&) = delete;
    GpuImage& operator=(const GpuImage&) = delete;

    VkDevice device;
    VkFormat format;
    std::uint32_t width, height;
    VkImageUsageFlags usage;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Matches the zero `initialLayout` left in the create info. Work that changes the layout
    // without going through `Transition` must update this too, or the next barrier names a wrong
    // old layout.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

/// A host-visible buffer, mapped.
struct GpuBuffer {
    // Usable as either end of a copy, so one type serves both `Upload` and `Readback`.
    // Host-coherent memory is requested so that the mapped pointer needs no explicit flush or
    // invalidate.
    GpuBuffer(VkPhysicalDevice gpu, VkDevice device_, VkDeviceSize size_) : device{device_}, size{size_} {
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = size;
        create.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        EXPECT_EQ(D().vkCreateBuffer(device, &create, nullptr, &buffer), VK_SUCCESS);
        VkMemoryRequirements requirements{};
        D().vkGetBufferMemoryRequirements(device, buffer, &requirements);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex =
            MemoryType(gpu, requirements.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        EXPECT_EQ(D().vkAllocateMemory(device, &allocate, nullptr, &memory), VK_SUCCESS);
        EXPECT_EQ(D().vkBindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
        EXPECT_EQ(D().vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    }
    ~GpuBuffer() {
        D().vkDestroyBuffer(device, buffer, nullptr);
        // Freeing the memory also unmaps it, so there is no separate unmap call and `mapped`
        // dangles from here on.
        D().vkFreeMemory(device, memory, nullptr);
    }
    GpuBuffer(const GpuBuffer&) = delete;
    GpuBuffer& operator=(const GpuBuffer&) = delete;

    VkDevice device;
    VkDeviceSize size;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
};

/// One command pool and buffer; `Begin`, record, `Submit` waits for the queue.
struct Commands {
    // `queue_mutex_` may be null when nothing else submits to the queue; otherwise it must be the
    // lock the other users of the queue take. `family` has to be the family `queue_` belongs to.
    Commands(VkDevice device_, VkQueue queue_, std::uint32_t family, std::mutex* queue_mutex_ = nullptr)
        : device{device_}, queue{queue_}, queue_mutex{queue_mutex_} {
        VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Without this flag, `Begin` could not reset the command buffer on its own.
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = family;
        EXPECT_EQ(D().vkCreateCommandPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocate.commandPool = pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        EXPECT_EQ(D().vkAllocateCommandBuffers(device, &allocate, &cmd), VK_SUCCESS);
        VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        EXPECT_EQ(D().vkCreateFence(device, &fence_info, nullptr, &fence), VK_SUCCESS);
    }
    ~Commands() {
        D().vkDestroyFence(device, fence, nullptr);
        // Destroying the pool also frees `cmd`.
        D().vkDestroyCommandPool(device, pool, nullptr);
    }
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;

    // Discards whatever was recorded before. This is valid only when the previous submission has
    // completed, which `Submit` ensures by waiting.
    VkCommandBuffer Begin() {
        D().vkResetCommandBuffer(cmd, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        D().vkBeginCommandBuffer(cmd, &begin);
        return cmd;
    }

    // Blocks until the GPU is done, so resources used by the recorded work can be read or
    // destroyed on return. A failed ASSERT leaves only this function: the calling test continues
    // unless it checks for the failure itself.
    void Submit() {
        ASSERT_EQ(D().vkEndCommandBuffer(cmd), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        {
            // Starts out owning nothing, so a null mutex means no locking. The scope ends before
            // the fence wait, so other threads can submit while this one waits.
            std::unique_lock<std::mutex> lock;
            if (queue_mutex != nullptr) {
                lock = std::unique_lock{*queue_mutex};
            }
            ASSERT_EQ(D().vkQueueSubmit(queue, 1, &submit, fence), VK_SUCCESS);
        }
        ASSERT_EQ(D().vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        // A fence must be unsignaled when submitted, so it is reset here for the next `Submit`.
        D().vkResetFences(device, 1, &fence);
    }

    VkDevice device;
    VkQueue queue;
    std::mutex* queue_mutex;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// Makes earlier writes visible to whatever follows, at the cost of a full stall. It covers one mip
// level and one layer of the colour aspect, so depth images do not fit. Leaving
// `VK_IMAGE_LAYOUT_UNDEFINED` lets the driver discard the contents.
inline void Transition(VkCommandBuffer cmd, GpuImage& image, VkImageLayout to) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = image.layout;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    image.layout = to;
}

/// Records an upload of RGBA8 `pixels` into the image, left in `final_layout`.
inline void Upload(VkCommandBuffer cmd, GpuImage& image, GpuBuffer& staging,
                   const std::vector<std::uint8_t>& pixels, VkImageLayout final_layout) {
    // The copy into staging happens now, while the GPU reads it only after submission. `staging`
    // must hold at least `pixels.size()` bytes and must not be refilled before `Submit` returns.
    std::memcpy(staging.mapped, pixels.data(), pixels.size());
    Transition(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Zero row length and image height mean tightly packed rows, so `pixels` needs width * height
    // * 4 bytes for an RGBA8 image.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    D().vkCmdCopyBufferToImage(cmd, staging.buffer, image.image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Transition(cmd, image, final_layout);
}

/// Records a copy of the image into `staging` (the image keeps its layout).
inline void Readback(VkCommandBuffer cmd, GpuImage& image, GpuBuffer& staging) {
    // The image must already have a real layout: a barrier may not transition back to
    // `VK_IMAGE_LAYOUT_UNDEFINED`.
    const VkImageLayout kept = image.layout;
    Transition(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {image.width, image.height, 1};
    D().vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               staging.buffer, 1, &region);
    Transition(cmd, image, kept);
    // Waiting on the fence does not by itself make the copy visible to the CPU, so this barrier
    // makes the transfer writes available to host reads of `staging.mapped`.
    VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &host, 0, nullptr, 0, nullptr);
}

/// A test pattern: every pixel different, every channel its own ramp.
inline std::vector<std::uint8_t> Pattern(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t seed) {
    // Widened to `size_t` before multiplying, so large extents do not overflow 32 bits.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            // Values wrap modulo 256. As 7 and 11 are odd, red and green repeat only after 256
            // columns or rows, so pixels are distinct within a 256 by 256 area. For x = 2, y = 3,
            // seed = 1 the pixel is 45, 50, 84, 215.
            p[0] = static_cast<std::uint8_t>(x * 7 + seed * 31);
            p[1] = static_cast<std::uint8_t>(y * 11 + seed * 17);
            p[2] = static_cast<std::uint8_t>((x + y) * 5 + seed * 59);
            // Alpha depends on the seed alone: 255 for seed 0, 215 for seed 1, and it wraps from
            // seed 7, which gives 231.
            p[3] = static_cast<std::uint8_t>(255 - seed * 40);
        }
    }
    return pixels;
}

} // namespace Fsr3Gpu
