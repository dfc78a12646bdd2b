// The allocator against bare device memory on the installed driver: a
// 256 KiB image that is sub-allocated from a block, and a 64 KiB buffer with
// memory of its own, each beside vkAllocateMemory, bind and vkFreeMemory of
// the same size. Every case creates and destroys its resource, so the
// difference between the pairs is the memory's cost.

#include <memory>

#include <benchmark/benchmark.h>

#include "renderer_vulkan/memory_test_support.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "support/report_main.h"

namespace {

using namespace Vulkan;

// Two function templates time one create-and-destroy cycle per iteration, one through the memory
// allocator and one through raw Vulkan calls. Each takes a struct of static functions that
// supplies the handle type, the create info and the calls for one kind of resource, so the timed
// loops are written once for images and buffers. Within a pair both sides build from the same
// create info, which leaves the way memory is obtained as the difference. The registrations at the
// end form the four combinations, and all of them share one Vulkan instance, built on first use.
constexpr uint32_t IMAGE_SIDE = 256;  // 256 x 256 x 4 bytes = 256 KiB
constexpr VkDeviceSize BUFFER_SIZE = 64 * 1024;

// The instance is a function-local static, so it is built at the first call and not while the
// benchmarks are being registered. Both templates call this before their loop, which keeps the
// building out of the timings.
Instance& TheInstance() {
    static const std::unique_ptr<Instance> instance =
        std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                   FormatLists::Renderer());
    return *instance;
}

VkImageCreateInfo ImageInfo() {
    return MemoryTest::ImageInfo(IMAGE_SIDE, IMAGE_SIDE, VK_IMAGE_TILING_OPTIMAL,
                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
}

VkBufferCreateInfo BufferInfo() {
    return MemoryTest::BufferInfo(BUFFER_SIZE, VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
}

/// The first memory type the requirements allow that is device-local.
uint32_t DeviceLocalType(uint32_t bits) {
    const auto& memory = TheInstance().GetMemoryProperties();
    for (uint32_t type = 0; type < memory.memoryTypeCount; ++type) {
        // Bit i of the mask stands for memory type i. With bits 0b0110, types 0 and 3 are passed
        // over; if type 1 is not device-local and type 2 is, the result is 2.
        if ((bits & (1u << type)) &&
            (memory.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal)) {
            return type;
        }
    }
    return 0;
}

/// The calls that differ between the two resources.
struct ImageCalls {
    using Handle = VkImage;
    static VkImageCreateInfo Info() { return ImageInfo(); }
    // Dedicated is not asked for here, unlike in BufferCalls; that flag is what sets the two
    // allocator cases apart.
    static AllocationCreateInfo Request() {
        return {AllocationFlag::WithinBudget, MemoryUsage::AutoPreferDevice};
    }
    static VkResult Create(MemoryAllocator& a, Handle* h, Allocation** m) {
        return a.CreateImage(Info(), Request(), h, m, nullptr);
    }
    static void Destroy(MemoryAllocator& a, Handle h, Allocation* m) { a.DestroyImage(h, m); }
    static void CreateBare(VkDevice d, Handle* h) {
        const VkImageCreateInfo info = Info();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateImage(d, &info, nullptr, h);
    }
    static void Requirements(VkDevice d, Handle h, VkMemoryRequirements* r) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetImageMemoryRequirements(d, h, r);
    }
    static void Bind(VkDevice d, Handle h, VkDeviceMemory m) {
        // Offset 0, because the bare memory is allocated for this one resource alone.
        VULKAN_HPP_DEFAULT_DISPATCHER.vkBindImageMemory(d, h, m, 0);
    }
    static void DestroyBare(VkDevice d, Handle h) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyImage(d, h, nullptr);
    }
};

// Must offer the same names and signatures as ImageCalls, since the templates reach both only
// through their Calls parameter.
struct BufferCalls {
    using Handle = VkBuffer;
    static VkBufferCreateInfo Info() { return BufferInfo(); }
    static AllocationCreateInfo Request() {
        return {AllocationFlag::WithinBudget | AllocationFlag::Dedicated,
                MemoryUsage::AutoPreferDevice};
    }
    static VkResult Create(MemoryAllocator& a, Handle* h, Allocation** m) {
        return a.CreateBuffer(Info(), Request(), h, m, nullptr);
    }
    static void Destroy(MemoryAllocator& a, Handle h, Allocation* m) { a.DestroyBuffer(h, m); }
    static void CreateBare(VkDevice d, Handle* h) {
        const VkBufferCreateInfo info = Info();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateBuffer(d, &info, nullptr, h);
    }
    static void Requirements(VkDevice d, Handle h, VkMemoryRequirements* r) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetBufferMemoryRequirements(d, h, r);
    }
    static void Bind(VkDevice d, Handle h, VkDeviceMemory m) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkBindBufferMemory(d, h, m, 0);
    }
    static void DestroyBare(VkDevice d, Handle h) {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyBuffer(d, h, nullptr);
    }
};

template <typename Calls>
void WithAllocator(benchmark::State& state) {
    MemoryAllocator& allocator = *TheInstance().GetAllocator();
    for (auto _ : state) {
        typename Calls::Handle handle = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        // After SkipWithError the loop has to be left by hand, hence the break, which also passes
        // over the Destroy below.
        if (Calls::Create(allocator, &handle, &allocation) != VK_SUCCESS) {
            state.SkipWithError("allocation failed");
            break;
        }
        Calls::Destroy(allocator, handle, allocation);
    }
}

template <typename Calls>
void WithBareMemory(benchmark::State& state) {
    const VkDevice device = TheInstance().GetDevice();
    for (auto _ : state) {
        typename Calls::Handle handle = VK_NULL_HANDLE;
        Calls::CreateBare(device, &handle);
        VkMemoryRequirements requirements{};
        Calls::Requirements(device, handle, &requirements);
        // The size comes from the driver's requirements and not from the nominal 256 KiB or 64
        // KiB, as alignment and tiling can make it larger. The type search runs inside the loop,
        // so its small cost counts towards the bare timing.
        const VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                            requirements.size,
                                            DeviceLocalType(requirements.memoryTypeBits)};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (VULKAN_HPP_DEFAULT_DISPATCHER.vkAllocateMemory(device, &allocate, nullptr, &memory) !=
            VK_SUCCESS) {
            state.SkipWithError("vkAllocateMemory failed");
            // Only the resource exists at this point, so it is all there is to release.
            Calls::DestroyBare(device, handle);
            break;
        }
        Calls::Bind(device, handle, memory);
        // The resource goes before its memory, so no live handle is left bound to freed memory. No
        // commands are ever submitted that use it, so there is no GPU work to wait for.
        Calls::DestroyBare(device, handle);
        VULKAN_HPP_DEFAULT_DISPATCHER.vkFreeMemory(device, memory, nullptr);
    }
}

// A 256 KiB image sub-allocated from a block, and a 64 KiB buffer with
// memory of its own, each beside the same resource on bare device memory.
BENCHMARK(WithAllocator<ImageCalls>)->Name("SubAllocatedImage256KiB/allocator");
// Shares its prefix with the allocator case so that one name filter selects the pair, though here
// the image has memory of its own.
BENCHMARK(WithBareMemory<ImageCalls>)->Name("SubAllocatedImage256KiB/bare");
BENCHMARK(WithAllocator<BufferCalls>)->Name("DedicatedBuffer64KiB/allocator");
BENCHMARK(WithBareMemory<BufferCalls>)->Name("DedicatedBuffer64KiB/bare");

} // namespace

QM_BENCHMARK_MAIN();
