// The allocator against bare device memory on the installed driver: a
// 256 KiB image that is sub-allocated from a block, and a 64 KiB buffer with
// memory of its own, each beside vkAllocateMemory, bind and vkFreeMemory of
// the same size. Every case creates and destroys its resource, so the
// difference between the pairs is the memory's cost.

#include <memory>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace {

using namespace Vulkan;

constexpr uint32_t IMAGE_SIDE = 256;  // 256 x 256 x 4 bytes = 256 KiB
constexpr VkDeviceSize BUFFER_SIZE = 64 * 1024;

Instance& TheInstance() {
    static const std::unique_ptr<Instance> instance =
        std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                   FormatLists::Renderer());
    return *instance;
}

VkImageCreateInfo ImageInfo() {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {IMAGE_SIDE, IMAGE_SIDE, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return info;
}

VkBufferCreateInfo BufferInfo() {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = BUFFER_SIZE;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    return info;
}

/// The first memory type the requirements allow that is device-local.
uint32_t DeviceLocalType(uint32_t bits) {
    const auto& memory = TheInstance().GetMemoryProperties();
    for (uint32_t type = 0; type < memory.memoryTypeCount; ++type) {
        if ((bits & (1u << type)) &&
            (memory.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal)) {
            return type;
        }
    }
    return 0;
}

void AllocatorSubAllocatedImage(benchmark::State& state) {
    MemoryAllocator& allocator = *TheInstance().GetAllocator();
    const VkImageCreateInfo info = ImageInfo();
    const AllocationCreateInfo request{AllocationFlag::WithinBudget, MemoryUsage::AutoPreferDevice};
    for (auto _ : state) {
        VkImage image = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        if (allocator.CreateImage(info, request, &image, &allocation, nullptr) != VK_SUCCESS) {
            state.SkipWithError("image allocation failed");
            break;
        }
        allocator.DestroyImage(image, allocation);
    }
}

void BareMemoryImage(benchmark::State& state) {
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkDevice device = TheInstance().GetDevice();
    const VkImageCreateInfo info = ImageInfo();
    for (auto _ : state) {
        VkImage image = VK_NULL_HANDLE;
        d.vkCreateImage(device, &info, nullptr, &image);
        VkMemoryRequirements requirements{};
        d.vkGetImageMemoryRequirements(device, image, &requirements);
        const VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                            requirements.size,
                                            DeviceLocalType(requirements.memoryTypeBits)};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (d.vkAllocateMemory(device, &allocate, nullptr, &memory) != VK_SUCCESS) {
            state.SkipWithError("vkAllocateMemory failed");
            d.vkDestroyImage(device, image, nullptr);
            break;
        }
        d.vkBindImageMemory(device, image, memory, 0);
        d.vkDestroyImage(device, image, nullptr);
        d.vkFreeMemory(device, memory, nullptr);
    }
}

void AllocatorDedicatedBuffer(benchmark::State& state) {
    MemoryAllocator& allocator = *TheInstance().GetAllocator();
    const VkBufferCreateInfo info = BufferInfo();
    const AllocationCreateInfo request{AllocationFlag::WithinBudget | AllocationFlag::Dedicated,
                                       MemoryUsage::AutoPreferDevice};
    for (auto _ : state) {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        if (allocator.CreateBuffer(info, request, &buffer, &allocation, nullptr) != VK_SUCCESS) {
            state.SkipWithError("buffer allocation failed");
            break;
        }
        allocator.DestroyBuffer(buffer, allocation);
    }
}

void BareMemoryBuffer(benchmark::State& state) {
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    const VkDevice device = TheInstance().GetDevice();
    const VkBufferCreateInfo info = BufferInfo();
    for (auto _ : state) {
        VkBuffer buffer = VK_NULL_HANDLE;
        d.vkCreateBuffer(device, &info, nullptr, &buffer);
        VkMemoryRequirements requirements{};
        d.vkGetBufferMemoryRequirements(device, buffer, &requirements);
        const VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                            requirements.size,
                                            DeviceLocalType(requirements.memoryTypeBits)};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (d.vkAllocateMemory(device, &allocate, nullptr, &memory) != VK_SUCCESS) {
            state.SkipWithError("vkAllocateMemory failed");
            d.vkDestroyBuffer(device, buffer, nullptr);
            break;
        }
        d.vkBindBufferMemory(device, buffer, memory, 0);
        d.vkDestroyBuffer(device, buffer, nullptr);
        d.vkFreeMemory(device, memory, nullptr);
    }
}

BENCHMARK(AllocatorSubAllocatedImage);
BENCHMARK(BareMemoryImage);
BENCHMARK(AllocatorDedicatedBuffer);
BENCHMARK(BareMemoryBuffer);

} // namespace

BENCHMARK_MAIN();
